/*
 * Shows one machine parameter, addressed by group, voice and index, as a horizontal slider with
 * its name on the left, a track and knob in the middle and a value text on the right. Keys, the
 * wheel and left-button drags change the value, and each change goes to the machine through the
 * parameter queue. A view timer polls the machine so that changes made elsewhere appear, and it
 * repeats steps while the button is held beside the knob. Nearly every entry point calls ready(),
 * which recomputes the layout and checks the address first. The context menu links two parameters
 * in two steps, destination first and then source, through a pending link held by the program.
 */
#include "vantle_gui_paramctrl.h"

#include "vantle_gui.h"
#include "vantle_gui_popup.h"
#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_param_queue.h"
#include "vn_song.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_view.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr std::int32_t TRACK_MARGIN = 2;

// Returns null for any address the machine cannot hold. The 0..255 range checks keep the later
// uint8 casts lossless; a voice of another group is checked only against that range.
const tvn_param_info* declarationAt(const Tvn_machine& machine, std::int32_t group, std::int32_t voice,
                                    std::int32_t index) {
    if (group < 0 || group > 2 || voice < 0 || voice > 255 || index < 0 || index > 255)
        return nullptr;
    if (group == GROUP_CONS && (!machine.CONS || voice >= machine.CONS->NUM))
        return nullptr;
    if (group == GROUP_VOICES && voice >= machine.VOICES)
        return nullptr;
    return machine.declaration(static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(index));
}

// The upper bound is never below MINVAL, so std::clamp's precondition holds even when MAXVAL <
// MINVAL: with min 10 and max 5 the result is always 10.
std::int32_t clampToDeclaration(std::int64_t v, const tvn_param_info& decl) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, decl.MINVAL, std::max(decl.MINVAL, decl.MAXVAL)));
}

// Zero-padded uppercase hex, e.g. (255, 4) gives "00FF". A negative value cast to 32 bits gives
// eight digits, which fit the buffer.
std::string hexText(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

} // namespace

Tvn_gui_paramctrl::Tvn_gui_paramctrl(QObject* owner) : Tvn_control(owner) {
    setTabStop(true);
    popup_ = new Tvn_popup(this);
    popup_->OnPopup = [this](QObject*) { onPopUp(); };
    setPopupMenu(popup_);
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
    // Setting group_ to -1 makes every later ready() fail, so the control stops sending and paints
    // only what Paint draws for an invalid address.
    connect(&binding_, &Tvn_binding::unbound, this, [this] {
        group_ = -1;
        dragging_ = false;
        Invalidate();
    });
}

void Tvn_gui_paramctrl::setParam(Tvn_machine* machine, std::int32_t group, std::int32_t voice,
                                 std::int32_t index) {
    binding_.bind(machine);
    group_ = group;
    voice_ = voice;
    index_ = index;
    // An invalid address still stays stored, so a later timer tick or paint can use it once it
    // becomes valid.
    const tvn_param_info* decl = ready();
    if (!decl) {
        setHint("");
        Invalidate();
        return;
    }
    value_ = machine->getParam(static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(voice),
                               static_cast<std::uint8_t>(index));
    const std::string crlf = "\r\n";
    setHint(std::string(decl->NAME) + crlf + "(" + GROUPNAME[static_cast<std::size_t>(group)] + "#" +
            std::to_string(voice) + " " + std::to_string(index) + ")" + crlf +
            "min=" + std::to_string(decl->MINVAL) + ", max=" + std::to_string(decl->MAXVAL) + crlf +
            "def=" + std::to_string(decl->DEFVAL) + ", no=" + std::to_string(decl->NOVAL) + crlf +
            "type=" + (decl->TYP < TYPENAME.size() ? TYPENAME[decl->TYP] : std::to_string(decl->TYP)) +
            ", flags=" + hexText(static_cast<std::uint32_t>(decl->FLAGS), 2));
    setShowHint(true);
    updateLayout();
    Invalidate();
}

void Tvn_gui_paramctrl::unbind() {
    binding_.unbind();
    group_ = -1;
    setHint("");
    Invalidate();
}

bool Tvn_gui_paramctrl::addressValid() {
    return ready() != nullptr;
}

const tvn_param_info* Tvn_gui_paramctrl::ready() {
    updateLayout();
    if (!binding_.check() || group_ < 0)
        return nullptr;
    return declarationAt(*binding_.machine(), group_, voice_, index_);
}

// Widths below 144 show only the name over the track; from 144 the track starts after a 72-pixel
// name column; from 208 it also ends before a 64-pixel value column. E.g. width 150 gives name 72,
// value 0 and knob half-width 2.
void Tvn_gui_paramctrl::updateLayout() {
    const int width = Width();
    showName_ = true;
    showValue_ = width >= 144;
    nameWidth_ = width >= 144 ? 72 : 0;
    valueWidth_ = width >= 208 ? 64 : 0;
    knobHalfWidth_ = width >= 208 ? 4 : width >= 144 ? 2 : 1;
    updateSliderPos();
}

void Tvn_gui_paramctrl::updateSliderPos() {
    if (!binding_.machine() || group_ < 0)
        return;
    const tvn_param_info* decl = declarationAt(*binding_.machine(), group_, voice_, index_);
    if (!decl)
        return;
    // Built in 64 bits because MAXVAL - MINVAL can exceed the int32 range. It is forced to at
    // least 1 so the division below and the steps in KeyDown and timerTick stay defined.
    range_ = std::int64_t{decl->MAXVAL} - decl->MINVAL;
    if (range_ <= 0)
        range_ = 1;
    fraction_ = std::clamp(static_cast<float>(static_cast<double>(std::int64_t{value_} - decl->MINVAL) /
                                              static_cast<double>(range_)),
                           0.0f, 1.0f);
    const std::int32_t track = std::max(trackWidth(), 0);
    // E.g. min 0, max 100 and value 25 give fraction 0.25, so on a 100-pixel track the knob centre
    // sits 25 pixels past the name column and the knob's half-width.
    sliderX_ = nameWidth_ + knobHalfWidth_ + vn_view::toPixel(static_cast<double>(track) * fraction_);
}

void Tvn_gui_paramctrl::setValue(std::int32_t v) {
    value_ = v;
    apply();
}

// Callers clamp the value before this; apply() only checks that the address is still valid.
void Tvn_gui_paramctrl::apply() {
    Tvn_machine* machine = binding_.machine();
    if (!ready())
        return;
    updateSliderPos();
    const auto group = static_cast<std::uint8_t>(group_);
    const auto voice = static_cast<std::uint8_t>(voice_);
    const auto index = static_cast<std::uint8_t>(index_);
    vn_param_queue::sendParam(*machine, group, voice, index, value_, true);
    Invalidate();
}

void Tvn_gui_paramctrl::change() {
    if (OnChange)
        OnChange(this);
}

std::string Tvn_gui_paramctrl::valueText(std::int32_t v) {
    Tvn_machine* machine = binding_.machine();
    std::string text;
    // The master machine is never asked, and an empty or null description falls back to four hex
    // digits, e.g. 10 gives "000A".
    if (ready() && machine->TYP != MT_MASTER && machine->SOCKET.READY && machine->SOCKET.DESCRIBEPARAM) {
        const char* description =
            machine->SOCKET.DESCRIBEPARAM(machine->SOCKET.INSTANCE, group_, voice_, index_, v);
        if (description)
            text = description;
    }
    return text.empty() ? hexText(static_cast<std::uint32_t>(v), 4) : text;
}

void Tvn_gui_paramctrl::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    Tvn_control::KeyDown(Key, Shift);
    const tvn_param_info* decl = ready();
    if (!decl)
        return;
    const std::int64_t v = value_;
    const std::int64_t min = decl->MINVAL;
    const std::int64_t max = decl->MAXVAL;
    // range_ was just refreshed by ready(). E.g. a range of 100 gives a step of 6, and any range
    // below 16 gives a step of 1.
    const std::int64_t step = std::max<std::int64_t>(range_ / 16, 1);
    std::int64_t next;
    switch (Key) {
    case VK_END:
        next = max;
        break;
    case VK_HOME:
        next = min;
        break;
    case VK_LEFT:
        next = v > min ? v - 1 : min;
        break;
    case VK_RIGHT:
        next = v < max ? v + 1 : max;
        break;
    case VK_UP:
        // Up lowers and Down raises the value. Each bound is tested before stepping, so the result
        // stays within min..max without overflow.
        next = v >= min + step ? v - step : min;
        break;
    case VK_DOWN:
        next = v <= max - step ? v + step : max;
        break;
    default:
        return;
    }
    setValue(static_cast<std::int32_t>(next));
}

bool Tvn_gui_paramctrl::DoMouseWheel(TShiftState, int WheelDelta, TPoint) {
    const tvn_param_info* decl = ready();
    // The wheel counts as handled even when nothing can change.
    if (!decl)
        return true;
    const std::int64_t v = std::int64_t{value_} + vn_view::wheelSteps(WheelDelta);
    setValue(static_cast<std::int32_t>(v > decl->MAXVAL   ? decl->MAXVAL
                                       : v < decl->MINVAL ? decl->MINVAL
                                                          : v));
    return true;
}

void Tvn_gui_paramctrl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseDown(Button, Shift, X, Y);
    if (!ready())
        return;
    mouseButton_ = Button;
    // A drag starts only on a valid address; the left button moves the knob through MouseMove, and
    // timerTick repeats steps while it is held.
    dragging_ = true;
    downX_ = lastX_ = X;
    downY_ = lastY_ = Y;
}

void Tvn_gui_paramctrl::MouseMove(TShiftState Shift, int X, int Y) {
    Tvn_control::MouseMove(Shift, X, Y);
    if (!ready() || !dragging_ || mouseButton_ != mbLeft)
        return;
    dragToValue(X);
    lastX_ = X;
    lastY_ = Y;
}

void Tvn_gui_paramctrl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseUp(Button, Shift, X, Y);
    // Cleared for any button, so a later move never drags without a new press.
    dragging_ = false;
}

void Tvn_gui_paramctrl::dragToValue(int x) {
    const tvn_param_info* decl = ready();
    const std::int32_t track = trackWidth();
    if (!decl || track <= 0)
        return;
    const int trackLeft = nameWidth_ + knobHalfWidth_;
    const int trackRight = Width() - valueWidth_ - knobHalfWidth_;
    x = std::clamp(x, trackLeft, trackRight);
    const double fraction = static_cast<double>(x - trackLeft) / track;
    // E.g. min 0, range 100, track left 73 and a 100-pixel track: x 123 gives fraction 0.5 and
    // value 50.
    std::int64_t v = decl->MINVAL + std::int64_t{vn_view::toPixel(static_cast<double>(range_) * fraction)};
    // Switch values skip the declared range but are still kept within int32 below.
    if (decl->TYP != PT_SWITCH)
        v = clampToDeclaration(v, *decl);
    setValue(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max())));
    // While the song records, the dragged value is also written into the pattern playing now.
    if (loadRelaxed(binding_.machine()->SONG->HOSTINFO.RECORDING))
        record();
    Invalidate();
}

// Writes the value into the pattern row audible now, of the first sequence that
// plays an event there; an event whose pattern or row names nothing is skipped.
void Tvn_gui_paramctrl::record() {
    Tvn_machine& machine = *binding_.machine();
    Tvn_song& song = *machine.SONG;
    const std::uint32_t tick = song.getRealtimeTickNow().TICK;
    // Cells are written atomically; the lists walked here change on this thread only.
    const Tvn_sequences& sequences = *machine.SEQUENCES;
    // The search ends at the first sequence with an event at this tick, even when that event's
    // pattern or row cannot be written.
    for (std::int32_t s = 0; s < sequences.NUM; ++s) {
        const Tvn_event* event = sequences.ITEM[static_cast<std::size_t>(s)]->EVENTS->GetEventAt(tick);
        if (!event)
            continue;
        // The offset into the event must fit in int32 before GetPatternTickAt receives it.
        if (event->PATTERN >= machine.PATTERNS->NUM || tick < event->TICKON ||
            tick - event->TICKON > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            return;
        Tvn_pattern& pattern = *machine.PATTERNS->ITEM[event->PATTERN];
        const std::int32_t row = event->GetPatternTickAt(static_cast<std::int32_t>(tick - event->TICKON));
        if (row < 0 || static_cast<std::size_t>(row) >= pattern.TICK.size())
            return;
        pattern.SetValue(row, static_cast<std::uint8_t>(group_), static_cast<std::uint8_t>(voice_),
                         static_cast<std::uint8_t>(index_), value_);
        return;
    }
}

void Tvn_gui_paramctrl::timerTick() {
    const tvn_param_info* decl = ready();
    if (!decl) {
        // stale_ makes only the first failing tick repaint, not every tick.
        if (!stale_)
            Invalidate(); // shown without its value from now on
        stale_ = true;
        return;
    }
    stale_ = false;
    Tvn_machine& machine = *binding_.machine();
    const auto group = static_cast<std::uint8_t>(group_);
    const auto voice = static_cast<std::uint8_t>(voice_);
    const auto index = static_cast<std::uint8_t>(index_);
    // While values sent wait for the driver, the control keeps showing the newest.
    const std::int32_t v = machine.getParam(group, voice, index);
    // Without the waiting check, an older value still held by the machine would briefly move the
    // knob back after a send.
    if (v != value_ && (!machine.SONG || !machine.SONG->PARAMQUEUE.waiting())) {
        value_ = v;
        updateSliderPos();
        Invalidate();
    }
    const std::int32_t track = trackWidth();
    if (!dragging_ || mouseButton_ != mbLeft || track <= 0)
        return;
    // E.g. range 100 and a 50-pixel track give 20 per tick. The value sent is not stored in
    // value_; a later tick reads it back through getParam.
    const std::int64_t step = range_ * 10 / track;
    std::int64_t next;
    // Holding the button on the track left of the knob steps down, right of it steps up, and on
    // the knob itself does nothing.
    if (lastX_ > nameWidth_ && lastX_ < sliderX_ - knobHalfWidth_)
        next = std::int64_t{v} - step;
    else if (lastX_ > sliderX_ + knobHalfWidth_ && lastX_ < Width() - valueWidth_)
        next = std::int64_t{v} + step;
    else
        return;
    vn_param_queue::sendParam(machine, group, voice, index, clampToDeclaration(next, *decl));
    Invalidate();
}

void Tvn_gui_paramctrl::Resize() {
    Tvn_control::Resize();
    updateLayout();
}

void Tvn_gui_paramctrl::DoEnter() {
    Tvn_control::DoEnter();
    focused_ = true;
    Invalidate();
}

void Tvn_gui_paramctrl::DoExit() {
    Tvn_control::DoExit();
    focused_ = false;
    Invalidate();
}

void Tvn_gui_paramctrl::Paint() {
    Tvn_canvas& canvas = Canvas();
    const int W = Width();
    const int H = Height();
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = Color();
    const tvn_param_info* decl = ready();
    canvas.Font.Name = "Arial";
    canvas.Font.setSize(8);
    if (!decl) {
        // Unbound: background only; a stale address: its name greyed, no value.
        canvas.FillRect(0, 0, W, H);
        Tvn_machine* machine = binding_.machine();
        // Only the group and index are checked here, so the name can still be found after its
        // voice has gone.
        const tvn_param_info* stale =
            machine && group_ >= 0 && group_ <= 2 && index_ >= 0 && index_ <= 255
                ? machine->declaration(static_cast<std::uint8_t>(group_), static_cast<std::uint8_t>(index_))
                : nullptr;
        if (stale) {
            canvas.Brush.Style = bsClear;
            canvas.Font.Color = vn_utils::COL[2];
            canvas.TextOut(2, 2, stale->NAME);
        }
        return;
    }
    canvas.FillRect(W - valueWidth_, 0, W, H);
    canvas.FillRect(0, 0, nameWidth_, H);
    canvas.Brush.Color = vn_utils::COL[1];
    canvas.FillRect(nameWidth_, TRACK_MARGIN, sliderX_ - knobHalfWidth_, H - TRACK_MARGIN);
    canvas.Brush.Color = vn_utils::COL[2];
    canvas.FillRect(sliderX_ + knobHalfWidth_, TRACK_MARGIN, W - valueWidth_, H - TRACK_MARGIN);
    // The focused knob gets its own colour, and the name and value text use the knob's colour.
    const TColor knob = focused_ ? vn_utils::COL[4] : vn_utils::COL[0];
    canvas.Brush.Color = knob;
    canvas.Font.Color = knob;
    canvas.FillRect(sliderX_ - knobHalfWidth_, TRACK_MARGIN, sliderX_ + knobHalfWidth_, H - TRACK_MARGIN);
    canvas.Brush.Style = bsClear;
    if (showName_)
        canvas.TextOut(2, 2, decl->NAME);
    if (showValue_)
        canvas.TextOut(W - 62, 2, valueText(value_));
    canvas.Brush.Style = bsSolid;
}

void Tvn_gui_paramctrl::onPopUp() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // The menu is rebuilt on each opening, so it always shows the current state of the pending
    // link.
    popup_->clear();
    popup_->Add(popup_->addItem("Reset to &default", false, nullptr, 0));
    popup_->Add(popup_->addItem("&Randomize", false, nullptr, 0));
    popup_->Add(popup_->addItem("-", true, nullptr, 0));
    Tvn_menuItem* peer = popup_->addItem("&Connect Peer", true, nullptr, -1);
    popup_->Add(peer);
    const auto& pending = program.pendingPeerConnection;
    if (pending)
        peer->Add(popup_->addItem(
            "Set &Source", true, [this](QObject* sender) { setSourceClick(sender); }, 0));
    else
        peer->Add(popup_->addItem("Set &Source - Set Destination first!", false, nullptr, 0));
    if (!pending) {
        peer->Add(popup_->addItem(
            "Set &Destination", true, [this](QObject* sender) { setDestinationClick(sender); }, 0));
        return;
    }
    // A negative index means the pending machine is no longer in the song.
    const std::int32_t destination = vn_binding::machineIndex(program.song.get(), pending->machine);
    peer->Add(popup_->addItem(destination >= 0 ? "Destination set [" + pending->machine->NAME + "]"
                                               : std::string("Destination = unknown"),
                              false, nullptr, 0));
}

void Tvn_gui_paramctrl::setDestinationClick(QObject*) {
    // Only a valid address on a machine in the song can be a link destination; it replaces any
    // pending one.
    if (!ready() || binding_.machineIndex() < 0)
        return;
    vantle_gui::program().pendingPeerConnection =
        vantle_gui::Tvn_pendingPeerConnection{binding_.machine(), group_, voice_, index_};
}

void Tvn_gui_paramctrl::setSourceClick(QObject*) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    const std::int32_t source = ready() ? binding_.machineIndex() : -1;
    if (source < 0 || !program.pendingPeerConnection)
        return;
    const vantle_gui::Tvn_pendingPeerConnection pending = *program.pendingPeerConnection;
    // The pending link is cleared before it is checked, so a failed attempt also discards it and
    // the destination must be set again.
    program.pendingPeerConnection.reset();
    const std::int32_t destination = vn_binding::machineIndex(program.song.get(), pending.machine);
    if (destination < 0)
        return; // its machine is gone: the pending link is forgotten
    if (!declarationAt(*pending.machine, pending.group, pending.voice, pending.index)) {
        vn_utils::put(20, "Cannot link to [" + pending.machine->NAME + "]: its parameter is gone");
        return;
    }
    // A negative result from addLink leaves the connections unchanged, so no signal is sent.
    if (vn_edit::addLink(*program.song, destination, pending.group, pending.voice, pending.index, source,
                         group_, voice_, index_) >= 0)
        emit program.connectionsChanged(pending.machine);
}

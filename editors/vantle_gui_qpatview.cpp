/*
 * Shows one parameter of one bound pattern as a picture the mouse draws into: a piano roll with a
 * keyboard for note parameters and a bar chart for the others. The binding holds the machine and
 * pattern, and group_, index_ and voice_ pick the shown parameter, which setMachine chooses and
 * keypad + and - step through. Painting renders the whole picture into bitmap_ and then copies it
 * to the canvas. Mouse edits write the pattern and send the same value to the machine. A timer
 * follows the playing position, scrolls to it when following is on and moves a vertical play bar
 * over the bitmap.
 */
#include "vantle_gui_qpatview.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_connection.h"
#include "vn_grid.h"
#include "vn_machine.h"
#include "vn_param.h"
#include "vn_param_queue.h"
#include "vn_pattern.h"
#include "vn_seq_geometry.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_view.h"
#include "vn_view_frame.h"

#include <algorithm>
#include <limits>

using namespace vn_seq_geometry;

namespace {

// Groups are numbered 0 to 3; the stepping loops wrap modulo this count, and group 3 can be shown
// but not edited.
constexpr std::int32_t GROUPS = 4;
constexpr int NOTE_ROW = 7;

// May be null; render and timerTick then draw or follow nothing.
Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

// MINVAL + max(1, MAXVAL - MINVAL), and that range, in 64 bits.
std::int64_t rangeOf(const tvn_param_info& decl) {
    return std::max<std::int64_t>(std::int64_t{decl.MAXVAL} - decl.MINVAL, 1);
}
// For example, MINVAL 1 and MAXVAL 127 give range 126 and top 127, and MINVAL equal to MAXVAL
// still gives range 1 and top MINVAL + 1.
std::int64_t topOf(const tvn_param_info& decl) {
    return decl.MINVAL + rangeOf(decl);
}

} // namespace

// The 100×100 bounds size the bitmap until the first render resizes it, and losing the binding
// only invalidates, so the next paint finds no declaration and draws an empty frame.
Tvn_gui_qpatview::Tvn_gui_qpatview(QObject* owner) : Tvn_gui_viewbase(owner) {
    setColor(vn_utils::COL[3]);
    SetBounds(0, 0, 100, 100);
    bitmap_.SetSize(Width(), Height());
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
    connect(&binding_, &Tvn_binding::unbound, this, [this] { Invalidate(); });
}

// ---- Binding and the parameter shown ------------------------------------------------------

std::int32_t Tvn_gui_qpatview::declarationCount(std::int32_t group) const {
    // Returns 0 for a missing machine, a group outside 0 to 3 or a group without declarations, so
    // callers can loop on the result safely.
    const Tvn_machine* shown = binding_.machine();
    if (!shown || group < 0 || group >= GROUPS || !shown->PARAMDECLS[static_cast<std::size_t>(group)])
        return 0;
    const Tvn_paramDecls& decls = *shown->PARAMDECLS[static_cast<std::size_t>(group)];
    // Taking the smaller of NUM and ITEM's size keeps every index below the count inside ITEM,
    // even if NUM claims more items than exist.
    return std::min<std::int32_t>(decls.NUM, static_cast<std::int32_t>(decls.ITEM.size()));
}

bool Tvn_gui_qpatview::usable(std::int32_t group) const {
    const Tvn_machine* shown = binding_.machine();
    if (!shown || declarationCount(group) == 0)
        return false;
    if (group == GROUP_CONS)
        return shown->CONS && shown->CONS->NUM > 0;
    if (group == GROUP_VOICES)
        return shown->VOICES > 0;
    return true;
}

// index_ must lie below the group's count and voice_ below its multiplicity, which is the number
// of input connections for group 0, the voice count for group 2 and 1 otherwise.
const tvn_param_info* Tvn_gui_qpatview::declaration() const {
    if (!usable(group_) || index_ < 0 || index_ >= declarationCount(group_))
        return nullptr;
    const Tvn_machine& shown = *binding_.machine();
    const std::int32_t voices = group_ == GROUP_CONS     ? shown.CONS->NUM
                                : group_ == GROUP_VOICES ? shown.VOICES
                                                         : 1;
    if (voice_ < 0 || voice_ >= voices)
        return nullptr;
    return shown.PARAMDECLS[static_cast<std::size_t>(group_)]->ITEM[static_cast<std::size_t>(index_)].get();
}

void Tvn_gui_qpatview::setMachine(Tvn_machine* machine, Tvn_pattern* pattern) {
    binding_.bind(machine, pattern);
    binding_.check();
    group_ = GROUP_GLOBALS;
    index_ = 0;
    voice_ = 0;
    scrollY_ = 0;
    // The inner break leaves only its own group, so a later usable group with a note parameter
    // overrides an earlier one, and group 2 wins over group 1.
    for (std::int32_t g = 0; g <= GROUP_VOICES; ++g) {
        if (!usable(g))
            continue;
        const Tvn_paramDecls& decls = *binding_.machine()->PARAMDECLS[static_cast<std::size_t>(g)];
        for (std::int32_t i = 0; i < declarationCount(g); ++i) {
            if (decls.ITEM[static_cast<std::size_t>(i)]->TYP == 0) {
                group_ = g;
                index_ = i;
                break;
            }
        }
    }
    // Without a global parameter, the first of any usable group.
    for (std::int32_t g = 0; !declaration() && g < GROUPS; ++g) {
        if (usable(g)) {
            group_ = g;
            index_ = 0;
        }
    }
    const tvn_param_info* decl = declaration();
    // A note parameter starts scrolled 64 pixels; every other choice starts at the top.
    scrollY_ = decl && decl->TYP == 0 ? 64 : 0;
}

void Tvn_gui_qpatview::nextParameter() {
    const Tvn_machine* shown = binding_.machine();
    if (!shown)
        return;
    // With no declarations the count is 0, the test fails and the code falls through to the group
    // search.
    if (index_ < declarationCount(group_) - 1) {
        ++index_;
        return;
    }
    // Group 2 repeats its parameter list once per voice before leaving the group.
    if (group_ == GROUP_VOICES && voice_ < shown->VOICES - 1) {
        index_ = 0;
        ++voice_;
        return;
    }
    // At most one round through the groups; none usable leaves the choice.
    for (std::int32_t step = 1; step <= GROUPS; ++step) {
        // For example, from group 2 the steps visit 3, 0, 1 and finally 2 itself, so a single
        // usable group wraps back to its own first parameter.
        const std::int32_t g = (group_ + step) % GROUPS;
        if (usable(g)) {
            group_ = g;
            index_ = 0;
            voice_ = 0;
            return;
        }
    }
}

void Tvn_gui_qpatview::previousParameter() {
    if (!binding_.machine())
        return;
    if (index_ > 0) {
        --index_;
        return;
    }
    if (group_ == GROUP_VOICES && voice_ > 0) {
        --voice_;
        // Stepping back across a voice boundary lands on the last parameter of the previous voice.
        index_ = declarationCount(GROUP_VOICES) - 1;
        return;
    }
    for (std::int32_t step = 1; step <= GROUPS; ++step) {
        const std::int32_t g = (group_ - step + GROUPS) % GROUPS;
        if (usable(g)) {
            group_ = g;
            voice_ = 0;
            // Entering a group backwards always lands on voice 0, at that group's last parameter.
            index_ = declarationCount(g) - 1;
            return;
        }
    }
}

void Tvn_gui_qpatview::setLeftTick(std::int64_t tick) {
    // The left edge stays between tick 0 and the largest 16-bit unsigned value, whatever the wheel
    // or timer asks for.
    leftTick_ = std::clamp<std::int64_t>(tick, 0, std::numeric_limits<std::uint16_t>::max());
}

std::int32_t Tvn_gui_qpatview::valueAt(std::int64_t tick) const {
    // Requires a bound pattern; callers check binding_.pattern() first, and the narrowing casts
    // rely on ticks and selections that fit.
    return binding_.pattern()->GetValue(static_cast<std::int32_t>(tick), static_cast<std::uint8_t>(group_),
                                        static_cast<std::uint8_t>(voice_), static_cast<std::uint8_t>(index_));
}

// ---- Keys, wheel and mouse -----------------------------------------------------------------

void Tvn_gui_qpatview::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    Tvn_gui_viewbase::KeyDown(Key, Shift);
    // Checked before stepping so that a dropped binding is seen, after which nextParameter and
    // previousParameter return at once.
    binding_.check();
    if (Key != VK_ADD && Key != VK_SUBTRACT)
        return;
    if (Key == VK_ADD)
        nextParameter();
    else
        previousParameter();
    Repaint();
}

bool Tvn_gui_qpatview::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint) {
    const int steps = vn_view::wheelSteps(WheelDelta);
    // Ctrl zooms in steps of MIN_ZOOM without going below it: from 16.0, one step up gives 15.75.
    if (Shift & ssCtrl)
        zoom_ = std::max(zoom_ - steps * MIN_ZOOM, MIN_ZOOM);
    else if (Shift & ssShift)
        setLeftTick(leftTick_ - vn_view::toPixel(steps * 8 / zoom_));
    else
        scrollY_ = std::max<std::int64_t>(scrollY_ - std::int64_t{steps} * NOTE_ROW, 0);
    Repaint();
    return true;
}

void Tvn_gui_qpatview::editAt(int x, int y, TMouseButton button, bool drag) {
    // Nothing to edit where nothing can be drawn, outside the pattern, or on
    // attributes, which patterns do not hold.
    const tvn_param_info* decl = binding_.check() ? declaration() : nullptr;
    Tvn_pattern* shown = binding_.pattern();
    // Rows under ROW_HEIGHT belong to the header, so a view no taller than it has no drawing area.
    if (!decl || !shown || Height() <= ROW_HEIGHT || group_ > GROUP_VOICES)
        return;
    const std::int64_t tick = qpatTickAt(x, leftTick_, zoom_);
    // Clicks right of the pattern's last tick are ignored rather than written past its end.
    if (tick >= shown->TICKS)
        return;
    const std::int32_t current = valueAt(tick);
    std::int64_t value = current;
    if (decl->TYP == 0) {
        // Both left click and left drag pick the row under the pointer, which playableNote turns
        // into a note of at least MINVAL.
        if (button == mbLeft)
            value = playableNote(noteAt(y, topOf(*decl), scrollY_), decl->MINVAL);
        else if (button == mbRight && !drag)
            value = current == decl->NOVAL ? NOTE_OFF : decl->NOVAL;
    } else if (button == mbLeft) {
        value = barValueAt(y, topOf(*decl), rangeOf(*decl), Height());
    } else if (button == mbRight) {
        // For bars, a right click or right drag erases the value.
        value = decl->NOVAL;
    }
    // Clamped before narrowing so that an out-of-range computed row or bar value saturates instead
    // of wrapping.
    const auto v = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    const auto g = static_cast<std::uint8_t>(group_);
    const auto voice = static_cast<std::uint8_t>(voice_);
    const auto index = static_cast<std::uint8_t>(index_);
    shown->SetValue(static_cast<std::int32_t>(tick), g, voice, index, v);
    // The pattern is written first and then the same value goes to the machine, so the edit is
    // heard at once.
    vn_param_queue::sendParam(*binding_.machine(), g, voice, index, v);
    Repaint();
}

void Tvn_gui_qpatview::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseDown(Button, Shift, X, Y);
    // Only the grid area right of the keyboard and below the header row edits; the press point is
    // stored either way.
    if (X >= QUICK_LEFT && Y >= ROW_HEIGHT)
        editAt(X, Y, Button, false);
    lastX_ = X;
    lastY_ = Y;
}

void Tvn_gui_qpatview::MouseMove(TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseMove(Shift, X, Y);
    // Drag edits pass drag true and keep using the button of the press.
    if (dragging && X >= QUICK_LEFT && Y >= ROW_HEIGHT)
        editAt(X, Y, mouseButton, true);
}

// ---- Drawing --------------------------------------------------------------------------------

void Tvn_gui_qpatview::Paint() {
    // Every paint renders the whole picture again before copying the bitmap to the view.
    render();
    Canvas().Draw(0, 0, bitmap_.image());
}

void Tvn_gui_qpatview::render() {
    Tvn_canvas& canvas = vn_view_frame::begin(bitmap_, Width(), Height(), vn_utils::COL[3]);
    const int width = bitmap_.Width();
    const int height = bitmap_.Height();
    canvas.Font.Color = vn_utils::COL[0];
    const Tvn_song* song = programSong();
    const tvn_param_info* decl = binding_.check() ? declaration() : nullptr;
    const Tvn_pattern* shown = binding_.pattern();
    // Without a song, a valid parameter or a pattern, the frame stays as begun, with the
    // background only.
    if (!song || !decl || !shown)
        return;
    rightTick_ = quickRightTick(width, leftTick_, zoom_);
    if (rightTick_ >= shown->TICKS)
        rightTick_ = shown->TICKS - 1;
    canvas.Pen.Color = vn_utils::COL[0];
    canvas.Brush.Color = vn_utils::COL[4];
    canvas.Rectangle(QUICK_LEFT, 0, quickXOfTick(rightTick_, leftTick_, zoom_), ROW_HEIGHT);
    const std::int64_t beat = vn_grid::ticksPerBeat(song->HOSTINFO);
    const std::int64_t measure = vn_grid::ticksPerMeasure(song->HOSTINFO);
    for (std::int64_t t = leftTick_; t <= rightTick_; ++t) {
        const int x = quickXOfTick(t, leftTick_, zoom_);
        // A tick that starts a measure gets the strongest colour, then a beat start, then any
        // other tick.
        canvas.Pen.Color = t % measure == 0 ? vn_utils::COL[0]
                           : t % beat == 0  ? vn_utils::COL[1]
                                            : vn_utils::COL[2];
        canvas.Line(x, 0, x, height);
    }
    canvas.Brush.Color = vn_utils::COL[4];
    canvas.TextOut(0, 0, decl->NAME ? decl->NAME : "");
    const std::int64_t top = topOf(*decl);
    if (decl->TYP == 0) {
        drawKeyboard(canvas, *decl, top);
        drawNotes(canvas, *decl, top);
    } else {
        drawBars(canvas, *decl, top, rangeOf(*decl));
    }
}

void Tvn_gui_qpatview::drawKeyboard(Tvn_canvas& canvas, const tvn_param_info& decl, std::int64_t top) {
    const int width = bitmap_.Width();
    const int height = bitmap_.Height();
    // Only the values whose rows lie in the bitmap: 14 <= bottom < height.
    const std::int64_t highest = std::min<std::int64_t>(top - 1, noteAt(ROW_HEIGHT, top, scrollY_) + 1);
    const std::int64_t lowest = std::max<std::int64_t>({decl.MINVAL, 1, noteAt(height, top, scrollY_) - 1});
    for (std::int64_t v = highest; v >= lowest; --v) {
        // Values come in blocks of 16, and only the first 12 of a block draw a key: value 1 gives
        // semitone 0, values 13 to 16 give 12 to 15 and draw nothing, and value 17 starts again at
        // 0.
        const std::int64_t semitone = (v - 1) % 16;
        const std::int64_t b64 = noteBottom(v, top, scrollY_);
        if (semitone >= 12 || b64 < ROW_HEIGHT || b64 >= height)
            continue;
        const int b = static_cast<int>(b64);
        const bool white = semitone == 0 || semitone == 2 || semitone == 4 || semitone == 5 ||
                           semitone == 7 || semitone == 9 || semitone == 11;
        if (white) {
            canvas.Brush.Color = vn_utils::COL[4];
            canvas.FillRect(0, b - NOTE_ROW, QUICK_LEFT, b - 1);
            canvas.Pen.Color = vn_utils::COL[1];
        } else {
            canvas.Brush.Color = vn_utils::COL[0];
            canvas.Rectangle(0, b - NOTE_ROW, 24, b);
            canvas.Brush.Color = vn_utils::COL[4];
            canvas.FillRect(25, b - 8, QUICK_LEFT, b);
            canvas.Line(24, b - 3, QUICK_LEFT, b - 3);
            canvas.Pen.Color = vn_utils::COL[2];
        }
        canvas.Line(QUICK_LEFT, b, width, b);
    }
}

void Tvn_gui_qpatview::drawNotes(Tvn_canvas& canvas, const tvn_param_info& decl, std::int64_t top) {
    const int width = bitmap_.Width();
    const int height = bitmap_.Height();
    canvas.Pen.Color = binding_.machine()->COL;
    canvas.Brush.Color = vn_utils::COL[0];
    // Notes are scanned from tick 0: one that began left of the view lasts into it.
    std::int64_t t = 0;
    while (t <= rightTick_) {
        const std::int32_t v = valueAt(t);
        std::int64_t next = t + 1;
        // next is the first later tick that holds a value, or rightTick_: with a note at tick 0,
        // empty ticks 1 to 3, a value at 4 and rightTick_ 10, the note spans ticks 0 to 4.
        while (next < rightTick_ && valueAt(next) == decl.NOVAL)
            ++next;
        if (v != decl.NOVAL) {
            // A note-off draws as a one-tick mark; other notes last until the next value, cut at
            // the right edge.
            const std::int64_t end = v == NOTE_OFF ? t + 1 : std::min(next, rightTick_);
            int x1 = quickXOfTick(t, leftTick_, zoom_);
            int x2 = quickXOfTick(end, leftTick_, zoom_);
            // Rows outside the grid are clamped to its top or bottom edge, so an off-screen note
            // still draws there.
            const int b =
                static_cast<int>(std::clamp<std::int64_t>(noteBottom(v, top, scrollY_), ROW_HEIGHT, height));
            // Bars fully left of the keyboard or right of the bitmap are skipped, and the rest are
            // clipped to the grid.
            if (x2 >= QUICK_LEFT && x1 <= width) {
                x1 = std::max(x1, QUICK_LEFT);
                x2 = std::min(x2, width);
                canvas.Rectangle(x1, b - NOTE_ROW, x2, b);
            }
        }
        t = next;
    }
}

void Tvn_gui_qpatview::drawBars(Tvn_canvas& canvas, const tvn_param_info& decl, std::int64_t top,
                                std::int64_t range) {
    const int height = bitmap_.Height();
    canvas.Pen.Color = binding_.machine()->COL;
    canvas.Brush.Color = vn_utils::COL[0];
    // Each bar is as wide as one tick at the current zoom and reaches from its value down to the
    // bottom of the view.
    const int barWidth = vn_view::toPixel(zoom_);
    for (std::int64_t t = leftTick_; t <= rightTick_; ++t) {
        const std::int32_t v = valueAt(t);
        if (v == decl.NOVAL)
            continue;
        const int x = quickXOfTick(t, leftTick_, zoom_);
        const int y = static_cast<int>(barTop(v, top, range, height));
        canvas.Rectangle(x, y - NOTE_ROW, x + barWidth, height);
    }
}

// ---- Timer -----------------------------------------------------------------------------------

void Tvn_gui_qpatview::timerTick() {
    Tvn_machine* shown = machine();
    const Tvn_pattern* shownPattern = binding_.pattern();
    if (!programSong())
        return;
    const std::int64_t play = vn_view_frame::playTick(playTick_);
    int x = -1;
    // The play tick must fit the unsigned 32-bit event lookup; otherwise x stays -1 and the bar is
    // taken away.
    if (shown && shownPattern && play >= 0 && play <= std::numeric_limits<std::uint32_t>::max()) {
        bool playing = false;
        std::int64_t patternTick = 0;
        for (std::int32_t s = 0; s < shown->SEQUENCES->NUM; ++s) {
            const Tvn_event* event = shown->SEQUENCES->ITEM[static_cast<std::size_t>(s)]->EVENTS->GetEventAt(
                static_cast<std::uint32_t>(play));
            const std::uint16_t number = event ? loadRelaxed(event->PATTERN) : 0;
            // The pattern number is checked against the machine's pattern count before indexing,
            // and a match means the shown pattern is the one playing in that sequence.
            if (event && number < shown->PATTERNS->NUM &&
                shown->PATTERNS->ITEM[number].get() == shownPattern) {
                playing = true;
                // The time since the event's start is capped at INT32_MAX before it is turned into
                // a tick within the pattern; if several sequences match, the last one wins.
                patternTick = event->GetPatternTickAt(static_cast<std::int32_t>(
                    std::min<std::int64_t>(play - loadRelaxed(event->TICKON), INT32_MAX)));
            }
        }
        if (playing) {
            x = quickXOfTick(patternTick, leftTick_, zoom_);
            // Following scrolls only when the play position has left the view to the left, or lies
            // beyond its right edge.
            if (vantle_gui::program().settings.patFollow && (leftTick_ > patternTick || x > Width())) {
                setLeftTick(patternTick);
                Repaint();
            }
        }
    }
    // The bar is redrawn only when its pixel position changes, and -1 means no part of this
    // pattern is playing.
    if (x != barX_)
        vn_view_frame::moveVerticalBar(Canvas(), bitmap_, barX_, x, QUICK_LEFT, Width(), Height());
}

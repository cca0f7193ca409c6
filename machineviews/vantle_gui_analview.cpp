/*
 * Paints the analysis view: a background fill, spectrum bars from the shown machine's output
 * buffer, an oscilloscope of the same buffer over them, and the machine's name on top. The view
 * holds its machine through a binding that is checked before each use. When nothing is bound,
 * Paint binds the machine of the last render-tree node whose index is in range. A view timer
 * repaints while the view is visible. The context menu is rebuilt on each opening and carries each
 * machine's index as the item's tag, so a click can rebind the view.
 */
#include "vantle_gui_analview.h"

#include "vantle_gui.h"
#include "vantle_gui_popup.h"
#include "vn_atomic.h"
#include "vn_gui_draw.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_view.h"

#include <algorithm>
#include <string>

namespace {

// The frames of the machine's output buffer the view reads: the host's buffer
// size, at most what the buffer holds.
std::int32_t framesOf(const Tvn_song& song) {
    // The buffer holds interleaved stereo, so it has room for STATICBUFFERSIZE / 2 frames. For
    // example, a host buffer of 1024 frames with STATICBUFFERSIZE 4096 gives min(1024, 2048) =
    // 1024.
    return std::min<std::int32_t>(loadRelaxed(song.HOSTINFO.BUFFERSIZE), STATICBUFFERSIZE / 2);
}

} // namespace

Tvn_gui_analview::Tvn_gui_analview(QObject* owner) : Tvn_gui_viewbase(owner) {
    popup_ = new Tvn_popup(this);
    popup_->OnPopup = [this](QObject*) { onPopUp(); };
    setPopupMenu(popup_);
    // The timer only calls timerTick, which repaints only while the view is visible.
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
}

Tvn_machine* Tvn_gui_analview::machine() {
    binding_.check();
    return binding_.machine();
}

void Tvn_gui_analview::setMachine(Tvn_machine* machine) {
    binding_.bind(machine);
    // Only a binding that passes the check changes the colour and caption. The caption is the name
    // plus a suffix, cut to 255 characters.
    if (!binding_.check())
        return;
    setColor(machine->COL);
    setCaption((machine->NAME + " - Analysis View").substr(0, 255));
    Repaint();
}

void Tvn_gui_analview::timerTick() {
    if (isVisible())
        Repaint();
}

// Reports every wheel event as handled without acting on it.
bool Tvn_gui_analview::DoMouseWheel(TShiftState, int, TPoint) {
    return true;
}

void Tvn_gui_analview::onPopUp() {
    // Rebuilding on each opening lists the song's machines as they are at that moment. With no
    // song the menu stays empty.
    popup_->clear();
    const Tvn_song* song = vantle_gui::program().song.get();
    if (!song)
        return;
    const Tvn_machine* shown = machine();
    for (std::int32_t i = 0; i < song->MACHINES->NUM; ++i) {
        const Tvn_machine* item = song->MACHINES->ITEM[static_cast<std::size_t>(i)].get();
        // The item's tag is the machine's index. machineClick reads it back, and the flag passed
        // before the handler is false only for the machine already shown.
        popup_->Add(popup_->addItem(
            item->NAME, item != shown, [this](QObject* sender) { machineClick(sender); }, i));
    }
}

void Tvn_gui_analview::machineClick(QObject* sender) {
    const auto* item = qobject_cast<Tvn_menuItem*>(sender);
    Tvn_song* song = vantle_gui::program().song.get();
    // The tag is checked against the current machine count, since the song can change between
    // opening the menu and the click.
    if (!item || !song || item->Tag < 0 || item->Tag >= song->MACHINES->NUM)
        return;
    // setMachine returns without repainting when its check fails, so the Repaint below covers that
    // case.
    setMachine(song->MACHINES->ITEM[static_cast<std::size_t>(item->Tag)].get());
    Repaint();
}

void Tvn_gui_analview::drawSpectrum() {
    Tvn_song& song = *vantle_gui::program().song;
    const Tvn_machine& shown = *binding_.machine();
    const std::int32_t frames = framesOf(song);
    const float* out = shown.BUFOUT ? shown.BUFOUT->data() : nullptr;
    // Both channels are analysed from the realtime tick's position in the buffer. With no buffer,
    // a null pointer and zero frames are passed.
    for (int b = 0; b < 2; ++b)
        spectrum_.analyse(b, out, out ? frames : 0, song.getRealtimeTickNow().POSINBUF);
    Tvn_canvas& canvas = Canvas();
    const int height = Height();
    canvas.Brush.Style = bsSolid;
    for (std::size_t j = 1; j < Tvn_spectrum::BANDS; ++j) {
        // A bar's height is the sum of both channels' smoothed levels over 512. For example, a sum
        // of 256 in a 200-pixel view puts the top at (1 - 0.5) * 200 = 100. Band 0 is skipped, and
        // band j spans bandPos_[j] to bandPos_[j + 1].
        const int sum = spectrum_.smooth[0][j] + spectrum_.smooth[1][j];
        canvas.Brush.Color = Tvn_spectrum::levelColor(spectrum_.smooth[1][j]);
        canvas.FillRect(bandPos_[j], vn_view::toPixel((1 - sum / 512.0) * height), bandPos_[j + 1], height);
    }
}

void Tvn_gui_analview::Paint() {
    Tvn_canvas& canvas = Canvas();
    Tvn_song* song = vantle_gui::program().song.get();
    binding_.check();
    // Falls back to the end of the render order only while nothing is bound.
    if (!binding_.machine() && song) {
        // The last render node that names a machine.
        for (auto node = song->RENDERTREE.rbegin(); node != song->RENDERTREE.rend(); ++node) {
            const std::int32_t index = (*node)->RENDER;
            if (index >= 0 && index < song->MACHINES->NUM) {
                binding_.bind(song->MACHINES->ITEM[static_cast<std::size_t>(index)].get());
                break;
            }
        }
    }
    // The band edges are recomputed only when the width differs from the one they were made for.
    if (bandWidth_ != Width()) {
        bandWidth_ = Width();
        bandPos_ = Tvn_spectrum::bandPositions(bandWidth_);
    }
    canvas.Brush.Color = vn_utils::COL[0];
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(0, 0, Width(), Height());
    // The background is filled before this return, so a view with no song or machine is still
    // cleared.
    if (!song || !binding_.check())
        return;
    const Tvn_machine& shown = *binding_.machine();
    drawSpectrum();
    const std::int32_t frames = framesOf(*song);
    if (frames > 0 && shown.BUFOUT) {
        // The position is clamped at 0 and doubled, because the buffer's entries are interleaved
        // left/right pairs.
        const std::int32_t pos = std::max(song->getRealtimeTickNow().POSINBUF, 0);
        const std::int32_t entries =
            std::min<std::int32_t>(loadRelaxed(song->HOSTINFO.BUFFERSIZE), STATICBUFFERSIZE);
        canvas.Pen.Color = vn_utils::COL[1];
        vn_gui_draw::drawScope(canvas, 0, 0, Width(), Height(), 0, shown.BUFOUT.get(), entries, 2 * pos,
                               entries);
    }
    // The name is drawn last with a clear brush, so it sits over the bars and scope without a
    // background box.
    canvas.Font.Color = shown.COL;
    canvas.Brush.Style = bsClear;
    canvas.TextOut(10, 10, shown.NAME);
}

/*
 * Paints the song's wave slots as a list, one row for each slot index up to the song's wave count,
 * and repaints when the program's machines change. Keys, wheel and mouse release pass to the base
 * view and are otherwise only logged or turned into Click.
 */
#include "vantle_gui_wavetableview.h"

#include "vantle_gui.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <algorithm>
#include <string>

Tvn_gui_wavetableview::Tvn_gui_wavetableview(QObject* owner) : Tvn_gui_viewbase(owner) {
    SetBounds(0, 0, 100, 100);
    // A new song brings its own waves.
    connect(&vantle_gui::program(), &vantle_gui::Tvn_program::machinesChanged, this,
            [this] { Invalidate(); });
}

void Tvn_gui_wavetableview::change() {
    if (OnChange)
        OnChange(this);
}

void Tvn_gui_wavetableview::DblClick() {
    Tvn_gui_viewbase::DblClick();
    Repaint();
}

void Tvn_gui_wavetableview::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseUp(Button, Shift, X, Y);
    if (Button == mbRight)
        Click();
}

void Tvn_gui_wavetableview::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    Tvn_gui_viewbase::KeyDown(Key, Shift);
    // Navigation, insert, delete, plus and minus keys pass silently; any other key is logged at
    // level 0 with its code.
    const bool passedOver = Key == VK_RETURN || (Key >= VK_PRIOR && Key <= VK_DOWN) || Key == VK_INSERT ||
                            Key == VK_DELETE || Key == VK_ADD || Key == VK_SUBTRACT;
    if (!passedOver)
        vn_utils::put(0, "keypressed = " + std::to_string(Key));
}

bool Tvn_gui_wavetableview::DoMouseWheel(TShiftState, int, TPoint) {
    vn_utils::put(0, "machviewView mouseWheel");
    return true;
}

void Tvn_gui_wavetableview::Paint() {
    Tvn_canvas& canvas = Canvas();
    canvas.Brush.Color = vn_utils::COL[3];
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(0, 0, Width() - 1, Height() - 1);
    canvas.Font.Name = "Fixedsys";
    canvas.Font.setSize(10);
    canvas.Font.Color = vn_utils::COL[0];
    const Tvn_song* song = vantle_gui::program().song.get();
    // Without a song or wavetable only the background is painted.
    if (!song || !song->WAVETABLE)
        return;
    const Tvn_wavetable& waves = *song->WAVETABLE;
    // The row count is held to 0..SLOTS whatever NUM says.
    const std::int32_t rows = std::clamp(waves.NUM, 0, Tvn_wavetable::SLOTS);
    for (std::int32_t i = 0; i < rows; ++i) {
        // Row i starts at y = 16i + 16, leaving the top 16 pixels empty: slot 10 shows "0A" at y
        // 176.
        const int y = 16 * i + 16;
        canvas.Brush.Color = vn_utils::COL[3];
        canvas.FillRect(0, y, Width(), y + 16);
        canvas.TextOut(0, y, vn_utils::intToHex(i, 2));
        const Tvn_wavetable_item* item = waves.ITEM[static_cast<std::size_t>(i)];
        // An empty slot or a slot without a sample name shows only its index.
        canvas.TextOut(24, y, item && item->SAMPLENAME ? std::string(item->SAMPLENAME) : std::string());
    }
}

/*
 * Lets the sequence editor and quick views draw a frame into an off-screen bitmap, then move a
 * play bar over the control without redrawing it. Each move copies the bar's old strip back from
 * the bitmap, which never holds the bar, and paints the new strip straight onto the control.
 */
#include "vn_view_frame.h"

#include "vantle_gui.h"
#include "vn_song.h"
#include "vn_utils.h"

namespace vn_view_frame {

Tvn_canvas& begin(Tvn_bitmap& bitmap, int width, int height, TColor background) {
    // Resizing only on a change keeps the bitmap from being reallocated every frame.
    if (bitmap.Width() != width || bitmap.Height() != height)
        bitmap.SetSize(width, height);
    Tvn_canvas& canvas = bitmap.Canvas;
    canvas.Pen.Width = 1;
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = background;
    canvas.FillRect(0, 0, width, height);
    return canvas;
}

void moveVerticalBar(Tvn_canvas& control, const Tvn_bitmap& bitmap, int& barX, int x, int left, int width,
                     int height) {
    const int barSize = vantle_gui::program().settings.barSize;
    // A barX at or left of left means no bar is shown; barX keeps its old value when x falls
    // outside, so the next call copies that strip back again.
    if (barX > left) {
        const TRect strip = Rect(barX, 0, barX + barSize, height);
        control.CopyRect(strip, bitmap.Canvas, strip);
    }
    if (x > left && x < width) {
        control.Brush.Color = vn_utils::COL[0];
        control.Brush.Style = bsSolid;
        control.FillRect(x, 0, x + barSize, height);
        barX = x;
    }
}

void moveHorizontalBar(Tvn_canvas& control, const Tvn_bitmap& bitmap, int& barY, std::int64_t y, int top,
                       int width, int height) {
    const int barSize = vantle_gui::program().settings.barSize;
    if (barY > top && barY < height) {
        const TRect strip = Rect(0, barY, width, barY + barSize);
        control.CopyRect(strip, bitmap.Canvas, strip);
    }
    if (y > top && y < height) {
        // The 64-bit y is narrowed only after the range check, where it lies below height.
        barY = static_cast<int>(y);
        control.Brush.Color = vn_utils::COL[0];
        control.Brush.Style = bsSolid;
        control.FillRect(0, barY, width, barY + barSize);
    }
}

std::int64_t playTick(const std::function<std::int64_t()>& source) {
    if (source)
        return source();
    Tvn_song* song = vantle_gui::program().song.get();
    return song ? std::int64_t{song->getRealtimeTickNow().TICK} : 0;
}

} // namespace vn_view_frame

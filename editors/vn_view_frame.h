// What the sequence editor and the quick views share in drawing: the start of a
// frame in their off-screen bitmap, the play bar that their timers draw straight
// onto the control and take back from the bitmap, and the tick audible now.
#pragma once

#include "vn_canvas.h"

#include <cstdint>
#include <functional>

namespace vn_view_frame {

// The bitmap at the control's size, filled with background; its canvas with a
// solid brush and a one-pixel pen.
Tvn_canvas& begin(Tvn_bitmap& bitmap, int width, int height, TColor background);

// Moves a vertical play bar (barSize wide) from barX to x on the control's
// canvas: the old strip comes back from the bitmap when it lay right of left,
// and the new one is drawn when it lies between left and width.
void moveVerticalBar(Tvn_canvas& control, const Tvn_bitmap& bitmap, int& barX, int x, int left, int width,
                     int height);
// The same for a horizontal bar below the header (top < y < height).
void moveHorizontalBar(Tvn_canvas& control, const Tvn_bitmap& bitmap, int& barY, std::int64_t y, int top,
                       int width, int height);

// The tick audible now: source when set (tests), else the program song's
// realtime-tick log; 0 without a song.
std::int64_t playTick(const std::function<std::int64_t()>& source);

} // namespace vn_view_frame

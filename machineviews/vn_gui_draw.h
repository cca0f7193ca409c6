// Free drawing routines of the views: the oscilloscope trace of a sample ring
// (float and 16-bit) and a framed ring of circles. They draw with the canvas's
// current pen and brush and change neither.
#pragma once

#include "vn_canvas.h"
#include "vn_types.h"

#include <cstdint>

namespace vn_gui_draw {

// One trace across (left, top, width, height): column c shows the sample
// buffer[(c * step + start) mod ringLength], step = (span - 1) div width, set in
// the pen colour at middle + round(sample held to -32766..32768) div (65535 div
// height), so positive samples lie below the middle and full scale reaches half
// the height. Each column's pixel is set 2^exponent times (the last one once).
// Nothing is drawn for height <= 4, left + width < 2, top + height < 2, width <= 0
// or ringLength <= 0; ringLength is at most the buffer's size.
void drawScope(Tvn_canvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
               std::int32_t height, std::int32_t exponent, const TstaticFloatBuffer* buffer,
               std::int32_t ringLength, std::int32_t start, std::int32_t span);

// As drawScope for 16-bit samples: step = span div width, scale = 32768 div height,
// samples not held; the size tests are only width > 0 and 0 < height <= 32768.
void drawScopeSmallint(Tvn_canvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
                       std::int32_t height, std::int32_t exponent, const TstaticBuffer* buffer,
                       std::int32_t ringLength, std::int32_t start, std::int32_t span);

// Draws rect, then n circles of radius r = min(cx, cy) div 4 around (cx, cy), the
// centre of rect, one every 2 pi / m from angle 0 (straight down). outRect is where
// the next circle would go.
void drawDotRing(Tvn_canvas& canvas, const TRect& rect, std::int32_t n, std::int32_t m, TRect& outRect);

} // namespace vn_gui_draw

// The machine graph's arithmetic: song positions (view units around the middle
// of the view) to pixels and back, box sizes by zoom, the hit tests over the
// last frame's boxes and slider squares, and the amplitude/pan pad's step.
// Pure functions: nothing here reads the song or the program.
#pragma once

#include "vn_canvas.h"

#include <cstdint>
#include <vector>

namespace vn_machview_geometry {

inline constexpr float MIN_ZOOM = 0.1f;
inline constexpr float MAX_ZOOM = 10.0f;

// The view's size, scroll and zoom: all a position needs to become pixels.
struct Tvn_viewport {
    int width = 0;
    int height = 0;
    int scrollX = 0;
    int scrollY = 0;
    float zoom = 1.0f;

    int boxWidth() const;  // nearest(128 * zoom)
    int boxHeight() const; // nearest(64 * zoom)
    int centreX() const { return width / 2 + scrollX; }
    int centreY() const { return height / 2 + scrollY; }
};

// zoom held to 0.1..10 (a NaN gives 1).
float clampZoom(float zoom);

// The box of a machine at (x, y), snapped to 1/32 unit; the position is its
// top-left corner. NaN and huge positions are taken as toPixel takes them.
TRect machineBox(const Tvn_viewport& viewport, float x, float y);
// The middle of a rectangle, each coordinate halved toward zero.
TPoint centreOf(const TRect& rect);
// Whether the point lies in the rectangle, all four edges included.
bool containsInclusive(const TRect& rect, int x, int y);

// The highest index whose box holds the point (the box drawn on top), or -1.
// Only the first `count` boxes count (machines added since the frame do not).
std::int32_t machineAt(const std::vector<TRect>& boxes, std::int32_t count, int x, int y);

// A slider square found by connectionAt.
struct Tvn_sliderHit {
    std::int32_t machine = -1;    // the target machine
    std::int32_t connection = -1; // its connection index
};
// Targets from the last down, within one its connections from the first: the
// first square that holds the point (edges included). connectionCounts gives
// each target's current connection count; squares beyond it count as none.
Tvn_sliderHit connectionAt(const std::vector<std::vector<TRect>>& squares,
                           const std::vector<std::int32_t>& connectionCounts, int x, int y);

// The pad's divisor: nearest(2 * conRadius * zoom), at least 1.
int padDivisor(std::int32_t conRadius, float zoom);

// One move of the amplitude/pan pad from (lastX, lastY) to (x, y): amplitude
// down with y, pan right with x (left button only), each held to 0..1 and
// snapped to exactly 0.5 within sticky of it; the pointer is corrected by the
// snap so the sticky zone absorbs the movement. Never returns a NaN.
struct Tvn_padState {
    float amplitude;
    float pan;
    int x; // the pointer after the snap
    int y;
};
Tvn_padState padStep(float amplitude, float pan, int lastX, int lastY, int x, int y, int divisor,
                     float sticky, bool moveButton);

// value when it is finite, else fallback.
float finiteOr(float value, float fallback);

} // namespace vn_machview_geometry

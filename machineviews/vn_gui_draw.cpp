/*
 * Draws oscilloscope traces and a ring of dots on a canvas. drawScope and drawScopeSmallint check
 * their arguments, work out a sample step per column and a vertical scale, and hand a per-sample
 * offset function to drawTrace, which walks the columns around a ring buffer and sets pixels in
 * the pen colour. drawDotRing draws circles around the centre of a rectangle and returns the
 * square at the next place on the ring.
 */
#include "vn_gui_draw.h"

#include "vn_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vn_gui_draw {

namespace {

constexpr std::int32_t maxExponent = 16;

// position mod ringLength, never negative.
std::int64_t ringIndex(std::int64_t position, std::int64_t ringLength) {
    const std::int64_t index = position % ringLength;
    // For example, position -3 in a ring of 10 gives 7, not -3.
    return index < 0 ? index + ringLength : index;
}

int heldToInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The pixels of one trace in the pen colour. offsetOf(index) is the distance of
// the sample at index below the middle. Columns outside the image are skipped:
// their pixels could not be set anyway.
template <typename OffsetOf>
void drawTrace(Tvn_canvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
               std::int32_t height, std::int32_t exponent, std::int32_t ringLength, std::int32_t start,
               std::int64_t step, OffsetOf offsetOf) {
    // The ring length is capped at STATICBUFFERSIZE, so every index stays inside the buffer.
    const std::int64_t ring = std::min<std::int64_t>(ringLength, STATICBUFFERSIZE);
    const std::int64_t middle = std::int64_t{top} + height / 2;
    // The repeat count is 2^exponent with the exponent held to 0..16.
    const std::int64_t repeats = std::int64_t{1} << std::clamp(exponent, 0, maxExponent);
    // first and last cut the columns to those that land inside the canvas.
    const std::int64_t first = std::max<std::int64_t>(0, -std::int64_t{left});
    const std::int64_t last = std::min<std::int64_t>(width - 1, std::int64_t{canvas.Width()} - 1 - left);
    const TColor color = canvas.Pen.Color;
    for (std::int64_t c = first; c <= last; ++c) {
        // Column c reads the sample c * step + start places round the ring; a positive offset lies
        // below the middle.
        const std::int64_t y = middle + offsetOf(ringIndex(c * step + start, ring));
        if (y < 0 || y >= canvas.Height())
            continue;
        const int x = static_cast<int>(left + c);
        // The last column's pixel is set once, the others 2^exponent times.
        const std::int64_t times = c < width - 1 ? repeats : 1;
        for (std::int64_t i = 0; i < times; ++i)
            canvas.setPixel(x, static_cast<int>(y), color);
    }
    // OnChange is raised once, after all the columns.
    if (canvas.OnChange)
        canvas.OnChange();
}

// The square around the circle of radius r at angle around (cx, cy).
TRect circleAt(float angle, std::int64_t cx, std::int64_t cy, std::int64_t r) {
    const double radius = static_cast<double>(r);
    const auto px =
        static_cast<std::int64_t>(std::nearbyint(std::sin(angle) * radius + static_cast<double>(cx)));
    const auto py =
        static_cast<std::int64_t>(std::nearbyint(std::cos(angle) * radius + static_cast<double>(cy)));
    // Each edge is clamped to int.
    return TRect{heldToInt(px - r), heldToInt(py - r), heldToInt(px + r), heldToInt(py + r)};
}

} // namespace

void drawScope(Tvn_canvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
               std::int32_t height, std::int32_t exponent, const TstaticFloatBuffer* buffer,
               std::int32_t ringLength, std::int32_t start, std::int32_t span) {
    if (!buffer || width <= 0 || height <= 4 || ringLength <= 0 || std::int64_t{left} + width < 2 ||
        std::int64_t{top} + height < 2)
        return;
    // For example, a span of 1000 over 200 columns gives a step of 4; a span shorter than the
    // width gives 0, and every column then shows the sample at start.
    const std::int64_t step = (std::int64_t{span} - 1) / width;
    // Above 65535 pixels high the division gives 0.
    const std::int64_t scale = std::max<std::int64_t>(65535 / height, 1);
    drawTrace(canvas, left, top, width, height, exponent, ringLength, start, step, [&](std::int64_t index) {
        // Samples are held to -32766..32768; at height 64 the scale is 1023, so a full sample lies
        // 32 pixels below the middle.
        const float sample = vn_utils::clip((*buffer)[static_cast<std::size_t>(index)], -32766.0f, 32768.0f);
        return static_cast<std::int64_t>(std::nearbyint(sample)) / scale;
    });
}

void drawScopeSmallint(Tvn_canvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
                       std::int32_t height, std::int32_t exponent, const TstaticBuffer* buffer,
                       std::int32_t ringLength, std::int32_t start, std::int32_t span) {
    // A height up to 32768 keeps the scale at 1 or more.
    if (!buffer || width <= 0 || height <= 0 || height > 32768 || ringLength <= 0)
        return;
    const std::int64_t step = std::int64_t{span} / width;
    const std::int64_t scale = 32768 / height;
    drawTrace(canvas, left, top, width, height, exponent, ringLength, start, step, [&](std::int64_t index) {
        return std::int64_t{(*buffer)[static_cast<std::size_t>(index)]} / scale;
    });
}

void drawDotRing(Tvn_canvas& canvas, const TRect& rect, std::int32_t n, std::int32_t m, TRect& outRect) {
    const std::int64_t cx = (std::int64_t{rect.Left} + rect.Right) / 2;
    const std::int64_t cy = (std::int64_t{rect.Top} + rect.Bottom) / 2;
    // The radius is a quarter of the smaller centre coordinate, not of the rectangle's size.
    const std::int64_t r = std::min(cx, cy) / 4;
    // Without a count of places every circle lies at angle 0.
    const float step = m > 0 ? static_cast<float>(2 * std::numbers::pi / m) : 0.0f;
    canvas.Rectangle(rect);
    float angle = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) {
        // Angle 0 puts the circle straight below the centre, since cos gives the y offset.
        canvas.Ellipse(circleAt(angle, cx, cy, r));
        angle += step;
    }
    // outRect gets the place after the last circle: with m = 4 and n = 2, circles at 0 and a
    // quarter turn, and outRect at a half turn.
    outRect = circleAt(angle, cx, cy, r);
}

} // namespace vn_gui_draw

/*
 * Implements the machine graph's arithmetic. Box sizes scale a base size by zoom, machineBox maps
 * a song position to a pixel rectangle through toPixel, the hit tests walk the rectangles of the
 * last frame, and padStep turns one pointer move into clamped amplitude and pan values.
 */
#include "vn_machview_geometry.h"

#include "vn_view.h"

#include <algorithm>
#include <cmath>

namespace vn_machview_geometry {

int Tvn_viewport::boxWidth() const {
    return vn_view::toPixel(128.0 * zoom);
}

int Tvn_viewport::boxHeight() const {
    return vn_view::toPixel(64.0 * zoom);
}

// A NaN would pass through std::clamp unchanged, since every comparison with it is false, so it is
// replaced by the neutral zoom first.
float clampZoom(float zoom) {
    if (std::isnan(zoom))
        return 1.0f;
    return std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
}

TRect machineBox(const Tvn_viewport& viewport, float x, float y) {
    using vn_view::toPixel;
    const double zoom = viewport.zoom;
    // The position is snapped to 1/32 unit, then scaled by view size and zoom. For example, x =
    // 0.1, width 800 and zoom 1 give toPixel(3.2) = 3, then 3 / 32 = 0.09375, times 800 = 75, so
    // left = centreX + 75.
    const int left =
        viewport.centreX() + toPixel(toPixel(32.0 * x) / 32.0 * static_cast<double>(viewport.width) * zoom);
    const int top =
        viewport.centreY() + toPixel(toPixel(32.0 * y) / 32.0 * static_cast<double>(viewport.height) * zoom);
    return TRect{left, top, left + viewport.boxWidth(), top + viewport.boxHeight()};
}

TPoint centreOf(const TRect& rect) {
    return TPoint{(rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2};
}

bool containsInclusive(const TRect& rect, int x, int y) {
    return rect.Left <= x && x <= rect.Right && rect.Top <= y && y <= rect.Bottom;
}

std::int32_t machineAt(const std::vector<TRect>& boxes, std::int32_t count, int x, int y) {
    // The count is limited to the vector's size so a stale count cannot index past the boxes.
    // Searching from the end returns the box drawn last, which is on top.
    const std::int32_t last = std::min(count, static_cast<std::int32_t>(boxes.size())) - 1;
    for (std::int32_t i = last; i >= 0; --i)
        if (containsInclusive(boxes[static_cast<std::size_t>(i)], x, y))
            return i;
    return -1;
}

Tvn_sliderHit connectionAt(const std::vector<std::vector<TRect>>& squares,
                           const std::vector<std::int32_t>& connectionCounts, int x, int y) {
    const std::size_t targets = std::min(squares.size(), connectionCounts.size());
    // Targets are scanned from the last down. A negative connection count is treated as zero, so
    // that target is skipped.
    for (std::size_t i = targets; i-- > 0;) {
        const std::vector<TRect>& row = squares[i];
        const std::size_t count =
            std::min(row.size(), static_cast<std::size_t>(std::max(connectionCounts[i], 0)));
        for (std::size_t j = 0; j < count; ++j)
            if (containsInclusive(row[j], x, y))
                return Tvn_sliderHit{static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)};
    }
    return {};
}

int padDivisor(std::int32_t conRadius, float zoom) {
    return vn_view::atLeastOne(vn_view::toPixel(2.0 * conRadius * static_cast<double>(zoom)));
}

float finiteOr(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

Tvn_padState padStep(float amplitude, float pan, int lastX, int lastY, int x, int y, int divisor,
                     float sticky, bool moveButton) {
    // b is at least 1, so the divisions below never divide by zero.
    const double b = std::max(divisor, 1);
    // Non-finite inputs become amplitude 0 and centre pan before the step, which is why the result
    // is never NaN.
    Tvn_padState state{std::clamp(finiteOr(amplitude, 0.0f), 0.0f, 1.0f),
                       std::clamp(finiteOr(pan, 0.5f), 0.0f, 1.0f), x, y};
    // With b = 20, moving down 10 pixels lowers the amplitude by 0.5, so 1.0 becomes 0.5.
    state.amplitude = std::clamp(static_cast<float>(state.amplitude - (y - lastY) / b), 0.0f, 1.0f);
    if (std::fabs(state.amplitude - 0.5f) < sticky) {
        // The pointer is shifted by the pixels the snap removed. Amplitude 0.55 with b = 20 moves
        // y by toPixel(1.0) = 1, so the next step starts from the snapped value.
        state.y += vn_view::toPixel((state.amplitude - 0.5) * b);
        state.amplitude = 0.5f;
    }
    if (moveButton) {
        state.pan = std::clamp(static_cast<float>(state.pan + (x - lastX) / b), 0.0f, 1.0f);
        if (std::fabs(state.pan - 0.5f) < sticky) {
            // Pan rises with x while amplitude falls with y, so this correction is subtracted
            // where the amplitude's is added.
            state.x -= vn_view::toPixel((state.pan - 0.5) * b);
            state.pan = 0.5f;
        }
    }
    return state;
}

} // namespace vn_machview_geometry

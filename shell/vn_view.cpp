/*
 * Shared helpers for every song view: float coordinates are clamped before becoming ints, settings
 * divisors are kept at least 1, and each view gets a timer whose ticks run a handler through a
 * Tvn_reportOnce. makeViewTimer takes its interval from the program settings and follows
 * updateRateChanged afterwards. The tick lambda holds the reporter through a shared_ptr, so the
 * error state lasts as long as the timer's handler.
 */
#include "vn_view.h"

#include "vantle_gui.h"
#include "vn_lcl.h"
#include "vn_utils.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace vn_view {

namespace {

// Clamping to this bound before the cast keeps the int conversion in range.
constexpr double PIXEL_LIMIT = 10'000'000.0;

// The report of the exception in flight (call inside a catch block).
std::string currentReport() {
    // Rethrowing the exception in flight lets one function sort it by type; outside a catch block
    // the bare throw would call std::terminate.
    try {
        throw;
    } catch (const std::exception& error) {
        return vn_gui::exceptionReport(error);
    } catch (...) {
        return vn_gui::unknownExceptionReport();
    }
}

} // namespace

int toPixel(double value) {
    if (std::isnan(value))
        return 0;
    // Traced: 1e30 becomes 10000000, -2.5 becomes -2 and 3.5 becomes 4 under the default rounding
    // mode.
    return static_cast<int>(std::nearbyint(std::clamp(value, -PIXEL_LIMIT, PIXEL_LIMIT)));
}

int atLeastOne(int value) {
    return std::max(value, 1);
}

int wheelSteps(int wheelDelta) {
    // Example: delta 120 with mouseWheelDiv 40 gives 3; -50 gives -1; a div of 0 gives 120.
    return wheelDelta / atLeastOne(vantle_gui::program().settings.mouseWheelDiv);
}

// ---- Tvn_reportOnce ----

void Tvn_reportOnce::succeeded() noexcept {
    // The summary is printed only after a failing streak with repeats; a single failure followed
    // by success prints nothing more.
    if (failing_ && repeats_ > 0)
        vn_utils::put(1, "The last error repeated " + std::to_string(repeats_) + " times.");
    failing_ = false;
    repeats_ = 0;
    lastReport_.clear();
}

void Tvn_reportOnce::failed() noexcept {
    try {
        std::string report = currentReport();
        if (failing_ && report == lastReport_) {
            ++repeats_;
            return;
        }
        // Marked before reporting: a message box's own event loop may run the
        // handler again.
        failing_ = true;
        repeats_ = 0;
        lastReport_ = std::move(report);
        vn_utils::put(99, lastReport_);
    } catch (...) {
        // If building or putting the report throws, the streak is still marked so the next success
        // ends it; lastReport_ keeps its old text.
        failing_ = true;
    }
}

// ---- The view's timer ----

Tvn_timer* makeViewTimer(QWidget* view, std::function<void()> handler) {
    auto* timer = new Tvn_timer(view);
    timer->setInterval(atLeastOne(vantle_gui::program().settings.updateRate));
    // The timer is the connection's context object, so Qt drops this connection when the timer is
    // destroyed.
    QObject::connect(&vantle_gui::program(), &vantle_gui::Tvn_program::updateRateChanged, timer,
                     [timer](int milliseconds) { timer->setInterval(atLeastOne(milliseconds)); });
    auto reporter = std::make_shared<Tvn_reportOnce>();
    // The QPointer turns null once the view is deleted, so a late tick skips the handler.
    QPointer<QWidget> owner(view);
    timer->OnTimer = [owner, reporter, handler = std::move(handler)](QObject*) {
        if (owner && owner->isVisible())
            reporter->run(handler);
    };
    return timer;
}

} // namespace vn_view

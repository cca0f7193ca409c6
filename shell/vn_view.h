// What every view of the song shares: the guarded conversion of coordinates from
// song data, divisors from the settings, the view's timer, and reporting a
// repeated error once.
#pragma once

#include "vn_guard.h"

#include <QObject>

#include <functional>
#include <string>
#include <utility>

class QWidget;
class Tvn_timer;

namespace vn_view {

// A coordinate from song data or float arithmetic: NaN gives 0, the value is
// held to +-10,000,000 and taken to the nearest integer, halves to even (BMX
// positions are raw floats; a NaN or 1e30 never reaches a float-to-int
// conversion).
int toPixel(double value);

// A divisor or interval from the settings or a song file: at least 1.
int atLeastOne(int value);

// Mouse-wheel steps: the wheel delta divided (toward zero) by the settings'
// mouseWheelDiv, which counts as 1 when it is 0 or less.
int wheelSteps(int wheelDelta);

// Runs handlers and reports each error once: while the same error repeats it is
// not reported again, until a run succeeds (a failing 66 ms timer must not open
// a message box per tick). A different error is reported at once.
class Tvn_reportOnce {
public:
    // Runs handler; returns false when it failed.
    template <typename F>
    bool run(F&& handler) noexcept {
        try {
            std::forward<F>(handler)();
            succeeded();
            return true;
        } catch (...) {
            failed();
            return false;
        }
    }
    // Whether the last run failed.
    bool failing() const { return failing_; }

private:
    void succeeded() noexcept;
    void failed() noexcept; // inside a catch block
    bool failing_ = false;
    std::string lastReport_;
    long repeats_ = 0;
};

// The view's timer: a child of the view (it dies with it) that runs handler every
// updateRate milliseconds of the program's settings (at least 1) and follows the
// update-speed menu. A tick does nothing while the view is hidden, and reports a
// failing handler's error once until the handler succeeds again.
Tvn_timer* makeViewTimer(QWidget* view, std::function<void()> handler);

} // namespace vn_view

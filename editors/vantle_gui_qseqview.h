// The quick sequence view: a compact overview of the arrangement, one 14-pixel
// row per sequence and time running to the right at zoom pixels per tick, with
// a beat ruler that sets the song position, a play bar it follows, and double
// clicks that open a machine's parameters or an event's pattern.
#pragma once

#include "vn_canvas.h"
#include "vn_gui_form.h"
#include "vn_gui_viewbase.h"
#include "vn_seq_geometry.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class Tvn_song;
class Tvn_timer;

class Tvn_gui_qseqview : public Tvn_gui_viewbase {
    Q_OBJECT
public:
    static constexpr double MIN_ZOOM = 0.025;

    explicit Tvn_gui_qseqview(QObject* owner = nullptr);

    void render();
    // Follows the play position a quarter of the way per tick and draws the play bar.
    void timerTick();

    // The tick audible now; the song's realtime-tick log unless replaced (tests).
    void setPlayTickSource(std::function<std::int64_t()> source) { playTick_ = std::move(source); }

    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    std::int64_t leftTick() const { return leftTick_; }
    void setLeftTick(std::int64_t tick);
    std::int64_t rightTick() const { return rightTick_; }
    int barX() const { return barX_; }
    Tvn_timer* timer() const { return timer_; }
    const Tvn_bitmap& bitmap() const { return bitmap_; }
    // The floating window the last double click opened, while it exists.
    Tvn_form* lastWindow() const { return lastWindow_; }

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Paint() override;

private:
    void openPatternAt(const vn_seq_geometry::Tvn_seq_column& row, int x, bool newWindow);

    std::function<std::int64_t()> playTick_;
    Tvn_timer* timer_ = nullptr;
    Tvn_bitmap bitmap_;
    int lastX_ = 0, lastY_ = 0;
    double zoom_ = 1.0;
    int barX_ = 0;
    std::int64_t leftTick_ = 0;
    std::int64_t rightTick_ = 0;
    QPointer<Tvn_form> lastWindow_;
};

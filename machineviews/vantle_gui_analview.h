// The spectrum analyser view: the bands of one machine's output as coloured
// bars, its oscilloscope over them and its name. Until a machine is chosen from
// its context menu it shows the machine at the end of the render order.
#pragma once

#include "vn_band_analysis.h"
#include "vn_binding.h"
#include "vn_gui_viewbase.h"

#include <array>
#include <cstdint>

class Tvn_machine;
class Tvn_popup;
class Tvn_timer;

class Tvn_gui_analview : public Tvn_gui_viewbase {
    Q_OBJECT
public:
    explicit Tvn_gui_analview(QObject* owner = nullptr);

    // Shows machine (a machine of the program's song).
    void setMachine(Tvn_machine* machine);
    // The machine shown, or null.
    Tvn_machine* machine();
    // Repaints while the view is visible.
    void timerTick();

    Tvn_popup* popup() const { return popup_; }
    Tvn_timer* timer() const { return timer_; }
    const Tvn_spectrum& spectrum() const { return spectrum_; }
    // The band edges of the last frame (they follow the view's width).
    const std::array<std::int32_t, Tvn_spectrum::BANDS + 1>& bandPos() const { return bandPos_; }

protected:
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Paint() override;

private:
    void onPopUp();
    void machineClick(QObject* sender);
    void drawSpectrum();

    Tvn_binding binding_;
    Tvn_popup* popup_ = nullptr;
    Tvn_timer* timer_ = nullptr;
    Tvn_spectrum spectrum_;
    std::array<std::int32_t, Tvn_spectrum::BANDS + 1> bandPos_{};
    int bandWidth_ = -1; // the width bandPos_ was made for
};

// The parameter slider: one parameter of one machine, addressed as (machine,
// group, voice, index), with its name, a knob and the value as the machine
// describes it. Keys, wheel and drags set the value live; a drag while the song
// records is also written into the pattern row audible at that moment. The
// slider polls the machine to follow changes made elsewhere, and its menu builds
// parameter links through the program's pending peer connection.
#pragma once

#include "vn_binding.h"
#include "vn_control.h"

#include <cstdint>
#include <string>

class Tvn_machine;
class Tvn_popup;
class Tvn_timer;
struct tvn_param_info;

class Tvn_gui_paramctrl : public Tvn_control {
    Q_OBJECT
public:
    explicit Tvn_gui_paramctrl(QObject* owner = nullptr);

    // Binds the slider; group, voice and index lie in 0..255.
    void setParam(Tvn_machine* machine, std::int32_t group, std::int32_t voice, std::int32_t index);
    // Lets go of the machine: the slider paints its background only.
    void unbind();
    // value := v, applied to the machine at once (its tick runs with it).
    void setValue(std::int32_t v);
    // Raises OnChange.
    void change();
    TNotifyEvent OnChange;

    // The menu's peer-connection handlers.
    void setDestinationClick(QObject* sender);
    void setSourceClick(QObject* sender);
    // The poll (run by the slider's timer).
    void timerTick();

    Tvn_machine* machine() { return binding_.check() ? binding_.machine() : nullptr; }
    std::int32_t group() const { return group_; }
    std::int32_t voice() const { return voice_; }
    std::int32_t index() const { return index_; }
    std::int32_t value() const { return value_; }
    // The layout for the current width (a hidden control gets its resize
    // event only when shown).
    std::int32_t sliderX() { return updateLayout(), sliderX_; }
    bool showName() { return updateLayout(), showName_; }
    bool showValue() { return updateLayout(), showValue_; }
    std::int32_t knobHalfWidth() { return updateLayout(), knobHalfWidth_; }
    std::int32_t nameWidth() { return updateLayout(), nameWidth_; }
    std::int32_t valueWidth() { return updateLayout(), valueWidth_; }
    Tvn_popup* popup() const { return popup_; }
    Tvn_timer* timer() const { return timer_; }
    // Whether the bound address names a parameter of the machine as it is now
    // (a connection or voice may have gone since the binding).
    bool addressValid();
    // The value text the slider shows for v.
    std::string valueText(std::int32_t v);

protected:
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Resize() override;
    void DoEnter() override;
    void DoExit() override;
    void Paint() override;

private:
    // The binding check and layout every handler starts with; the declaration
    // of a valid address, else nullptr.
    const tvn_param_info* ready();
    void updateLayout();
    void updateSliderPos();
    std::int32_t trackWidth() const { return Width() - nameWidth_ - valueWidth_ - 2 * knobHalfWidth_; }
    void dragToValue(int x);
    void record();
    void apply();
    void onPopUp();

    Tvn_binding binding_;
    Tvn_popup* popup_;
    Tvn_timer* timer_;
    bool focused_ = false;
    bool stale_ = false; // the last poll found no parameter at the address
    TMouseButton mouseButton_ = mbLeft;
    bool dragging_ = false;
    int downX_ = 0, downY_ = 0;
    int lastX_ = 0, lastY_ = 0;
    std::int32_t group_ = -1;
    std::int32_t voice_ = 0;
    std::int32_t index_ = 0;
    std::int32_t value_ = 0;
    float fraction_ = 0;
    std::int32_t sliderX_ = 0;
    std::int64_t range_ = 1;
    bool showName_ = true;
    bool showValue_ = true;
    std::int32_t knobHalfWidth_ = 4;
    std::int32_t nameWidth_ = 0;
    std::int32_t valueWidth_ = 0;
};

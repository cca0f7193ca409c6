// The wavetable view: a read-only list of the song's wave slots, one row per
// slot with its index in hexadecimal and the wave's sample name.
#pragma once

#include "vn_gui_viewbase.h"

#include <cstdint>

class Tvn_gui_wavetableview : public Tvn_gui_viewbase {
    Q_OBJECT
public:
    explicit Tvn_gui_wavetableview(QObject* owner = nullptr);

    TNotifyEvent OnChange;

    // Raises OnChange when set.
    virtual void change();

protected:
    void DblClick() override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Paint() override;
};

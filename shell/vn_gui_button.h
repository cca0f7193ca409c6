// The flat, self-drawn push button: plain or checkable, painted in the shared
// colours (COL[5] checked or pressed, COL[3] hovered, COL[2] otherwise).
#pragma once

#include "vn_control.h"

class Tvn_gui_button : public Tvn_control {
    Q_OBJECT
public:
    // 48 x 24.
    explicit Tvn_gui_button(QObject* owner = nullptr);

    bool Checkable() const { return checkable_; }
    void setCheckable(bool checkable) { checkable_ = checkable; }
    bool Checked() const { return checked_; }
    // Stores the value and repaints; fires no event.
    void setChecked(bool checked);
    bool hover() const { return hover_; }
    bool pressed() const { return pressed_; }

    // A checkable button toggles, then OnClick fires.
    void Click() override;

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void Paint() override;

private:
    bool checkable_ = false;
    bool checked_ = false;
    bool hover_ = false;
    bool pressed_ = false;
};

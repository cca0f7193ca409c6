// What the wavetable and analyser views share: focus and mouse-press state,
// and a repaint when the focus comes or goes.
#pragma once

#include "vn_control.h"

class Tvn_gui_viewbase : public Tvn_control {
    Q_OBJECT
public:
    explicit Tvn_gui_viewbase(QObject* owner = nullptr);

    bool focused = false;              // keyboard focus held
    TMouseButton mouseButton = mbLeft; // button of the last press
    bool dragging = false;             // set by a press, cleared by a release

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DoEnter() override;
    void DoExit() override;
};

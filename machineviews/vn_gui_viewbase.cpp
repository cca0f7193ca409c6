/*
 * Keeps focus and mouse-press state for derived views. Each handler runs the Tvn_control base
 * first, then updates its flag, and a focus change repaints.
 */
#include "vn_gui_viewbase.h"

Tvn_gui_viewbase::Tvn_gui_viewbase(QObject* owner) : Tvn_control(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Tvn_gui_viewbase::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseDown(Button, Shift, X, Y);
    mouseButton = Button;
    dragging = true;
}

void Tvn_gui_viewbase::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseUp(Button, Shift, X, Y);
    dragging = false;
}

void Tvn_gui_viewbase::DoEnter() {
    Tvn_control::DoEnter();
    focused = true;
    // The flag is set before Repaint so the repaint sees the new focus state.
    Repaint();
}

void Tvn_gui_viewbase::DoExit() {
    Tvn_control::DoExit();
    focused = false;
    Repaint();
}

/*
 * Draws a flat button that tracks its own hover and pressed state. Each mouse transition sets a
 * flag and calls Invalidate before handing the event to Tvn_control. Paint combines those flags
 * with checked to pick the fill, then centres the caption on it.
 */
#include "vn_gui_button.h"

#include "vn_utils.h"

Tvn_gui_button::Tvn_gui_button(QObject* owner) : Tvn_control(owner) {
    resize(48, 24);
}

void Tvn_gui_button::setChecked(bool checked) {
    // An unchanged value returns here, so setting the same state again causes no repaint.
    if (checked_ == checked)
        return;
    checked_ = checked;
    Invalidate();
}

void Tvn_gui_button::Click() {
    if (checkable_)
        setChecked(!checked_);
    Tvn_control::Click();
}

void Tvn_gui_button::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    pressed_ = true;
    Invalidate();
    Tvn_control::MouseDown(Button, Shift, X, Y);
}

void Tvn_gui_button::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    pressed_ = false;
    Invalidate();
    Tvn_control::MouseUp(Button, Shift, X, Y);
}

void Tvn_gui_button::MouseEnter() {
    hover_ = true;
    Invalidate();
    Tvn_control::MouseEnter();
}

void Tvn_gui_button::MouseLeave() {
    hover_ = false;
    Invalidate();
    Tvn_control::MouseLeave();
}

void Tvn_gui_button::Paint() {
    Tvn_control::Paint();
    // Checked or pressed takes precedence over hover, so a hovered, checked button still fills
    // with COL[5].
    const TColor fill = checked_ || pressed_ ? vn_utils::COL[5]
                        : hover_             ? vn_utils::COL[3]
                                             : vn_utils::COL[2];
    Tvn_canvas& canvas = Canvas();
    canvas.Brush = Tvn_brush{fill, bsSolid};
    canvas.FillRect(0, 0, Width(), Height());
    canvas.Font = Font();
    const TPoint extent = canvas.TextExtent(Caption());
    canvas.TextOut((Width() - extent.X) / 2, (Height() - extent.Y) / 2, Caption());
}

// Base class of every self-drawn control. It keeps its picture in a surface image
// (the control's canvas) that Paint draws into and paintEvent copies to the screen,
// so marks drawn straight onto the canvas by timers stay until they are drawn over.
// Mouse, key and focus events reach LCL-style virtual handlers and std::function
// events in the LCL order, each inside the exception guard.
#pragma once

#include "vn_canvas.h"
#include "vn_keys.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QMenu;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent =
    std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(QObject* Sender, std::uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(QObject* Sender, char& Key)>;
using TMouseWheelEvent =
    std::function<void(QObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;
using TContextPopupEvent = std::function<void(QObject* Sender, TPoint MousePos, bool& Handled)>;

class Tvn_control : public QWidget {
    Q_OBJECT
public:
    // owner frees the control when it is destroyed (see vn_lcl::setOwner); the Qt
    // parent is set apart with setParentControl, as the LCL sets Parent.
    explicit Tvn_control(QObject* owner = nullptr);
    ~Tvn_control() override;

    // ---- LCL properties ----------------------------------------------------------
    // LCL Parent := parent: reparents and shows the control unless it was hidden.
    void setParentControl(QWidget* parent);
    QObject* Owner() const;

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void setLeft(int left);
    void setTop(int top);
    void setWidth(int width);
    void setHeight(int height);
    void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(x(), y(), width(), height()); }
    TRect ClientRect() const { return Rect(0, 0, width(), height()); }
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }

    TColor Color() const { return color_; }
    void setColor(TColor color);
    const std::string& Caption() const { return caption_; }
    void setCaption(const std::string& caption);
    // The control's font; after changing it directly call Invalidate().
    Tvn_font& Font() { return font_; }
    const Tvn_font& Font() const { return font_; }
    void setFontColor(TColor color);
    TAlign Align() const;
    void setAlign(TAlign align);
    // LCL Visible: shown when the parent is (QWidget::isHidden() inverted).
    bool Visible() const { return !isHidden(); }
    bool Enabled() const { return isEnabled(); }
    // Hint text (Latin-1), shown as the tool tip while ShowHint is set.
    void setHint(const std::string& hint);
    const std::string& Hint() const { return hint_; }
    void setShowHint(bool show);
    bool ShowHint() const { return showHint_; }
    // TabStop: focus by tab and click; otherwise by click only.
    void setTabStop(bool tabStop);
    bool TabStop() const { return focusPolicy() == Qt::StrongFocus; }
    // Whether Tab and Shift+Tab reach KeyDown instead of moving the focus.
    bool WantTabs = false;
    bool Focused() const { return hasFocus(); }
    void SetFocus();
    // Opened after a right-button release over the control (or the menu key).
    void setPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    QMenu* PopupMenu() const { return popupMenu_; }
    std::intptr_t Tag = 0;

    // ---- Drawing ----------------------------------------------------------------
    // The control's canvas: its surface image, shown as it is.
    Tvn_canvas& Canvas() { return canvas_; }
    // The surface after any pending repaint has run (what the control shows).
    const QImage& Image();
    // Asks for a repaint (Paint runs before the next screen update); QWidget::update()
    // does the same.
    void Invalidate();
    // Runs Paint now and shows the result; QWidget::repaint() does the same.
    void Repaint();
    void Refresh() { Repaint(); }

    // ---- Events -------------------------------------------------------------------
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseWheelEvent OnMouseWheel;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnResize;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TNotifyEvent OnPaint;
    TContextPopupEvent OnContextPopup;

    // Click: fires OnClick (public so that code can click like the mouse does).
    virtual void Click();

    // The input event being handled, for handlers whose arguments leave it out:
    // the shift state of the mouse, wheel or key event (modifiers and buttons held,
    // ssDouble for a double click), and the scan code of the key event (see
    // vn_keys::Tvn_key). Both are 0 outside the handlers of an event.
    TShiftState EventShift() const { return eventShift_; }
    std::uint16_t EventScanCode() const { return eventScanCode_; }

protected:
    // ---- LCL virtual handlers; each default fires its event ------------------------
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseEnter();
    virtual void MouseLeave();
    virtual void DblClick();
    // Returns whether the wheel was handled (unhandled wheels go to the parent).
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual void KeyDown(std::uint16_t& Key, TShiftState Shift);
    virtual void KeyUp(std::uint16_t& Key, TShiftState Shift);
    virtual void KeyPress(char& Key);
    virtual void Resize();
    virtual void DoEnter();
    virtual void DoExit();
    // Opens PopupMenu at MousePos (control coordinates) unless OnContextPopup handles it.
    virtual void DoContextPopup(TPoint MousePos, bool& Handled);
    // Draws the control onto Canvas(); the default fills Color and calls OnPaint.
    virtual void Paint();
    // Whether the surface keeps what lies below (no own background).
    void setTransparent(bool transparent);
    bool transparent() const { return transparent_; }

    // ---- Qt side ----------------------------------------------------------------------
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Sets EventShift and EventScanCode for one event's handlers.
    class EventScope;

    void resizeSurface();
    // Runs Paint when a repaint is pending; returns whether it ran.
    bool paintIfDirty();
    // Shows the surface as it is (drawing made outside a paint event) without Paint.
    void showSurface();
    void popupAt(TPoint position);

    QImage surface_;
    Tvn_canvas canvas_;
    Tvn_font font_;
    TColor color_ = 0xC0C0C0;
    std::string caption_;
    std::string hint_;
    bool showHint_ = false;
    bool dirty_ = true;
    bool keepSurface_ = false; // the next paint event shows the surface without Paint
    bool painting_ = false;    // inside Paint: drawing needs no extra screen update
    bool clicked_ = false;
    bool transparent_ = false;
    QMenu* popupMenu_ = nullptr;
    TShiftState eventShift_ = 0;
    std::uint16_t eventScanCode_ = 0;
};

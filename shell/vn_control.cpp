/*
 * Implements the self-drawn control. Drawing goes through the canvas into the off-screen surface_
 * image. Paint runs lazily when dirty_ is set, and paintEvent copies the surface to the screen.
 * The dirty_, keepSurface_ and painting_ flags let Invalidate, Repaint, showSurface and paintEvent
 * share that surface, so drawing made straight onto the canvas is shown without a fresh Paint
 * wiping it. Qt mouse, key, focus and context-menu events become the LCL-style virtual handlers
 * inside vn_gui::guarded, with EventScope publishing the event's shift state and scan code for as
 * long as the handlers run.
 */
#include "vn_control.h"

#include "vn_guard.h"
#include "vn_lcl.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>

namespace {

// toPoint rounds the floating-point position to the nearest integer, e.g. (3.6, 2.4) becomes (4,
// 2), in the control's own coordinates.
TPoint eventPoint(const QSinglePointEvent* event) {
    const QPoint p = event->position().toPoint();
    return TPoint{p.x(), p.y()};
}

} // namespace

// The previous values come back afterwards, so an event handled inside another
// one's handler (a nested event loop) leaves the outer event's values in place.
class Tvn_control::EventScope {
public:
    // The current values are saved in the initializer list before being overwritten, so the
    // destructor can put back whatever an outer event had set.
    EventScope(Tvn_control* control, TShiftState shift, std::uint16_t scanCode)
        : control_(control), shift_(control->eventShift_), scanCode_(control->eventScanCode_) {
        control->eventShift_ = shift;
        control->eventScanCode_ = scanCode;
    }
    ~EventScope() {
        // If a handler deleted the control, the QPointer is null and nothing is written back into
        // freed memory.
        if (control_) {
            control_->eventShift_ = shift_;
            control_->eventScanCode_ = scanCode_;
        }
    }
    // Not copyable, so exactly one scope restores each saved pair.
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    QPointer<Tvn_control> control_; // handlers may delete the control
    TShiftState shift_;
    std::uint16_t scanCode_;
};

Tvn_control::Tvn_control(QObject* owner) : QWidget(nullptr) {
    // The canvas draws into the surface_ member itself; resizeSurface move-assigns into that same
    // QImage object, so the canvas never has to be pointed at a new image.
    canvas_.setImage(&surface_);
    // Canvas drawing made outside Paint, e.g. from a timer, is pushed to the screen here. During
    // Paint, painting_ skips this because whoever called paintIfDirty shows the result anyway.
    canvas_.OnChange = [this] {
        if (!painting_)
            showSurface();
    };
    // Mouse tracking delivers mouseMoveEvent even when no button is held.
    setMouseTracking(true);
    // The surface covers the whole widget, so Qt need not clear the background first;
    // setTransparent switches this off.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Click-only focus until setTabStop(true) asks for StrongFocus.
    setFocusPolicy(Qt::ClickFocus);
    if (owner)
        vn_lcl::setOwner(this, owner);
}

Tvn_control::~Tvn_control() = default;

// ---- Properties ---------------------------------------------------------------------

void Tvn_control::setParentControl(QWidget* parent) {
    vn_lcl::setParent(this, parent);
}

QObject* Tvn_control::Owner() const {
    return vn_lcl::owner(this);
}

// Each single-coordinate setter goes through SetBounds, so size clamping and realignment apply to
// all of them.
void Tvn_control::setLeft(int left) {
    SetBounds(left, y(), width(), height());
}
void Tvn_control::setTop(int top) {
    SetBounds(x(), top, width(), height());
}
void Tvn_control::setWidth(int width) {
    SetBounds(x(), y(), width, height());
}
void Tvn_control::setHeight(int height) {
    SetBounds(x(), y(), width(), height);
}

void Tvn_control::SetBounds(int left, int top, int width, int height) {
    // Negative sizes are clamped, e.g. SetBounds(10, 10, -5, 20) gives a 0x20 widget.
    setGeometry(left, top, std::max(width, 0), std::max(height, 0));
    // Hidden widgets get their resize events only when shown: lay out now.
    if (Align() != alNone)
        vn_lcl::realign(parentWidget());
    vn_lcl::realign(this);
}

void Tvn_control::setColor(TColor color) {
    // The new colour reaches the screen at the next Paint; resizeSurface also uses it to fill
    // newly exposed areas.
    color_ = color;
    Invalidate();
}

void Tvn_control::setCaption(const std::string& caption) {
    caption_ = caption;
    Invalidate();
}

void Tvn_control::setFontColor(TColor color) {
    font_.Color = color;
    Invalidate();
}

TAlign Tvn_control::Align() const {
    return vn_lcl::align(this);
}

void Tvn_control::setAlign(TAlign align) {
    vn_lcl::setAlign(this, align);
}

void Tvn_control::setHint(const std::string& hint) {
    hint_ = hint;
    // The tool tip is set only while ShowHint is on; an empty QString removes it. Both setters
    // recompute it, so their call order does not matter.
    setToolTip(showHint_ ? vn_canvas::fromBytes(hint_) : QString());
}

void Tvn_control::setShowHint(bool show) {
    showHint_ = show;
    setToolTip(showHint_ ? vn_canvas::fromBytes(hint_) : QString());
}

void Tvn_control::setTabStop(bool tabStop) {
    setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void Tvn_control::SetFocus() {
    setFocus(Qt::OtherFocusReason);
}

void Tvn_control::setTransparent(bool transparent) {
    transparent_ = transparent;
    // A transparent control needs Qt to paint what lies below it first, so the opaque attribute
    // follows !transparent.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent);
    Invalidate();
}

// ---- Drawing ----------------------------------------------------------------------

const QImage& Tvn_control::Image() {
    // Any pending Paint runs first so the returned image is current; since that Paint ran outside
    // a paint event, a screen update is then scheduled.
    if (paintIfDirty())
        showSurface();
    return surface_;
}

void Tvn_control::Invalidate() {
    // Only marks the surface stale. The update() requests are merged by Qt, and Paint runs once in
    // the next paintEvent.
    dirty_ = true;
    update();
}

void Tvn_control::Repaint() {
    dirty_ = true;
    // Paint runs now even for a hidden control, so the surface is current. keepSurface_ then stops
    // the synchronous repaint() from running Paint a second time.
    paintIfDirty();
    if (isVisible()) {
        keepSurface_ = true;
        repaint();
    }
}

void Tvn_control::showSurface() {
    // A hidden control paints afresh when it shows.
    if (!isVisible())
        return;
    // The next paint event copies the surface as it is; running Paint there would paint over the
    // canvas drawing being shown.
    keepSurface_ = true;
    update();
}

bool Tvn_control::paintIfDirty() {
    if (!dirty_)
        return false;
    // dirty_ is cleared before Paint, so an Invalidate made from inside Paint leaves a new pending
    // repaint instead of being lost.
    dirty_ = false;
    // The size can lag behind the widget, e.g. after SetBounds on a hidden control whose resize
    // event has not come yet.
    if (surface_.size() != size())
        resizeSurface();
    painting_ = true;
    vn_gui::guarded([this] { Paint(); });
    painting_ = false;
    return true;
}

void Tvn_control::resizeSurface() {
    const QSize size = this->size();
    // An empty widget gets a null surface; paintEvent and the transparent branch of Paint both
    // skip a null image.
    if (size.isEmpty()) {
        surface_ = QImage();
        return;
    }
    // The new image starts as the background, or fully transparent 0, and the old picture is
    // copied to its top-left. Source mode copies alpha rather than blending it. Example: growing
    // 100x50 to 120x50 keeps the old 100x50 picture and fills the new 20-pixel strip with Color;
    // shrinking crops.
    QImage next(size, QImage::Format_ARGB32_Premultiplied);
    next.fill(transparent_ ? 0u : vn_canvas::toPixel(color_));
    if (!surface_.isNull()) {
        QPainter painter(&next);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, surface_);
    }
    surface_ = std::move(next);
}

void Tvn_control::Paint() {
    // Transparent controls clear every pixel to 0 so what lies below shows through; others fill
    // ClientRect with Color using a solid canvas brush. OnPaint then draws on top.
    if (transparent_) {
        if (!surface_.isNull())
            surface_.fill(0u);
    } else {
        canvas_.Brush.Color = color_;
        canvas_.Brush.Style = bsSolid;
        canvas_.FillRect(ClientRect());
    }
    if (OnPaint)
        OnPaint(this);
}

void Tvn_control::paintEvent(QPaintEvent* event) {
    // Every paint event runs Paint, as a paint message does (so update() and
    // repaint() redraw like Invalidate and Repaint), but the one that brings
    // the canvas's own drawing to the screen.
    if (!keepSurface_)
        dirty_ = true;
    // keepSurface_ is spent by exactly one paint event.
    keepSurface_ = false;
    paintIfDirty();
    if (surface_.isNull())
        return;
    QPainter painter(this);
    // Only the exposed rectangle is copied, with the same coordinates on both sides, because the
    // surface matches the widget's size.
    painter.drawImage(event->rect(), surface_, event->rect());
}

void Tvn_control::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The surface is resized at once, so drawing made in OnResize lands on an image of the new
    // size; dirty_ makes the next paint event run Paint.
    resizeSurface();
    dirty_ = true;
    vn_gui::guarded([this] { Resize(); });
}

// ---- Handlers -----------------------------------------------------------------------

void Tvn_control::Click() {
    // Each default handler just fires its event when one is assigned; an override that calls the
    // base keeps the event working.
    if (OnClick)
        OnClick(this);
}

void Tvn_control::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void Tvn_control::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void Tvn_control::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void Tvn_control::MouseEnter() {
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void Tvn_control::MouseLeave() {
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void Tvn_control::DblClick() {
    if (OnDblClick)
        OnDblClick(this);
}

bool Tvn_control::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    // Stays false when OnMouseWheel is unassigned or leaves Handled unset, which sends the wheel
    // on to the parent.
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    return handled;
}

// Key is passed by reference; a handler that sets it to 0 stops keyPressEvent from sending the
// key's characters to KeyPress.
void Tvn_control::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
}

void Tvn_control::KeyUp(std::uint16_t& Key, TShiftState Shift) {
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

void Tvn_control::KeyPress(char& Key) {
    if (OnKeyPress)
        OnKeyPress(this, Key);
}

void Tvn_control::Resize() {
    if (OnResize)
        OnResize(this);
}

void Tvn_control::DoEnter() {
    if (OnEnter)
        OnEnter(this);
}

void Tvn_control::DoExit() {
    if (OnExit)
        OnExit(this);
}

void Tvn_control::DoContextPopup(TPoint MousePos, bool& Handled) {
    // OnContextPopup runs first and may set Handled; only when it does not does PopupMenu open,
    // and Handled is then set to true.
    if (OnContextPopup)
        OnContextPopup(this, MousePos, Handled);
    if (!Handled && popupMenu_) {
        Handled = true;
        popupAt(MousePos);
    }
}

void Tvn_control::popupAt(TPoint position) {
    // popup takes screen coordinates, so the control-relative point is mapped first; it does not
    // block.
    if (popupMenu_)
        popupMenu_->popup(mapToGlobal(QPoint(position.X, position.Y)));
}

// ---- Qt events -> handlers, in the LCL order ----------------------------------------

void Tvn_control::mousePressEvent(QMouseEvent* event) {
    // Accepted so the press does not propagate to the parent widget.
    event->accept();
    const TShiftState shift = vn_keys::shiftState(event->modifiers(), event->buttons());
    // The scope is built outside guarded, so the saved values come back even when a handler
    // throws.
    const EventScope scope(this, shift, 0);
    vn_gui::guarded([&] {
        const TPoint p = eventPoint(event);
        // Only a left press arms clicked_; the matching release inside the control fires Click.
        if (event->button() == Qt::LeftButton)
            clicked_ = true;
        MouseDown(vn_keys::mouseButton(event->button()), shift, p.X, p.Y);
    });
}

void Tvn_control::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // MouseDown's handler may delete the control; DblClick then runs only if self is still set.
    QPointer<Tvn_control> self(this);
    const TShiftState shift = vn_keys::shiftState(event->modifiers(), event->buttons()) | ssDouble;
    const EventScope scope(this, shift, 0);
    vn_gui::guarded([&] {
        const TPoint p = eventPoint(event);
        // The press of a double click counts as no click of its own.
        clicked_ = false;
        // Qt sends press, release, double-click, release. The double-click event stands in for the
        // second press, so MouseDown still fires, and clearing clicked_ means the final release
        // gives no second Click.
        MouseDown(vn_keys::mouseButton(event->button()), shift, p.X, p.Y);
        if (self && event->button() == Qt::LeftButton)
            DblClick();
    });
}

void Tvn_control::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    QPointer<Tvn_control> self(this);
    const TShiftState shift = vn_keys::shiftState(event->modifiers(), event->buttons());
    const EventScope scope(this, shift, 0);
    vn_gui::guarded([&] {
        const TPoint p = eventPoint(event);
        const bool left = event->button() == Qt::LeftButton;
        // click is taken before clicked_ is cleared; a right or middle release leaves a pending
        // left click armed.
        const bool click = left && clicked_;
        if (left)
            clicked_ = false;
        MouseUp(vn_keys::mouseButton(event->button()), shift, p.X, p.Y);
        // Stop if MouseUp's handler deleted the control.
        if (!self)
            return;
        // The mouse is grabbed from the press, so a release can lie outside, e.g. at (-3, 10);
        // such a release gives neither Click nor a popup.
        const bool inside = rect().contains(p.X, p.Y);
        if (click && inside)
            Click();
        // Checked again because Click's handler may have deleted the control; the context popup
        // answers a right release inside it.
        if (self && event->button() == Qt::RightButton && inside) {
            bool handled = false;
            DoContextPopup(p, handled);
        }
    });
}

void Tvn_control::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const TShiftState shift = vn_keys::shiftState(event->modifiers(), event->buttons());
    const EventScope scope(this, shift, 0);
    vn_gui::guarded([&] {
        const TPoint p = eventPoint(event);
        MouseMove(shift, p.X, p.Y);
    });
}

void Tvn_control::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    vn_gui::guarded([this] { MouseEnter(); });
}

void Tvn_control::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    vn_gui::guarded([this] { MouseLeave(); });
}

void Tvn_control::wheelEvent(QWheelEvent* event) {
    bool handled = false;
    const TShiftState shift = vn_keys::shiftState(event->modifiers(), event->buttons());
    const EventScope scope(this, shift, 0);
    vn_gui::guarded([&] {
        const QPoint angle = event->angleDelta();
        // The vertical delta is preferred; a horizontal-only wheel uses x. Values are eighths of a
        // degree, usually 120 per notch.
        const int delta = angle.y() != 0 ? angle.y() : angle.x();
        const QPoint p = event->position().toPoint();
        handled = DoMouseWheel(shift, delta, TPoint{p.x(), p.y()});
    });
    // An unhandled wheel is ignored, so Qt passes it on to the parent widget.
    event->setAccepted(handled);
}

void Tvn_control::keyPressEvent(QKeyEvent* event) {
    event->accept();
    QPointer<Tvn_control> self(this);
    const vn_keys::Tvn_key mapped = vn_keys::mapKeyEvent(*event);
    const EventScope scope(this, mapped.Shift, mapped.ScanCode);
    vn_gui::guarded([&] {
        std::uint16_t key = mapped.Key;
        // A key that maps to 0 skips KeyDown but can still yield characters.
        if (key != 0)
            KeyDown(key, mapped.Shift);
        // A key that KeyDown has taken (set to 0) gives no characters.
        if (!self || (mapped.Key != 0 && key == 0))
            return;
        // Each character of the text goes to KeyPress. Those above 0xFF do not fit the Latin-1
        // char and are skipped, e.g. 'é' (0xE9) passes and '€' (U+20AC) does not.
        for (const QChar c : event->text()) {
            if (c.unicode() > 0xFF)
                continue;
            char ch = static_cast<char>(c.unicode());
            KeyPress(ch);
            // Stop if the handler deleted the control, which also ends the loop over the remaining
            // characters.
            if (!self)
                return;
        }
    });
}

void Tvn_control::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    const vn_keys::Tvn_key mapped = vn_keys::mapKeyEvent(*event);
    const EventScope scope(this, mapped.Shift, mapped.ScanCode);
    vn_gui::guarded([&] {
        std::uint16_t key = mapped.Key;
        if (key != 0)
            KeyUp(key, mapped.Shift);
    });
}

void Tvn_control::focusInEvent(QFocusEvent* event) {
    // Qt's own focus handling runs before OnEnter and OnExit.
    QWidget::focusInEvent(event);
    vn_gui::guarded([this] { DoEnter(); });
}

void Tvn_control::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    vn_gui::guarded([this] { DoExit(); });
}

void Tvn_control::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse-made request is answered after the right button's release.
    event->accept();
    // Mouse-made requests are accepted and dropped here; the menu comes from mouseReleaseEvent
    // instead, so it does not open twice.
    if (event->reason() != QContextMenuEvent::Keyboard)
        return;
    // Only keyboard modifiers apply here; no mouse buttons are read.
    const EventScope scope(this, vn_keys::shiftState(event->modifiers()), 0);
    vn_gui::guarded([&] {
        bool handled = false;
        DoContextPopup(TPoint{event->pos().x(), event->pos().y()}, handled);
    });
}

bool Tvn_control::focusNextPrevChild(bool next) {
    // Returning false tells Qt that focus did not move, so QWidget::event hands Tab and Shift+Tab
    // to keyPressEvent and on to KeyDown.
    if (WantTabs)
        return false;
    return QWidget::focusNextPrevChild(next);
}

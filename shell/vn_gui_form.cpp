/*
 * Builds and drives the floating frame. The constructor creates the caption panel, the client
 * panel and two glyph labels, and wires their mouse callbacks to dragStart, dragStep and dragEnd.
 * It also installs the frame as an application-wide event filter, which the destructor removes.
 * dragStep is the one move-and-resize routine: panel callbacks, the frame's border handlers and
 * the Shift-move filter all feed it. Every geometry change passes through setFrameBounds, which
 * clamps negative sizes and re-lays out the panels at once.
 */
#include "vn_gui_form.h"

#include "vn_guard.h"
#include "vn_utils.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

Tvn_form::Tvn_form(QObject* owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      color_(vn_utils::COL[3]) {
    if (owner)
        vn_lcl::setOwner(this, owner);
    setCaption("Vantle");
    captionHeight = 16;
    normalBounds = BoundsRect();
    // The two-pixel margin leaves a strip around the panels in which the frame's own mouse
    // handlers receive presses.
    setContentsMargins(BORDER_WIDTH, BORDER_WIDTH, BORDER_WIDTH, BORDER_WIDTH);
    resize(512, 384);

    captionPanel = new Tvn_panel(owner);
    captionPanel->setParentControl(this);
    captionPanel->SetBounds(0, 0, captionPanel->Width(), captionHeight);
    captionPanel->setAlign(alTop);
    captionPanel->setTabStop(true);
    captionPanel->setColor(vn_utils::COL[5]);
    captionPanel->setFontColor(vn_utils::COL[4]);
    captionPanel->setBevelInner(bvNone);
    captionPanel->setBevelOuter(bvNone);
    captionPanel->setBevelWidth(1);
    captionPanel->setAlignment(taCenter);
    captionPanel->setCaption(Caption());
    captionPanel->OnClick = [](QObject*) {};
    captionPanel->OnMouseDown = [this](QObject*, TMouseButton, TShiftState, int X, int Y) {
        dragStart(X, Y);
    };
    captionPanel->OnMouseUp = [this](QObject*, TMouseButton, TShiftState, int, int) { dragEnd(); };
    captionPanel->OnMouseMove = [this](QObject*, TShiftState, int X, int Y) { dragStep(X, Y); };
    captionPanel->OnDblClick = [this](QObject*) { maximiseToggle(); };

    clientPanel = new Tvn_panel(owner);
    clientPanel->setParentControl(this);
    clientPanel->SetBounds(0, 0, clientPanel->Width(), clientPanel->Height());
    clientPanel->setAlign(alClient);
    clientPanel->setColor(captionPanel->Color());
    clientPanel->setFontColor(vn_utils::COL[0]);
    clientPanel->setBevelInner(bvSpace);
    clientPanel->setBevelOuter(bvSpace);
    clientPanel->setBevelWidth(3);
    clientPanel->setAlignment(taCenter);
    clientPanel->setCaption("");
    clientPanel->OnDblClick = [this](QObject*) { maximiseToggle(); };
    clientPanel->OnMouseDown = [this](QObject*, TMouseButton, TShiftState, int X, int Y) { dragStart(X, Y); };
    clientPanel->OnMouseUp = [this](QObject*, TMouseButton, TShiftState, int, int) { dragEnd(); };
    clientPanel->OnMouseMove = [this](QObject*, TShiftState, int X, int Y) { dragStep(X, Y); };

    minLabel = new Tvn_label(owner);
    setupGlyph(minLabel, "6");
    minLabel->OnClick = [this](QObject*) { minLabelClick(); };

    closeLabel = new Tvn_label(owner);
    setupGlyph(closeLabel, "r");
    closeLabel->OnClick = [this](QObject*) { closeLabelClick(); };

    // Installed on qApp, the filter sees mouse events of every widget in the process; eventFilter
    // narrows them to this frame's children.
    qApp->installEventFilter(this);
}

Tvn_form::~Tvn_form() {
    // The instance check lets the frame be destroyed after the application object is gone without
    // touching it.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    vn_utils::put(0, "Tvn_form.Destroy");
}

void Tvn_form::setupGlyph(Tvn_label* label, const char* glyph) {
    label->setParentControl(captionPanel);
    label->SetBounds(label->Left(), label->Top(), 32, captionHeight);
    label->setAlign(alRight);
    label->setColor(vn_utils::COL[5]);
    label->Font().Name = "Marlett";
    label->setFontColor(vn_utils::COL[0]);
    label->setAlignment(taCenter);
    label->setTextLayout(tlCenter);
    label->setCaption(glyph);
    label->setCursor(Qt::PointingHandCursor);
    // The glyph colours change only while the frame is enabled; a disabled frame leaves its glyphs
    // as they are.
    label->OnMouseEnter = [this, label](QObject*) {
        if (isEnabled())
            label->setColor(vn_utils::COL[4]);
    };
    label->OnMouseLeave = [this, label](QObject*) {
        if (!isEnabled())
            return;
        label->setFontColor(vn_utils::COL[0]);
        label->setColor(captionPanel->Color());
    };
    label->OnMouseDown = [this, label](QObject*, TMouseButton, TShiftState, int, int) {
        if (isEnabled())
            label->setFontColor(vn_utils::COL[2]);
    };
    label->OnMouseUp = [this, label](QObject*, TMouseButton, TShiftState, int, int) {
        if (isEnabled())
            label->setFontColor(vn_utils::COL[0]);
    };
}

// ---- Properties -----------------------------------------------------------------------

std::string Tvn_form::Caption() const {
    return vn_canvas::toBytes(windowTitle());
}

void Tvn_form::setCaption(const std::string& caption) {
    setWindowTitle(vn_canvas::fromBytes(caption));
}

void Tvn_form::setColor(TColor color) {
    color_ = color;
    update();
}

void Tvn_form::setLeft(int left) {
    setFrameBounds(left, y(), width(), height());
}
void Tvn_form::setTop(int top) {
    setFrameBounds(x(), top, width(), height());
}
void Tvn_form::setWidth(int width) {
    setFrameBounds(x(), y(), width, height());
}
void Tvn_form::setHeight(int height) {
    setFrameBounds(x(), y(), width(), height);
}

void Tvn_form::SetBounds(int left, int top, int width, int height) {
    setFrameBounds(left, top, width, height);
}

void Tvn_form::setFrameBounds(int left, int top, int width, int height) {
    setGeometry(left, top, std::max(width, 0), std::max(height, 0));
    // A hidden window gets its resize event only when shown: lay out now.
    vn_lcl::realign(this);
}

int Tvn_form::ClientWidth() const {
    return contentsRect().width();
}

// ---- Drag -----------------------------------------------------------------------------

void Tvn_form::dragStart(int X, int Y) {
    dragging = true;
    dragX = X;
    dragY = Y;
}

void Tvn_form::dragEnd() {
    dragging = false;
}

void Tvn_form::dragStep(int X, int Y) {
    if (!dragging)
        return;
    const int dx = X - dragX;
    const int dy = Y - dragY;
    // W is the frame's content width and H the client panel's height; the edge zones lie within
    // EDGE pixels of these.
    const int W = ClientWidth();
    const int H = clientPanel->Height();
    int left = Left();
    int top = Top();
    int width = Width();
    int height = Height();
    // Growing to the right or down; the size never falls below the minimum.
    const auto growWidth = [&](int by) { width = std::max(MIN_WIDTH, width + by); };
    const auto growHeight = [&](int by) { height = std::max(minHeight(), height + by); };
    // Moving the left edge by `by` keeps the right edge; returns how far it moved.
    const auto moveLeftEdge = [&](int by) {
        // Example: width 100, by 50 gives next = max(64, 50) = 64 and moved = 36, so left grows by
        // 36 while left + width stays the same.
        const int next = std::max(MIN_WIDTH, width - by);
        const int moved = width - next;
        left += moved;
        width = next;
        return moved;
    };
    Qt::CursorShape shape = Qt::ArrowCursor;
    // The bottom and side zones are chosen by the anchor dragY or dragX, the strip below the
    // caption by the current Y, and the corners inside either by the current X.
    if (dragY > H - EDGE) {
        // Bottom edge, and its corners.
        growHeight(dy);
        shape = Qt::SizeVerCursor;
        // Re-anchoring at the pointer after a resize step makes the next dx and dy measure only
        // the movement since this step.
        dragX = X;
        dragY = Y;
        if (X > W - EDGE) {
            growWidth(dx);
            shape = Qt::SizeFDiagCursor;
            dragX = X;
            dragY = Y;
        } else if (X < EDGE) {
            const int moved = moveLeftEdge(dx);
            shape = Qt::SizeBDiagCursor;
            // Moving the left edge shifts the receiving panel's origin by moved, so the anchor is
            // set back by that amount; when moved equals dx it stays where it was.
            dragX = X - moved;
            dragY = Y;
        }
    } else if (captionHeight < Y && Y < captionHeight + EDGE) {
        // Just below the caption bar: the frame moves up or down, and its corners.
        top += dy;
        shape = Qt::SizeVerCursor;
        dragX = X;
        // Y - dy equals the old dragY: the panel moves with the top edge, so the pointer keeps the
        // same offset inside it.
        dragY = Y - dy;
        if (X > W - EDGE) {
            growWidth(dx);
            shape = Qt::SizeBDiagCursor;
            dragX = X;
            dragY = Y;
        } else if (X < EDGE) {
            const int moved = moveLeftEdge(dx);
            shape = Qt::SizeFDiagCursor;
            dragX = X - moved;
            dragY = Y;
        }
    } else if (dragX > W - EDGE) {
        growWidth(dx);
        shape = Qt::SizeHorCursor;
        dragX = X;
        dragY = Y;
    } else if (dragX < EDGE) {
        const int moved = moveLeftEdge(dx);
        shape = Qt::SizeHorCursor;
        dragX = X - moved;
        dragY = Y;
    } else {
        // The frame moves under the pointer, so the anchor stays.
        left += dx;
        top += dy;
    }
    setCursor(shape);
    setFrameBounds(left, top, width, height);
}

bool Tvn_form::isMaximised() const {
    return (windowState() & Qt::WindowMaximized) != 0;
}

void Tvn_form::maximiseToggle() {
    vn_utils::put(0, "form_DblClick");
    dragging = false;
    if (isMaximised()) {
        setWindowState(windowState() & ~Qt::WindowMaximized);
        // Clears only the maximised bit, then reapplies the bounds saved before maximising.
        setFrameBounds(normalBounds.Left, normalBounds.Top, normalBounds.width(), normalBounds.height());
    } else {
        normalBounds = BoundsRect();
        // The bounds are saved first and a minimised state is cleared, so the next toggle restores
        // the size the frame had here.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    }
}

void Tvn_form::closeLabelClick() {
    vn_utils::put(0, "closeLabel-click!");
    // A content that keeps the window open (unsaved work) keeps the frame.
    if (close())
        deleteLater();
}

void Tvn_form::minLabelClick() {
    setWindowState(windowState() | Qt::WindowMinimized);
}

// ---- Qt side ----------------------------------------------------------------------------

void Tvn_form::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), vn_canvas::toQColor(color_));
}

void Tvn_form::mousePressEvent(QMouseEvent* event) {
    // The middle button is left to eventFilter, which starts its own drag with it.
    if (event->button() == Qt::MiddleButton)
        return;
    vn_gui::guarded([&] {
        // In client-panel coordinates a press in the border lies just outside the panel; for
        // example, one pixel from the left gives a negative X, below EDGE, so dragStep moves the
        // left edge.
        const QPoint at = clientPanel->mapFrom(this, event->position().toPoint());
        borderDrag_ = true;
        dragStart(at.x(), at.y());
    });
}

void Tvn_form::mouseMoveEvent(QMouseEvent* event) {
    if (!borderDrag_)
        return;
    vn_gui::guarded([&] {
        const QPoint at = clientPanel->mapFrom(this, event->position().toPoint());
        dragStep(at.x(), at.y());
    });
}

void Tvn_form::mouseReleaseEvent(QMouseEvent* event) {
    if (!borderDrag_ || event->button() == Qt::MiddleButton)
        return;
    borderDrag_ = false;
    dragEnd();
}

bool Tvn_form::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The caption and client panels drag the frame with their own handlers.
    if (!widget || widget->window() != this || widget == captionPanel || widget == clientPanel)
        return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    vn_gui::guarded([&] {
        const QPoint global = mouse->globalPosition().toPoint();
        // Frame coordinates from the global position do not depend on which child received the
        // event, so start and later steps agree across children.
        const int X = global.x() - x();
        const int Y = global.y() - y();
        // Only a middle press starts and only a middle release ends; a Shift-move with no drag
        // started does nothing, since dragStep returns while dragging is false.
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::MiddleButton)
            dragStart(X, Y);
        else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::MiddleButton)
            dragEnd();
        else if (type == QEvent::MouseMove && (mouse->modifiers() & Qt::ShiftModifier) != 0) {
            // A move that propagates from child to parent reaches this filter once
            // per widget: step once.
            if (mouse == lastStepEvent_ && global == lastStepPosition_)
                return;
            lastStepEvent_ = mouse;
            lastStepPosition_ = global;
            dragStep(X, Y);
        }
    });
    // Always false: the event still reaches its target, and the filter only observes it.
    return false;
}

// The frameless tool window in which every floating piece of the program lives:
// a caption bar with minimise and close glyphs, a client panel for the content,
// dragging by the caption or client panel (move, or resize from the edge zones),
// and a maximise toggle on double click. A Shift-move with the middle button held
// over any child of the frame drags it too.
#pragma once

#include "vn_canvas.h"
#include "vn_lcl.h"

#include <QPoint>
#include <QWidget>

#include <string>

class Tvn_form : public QWidget {
    Q_OBJECT
public:
    // The owner frees the frame (vn_lcl::setOwner); the frame has no Qt parent.
    explicit Tvn_form(QObject* owner = nullptr);
    ~Tvn_form() override;

    // Width of the edge zones in pixels, and the smallest size dragging leaves.
    static constexpr int EDGE = 6;
    static constexpr int MIN_WIDTH = 64;
    static constexpr int BORDER_WIDTH = 2;

    int captionHeight = 16;
    Tvn_panel* captionPanel = nullptr;
    Tvn_panel* clientPanel = nullptr;
    Tvn_label* closeLabel = nullptr;
    Tvn_label* minLabel = nullptr;
    bool dragging = false;
    // Drag anchor in the coordinates of the control that received the mouse event.
    int dragX = 0;
    int dragY = 0;
    // The bounds before the last maximise.
    TRect normalBounds;

    // The window caption (Latin-1). The caption bar's text is set from it once at
    // construction; callers copy later changes into captionPanel themselves.
    std::string Caption() const;
    void setCaption(const std::string& caption);
    TColor Color() const { return color_; }
    void setColor(TColor color);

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
    int ClientWidth() const;
    // The smallest height dragging leaves (caption bar, border and both edge zones).
    int minHeight() const { return captionHeight + 2 * BORDER_WIDTH + 2 * EDGE; }

    // The drag: start (any button on the caption or client panel), step (a move
    // while dragging) and end; X and Y in the receiving control's coordinates.
    void dragStart(int X, int Y);
    void dragStep(int X, int Y);
    void dragEnd();
    // Double click on the caption or client panel.
    void maximiseToggle();
    bool isMaximised() const;
    void closeLabelClick();
    void minLabelClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The border around the panels: a drag there is a drag at the client
    // panel's edge, so that the outermost pixels resize the frame too.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setupGlyph(Tvn_label* label, const char* glyph);
    void setFrameBounds(int left, int top, int width, int height);
    TColor color_;
    // A drag that began on the border (the middle button's drag is the filter's).
    bool borderDrag_ = false;
    const QEvent* lastStepEvent_ = nullptr;
    QPoint lastStepPosition_;
};

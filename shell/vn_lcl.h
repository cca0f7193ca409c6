// The pieces of the LCL that the program's layout depends on: alignment of child
// controls (top, bottom, left, right, client, each in insertion order), panels,
// labels, splitters, timers, and the owner chain that is kept apart from Qt's
// parent chain.
#pragma once

#include "vn_control.h"

#include <QObject>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

class QTimer;
class QWidget;

namespace vn_lcl {

// ---- Alignment ----------------------------------------------------------------
// Any QWidget can be aligned in its parent: the parent lays out its aligned,
// non-hidden children in the order top, bottom, left, right, client (each group
// in the order the children were put into the parent) inside its contentsRect(),
// and again whenever it is resized or such a child is shown, hidden, resized,
// added or removed. alNone children keep their geometry.
void setAlign(QWidget* widget, TAlign align);
TAlign align(const QWidget* widget);
// Lays out container's aligned children now.
void realign(QWidget* container);
// The smallest size of container at which each of its client-aligned controls, and
// each within those, keeps at least least pixels each way (aligned children keep
// their own height or width, as the layout gives it).
QSize minimumAlignedSize(const QWidget* container, int least);

// LCL Parent := parent for any widget: reparents it and shows it unless it was
// explicitly hidden (Qt hides a widget that changes its parent).
void setParent(QWidget* widget, QWidget* parent);

// ---- Owner chain --------------------------------------------------------------
// The owner destroys the components it owns when it is destroyed (the application
// object: when the event loop quits). A component has one owner; nullptr removes it.
void setOwner(QObject* component, QObject* owner);
QObject* owner(const QObject* component);
// The components owner owns, in the order they were given to it.
std::vector<QObject*> ownedComponents(const QObject* owner);

// The exact-class test of the colour pass: true for an object of class T itself,
// false for a subclass.
template <typename T>
bool isExactly(const QObject* object) {
    return object != nullptr && typeid(*object) == typeid(T);
}
bool isExactPanel(const QObject* object);
bool isExactLabel(const QObject* object);

} // namespace vn_lcl

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// A panel: its colour, bevels, border and a caption (centred by default). Its client
// area (for aligned children) lies inside the border and the bevels.
class Tvn_panel : public Tvn_control {
    Q_OBJECT
public:
    explicit Tvn_panel(QObject* owner = nullptr);

    TBevelCut BevelInner() const { return bevelInner_; }
    TBevelCut BevelOuter() const { return bevelOuter_; }
    int BevelWidth() const { return bevelWidth_; }
    int BorderWidth() const { return borderWidth_; }
    void setBevelInner(TBevelCut bevel);
    void setBevelOuter(TBevelCut bevel);
    void setBevelWidth(int width);
    void setBorderWidth(int width);
    TAlignment Alignment() const { return alignment_; }
    void setAlignment(TAlignment alignment);

protected:
    void Paint() override;

private:
    void updateClientArea();
    TBevelCut bevelInner_ = bvNone;
    TBevelCut bevelOuter_ = bvRaised;
    int bevelWidth_ = 1;
    int borderWidth_ = 0;
    TAlignment alignment_ = taCenter;
};

// A label: caption placed by Alignment and Layout, on its colour unless
// Transparent. With the font "Marlett" the caption letters are window glyphs
// ("0" minimise, "1" maximise, "2" restore, "r" close, "3"-"6" arrows).
class Tvn_label : public Tvn_control {
    Q_OBJECT
public:
    explicit Tvn_label(QObject* owner = nullptr);

    TAlignment Alignment() const { return alignment_; }
    void setAlignment(TAlignment alignment);
    // LCL Layout (vertical placement).
    TTextLayout TextLayout() const { return layout_; }
    void setTextLayout(TTextLayout layout);
    bool WordWrap() const { return wordWrap_; }
    void setWordWrap(bool wrap);
    bool Transparent() const { return transparent(); }
    void setTransparentBackground(bool transparent);

protected:
    void Paint() override;

private:
    TAlignment alignment_ = taLeftJustify;
    TTextLayout layout_ = tlTop;
    bool wordWrap_ = false;
};

// A splitter: dragging it resizes the control next to it on its aligned side (the
// aligned sibling it touches), keeping that control and the space left on the other
// side at least MinSize.
class Tvn_splitter : public Tvn_control {
    Q_OBJECT
public:
    explicit Tvn_splitter(QObject* owner = nullptr);

    int MinSize = 30;
    TNotifyEvent OnMoved;

    // The control the splitter resizes (nullptr when none touches it).
    QWidget* resizeControl() const;
    // Moves the splitter by offset pixels (right/down positive) and resizes the
    // control accordingly, within the limits; returns the offset applied.
    int moveSplitter(int offset);

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseEnter() override;

private:
    bool dragging_ = false;
    int dragStart_ = 0; // pointer position in the parent, along the splitter's axis
};

// A timer: OnTimer every Interval milliseconds while Enabled, each run guarded.
// The owner (Qt parent) frees it.
class Tvn_timer : public QObject {
    Q_OBJECT
public:
    explicit Tvn_timer(QObject* owner = nullptr);

    int Interval() const { return interval_; }
    void setInterval(int milliseconds);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    TNotifyEvent OnTimer;
    std::intptr_t Tag = 0;

private:
    void restart();
    QTimer* timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};

/*
 * Gives Qt widgets LCL-style child alignment, an owner chain kept apart from Qt's parent chain,
 * and panel, label, splitter and timer controls built on them. Each widget's alignment lives in a
 * dynamic property, and one shared event filter sits on aligned children and their containers,
 * calling realign when geometry or visibility changes. A set of busy containers stops realign from
 * re-entering itself while it moves children. The owner chain keeps global maps from owners to
 * components and back; destroyed signals keep them current and free an owner's components when it
 * goes. The splitter resizes a sibling through moveSplitter and then realigns the container.
 */
#include "vn_lcl.h"

#include "vn_guard.h"
#include "vn_utils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vn_lcl {

namespace {

// The alignment is stored here as an int; align() reads a missing or out-of-range value as alNone.
constexpr const char* ALIGN_PROPERTY = "vn_align";
// Marks widgets that already carry the watcher's filter, so watch() installs it at most once per
// widget.
constexpr const char* WATCHED_PROPERTY = "vn_align_watched";

// Watches aligned children and their containers for the events that change the
// layout.
class AlignWatcher : public QObject {
public:
    // An aligned child realigns its parent when shown, hidden, resized or reparented, and any
    // watched widget realigns its own children on resize, child removal, contents-rect change or
    // layout request. It always returns false, so the widget still receives the event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only widgets take part; other watched objects are ignored.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        switch (event->type()) {
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            if (align(widget) != alNone)
                realign(widget->parentWidget());
            break;
        case QEvent::Resize:
            if (align(widget) != alNone)
                realign(widget->parentWidget());
            realign(widget);
            break;
        // The new parent may not be watched yet, so it is watched before the layout; a watched old
        // parent lays itself out again on its ChildRemoved event.
        case QEvent::ParentChange:
            if (align(widget) != alNone && widget->parentWidget()) {
                watch(widget->parentWidget());
                realign(widget->parentWidget());
            }
            break;
        case QEvent::ChildRemoved:
        case QEvent::ContentsRectChange:
        case QEvent::LayoutRequest:
            realign(widget);
            break;
        default:
            break;
        }
        return false;
    }

    // The property stays on the widget for its lifetime, so a second call for the same widget does
    // nothing.
    void watch(QWidget* widget) {
        if (!widget || widget->property(WATCHED_PROPERTY).toBool())
            return;
        widget->setProperty(WATCHED_PROPERTY, true);
        widget->installEventFilter(this);
    }
};

AlignWatcher& watcher() {
    // Created on first use and never deleted, like the busy set below.
    static AlignWatcher* instance = new AlignWatcher;
    return *instance;
}

// Never freed: objects may still be destroyed while static data is torn down.
QSet<QWidget*>& busyContainers() {
    static auto* busy = new QSet<QWidget*>;
    return *busy;
}

} // namespace

// The widget is watched for its own events, and a parent it already has is watched and laid out at
// once; a widget with no parent yet gets its container watched later through ParentChange. Setting
// alNone also realigns the parent, so the other children close the gap.
void setAlign(QWidget* widget, TAlign value) {
    if (!widget)
        return;
    widget->setProperty(ALIGN_PROPERTY, static_cast<int>(value));
    watcher().watch(widget);
    if (QWidget* parent = widget->parentWidget()) {
        watcher().watch(parent);
        realign(parent);
    }
}

// A null widget, an unset property and a value outside alNone..alClient all read as alNone.
TAlign align(const QWidget* widget) {
    if (!widget)
        return alNone;
    const QVariant value = widget->property(ALIGN_PROPERTY);
    if (!value.isValid())
        return alNone;
    const int number = value.toInt();
    return number >= alNone && number <= alClient ? static_cast<TAlign>(number) : alNone;
}

// Collects the visible, non-window aligned children in children() order, then places them in five
// passes, each cutting a band off the rectangle that is left. Example: contentsRect 0,0 200x100
// with a 20-high top child, a 50-wide left child and a client child gives top 0,0 200x20, left
// 0,20 50x80 and client 50,20 150x80.
void realign(QWidget* container) {
    // setGeometry below sends Resize events that the filter turns back into realign calls for this
    // container; the busy set makes those calls return at once.
    if (!container || busyContainers().contains(container))
        return;
    std::vector<QWidget*> aligned;
    for (QObject* child : container->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && !widget->isHidden() && align(widget) != alNone)
            aligned.push_back(widget);
    }
    // With nothing aligned, the container is not marked busy and no geometry changes.
    if (aligned.empty())
        return;
    busyContainers().insert(container);
    const QRect area = container->contentsRect();
    int left = area.left();
    int top = area.top();
    // right and bottom are exclusive edges (left plus width), not QRect's inclusive right() and
    // bottom().
    int right = area.left() + area.width();
    int bottom = area.top() + area.height();
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (QWidget* widget : aligned) {
            if (align(widget) != pass)
                continue;
            // Spans clamp to zero once earlier bands have used up the area, so later children get
            // zero width or height rather than a negative one.
            const int spanX = std::max(0, right - left);
            const int spanY = std::max(0, bottom - top);
            switch (pass) {
            case alTop:
                // Top and bottom children keep their own height and left and right ones their own
                // width; every client child gets the same remaining rectangle.
                widget->setGeometry(left, top, spanX, widget->height());
                top += widget->height();
                break;
            case alBottom:
                widget->setGeometry(left, bottom - widget->height(), spanX, widget->height());
                bottom -= widget->height();
                break;
            case alLeft:
                widget->setGeometry(left, top, widget->width(), spanY);
                left += widget->width();
                break;
            case alRight:
                widget->setGeometry(right - widget->width(), top, widget->width(), spanY);
                right -= widget->width();
                break;
            case alClient:
                widget->setGeometry(left, top, spanX, spanY);
                break;
            case alNone:
                break;
            }
        }
    }
    busyContainers().remove(container);
}

// Width is the larger of the widest top/bottom child's inner minimum and the left/right widths
// plus the client minimum. Height is the top/bottom heights plus the tallest left/right inner
// minimum or client minimum, and margins are added to both. Example with no margins or nested
// children: a 20-high top child and a 30-wide left child beside a client, least 10, gives width
// max(0, 30 + 10) = 40 and height 20 + 10 = 30.
QSize minimumAlignedSize(const QWidget* container, int least) {
    // Top and bottom controls stack their heights and take the full width; left and
    // right controls stack their widths beside the client controls.
    int stackedHeight = 0;
    int stackedWidth = 0;
    int spanWidth = 0;
    int besideHeight = 0;
    int clientWidth = 0;
    for (const QObject* child : container->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (!widget || widget->isWindow() || widget->isHidden())
            continue;
        const TAlign placement = align(widget);
        if (placement == alNone)
            continue;
        // Recursing into each aligned child lets the minimums of nested aligned levels add up.
        const QSize inner = minimumAlignedSize(widget, least);
        switch (placement) {
        case alTop:
        case alBottom:
            stackedHeight += widget->height();
            spanWidth = std::max(spanWidth, inner.width());
            break;
        case alLeft:
        case alRight:
            stackedWidth += widget->width();
            besideHeight = std::max(besideHeight, inner.height());
            break;
        case alClient:
            // least counts only when a client child exists; without one, clientWidth stays 0 and
            // only the stacked sizes count.
            clientWidth = std::max({clientWidth, least, inner.width()});
            besideHeight = std::max({besideHeight, least, inner.height()});
            break;
        case alNone:
            break;
        }
    }
    const QMargins margins = container->contentsMargins();
    return QSize(std::max(spanWidth, stackedWidth + clientWidth) + margins.left() + margins.right(),
                 stackedHeight + besideHeight + margins.top() + margins.bottom());
}

void setParent(QWidget* widget, QWidget* parent) {
    if (!widget)
        return;
    // Read before reparenting, because Qt hides the widget as part of changing its parent.
    const bool explicitlyHidden =
        widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->testAttribute(Qt::WA_WState_Hidden);
    QWidget* previous = widget->parentWidget();
    // For the same parent, setParent is skipped, but the widget is still shown and the parent laid
    // out.
    if (previous != parent)
        widget->setParent(parent);
    if (parent) {
        // An unaligned widget does not cause its new parent to be watched.
        if (align(widget) != alNone)
            watcher().watch(parent);
        if (!explicitlyHidden)
            widget->show();
        realign(parent);
    }
    // The old parent is laid out again so its remaining aligned children close the gap.
    if (previous && previous != parent)
        realign(previous);
}

// ---- Owner chain -------------------------------------------------------------------

namespace {

// owned keeps each owner's components in the order given, as QPointers, so a destroyed one reads
// as null; ownerOf is the reverse map. The two sets record which objects already have destroyed
// connections, so each object is connected once.
struct OwnerTables {
    std::unordered_map<const QObject*, std::vector<QPointer<QObject>>> owned;
    std::unordered_map<const QObject*, QObject*> ownerOf;
    std::unordered_set<const QObject*> watchedOwners;
    std::unordered_set<const QObject*> watchedComponents;
};

OwnerTables& tables() {
    static auto* instance = new OwnerTables; // never freed, as above
    return *instance;
}

// Walks object's Qt parents, not object itself; a null object has no ancestors.
bool isAncestor(const QObject* ancestor, const QObject* object) {
    for (const QObject* p = object ? object->parent() : nullptr; p; p = p->parent())
        if (p == ancestor)
            return true;
    return false;
}

// Drops the component and any entries already destroyed from the owner's list; an empty list stays
// in the map.
void forget(QObject* component, const QObject* owner) {
    auto it = tables().owned.find(owner);
    if (it == tables().owned.end())
        return;
    auto& list = it->second;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [component](const QPointer<QObject>& p) { return p.isNull() || p == component; }),
        list.end());
}

void componentGone(QObject* component) {
    OwnerTables& t = tables();
    // Erasing the address lets a later object created at the same address be connected again.
    t.watchedComponents.erase(component);
    auto it = t.ownerOf.find(component);
    if (it == t.ownerOf.end())
        return;
    const QObject* owner = it->second;
    t.ownerOf.erase(it);
    forget(component, owner);
}

// Destroys what owner owns, except what Qt destroys with it (its descendants) and
// its own ancestors.
void freeOwned(QObject* owner) {
    OwnerTables& t = tables();
    auto it = t.owned.find(owner);
    if (it == t.owned.end())
        return;
    // The list is moved out and the entry erased before any delete. Each delete emits destroyed,
    // and a component that is itself an owner runs freeOwned on the tables, so the loop walks a
    // local copy that those calls cannot change.
    std::vector<QPointer<QObject>> list = std::move(it->second);
    t.owned.erase(it);
    for (const QPointer<QObject>& pointer : list) {
        // Null when the object is already gone, for example as a Qt child of a component deleted
        // earlier in this loop.
        QObject* component = pointer.data();
        if (!component)
            continue;
        // Erased before the delete, so componentGone for this object finds no owner and leaves the
        // tables alone.
        t.ownerOf.erase(component);
        // Deleting an ancestor would delete the owner itself while it is being destroyed.
        if (isAncestor(owner, component) || isAncestor(component, owner))
            continue;
        delete component;
    }
}

} // namespace

// The component first leaves any previous owner, so it never appears twice. Giving it the same
// owner again moves it to the end of that owner's list. A nullptr owner only detaches it, and
// self-ownership is ignored.
void setOwner(QObject* component, QObject* newOwner) {
    if (!component || component == newOwner)
        return;
    OwnerTables& t = tables();
    auto previous = t.ownerOf.find(component);
    if (previous != t.ownerOf.end()) {
        const QObject* old = previous->second;
        t.ownerOf.erase(previous);
        forget(component, old);
    }
    if (!newOwner)
        return;
    t.ownerOf[component] = newOwner;
    t.owned[newOwner].emplace_back(component);
    // insert().second is true only the first time, so each component address gets one destroyed
    // connection.
    if (t.watchedComponents.insert(component).second)
        QObject::connect(component, &QObject::destroyed, [](QObject* gone) { componentGone(gone); });
    // The owner's destroyed handler erases its own entry first, so an object later created at the
    // same address is connected again.
    if (t.watchedOwners.insert(newOwner).second) {
        // For the application object, freeOwned runs on aboutToQuit; its later destroyed signal
        // then finds no entry and frees nothing more.
        if (newOwner == QCoreApplication::instance()) {
            // Widgets must go before the application does.
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             [newOwner] { freeOwned(newOwner); });
        }
        QObject::connect(newOwner, &QObject::destroyed, [](QObject* gone) {
            tables().watchedOwners.erase(gone);
            freeOwned(gone);
        });
    }
}

// nullptr for a component that has no owner.
QObject* owner(const QObject* component) {
    auto it = tables().ownerOf.find(component);
    return it == tables().ownerOf.end() ? nullptr : it->second;
}

// Entries whose objects are already destroyed are skipped, so the result holds only live pointers.
std::vector<QObject*> ownedComponents(const QObject* owner) {
    std::vector<QObject*> result;
    auto it = tables().owned.find(owner);
    if (it == tables().owned.end())
        return result;
    for (const QPointer<QObject>& pointer : it->second)
        if (pointer)
            result.push_back(pointer.data());
    return result;
}

bool isExactPanel(const QObject* object) {
    return isExactly<Tvn_panel>(object);
}
bool isExactLabel(const QObject* object) {
    return isExactly<Tvn_label>(object);
}

} // namespace vn_lcl

// ---- Tvn_panel ----------------------------------------------------------------------

namespace {

constexpr TColor HIGHLIGHT = 0xFFFFFF;
constexpr TColor SHADOW = 0x808080;

// Top/left lines in one colour, bottom/right in the other, width pixels inwards.
void frame3D(Tvn_canvas& canvas, TRect& rect, TColor topLeft, TColor bottomRight, int width) {
    canvas.Brush.Style = bsSolid;
    // Each ring shrinks rect by one pixel and the loop stops once it is empty, so rect comes back
    // as the area inside the frame.
    for (int i = 0; i < width && rect.width() > 0 && rect.height() > 0; ++i) {
        canvas.Brush.Color = topLeft;
        canvas.FillRect(Rect(rect.Left, rect.Top, rect.Right, rect.Top + 1));
        canvas.FillRect(Rect(rect.Left, rect.Top, rect.Left + 1, rect.Bottom));
        canvas.Brush.Color = bottomRight;
        canvas.FillRect(Rect(rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom));
        canvas.FillRect(Rect(rect.Right - 1, rect.Top, rect.Right, rect.Bottom));
        rect = Rect(rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1);
    }
}

// bvSpace insets rect by the width without drawing; bvNone leaves it unchanged.
void bevel(Tvn_canvas& canvas, TRect& rect, TBevelCut cut, int width) {
    switch (cut) {
    case bvRaised:
        frame3D(canvas, rect, HIGHLIGHT, SHADOW, width);
        break;
    case bvLowered:
        frame3D(canvas, rect, SHADOW, HIGHLIGHT, width);
        break;
    case bvSpace:
        rect = Rect(rect.Left + width, rect.Top + width, rect.Right - width, rect.Bottom - width);
        break;
    case bvNone:
        break;
    }
}

// Centring uses integer division: Left 10, width 100 and text width 41 give 10 + 59 / 2 = 39. Text
// wider than the area starts left of area.Left when centred or right-justified.
int alignedX(TAlignment alignment, const TRect& area, int textWidth) {
    switch (alignment) {
    case taRightJustify:
        return area.Right - textWidth;
    case taCenter:
        return area.Left + (area.width() - textWidth) / 2;
    case taLeftJustify:
        break;
    }
    return area.Left;
}

} // namespace

Tvn_panel::Tvn_panel(QObject* owner) : Tvn_control(owner) {
    resize(170, 50);
    // Applies the default raised bevel of width 1 as a one-pixel margin from the start.
    updateClientArea();
}

void Tvn_panel::setBevelInner(TBevelCut bevel) {
    bevelInner_ = bevel;
    updateClientArea();
}

void Tvn_panel::setBevelOuter(TBevelCut bevel) {
    bevelOuter_ = bevel;
    updateClientArea();
}

void Tvn_panel::setBevelWidth(int width) {
    bevelWidth_ = std::max(width, 0);
    updateClientArea();
}

void Tvn_panel::setBorderWidth(int width) {
    borderWidth_ = std::max(width, 0);
    updateClientArea();
}

void Tvn_panel::setAlignment(TAlignment alignment) {
    alignment_ = alignment;
    Invalidate();
}

// The inset equals what Paint uses up: outer bevel, border and inner bevel, each bevel only when
// not bvNone. As contentsMargins, it keeps realign's children inside the frame. Example: border 2
// and both bevels of width 3 give 8.
void Tvn_panel::updateClientArea() {
    const int inset =
        borderWidth_ + (bevelOuter_ != bvNone ? bevelWidth_ : 0) + (bevelInner_ != bvNone ? bevelWidth_ : 0);
    setContentsMargins(inset, inset, inset, inset);
    Invalidate();
}

// The background is filled first, then the outer bevel, the border gap and the inner bevel inset
// the area in the same order updateClientArea counts them. The border is only space in the
// background colour.
void Tvn_panel::Paint() {
    Tvn_canvas& canvas = Canvas();
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = Color();
    canvas.FillRect(ClientRect());
    TRect area = ClientRect();
    bevel(canvas, area, bevelOuter_, bevelWidth_);
    area = Rect(area.Left + borderWidth_, area.Top + borderWidth_, area.Right - borderWidth_,
                area.Bottom - borderWidth_);
    bevel(canvas, area, bevelInner_, bevelWidth_);
    if (!Caption().empty()) {
        canvas.Font = Font();
        // bsClear keeps the caption from painting a background box over the bevels.
        canvas.Brush.Style = bsClear;
        const TPoint extent = canvas.TextExtent(Caption());
        canvas.TextOut(alignedX(alignment_, area, extent.X), area.Top + (area.height() - extent.Y) / 2,
                       Caption());
    }
    // OnPaint runs last, so a handler draws over the panel.
    if (OnPaint)
        OnPaint(this);
}

// ---- Tvn_label ----------------------------------------------------------------------

namespace {

// Window glyphs for the captions of a "Marlett" label, drawn in the font colour into
// a square of size s at (x, y).
void drawGlyph(Tvn_canvas& canvas, char glyph, int x, int y, int s) {
    // Pen and brush both take the font colour, so lines, fills and polygons all draw in it.
    const TColor color = canvas.Font.Color;
    canvas.Pen = Tvn_pen{color, 1, psSolid};
    canvas.Brush = Tvn_brush{color, bsSolid};
    // m is the centre offset: for s = 16, m = 8, and the left arrow has its tip at x + 2, y + 8
    // and its base at x + 10.
    const int m = s / 2;
    switch (glyph) {
    case 'r': // close: a cross two pixels thick
        for (int i = 0; i < 2; ++i) {
            canvas.Line(x + 1 + i, y + 1, x + s + i - 1, y + s - 1);
            canvas.Line(x + s - 2 + i, y + 1, x + i, y + s - 1);
        }
        break;
    case '0': // minimise: a bar at the bottom
        canvas.FillRect(Rect(x + 1, y + s - 3, x + s - 1, y + s - 1));
        break;
    case '1': // maximise: a box with a thick top
        canvas.FrameRect(Rect(x + 1, y + 1, x + s - 1, y + s - 1));
        canvas.FillRect(Rect(x + 1, y + 1, x + s - 1, y + 3));
        break;
    case '2': // restore: two boxes
        canvas.FrameRect(Rect(x + m - 1, y + 1, x + s - 1, y + m + 1));
        canvas.Brush.Color = color;
        canvas.FrameRect(Rect(x + 1, y + m - 1, x + m + 1, y + s - 1));
        break;
    case '3': // arrow left
        canvas.Polygon({{x + m + 2, y + 2}, {x + m + 2, y + s - 2}, {x + 2, y + m}});
        break;
    case '4': // arrow right
        canvas.Polygon({{x + m - 2, y + 2}, {x + m - 2, y + s - 2}, {x + s - 2, y + m}});
        break;
    case '5': // arrow up
        canvas.Polygon({{x + 2, y + m + 2}, {x + s - 2, y + m + 2}, {x + m, y + 2}});
        break;
    case '6': // arrow down
        canvas.Polygon({{x + 2, y + m - 2}, {x + s - 2, y + m - 2}, {x + m, y + s - 2}});
        break;
    default:
        break;
    }
}

// Compares case-insensitively, so "marlett" also selects glyphs.
bool isGlyphFont(const std::string& name) {
    return vn_canvas::fromBytes(name).compare("Marlett", Qt::CaseInsensitive) == 0;
}

} // namespace

Tvn_label::Tvn_label(QObject* owner) : Tvn_control(owner) {
    resize(65, 17);
}

void Tvn_label::setAlignment(TAlignment alignment) {
    alignment_ = alignment;
    Invalidate();
}

void Tvn_label::setTextLayout(TTextLayout layout) {
    layout_ = layout;
    Invalidate();
}

void Tvn_label::setWordWrap(bool wrap) {
    wordWrap_ = wrap;
    Invalidate();
}

void Tvn_label::setTransparentBackground(bool transparent) {
    setTransparent(transparent);
}

void Tvn_label::Paint() {
    Tvn_canvas& canvas = Canvas();
    // A transparent label fills the canvas image with 0 instead of its colour; a null image is
    // left as it is.
    if (transparent()) {
        if (canvas.image() && !canvas.image()->isNull())
            canvas.image()->fill(0u);
    } else {
        canvas.Brush = Tvn_brush{Color(), bsSolid};
        canvas.FillRect(ClientRect());
    }
    const TRect area = ClientRect();
    canvas.Font = Font();
    if (isGlyphFont(Font().Name)) {
        // Each caption character takes one square of side s, the smallest of the font pixel size
        // and the area's sides. The row is placed by alignedX on its total width. Example: "0r"
        // with s 12, area Left 0 and width 100, right-justified: total 24, glyphs at x 76 and 88.
        const int s = std::min({Font().pixelSize(), area.width(), area.height()});
        int gy = area.Top;
        if (layout_ == tlCenter)
            gy = (area.height() - s) / 2;
        else if (layout_ == tlBottom)
            gy = area.Bottom - s;
        for (std::size_t i = 0; i < Caption().size(); ++i) {
            const int total = s * static_cast<int>(Caption().size());
            drawGlyph(canvas, Caption()[i], alignedX(alignment_, area, total) + static_cast<int>(i) * s, gy,
                      s);
        }
    } else if (!Caption().empty() && canvas.image() && !canvas.image()->isNull()) {
        // Alignment and layout map to Qt flags; anything else falls back to left and top.
        int flags = Qt::TextExpandTabs;
        flags |= alignment_ == taCenter         ? Qt::AlignHCenter
                 : alignment_ == taRightJustify ? Qt::AlignRight
                                                : Qt::AlignLeft;
        flags |= layout_ == tlCenter   ? Qt::AlignVCenter
                 : layout_ == tlBottom ? Qt::AlignBottom
                                       : Qt::AlignTop;
        if (wordWrap_)
            flags |= Qt::TextWordWrap;
        QPainter painter(canvas.image());
        painter.setFont(vn_canvas::toQFont(Font()));
        painter.setPen(vn_canvas::toQColor(Font().Color));
        // CRLF is replaced before lone CR, so a CRLF pair becomes one line break, not two.
        QString text = vn_canvas::fromBytes(Caption());
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // The rectangle starts at image origin 0,0 and takes only the area's size.
        painter.drawText(QRect(0, 0, area.width(), area.height()), flags, text);
    }
    if (OnPaint)
        OnPaint(this);
}

// ---- Tvn_splitter -----------------------------------------------------------------

Tvn_splitter::Tvn_splitter(QObject* owner) : Tvn_control(owner) {
    resize(5, 100);
}

// Among visible siblings with the splitter's alignment, picks the one whose facing edge lies on
// the far side of the splitter and nearest to it. For alLeft, that is the largest right edge not
// past the splitter's x: with edges 50 and 120 and the splitter at 120, the 120 one wins. alNone
// and alClient splitters resize nothing.
QWidget* Tvn_splitter::resizeControl() const {
    QWidget* parent = parentWidget();
    const TAlign side = Align();
    if (!parent || side == alNone || side == alClient)
        return nullptr;
    QWidget* best = nullptr;
    int bestEdge = 0;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget == this || widget->isWindow() || widget->isHidden() ||
            vn_lcl::align(widget) != side)
            continue;
        const QRect g = widget->geometry();
        int edge = 0;
        bool candidate = false;
        switch (side) {
        case alLeft:
            edge = g.x() + g.width();
            candidate = edge <= x() && (!best || edge > bestEdge);
            break;
        case alRight:
            edge = g.x();
            candidate = edge >= x() + width() && (!best || edge < bestEdge);
            break;
        case alTop:
            edge = g.y() + g.height();
            candidate = edge <= y() && (!best || edge > bestEdge);
            break;
        case alBottom:
            edge = g.y();
            candidate = edge >= y() + height() && (!best || edge < bestEdge);
            break;
        default:
            break;
        }
        if (candidate) {
            best = widget;
            bestEdge = edge;
        }
    }
    return best;
}

int Tvn_splitter::moveSplitter(int offset) {
    QWidget* control = resizeControl();
    QWidget* parent = parentWidget();
    if (!control || !parent || offset == 0)
        return 0;
    const TAlign side = Align();
    const bool horizontal = side == alLeft || side == alRight;
    const bool growsWithOffset = side == alLeft || side == alTop;
    const int size = horizontal ? control->width() : control->height();
    // A left or top control grows as the splitter moves right or down; a right or bottom control
    // shrinks.
    const int wanted = size + (growsWithOffset ? offset : -offset);
    // The space the other side keeps: the container minus every control aligned
    // along the same axis.
    const QRect area = parent->contentsRect();
    // used counts every visible control on the axis, this splitter and the control included, so
    // free is what the client space keeps. largest leaves MinSize of it.
    int used = 0;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow() || widget->isHidden())
            continue;
        const TAlign a = vn_lcl::align(widget);
        if (horizontal && (a == alLeft || a == alRight))
            used += widget->width();
        else if (!horizontal && (a == alTop || a == alBottom))
            used += widget->height();
    }
    const int free = (horizontal ? area.width() : area.height()) - used;
    const int largest = size + free - MinSize;
    int next = wanted;
    // Growing is capped at largest but never below the current size; shrinking is floored at
    // MinSize but never above it. Example: size 100, free 40, MinSize 30 gives largest 110, so
    // offset +25 for a left control sets 110 and returns +10.
    if (wanted > size)
        next = std::min(wanted, std::max(size, largest));
    else
        next = std::max(wanted, std::min(size, MinSize));
    // No change means no resize, no realign and no OnMoved.
    if (next == size)
        return 0;
    if (horizontal)
        control->resize(next, control->height());
    else
        control->resize(control->width(), next);
    // The layout also moves the splitter itself to sit beside the resized control.
    vn_lcl::realign(parent);
    if (OnMoved)
        OnMoved(this);
    const int applied = next - size;
    return growsWithOffset ? applied : -applied;
}

void Tvn_splitter::MouseEnter() {
    const TAlign side = Align();
    setCursor(side == alTop || side == alBottom ? Qt::SplitVCursor : Qt::SplitHCursor);
    Tvn_control::MouseEnter();
}

// The position is kept in parent coordinates because the splitter moves under the pointer while
// dragging, so its own coordinates would drift.
void Tvn_splitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft) {
        const QPoint p = mapToParent(QPoint(X, Y));
        const TAlign side = Align();
        dragging_ = true;
        dragStart_ = side == alTop || side == alBottom ? p.y() : p.x();
    }
    Tvn_control::MouseDown(Button, Shift, X, Y);
}

void Tvn_splitter::MouseMove(TShiftState Shift, int X, int Y) {
    if (dragging_) {
        const QPoint p = mapToParent(QPoint(X, Y));
        const TAlign side = Align();
        const int position = side == alTop || side == alBottom ? p.y() : p.x();
        // dragStart_ advances only by the offset applied. Once a limit stops the splitter, the
        // pointer has to come back to it before the splitter moves again.
        dragStart_ += moveSplitter(position - dragStart_);
    }
    Tvn_control::MouseMove(Shift, X, Y);
}

void Tvn_splitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // Releasing any other button leaves a left-button drag running.
    if (Button == mbLeft)
        dragging_ = false;
    Tvn_control::MouseUp(Button, Shift, X, Y);
}

// ---- Tvn_timer ----------------------------------------------------------------------

Tvn_timer::Tvn_timer(QObject* owner) : QObject(owner), timer_(new QTimer(this)) {
    // With this as context, the connection ends when the Tvn_timer is destroyed; each OnTimer call
    // runs inside vn_gui::guarded.
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        if (OnTimer)
            vn_gui::guarded([this] { OnTimer(this); });
    });
    // With the defaults, enabled at 1000 ms, the timer starts at construction.
    restart();
}

void Tvn_timer::setInterval(int milliseconds) {
    // A negative interval becomes 0, which stops the timer.
    interval_ = std::max(milliseconds, 0);
    restart();
}

void Tvn_timer::setEnabled(bool enabled) {
    enabled_ = enabled;
    restart();
}

// Every setter stops and restarts the timer, so the countdown starts again even when the value did
// not change; an interval of 0 never starts it.
void Tvn_timer::restart() {
    timer_->stop();
    if (enabled_ && interval_ > 0)
        timer_->start(interval_);
}

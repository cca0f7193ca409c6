#include "vantle_gui_popup.h"

#include "vn_canvas.h"
#include "vn_guard.h"
#include "vn_lcl.h"

#include <utility>

// ---- Tvn_menuItem -------------------------------------------------------------------

Tvn_menuItem::Tvn_menuItem(Tvn_popup* popup, const std::string& caption, bool enabled, TNotifyEvent onClick,
                           std::int32_t tag)
    : QAction(popup), Tag(tag), OnClick(std::move(onClick)), popup_(popup) {
    // A separator shows no text (some styles would draw it).
    if (caption == "-")
        setSeparator(true);
    else
        setText(vn_canvas::fromBytes(caption));
    setEnabled(enabled);
    connect(this, &QAction::triggered, this, &Tvn_menuItem::chosen);
}

void Tvn_menuItem::Add(Tvn_menuItem* child) {
    if (!child)
        return;
    if (!subMenu_) {
        subMenu_ = popup_->makeSubMenu();
        setMenu(subMenu_);
    }
    subMenu_->addAction(child);
}

void Tvn_menuItem::chosen() {
    // Qt ignores triggers of a disabled action; this keeps it so for any caller.
    if (!isEnabled() || !OnClick)
        return;
    popup_->runHandler(this, OnClick);
}

namespace {

template <typename T>
void deleteAll(const std::vector<QPointer<T>>& objects, bool later) {
    for (const QPointer<T>& object : objects) {
        if (!object)
            continue;
        if (later)
            object->deleteLater();
        else
            delete object.data();
    }
}

} // namespace

// ---- Tvn_popup --------------------------------------------------------------------------

Tvn_popup::Tvn_popup(QObject* owner) : QMenu(nullptr) {
    if (owner)
        vn_lcl::setOwner(this, owner);
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (!OnPopup)
            return;
        // A copy: the handler may replace OnPopup.
        const TNotifyEvent handler = OnPopup;
        vn_gui::guarded([&] { handler(this); });
    });
    clear();
}

QObject* Tvn_popup::Owner() const {
    return vn_lcl::owner(this);
}

void Tvn_popup::clear() {
    for (QAction* action : actions())
        removeAction(action);
    std::vector<QPointer<QAction>> items = std::move(items_);
    std::vector<QPointer<QMenu>> subMenus = std::move(subMenus_);
    items_.clear();
    subMenus_.clear();
    // Inside an item's handler the menus are still in Qt's hands: delete afterwards.
    const bool later = handlersRunning_ > 0;
    // Items before submenus, so no item outlives the menu it sits in.
    deleteAll(items, later);
    deleteAll(subMenus, later);
}

Tvn_menuItem* Tvn_popup::addItem(const std::string& caption, bool enabled, TNotifyEvent onClick,
                                 std::int32_t tag) {
    auto* item = new Tvn_menuItem(this, caption, enabled, std::move(onClick), tag);
    items_.emplace_back(item);
    return item;
}

void Tvn_popup::Add(Tvn_menuItem* item) {
    if (item)
        addAction(item);
}

QMenu* Tvn_popup::makeSubMenu() {
    auto* menu = new QMenu(this);
    subMenus_.emplace_back(menu);
    return menu;
}

void Tvn_popup::runHandler(Tvn_menuItem* item, const TNotifyEvent& handler) {
    // A copy: the handler may delete the item, and with it the original.
    const TNotifyEvent call = handler;
    const QPointer<Tvn_popup> self(this);
    ++handlersRunning_;
    vn_gui::guarded([&] { call(item); });
    if (self)
        --handlersRunning_;
}

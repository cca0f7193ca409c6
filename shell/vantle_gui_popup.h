// The context menu of the custom views. A view rebuilds it each time it is about
// to open (OnPopup: clear, then addItem and an insert per entry), so the popup
// offers only these two operations over QMenu.
#pragma once

#include "vn_control.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

class Tvn_popup;

// One entry of a popup: caption, enabled flag, click handler and tag. Made by
// Tvn_popup::addItem and owned by that popup.
class Tvn_menuItem : public QAction {
    Q_OBJECT
public:
    // The value the shared click handler reads (a machine index, a command number).
    std::int32_t Tag = 0;
    // Called with the item as Sender when the item is chosen while enabled.
    TNotifyEvent OnClick;

    // Inserts child under this item; the first child gives the item its submenu.
    void Add(Tvn_menuItem* child);
    // The submenu made by the first Add, or nullptr.
    QMenu* subMenu() const { return subMenu_; }

private:
    friend class Tvn_popup;
    Tvn_menuItem(Tvn_popup* popup, const std::string& caption, bool enabled, TNotifyEvent onClick,
                 std::int32_t tag);
    void chosen();

    Tvn_popup* popup_;
    QMenu* subMenu_ = nullptr;
};

class Tvn_popup : public QMenu {
    Q_OBJECT
public:
    // owner frees the popup when it is destroyed (see vn_lcl::setOwner).
    explicit Tvn_popup(QObject* owner = nullptr);

    QObject* Owner() const;

    // Removes and deletes every item and submenu this popup has made, inserted or not.
    void clear();
    // A new item, not inserted: caption "-" makes a separator; caption is Latin-1 with
    // '&' before the accelerator; an empty onClick makes an item that does nothing.
    Tvn_menuItem* addItem(const std::string& caption, bool enabled, TNotifyEvent onClick, std::int32_t tag);
    // Inserts item at the end of the top level.
    void Add(Tvn_menuItem* item);

    // Called with the popup as Sender just before the menu shows.
    TNotifyEvent OnPopup;

private:
    friend class Tvn_menuItem;
    QMenu* makeSubMenu();
    // Runs an item's handler; a clear() meanwhile deletes only once it is done.
    void runHandler(Tvn_menuItem* item, const TNotifyEvent& handler);

    int handlersRunning_ = 0;

    // Everything addItem and makeSubMenu made since the last clear.
    std::vector<QPointer<QAction>> items_;
    std::vector<QPointer<QMenu>> subMenus_;
};

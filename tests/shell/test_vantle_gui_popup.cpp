/*
 * These tests check a menu wrapper whose items are made by addItem, owned by the popup, and shown
 * only once passed to Add. Adding a child to an item gives it a submenu, which is also parented to
 * the popup. clear deletes everything made so far, inserted or not. When clear runs inside a
 * handler, the deletion waits until the handler is done. Chosen items call their handler with the
 * item as sender, disabled items never do, and exceptions from handlers or from OnPopup are logged
 * instead of thrown.
 */
#include "test_vn_input.h"
#include "vantle_gui_popup.h"
#include "vn_control.h"
#include "vn_qt_app.h"
#include "vn_test_support.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vn_test_input;

namespace {

std::vector<std::string> captions(const QMenu& menu) {
    // Separators read as "-" so they can be compared in caption lists.
    std::vector<std::string> result;
    for (const QAction* action : menu.actions())
        result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return result;
}

// Chooses item with the mouse in menu, which must be showing.
void clickItem(QMenu& menu, QAction* item) {
    // actionGeometry is only meaningful while the menu is showing, hence the precondition.
    const QPoint at = menu.actionGeometry(item).center();
    press(&menu, at);
    release(&menu, at);
}

void deleteDeferred() {
    // Runs pending deleteLater work so QPointers show which objects are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PopupTest : public ::testing::Test {
protected:
    // Hidden so no open menu carries over into the next test.
    ~PopupTest() override { popup->hide(); }
    // An item not inserted yet.
    Tvn_menuItem* item(const char* caption, std::int32_t tag = 0, TNotifyEvent onClick = nullptr) {
        // The item is made enabled, belongs to the popup, and stays invisible until passed to Add.
        return popup->addItem(caption, true, std::move(onClick), tag);
    }
    void open() {
        // Hiding first makes popup() open afresh and run OnPopup again.
        popup->hide();
        popup->popup(QPoint(100, 100));
    }
    vn_test::LogCapture log;
    std::unique_ptr<Tvn_popup> popup = std::make_unique<Tvn_popup>();
};

TEST_F(PopupTest, AnItemMadeButNeverInsertedIsNotShown) {
    QPointer<Tvn_menuItem> loose;
    // OnPopup runs when the menu opens, so the entries are rebuilt on each open.
    popup->OnPopup = [&](QObject* sender) {
        EXPECT_EQ(sender, popup.get());
        popup->clear();
        popup->Add(item("Shown"));
        loose = popup->addItem("Loose", true, nullptr, 1);
    };
    open();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(captions(*popup), (std::vector<std::string>{"Shown"}));
    ASSERT_TRUE(loose);
    // The loose item belongs to the popup but sits in no widget.
    EXPECT_TRUE(loose->associatedObjects().isEmpty());
    EXPECT_EQ(loose->parent(), popup.get());
}

TEST_F(PopupTest, AViewsMenuOpenedTwiceShowsItsEntriesOnce) {
    QWidget host;
    host.resize(200, 100);
    auto* control = new Tvn_control;
    control->setParentControl(&host);
    control->SetBounds(0, 0, 100, 50);
    host.show();
    control->setPopupMenu(popup.get());
    int opened = 0;
    popup->OnPopup = [&](QObject*) {
        ++opened;
        // Clearing before adding keeps a second open at three entries instead of six.
        popup->clear();
        popup->Add(item("&Mute"));
        popup->Add(item("-"));
        popup->Add(popup->addItem("Caf\xE9", false, nullptr, 0));
    };
    // "-" becomes a separator, and the byte \xE9 in the caption reads back as the UTF-8 é in this
    // list.
    const std::vector<std::string> expected{"&Mute", "-", "Caf\u00E9"};
    for (int round = 1; round <= 2; ++round) {
        popup->hide();
        click(control, QPoint(5, 5), Qt::RightButton);
        EXPECT_EQ(opened, round);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(captions(*popup), expected);
    }
    // The third item was made with enabled false.
    EXPECT_FALSE(popup->actions()[2]->isEnabled());
}

TEST_F(PopupTest, AChosenItemRunsItsHandlerWithItselfAsSender) {
    std::vector<std::int32_t> tags;
    const TNotifyEvent shared = [&](QObject* sender) {
        const auto* item = qobject_cast<Tvn_menuItem*>(sender);
        ASSERT_NE(item, nullptr);
        tags.push_back(item->Tag);
    };
    Tvn_menuItem* first = item("First", 7, shared);
    // Both items share one handler that tells them apart by Tag.
    Tvn_menuItem* second = item("Second", -3, shared);
    Tvn_menuItem* silent = popup->addItem("Silent", true, nullptr, 9);
    popup->Add(first);
    popup->Add(second);
    popup->Add(silent);
    open();
    clickItem(*popup, second);
    // Choosing an item closes the menu.
    EXPECT_FALSE(popup->isVisible());
    first->trigger();
    silent->trigger();
    // The silent item has no handler, so only -3 then 7 are recorded and nothing is logged at
    // level 60 or above.
    EXPECT_EQ(tags, (std::vector<std::int32_t>{-3, 7}));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(PopupTest, ADisabledItemNeverRunsItsHandler) {
    int runs = 0;
    Tvn_menuItem* item = popup->addItem(
        "Off", false, [&](QObject*) { ++runs; }, 0);
    popup->Add(item);
    open();
    // None of the four ways to fire the item runs its handler while it is disabled.
    clickItem(*popup, item);
    item->trigger();
    item->activate(QAction::Trigger);
    emit item->triggered();
    EXPECT_EQ(runs, 0);
    // Enabled again, the same item runs.
    item->setEnabled(true);
    item->trigger();
    EXPECT_EQ(runs, 1);
}

TEST_F(PopupTest, SubmenusAreBuiltUnderItems) {
    std::vector<std::int32_t> tags;
    const TNotifyEvent shared = [&](QObject* sender) {
        tags.push_back(qobject_cast<Tvn_menuItem*>(sender)->Tag);
    };
    Tvn_menuItem* parent = item("Machines");
    // An item has no submenu until something is added under it.
    EXPECT_EQ(parent->subMenu(), nullptr);
    Tvn_menuItem* a = item("A", 1, shared);
    Tvn_menuItem* b = item("B", 2, shared);
    Tvn_menuItem* deeper = item("More");
    Tvn_menuItem* c = item("C", 3, shared);
    parent->Add(a);
    parent->Add(b);
    QMenu* sub = parent->subMenu();
    ASSERT_NE(sub, nullptr);
    parent->Add(deeper);
    deeper->Add(c);
    popup->Add(parent);

    // Later adds reuse the submenu made by the first.
    EXPECT_EQ(parent->subMenu(), sub); // one submenu per item
    EXPECT_EQ(parent->menu<QMenu*>(), sub);
    EXPECT_EQ(sub->parent(), popup.get());
    // Submenus at every depth are parented to the popup, not to their item.
    EXPECT_EQ(deeper->subMenu()->parent(), popup.get());
    EXPECT_EQ(captions(*popup), (std::vector<std::string>{"Machines"}));
    EXPECT_EQ(captions(*sub), (std::vector<std::string>{"A", "B", "More"}));
    EXPECT_EQ(captions(*deeper->subMenu()), (std::vector<std::string>{"C"}));

    open();
    sub->popup(QPoint(150, 100));
    clickItem(*sub, b);
    // Triggering the nested item directly reaches its handler too.
    c->trigger();
    EXPECT_EQ(tags, (std::vector<std::int32_t>{2, 3}));
}

TEST_F(PopupTest, ClearDeletesEverythingMadeBeforeInsertedOrNot) {
    Tvn_menuItem* top = item("Top");
    Tvn_menuItem* loose = item("Loose");
    Tvn_menuItem* parent = item("Parent");
    Tvn_menuItem* child = item("Child");
    Tvn_menuItem* grandChild = item("Grandchild");
    Tvn_menuItem* looseParent = item("Loose parent");
    popup->Add(top);
    popup->Add(parent);
    parent->Add(child);
    child->Add(grandChild);
    // An item added only under a loose item is still made by this popup.
    looseParent->Add(item("Under a loose item"));
    const std::vector<QPointer<QObject>> made{top,
                                              loose,
                                              parent,
                                              child,
                                              grandChild,
                                              looseParent,
                                              parent->subMenu(),
                                              child->subMenu(),
                                              looseParent->subMenu()};
    for (const QPointer<QObject>& object : made)
        ASSERT_TRUE(object);
    // The popup's own menu action is not among the objects clear removes.
    const QPointer<QAction> own = popup->menuAction();

    popup->clear();
    // Every object made, shown, loose or nested, is gone, submenus included.
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_FALSE(made[i]) << "object " << i;
    EXPECT_TRUE(popup->actions().isEmpty());
    EXPECT_TRUE(own);
    // The popup goes on working after a clear.
    Tvn_menuItem* again = item("Again");
    popup->Add(again);
    open();
    EXPECT_EQ(captions(*popup), (std::vector<std::string>{"Again"}));
}

TEST_F(PopupTest, AClearInsideAnItemsHandlerDeletesOnceTheHandlerIsDone) {
    int runs = 0;
    Tvn_menuItem* parent = item("Parent");
    Tvn_menuItem* child = popup->addItem(
        "Child", true,
        [&](QObject* sender) {
            ++runs;
            // Called from the child's own handler, clear empties the menu at once but deletes the
            // objects only once the handler has returned.
            popup->clear();
            // The sender is still alive for the rest of its handler.
            EXPECT_EQ(qobject_cast<Tvn_menuItem*>(sender)->Tag, 5);
        },
        5);
    parent->Add(child);
    popup->Add(parent);
    const QPointer<QObject> watchedChild = child;
    const QPointer<QObject> watchedSub = parent->subMenu();
    open();
    parent->subMenu()->popup(QPoint(150, 100));
    clickItem(*parent->subMenu(), child);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(popup->actions().isEmpty());
    // Only after the deferred deletions run are the child and its submenu gone.
    deleteDeferred();
    EXPECT_FALSE(watchedChild);
    EXPECT_FALSE(watchedSub);
}

TEST_F(PopupTest, ThrowingHandlersAreReportedAndDoNotEscape) {
    popup->OnPopup = [](QObject*) { throw std::runtime_error("no entries"); };
    Tvn_menuItem* item = popup->addItem(
        "Fails", true, [](QObject*) { throw 42; }, 0);
    popup->Add(item);
    EXPECT_NO_THROW(open());
    EXPECT_NO_THROW(clickItem(*popup, item));
    // The std::exception from OnPopup is logged with its message and class, and the thrown int as
    // an unknown exception; neither leaves the call.
    EXPECT_EQ(
        log.textsAtLeast(99),
        (std::vector<std::string>{
            "!!! EXCEPTION  message=[no entries], class=[std::runtime_error], "
            "ClsTyp=[std::runtime_error], parent=[std::exception]",
            "!!! EXCEPTION  message=[unknown exception], class=[unknown], ClsTyp=[unknown], parent=[]"}));
}

TEST(Popup, IsFreedWithItsOwner) {
    vn_test::qtApp();
    auto owner = std::make_unique<QObject>();
    // The popup is parented to its owner, so deleting the owner deletes the popup and the items it
    // made.
    const QPointer<Tvn_popup> popup = new Tvn_popup(owner.get());
    EXPECT_EQ(popup->Owner(), owner.get());
    const QPointer<QObject> item = popup->addItem("Item", true, nullptr, 0);
    owner.reset();
    EXPECT_FALSE(popup);
    EXPECT_FALSE(item);
}

} // namespace

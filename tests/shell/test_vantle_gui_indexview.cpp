// The index browser: its tree, the quick search and adding a machine to the song.
#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_indexview.h"
#include "vantle_gui_popup.h"
#include "vn_atomic.h"
#include "vn_fake_socket.h"
#include "vn_gui_dialogs.h"
#include "vn_index.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The fixture builds the shared program from scratch. The song holds only a master, so every add
// test counts from one machine. Three fake machine files are filed by the scans: the generator
// folder under category 1 and the effect folder under category 2. The index already holds the root
// category 0, and the two added categories become 1 and 2.
class IndexBrowser : public vn_test::EngineTest {
protected:
    IndexBrowser() {
        // The Qt application must exist before any widget is made, and resetProgram clears what an
        // earlier test left in the shared program.
        vn_test::qtApp();
        vn_shell_test::resetProgram();
        program.song = std::make_unique<Tvn_song>();
        program.song->MACHINES->Add(MT_MASTER, "Master");
        program.song->createRenderTree();
        // Rendering starts on so the add tests can check that it is on again after an add or a
        // failed add.
        storeRelaxed(program.song->HOSTINFO.RENDER, true);
        // Later tests delete the library files made here to make a machine whose library is
        // missing.
        for (const char* file : {"Generators/Jeskola Bass 3", "Generators/Bass", "Effects/Verb"})
            vn_test::fakeMachineFile(programFolder, file);
        program.machineIndex = std::make_unique<Tvn_index>();
        Tvn_index& index = *program.machineIndex;
        index.addCategory("Your Generators", 0);
        index.addCategory("Your Effects", 0);
        index.scanDirectory(programFolder.path() + "Gear\\Generators\\", 1, 1);
        index.scanDirectory(programFolder.path() + "Gear\\Effects\\", 2, 2);
        // buildTree runs only after the index is filled, since it reads the categories and
        // machines at that moment; tests that change the index call it again.
        view = std::make_unique<Tvn_gui_indexview>();
        view->resize(200, 300);
        view->buildTree();
    }
    ~IndexBrowser() override {
        // The sub-category test installs a presenter that captures its locals by reference, so it
        // is removed before those locals are gone; the view goes before the program is reset.
        vn_gui_dialogs::setInputPresenter(nullptr);
        view.reset();
        vn_shell_test::resetProgram();
    }

    std::vector<std::string> texts() const {
        // The walk is pre-order over the whole tree, and every node with a parent gets the same
        // two-space indent at any depth. For example, "Bass" under "Your Generators" reads "
        // Bass", just as "Your Generators" under the root does.
        std::vector<std::string> result;
        for (QTreeWidgetItemIterator it(view->tree); *it; ++it)
            result.push_back(std::string((*it)->parent() ? "  " : "") + (*it)->text(0).toStdString());
        return result;
    }
    QTreeWidgetItem* node(const std::string& text) const {
        // Returns the first node in walk order with exactly this text, or nullptr when none has
        // it.
        for (QTreeWidgetItemIterator it(view->tree); *it; ++it)
            if ((*it)->text(0).toStdString() == text)
                return *it;
        return nullptr;
    }
    std::string current() const {
        // An empty string stands for no current node, which the search tests read as "nothing
        // found".
        return view->tree->currentItem() ? view->tree->currentItem()->text(0).toStdString() : std::string();
    }
    void typeAndRelease(const std::string& text, std::uint16_t key) {
        // Sets the box text, then reports a key release with the flag true, as the search box
        // does; the tree case passes false.
        view->searchBox->setText(QString::fromStdString(text));
        view->searchKeys(key, true);
    }

    // Selects the nodes (the first one current).
    void select(const std::vector<std::string>& nodes) {
        // The selection is cleared first so nodes selected by an earlier call do not join this
        // one. The current node is set before the others are selected.
        view->tree->clearSelection();
        view->tree->setCurrentItem(node(nodes.front()));
        for (const std::string& text : nodes)
            node(text)->setSelected(true);
    }
    // Runs a command of the context menu as a click does; sub is the category of
    // the copy and move submenus.
    void choose(const std::string& command, const std::string& sub = {}) {
        // onPopUp rebuilds the entries as opening the menu does, and captions are matched in full,
        // '&' included.
        view->onPopUp();
        for (QAction* action : view->popup->actions()) {
            if (action->text().toStdString() != command)
                continue;
            if (sub.empty()) {
                action->trigger();
                return;
            }
            // A command with a category argument must be an item carrying a submenu. A failed
            // ASSERT here only leaves this helper.
            auto* item = qobject_cast<Tvn_menuItem*>(action);
            ASSERT_TRUE(item && item->subMenu());
            for (QAction* entry : item->subMenu()->actions())
                if (entry->text().toStdString() == sub) {
                    entry->trigger();
                    return;
                }
        }
        // Reached only when no entry, or no submenu entry, matched.
        ADD_FAILURE() << "no menu entry " << command << " " << sub;
    }
    Tvn_index& index() { return *program.machineIndex; }

    // This is a reference to the one program object, so its state outlives each test; that is why
    // the constructor and destructor both reset it.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
    std::unique_ptr<Tvn_gui_indexview> view;
};

TEST_F(IndexBrowser, TheTreeShowsCategoriesAndMachinesWithoutTheirExtension) {
    // The root, two categories and three machines, shown without the file extension.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Index", "  Your Generators", "  Bass", "  Jeskola Bass 3",
                                                 "  Your Effects", "  Verb"}));
    // categoryNodes counts the root as well; machineOf and categoryOf give indexes into the
    // index's MACHINES and CATEGORIES.
    EXPECT_EQ(view->categoryNodes.size(), 3u);
    EXPECT_EQ(view->machineNodes.size(), 3u);
    EXPECT_TRUE(node("Index")->isExpanded()); // a parent of categories
    EXPECT_FALSE(Tvn_gui_indexview::isMachineNode(node("Index")));
    EXPECT_EQ(Tvn_gui_indexview::machineOf(node("Verb")), 2);
    EXPECT_EQ(Tvn_gui_indexview::categoryOf(node("Verb")), 2);

    // An entry listed in a category that does not exist shows under the root.
    program.machineIndex->MACHINES[2].categories = {9};
    view->buildTree();
    ASSERT_NE(node("Verb"), nullptr);
    EXPECT_EQ(node("Verb")->parent(), node("Index"));
    EXPECT_TRUE(log.contains(6, "Tvn_gui_indexview.buildTree: no category #9, shown under the root"));
}

TEST_F(IndexBrowser, TheSearchFindsMachinesAndTheArrowsWalkOn) {
    // "bass" matches both "Bass" and "Jeskola Bass 3". The down and up arrows step among the
    // matches and stop at either end.
    typeAndRelease("bass", 'B');
    EXPECT_EQ(current(), "Bass");
    view->searchKeys(VK_DOWN, true);
    EXPECT_EQ(current(), "Jeskola Bass 3");
    view->searchKeys(VK_DOWN, true); // no further match
    EXPECT_EQ(current(), "Jeskola Bass 3");
    view->searchKeys(VK_UP, true);
    EXPECT_EQ(current(), "Bass");

    // The root is never found; an empty key finds nothing.
    view->tree->setCurrentItem(nullptr);
    typeAndRelease("Index", 'X');
    EXPECT_EQ(current(), "");
    typeAndRelease("  ", 'X');
    EXPECT_EQ(current(), "");
    // Upper case still finds "Verb", so the match ignores case.
    typeAndRelease("VERB", 'B');
    EXPECT_EQ(current(), "Verb");
    // With the last node found the arrows do nothing.
    view->searchKeys(VK_UP, true);
    EXPECT_EQ(current(), "Verb");
}

TEST_F(IndexBrowser, TheSearchBoxHoldsItsPlaceholderWhileEmpty) {
    // The placeholder is real text in the box. Focus in clears it, and focus out puts it back
    // while the box is empty.
    EXPECT_EQ(view->searchBox->text(), "Quick Search");
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(view->searchBox, &in);
    EXPECT_EQ(view->searchBox->text(), "");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(view->searchBox, &out);
    EXPECT_EQ(view->searchBox->text(), "Quick Search");
}

TEST_F(IndexBrowser, EnterAddsTheFoundMachineWithAPatternPlayedFromTick0) {
    // The views that show sequences hear of the new machine's.
    std::vector<Tvn_machine*> announced;
    // The listener is the connection's context object, so the lambda is cut off when the listener
    // goes at the end of the test.
    QObject listener;
    QObject::connect(&program, &vantle_gui::Tvn_program::sequencesChanged, &listener,
                     [&announced](Tvn_machine* machine) { announced.push_back(machine); });
    typeAndRelease("jeskola", 'J');
    ASSERT_EQ(current(), "Jeskola Bass 3");
    view->searchKeys(VK_RETURN, true);
    Tvn_song& song = *program.song;
    // The master plus the new machine.
    ASSERT_EQ(song.MACHINES->NUM, 2);
    const Tvn_machine& added = *song.MACHINES->ITEM[1];
    EXPECT_EQ(announced, std::vector<Tvn_machine*>{song.MACHINES->ITEM[1].get()});
    EXPECT_EQ(added.TYP, MT_GENERATOR);
    ASSERT_EQ(added.PATTERNS->NUM, 1);
    EXPECT_EQ(added.PATTERNS->ITEM[0]->NAME, "default");
    // The new machine gets one pattern named "default" of 32 ticks and one sequence whose single
    // event plays it from tick 0 to tick 32.
    EXPECT_EQ(added.PATTERNS->ITEM[0]->TICKS, 32);
    ASSERT_GE(added.SEQUENCES->NUM, 1);
    const tvn_events& events = *added.SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events.NUM, 1);
    EXPECT_EQ(events.ITEM[0]->TICKON, 0u);
    EXPECT_EQ(events.ITEM[0]->TICKOFF, 32u);
    // Rendering, on before the add, is on again afterwards.
    EXPECT_TRUE(loadRelaxed(song.HOSTINFO.RENDER));
    EXPECT_TRUE(
        log.contains(10, "Tvn_gui_indexview: Adding [Jeskola Bass 3]  - mach.name=[Jeskola Bass 3.so], "
                         "mach.filename=[" +
                             program.machineIndex->MACHINES[1].filename + "], typ=[1]"));

    // A category node adds nothing.
    view->tree->setCurrentItem(node("Your Effects"));
    view->addSelectedMachine();
    EXPECT_EQ(song.MACHINES->NUM, 2);
    EXPECT_EQ(announced.size(), 1u);
}

TEST_F(IndexBrowser, EnterInTheSearchBoxAddsNothingWhenTheTextFindsNothing) {
    Tvn_song& song = *program.song;
    typeAndRelease("bass", 'S');
    ASSERT_EQ(current(), "Bass");
    // The text no longer finds anything; the node an earlier text found stays
    // highlighted, and Enter leaves it alone.
    typeAndRelease("bassx", 'X');
    EXPECT_EQ(current(), "Bass");
    typeAndRelease("bassx", VK_RETURN);
    EXPECT_EQ(song.MACHINES->NUM, 1);
    typeAndRelease("", VK_RETURN);
    EXPECT_EQ(song.MACHINES->NUM, 1);
    // In the tree, Enter adds the node the user walked to, whatever the box holds.
    view->tree->setCurrentItem(node("Verb"));
    // The false flag marks Enter in the tree, which adds the current node whatever the box holds.
    view->searchKeys(VK_RETURN, false);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    EXPECT_EQ(song.MACHINES->ITEM[1]->TYP, MT_EFFECT);
}

// Enter pressed elsewhere (the button of a dialog that closed on the press) is
// released over the tree: only a key pressed in the tree or the box itself acts.
TEST_F(IndexBrowser, OnlyAKeyPressedInTheBrowserActsOnItsRelease) {
    using vn_test_input::key;
    // The widgets must be showing for the simulated key events to reach them.
    view->show();
    QWidget elsewhere;
    struct Case {
        const char* name;
        QWidget* pressedIn; // null: no press at all
        int adds;
    };
    // Only a press in the tree followed by a release there adds a machine; a press in the search
    // box followed by a release over the tree adds nothing.
    const Case cases[] = {{"release alone", nullptr, 0},
                          {"pressed in another window", &elsewhere, 0},
                          {"pressed in the search box", view->searchBox, 0},
                          {"pressed in the tree", view->tree, 1}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::int32_t before = program.song->MACHINES->NUM;
        // The same node is made current in every case, so a machine is added only where the press
        // case allows it.
        view->tree->setCurrentItem(node("Verb"));
        if (test.pressedIn)
            key(test.pressedIn, Qt::Key_Return);
        key(view->tree, Qt::Key_Return, Qt::NoModifier, {}, QEvent::KeyRelease);
        EXPECT_EQ(program.song->MACHINES->NUM, before + test.adds);
        // A second release without a press adds nothing more.
        key(view->tree, Qt::Key_Return, Qt::NoModifier, {}, QEvent::KeyRelease);
        EXPECT_EQ(program.song->MACHINES->NUM, before + test.adds);
    }

    // A machine whose library is missing is reported once: the Enter that closes
    // the report does not add it again.
    ASSERT_EQ(std::remove((programFolder.path() + "Gear/Generators/Bass.so").c_str()), 0);
    log.clear();
    view->tree->setCurrentItem(node("Bass"));
    key(view->tree, Qt::Key_Return);
    key(view->tree, Qt::Key_Return, Qt::NoModifier, {}, QEvent::KeyRelease);
    key(view->tree, Qt::Key_Return, Qt::NoModifier, {}, QEvent::KeyRelease);
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u);

    // Typing in the box searches as each key comes up; Enter there adds the find.
    const std::int32_t before = program.song->MACHINES->NUM;
    view->searchBox->clear();
    for (const char letter : std::string("jes")) {
        const QString text(QChar::fromLatin1(letter));
        // Letter codes count from Qt::Key_A, so 'j' gives Key_A + 9, which is Key_J.
        const int code = Qt::Key_A + (letter - 'a');
        // Each letter is pressed and released in the box, and the search runs on the release, so
        // "jes" finds "Jeskola Bass 3".
        key(view->searchBox, code, Qt::NoModifier, text);
        key(view->searchBox, code, Qt::NoModifier, text, QEvent::KeyRelease);
    }
    EXPECT_EQ(current(), "Jeskola Bass 3");
    key(view->searchBox, Qt::Key_Return);
    key(view->searchBox, Qt::Key_Return, Qt::NoModifier, {}, QEvent::KeyRelease);
    ASSERT_EQ(program.song->MACHINES->NUM, before + 1);
    EXPECT_EQ(program.song->MACHINES->ITEM[before]->TYP, MT_GENERATOR);
}

TEST_F(IndexBrowser, ANewSearchStartsEmpty) {
    view->show();
    typeAndRelease("verb", 'B');
    // The box still holds "verb" from the earlier search; focusSearch empties it.
    view->focusSearch();
    EXPECT_EQ(view->searchBox->text(), "");
    typeAndRelease("jes", 'S');
    EXPECT_EQ(current(), "Jeskola Bass 3");
}

TEST_F(IndexBrowser, ADoubleClickAddsAMachineButNotACategory) {
    for (const char* text : {"Your Generators", "Verb"}) {
        view->tree->setCurrentItem(node(text));
        // The signal is emitted directly. The category is skipped, and only Verb is added, as an
        // effect.
        emit view->tree->itemDoubleClicked(node(text), 0);
    }
    ASSERT_EQ(program.song->MACHINES->NUM, 2);
    EXPECT_EQ(program.song->MACHINES->ITEM[1]->TYP, MT_EFFECT);
}

TEST_F(IndexBrowser, AMissingLibraryIsReportedAndRenderingComesBack) {
    // With Verb's library removed, the add fails for both rendering states. It logs one report,
    // and rendering comes back to whatever it was before.
    ASSERT_EQ(std::remove((programFolder.path() + "Gear/Effects/Verb.so").c_str()), 0);
    for (bool rendering : {true, false}) {
        SCOPED_TRACE(rendering);
        storeRelaxed(program.song->HOSTINFO.RENDER, rendering);
        log.clear();
        view->tree->setCurrentItem(node("Verb"));
        view->addSelectedMachine();
        EXPECT_EQ(program.song->MACHINES->NUM, 1);
        EXPECT_EQ(log.textsAtLeast(66).size(), 1u);
        EXPECT_EQ(loadRelaxed(program.song->HOSTINFO.RENDER), rendering);
    }
}

TEST_F(IndexBrowser, TheMenuOffersTheCategoriesToCopyAndMoveTo) {
    view->onPopUp();
    std::vector<std::string> captions;
    for (QAction* action : view->popup->actions())
        captions.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    // Separators read as "-"; the order of the five entries is fixed.
    EXPECT_EQ(captions, (std::vector<std::string>{"&Copy to category", "&Move to category", "&Delete", "-",
                                                  "&New sub-category"}));
    for (int i : {0, 1}) {
        auto* item = qobject_cast<Tvn_menuItem*>(view->popup->actions()[i]);
        ASSERT_TRUE(item && item->subMenu());
        std::vector<std::string> subs;
        for (QAction* sub : item->subMenu()->actions())
            subs.push_back(sub->text().toStdString() + "=" +
                           std::to_string(qobject_cast<Tvn_menuItem*>(sub)->Tag));
        EXPECT_EQ(subs, (std::vector<std::string>{"Index=0", "Your Generators=1", "Your Effects=2"}));
    }
}

TEST_F(IndexBrowser, ANewSubCategoryGoesUnderTheSelectedCategoryUnlessCancelled) {
    std::vector<std::string> asked;
    std::optional<std::string> answer = "Drums";
    // The presenter stands in for the input dialog. It records caption, prompt and default text,
    // and returns the answer, where nullopt acts as Cancel.
    vn_gui_dialogs::setInputPresenter([&](const std::string& caption, const std::string& prompt,
                                          const std::string& defaultText) -> std::optional<std::string> {
        asked.push_back(caption + "|" + prompt + "|" + defaultText);
        return answer;
    });
    select({"Your Effects"});
    choose("&New sub-category");
    EXPECT_EQ(asked, std::vector<std::string>{"Create Category|Name|Sub"});
    ASSERT_EQ(index().CATEGORIES.size(), 4u);
    EXPECT_EQ(index().CATEGORIES[3].name, "Drums");
    // Category 2 is "Your Effects", the selected category, so it becomes the parent.
    EXPECT_EQ(index().CATEGORIES[3].parent, 2);
    EXPECT_EQ(node("Drums")->parent(), node("Your Effects"));

    // On a machine: a sibling of the machine; a cancelled box makes nothing.
    answer = "Leads";
    select({"Bass"});
    choose("&New sub-category");
    // With a machine selected, the new category takes that machine's category (1, "Your
    // Generators") as its parent.
    EXPECT_EQ(index().CATEGORIES[4].parent, 1);
    answer = std::nullopt;
    choose("&New sub-category");
    // The cancelled box leaves the count at 5: the root, two categories, Drums and Leads.
    EXPECT_EQ(index().CATEGORIES.size(), 5u);
}

TEST_F(IndexBrowser, CopyAddsACategoryOnceAndAnEmptyCopyOfACategory) {
    // The copy handles the whole selection. The machine Bass gains category 2 and keeps 1. The
    // category is copied as a new, empty category named with " copy" under the target.
    select({"Bass", "Your Generators"});
    choose("&Copy to category", "Your Effects");
    EXPECT_EQ(index().MACHINES[0].categories, (std::vector<std::int32_t>{1, 2}));
    ASSERT_EQ(index().CATEGORIES.size(), 4u);
    EXPECT_EQ(index().CATEGORIES[3].name, "Your Generators copy");
    EXPECT_EQ(index().CATEGORIES[3].parent, 2);
    EXPECT_EQ(node("Your Generators copy")->childCount(), 0);

    select({"Bass"});
    choose("&Copy to category", "Your Effects");
    // Bass already lists category 2, so copying again adds no duplicate.
    EXPECT_EQ(index().MACHINES[0].categories, (std::vector<std::int32_t>{1, 2}));
}

TEST_F(IndexBrowser, MoveChangesTheCategoryButNeverIntoItsOwnSubtree) {
    select({"Verb"});
    choose("&Move to category", "Your Generators");
    // Moving replaces the machine's category list rather than adding to it.
    EXPECT_EQ(index().MACHINES[2].categories, std::vector<std::int32_t>{1});
    EXPECT_EQ(node("Verb")->parent(), node("Your Generators"));

    // Sub is category 3, a child of Your Generators.
    index().addCategory("Sub", 1);
    view->buildTree();
    for (const char* target : {"Your Generators", "Sub"}) {
        SCOPED_TRACE(target);
        log.clear();
        select({"Your Generators"});
        // A move into the category itself or into its own child Sub is refused. The parent stays
        // 0, and one report is logged each time.
        choose("&Move to category", target);
        EXPECT_EQ(index().CATEGORIES[1].parent, 0);
        EXPECT_EQ(log.textsAtLeast(66).size(), 1u);
    }
    select({"Your Generators"});
    choose("&Move to category", "Your Effects");
    EXPECT_EQ(index().CATEGORIES[1].parent, 2);
    // The moved category takes its subtree along: Sub stays under Your Generators, now below Your
    // Effects.
    EXPECT_EQ(node("Sub")->parent()->parent(), node("Your Effects"));
}

TEST_F(IndexBrowser, DeleteTakesAMachineOutOfItsCategoryAndNeverTheRoot) {
    select({"Verb"});
    choose("&Delete");
    // Taken out of its only category, a machine falls back to the root, category 0. A second
    // delete, from the root, leaves it there.
    EXPECT_EQ(index().MACHINES[2].categories, std::vector<std::int32_t>{0});
    EXPECT_EQ(node("Verb")->parent(), node("Index"));
    select({"Verb"});
    choose("&Delete");
    EXPECT_EQ(node("Verb")->parent(), node("Index"));

    log.clear();
    select({"Index"});
    // The root cannot be deleted: the count stays at 3 and one report is logged.
    choose("&Delete");
    EXPECT_EQ(index().CATEGORIES.size(), 3u);
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u);

    select({"Your Generators"});
    choose("&Delete");
    // texts() indents every level alike, so this shows only walk order: Your Generators is gone
    // and its machines are still in the tree.
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"Index", "  Your Effects", "  Bass", "  Jeskola Bass 3", "  Verb"}));
}

} // namespace

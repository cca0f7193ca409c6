// The index browser: its tree, the quick search and adding a machine to the song.
#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_indexview.h"
#include "vn_atomic.h"
#include "vn_fake_socket.h"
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
#include <string>
#include <vector>

namespace {

class IndexBrowser : public vn_test::EngineTest {
protected:
    IndexBrowser() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
        program.song = std::make_unique<Tvn_song>();
        program.song->MACHINES->Add(MT_MASTER, "Master");
        program.song->createRenderTree();
        storeRelaxed(program.song->HOSTINFO.RENDER, true);
        for (const char* file : {"Generators/Jeskola Bass 3", "Generators/Bass", "Effects/Verb"})
            vn_test::fakeMachineFile(programFolder, file);
        program.machineIndex = std::make_unique<Tvn_index>();
        Tvn_index& index = *program.machineIndex;
        index.addCategory("Your Generators", 0);
        index.addCategory("Your Effects", 0);
        index.scanDirectory(programFolder.path() + "Gear\\Generators\\", 1, 1);
        index.scanDirectory(programFolder.path() + "Gear\\Effects\\", 2, 2);
        view = std::make_unique<Tvn_gui_indexview>();
        view->resize(200, 300);
        view->buildTree();
    }
    ~IndexBrowser() override {
        view.reset();
        vn_shell_test::resetProgram();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (QTreeWidgetItemIterator it(view->tree); *it; ++it)
            result.push_back(std::string((*it)->parent() ? "  " : "") + (*it)->text(0).toStdString());
        return result;
    }
    QTreeWidgetItem* node(const std::string& text) const {
        for (QTreeWidgetItemIterator it(view->tree); *it; ++it)
            if ((*it)->text(0).toStdString() == text)
                return *it;
        return nullptr;
    }
    std::string current() const {
        return view->tree->currentItem() ? view->tree->currentItem()->text(0).toStdString() : std::string();
    }
    void typeAndRelease(const std::string& text, std::uint16_t key) {
        view->searchBox->setText(QString::fromStdString(text));
        view->searchKeys(key);
    }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
    std::unique_ptr<Tvn_gui_indexview> view;
};

TEST_F(IndexBrowser, TheTreeShowsCategoriesAndMachinesWithoutTheirExtension) {
    EXPECT_EQ(texts(), (std::vector<std::string>{"Index", "  Your Generators", "  Bass", "  Jeskola Bass 3",
                                                 "  Your Effects", "  Verb"}));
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
    typeAndRelease("bass", 'B');
    EXPECT_EQ(current(), "Bass");
    view->searchKeys(VK_DOWN);
    EXPECT_EQ(current(), "Jeskola Bass 3");
    view->searchKeys(VK_DOWN); // no further match
    EXPECT_EQ(current(), "Jeskola Bass 3");
    view->searchKeys(VK_UP);
    EXPECT_EQ(current(), "Bass");

    // The root is never found; an empty key finds nothing.
    view->tree->setCurrentItem(nullptr);
    typeAndRelease("Index", 'X');
    EXPECT_EQ(current(), "");
    typeAndRelease("  ", 'X');
    EXPECT_EQ(current(), "");
    typeAndRelease("VERB", 'B');
    EXPECT_EQ(current(), "Verb");
    // With the last node found the arrows do nothing.
    view->searchKeys(VK_UP);
    EXPECT_EQ(current(), "Verb");
}

TEST_F(IndexBrowser, TheSearchBoxHoldsItsPlaceholderWhileEmpty) {
    EXPECT_EQ(view->searchBox->text(), "Quick Search");
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(view->searchBox, &in);
    EXPECT_EQ(view->searchBox->text(), "");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(view->searchBox, &out);
    EXPECT_EQ(view->searchBox->text(), "Quick Search");
}

TEST_F(IndexBrowser, EnterAddsTheFoundMachineWithAPatternPlayedFromTick0) {
    typeAndRelease("jeskola", 'J');
    ASSERT_EQ(current(), "Jeskola Bass 3");
    view->searchKeys(VK_RETURN);
    Tvn_song& song = *program.song;
    ASSERT_EQ(song.MACHINES->NUM, 2);
    const Tvn_machine& added = *song.MACHINES->ITEM[1];
    EXPECT_EQ(added.TYP, MT_GENERATOR);
    ASSERT_EQ(added.PATTERNS->NUM, 1);
    EXPECT_EQ(added.PATTERNS->ITEM[0]->NAME, "default");
    EXPECT_EQ(added.PATTERNS->ITEM[0]->TICKS, 32);
    ASSERT_GE(added.SEQUENCES->NUM, 1);
    const tvn_events& events = *added.SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events.NUM, 1);
    EXPECT_EQ(events.ITEM[0]->TICKON, 0u);
    EXPECT_EQ(events.ITEM[0]->TICKOFF, 32u);
    EXPECT_TRUE(loadRelaxed(song.HOSTINFO.RENDER));
    EXPECT_TRUE(
        log.contains(10, "Tvn_gui_indexview: Adding [Jeskola Bass 3]  - mach.name=[Jeskola Bass 3.so], "
                         "mach.filename=[" +
                             program.machineIndex->MACHINES[1].filename + "], typ=[1]"));

    // A category node adds nothing.
    view->tree->setCurrentItem(node("Your Effects"));
    view->addSelectedMachine();
    EXPECT_EQ(song.MACHINES->NUM, 2);
}

TEST_F(IndexBrowser, AMissingLibraryIsReportedAndRenderingComesBack) {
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

} // namespace

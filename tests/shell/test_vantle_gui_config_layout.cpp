// Loading the configuration with a main window: panel layout, floating frames,
// views moved between slots, reloading, the colour pass, menu check marks and
// the MIDI input's notifications.
#include "test_vantle_gui_config.h"

#include "vantle_form.h"
#include "vantle_gui_indexview.h"
#include "vn_errors.h"
#include "vn_gui_button.h"
#include "vn_gui_form.h"
#include "vn_index.h"
#include "vn_lcl.h"
#include "vn_midi_io.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>
#include <typeinfo>

namespace {

namespace cfg = vantle_gui_config;

class LayoutTest : public vn_config_test::ConfigTest {
protected:
    LayoutTest() {
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
    }
    ~LayoutTest() override {
        cfg::freeLayout(program);
        form.reset();
    }

    void loadWithForm() { load(form.get()); }

    QWidget* slot(std::size_t index) const {
        return index < program.panels.size() ? program.panels[index].data() : nullptr;
    }

    static std::vector<Tvn_form*> frames() {
        std::vector<Tvn_form*> result;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<Tvn_form*>(widget))
                result.push_back(frame);
        return result;
    }

    // The frame that holds widget, if any.
    static Tvn_form* frameOf(QWidget* widget) {
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* frame = qobject_cast<Tvn_form*>(w))
                return frame;
        return nullptr;
    }

    std::unique_ptr<Tvantle_form> form;
};

// Without a panels section loadConfig leaves program.panels empty, keeps the designed parents,
// geometry and window state, and makes no frame.
TEST_F(LayoutTest, WithoutAPanelsSectionTheDesignedWindowStays) {
    QWidget* sideParent = form->sidePanel->parentWidget();
    const QRect toolsGeometry = form->toolsPanel->geometry();
    writeConfig("<audioDriver type=\"nil\"/>");
    loadWithForm();
    EXPECT_TRUE(program.panels.empty());
    EXPECT_EQ(form->sidePanel->parentWidget(), sideParent);
    EXPECT_EQ(form->toolsPanel->geometry(), toolsGeometry);
    EXPECT_FALSE(form->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(frames().empty());
}

// The default configuration is read from the folder above the test executable's folder, found
// through /proc/self/exe, and copied unchanged into the program folder so loadConfig reads exactly
// what is installed.
TEST_F(LayoutTest, TheInstalledDefaultConfigurationLaysOutTheDesignedWindow) {
    const std::filesystem::path buildFolder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    std::ifstream file(buildFolder / "Vantle_config.xml", std::ios::binary);
    ASSERT_TRUE(file) << "the default configuration is installed next to the programs";
    std::stringstream text;
    text << file.rdbuf();
    programFolder.writeFile("Vantle_config.xml", text.str());

    loadWithForm();
    // gtest evaluates the streamed text only when the expectation fails, so front() is taken only
    // when the list holds at least one message.
    EXPECT_TRUE(log.textsAtLeast(60).empty()) << log.textsAtLeast(60).front();
    EXPECT_EQ(program.driverType, "mme");
    EXPECT_EQ(program.driverIndex, 0);
    EXPECT_EQ(program.bufferSize, 4096);
    EXPECT_EQ(program.settings.verboseLevel, 10);
    EXPECT_EQ(vn_utils::COL, vn_utils::COL_DEFAULT);
    EXPECT_EQ(vn_utils::NOTETXT, NOTETXT_US);
    EXPECT_EQ(program.midiIn, nullptr);

    // The default layout fills thirteen slots: 0 to 4 hold the designed window and panels, 5 and
    // 12 the index and analyser views in the side panel, 6 the views' area, and 7 to 11 the views
    // and splitters inside that area.
    ASSERT_EQ(program.panels.size(), 13u);
    EXPECT_EQ(slot(0), form.get());
    EXPECT_EQ(slot(1), form->sidePanel);
    EXPECT_EQ(slot(2), form->controlPanel);
    EXPECT_EQ(slot(3), form->toolsPanel);
    EXPECT_EQ(slot(4), form->infoPanel);
    // The designed controls keep their places and order.
    EXPECT_EQ(form->sidePanel->parentWidget(), form->clientPanel);
    EXPECT_EQ(form->controlPanel->parentWidget(), form->sidePanel);
    const QObjectList& order = form->clientPanel->children();
    EXPECT_LT(order.indexOf(form->sidePanel), order.indexOf(form->toolsSplitter));
    // The side panel holds the index below the transport and the analyser at its foot
    // (stand-ins until the views exist).
    for (const auto& [i, type, align] : {std::tuple{5u, "indx", alTop}, std::tuple{12u, "anal", alBottom}}) {
        EXPECT_EQ(slot(i), cfg::viewInstance(type)) << type;
        ASSERT_NE(slot(i), nullptr) << type;
        EXPECT_EQ(slot(i)->parentWidget(), form->sidePanel) << type;
        EXPECT_EQ(vn_lcl::align(slot(i)), align) << type;
    }
    // The views' area and the views.
    QWidget* area = slot(6);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->parentWidget(), form->clientPanel);
    EXPECT_EQ(vn_lcl::align(area), alClient);
    for (std::size_t i : {7u, 8u, 9u, 10u, 11u}) {
        ASSERT_NE(slot(i), nullptr) << i;
        EXPECT_EQ(slot(i)->parentWidget(), area) << i;
        EXPECT_FALSE(slot(i)->isHidden()) << i;
    }
    EXPECT_EQ(slot(7), cfg::viewInstance("patt"));
    EXPECT_EQ(slot(9), cfg::viewInstance("sequ"));
    EXPECT_EQ(slot(11), cfg::viewInstance("mach"));
    // Slots 8 and 10, between the views, hold splitters rather than views.
    EXPECT_NE(qobject_cast<Tvn_splitter*>(slot(8)), nullptr);
    EXPECT_NE(qobject_cast<Tvn_splitter*>(slot(10)), nullptr);
    EXPECT_EQ(vn_lcl::align(slot(9)), alBottom);
    EXPECT_EQ(slot(9)->height(), 180);
    EXPECT_EQ(slot(7)->height(), 290);
    // The default layout maximises the main window and floats nothing, so no frame is made.
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(frames().empty());
}

// An entry without a parent floats in a new frame, while a para entry is refused: the notice and
// an init message are logged, its slot stays empty and no frame is made for it.
TEST_F(LayoutTest, AFloatingEntryGetsAFrameAndARefusedParaNone) {
    const std::size_t before = frames().size();
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"panl\" align=\"client\" colorIndex=\"4\" x=\"10\" y=\"20\" "
                "width=\"300\" height=\"200\"/>"
                "<panel index=\"2\" type=\"para\" parent=\"-1\"/>"
                "</panels>");
    loadWithForm();
    // Only the floating panl entry adds a frame; the refused para entry adds none.
    ASSERT_EQ(frames().size(), before + 1);
    EXPECT_TRUE(logged(66,
                       "para-windows are automatically opened by machineView. Not yet customizable in this "
                       "release"));
    EXPECT_TRUE(logged(1, "init: panels: type=[para]"));
    ASSERT_EQ(program.panels.size(), 3u);
    EXPECT_EQ(slot(2), nullptr);

    auto* panel = qobject_cast<Tvn_panel*>(slot(1));
    ASSERT_NE(panel, nullptr);
    Tvn_form* frame = frameOf(panel);
    ASSERT_NE(frame, nullptr);
    // The floated panel sits in the frame's client panel with its own alignment. The frame is
    // shown, its close label is disabled, and its title and caption panel copy the panel's
    // caption.
    EXPECT_EQ(panel->parentWidget(), frame->clientPanel);
    EXPECT_EQ(vn_lcl::align(panel), alClient);
    EXPECT_FALSE(frame->isHidden());
    EXPECT_FALSE(frame->closeLabel->isEnabled());
    EXPECT_EQ(frame->Caption(), panel->Caption());
    EXPECT_EQ(frame->captionPanel->Caption(), panel->Caption());
    // The frame takes the entry's x and y and grows its width and height by 32 each, so 300 by 200
    // becomes 332 by 232.
    EXPECT_EQ(frame->BoundsRect(), Bounds(10, 20, 300 + 32, 200 + 32));
    // Owned by the main window's owner, not by the window: the colour pass
    // leaves its colour alone.
    EXPECT_EQ(panel->Color(), vn_utils::COL[4]);
    // layoutFrames returns the frames made by this load, here the single frame.
    EXPECT_EQ(cfg::layoutFrames(), std::vector<QWidget*>{frame});
}

// With align none and no bounds the tools panel still floats. Its frame takes the panel's own
// position and the panel's size plus 32 in each direction.
TEST_F(LayoutTest, AFloatingEntryWithoutBoundsTakesTheControlsBounds) {
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"1\" type=\"tools\" align=\"none\"/>"
                "</panels>");
    loadWithForm();
    Tvn_panel* tools = form->toolsPanel;
    Tvn_form* frame = frameOf(tools);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(tools->parentWidget(), frame->clientPanel);
    EXPECT_EQ(vn_lcl::align(tools), alNone);
    EXPECT_EQ(frame->BoundsRect(), Bounds(tools->x(), tools->y(), tools->width() + 32, tools->height() + 32));
}

// A view kind has a single instance. The second patt entry moves the editor from slot 1 into a
// floating frame, and both slots then hold the same editor.
TEST_F(LayoutTest, ASecondEntryOfAViewKindMovesTheOneInstance) {
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"patt\" parent=\"0\" align=\"top\" height=\"100\"/>"
                "<panel index=\"2\" type=\"patt\" align=\"client\" width=\"400\" height=\"300\"/>"
                "</panels>");
    loadWithForm();
    QWidget* editor = cfg::viewInstance("patt");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(slot(1), editor);
    EXPECT_EQ(slot(2), editor);
    ASSERT_NE(frameOf(editor), nullptr);
    EXPECT_EQ(editor->parentWidget(), frameOf(editor)->clientPanel);
    // Widgets are counted by object name across the whole application, to show that no second
    // editor was made.
    int editors = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == QLatin1String("patt"))
            ++editors;
    EXPECT_EQ(editors, 1);
    // The editor is not an exact panel, so the colour pass does not repaint it.
    EXPECT_FALSE(vn_lcl::isExactPanel(editor)) << "the colour pass leaves views alone";
}

// A factory registered for a view kind is called once, with the control of the entry's parent as
// its owner. The later entry of the same kind reuses that instance, and the program keeps it in
// analView.
TEST_F(LayoutTest, AViewWithAFactoryIsMadeByItAndKeptInTheProgram) {
    QObject* givenOwner = nullptr;
    int made = 0;
    cfg::setViewFactory("anal", [&](QObject* owner) -> QWidget* {
        givenOwner = owner;
        ++made;
        auto* view = new Tvn_label(owner);
        view->setCaption("Analyser");
        return view;
    });
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"panl\" parent=\"0\" align=\"client\"/>"
                "<panel index=\"2\" type=\"anal\" parent=\"1\" align=\"left\" width=\"50\"/>"
                "<panel index=\"3\" type=\"anal\"/>"
                "</panels>");
    loadWithForm();
    // The factory is cleared right after loading, because its lambda captures this test's locals
    // by reference and must not be called by later tests.
    cfg::setViewFactory("anal", nullptr);
    EXPECT_EQ(made, 1);
    // The entry in slot 2 names parent 1, so the owner passed to the factory is the panl control
    // in slot 1.
    EXPECT_EQ(givenOwner, slot(1));
    ASSERT_NE(program.analView, nullptr);
    EXPECT_EQ(cfg::viewInstance("anal"), program.analView.data());
    EXPECT_EQ(slot(3), program.analView.data());
    // Slot 3 has no parent, so the view moves into a frame whose title and caption panel take its
    // caption.
    Tvn_form* frame = frameOf(program.analView);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Caption(), "Analyser");
    EXPECT_EQ(frame->captionPanel->Caption(), "Analyser");
    // The view outlives the layout that made it.
    cfg::freeLayout(program);
    ASSERT_NE(program.analView, nullptr);
    EXPECT_TRUE(program.analView->isHidden());
    delete program.analView.data();
}

// Reloading moves the views into the new layout; the keyboard focus stays where
// the user had it, and never lands in a tempo field.
TEST_F(LayoutTest, RespawnLeavesTheFocusWhereItWas) {
    // The factory makes a plain widget that accepts focus, so the keyboard focus can be put into
    // the sequencer view.
    cfg::setViewFactory("sequ", [](QObject* owner) -> QWidget* {
        auto* view = new QWidget(qobject_cast<QWidget*>(owner));
        view->setFocusPolicy(Qt::StrongFocus);
        return view;
    });
    const std::filesystem::path buildFolder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    // The installed default configuration places a sequ view, so the factory above is called when
    // the menu action loads it.
    std::filesystem::copy_file(buildFolder / "Vantle_config.xml", programFolder.path() + "Vantle_config.xml");
    // The colours and a song are set before loading through the window's action, and the respawn
    // wait is set to zero milliseconds.
    vn_utils::COL = vn_utils::COL_DEFAULT;
    program.song = std::make_unique<Tvn_song>();
    form->respawnWaitMs = 0;
    form->loadConfigAction1Execute();
    cfg::setViewFactory("sequ", nullptr);
    ASSERT_NE(program.seqView, nullptr);
    form->show();
    QApplication::setActiveWindow(form.get());
    // The check runs twice, once with the focus in the sequencer view and once in the memo. After
    // each respawn the same widget must still hold the focus, and the measure spin box must not.
    for (QWidget* focused :
         {static_cast<QWidget*>(program.seqView.data()), static_cast<QWidget*>(form->SynMemo1)}) {
        SCOPED_TRACE(focused->metaObject()->className());
        focused->setFocus();
        // Pending events are processed so the focus change, and after the trigger the respawn,
        // have taken effect before the checks.
        QCoreApplication::processEvents();
        ASSERT_EQ(form->focusWidget(), focused);
        form->RespawnMenuItem1->trigger();
        QCoreApplication::processEvents();
        // The log contains "done!" at level 10 once the respawn has finished.
        EXPECT_TRUE(log.contains(10, "done!"));
        EXPECT_EQ(form->focusWidget(), focused);
        EXPECT_NE(form->focusWidget(), static_cast<QWidget*>(form->MeasSpinEdit1));
    }
    // The view outlives the layout, so after freeing the layout the test deletes it by hand.
    cfg::freeLayout(program);
    delete program.seqView.data();
}

// The placed index browser reads program.machineIndex: the single added category gives one
// top-level item, and categoryNodes then holds two entries.
TEST_F(LayoutTest, TheIndexBrowserShowsTheMachineIndexWhenPlaced) {
    program.machineIndex = std::make_unique<Tvn_index>();
    program.machineIndex->addCategory("Your Generators", 0);
    Tvn_gui_indexview::registerView();
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"indx\" parent=\"0\" align=\"client\"/>"
                "</panels>");
    loadWithForm();
    // The indx factory is cleared after loading, so later tests do not make a browser.
    cfg::setViewFactory("indx", nullptr);
    auto* browser = qobject_cast<Tvn_gui_indexview*>(program.indexView.data());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->tree->topLevelItemCount(), 1);
    EXPECT_EQ(browser->categoryNodes.size(), 2u);
    cfg::freeLayout(program);
    delete program.indexView.data();
}

// A layout with two frames is replaced by one with a single frame. The reload must destroy every
// frame, panel and splitter of the first layout, keep the views, and return controls it leaves out
// to their designed places.
TEST_F(LayoutTest, ReloadingFreesThePreviousLayout) {
    const std::size_t before = frames().size();
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"panl\" parent=\"0\" align=\"client\"/>"
                "<panel index=\"2\" type=\"sepa\" parent=\"1\" align=\"top\"/>"
                "<panel index=\"3\" type=\"patt\" parent=\"-1\" align=\"client\"/>"
                "<panel index=\"4\" type=\"side\" align=\"client\"/>"
                "<panel index=\"5\" type=\"panl\" parent=\"3\"/>"
                "</panels>");
    loadWithForm();
    // Two frames: entry 3 has parent -1 and entry 4 has no parent, and both float.
    ASSERT_EQ(frames().size(), before + 2);
    // A QPointer becomes null when its object is deleted, so these show which controls the reload
    // destroyed.
    QPointer<QWidget> area = slot(1), splitter = slot(2), inner = slot(5);
    QPointer<QWidget> editor = cfg::viewInstance("patt");
    std::vector<QPointer<Tvn_form>> firstFrames;
    for (Tvn_form* frame : frames())
        firstFrames.emplace_back(frame);
    EXPECT_EQ(frameOf(form->sidePanel) != nullptr, true);
    // Entry 5 names parent 3, so the inner panel is a child of the editor view.
    EXPECT_EQ(inner->parentWidget(), editor.data());

    // The second layout leaves the side panel out and floats the editor again.
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"3\" type=\"patt\" parent=\"-1\" align=\"client\"/>"
                "</panels>");
    loadWithForm();
    EXPECT_EQ(frames().size(), before + 1);
    for (const auto& frame : firstFrames)
        EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(area.isNull());
    EXPECT_TRUE(splitter.isNull());
    EXPECT_TRUE(inner.isNull());
    ASSERT_FALSE(editor.isNull()) << "views are kept";
    EXPECT_EQ(cfg::viewInstance("patt"), editor.data());
    EXPECT_NE(frameOf(editor), nullptr);
    // The side panel went back to its designed place.
    EXPECT_EQ(form->sidePanel->parentWidget(), form->clientPanel);
    EXPECT_EQ(vn_lcl::align(form->sidePanel), alRight);
    EXPECT_EQ(form->sidePanel->width(), 208);
    const QObjectList& order = form->clientPanel->children();
    EXPECT_LT(order.indexOf(form->sidePanel), order.indexOf(form->toolsSplitter)) << "in its designed order";
    // Slot 1 is cleared together with the panel it held, while slot 4 still holds the side panel
    // from the first run.
    EXPECT_EQ(slot(1), nullptr);
    EXPECT_EQ(slot(4), form->sidePanel) << "slots of earlier runs keep their controls";

    // The same layout again: still one frame.
    loadWithForm();
    EXPECT_EQ(frames().size(), before + 1);
}

// Both entries float, so two frames are made, and destroying the main window takes both frames
// with it.
TEST_F(LayoutTest, FramesGoWithTheMainWindow) {
    const std::size_t before = frames().size();
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"1\" type=\"panl\"/><panel index=\"2\" type=\"side\"/>"
                "</panels>");
    loadWithForm();
    ASSERT_EQ(frames().size(), before + 2);
    form.reset();
    EXPECT_EQ(frames().size(), before);
}

// Slot 0 records the side panel, but its parent and align attributes are not applied, so the panel
// keeps its designed parent.
TEST_F(LayoutTest, AnEntryAtIndexZeroIsNeverReparentedByItself) {
    QWidget* sideParent = form->sidePanel->parentWidget();
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"3\" type=\"panl\"/>"
                "<panel index=\"0\" type=\"side\" parent=\"3\" align=\"right\"/>"
                "</panels>");
    loadWithForm();
    EXPECT_EQ(slot(0), form->sidePanel);
    EXPECT_EQ(form->sidePanel->parentWidget(), sideParent);
}

// A floating entry at index 0 only records the control. The control panel stays in the side panel
// and no frame is made.
TEST_F(LayoutTest, AFloatingEntryAtIndexZeroMakesNoFrame) {
    const std::size_t before = frames().size();
    writeConfig("<audioDriver type=\"nil\"/><panels><panel index=\"0\" type=\"cpl\"/></panels>");
    loadWithForm();
    EXPECT_EQ(frames().size(), before);
    EXPECT_EQ(slot(0), form->controlPanel);
    EXPECT_EQ(form->controlPanel->parentWidget(), form->sidePanel);
}

// Entry 3 would put the side panel into the control panel, which already sits inside the side
// panel, and the second entry 1 names its own slot as parent. Both are refused with a message, and
// the designed parents remain.
TEST_F(LayoutTest, AControlIsNeverPutIntoItself) {
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"side\" parent=\"0\"/>"
                "<panel index=\"2\" type=\"cpl\" parent=\"1\" align=\"top\"/>"
                "<panel index=\"3\" type=\"side\" parent=\"2\"/>"
                "<panel index=\"1\" type=\"side\" parent=\"1\"/>"
                "</panels>");
    loadWithForm();
    EXPECT_TRUE(logged(66, "init: panels: panel [3] cannot be put into itself"));
    EXPECT_TRUE(logged(66, "init: panels: panel [1] cannot be put into itself"));
    EXPECT_EQ(form->sidePanel->parentWidget(), form->clientPanel);
    EXPECT_EQ(form->controlPanel->parentWidget(), form->sidePanel);
}

// An entry without an index takes its child position, and comments and other elements count as
// children. The untyped panel is the fourth child and so gets index 3; its type defaults to a
// plain panel.
TEST_F(LayoutTest, EntryAttributesAndTheirDefaults) {
    writeConfig(
        "<audioDriver type=\"nil\"/><panels>"
        "<panel index=\"0\" type=\"form\"/>"
        "<!-- a comment counts as a child -->"
        "<other/>"
        "<panel parent=\"0\" align=\"bottom\" height=\"77\" width=\"\"/>" // index 3, type panel
        "<panel index=\"1024\" parent=\"0\" align=\"sideways\" x=\"5\" y=\"6\" width=\"70\" height=\"80\"/>"
        "</panels>");
    loadWithForm();
    ASSERT_EQ(program.panels.size(), 5u);
    QWidget* bottom = slot(3);
    ASSERT_NE(bottom, nullptr);
    EXPECT_TRUE(vn_lcl::isExactPanel(bottom));
    EXPECT_EQ(bottom->parentWidget(), form->clientPanel);
    EXPECT_EQ(vn_lcl::align(bottom), alBottom);
    EXPECT_EQ(bottom->height(), 77);
    // Index 1024 lies outside 0 to 1023, so the entry keeps its child position 4, which is why
    // program.panels has five slots.
    EXPECT_TRUE(logged(66, "init: config XML: panel index=[1024] is outside 0..1023 - keeping 4"));
    QWidget* placed = slot(4);
    ASSERT_NE(placed, nullptr);
    // sideways is no known alignment word, so the alignment stays none and the geometry comes
    // straight from x, y, width and height.
    EXPECT_EQ(vn_lcl::align(placed), alNone) << "an unknown word leaves the alignment";
    EXPECT_EQ(placed->geometry(), QRect(5, 6, 70, 80));
    // No entry names slots 1 or 2, so both stay empty.
    EXPECT_EQ(slot(1), nullptr);
    EXPECT_EQ(slot(2), nullptr);
}

// colorIndex 6 makes the load throw ERangeError. The entries before it are placed and slot 2's
// control is made before the throw, entry 3 never gets a slot, and the MIDI input step is never
// reached.
TEST_F(LayoutTest, AColorIndexOutside0To5EndsTheLoading) {
    writeConfig("<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"1\" type=\"panl\" parent=\"0\"/>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"2\" type=\"panl\" parent=\"0\" colorIndex=\"6\"/>"
                "<panel index=\"3\" type=\"panl\" parent=\"0\"/>"
                "</panels>");
    EXPECT_THROW(loadWithForm(), ERangeError);
    EXPECT_NE(slot(2), nullptr);
    EXPECT_EQ(program.panels.size(), 3u);
    // position returns -1 when no message has that text.
    EXPECT_EQ(position("init: midiInput..."), -1);
}

// A colour's hex is stored with its bytes reversed: 405060 becomes 0x605040 and 010203 becomes
// 0x030201. The pass gives exact panels and labels of the window colour 2 and their fonts colour
// 0. Views, buttons and the window itself keep their colours, and the memo's paper takes colour 3.
TEST_F(LayoutTest, TheColourPassPaintsExactPanelsAndLabelsOfTheWindow) {
    writeConfig("<colors><c index=\"0\" hex=\"010203\"/><c index=\"2\" hex=\"405060\"/>"
                "<c index=\"3\" hex=\"708090\"/></colors>"
                "<audioDriver type=\"nil\"/><panels>"
                "<panel index=\"0\" type=\"form\"/>"
                "<panel index=\"1\" type=\"panl\" parent=\"0\" colorIndex=\"5\"/>"
                "<panel index=\"2\" type=\"sequ\" parent=\"1\" colorIndex=\"5\"/>"
                "</panels>");
    // The button's colour is read before loading, to show that the pass leaves it unchanged.
    const TColor buttonColour = form->playButt->Color();
    loadWithForm();
    const TColor grey = 0x605040;
    EXPECT_EQ(form->toolsPanel->Color(), grey);
    EXPECT_EQ(form->sidePanel->Color(), grey);
    EXPECT_EQ(form->syncLabelInt->Color(), grey);
    EXPECT_EQ(form->syncLabelInt->Font().Color, 0x030201u);
    EXPECT_EQ(form->InfoLabel1->Color(), grey);
    auto* plain = static_cast<Tvn_panel*>(slot(1));
    EXPECT_EQ(plain->Color(), grey) << "a plain panel owned by the window";
    // Slot 2 holds a sequ view, which keeps the colour from its colorIndex 5.
    EXPECT_EQ(static_cast<Tvn_panel*>(slot(2))->Color(), vn_utils::COL[5]) << "views are no plain panels";
    EXPECT_EQ(form->playButt->Color(), buttonColour) << "buttons are no panels";
    EXPECT_EQ(form->clientPanel->Color(), vn_utils::COL[3]) << "the window's own colour";
    EXPECT_EQ(form->SynMemo1->paper(), QColor(0x70, 0x80, 0x90));
}

// The check marks follow the loaded settings. When an attribute is left out, showParamNames and
// rainbowLink are cleared but drawOsc is set again.
TEST_F(LayoutTest, MenuCheckMarksFollowTheSettings) {
    form->drawOscMenuItem1->setChecked(true);
    writeConfig("<guiSettings><pattern showParamNames=\"true\"/>"
                "<machine rainbowLink=\"true\" drawOsc=\"false\"/></guiSettings><audioDriver type=\"nil\"/>");
    loadWithForm();
    EXPECT_TRUE(form->showPatParamNameMenuItem1->isChecked());
    EXPECT_TRUE(form->RainbowMenuItem1->isChecked());
    EXPECT_FALSE(form->drawOscMenuItem1->isChecked());

    writeConfig("<guiSettings><pattern/><machine/></guiSettings><audioDriver type=\"nil\"/>");
    loadWithForm();
    EXPECT_FALSE(form->showPatParamNameMenuItem1->isChecked());
    EXPECT_FALSE(form->RainbowMenuItem1->isChecked());
    EXPECT_TRUE(form->drawOscMenuItem1->isChecked());
}

// Counts the notifications a message window receives.
class NotificationCounter : public QObject {
public:
    // Event filter on the form: it counts MIDI input notifications and returns false, so every
    // event still reaches the form.
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == vn_midi_io::MIDI_INPUT_NOTIFY)
            ++count;
        return false;
    }
};

// An open MIDI input notifies its message window once per message and leaves the messages queued.
// The handler is not called, and MessageCount reads 2 after two injected messages.
TEST_F(LayoutTest, MidiInputNotifiesTheMainWindowAndLeavesTheQueueToTheHeartbeat) {
    // A single test device named Keys, with the second list empty.
    vn_midi_io::TestDevices devices({"Keys"}, {});
    int handled = 0;
    cfg::setMidiInputHandler([&handled](QObject*) { ++handled; });
    NotificationCounter counter;
    form->installEventFilter(&counter);
    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"true\" driverIndex=\"0\"/>");
    loadWithForm();
    ASSERT_TRUE(program.midiIn && program.midiIn->isOpen());
    EXPECT_EQ(program.midiIn->MessageWindow.data(), form.get());
    // A three-byte message and a one-byte message are injected into device 0.
    ASSERT_TRUE(devices.inject(0, {0x90, 60, 100}));
    ASSERT_TRUE(devices.inject(0, {0xFC}));
    // The events posted to the MIDI input object are processed before the filter is removed, so
    // the counter sees both notifications.
    QCoreApplication::sendPostedEvents(program.midiIn.get());
    form->removeEventFilter(&counter);
    EXPECT_EQ(counter.count, 2);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(program.midiIn->MessageCount(), 2u);
}

} // namespace

// The main window: designed layout, transport buttons, actions and menus, and
// the small handlers it owns.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_fake_socket.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_splash.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds the text of every message box raised while a test runs, in order. The fixture constructor
// clears it, so each test starts with an empty record.
std::vector<std::string> boxes;
// Takes the place of the real message-box handler. It keeps only the text, ignores the caption and
// flags, and answers IDOK, so no box waits for a user.
int recordBox(std::string_view text, std::string_view, int) {
    boxes.emplace_back(text);
    return vn_messagebox::IDOK;
}

// Gives each test a freshly built main window on top of the engine test base. The box handler is
// installed before the form is constructed, so boxes raised during construction are recorded too.
// The program folder gets a "Gear" folder before the form is built.
class MainWindow : public vn_test::EngineTest {
protected:
    MainWindow() {
        boxes.clear();
        vn_messagebox::setHandler(&recordBox);
        programFolder.makeFolder("Gear");
        // With false the splash stays hidden. The splash test below shows that true makes it
        // visible.
        form = std::make_unique<Tvantle_form>(false);
        // Keeps the form's periodic timer from firing while a test processes events. The timer
        // would otherwise refresh views and state in the middle of the checks.
        form->updateTimer->setEnabled(false);
    }
    // The form is destroyed before the program is reset, because destroying it touches program
    // state: it stops rendering, closes the driver and clears program().form and
    // program().splashForm. The handler is removed last, so boxes raised during teardown still
    // reach recordBox.
    ~MainWindow() override {
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
    }

    // Replaces the program's song with an empty one and returns it. The reference stays valid only
    // until program().song is reset or replaced.
    Tvn_song& newProgramSong() {
        vantle_gui::program().song = std::make_unique<Tvn_song>();
        return *vantle_gui::program().song;
    }

    std::unique_ptr<Tvantle_form> form;
};

// Maps the widget's top-left corner into the ancestor's coordinates and keeps its size. This lets
// nested positions be compared with the designed layout regardless of which panels lie in between.
QRect geometryIn(QWidget* widget, QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Shows the window and processes pending events first, so layouts and splitters have given every
// child its final geometry before any rectangle is read.
TEST_F(MainWindow, DesignedControlsAreLaidOutLikeTheDesign) {
    form->show();
    QCoreApplication::processEvents();
    QWidget* client = form->centralWidget();
    ASSERT_EQ(client, form->clientPanel);
    EXPECT_EQ(client->size(), QSize(739, 527));
    EXPECT_EQ(form->windowTitle().toStdString(), "Vantle GUI v0.01 R78 2005-11-28-advent");

    // The 20-pixel status bar sits at the bottom of the 527-pixel client, so its top is 527 − 20 =
    // 507, which is also the height left for the panels above it.
    EXPECT_EQ(geometryIn(form->StatusBar1, client), QRect(0, 507, 739, 20));
    EXPECT_EQ(form->statusText().toStdString(), "Loading...");
    // The 208-pixel side panel is right-aligned: 739 − 208 = 531. The 6-pixel splitter sits just
    // left of it at 531 − 6 = 525, and its minimum size keeps the side panel at 208.
    EXPECT_EQ(geometryIn(form->sidePanel, client), QRect(531, 0, 208, 507));
    EXPECT_EQ(geometryIn(form->toolsSplitter, client), QRect(525, 0, 6, 507));
    EXPECT_EQ(form->toolsSplitter->MinSize, 208);

    QWidget* side = form->sidePanel;
    EXPECT_EQ(geometryIn(form->controlPanel, side), QRect(0, 0, 208, 168));
    // The tools panel (112) and info panel (56) stack to fill the 168-pixel control panel. The
    // info panel in turn holds the label (32), VU bar (16) and CPU bar (8), which sum to its 56.
    EXPECT_EQ(geometryIn(form->toolsPanel, side), QRect(0, 0, 208, 112));
    EXPECT_EQ(geometryIn(form->infoPanel, side), QRect(0, 112, 208, 56));
    EXPECT_EQ(geometryIn(form->InfoLabel1, side), QRect(0, 112, 208, 32));
    EXPECT_EQ(geometryIn(form->vuProgress1, side), QRect(0, 144, 208, 16));
    EXPECT_EQ(geometryIn(form->cpuLoadProgress1, side), QRect(0, 160, 208, 8));
    // The song-info memo takes what is left between the control panel and the 144-pixel console:
    // 507 − 168 − 144 = 195 pixels tall.
    EXPECT_EQ(geometryIn(form->SynMemo1, side), QRect(0, 168, 208, 507 - 168 - 144));
    EXPECT_EQ(geometryIn(form->consoleMemo, side), QRect(0, 507 - 144, 208, 144));

    EXPECT_EQ(form->syncLabelInt->geometry(), QRect(4, 84, 48, 24));
    EXPECT_EQ(form->syncLabelInt->Caption(), "int");
    EXPECT_EQ(form->syncLabelExt->geometry(), QRect(56, 84, 48, 24));
    EXPECT_EQ(form->syncLabelExt->Hint(), "External Clock (Click for Synching, Ctrl+Alt+Click for BPM-TAP)");
    EXPECT_EQ(form->InfoLabel1->Caption(), "Time Info");

    struct Spin {
        QSpinBox* edit;
        QRect geometry;
        int minimum, maximum, value;
        const char* hint;
    };
    // Each spin box sits in the tools panel's third row, at x = 4, 56, 108 and 160. SCOPED_TRACE
    // tags any failure with the row's hint so the failing box can be identified.
    for (const Spin& s : {Spin{form->MeasSpinEdit1, {4, 60, 48, 20}, 1, 32, 4, "Beats per Measure"},
                          Spin{form->RPBSpinEdit1, {56, 60, 48, 20}, 1, 64, 4, "Rows per Beat"},
                          Spin{form->TPRSpinEdit1, {108, 60, 48, 20}, 1, 64, 2, "Subticks (Ticks per Row)"},
                          Spin{form->BPMSpinEdit1, {160, 60, 48, 20}, 1, 512, 100, "Beats per Minute"}}) {
        SCOPED_TRACE(s.hint);
        EXPECT_EQ(s.edit->parentWidget(), form->toolsPanel);
        EXPECT_EQ(s.edit->geometry(), s.geometry);
        EXPECT_EQ(s.edit->minimum(), s.minimum);
        EXPECT_EQ(s.edit->maximum(), s.maximum);
        EXPECT_EQ(s.edit->value(), s.value);
        EXPECT_EQ(s.edit->toolTip().toStdString(), s.hint);
    }
    EXPECT_EQ(form->vuProgress1->maximum(), 100);
    EXPECT_EQ(form->SynMemo1->text().toStdString(), "Song Info");
    EXPECT_TRUE(form->consoleMemo->isReadOnly());
    EXPECT_EQ(form->consoleMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Before any Update Speed item is chosen, the timer runs at 1000 ms and carries tag 0.
    EXPECT_EQ(form->updateTimer->Interval(), 1000);
    EXPECT_EQ(form->updateTimer->Tag, 0);
}

// Checks that the form's component-ownership list holds each designed control, not just its Qt
// parent chain, so these controls go away with the form.
TEST_F(MainWindow, DesignedPanelsAndLabelsAreOwnedByTheWindow) {
    const std::vector<QObject*> owned = vn_lcl::ownedComponents(form.get());
    for (QObject* control : std::initializer_list<QObject*>{
             form->sidePanel, form->controlPanel, form->toolsPanel, form->infoPanel, form->InfoLabel1,
             form->syncLabelInt, form->syncLabelExt, form->playButt}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_NE(std::find(owned.begin(), owned.end(), control), owned.end());
    }
}

// The transport buttons form two rows of four, 48×24 pixels each, at x = 4, 56, 108 and 160 (a
// 52-pixel step) and y = 4 and 32. The first row toggles; the second row are plain push buttons.
TEST_F(MainWindow, TransportButtons) {
    struct Button {
        Tvn_gui_button* button;
        const char* caption;
        int left, top;
        bool checkable;
        const char* hint;
    };
    const std::vector<Button> buttons = {
        {form->playButt, "play", 4, 4, true, ""},
        {form->recButt, "rec", 56, 4, true, "Record Controller Moves to Patterns"},
        {form->agcButt, "AGC", 108, 4, true, "Toggle Automatic Gain Control"},
        {form->panicButt, "panic", 160, 4, true, "Toggle Sound Rendering"},
        {form->delayButt, "< delay", 4, 32, false, "Delay a bit (Shift = more)"},
        {form->skipButt, "skip >", 56, 32, false, "Skip a little (Shift = more)"},
        {form->prevButt, "prev", 108, 32, false, "Prev. Measure (Shift = 2x, Ctrl=Beat)"},
        {form->nextButt, "next", 160, 32, false, "Next Measure (Shift = 2x, Ctrl=Beat)"},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.caption);
        ASSERT_NE(b.button, nullptr);
        EXPECT_EQ(b.button->parentWidget(), form->toolsPanel);
        EXPECT_EQ(b.button->Caption(), b.caption);
        EXPECT_EQ(b.button->geometry(), QRect(b.left, b.top, 48, 24));
        EXPECT_EQ(b.button->Checkable(), b.checkable);
        EXPECT_EQ(b.button->Hint(), b.hint);
        // Only the play button has hints switched off, which matches its empty hint.
        EXPECT_EQ(b.button->ShowHint(), b.button != form->playButt);
        EXPECT_FALSE(b.button->isHidden());
    }
}

// The table's order must match the form's action list index by index. Adding or moving an action
// therefore changes this table as well as the menus.
TEST_F(MainWindow, ActionsHaveTheirCaptionsAndShortcuts) {
    struct Action {
        QAction* action;
        const char* name;
        const char* caption;
        const char* shortcut;
    };
    const std::vector<Action> actions = {
        {form->NewAction1, "NewAction1", "&New", "Ctrl+N"},
        {form->openAction, "openAction", "&Open", "Ctrl+O"},
        {form->mergeAction, "mergeAction", "&Merge a song", ""},
        {form->saveAsAction, "saveAsAction", "&Save As", "Ctrl+S"},
        {form->quitAction, "quitAction", "&Quit Vantle", "Shift+Alt+Backspace"},
        {form->playAction, "playAction", "&Play", "F5"},
        {form->stopAction, "stopAction", "&Stop", "F8"},
        {form->recAction, "recAction", "&Record", "F7"},
        {form->panicAction, "panicAction", "Pa&nic!", "F12"},
        {form->speedDelayAction, "speedDelayAction", "Speed Delay", ""},
        {form->speedSkipAction, "speedSkipAction", "Speed Skip", ""},
        {form->speedTapAction, "speedTapAction", "speedTapAction", ""},
        {form->speedStartAction, "speedStartAction", "speedStartAction", ""},
        {form->goPatternAction, "goPatternAction", "Go to &Pattern", "F2"},
        {form->goMachineviewAction, "goMachineviewAction", "Go to &Machine View", "F3"},
        {form->goSequenceAction, "goSequenceAction", "Go to &Sequence", "F4"},
        {form->ConfigAction1, "ConfigAction1", "&Config", "Ctrl+Alt+C"},
        {form->loadConfigAction1, "loadConfigAction1", "loadConfigAction1", ""},
        {form->helpAboutAction1, "helpAboutAction1", "&About Vantle", ""},
        {form->helpAction1, "helpAction1", "&Help", "F1"},
        {form->helpDonatorsAction1, "helpDonatorsAction1", "&List of Donators", "Shift+F1"},
    };
    ASSERT_EQ(form->ActionList1.size(), actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& a = actions[i];
        SCOPED_TRACE(a.name);
        ASSERT_NE(a.action, nullptr);
        EXPECT_EQ(form->ActionList1[i], a.action);
        EXPECT_EQ(a.action->objectName().toStdString(), a.name);
        EXPECT_EQ(a.action->text().toStdString(), a.caption);
        // The expected shortcut is parsed from its portable text, so an empty string yields an
        // empty sequence, meaning the action has no shortcut.
        EXPECT_EQ(a.action->shortcut(), QKeySequence(QString::fromLatin1(a.shortcut)));
    }
    EXPECT_EQ(form->speedDelayAction->toolTip().toStdString(), "Delay a bit (for synchronizing)");
    EXPECT_EQ(form->speedSkipAction->toolTip().toStdString(), "Skip a little further (for synchronizing)");
}

// Lists the captions of the given actions in order, with accelerator ampersands kept.
std::vector<std::string> texts(const QList<QAction*>& actions) {
    std::vector<std::string> result;
    for (QAction* action : actions)
        result.push_back(action->text().toStdString());
    return result;
}

// Compares each menu's entries by caption in display order. Submenus such as Metronome and Update
// Speed appear in their parent as the caption of their menu action.
TEST_F(MainWindow, MenusInTheirOrder) {
    EXPECT_EQ(texts(form->menuBar()->actions()),
              (std::vector<std::string>{"&File", "&Control", "&View", "&Tools"}));
    EXPECT_EQ(texts(form->fileMenu->actions()),
              (std::vector<std::string>{"&New", "&Open", "&Merge a song", "&Save As", "&Quit Vantle"}));
    EXPECT_EQ(texts(form->controlMenu->actions()),
              (std::vector<std::string>{"&Play", "&Stop", "&Record", "Pa&nic!", "&Metronome"}));
    EXPECT_EQ(texts(form->metronomeMenu->actions()), (std::vector<std::string>{"&Off", "&Beep", "&Wave"}));
    EXPECT_EQ(texts(form->viewMenu->actions()),
              (std::vector<std::string>{"Go to &Pattern", "Go to &Machine View", "Go to &Sequence",
                                        "&Update Speed", "(Machine View) Draw &Osc's",
                                        "(Machine View) &Rainbow Link", "(Pattern View) Show Param &Names"}));
    EXPECT_EQ(texts(form->updateSpeedMenu->actions()),
              (std::vector<std::string>{"&5 fps", "&10 fps", "&20 fps", "&30 fps", "&40 fps"}));
    EXPECT_EQ(texts(form->toolsMenu->actions()),
              (std::vector<std::string>{"&Config", "&Ping Socket", "&Respawn (if dead)"}));
    EXPECT_EQ(texts(form->helpMenu->actions()),
              (std::vector<std::string>{"&About Vantle", "&Help", "&List of Donators"}));
    // "&?" stands against the right edge of the menu bar.
    auto* corner = qobject_cast<QMenuBar*>(form->menuBar()->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(texts(corner->actions()), std::vector<std::string>{"&?"});
    // Osc drawing starts checked. The check-item test below relies on this when its first trigger
    // turns the mark off.
    EXPECT_TRUE(form->drawOscMenuItem1->isChecked());
    // PortableText gives the same string on every platform, unlike the native format.
    EXPECT_EQ(form->RainbowMenuItem1->shortcut().toString(QKeySequence::PortableText).toStdString(),
              "Ctrl+Alt+R");
}

// The expected intervals equal 1000 ms divided by each caption's frames per second, rounded down:
// 1000/5 = 200 and 1000/30 = 33.
TEST_F(MainWindow, UpdateSpeedSetsTheHeartbeatInterval) {
    const std::vector<int> expected = {200, 100, 50, 33, 25};
    std::vector<int> told; // what the views' timers are told
    // Used as the connection's context object, so the lambda that captures told is disconnected
    // when receiver is destroyed at the end of the test, before told goes away.
    QObject receiver;
    QObject::connect(&vantle_gui::program(), &vantle_gui::Tvn_program::updateRateChanged, &receiver,
                     [&told](int milliseconds) { told.push_back(milliseconds); });
    ASSERT_EQ(form->updateSpeedItems.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Each item, taken in menu order, sets the stored rate and the form's timer interval, and
        // emits the rate change once; the final comparison of told checks that once.
        form->updateSpeedItems[i]->trigger();
        EXPECT_EQ(vantle_gui::program().settings.updateRate, expected[i]);
        EXPECT_EQ(form->updateTimer->Interval(), expected[i]);
    }
    EXPECT_EQ(told, expected);
}

// An item's position in metronomeItems is the value it stores in the song's METRONOME field. The
// tags run 2, 1, 0 so that every trigger changes the value from the one before.
TEST_F(MainWindow, MetronomeItemsSetTheSongsMetronome) {
    Tvn_song& song = newProgramSong();
    for (int tag : {2, 1, 0}) {
        form->metronomeItems[static_cast<std::size_t>(tag)]->trigger();
        EXPECT_EQ(song.HOSTINFO.METRONOME, tag);
    }
    // Without a song the items do nothing.
    vantle_gui::program().song.reset();
    // With no song the trigger must simply return; the test passes by not crashing.
    form->metronomeItems[2]->trigger();
}

// Each trigger flips the item's mark, and the matching setting follows the mark, not the other way
// round.
TEST_F(MainWindow, CheckItemsFollowTheirMarks) {
    Tvn_gui_settings& settings = vantle_gui::program().settings;
    settings.drawOsc = true;
    form->drawOscMenuItem1->trigger();
    EXPECT_FALSE(form->drawOscMenuItem1->isChecked());
    EXPECT_FALSE(settings.drawOsc);
    form->drawOscMenuItem1->trigger();
    EXPECT_TRUE(form->drawOscMenuItem1->isChecked());
    EXPECT_TRUE(settings.drawOsc);

    // One trigger turns the rainbow link on, so it starts off in a fresh program.
    form->RainbowMenuItem1->trigger();
    EXPECT_TRUE(settings.rainbowLink);
    form->showPatParamNameMenuItem1->trigger();
    EXPECT_TRUE(settings.showParamNames);
    form->showPatParamNameMenuItem1->trigger();
    EXPECT_FALSE(settings.showParamNames);
}

TEST_F(MainWindow, GoToActionsFocusExistingViewsOnly) {
    // No views: nothing happens, nothing is reported.
    form->goPatternAction->trigger();
    form->goMachineviewAction->trigger();
    form->goSequenceAction->trigger();
    // No Go To action reports anything at the level this helper collects when the program has no
    // views.
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    form->show();
    QWidget pattern(form->clientPanel);
    pattern.setFocusPolicy(Qt::StrongFocus);
    pattern.setGeometry(0, 0, 100, 0);
    pattern.hide();
    vantle_gui::program().patView = &pattern;
    form->goPatternAction->trigger();
    EXPECT_TRUE(pattern.isHidden()) << "a pattern editor of zero height is left alone";

    // Once the editor has a height, the action shows it.
    pattern.setGeometry(0, 0, 100, 50);
    form->goPatternAction->trigger();
    EXPECT_FALSE(pattern.isHidden());

    QWidget machines(form->clientPanel);
    machines.hide();
    vantle_gui::program().machView = &machines;
    form->goMachineviewAction->trigger();
    EXPECT_FALSE(machines.isHidden());
    // Both widgets live on this test's stack while the program outlives the test, so the pointers
    // are cleared before the widgets are destroyed.
    vantle_gui::program().patView = nullptr;
    vantle_gui::program().machView = nullptr;
}

TEST_F(MainWindow, PingChecksTheCurrentMachine) {
    // No machine selected: a plain line, no box.
    form->PingMenuItem1->trigger();
    // Without a selection, Ping writes one plain level-20 line and nothing above it, so no box
    // appears.
    EXPECT_EQ(log.textsAtLeast(21), std::vector<std::string>{});
    EXPECT_EQ(log.count(20, "no machine selected"), 1);
    log.clear();

    Tvn_song& song = newProgramSong();
    song.emptySong(true);
    // With the emptied song, index 1 is handled the same as no selection.
    vantle_gui::program().currentMachine = 1;
    form->PingMenuItem1->trigger();
    EXPECT_EQ(log.textsAtLeast(21), std::vector<std::string>{});
    EXPECT_EQ(log.count(20, "no machine selected"), 1);
    log.clear();

    // Index 0 is the master, which has no socket; that case is reported at a level high enough for
    // textsAtLeast(66).
    vantle_gui::program().currentMachine = 0; // the master has no socket
    form->PingMenuItem1->trigger();
    EXPECT_EQ(log.textsAtLeast(66), std::vector<std::string>{"Socket has no ping()!"});
}

TEST_F(MainWindow, PingAnswersWithTheSocketsPong) {
    // The fake socket answers for machines created while it exists, and it records each call so
    // the ping argument can be read back.
    vn_test::FakeSocket socket;
    Tvn_song& song = newProgramSong();
    song.MACHINES->Add(MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/Pinger"));
    // The generator was just added, so it is the last machine: index NUM − 1.
    vantle_gui::program().currentMachine = song.MACHINES->NUM - 1;
    log.clear();
    form->PingMenuItem1->trigger();
    const std::vector<std::string> lines = log.textsAtLeast(80);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<vn_test::FakeCall> pings = socket.callsNamed("ping");
    ASSERT_EQ(pings.size(), 1u);
    // The ping value lies in 0..32766, and the pong is that value plus one. A ping of 10 logs the
    // four-digit hex of 10, and the pong logs that of 11.
    EXPECT_GE(pings[0].a, 0);
    EXPECT_LE(pings[0].a, 32766);
    EXPECT_EQ(lines[0], "Ping [" + vn_utils::intToHex(pings[0].a, 4) + "]");
    EXPECT_EQ(lines[1], "Pong [" + vn_utils::intToHex(pings[0].a + 1, 4) + "]");
}

TEST_F(MainWindow, RespawnStopsReloadsAndRestoresTheFlags) {
    // A configuration naming a driver of type "nil" with a 512-frame buffer, so the reload can
    // open a driver without audio hardware.
    programFolder.writeFile(
        "Vantle_config.xml",
        "<?xml version=\"1.0\"?>\n<vantleConfig><audioDriver type=\"nil\" bufferSize=\"512\"/>"
        "</vantleConfig>\n");
    Tvn_song& song = newProgramSong();
    storeRelaxed(song.HOSTINFO.RENDER, true);
    storeRelaxed(song.HOSTINFO.PLAYING, true);
    // The fake clock records requested sleeps instead of sleeping. It shows that Respawn pauses
    // once, for 500 ms, between stopping and reloading.
    vn_test::FakeClock clock;
    form->RespawnMenuItem1->trigger();
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{500});
    // Render and play flags that were on before Respawn are on again afterwards, and the reloaded
    // driver is open with the configured buffer size.
    EXPECT_TRUE(song.HOSTINFO.RENDER);
    EXPECT_TRUE(song.HOSTINFO.PLAYING);
    EXPECT_EQ(vantle_gui::program().bufferSize, 512);
    ASSERT_NE(vantle_gui::program().audiodriver, nullptr);
    EXPECT_TRUE(vantle_gui::program().audiodriver->open);
    EXPECT_TRUE(log.contains(1, "Stopping playback..."));
    EXPECT_TRUE(log.contains(10, "done!"));
}

TEST_F(MainWindow, ARespawnThatFailsLeavesRenderingOffAndIsReported) {
    // No configuration file: loading fails, the handler ends there.
    Tvn_song& song = newProgramSong();
    storeRelaxed(song.HOSTINFO.RENDER, true);
    storeRelaxed(song.HOSTINFO.PLAYING, true);
    // Setting the wait to 0 avoids a real pause, since no fake clock is installed here.
    form->respawnWaitMs = 0;
    form->RespawnMenuItem1->trigger();
    // Rendering stays off after the failed reload, and the failure ends the handler before
    // "done!". The last high-level report carries the exception text.
    EXPECT_FALSE(song.HOSTINFO.RENDER);
    EXPECT_FALSE(log.contains(10, "done!"));
    const std::vector<std::string> reports = log.textsAtLeast(99);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().starts_with("!!! EXCEPTION  message=[")) << reports.back();
}

TEST_F(MainWindow, ClosingDetachesTheSink) {
    // Installs the GUI sink for log output, so closing can be seen to detach it (onPut back to
    // null).
    vn_utils::onPut.store(&vantle_gui::guiPut);
    form->show();
    form->quitAction->trigger();
    EXPECT_TRUE(form->isHidden());
    EXPECT_EQ(vn_utils::onPut.load(), nullptr);
}

// Checks that destroying the form turns rendering off and closes the driver. The logged lines show
// the shutdown order: the form's own lines first, then closing the driver, then detaching the
// console.
TEST_F(MainWindow, DestructionStopsRenderingBeforeTheDriverCloses) {
    Tvn_song& song = newProgramSong();
    storeRelaxed(song.HOSTINFO.RENDER, true);
    vantle_gui::program().audiodriver = std::make_unique<Tvn_audiodriver>();
    vantle_gui::program().audiodriver->openDriver(0, 256, audiodriver_callback);
    // Clearing the log leaves only the destruction lines for the exact comparison below.
    log.clear();
    form.reset();
    EXPECT_FALSE(song.HOSTINFO.RENDER);
    EXPECT_FALSE(vantle_gui::program().audiodriver->open);
    EXPECT_EQ(vantle_gui::program().form, nullptr);
    EXPECT_EQ(vantle_gui::program().splashForm, nullptr);
    std::vector<std::string> lines;
    for (const vn_test::LogEntry& entry : log.entries())
        lines.push_back(entry.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Tvn_form.onDestroy", "Vantle engine v0.01 R78 2005-12-24-xmas is shutting down...",
                         "Tvantle_form.Close: Good Bye!",
                         "engine-destroy (vantle_destroy): audiodriver.closeDriver...",
                         "engine-destroy (vantle_destroy): Stop custom console (onPut:=nil)..."}));
}

TEST_F(MainWindow, TheSplashShowsTheEngineBanner) {
    // The splash exists as soon as the fixture's form is built. It shows the engine banner, is
    // 358×200, stays on top, and is hidden because the form was built with false.
    TsplashForm* splash = vantle_gui::program().splashForm;
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->status(), vn_utils::ENGINE_ID);
    EXPECT_TRUE(splash->isHidden());
    EXPECT_EQ(splash->size(), QSize(358, 200));
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);

    // A second form built with true makes the program's splash visible. program().splashForm is
    // read again after construction, because the second form may have replaced it.
    Tvantle_form shown(true);
    shown.updateTimer->setEnabled(false);
    TsplashForm* visible = vantle_gui::program().splashForm;
    EXPECT_TRUE(visible->isVisible());
    visible->Image1Click();
    EXPECT_FALSE(visible->isVisible());
}

} // namespace

/*
 * Tests for the parameter view and its window. The fixture builds a song in which machines A and B
 * feed an effect E, and E feeds the master, machine 0. The tests check the panels and sliders the
 * view builds for a machine, and how the view rebuilds when connections change or when a source
 * machine is deleted. A deletion can come with a signal or be found by the next timerTick. They
 * also cover the height from paramWindowHeight, the window from openParamWindow, when the
 * oscilloscope strip is drawn, and which keys are swallowed. Two tests save pictures one folder
 * above the test executable's.
 */
#include "test_vn_input.h"
#include "vantle_gui_paramctrl.h"
#include "vantle_gui_paramview.h"
#include "vn_connection.h"
#include "vn_edit.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_param_fixture.h"
#include "vn_utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Address = std::tuple<int, int, int>; // group, voice, index

class ParamViewTest : public vn_param_test::ParamTest {
protected:
    // Connecting A before B makes A's connection into E number 0 and B's number 1, which the
    // caption checks rely on. The socket calls and log are cleared afterwards, so each test sees
    // only what it causes itself.
    ParamViewTest() {
        vn_test::SongBuilder build(*program.song, programFolder);
        E = build.effect("E");
        build.connect(A, E);
        build.connect(B, E);
        build.connect(E, 0);
        build.finish();
        socket.clearCalls();
        log.clear();
    }
    ~ParamViewTest() override {
        // Deleting a window also deletes other top-level widgets (its sliders' menus).
        std::vector<QPointer<Tvn_form>> forms;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<Tvn_form*>(widget))
                forms.emplace_back(form);
        for (const QPointer<Tvn_form>& form : forms)
            delete form.data();
    }
    std::unique_ptr<Tvn_gui_paramview> view(int machineIndex) {
        // The bounds are set before setMachine, so the sliders are laid out at a width of 320. The
        // view is returned on its own, outside any form.
        auto result = std::make_unique<Tvn_gui_paramview>();
        result->SetBounds(0, 0, 320, 200);
        result->setMachine(&machine(machineIndex));
        return result;
    }
    static std::vector<Address> addresses(const Tvn_gui_paramview& paramView) {
        // Each entry is (group, voice, index) in the order of paramCtrls: group 0 is the
        // connections, group 1 the globals and group 2 the voices.
        std::vector<Address> result;
        for (Tvn_gui_paramctrl* control : paramView.paramCtrls())
            result.emplace_back(control->group(), control->voice(), control->index());
        return result;
    }
    static Tvn_gui_paramview* viewOf(Tvn_form* form) { return form->findChild<Tvn_gui_paramview*>(); }
    // Runs pending deleteLater requests, so QPointers to closed windows read null straight away.
    static void deleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // A picture of the window, as shown, in the build folder.
    static void savePicture(Tvn_form* form, const char* name) {
        // The layout is realigned and the view and every control are repainted, so grab() shows
        // the current state. canonicalFilePath resolves the "..".
        vn_lcl::realign(form);
        viewOf(form)->Repaint();
        for (Tvn_gui_paramctrl* control : viewOf(form)->paramCtrls())
            control->Repaint();
        const QString folder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
        const QString path = folder + "/" + name;
        ASSERT_TRUE(form->grab().save(path));
        std::cout << "picture: " << path.toStdString() << "\n";
    }

    int E = 0;
};

TEST_F(ParamViewTest, PanelsForConnectionsGlobalsAndVoices) {
    auto paramView = view(E);
    EXPECT_EQ(paramView->panelCaptions(),
              (std::vector<std::string>{"cons #0 - " + machine(A).NAME, "cons #1 - " + machine(B).NAME,
                                        "globals", "voices #0", "voices #1"}));
    // The note has no state flag: one slider per voice.
    EXPECT_EQ(addresses(*paramView), (std::vector<Address>{{0, 0, 0},
                                                           {0, 0, 1},
                                                           {0, 1, 0},
                                                           {0, 1, 1},
                                                           {1, 0, 0},
                                                           {1, 0, 1},
                                                           {1, 0, 2},
                                                           {2, 0, 0},
                                                           {2, 1, 0}}));
    // With 5 panels, 9 sliders and the frame this gives 5·24 + 9·16 + 64 = 328.
    EXPECT_EQ(paramView->contentHeight(), 5 * 24 + 9 * 16 + 64);
    // Each slider sits below the one before, as wide as the list.
    int y = 0;
    for (Tvn_gui_paramctrl* control : paramView->paramCtrls()) {
        EXPECT_GT(control->Top(), y);
        EXPECT_EQ(control->Width(), paramView->scrollBox()->viewport()->width());
        y = control->Top();
    }

    // The master: its globals (no state flag) and its connections; a source that
    // names no machine gives an empty name.
    machine(0).CONS->ITEM[0]->FROMMACHINE = 99;
    // Connection 0 of the master now has source index 99, so its caption ends in an empty name.
    auto master = view(0);
    EXPECT_EQ(master->panelCaptions(), (std::vector<std::string>{"cons #0 - ", "cons #1 - " + machine(B).NAME,
                                                                 "cons #2 - " + machine(E).NAME, "globals"}));
    // 3 connections with 2 sliders each, plus 3 global sliders, makes 9.
    EXPECT_EQ(master->paramCtrls().size(), 3u * 2u + 3u);
    // A generator has no connections.
    EXPECT_EQ(view(A)->panelCaptions(), (std::vector<std::string>{"globals", "voices #0", "voices #1"}));
}

TEST_F(ParamViewTest, TheSlidersFollowTheConnections) {
    auto paramView = view(E);
    // This removes E's connection 0, which comes from A. B's connection moves into slot 0 once the
    // signal rebuilds the view.
    ASSERT_TRUE(vn_edit::disconnectAt(*program.song, E, 0));
    emit program.connectionsChanged(&machine(E));
    EXPECT_EQ(paramView->panelCaptions().front(), "cons #0 - " + machine(B).NAME);
    // 2 slider rows for the one remaining connection, 3 globals and 2 voices.
    EXPECT_EQ(paramView->paramCtrls().size(), 2u + 3u + 2u);
    // Another machine's change leaves the list alone.
    emit program.connectionsChanged(&machine(0));
    EXPECT_EQ(paramView->paramCtrls().size(), 7u);
}

// For each connection panel's amplitude slider, the name of the machine whose
// connection into `target` it moves (empty: none).
std::vector<std::string> drivenSources(const Tvn_gui_paramview& paramView, Tvn_machine& target) {
    const Tvn_machines& machines = *vantle_gui::program().song->MACHINES;
    std::vector<std::string> result;
    for (Tvn_gui_paramctrl* control : paramView.paramCtrls()) {
        // Only the amplitude slider of each connection panel is pressed: group 0, index 0.
        if (control->group() != 0 || control->index() != 0)
            continue;
        // Every MULT is reset to 1 before each press. After Home, a connection whose MULT reads 0
        // is then one this slider moved.
        for (std::int32_t c = 0; c < target.CONS->NUM; ++c)
            target.CONS->ITEM[static_cast<std::size_t>(c)]->MULT.store(1.0f);
        vn_test_input::key(control, Qt::Key_Home);
        std::string moved;
        for (std::int32_t c = 0; c < target.CONS->NUM; ++c) {
            const Tvn_connection& connection = *target.CONS->ITEM[static_cast<std::size_t>(c)];
            if (connection.MULT.load() == 0.0f)
                moved += machines.ITEM.at(static_cast<std::size_t>(connection.FROMMACHINE))->NAME;
        }
        result.push_back(moved);
    }
    return result;
}

TEST_F(ParamViewTest, DeletingASourceRebuildsTheWindowsThatNamedIt) {
    machine(A).NAME = "Bass";
    machine(B).NAME = "Lead";
    machine(E).NAME = "Chorus";
    QPointer<Tvn_form> master = openParamWindow(0, QPoint(0, 0), nullptr);
    QPointer<Tvn_form> effect = openParamWindow(E, QPoint(0, 0), nullptr);
    QPointer<Tvn_form> lead = openParamWindow(B, QPoint(0, 0), nullptr);
    ASSERT_TRUE(master && effect && lead);
    ASSERT_EQ(viewOf(master)->panelCaptions(),
              (std::vector<std::string>{"cons #0 - Bass", "cons #1 - Lead", "cons #2 - Chorus", "globals"}));
    // If the Lead window were rebuilt, this slider would be deleted and the QPointer would read
    // null.
    const QPointer<Tvn_gui_paramctrl> leadSlider = viewOf(lead)->paramCtrls().front();

    // Chorus's connection into the master moves into the slot of Bass's.
    ASSERT_TRUE(vantle_gui::deleteMachine(program, A));
    deleteDeferred();
    ASSERT_TRUE(master && effect && lead);
    // After A is removed, Chorus sits at machine index 1, as the next line checks.
    const int chorus = 1;
    ASSERT_EQ(machine(chorus).NAME, "Chorus");
    EXPECT_EQ(viewOf(master)->panelCaptions(),
              (std::vector<std::string>{"cons #0 - Chorus", "cons #1 - Lead", "globals"}));

    savePicture(master, "parameter_window_after_delete.png");

    // After the rebuild, slider 0 must drive Chorus's connection and slider 1 Lead's. Captions
    // alone would not show a slider still bound to the old slot.
    EXPECT_EQ(drivenSources(*viewOf(master), machine(0)), (std::vector<std::string>{"Chorus", "Lead"}));
    EXPECT_EQ(viewOf(effect)->panelCaptions().front(), "cons #0 - Lead");
    EXPECT_EQ(drivenSources(*viewOf(effect), machine(chorus)), std::vector<std::string>{"Lead"});
    // A window that named no deleted machine keeps its sliders.
    EXPECT_TRUE(leadSlider);

    // Gone without a signal: the next tick rebuilds the window.
    ASSERT_TRUE(vn_edit::deleteMachine(*program.song, chorus));
    viewOf(master)->timerTick();
    EXPECT_EQ(viewOf(master)->panelCaptions(), (std::vector<std::string>{"cons #0 - Lead", "globals"}));
    EXPECT_EQ(drivenSources(*viewOf(master), machine(0)), std::vector<std::string>{"Lead"});
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(ParamViewTest, TheHeightFitsTheScreen) {
    struct Case {
        int content, screen, expected;
    } cases[] = {
        {100 * 16 + 5 * 24 + 64, 768, 640}, // 100 sliders: the list scrolls
        {200, 768, 264},
        {576, 768, 640},
        {575, 768, 639},
        {0, 100, 32}, // never below the frame's minimum
        {-500, 768, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.content) + " on " + std::to_string(c.screen));
        EXPECT_EQ(paramWindowHeight(c.content, c.screen), c.expected);
    }
}

TEST_F(ParamViewTest, OpeningAWindow) {
    QPointer<Tvn_form> form = openParamWindow(E, QPoint(40, 30), nullptr);
    ASSERT_TRUE(form);
    Tvn_gui_paramview* paramView = viewOf(form);
    ASSERT_NE(paramView, nullptr);
    EXPECT_EQ(form->Caption(), machine(E).NAME + " - Parameters");
    EXPECT_EQ(form->captionPanel->Caption(), form->Caption());
    EXPECT_EQ(form->captionPanel->Color(), machine(E).COL);
    EXPECT_EQ(form->clientPanel->Color(), machine(E).COL);
    EXPECT_EQ(form->closeLabel->Color(), machine(E).COL);
    EXPECT_EQ(form->Left(), 40);
    EXPECT_EQ(form->Top(), 30);
    // The expected height is computed from the view's own content height and the screen the form
    // is on, so it holds on any display.
    EXPECT_EQ(form->Height(),
              paramWindowHeight(paramView->contentHeight(), form->screen()->geometry().height()));
    EXPECT_TRUE(form->isVisible());

    // Gaining the focus makes its machine the current one.
    program.currentMachine = 0;
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(paramView, &focus);
    EXPECT_EQ(program.currentMachine, E);

    // An index that names no machine opens nothing.
    EXPECT_EQ(openParamWindow(9, QPoint(), nullptr), nullptr);
    EXPECT_EQ(log.count(66, "dblclicked on nil-machine"), 1);
}

TEST_F(ParamViewTest, TheWindowClosesWhenItsMachineGoes) {
    QPointer<Tvn_form> deleted = openParamWindow(B, QPoint(), nullptr);
    QPointer<Tvn_form> replaced = openParamWindow(A, QPoint(), nullptr);
    QPointer<Tvn_form> silent = openParamWindow(E, QPoint(), nullptr);
    QPointer<Tvn_form> master = openParamWindow(0, QPoint(), nullptr);
    ASSERT_TRUE(vantle_gui::deleteMachine(program, B));
    deleteDeferred();
    // Only the window of the machine deleted through vantle_gui closes; the others stay open.
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(replaced && silent && master);

    // Gone without a signal: the next tick closes it.
    const std::int32_t e = vn_binding::machineIndex(program.song.get(), viewOf(silent)->machine());
    ASSERT_TRUE(vn_edit::deleteMachine(*program.song, e));
    // Both views tick. Silent's view finds its machine gone and closes, while the master's view
    // only rebuilds and stays open.
    viewOf(silent)->timerTick();
    viewOf(master)->timerTick();
    deleteDeferred();
    EXPECT_FALSE(silent);
    ASSERT_TRUE(master);

    // Replacing the machines closes every window still open, the master's included.
    emit program.machinesAboutToBeReplaced();
    deleteDeferred();
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(master);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(ParamViewTest, TheStripIsDrawnOnlyWithOscillatorsAndABufferSize) {
    struct Case {
        bool drawOsc;
        std::uint16_t bufferSize;
        bool drawn;
    } cases[] = {{true, 256, true}, {true, 0, false}, {false, 256, false}};
    machine(E).COL = 0x3060A0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.drawOsc) + " " + std::to_string(c.bufferSize));
        program.settings.drawOsc = c.drawOsc;
        program.song->HOSTINFO.BUFFERSIZE = c.bufferSize;
        auto paramView = view(E);
        paramView->Repaint();
        const QImage& image = paramView->Image();
        EXPECT_EQ(vn_canvas::fromPixel(image.pixel(2, 2)), c.drawn ? machine(E).COL : vn_utils::COL[3]);
        paramView->timerTick();
    }
}

TEST_F(ParamViewTest, ScrollKeysAreSwallowedAndTheWheelIsOnlyLogged) {
    auto paramView = view(E);
    std::string typed;
    paramView->OnKeyPress = [&](QObject*, char& key) { typed += key; };
    // Space, Home, Up and Right are swallowed before OnKeyPress; only "a" reaches the handler.
    for (const auto& [qtKey, text] : std::vector<std::pair<int, QString>>{{Qt::Key_Space, " "},
                                                                          {Qt::Key_Home, ""},
                                                                          {Qt::Key_Up, ""},
                                                                          {Qt::Key_A, "a"},
                                                                          {Qt::Key_Right, ""}})
        vn_test_input::key(paramView.get(), qtKey, Qt::NoModifier, text);
    EXPECT_EQ(typed, "a");
    vn_test_input::wheel(paramView.get(), QPoint(10, 10), 120);
    EXPECT_EQ(log.count(1, "paramView received MouseWheel message"), 1);
}

TEST_F(ParamViewTest, PictureOfAParameterWindow) {
    program.settings.drawOsc = true;
    program.song->HOSTINFO.BUFFERSIZE = 512;
    program.song->HOSTINFO.SAMPLESPERTICK = 512;
    // 1024 samples of a sine with amplitude 20000 and period about 126 samples give the strip a
    // visible wave.
    for (std::size_t i = 0; i < 1024; ++i)
        (*machine(E).BUFOUT)[i] = static_cast<float>(20000.0 * std::sin(static_cast<double>(i) * 0.05));
    // Group 1 is the globals, so this sets global parameter 0 of voice 0 to 700 and moves its
    // slider off the start.
    machine(E).setParam(1, 0, 0, 700);
    machine(A).NAME = "Bass";
    machine(B).NAME = "Lead";
    machine(E).NAME = "Reverb";
    Tvn_form* form = openParamWindow(E, QPoint(0, 0), nullptr);
    ASSERT_NE(form, nullptr);
    form->setWidth(300);
    savePicture(form, "parameter_window.png");
}

} // namespace

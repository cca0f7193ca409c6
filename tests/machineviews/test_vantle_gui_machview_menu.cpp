// The machine graph's context menu and its handlers: disconnecting, deleting,
// muting, connecting, the machine's own commands, "&Clean up"; edits while the
// render callback runs on another thread; and a picture of the demo song.
#include "test_vantle_gui_machview.h"

#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_path.h"
#include "vn_render.h"
#include "vn_utils.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vn_machview_test::MachViewTest;
namespace input = vn_test_input;
using Cells = std::vector<std::pair<std::int32_t, std::int32_t>>; // source, amplitude cell

// B, A and E in a row (B's connection into E has its slider inside A's box),
// E feeding the master; E has a pattern holding one amplitude per connection.
class Disconnecting : public MachViewTest {
protected:
    Disconnecting() {
        B = generator("B", -0.45f, -0.1f);
        A = generator("A", -0.15f, -0.1f);
        E = effect("E", 0.15f, -0.1f);
        builder().connect(A, E);
        builder().connect(B, E);
        builder().connect(E, 0);
        builder().pattern(E, "P", 4);
        builder().finish();
        storeRelaxed(program.song->HOSTINFO.RENDER, true);
        frame();
    }
    void setCells() {
        for (std::int32_t c = 0; c < machine(E).CONS->NUM; ++c)
            machine(E).PATTERNS->ITEM[0]->SetValue(0, 0, static_cast<std::uint8_t>(c), 0, 1000 * (c + 1));
    }
    Cells cells() {
        Cells result;
        for (std::int32_t c = 0; c < machine(E).CONS->NUM; ++c)
            result.emplace_back(
                machine(E).CONS->ITEM[c]->FROMMACHINE,
                machine(E).PATTERNS->ITEM[0]->GetValue(0, 0, static_cast<std::uint8_t>(c), 0));
        return result;
    }
    int A = 0, B = 0, E = 0;
};

TEST_F(Disconnecting, TheSliderEntryAndDisconnectFromInsideABox) {
    setCells();
    const QPoint sliderBE = slider(E, 1);
    ASSERT_EQ(view->machineAt(sliderBE.x(), sliderBE.y()), A);
    openMenu(sliderBE);
    EXPECT_EQ(view->focusMachine, A);
    EXPECT_EQ(view->cursorCon, 1);
    ASSERT_EQ(captions().front(), "&Disconnect");
    EXPECT_TRUE(log.contains(1, "Tvn_gui_machview.onPopUp - cursorConMach=3, cursorCon=1"));
    // "Disconnect from" lists E for A's connection, and removes A's, not the slider's.
    EXPECT_EQ(captions("&Disconnect from"), std::vector<std::string>{"E"});
    choose("E", "&Disconnect from");
    EXPECT_EQ(cells(), (Cells{{B, 2000}}));
    EXPECT_TRUE(log.contains(1, "disconnect [case 2]: Disconnecting mach #3 from machine #2"));
    EXPECT_TRUE(log.contains(1, "disconnect done. Continuing playback..."));
    EXPECT_TRUE(loadRelaxed(program.song->HOSTINFO.RENDER));

    // The slider entry removes exactly the connection it was made on.
    frame();
    openMenu(slider(E, 0));
    choose("&Disconnect");
    EXPECT_TRUE(cells().empty());
    EXPECT_EQ(machine(0).CONS->NUM, 1);
    EXPECT_EQ(view->focusMachine, -1);
    EXPECT_EQ(view->cursorCon, -1);
    EXPECT_TRUE(log.contains(1, "disconnect [case 1]: Disconnecting mach #3 from machine #1"));
    EXPECT_TRUE(loadRelaxed(program.song->HOSTINFO.RENDER));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(Disconnecting, AStaleSliderEntryRemovesNothing) {
    openMenu(slider(E, 1));
    QAction* disconnect = entry("&Disconnect");
    ASSERT_NE(disconnect, nullptr);
    // The list changes while the menu is open: entry 1 no longer exists.
    ASSERT_TRUE(vn_edit::disconnectAt(*program.song, E, 1));
    disconnect->trigger();
    ASSERT_EQ(machine(E).CONS->NUM, 1);
    EXPECT_EQ(machine(E).CONS->ITEM[0]->FROMMACHINE, A);
    // Nor on another connection that took its place.
    builder().connect(B, E);
    frame();
    openMenu(slider(E, 1));
    disconnect = entry("&Disconnect");
    ASSERT_TRUE(vn_edit::disconnectAt(*program.song, E, 1));
    builder().connect(generator("C", 0.4f, 0.4f), E);
    disconnect->trigger();
    EXPECT_EQ(machine(E).CONS->NUM, 2);
}

TEST_F(Disconnecting, DisconnectFromTakesTheLastConnectionFromTheSource) {
    // E: audio from A, audio from B, then a link from A.
    ASSERT_EQ(vn_edit::addLink(*program.song, E, 1, 0, 0, A, 1, 0, 0), 2);
    setCells();
    frame();
    openMenu(QPoint(view->machineRects[A].Left + 3, view->machineRects[A].Top + 3));
    EXPECT_EQ(view->focusMachine, A);
    // The target fed by A twice is listed twice.
    EXPECT_EQ(captions("&Disconnect from"), (std::vector<std::string>{"E", "E"}));
    choose("E", "&Disconnect from");
    // The link goes; both audio connections stay.
    ASSERT_EQ(cells(), (Cells{{A, 1000}, {B, 2000}}));
    EXPECT_EQ(machine(E).CONS->ITEM[0]->TYP, 0);
    EXPECT_EQ(machine(E).CONS->ITEM[1]->TYP, 0);

    // Then the audio connection from A.
    frame();
    openMenu(QPoint(view->machineRects[A].Left + 3, view->machineRects[A].Top + 3));
    EXPECT_EQ(captions("&Disconnect from"), std::vector<std::string>{"E"});
    choose("E", "&Disconnect from");
    EXPECT_EQ(cells(), (Cells{{B, 2000}}));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(Disconnecting, DeletingAMiddleMachineRemapsTheMarks) {
    const int C = generator("C", -0.45f, 0.3f);
    storeRelaxed(program.song->HOSTINFO.PLAYING, true);
    frame();
    for (int i : {A, C, E})
        input::press(view.get(), centre(i), Qt::LeftButton, Qt::ControlModifier);
    program.currentMachine = C;
    openMenu(centre(E));
    ASSERT_EQ(selection(), (std::vector<int>{A, E, C}));
    choose("&Delete Machine");
    ASSERT_EQ(program.song->MACHINES->NUM, 4);
    // C moved into E's slot and kept its mark; the deleted machine's focus is gone.
    EXPECT_EQ(machine(E).NAME, "C");
    EXPECT_EQ(selection(), (std::vector<int>{A, E}));
    EXPECT_EQ(view->focusMachine, -1);
    EXPECT_EQ(program.currentMachine, E);
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{500});
    EXPECT_TRUE(loadRelaxed(program.song->HOSTINFO.RENDER));
    EXPECT_TRUE(loadRelaxed(program.song->HOSTINFO.PLAYING));

    // "&Mute" then acts on the machines the user selected.
    frame();
    openMenu(centre(A));
    choose("&Mute");
    for (int i = 0; i < program.song->MACHINES->NUM; ++i)
        EXPECT_EQ(machine(i).MUTED.load(), machine(i).NAME == "A" || machine(i).NAME == "C")
            << machine(i).NAME;

    // Swapping two machines swaps their marks.
    emit program.machinesSwapped(B, E);
    EXPECT_EQ(selection(), (std::vector<int>{B, A}));
}

TEST_F(Disconnecting, MuteSequenceAndParametersSkipMachineZero) {
    for (int i : {0, B})
        input::press(view.get(), centre(i), Qt::LeftButton, Qt::ControlModifier);
    openMenu(centre(B));
    choose("&Mute");
    EXPECT_FALSE(machine(0).MUTED.load());
    EXPECT_TRUE(machine(B).MUTED.load());
    openMenu(centre(B));
    ASSERT_NE(entry("Un-&Mute"), nullptr);
    // The views that show sequences hear of the new one.
    std::vector<Tvn_machine*> announced;
    QObject listener;
    QObject::connect(&program, &vantle_gui::Tvn_program::sequencesChanged, &listener,
                     [&announced](Tvn_machine* machine) { announced.push_back(machine); });
    choose("Add Se&quence");
    EXPECT_EQ(machine(0).SEQUENCES->NUM, 0);
    EXPECT_EQ(machine(B).SEQUENCES->NUM, 1);
    EXPECT_EQ(announced, std::vector<Tvn_machine*>{&machine(B)});
    choose("Un-&Mute");
    EXPECT_FALSE(machine(B).MUTED.load());

    // Only machine 0 selected: the focus machine is taken after all.
    input::press(view.get(), QPoint(5, 5));
    input::press(view.get(), centre(0));
    openMenu(centre(0));
    choose("&Mute");
    EXPECT_TRUE(machine(0).MUTED.load());

    // Parameter windows: one per selected machine but machine 0.
    for (int i : {A, E})
        input::press(view.get(), centre(i), Qt::LeftButton, Qt::ControlModifier);
    openMenu(centre(E));
    choose("Open Machine Parameters");
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += qobject_cast<Tvn_form*>(widget) && widget->isVisible() ? 1 : 0;
    EXPECT_EQ(windows, 2);
}

TEST_F(Disconnecting, TheMenuForAMachine) {
    machine(0).NAME = "Master";
    openMenu(centre(E));
    EXPECT_EQ(captions(), (std::vector<std::string>{
                              "&Add new Machine...", "Switch ON &Rainbow Link", "Switch ON &Oscillators",
                              "&Clean up", "-", "&Mute", "Open Machine Parameters", "Add Se&quence",
                              "&Delete Machine", "-", "&Connect to", "&Disconnect from"}));
    EXPECT_EQ(captions("&Connect to"), (std::vector<std::string>{"Master", "B", "A", "E"}));
    std::vector<bool> enabled;
    for (QAction* action : qobject_cast<Tvn_menuItem*>(entry("&Connect to"))->subMenu()->actions())
        enabled.push_back(action->isEnabled());
    // Neither the focus machine nor a generator takes the connection.
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(captions("&Disconnect from"), std::vector<std::string>{"Master"});

    // On empty space only the fixed entries; the switches without a main window.
    openMenu(QPoint(5, 5));
    EXPECT_EQ(captions().size(), 4u);
    choose("Switch ON &Rainbow Link");
    choose("Switch ON &Oscillators");
    EXPECT_TRUE(program.settings.rainbowLink && program.settings.drawOsc);
    openMenu(QPoint(5, 5));
    EXPECT_NE(entry("Switch OFF &Rainbow Link"), nullptr);
    EXPECT_NE(entry("Switch OFF &Oscillators"), nullptr);
}

TEST_F(Disconnecting, ConnectToKeepsRenderingAsItWas) {
    machine(0).NAME = "Master";
    const int F = effect("F", 0.3f, -0.4f);
    frame();
    for (int i : {A, B})
        input::press(view.get(), centre(i), Qt::LeftButton, Qt::ControlModifier);
    storeRelaxed(program.song->HOSTINFO.RENDER, false);
    openMenu(centre(A));
    choose("F", "&Connect to");
    ASSERT_EQ(machine(F).CONS->NUM, 2);
    EXPECT_EQ(machine(F).CONS->ITEM[0]->FROMMACHINE, B);
    EXPECT_EQ(machine(F).CONS->ITEM[1]->FROMMACHINE, A);
    EXPECT_FALSE(loadRelaxed(program.song->HOSTINFO.RENDER));
    // A loop is made and reported: E feeds the master.
    input::press(view.get(), centre(0));
    openMenu(centre(0));
    log.clear();
    choose("E", "&Connect to");
    EXPECT_EQ(machine(E).CONS->ITEM[machine(E).CONS->NUM - 1]->FROMMACHINE, 0);
    EXPECT_EQ(log.textsAtLeast(20).size(), 1u);
}

// A description whose commands the tests choose, and a command routine that
// notes whether the song was locked while it ran.
CMachineInfo commandInfo{};
// Per command run: its number, whether another thread found the song's lock
// free, and whether the song rendered meanwhile.
struct CommandRun {
    std::int32_t command;
    bool lockFree;
    bool rendering;
    bool operator==(const CommandRun&) const = default;
};
std::vector<CommandRun> commandsRun;
Tvn_song* commandSong = nullptr;

void recordCommand(void*, std::int32_t command) {
    bool lockFree = false;
    std::thread([&lockFree] {
        lockFree = commandSong->songLock.try_lock();
        if (lockFree)
            commandSong->songLock.unlock();
    }).join();
    commandsRun.push_back({command, lockFree, loadRelaxed(commandSong->HOSTINFO.RENDER)});
}

TEST_F(Disconnecting, TheMachinesOwnCommandsRunWithTheSongSilentAndItsLockFree) {
    commandInfo = *machine(A).SOCKET.MACHINEINFO;
    commandInfo.Commands = "About...\nRe\rset\n\nLast";
    machine(A).SOCKET.MACHINEINFO = &commandInfo;
    machine(A).SOCKET.CUSTOM = &recordCommand;
    commandSong = program.song.get();
    storeRelaxed(commandSong->HOSTINFO.RENDER, true);
    commandsRun.clear();
    openMenu(centre(A));
    const std::vector<std::string> all = captions();
    const auto start = std::find(all.begin(), all.end(), "&Delete Machine") + 2;
    EXPECT_EQ(std::vector<std::string>(start, start + 5),
              (std::vector<std::string>{"About...", "Re\rset", "", "Last", "-"}));
    choose("Last");
    choose("Re\rset");
    EXPECT_EQ(commandsRun, (std::vector<CommandRun>{{3, true, false}, {1, true, false}}));
    EXPECT_TRUE(loadRelaxed(commandSong->HOSTINFO.RENDER));
    storeRelaxed(commandSong->HOSTINFO.RENDER, false);

    // No command text, or no description: no command entries.
    for (const bool description : {true, false}) {
        commandInfo.Commands = nullptr;
        machine(A).SOCKET.MACHINEINFO = description ? &commandInfo : nullptr;
        openMenu(centre(A));
        const std::vector<std::string> none = captions();
        const auto after = std::find(none.begin(), none.end(), "&Delete Machine");
        ASSERT_NE(after, none.end());
        EXPECT_EQ(*(after + 2), "&Connect to");
    }
}

// ---- Clean-up -------------------------------------------------------------------------------

TEST_F(MachViewTest, CleanUpFansTheSourcesOut) {
    placed(0, 0.0f, 0.4f);
    const int S1 = generator("S1", -1.5f, -1.5f);
    const int S2 = effect("S2", 0.0f, -1.8f);
    const int S3 = generator("S3", 1.5f, -1.5f);
    const int G = generator("G", -1.8f, 1.8f);
    for (int s : {S1, S2, S3})
        builder().connect(s, 0);
    builder().connect(G, S2);
    builder().finish();
    frame();
    openMenu(QPoint(5, 5));
    ASSERT_EQ(view->focusMachine, -1);
    choose("&Clean up");
    EXPECT_EQ(view->focusMachine, 0);
    EXPECT_EQ(selection(), std::vector<int>{0});
    // Straight down from the master toward the centre, snapped, 7pi/8 shared by three.
    const double angle = 2 / 0.7853981633974483;
    const double spread = 2.748893571891069 / 3;
    const int sources[] = {S1, S2, S3};
    for (int k = 0; k < 3; ++k) {
        const double theta = angle + (k - 1) * spread;
        EXPECT_NEAR(machine(sources[k]).X, std::sin(theta) / 3, 1e-6);
        EXPECT_NEAR(machine(sources[k]).Y, 0.4 + std::cos(theta) / 3, 1e-6);
    }
    EXPECT_NEAR(machine(G).X, machine(S2).X + std::sin(angle) / 4, 1e-6);
    EXPECT_NEAR(machine(G).Y, machine(S2).Y + std::cos(angle) / 4, 1e-6);
}

TEST_F(MachViewTest, CleanUpVisitsEachMachineOnce) {
    struct Graph {
        const char* what;
        std::vector<std::pair<int, int>> connections; // from, to; machines 1..4 besides the master
    } graphs[] = {
        {"a feedback loop", {{1, 0}, {2, 1}, {1, 2}, {1, 1}, {3, 2}, {2, 3}}},
        {"a diamond", {{1, 0}, {2, 0}, {3, 1}, {3, 2}, {4, 3}}}, // 3 feeds 1 and 2
        {"a source that names no machine", {{1, 0}, {9, 1}, {-1, 0}}},
    };
    for (int i = 1; i <= 4; ++i)
        generator("M" + std::to_string(i), -1.8f + 0.9f * i, -1.8f);
    for (const Graph& graph : graphs) {
        SCOPED_TRACE(graph.what);
        for (int i = 0; i <= 4; ++i)
            while (machine(i).CONS->NUM > 0)
                machine(i).CONS->Remove(0);
        for (const auto& [from, to] : graph.connections)
            machine(to).CONS->Append(from);
        builder().finish();
        for (int i = 1; i <= 4; ++i)
            placed(i, -1.8f + 0.9f * i, -1.8f);
        placed(0, 0.0f, 0.4f);
        frame();
        view->focusMachine = 0;
        view->selected.assign(5, false);
        view->selected[0] = true;
        view->cleanUp();
        for (int i = 0; i <= 4; ++i) {
            EXPECT_TRUE(std::isfinite(machine(i).X) && std::isfinite(machine(i).Y));
            EXPECT_LE(std::fabs(machine(i).X), 2.0f);
            EXPECT_LE(std::fabs(machine(i).Y), 2.0f);
        }
        // 3 is placed from 1, the first path to reach it, and not again from 2.
        if (graph.connections.size() == 5) {
            EXPECT_NEAR(std::hypot(machine(3).X - machine(1).X, machine(3).Y - machine(1).Y), 0.25, 1e-6);
        }
    }
}

TEST_F(MachViewTest, CleanUpOfPiledMachines) {
    placed(0, 0.0f, 0.0f);
    for (int i = 1; i <= 7; ++i)
        builder().connect(generator("P" + std::to_string(i), 0.0f, 0.0f), 0);
    builder().finish();
    frame();
    view->focusMachine = -1;
    view->cleanUp();
    // Every source landed somewhere of its own, inside the graph's range.
    for (int i = 0; i <= 7; ++i) {
        EXPECT_LE(std::fabs(machine(i).X), 2.0f);
        EXPECT_LE(std::fabs(machine(i).Y), 2.0f);
        for (int j = 1; j < i; ++j)
            EXPECT_FALSE(machine(i).X == machine(j).X && machine(i).Y == machine(j).Y) << i << " on " << j;
    }
    // Without a render order there is nothing to start from.
    const float x = machine(1).X;
    program.song->RENDERTREE.clear();
    view->focusMachine = -1;
    view->selected.assign(8, false);
    view->cleanUp();
    EXPECT_EQ(machine(1).X, x);
    EXPECT_TRUE(selection().empty());
}

// ---- Edits while the song renders -----------------------------------------------------------

TEST_F(MachViewTest, EditsWhileTheRenderCallbackRuns) {
    Tvn_song& song = *program.song;
    placed(0, 0.0f, 0.4f);
    int G = generator("G", -0.45f, -0.4f);
    int E = effect("E", 0.15f, -0.4f);
    builder().connect(E, 0);
    builder().finish();
    storeRelaxed(song.HOSTINFO.BUFFERSIZE, std::uint16_t{256});
    song.updateHostInfo();
    storeRelaxed(song.HOSTINFO.RENDER, true);
    storeRelaxed(song.HOSTINFO.PLAYING, true);
    vn_render::setProgramSong(&song);
    // The driver's thread asks for buffers until the test ends, however it ends.
    struct Driver {
        std::atomic<bool> stop{false};
        std::atomic<int> buffers{0};
        std::thread thread{[this] {
            TstaticFloatBuffer buffer{};
            while (!stop.load()) {
                std::int32_t frames = 256;
                audiodriver_callback(&buffer, frames);
                buffers.fetch_add(1);
            }
        }};
        ~Driver() {
            stop.store(true);
            thread.join();
            vn_render::setProgramSong(nullptr);
        }
    };
    auto driver = std::make_unique<Driver>();
    for (int round = 0; round < 40; ++round) {
        frame();
        // Shift-drag G into E.
        input::press(view.get(), centre(G));
        input::release(view.get(), centre(G));
        input::press(view.get(), centre(G));
        input::release(view.get(), centre(E), Qt::LeftButton, Qt::ShiftModifier);
        ASSERT_EQ(machine(E).CONS->NUM, 1);
        frame();
        // Its slider's own entry takes it away again.
        openMenu(slider(E, 0));
        choose("&Disconnect");
        ASSERT_EQ(machine(E).CONS->NUM, 0);
        // Connect again from the menu, then delete the source and add a new one.
        frame();
        input::press(view.get(), centre(G));
        openMenu(centre(G));
        choose("E", "&Connect to");
        ASSERT_EQ(machine(E).CONS->NUM, 1);
        openMenu(centre(G));
        choose("&Delete Machine");
        ASSERT_EQ(song.MACHINES->NUM, 2);
        // E moved into G's slot, or G was the last one; the new G comes last.
        E = machine(1).NAME == "E" ? 1 : 2;
        ASSERT_EQ(machine(E).NAME, "E");
        std::lock_guard lock(song.songLock);
        G = generator("G", -0.45f, -0.4f);
    }
    const int buffers = driver->buffers.load();
    driver.reset();
    EXPECT_GT(buffers, 0);
    for (const std::string& text : log.textsAtLeast(20))
        ADD_FAILURE() << text;
}

// ---- A picture of the demo song -------------------------------------------------------------

class MachineGraphPicture : public vn_test::EngineTest {
protected:
    MachineGraphPicture() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
    }
    ~MachineGraphPicture() override {
        vn_shell_test::resetProgram();
        vn_path::setProgramFolder(programFolder.path());
    }
};

TEST_F(MachineGraphPicture, TheDemoSongPlaying) {
    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    vn_path::setProgramFolder(buildFolder.toStdString() + "/");
    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_machview_test::useGraphSettings(program.settings);
    program.settings.arrowStyle = 2;
    program.settings.defZoom = 0.8f;
    program.settings.drawOsc = true;
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    song.demoSong(true);
    ASSERT_EQ(song.MACHINES->NUM, 3);
    song.HOSTINFO.BUFFERSIZE = 1024;
    song.updateHostInfo();
    storeRelaxed(song.HOSTINFO.RENDER, true);
    storeRelaxed(song.HOSTINFO.PLAYING, true);
    for (int i = 0; i < 40; ++i) {
        std::lock_guard lock(song.songLock);
        song.renderOneBuffer(1024);
    }
    Tvn_gui_machview view;
    view.resize(640, 480);
    view.Repaint();
    view.selected[1] = true;
    view.focused = true;
    view.Repaint();
    // The pad over the first connection into the master.
    view.cursorConMach = 0;
    view.cursorCon = 0;
    view.drawOscillators();
    ASSERT_EQ(view.machineRects.size(), 3u);
    const QString file = buildFolder + "/machine_graph.png";
    EXPECT_TRUE(view.Image().save(file));
    std::cout << "machine graph picture: " << file.toStdString() << std::endl;
}

} // namespace

// The analyser view: the machine it shows, its bars and name, its menu, and a
// song without buffer size or with the shown machine deleted.
#include "../shell/vn_program_reset.h"
#include "vantle_gui.h"
#include "vantle_gui_analview.h"
#include "vantle_gui_popup.h"
#include "vn_atomic.h"
#include "vn_fake_socket.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace {

// 2π, used by playSine to turn a step count into a phase.
constexpr double TWO_PI = 6.283185307179586;

// Each test gets a fresh song built in the global program: a master and generators A and B, both
// connected into the master, with a buffer size of 1024 and a 350 x 200 view.
class AnalyserView : public vn_test::EngineTest {
protected:
    AnalyserView() {
        vn_test::qtApp();
        // The program is process-wide, so it is reset before this test's song replaces whatever
        // the last test left.
        vn_shell_test::resetProgram();
        program.song = std::make_unique<Tvn_song>();
        vn_test::SongBuilder build(*program.song, programFolder);
        build.master();
        build.generator("A");
        build.generator("B");
        build.connect(1, 0);
        build.connect(2, 0);
        build.finish();
        // Set after finish(), so the view reads 1024 here; one test later stores 0 to show what a
        // song without a buffer size draws.
        storeRelaxed(program.song->HOSTINFO.BUFFERSIZE, std::uint16_t{1024});
        view = std::make_unique<Tvn_gui_analview>();
        view->resize(350, 200);
    }
    ~AnalyserView() override {
        // The view goes first, while the song its machine pointer points into still exists.
        view.reset();
        vn_shell_test::resetProgram();
    }

    // Indices follow the builder's order: 0 the master, 1 A, 2 B.
    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    // The machine of the render tree's last node, which the view falls back to when it has no
    // choice of its own.
    Tvn_machine* lastRendered() { return &machine(program.song->RENDERTREE.back()->RENDER); }

    // A full-scale sine in the right channel of the machine's output whose
    // analysed samples make ten turns over the window.
    void playSine(Tvn_machine& target) {
        // Only odd indices, the right channel, are written. frame / 2 is integer division, so each
        // value is held for two frames and the phase steps ten turns per 192 steps of frame / 2.
        for (int frame = 0; frame < 1024; ++frame)
            (*target.BUFOUT)[2 * static_cast<std::size_t>(frame) + 1] =
                static_cast<float>(32767 * std::sin(TWO_PI * 10 * (frame / 2) / 192));
    }

    // Goes through Image(), which the first test shows also picks the machine when none is chosen.
    TColor pixel(int x, int y) { return vn_canvas::fromPixel(view->Image().pixel(x, y)); }

    // Whether a pixel of that colour lies in the rectangle.
    bool anyPixel(const TRect& rect, TColor color) {
        // Top and Left are inclusive, Right and Bottom exclusive.
        for (int y = rect.Top; y < rect.Bottom; ++y)
            for (int x = rect.Left; x < rect.Right; ++x)
                if (pixel(x, y) == color)
                    return true;
        return false;
    }

    // A reference to the one global program, so its state carries from test to test unless reset.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
    vn_test::FakeClock clock;
    std::unique_ptr<Tvn_gui_analview> view;
};

TEST_F(AnalyserView, WithoutAChoiceTheLastRenderedMachineIsShown) {
    ASSERT_FALSE(program.song->RENDERTREE.empty());
    // No machine until something is drawn.
    EXPECT_EQ(view->machine(), nullptr);
    view->Image();
    EXPECT_EQ(view->machine(), lastRendered());
    // Band edges for a 350-pixel width: the first lies off the left edge and edge 96 lands at x =
    // 348.
    EXPECT_EQ(view->bandPos()[0], -41);
    EXPECT_EQ(view->bandPos()[96], 348);
}

TEST_F(AnalyserView, TheBarsFollowTheRightChannelAndTheNameIsDrawn) {
    Tvn_machine& a = machine(1);
    a.COL = 0x00FF00;
    playSine(a);
    view->setMachine(&a);
    EXPECT_EQ(view->Caption(), a.NAME + " - Analysis View");
    // Right channel (index 1), band 10: where the sine's level lands.
    EXPECT_EQ(view->spectrum().smooth[1][10], 344);
    // The middle of band 10's bar.
    const int x = (view->bandPos()[10] + view->bandPos()[11]) / 2;
    // y = 199 is the bottom row of the 200-high image.
    EXPECT_EQ(pixel(x, 199), vn_utils::COL[5]);
    // The bar of band 10 reaches (1 - 344 / 512) of the height: y = 66.
    EXPECT_EQ(pixel(x, 67), vn_utils::COL[5]);
    // Just above the bar's top: background.
    EXPECT_EQ(pixel(x, 64), vn_utils::COL[0]);
    // The caption is drawn in the machine's own colour.
    EXPECT_TRUE(anyPixel(Rect(10, 10, 60, 26), a.COL));
    EXPECT_TRUE(anyPixel(Rect(0, 30, 350, 150), vn_utils::COL[1])); // the scope
}

TEST_F(AnalyserView, WithoutBufferSizeTheLevelsFallAndOnlyTheNameShows) {
    Tvn_machine& a = machine(1);
    a.COL = 0x00FF00;
    playSine(a);
    view->setMachine(&a);
    ASSERT_EQ(view->spectrum().smooth[1][10], 344);
    // With no buffer size the levels are left to fall rather than being analysed again.
    storeRelaxed(program.song->HOSTINFO.BUFFERSIZE, std::uint16_t{0});
    view->Repaint();
    // One repaint takes 344 down to 229, about two thirds.
    EXPECT_EQ(view->spectrum().smooth[1][10], 229);
    EXPECT_TRUE(anyPixel(Rect(10, 10, 60, 26), a.COL));
    // No scope: nothing in its colour above the low bars.
    EXPECT_FALSE(anyPixel(Rect(0, 30, 350, 150), vn_utils::COL[1]));
}

TEST_F(AnalyserView, TheShownMachineDeletedGivesWayToTheLastRenderedOne) {
    view->setMachine(&machine(2));
    ASSERT_EQ(view->machine(), &machine(2));
    // Deleting the shown machine clears the view's choice at once.
    ASSERT_TRUE(vantle_gui::deleteMachine(program, 2));
    EXPECT_EQ(view->machine(), nullptr);
    view->Repaint();
    EXPECT_EQ(view->machine(), lastRendered());

    // A new song: the view lets go before the machines go.
    view->setMachine(&machine(1));
    // The signal clears the view's pointer before the machines it points into are replaced.
    emit program.machinesAboutToBeReplaced();
    EXPECT_EQ(view->machine(), nullptr);
}

TEST_F(AnalyserView, TheMenuOffersEveryOtherMachine) {
    view->setMachine(&machine(1));
    ASSERT_TRUE(view->popup()->OnPopup);
    // OnPopup builds the items at the time it is called: one per machine, with the shown machine's
    // item disabled.
    view->popup()->OnPopup(view->popup());
    const QList<QAction*> items = view->popup()->actions();
    ASSERT_EQ(items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->text().toStdString(), machine(i).NAME);
        EXPECT_EQ(items[i]->isEnabled(), i != 1) << i;
    }
    items[2]->trigger();
    EXPECT_EQ(view->machine(), &machine(2));
    // An item that names no machine any more does nothing.
    auto* stale = qobject_cast<Tvn_menuItem*>(items[0]);
    ASSERT_NE(stale, nullptr);
    // 7 is past the song's three machines.
    stale->Tag = 7;
    stale->trigger();
    EXPECT_EQ(view->machine(), &machine(2));
}

} // namespace

namespace {

// A picture of the analyser showing the built-in demo song, rendered by the
// machines of the build folder, written there as analyser.png.
class AnalyserPicture : public vn_test::EngineTest {
protected:
    AnalyserPicture() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
    }
    ~AnalyserPicture() override {
        // The test below points the program folder at the build folder, so the fixture's own
        // folder is restored here.
        vn_shell_test::resetProgram();
        vn_path::setProgramFolder(programFolder.path());
    }
};

TEST_F(AnalyserPicture, TheDemoSongPlaying) {
    // The parent of the test binary's folder, in canonical form.
    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    // With a trailing slash, because paths built from the program folder append names directly.
    vn_path::setProgramFolder(buildFolder.toStdString() + "/");
    vantle_gui::Tvn_program& program = vantle_gui::program();
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    song.demoSong(true);
    ASSERT_EQ(song.MACHINES->NUM, 3);
    // Both non-master machines loaded, so the picture is of real output.
    ASSERT_TRUE(song.MACHINES->ITEM[1]->SOCKET.READY && song.MACHINES->ITEM[2]->SOCKET.READY);
    song.HOSTINFO.BUFFERSIZE = 1024;
    // BUFFERSIZE is set before updateHostInfo() runs.
    song.updateHostInfo();
    storeRelaxed(song.HOSTINFO.RENDER, true);
    storeRelaxed(song.HOSTINFO.PLAYING, true);
    auto render = [&song](int buffers) {
        for (int i = 0; i < buffers; ++i) {
            // Each buffer is rendered under the song's lock.
            std::lock_guard lock(song.songLock);
            song.renderOneBuffer(1024);
        }
    };
    // 40 buffers ahead of the view, so the machines have output when it first draws.
    render(40);

    Tvn_gui_analview view;
    view.resize(480, 240);
    // Six repaints, each after a new buffer, let the smoothed levels build.
    for (int frame = 0; frame < 6; ++frame) {
        render(1);
        view.Repaint();
    }
    EXPECT_EQ(view.machine(), song.MACHINES->ITEM[song.RENDERTREE.back()->RENDER].get());
    int loud = 0;
    for (int j = 1; j <= Tvn_spectrum::BANDS; ++j)
        loud += view.spectrum().smooth[0][j] + view.spectrum().smooth[1][j] > 0 ? 1 : 0;
    EXPECT_GT(loud, 0);
    const QString file = buildFolder + "/analyser.png";
    EXPECT_TRUE(view.Image().save(file));
    std::cout << "analyser picture: " << file.toStdString() << std::endl;
}

} // namespace

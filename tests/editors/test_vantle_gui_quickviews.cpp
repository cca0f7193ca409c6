// The quick sequence and quick pattern views: mapping, wheel, ruler, follow,
// double clicks, the parameter cycle, mouse edits and a pixel check each; and
// a picture of both showing the demo song.
#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_qpatview.h"
#include "vantle_gui_qseqview.h"
#include "vantle_gui_seqview.h"
#include "vn_atomic.h"
#include "vn_demo_picture.h"
#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_gui_form.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>

namespace {

TColor pixelOf(const QImage& image, int x, int y) {
    return vn_canvas::fromPixel(image.pixel(x, y));
}

// The master; generator Q (a byte global 0..$80, tracks: a note and a byte,
// one track) with two sequences and patterns q0 (16 ticks) and q1 (32);
// generator N without any parameter, one sequence and pattern n0.
class QuickTest : public vn_test::EngineTest {
protected:
    QuickTest() {
        vn_test::qtApp();
        // A menu left open by another test would take the wheel.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        vn_test::FakeDescription q;
        q.globals = {vn_test::fakeParameter(pt_byte, "Vol", 0, 0x80, 0xFF, MPF_STATE, 0x40)};
        q.tracks = {vn_test::fakeParameter(pt_note, "Note", 1, 0x9F, 0, 0, 0),
                    vn_test::fakeParameter(pt_byte, "Vel", 0, 0xFE, 0xFF, 0, 0x20)};
        q.minTracks = 1;
        q.maxTracks = 1;
        socket.setDescriptionFor("Q", q);
        vn_test::FakeDescription none;
        none.minTracks = 0;
        none.maxTracks = 0;
        socket.setDescriptionFor("N", none);
        program.song = std::make_unique<Tvn_song>();
        Tvn_song& song = *program.song;
        vn_test::SongBuilder build(song, programFolder);
        build.fourFourGrid(64);
        build.master();
        build.generator("Q");
        build.generator("N");
        build.connect(Q, 0);
        build.connect(N, 0);
        build.pattern(Q, "q0", 16);
        build.pattern(Q, "q1", 32);
        build.pattern(N, "n0", 8);
        build.event(Q, 0, 0, 16, 0);
        build.event(Q, 1, 16, 48, 1);
        build.event(N, 0, 0, 8, 0);
        machine(Q).NAME = "Q";
        machine(N).NAME = "N";
        machine(Q).COL = 0x20C020;
        machine(N).COL = 0xC02020;
        build.finish();
        program.settings.mouseWheelDiv = 60;
        program.settings.updateRate = 66;
        program.settings.barSize = 2;
        log.clear();
    }
    ~QuickTest() override { vn_shell_test::resetProgram(); }

    static constexpr int Q = 1;
    static constexpr int N = 2;
    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    Tvn_pattern& pattern(int machineIndex, int index) {
        return *machine(machineIndex).PATTERNS->ITEM[static_cast<std::size_t>(index)];
    }
    std::int32_t tickPos() { return loadRelaxed(program.song->HOSTINFO.TICKPOS); }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
};

// ---- Quick sequence view ------------------------------------------------------------------

TEST_F(QuickTest, QuickSequenceDrawsRulerRowsAndBlocks) {
    Tvn_gui_qseqview view;
    view.resize(300, 80);
    const QImage& image = view.Image();
    EXPECT_EQ(view.rightTick(), 252);
    // Beat marks in the upper half of the ruler every 4 pixels, measure lines every 16.
    EXPECT_EQ(pixelOf(image, 52, 3), vn_utils::COL[0]);
    EXPECT_NE(pixelOf(image, 52, 10), vn_utils::COL[0]);
    EXPECT_EQ(pixelOf(image, 64, 10), vn_utils::COL[0]);
    EXPECT_EQ(pixelOf(image, 80, 60), vn_utils::COL[2]);
    EXPECT_NE(pixelOf(image, 53, 3), vn_utils::COL[0]);
    // Q's first event (ticks 0..16, x 48..64) in row 0, q1 (16..48) in row 1, N's in row 2.
    EXPECT_EQ(pixelOf(image, 62, 26), machine(Q).COL);
    EXPECT_EQ(pixelOf(image, 90, 40), machine(Q).COL);
    EXPECT_EQ(pixelOf(image, 54, 54), machine(N).COL);
    EXPECT_EQ(pixelOf(image, 120, 26), vn_utils::COL[3]);
    // Q's name on both of its rows.
    int dark0 = 0, dark1 = 0;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 14; ++y) {
            dark0 += qGray(image.pixel(x, 14 + y)) < 80 ? 1 : 0;
            dark1 += qGray(image.pixel(x, 28 + y)) < 80 ? 1 : 0;
        }
    EXPECT_GT(dark0, 3);
    EXPECT_GT(dark1, 3);

    // A zoom far beyond the view draws without any conversion overflow.
    view.setZoom(1e12);
    view.setLeftTick(8);
    view.Repaint();
    EXPECT_EQ(pixelOf(view.Image(), 100, 26), machine(Q).COL);
}

TEST_F(QuickTest, QuickSequenceRedrawsOnTheSongsChanges) {
    vn_test::FakeClock clock;
    Tvn_gui_qseqview view;
    view.resize(300, 80);
    program.qseqView = &view;
    ASSERT_EQ(pixelOf(view.Image(), 62, 26), machine(Q).COL);
    ASSERT_EQ(pixelOf(view.Image(), 90, 40), machine(Q).COL);
    ASSERT_EQ(pixelOf(view.Image(), 54, 54), machine(N).COL);
    // Events the sequence editor deletes (q0's at tick 0, Backspace).
    Tvn_gui_seqview sequences;
    sequences.setSelection({0, 0, 0, 16});
    vn_test_input::key(&sequences, Qt::Key_Backspace);
    ASSERT_EQ(machine(Q).SEQUENCES->ITEM[0]->EVENTS->NUM, 0);
    EXPECT_EQ(pixelOf(view.Image(), 62, 26), vn_utils::COL[3]);
    // A deleted pattern takes its events along.
    ASSERT_TRUE(vn_edit::deletePattern(machine(Q), 1));
    emit program.patternsChanged(&machine(Q));
    EXPECT_EQ(pixelOf(view.Image(), 90, 40), vn_utils::COL[3]);
    // A deleted machine takes its row.
    ASSERT_TRUE(vantle_gui::deleteMachine(program, N));
    EXPECT_EQ(pixelOf(view.Image(), 54, 54), vn_utils::COL[3]);
    // File > New: no row is left, nor a name.
    emit program.machinesAboutToBeReplaced();
    program.song->emptySong(true);
    emit program.machinesChanged();
    int dark = 0;
    for (int x = 0; x < 48; ++x)
        for (int y = 14; y < 80; ++y)
            dark += qGray(view.Image().pixel(x, y)) < 80 ? 1 : 0;
    EXPECT_EQ(dark, 0);
}

TEST_F(QuickTest, QuickSequenceRedrawsOnTheSequenceEditorsSequenceEdits) {
    Tvn_gui_qseqview view;
    view.resize(300, 80);
    ASSERT_EQ(pixelOf(view.Image(), 90, 26), vn_utils::COL[3]);
    ASSERT_EQ(pixelOf(view.Image(), 62, 40), vn_utils::COL[3]);
    // Q's first sequence moved right (Ctrl+Alt+Right): q1 is in row 0, q0 in row 1.
    Tvn_gui_seqview sequences;
    vn_test_input::key(&sequences, Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(sequences.cursorColumn(), 1);
    EXPECT_EQ(pixelOf(view.Image(), 90, 26), machine(Q).COL);
    EXPECT_EQ(pixelOf(view.Image(), 62, 40), machine(Q).COL);
    EXPECT_EQ(pixelOf(view.Image(), 90, 40), vn_utils::COL[3]);
    // That sequence deleted (Ctrl+Delete): N's row moves up, the last row is empty.
    vn_test_input::key(&sequences, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(machine(Q).SEQUENCES->NUM, 1);
    EXPECT_EQ(pixelOf(view.Image(), 54, 40), machine(N).COL);
    EXPECT_EQ(pixelOf(view.Image(), 62, 40), vn_utils::COL[3]);
    EXPECT_EQ(pixelOf(view.Image(), 54, 54), vn_utils::COL[3]);
}

TEST_F(QuickTest, QuickSequenceWheelRulerAndFollow) {
    Tvn_gui_qseqview view;
    view.resize(300, 80);
    view.Image();
    vn_test_input::wheel(&view, {100, 40}, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoom(), 0.95);
    for (int i = 0; i < 30; ++i)
        vn_test_input::wheel(&view, {100, 40}, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoom(), 0.025);
    view.setZoom(2.0);
    view.setLeftTick(20);
    vn_test_input::wheel(&view, {100, 40}, 120);
    EXPECT_EQ(view.leftTick(), 12);
    vn_test_input::wheel(&view, {100, 40}, 240);
    EXPECT_EQ(view.leftTick(), 0);
    vn_test_input::wheel(&view, {100, 40}, -120);
    EXPECT_EQ(view.leftTick(), 8);

    // A right press in the ruler leaves the song; a left drag along it moves it.
    view.setLeftTick(0);
    view.setZoom(1.0);
    vn_test_input::press(&view, {88, 5}, Qt::RightButton);
    vn_test_input::release(&view, {88, 5}, Qt::RightButton);
    EXPECT_EQ(tickPos(), 0);
    vn_test_input::press(&view, {58, 5});
    EXPECT_EQ(tickPos(), 10);
    vn_test_input::move(&view, {78, 40}, Qt::LeftButton);
    EXPECT_EQ(tickPos(), 30);
    vn_test_input::release(&view, {78, 40});

    // Following: a quarter of the distance per tick, until the play position
    // and a measure after it are in the view.
    std::int64_t play = 400;
    view.setPlayTickSource([&play] { return play; });
    view.resize(250, 80);
    view.show();
    view.Repaint();
    std::vector<std::int64_t> lefts;
    for (int i = 0; i < 3; ++i) {
        view.timerTick();
        lefts.push_back(view.leftTick());
    }
    EXPECT_EQ(lefts, (std::vector<std::int64_t>{100, 175, 231}));
    for (int i = 0; i < 30; ++i)
        view.timerTick();
    EXPECT_LE(view.leftTick(), play);
    EXPECT_GE(view.rightTick(), play + 16);
    // The play bar.
    const int x = vn_seq_geometry::quickXOfTick(play, view.leftTick(), view.zoom());
    EXPECT_EQ(view.barX(), x);
    EXPECT_EQ(pixelOf(view.Image(), x, 60), vn_utils::COL[0]);
}

TEST_F(QuickTest, QuickSequenceDoubleClicks) {
    Tvn_gui_qseqview view;
    view.resize(300, 80);
    view.Image();
    // The name column below the last row names no machine.
    vn_test_input::doubleClick(&view, {10, 14 + 3 * 14 + 2});
    EXPECT_EQ(log.textsAtLeast(66), std::vector<std::string>{"dblclicked on nil-machine"});
    // On Q's second row: Q's parameter window.
    vn_test_input::doubleClick(&view, {10, 14 + 14 + 2});
    Tvn_form* parameters = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<Tvn_form*>(top); form && form->Caption() == "Q - Parameters")
            parameters = form;
    ASSERT_NE(parameters, nullptr);
    delete parameters;

    // An event: in the docked quick pattern view, or with Ctrl in a new window.
    Tvn_gui_qpatview docked;
    program.qpatView = &docked;
    vn_test_input::doubleClick(&view, {48 + 20, 14 + 14 + 2});
    EXPECT_EQ(docked.pattern(), &pattern(Q, 1));
    vn_test_input::doubleClick(&view, {48 + 100, 14 + 14 + 2}); // no event there
    EXPECT_EQ(docked.pattern(), &pattern(Q, 1));
    vn_test_input::doubleClick(&view, {48 + 2, 14 + 2 * 14 + 2}, Qt::LeftButton, Qt::ControlModifier);
    QPointer<Tvn_form> window = view.lastWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Caption(), "N - qPattern");
    auto* floating = window->findChild<Tvn_gui_qpatview*>();
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(floating->pattern(), &pattern(N, 0));
    EXPECT_EQ(docked.pattern(), &pattern(Q, 1));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window, nullptr);
}

// ---- Quick pattern view -----------------------------------------------------------------

TEST_F(QuickTest, QuickPatternChoosesAndCyclesParameters) {
    Tvn_gui_qpatview view;
    view.resize(320, 207);
    view.setMachine(&machine(Q), &pattern(Q, 0));
    EXPECT_EQ(std::tuple(view.group(), view.index(), view.voice(), view.scrollY()), std::tuple(2, 0, 0, 64));
    const auto choice = [&view] { return std::pair(view.group(), view.index()); };
    vn_test_input::key(&view, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(choice(), std::pair(2, 1));
    // No attributes, no input connection: on to the global.
    vn_test_input::key(&view, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(choice(), std::pair(1, 0));
    vn_test_input::key(&view, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(choice(), std::pair(2, 0));
    vn_test_input::key(&view, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(choice(), std::pair(1, 0));
    vn_test_input::key(&view, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(choice(), std::pair(2, 1));

    // A machine without usable parameters: the keys end and change nothing,
    // the view shows its background only, presses write nothing.
    view.setMachine(&machine(N), &pattern(N, 0));
    const auto before = std::tuple(view.group(), view.index(), view.voice());
    vn_test_input::key(&view, Qt::Key_Plus, Qt::KeypadModifier);
    vn_test_input::key(&view, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(std::tuple(view.group(), view.index(), view.voice()), before);
    const QImage& image = view.Image();
    EXPECT_EQ(pixelOf(image, 100, 5), vn_utils::COL[3]);
    EXPECT_EQ(pixelOf(image, 10, 100), vn_utils::COL[3]);
    vn_test_input::press(&view, {100, 100});
    vn_test_input::release(&view, {100, 100});
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(QuickTest, QuickPatternEditsNotes) {
    Tvn_gui_qpatview view;
    view.resize(320, 207);
    view.setMachine(&machine(Q), &pattern(Q, 0));
    Tvn_pattern& q0 = pattern(Q, 0);
    // Scroll to the top rows: one notch moves two rows.
    vn_test_input::wheel(&view, {100, 100}, 120);
    EXPECT_EQ(view.scrollY(), 50);
    for (int i = 0; i < 5; ++i)
        vn_test_input::wheel(&view, {100, 100}, 120);
    EXPECT_EQ(view.scrollY(), 0);
    // top = 159: y 20 is value 158, a blank row above a B: the B (156) is written.
    vn_test_input::press(&view, {48 + 2 * 16 + 8, 20});
    vn_test_input::release(&view, {48 + 2 * 16 + 8, 20});
    EXPECT_EQ(q0.GetValue(2, 2, 0, 0), 156);
    EXPECT_EQ(socket.value(1, 2, 0, 0), 156);
    // The note lasts to the view's last tick: its bar lies on row 156 (y 28..34).
    const QImage& image = view.Image();
    EXPECT_EQ(pixelOf(image, 150, 31), vn_utils::COL[0]);
    EXPECT_EQ(pixelOf(image, 150, 28), machine(Q).COL);
    // Right presses toggle an empty cell and a note-off.
    vn_test_input::press(&view, {48 + 5 * 16 + 8, 100}, Qt::RightButton);
    vn_test_input::release(&view, {48 + 5 * 16 + 8, 100}, Qt::RightButton);
    EXPECT_EQ(q0.GetValue(5, 2, 0, 0), 255);
    vn_test_input::press(&view, {48 + 5 * 16 + 8, 100}, Qt::RightButton);
    vn_test_input::release(&view, {48 + 5 * 16 + 8, 100}, Qt::RightButton);
    EXPECT_EQ(q0.GetValue(5, 2, 0, 0), 0);
    // A left drag writes one cell per tick passed over.
    vn_test_input::press(&view, {48 + 8 * 16 + 8, 60});
    vn_test_input::move(&view, {48 + 10 * 16 + 8, 60}, Qt::LeftButton);
    vn_test_input::release(&view, {48 + 10 * 16 + 8, 60});
    EXPECT_EQ(q0.GetValue(8, 2, 0, 0), q0.GetValue(10, 2, 0, 0));
    EXPECT_NE(q0.GetValue(10, 2, 0, 0), 0);
    // Below the lowest note: the lowest note (1) is written.
    for (int i = 0; i < 100; ++i)
        vn_test_input::wheel(&view, {100, 100}, -120);
    vn_test_input::press(&view, {48 + 12 * 16 + 8, 200});
    vn_test_input::release(&view, {48 + 12 * 16 + 8, 200});
    EXPECT_EQ(q0.GetValue(12, 2, 0, 0), 1);
    // Past the pattern's ticks, or in a view too low to draw, nothing is written.
    view.setLeftTick(10);
    vn_test_input::press(&view, {48 + 8 * 16 + 8, 100});
    vn_test_input::release(&view, {48 + 8 * 16 + 8, 100});
    view.resize(320, 14);
    vn_test_input::press(&view, {60, 14});
    vn_test_input::release(&view, {60, 14});
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    EXPECT_EQ(q0.GetValue(10, 2, 0, 0), q0.GetValue(8, 2, 0, 0));
}

TEST_F(QuickTest, QuickPatternEditsBarsAndFollows) {
    Tvn_gui_qpatview view;
    view.resize(320, 207);
    view.setMachine(&machine(Q), &pattern(Q, 1));
    vn_test_input::key(&view, Qt::Key_Minus, Qt::KeypadModifier); // the global byte
    ASSERT_EQ(view.group(), 1);
    Tvn_pattern& q1 = pattern(Q, 1);
    vn_test_input::press(&view, {48 + 8, 110});
    vn_test_input::release(&view, {48 + 8, 110});
    EXPECT_EQ(q1.GetValue(0, 1, 0, 0), 65);
    vn_test_input::press(&view, {48 + 16 + 8, 14});
    vn_test_input::release(&view, {48 + 16 + 8, 14});
    EXPECT_EQ(q1.GetValue(1, 1, 0, 0), 124);
    vn_test_input::press(&view, {48 + 16 + 8, 50}, Qt::RightButton);
    vn_test_input::release(&view, {48 + 16 + 8, 50}, Qt::RightButton);
    EXPECT_EQ(q1.GetValue(1, 1, 0, 0), 0xFF);
    // The bar of 65 starts at ((128 - 65) x 207) div 128 + 14 - 7 = 108.
    const QImage& image = view.Image();
    EXPECT_EQ(pixelOf(image, 56, 150), vn_utils::COL[0]);
    EXPECT_EQ(pixelOf(image, 56, 108), machine(Q).COL);
    EXPECT_EQ(pixelOf(image, 56, 100), vn_utils::COL[3]);

    // The wheel: Ctrl zooms, Shift scrolls the ticks.
    vn_test_input::wheel(&view, {100, 100}, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoom(), 15.5);
    view.setLeftTick(5);
    vn_test_input::wheel(&view, {100, 100}, 120, Qt::ShiftModifier);
    EXPECT_EQ(view.leftTick(), 4);

    // Playing q1 (in Q's second sequence from tick 16): the bar, and following.
    program.settings.patFollow = true;
    view.setLeftTick(0);
    std::int64_t play = 16 + 3;
    view.setPlayTickSource([&play] { return play; });
    view.show();
    view.timerTick();
    EXPECT_EQ(view.leftTick(), 0);
    EXPECT_EQ(view.barX(), vn_seq_geometry::quickXOfTick(3, 0, view.zoom()));
    play = 16 + 30;
    view.timerTick();
    EXPECT_EQ(view.leftTick(), 30);
    // Not playing the shown pattern: no bar.
    play = 60;
    const int bar = view.barX();
    view.timerTick();
    EXPECT_NE(pixelOf(view.Image(), bar, 150), vn_utils::COL[0]);
}

// ---- The picture --------------------------------------------------------------------------

using QuickPicture = vn_demo_picture::DemoPicture;

TEST_F(QuickPicture, TheQuickSequenceViewAfterNew) {
    Tvn_gui_qseqview view;
    view.resize(480, 60);
    view.setZoom(8.0);
    view.show();
    view.Repaint();
    const TColor bass = program.song->MACHINES->ITEM[1]->COL;
    ASSERT_EQ(pixelOf(view.Image(), 200, 24), bass);
    emit program.machinesAboutToBeReplaced();
    program.song->emptySong(true);
    emit program.machinesChanged();
    const QImage& image = view.Image();
    save(image, "quick_sequence_after_new.png");
    // Below the ruler only the background and the measure lines are left.
    int stale = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 14; y < image.height(); ++y)
            stale +=
                pixelOf(image, x, y) != vn_utils::COL[3] && pixelOf(image, x, y) != vn_utils::COL[2] ? 1 : 0;
    EXPECT_EQ(stale, 0);
}

TEST_F(QuickPicture, TheDemoSong) {
    Tvn_song& song = *program.song;
    ASSERT_EQ(song.MACHINES->NUM, 3);
    Tvn_machine& bass = *song.MACHINES->ITEM[1];
    ASSERT_EQ(bass.PATTERNS->NUM, 1);

    Tvn_gui_qseqview sequences;
    sequences.resize(480, 60);
    sequences.setZoom(8.0);
    sequences.setPlayTickSource([] { return 12; });
    Tvn_gui_qpatview patterns;
    patterns.resize(480, 300);
    patterns.setMachine(&bass, bass.PATTERNS->ITEM[0].get());
    patterns.setPlayTickSource([] { return 12; });
    ASSERT_EQ(patterns.group(), 2);
    // Down to the bass line's notes, a row per notch.
    program.settings.mouseWheelDiv = 120;
    for (int notch = 0; notch < 78; ++notch)
        vn_test_input::wheel(&patterns, {200, 150}, -120);
    sequences.show();
    patterns.show();
    sequences.Repaint();
    patterns.Repaint();
    sequences.timerTick();
    patterns.timerTick();

    QImage picture(480, 364, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawImage(0, 0, sequences.Image());
    painter.drawImage(0, 64, patterns.Image());
    painter.end();
    save(picture, "quick_views.png");
}

} // namespace

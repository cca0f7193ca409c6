// The sequence editor's columns, drawing, mouse, timer and pattern windows,
// and a picture of the demo song.
#include "vantle_gui_patview.h"
#include "vantle_gui_popup.h"
#include "vn_demo_picture.h"
#include "vn_edit.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_pattern.h"
#include "vn_seqview_fixture.h"

#include <QImage>

#include <limits>

using vn_seqview_test::SeqviewTest;
using vn_seqview_test::Span;
using Sel = Tvn_gui_seqview::Tvn_selection;

namespace {

TColor pixelOf(const QImage& image, int x, int y) {
    return vn_canvas::fromPixel(image.pixel(x, y));
}

TEST_F(SeqviewTest, ColumnsFollowTheMachinesAndTheCreationLogs) {
    ASSERT_EQ(view->columns().size(), 3u);
    EXPECT_EQ(view->columns()[1], (vn_seq_geometry::Tvn_seq_column{A, 1, 128}));
    EXPECT_EQ(view->columns()[2], (vn_seq_geometry::Tvn_seq_column{B, 0, 192}));
    view->setCursor(2, 0);
    ASSERT_TRUE(vantle_gui::deleteMachine(program, B));
    // Clamped at once, before any drawing.
    EXPECT_EQ(view->columns().size(), 2u);
    EXPECT_EQ(view->cursorColumn(), 1);

    Tvn_gui_seqview another;
    EXPECT_TRUE(log.contains(0, "Tvn_gui_seqview.Create - 0a"));
    EXPECT_TRUE(log.contains(0, "Tvn_gui_seqview.Create - end"));
    EXPECT_EQ(another.zoom(), 16); // one measure per row
    // The popup toggles the follow setting.
    ASSERT_EQ(another.popup()->actions().size(), 1);
    EXPECT_EQ(another.popup()->actions()[0]->text().toStdString(), "Toggle &Follow");
    program.settings.seqFollow = false;
    another.popup()->actions()[0]->trigger();
    EXPECT_TRUE(program.settings.seqFollow);
    // The update-speed menu sets the editor's timer.
    emit program.updateRateChanged(33);
    EXPECT_EQ(another.timer()->Interval(), 33);
}

TEST_F(SeqviewTest, AFrameShowsBlocksLabelsLoopAndSelection) {
    event(A, 0, 4, 12, 1).SPEED = 0.5f;
    events(A, 0).ITEM[0]->OFFSET = -3;
    storeRelaxed(program.song->HOSTINFO.TICKLOOPBEGIN, 0);
    storeRelaxed(program.song->HOSTINFO.TICKLOOPEND, 16);
    view->setCursor(2, 40);
    view->setSelection({1, 1, 24, 32});
    const QImage& image = view->Image();
    // The block of ticks 4..12 (y 28..56) in column 0 in A's colour, outlined.
    EXPECT_EQ(pixelOf(image, 120, 45), machine(A).COL);
    EXPECT_EQ(pixelOf(image, 64, 45), vn_utils::COL[1]);
    EXPECT_EQ(pixelOf(image, 120, 60), vn_utils::COL[3]);
    // The header: machine colours.
    EXPECT_EQ(pixelOf(image, 200, 2), machine(B).COL);
    // The loop frame (y 14..70, two pixels wide) from x = 66.
    EXPECT_EQ(pixelOf(image, 66, 40), vn_utils::COL[5]);
    EXPECT_EQ(pixelOf(image, 150, 14), vn_utils::COL[5]);
    EXPECT_EQ(pixelOf(image, 150, 69), vn_utils::COL[5]);
    // The selection (column 1, y 98..126): outline and hatching, background between.
    EXPECT_EQ(pixelOf(image, 128, 110), vn_utils::COL[5]);
    int hatched = 0, background = 0;
    for (int x = 130; x < 190; ++x) {
        hatched += pixelOf(image, x, 112) == vn_utils::COL[5] ? 1 : 0;
        background += pixelOf(image, x, 112) == vn_utils::COL[3] ? 1 : 0;
    }
    EXPECT_GT(hatched, 2);
    EXPECT_GT(background, 20);
    // The cursor cell (not focused: COL[4]) in column 2 at tick 40 (y 154).
    EXPECT_EQ(pixelOf(image, 250, 160), vn_utils::COL[4]);
    // The pattern list box of B, which has no pattern.
    EXPECT_EQ(view->infoRect().Bottom, view->infoRect().Top + 2 * 14);
}

TEST_F(SeqviewTest, EventsNamingNoPatternDrawAndOpenNothing) {
    event(A, 0, 0, 8, 200);
    view->setCursor(0, 0);
    view->Image();
    view->openPattern(true);
    EXPECT_EQ(view->lastPatternWindow(), nullptr);
    EXPECT_EQ(machine(A).PATTERNS->NUM, 4);
}

TEST_F(SeqviewTest, RulerPressesMoveTheLoopAndTheSong) {
    // Left press at row 5 (tick 20): snapped, the loop 0..16 moves forward by two lengths.
    storeRelaxed(program.song->HOSTINFO.TICKLOOPEND, 16);
    vn_test_input::press(view.get(), {10, 14 + 5 * 14 + 3});
    vn_test_input::release(view.get(), {10, 14 + 5 * 14 + 3});
    EXPECT_EQ(std::pair(loopBegin(), loopEnd()), std::pair(16, 32));
    EXPECT_EQ(tickPos(), 20);
    // Right press: not snapped.
    vn_test_input::press(view.get(), {10, 14 + 5 * 14 + 7}, Qt::RightButton);
    EXPECT_EQ(tickPos(), 22);
    // A right drag scrubs and carries the loop along with the same length.
    vn_test_input::move(view.get(), {10, 14 + 9 * 14}, Qt::RightButton);
    EXPECT_EQ(tickPos(), 36);
    EXPECT_EQ(std::pair(loopBegin(), loopEnd()), std::pair(36, 52));
    vn_test_input::release(view.get(), {10, 14 + 9 * 14}, Qt::RightButton);

    // A far tick: the loop moves by about 2^31 lengths in one step.
    storeRelaxed(program.song->HOSTINFO.TICKLOOPBEGIN, 0);
    storeRelaxed(program.song->HOSTINFO.TICKLOOPEND, 1);
    view->setTopTick(std::numeric_limits<std::int32_t>::max() - 100);
    vn_test_input::press(view.get(), {10, 14}, Qt::RightButton);
    EXPECT_EQ(loopBegin(), std::numeric_limits<std::int32_t>::max() - 100);
    EXPECT_EQ(loopEnd(), std::numeric_limits<std::int32_t>::max() - 99);
}

TEST_F(SeqviewTest, HeaderGridDragPanAndWheel) {
    vn_test_input::click(view.get(), {140, 5});
    EXPECT_TRUE(machine(A).MUTED);
    vn_test_input::click(view.get(), {140, 5});
    EXPECT_FALSE(machine(A).MUTED);

    // A press in the grid sets the cursor; dragging up a row selects both rows.
    vn_test_input::press(view.get(), {200, 14 + 3 * 14 + 2});
    EXPECT_EQ(view->cursorColumn(), 2);
    EXPECT_EQ(view->cursorTick(), 12);
    EXPECT_EQ(program.currentMachine, B);
    vn_test_input::move(view.get(), {70, 14 + 2 * 14 + 2}, Qt::LeftButton);
    EXPECT_EQ(view->selection(), (Sel{0, 2, 8, 16}));
    vn_test_input::move(view.get(), {200, 14 + 3 * 14 + 2}, Qt::LeftButton);
    EXPECT_EQ(view->selection(), (Sel{2, 2, 12, 16}));
    vn_test_input::release(view.get(), {200, 14 + 3 * 14 + 2});

    // The middle button pans by whole rows; a part row carries over.
    view->setTopTick(40);
    vn_test_input::press(view.get(), {200, 100}, Qt::MiddleButton);
    vn_test_input::move(view.get(), {200, 120}, Qt::MiddleButton);
    EXPECT_EQ(view->topTick(), 36);
    vn_test_input::move(view.get(), {200, 128}, Qt::MiddleButton);
    EXPECT_EQ(view->topTick(), 32);
    vn_test_input::move(view.get(), {200, 400}, Qt::MiddleButton);
    EXPECT_EQ(view->topTick(), 0);
    vn_test_input::release(view.get(), {200, 400}, Qt::MiddleButton);

    // The wheel: the cursor up a row per step; Ctrl zooms, never below rows per beat.
    view->setCursor(0, 20);
    vn_test_input::wheel(view.get(), {200, 100}, 240);
    EXPECT_EQ(view->cursorTick(), 12);
    vn_test_input::wheel(view.get(), {200, 100}, 120, Qt::ControlModifier);
    EXPECT_EQ(view->zoom(), 5);
    EXPECT_EQ(view->cursorTick(), 10);
    vn_test_input::wheel(view.get(), {200, 100}, -600, Qt::ControlModifier);
    EXPECT_EQ(view->zoom(), 4);
}

TEST_F(SeqviewTest, TheTimerFollowsAndDrawsThePlayBar) {
    program.settings.seqFollow = true;
    view->show();
    playTick = 200;
    view->timerTick();
    EXPECT_EQ(view->topTick(), 16); // four rows per tick
    view->setTopTick(0);
    view->Repaint();
    playTick = 20;
    view->timerTick();
    EXPECT_EQ(view->topTick(), 0);
    EXPECT_EQ(view->barY(), 14 + 5 * 14);
    const QImage& image = view->Image();
    EXPECT_EQ(pixelOf(image, 300, 84), vn_utils::COL[0]);
    EXPECT_EQ(pixelOf(image, 300, 85), vn_utils::COL[0]);
    EXPECT_NE(pixelOf(image, 300, 86), vn_utils::COL[0]);
    // The bar moves: the old strip comes back from the bitmap.
    playTick = 40;
    view->timerTick();
    EXPECT_NE(pixelOf(view->Image(), 300, 84), vn_utils::COL[0]);
}

TEST_F(SeqviewTest, DoubleClickOpensTheDockedEditor) {
    auto docked = std::make_unique<Tvn_gui_patview>();
    program.patView = docked.get();
    event(A, 0, 4, 20, 2);
    vn_test_input::doubleClick(view.get(), {70, 14 + 2 * 14 + 1});
    EXPECT_EQ(docked->pattern(), machine(A).PATTERNS->ITEM[2].get());
    EXPECT_EQ(view->lastPatternWindow(), nullptr);
    // Enter opens too: an empty cell of a machine with patterns opens its first.
    view->setCursor(1, 40);
    key(Qt::Key_Return);
    EXPECT_EQ(docked->pattern(), machine(A).PATTERNS->ITEM[0].get());
    EXPECT_TRUE(spans(A, 1).empty());
    // A machine without patterns gets "default" of one measure and an event;
    // the next time its pattern opens without a new event.
    view->setCursor(2, 8);
    key(Qt::Key_Return);
    ASSERT_EQ(machine(B).PATTERNS->NUM, 1);
    EXPECT_EQ(machine(B).PATTERNS->ITEM[0]->NAME, "default");
    EXPECT_EQ(spans(B, 0), (std::vector<Span>{{8, 24, 0}}));
    view->setCursor(2, 40);
    key(Qt::Key_Return);
    EXPECT_EQ(spans(B, 0).size(), 1u);
    EXPECT_EQ(docked->machine(), &machine(B));
}

TEST_F(SeqviewTest, CtrlOpensAFloatingWindowOfTheRightSize) {
    event(A, 0, 0, 16, 3);
    view->setCursor(0, 0);
    vn_test_input::doubleClick(view.get(), {70, 20}, Qt::LeftButton, Qt::ControlModifier);
    QPointer<Tvn_form> window = view->lastPatternWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Caption(), "A - Pattern");
    EXPECT_EQ(window->captionPanel->Color(), machine(A).COL);
    auto* editor = window->findChild<Tvn_gui_patview*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_FALSE(editor->columns.empty());
    EXPECT_EQ(editor->pattern(), machine(A).PATTERNS->ITEM[3].get());
    EXPECT_EQ(window->Width(), vn_seq_geometry::patternWindowWidth(editor->columns.back().x));
    const int screen = window->screen()->geometry().height();
    EXPECT_EQ(window->Height(), std::min(32 * 14 + 16 + 112, screen - 128));
    // The editor lets go of the pattern when its machine goes; closed, the window goes.
    ASSERT_TRUE(vantle_gui::deleteMachine(program, A));
    EXPECT_EQ(editor->pattern(), nullptr);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window, nullptr);
}

// A picture of the sequence editor showing the demo song.
using SeqviewPicture = vn_demo_picture::DemoPicture;

TEST_F(SeqviewPicture, TheDemoSong) {
    Tvn_song& song = *program.song;
    storeRelaxed(song.HOSTINFO.TICKLOOPEND, 32);
    program.settings.showMeasures = true;
    program.settings.showPatternLength = true;
    Tvn_gui_seqview editor;
    editor.resize(420, 300);
    editor.setZoom(4);
    editor.setPlayTickSource([] { return 12; });
    ASSERT_EQ(editor.columns().size(), 1u);
    editor.setCursor(0, 40);
    editor.setSelection({0, 0, 16, 24});
    editor.show();
    editor.Repaint();
    editor.timerTick();
    save(editor.Image(), "sequence_editor.png");
}

} // namespace

#include "vn_patview_fixture.h"

#include "vantle_gui_paramctrl.h"
#include "vn_canvas.h"
#include "vn_edit.h"
#include "vn_gui_form.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_utils.h"

#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <iostream>
#include <string>

namespace {

using vn_patview_test::PatviewTest;

TEST_F(PatviewTest, ColumnsOfGlobalAndTrackGroups) {
    // No connections: the globals start at 40, the tracks 8 pixels after the
    // last global's digits. Vol 2 digits, Cut 4, On 1, Note 3, Vel 2.
    const std::vector<std::int32_t> xs = {40, 40 + 16 + 8, 64 + 32 + 8, 104 + 8 + 8, 120 + 24 + 8};
    ASSERT_EQ(view->columns.size(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(view->columns[i].x, xs[i]) << i;
        if (i + 1 < xs.size()) {
            EXPECT_EQ(view->columns[i].width, xs[i + 1] - xs[i]);
        }
    }
    EXPECT_EQ(view->columns.back().width, 16);
    EXPECT_EQ(view->Caption(), machine(A).NAME + " - Pattern View");
    // A header slider per column, on the columns.
    ASSERT_GE(view->headerControls.size(), xs.size());
    EXPECT_EQ(view->headerControls[1]->Left(), 64);
    EXPECT_EQ(view->headerControls[1]->Width(), 33);
}

TEST_F(PatviewTest, ConnectionColumnsComeFirstAndAConnectionAddedElsewhereShows) {
    Tvn_pattern& effectPattern = *machine(E).PATTERNS->Add("00", 4);
    view->setPattern(&machine(E), &effectPattern);
    const std::int32_t connectionParams = machine(E).PARAMDECLS[0]->NUM;
    ASSERT_GT(connectionParams, 0);
    EXPECT_EQ(view->columns[0].x, 32);
    EXPECT_EQ(view->columns[0].group, 0);
    const auto& firstGlobal = view->columns[static_cast<std::size_t>(connectionParams)];
    const auto& lastConnection = view->columns[static_cast<std::size_t>(connectionParams - 1)];
    EXPECT_EQ(firstGlobal.group, 1);
    const tvn_param_info* info = machine(E).declaration(0, lastConnection.param);
    EXPECT_EQ(firstGlobal.x - lastConnection.x, vn_utils::maxDigits(info->TYP, info->MAXVAL) * 8 + 8);
    // A second connection made elsewhere: the next paint lays the table out again.
    machine(E).CONS->Add(0);
    machine(E).PATTERNS->UpdateNumVoicesInGroup(0);
    view->Repaint();
    EXPECT_EQ(view->columns[static_cast<std::size_t>(2 * connectionParams)].group, 1);
}

TEST_F(PatviewTest, FrameShowsShadingValueBarCursorAndSelection) {
    setCell(0, VOL, 0x80); // full bar: 16 pixels
    setCell(1, VOL, 0x40); // half bar: 8 pixels
    view->focused = true;
    cursorTo(2, CUT, 1);
    view->selColEnd = VEL;
    view->selRowEnd = 5;
    view->Repaint();
    const QImage& image = view->Image();
    const auto at = [&](int x, int y) { return vn_canvas::fromPixel(image.pixel(x, y)); };
    EXPECT_EQ(at(2, 16 + 8), vn_utils::COL[1]);          // row 0 starts a measure
    EXPECT_EQ(at(2, 4 * 16 + 16 + 8), vn_utils::COL[2]); // row 4 starts a beat
    EXPECT_EQ(at(2, 16 + 16 + 8), vn_utils::COL[3]);     // row 1
    EXPECT_EQ(at(40 + 15, 16 + 1), vn_utils::COL[4]);    // bar of row 0 up to 16 pixels
    EXPECT_EQ(at(40 + 7, 32 + 1), vn_utils::COL[4]);
    EXPECT_EQ(at(40 + 9, 32 + 1), vn_utils::COL[3]);
    // The cursor box on digit 1 of Cut, row 2 (mostly its colour: the digit and the hatch cross it).
    const auto cursorPixels = [&](const QImage& picture, TColor colour) {
        int n = 0;
        for (int y = 48; y < 64; ++y)
            for (int x = 72; x < 80; ++x)
                n += vn_canvas::fromPixel(picture.pixel(x, y)) == colour;
        return n;
    };
    EXPECT_GT(cursorPixels(image, vn_utils::COL[5]), 64);
    // The selection's hatch: some pixels of rows 3 to 5 between Cut and Vel are COL[5].
    int hatched = 0;
    for (int y = 64; y < 96; ++y)
        for (int x = 64; x < 160; ++x)
            hatched += at(x, y) == vn_utils::COL[5];
    EXPECT_GT(hatched, 50);
    EXPECT_LT(hatched, 96 * 32 / 2);
    // Unfocused, the cursor box takes COL[4].
    view->focused = false;
    view->Repaint();
    EXPECT_GT(cursorPixels(view->Image(), vn_utils::COL[4]), 64);
}

TEST_F(PatviewTest, UnboundAndPatternlessFrames) {
    Tvn_gui_patview empty;
    empty.resize(50, 50);
    empty.Repaint();
    EXPECT_EQ(vn_canvas::fromPixel(empty.Image().pixel(10, 10)), vn_utils::COL[3]);
    view->setPattern(&machine(A), nullptr);
    view->Repaint();
    EXPECT_EQ(vn_canvas::fromPixel(view->Image().pixel(10, 10)), machine(A).COL);
    EXPECT_TRUE(view->columns.empty());
}

// Whatever lets the pattern go, the next frame covers the whole editor: none of
// the old pattern's row shading is left at the right or bottom edge. A picture
// of the editor before and after goes to the build folder.
enum class Letting { newSong, machineDeleted, patternDeletedElsewhere, patternDeletedHere };
struct LetGo {
    const char* name; // of the picture
    Letting how;
};

void PrintTo(const LetGo& letGo, std::ostream* out) {
    *out << letGo.name;
}

class PatviewLetsGo : public PatviewTest, public ::testing::WithParamInterface<LetGo> {};

TEST_P(PatviewLetsGo, AndClearsTheWholeEditor) {
    const auto at = [](const QImage& image, int x, int y) { return vn_canvas::fromPixel(image.pixel(x, y)); };
    const int right = view->Width() - 1;
    const int bottom = view->Height() - 1;
    const QImage before = view->Image().copy();
    ASSERT_EQ(at(before, right, 16 + 8), vn_utils::COL[1]);          // row 0 starts a measure
    ASSERT_EQ(at(before, right, 4 * 16 + 16 + 8), vn_utils::COL[2]); // row 4 a beat
    TColor background = vn_utils::COL[3];
    Tvn_gui_patview other; // a second editor on the same pattern
    switch (GetParam().how) {
    case Letting::newSong: // File > New
        emit program.machinesAboutToBeReplaced();
        program.song->emptySong(true);
        emit program.machinesChanged();
        break;
    case Letting::machineDeleted:
        ASSERT_TRUE(vantle_gui::deleteMachine(program, A));
        break;
    case Letting::patternDeletedElsewhere:
        other.resize(320, 320);
        other.setPattern(&machine(A), pattern);
        vn_test_input::key(&other, Qt::Key_Delete, Qt::ControlModifier);
        background = machine(A).COL; // a machine without a pattern shows its colour
        break;
    case Letting::patternDeletedHere:
        key(Qt::Key_Delete, Qt::ControlModifier);
        background = machine(A).COL;
        break;
    }
    ASSERT_EQ(view->pattern(), nullptr);
    const QImage& after = view->Image();

    QImage picture(2 * after.width() + 8, after.height(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawImage(0, 0, before);
    painter.drawImage(after.width() + 8, 0, after);
    painter.end();
    const std::string file =
        std::string(VN_BUILD_FOLDER) + "patview_after_unbind_" + GetParam().name + ".png";
    EXPECT_TRUE(picture.save(QString::fromStdString(file), "PNG"));
    std::cout << "picture: " << file << "\n";

    int stale = 0;
    for (int y = 0; y <= bottom; ++y)
        stale += at(after, right, y) != background ? 1 : 0;
    for (int x = 0; x <= right; ++x)
        stale += at(after, x, bottom) != background ? 1 : 0;
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(at(after, right / 2, 16 + 8), background);
}

INSTANTIATE_TEST_SUITE_P(Letting, PatviewLetsGo,
                         ::testing::Values(LetGo{"newSong", Letting::newSong},
                                           LetGo{"machineDeleted", Letting::machineDeleted},
                                           LetGo{"patternDeletedElsewhere", Letting::patternDeletedElsewhere},
                                           LetGo{"patternDeletedHere", Letting::patternDeletedHere}),
                         [](const ::testing::TestParamInfo<LetGo>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PatviewTest, HeaderSlidersGoWithThePatternAndTheMachine) {
    const auto shownSliders = [&] {
        int shown = 0;
        for (const auto& slider : view->headerControls)
            shown += slider && !slider->isHidden() ? 1 : 0;
        return shown;
    };
    ASSERT_EQ(shownSliders(), 5);
    // The pattern deleted elsewhere: the machine stays, its sliders go.
    ASSERT_TRUE(vn_edit::deletePattern(machine(A), 0));
    emit program.patternsChanged(&machine(A));
    EXPECT_EQ(view->pattern(), nullptr);
    EXPECT_EQ(shownSliders(), 0);
    view->setPattern(&machine(A), vn_edit::addPattern(machine(A), "01", 16));
    ASSERT_EQ(shownSliders(), 5);
    // The machine deleted: nothing of it is left on the editor.
    vn_test::FakeClock clock;
    ASSERT_TRUE(vantle_gui::deleteMachine(program, A));
    EXPECT_EQ(view->machine(), nullptr);
    EXPECT_TRUE(view->columns.empty());
    EXPECT_EQ(shownSliders(), 0);
    EXPECT_EQ(vn_canvas::fromPixel(view->Image().pixel(40, 8)), vn_utils::COL[3]);
}

TEST_F(PatviewTest, PlayBarFollowsTheAudibleTick) {
    machine(A).SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
    std::int64_t tick = 3;
    view->playTickSource = [&] { return tick; };
    view->Repaint();
    view->timerTick();
    EXPECT_EQ(view->lastBarY, 3 * 16 + 16);
    EXPECT_EQ(vn_canvas::fromPixel(view->Image().pixel(100, 64 + 1)), vn_utils::COL[0]);
    // The next row erases the old bar from the bitmap.
    tick = 4;
    view->timerTick();
    EXPECT_EQ(view->lastBarY, 80);
    EXPECT_NE(vn_canvas::fromPixel(view->Image().pixel(100, 64 + 1)), vn_utils::COL[0]);
    // No event under the tick leaves the bar.
    tick = 40;
    view->timerTick();
    EXPECT_EQ(view->lastBarY, 80);
    // Following in an unfocused editor: a play row below the view moves topRow on.
    program.settings.patFollow = true;
    view->resize(320, 96); // 5 grid lines
    tick = 12;
    view->timerTick();
    EXPECT_GT(view->topRow, 0);
    EXPECT_LE(view->topRow, 12);
}

} // namespace

namespace {

TEST_F(PatviewTest, FollowsTheCursorOnlyWithTheFocus) {
    // 320 pixels: the cursor stays at least on line 320 / 16 - 4 after topRow.
    view->resize(320, 200); // 12 grid lines: cursor at most topRow + 8
    view->focused = true;
    cursorTo(15, VOL);
    view->Repaint();
    EXPECT_EQ(view->topRow, 15 - (200 / 16 - 4));
    cursorTo(2, VOL);
    view->Repaint();
    EXPECT_EQ(view->topRow, 2);
    view->focused = false;
    cursorTo(15, VOL);
    view->Repaint();
    EXPECT_EQ(view->topRow, 2);
    // Sideways: a cursor column past the right edge scrolls 128 pixels per frame, back when below 64.
    view->resize(120, 200);
    cursorTo(0, VEL);
    view->Repaint();
    EXPECT_EQ(view->scrollX, 128);
    view->Repaint(); // stepping back would push it out again: it stays
    EXPECT_EQ(view->scrollX, 128);
    cursorTo(0, VOL);
    view->Repaint();
    EXPECT_EQ(view->scrollX, 0);
}

TEST_F(PatviewTest, WheelMovesTheCursorOrChangesTheSpacing) {
    cursorTo(5, VOL);
    vn_test_input::wheel(view.get(), QPoint(50, 50), -240);
    EXPECT_EQ(view->cursorRow, 7);
    vn_test_input::wheel(view.get(), QPoint(50, 50), 1200);
    EXPECT_EQ(view->cursorRow, 0);
    EXPECT_EQ(view->selRowStart, 5); // the selection stays
}

TEST_F(PatviewTest, FocusSelectsTheMachine) {
    program.currentMachine = 0;
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(view.get(), &in);
    EXPECT_TRUE(view->focused);
    EXPECT_EQ(program.currentMachine, A);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(view.get(), &out);
    EXPECT_FALSE(view->focused);
}

TEST_F(PatviewTest, APatternWithoutRowsTakesEveryKeyAndClick) {
    Tvn_pattern& empty = *machine(A).PATTERNS->Add("none", 0);
    view->setPattern(&machine(A), &empty);
    for (int qtKey : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown, Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Z,
                      Qt::Key_5, Qt::Key_Period})
        key(qtKey);
    key(Qt::Key_I, Qt::ControlModifier);
    key(Qt::Key_M, Qt::ControlModifier);
    key(Qt::Key_Plus, Qt::ShiftModifier | Qt::KeypadModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    vn_test_input::click(view.get(), QPoint(60, 60));
    vn_test_input::click(view.get(), QPoint(10, 60));
    view->timerTick();
    EXPECT_EQ(view->cursorRow, 0);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(PatviewTest, AMachineWithoutParametersIsReportedOnBindingOnly) {
    socket.description.globals.clear();
    socket.description.tracks.clear();
    Tvn_machine& bare = *program.song->MACHINES->Add(MT_GENERATOR, machine(A).FILENAME);
    Tvn_pattern& barePattern = *bare.PATTERNS->Add("00", 4);
    view->setPattern(&bare, &barePattern);
    view->Repaint();
    view->timerTick();
    key(Qt::Key_Down);
    vn_test_input::click(view.get(), QPoint(60, 60));
    view->Repaint();
    EXPECT_TRUE(view->columns.empty());
    EXPECT_EQ(log.count(66, "error in gui_patView: l>colDigit"), 1);
}

TEST_F(PatviewTest, LeaveClosesAWindowOfTheEditorsOnly) {
    QWidget sequenceEditor;
    sequenceEditor.setFocusPolicy(Qt::StrongFocus);
    program.seqView = &sequenceEditor;
    // A floating window made by an editor goes.
    auto* frame = new Tvn_form();
    QPointer<Tvn_form> watched(frame);
    auto* floating = new Tvn_gui_patview(frame);
    floating->setParentControl(frame);
    floating->setPattern(&machine(A), pattern);
    vn_test_input::key(floating, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // A layout frame stays.
    auto* layoutFrame = new Tvn_form();
    auto* docked = new Tvn_gui_patview(layoutFrame);
    docked->setParentControl(layoutFrame);
    docked->setPattern(&machine(A), pattern);
    program.panels.push_back(docked);
    QPointer<Tvn_form> kept(layoutFrame);
    vn_test_input::key(docked, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept.isNull());
    delete layoutFrame;
}

} // namespace

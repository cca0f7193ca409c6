#include "vn_patview_fixture.h"

#include "vantle_gui_paramctrl.h"
#include "vn_canvas.h"
#include "vn_machine.h"
#include "vn_utils.h"

#include <QImage>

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

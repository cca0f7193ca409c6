// The machine graph: the mapping and hit tests, a frame's pixels, the overlay,
// and the gestures (pad, move, rubber band, Shift-connect, keys, wheel).
#include "test_vantle_gui_machview.h"

#include "vn_atomic.h"
#include "vn_lcl.h"
#include "vn_machview_geometry.h"
#include "vn_utils.h"

#include <cmath>
#include <limits>

namespace {

using namespace vn_machview_geometry;
using vn_machview_test::MachViewTest;
namespace input = vn_test_input;

// ---- Mapping and hit tests ---------------------------------------------------------------

TEST(MachViewGeometry, PositionsBecomeBoxes) {
    // Read from the first case: position 0 puts the box's top-left at the viewport's middle (320,
    // 240), and the box is 128 x 64 at zoom 1. x scales by the width and y by the height, so
    // (0.25, -0.25) gives 320 + 160 = 480 and 240 - 120 = 120. Scroll adds its pixels, zoom 0.5
    // halves both the offset and the box, 0.26 snaps to 8/32 = 0.25, and a NaN lands at the
    // centre.
    struct Case {
        const char* what;
        Tvn_viewport port;
        float x, y;
        TRect box;
    } cases[] = {
        {"the centre", {640, 480, 0, 0, 1.0f}, 0.0f, 0.0f, {320, 240, 448, 304}},
        {"a quarter up right", {640, 480, 0, 0, 1.0f}, 0.25f, -0.25f, {480, 120, 608, 184}},
        {"scrolled", {640, 480, 10, -5, 1.0f}, 0.25f, -0.25f, {490, 115, 618, 179}},
        {"snapped to 1/32", {640, 480, 0, 0, 1.0f}, 0.26f, -0.24f, {480, 120, 608, 184}},
        {"zoomed", {640, 480, 0, 0, 0.5f}, 0.25f, 0.0f, {400, 240, 464, 272}},
        {"odd size, signed halving", {641, 481, 0, 0, 1.0f}, -0.5f, 0.0f, {0, 240, 128, 304}},
        {"a NaN position",
         {640, 480, 0, 0, 1.0f},
         std::numeric_limits<float>::quiet_NaN(),
         0.0f,
         {320, 240, 448, 304}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(machineBox(c.port, c.x, c.y), c.box);
    }
    // A huge position stays a finite pixel.
    const TRect far = machineBox({640, 480, 0, 0, 1.0f}, 1e30f, -1e30f);
    // Only the direction is checked: right of and above the centre.
    EXPECT_GT(far.Left, 320);
    EXPECT_LT(far.Top, 240);
    // (-5 + 0) / 2 truncates toward zero, giving -2.
    EXPECT_EQ(centreOf(TRect{-5, -5, 0, 0}), (TPoint{-2, -2}));
}

TEST(MachViewGeometry, TheTopmostBoxWithInclusiveEdges) {
    // The boxes overlap on 5..10. The later box counts as the topmost, and count limits how many
    // are searched.
    const std::vector<TRect> boxes{{0, 0, 10, 10}, {5, 5, 15, 15}};
    struct Case {
        int x, y, count, expected;
    } cases[] = {
        {4, 4, 2, 0},    {10, 10, 2, 1},  {15, 15, 2, 1}, {0, 0, 2, 0},
        {16, 16, 2, -1}, {12, 12, 1, -1}, {7, 7, 1, 0},   {7, 7, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " of " + std::to_string(c.count));
        EXPECT_EQ(machineAt(boxes, c.count, c.x, c.y), c.expected);
    }
}

TEST(MachViewGeometry, SlidersFromTheLastTargetAndItsFirstConnection) {
    // Machine 0 has one slider square, machine 1 three. counts gives how many of each machine's
    // squares take part.
    const std::vector<std::vector<TRect>> squares{{{0, 0, 4, 4}},
                                                  {{10, 10, 14, 14}, {0, 0, 4, 4}, {2, 2, 6, 6}}};
    struct Case {
        int x, y;
        std::vector<std::int32_t> counts;
        std::int32_t machine, connection;
    } cases[] = {
        {2, 2, {1, 3}, 1, 1}, {4, 4, {1, 3}, 1, 1},   {6, 6, {1, 3}, 1, 2},     {14, 14, {1, 3}, 1, 0},
        {2, 2, {1, 1}, 0, 0}, {2, 2, {0, 1}, -1, -1}, {20, 20, {1, 3}, -1, -1}, {2, 2, {1}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const Tvn_sliderHit hit = connectionAt(squares, c.counts, c.x, c.y);
        EXPECT_EQ(hit.machine, c.machine);
        EXPECT_EQ(hit.connection, c.connection);
    }
}

TEST(MachViewGeometry, ThePadStepsAndSnaps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // amplitude moves by -dy / 128, and pan by dx / 128 only with the left button. A result within
    // 0.025 of 0.5 snaps to 0.5 and the pointer follows: 0.52 - 1/128 = 0.512 snaps, and the
    // pointer goes to 103, not 101. Values are held in [0, 1], and a NaN becomes amplitude 0 and
    // pan 0.5.
    struct Case {
        const char* what;
        float amplitude, pan;
        int dx, dy;
        bool left;
        float expectedAmplitude, expectedPan;
        int pointerX, pointerY; // after the move from (100, 100)
    } cases[] = {
        {"down into the sticky zone", 0.52f, 0.2f, 0, 1, true, 0.5f, 0.2f, 100, 103},
        {"up, no snap", 0.52f, 0.2f, 0, -1, true, 0.52f + 1 / 128.0f, 0.2f, 100, 99},
        {"pan right", 0.2f, 0.5f, 10, 0, true, 0.2f, 0.578125f, 110, 100},
        {"pan into the sticky zone", 0.2f, 0.49f, 2, 0, true, 0.2f, 0.5f, 101, 100},
        {"right button: pan stays", 0.2f, 0.3f, 10, 10, false, 0.2f - 10 / 128.0f, 0.3f, 110, 110},
        {"held to 1", 0.99f, 0.99f, 100, -100, true, 1.0f, 1.0f, 200, 0},
        {"held to 0", 0.01f, 0.01f, -100, 100, true, 0.0f, 0.0f, 0, 200},
        {"a NaN amplitude", nan, nan, 0, 0, true, 0.0f, 0.5f, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Tvn_padState state =
            padStep(c.amplitude, c.pan, 100, 100, 100 + c.dx, 100 + c.dy, 128, 0.025f, c.left);
        EXPECT_FLOAT_EQ(state.amplitude, c.expectedAmplitude);
        EXPECT_FLOAT_EQ(state.pan, c.expectedPan);
        EXPECT_EQ(state.x, c.pointerX);
        EXPECT_EQ(state.y, c.pointerY);
    }
    // Twice the radius times the zoom: 2 x 64 x 0.8 = 102.4 gives 102, and a zero or negative
    // radius gives 1.
    EXPECT_EQ(padDivisor(64, 1.0f), 128);
    EXPECT_EQ(padDivisor(64, 0.8f), 102);
    EXPECT_EQ(padDivisor(0, 1.0f), 1);
    EXPECT_EQ(padDivisor(-5, 0.1f), 1);
    // A zero divisor from elsewhere counts as 1.
    EXPECT_TRUE(std::isfinite(padStep(0.5f, 0.5f, 0, 0, 3, 3, 0, 0.0f, true).amplitude));
    // Zoom is held in [0.1, 10], and a NaN becomes 1.
    EXPECT_FLOAT_EQ(clampZoom(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(clampZoom(50.0f), 10.0f);
    EXPECT_FLOAT_EQ(clampZoom(nan), 1.0f);
}

// ---- Frames --------------------------------------------------------------------------------

// Generator A left of effect E, level with it: A's box (60, 240)-(188, 304), E's
// (440, 240)-(568, 304), the connection's middle at (314, 272).
class TwoBoxes : public MachViewTest {
protected:
    TwoBoxes() {
        // -0.4 snaps to -13/32, and 320 - 13/32 x 640 = 60. E's 0.2 snaps to 6/32, giving 320 +
        // 120 = 440.
        A = generator("A", -0.4f, 0.0f);
        E = effect("E", 0.2f, 0.0f);
        // Amplitude 0.52 and pan 0.5: the knob position the overlay test traces.
        builder().connect(A, E, 0.52f, 0.5f);
        builder().finish();
    }
    int A = 0, E = 0;
};

TEST_F(TwoBoxes, EachArrowStyle) {
    const TColor line = vn_utils::COL[0], background = vn_utils::COL[3], disc = vn_utils::COL[2];
    struct Case {
        int style;
        TColor onTheLine, nearTheMiddle;
    } cases[] = {{0, line, background}, {1, line, disc}, {2, line, disc}, {3, background, background}};
    for (const Case& c : cases) {
        SCOPED_TRACE("arrow style " + std::to_string(c.style));
        program.settings.arrowStyle = static_cast<std::uint8_t>(c.style);
        frame();
        EXPECT_EQ(view->machineRects[A], (TRect{60, 240, 188, 304}));
        EXPECT_EQ(view->machineRects[E], (TRect{440, 240, 568, 304}));
        // The slider square is there whether or not a line is drawn.
        EXPECT_EQ(view->sliderRects[E][0], (TRect{294, 252, 334, 292}));
        EXPECT_EQ(pixel(250, 272), c.onTheLine);
        EXPECT_EQ(pixel(318, 262), c.nearTheMiddle);
        // The head's tip lies half an arrow length from the middle toward the target.
        EXPECT_EQ(pixel(324, 272), c.style == 3 ? background : line);
        EXPECT_EQ(pixel(64, 244), machine(A).COL);
        // pixel() reads the drawn frame and shown() what the control shows; here they agree.
        EXPECT_EQ(shown(64, 244), machine(A).COL); // the frame is on the control
    }
}

TEST_F(TwoBoxes, SelectionColoursFollowTheFocus) {
    frame();
    view->selected[A] = true;
    view->focused = false;
    frame();
    // Selected without focus: COL[4]; with focus: COL[5]. The unselected E keeps its own colour.
    EXPECT_EQ(pixel(64, 244), vn_utils::COL[4]);
    EXPECT_EQ(pixel(444, 244), machine(E).COL);
    view->focused = true;
    frame();
    EXPECT_EQ(pixel(64, 244), vn_utils::COL[5]);
}

TEST_F(TwoBoxes, ASourceNamingNoMachineIsSkipped) {
    // 7 names no machine, so the connection gets no line and no hit.
    machine(E).CONS->ITEM[0]->FROMMACHINE = 7;
    frame();
    EXPECT_EQ(pixel(250, 272), vn_utils::COL[3]);
    EXPECT_EQ(view->connectionAt(280, 272), -1);
    EXPECT_EQ(view->cursorConMach, -1);
}

TEST_F(TwoBoxes, TheOverlayWhileRendering) {
    program.settings.drawOsc = true;
    frame();
    // Not rendering: nothing over the frame.
    machine(A).MUTED = true;
    // RENDER is not set yet, so even the muted box stays as the frame drew it.
    view->drawOscillators();
    EXPECT_EQ(shown(64, 300), machine(A).COL);

    storeRelaxed(program.song->HOSTINFO.RENDER, true);
    machine(E).VU = 65535;
    view->drawOscillators();
    // The muted box is hatched in the accent colour.
    int hatch = 0;
    for (int x = 61; x < 170; ++x)
        hatch += shown(x, 300) == vn_utils::COL[5] ? 1 : 0;
    EXPECT_GT(hatch, 5);
    // A full level bar along E's right edge (width 128 / 16).
    EXPECT_EQ(shown(563, 250), vn_utils::COL[4]);
    EXPECT_EQ(shown(563, 300), vn_utils::COL[4]);
    EXPECT_EQ(shown(555, 250), machine(E).COL);

    // The pad over the slider under the pointer, its knob lit on the pan axis.
    view->cursorConMach = E;
    view->cursorCon = 0;
    view->drawOscillators();
    // The pad is 128 pixels square around the middle, plus a 2-pixel border: its corner is at (314
    // - 66, 272 - 66).
    EXPECT_EQ(shown(314 - 64 - 2, 272 - 64 - 2), vn_utils::COL[1]);
    EXPECT_EQ(shown(314, 272 - 40), vn_utils::COL[2]); // the cross
    // The knob: x at the centre (pan 0.5), y at amplitude 0.52.
    const int ky = 272 + 64 - static_cast<int>(std::nearbyint(128 * 0.52));
    EXPECT_EQ(shown(314, ky), vn_utils::COL[5]);
    EXPECT_EQ(shown(314, ky - 4), vn_utils::COL[4]); // the outline: amplitude is not 0.5
    // The next frame replaces the overlay.
    frame();
    EXPECT_EQ(shown(314 - 64 - 2, 272 - 64 - 2), vn_utils::COL[3]);
}

TEST_F(TwoBoxes, NoOscilloscopeWithoutABufferSize) {
    program.settings.drawOsc = true;
    storeRelaxed(program.song->HOSTINFO.RENDER, true);
    storeRelaxed(program.song->HOSTINFO.BUFFERSIZE, std::uint16_t{0});
    // Both the buffer size and the samples per tick are zero.
    storeRelaxed(program.song->HOSTINFO.SAMPLESPERTICK, 0);
    frame();
    view->drawOscillators();
    EXPECT_EQ(shown(64, 244), machine(A).COL);
}

// ---- Gestures -------------------------------------------------------------------------------

TEST_F(TwoBoxes, DraggingThePadSetsAmplitudeAndPan) {
    frame();
    Tvn_connection& connection = *machine(E).CONS->ITEM[0];
    // A press on a slider's square takes the connection, not a machine, and leaves the current
    // machine unset.
    input::press(view.get(), QPoint(314, 272));
    EXPECT_EQ(view->focusMachine, -1);
    EXPECT_EQ(view->cursorConMach, E);
    EXPECT_EQ(view->cursorCon, 0);
    EXPECT_EQ(program.currentMachine, -1);
    // One pixel down: 0.52 - 1/128 snaps to 0.5 as in the pad cases.
    input::move(view.get(), QPoint(314, 273), Qt::LeftButton);
    EXPECT_EQ(connection.MULT.load(), 0.5f);
    // 273 plus the two pixels the snap travelled.
    EXPECT_EQ(view->lastY, 275); // the snap took the pointer along
    // dy is 0 from lastY 275, so only pan moves: 0.5 + 10/128 = 0.578125.
    input::move(view.get(), QPoint(324, 275), Qt::LeftButton);
    EXPECT_FLOAT_EQ(connection.POS.load(), 0.578125f);
    EXPECT_EQ(connection.MULT.load(), 0.5f);
    input::release(view.get(), QPoint(324, 275));
    EXPECT_EQ(view->cursorConMach, -1);

    // The right button moves the amplitude only.
    input::press(view.get(), QPoint(314, 272), Qt::RightButton);
    // 20 pixels down lowers the amplitude by 20/128. The 40 pixels across are ignored.
    input::move(view.get(), QPoint(354, 292), Qt::RightButton);
    EXPECT_FLOAT_EQ(connection.MULT.load(), 0.5f - 20 / 128.0f);
    EXPECT_FLOAT_EQ(connection.POS.load(), 0.578125f);
    view->popup()->hide();
}

TEST_F(MachViewTest, MovingPushesNeighboursOnlyWithCollision) {
    const int A = generator("A", 0.0f, 0.0f);
    const int B = generator("B", 0.05f, 0.0f);
    for (const bool collision : {false, true}) {
        SCOPED_TRACE(collision ? "collision" : "no collision");
        program.settings.collision = collision;
        // Both machines are put back each round, so each case starts from the same spot.
        placed(A, 0.0f, 0.0f);
        placed(B, 0.05f, 0.0f);
        frame();
        // B's 0.05 snaps to 2/32 and its box starts at x = 360, so x = 330 lies in A's box
        // (320..448) only.
        input::press(view.get(), QPoint(330, 250));
        ASSERT_EQ(view->focusMachine, A);
        EXPECT_EQ(selection(), std::vector<int>{A});
        EXPECT_EQ(program.currentMachine, A);
        // 64 pixels is 0.1 of the 640-pixel width.
        input::move(view.get(), QPoint(394, 250), Qt::LeftButton);
        input::release(view.get(), QPoint(394, 250));
        // B: half the move plus 0.5 x zoom x 0.05 away from A.
        EXPECT_FLOAT_EQ(machine(B).X, collision ? 0.05f + 0.05f + 0.025f : 0.05f);
        EXPECT_FLOAT_EQ(machine(A).X, collision ? 0.125f : 0.1f);
        EXPECT_FLOAT_EQ(machine(A).Y, 0.0f);
        EXPECT_FLOAT_EQ(machine(B).Y, 0.0f);
    }
}

TEST_F(MachViewTest, ClicksSelectAndADragMovesTheWholeSelection) {
    const int A = generator("A", -0.4f, -0.4f);
    const int B = generator("B", 0.0f, -0.4f);
    frame();
    input::press(view.get(), QPoint(100, 60));
    input::release(view.get(), QPoint(100, 60));
    // Ctrl adds to the selection instead of replacing it.
    input::press(view.get(), QPoint(330, 60), Qt::LeftButton, Qt::ControlModifier);
    input::release(view.get(), QPoint(330, 60), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selection(), (std::vector<int>{A, B}));
    // A plain press on a selected machine keeps the selection; the drag moves both.
    input::press(view.get(), QPoint(100, 60));
    // (64, 48) is 0.1 of both the width and the height.
    input::move(view.get(), QPoint(164, 108), Qt::LeftButton);
    input::release(view.get(), QPoint(164, 108));
    EXPECT_FLOAT_EQ(machine(A).X, -0.3f);
    EXPECT_FLOAT_EQ(machine(B).X, 0.1f);
    EXPECT_FLOAT_EQ(machine(B).Y, -0.3f);
    // Ctrl+click takes one out; a click on empty space clears all.
    input::press(view.get(), QPoint(400, 100), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selection(), std::vector<int>{A});
    input::press(view.get(), QPoint(10, 470));
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(view->focusMachine, -1);
    EXPECT_EQ(program.currentMachine, -1);
}

TEST_F(MachViewTest, TheRubberBandSelectsBoxesWithACornerInside) {
    // The master is machine 0, so these are 1, 2 and 3.
    generator("A", -0.4f, -0.4f); // (60, 45)-(188, 109)
    generator("B", 0.0f, -0.4f);  // (320, 45)-(448, 109)
    generator("C", -0.4f, 0.1f);  // (60, 285)-(188, 349)
    frame();
    struct Case {
        QPoint from, to;
        std::vector<int> expected;
    } cases[] = {
        {{50, 30}, {200, 120}, {1}},     {{50, 30}, {330, 120}, {1, 2}},
        {{330, 120}, {50, 30}, {1, 2}},  // normalised
        {{188, 30}, {300, 120}, {}},     // the left edge is excluded
        {{59, 109}, {200, 300}, {1, 3}}, // the top and bottom edges are included
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.to.x()) + "," + std::to_string(c.to.y()));
        input::press(view.get(), c.from);
        input::move(view.get(), c.to, Qt::LeftButton);
        EXPECT_EQ(selection(), c.expected);
        // The band is drawn hatched over the frame.
        EXPECT_EQ(shown(std::min(c.from.x(), c.to.x()), std::min(c.from.y(), c.to.y())), vn_utils::COL[5]);
        input::release(view.get(), c.to);
    }
}

TEST_F(TwoBoxes, ShiftDragConnectsTheSelectionIntoTheTarget) {
    // Drops TwoBoxes' own A-to-E connection, so E starts with none.
    machine(E).CONS->Remove(0);
    const int B = generator("B", -0.4f, -0.4f);
    frame();
    input::press(view.get(), centre(A));
    input::release(view.get(), centre(A));
    input::press(view.get(), centre(B), Qt::LeftButton, Qt::ControlModifier);
    input::release(view.get(), centre(B), Qt::LeftButton, Qt::ControlModifier);
    log.clear();
    // Over empty space nothing is connected, and the selection does not move.
    input::press(view.get(), centre(A));
    input::move(view.get(), QPoint(300, 420), Qt::LeftButton, Qt::ShiftModifier);
    input::release(view.get(), QPoint(300, 420), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(machine(E).CONS->NUM, 0);
    EXPECT_FLOAT_EQ(machine(A).X, -0.4f);

    input::press(view.get(), centre(A));
    input::move(view.get(), centre(E), Qt::LeftButton, Qt::ShiftModifier);
    // The preview lines run from the target's centre to each selected box.
    EXPECT_EQ(shown((centre(E).x() + centre(A).x()) / 2, centre(A).y()), vn_utils::COL[5]);
    input::release(view.get(), centre(E), Qt::LeftButton, Qt::ShiftModifier);
    // One connection per selected machine, in selection order, at amplitude 1 and pan 0.5.
    ASSERT_EQ(machine(E).CONS->NUM, 2);
    EXPECT_EQ(machine(E).CONS->ITEM[0]->FROMMACHINE, A);
    EXPECT_EQ(machine(E).CONS->ITEM[1]->FROMMACHINE, B);
    EXPECT_EQ(machine(E).CONS->ITEM[0]->MULT.load(), 1.0f);
    EXPECT_EQ(machine(E).CONS->ITEM[0]->POS.load(), 0.5f);
    EXPECT_FLOAT_EQ(machine(A).X, -0.4f);
    // The log names machines by index: A is 1, E is 2, B is 3.
    EXPECT_TRUE(log.contains(0, "MACHINEVIEW: connect machine 1 to 2"));
    EXPECT_TRUE(log.contains(0, "MACHINEVIEW: connect machine 3 to 2"));
    EXPECT_TRUE(log.contains(0, "MACHINEVIEW: connect: done."));
    // The render order sends both into E.
    bool dispatched = false;
    for (const auto& node : program.song->RENDERTREE)
        dispatched = dispatched || (node->RENDER == A && !node->DISPATCH.empty());
    EXPECT_TRUE(dispatched);
}

TEST_F(TwoBoxes, AShiftDragThatClosesALoopIsMadeWithAWarning) {
    // E feeds A back: a loop, accepted; Shift-drag may also connect into a generator.
    frame();
    input::press(view.get(), centre(E));
    input::release(view.get(), centre(E));
    log.clear();
    input::press(view.get(), centre(E));
    // No move event in between: the press and the Shift release alone make the connection.
    input::release(view.get(), centre(A), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(machine(A).CONS->NUM, 1);
    EXPECT_EQ(machine(A).CONS->ITEM[0]->FROMMACHINE, E);
    int warnings = 0;
    // Exactly one warning at level 20 for the loop.
    for (const auto& line : log.entries())
        warnings += line.level == 20 && line.text.starts_with("connection makes a loop: ") &&
                            line.text.ends_with(" is silent")
                        ? 1
                        : 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(MachViewTest, ArrowKeysSpaceAndTheWheel) {
    const int A = generator("A", -0.4f, 0.0f);
    const int E = effect("E", 0.0f, 0.0f);
    const int C = generator("C", -0.4f, -0.4f);
    frame();
    input::press(view.get(), centre(A));
    input::release(view.get(), centre(A));
    // An arrow moves the focus to the nearest machine that way and selects it alone.
    input::key(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->focusMachine, E);
    EXPECT_EQ(selection(), std::vector<int>{E});
    input::key(view.get(), Qt::Key_Right); // the master lies right of E
    EXPECT_EQ(view->focusMachine, 0);
    EXPECT_EQ(selection(), std::vector<int>{0});
    // Nothing further right: the focus stays, the marks were cleared by the scan.
    input::key(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->focusMachine, 0);
    EXPECT_TRUE(selection().empty());
    // Space toggles the focused machine's mark.
    input::key(view.get(), Qt::Key_Space);
    EXPECT_EQ(selection(), std::vector<int>{0});
    // A and E lie equally far up: the lower index wins. Ctrl keeps the marks.
    input::key(view.get(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(view->focusMachine, A);
    EXPECT_EQ(selection(), std::vector<int>{0});
    input::key(view.get(), Qt::Key_Space);
    EXPECT_EQ(selection(), (std::vector<int>{0, A}));
    input::key(view.get(), Qt::Key_Up);
    EXPECT_EQ(view->focusMachine, C);

    const float before = view->zoom;
    // One notch (120) multiplies the zoom by 1.08.
    input::wheel(view.get(), QPoint(10, 10), 120);
    EXPECT_FLOAT_EQ(view->zoom, before * 1.08f);
    for (int i = 0; i < 100; ++i)
        input::wheel(view.get(), QPoint(10, 10), 1200);
    EXPECT_FLOAT_EQ(view->zoom, 10.0f);
    // Sixty notches back go past 0.1, which holds.
    input::wheel(view.get(), QPoint(10, 10), -120 * 60);
    EXPECT_FLOAT_EQ(view->zoom, 0.1f);
}

TEST_F(MachViewTest, AZeroPadRadiusOrZoomGivesNoNaN) {
    program.settings.conRadius = 0;
    program.settings.defZoom = 0;
    // Rebuilt so the zeroed settings are read at construction, where the zoom is clamped to 0.1.
    view = std::make_unique<Tvn_gui_machview>();
    view->resize(640, 480);
    EXPECT_FLOAT_EQ(view->zoom, 0.1f);
    const int A = generator("A", -1.0f, 0.0f);
    const int E = effect("E", 1.0f, 0.0f);
    // A NaN amplitude on the connection.
    builder().connect(A, E).MULT.store(std::numeric_limits<float>::quiet_NaN());
    // A NaN x and a huge y, as if read from a file.
    const int N = generator("N", std::numeric_limits<float>::quiet_NaN(), 1e30f);
    frame();
    input::press(view.get(), slider(E, 0));
    ASSERT_EQ(view->cursorCon, 0);
    input::move(view.get(), slider(E, 0) + QPoint(3, -7), Qt::LeftButton);
    input::release(view.get(), slider(E, 0));
    const Tvn_connection& connection = *machine(E).CONS->ITEM[0];
    EXPECT_TRUE(std::isfinite(connection.MULT.load()));
    EXPECT_TRUE(std::isfinite(connection.POS.load()));
    // A machine whose position came from a file as NaN moves to a finite place.
    input::press(view.get(), centre(N));
    ASSERT_EQ(view->focusMachine, N);
    input::move(view.get(), centre(N) + QPoint(5, 5), Qt::LeftButton);
    EXPECT_TRUE(std::isfinite(machine(N).X));
    EXPECT_TRUE(std::isfinite(machine(N).Y));
    program.settings.defZoom = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(Tvn_gui_machview().zoom, 1.0f);
}

TEST_F(MachViewTest, TheTimerFollowsTheUpdateSpeed) {
    // 66 ms by default.
    EXPECT_EQ(view->timer()->Interval(), 66);
    program.settings.updateRate = 100;
    emit program.updateRateChanged(100);
    EXPECT_EQ(view->timer()->Interval(), 100);
}

TEST_F(MachViewTest, ANewSongShowsAtTheNextPaint) {
    program.song = std::make_unique<Tvn_song>();
    frame();
    // The empty song draws only background where the master will be.
    EXPECT_EQ(shown(330, 250), vn_utils::COL[3]);
    placed(builder().master(), 0.0f, 0.0f);
    // The signal tells the view the machines changed before it repaints.
    emit program.machinesChanged();
    view->repaint();
    EXPECT_EQ(shown(330, 250), machine(0).COL);
}

TEST_F(MachViewTest, RainbowLinksPointAtTheSequenceColumns) {
    // The sequence editor's panel sits right above the view.
    QWidget parent;
    parent.resize(640, 580);
    QWidget* sequences = new QWidget(&parent);
    sequences->setGeometry(0, 0, 640, 100);
    program.seqView = sequences;
    view->setParent(&parent);
    view->setGeometry(0, 100, 640, 480);
    const int A = generator("A", -0.4f, 0.0f);
    machine(A).SEQUENCES->Add();
    machine(A).SEQUENCES->Add();
    parent.show();
    // Lets the shown widgets get their screen places before drawing.
    QCoreApplication::processEvents(); // shown on the screen
    frame();
    EXPECT_EQ(pixel(110, 50), vn_utils::COL[3]);
    // The main window's switch repaints the view through Qt.
    program.settings.rainbowLink = true;
    // Through the QWidget base, as Qt itself repaints.
    static_cast<QWidget*>(view.get())->repaint();
    // From the box's centre (128, 272) to the first column, 64..128 at the top.
    EXPECT_EQ(pixel(110, 50), machine(A).COL);
    EXPECT_EQ(pixel(60, 2), vn_utils::COL[3]);
    // The second sequence: the column 128..192.
    EXPECT_EQ(pixel(185, 2), machine(A).COL);
    // The stack-local parent would otherwise delete the view, which the fixture's unique_ptr also
    // owns.
    view->setParent(nullptr);
}

} // namespace

/*
 * Exercises the parameter slider bound to one machine parameter: how its width splits into name,
 * track, knob and value areas, and its hint and value texts. It checks how keys, the wheel, drags
 * and a held button change the value within its range through the fake socket, and how a drag
 * while recording writes into the audible pattern row. It also checks that a stale or unbound
 * address does nothing, and that the Connect Peer menu builds parameter links. Each test binds
 * sliders through slider(), drives them with the shared input helpers and reads results from the
 * socket, the song or the menu helpers.
 */
#include "test_vn_input.h"
#include "vantle_gui_paramctrl.h"
#include "vantle_gui_popup.h"
#include "vn_edit.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_param_fixture.h"
#include "vn_utils.h"

#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace vn_test_input;

namespace {

// Parameter group numbers used by the fixture's machines; group 0 addresses connections, as the
// master slider bound to its link from B shows.
constexpr int GLOBALS = 1;
constexpr int VOICES = 2;

// Null for actions without a submenu, so callers can test any menu entry.
QMenu* subMenuOf(QAction* action) {
    auto* item = qobject_cast<Tvn_menuItem*>(action);
    return item ? item->subMenu() : nullptr;
}

class ParamCtrlTest : public vn_param_test::ParamTest {
protected:
    // A slider of the given width bound to (machine, group, voice, index).
    std::unique_ptr<Tvn_gui_paramctrl> slider(int machineIndex, int group, int voice, int index,
                                              int width = 208) {
        // Height 16, so the tests' y = 8 lies in the slider's middle row.
        auto control = std::make_unique<Tvn_gui_paramctrl>();
        control->SetBounds(0, 0, width, 16);
        control->setParam(&machine(machineIndex), group, voice, index);
        return control;
    }
    // The value the fake socket holds for instance (A is 1, B is 2).
    std::int32_t held(int instance, int group, int voice, int index) {
        return socket.value(instance, group, voice, index);
    }
    // The menu as it opens: captions with "(off)" after disabled items, the
    // submenu's after "&Connect Peer".
    std::vector<std::string> menu(Tvn_gui_paramctrl& control) {
        // OnPopup runs first so captions and enabled states are the ones the menu would show if
        // opened now, after any pending link changed.
        control.popup()->OnPopup(control.popup());
        std::vector<std::string> result;
        for (QAction* action : control.popup()->actions()) {
            result.push_back(action->isSeparator()
                                 ? "-"
                                 : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
            if (QMenu* sub = subMenuOf(action))
                for (QAction* item : sub->actions())
                    result.push_back("  " + item->text().toStdString() + (item->isEnabled() ? "" : " (off)"));
        }
        return result;
    }
    // Chooses the submenu item of "&Connect Peer" whose caption starts with text.
    void choose(Tvn_gui_paramctrl& control, const std::string& text) {
        control.popup()->OnPopup(control.popup());
        for (QAction* action : control.popup()->actions())
            if (QMenu* sub = subMenuOf(action))
                for (QAction* item : sub->actions())
                    if (item->text().toStdString().rfind(text, 0) == 0) {
                        item->trigger();
                        return;
                    }
        ADD_FAILURE() << "no item " << text;
    }
};

TEST_F(ParamCtrlTest, LayoutFollowsTheWidthAndTheKnobSitsOnTheValue) {
    struct Case {
        int width;
        bool showValue;
        int nameWidth, valueWidth, knobHalfWidth;
    } cases[] = {{143, false, 0, 0, 1}, {144, true, 72, 0, 2}, {207, true, 72, 0, 2}, {208, true, 72, 64, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto control = slider(A, GLOBALS, 0, 0, c.width); // Cutoff 0..1000 at 500
        EXPECT_TRUE(control->showName());
        EXPECT_EQ(control->showValue(), c.showValue);
        EXPECT_EQ(control->nameWidth(), c.nameWidth);
        EXPECT_EQ(control->valueWidth(), c.valueWidth);
        EXPECT_EQ(control->knobHalfWidth(), c.knobHalfWidth);
        // Worked case 143: track 143 - 0 - 0 - 2 = 141, half 70.5 rounds to even 70, so sliderX =
        // 0 + 1 + 70 = 71.
        const int track = c.width - c.nameWidth - c.valueWidth - 2 * c.knobHalfWidth;
        // Half the track, halves to even (207: 61 / 2 = 30.5 -> 30).
        EXPECT_EQ(control->sliderX(),
                  c.nameWidth + c.knobHalfWidth + static_cast<int>(std::nearbyint(track * 0.5)));
        // Track left of the knob, knob, track right of it.
        const QImage& image = control->Image();
        // Below the value text, which overlaps the track while there is no value area.
        auto at = [&](int x) { return vn_canvas::fromPixel(image.pixel(x, 13)); };
        // The knob covers sliderX - knobHalfWidth up to just before sliderX + knobHalfWidth, so
        // these three samples land on the left track, the knob and the right track.
        EXPECT_EQ(at(control->sliderX() - c.knobHalfWidth - 1), vn_utils::COL[1]);
        EXPECT_EQ(at(control->sliderX()), vn_utils::COL[0]);
        EXPECT_EQ(at(control->sliderX() + c.knobHalfWidth), vn_utils::COL[2]);
    }
    // A later resize lays the slider out again.
    auto control = slider(A, GLOBALS, 0, 0, 143);
    control->setWidth(208);
    EXPECT_EQ(control->valueWidth(), 64);
    // At 208 px the track is 208 - 72 - 64 - 8 = 64, so the value 500 sits at 72 + 4 + 32 = 108.
    EXPECT_EQ(control->sliderX(), 108);
}

TEST_F(ParamCtrlTest, TheHintDescribesTheParameter) {
    // Five CRLF-separated lines: name, group with voice and index, range, default and no-value,
    // and type with two-digit flags.
    EXPECT_EQ(slider(B, VOICES, 1, 0)->Hint(),
              "Volume\r\n(voices#1 0)\r\nmin=0, max=100\r\ndef=50, no=255\r\ntype=byte, flags=02");
    auto master = slider(0, GLOBALS, 0, 1);
    EXPECT_EQ(master->Hint(),
              "Master BPM\r\n(globals#0 1)\r\nmin=1, max=512\r\ndef=0, no=-1\r\ntype=word, flags=00");
    EXPECT_TRUE(master->ShowHint());
}

TEST_F(ParamCtrlTest, TheValueTextIsTheMachinesDescriptionOrHexForTheMaster) {
    // A regular machine's text comes from the socket's describeParam, called with the raw value;
    // the master's is four uppercase hex digits, so 8000 gives 1F40.
    EXPECT_EQ(slider(A, GLOBALS, 0, 0)->valueText(64), "value 64");
    EXPECT_EQ(socket.callsNamed("describeParam").back().d, 64);
    auto master = slider(0, GLOBALS, 0, 1);
    EXPECT_EQ(master->valueText(64), "0040");
    EXPECT_EQ(master->valueText(8000), "1F40");
}

TEST_F(ParamCtrlTest, KeysStepWithinTheRangeAndRunTheMachinesTick) {
    struct Case {
        int index; // Cutoff 0..1000 (step 62), Small 0..10 (step 1)
        std::int32_t start;
        int key;
        std::int32_t expected;
    } cases[] = {
        {0, 500, Qt::Key_End, 1000}, {0, 500, Qt::Key_Home, 0},      {0, 0, Qt::Key_Left, 0},
        {0, 500, Qt::Key_Left, 499}, {0, 1000, Qt::Key_Right, 1000}, {0, 500, Qt::Key_Right, 501},
        {0, 500, Qt::Key_Up, 438},   {0, 40, Qt::Key_Up, 0},         {0, 62, Qt::Key_Up, 0},
        {0, 500, Qt::Key_Down, 562}, {0, 960, Qt::Key_Down, 1000},   {0, 938, Qt::Key_Down, 1000},
        {1, 5, Qt::Key_Up, 4},       {1, 5, Qt::Key_Down, 6},        {0, 500, Qt::Key_A, 500},
    };
    // Recording is on and a pattern with an event is built for A, yet the final check shows its
    // cell keeps the no-value.
    program.song->HOSTINFO.RECORDING = true; // keys are never recorded
    Tvn_pattern& pattern = vn_test::SongBuilder(*program.song, programFolder).pattern(A, "P", 4);
    vn_test::SongBuilder(*program.song, programFolder).event(A, 0, 0, 64, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " key " + std::to_string(c.key));
        auto control = slider(A, GLOBALS, 0, c.index);
        control->setValue(c.start);
        // Cleared for each case so the setTime_after count belongs to this key alone.
        socket.clearCalls();
        key(control.get(), c.key);
        // Home and End jump to the limits, Left and Right move by 1, Up subtracts the step and
        // Down adds it, each clamped (40 Up gives 0, 960 Down gives 1000); an unhandled key
        // changes nothing and runs no tick.
        EXPECT_EQ(control->value(), c.expected);
        EXPECT_EQ(held(1, GLOBALS, 0, c.index), c.expected);
        EXPECT_EQ(socket.count("setTime_after"), c.key == Qt::Key_A ? 0 : 1);
    }
    EXPECT_EQ(pattern.GetValue(0, GLOBALS, 0, 0), machine(A).declaration(GLOBALS, 0)->NOVAL); // untouched
}

TEST_F(ParamCtrlTest, TheWheelMovesByWheelStepsWithinTheRange) {
    struct Case {
        std::int32_t start;
        int delta;
        std::int32_t expected;
    } cases[] = {{5, 240, 7}, {5, -120, 4}, {9, 360, 10}, {1, -360, 0}, {5, 60, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " by " + std::to_string(c.delta));
        auto control = slider(A, GLOBALS, 0, 1); // Small 0..10
        control->setValue(c.start);
        wheel(control.get(), QPoint(100, 8), c.delta);
        EXPECT_EQ(control->value(), c.expected);
        EXPECT_EQ(held(1, GLOBALS, 0, 1), c.expected);
    }
}

TEST_F(ParamCtrlTest, ADragSetsTheValueUnderThePointerHeldToTheTrack) {
    // 208 px: the track runs from 76 to 140, 64 px for 0..1000.
    struct Case {
        int x;
        std::int32_t expected;
    } cases[] = {{108, 500}, {76, 0}, {-50, 0}, {140, 1000}, {400, 1000}, {77, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        machine(A).setParam(GLOBALS, 0, 0, 500);
        auto control = slider(A, GLOBALS, 0, 0);
        // Pressing at 100, away from the knob at 108, changes nothing by itself; only the move
        // with the left button held sets the value.
        press(control.get(), QPoint(100, 8));
        EXPECT_EQ(held(1, GLOBALS, 0, 0), 500); // a press changes nothing
        move(control.get(), QPoint(c.x, 8), Qt::LeftButton);
        EXPECT_EQ(control->value(), c.expected);
        EXPECT_EQ(held(1, GLOBALS, 0, 0), c.expected);
        release(control.get(), QPoint(c.x, 8));
        move(control.get(), QPoint(108, 8)); // no button: no change
        EXPECT_EQ(control->value(), c.expected);
    }
    // The right button does not drag.
    machine(A).setParam(GLOBALS, 0, 0, 500);
    auto control = slider(A, GLOBALS, 0, 0);
    press(control.get(), QPoint(100, 8), Qt::RightButton);
    move(control.get(), QPoint(140, 8), Qt::RightButton);
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 500);
}

TEST_F(ParamCtrlTest, ADragWhileRecordingIsWrittenIntoTheAudibleRow) {
    vn_test::SongBuilder build(*program.song, programFolder);
    Tvn_pattern& first = build.pattern(A, "first", 16);
    Tvn_pattern& second = build.pattern(A, "second", 16);
    Tvn_pattern& shortOne = build.pattern(A, "short", 4);
    build.event(A, 0, 0, 8, 0);                       // sequence 0: nothing at tick 10
    Tvn_event& playing = build.event(A, 1, 8, 24, 1); // sequence 1 plays "second"
    playing.OFFSET = 2;
    playing.SPEED = 2.0f; // row 2 + trunc((10 - 8) * 2) = 6
    program.song->HOSTINFO.RECORDING = true;
    auto audibleTick = [&](std::int32_t tick) {
        program.song->RTTICK.reset();
        program.song->HOSTINFO.TICKPOS = tick;
    };
    audibleTick(10);
    auto control = slider(A, GLOBALS, 0, 0);
    press(control.get(), QPoint(100, 8));
    move(control.get(), QPoint(140, 8), Qt::LeftButton);
    // At tick 10 only sequence 1's event is playing, so the drag to the track's right end writes
    // 1000 into row 6 of second and leaves first alone.
    EXPECT_EQ(second.GetValue(6, GLOBALS, 0, 0), 1000);
    EXPECT_EQ(first.GetValue(2, GLOBALS, 0, 0), first.GetValue(3, GLOBALS, 0, 0)); // untouched

    // An event with no pattern behind it, or a row outside its pattern, is skipped
    // quietly; the value is still set.
    playing.PATTERN = 7;
    move(control.get(), QPoint(76, 8), Qt::LeftButton);
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 0);
    EXPECT_EQ(second.GetValue(6, GLOBALS, 0, 0), 1000);
    playing.PATTERN = 2; // "short": 4 rows, row 6 is outside
    move(control.get(), QPoint(108, 8), Qt::LeftButton);
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 500);
    for (int row = 0; row < 4; ++row)
        EXPECT_NE(shortOne.GetValue(row, GLOBALS, 0, 0), 500);
    // Neither skip leaves a log entry at level 60 or above.
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    // Not recording: nothing is written.
    playing.PATTERN = 1;
    // With recording off, the drag to 76 sets only the value, so row 6 keeps 1000.
    program.song->HOSTINFO.RECORDING = false;
    move(control.get(), QPoint(76, 8), Qt::LeftButton);
    EXPECT_EQ(second.GetValue(6, GLOBALS, 0, 0), 1000);
}

TEST_F(ParamCtrlTest, ThePollFollowsTheMachineAndAHeldButtonStepsTowardsThePointer) {
    auto control = slider(A, GLOBALS, 0, 0);
    machine(A).setParam(GLOBALS, 0, 0, 250);
    // timerTick polls the machine's value and moves the knob with no input involved.
    control->timerTick();
    EXPECT_EQ(control->value(), 250);
    EXPECT_EQ(control->sliderX(), 92); // 76 + 64 / 4

    // Held left of the knob: one step (1000 * 10 div 64 = 156) down per tick,
    // without a tick of the machine.
    press(control.get(), QPoint(73, 8));
    socket.clearCalls();
    control->timerTick();
    // The first tick takes 250 to 94; the second would reach -62 and is held at 0, and neither
    // runs the machine's tick.
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 94);
    control->timerTick();
    EXPECT_EQ(control->value(), 94);
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 0); // held to the minimum
    EXPECT_EQ(socket.count("setTime_after"), 0);
    release(control.get(), QPoint(73, 8));

    // Held right of the knob, on the value area's edge: no step.
    machine(A).setParam(GLOBALS, 0, 0, 500);
    control->timerTick();
    // 144 is where the value area begins, past the track's end at 140, so holding there does not
    // step; 130 is on the track right of the knob at 108 and steps 500 up by 156 to 656.
    press(control.get(), QPoint(144, 8));
    control->timerTick();
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 500);
    release(control.get(), QPoint(144, 8));
    press(control.get(), QPoint(130, 8));
    control->timerTick();
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 656);
}

TEST_F(ParamCtrlTest, ASliderWithoutWidthNeitherDragsNorSteps) {
    auto control = slider(A, GLOBALS, 0, 0, 0);
    // With no width the knob sits at the track start 0 + 1, and neither a drag nor a held button
    // changes the value from 500.
    EXPECT_EQ(control->sliderX(), 1); // the track start
    press(control.get(), QPoint(0, 8));
    move(control.get(), QPoint(5, 8), Qt::LeftButton);
    control->timerTick();
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 500);
    EXPECT_EQ(control->value(), 500);
    control->setWidth(1); // the track is -1 px wide
    move(control.get(), QPoint(0, 8), Qt::LeftButton);
    control->timerTick();
    EXPECT_EQ(held(1, GLOBALS, 0, 0), 500);
}

TEST_F(ParamCtrlTest, AStaleAddressMakesNoCallAndNoBox) {
    auto voice = slider(B, VOICES, 1, 0);
    auto connection = slider(0, 0, 1, 0); // the master's connection from B
    ASSERT_TRUE(voice->addressValid());
    ASSERT_TRUE(connection->addressValid());
    // Dropping B to one voice makes voice 1 invalid, and disconnecting the master's input from B
    // removes the connection the second slider points at.
    ASSERT_TRUE(vn_edit::setNumVoices(machine(B), 1));
    ASSERT_TRUE(vn_edit::disconnectAt(*program.song, 0, 1));
    socket.clearCalls();
    log.clear();
    // Every kind of input and a repaint must go through without any socket call or log entry at
    // level 60 or above.
    for (Tvn_gui_paramctrl* control : {voice.get(), connection.get()}) {
        EXPECT_FALSE(control->addressValid());
        control->timerTick();
        key(control, Qt::Key_End);
        wheel(control, QPoint(100, 8), 120);
        press(control, QPoint(100, 8));
        move(control, QPoint(140, 8), Qt::LeftButton);
        control->timerTick();
        release(control, QPoint(140, 8));
        control->Repaint();
    }
    EXPECT_TRUE(socket.calls().empty());
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    // Without a value it shows no knob.
    const QImage& image = voice->Image();
    // With no value, the pixel at the knob position is the slider's background colour.
    EXPECT_EQ(vn_canvas::fromPixel(image.pixel(voice->sliderX(), 8)), voice->Color());
}

TEST_F(ParamCtrlTest, AnUnboundSliderPaintsItsBackgroundOnly) {
    auto control = slider(A, GLOBALS, 0, 0);
    // Unbinding drops the machine, so painting leaves only the background and neither poll nor key
    // reaches the socket.
    control->unbind();
    EXPECT_EQ(control->machine(), nullptr);
    socket.clearCalls();
    control->timerTick();
    key(control.get(), Qt::Key_End);
    const QImage& image = control->Image();
    for (int x = 0; x < image.width(); x += 7)
        EXPECT_EQ(vn_canvas::fromPixel(image.pixel(x, 8)), control->Color()) << x;
    EXPECT_TRUE(socket.calls().empty());

    // A slider whose machine is deleted lets go of it.
    auto other = slider(B, GLOBALS, 0, 0);
    // Deleting B through vantle_gui makes the slider bound to B drop its machine, and a later poll
    // logs nothing at level 60 or above.
    ASSERT_TRUE(vantle_gui::deleteMachine(program, B));
    EXPECT_EQ(other->machine(), nullptr);
    other->timerTick();
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(ParamCtrlTest, DestinationThenSourceMakesOneParameterLink) {
    auto destination = slider(B, GLOBALS, 0, 0);
    auto source = slider(A, GLOBALS, 0, 1);
    // Before any choice, Reset and Randomize are disabled and only Set Destination can be chosen;
    // Set Source carries the reason it is off.
    const std::vector<std::string> idle = {"Reset to &default (off)",
                                           "&Randomize (off)",
                                           "-",
                                           "&Connect Peer",
                                           "  Set &Source - Set Destination first! (off)",
                                           "  Set &Destination"};
    EXPECT_EQ(menu(*destination), idle);
    choose(*destination, "Set &Destination");
    ASSERT_TRUE(program.pendingPeerConnection.has_value());
    // Only a record: the song is unchanged until the source is set.
    EXPECT_EQ(machine(B).CONS->NUM, 0);
    const std::vector<std::string> pending = {
        "Reset to &default (off)", "&Randomize (off)", "-",
        "&Connect Peer",           "  Set &Source",    "  Destination set [" + machine(B).NAME + "] (off)"};
    EXPECT_EQ(menu(*source), pending);
    // The render tree must keep its size, so adding the link leaves the render order as it was.
    const std::size_t renderOrder = program.song->RENDERTREE.size();

    choose(*source, "Set &Source");
    EXPECT_FALSE(program.pendingPeerConnection.has_value());
    ASSERT_EQ(machine(B).CONS->NUM, 1);
    const Tvn_connection& link = *machine(B).CONS->ITEM[0];
    // The link is stored on destination B, from A's globals voice 0 index 1 to B's globals voice 0
    // index 0, with multiplier 1 and position 0.
    EXPECT_EQ(link.TYP, 1);
    EXPECT_EQ(link.FROMMACHINE, A);
    EXPECT_EQ((std::vector<int>{link.FROMGROUP, link.FROMVOICE, link.FROMINDEX}),
              (std::vector<int>{1, 0, 1}));
    EXPECT_EQ((std::vector<int>{link.TOGROUP, link.TOVOICE, link.TOINDEX}), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(link.MULT.load(), 1.0f);
    EXPECT_EQ(link.POS.load(), 0.0f);
    EXPECT_EQ(program.song->RENDERTREE.size(), renderOrder);
    EXPECT_EQ(menu(*source), idle);
}

TEST_F(ParamCtrlTest, ALinkToItselfOrClosingALoopIsRefused) {
    struct Case {
        int destination, source;
    } cases[] = {{A, A}, {A, 0}}; // A feeds the master
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto destination = slider(c.destination, GLOBALS, 0, 0);
        auto source = slider(c.source, GLOBALS, 0, 1);
        const std::int32_t connections = machine(c.destination).CONS->NUM;
        log.clear();
        choose(*destination, "Set &Destination");
        choose(*source, "Set &Source");
        EXPECT_EQ(machine(c.destination).CONS->NUM, connections);
        EXPECT_EQ(log.textsAtLeast(20).size(), 1u);
        EXPECT_TRUE(log.textsAtLeast(60).empty());
        EXPECT_FALSE(program.pendingPeerConnection.has_value());
    }
}

TEST_F(ParamCtrlTest, APendingLinkGoesWithItsMachine) {
    auto destination = slider(B, GLOBALS, 0, 0);
    auto source = slider(A, GLOBALS, 0, 1);
    // Deleted by the program: the record is cleared at once.
    choose(*destination, "Set &Destination");
    ASSERT_TRUE(vantle_gui::deleteMachine(program, B));
    EXPECT_FALSE(program.pendingPeerConnection.has_value());
    // Replaced machines clear it too.
    choose(*source, "Set &Destination");
    emit program.machinesAboutToBeReplaced();
    EXPECT_FALSE(program.pendingPeerConnection.has_value());

    // Gone without a word: "unknown", and setting the source forgets it.
    auto master = slider(0, GLOBALS, 0, 1);
    auto a = slider(A, GLOBALS, 0, 0);
    choose(*a, "Set &Destination");
    // vn_edit::deleteMachine removes A without notice, so the record outlives it: the menu shows
    // the destination as unknown, and Set Source just drops the record, leaving the master with no
    // link.
    ASSERT_TRUE(vn_edit::deleteMachine(*program.song, A));
    EXPECT_EQ(menu(*master).back(), "  Destination = unknown (off)");
    choose(*master, "Set &Source");
    EXPECT_FALSE(program.pendingPeerConnection.has_value());
    EXPECT_EQ(machine(0).CONS->NUM, 0);
}

} // namespace

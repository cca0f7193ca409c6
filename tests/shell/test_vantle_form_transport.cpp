// The main window's transport: play, stop, panic and record, skip and delay,
// jumps, the speed fields, tempo taps, the re-start on the measure grid, the
// beat lamps and the external sync.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_fake_socket.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Qt::KeyboardModifiers NONE = Qt::NoModifier;
constexpr Qt::KeyboardModifiers SHIFT = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers CTRL = Qt::ControlModifier;
const Qt::KeyboardModifiers CTRL_SHIFT = Qt::ControlModifier | Qt::ShiftModifier;
const Qt::KeyboardModifiers CTRL_ALT = Qt::ControlModifier | Qt::AltModifier;

std::vector<std::string> boxes;
int recordBox(std::string_view text, std::string_view, int) {
    boxes.emplace_back(text);
    return vn_messagebox::IDOK;
}

class Transport : public vn_test::EngineTest {
protected:
    Transport() {
        boxes.clear();
        vn_messagebox::setHandler(&recordBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
        vantle_gui::program().song = std::make_unique<Tvn_song>();
        song = vantle_gui::program().song.get();
        // 4 ticks per beat, 16 per measure, 5088 frames per tick; no loop in the way.
        h().TICKLOOPEND = 1 << 20;
        log.clear();
    }
    ~Transport() override {
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
    }

    tvn_hostInfo& h() { return song->HOSTINFO; }
    void at(std::int32_t tick, std::int32_t posInTick) {
        song->gotoTick(static_cast<std::uint32_t>(tick));
        h().POSINTICK = posInTick;
    }
    // The realtime log holds one entry: tick became audible `age` ms ago.
    void audible(std::uint32_t tick, std::int64_t age, std::int32_t posInBuf = 0) {
        song->RTTICK.reset();
        tvn_realtime_tick entry;
        entry.TIME = static_cast<std::int64_t>(vn_utils::timeGetMSec()) - age;
        entry.TICK = tick;
        entry.POSINBUF = posInBuf;
        std::lock_guard lock(song->songLock);
        song->RTTICK.add(entry, entry.TIME);
    }
    std::uint32_t lampColour(Tvn_label* lamp) { return static_cast<std::uint32_t>(lamp->Color()); }

    vn_test::FakeClock clock;
    std::unique_ptr<Tvantle_form> form;
    Tvn_song* song = nullptr;
};

// ---- Play, stop, panic, record ------------------------------------------------------

TEST_F(Transport, PlayStartsWhereTheSongStandsAndStopKeepsRendering) {
    at(21, 700);
    vantle_gui::program().tapStamps = {1, 2};
    form->playAction->trigger();
    EXPECT_TRUE(h().PLAYING);
    EXPECT_TRUE(h().RENDER);
    EXPECT_EQ(h().TICKPOS, 21);
    EXPECT_EQ(h().POSINTICK, 700);
    EXPECT_TRUE(vantle_gui::program().tapStamps.empty());
    EXPECT_EQ(form->prevGuiTick, 0xFFFFu);

    form->stopAction->trigger();
    EXPECT_FALSE(h().PLAYING);
    EXPECT_TRUE(h().RENDER);
}

TEST_F(Transport, PlayWithCtrlAltAndPlayButtonWithCtrlRestartOnTheGrid) {
    for (bool viaButton : {false, true}) {
        at(37, 0);
        h().PLAYING = false;
        log.clear();
        if (viaButton) {
            form->playButt->setChecked(true);
            form->playButtClick(CTRL);
        } else {
            form->playActionExecute(CTRL_ALT);
        }
        EXPECT_EQ(h().TICKPOS, 32) << viaButton;
        EXPECT_TRUE(h().PLAYING);
        EXPECT_TRUE(log.contains(0, "skipping [5] ticks"));
    }
}

TEST_F(Transport, PlayButtonFollowsItsCheckMark) {
    form->playButt->Click(); // checked
    EXPECT_TRUE(h().PLAYING);
    EXPECT_TRUE(h().RENDER);
    form->playButt->Click(); // unchecked
    EXPECT_FALSE(h().PLAYING);
}

TEST_F(Transport, PanicAndRecordKeysToggleWithTheirButtons) {
    h().RENDER = true;
    form->panicAction->trigger();
    EXPECT_FALSE(h().RENDER);
    EXPECT_TRUE(form->panicButt->Checked());
    form->panicAction->trigger();
    EXPECT_TRUE(h().RENDER);
    EXPECT_FALSE(form->panicButt->Checked());

    form->recAction->trigger();
    EXPECT_TRUE(h().RECORDING);
    EXPECT_TRUE(form->recButt->Checked());
    form->recAction->trigger();
    EXPECT_FALSE(h().RECORDING);
    EXPECT_FALSE(form->recButt->Checked());
}

// ---- Skip, delay, jumps ---------------------------------------------------------------

TEST_F(Transport, DelayAndSkipSteps) {
    vantle_gui::program().settings.SkipDelaySamples = 200;
    h().BUFFERSIZE = 4096;
    // A plain click on "< delay": the press and the click, two steps, held at 0.
    const std::size_t sleeps = clock.sleeps().size();
    at(10, 300);
    form->delayButtMouseDown(NONE);
    form->speedDelayAction->trigger();
    EXPECT_EQ(h().POSINTICK, 0);
    EXPECT_EQ(h().TICKPOS, 10);
    EXPECT_EQ(clock.sleeps().size(), sleeps);

    // Shift: a step, a fifth of a buffer's pause (4096 frames at 44100: 19 ms), a step.
    at(10, 1000);
    form->skipButtMouseDown(SHIFT);
    EXPECT_EQ(h().POSINTICK, 1400);
    ASSERT_EQ(clock.sleeps().size(), sleeps + 1);
    EXPECT_EQ(clock.sleeps().back(), 19u);

    // A skip across the end of the tick goes to the next one and drops the rest.
    at(10, h().SAMPLESPERTICK - 100);
    form->speedSkipActionExecute(NONE);
    EXPECT_EQ(h().TICKPOS, 11);
    EXPECT_EQ(h().POSINTICK, 0);
    // Exactly at the end stays in the tick.
    at(10, h().SAMPLESPERTICK - 200);
    form->speedSkipActionExecute(NONE);
    EXPECT_EQ(h().TICKPOS, 10);
    EXPECT_EQ(h().POSINTICK, h().SAMPLESPERTICK);

    // No sample rate: no pause (and no division by zero).
    h().SAMPLESPERSEC = 0;
    at(10, 1000);
    form->delayButtMouseDown(SHIFT);
    EXPECT_EQ(h().POSINTICK, 600);
    EXPECT_EQ(clock.sleeps().back(), 0u);
}

TEST_F(Transport, JumpsByMeasuresAndBeatsKeepThePositionInTheTick) {
    struct Case {
        bool next;
        Qt::KeyboardModifiers shift;
        std::int32_t target;
    };
    const Case cases[] = {
        {false, NONE, 24}, {false, SHIFT, 8}, {false, CTRL, 36}, {false, CTRL_SHIFT, 32},
        {true, NONE, 56},  {true, SHIFT, 72}, {true, CTRL, 44},  {true, CTRL_SHIFT, 72},
    };
    for (const Case& c : cases) {
        at(40, 123);
        if (c.next)
            form->nextButtMouseDown(c.shift);
        else
            form->prevButtMouseDown(c.shift);
        EXPECT_EQ(h().TICKPOS, c.target) << c.next << " " << c.shift.toInt();
        EXPECT_EQ(h().POSINTICK, 123);
    }
    // Before tick 0: refused, the position stays.
    for (std::int32_t tick : {0, 2}) {
        at(tick, 55);
        form->prevButtMouseDown(NONE);
        EXPECT_EQ(h().TICKPOS, tick);
        EXPECT_EQ(h().POSINTICK, 55);
    }
}

// ---- Speed fields -----------------------------------------------------------------------

TEST_F(Transport, SpeedFieldsTakeTheirOpenRangesAndShowRefusedValuesBack) {
    struct Case {
        QSpinBox* Tvantle_form::*field;
        int value;
        std::int32_t tvn_hostInfo::*hostField;
        std::int32_t expected;
    };
    const Case cases[] = {
        {&Tvantle_form::BPMSpinEdit1, 512, &tvn_hostInfo::BEATSPERMIN, 130},
        {&Tvantle_form::BPMSpinEdit1, 511, &tvn_hostInfo::BEATSPERMIN, 511},
        {&Tvantle_form::BPMSpinEdit1, 16, &tvn_hostInfo::BEATSPERMIN, 511},
        {&Tvantle_form::BPMSpinEdit1, 17, &tvn_hostInfo::BEATSPERMIN, 17},
        {&Tvantle_form::TPRSpinEdit1, 64, &tvn_hostInfo::TICKSPERROW, 2},
        {&Tvantle_form::TPRSpinEdit1, 63, &tvn_hostInfo::TICKSPERROW, 63},
        {&Tvantle_form::RPBSpinEdit1, 64, &tvn_hostInfo::ROWSPERBEAT, 2},
        {&Tvantle_form::RPBSpinEdit1, 3, &tvn_hostInfo::ROWSPERBEAT, 3},
        {&Tvantle_form::MeasSpinEdit1, 7, &tvn_hostInfo::BEATSPERMEASURE, 7},
    };
    // The song's values in every field first.
    form->TPRSpinEdit1->setValue(2);
    form->RPBSpinEdit1->setValue(2);
    form->MeasSpinEdit1->setValue(4);
    form->BPMSpinEdit1->setValue(130);
    for (const Case& c : cases) {
        QSpinBox* field = form.get()->*c.field;
        field->setValue(c.value);
        form->TPRSpinEdit1MouseUp();
        EXPECT_EQ(h().*c.hostField, c.expected) << field->objectName().toStdString() << " " << c.value;
        EXPECT_EQ(field->value(), c.expected);
    }
    EXPECT_EQ(h().TICKSPERBEAT, 63 * 3);
    EXPECT_TRUE(log.contains(0, "TVantle_form: Master Speed change..."));
}

TEST_F(Transport, SpeedFieldsTakeEnterAndWaitForTheTempoHook) {
    // Enter in the spin edit or in its text: the fields are taken once.
    QWidget* text = form->BPMSpinEdit1->findChild<QLineEdit*>();
    ASSERT_TRUE(text);
    std::int32_t bpm = 140;
    for (QWidget* target : {static_cast<QWidget*>(form->BPMSpinEdit1), text}) {
        log.clear();
        form->BPMSpinEdit1->setValue(bpm);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &enter);
        EXPECT_EQ(h().BEATSPERMIN, bpm);
        EXPECT_EQ(log.count(0, "TVantle_form: Master Speed change..."), 1);
        ++bpm;
    }
    // A mouse release in either.
    for (QWidget* target : {static_cast<QWidget*>(form->BPMSpinEdit1), text}) {
        log.clear();
        form->BPMSpinEdit1->setValue(bpm);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        EXPECT_EQ(h().BEATSPERMIN, bpm);
        EXPECT_EQ(log.count(0, "TVantle_form: Master Speed change..."), 1);
        ++bpm;
    }
    form->BPMSpinEdit1->setValue(140);
    form->TPRSpinEdit1MouseUp();

    // While the hook writes the fields nothing is taken.
    form->BPMSpinEdit1->setValue(150);
    form->TPRSpinEdit1Tag = 1;
    form->TPRSpinEdit1KeyPress('\n');
    EXPECT_EQ(h().BEATSPERMIN, 140);
    form->TPRSpinEdit1Tag = 0;
    form->TPRSpinEdit1KeyPress('x');
    EXPECT_EQ(h().BEATSPERMIN, 140);
    form->TPRSpinEdit1KeyPress('\n');
    EXPECT_EQ(h().BEATSPERMIN, 150);
}

TEST_F(Transport, AGridTheTempoCannotTakeLeavesTheSongAndTheFieldsAsTheyWere) {
    // At 100 frames per second no grid of 63 x 63 ticks per beat gives a frame per tick.
    h().SAMPLESPERSEC = 100;
    h().BEATSPERMIN = 20;
    song->updateHostInfo();
    const std::int32_t samplesPerTick = h().SAMPLESPERTICK;
    form->TPRSpinEdit1->setValue(63);
    form->RPBSpinEdit1->setValue(63);
    form->MeasSpinEdit1->setValue(5);
    form->BPMSpinEdit1->setValue(500);
    form->TPRSpinEdit1MouseUp();
    EXPECT_EQ(h().TICKSPERROW, 2);
    EXPECT_EQ(h().ROWSPERBEAT, 2);
    EXPECT_EQ(h().BEATSPERMIN, 20);
    EXPECT_EQ(h().SAMPLESPERTICK, samplesPerTick);
    EXPECT_EQ(h().BEATSPERMEASURE, 5);
    EXPECT_EQ(form->TPRSpinEdit1->value(), 2);
    EXPECT_EQ(form->RPBSpinEdit1->value(), 2);
    EXPECT_EQ(form->BPMSpinEdit1->value(), 20);
    EXPECT_EQ(form->MeasSpinEdit1->value(), 5);
}

// ---- Tempo taps -----------------------------------------------------------------------

TEST_F(Transport, ThreeTapsSetTheTempoFoldedIntoItsOctave) {
    for (std::int64_t interval : {500, 1000, 250}) {
        vantle_gui::program().tapStamps.clear();
        h().BEATSPERMIN = 90;
        song->updateHostInfo();
        log.clear();
        for (int tap = 0; tap < 3; ++tap) {
            clock.advance(interval);
            form->speedTapAction->trigger();
        }
        EXPECT_EQ(h().BEATSPERMIN, 120) << interval;
        EXPECT_TRUE(log.contains(1, "TAP #3"));
        EXPECT_TRUE(log.contains(1, "TAP to [120] bpm"));
    }
    // The mean of the folded tempos: 500 ms (120) and 400 ms (150).
    vantle_gui::program().tapStamps.clear();
    for (std::int64_t interval : {11000, 500, 400}) {
        clock.advance(interval);
        form->speedTapActionExecute(NONE);
    }
    EXPECT_EQ(h().BEATSPERMIN, 135);
}

TEST_F(Transport, TapsRestartAfterTenSecondsAndIgnoreBounces) {
    for (int tap = 0; tap < 3; ++tap) {
        clock.advance(500);
        form->speedTapActionExecute(NONE);
    }
    ASSERT_EQ(h().BEATSPERMIN, 120);
    h().BEATSPERMIN = 99;
    log.clear();
    clock.advance(11000);
    form->speedTapActionExecute(NONE);
    EXPECT_TRUE(log.contains(1, "TAP #1"));
    EXPECT_EQ(h().BEATSPERMIN, 99);
    EXPECT_EQ(vantle_gui::program().tapStamps.size(), 1u);

    log.clear();
    clock.advance(80);
    form->speedTapActionExecute(NONE);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(vantle_gui::program().tapStamps.size(), 1u);

    // A run keeps at most ten intervals.
    clock.advance(420);
    for (int tap = 0; tap < 12; ++tap) {
        form->speedTapActionExecute(NONE);
        clock.advance(500);
    }
    EXPECT_TRUE(log.contains(1, "TAP #11"));
    EXPECT_FALSE(log.contains(1, "TAP #12"));
    EXPECT_EQ(vantle_gui::program().tapStamps.size(), 2u);
    EXPECT_EQ(h().BEATSPERMIN, 120);
}

// ---- Re-start on the measure grid ---------------------------------------------------------

TEST_F(Transport, RestartLandsOnTheNearerMeasureAheadByTheAudibleTime) {
    struct Case {
        std::uint32_t tick;
        std::int64_t age;
        std::int32_t posInBuf;
        std::uint16_t bufferSize;
        std::int32_t tick2;
        std::int32_t posInTick;
    };
    // 44100 frames per second, 5088 per tick, 16 ticks per measure.
    const Case cases[] = {
        {37, 0, 0, 0, 32, 0},        // 5 past a measure: back
        {45, 0, 0, 0, 48, 0},        // 3 before one: forward
        {40, 0, 0, 0, 32, 0},        // half way: back
        {37, 100, 0, 0, 32, 4410},   // 100 ms audible already
        {37, 200, 0, 0, 33, 3732},   // 8820 frames: a tick and the rest
        {37, 0, 0, 4096, 33, 3104},  // two buffers of latency
        {37, 100, 410, 0, 32, 4000}, // the part of the buffer already played
        {0, 0, 100, 0, 0, 0},        // before tick 0: held at 0
    };
    h().RENDER = true;
    for (const Case& c : cases) {
        h().BUFFERSIZE = c.bufferSize;
        h().PLAYING = false;
        audible(c.tick, c.age, c.posInBuf);
        form->speedStartActionExecute(NONE);
        EXPECT_EQ(h().TICKPOS, c.tick2) << c.tick << " " << c.age;
        EXPECT_EQ(h().POSINTICK, c.posInTick) << c.tick << " " << c.age;
        EXPECT_EQ(h().POSINBUF, 0);
        EXPECT_TRUE(h().PLAYING);
        EXPECT_TRUE(h().RENDER);
    }
}

TEST_F(Transport, RestartWithAStaleLogOrNoRenderingTakesTheAudiblePositionAsNow) {
    vn_test::FakeSocket socket;
    vn_test::SongBuilder build(*song, programFolder);
    const int master = build.master();
    build.connect(build.generator(), master);
    build.finish();
    for (bool render : {true, false}) {
        h().RENDER = render;
        h().PLAYING = true;
        // Years old: stepping tick by tick would take hours.
        audible(37, 3'900'000'000'000);
        socket.clearCalls();
        log.clear();
        form->speedStartActionExecute(NONE);
        EXPECT_EQ(h().TICKPOS, 32);
        EXPECT_EQ(h().POSINTICK, 0);
        EXPECT_LE(socket.count("setTime_before"), 2) << render;
        EXPECT_TRUE(log.contains(0, "skipping [0] samples"));
        EXPECT_EQ(log.textsAtLeast(60).size(), 0u);
    }
}

TEST_F(Transport, RestartRefusesAGridWithoutTicks) {
    h().TICKSPERBEAT = 0;
    at(37, 10);
    form->speedStartActionExecute(NONE);
    EXPECT_EQ(h().TICKPOS, 37);
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u);
    h().TICKSPERBEAT = 4;
    h().SAMPLESPERTICK = 0;
    form->speedStartActionExecute(NONE);
    EXPECT_EQ(h().TICKPOS, 37);
    EXPECT_EQ(log.textsAtLeast(66).size(), 2u);
}

// ---- Beat lamps and the external sync ---------------------------------------------------

TEST_F(Transport, InternalBeatsFlashTheLampAndKeepTheirInterval) {
    const std::uint32_t on = vn_utils::COL[5];
    const std::uint32_t off = vn_utils::COL[2];
    form->beatInt(10000);
    EXPECT_EQ(form->lastIntStamp, 10000);
    EXPECT_EQ(form->intInterval, 0);
    EXPECT_EQ(lampColour(form->syncLabelInt), on);
    form->beatInt(10050); // a bounce
    EXPECT_EQ(form->lastIntStamp, 10000);
    form->beatInt(10500);
    EXPECT_EQ(form->intInterval, 500);

    form->lampsOff(10520);
    EXPECT_EQ(lampColour(form->syncLabelInt), on);
    form->lampsOff(10521);
    EXPECT_EQ(lampColour(form->syncLabelInt), off);
}

TEST_F(Transport, TheFirstExternalTapOnlyFlashesTheSecondSynchronises) {
    form->beatInt(9500);
    form->beatInt(10000); // internal beats every 500 ms
    at(40, 1000);
    form->syncTapExt(9700);
    EXPECT_TRUE(log.contains(0, "syncTapExt"));
    EXPECT_EQ(lampColour(form->syncLabelExt), vn_utils::COL[5]);
    EXPECT_EQ(h().TICKPOS, 40);
    EXPECT_EQ(h().POSINTICK, 1000);

    struct Case {
        double tap;
        std::int32_t tick, posInTick; // before
        std::int32_t tick2, posInTick2;
        const char* line;
    };
    const Case cases[] = {
        // 100 ms after the last internal beat: 4410 frames ahead.
        {10100, 40, 0, 40, 4410,
         "Synching [100] milliseconds to Ext. Beat-interval=400, theor.=461 (skip/delay)"},
        // 150 ms before the next beat at tick 0: two ticks back, held at 0.
        {10350, 0, 1000, 0, 0,
         "Synching [-150] milliseconds to Ext. Beat-interval=250, theor.=461 (skip/delay)"},
        // 50 ms before the next beat: 2205 frames back, across the tick start.
        {10450, 40, 1000, 39, 3883,
         "Synching [-50] milliseconds to Ext. Beat-interval=100, theor.=461 (skip/delay)"},
    };
    for (const Case& c : cases) {
        at(c.tick, c.posInTick);
        log.clear();
        form->syncTapExt(c.tap);
        EXPECT_EQ(h().TICKPOS, c.tick2) << c.tap;
        EXPECT_EQ(h().POSINTICK, c.posInTick2) << c.tap;
        EXPECT_TRUE(log.contains(1, c.line)) << c.tap;
        EXPECT_EQ(song->RTTICK.size(), 0u);
    }
    EXPECT_TRUE(log.contains(0, "Synch: skip to sample [3883] of (5088)"));
    EXPECT_TRUE(log.contains(0, "Synch: skip [-1] ticks"));
    // A tempo without frames per tick: refused, the position stays.
    h().SAMPLESPERTICK = 0;
    at(40, 1000);
    form->syncTapExt(10560);
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u);
    EXPECT_EQ(h().TICKPOS, 40);
    EXPECT_EQ(h().POSINTICK, 1000);
}

TEST_F(Transport, AnExternalTapWithoutARecentInternalBeatIsOnlyRecorded) {
    struct Case {
        std::int64_t lastInt;
        std::int32_t interval;
    };
    // No internal beat yet; the last one long ago (playback stopped); a beat
    // 9211 ms ago whose interval spans seconds (beats shown only as the user
    // moved the stopped song), which is still over two beats of 461 ms.
    for (const Case& c : {Case{0, 0}, Case{1000, 500}, Case{11389, 8611}}) {
        SCOPED_TRACE(c.lastInt);
        form->lastIntStamp = c.lastInt;
        form->intInterval = c.interval;
        form->lastExtStamp = 0;
        at(40, 1000);
        form->syncTapExt(20000);
        log.clear();
        form->syncTapExt(20600);
        EXPECT_EQ(form->extInterval, 600);
        EXPECT_EQ(form->lastExtStamp, 20600);
        EXPECT_TRUE(log.contains(0, "syncTapExt"));
        EXPECT_TRUE(log.contains(1, "syncTapExt: no internal beat to synchronise to"));
        EXPECT_EQ(h().TICKPOS, 40);
        EXPECT_EQ(h().POSINTICK, 1000);
        EXPECT_EQ(lampColour(form->syncLabelExt), vn_utils::COL[5]);
    }
}

TEST_F(Transport, TheExtLampTapsTheTempoWithCtrlOrAlt) {
    form->syncLabelExtMouseDown(CTRL);
    EXPECT_EQ(vantle_gui::program().tapStamps.size(), 1u);
    EXPECT_TRUE(log.contains(0, "syncTapExt"));
    clock.advance(500);
    form->syncLabelExtMouseDown(NONE);
    EXPECT_EQ(vantle_gui::program().tapStamps.size(), 1u);
    EXPECT_EQ(log.count(0, "syncTapExt"), 2);
}

} // namespace

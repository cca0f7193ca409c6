// The running heartbeat: position text, beat lamp, meters, button mirrors and
// the automatic gain control.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_connection.h"
#include "vn_fake_socket.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every message box with IDOK, so code that asks the user carries on without a dialog.
int recordBox(std::string_view, std::string_view, int) {
    return vn_messagebox::IDOK;
}

// Each test drives the form's update handler by hand through tick(), against a fresh song whose
// realtime log the test fills through audible().
class Heartbeat : public vn_test::EngineTest {
protected:
    // The box handler is set before the form is built so any box raised during construction is
    // answered. The timer is switched off so only tick() runs the handler, and its Tag is set to 1
    // because OnlyTag1Ticks shows no other tag does any work. The log is cleared last so entries
    // written while building do not count.
    Heartbeat() {
        vn_messagebox::setHandler(&recordBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
        form->updateTimer->Tag = 1;
        vantle_gui::program().song = std::make_unique<Tvn_song>();
        song = vantle_gui::program().song.get();
        log.clear();
    }
    // The form is destroyed before the program is reset, and the box handler is cleared only after
    // both.
    ~Heartbeat() override {
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
    }

    tvn_hostInfo& h() { return song->HOSTINFO; }
    // The realtime log holds one entry: tick, audible now, at level vu.
    void audible(std::uint32_t tick, float vu = 0) {
        // Clearing the log first leaves exactly one entry, so the handler can only read this tick
        // and level; it is stamped with the current time and added under the song lock.
        song->RTTICK.reset();
        tvn_realtime_tick entry;
        entry.TIME = static_cast<std::int64_t>(vn_utils::timeGetMSec());
        entry.TICK = tick;
        entry.VU = vu;
        std::lock_guard lock(song->songLock);
        song->RTTICK.add(entry, entry.TIME);
    }
    // Calls the timer handler directly, with the same effect as one timer firing.
    void tick() { form->Timer1Timer(); }

    // Advanced by the tests to set the milliseconds between ticks, which the beat interval and the
    // lamp timeout measure.
    vn_test::FakeClock clock;
    std::unique_ptr<Tvantle_form> form;
    Tvn_song* song = nullptr;
};

TEST_F(Heartbeat, ShowsTheAudiblePositionAndTime) {
    struct Case {
        std::int32_t ticksPerRow, rowsPerBeat, beatsPerMeasure;
        std::uint32_t tick;
        const char* text;
    };
    // 441 frames per tick at 44100: 10 ms per tick.
    const Case cases[] = {
        {2, 4, 4, 35, "002'01\"02.2 = 00:00.350"},
        {2, 4, 4, 0, "001'01\"01.1 = 00:00.000"},
        {2, 4, 4, 6100, "191'03\"03.1 = 01:01.000"},
        {0, 4, 4, 35, "001'01\"01.36 = 00:00.350"}, // a 0 grid field keeps every tick in the row
        {2, 0, 4, 35, "001'01\"18.2 = 00:00.350"},
    };
    // Worked case: 2 ticks per row and 4 rows per beat give 8 ticks per beat and 32 per measure.
    // Tick 6100 is 190 whole measures with 20 left over, which is beat 3 (20 div 8 = 2), row 3
    // ((20 mod 8) div 2 = 2) and tick 1; all are shown 1-based. 6100 × 441 / 44100 = 61 s.
    for (const Case& c : cases) {
        h().TICKSPERROW = c.ticksPerRow;
        h().ROWSPERBEAT = c.rowsPerBeat;
        h().BEATSPERMEASURE = c.beatsPerMeasure;
        h().TICKSPERBEAT = c.ticksPerRow * c.rowsPerBeat;
        h().SAMPLESPERSEC = 44100;
        h().SAMPLESPERTICK = 441;
        audible(c.tick);
        tick();
        EXPECT_EQ(form->InfoLabel1->Caption(), c.text);
        EXPECT_EQ(form->prevGuiTick, c.tick);
    }
}

TEST_F(Heartbeat, ANewBeatFlashesTheInternalLamp) {
    // 4 ticks per beat.
    form->prevGuiTick = 0xFFFF; // as play sets it: 0xFFFF mod 4 = 3
    // Tick 4 is 0 mod 4 and the previous tick was 3 mod 4, so a new beat starts and the lamp is
    // stamped and lit.
    clock.advance(1000);
    audible(4);
    tick();
    const std::int64_t first = form->lastIntStamp;
    EXPECT_GT(first, 0);
    EXPECT_EQ(form->syncLabelInt->Color(), vn_utils::COL[5]);

    // Ticks within the beat: no new beat; the lamp goes out after 20 ms.
    clock.advance(66);
    audible(6);
    tick();
    EXPECT_EQ(form->lastIntStamp, first);
    EXPECT_EQ(form->syncLabelInt->Color(), vn_utils::COL[2]);

    // 66 + 434 = 500 ms pass between the beat at tick 4 and the beat at tick 8, which gives the
    // interval.
    clock.advance(434);
    audible(8);
    tick();
    EXPECT_EQ(form->intInterval, 500);

    // No beat grid: no lamp, and no division by zero.
    h().TICKSPERBEAT = 0;
    clock.advance(500);
    audible(12);
    form->prevGuiTick = 11;
    tick();
    EXPECT_EQ(form->intInterval, 500);
    EXPECT_EQ(form->prevGuiTick, 12u);
}

TEST_F(Heartbeat, MetersSmoothTheCpuLoadAndLetTheVuFallByAFifth) {
    song->CPULOAD.store(0.5f);
    audible(0, 65535);
    tick();
    // Each tick computes (3 × previous + load) div 4, here with a load of 50. After six ticks at
    // 50 the average is 12, 21, 28, 33, 37 and then 40.
    EXPECT_EQ(form->cpuLoadProgress1->value(), 12); // (0 + 50) div 4
    EXPECT_EQ(form->vuProgress1->value(), 100);
    tick();
    EXPECT_EQ(form->cpuLoadProgress1->value(), 21); // (36 + 50) div 4

    audible(0, 0);
    std::vector<int> fall;
    for (int k = 0; k < 4; ++k) {
        tick();
        fall.push_back(form->vuProgress1->value());
    }
    // With silence, each value is round(0.8 × the previous one): 100, 80, 64, round(51.2) = 51,
    // round(40.8) = 41.
    EXPECT_EQ(fall, (std::vector<int>{80, 64, 51, 41}));

    // Readings that are no numbers count as 0.
    song->CPULOAD.store(std::numeric_limits<float>::quiet_NaN());
    audible(0, std::numeric_limits<float>::infinity());
    tick();
    EXPECT_EQ(form->cpuLoadProgress1->value(), 30); // the average had reached 40: 120 div 4
    EXPECT_EQ(form->vuProgress1->value(), 33);      // round(0.8 x 41)
}

TEST_F(Heartbeat, MirrorsPlayingAndRenderingOnTheButtons) {
    // Both flags are set to the same value, so this only covers the case where playing and
    // rendering agree.
    for (bool on : {true, false}) {
        h().PLAYING = on;
        h().RENDER = on;
        audible(0);
        tick();
        EXPECT_EQ(form->playButt->Checked(), on);
        EXPECT_EQ(form->panicButt->Checked(), !on);
    }
}

TEST_F(Heartbeat, OnlyTag1Ticks) {
    form->updateTimer->Tag = 2;
    audible(35);
    tick();
    EXPECT_EQ(form->InfoLabel1->Caption(), "Time Info");
    // A timer whose Tag is not 1 leaves the caption at its initial text, logs nothing at level 60
    // or above, and the timer stays off.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    EXPECT_FALSE(form->updateTimer->Enabled());
}

TEST_F(Heartbeat, AFailingTickIsReportedOnceUntilATickSucceeds) {
    // An internal beat further back than 32 bits of milliseconds: beatInt fails.
    auto failingTick = [&] {
        // A stamp of 1 makes the time since the last beat too long for 32 bits of milliseconds,
        // and tick 4 after tick 3 forces the beat calculation to run.
        form->lastIntStamp = 1;
        form->prevGuiTick = 3;
        audible(4);
        tick();
    };
    failingTick();
    failingTick();
    EXPECT_EQ(log.textsAtLeast(99).size(), 1u);
    form->lastIntStamp = 0;
    form->prevGuiTick = 3;
    // A tick that succeeds logs nothing new, but it allows the next failure to be reported again,
    // which the second count below shows.
    tick();
    EXPECT_EQ(log.textsAtLeast(99).size(), 1u);
    failingTick();
    EXPECT_EQ(log.textsAtLeast(99).size(), 2u);
    EXPECT_TRUE(form->updatesEnabled());
}

class GainControl : public Heartbeat {
protected:
    // The master receives two audio inputs, from A at 0.5 and from B at 0.8, plus one parameter
    // link of type 1 at 0.7. Only the two audio inputs are ever scaled.
    GainControl() {
        vn_test::SongBuilder build(*song, programFolder);
        const int master = build.master();
        const int a = build.generator("A");
        const int b = build.generator("B");
        build.connect(a, master, 0.5f);
        build.connect(b, master, 0.8f);
        // A parameter link into the master from a: left alone.
        Tvn_connection* link = build.machine(master).CONS->Append(a);
        link->TYP = 1;
        link->MULT.store(0.7f);
        build.finish();
        form->agcButt->setChecked(true);
    }
    // Returns the multipliers of the first machine's inputs in the order they were connected: A,
    // B, then the link.
    std::vector<float> mults() {
        std::vector<float> values;
        for (const auto& connection : song->MACHINES->ITEM[0]->CONS->ITEM)
            values.push_back(connection->MULT.load());
        return values;
    }
    vn_test::FakeSocket socket;
};

TEST_F(GainControl, LowersTheAudioInputsOfALoudOutput) {
    // Gain control acts on the machine named by the last render-tree entry, which must be machine
    // 0 here.
    ASSERT_EQ(song->RENDERTREE.back()->RENDER, 0);
    audible(0, 65500);
    tick();
    tick();
    // Each loud tick multiplies every audio input by 0.95 and logs the activity message at level
    // 10; the link keeps 0.7.
    EXPECT_EQ(mults(), (std::vector<float>{0.5f * 0.95f * 0.95f, 0.8f * 0.95f * 0.95f, 0.7f}));
    EXPECT_EQ(log.count(10, "AutomaticGainControl active..."), 2);
}

TEST_F(GainControl, RaisesTheAudioInputsOfAQuietOutputUpToUnity) {
    struct Case {
        float vu;
        float a, b;   // before
        float a2, b2; // after one tick
    };
    const Case cases[] = {
        {50000, 0.5f, 0.8f, 0.5f * 1.004f, 0.8f * 1.004f},
        {50000, 1.0f, 0.8f, 1.0f, 0.8f},                           // an input at unity stops the rise
        {50000, 0.999f, 0.5f, 1.0f, 0.5f * 1.004f},                // held to 1
        {63000, 0.5f, 0.8f, 0.5f, 0.8f},                           // between the thresholds
        {std::nanf(""), 0.5f, 0.8f, 0.5f * 1.004f, 0.8f * 1.004f}, // no number: quiet
    };
    // A quiet level multiplies the inputs by 1.004, capped at 1: 0.999 × 1.004 is held to 1.0,
    // while an input already at 1.0 stops the rise for both. Raising the gain writes no log entry.
    for (const Case& c : cases) {
        Tvn_connections& cons = *song->MACHINES->ITEM[0]->CONS;
        cons.ITEM[0]->MULT.store(c.a);
        cons.ITEM[1]->MULT.store(c.b);
        audible(0, c.vu);
        tick();
        EXPECT_EQ(mults(), (std::vector<float>{c.a2, c.b2, 0.7f})) << c.vu << " " << c.a;
    }
    EXPECT_EQ(log.count(10, "AutomaticGainControl active..."), 0);
    // With the button unchecked, even a quiet level leaves the multipliers unchanged.
    form->agcButt->setChecked(false);
    song->MACHINES->ITEM[0]->CONS->ITEM[0]->MULT.store(0.5f);
    audible(0, 50000);
    tick();
    EXPECT_EQ(mults()[0], 0.5f);
}

TEST_F(GainControl, DoesNothingWithoutAnOutputMachine) {
    audible(0, 65500);
    // Both an entry that names no machine and an empty render tree leave every multiplier alone
    // and write no entry at level 60 or above.
    song->RENDERTREE.back()->RENDER = 99; // names no machine
    tick();
    song->RENDERTREE.clear();
    tick();
    EXPECT_EQ(mults(), (std::vector<float>{0.5f, 0.8f, 0.7f}));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

} // namespace

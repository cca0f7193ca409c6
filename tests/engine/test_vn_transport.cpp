/*
 * Tests for the vn_transport functions on a Tvn_song. They cover tempo and grid changes with
 * per-field range checks and rollback, moves of the play position within and across ticks, a
 * restart on the measure grid, the flags and the loop, and logging that happens only with the
 * song's lock free. Most tests change the song through vn_transport and then read HOSTINFO through
 * the fixture's h. The last test runs edits against a thread that calls audiodriver_callback, then
 * checks that the derived timing fields still agree with the tempo and grid.
 */
#include "vn_transport.h"

#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_faultguard.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_seq_edit.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_song_lock_probe.h"
#include "vn_test_support.h"
#include "vn_wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A new song: 130 beats per minute, 2 ticks per row, 2 rows per beat, 4 beats
// per measure, 44100 frames per second: 5088 frames per tick, 16 ticks per measure.
class TransportTest : public vn_test::EngineTest {
protected:
    // Builds a song with only a master machine and its render tree. The log is cleared afterwards,
    // so each test's log checks count only what its own body wrote.
    TransportTest() {
        song.MACHINES->Add(MT_MASTER, "Master");
        song.createRenderTree();
        log.clear();
    }

    // A read-only alias of the song's host info for the checks; tests that set fields directly
    // write through song.HOSTINFO instead.
    const tvn_hostInfo& h = song.HOSTINFO;
    Tvn_song song;
};

// ---- Tempo and grid ------------------------------------------------------------------

TEST_F(TransportTest, SpeedFieldsAreWrittenInTheirOpenRangesAndTheHostInfoFollows) {
    // refused holds one flag per field, in the order ticksPerRow, rowsPerBeat, beatsPerMeasure,
    // beatsPerMin, matching the result's four flags.
    struct Case {
        vn_transport::Tvn_speed wanted;
        vn_transport::Tvn_speed expected;
        bool refused[4];
    };
    // Accepted ranges shown here are 1..63 for the three grid fields and 17..511 for the tempo; 0,
    // 64, 16 and 512 are refused. A refused field keeps the new song's 2, 2, 4, 130.
    const Case cases[] = {
        {{3, 4, 7, 120}, {3, 4, 7, 120}, {false, false, false, false}},
        {{63, 1, 63, 511}, {63, 1, 63, 511}, {false, false, false, false}},
        // The bounds themselves are outside.
        {{0, 64, 64, 16}, {2, 2, 4, 130}, {true, true, true, true}},
        {{-1, 0, 0, 512}, {2, 2, 4, 130}, {true, true, true, true}},
        {{5, 2, 4, 17}, {5, 2, 4, 17}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        // A fresh song per case makes the defaults the fallback for every refused field.
        Tvn_song fresh;
        const vn_transport::Tvn_speedResult result = vn_transport::setSpeed(fresh, c.wanted);
        const tvn_hostInfo& f = fresh.HOSTINFO;
        SCOPED_TRACE(std::to_string(c.wanted.ticksPerRow) + "/" + std::to_string(c.wanted.beatsPerMin));
        EXPECT_EQ(f.TICKSPERROW, c.expected.ticksPerRow);
        EXPECT_EQ(f.ROWSPERBEAT, c.expected.rowsPerBeat);
        EXPECT_EQ(f.BEATSPERMEASURE, c.expected.beatsPerMeasure);
        EXPECT_EQ(f.BEATSPERMIN, c.expected.beatsPerMin);
        EXPECT_EQ(result.song.ticksPerRow, c.expected.ticksPerRow);
        EXPECT_EQ(result.song.rowsPerBeat, c.expected.rowsPerBeat);
        EXPECT_EQ(result.song.beatsPerMeasure, c.expected.beatsPerMeasure);
        EXPECT_EQ(result.song.beatsPerMin, c.expected.beatsPerMin);
        EXPECT_EQ(result.ticksPerRow, c.refused[0]);
        EXPECT_EQ(result.rowsPerBeat, c.refused[1]);
        EXPECT_EQ(result.beatsPerMeasure, c.refused[2]);
        EXPECT_EQ(result.beatsPerMin, c.refused[3]);
        // The product is formed in 64 bits before dividing; for {3, 4, 7, 120}, 12 ticks per beat
        // gives 2646000 / 1440 = 1837 frames per tick after truncation.
        const std::int64_t ticksPerBeat = std::int64_t{c.expected.ticksPerRow} * c.expected.rowsPerBeat;
        EXPECT_EQ(f.TICKSPERBEAT, ticksPerBeat);
        EXPECT_EQ(f.SAMPLESPERTICK, 44100 * 60 / (c.expected.beatsPerMin * ticksPerBeat));
    }
}

TEST_F(TransportTest, ARefusedGridRollsBackTheTempoFieldsButKeepsTheMeasure) {
    // 100 frames per second cannot give a frame per tick at 63 x 63 ticks per beat.
    song.HOSTINFO.SAMPLESPERSEC = 100;
    // Recomputes the derived fields at 100 frames per second: 6000 / 520 = 11 frames per tick, the
    // value the refused change must leave in place.
    ASSERT_TRUE(song.updateHostInfo());
    const std::int32_t samplesPerTick = h.SAMPLESPERTICK;
    log.clear();

    // At 63 x 63 = 3969 ticks per beat and 511 beats per minute, 6000 / 2028159 truncates to 0.
    // The three tempo fields are therefore rolled back. The measure length is not part of that
    // quotient, so 9 is kept.
    const vn_transport::Tvn_speedResult result = vn_transport::setSpeed(song, {63, 63, 9, 511});
    EXPECT_TRUE(result.ticksPerRow);
    EXPECT_TRUE(result.rowsPerBeat);
    EXPECT_TRUE(result.beatsPerMin);
    EXPECT_FALSE(result.beatsPerMeasure);
    EXPECT_EQ(h.TICKSPERROW, 2);
    EXPECT_EQ(h.ROWSPERBEAT, 2);
    EXPECT_EQ(h.BEATSPERMIN, 130);
    EXPECT_EQ(h.BEATSPERMEASURE, 9);
    EXPECT_EQ(h.SAMPLESPERTICK, samplesPerTick);
    EXPECT_EQ(result.song.ticksPerRow, 2);
    EXPECT_EQ(result.song.beatsPerMin, 130);
    EXPECT_EQ(result.song.beatsPerMeasure, 9);
    EXPECT_EQ(
        log.textsAtLeast(66),
        std::vector<std::string>{"SEVERE ERROR: someone made me calculate ZERO samples per tick!?!?!?"});

    // An unchanged tempo field is not reported refused.
    const vn_transport::Tvn_speedResult same = vn_transport::setSpeed(song, {2, 63, 4, 511});
    // ticksPerRow asks for the 2 already in place, so it is not flagged even though 2 x 63 ticks
    // at 511 still gives 0 frames per tick.
    EXPECT_FALSE(same.ticksPerRow);
    EXPECT_TRUE(same.rowsPerBeat);
    EXPECT_TRUE(same.beatsPerMin);
}

TEST_F(TransportTest, TempoChangesAreHeldOrRolledBack) {
    // 44100 x 60 / (90 x 4) = 7350 frames per tick.
    EXPECT_TRUE(vn_transport::setTempo(song, 90));
    EXPECT_EQ(h.BEATSPERMIN, 90);
    EXPECT_EQ(h.SAMPLESPERTICK, 44100 * 60 / (90 * 4));

    // updateHostInfo holds the tempo to 16..512; the step keys go on from there.
    EXPECT_TRUE(vn_transport::setTempo(song, 5000));
    EXPECT_EQ(h.BEATSPERMIN, 512);
    // A step from 512 stays at 512, and the step of INT32_MIN from 16 stays at 16, so both ends
    // hold the tempo instead of wrapping.
    EXPECT_TRUE(vn_transport::changeTempo(song, 1));
    EXPECT_EQ(h.BEATSPERMIN, 512);
    EXPECT_TRUE(vn_transport::setTempo(song, 16));
    EXPECT_TRUE(vn_transport::changeTempo(song, -1));
    EXPECT_EQ(h.BEATSPERMIN, 16);
    EXPECT_TRUE(vn_transport::changeTempo(song, std::numeric_limits<std::int32_t>::min()));
    EXPECT_EQ(h.BEATSPERMIN, 16);
    EXPECT_TRUE(vn_transport::changeTempo(song, 100));
    EXPECT_EQ(h.BEATSPERMIN, 116);

    // A refused tempo leaves the one that plays.
    song.HOSTINFO.TICKSPERROW = 63;
    song.HOSTINFO.ROWSPERBEAT = 63;
    song.HOSTINFO.SAMPLESPERSEC = 100;
    log.clear();
    EXPECT_FALSE(vn_transport::setTempo(song, 300));
    EXPECT_EQ(h.BEATSPERMIN, 116);
    EXPECT_FALSE(vn_transport::changeTempo(song, 1));
    EXPECT_EQ(h.BEATSPERMIN, 116);
    EXPECT_EQ(log.textsAtLeast(66).size(), 2u);
}

TEST_F(TransportTest, TheBufferSizeRecomputesTheHostInfo) {
    song.HOSTINFO.BEATSPERMIN = 60; // written by a reader, not yet applied
    // The buffer size change also applies the pending 60 beats per minute: 2646000 / 240 = 11025.
    vn_transport::setBufferSize(song, 512);
    EXPECT_EQ(h.BUFFERSIZE, 512);
    EXPECT_EQ(h.SAMPLESPERTICK, 44100 * 60 / (60 * 4));
    song.HOSTINFO.BEATSPERMIN = 120;
    EXPECT_TRUE(vn_transport::updateHostInfo(song));
    EXPECT_EQ(h.SAMPLESPERTICK, 44100 * 60 / (120 * 4));
}

// ---- Position --------------------------------------------------------------------------

TEST_F(TransportTest, SkipAndDelayMoveInsideTheTickAndSkipCrossesIntoTheNext) {
    // A tick here spans 5088 frames, from the fixture's default speed.
    vn_transport::seek(song, 5, 100);
    ASSERT_EQ(h.TICKPOS, 5);
    ASSERT_EQ(h.POSINTICK, 100);

    vn_transport::delay(song, 60);
    EXPECT_EQ(h.POSINTICK, 40);
    vn_transport::delay(song, 60); // not before the tick's start
    EXPECT_EQ(h.POSINTICK, 0);
    EXPECT_EQ(h.TICKPOS, 5);

    // From frame 0, 5088 lands on frame 5088, still in tick 5. The next 1000 would reach 6088, so
    // the position moves to frame 0 of tick 6.
    vn_transport::skip(song, 5088); // the tick's last frame is still inside
    EXPECT_EQ(h.POSINTICK, 5088);
    EXPECT_EQ(h.TICKPOS, 5);
    vn_transport::skip(song, 1000); // the rest of the step is dropped
    EXPECT_EQ(h.TICKPOS, 6);
    EXPECT_EQ(h.POSINTICK, 0);
    // A negative skip does not take the frame below 0.
    vn_transport::skip(song, -10);
    EXPECT_EQ(h.POSINTICK, 0);
}

TEST_F(TransportTest, JumpsKeepThePositionInTheTickAndRefuseTargetsBeforeTheStart) {
    vn_transport::seek(song, 20, 77);
    // 20 - 16 = 4 keeps frame 77; from 4, a jump of -5 would reach -1 and is refused with nothing
    // changed.
    EXPECT_TRUE(vn_transport::jump(song, -16));
    EXPECT_EQ(h.TICKPOS, 4);
    EXPECT_EQ(h.POSINTICK, 77);
    EXPECT_FALSE(vn_transport::jump(song, -5));
    EXPECT_EQ(h.TICKPOS, 4);
    EXPECT_EQ(h.POSINTICK, 77);
    EXPECT_TRUE(vn_transport::jump(song, -4));
    EXPECT_EQ(h.TICKPOS, 0);

    // A seek before the start goes to the start of tick 0; a seek past the loop
    // end wraps (the loop is 0..32).
    vn_transport::seek(song, -3, 50);
    EXPECT_EQ(h.TICKPOS, 0);
    EXPECT_EQ(h.POSINTICK, 0);
    // Past the loop end the tick goes back by the loop's length: 40 - 32 = 8, and the frame is
    // kept.
    vn_transport::seek(song, 40, 9);
    EXPECT_EQ(h.TICKPOS, 8);
    EXPECT_EQ(h.POSINTICK, 9);
    // Only the range is checked for a target far past the loop; the frame is reset to 0 by
    // gotoTick.
    vn_transport::gotoTick(song, std::int64_t{1} << 40);
    EXPECT_GE(h.TICKPOS, 0);
    EXPECT_LT(h.TICKPOS, 32);
    EXPECT_EQ(h.POSINTICK, 0);
}

TEST_F(TransportTest, MeasureStepsMoveTheTickByAMeasureAndTheFirstMeasureStays) {
    struct Case {
        std::int32_t from;
        bool forward;
        std::int32_t to;
    };
    // Steps are 16 ticks from the current tick, not snapped to measure starts (40 back is 24, 17
    // back is 1). A step back from less than a measure stops at tick 0.
    for (const Case c : {Case{0, true, 16}, Case{40, true, 56}, Case{40, false, 24}, Case{17, false, 1},
                         Case{16, false, 0}, Case{3, false, 0}}) {
        song.HOSTINFO.TICKPOS = c.from;
        vn_transport::stepMeasure(song, c.forward);
        EXPECT_EQ(h.TICKPOS, c.to) << c.from << (c.forward ? " forward" : " back");
    }
}

TEST_F(TransportTest, ShiftingByMillisecondsCrossesTicksBothWays) {
    // At 1000 frames per second, 1 tick per beat and 60 beats per minute, a tick is 60000 / 60 =
    // 1000 frames, one per millisecond.
    song.HOSTINFO.SAMPLESPERSEC = 1000; // a frame per millisecond
    song.HOSTINFO.TICKSPERROW = 1;
    song.HOSTINFO.ROWSPERBEAT = 1;
    song.HOSTINFO.BEATSPERMIN = 60;
    song.HOSTINFO.TICKLOOPEND = 100;
    ASSERT_TRUE(song.updateHostInfo());
    ASSERT_EQ(h.SAMPLESPERTICK, 1000);
    vn_transport::seek(song, 10, 300);
    ASSERT_GT(song.RTTICK.size(), 0u);
    log.clear();

    // 300 + 2900 = 3200 frames is 3 whole ticks and 200 frames, so tick 13 at frame 200; the shift
    // logs both parts.
    EXPECT_TRUE(vn_transport::shiftByMilliseconds(song, 2900));
    EXPECT_EQ(h.TICKPOS, 13);
    EXPECT_EQ(h.POSINTICK, 200);
    EXPECT_EQ(log.count(0, "Synch: skip to sample [200] of (1000)"), 1);
    EXPECT_EQ(log.count(0, "Synch: skip [3] ticks"), 1);
    // 200 - 300 = -100 borrows one tick: tick 12 at frame 900.
    EXPECT_TRUE(vn_transport::shiftByMilliseconds(song, -300));
    EXPECT_EQ(h.TICKPOS, 12);
    EXPECT_EQ(h.POSINTICK, 900);
    // The log's stamps no longer match the position.
    EXPECT_EQ(song.RTTICK.size(), 0u);

    // With no frames per tick the shift is refused and the position stays.
    song.HOSTINFO.SAMPLESPERTICK = 0;
    EXPECT_FALSE(vn_transport::shiftByMilliseconds(song, 500));
    EXPECT_EQ(h.TICKPOS, 12);
}

TEST_F(TransportTest, ARestartOnTheMeasureGridGoesToTheNearestMeasureStartTwoBuffersOn) {
    song.HOSTINFO.BUFFERSIZE = 4096;
    song.HOSTINFO.TICKLOOPEND = 1000;
    struct Case {
        std::int32_t tick;
        std::int32_t expectedTick;
    };
    // Nothing rendered: the current position counts; two buffers are 8192 frames,
    // one tick (5088) and 3104 frames.
    for (const Case c : {Case{17, 17}, Case{24, 17}, Case{25, 33}, Case{3, 1}}) {
        // Rendering is switched off first, so the check that the restart turns it back on means
        // something.
        vn_transport::setRender(song, false);
        song.RTTICK.reset(); // the step's entry is the latest
        vn_transport::gotoTick(song, c.tick);
        EXPECT_TRUE(vn_transport::startOnMeasureGrid(song));
        EXPECT_EQ(h.TICKPOS, c.expectedTick) << c.tick;
        EXPECT_EQ(h.POSINTICK, 3104);
        EXPECT_TRUE(h.PLAYING);
        EXPECT_TRUE(h.RENDER);
    }

    // A measure of 0 beats gives 0 ticks per measure, so the restart is refused and logged. The
    // position stays at tick 1 from the last case.
    song.HOSTINFO.BEATSPERMEASURE = 0;
    log.clear();
    EXPECT_FALSE(vn_transport::startOnMeasureGrid(song));
    EXPECT_EQ(
        log.textsAtLeast(66),
        std::vector<std::string>{"speedStart: cannot re-start on the measure grid (ticks per measure [0], "
                                 "samples per tick [5088])"});
    EXPECT_EQ(h.TICKPOS, 1);
}

// What the transport logs, refusals that wait for the user included, is written
// once the song's lock is free again: the driver's thread renders on meanwhile.
TEST_F(TransportTest, TheTransportLogsOnlyWithTheSongsLockFree) {
    song.HOSTINFO.BEATSPERMEASURE = 0;
    {
        // While the probe lives, each log line is recorded together with whether the song's lock
        // was free when it was written.
        const vn_test::LockProbeSink probe(song);
        EXPECT_FALSE(vn_transport::startOnMeasureGrid(song));
        // 1 x 60 / (130 x 4) truncates to 0 frames per tick, so the recompute fails and logs.
        song.HOSTINFO.SAMPLESPERSEC = 1; // no whole frame a tick
        EXPECT_FALSE(vn_transport::updateHostInfo(song));
        EXPECT_TRUE(vn_transport::shiftByMilliseconds(song, 250));
    }
    const auto& lines = vn_test::LockProbeSink::lines();
    std::vector<std::string> waiting;
    for (const auto& [text, free] : lines) {
        EXPECT_TRUE(free) << text;
        // Lines that change when unframed are the framed ones; only those are collected and
        // compared.
        if (vn_test::LogCapture::unframed(text) != text)
            waiting.push_back(vn_test::LogCapture::unframed(text));
    }
    EXPECT_EQ(waiting, (std::vector<std::string>{
                           "speedStart: cannot re-start on the measure grid (ticks per measure [0], "
                           "samples per tick [5088])",
                           "SEVERE ERROR: someone made me calculate ZERO samples per tick!?!?!?"}));
    // The total includes lines other than the two framed refusals.
    EXPECT_GE(lines.size(), 4u);
}

// ---- Flags and the loop ------------------------------------------------------------------

TEST_F(TransportTest, FlagsAndTheLoop) {
    // Rendering is switched off so that play can be seen to set it again together with PLAYING.
    vn_transport::setRender(song, false);
    vn_transport::play(song);
    EXPECT_TRUE(h.PLAYING);
    EXPECT_TRUE(h.RENDER);
    // Both toggles return the state they leave.
    EXPECT_FALSE(vn_transport::togglePlaying(song));
    EXPECT_FALSE(h.PLAYING);
    EXPECT_TRUE(vn_transport::togglePlaying(song));
    EXPECT_TRUE(vn_transport::toggleRecording(song));
    EXPECT_TRUE(h.RECORDING);
    EXPECT_FALSE(vn_transport::toggleRecording(song));
    vn_transport::setMetronome(song, 2);
    EXPECT_EQ(h.METRONOME, 2);

    // The loop is clamped to 0 at the start and to the largest int32 at the end.
    vn_transport::setLoop(song, -5, std::int64_t{1} << 40);
    EXPECT_EQ(h.TICKLOOPBEGIN, 0);
    EXPECT_EQ(h.TICKLOOPEND, std::numeric_limits<std::int32_t>::max());
    vn_transport::setLoop(song, 8, 12);
    vn_transport::setPlaying(song, false);
    vn_transport::setRender(song, false);
    vn_transport::gotoTick(song, 11);
    // The rewind goes to tick 0 even though the loop begins at 8.
    vn_transport::rewindAndPlay(song);
    EXPECT_EQ(h.TICKPOS, 0);
    EXPECT_TRUE(h.PLAYING);
    EXPECT_TRUE(h.RENDER);
    // 13 is past the loop end 12, so it goes back by the loop's length: 13 - 4 = 9.
    vn_transport::gotoTick(song, 13);
    EXPECT_EQ(h.TICKPOS, 9);
}

// ---- The transport while the driver's thread renders --------------------------------------

std::atomic<int> ticks{0};
// Runs as the song's onMasterTick hook on the driver's thread; the atomic counter lets the editing
// thread read it while ticks are counted.
void countTick(void*) {
    ++ticks;
}

TEST_F(TransportTest, TheTransportAndEditsWhileTheDriverRendersKeepTheSongWhole) {
    vn_test::FakeSocket socket;
    vn_test::SongBuilder build{song, programFolder};
    // A generator with an 8-row pattern, one sequence event and an audio link to machine 0 gives
    // the driver something to render.
    const int generator = build.generator("Gen");
    const std::string library = vn_test::fakeMachineFile(programFolder, "Generators/Added");
    build.pattern(generator, "P", 8);
    vn_edit::addEvent(*song.MACHINES->ITEM[generator]->SEQUENCES->Add()->EVENTS, {0, 8, 0, 0, 1.0f});
    vn_edit::connectAudio(song, generator, 0);
    vn_transport::setBufferSize(song, 256);
    vn_transport::setSpeed(song, {1, 1, 4, 500}); // short ticks: many tick steps per buffer
    vn_transport::play(song);
    // The callback renders the song registered here; it is unregistered only after the driver
    // thread is joined.
    vn_render::setProgramSong(&song);
    ticks = 0;
    song.onMasterTick = countTick;

    std::atomic<bool> done{false};
    // The driver makes at least 2000 callbacks and keeps going until done is set, so it is still
    // rendering during every round of edits.
    std::thread driver([&done] {
        vn_faultguard::prepareThread();
        TstaticFloatBuffer buffer{};
        for (int i = 0; i < 2000 || !done; ++i) {
            std::int32_t frames = 256;
            audiodriver_callback(&buffer, frames);
            std::this_thread::yield();
        }
    });
    // The edits go on until the song has played meanwhile: on a busy machine the
    // driver may be locked out of most buffers of the first rounds.
    const auto deadline = std::chrono::steady_clock::now() + vn_test::HANG_LIMIT;
    // Edits run for at least 400 rounds. After that they continue until more than 100 ticks have
    // been counted or the hang limit passes.
    const auto editing = [&deadline](int round) {
        return round < 400 || (ticks.load() <= 100 && std::chrono::steady_clock::now() < deadline);
    };
    for (int round = 0; editing(round); ++round) {
        // Every round sends each transport call different values, some of them out of range:
        // setTempo reaches 100 + round, and the loop end varies from 20 to 26.
        vn_transport::setSpeed(song, {1 + round % 3, 1 + round % 2, 3 + round % 4, 200 + round % 300});
        vn_transport::changeTempo(song, round % 2 ? 7 : -5);
        vn_transport::setTempo(song, 100 + round);
        vn_transport::setLoop(song, round % 5, 20 + round % 7);
        vn_transport::skip(song, 300);
        vn_transport::delay(song, 100);
        vn_transport::jump(song, round % 2 ? 3 : -2);
        vn_transport::seek(song, round % 40, 10);
        vn_transport::gotoTick(song, round);
        vn_transport::stepMeasure(song, round % 2 == 0);
        vn_transport::shiftByMilliseconds(song, round % 2 ? 5 : -5);
        vn_transport::togglePlaying(song);
        vn_transport::play(song);
        vn_transport::toggleRecording(song);
        vn_transport::setMetronome(song, static_cast<std::uint8_t>(round % 3));
        vn_edit::setNumVoices(*song.MACHINES->ITEM[generator], 1 + round % 3);
        vn_edit::disconnectFrom(song, 0, generator);
        vn_edit::connectAudio(song, generator, 0);
        // Structural edits of the views, each in one step.
        Tvn_machine& added = *vn_edit::addMachine(song, MT_GENERATOR, library);
        const std::int32_t index = song.MACHINES->NUM - 1;
        vn_edit::connectAll(song, {index, generator}, 0);
        vn_edit::moveTrack(song, index, 0, false);
        vn_edit::moveTrack(song, index - 1, 0, true);
        tvn_events& events = *added.SEQUENCES->ITEM[0]->EVENTS;
        vn_edit::addPatternAt(added, events, 40, 16);
        vn_edit::resizePattern(added, *added.PATTERNS->ITEM[0], static_cast<std::uint16_t>(4 + round % 40));
        // Copies ticks 0..64 of the added machine's sequence and pastes them at 8.
        const vn_cliptext::Tvn_sequBlock block = vn_seq_edit::copyBlock(song, {&events}, 0, 64, true);
        vn_seq_edit::pasteBlock(song, {&events}, 8, block, true);
        vn_edit::solo(song, &added);
        vn_edit::disconnectAll(song, 0, {index});
        vn_edit::deleteMachine(song, index);
        std::this_thread::yield();
    }
    // The thread is joined before the hook and the program song are cleared, so its last callback
    // still finds both in place.
    done = true;
    driver.join();
    song.onMasterTick = nullptr;
    vn_render::setProgramSong(nullptr);

    EXPECT_GT(ticks.load(), 100);
    // Any log line at level 60 or above fails the test with its text.
    for (const std::string& text : log.textsAtLeast(60))
        ADD_FAILURE() << text;
    EXPECT_EQ(song.MACHINES->NUM, 2);
    // The derived fields agree with the tempo and grid that play.
    const std::int64_t ticksPerBeat = std::int64_t{h.TICKSPERROW} * h.ROWSPERBEAT;
    EXPECT_EQ(h.TICKSPERBEAT, ticksPerBeat);
    EXPECT_EQ(h.SAMPLESPERTICK, 44100 * 60 / (h.BEATSPERMIN * ticksPerBeat));
}

} // namespace

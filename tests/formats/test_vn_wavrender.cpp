/*
 * Tests Tvn_song::asWAV, which renders the song's tick loop into a WAV file. The fixture song is a
 * master fed by a ramp generator whose output counts its frames, so the written samples show
 * exactly which frames reached the file. Tests vary BUFFERSIZE, the loop's bounds, tempo patterns
 * and the socket's output function. They then check the file with samples and holdsRamp, the
 * progress messages with progressLines, and the host flags once asWAV returns. A failing machine
 * is simulated by swapping ramp->SOCKET.GETOUTPUT for throwingOutput or stallingOutput.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wav.h"
#include "vn_wavrender.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Raises from inside the render. The exception is expected to leave asWAV, and no file may be
// written.
bool throwingOutput(void*, std::int32_t, float*) {
    throw std::runtime_error("machine failed");
}

// A machine that leaves the song's ticks no length: the render stops advancing.
tvn_hostInfo* stalledHost = nullptr;
// stalledHost must point at the song's host info before the render runs. Because this function
// leaves SAMPLESPERTICK at 0, the test sets it back to 5088 before each later render.
bool stallingOutput(void*, std::int32_t, float*) {
    stalledHost->SAMPLESPERTICK = 0;
    return false;
}

class WavRenderTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
    std::unique_ptr<Tvn_song> song;
    Tvn_machine* master = nullptr;
    Tvn_machine* ramp = nullptr;
    std::string file;

    // Master 0 <- ramp generator 1 (its output is its frame counter).
    WavRenderTest() {
        // minTracks is set to 0 before the ramp's Add, and the connection is made before
        // createRenderTree. A 16-tick loop of 5088 frames per tick holds 81408 frames.
        vn_utils::vn_utils_init();
        file = programFolder.path() + "loop.wav";
        const std::string rampPath = vn_test::fakeMachineFile(programFolder, "Generators/Ramp");
        song = std::make_unique<Tvn_song>();
        master = song->MACHINES->Add(MT_MASTER, "Master");
        socket.description.minTracks = 0;
        ramp = song->MACHINES->Add(MT_GENERATOR, rampPath);
        socket.setRamp(1);
        master->CONS->Add(1);
        master->PATTERNS->UpdateNumVoicesInGroup(0);
        song->createRenderTree();
        host().TICKLOOPEND = 16;
    }

    tvn_hostInfo& host() { return song->HOSTINFO; }

    // The file's frames as (left, right) pairs.
    std::vector<std::int16_t> samples() {
        // The frames come out interleaved, left then right.
        TvariableBuffer buffer;
        vn_utils::readWave(file, buffer);
        return buffer;
    }

    // The file holds frames of the ramp, frame n being (n mod 16384, n div 16384).
    ::testing::AssertionResult holdsRamp(std::int64_t frames) {
        // Frame n is stored as (n mod 16384, n div 16384). For example, frame 20000 is (3616, 1).
        // The failure message rebuilds the frame number from such a pair.
        const std::vector<std::int16_t> data = samples();
        if (static_cast<std::int64_t>(data.size()) != 2 * frames)
            return ::testing::AssertionFailure()
                   << "the file holds " << data.size() / 2 << " frames, expected " << frames;
        for (std::int64_t n = 0; n < frames; ++n)
            if (data[2 * n] != n % 16384 || data[2 * n + 1] != n / 16384)
                return ::testing::AssertionFailure()
                       << "frame " << n << " is the ramp's frame " << data[2 * n + 1] * 16384 + data[2 * n];
        return ::testing::AssertionSuccess();
    }

    // Only the per-buffer progress lines are kept. The "begin" and "close..." messages have the
    // same prefix but no "% - pos=".
    std::vector<std::string> progressLines() {
        std::vector<std::string> lines;
        for (const vn_test::LogEntry& entry : log.entries())
            if (entry.level == 1 && entry.text.starts_with("Tvn_song.asWAV - ") &&
                entry.text.find("% - pos=") != std::string::npos)
                lines.push_back(entry.text);
        return lines;
    }
};

// With one tick per buffer, each progress line reports the tick reached and the percent of the
// loop done. Halves round to the even neighbour: tick 2 is 12.5% and shows 12, tick 6 is 37.5% and
// shows 38.
TEST_F(WavRenderTest, BuffersOfOneTickRenderTheLoopInSixteenBuffers) {
    host().BUFFERSIZE = 5088;
    ASSERT_EQ(host().SAMPLESPERTICK, 5088);
    EXPECT_TRUE(song->asWAV(file, 1));
    EXPECT_TRUE(holdsRamp(16 * 5088));
    std::vector<std::string> expected;
    const int percents[] = {0, 6, 12, 19, 25, 31, 38, 44, 50, 56, 62, 69, 75, 81, 88, 94};
    for (int tick = 0; tick < 16; ++tick)
        expected.push_back("Tvn_song.asWAV - " + std::to_string(percents[tick]) +
                           "% - pos=" + std::to_string(tick) + " / 16");
    EXPECT_EQ(progressLines(), expected);
    EXPECT_TRUE(log.contains(1, "Tvn_song.asWAV - begin"));
    EXPECT_TRUE(log.contains(1, "Tvn_song.asWAV - close..."));
}

TEST_F(WavRenderTest, TheFileHoldsExactlyTheLoopForEveryBufferSize) {
    struct Case {
        std::uint16_t bufferSize;
        std::size_t buffers;
        std::vector<int> positions; // the tick at the start of the first buffers
    };
    // Positions are the ticks at buffer starts: 8192 frames is about 1.61 ticks, so buffers begin
    // at ticks 0, 1, 3, 4 and so on. Buffer counts are 81408 divided by the frames per buffer,
    // rounded up: 9.94 gives 10, 81.4 gives 82, 19.9 gives 20, and 4.97 (capped at 16384) gives 5.
    const Case cases[] = {
        {8192, 10, {0, 1, 3, 4, 6, 8, 9, 11, 12, 14}}, // the tenth buffer stops at the loop end
        {1000, 82, {0, 0, 0, 0, 0, 0, 1}},             // shorter than a tick
        {0, 20, {0, 0, 1, 2, 3}},                      // no driver yet: 4096 frames
        {65535, 5, {0, 3, 6, 9, 12}},                  // at most 16384 frames a buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        log.clear();
        socket.setRamp(1);
        host().BUFFERSIZE = c.bufferSize;
        EXPECT_TRUE(song->asWAV(file, 1));
        // Whatever the buffer size, the file ends exactly at the loop end: 16 × 5088 frames.
        EXPECT_TRUE(holdsRamp(81408));
        const std::vector<std::string> lines = progressLines();
        EXPECT_EQ(lines.size(), c.buffers);
        for (std::size_t i = 0; i < c.positions.size() && i < lines.size(); ++i)
            EXPECT_NE(lines[i].find("pos=" + std::to_string(c.positions[i]) + " / 16"), std::string::npos)
                << lines[i];
    }
}

TEST_F(WavRenderTest, ALoopThatDoesNotStartAtZero) {
    host().BUFFERSIZE = 3000;
    host().TICKLOOPBEGIN = 2;
    host().TICKLOOPEND = 6;
    EXPECT_TRUE(song->asWAV(file, 1));
    // Only the four ticks from 2 to 6 are written, starting from the ramp's frame 0.
    EXPECT_TRUE(holdsRamp(4 * 5088));
    const std::vector<std::string> lines = progressLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Tvn_song.asWAV - 0% - pos=2 / 6");
    EXPECT_EQ(host().TICKPOS, 2); // the loop's end stepped back to its begin
    EXPECT_EQ(host().POSINTICK, 0);
}

TEST_F(WavRenderTest, TempoChangesInsideTheLoopStillEndItExactly) {
    // The master's pattern doubles the tempo at tick 8: ticks 8 to 15 last 2544 frames.
    Tvn_pattern& tempo = *master->PATTERNS->Add("Tempo", 16);
    // Group 1, parameter 1 is the master's BPM. Going from 130 to 260 at tick 8 halves the tick
    // from 5088 to 2544 frames. The 7000-frame buffers cross that change.
    tempo.SetValue(0, 1, 0, 1, 130);
    tempo.SetValue(8, 1, 0, 1, 260);
    master->SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
    host().BUFFERSIZE = 7000;
    EXPECT_TRUE(song->asWAV(file, 1));
    EXPECT_TRUE(holdsRamp(8 * 5088 + 8 * 2544));
}

TEST_F(WavRenderTest, FlagsAfterTheRender) {
    for (bool render : {false, true}) {
        SCOPED_TRACE(render);
        host().PLAYING = false;
        host().RENDER = render;
        host().BUFFERSIZE = 4096;
        EXPECT_TRUE(song->asWAV(file, 1));
        // PLAYING is true afterwards even when it was false before, RENDER keeps its earlier
        // value, and the position is back at the loop's begin.
        EXPECT_TRUE(host().PLAYING);
        EXPECT_EQ(host().RENDER, render);
        EXPECT_EQ(host().TICKPOS, 0);
    }
}

TEST_F(WavRenderTest, TheLoopsFirstTickIsTickedAlsoWhenTheSongWasStopped) {
    // Every tick of the loop gets its tick calls, the first one included, then
    // the step past the loop's end wraps back to its begin.
    struct Case {
        std::int32_t begin, end;
        bool playing;
    };
    const Case cases[] = {{0, 16, false}, {16, 32, false}, {0, 16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + (c.playing ? " playing" : " stopped"));
        host().PLAYING = c.playing;
        host().TICKLOOPBEGIN = c.begin;
        host().TICKLOOPEND = c.end;
        host().BUFFERSIZE = 4096;
        socket.clearCalls();
        EXPECT_TRUE(song->asWAV(file, 1));
        std::vector<std::int32_t> ticks;
        // The a of each setTime_before call is the tick. A loop from 16 to 32 gives 16 to 31 and
        // then 16 once more for the wrap: 17 calls. setTime_after gets the same count.
        for (const vn_test::FakeCall& call : socket.callsNamed("setTime_before"))
            ticks.push_back(call.a);
        std::vector<std::int32_t> expected;
        for (std::int32_t tick = c.begin; tick < c.end; ++tick)
            expected.push_back(tick);
        expected.push_back(c.begin);
        EXPECT_EQ(ticks, expected);
        EXPECT_EQ(socket.count("setTime_after"), static_cast<int>(expected.size()));
    }
}

TEST_F(WavRenderTest, TheLastNodeOfTheRenderOrderIsRenderedForANegativeMachine) {
    // Master 0 <- effect 2 <- ramp 1: render order 1, 2, 0.
    socket.description.type = MT_EFFECT;
    Tvn_machine* effect =
        song->MACHINES->Add(MT_EFFECT, vn_test::fakeMachineFile(programFolder, "Effects/Pass"));
    // The effect is machine 2. RemoveAllFrom(1) removes the master's direct link to the ramp, so
    // the ramp reaches the master only through the effect.
    socket.setPassThrough(2, true);
    master->CONS->RemoveAllFrom(1);
    effect->CONS->Add(1);
    master->CONS->Add(2)->MULT = 0.5f;
    song->createRenderTree();
    ASSERT_EQ(song->RENDERTREE.size(), 3u);
    ASSERT_EQ(song->RENDERTREE.back()->RENDER, 0);
    host().BUFFERSIZE = 4096;
    host().TICKLOOPEND = 1;
    // A machine of -1 renders the last node of the render order, which is the master here. One
    // tick gives 5088 frames, and only the left channel is checked.
    EXPECT_TRUE(song->asWAV(file, -1));
    // The master mixes the effect's copy of the ramp at 0.5 and half of each side:
    // a quarter of the ramp.
    const std::vector<std::int16_t> data = samples();
    ASSERT_EQ(data.size(), 2u * 5088);
    for (std::size_t n = 0; n < 5088; ++n)
        ASSERT_EQ(data[2 * n], static_cast<std::int16_t>(std::nearbyint(static_cast<float>(n) * 0.25f))) << n;
}

TEST_F(WavRenderTest, NothingIsWrittenForANonsensicalRequest) {
    host().RENDER = true;
    struct Case {
        const char* what;
        std::int32_t begin, end, machine;
        const char* message; // nullptr: a range error
    };
    // Empty, reversed or negative loops make asWAV return false with one message at level 60 or
    // above. An out-of-range machine raises ERangeError instead. In every case no file is made and
    // PLAYING and RENDER keep their values.
    const Case cases[] = {
        {"empty loop", 4, 4, 1, "Nothing to render (the loop from tick 4 to tick 4 is empty)"},
        {"reversed loop", 8, 2, 1, "Nothing to render (the loop from tick 8 to tick 2 is empty)"},
        {"negative begin", -2, 4, 1, "Nothing to render (the loop from tick -2 to tick 4 is empty)"},
        {"no such machine", 0, 16, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        host().TICKLOOPBEGIN = c.begin;
        host().TICKLOOPEND = c.end;
        if (c.message) {
            EXPECT_FALSE(song->asWAV(file, c.machine));
            EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{c.message});
        } else {
            EXPECT_THROW((void)song->asWAV(file, c.machine), ERangeError);
        }
        EXPECT_FALSE(vn_path::fileExists(file));
        EXPECT_FALSE(host().PLAYING);
        EXPECT_TRUE(host().RENDER);
    }
}

TEST_F(WavRenderTest, AnEmptyRenderOrderCreatesNoFile) {
    Tvn_song empty;
    EXPECT_FALSE(empty.asWAV(file, -1));
    // A song with no machines has an empty render order, so nothing is rendered and no file
    // appears.
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"Nothing to render (renderTree is empty)"});
    EXPECT_FALSE(vn_path::fileExists(file));
    EXPECT_FALSE(empty.HOSTINFO.PLAYING);
}

TEST_F(WavRenderTest, AFileThatCannotBeCreatedChangesNoFlag) {
    host().RENDER = true;
    // The missing folder raises EInOutError while PLAYING and RENDER keep their values.
    EXPECT_THROW((void)song->asWAV(programFolder.path() + "missing/loop.wav", 1), EInOutError);
    EXPECT_FALSE(host().PLAYING);
    EXPECT_TRUE(host().RENDER);
}

TEST_F(WavRenderTest, ARenderThatDoesNotCompleteWritesNothingAndKeepsTheOldFile) {
    host().RENDER = true;
    host().BUFFERSIZE = 4096;
    stalledHost = &host();
    // The working output is kept so the last render can prove the song still renders after both
    // failures.
    const fSocketGetOutput working = ramp->SOCKET.GETOUTPUT;
    const std::string fresh = programFolder.path() + "fresh.wav";
    const struct {
        const char* what;
        fSocketGetOutput output;
        bool raises;
    } cases[] = {
        {"a machine that raises", throwingOutput, true},
        {"the song stops advancing", stallingOutput, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        programFolder.writeFile("loop.wav", "old wave");
        ramp->SOCKET.GETOUTPUT = c.output;
        for (const std::string& target : {file, fresh}) {
            log.clear();
            host().SAMPLESPERTICK = 5088;
            if (c.raises)
                EXPECT_THROW((void)song->asWAV(target, 1), std::runtime_error);
            else
                EXPECT_FALSE(song->asWAV(target, 1));
            // Both failures log at level 20 and leave no ".saving" file next to the target. An
            // existing file keeps its old bytes, and a new target is never created.
            EXPECT_TRUE(log.contains(
                20, "Tvn_song.asWAV: the render did not complete; nothing was written to [" + target + "]"));
            EXPECT_FALSE(vn_path::fileExists(target + ".saving"));
            EXPECT_TRUE(host().RENDER);
        }
        EXPECT_EQ(vn_test::readFile(file), "old wave");
        EXPECT_FALSE(vn_path::fileExists(fresh));
    }
    // Nothing is left open: the next render writes a file of its own.
    ramp->SOCKET.GETOUTPUT = working;
    host().SAMPLESPERTICK = 5088;
    // setRamp(1) is called again before the render that holdsRamp checks, as in the buffer-size
    // cases.
    socket.setRamp(1);
    EXPECT_TRUE(song->asWAV(file, 1));
    EXPECT_TRUE(holdsRamp(81408));
}

} // namespace

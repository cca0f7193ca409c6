#include "vn_allocation_count.h"
#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_faultguard.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_realtime_ticks.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_digest.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"
#include "vn_xml.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- Socket exports that tests put in place of the fake's --------------------

std::vector<std::int32_t> outputBlocks;
fSocketGetOutput fakeGetOutput = nullptr;

bool recordBlock(void* instance, std::int32_t frames, float* buffer) {
    outputBlocks.push_back(frames);
    return fakeGetOutput(instance, frames, buffer);
}

#if defined(__SSE__)
// The flush-to-zero and denormals-are-zero bits a machine's work ran with.
unsigned int denormalModeSeen = 0;
bool recordDenormalMode(void* instance, std::int32_t frames, float* buffer) {
    denormalModeSeen = _mm_getcsr() & 0x8040u;
    return fakeGetOutput(instance, frames, buffer);
}
#endif

vn_test::FakeClock* runningClock = nullptr;
bool slowOutput(void* instance, std::int32_t frames, float* buffer) {
    runningClock->advance(5);
    return fakeGetOutput(instance, frames, buffer);
}

// A generator's block with its last sample NaN.
bool lastSampleNaN(void* instance, std::int32_t frames, float* buffer) {
    const bool result = fakeGetOutput(instance, frames, buffer);
    buffer[2 * frames - 1] = std::nanf("");
    return result;
}

// An effect's input that counts the NaN and infinite samples it is given.
fSocketSetInput fakeSetInput = nullptr;
int nonFiniteInputs = 0;
void countNonFiniteInput(void* instance, std::int32_t frames, const float* buffer, float amplitude,
                         float pan) {
    for (std::int32_t i = 0; buffer && i < 2 * frames; ++i)
        nonFiniteInputs += std::isfinite(buffer[i]) ? 0 : 1;
    fakeSetInput(instance, frames, buffer, amplitude, pan);
}

bool throwingOutput(void*, std::int32_t, float*) {
    throw std::runtime_error("machine failed");
}

bool waitFor(const std::atomic<bool>& flag) {
    return vn_test::waitUntil([&flag] { return flag.load(); });
}

// The messages at or above level once count of them came: the callback's reports
// go through the log ring, and the logging thread may still be writing one when
// flushLog returns.
std::vector<std::string> reportsOnceThere(const vn_test::LogCapture& log, std::uint8_t level,
                                          std::size_t count) {
    vn_test::waitUntil([&] { return log.textsAtLeast(level).size() >= count; });
    return log.textsAtLeast(level);
}

std::atomic<bool> outputEntered{false};
std::atomic<bool> outputReleased{false};
std::atomic<int> events{0};     // counts the events below and those of a test
std::atomic<int> outputLeft{0}; // the event at which blockingOutput went on
bool blockingOutput(void* instance, std::int32_t frames, float* buffer) {
    outputEntered = true;
    waitFor(outputReleased);
    outputLeft = ++events;
    return fakeGetOutput(instance, frames, buffer);
}

class RenderTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
    std::string generatorPath;
    std::string effectPath;
    std::unique_ptr<Tvn_song> song;
    Tvn_machine* master = nullptr;
    TstaticFloatBuffer driverBuffer{};

    RenderTest() {
        generatorPath = vn_test::fakeMachineFile(programFolder, "Generators/Gen");
        effectPath = vn_test::fakeMachineFile(programFolder, "Effects/Fx");
        vn_utils::vn_utils_init(); // anchor the clock to the fake one
        song = std::make_unique<Tvn_song>();
        master = song->MACHINES->Add(MT_MASTER, "Master");
        song->createRenderTree();
        outputBlocks.clear();
        runningClock = &clock;
    }
    ~RenderTest() override { vn_render::setProgramSong(nullptr); }

    tvn_hostInfo& host() { return song->HOSTINFO; }

    // A generator with a global "Level", playing into the master of the
    // program's song, which renders.
    Tvn_machine* addRenderingGenerator() {
        socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "Level", 0, 254, 255, 0, 0));
        Tvn_machine* generator = addGenerator(1000, 1000);
        connect(generator, master);
        vn_render::setProgramSong(song.get());
        host().RENDER = true;
        return generator;
    }

    // A generator writing (left, right) into every frame.
    Tvn_machine* addGenerator(float left, float right) {
        socket.description.type = MT_GENERATOR;
        Tvn_machine* machine = song->MACHINES->Add(MT_GENERATOR, generatorPath);
        socket.setOutput(socket.instances(), left, right);
        song->createRenderTree();
        return machine;
    }
    // An effect writing its gathered input.
    Tvn_machine* addEffect() {
        socket.description.type = MT_EFFECT;
        Tvn_machine* machine = song->MACHINES->Add(MT_EFFECT, effectPath);
        socket.setPassThrough(socket.instances(), true);
        song->createRenderTree();
        return machine;
    }
    Tvn_connection* connect(Tvn_machine* source, Tvn_machine* target, float amplitude = 1.0f,
                            float pan = 0.5f) {
        std::int32_t from = -1;
        for (std::int32_t i = 0; i < song->MACHINES->NUM; ++i)
            if (song->MACHINES->ITEM[i].get() == source)
                from = i;
        Tvn_connection* connection = target->CONS->Add(from);
        connection->MULT = amplitude;
        connection->POS = pan;
        target->PATTERNS->UpdateNumVoicesInGroup(0);
        song->createRenderTree();
        return connection;
    }
    static void recordBlocksOf(Tvn_machine* machine) {
        fakeGetOutput = machine->SOCKET.GETOUTPUT;
        machine->SOCKET.GETOUTPUT = recordBlock;
    }
    bool callback(std::int32_t frames) {
        std::int32_t samples = frames;
        return audiodriver_callback(&driverBuffer, samples);
    }
    std::vector<tvn_realtime_tick> logEntries() {
        std::vector<tvn_realtime_tick> entries(song->RTTICK.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(song->RTTICK.read(i, entries[i]));
        return entries;
    }
    std::int64_t now() { return static_cast<std::int64_t>(std::nearbyint(vn_utils::timeGetMSec())); }
};

// Every frame from..to-1 of buffer is (left, right).
::testing::AssertionResult framesAre(const TstaticFloatBuffer& buffer, int from, int to, float left,
                                     float right) {
    for (int i = from; i < to; ++i)
        if (buffer[2 * i] != left || buffer[2 * i + 1] != right)
            return ::testing::AssertionFailure()
                   << "frame " << i << " is (" << buffer[2 * i] << ", " << buffer[2 * i + 1]
                   << "), expected (" << left << ", " << right << ")";
    return ::testing::AssertionSuccess();
}

// ---- Blocks and ticks ----------------------------------------------------------

TEST_F(RenderTest, BuffersAreCutIntoBlocksThatEndAtTickBoundaries) {
    struct Case {
        int samplesPerTick, posInTick, frames;
        bool playing;
        std::vector<std::int32_t> blocks;
        int tickPos, posInTickAfter;
    };
    const Case cases[] = {
        {5088, 5000, 1000, true, {88, 256, 256, 256, 144}, 1, 912},
        {5088, 5000, 1000, false, {88, 256, 256, 256, 144}, 0, 912},     // stopped: the tick stays
        {300, 0, 1000, false, {256, 44, 256, 44, 256, 44, 100}, 0, 100}, // wraps at every tick length
        {300, 0, 1000, true, {256, 44, 256, 44, 256, 44, 100}, 3, 100},
        {5088, 5088, 1000, true, {256, 256, 256, 232}, 1, 1000}, // a full tick steps first
        {5088, 6000, 1000, true, {256, 256, 256, 232}, 1, 1000}, // beyond the tick: no block, then a step
        {1, 0, 3, true, {1, 1, 1}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samplesPerTick << "/" << c.posInTick << "/" << c.playing);
        song = std::make_unique<Tvn_song>();
        Tvn_machine* generator = addGenerator(1, 1);
        recordBlocksOf(generator);
        outputBlocks.clear();
        host().SAMPLESPERTICK = c.samplesPerTick;
        host().POSINTICK = c.posInTick;
        host().PLAYING = c.playing;
        song->renderOneBuffer(static_cast<std::uint16_t>(c.frames));
        EXPECT_EQ(outputBlocks, c.blocks);
        EXPECT_EQ(host().TICKPOS, c.tickPos);
        EXPECT_EQ(host().POSINTICK, c.posInTickAfter);
        EXPECT_EQ(host().POSINBUF, c.frames);
    }
}

TEST_F(RenderTest, TheTickStepIsLoggedAtItsFrameInTheBuffer) {
    Tvn_machine* generator = addGenerator(1, 1);
    connect(generator, master);
    host().BUFFERSIZE = 2048; // heard 46 ms after the buffer starts
    host().POSINTICK = 5000;
    host().PLAYING = true;
    const std::int64_t start = now();
    song->renderOneBuffer(1000);
    EXPECT_EQ(song->STAMP, start);
    EXPECT_EQ(song->AUDIOSTAMP, start + 46);
    const auto entries = logEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].TIME, start + 46);
    EXPECT_EQ(entries[0].TICK, 0u);
    EXPECT_EQ(entries[0].POSINBUF, 0);
    EXPECT_EQ(entries[1].TIME, start + 46 + 1); // 88 frames = 1.99 ms
    EXPECT_EQ(entries[1].TICK, 1u);
    EXPECT_EQ(entries[1].POSINBUF, 88);
    // The level of the output machine (the master) at the tick step: one block of
    // 0.5 * 1 * 2 = 1.
    EXPECT_FLOAT_EQ(entries[1].VU, 1.0f);
}

TEST_F(RenderTest, ATickShorterThanOneFrameRendersSilenceWithoutStepping) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    recordBlocksOf(generator);
    song->renderOneBuffer(512);
    ASSERT_TRUE(framesAre(*master->BUFOUT, 0, 512, 500, 500));
    for (int samplesPerTick : {0, -5}) {
        outputBlocks.clear();
        host().SAMPLESPERTICK = samplesPerTick;
        host().PLAYING = true;
        const std::int32_t tick = host().TICKPOS;
        song->renderOneBuffer(512);
        EXPECT_TRUE(outputBlocks.empty());
        EXPECT_EQ(host().TICKPOS, tick);
        EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 512, 0, 0));
        EXPECT_TRUE(framesAre(*generator->BUFOUT, 0, 512, 0, 0));
    }
}

TEST_F(RenderTest, CpuLoadAndMachineTimeFollowTheClock) {
    Tvn_machine* generator = addGenerator(1, 1);
    connect(generator, master);
    fakeGetOutput = generator->SOCKET.GETOUTPUT;
    generator->SOCKET.GETOUTPUT = slowOutput; // 5 ms per block
    song->renderOneBuffer(256);
    clock.advance(15);
    song->renderOneBuffer(256); // began 20 ms after the first
    EXPECT_FLOAT_EQ(song->CPULOAD.load(), 5.0f / 20.0f);
    EXPECT_FLOAT_EQ(generator->CPUTIME.load(), 5.0f);
    EXPECT_FLOAT_EQ(master->CPUTIME.load(), 0.0f);
    EXPECT_EQ(song->OLDSTAMP, song->STAMP);
}

// ---- Mixing ------------------------------------------------------------------------

TEST_F(RenderTest, SourcesAreMixedIntoTheMasterPannedAndClipped) {
    struct Source {
        float left, right, amplitude, pan;
    };
    struct Case {
        std::vector<Source> sources;
        float left, right;
    };
    const Case cases[] = {
        {{{1000, 3000, 1, 0.5f}}, 500, 1500},
        {{{1000, 3000, 1, 0}}, 1000, 0},
        {{{1000, 3000, 0.5f, 1}}, 0, 1500},
        {{{1000, 3000, 1, 0.5f}, {2000, -4000, 1, 0.5f}}, 1500, -500},
        {{{40000, -40000, 1, 0.5f}, {40000, -40000, 1, 0.5f}}, 32766, -32766},
        {{{70000, -70000, 1, 0.5f}}, 32766, -32766},
        {{{1000, 1000, 1, 0.5f}, {-40000, 40000, 2, 0.5f}}, -32766, 32766},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources.size());
        song = std::make_unique<Tvn_song>();
        master = song->MACHINES->Add(MT_MASTER, "Master");
        for (const Source& s : c.sources)
            connect(addGenerator(s.left, s.right), master, s.amplitude, s.pan);
        song->renderOneBuffer(300);
        EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 300, c.left, c.right));
    }
}

TEST_F(RenderTest, AmplitudeAndPanChangeTheNextMixWhileTheLockIsHeld) {
    Tvn_connection* connection = connect(addGenerator(1000, 3000), master);
    // The driver's thread is inside a buffer: the pad's change must not wait for it.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const std::lock_guard lock(song->songLock);
        held = true;
        waitFor(release);
    });
    ASSERT_TRUE(waitFor(held));
    std::atomic<bool> changed{false};
    std::thread pad([&] {
        vn_edit::setAmplitude(*connection, 0.5f);
        vn_edit::setPan(*connection, 0.0f);
        changed = true;
    });
    EXPECT_TRUE(waitFor(changed));
    release = true;
    holder.join();
    pad.join();
    song->renderOneBuffer(300);
    EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 300, 500, 0));
}

TEST_F(RenderTest, ABlockWithNaNOrInfiniteSamplesIsSilencedBeforeItReachesAnyOtherMachine) {
    const float nan = std::nanf("");
    const float infinity = HUGE_VALF;
    struct Case {
        float left;
        float right;
        bool lastSampleOnly; // the rest of the block is (left, right)
        std::int32_t frames; // one block: the scan's eight-sample steps and its tails
    };
    const Case cases[] = {
        {nan, infinity, false, 256}, {-infinity, 5, false, 256}, {nan, 5, false, 256},
        {1000, 1000, true, 256},     {1000, 1000, true, 3},      {1000, 1000, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.left << " " << c.right << " " << c.lastSampleOnly << " " << c.frames);
        song = std::make_unique<Tvn_song>();
        master = song->MACHINES->Add(MT_MASTER, "Master");
        log.clear();
        Tvn_machine* broken = addGenerator(c.left, c.right);
        if (c.lastSampleOnly) {
            fakeGetOutput = broken->SOCKET.GETOUTPUT;
            broken->SOCKET.GETOUTPUT = lastSampleNaN;
        }
        Tvn_machine* effect = addEffect();
        fakeSetInput = effect->SOCKET.SETINPUT;
        effect->SOCKET.SETINPUT = countNonFiniteInput;
        nonFiniteInputs = 0;
        connect(broken, effect);
        connect(broken, master);
        connect(effect, master);
        connect(addGenerator(100, 300), master);
        for (int buffer = 0; buffer < 2; ++buffer)
            song->renderOneBuffer(static_cast<std::uint16_t>(c.frames));
        EXPECT_EQ(nonFiniteInputs, 0);
        EXPECT_TRUE(framesAre(*broken->BUFOUT, 0, c.frames, 0, 0));
        EXPECT_TRUE(framesAre(*effect->BUFOUT, 0, c.frames, 0, 0));
        EXPECT_TRUE(framesAre(*master->BUFOUT, 0, c.frames, 50, 150));
        EXPECT_EQ(broken->VU.load(), 0.0f);
        const std::vector<std::string> reports = reportsOnceThere(log, 66, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("work: the machine gives samples that are NaN or infinite"),
                  std::string::npos);
    }
}

TEST_F(RenderTest, EffectsGatherTheirInputAndParameterLinksCarryNoSound) {
    Tvn_machine* generator = addGenerator(100, 200);
    Tvn_machine* effect = addEffect();
    connect(generator, effect, 1.0f, 0.5f); // the fake socket mixes with 2 * (1 - pan) and 2 * pan
    connect(effect, master, 1.0f, 0.5f);
    Tvn_machine* linked = addGenerator(5000, 5000);
    connect(linked, master)->TYP = 1;
    song->renderOneBuffer(256);
    EXPECT_TRUE(framesAre(*effect->BUFOUT, 0, 256, 100, 200));
    EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 256, 50, 100));
    EXPECT_TRUE(framesAre(*linked->BUFOUT, 0, 256, 5000, 5000));
}

TEST_F(RenderTest, AMutedMachineIsSilentFeedsSilenceAndItsLevelDecays) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    song->renderOneBuffer(256);
    EXPECT_FLOAT_EQ(generator->VU.load(), 2000.0f);
    generator->MUTED = true;
    song->renderOneBuffer(768); // three blocks
    EXPECT_TRUE(framesAre(*generator->BUFOUT, 0, 768, 0, 0));
    EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 768, 0, 0));
    EXPECT_NEAR(generator->VU.load(), 2000.0f * 0.8f * 0.8f * 0.8f, 0.01f);
    // Blocks of two frames or less leave the level alone.
    const float level = generator->VU.load();
    host().POSINTICK = host().SAMPLESPERTICK - 2;
    song->renderOneBuffer(2);
    EXPECT_FLOAT_EQ(generator->VU.load(), level);
}

// ---- Metronome -----------------------------------------------------------------------

TEST_F(RenderTest, TheSineMetronomeClicksOnBeatsAndMeasures) {
    struct Case {
        std::int32_t ticksPerBeat, tickPos, posInTick, period; // period 0: no click
    };
    const Case cases[] = {
        {4, 0, 0, 25},      // measure: 1760 Hz
        {4, 16, 256, 25},   // the click goes on through the tick
        {4, 4, 0, 100},     // beat: 440 Hz
        {4, 5, 0, 0},       // no click within the beat
        {65540, 4, 0, 100}, // 16-bit divisors: 65540 counts as 4 (the measure 262160 as 16)
        {65536, 0, 0, 0},   // a divisor of 0 after the reduction skips the click
        {0, 0, 0, 0},
    };
    Tvn_machine* generator = addGenerator(1000, -1000);
    connect(generator, master);
    host().METRONOME = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ticksPerBeat << "/" << c.tickPos);
        host().PLAYING = true;
        host().TICKSPERBEAT = c.ticksPerBeat;
        host().BEATSPERMEASURE = 4;
        host().TICKPOS = c.tickPos;
        host().POSINTICK = c.posInTick;
        song->renderOneBuffer(256);
        TstaticFloatBuffer click{};
        vn_utils::fillBufferSine(&click, 256, c.posInTick, 24575, c.period);
        // The click is written first; the generator is mixed on top.
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(master->BUFOUT->at(2 * i), vn_utils::clip(click[2 * i] + 500, -32766, 32766)) << i;
            ASSERT_EQ(master->BUFOUT->at(2 * i + 1), vn_utils::clip(click[2 * i + 1] - 500, -32766, 32766))
                << i;
        }
    }
    // Stopped: no click.
    host().PLAYING = false;
    host().TICKPOS = 0;
    host().POSINTICK = 0;
    song->renderOneBuffer(256);
    EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 256, 500, -500));
}

TEST_F(RenderTest, TheSpokenMetronomePlaysTheSampleOfEachBeat) {
    // Three samples of 100 frames: sample s holds (s + 1) * 1000 + frame.
    for (int s = 0; s < 3; ++s) {
        TvariableBuffer sample(100);
        for (int i = 0; i < 100; ++i)
            sample[i] = static_cast<std::int16_t>((s + 1) * 1000 + i);
        song->METRO.push_back(sample);
    }
    host().METRONOME = 2;
    host().TICKSPERBEAT = 4;
    host().BEATSPERMEASURE = 4;
    host().SAMPLESPERTICK = 40;
    struct Case {
        std::int32_t tickPos, posInTick, sample, start; // sample -1: silence
    };
    const Case cases[] = {
        {0, 0, 0, 0},                   // beat 0
        {1, 10, 0, 50},                 // the second tick of the beat goes on in the sample
        {2, 10, 0, 90},                 // the sample ends within the block
        {3, 0, -1, 0},                  // past the end of the sample
        {4, 0, 1, 0},                   // beat 1
        {8, 0, 2, 0},                   // beat 2
        {12, 0, 2, 0},                  // beat 3 has no sample of its own: the last one
        {13, 20, 2, 60}, {16, 0, 0, 0}, // the next measure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tickPos << "/" << c.posInTick);
        host().PLAYING = true;
        host().TICKPOS = c.tickPos;
        host().POSINTICK = c.posInTick;
        song->renderOneBuffer(static_cast<std::uint16_t>(40 - c.posInTick)); // to the end of the tick
        host().PLAYING = false;
        const int frames = 40 - c.posInTick;
        for (int i = 0; i < frames; ++i) {
            float expected = 0;
            if (c.sample >= 0 && c.start + i < 100)
                expected = static_cast<float>((c.sample + 1) * 1000 + c.start + i);
            ASSERT_EQ(master->BUFOUT->at(2 * i), expected) << i;
            ASSERT_EQ(master->BUFOUT->at(2 * i + 1), expected) << i;
        }
    }
    // Without samples nothing is written.
    song->METRO.clear();
    host().PLAYING = true;
    host().TICKPOS = 0;
    host().POSINTICK = 0;
    song->renderOneBuffer(40);
    EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 40, 0, 0));
}

TEST_F(RenderTest, TheLevelMeterLooksAtTheFirstHalfOfTheBlock) {
    // A spoken click that is quiet for 128 frames and loud after.
    TvariableBuffer sample(256, 100);
    for (int i = 128; i < 256; ++i)
        sample[i] = 20000;
    song->METRO.push_back(sample);
    host().METRONOME = 2;
    host().PLAYING = true;
    song->renderOneBuffer(256);
    EXPECT_FLOAT_EQ(master->VU.load(), 200.0f);
}

// ---- Audio callback --------------------------------------------------------------

TEST_F(RenderTest, TheCallbackLeavesTheBufferAloneWithoutASong) {
    driverBuffer.fill(7);
    EXPECT_FALSE(callback(256));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 16384, 7, 7));
}

TEST_F(RenderTest, WithRenderOffTheCallbackWritesSilenceAndNothingMoves) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    recordBlocksOf(generator);
    vn_render::setProgramSong(song.get());
    host().PLAYING = true;
    host().POSINTICK = 5000;
    const std::int64_t stamp = song->STAMP;
    driverBuffer.fill(7);
    clock.advance(100);
    EXPECT_TRUE(callback(100));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 100, 0, 0));
    EXPECT_TRUE(framesAre(driverBuffer, 100, 16384, 7, 7));
    EXPECT_TRUE(outputBlocks.empty());
    EXPECT_EQ(song->STAMP, stamp);
    EXPECT_EQ(song->RTTICK.size(), 0u);
    EXPECT_EQ(host().TICKPOS, 0);
    EXPECT_EQ(host().POSINTICK, 5000);
}

TEST_F(RenderTest, RenderOffSilencesTheSongAndRestoresItsFlagsOnEveryWayOut) {
    struct Case {
        bool render, playing, stopPlaying;
    } cases[] = {{true, true, false}, {true, true, true}, {false, true, true}, {true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.render) + std::to_string(c.playing) + std::to_string(c.stopPlaying));
        host().RENDER = c.render;
        host().PLAYING = c.playing;
        try {
            const vn_render::RenderOff off(song.get(), c.stopPlaying);
            EXPECT_FALSE(host().RENDER);
            EXPECT_EQ(host().PLAYING, c.stopPlaying ? false : c.playing);
            throw std::runtime_error("edit failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(host().RENDER, c.render);
        EXPECT_EQ(host().PLAYING, c.playing);
    }
    const vn_render::RenderOff noSong(nullptr, true);

    // Restoring on success only: a failure keeps the song silent.
    host().RENDER = true;
    host().PLAYING = true;
    { const vn_render::RenderOff off(song.get(), true, true); }
    EXPECT_TRUE(host().RENDER);
    EXPECT_TRUE(host().PLAYING);
    try {
        const vn_render::RenderOff off(song.get(), true, true);
        throw std::runtime_error("reload failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(host().RENDER);
    EXPECT_FALSE(host().PLAYING);
}

TEST_F(RenderTest, TheCallbackCopiesTheLastMachineOfTheRenderOrder) {
    // An unconnected generator after the master comes last and is what is heard.
    addGenerator(100, -50);
    ASSERT_EQ(song->RENDERTREE.back()->RENDER, 1);
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    driverBuffer.fill(7);
    EXPECT_TRUE(callback(512));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 512, 100, -50));
    EXPECT_TRUE(framesAre(driverBuffer, 512, 16384, 7, 7));
    EXPECT_EQ(host().POSINBUF, 512);
    // At most 16384 frames; the driver's count is left as it was.
    std::int32_t samples = 20000;
    EXPECT_TRUE(audiodriver_callback(&driverBuffer, samples));
    EXPECT_EQ(samples, 20000);
    EXPECT_EQ(host().POSINBUF, 16384);
    EXPECT_TRUE(framesAre(driverBuffer, 0, 16384, 100, -50));
    // A negative count renders nothing.
    driverBuffer.fill(7);
    EXPECT_TRUE(callback(-5));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 16384, 7, 7));
}

TEST_F(RenderTest, TheCallbackWritesSilenceWhenThereIsNothingToCopy) {
    vn_render::setProgramSong(song.get());
    host().RENDER = true;

    // No render order.
    song->RENDERTREE.clear();
    driverBuffer.fill(7);
    EXPECT_TRUE(callback(300));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 300, 0, 0));
    EXPECT_TRUE(framesAre(driverBuffer, 300, 16384, 7, 7));
    EXPECT_EQ(song->RTTICK.size(), 1u); // the buffer still ran

    // A render order that names a machine no longer there: every block ends
    // with the message and the positions stay.
    auto stale = std::make_unique<Tvn_renderTree_node>();
    stale->RENDER = 5;
    song->RENDERTREE.push_back(std::move(stale));
    host().POSINTICK = 0;
    driverBuffer.fill(7);
    log.clear();
    EXPECT_TRUE(callback(1000));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 1000, 0, 0));
    EXPECT_EQ(reportsOnceThere(log, 66, 4),
              std::vector<std::string>(
                  4, "ERROR in renderAtomic: renderTree references machine out-of-bounds: [5] / [1]"));
    EXPECT_EQ(host().POSINTICK, 0);
    EXPECT_EQ(host().POSINBUF, 0);

    // A missing node ends the block before later nodes render.
    Tvn_machine* generator = addGenerator(100, 100);
    song->RENDERTREE.insert(song->RENDERTREE.begin(), nullptr);
    ASSERT_EQ(song->RENDERTREE.back()->RENDER, 1);
    recordBlocksOf(generator);
    driverBuffer.fill(7);
    log.clear();
    EXPECT_TRUE(callback(256));
    EXPECT_TRUE(outputBlocks.empty());
    EXPECT_EQ(reportsOnceThere(log, 66, 1),
              std::vector<std::string>{"Tvn_song.renderAtomic: renderTree[a]=nil"});
    EXPECT_TRUE(framesAre(driverBuffer, 0, 256, 0, 0)); // the generator's cleared block
}

TEST_F(RenderTest, AnInvalidDispatchEntryIsSkippedAndTheOthersGoOn) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    Tvn_renderTree_node& node = *song->RENDERTREE[0];
    ASSERT_EQ(node.RENDER, 1);
    ASSERT_EQ(node.DISPATCH.size(), 1u);
    node.DISPATCH.insert(node.DISPATCH.begin(), {{7, 0}, {0, 3}, {-1, 0}});
    log.clear();
    song->renderOneBuffer(256);
    EXPECT_EQ(log.textsAtLeast(66), std::vector<std::string>(3, "Invalid machine index in rendertree!"));
    EXPECT_TRUE(framesAre(*master->BUFOUT, 0, 256, 500, 500));
}

TEST_F(RenderTest, TheCallbackReportsAnExceptionAndWritesSilence) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    generator->SOCKET.GETOUTPUT = throwingOutput;
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    driverBuffer.fill(7);
    EXPECT_TRUE(callback(256));
    EXPECT_TRUE(framesAre(driverBuffer, 0, 256, 0, 0));
    EXPECT_EQ(reportsOnceThere(log, 99, 1),
              std::vector<std::string>{"audiodriver_callback: EXCEPTION message=[machine "
                                       "failed], class=[std::runtime_error]"});
    // The lock was given back.
    bool locked = false;
    std::thread other([&] {
        locked = song->songLock.try_lock();
        if (locked)
            song->songLock.unlock();
    });
    other.join();
    EXPECT_TRUE(locked);
}

// The exception a machine throws on every output, made once.
const std::runtime_error machineFailure("machine failed");
bool throwingPremadeOutput(void*, std::int32_t, float*) {
    throw machineFailure;
}

TEST_F(RenderTest, TheCallbacksExceptionReportAllocatesNothingOfItsOwn) {
    vn_faultguard::prepareThread();
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    generator->SOCKET.GETOUTPUT = throwingPremadeOutput;
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    const std::string_view report =
        "audiodriver_callback: EXCEPTION message=[machine failed], class=[std::runtime_error]";
    for (int i = 0; i < 10; ++i)
        callback(256);
    ASSERT_TRUE(vn_test::waitUntil([&] { return log.count(99, report) >= 10; }));
    log.clear();
    // What the machine's throw costs by itself: the exception object, carried out
    // of the fault guard and thrown again there.
    long thrown = 0;
    {
        vn_test::AllocationCount count;
        for (int i = 0; i < 20; ++i) {
            try {
                std::exception_ptr carried;
                try {
                    throwingPremadeOutput(nullptr, 0, nullptr);
                } catch (...) {
                    carried = std::current_exception();
                }
                std::rethrow_exception(carried);
            } catch (const std::exception&) {
            }
        }
        thrown = count.count();
    }
    long allocations = 0;
    {
        vn_test::AllocationCount count;
        for (int i = 0; i < 20; ++i)
            callback(256);
        allocations = count.count();
    }
    EXPECT_EQ(allocations, thrown);
    vn_render::setProgramSong(nullptr);
    vn_test::waitUntil([&] { return log.count(99, report) >= 20; });
    EXPECT_EQ(log.count(99, report), 20);
}

TEST_F(RenderTest, TheCallbackNeverWaitsForTheSongLock) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    recordBlocksOf(generator);
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    std::mutex handOver;
    std::unique_lock holdOther(handOver);
    std::atomic<bool> holding{false};
    std::thread editor([&] {
        std::lock_guard songLock(song->songLock);
        holding = true;
        std::lock_guard wait(handOver); // until the test is done
    });
    EXPECT_TRUE(waitFor(holding));
    driverBuffer.fill(7);
    EXPECT_TRUE(callback(256));
    holdOther.unlock();
    editor.join();
    EXPECT_TRUE(framesAre(driverBuffer, 0, 256, 0, 0));
    EXPECT_TRUE(outputBlocks.empty());
    EXPECT_EQ(song->RTTICK.size(), 0u);
}

TEST_F(RenderTest, SettingTheProgramSongWaitsForACallbackInProgress) {
    Tvn_machine* generator = addGenerator(1000, 1000);
    fakeGetOutput = generator->SOCKET.GETOUTPUT;
    generator->SOCKET.GETOUTPUT = blockingOutput;
    outputEntered = false;
    outputReleased = false;
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    events = 0;
    outputLeft = 0;
    std::atomic<int> replaced{0};
    std::thread driver([&] { callback(256); });
    ASSERT_TRUE(waitFor(outputEntered));
    std::thread front([&] {
        vn_render::setProgramSong(nullptr);
        replaced = ++events;
    });
    // The replacement has begun while the callback is inside the machine's work.
    EXPECT_TRUE(vn_test::waitUntil([] { return vn_render::programSong() == nullptr; }));
    EXPECT_EQ(replaced.load(), 0);
    outputReleased = true;
    driver.join();
    front.join();
    // It returned only after the work it had found in progress.
    EXPECT_GT(replaced.load(), outputLeft.load());
    EXPECT_GT(outputLeft.load(), 0);
    EXPECT_EQ(vn_render::programSong(), nullptr);
}

TEST_F(RenderTest, PlayingThroughTheCallbackAllocatesNothing) {
    vn_faultguard::prepareThread();
    socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "Level", 0, 254, 255, 0, 0));
    Tvn_machine* generator = addGenerator(1000, 1000);
    // A pattern with a value on every tick, played by one event over the loop.
    Tvn_pattern* pattern = generator->PATTERNS->Add("P", 32);
    for (int tick = 0; tick < 32; ++tick)
        pattern->SetValue(tick, 1, 0, 0, tick);
    generator->SEQUENCES->Add()->EVENTS->Add(0, 32, 0);
    Tvn_machine* effect = addEffect();
    connect(generator, effect);
    connect(effect, master);
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    host().PLAYING = true;
    host().METRONOME = 1;
    host().BUFFERSIZE = 512;
    // Warm up: the log reaches its working size, the fake socket's call list its capacity.
    for (int i = 0; i < 400; ++i) {
        callback(512);
        clock.advance(11);
    }
    socket.clearCalls();
    long allocations = 0;
    {
        vn_test::AllocationCount count;
        for (int i = 0; i < 200; ++i) {
            callback(512);
            clock.advance(11);
            song->getRealtimeTickNow();
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // Ticks were stepped and values sent while counting.
    EXPECT_GT(socket.count("setTime_before"), 0);
    EXPECT_GT(socket.count("setParam"), 0);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(RenderTest, TheCallbacksErrorPathsAllocateNothingAndReportThroughTheRing) {
    vn_faultguard::prepareThread();
    Tvn_machine* generator = addGenerator(std::nanf(""), 1000);
    connect(generator, master);
    // A tempo value on every tick that no tempo check accepts at this rate.
    Tvn_pattern* tempo = master->PATTERNS->Add("T", 4);
    for (int tick = 0; tick < 4; ++tick)
        tempo->SetValue(tick, 1, 0, 1, 100 + tick);
    master->SEQUENCES->Add()->EVENTS->Add(0, 4, 0);
    song->RENDERTREE[0]->DISPATCH.push_back({0, 9}); // names no connection
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    host().PLAYING = true;
    host().BUFFERSIZE = 512;
    host().SAMPLESPERSEC = 2;
    host().SAMPLESPERTICK = 300;
    // Warm up: the log reaches its working size, the fake socket's call list its capacity.
    for (int i = 0; i < 400; ++i) {
        vn_param_queue::sendParam(*master, 0, 9, 0, 100);
        callback(512);
        clock.advance(11);
    }
    socket.clearCalls();
    long allocations = 0;
    {
        vn_test::AllocationCount count;
        for (int i = 0; i < 200; ++i) {
            // A value for a connection the master does not have, applied by the callback.
            vn_param_queue::sendParam(*master, 0, 9, 0, 100);
            callback(512);
            clock.advance(11);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    vn_render::setProgramSong(nullptr);
    vn_utils::flushLog();
    EXPECT_GT(log.count(66, "SEVERE ERROR: someone made me calculate ZERO samples per tick!?!?!?"), 0);
    EXPECT_GT(log.count(1, "dump: bpm=103, tpb=4"), 0);
    EXPECT_GT(log.count(66, "Invalid machine index in rendertree!"), 0);
    EXPECT_GT(log.count(66, "Tvn_machine.setParam(): con index out of range!"), 0);
    // The machine giving NaN is reported once (the report may still be on its way).
    const auto nonFiniteReports = [this] {
        const std::vector<vn_test::LogEntry> entries = log.entries();
        return std::count_if(entries.begin(), entries.end(), [](const vn_test::LogEntry& entry) {
            return entry.level == 66 &&
                   entry.text.find("work: the machine gives samples that are NaN or infinite") !=
                       std::string::npos;
        });
    };
    vn_test::waitUntil([&] { return nonFiniteReports() >= 1; });
    EXPECT_EQ(nonFiniteReports(), 1);
}

TEST_F(RenderTest, AMachineWhoseTickThrowsIsReportedOnceWithoutAllocatingAndKeepsPlaying) {
    vn_faultguard::prepareThread();
    struct Case {
        vn_test::FakeFault fault;
        std::string report;
    };
    const Case cases[] = {
        {vn_test::FakeFault::throwInt,
         "\r\n!! Exception in socket.setTime_after of machine [Fake Machine]! - unhandled exception\r\n"},
        {vn_test::FakeFault::runtimeError,
         "!! EXCEPTION IN [Fake Machine] [Fake Machine] tick: Exception fault fuq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        song = std::make_unique<Tvn_song>();
        master = song->MACHINES->Add(MT_MASTER, "Master");
        Tvn_machine* generator = addGenerator(1000, 1000);
        connect(generator, master);
        socket.setFault(socket.instances(), false, c.fault);
        vn_render::setProgramSong(song.get());
        host().RENDER = true;
        host().PLAYING = true;
        host().BUFFERSIZE = 512;
        host().SAMPLESPERTICK = 64;
        log.clear();
        // Warm up: the log reaches its working size, the fake socket's call list its capacity.
        for (int i = 0; i < 400; ++i) {
            callback(512);
            clock.advance(11);
        }
        socket.clearCalls();
        // What the machine's throw costs by itself.
        long perThrow = 0;
        {
            vn_test::AllocationCount count;
            try {
                vn_test::raiseFault(c.fault);
            } catch (...) {
            }
            perThrow = count.count();
        }
        long allocations = 0;
        {
            vn_test::AllocationCount count;
            for (int i = 0; i < 200; ++i) {
                callback(512);
                clock.advance(11);
            }
            allocations = count.count();
        }
        const long ticks = socket.count("setTime_after");
        EXPECT_EQ(ticks, 200 * 8);
        EXPECT_EQ(allocations, ticks * perThrow);
        // The machine plays on.
        EXPECT_TRUE(framesAre(driverBuffer, 0, 512, 500, 500));
        EXPECT_FALSE(generator->BROKEN);
        vn_render::setProgramSong(nullptr);
        // One report and a count now and then, not a line a tick.
        EXPECT_EQ(reportsOnceThere(log, 60, 1), std::vector<std::string>{c.report});
        EXPECT_TRUE(log.contains(1, "[Fake Machine]: the same fault again in its tick, 2048 repeats so far"));
        EXPECT_LE(log.entries().size(), 20u);
    }
}

#if defined(__SSE__)
TEST_F(RenderTest, MachinesRenderWithDenormalsFlushedAndTheThreadKeepsItsMode) {
    Tvn_machine* generator = addGenerator(1.0f, 1.0f);
    connect(generator, master);
    fakeGetOutput = generator->SOCKET.GETOUTPUT;
    generator->SOCKET.GETOUTPUT = recordDenormalMode;
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    const unsigned int before = _mm_getcsr();
    ASSERT_EQ(before & 0x8040u, 0u);
    callback(256);
    EXPECT_EQ(denormalModeSeen, 0x8040u);
    EXPECT_EQ(_mm_getcsr(), before);
}
#endif

TEST_F(RenderTest, ABlockedLogFileNeverDelaysTheCallback) {
    // The log file becomes a pipe that nobody reads: writing a line blocks in
    // opening it, and holds the file for every other writer meanwhile.
    const std::string logFile = vn_utils::LOGFILE_FILENAME();
    ASSERT_EQ(::unlink(logFile.c_str()), 0);
    ASSERT_EQ(::mkfifo(logFile.c_str(), 0600), 0);
    clock.advance(1000); // long enough for the log to look its file up again
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE | vn_utils::LOGMODE_FILE);
    std::thread writer([] { vn_utils::put(1, "blocked"); });
    song->onMasterTick.store([](void*) { vn_utils::put(0, "tick"); });
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    host().PLAYING = true;
    host().SAMPLESPERTICK = 256;
    // Two ticks a buffer: more lines than the ring holds while the file blocks.
    std::atomic<bool> rendered{false};
    std::thread driver([this, &rendered] {
        for (int i = 0; i < 1000; ++i)
            callback(512);
        rendered = true;
    });
    const bool renderedInTime = waitFor(rendered);
    driver.join();
    EXPECT_TRUE(renderedInTime);

    // A reader releases the file; the ring's lines follow the blocked one.
    const int reader = ::open(logFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string fileText;
    const auto deadline = std::chrono::steady_clock::now() + vn_test::HANG_LIMIT;
    const auto written = [&fileText] {
        return fileText.find(": blocked\r\n") != std::string::npos &&
               fileText.find(": tick\r\n") != std::string::npos;
    };
    while (!written() && std::chrono::steady_clock::now() < deadline) {
        char chunk[4096];
        const ssize_t got = ::read(reader, chunk, sizeof chunk);
        if (got > 0)
            fileText.append(chunk, static_cast<std::size_t>(got));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    // The rest goes to the sink only; it fits the pipe's buffer meanwhile.
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE);
    vn_utils::flushLog();
    ::close(reader);
    EXPECT_TRUE(written()) << fileText;
    // The ring's lines reach the sink; what did not fit is counted.
    EXPECT_GE(log.count(0, "tick"),
              static_cast<int>(vn_utils::TlogRing::LINES - vn_utils::TlogRing::REPORT_SLOTS));
    const std::vector<vn_test::LogEntry> entries = log.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const vn_test::LogEntry& entry) {
                                return entry.text.find("lines of the sound thread were dropped") !=
                                       std::string::npos;
                            }),
              1);
}

TEST_F(RenderTest, EditingTheSongWhileTheCallbackRendersIsSafe) {
    Tvn_machine* generator = addGenerator(100.0f, 100.0f);
    connect(generator, master);
    generator->PATTERNS->Add("P", 16);
    generator->SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    host().PLAYING = true;
    host().SAMPLESPERTICK = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread driver([&] {
        while (!stop) {
            callback(512);
            buffers.fetch_add(1);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + vn_test::HANG_LIMIT;
    for (int round = 0; (buffers < 3000 || round < 200) && std::chrono::steady_clock::now() < deadline;
         ++round) {
        // A machine added, connected, its pattern resized, then deleted.
        Tvn_machine* added = nullptr;
        {
            std::lock_guard lock(song->songLock);
            added = song->MACHINES->Add(MT_GENERATOR, generatorPath);
        }
        const std::int32_t index = song->MACHINES->NUM - 1;
        ASSERT_EQ(song->MACHINES->ITEM[static_cast<std::size_t>(index)].get(), added);
        ASSERT_GE(vn_edit::connectAudio(*song, index, 0), 0);
        {
            std::lock_guard lock(song->songLock);
            generator->PATTERNS->ITEM[0]->SetNumTicks(static_cast<std::uint16_t>(8 + round % 24));
            host().BEATSPERMIN = 100 + round % 60;
            song->updateHostInfo();
        }
        vn_edit::disconnectFrom(*song, 0, index);
        ASSERT_TRUE(vn_edit::deleteMachine(*song, index));
    }
    stop = true;
    driver.join();
    EXPECT_GE(buffers.load(), 3000);
    EXPECT_EQ(song->MACHINES->NUM, 2);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(RenderTest, AParameterValueSentWhileTheSongRendersIsAppliedByTheNextBuffer) {
    Tvn_machine* generator = addRenderingGenerator();
    callback(256); // the driver calls back
    socket.clearCalls();
    vn_param_queue::sendParam(*generator, 1, 0, 0, 42, true);
    vn_param_queue::sendParam(*master, 0, 0, 0, 8192);
    EXPECT_EQ(socket.count("setParam"), 0);
    EXPECT_EQ(generator->getParam(1, 0, 0), 0);
    EXPECT_EQ(master->CONS->ITEM[0]->MULT.load(), 1.0f);
    callback(256);
    EXPECT_EQ(generator->getParam(1, 0, 0), 42);
    EXPECT_EQ(socket.count("setTime_after"), 1); // the machine's tick followed its value
    EXPECT_EQ(master->CONS->ITEM[0]->MULT.load(), 0.5f);

    // Not rendering: at once, after the values that wait.
    vn_param_queue::sendParam(*generator, 1, 0, 0, 43);
    host().RENDER = false;
    vn_param_queue::sendParam(*generator, 1, 0, 0, 44);
    const std::vector<vn_test::FakeCall> calls = socket.callsNamed("setParam");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].d, 43);
    EXPECT_EQ(calls[2].d, 44);

    // A song that is not the program's has no driver to apply them.
    auto other = std::make_unique<Tvn_song>();
    std::swap(song, other);
    Tvn_machine* offline = addGenerator(1, 1);
    host().RENDER = true;
    vn_param_queue::sendParam(*offline, 1, 0, 0, 45);
    EXPECT_EQ(offline->getParam(1, 0, 0), 45);
    std::swap(song, other);

    // A machine deleted takes its waiting values with it first.
    host().RENDER = true;
    vn_param_queue::sendParam(*generator, 1, 0, 0, 46);
    EXPECT_TRUE(vn_edit::deleteMachine(*song, 1));
    EXPECT_EQ(socket.callsNamed("setParam").back().d, 46);
    callback(256);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(RenderTest, AParameterValueIsAppliedAtOnceWhileTheDriverDoesNotCallBack) {
    Tvn_machine* generator = addRenderingGenerator();
    host().BUFFERSIZE = 4410; // 100 ms: late after 2 buffers and the 100 ms margin
    socket.clearCalls();
    // A driver that failed to open never calls back.
    EXPECT_FALSE(vn_render::driverCallsBack(*song));
    vn_param_queue::sendParam(*generator, 1, 0, 0, 41);
    EXPECT_EQ(generator->getParam(1, 0, 0), 41);

    // While it calls back, a value waits for its next buffer...
    callback(256);
    clock.advance(300);
    EXPECT_TRUE(vn_render::driverCallsBack(*song));
    vn_param_queue::sendParam(*generator, 1, 0, 0, 42);
    EXPECT_EQ(generator->getParam(1, 0, 0), 41);
    // ...and once it has stopped, the next one is applied at once, after it.
    clock.advance(1);
    EXPECT_FALSE(vn_render::driverCallsBack(*song));
    vn_param_queue::sendParam(*generator, 1, 0, 0, 43);
    EXPECT_FALSE(song->PARAMQUEUE.waiting());
    std::vector<std::int32_t> values;
    for (const vn_test::FakeCall& call : socket.callsNamed("setParam"))
        values.push_back(call.d);
    EXPECT_EQ(values, (std::vector<std::int32_t>{41, 42, 43}));

    // Without a program song no driver calls back for it.
    callback(256);
    EXPECT_TRUE(vn_render::driverCallsBack(*song));
    vn_render::setProgramSong(nullptr);
    EXPECT_FALSE(vn_render::driverCallsBack(*song));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// A JACK server's period of 8192 frames at 48 kHz (170 ms) against a song
// buffer of 256 frames (5 ms).
TEST_F(RenderTest, ADriverCallingBackAtAPeriodLongerThanTheSongsBufferCountsAsCallingBack) {
    Tvn_machine* generator = addRenderingGenerator();
    host().SAMPLESPERSEC = 48000;
    host().BUFFERSIZE = 256;
    constexpr std::int64_t PERIOD = 170;
    struct Case {
        const char* name;
        std::int32_t frames; // asked for per callback
        int countsFrom;      // the first callback after which the period is known
    };
    const Case cases[] = {
        {"a period's frames per callback", 8192, 0},
        {"fewer frames than the period: measured between callbacks", 256, 1},
    };
    std::int32_t value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(10000); // the driver before has long stopped
        for (int i = 0; i < 4; ++i) {
            callback(c.frames);
            clock.advance(PERIOD - 1);
            const bool counts = i >= c.countsFrom;
            EXPECT_EQ(vn_render::driverCallsBack(*song), counts) << "callback " << i;
            // A slider moved late in the period waits for the driver's next
            // buffer instead of taking the lock from it.
            vn_param_queue::sendParam(*generator, 1, 0, 0, ++value);
            EXPECT_EQ(song->PARAMQUEUE.waiting(), counts) << "callback " << i;
            clock.advance(1);
        }
        callback(c.frames);
        EXPECT_EQ(generator->getParam(1, 0, 0), value);
        // Once the driver stops, two periods and the margin later it counts as stopped.
        clock.advance(2 * PERIOD + 100);
        EXPECT_TRUE(vn_render::driverCallsBack(*song));
        clock.advance(1);
        EXPECT_FALSE(vn_render::driverCallsBack(*song));
    }

    // A driver opened again at 5 ms periods: the gap since the one before is no
    // period (beyond the longest buffer), or is replaced by its next callback.
    struct Reopening {
        std::int64_t after;
        int callbacks;
    };
    for (const Reopening& reopening : {Reopening{10000, 1}, Reopening{200, 2}}) {
        SCOPED_TRACE(reopening.after);
        callback(8192);
        clock.advance(reopening.after);
        for (int i = 0; i < reopening.callbacks; ++i) {
            clock.advance(i == 0 ? 0 : 5);
            callback(256);
        }
        clock.advance(2 * 5 + 100);
        EXPECT_TRUE(vn_render::driverCallsBack(*song));
        clock.advance(1);
        EXPECT_FALSE(vn_render::driverCallsBack(*song));
    }
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(RenderTest, ValuesWaitingForABufferAreAppliedWhereRenderingStopsAndBeforeTheSongIsWritten) {
    Tvn_machine* generator = addRenderingGenerator();
    const std::string bmxFile = programFolder.path() + "song.bmx";
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"RenderOff", [&] { const vn_render::RenderOff off(song.get()); }},
        {"waitForBuffer", [&] { vn_render::waitForBuffer(*song); }},
        {"asXML", [&] { EXPECT_TRUE(song->asXML()); }},
        {"asBMX", [&] { EXPECT_TRUE(song->asBMX(bmxFile)); }},
        {"songDigest", [&] { vn_song_digest::songDigest(*song); }},
    };
    std::int32_t value = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver takes a buffer, then calls back no more (it was closed).
        callback(256);
        vn_param_queue::sendParam(*generator, 1, 0, 0, ++value);
        ASSERT_TRUE(song->PARAMQUEUE.waiting());
        c.action();
        EXPECT_FALSE(song->PARAMQUEUE.waiting());
        EXPECT_EQ(generator->getParam(1, 0, 0), value);
    }
}

TEST_F(RenderTest, AMachineWithoutASongTakesItsValuesAtOnce) {
    // A master made without a song has no tempo to keep; its inputs take values.
    Tvn_machine lone(nullptr, MT_MASTER, "Master", 0, nullptr);
    lone.CONS->Add(0);
    vn_param_queue::sendParam(lone, 1, 0, 1, 140);
    EXPECT_TRUE(lone.NEEDTICK);
    vn_param_queue::sendParam(lone, 0, 0, 0, 8192);
    EXPECT_EQ(lone.CONS->ITEM[0]->MULT.load(), 0.5f);

    // A socket machine's globals and voices go to its socket without a song's lock.
    socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "Level", 0, 254, 255, 0, 0));
    socket.description.tracks.push_back(vn_test::fakeParameter(pt_byte, "Volume", 0, 254, 255, 0, 0));
    socket.description.minTracks = 1;
    Tvn_machine* generator = addGenerator(1000, 1000);
    generator->SONG = nullptr;
    vn_param_queue::sendParam(*generator, 1, 0, 0, 7);
    vn_param_queue::sendParam(*generator, 2, 0, 0, 9, true);
    generator->SONG = song.get();
    EXPECT_EQ(generator->getParam(1, 0, 0), 7);
    EXPECT_EQ(generator->getParam(2, 0, 0), 9);
    EXPECT_EQ(socket.count("setTime_after"), 1);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(RenderTest, ParameterValuesFromAnotherThreadNeverSilenceABuffer) {
    socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "Level", 0, 254, 255, 0, 0));
    socket.description.tracks.push_back(vn_test::fakeParameter(pt_note, "Note", 1, 0x9C, 0, 0, 0));
    Tvn_machine* generator = addGenerator(1000, 1000);
    connect(generator, master);
    vn_render::setProgramSong(song.get());
    host().RENDER = true;
    host().PLAYING = true;
    host().SAMPLESPERTICK = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> silent{0};
    std::atomic<int> buffers{0};
    std::thread driver([&] {
        while (!stop) {
            driverBuffer.fill(0);
            callback(64);
            if (driverBuffer[0] == 0.0f) {
                silent.fetch_add(1);
            }
            buffers.fetch_add(1);
        }
    });
    // Until the driver calls back, values are applied under the lock.
    ASSERT_TRUE(vn_test::waitUntil([&] { return buffers > 0; }));
    // A slider drag, the amplitude pad and live notes, as the GUI sends them:
    // a few values, then the next ones once the driver has taken them (a flood
    // that fills the queue between two buffers is applied under the lock).
    const auto deadline = std::chrono::steady_clock::now() + vn_test::HANG_LIMIT;
    for (int round = 0; (buffers < 3000 || round < 5000) && std::chrono::steady_clock::now() < deadline;
         ++round) {
        while (song->PARAMQUEUE.waiting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        vn_param_queue::sendParam(*generator, 1, 0, 0, round % 255, true);
        vn_param_queue::sendParam(*master, 0, 0, 0, 8192 + round % 8192);
        generator->setParamByRole(9, round % 2 == 0 ? 60 : 255, 0, 127);
    }
    stop = true;
    driver.join();
    EXPECT_GE(buffers.load(), 3000);
    EXPECT_EQ(silent.load(), 0);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// ---- Realtime-tick log -------------------------------------------------------------

TEST_F(RenderTest, GetRealtimeTickFindsTheLatestEntryNotAfterTheTime) {
    host().BUFFERSIZE = 441; // heard 10 ms later
    host().SAMPLESPERTICK = 441;
    host().TICKLOOPEND = 1000;
    host().PLAYING = true;
    const std::int64_t start = now();
    song->renderOneBuffer(441); // (start+10, tick 0, 0) and (start+20, tick 1, 441)
    clock.advance(10);
    song->renderOneBuffer(441); // (start+20, tick 1, 0) and (start+30, tick 2, 441)
    ASSERT_EQ(song->RTTICK.size(), 4u);

    struct Case {
        std::int64_t time;
        std::uint32_t tick;
        std::int32_t posInBuf;
    };
    const Case cases[] = {
        {start + 10, 0, 0},      // exact
        {start + 15, 0, 0},      //
        {start + 20, 1, 441},    // equal times: the first in the log wins
        {start + 25, 1, 441},    //
        {start + 30, 2, 441},    //
        {start + 5, 0, 0},       // before every entry: the first entry
        {start + 60029, 2, 441}, // just within a minute
        {start + 60030, 0, 0},   // a minute and more: nothing found, the first entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time - start);
        const tvn_realtime_tick entry = song->getRealtimeTick(c.time);
        EXPECT_EQ(entry.TICK, c.tick);
        EXPECT_EQ(entry.POSINBUF, c.posInBuf);
    }
    clock.advance(25); // now start + 35
    EXPECT_EQ(song->getRealtimeTickNow().TICK, 2u);

    // An entry more than two seconds older than a buffer's start is reused; one of
    // exactly two seconds is not.
    clock.advance(2000 - 35 + 20); // start + 2020
    song->renderOneBuffer(441);
    const auto entries = logEntries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].TICK, 2u);
    EXPECT_EQ(entries[0].TIME, start + 2030);
    EXPECT_EQ(entries[1].TIME, start + 20);
    EXPECT_EQ(entries[4].TICK, 3u);
    EXPECT_EQ(entries[4].TIME, start + 2040);
    EXPECT_FALSE(log.contains(0, "Tvn_song.getRealtimeTick(): empty one created."));
}

TEST_F(RenderTest, GetRealtimeTickOnAnEmptyLogCreatesAnEntry) {
    host().TICKPOS = 7;
    song->AUDIOSTAMP = 5000;
    const tvn_realtime_tick entry = song->getRealtimeTick(1000);
    EXPECT_EQ(entry.TICK, 7u);
    EXPECT_EQ(entry.TIME, 5000);
    EXPECT_EQ(song->RTTICK.size(), 1u);
    EXPECT_TRUE(log.contains(
        0, "Tvn_song.getRealtimeTick(): no matching realtime tick found (len=0) - creating empty one"));
    EXPECT_TRUE(log.contains(0, "Tvn_song.getRealtimeTick(): empty one created."));
    // The sync tap empties it.
    song->RTTICK.reset();
    EXPECT_EQ(song->RTTICK.size(), 0u);
    tvn_realtime_tick none;
    EXPECT_FALSE(song->RTTICK.find(5000, none));
}

TEST_F(RenderTest, AFullLogReplacesItsOldestEntry) {
    song->STAMP = 0; // nothing is two seconds old
    const auto capacity = static_cast<std::int64_t>(Tvn_realtimeTicks::CAPACITY);
    for (std::int64_t i = 0; i < capacity; ++i) {
        song->AUDIOSTAMP = 100 + i;
        song->addRealtimeTick();
    }
    ASSERT_EQ(song->RTTICK.size(), Tvn_realtimeTicks::CAPACITY);
    for (std::int64_t time : {9000, 9001, 50}) { // each replaces the oldest entry
        song->AUDIOSTAMP = time;
        song->addRealtimeTick();
    }
    song->AUDIOSTAMP = 9002;
    song->addRealtimeTick(); // the entry of time 50 is now the oldest
    EXPECT_EQ(song->RTTICK.size(), Tvn_realtimeTicks::CAPACITY);
    const std::int64_t expected[] = {9000, 9001, 9002, 103};
    for (std::size_t i = 0; i < 4; ++i) {
        tvn_realtime_tick entry;
        ASSERT_TRUE(song->RTTICK.read(i, entry));
        EXPECT_EQ(entry.TIME, expected[i]) << i;
    }
}

TEST(RealtimeTicks, AReaderNeverSeesAHalfWrittenEntry) {
    std::recursive_mutex lock;
    Tvn_realtimeTicks ticks(lock);
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::thread reader([&] {
        tvn_realtime_tick entry;
        while (!done) {
            for (std::size_t i = 0; i < ticks.size(); ++i)
                if (ticks.read(i, entry) &&
                    (entry.TICK != static_cast<std::uint32_t>(entry.TIME) || entry.POSINBUF != -entry.TIME ||
                     entry.VU != static_cast<float>(entry.TIME)))
                    ++torn;
            if (ticks.find(4000, entry) && entry.TICK != static_cast<std::uint32_t>(entry.TIME))
                ++torn;
        }
    });
    for (std::int32_t i = 0; i < 200000; ++i) {
        std::lock_guard guard(lock);
        const std::int32_t time = i % 5000;
        ticks.add({time, static_cast<std::uint32_t>(time), -time, static_cast<float>(time)}, i % 7000);
        if (i % 50000 == 25000)
            ticks.reset();
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(ticks.size(), 0u);
}

TEST(RealtimeTicks, TheSlotIsTheFirstStaleEntryElseANewOneElseTheOldest) {
    std::recursive_mutex lock;
    Tvn_realtimeTicks ticks(lock);
    auto entryOf = [](std::int64_t time, std::uint32_t tick) { return tvn_realtime_tick{time, tick, 0, 0}; };
    auto timeAt = [&](std::size_t index) {
        tvn_realtime_tick entry;
        EXPECT_TRUE(ticks.read(index, entry));
        return entry.TIME;
    };
    std::lock_guard guard(lock);
    // 200 entries over four groups; two are stale at 2200: the first in the log is used first.
    for (std::size_t i = 0; i < 200; ++i)
        ticks.add(entryOf(i == 130 ? 100 : i == 150 ? 50 : 10000, 0), 0);
    ticks.add(entryOf(20000, 1), 2200);
    EXPECT_EQ(timeAt(130), 20000);
    ticks.add(entryOf(20001, 2), 2200);
    EXPECT_EQ(timeAt(150), 20001);
    ticks.add(entryOf(20002, 3), 2200); // none stale: the log grows
    EXPECT_EQ(ticks.size(), 201u);
    EXPECT_EQ(timeAt(200), 20002);

    // Full: the oldest goes, the first among equal times.
    ticks.reset();
    for (std::size_t i = 0; i < Tvn_realtimeTicks::CAPACITY; ++i)
        ticks.add(entryOf(i == 3000 || i == 3500 ? 400 : 500, 0), 0);
    ticks.add(entryOf(900, 0), 0);
    EXPECT_EQ(timeAt(3000), 900);
    ticks.add(entryOf(901, 0), 0);
    EXPECT_EQ(timeAt(3500), 901);
    ticks.add(entryOf(902, 0), 0);
    EXPECT_EQ(timeAt(0), 902);
    EXPECT_EQ(ticks.size(), Tvn_realtimeTicks::CAPACITY);
}

} // namespace

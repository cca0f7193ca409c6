// The console player in-process, on the test device with a fake clock: start-up,
// commands, the status text, acknowledgements and shutdown.
#include "status_lines.h"
#include "vn_allocation_count.h"
#include "vn_atomic.h"
#include "vn_audiodriver_mme.h"
#include "vn_console.h"
#include "vn_messagebox.h"
#include "vn_render.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"
#include "vn_waveout.h"
#include "vn_wavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Input lines given by the test. Once they run out a read gives an empty line
// (RETURN), or waits for the next line when blocking is set; after end() it
// gives the end of input.
class ScriptedInput {
public:
    explicit ScriptedInput(bool blocking = false) : blocking_(blocking) {}
    void push(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Returns the next queued line even after end(), so lines pushed before end() are still
    // delivered; only an empty queue yields "" (not blocking, not ended) or nullopt (ended).
    std::optional<std::string> read() {
        std::unique_lock lock(mutex_);
        // reading_ counts callers inside the wait below, and the notify wakes waitUntilReading, so
        // a test can tell that a reader is actually parked before it acts.
        ++reading_;
        changed_.notify_all();
        // Without blocking the predicate is true at once, so a read on an empty queue never waits
        // and returns the empty line.
        changed_.wait(lock, [&] { return !lines_.empty() || ended_ || !blocking_; });
        --reading_;
        if (lines_.empty())
            return ended_ ? std::nullopt : std::optional<std::string>("");
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    // The lambda captures this, so the ScriptedInput must outlive whoever holds the reader; the
    // fixtures declare it before the player, so it is built first and destroyed last.
    vn_console::ReadLine reader() {
        return [this] { return read(); };
    }
    // Waits until a reader waits for a line.
    bool waitUntilReading() {
        std::unique_lock lock(mutex_);
        // Returns false on timeout, so a test asserts rather than hanging when no reader ever
        // arrives.
        return changed_.wait_for(lock, vn_test::HANG_LIMIT, [&] { return reading_ > 0; });
    }

private:
    bool blocking_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    int reading_ = 0;
};

// Collects everything written, under a mutex because the writer can also be called from the
// player's other threads.
class Output {
public:
    vn_console::Write writer() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex_);
            text_ += text;
        };
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

using console_test::statusTicks;

// The help text that follows every unknown-command line; "01:" is the level prefix, as in the
// start-up lines.
const char* const HELP = "01: ?/h = help\n"
                         "01: r   = respawn audio\n"
                         "01: f   = skip forward\n"
                         "01: b   = skip backward\n"
                         "01: s   = (un)pause\n";

// Members are declared in construction order: the fake clock, the test device and both I/O ends
// exist before the player takes the reader and writer, and are destroyed after it.
class ConsoleTest : public vn_test::EngineTest {
protected:
    ConsoleTest() : player(input.reader(), output.writer()) {}

    // Start-up without a song file; every acknowledgement gets an empty line.
    void startDemo() {
        player.startUp({});
        output.clear();
    }
    // Valid only after startUp, since song is dereferenced.
    tvn_hostInfo& hostInfo() { return player.song->HOSTINFO; }

    vn_test::FakeClock clock;
    vn_waveout::TestDevice device;
    ScriptedInput input;
    Output output;
    vn_console::Player player;
};

TEST_F(ConsoleTest, StartUpLoadsTheDemoSongOpensDeviceZeroAndPlaysFromTickZero) {
    player.startUp({});
    const std::string text = output.text();
    const char* const order[] = {
        "01: Vantle engine v0.01 R78 2005-12-24-xmas\n",
        "01: engine-init (vantle_create): Tvn_song.create...\n",
        "0A: No filename given - loading internal demo tune...\n",
        "01: main - song.createRenderTree\n",
        "01: main - song.updateHostInfo\n",
        "01: main - open sound driver\n",
        "01: vn_audiodriver_mme.openDriver...\n",
        "01: waveOut running!\n",
        "01: main - waiting\n",
        "01: main - song rewind\n",
        "00: 0000 = 001'01\"01.1 = 00:00.000, cpu ",
        "0A: get it on!\n",
    };
    // Each expected line is searched for from just past the previous match, so the check passes
    // only if they appear in this order, with any other text between them.
    std::size_t at = 0;
    for (const char* line : order) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + 1;
    }
    // The very first output is a level-01 line, nothing before it.
    EXPECT_EQ(text.compare(0, 3, "01:"), 0);

    EXPECT_EQ(player.fname, "");
    EXPECT_EQ(hostInfo().BUFFERSIZE, 4096);
    EXPECT_EQ(player.song->WAVETABLE->NUM, 201);
    EXPECT_TRUE(hostInfo().PLAYING);
    EXPECT_TRUE(hostInfo().RENDER);
    EXPECT_EQ(hostInfo().TICKPOS, 0);
    EXPECT_EQ(vn_render::programSong(), player.song.get());
    ASSERT_TRUE(player.audiodriver);
    EXPECT_TRUE(player.audiodriver->open);
    EXPECT_EQ(player.audiodriver->bufferSize, 4096);
    EXPECT_EQ(player.audiodriver_index, 0);
    EXPECT_EQ(device.deviceId(), 0u);
    EXPECT_EQ(device.queued(), 2u);
    const std::vector<std::uint32_t> sleeps = clock.sleeps();
    // The start-up asked the fake clock for a 1000 ms sleep at least once.
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 1000u), sleeps.end());
}

// With 4 ticks per beat and 4 beats per measure a skip moves 16 ticks: 40 b gives 24, 10 f gives
// 26, and 10 b would be -6 and is clamped to 0.
TEST_F(ConsoleTest, SkipsMoveByOneMeasureAndBackwardStopsAtZero) {
    startDemo();
    ASSERT_EQ(hostInfo().TICKSPERBEAT, 4);
    ASSERT_EQ(hostInfo().BEATSPERMEASURE, 4);
    const struct {
        std::int32_t from;
        const char* command;
        std::int32_t to;
    } cases[] = {{10, "b", 0}, {40, "b", 24}, {10, "f", 26}, {16, "b", 0},
                 {17, "b", 1}, {0, "f", 16},  {0, "b", 0}};
    for (const auto& c : cases) {
        hostInfo().TICKPOS = c.from;
        EXPECT_TRUE(player.command(c.command));
        EXPECT_EQ(hostInfo().TICKPOS, c.to) << c.command << " at " << c.from;
    }
    // Skips print nothing.
    EXPECT_EQ(output.text(), "");
}

TEST_F(ConsoleTest, AnyOtherLineIsUnknownAndAnsweredWithTheHelp) {
    startDemo();
    // Matching is exact: "S", " s" and "s " are not "s", and "?" and "h" are answered as unknown
    // too, with the help text after them.
    for (const char* line : {"S", " s", "s ", "?", "h", "quit", "rr"}) {
        output.clear();
        EXPECT_TRUE(player.command(line));
        EXPECT_EQ(output.text(), "02: unknown [" + std::string(line) + "]\n" + HELP);
        EXPECT_TRUE(hostInfo().PLAYING);
        EXPECT_TRUE(hostInfo().RENDER);
    }
    // The empty line is the only one that returns false, which ends the command loop.
    EXPECT_FALSE(player.command(""));
}

TEST_F(ConsoleTest, TheStatusShowsOnEveryBeatAndPausingStopsIt) {
    startDemo();
    // Each completed buffer has the driver render 4096 frames; a tick is 5088.
    ASSERT_EQ(hostInfo().SAMPLESPERTICK, 5088);
    // Ten buffers of 4096 frames are 40960 frames; at 5088 frames per tick that is 8.05 ticks, so
    // the position is 8 and beats 4 and 8 have printed.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(device.complete());
    EXPECT_EQ(hostInfo().TICKPOS, 8); // 40960 frames
    player.flushOutput();             // the driver thread's lines
    EXPECT_EQ(statusTicks(output.text()), (std::vector<int>{4, 8}));

    // "s" clears PLAYING but leaves RENDER set: the driver keeps completing buffers while the
    // position and the status stay still.
    EXPECT_TRUE(player.command("s"));
    EXPECT_FALSE(hostInfo().PLAYING);
    EXPECT_TRUE(hostInfo().RENDER);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(device.complete());
    EXPECT_EQ(hostInfo().TICKPOS, 8);
    player.flushOutput();
    EXPECT_EQ(statusTicks(output.text()), (std::vector<int>{4, 8}));

    EXPECT_TRUE(player.command("s"));
    EXPECT_TRUE(hostInfo().PLAYING);
    // Ten more buffers after the resume carry the position from 8 past 16, adding the beats 12 and
    // 16.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(device.complete());
    player.flushOutput();
    EXPECT_EQ(statusTicks(output.text()), (std::vector<int>{4, 8, 12, 16}));
}

TEST_F(ConsoleTest, RenderingWithTheStatusHookAllocatesNothing) {
    startDemo();
    // The buffer is allocated before counting starts, so its own allocation is not counted.
    auto buffer = std::make_unique<TstaticFloatBuffer>();
    const auto render = [&buffer] {
        // Calls the driver callback directly with 4096 frames, the same amount the driver renders
        // per buffer.
        std::int32_t frames = 4096;
        audiodriver_callback(buffer.get(), frames);
    };
    // Warm up: the machines and the log reach their working sizes.
    for (int i = 0; i < 50; ++i)
        render();
    player.flushOutput();
    output.clear();
    const std::int32_t before = hostInfo().TICKPOS;
    long allocations = 0;
    {
        vn_test::AllocationCount count;
        for (int i = 0; i < 100; ++i)
            render();
        // Read while the counter is still alive, since it only counts inside its scope.
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // The hook ran: a status line for every beat played while counting.
    ASSERT_GT(hostInfo().TICKPOS, before + 8);
    player.flushOutput();
    EXPECT_GE(statusTicks(output.text()).size(), 2u);
}

// Standard output that stops taking text (a pipe nobody reads).
class StallingOutput {
public:
    vn_console::Write writer() {
        return [this](std::string_view text) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            // held_ stays raised for as long as the writer is blocked here, which is what
            // waitUntilHeld looks for.
            changed_.wait(lock, [&] { return !stalled_; });
            --held_;
            text_ += text;
        };
    }
    void stall(bool on) {
        std::lock_guard lock(mutex_);
        stalled_ = on;
        changed_.notify_all();
    }
    // Waits until a writer is held by the stall.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, vn_test::HANG_LIMIT, [&] { return held_ > 0; });
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_ = false;
    int held_ = 0;
    std::string text_;
};

class StalledOutputTest : public vn_test::EngineTest {
protected:
    StalledOutputTest() : player(input.reader(), output.writer()) {}

    vn_test::FakeClock clock;
    vn_waveout::TestDevice device;
    ScriptedInput input;
    StallingOutput output;
    vn_console::Player player;
};

TEST_F(StalledOutputTest, StalledOutputNeverStopsTheSoundAndTheLinesFollowInOrder) {
    player.startUp({});
    const tvn_hostInfo& h = player.song->HOSTINFO;
    ASSERT_EQ(h.TICKLOOPBEGIN, 0);
    const std::int32_t loopEnd = h.TICKLOOPEND;
    // The loop end is a whole number of beats, so the modulo step check below stays one beat
    // across the wrap.
    ASSERT_EQ(loopEnd % h.TICKSPERBEAT, 0);

    ASSERT_TRUE(device.complete());
    player.flushOutput();
    // Everything after this offset was written after the stall began.
    const std::size_t before = output.text().size();
    output.stall(true);
    // The writer thread takes a line and stays in the stalled output with it.
    player.post(1, "held");
    ASSERT_TRUE(output.waitUntilHeld());
    // The driver renders on: far more status lines than the ring holds. The
    // log thread's lines are handed on after each buffer, as a log thread that
    // keeps up would: the player's ring is the one that fills.
    constexpr int BUFFERS = 1500;
    // Rendering runs on its own thread so that a driver blocked by the output shows up as a
    // timeout instead of a hung test.
    auto rendered = std::async(std::launch::async, [&] {
        for (int i = 0; i < BUFFERS; ++i) {
            if (!device.complete())
                return false;
            vn_utils::flushLog();
        }
        return true;
    });
    ASSERT_EQ(rendered.wait_for(vn_test::HANG_LIMIT), std::future_status::ready)
        << "the sound stopped with the output";
    EXPECT_TRUE(rendered.get());

    output.stall(false);
    player.flushOutput();
    const std::string text = output.text();
    // The held line comes out first once the stall lifts.
    ASSERT_EQ(text.compare(before, 9, "01: held\n"), 0) << text.substr(before, 200);
    // The ring keeps the oldest lines beat by beat; those that found it full
    // are counted, not lost silently, and reported after them.
    const std::string report = " lines of the sound thread were dropped (the output did not keep up)\n";
    const std::size_t dropped = text.find(report, before);
    ASSERT_NE(dropped, std::string::npos);
    const std::vector<int> ticks = statusTicks(text.substr(before, dropped - before));
    // The lines kept are exactly the ring's capacity minus the slots kept back for the drop
    // report.
    ASSERT_EQ(ticks.size(), vn_utils::TlogRing::LINES - vn_utils::TlogRing::REPORT_SLOTS);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], (ticks[i - 1] + h.TICKSPERBEAT) % loopEnd) << i;
    // Kept and dropped lines make one line per beat: a tick begins every
    // SAMPLESPERTICK frames, and the buffers rendered since "held" cover
    // frames BUFFERSIZE up to (BUFFERS + 1) * BUFFERSIZE.
    const std::int64_t firstTick = (h.BUFFERSIZE + h.SAMPLESPERTICK - 1) / h.SAMPLESPERTICK;
    const std::int64_t lastTick = (std::int64_t{BUFFERS + 1} * h.BUFFERSIZE - 1) / h.SAMPLESPERTICK;
    std::int64_t beats = 0;
    for (std::int64_t tick = firstTick; tick <= lastTick; ++tick)
        beats += tick % h.TICKSPERBEAT == 0;
    // The dropped count sits between the 14-character ": vantle_cmd: " prefix and the report text.
    const std::size_t countAt = text.rfind(": vantle_cmd: ", dropped);
    ASSERT_NE(countAt, std::string::npos);
    // Kept plus dropped must equal the beats crossed, so no line vanished without being counted.
    EXPECT_EQ(static_cast<std::int64_t>(ticks.size()) +
                  std::stoll(text.substr(countAt + 14, dropped - countAt - 14)),
              beats);
}

TEST_F(ConsoleTest, RespawnReopensTheDriverWhichPlaysItsTwoTonesBeforeTheSongGoesOn) {
    startDemo();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(device.complete());
    const std::int32_t before = hostInfo().TICKPOS;
    EXPECT_TRUE(player.command("r"));
    EXPECT_TRUE(hostInfo().RENDER);
    EXPECT_TRUE(player.audiodriver->open);
    // One close and a second open on the test device, with the queue refilled to two buffers and a
    // 500 ms sleep asked of the fake clock.
    EXPECT_EQ(device.opens(), 2);
    EXPECT_EQ(device.closes(), 1);
    EXPECT_EQ(device.queued(), 2u);
    const std::vector<std::uint32_t> sleeps = clock.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 500u), sleeps.end());
    const std::string text = output.text();
    // The old driver is closed before the new one opens.
    EXPECT_LT(text.find("01: Tvn_audiodriver_mme.closeDriver: done.\n"),
              text.find("01: vn_audiodriver_mme.openDriver...\n"));

    for (int i = 0; i < 2; ++i) {
        auto played = device.complete();
        ASSERT_TRUE(played);
        // The first two buffers after reopening hold the tones: sample 1 is sin(1/8.5) and then
        // sin(1/6.5), scaled by 16384 and rounded.
        EXPECT_EQ(played->samples[1],
                  static_cast<std::int16_t>(std::nearbyint(std::sin(1 / (8.5 - 2 * i)) * 16384)));
    }
    // The demo song's machines are not there: its master plays silence.
    auto played = device.complete();
    ASSERT_TRUE(played);
    // 8192 zero samples, twice the 4096 buffer size.
    EXPECT_EQ(played->samples, std::vector<std::int16_t>(8192, 0));
    EXPECT_EQ(hostInfo().TICKPOS, before + 2); // three more buffers rendered
}

TEST_F(ConsoleTest, AnImportantMessageWaitsForALineThatTheCommandLoopNeverSees) {
    startDemo();
    input.push("meant as acknowledgement");
    input.push("x");
    // The prefix is the level in two hex digits (66 is 42); this message waits, and the first
    // pushed line is taken as its acknowledgement, so the command loop gets "x".
    vn_utils::put(66, "boom");
    EXPECT_EQ(output.text(),
              "42: \r\n!!!!!!!!!!\r\nboom\r\n!!!!!!!!!!!\r\n\n\nRead that! Press RETURN to acknowledge\n");
    EXPECT_EQ(player.input().command(), "x");
    EXPECT_EQ(player.input().pendingAcknowledgements(), 0);
    // At the end of input a message does not wait.
    input.end();
    output.clear();
    // Level 99 (hex 63) still prints the prompt, but with input ended it returns without waiting.
    vn_utils::put(99, "gone");
    EXPECT_EQ(output.text(),
              "63: \r\n!!!!!!!!!!\r\ngone\r\n!!!!!!!!!!!\r\n\n\nRead that! Press RETURN to acknowledge\n");
    output.clear();
    // Level 65 (hex 41) gets the banner without the RETURN prompt.
    vn_utils::put(65, "below");
    EXPECT_EQ(output.text(), "41: \r\n!!!!!!!!!!\r\nbelow\r\n!!!!!!!!!!!\r\n\n");
}

TEST(ConsoleInputTest, ALineTypedWhileAnAcknowledgementWaitsGoesToIt) {
    ScriptedInput lines(true);
    vn_console::InputLines input(lines.reader());
    // The command loop waits for its line; another thread's message then waits too.
    auto command = std::async(std::launch::async, [&] { return input.command(); });
    // Makes sure command() is already parked in read before the acknowledgement begins, so the
    // test proves that a waiting reader hands the line over.
    ASSERT_TRUE(lines.waitUntilReading());
    input.beginAcknowledge();
    auto acknowledged = std::async(std::launch::async, [&] { input.acknowledge(); });
    EXPECT_EQ(input.pendingAcknowledgements(), 1);
    // The empty line goes to the acknowledgement rather than to command(), where it would mean
    // quit.
    lines.push(""); // RETURN: an acknowledgement, not the end of the player
    ASSERT_EQ(acknowledged.wait_for(vn_test::HANG_LIMIT), std::future_status::ready);
    // The command loop goes on waiting: it gets the next line, not the RETURN.
    lines.push("f");
    ASSERT_EQ(command.wait_for(vn_test::HANG_LIMIT), std::future_status::ready);
    EXPECT_EQ(command.get(), "f");

    // Two waiting acknowledgements take two lines in turn; the end of input
    // releases every wait and reads as the empty line.
    input.beginAcknowledge();
    input.beginAcknowledge();
    auto first = std::async(std::launch::async, [&] { input.acknowledge(); });
    auto second = std::async(std::launch::async, [&] { input.acknowledge(); });
    lines.push("one");
    // Only one line is given for two acknowledgements; the end of input releases the other.
    lines.end();
    ASSERT_EQ(first.wait_for(vn_test::HANG_LIMIT), std::future_status::ready);
    ASSERT_EQ(second.wait_for(vn_test::HANG_LIMIT), std::future_status::ready);
    EXPECT_EQ(input.pendingAcknowledgements(), 0);
    // After the end, every command read returns the empty line, so the loop quits.
    EXPECT_EQ(input.command(), "");
    EXPECT_EQ(input.command(), "");
}

TEST_F(ConsoleTest, TheCommandLoopPromptsWithoutALineEndAndTheEndOfInputQuits) {
    startDemo();
    input.push("x");
    input.end();
    player.commandLoop();
    // The prompt has no line end, and it is printed again before the read that meets the end of
    // input.
    EXPECT_EQ(output.text(),
              "Press RETURN to quit>02: unknown [x]\n" + std::string(HELP) + "Press RETURN to quit>");

    output.clear();
    player.shutDown();
    const std::string text = output.text();
    const char* const order[] = {
        "01: Quitting Vantle...\n",
        "01: engine-destroy (vantle_destroy): audiodriver.closeDriver...\n",
        "01: Tvn_audiodriver_mme.closeDriver: done.\n",
        "01: engine-destroy (vantle_destroy): audiodriver.free...\n",
        "01: Stopping custom console (onPut:=nil)...\n",
    };
    std::size_t at = 0;
    for (const char* line : order) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + 1;
    }
    // The last 14 characters, "01: Good bye!\n", close the output.
    EXPECT_EQ(text.substr(text.size() - 14), "01: Good bye!\n");
    EXPECT_EQ(player.audiodriver, nullptr);
    EXPECT_EQ(player.song, nullptr);
    EXPECT_EQ(vn_render::programSong(), nullptr);
    EXPECT_FALSE(device.isOpen());
    // After shutDown a message writes nothing.
    vn_utils::put(66, "after the end");
    EXPECT_EQ(output.text(), text);
}

TEST_F(ConsoleTest, AMissingFileIsReportedAndThePlayerStartsWithAnEmptySong) {
    const std::string missing = programFolder.path() + "no such song.bmx";
    player.startUp({missing});
    const std::string text = output.text();
    // Level 66 again, hex 42, with the acknowledgement prompt.
    const std::string report =
        "42: \r\n!!!!!!!!!!\r\nTvn_song.fromFile: The file [" + missing +
        "] does not exist!\r\n!!!!!!!!!!!\r\n\n\nRead that! Press RETURN to acknowledge\n";
    const std::size_t reported = text.find(report);
    ASSERT_NE(reported, std::string::npos);
    // A file name was given, so the demo tune is not loaded; the empty song still has a 201-entry
    // wavetable and an open driver.
    EXPECT_EQ(text.find("No filename given"), std::string::npos);
    EXPECT_GT(text.find("0A: get it on!\n"), reported);
    EXPECT_EQ(player.fname, missing);
    EXPECT_EQ(player.song->WAVETABLE->NUM, 201);
    EXPECT_TRUE(player.audiodriver->open);
}

TEST_F(ConsoleTest, MessageBoxesArePrintedToTheConsole) {
    startDemo();
    EXPECT_EQ(vn_messagebox::show("end of socket::destroy()", "Socket"), vn_messagebox::IDOK);
    // The box is written as "caption: text" and answered with IDOK at once.
    EXPECT_EQ(output.text(), "Socket: end of socket::destroy()\n");
}

} // namespace

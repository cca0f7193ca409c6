#include "vn_path.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using vn_test::readFile;

namespace {

class LogTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    LogTest() {
        clock.setDateTime({2026, 3, 9, 7, 4, 5, 250});
        vn_utils::vn_utils_init();
    }
    std::string logFile() const { return readFile(programFolder.path() + "vantle.log"); }
};

TEST_F(LogTest, FramesImportantMessagesAndWritesTimeStampedLines) {
    vn_utils::put(59, "plain");
    vn_utils::put(60, "");
    vn_utils::put(66, "x");
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, 59);
    EXPECT_EQ(entries[0].text, "plain");
    EXPECT_EQ(entries[1].text, "\r\n!!!!!!!!!!\r\n\r\n!!!!!!!!!!!\r\n");
    EXPECT_EQ(entries[2].text, "\r\n!!!!!!!!!!\r\n"
                               "x"
                               "\r\n!!!!!!!!!!!\r\n");
    EXPECT_EQ(logFile(), "26-03-09 07:04:05: plain\r\n"
                         "26-03-09 07:04:05: \r\n!!!!!!!!!!\r\n\r\n!!!!!!!!!!!\r\n\r\n"
                         "26-03-09 07:04:05: \r\n!!!!!!!!!!\r\nx\r\n!!!!!!!!!!!\r\n\r\n");
}

TEST_F(LogTest, TheSinkShowsAtMost500CharactersTheFileKeepsTheWholeLine) {
    const std::string huge = "ticksPerRow=[" + std::string(5000, '7') + "]";
    const std::string limit(500, 'a');
    vn_utils::put(99, huge);
    vn_utils::put(10, limit);
    vn_utils::put(10, limit + "b");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "\r\n!!!!!!!!!!\r\n" + huge.substr(0, 500) + "... (" +
                                   std::to_string(huge.size() - 500) + " more)\r\n!!!!!!!!!!!\r\n");
    EXPECT_EQ(entries[1].text, limit);
    EXPECT_EQ(entries[2].text, limit + "... (1 more)");
    EXPECT_EQ(logFile(), "26-03-09 07:04:05: \r\n!!!!!!!!!!\r\n" + huge +
                             "\r\n!!!!!!!!!!!\r\n\r\n"
                             "26-03-09 07:04:05: " +
                             limit + "\r\n26-03-09 07:04:05: " + limit + "b\r\n");
}

TEST_F(LogTest, LogModeBit128ChoosesTheFileTheSinkAlwaysHears) {
    vn_utils::LOGMODE.store(1);
    vn_utils::put(1, "sink only");
    EXPECT_EQ(logFile(), "");
    EXPECT_TRUE(log.contains(1, "sink only"));

    vn_utils::LOGMODE.store(128);
    vn_utils::onPut.store(nullptr);
    vn_utils::put(1, "file only");
    EXPECT_EQ(logFile(), "26-03-09 07:04:05: file only\r\n");
    EXPECT_FALSE(log.contains(1, "file only"));
}

TEST_F(LogTest, StartUpTruncatesTheFileOfTheLastRun) {
    vn_utils::put(1, "first run");
    vn_utils::vn_utils_init();
    vn_utils::put(1, "second run");
    EXPECT_EQ(logFile(), "26-03-09 07:04:05: second run\r\n");
}

TEST_F(LogTest, AFailingFileStepIsReportedToTheSinkOnly) {
    // The file was removed behind the log's back: once the log looks its name up
    // again, opening it for update fails.
    vn_utils::put(1, "kept");
    ASSERT_EQ(::unlink((programFolder.path() + "vantle.log").c_str()), 0);
    clock.advance(1000);
    log.clear();
    vn_utils::put(1, "lost");
    EXPECT_TRUE(log.contains(1, "lost"));
    EXPECT_TRUE(log.contains(1, "IO-Error #2 [DOSerror: File not found.] on Reset()"));
    EXPECT_TRUE(log.contains(1, "IO-Error #103 [IOerror: File not open.] on BlockWrite()"));
    EXPECT_TRUE(log.contains(1, "IO-Error #103 [IOerror: File not open.] on closeFile()"));
    EXPECT_EQ(log.entries().size(), 5u); // the message and four reports, none nested
    struct stat info {};
    EXPECT_NE(::stat((programFolder.path() + "vantle.log").c_str(), &info), 0);
}

TEST_F(LogTest, ARotatedFileIsFollowedByTheNewFileOfItsName) {
    const std::string name = programFolder.path() + "vantle.log";
    vn_utils::put(1, "before");
    ASSERT_EQ(::rename(name.c_str(), (name + ".1").c_str()), 0);
    programFolder.writeFile("vantle.log", "");
    clock.advance(1000);
    vn_utils::put(1, "after");
    vn_utils::put(1, "and on");
    EXPECT_EQ(readFile(name + ".1"), "26-03-09 07:04:05: before\r\n");
    EXPECT_EQ(logFile(), "26-03-09 07:04:05: after\r\n26-03-09 07:04:05: and on\r\n");
    EXPECT_EQ(log.entries().size(), 3u); // no failing file step
}

TEST_F(LogTest, ALogFileThatCannotBeCreatedTurnsTheFileOff) {
    vn_path::setProgramFolder(programFolder.path() + "missing/");
    vn_utils::vn_utils_init();
    EXPECT_EQ(vn_utils::LOGMODE.load() & 128, 0);
    vn_utils::put(1, "goes on");
    EXPECT_TRUE(log.contains(1, "goes on"));
    EXPECT_EQ(log.count(1, "IO-Error #2 [DOSerror: File not found.] on Reset()"), 0);
}

TEST_F(LogTest, ConcurrentMessagesKeepWholeLines) {
    constexpr int perThread = 400;
    auto writer = [](char mark) {
        for (int i = 0; i < perThread; ++i)
            vn_utils::put(1, std::string(50, mark));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::string contents = logFile();
    const std::string lineA = "26-03-09 07:04:05: " + std::string(50, 'a') + "\r\n";
    const std::string lineB = "26-03-09 07:04:05: " + std::string(50, 'b') + "\r\n";
    ASSERT_EQ(contents.size(), 2 * perThread * lineA.size());
    int countA = 0, countB = 0;
    for (size_t pos = 0; pos < contents.size(); pos += lineA.size()) {
        std::string line = contents.substr(pos, lineA.size());
        countA += line == lineA;
        countB += line == lineB;
    }
    EXPECT_EQ(countA, perThread);
    EXPECT_EQ(countB, perThread);
    EXPECT_EQ(log.entries().size(), 2u * perThread);
}

// Printed text (a machine's trace, on the thread that holds the song's lock) is
// kept with the lines while they are kept, and comes out in their order.
TEST_F(LogTest, PrintedTextIsKeptWithTheLinesUntilTheyAreReleased) {
    testing::internal::CaptureStdout();
    {
        const vn_utils::DeferredLines kept;
        vn_utils::printOut("first\n");
        vn_utils::put(1, "line");
        vn_utils::printOut("second\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(log.entries().empty());
        testing::internal::CaptureStdout();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\nsecond\n");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text, "line");
}

// A sink that records where each line was written and holds a level-66 line
// until the test lets it go, as a message box does.
struct HeldSink {
    static inline std::mutex mutex;
    static inline std::vector<std::pair<std::string, std::thread::id>> lines;
    static inline std::atomic<bool> holding{false};
    static inline std::atomic<bool> release{false};
    static inline std::atomic<int> inside{0}; // threads in put
    static void put(std::uint8_t level, const std::string& text) {
        ++inside;
        {
            std::lock_guard lock(mutex);
            lines.emplace_back(text, std::this_thread::get_id());
        }
        if (level >= 66) {
            holding = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --inside;
    }
    static bool wrote(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const auto& line) { return line.first.find(text) != std::string::npos; });
    }
};

// Each test starts with an empty HeldSink and, however it ends, lets a held
// line go and waits until no thread is left in the sink: the logging thread
// may still be writing a report of this test when the next one starts.
class HeldSinkTest : public LogTest {
protected:
    HeldSinkTest() {
        {
            std::lock_guard lock(HeldSink::mutex);
            HeldSink::lines.clear();
        }
        HeldSink::holding = false;
        HeldSink::release = false;
        previous_ = vn_utils::onPut.exchange(&HeldSink::put);
    }
    ~HeldSinkTest() override {
        HeldSink::release = true;
        vn_utils::onPut.store(previous_);
        vn_test::waitUntil([] { return HeldSink::inside == 0; });
    }

private:
    vn_utils::Tvn_put_notify_event previous_ = nullptr;
};

TEST_F(HeldSinkTest, AReportOfARealtimeThreadIsWrittenElsewhereInOrderAndWaitsForNoOneElse) {
    std::thread::id realtime;
    std::thread([&realtime] {
        vn_utils::RealtimeScope scope;
        realtime = std::this_thread::get_id();
        vn_utils::put(1, "before");
        vn_utils::postReport(66, "fault");
    }).join(); // posting never waits for the report
    ASSERT_TRUE(vn_test::waitUntil([] { return HeldSink::holding.load(); }));
    // While the report waits for the user, another thread's line goes out.
    auto other = std::async(std::launch::async, [] { vn_utils::put(1, "meanwhile"); });
    const bool otherDone = other.wait_for(vn_test::HANG_LIMIT) == std::future_status::ready;
    HeldSink::release = true;
    other.wait();
    EXPECT_TRUE(otherDone);
    std::lock_guard lock(HeldSink::mutex);
    ASSERT_EQ(HeldSink::lines.size(), 3u);
    EXPECT_EQ(HeldSink::lines[0].first, "before");
    EXPECT_EQ(HeldSink::lines[1].first, "\r\n!!!!!!!!!!\r\nfault\r\n!!!!!!!!!!!\r\n");
    EXPECT_NE(HeldSink::lines[1].second, realtime);
    EXPECT_EQ(HeldSink::lines[2].first, "meanwhile");
}

TEST_F(HeldSinkTest, AReportFindsRoomWhileTheSoundThreadsLinesFillTheRing) {
    std::thread([] {
        vn_utils::RealtimeScope scope;
        vn_utils::postReport(66, "first");
        vn_test::waitUntil([] { return HeldSink::holding.load(); });
        // The first report waits for the user; the sound thread's lines fill the ring.
        for (std::size_t i = 0; i < 2 * vn_utils::TlogRing::LINES; ++i)
            vn_utils::put(1, "line");
        vn_utils::postReport(66, "second");
    }).join();
    ASSERT_TRUE(HeldSink::holding);
    HeldSink::release = true;
    // Let go, the logging thread may write the rest itself: flushLog then
    // returns before its report is written.
    vn_utils::flushLog();
    ASSERT_TRUE(
        vn_test::waitUntil([] { return HeldSink::wrote("second") && HeldSink::wrote("were dropped"); }));
    std::lock_guard lock(HeldSink::mutex);
    const auto position = [](const std::string& text) {
        return std::find_if(
                   HeldSink::lines.begin(), HeldSink::lines.end(),
                   [&text](const auto& line) { return line.first.find(text) != std::string::npos; }) -
               HeldSink::lines.begin();
    };
    EXPECT_LT(position("first"), position("line"));
    EXPECT_LT(position("line"), position("second"));
    EXPECT_EQ(std::count_if(HeldSink::lines.begin(), HeldSink::lines.end(),
                            [](const auto& line) { return line.first == "line"; }),
              static_cast<std::ptrdiff_t>(vn_utils::TlogRing::LINES - vn_utils::TlogRing::REPORT_SLOTS));
}

// Lines of a sound thread, each put once the one before is written: only the
// logging thread writes them (nobody else puts or flushes meanwhile).
class SoundThreadLines {
public:
    // Puts a line after pause; false when it is not written.
    bool put(std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
        const std::string text = "line " + std::to_string(++lines_) + ".";
        vn_utils::put(1, text);
        return vn_test::waitUntil([&text] { return HeldSink::wrote(text); });
    }

private:
    int lines_ = 0;
};

TEST_F(HeldSinkTest, TheSoundThreadsLinesWakeTheLoggingThreadOnlyAfterAQuietSpell) {
    const std::uint64_t wakes = vn_utils::logThreadWakes();
    int written = 0;
    std::thread([&written] {
        const vn_utils::RealtimeScope scope;
        SoundThreadLines lines;
        // A line every few milliseconds, as a driver reports per buffer.
        while (written < 20 && lines.put(std::chrono::milliseconds(2)))
            ++written;
    }).join();
    EXPECT_EQ(written, 20);
    EXPECT_LE(vn_utils::logThreadWakes() - wakes, 1u);
}

TEST_F(HeldSinkTest, ALineOfTheSoundThreadIsWrittenAsTheLoggingThreadFallsAsleepAndAfter) {
    const std::uint64_t wakes = vn_utils::logThreadWakes();
    int written = 0;
    int pauses = 0;
    std::thread([&written, &pauses] {
        const vn_utils::RealtimeScope scope;
        SoundThreadLines lines;
        // Pauses around the moment the thread goes to sleep, then one long
        // enough for it to sleep for certain.
        const std::chrono::milliseconds spell = vn_utils::LOG_QUIET_SPELL;
        for (int step = 0; step <= 8; ++step, ++pauses)
            written += lines.put(spell + std::chrono::milliseconds(3 * step)) ? 1 : 0;
        written += lines.put(3 * spell) ? 1 : 0;
        ++pauses;
    }).join();
    EXPECT_EQ(written, pauses);
    EXPECT_GE(vn_utils::logThreadWakes() - wakes, 1u);
}

} // namespace

namespace {

TEST(LogRingTest, LinesComeOutInOrderAndAFullRingDropsAndCounts) {
    using Kind = vn_utils::TlogRing::Kind;
    constexpr std::size_t FOR_LINES = vn_utils::TlogRing::LINES - vn_utils::TlogRing::REPORT_SLOTS;
    auto ring = std::make_unique<vn_utils::TlogRing>();
    std::uint8_t level = 0;
    std::string text;
    EXPECT_FALSE(ring->pop(level, text));
    for (std::size_t i = 0; i < FOR_LINES; ++i)
        ASSERT_TRUE(ring->push(static_cast<std::uint8_t>(i), "line " + std::to_string(i)));
    EXPECT_FALSE(ring->push(1, "one too many"));
    EXPECT_FALSE(ring->push(1, "printed", Kind::print));
    // Reports still find room, until the whole ring is taken.
    for (std::size_t i = FOR_LINES; i < vn_utils::TlogRing::LINES; ++i)
        ASSERT_TRUE(ring->push(static_cast<std::uint8_t>(i), "report " + std::to_string(i), Kind::report));
    EXPECT_FALSE(ring->push(66, "no room", Kind::report));
    EXPECT_EQ(ring->takeDropped(), 3u);
    EXPECT_EQ(ring->takeDropped(), 0u);
    Kind kind = Kind::line;
    for (std::size_t i = 0; i < vn_utils::TlogRing::LINES; ++i) {
        ASSERT_TRUE(ring->pop(level, text, kind));
        EXPECT_EQ(level, static_cast<std::uint8_t>(i));
        EXPECT_EQ(text, (i < FOR_LINES ? "line " : "report ") + std::to_string(i));
        EXPECT_EQ(kind, i < FOR_LINES ? Kind::line : Kind::report);
    }
    EXPECT_FALSE(ring->pop(level, text));
    // Room for lines again once the reader has taken them.
    EXPECT_TRUE(ring->push(1, "again"));
    ASSERT_TRUE(ring->pop(level, text));
    EXPECT_EQ(text, "again");
    // Around the end of the slots, and a text cut at the line size.
    const std::string longText(vn_utils::TlogRing::LINE_SIZE + 10, 'x');
    ASSERT_TRUE(ring->push(66, longText));
    ASSERT_TRUE(ring->push(0, ""));
    ASSERT_TRUE(ring->pop(level, text));
    EXPECT_EQ(text, longText.substr(0, vn_utils::TlogRing::LINE_SIZE));
    ASSERT_TRUE(ring->pop(level, text));
    EXPECT_EQ(text, "");
}

TEST(LogRingTest, WritersOnSeveralThreadsEachKeepTheirOrder) {
    auto ring = std::make_unique<vn_utils::TlogRing>();
    constexpr int WRITERS = 4;
    constexpr int LINES = 5000;
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&ring, w] {
            for (int i = 0; i < LINES; ++i)
                while (!ring->push(static_cast<std::uint8_t>(w), std::to_string(i)))
                    std::this_thread::yield();
        });
    std::vector<int> next(WRITERS, 0);
    std::uint8_t level = 0;
    std::string text;
    for (int got = 0; got < WRITERS * LINES;) {
        if (!ring->pop(level, text)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(level, WRITERS);
        EXPECT_EQ(text, std::to_string(next[level]));
        ++next[level];
        ++got;
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(next, std::vector<int>(WRITERS, LINES));
}

} // namespace

/*
 * Tests the base audio driver, the buffer-size bounding it provides, and the debug driver that
 * calls back from its own thread at a pace set by the buffer size. The fixture points the global
 * calls at its own Calls, so the plain function record, which has the callback form the drivers
 * take, can store each call's sample count, time and buffer under a mutex and wake waiters. Tests
 * open a driver, wait for a number of callbacks, close it, and then check that no further
 * callbacks arrive.
 */
#include "vn_audiodriver.h"
#include "vn_audiodriver_debug.h"
#include "vn_test_support.h"
#include "vn_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the callback saw, shared with the driver's thread.
struct Calls {
    // Guards every field below, because record runs on the driver's thread while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int32_t> counts;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<const TstaticFloatBuffer*> buffers;
    // Read by record under the mutex; tests change it only while no driver is open.
    std::int32_t setCountTo = 0; // the callback changes the count when not 0

    // Locks because the driver's thread may be appending at the same moment.
    std::size_t size() {
        std::lock_guard lock(mutex);
        return counts.size();
    }
    // Waits at most HANG_LIMIT and returns false on timeout, so ASSERT_TRUE fails instead of the
    // test hanging.
    bool waitFor(std::size_t calls) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, vn_test::HANG_LIMIT, [&] { return counts.size() >= calls; });
    }
};
// A global because the callback is a plain function with no context. It is null outside a fixture,
// so every driver must be closed or destroyed before the fixture ends, otherwise a late callback
// would dereference null.
Calls* calls = nullptr;

// Records the call, rewrites the count through the reference when setCountTo is set, and wakes
// waiters; it returns true on every call.
bool record(TstaticFloatBuffer* buffer, std::int32_t& samples) {
    std::lock_guard lock(calls->mutex);
    calls->counts.push_back(samples);
    calls->times.push_back(std::chrono::steady_clock::now());
    calls->buffers.push_back(buffer);
    if (calls->setCountTo != 0)
        samples = calls->setCountTo;
    calls->changed.notify_all();
    return true;
}

class AudiodriverTest : public vn_test::EngineTest {
protected:
    // recorded is already constructed when the body runs, so taking its address here is valid.
    AudiodriverTest() { calls = &recorded; }
    ~AudiodriverTest() override { calls = nullptr; }
    Calls recorded;
};

// The base driver sets only open: bufferSize stays 0 and the callback is never called.
TEST_F(AudiodriverTest, TheBaseDriverOnlyFlipsOpen) {
    Tvn_audiodriver driver;
    EXPECT_FALSE(driver.open);
    EXPECT_EQ(driver.bufferSize, 0);
    driver.openDriver(0, 4096, record);
    EXPECT_TRUE(driver.open);
    EXPECT_EQ(driver.bufferSize, 0);
    driver.closeDriver();
    EXPECT_FALSE(driver.open);
    EXPECT_EQ(recorded.size(), 0u);
}

// In-range sizes pass unchanged with no log entry; sizes below 1 become 1 and sizes above 16384
// become 16384, each with exactly one message, e.g. 44100 gives 16384.
TEST_F(AudiodriverTest, BufferSizesAreHeldWithinOneTo16384FramesWithAMessage) {
    const struct {
        std::int32_t asked, used;
    } cases[] = {{4096, 4096}, {1, 1}, {16384, 16384}, {0, 1}, {-5, 1}, {16385, 16384}, {44100, 16384}};
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(Tvn_audiodriver::boundedBufferSize(c.asked), c.used) << c.asked;
        EXPECT_EQ(log.entries().size(), c.asked == c.used ? 0u : 1u) << c.asked;
    }
    EXPECT_TRUE(
        log.contains(50, "audiodriver: buffer size of 44100 frames is out of range 1..16384 - using 16384"));
}

// The table fixes the expected delay for each size, down to 1 ms for the smallest buffers.
TEST_F(AudiodriverTest, TheDebugDriverPacesBuffersByTheirSize) {
    const struct {
        std::int32_t frames, milliseconds;
    } cases[] = {{4096, 100}, {2048, 47}, {16384, 500}, {256, 5}, {44, 1}, {1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TCycleThread::pacingMilliseconds(c.frames), c.milliseconds) << c.frames;
}

// Covers the create and destroy logs, an open with index 7, repeated callbacks of 4096 frames into
// one buffer, and no callbacks after closing. Reopening with 2048 frames makes the new size reach
// the callback.
TEST_F(AudiodriverTest, TheDebugDriverCallsBackUntilClosedAndAgainWithTheNewSize) {
    auto driver = std::make_unique<Tvn_audiodriver_debug>();
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.create..."));
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.create...OK"));
    EXPECT_FALSE(driver->open);

    driver->openDriver(7, 4096, record);
    EXPECT_TRUE(driver->open);
    EXPECT_EQ(driver->bufferSize, 4096);
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.openDriver()"));
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.openDriver(): Debug thread is running!"));
    ASSERT_TRUE(recorded.waitFor(3));

    driver->closeDriver();
    EXPECT_FALSE(driver->open);
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.closeDriver()"));
    // Snapshot taken at close; the 250 ms sleep that follows would show any callback from a thread
    // that kept running.
    const std::size_t atClose = recorded.size();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(recorded.size(), atClose);
    {
        std::lock_guard lock(recorded.mutex);
        for (std::size_t i = 0; i < atClose; ++i) {
            EXPECT_EQ(recorded.counts[i], 4096);
            EXPECT_EQ(recorded.buffers[i], recorded.buffers[0]);
        }
        // About every 100 ms: never faster.
        EXPECT_GE(recorded.times[2] - recorded.times[0], 195ms);
    }

    driver->openDriver(0, 2048, record);
    ASSERT_TRUE(recorded.waitFor(atClose + 2));
    driver->closeDriver();
    {
        std::lock_guard lock(recorded.mutex);
        EXPECT_EQ(recorded.counts.back(), 2048);
    }
    driver.reset();
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.destroy..."));
    EXPECT_TRUE(log.contains(1, "Tvn_audiodriver_debug.destroyed."));
}

// 100000 is bounded to 16384. With setCountTo at -1, each callback rewrites the count to -1, and
// the thread bounds it back to 1 with a message every time, while the initial size of 0 is bounded
// once when the driver is opened.
TEST_F(AudiodriverTest, TheDebugDriverBoundsAnOddSizeAndACountTheCallbackChanged) {
    Tvn_audiodriver_debug driver;
    driver.openDriver(0, 100000, record);
    EXPECT_EQ(driver.bufferSize, 16384);
    driver.closeDriver();

    // The running thread rewrites the size after each callback: it is read only
    // once the thread is paused.
    recorded.setCountTo = -1;
    driver.openDriver(0, 0, record);
    ASSERT_TRUE(recorded.waitFor(2));
    driver.closeDriver();
    EXPECT_EQ(driver.bufferSize, 1);
    EXPECT_GE(log.count(50, "audiodriver: buffer size of -1 frames is out of range 1..16384 - using 1"), 1);
    EXPECT_EQ(log.count(50, "audiodriver: buffer size of 0 frames is out of range 1..16384 - using 1"), 1);
}

// Destroying an open driver stops its thread: no callbacks arrive in the 50 ms afterwards, which
// also keeps later callbacks away from the cleared global.
TEST_F(AudiodriverTest, ADebugDriverDestroyedWhileOpenStopsItsThread) {
    {
        Tvn_audiodriver_debug driver;
        driver.openDriver(0, 64, record);
        ASSERT_TRUE(recorded.waitFor(1));
    }
    const std::size_t atDestroy = recorded.size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorded.size(), atDestroy);
}

} // namespace

/*
 * Tests the cooperative thread wrapper, its message queues and the growable ring. A Thread is
 * created suspended and runs its body only after resume; the body cooperates through checkpoint,
 * pauseFor and getMessage, each of which returns false once terminate is called, so terminate
 * followed by join ends it. Messages are posted by id, wait in a queue that lives as long as its
 * owner, and waitUntilIdle reports when a reader is blocked on an empty queue. The ring must keep
 * first-in first-out order while its contents wrap and its storage grows.
 */
#include "vn_thread.h"
#include "vn_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;

using vn_test::HANG_LIMIT;
// Waits for a condition that another thread makes true.
template <typename Condition>
bool eventually(Condition condition) {
    // Callers assert the result, so a condition that never becomes true fails the test.
    return vn_test::waitUntil(condition);
}

TEST(ThreadTest, TheBodyRunsOnlyAfterResumeAndATerminatedNeverResumedThreadEnds) {
    std::atomic<int> runs{0};
    {
        // Terminated before resume: join returns and the body never runs.
        vn_thread::Thread never([&](vn_thread::Thread&) { ++runs; });
        never.terminate();
        never.join();
        EXPECT_TRUE(never.finished());
    }
    {
        // Destroyed without resume: the destructor ends it without running the body.
        vn_thread::Thread dropped([&](vn_thread::Thread&) { ++runs; });
    }
    EXPECT_EQ(runs.load(), 0);

    // Built with a priority argument; after resume the body runs exactly once.
    vn_thread::Thread thread([&](vn_thread::Thread&) { ++runs; }, vn_thread::Priority::timeCritical);
    thread.resume();
    thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(thread.finished());
}

TEST(ThreadTest, SuspendReturnsOnceTheBodyHasPausedAndResumeLetsItGoOn) {
    std::atomic<int> rounds{0};
    vn_thread::Thread thread([&](vn_thread::Thread& self) {
        // checkpoint is where a suspended body parks and where terminate ends the loop.
        while (self.checkpoint()) {
            ++rounds;
            self.pauseFor(1ms);
        }
    });
    // Suspending a thread that never started returns at once.
    thread.suspend();
    thread.resume();
    ASSERT_TRUE(eventually([&] { return rounds.load() > 2; }));

    // suspend returns only once the body is parked, so the count read next stays fixed.
    thread.suspend();
    const int paused = rounds.load();
    // Nothing to wait for: a window in which a body that ran on would count.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rounds.load(), paused);

    thread.resume();
    ASSERT_TRUE(eventually([&] { return rounds.load() > paused + 2; }));
    thread.terminate();
    thread.join();
    EXPECT_TRUE(thread.finished());
}

TEST(ThreadTest, PauseForWaitsItsTimeUnlessTerminateCutsItShort) {
    std::chrono::steady_clock::duration waited{};
    std::atomic<bool> firstWaitDone{false};
    bool completed = true;
    vn_thread::Thread thread([&](vn_thread::Thread& self) {
        const auto start = std::chrono::steady_clock::now();
        self.pauseFor(40ms);
        waited = std::chrono::steady_clock::now() - start;
        firstWaitDone = true;
        // One-hour pause that terminate cuts short; a pause cut short returns false.
        completed = self.pauseFor(std::chrono::hours(1));
    });
    thread.resume();
    ASSERT_TRUE(eventually([&] { return firstWaitDone.load(); }));
    // terminate and join run on another task, so a hang shows as a timeout instead of blocking the
    // test.
    auto joined = std::async(std::launch::async, [&] {
        thread.terminate();
        thread.join();
    });
    ASSERT_EQ(joined.wait_for(HANG_LIMIT), std::future_status::ready);
    EXPECT_GE(waited, 40ms);
    EXPECT_FALSE(completed);
}

TEST(ThreadTest, MessagesArriveInOrderAndTerminateEndsTheWaitForTheNext) {
    std::vector<vn_thread::Message> received;
    bool ended = false;
    vn_thread::Thread thread([&](vn_thread::Thread& self) {
        vn_thread::Message message;
        while (self.getMessage(message))
            received.push_back(message);
        ended = true;
    });
    // Posted while the thread is still suspended: they wait in its queue.
    EXPECT_TRUE(vn_thread::postMessage(thread.id(), {957, 1, -1}));
    EXPECT_TRUE(vn_thread::postMessage(thread.id(), {955, 2, 0}));
    thread.resume();
    EXPECT_TRUE(vn_thread::postMessage(thread.id(), {956, 3, 42}));
    // Returns once the body is blocked waiting for a fourth message, so all three have been taken.
    ASSERT_TRUE(vn_thread::waitUntilIdle(thread.id(), HANG_LIMIT));
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].message, 957u);
    EXPECT_EQ(received[0].lParam, -1);
    EXPECT_EQ(received[1].wParam, 2u);
    EXPECT_EQ(received[2].lParam, 42);

    thread.terminate();
    thread.join();
    EXPECT_TRUE(ended);
    const vn_thread::ThreadId id = thread.id();
    EXPECT_TRUE(vn_thread::postMessage(id, {1, 0, 0})); // the queue lives as long as the object
}

TEST(ThreadTest, PostsToAQueueThatIsGoneFailAndWakeEndsAWaitingGet) {
    vn_thread::ThreadId gone;
    {
        vn_thread::MessageQueue queue;
        gone = queue.id();
        EXPECT_NE(gone, 0u);
        EXPECT_TRUE(vn_thread::postMessage(gone, {7, 0, 0}));
        vn_thread::Message message;
        // peek takes the message off the queue: the second peek finds it empty.
        EXPECT_TRUE(queue.peek(message));
        EXPECT_EQ(message.message, 7u);
        EXPECT_FALSE(queue.peek(message));

        std::atomic<bool> got{true};
        std::thread reader([&] { got = queue.get(message); });
        ASSERT_TRUE(vn_thread::waitUntilIdle(gone, HANG_LIMIT)); // the reader waits
        // wake makes the blocked get return false without a message.
        queue.wake();
        reader.join();
        EXPECT_FALSE(got);
    }
    // Once the queue is destroyed its id rejects posts, id 0 is never accepted, and waitUntilIdle
    // on the gone id returns at once with true.
    EXPECT_FALSE(vn_thread::postMessage(gone, {7, 0, 0}));
    EXPECT_FALSE(vn_thread::postMessage(0, {7, 0, 0}));
    EXPECT_TRUE(vn_thread::waitUntilIdle(gone, 1ms));
}

TEST(ThreadTest, ABodyMaySuspendItselfAndIsParkedAtItsNextCheckpoint) {
    std::atomic<int> rounds{0};
    vn_thread::Thread thread([&](vn_thread::Thread& self) {
        while (self.checkpoint()) {
            // suspend called from the body takes effect at its next checkpoint, where it stays
            // parked until resumed.
            if (++rounds == 1)
                self.suspend();
        }
    });
    thread.resume();
    ASSERT_TRUE(eventually([&] { return rounds.load() == 1; }));
    // Returns once the body is parked, so the count is still 1.
    thread.suspend(); // already parked or about to be: returns once it is
    EXPECT_EQ(rounds.load(), 1);
    thread.resume();
    ASSERT_TRUE(eventually([&] { return rounds.load() > 1; }));
    thread.terminate();
    thread.join();
}

} // namespace

namespace {

TEST(RingTest, KeepsItsOrderWhileWrappingAndGrowing) {
    vn_thread::Ring<int> ring;
    EXPECT_TRUE(ring.empty());
    int next = 0;
    int expected = 0;
    // Fill and drain unevenly so that growth happens with the contents wrapped.
    for (int round = 0; round < 50; ++round) {
        // Each round pushes round % 7 + 3 values and pops at most round % 5 + 1, so the ring grows
        // while its head has moved on (round 0 pushes 3 and pops 1).
        for (int i = 0; i < round % 7 + 3; ++i)
            ring.push_back(next++);
        for (int i = 0; i < round % 5 + 1 && !ring.empty(); ++i) {
            EXPECT_EQ(ring.front(), expected++);
            ring.pop_front();
        }
    }
    // What remains is exactly the values pushed but not yet popped.
    EXPECT_EQ(ring.size(), static_cast<std::size_t>(next - expected));
    while (!ring.empty()) {
        EXPECT_EQ(ring.front(), expected++);
        ring.pop_front();
    }
    EXPECT_EQ(expected, next);
}

} // namespace

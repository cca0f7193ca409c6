// Threads with the lifecycle the audio drivers use, and per-thread message
// queues: the stand-in for CreateThread (suspended), ResumeThread, a
// cooperative pause, PostThreadMessage and GetMessage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vn_thread {

// A first-in first-out queue on one block of memory that grows only when it is
// full: once it has reached its working size, pushing and popping allocate
// nothing (the audio threads use it).
template <typename T>
class Ring {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    T& front() { return items_[head_]; }
    void push_back(const T& item) {
        if (count_ == items_.size())
            grow();
        items_[(head_ + count_) % items_.size()] = item;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) % items_.size();
        --count_;
    }

private:
    void grow() {
        std::vector<T> bigger(items_.empty() ? 16 : 2 * items_.size());
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = items_[(head_ + i) % items_.size()];
        items_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> items_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Identifies a message queue (and the thread that reads it); 0 names none.
using ThreadId = std::uint32_t;

struct Message {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// A queue that any thread posts to by its id; one thread reads it. The id is
// valid from construction to destruction; posts after that fail.
class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    ThreadId id() const { return id_; }
    // Takes the next message, waiting for one. False when wake() ended the wait
    // with no message.
    bool get(Message& message);
    // Takes the next message when there is one, without waiting.
    bool peek(Message& message);
    // Makes the reader's current or next get() return false when no message is
    // waiting.
    void wake();

    struct State;

private:
    std::shared_ptr<State> state_;
    ThreadId id_;
};

// Appends a message to the queue with that id. False when there is no such
// queue (its thread has ended).
bool postMessage(ThreadId id, const Message& message);

// Waits until the queue with that id is empty and its reader waits in get() for
// the next message, that is, until everything posted so far has been handled.
// True when that happened within the timeout, or when the queue is gone with
// nothing left in it.
bool waitUntilIdle(ThreadId id, std::chrono::milliseconds timeout);

enum class Priority { normal, timeCritical };

// A thread that is created suspended: the system thread exists from
// construction, and the body runs after the first resume(). The body cooperates:
// it calls checkpoint() where it may be paused, waits with pauseFor() and
// reads its messages with getMessage(). Time-critical threads ask for real-time
// scheduling and silently run at normal priority when the system refuses.
// Destruction asks the thread to terminate and joins it.
class Thread {
public:
    using Body = std::function<void(Thread&)>;

    // Throws std::system_error when no thread can be created.
    explicit Thread(Body body, Priority priority = Priority::normal);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on the first call; afterwards lifts a pause.
    void resume();
    // Asks the body to pause at its next checkpoint and, called from another
    // thread, returns once it has paused (or ended, or never started).
    void suspend();
    // Asks the body to end: wakes pauseFor(), checkpoint() and getMessage().
    void terminate();
    bool terminated() const;
    // Waits for the thread to end (no-op on the thread itself). A thread that
    // was never resumed is terminated first: it could not end otherwise.
    void join();
    // The thread has left its body (or never ran it and was terminated).
    bool finished() const;

    // The thread's message queue and its id.
    ThreadId id() const { return queue_.id(); }
    MessageQueue& queue() { return queue_; }

    // ---- For the body ----

    // Waits while a pause is asked for; false once the thread should end.
    bool checkpoint();
    // Waits for the duration; false when a pause or termination was asked for
    // meanwhile (the wait is then cut short).
    bool pauseFor(std::chrono::milliseconds duration);
    // The next message of the thread's queue, waiting for one; false once the
    // thread is asked to terminate.
    bool getMessage(Message& message);
    // Called on this thread.
    bool isCurrent() const;

private:
    void run(Priority priority);

    Body body_;
    MessageQueue queue_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool pauseRequested_ = false;
    bool paused_ = false;
    bool terminateRequested_ = false;
    bool finished_ = false;
    std::thread thread_; // last: starts after everything above exists
};

} // namespace vn_thread

/*
 * Implements suspended-start threads and per-thread message queues on std::thread and condition
 * variables. Each MessageQueue files its shared State under a fresh nonzero id in a process-wide
 * map, so postMessage and waitUntilIdle find it by id and keep it alive through a shared_ptr even
 * while the queue object is being destroyed. A Thread keeps its lifecycle flags under one mutex
 * and condition variable: resume, suspend, terminate and join set flags and notify, while the
 * body's checkpoint, pauseFor and getMessage wait on them. terminate also wakes the queue, so a
 * reader blocked in get() sees the request.
 */
#include "vn_thread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <unordered_map>

namespace vn_thread {

// Shared by the queue, its registry entry and every poster that looked it up. mutex guards every
// field. changed is notified on each post, wake and close, and when the reader starts waiting,
// which is what waitUntilIdle watches for.
struct MessageQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    Ring<Message> messages;
    bool woken = false;
    bool readerWaiting = false;
    bool closed = false;
};

namespace {

std::mutex registryMutex;
std::unordered_map<ThreadId, std::shared_ptr<MessageQueue::State>>& registry() {
    static std::unordered_map<ThreadId, std::shared_ptr<MessageQueue::State>> queues;
    return queues;
}
std::atomic<ThreadId> lastId{0};

// Skips 0 because 0 names no queue. When the counter sits at its maximum, fetch_add returns that
// maximum, adding 1 wraps to 0, and the loop takes the next value instead.
ThreadId newId() {
    ThreadId id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    while (id == 0)
        id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

// Hands back a shared_ptr copy, so the state stays usable after the registry lock is released,
// even if the queue is destroyed meanwhile.
std::shared_ptr<MessageQueue::State> findQueue(ThreadId id) {
    std::lock_guard lock(registryMutex);
    auto found = registry().find(id);
    return found == registry().end() ? nullptr : found->second;
}

// Real-time scheduling where the system allows it; otherwise the thread keeps
// its normal priority.
void askForRealTime() {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (lowest < 0 || highest < lowest)
        return;
    sched_param parameters{};
    // Asks for 39 levels above the minimum, capped at the maximum: with a range of 1 to 99 it asks
    // for 40. A refusal from pthread_setschedparam is ignored.
    parameters.sched_priority = lowest + 39 < highest ? lowest + 39 : highest;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

} // namespace

// ---- MessageQueue ----

MessageQueue::MessageQueue() : state_(std::make_shared<State>()), id_(newId()) {
    std::lock_guard lock(registryMutex);
    registry().emplace(id_, state_);
}

MessageQueue::~MessageQueue() {
    {
        std::lock_guard lock(registryMutex);
        // Removed from the registry first so that no new poster finds it. Posters that already
        // hold the state then see closed and fail.
        registry().erase(id_);
    }
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
}

bool MessageQueue::get(Message& message) {
    std::unique_lock lock(state_->mutex);
    // Loops to absorb spurious wakeups. Before each wait it marks the reader as waiting and
    // notifies, so waitUntilIdle can tell that everything posted has been taken.
    while (state_->messages.empty() && !state_->woken) {
        state_->readerWaiting = true;
        state_->changed.notify_all();
        state_->changed.wait(lock);
        state_->readerWaiting = false;
    }
    // Reached with an empty queue only after a wake. Clearing woken makes one wake end one get().
    // A wake that arrives while messages are pending stays set until the queue runs empty.
    if (state_->messages.empty()) {
        state_->woken = false;
        return false;
    }
    message = state_->messages.front();
    state_->messages.pop_front();
    return true;
}

// Removes the message it returns, just like get(); it only differs in not waiting.
bool MessageQueue::peek(Message& message) {
    std::lock_guard lock(state_->mutex);
    if (state_->messages.empty())
        return false;
    message = state_->messages.front();
    state_->messages.pop_front();
    return true;
}

void MessageQueue::wake() {
    std::lock_guard lock(state_->mutex);
    state_->woken = true;
    state_->changed.notify_all();
}

bool postMessage(ThreadId id, const Message& message) {
    std::shared_ptr<MessageQueue::State> state = findQueue(id);
    if (!state)
        return false;
    std::lock_guard lock(state->mutex);
    if (state->closed)
        return false;
    state->messages.push_back(message);
    state->changed.notify_all();
    return true;
}

bool waitUntilIdle(ThreadId id, std::chrono::milliseconds timeout) {
    std::shared_ptr<MessageQueue::State> state = findQueue(id);
    if (!state)
        return true;
    std::unique_lock lock(state->mutex);
    // The predicate holds when nothing is queued and the reader either sits in get() or the queue
    // has been destroyed. wait_for returns the predicate's value, so a timeout with work still
    // pending gives false.
    return state->changed.wait_for(
        lock, timeout, [&] { return state->messages.empty() && (state->readerWaiting || state->closed); });
}

// ---- Thread ----

Thread::Thread(Body body, Priority priority) : body_(std::move(body)) {
    // The lambda captures this and runs at once. thread_ is the last member, so everything run()
    // touches is already constructed.
    thread_ = std::thread([this, priority] { run(priority); });
}

Thread::~Thread() {
    terminate();
    if (thread_.joinable()) {
        // A Thread destroyed from its own body cannot join itself, so the system thread is
        // detached instead.
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

void Thread::run(Priority priority) {
    if (priority == Priority::timeCritical)
        askForRealTime();
    bool runBody = false;
    {
        std::unique_lock lock(mutex_);
        // Blocks until the first resume() or a terminate. join() of a never-resumed thread
        // supplies the terminate.
        changed_.wait(lock, [&] { return started_ || terminateRequested_; });
        // Resumed and then terminated before it got going: the body still runs
        // and finds itself terminated.
        runBody = started_;
    }
    if (runBody) {
        try {
            body_(*this);
        } catch (const std::exception& error) {
            // Exceptions leaving the body are reported on stderr and swallowed. finished_ is still
            // set afterwards, so joiners are released.
            std::fprintf(stderr, "vn_thread: a thread ended with an exception: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "vn_thread: a thread ended with an exception of an unknown class\n");
        }
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void Thread::resume() {
    std::lock_guard lock(mutex_);
    started_ = true;
    // Also lifts a pause: a body waiting in checkpoint() is woken and continues.
    pauseRequested_ = false;
    changed_.notify_all();
}

void Thread::suspend() {
    std::unique_lock lock(mutex_);
    pauseRequested_ = true;
    changed_.notify_all();
    // A call from the body itself only records the request; the pause takes effect at the body's
    // next checkpoint().
    if (thread_.get_id() == std::this_thread::get_id())
        return;
    // !started_ lets a suspend of a thread that was never resumed return at once, instead of
    // waiting for a checkpoint that never comes.
    changed_.wait(lock, [&] { return paused_ || finished_ || !started_ || terminateRequested_; });
    // A thread asked to end may still be inside its body: wait for it to leave.
    if (terminateRequested_ && started_)
        changed_.wait(lock, [&] { return finished_; });
}

void Thread::terminate() {
    {
        std::lock_guard lock(mutex_);
        terminateRequested_ = true;
        changed_.notify_all();
    }
    // The queue is woken after mutex_ is released, so the two locks are never held together here.
    queue_.wake();
}

bool Thread::terminated() const {
    std::lock_guard lock(mutex_);
    return terminateRequested_;
}

void Thread::join() {
    if (isCurrent())
        return;
    std::unique_lock lock(mutex_);
    // A thread that never started can only end by being terminated.
    if (!started_) {
        // Without this, run() would wait forever for a start and finished_ would never be set.
        terminateRequested_ = true;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return finished_; });
}

bool Thread::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool Thread::checkpoint() {
    std::unique_lock lock(mutex_);
    // A termination request overrides a pause: the body neither pauses nor stays paused once
    // terminate() is called.
    if (pauseRequested_ && !terminateRequested_) {
        paused_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !pauseRequested_ || terminateRequested_; });
        paused_ = false;
    }
    return !terminateRequested_;
}

bool Thread::pauseFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate-taking wait_for returns true when a pause or termination was requested, either
    // already or during the wait. So a pending request makes pauseFor return false at once.
    const bool cut =
        changed_.wait_for(lock, duration, [&] { return pauseRequested_ || terminateRequested_; });
    return !cut;
}

bool Thread::getMessage(Message& message) {
    // get() returns false on any wake(), so the loop re-checks termination and goes back to
    // waiting when the wake was not a terminate.
    while (!terminated())
        if (queue_.get(message))
            return true;
    return false;
}

bool Thread::isCurrent() const {
    return thread_.get_id() == std::this_thread::get_id();
}

} // namespace vn_thread

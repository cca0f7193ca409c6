#include "vn_audiodriver_debug.h"

#include "vn_errors.h"
#include "vn_faultguard.h"
#include "vn_utils.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

TCycleThread::TCycleThread(Tvn_audiodriver_debug& driver)
    : fAudiodriver(driver),
      thread_([this](vn_thread::Thread& self) { execute(self); }, vn_thread::Priority::timeCritical) {}

std::int32_t TCycleThread::pacingMilliseconds(std::int32_t bufferSize) {
    const std::int32_t buffersPerSecond = 44100 / (std::max(bufferSize, 0) + 1);
    if (buffersPerSecond <= 0)
        return 1000;
    return std::max(1000 / buffersPerSecond, 1);
}

void TCycleThread::execute(vn_thread::Thread& self) {
    // The callback calls into machines: the fault guard is set up here, not
    // in the first buffer.
    vn_faultguard::prepareThread();
    // The whole loop is real-time: its log lines go through the ring.
    const vn_utils::RealtimeScope realtime;
    while (self.checkpoint()) {
        if (!self.pauseFor(std::chrono::milliseconds(pacingMilliseconds(fAudiodriver.bufferSize))))
            continue;
        Taudiodriver_callback callback = bufferDone.load(std::memory_order_acquire);
        if (!callback)
            continue;
        try {
            callback(&buffer_, fAudiodriver.bufferSize);
        } catch (...) {
            vn_audiodriver::reportCallbackException("Tvn_audiodriver_debug");
        }
        // A callback may change the count it was given.
        if (fAudiodriver.bufferSize < 1 || fAudiodriver.bufferSize > Tvn_audiodriver::MAX_BUFFERSIZE)
            fAudiodriver.bufferSize = Tvn_audiodriver::boundedBufferSize(fAudiodriver.bufferSize);
    }
}

Tvn_audiodriver_debug::Tvn_audiodriver_debug() {
    vn_utils::put(1, "Tvn_audiodriver_debug.create...");
    open = false;
    cycle = std::make_unique<TCycleThread>(*this);
    vn_utils::put(1, "Tvn_audiodriver_debug.create...OK");
}

Tvn_audiodriver_debug::~Tvn_audiodriver_debug() {
    vn_utils::put(1, "Tvn_audiodriver_debug.destroy...");
    cycle->thread_.terminate();
    cycle->thread_.join();
    vn_utils::put(1, "Tvn_audiodriver_debug.destroyed.");
}

void Tvn_audiodriver_debug::openDriver(std::int32_t index, std::int32_t new_bufferSize,
                                       Taudiodriver_callback callback) {
    (void)index;
    vn_utils::put(1, "Tvn_audiodriver_debug.openDriver()");
    // The thread reads the buffer size: change it only while it is paused.
    cycle->thread_.suspend();
    bufferSize = boundedBufferSize(new_bufferSize);
    cycle->bufferDone.store(callback, std::memory_order_release);
    cycle->thread_.resume();
    vn_utils::put(1, "Tvn_audiodriver_debug.openDriver(): Debug thread is running!");
    open = true;
}

void Tvn_audiodriver_debug::closeDriver() {
    vn_utils::put(1, "Tvn_audiodriver_debug.closeDriver()");
    open = false;
    cycle->thread_.suspend();
}

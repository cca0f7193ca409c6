// The debug driver: no sound device; a timer thread asks for buffers at about
// real-time pace and discards them.
#pragma once

#include "vn_audiodriver.h"
#include "vn_thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Tvn_audiodriver_debug;

// The debug driver's timer thread: created suspended, running while the driver
// is open, paused while it is closed.
class TCycleThread {
public:
    explicit TCycleThread(Tvn_audiodriver_debug& driver);

    Tvn_audiodriver_debug& fAudiodriver;
    std::atomic<Taudiodriver_callback> bufferDone{nullptr};

    // Milliseconds between two buffers: 1000 div (44100 div (bufferSize + 1)),
    // at least 1 (4096 frames: 100 ms, 2048 frames: 47 ms).
    static std::int32_t pacingMilliseconds(std::int32_t bufferSize);

private:
    friend class Tvn_audiodriver_debug;
    void execute(vn_thread::Thread& self);

    TstaticFloatBuffer buffer_{};
    vn_thread::Thread thread_; // last: joined before the rest goes
};

class Tvn_audiodriver_debug : public Tvn_audiodriver {
public:
    std::unique_ptr<TCycleThread> cycle;

    Tvn_audiodriver_debug();
    ~Tvn_audiodriver_debug() override;

    // The index is not used.
    void openDriver(std::int32_t index, std::int32_t new_bufferSize, Taudiodriver_callback callback) override;
    // Returns once the thread no longer calls the callback.
    void closeDriver() override;
};

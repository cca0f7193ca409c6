// Parameter values on their way from the GUI (sliders, the editors, live MIDI)
// to the driver's thread. Sending neither allocates nor waits; the holder of the
// song's lock applies the waiting values in order, the driver's thread at the
// start of each buffer. So a slider drag never makes the driver find the lock
// busy and render silence.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class Tvn_machine;
class Tvn_song;

// One value for parameter (group, voice, index) of a machine; with tick, the
// machine's tick follows, so that it takes the value at once.
struct Tvn_paramChange {
    Tvn_machine* machine = nullptr;
    std::uint8_t group = 0;
    std::uint8_t voice = 0;
    std::uint8_t index = 0;
    bool tick = false;
    std::int32_t value = 0;
};

// A bounded queue (after D. Vyukov): any thread pushes, one thread at a time
// (the holder of the song's lock) pops.
class Tvn_paramQueue {
public:
    static constexpr std::size_t SLOTS = 1024;

    Tvn_paramQueue();
    Tvn_paramQueue(const Tvn_paramQueue&) = delete;
    Tvn_paramQueue& operator=(const Tvn_paramQueue&) = delete;

    // False when the queue is full.
    bool push(const Tvn_paramChange& change) noexcept;
    // The oldest value, or false when none waits.
    bool pop(Tvn_paramChange& change) noexcept;
    // Whether values wait (any thread; a hint that may be old when it arrives).
    bool waiting() const noexcept;

private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        Tvn_paramChange change;
    };
    std::array<Slot, SLOTS> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

namespace vn_param_queue {

// Sets a parameter of a machine: queued for the driver's thread while its song
// is the program's song and renders and the driver calls back
// (vn_render::driverCallsBack). Otherwise, or when the queue is full, the
// value is applied at once (after those waiting) under the song's lock: no
// buffer is rendered meanwhile that could fall silent. A machine without a song
// is set directly.
void sendParam(Tvn_machine& machine, std::uint8_t group, std::uint8_t voice, std::uint8_t index,
               std::int32_t value, bool tick = false);

// Applies every waiting value in order; the caller holds the song's lock. A
// value for a machine that is no longer in the song is dropped.
void applyPending(Tvn_song& song);

// applyPending under the song's lock, when values wait: before the song is
// written or compared, and where its rendering stops. Not on the driver's thread.
void applyWaiting(Tvn_song& song);

} // namespace vn_param_queue

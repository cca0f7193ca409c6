// Parameter values on their way from the GUI (sliders, the editors, live MIDI)
// to the driver's thread. Sending neither allocates nor waits; the holder of the
// song's lock applies the waiting values in order, the driver's thread at the
// start of each buffer. So a slider drag never makes the driver find the lock
// busy and render silence.
#pragma once

#include "vn_bounded_queue.h"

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

// Any thread pushes, one thread at a time (the holder of the song's lock) pops.
using Tvn_paramQueue = Tvn_boundedQueue<Tvn_paramChange, 1024>;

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

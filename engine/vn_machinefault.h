// Reports of faults that hosted machines raise on the audio driver's thread. The
// thread that meets the fault queues the report without allocating or waiting;
// a reporting thread of its own hands it to vn_utils::put, so that a report that
// waits for the user (level 66) never holds up the sound.
#pragma once

#include <cstdint>
#include <string_view>

namespace vn_machinefault {

// Starts the reporting thread, once per process. Called where machines are
// made, before anything renders.
void start();

// Queues a report; any thread, no allocation, no waiting. Without start() or
// with the queue full the report is dropped.
void post(std::uint8_t level, std::string_view text) noexcept;

// Reports what is queued on the calling thread (an offline render at its end).
void flush();

} // namespace vn_machinefault

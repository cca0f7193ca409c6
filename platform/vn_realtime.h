// Threads that must never wait (the audio driver's while it renders). The mark
// lives here, process-wide, so that plug-ins loaded at run time see it too, and
// so does the way such a thread's reports reach the program's log.
#pragma once

#include <cstdint>
#include <string_view>

namespace vn_realtime {

// The calling thread must not wait from enter to the matching leave (nested
// pairs count).
void enter() noexcept;
void leave() noexcept;
bool onRealtimeThread() noexcept;

// Queues a report for the program's log without allocating or waiting.
using ReportHandler = void (*)(std::uint8_t level, std::string_view text) noexcept;

// Sends text through the installed handler; without one the report is lost
// (nothing on such a thread may write or wait).
void report(std::uint8_t level, std::string_view text) noexcept;

// Installs the handler (the program's log does); nullptr removes it. The
// handler installed before is returned.
ReportHandler setReportHandler(ReportHandler handler) noexcept;

} // namespace vn_realtime

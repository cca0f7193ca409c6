// The socket's reports: trace text on standard output and message boxes through
// the platform's process-wide handler.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace vn_socket_trace {

inline constexpr int MB_ICONINFORMATION = 0x40;

// printf-style text to standard output, as it is (no line break added),
// through the process's vn_stdout handler.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style text as a string (message box texts).
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatList(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// A modal message box with an OK button.
void box(const std::string& text, const char* caption, int flags = 0);

// Which of a machine's boxes were reported from the driver's thread.
class ReportedOnce {
public:
    // True the first time for each flag (0 to 31).
    bool first(unsigned flag) noexcept {
        const std::uint32_t bit = 1u << flag;
        return (flags_.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }

private:
    std::atomic<std::uint32_t> flags_{0};
};

// A box with the printf-style text where the thread may wait for it. On the
// driver's thread nothing waits: the text, cut at its first line break and
// headed "socket: [machine] ", goes to the program's log as a report, once per
// flag of once.
void boxOrReport(ReportedOnce& once, unsigned flag, const char* machine, const char* caption,
                 const char* format, ...) __attribute__((format(printf, 5, 6)));

} // namespace vn_socket_trace

// The socket's reports: trace text on standard output and message boxes through
// the platform's process-wide handler.
#pragma once

#include <string>

namespace vn_socket_trace {

inline constexpr int MB_ICONINFORMATION = 0x40;

// printf-style text to standard output, as it is (no line break added),
// through the process's vn_stdout handler.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style text as a string (message box texts).
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A modal message box with an OK button.
void box(const std::string& text, const char* caption, int flags = 0);

} // namespace vn_socket_trace

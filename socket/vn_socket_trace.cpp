/*
 * Formats trace and message-box text printf-style. print formats into a stack buffer and allocates
 * only when a line is longer than 1024 bytes. boxOrReport's branch for the driver's thread formats
 * into a fixed buffer and never allocates. The other paths build strings.
 */
#include "vn_socket_trace.h"

#include "vn_messagebox.h"
#include "vn_realtime.h"
#include "vn_stdout.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vn_socket_trace {

void print(const char* format, ...) {
    // Formatted on the stack: the driver's thread prints here (one line per
    // parameter change) and must not allocate.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and keeps
    // arguments for a second pass if the line is too long.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        vn_stdout::print(std::string_view(line, static_cast<std::size_t>(length)));
    } else if (length > 0) {
        // A longer line is formatted again into a string of exactly length + 1 bytes; a negative
        // length prints nothing.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
        vn_stdout::print(text);
    }
    va_end(arguments);
}

std::string formatList(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    // A null buffer of size 0 only measures the length; an empty or failed format gives an empty
    // string.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
    }
    return text;
}

std::string format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatList(format, arguments);
    va_end(arguments);
    return text;
}

void box(const std::string& text, const char* caption, int flags) {
    vn_messagebox::show(text, caption, vn_messagebox::MB_OK | flags);
}

void boxOrReport(ReportedOnce& once, unsigned flag, const char* machine, const char* caption,
                 const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Off the driver's thread, the box is shown every time; once is consulted only on the driver's
    // thread.
    if (!vn_realtime::onRealtimeThread()) {
        box(formatList(format, arguments), caption);
    } else if (once.first(flag)) {
        // Formatted on the stack: the driver's thread must not allocate.
        char text[512];
        const int head = std::snprintf(text, sizeof text, "socket: [%s] ", machine ? machine : "");
        // snprintf returns the untruncated length, so it is clamped to 511 to leave room for the
        // terminator.
        std::size_t length =
            std::clamp<std::size_t>(head > 0 ? static_cast<std::size_t>(head) : 0, 0, sizeof text - 1);
        std::vsnprintf(text + length, sizeof text - length, format, arguments);
        // Keeps the text only up to its first CR or LF.
        length += std::strcspn(text + length, "\r\n");
        vn_realtime::report(66, std::string_view(text, length));
    }
    va_end(arguments);
}

} // namespace vn_socket_trace

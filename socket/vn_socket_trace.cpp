#include "vn_socket_trace.h"

#include "vn_messagebox.h"
#include "vn_stdout.h"

#include <cstdarg>
#include <cstdio>

namespace vn_socket_trace {

void print(const char* format, ...) {
    // Formatted on the stack: the driver's thread prints here (one line per
    // parameter change) and must not allocate.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        vn_stdout::print(std::string_view(line, static_cast<std::size_t>(length)));
    } else if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
        vn_stdout::print(text);
    }
    va_end(arguments);
}

std::string format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(arguments);
    return text;
}

void box(const std::string& text, const char* caption, int flags) {
    vn_messagebox::show(text, caption, vn_messagebox::MB_OK | flags);
}

} // namespace vn_socket_trace

// Process-wide standard output for text printed as it is (the socket's trace).
// The program's log installs a handler that keeps a real-time thread's text out
// of I/O; without one, the text is written and flushed at once.
#pragma once

#include <string_view>

namespace vn_stdout {

using Handler = void (*)(std::string_view text);

// Prints text through the current handler.
void print(std::string_view text);

// The default handler: writes text to stdout and flushes it.
void writeNow(std::string_view text);

// Installs a handler; nullptr restores the default one.
void setHandler(Handler handler);

} // namespace vn_stdout

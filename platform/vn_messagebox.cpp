/*
 * Sends every message through one handler held in an atomic pointer, so show() on any thread uses
 * whichever handler setHandler() stored last; the default one ignores flags and writes "caption:
 * text" to stderr.
 */
#include "vn_messagebox.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vn_messagebox {
namespace {

int printToStderr(std::string_view text, std::string_view caption, int /*flags*/) {
    std::string line;
    line.reserve(caption.size() + text.size() + 4);
    line.append(caption).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return IDOK;
}

std::atomic<Handler> current{printToStderr};

} // namespace

int show(std::string_view text, std::string_view caption, int flags) {
    return current.load(std::memory_order_acquire)(text, caption, flags);
}

void setHandler(Handler handler) {
    current.store(handler ? handler : printToStderr, std::memory_order_release);
}

} // namespace vn_messagebox

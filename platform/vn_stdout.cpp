/*
 * Sends printed text through one atomically swapped function pointer, so setHandler and print may
 * run concurrently without a lock.
 */
#include "vn_stdout.h"

#include <atomic>
#include <cstdio>

namespace vn_stdout {
namespace {
std::atomic<Handler> current{writeNow};
} // namespace

void writeNow(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print(std::string_view text) {
    current.load(std::memory_order_acquire)(text);
}

void setHandler(Handler handler) {
    // Null falls back to writeNow, so print always has a handler to call.
    current.store(handler ? handler : writeNow, std::memory_order_release);
}

} // namespace vn_stdout

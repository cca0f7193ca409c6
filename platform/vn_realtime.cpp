#include "vn_realtime.h"

#include <atomic>

namespace vn_realtime {
namespace {
// Initial-exec: reading it never allocates, also on a thread's first call.
thread_local int depth __attribute__((tls_model("initial-exec"))) = 0;
std::atomic<ReportHandler> handler{nullptr};
} // namespace

void enter() noexcept {
    ++depth;
}

void leave() noexcept {
    --depth;
}

bool onRealtimeThread() noexcept {
    return depth > 0;
}

void report(std::uint8_t level, std::string_view text) noexcept {
    if (ReportHandler current = handler.load(std::memory_order_acquire))
        current(level, text);
}

ReportHandler setReportHandler(ReportHandler newHandler) noexcept {
    return handler.exchange(newHandler, std::memory_order_acq_rel);
}

} // namespace vn_realtime

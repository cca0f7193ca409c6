#include "vn_machinefault.h"

#include "vn_utils.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vn_machinefault {
namespace {

struct Reporter {
    vn_utils::TlogRing ring;
    std::mutex reading; // one reader at a time takes lines out of the ring
    std::atomic<std::uint32_t> posted{0};
};

// Never destroyed: the reporting thread lives until the process ends.
std::atomic<Reporter*> reporter{nullptr};
std::once_flag started;

void reportWaiting(Reporter& r) {
    std::vector<std::pair<std::uint8_t, std::string>> lines;
    {
        std::lock_guard lock(r.reading);
        std::uint8_t level = 0;
        std::string text;
        while (r.ring.pop(level, text))
            lines.emplace_back(level, std::move(text));
    }
    // Outside the lock: a report may wait for the user.
    for (const auto& [level, text] : lines)
        vn_utils::put(level, text);
}

void run(Reporter* r) {
    for (;;) {
        const std::uint32_t seen = r->posted.load(std::memory_order_acquire);
        try {
            reportWaiting(*r);
        } catch (...) {
            // A failing sink must not end the reporting thread.
        }
        r->posted.wait(seen, std::memory_order_acquire);
    }
}

} // namespace

void start() {
    std::call_once(started, [] {
        auto* r = new Reporter();
        std::thread(run, r).detach();
        reporter.store(r, std::memory_order_release);
    });
}

void post(std::uint8_t level, std::string_view text) noexcept {
    Reporter* r = reporter.load(std::memory_order_acquire);
    if (!r || !r->ring.push(level, text))
        return;
    r->posted.fetch_add(1, std::memory_order_release);
    r->posted.notify_one();
}

void flush() {
    if (Reporter* r = reporter.load(std::memory_order_acquire))
        reportWaiting(*r);
}

} // namespace vn_machinefault

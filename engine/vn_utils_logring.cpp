// The log ring: a bounded queue after D. Vyukov. Each slot's sequence says whose
// turn it is: equal to a writer's ticket, the slot is free for that writer; one
// more than a reader's ticket, it holds that reader's line.
#include "vn_utils.h"

#include <algorithm>

namespace vn_utils {

TlogRing::TlogRing() {
    for (std::size_t i = 0; i < LINES; ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool TlogRing::push(std::uint8_t level, std::string_view text, Kind kind) noexcept {
    std::uint64_t ticket = head_.load(std::memory_order_relaxed);
    for (;;) {
        // The reader's position may be behind: the ring then counts fuller than it is.
        if (kind != Kind::report && ticket - tail_.load(std::memory_order_relaxed) >= LINES - REPORT_SLOTS) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Slot& slot = slots_[ticket % LINES];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == ticket) {
            if (head_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) {
                slot.level = level;
                slot.kind = kind;
                slot.length = static_cast<std::uint32_t>(std::min(text.size(), LINE_SIZE));
                std::copy_n(text.data(), slot.length, slot.text.data());
                slot.sequence.store(ticket + 1, std::memory_order_release);
                return true;
            }
        } else if (sequence < ticket) {
            dropped_.fetch_add(1, std::memory_order_relaxed); // full
            return false;
        } else {
            ticket = head_.load(std::memory_order_relaxed);
        }
    }
}

bool TlogRing::pop(std::uint8_t& level, std::string& text) {
    Kind kind = Kind::line;
    return pop(level, text, kind);
}

bool TlogRing::pop(std::uint8_t& level, std::string& text, Kind& kind) {
    const std::uint64_t ticket = tail_.load(std::memory_order_relaxed);
    Slot& slot = slots_[ticket % LINES];
    if (slot.sequence.load(std::memory_order_acquire) != ticket + 1)
        return false;
    level = slot.level;
    kind = slot.kind;
    text.assign(slot.text.data(), slot.length);
    tail_.store(ticket + 1, std::memory_order_relaxed);
    slot.sequence.store(ticket + LINES, std::memory_order_release);
    return true;
}

std::uint64_t TlogRing::takeDropped() noexcept {
    return dropped_.exchange(0, std::memory_order_relaxed);
}

} // namespace vn_utils

#include "vn_realtime_ticks.h"

#include <algorithm>

namespace {

// How often a reader tries an entry that a writer is rewriting before it gives up.
constexpr int READ_ATTEMPTS = 1000;

} // namespace

Tvn_realtimeTicks::Tvn_realtimeTicks(std::recursive_mutex& writerLock)
    : writerLock_(writerLock), entries_(std::make_unique<Entry[]>(CAPACITY)),
      times_(std::make_unique<std::int64_t[]>(CAPACITY)),
      groupOldest_(std::make_unique<std::int64_t[]>(GROUPS)) {}

void Tvn_realtimeTicks::write(Entry& slot, const tvn_realtime_tick& entry) {
    // Each field is stored with release, so a reader that sees a new field
    // also sees the odd sequence stored before it (no fences: ThreadSanitizer
    // does not model them, and on x86 these are plain stores).
    const std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    slot.time.store(entry.TIME, std::memory_order_release);
    slot.tick.store(entry.TICK, std::memory_order_release);
    slot.posInBuf.store(entry.POSINBUF, std::memory_order_release);
    slot.vu.store(entry.VU, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

void Tvn_realtimeTicks::store(std::size_t slot, const tvn_realtime_tick& entry, std::size_t used) {
    times_[slot] = entry.TIME;
    const std::size_t first = slot / GROUP * GROUP;
    const std::size_t last = std::min(first + GROUP, used);
    std::int64_t oldest = times_[first];
    for (std::size_t i = first + 1; i < last; ++i)
        oldest = std::min(oldest, times_[i]);
    groupOldest_[slot / GROUP] = oldest;
    write(entries_[slot], entry);
}

void Tvn_realtimeTicks::add(const tvn_realtime_tick& entry, std::int64_t stamp) {
    const std::size_t used = size_.load(std::memory_order_relaxed);
    const std::size_t groups = (used + GROUP - 1) / GROUP;
    // The first entry older than REUSE_AFTER lies in the first group whose oldest is.
    for (std::size_t g = 0; g < groups; ++g) {
        if (groupOldest_[g] + REUSE_AFTER >= stamp)
            continue;
        const std::size_t last = std::min((g + 1) * GROUP, used);
        for (std::size_t i = g * GROUP; i < last; ++i) {
            if (times_[i] + REUSE_AFTER < stamp) {
                store(i, entry, used);
                return;
            }
        }
    }
    if (used < CAPACITY) {
        store(used, entry, used + 1);
        size_.store(used + 1, std::memory_order_release);
        return;
    }
    // Full: the oldest entry, the first among equal times.
    std::size_t group = 0;
    for (std::size_t g = 1; g < GROUPS; ++g)
        if (groupOldest_[g] < groupOldest_[group])
            group = g;
    std::size_t slot = group * GROUP;
    while (times_[slot] != groupOldest_[group])
        ++slot;
    store(slot, entry, used);
}

void Tvn_realtimeTicks::reset() {
    std::lock_guard lock(writerLock_);
    size_.store(0, std::memory_order_release);
}

std::size_t Tvn_realtimeTicks::size() const {
    return size_.load(std::memory_order_acquire);
}

bool Tvn_realtimeTicks::read(std::size_t index, tvn_realtime_tick& entry) const {
    if (index >= size())
        return false;
    const Entry& slot = entries_[index];
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        // Acquire on each field keeps the second sequence load after them.
        tvn_realtime_tick copy;
        copy.TIME = slot.time.load(std::memory_order_acquire);
        copy.TICK = slot.tick.load(std::memory_order_acquire);
        copy.POSINBUF = slot.posInBuf.load(std::memory_order_acquire);
        copy.VU = slot.vu.load(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) == before) {
            entry = copy;
            return true;
        }
    }
    return false;
}

bool Tvn_realtimeTicks::find(std::int64_t time, tvn_realtime_tick& result) const {
    const std::size_t used = size();
    bool found = false;
    std::int64_t bestDiff = SEARCH_WINDOW;
    tvn_realtime_tick entry;
    for (std::size_t i = 0; i < used; ++i) {
        if (!read(i, entry) || entry.TIME > time)
            continue;
        const std::int64_t diff = time - entry.TIME;
        if (diff < bestDiff) {
            result = entry;
            bestDiff = diff;
            found = true;
            if (diff < 1)
                break;
        }
    }
    return found;
}

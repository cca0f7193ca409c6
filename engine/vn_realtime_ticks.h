// The realtime-tick log: when each point of the song becomes audible. Threads
// holding the song's lock write it (the render loop, jumps from the front end);
// the GUI reads it without a lock. Its entries live in one fixed block that is
// never reallocated, and each entry is guarded by a sequence counter so that a
// reader gets either a whole old or a whole new entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// One entry of the log.
struct tvn_realtime_tick {
    std::int64_t TIME = 0; // milliseconds: when this point becomes audible
    std::uint32_t TICK = 0;
    std::int32_t POSINBUF = 0;
    float VU = 0;
};

class Tvn_realtimeTicks {
public:
    static constexpr std::size_t CAPACITY = 4096;
    // An entry this much older than the current buffer's start is reused.
    static constexpr std::int64_t REUSE_AFTER = 2000;
    // getRealtimeTick looks back at most this far.
    static constexpr std::int64_t SEARCH_WINDOW = 60000;

    // writerLock: the lock that every writer holds (the song's lock).
    explicit Tvn_realtimeTicks(std::recursive_mutex& writerLock);
    Tvn_realtimeTicks(const Tvn_realtimeTicks&) = delete;
    Tvn_realtimeTicks& operator=(const Tvn_realtimeTicks&) = delete;

    // ---- Writers (holding the writer lock) ----

    // Stores entry in the first slot older than REUSE_AFTER before stamp; when
    // there is none the log grows by one, and when it is full the oldest entry
    // (the first among equal times) is replaced.
    void add(const tvn_realtime_tick& entry, std::int64_t stamp);
    // Empties the log; takes the writer lock itself.
    void reset();

    // ---- Readers (any thread, no lock) ----

    std::size_t size() const;
    // A consistent copy of the entry at index; false when index is not below
    // size() or the entry is being rewritten for longer than a reader waits.
    bool read(std::size_t index, tvn_realtime_tick& entry) const;
    // The latest entry not after time and less than SEARCH_WINDOW before it; among
    // entries of the same time the first in the log wins. False when none.
    bool find(std::int64_t time, tvn_realtime_tick& result) const;

private:
    struct Entry {
        std::atomic<std::uint32_t> sequence{0}; // odd while being written
        std::atomic<std::int64_t> time{0};
        std::atomic<std::uint32_t> tick{0};
        std::atomic<std::int32_t> posInBuf{0};
        std::atomic<float> vu{0};
    };

    // The writers' search works on a copy of the times kept in groups with their
    // smallest time, so that it looks at a few groups rather than every entry.
    static constexpr std::size_t GROUP = 64;
    static constexpr std::size_t GROUPS = CAPACITY / GROUP;
    static_assert(CAPACITY % GROUP == 0);

    void write(Entry& slot, const tvn_realtime_tick& entry);
    void store(std::size_t slot, const tvn_realtime_tick& entry, std::size_t used);

    std::recursive_mutex& writerLock_;
    std::unique_ptr<Entry[]> entries_;
    // Touched only under the writer lock.
    std::unique_ptr<std::int64_t[]> times_;
    std::unique_ptr<std::int64_t[]> groupOldest_;
    std::atomic<std::size_t> size_{0};
};

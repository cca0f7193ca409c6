// A bounded queue (after D. Vyukov) for threads that must not wait: pushing
// neither allocates nor blocks, and any thread may push; one thread at a time
// pops. Each slot's sequence says whose turn it is: equal to a writer's ticket,
// the slot is free for that writer; one more than a reader's ticket, it holds
// that reader's item.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename Item, std::size_t Slots>
class Tvn_boundedQueue {
public:
    static constexpr std::size_t SLOTS = Slots;

    Tvn_boundedQueue() {
        for (std::size_t i = 0; i < SLOTS; ++i)
            slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    Tvn_boundedQueue(const Tvn_boundedQueue&) = delete;
    Tvn_boundedQueue& operator=(const Tvn_boundedQueue&) = delete;

    // Any thread: write(item), which must not throw, fills the slot taken for
    // the next item. False, without calling write, when the queue is full, or
    // when at least limit items wait (the reader's position may be behind: the
    // queue then counts fuller than it is).
    template <typename Write>
    bool pushWith(Write write, std::size_t limit = SLOTS) noexcept {
        std::uint64_t ticket = head_.load(std::memory_order_relaxed);
        for (;;) {
            if (limit < SLOTS && ticket - tail_.load(std::memory_order_relaxed) >= limit)
                return false;
            Slot& slot = slots_[ticket % SLOTS];
            const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
            if (sequence == ticket) {
                if (head_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) {
                    write(slot.item);
                    slot.sequence.store(ticket + 1, std::memory_order_release);
                    return true;
                }
            } else if (sequence < ticket) {
                return false; // full
            } else {
                ticket = head_.load(std::memory_order_relaxed);
            }
        }
    }
    bool push(const Item& item) noexcept {
        static_assert(std::is_nothrow_copy_assignable_v<Item>);
        return pushWith([&item](Item& slot) { slot = item; });
    }

    // The reader: read(item) takes the oldest item; false when none waits.
    // When read throws, the item stays.
    template <typename Read>
    bool popWith(Read read) {
        const std::uint64_t ticket = tail_.load(std::memory_order_relaxed);
        Slot& slot = slots_[ticket % SLOTS];
        if (slot.sequence.load(std::memory_order_acquire) != ticket + 1)
            return false;
        read(static_cast<const Item&>(slot.item));
        tail_.store(ticket + 1, std::memory_order_relaxed);
        slot.sequence.store(ticket + SLOTS, std::memory_order_release);
        return true;
    }
    bool pop(Item& item) noexcept {
        static_assert(std::is_nothrow_copy_assignable_v<Item>);
        return popWith([&item](const Item& slot) { item = slot; });
    }

    // Whether items wait (any thread; a hint that may be old when it arrives).
    bool waiting() const noexcept {
        return head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_relaxed);
    }

private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        Item item{};
    };
    std::array<Slot, SLOTS> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // the next item written
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // the next item read
};

// The parameter queue: each slot's sequence says whose turn it is, as in the
// log ring: equal to a writer's ticket, the slot is free for that writer; one
// more than a reader's ticket, it holds that reader's value.
#include "vn_param_queue.h"

#include "vn_atomic.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_lock.h"

#include <algorithm>
#include <mutex>

Tvn_paramQueue::Tvn_paramQueue() {
    for (std::size_t i = 0; i < SLOTS; ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool Tvn_paramQueue::push(const Tvn_paramChange& change) noexcept {
    std::uint64_t ticket = head_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[ticket % SLOTS];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == ticket) {
            if (head_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) {
                slot.change = change;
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

bool Tvn_paramQueue::pop(Tvn_paramChange& change) noexcept {
    const std::uint64_t ticket = tail_.load(std::memory_order_relaxed);
    Slot& slot = slots_[ticket % SLOTS];
    if (slot.sequence.load(std::memory_order_acquire) != ticket + 1)
        return false;
    change = slot.change;
    tail_.store(ticket + 1, std::memory_order_relaxed);
    slot.sequence.store(ticket + SLOTS, std::memory_order_release);
    return true;
}

bool Tvn_paramQueue::waiting() const noexcept {
    return head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_relaxed);
}

namespace {

bool inSong(const Tvn_song& song, const Tvn_machine* machine) {
    const Tvn_machines& machines = *song.MACHINES;
    const std::size_t count = std::min<std::size_t>(machines.NUM, machines.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        if (machines.ITEM[i].get() == machine)
            return true;
    return false;
}

void apply(const Tvn_paramChange& change) {
    Tvn_machine& machine = *change.machine;
    machine.setParam(change.group, change.voice, change.index, change.value);
    if (change.tick)
        machine.gotoTick_after(0);
}

} // namespace

void vn_param_queue::sendParam(Tvn_machine& machine, std::uint8_t group, std::uint8_t voice,
                               std::uint8_t index, std::int32_t value, bool tick) {
    const Tvn_paramChange change{&machine, group, voice, index, tick, value};
    Tvn_song* song = machine.SONG;
    if (!song) {
        apply(change);
        return;
    }
    // The driver's thread applies the value with its next buffer; a driver that
    // does not call back takes none.
    if (vn_render::programSong() == song && loadRelaxed(song->HOSTINFO.RENDER) &&
        vn_render::driverCallsBack(*song) && song->PARAMQUEUE.push(change))
        return;
    const Tvn_songLock lock(*song);
    applyPending(*song);
    apply(change);
}

void vn_param_queue::applyWaiting(Tvn_song& song) {
    if (!song.PARAMQUEUE.waiting())
        return;
    const Tvn_songLock lock(song);
    applyPending(song);
}

void vn_param_queue::applyPending(Tvn_song& song) {
    Tvn_paramChange change;
    while (song.PARAMQUEUE.pop(change))
        if (change.machine && inSong(song, change.machine))
            apply(change);
}

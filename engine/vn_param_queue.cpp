/*
 * Routes a parameter value either into the song's bounded queue, for the driver's thread to apply
 * at its next buffer, or straight to the machine under the song's lock. In the second case the
 * queue is drained first, so values reach a machine in the order they were sent. Values popped
 * from the queue are checked against the song's current machine list before they are applied.
 */
#include "vn_param_queue.h"

#include "vn_atomic.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_lock.h"

#include <algorithm>
#include <mutex>

namespace {

// A linear search of the machine slots, bounded by the smaller of NUM and ITEM's size, so a
// disagreement between the two cannot read past the vector.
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
    // Draining first keeps the order: a value queued earlier must not land after, and overwrite,
    // this newer one.
    applyPending(*song);
    apply(change);
}

void vn_param_queue::applyWaiting(Tvn_song& song) {
    // An unlocked look at the queue, so callers pay for the song's lock only when values are
    // waiting.
    if (!song.PARAMQUEUE.waiting())
        return;
    const Tvn_songLock lock(song);
    applyPending(song);
}

void vn_param_queue::applyPending(Tvn_song& song) {
    // A change whose machine is null or has left the song is popped and dropped, so it is never
    // applied to a machine that may already be gone.
    Tvn_paramChange change;
    while (song.PARAMQUEUE.pop(change))
        if (change.machine && inSong(song, change.machine))
            apply(change);
}

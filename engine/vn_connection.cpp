/*
 * Keeps the connections stored at one target machine: ITEM owns them and NUM counts them, and
 * every change is made under the song lock taken on that machine. Add reuses an audio connection
 * from the same source, while Append always adds a new one; neither touches the machine's
 * patterns. Removal moves the last connection into the freed slot, so the indexes of other
 * connections can change. Remove also has the patterns move their per-connection value sets the
 * same way, while Del leaves the patterns to its caller.
 */
#include "vn_connection.h"

#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <mutex>

// ---- Tvn_connection ------------------------------------------------------------

Tvn_connection::Tvn_connection(Tvn_machine* parentMachine) : MACHINE(parentMachine) {
    vn_utils::put(2, "vn_connection.create()");
}

Tvn_connection::~Tvn_connection() {
    vn_utils::put(2, "vn_connection.destroy()");
}

// ---- Tvn_connections -----------------------------------------------------------

Tvn_connections::Tvn_connections(Tvn_machine* parentMachine) : MACHINE(parentMachine) {}

Tvn_connection* Tvn_connections::Add(std::int32_t fromMachine) {
    const Tvn_songLock lock(*MACHINE);
    Tvn_connection* found = nullptr;
    // The scan keeps the highest-index audio match and skips parameter links from the same
    // machine, so Add never returns a link.
    for (std::int32_t i = 0; i < NUM; ++i) {
        Tvn_connection* connection = ITEM[static_cast<std::size_t>(i)].get();
        if (connection->TYP == 0 && connection->FROMMACHINE == fromMachine)
            found = connection;
    }
    if (found) {
        vn_utils::put(6, "connection already exists!");
        return found;
    }
    return Append(fromMachine);
}

// TYP stays at its default 0; addLink sets it to 1 afterwards.
Tvn_connection* Tvn_connections::Append(std::int32_t fromMachine) {
    const Tvn_songLock lock(*MACHINE);
    auto connection = std::make_unique<Tvn_connection>(MACHINE);
    connection->FROMMACHINE = fromMachine;
    Tvn_connection* result = connection.get();
    ITEM.push_back(std::move(connection));
    ++NUM;
    return result;
}

// The scan keeps the highest index from fromMachine, whatever its type. Example: with NUM 3 and a
// match at 0 only, the connection at 2 moves into slot 0 and NUM becomes 2.
void Tvn_connections::Del(std::int32_t fromMachine) {
    const Tvn_songLock lock(*MACHINE);
    std::int32_t found = -1;
    for (std::int32_t i = 0; i < NUM; ++i)
        if (ITEM[static_cast<std::size_t>(i)]->FROMMACHINE == fromMachine)
            found = i;
    if (found < 0)
        return;
    const auto slot = static_cast<std::size_t>(found);
    const auto last = static_cast<std::size_t>(NUM - 1);
    if (slot != last)
        ITEM[slot] = std::move(ITEM[last]);
    ITEM.pop_back();
    NUM = static_cast<std::int32_t>(last);
}

// The index is checked before the patterns are touched, so a bad index leaves everything as it
// was.
void Tvn_connections::Remove(std::int32_t index) {
    const Tvn_songLock lock(*MACHINE);
    if (index < 0 || index >= NUM)
        throw ERangeError();
    Tvn_patterns* patterns = MACHINE ? MACHINE->PATTERNS.get() : nullptr;
    if (patterns) {
        // Every pattern holds one set per connection before the move, so that the
        // last set is the last connection's.
        patterns->UpdateNumVoicesInGroup(0);
        patterns->RemoveConnection(index);
    }
    const auto slot = static_cast<std::size_t>(index);
    const auto last = static_cast<std::size_t>(NUM - 1);
    if (slot != last)
        ITEM[slot] = std::move(ITEM[last]);
    ITEM.pop_back();
    NUM = static_cast<std::int32_t>(last);
}

void Tvn_connections::RemoveAllFrom(std::int32_t fromMachine) {
    const Tvn_songLock lock(*MACHINE);
    // From the end: the connection moved into a freed slot has been looked at.
    for (std::int32_t i = NUM - 1; i >= 0; --i)
        if (ITEM[static_cast<std::size_t>(i)]->FROMMACHINE == fromMachine)
            Remove(i);
}

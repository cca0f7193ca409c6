/*
 * Keeps the song's list of machines: ITEM holds them and NUM counts them. Each connection names
 * its source machine by its index in this list (FROMMACHINE). Adding appends at the end under the
 * song's lock. Swap and Del move machines between slots, so both rewrite those indices to keep
 * every connection on the same source machine.
 */
#include "vn_machines.h"

#include "vn_errors.h"
#include "vn_param_queue.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <cmath>
#include <mutex>
#include <numbers>

Tvn_machines::Tvn_machines(Tvn_song* parentSong) : SONG(parentSong) {}

Tvn_machines::~Tvn_machines() {
    // Machines hold pointers to each other only by index; free the last first.
    while (!ITEM.empty())
        ITEM.pop_back();
}

// True when NUM has reached vn_song::MACHINES_MAX. In that case it also reports, at level 66, that
// this library is not added.
bool Tvn_machines::full(const std::string& dllFullName) const {
    if (NUM < vn_song::MACHINES_MAX)
        return false;
    vn_utils::put(66, "The song holds " + std::to_string(vn_song::MACHINES_MAX) +
                          " machines, the most a song can hold: [" + dllFullName + "] is not added.");
    return true;
}

Tvn_machine* Tvn_machines::append(std::unique_ptr<Tvn_machine> machine) {
    // The lock makes the new entry and the raised count appear together to anything else holding
    // the song's lock.
    const Tvn_songLock lock(*SONG);
    ITEM.push_back(std::move(machine));
    NUM = vn_errors::checkedNarrow<std::uint16_t>(std::int64_t{NUM} + 1);
    return ITEM.back().get();
}

Tvn_machine* Tvn_machines::Add(std::uint8_t typ, const std::string& dllFullName, bool libraryAllowed) {
    if (full(dllFullName))
        return nullptr;
    vn_utils::put(0, "Tvn_machines.Add(" + std::to_string(typ) + ", [" + dllFullName + "]) {");
    auto machine = std::make_unique<Tvn_machine>(SONG, typ, dllFullName, 0, nullptr, libraryAllowed);
    // New machines go on an ellipse 0.6 wide and 0.45 high, each one about 0.857 radians further
    // round than the last. The first (NUM 0) lands at X 0, Y 0.45. The second lands at about X
    // -0.453, Y 0.295.
    const float angle = static_cast<float>(-(2.0 * std::numbers::pi / 7.33333) * NUM);
    machine->X = static_cast<float>(0.6 * std::sin(angle));
    machine->Y = static_cast<float>(0.6 * std::cos(angle) * 0.75);
    // The colour number joins type and position. For example, typ 1 with NUM 3 gives 259.
    machine->COL = vn_machine::GetColor(typ * 256 + NUM);
    Tvn_machine* result = append(std::move(machine));
    vn_utils::put(0, "} Tvn_machines.Add");
    return result;
}

// Unlike Add, the position comes from the caller and the library is always treated as allowed. The
// machine's saved data is also kept on it.
Tvn_machine* Tvn_machines::Add_BMX(std::uint8_t typ, const std::string& dllFullName, float x, float y,
                                   std::uint32_t nMachDataSize, void* nMachData) {
    if (full(dllFullName))
        return nullptr;
    vn_utils::put(0, "Tvn_machines.Add_BMX(" + std::to_string(typ) + ", [" + dllFullName + "]) {");
    auto machine = std::make_unique<Tvn_machine>(SONG, typ, dllFullName, nMachDataSize, nMachData);
    vn_utils::put(0, "Tvn_machines.Add_BMX - machine created");
    machine->X = x;
    machine->Y = y;
    machine->MACHDATASIZE = static_cast<std::int32_t>(nMachDataSize);
    machine->SOCKET.MACHDATA = nMachData;
    vn_utils::put(0, "Tvn_machines.Add_BMX - machine data");
    machine->COL = vn_machine::GetColor(typ * 256 + NUM);
    vn_utils::put(0, "Tvn_machines.Add_BMX - machine coloured");
    Tvn_machine* result = append(std::move(machine));
    vn_utils::put(0, "Tvn_machines.Add_BMX - finished");
    return result;
}

void Tvn_machines::Swap(std::int32_t a, std::int32_t b) {
    // Indices are checked before the lock is taken, so a bad index throws without changing
    // anything.
    if (a < 0 || a >= NUM || b < 0 || b >= NUM)
        throw ERangeError();
    const Tvn_songLock lock(*SONG);
    for (std::int32_t i = 0; i < NUM; ++i) {
        Tvn_connections& connections = *ITEM[i]->CONS;
        for (std::int32_t c = 0; c < connections.NUM; ++c) {
            Tvn_connection& connection = *connections.ITEM[c];
            if (connection.FROMMACHINE == a)
                connection.FROMMACHINE = b;
            else if (connection.FROMMACHINE == b)
                connection.FROMMACHINE = a;
        }
    }
    std::swap(ITEM[a], ITEM[b]);
}

void Tvn_machines::Del(std::int32_t index) {
    if (index < 0 || index >= NUM) {
        vn_utils::put(66, "Tvn_machines.Del Cannot delete machine #" + std::to_string(index) +
                              ", since there are only " + std::to_string(NUM));
        return;
    }
    // The order matters here. Pending values are applied first, then links from the machine are
    // removed, then the machine is destroyed. After that the last machine fills its slot.
    const Tvn_songLock lock(*SONG);
    // No waiting value may name the machine once it is gone.
    vn_param_queue::applyPending(*SONG);
    vn_utils::put(1, "Disconnecting...");
    // The deleted machine's own connections go with it, so only the others need their links from
    // index removed.
    for (std::int32_t i = 0; i < NUM; ++i)
        if (i != index)
            ITEM[i]->CONS->RemoveAllFrom(index);
    vn_utils::put(1, "De-initializing A...");
    NUM = static_cast<std::uint16_t>(NUM - 1);
    vn_utils::put(1, "De-initializing D1...");
    vn_utils::put(1, "De-initializing D2...");
    vn_utils::put(1, "De-initializing F...");
    ITEM[index].reset();
    vn_utils::put(1, "Deleting...");
    // With 5 machines, deleting 1 moves machine 4 into slot 1. The loop below then turns every
    // FROMMACHINE of 4 into 1. When the last machine is deleted, nothing moves.
    if (index != NUM)
        ITEM[index] = std::move(ITEM[NUM]);
    ITEM.resize(NUM);
    vn_utils::put(1, "Re-wiring...");
    for (std::int32_t i = 0; i < NUM; ++i) {
        Tvn_connections& connections = *ITEM[i]->CONS;
        for (std::int32_t c = 0; c < connections.NUM; ++c)
            if (connections.ITEM[c]->FROMMACHINE == NUM)
                connections.ITEM[c]->FROMMACHINE = index;
    }
}

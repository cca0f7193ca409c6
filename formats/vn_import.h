// Steps that the MIDI, XM and PSPkick importers share: finding the master,
// making a generator that feeds it, giving a machine its voices, and reading a
// file that may end early.
#pragma once

#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wav.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace vn_import {

// The index of the song's last master; when there is none, a master is added
// (fileName is passed to the machine list, a master does not keep it). -1 when
// the song has no room for one (the machine list has said so).
inline std::int32_t findMaster(Tvn_song& song, const std::string& fileName) {
    Tvn_machines& machines = *song.MACHINES;
    for (std::int32_t i = machines.NUM - 1; i >= 0; --i)
        if (machines.ITEM[static_cast<std::size_t>(i)]->TYP == MT_MASTER)
            return i;
    if (!machines.Add(MT_MASTER, fileName))
        return -1;
    return machines.NUM - 1;
}

// True when the machine was added and its library set up. A machine the song
// had no room for was reported by the machine list; one whose library failed is
// logged here, as the BMX reader does, that it cannot be loaded. The importer
// then stops rather than write cells for parameters never declared.
inline bool machineLoaded(const Tvn_machine* machine) {
    if (!machine)
        return false;
    if (machine->SOCKET.READY)
        return true;
    vn_utils::put(66, "ERROR machine can not be loaded filename=[" + machine->FILENAME + "]" +
                          MACHINE_LIBRARY_EXTENSION);
    return false;
}

// Adds an audio connection from machine `from` into the master at amplitude 1.0
// and gives the master's patterns the new connection's value sets.
inline void connectToMaster(Tvn_song& song, std::int32_t master, std::int32_t from) {
    const Tvn_songLock lock(song);
    Tvn_machine& target = *song.MACHINES->ITEM[static_cast<std::size_t>(master)];
    target.CONS->Add(from)->MULT.store(1.0f, std::memory_order_relaxed);
    target.PATTERNS->UpdateNumVoicesInGroup(0);
}

// Runs read, which reads fileName. When a read wants bytes past the end of the
// file, the file is said to end early (once) and what was read so far stays;
// every other error passes on.
template <typename Read>
void readUntilItEnds(const std::string& fileName, Read&& read) {
    try {
        read();
    } catch (const EInOutError& error) {
        if (error.code() != vn_utils::TfileReader::PAST_END)
            throw;
        vn_song::reportEndsEarly(fileName);
    }
}

} // namespace vn_import

// The song's lock for a change made off the driver's thread. The lines the
// change logs are put once the lock is released (same texts, levels and order),
// so no log write or message waits while the driver's thread finds it busy.
#pragma once

#include "vn_machine.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <mutex>

class Tvn_songLock {
public:
    explicit Tvn_songLock(const Tvn_song& song) : lock_(song.songLock) {}
    // The lock of the machine's song; none for a machine without a song.
    explicit Tvn_songLock(const Tvn_machine& machine) : lock_(machine.lockSong()) {}

private:
    vn_utils::DeferredLines lines_; // closed after the lock is released
    std::unique_lock<std::recursive_mutex> lock_;
};

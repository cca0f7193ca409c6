/*
 * Sets up benchmark songs: benchConnect adds a connection at the given amplitude, centred at
 * position 0.5, and then refreshes group 0's voice count. BenchPlayingSong turns on render and
 * playing, sets the buffer size and installs the song as the render target until it is destroyed.
 */
#include "vn_bench_song.h"

#include "vn_connection.h"
#include "vn_machine.h"
#include "vn_pattern.h"
#include "vn_render.h"
#include "vn_song.h"

Tvn_connection& benchConnect(Tvn_machine& target, std::int32_t source, float amplitude) {
    Tvn_connection* connection = target.CONS->Add(source);
    connection->MULT = amplitude;
    connection->POS = 0.5f;
    target.PATTERNS->UpdateNumVoicesInGroup(0);
    return *connection;
}

BenchPlayingSong::BenchPlayingSong(Tvn_song& song, std::uint16_t bufferFrames) {
    song.HOSTINFO.RENDER = true;
    song.HOSTINFO.PLAYING = true;
    song.HOSTINFO.BUFFERSIZE = bufferFrames;
    vn_render::setProgramSong(&song);
}

BenchPlayingSong::~BenchPlayingSong() {
    vn_render::setProgramSong(nullptr);
}

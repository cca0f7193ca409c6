// Song set-up the benchmarks share: connecting machines, and a song made the
// one the audio callback renders, playing.
#pragma once

#include <cstdint>

class Tvn_connection;
class Tvn_machine;
class Tvn_song;

// Connects machine source into target at that amplitude, panned to the middle;
// the target's connection voices follow.
Tvn_connection& benchConnect(Tvn_machine& target, std::int32_t source, float amplitude);

// The song the audio callback renders while this lives, with the render flag
// on, playing, at that buffer size; the callback renders nothing afterwards.
class BenchPlayingSong {
public:
    BenchPlayingSong(Tvn_song& song, std::uint16_t bufferFrames);
    ~BenchPlayingSong();
    BenchPlayingSong(const BenchPlayingSong&) = delete;
    BenchPlayingSong& operator=(const BenchPlayingSong&) = delete;
};

// A digest of what a save keeps of a song, to tell whether it changed since.
#pragma once

#include <cstdint>

class Tvn_song;

namespace vn_song_digest {

// A digest of what a save keeps of the song: its XML text without the play
// position and the machines' current values (playing changes both), and the
// machines' places in the graph. Called on the thread that edits the song; it
// takes no lock, so the driver's thread renders on meanwhile.
std::uint64_t songDigest(Tvn_song& song);

} // namespace vn_song_digest

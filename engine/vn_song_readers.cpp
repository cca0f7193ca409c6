// The readers fromFile dispatches to, each in the unit of its format.
#include "vn_song.h"
#include "vn_utils.h"

namespace {

void readBMX(Tvn_song& song, const std::string& filName) {
    song.fromBMX(filName);
}
void readXM(Tvn_song& song, const std::string& filName) {
    song.fromXM(filName);
}
void readMID(Tvn_song& song, const std::string& filName) {
    song.fromMID(filName);
}
void readPSPkickSoundPack(Tvn_song& song, const std::string& filName, const std::string& folder,
                          std::int32_t waveOffset) {
    song.fromPSPkickSoundPack(filName, folder, waveOffset);
}
void readPSPkickPattern(Tvn_song& song, const std::string& filName) {
    song.fromPSPkickPattern(filName);
}
void readVantle(Tvn_song& song, const std::string& filName) {
    song.fromVantleFile(filName);
}

} // namespace

const tvn_songReaders vn_song::defaultReaders{
    readBMX, readXM, readMID, readPSPkickSoundPack, readPSPkickPattern, readVantle};

namespace vn_song {

void notBuiltYet(const char* reader, const std::string& filName) {
    vn_utils::put(66, std::string("Tvn_song.") + reader + ": reading this format is not built yet [" +
                          filName + "]");
}

void reportEndsEarly(const std::string& filName) {
    vn_utils::put(66, "[" + filName + "] ends early: the song is incomplete");
}

} // namespace vn_song

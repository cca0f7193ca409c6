// Placeholder until this format's readers are built: reports them.
#include "vn_song.h"

void Tvn_song::fromPSPkickSoundPack(const std::string& filName, const std::string&, std::int32_t) {
    vn_song::notBuiltYet("fromPSPkickSoundPack", filName);
}
void Tvn_song::fromPSPkickPattern(const std::string& filName) { vn_song::notBuiltYet("fromPSPkickPattern", filName); }

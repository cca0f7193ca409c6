// Placeholder until this format's reader is built: reports it.
#include "vn_song.h"

void Tvn_song::fromBMX(const std::string& filName) { vn_song::notBuiltYet("fromBMX", filName); }

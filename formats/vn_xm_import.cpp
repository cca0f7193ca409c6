// Placeholder until this format's reader is built: reports it.
#include "vn_song.h"

void Tvn_song::fromXM(const std::string& filName) { vn_song::notBuiltYet("fromXM", filName); }

// Placeholder until this format's reader is built: reports it.
#include "vn_song.h"

void Tvn_song::fromMID(const std::string& filName) { vn_song::notBuiltYet("fromMID", filName); }

// Fuzzes the song's own file format: the XML reader, then the song's readers.
#include "vn_fuzz_support.h"

namespace {
vn_fuzz::Setup* setup = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup = &vn_fuzz::setUp("Generators/Jeskola Tracker", vn_test::fakeTracker(), "input.vantle");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vn_fuzz::run(*setup, data, size, [](Tvn_song& song, const std::string& file) { song.fromFile(file); });
    return 0;
}

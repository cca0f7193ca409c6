// Fuzzes the PSPkick sound-pack reader: drum lines name samples in a drums
// folder that holds one.
#include "vn_fuzz_support.h"

namespace {
vn_fuzz::Setup* setup = nullptr;
std::string drums;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup = &vn_fuzz::setUp("Generators/Jeskola Tracker", vn_test::fakeTracker(), "input.pack");
    drums = setup->folder.makeFolder("drums");
    setup->folder.writeFile("drums/kicks/k1.wav", std::string("\x10\x00\x20\x00", 4));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vn_fuzz::run(*setup, data, size,
                 [](Tvn_song& song, const std::string& file) { song.fromPSPkickSoundPack(file, drums, 0); });
    return 0;
}

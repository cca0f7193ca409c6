// Fuzzes the extended instrument (XI) reader of the wavetable.
#include "vn_fuzz_support.h"
#include "vn_wavetable.h"

namespace {
vn_fuzz::Setup* setup = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each input overwrites input.xi in the program folder.
    setup = &vn_fuzz::setUp("Generators/Jeskola Tracker", vn_test::fakeTracker(), "input.xi");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only the wavetable's XI reader sees the input, and run quietly ends a read that throws
    // Evn_error.
    vn_fuzz::run(*setup, data, size,
                 [](Tvn_song& song, const std::string& file) { song.WAVETABLE->fromXI(file, 0); });
    return 0;
}

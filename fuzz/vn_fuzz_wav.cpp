// Fuzzes the WAV reader, through the wavetable's import.
#include "vn_fuzz_support.h"
#include "vn_wav.h"
#include "vn_wavetable.h"

namespace {
vn_fuzz::Setup* setup = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The input is written over input.wav in the program folder before each run.
    setup = &vn_fuzz::setUp("Generators/Jeskola Tracker", vn_test::fakeTracker(), "input.wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Feeds every input to two readers: the plain WAV reader into a buffer that is then dropped,
    // and the wavetable's WAV import.
    vn_fuzz::run(*setup, data, size, [](Tvn_song& song, const std::string& file) {
        TvariableBuffer samples;
        vn_utils::readWave(file, samples);
        song.WAVETABLE->fromWAV(file, 1);
    });
    return 0;
}

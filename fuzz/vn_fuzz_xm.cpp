// Fuzzes the XM module import, instruments included.
#include "vn_fuzz_support.h"

namespace {

vn_fuzz::Setup* setup = nullptr;

// A local tracker description with up to 16 tracks, each with five parameters in the order note,
// wave, volume, effect, argument.
vn_test::FakeDescription tracker() {
    vn_test::FakeDescription description;
    description.name = "Jeskola Tracker";
    description.minTracks = 1;
    description.maxTracks = 16;
    // Wave carries MPF_WAVE and the wave range. Volume is a word with 0xFFFF as no value and 0x80
    // as default, and effect and argument are bytes with 0xFF as no value.
    description.tracks = {vn_test::fakeParameter(pt_note, "Note", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0),
                          vn_test::fakeParameter(pt_byte, "Wave", WAVE_MIN, WAVE_MAX, WAVE_NO, MPF_WAVE, 0),
                          vn_test::fakeParameter(pt_word, "Volume", 0, 0xFFFE, 0xFFFF, 0, 0x80),
                          vn_test::fakeParameter(pt_byte, "Effect", 0, 0xFE, 0xFF, 0, 0),
                          vn_test::fakeParameter(pt_byte, "Argument", 0, 0xFE, 0xFF, 0, 0)};
    return description;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Uses this file's tracker() rather than vn_test::fakeTracker(), which the other targets that
    // host this library pass.
    setup = &vn_fuzz::setUp("Generators/Jeskola Tracker", tracker(), "input.xm");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // After the XM import, run plays at most 16 ticks, fewer when the song's loop end is smaller.
    vn_fuzz::run(*setup, data, size, [](Tvn_song& song, const std::string& file) { song.fromXM(file); });
    return 0;
}

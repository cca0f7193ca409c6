// Fuzzes the standard MIDI file import.
#include "vn_fuzz_support.h"

namespace {

// Set once in LLVMFuzzerInitialize to the Setup that vn_fuzz::setUp keeps, and reused by every
// input after that.
vn_fuzz::Setup* setup = nullptr;

// The description the fake socket hands out: one to sixteen tracks, each with a note and a
// velocity that runs from 1 to 127 and uses 255 for no value.
vn_test::FakeDescription infector() {
    vn_test::FakeDescription description;
    description.name = "FSM Infector";
    description.minTracks = 1;
    description.maxTracks = 16;
    description.tracks = {vn_test::fakeParameter(pt_note, "Note", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0),
                          vn_test::fakeParameter(pt_byte, "Velocity", 1, 127, 255, 0, 100)};
    return description;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Runs once per process. Each input is then written over input.mid in the program folder
    // before fromMID reads it.
    setup = &vn_fuzz::setUp("Generators/FSM Infector", infector(), "input.mid");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // vn_fuzz::run quietly ends an import that throws Evn_error, then renders whatever the song
    // holds.
    vn_fuzz::run(*setup, data, size, [](Tvn_song& song, const std::string& file) { song.fromMID(file); });
    return 0;
}

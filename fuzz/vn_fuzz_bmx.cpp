// Fuzzes the BMX song reader: machines, connections, patterns, sequences, wave
// declarations and raw and compressed sample data.
#include "vn_fuzz_support.h"

namespace {

vn_fuzz::Setup* setup = nullptr;

// One description for every machine library in the Gear folder: globals of
// every type (two of them state parameters), two track parameters, two
// attributes, up to 8 tracks.
vn_test::FakeDescription machine() {
    vn_test::FakeDescription description;
    description.name = "Fake Gen";
    description.minTracks = 1;
    description.maxTracks = 8;
    description.globals = {vn_test::fakeParameter(pt_note, "Note", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0),
                           vn_test::fakeParameter(pt_switch, "Trigger", 0, 1, SWITCH_NO, 0, 1),
                           vn_test::fakeParameter(pt_byte, "Level", 0, 254, 255, MPF_STATE, 128),
                           vn_test::fakeParameter(pt_word, "Cutoff", 0, 0xFFFE, 0xFFFF, MPF_STATE, 1000),
                           vn_test::fakeParameter(pt_byte, "Plain", 0, 254, 255, 0, 10)};
    description.tracks = {vn_test::fakeParameter(pt_note, "Track Note", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0),
                          vn_test::fakeParameter(pt_byte, "Volume", 0, 254, 255, MPF_STATE, 64)};
    description.attributes = {{"Attr A", 0, 100, 5}, {"Attr B", 0, 1000, 7}};
    return description;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup = &vn_fuzz::setUp("Generators/Fake Gen", machine(), "input.bmx");
    // The libraries the BMX tests' files name, and the built-in reverb's substitute.
    vn_test::fakeMachineFile(setup->folder, "Effects/Fake Fx");
    vn_test::fakeMachineFile(setup->folder, "Effects/Sonic Verb");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vn_fuzz::run(*setup, data, size, [](Tvn_song& song, const std::string& file) { song.fromBMX(file); });
    return 0;
}

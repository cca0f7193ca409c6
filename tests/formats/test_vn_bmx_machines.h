// Machines and a test base shared by the BMX reader and writer tests.
#pragma once

#include "vn_bmx_file_builder.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vn_bmx_test {

using vn_test::fakeParameter;

// Generator "Fake Gen": globals note, switch, byte (state), word (state), byte;
// tracks note, byte (state); two attributes. 6 global bytes, 2 per track.
inline vn_test::FakeDescription generatorDescription() {
    // The global and track lists fix two things at once: the indices that tests pass to
    // socket.value, and the byte layout generatorRecord must write. Note, switch and the two bytes
    // take one byte each and Cutoff, a word, takes two, which gives the 6 global bytes; a track is
    // note plus Volume, 2 bytes.
    vn_test::FakeDescription d;
    d.name = "Fake Gen";
    d.type = MT_GENERATOR;
    d.minTracks = 1;
    d.maxTracks = 8;
    // List order is the parameter index: Note 0, Trigger 1, Level 2, Cutoff 3, Plain 4. Only Level
    // and Cutoff carry MPF_STATE, which the reader tests rely on when Plain loses its stored
    // value.
    d.globals = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0),
                 fakeParameter(pt_switch, "Trigger", 0, 1, 255, 0, 1),
                 fakeParameter(pt_byte, "Level", 0, 254, 255, MPF_STATE, 128),
                 fakeParameter(pt_word, "Cutoff", 0, 65534, 65535, MPF_STATE, 1000),
                 fakeParameter(pt_byte, "Plain", 0, 254, 255, 0, 10)};
    // Track Note is track index 0 and Volume index 1, the one the reader tests read per track.
    d.tracks = {fakeParameter(pt_note, "Track Note", 1, 156, 0, 0, 0),
                fakeParameter(pt_byte, "Volume", 0, 254, 255, MPF_STATE, 64)};
    // Attributes are matched by position, index 0 and 1; their ranges 0..100 and 0..1000 are the
    // ones the clamping test reports.
    d.attributes = {{"Attr A", 0, 100, 5}, {"Attr B", 0, 1000, 7}};
    return d;
}

// Effect "Fake Fx": globals word (state), byte (state); no tracks. 3 global bytes.
inline vn_test::FakeDescription effectDescription() {
    // Its 3 bytes, a word and then a byte, are what effectRecord writes, gain first.
    vn_test::FakeDescription d;
    d.name = "Fake Fx";
    d.type = MT_EFFECT;
    d.minTracks = 0;
    d.maxTracks = 0;
    d.globals = {fakeParameter(pt_word, "Gain", 0, 65534, 65535, MPF_STATE, 100),
                 fakeParameter(pt_byte, "Mix", 0, 254, 255, MPF_STATE, 10)};
    return d;
}

// "Sonic Verb": ten state words.
inline vn_test::FakeDescription reverbDescription() {
    // The reader loads this machine in place of "Jeskola Freeverb"; that test checks remapped
    // values at indices 1, 2 and 5 to 9.
    static const char* const names[] = {"Verb 0", "Verb 1", "Verb 2", "Verb 3", "Verb 4",
                                        "Verb 5", "Verb 6", "Verb 7", "Verb 8", "Verb 9"};
    vn_test::FakeDescription d;
    d.name = "Sonic Verb";
    d.type = MT_EFFECT;
    d.minTracks = 0;
    d.maxTracks = 0;
    for (const char* name : names)
        d.globals.push_back(fakeParameter(pt_word, name, 0, 65534, 65535, MPF_STATE, 0));
    return d;
}

// Values for the five globals, in generatorDescription's order.
struct GeneratorValues {
    std::uint8_t note = 0x31, trigger = 1, level = 200;
    std::uint16_t cutoff = 5000;
    std::uint8_t plain = 77;
};

// Each track pair is (note, volume) and becomes two bytes; the default gives one track, and an
// empty list gives a machine with no stored tracks.
inline MachineRecord generatorRecord(const std::string& name, const GeneratorValues& v = {},
                                     const std::vector<std::pair<std::uint8_t, std::uint8_t>>& tracks = {
                                         {0, 64}}) {
    MachineRecord record;
    record.name = name;
    record.kind = MT_GENERATOR;
    record.library = "Fake Gen";
    // The chained writes follow the global order; cutoff is the only 16-bit value, so the record
    // holds 6 global bytes.
    record.globals.u8(v.note).u8(v.trigger).u8(v.level).u16(v.cutoff).u8(v.plain);
    // Narrowed to 16 bits; tests that need a count the machine cannot take set record.tracks
    // directly instead.
    record.tracks = static_cast<std::uint16_t>(tracks.size());
    for (const auto& [note, volume] : tracks)
        record.trackValues.u8(note).u8(volume);
    return record;
}

inline MachineRecord effectRecord(const std::string& name, std::uint16_t gain = 300, std::uint8_t mix = 20) {
    MachineRecord record;
    record.name = name;
    record.kind = MT_EFFECT;
    record.library = "Fake Fx";
    record.globals.u16(gain).u8(mix);
    return record;
}

// Songs whose machines are hosted by the fake socket: "Fake Gen", "Fake Fx" and
// "Sonic Verb" exist in the Gear folder.
class BmxSongTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    std::unique_ptr<Tvn_song> song;

    // A library a test loads needs both a description in the socket and a file under the gear
    // folder; the Generators and Effects subfolders match the FILENAME paths the reader tests
    // expect.
    BmxSongTest() {
        socket.setDescriptionFor("Fake Gen", generatorDescription());
        socket.setDescriptionFor("Fake Fx", effectDescription());
        socket.setDescriptionFor("Sonic Verb", reverbDescription());
        vn_test::fakeMachineFile(programFolder, "Generators/Fake Gen");
        vn_test::fakeMachineFile(programFolder, "Effects/Fake Fx");
        vn_test::fakeMachineFile(programFolder, "Effects/Sonic Verb");
        song = std::make_unique<Tvn_song>();
    }

    // Every written file also passes through keepAsSeed; the returned path is what fromBMX and
    // fromFile receive.
    std::string write(const std::string& name, const std::string& contents) {
        vn_bmx_test::keepAsSeed(name, contents);
        return programFolder.writeFile(name, contents);
    }
    // Clearing the log and the recorded calls first lets a test load several files on one song and
    // still check each load on its own.
    void load(const std::string& name, const std::string& contents) {
        log.clear();
        socket.clearCalls();
        song->fromBMX(write(name, contents));
    }

    // No bounds check here, so callers assert the machine count before indexing.
    Tvn_machine& machine(int index) { return *song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    bool finished() const { return log.contains(1, "Tvn_song.fromBMX: finished."); }
    // Unlike log.contains, this accepts an entry of exactly this level whose text contains part
    // anywhere.
    bool logHas(std::uint8_t level, const std::string& part) const {
        for (const vn_test::LogEntry& entry : log.entries())
            if (entry.level == level && entry.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Group 0 is the connection columns, 1 the globals and 2 the tracks, as the reader tests use
    // it.
    std::int32_t cell(int m, int pattern, int row, int group, int voice, int index) {
        return machine(m).PATTERNS->ITEM[static_cast<std::size_t>(pattern)]->GetValue(
            row, static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(voice),
            static_cast<std::uint8_t>(index));
    }
    // The defaulted equality lets a test compare whole event lists with EXPECT_EQ.
    struct Event {
        std::uint32_t on, off;
        std::uint16_t pattern;
        bool operator==(const Event&) const = default;
    };
    // Events whose TICKON is not below TICKOFF are left out, so an event that an end mark emptied
    // at its start does not show up.
    std::vector<Event> events(int m, int sequence) {
        std::vector<Event> result;
        const tvn_events& list = *machine(m).SEQUENCES->ITEM[static_cast<std::size_t>(sequence)]->EVENTS;
        for (std::int32_t e = 0; e < list.NUM; ++e) {
            const Tvn_event& event = *list.ITEM[static_cast<std::size_t>(e)];
            if (event.TICKON < event.TICKOFF)
                result.push_back({event.TICKON, event.TICKOFF, event.PATTERN});
        }
        return result;
    }
};

} // namespace vn_bmx_test

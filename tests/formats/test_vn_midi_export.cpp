/*
 * Checks the MIDI file export. The golden song must produce exact bytes. Songs of one hosted
 * machine, built by the fixture, cover track layout, tempo, note timing, control changes, range
 * limits, the loop end, errors and a round trip through the MIDI import. parse splits a written
 * file into its header and track chunk bodies. channelEvents decodes a track's variable-length
 * deltas into tick-stamped text and skips meta events. makeSong describes the machine through the
 * fake socket before adding it; playedPattern adds a pattern with a sequence that plays it;
 * exported and firstTrackEvents write the file and read it back.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_midi_export.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Defined in test_vn_textdump.cpp.
namespace vn_exports_test {
// Shared with the text dump tests; of that song's machines, only the effect gets a track here.
std::unique_ptr<Tvn_song> buildGoldenSong(const vn_test::TempFolder& folder, vn_test::FakeSocket& socket);
} // namespace vn_exports_test

namespace {

using vn_test::fakeParameter;
using Bytes = std::vector<std::uint8_t>;

// Keeps every byte of a file, zeros included, for exact comparison.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// a is taken by value and extended, so expected tracks can be written as chained pieces.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes textBytes(const std::string& text) {
    return bytesOf(text);
}

// A file's chunks after the header: the track bodies.
struct MidiFile {
    Bytes header; // the 6 bytes of the header chunk
    // Bodies of the MTrk chunks in file order; index 0 is the tempo track and each later one a
    // sequence.
    std::vector<Bytes> tracks;
};

// Walks chunks made of a 4-byte signature, a 4-byte big-endian length and a body. A short chunk,
// an unknown signature or stray bytes after the last chunk are reported as test failures, not
// thrown, so the later checks still run.
MidiFile parse(const Bytes& file) {
    MidiFile result;
    std::size_t at = 0;
    // Reads four bytes big-endian: 00 00 00 06 gives 6.
    auto length = [&](std::size_t from) {
        return (std::size_t{file.at(from)} << 24) | (std::size_t{file.at(from + 1)} << 16) |
               (std::size_t{file.at(from + 2)} << 8) | file.at(from + 3);
    };
    while (at + 8 <= file.size()) {
        const std::string signature(file.begin() + static_cast<std::ptrdiff_t>(at),
                                    file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = length(at + 4);
        // The end is clamped to the file size, so a short chunk is copied only as far as the data
        // goes.
        Bytes body(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + 8 + size)));
        EXPECT_EQ(body.size(), size) << "chunk " << signature << " is cut short";
        if (signature == "MThd")
            result.header = body;
        else if (signature == "MTrk")
            result.tracks.push_back(body);
        else
            ADD_FAILURE() << "unexpected chunk " << signature;
        // Advances by the declared size even for a short chunk, so at passes the file end and the
        // final check fails.
        at += 8 + size;
    }
    EXPECT_EQ(at, file.size());
    return result;
}

// A track's channel events as "tick: status data data" texts (meta events left out).
std::vector<std::string> channelEvents(const Bytes& track) {
    std::vector<std::string> events;
    std::size_t at = 0;
    std::int64_t tick = 0;
    auto hex = [](std::uint8_t b) { return vn_utils::intToHex(b, 2); };
    while (at < track.size()) {
        std::int64_t delta = 0;
        std::uint8_t b = 0;
        // A delta takes 7 bits per byte, most significant first, and a set top bit means another
        // byte follows: 81 00 gives 128.
        do {
            b = track.at(at++);
            delta = (delta << 7) | (b & 0x7F);
        } while (b & 0x80);
        tick += delta;
        // Each event must carry its own status byte; a data byte here fails the check below.
        const std::uint8_t status = track.at(at++);
        // A meta event (FF, type, variable-length size, data) is skipped whole, but its delta
        // still moved the tick.
        if (status == 0xFF) {
            at++; // type
            std::int64_t size = 0;
            do {
                b = track.at(at++);
                size = (size << 7) | (b & 0x7F);
            } while (b & 0x80);
            at += static_cast<std::size_t>(size);
            continue;
        }
        EXPECT_GE(status, 0x80) << "data byte where a status was expected";
        // Program change (Cx) and channel pressure (Dx) carry one data byte; other channel
        // messages carry two.
        const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        // A note-on at tick 0 reads as 0: 90 3C 7F.
        std::string text = std::to_string(tick) + ": " + hex(status);
        for (int i = 0; i < dataBytes; ++i) {
            const std::uint8_t data = track.at(at++);
            EXPECT_LT(data, 0x80) << "a data byte with its top bit set";
            text += " " + hex(data);
        }
        events.push_back(text);
    }
    return events;
}

// Builds a song of a master and one hosted generator. file is the output path inside the test's
// folder.
class MidiExportTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
    std::string file;
    std::unique_ptr<Tvn_song> song;
    // Points into song's machine list and is replaced with each makeSong.
    Tvn_machine* synth = nullptr;

    MidiExportTest() {
        vn_utils::vn_utils_init();
        file = programFolder.path() + "song.mid";
    }

    // Master 0 and "Synth" 1 with the given parameters.
    void makeSong(std::vector<CMachineParameter> globals, std::vector<CMachineParameter> tracks,
                  std::int32_t voices) {
        const std::string path = vn_test::fakeMachineFile(programFolder, "Generators/Synth");
        song = std::make_unique<Tvn_song>();
        song->MACHINES->Add(MT_MASTER, "Master");
        // The description is filled before Add, so the machine is created with these parameters
        // and this voice count.
        socket.description.name = "Synth";
        socket.description.minTracks = voices;
        socket.description.globals = std::move(globals);
        socket.description.tracks = std::move(tracks);
        synth = song->MACHINES->Add(MT_GENERATOR, path);
    }

    // A note per voice, nothing else.
    void makeNoteSong(std::int32_t voices = 1) {
        // No globals and a single note parameter per voice, ranging from 1 to 156.
        makeSong({}, {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0)}, voices);
    }

    // A pattern of ticks rows played once from tick 0 by a new sequence.
    Tvn_pattern& playedPattern(std::uint16_t ticks) {
        Tvn_pattern& pattern = *synth->PATTERNS->Add("P", ticks);
        // The event spans ticks 0 to ticks and plays the pattern just added, index NUM - 1.
        synth->SEQUENCES->Add()->EVENTS->Add(0, ticks, static_cast<std::uint16_t>(synth->PATTERNS->NUM - 1));
        return pattern;
    }

    MidiFile exported() {
        song->asMID(file);
        // Malformed chunks are reported by parse as failures.
        return parse(bytesOf(vn_test::readFile(file)));
    }

    // The channel events of the first sequence track.
    std::vector<std::string> firstTrackEvents() {
        const MidiFile midi = exported();
        // Track 0 is the tempo track, so fewer than two tracks means no sequence track; the marker
        // text makes the comparison fail visibly.
        if (midi.tracks.size() < 2)
            return {"(no sequence track)"};
        // Meta events are skipped, so the first channel event left is the track's program change.
        std::vector<std::string> events = channelEvents(midi.tracks[1]);
        if (!events.empty())
            events.erase(events.begin()); // the program change
        return events;
    }
};

// The header reads format 1, two tracks and a division of 4 ticks per quarter note. The tracks are
// the tempo track and the effect's single sequence.
TEST_F(MidiExportTest, TheGoldenSongGivesItsBytes) {
    song = vn_exports_test::buildGoldenSong(programFolder, socket);
    // The tempo is 60,000,000 / 130 = 461538 microseconds per quarter note, which is 0x070AE2.
    const Bytes tempoTrack = Bytes{0x00, 0xFF, 0x58, 0x04, 4,    4,    2,    2,       // the song's grid
                                   0x00, 0xFF, 0x51, 0x03, 0x07, 0x0A, 0xE2,          // 130 BPM
                                   0x00, 0xFF, 0x01, 41} +                            // the credit
                             textBytes("Made with Vantle - https://www.vantle.org") + //
                             Bytes{0x00, 0xFF, 0x2F, 0x00};
    // A sequence number meta event, a track name of the form machine index, name and sequence
    // index, and an instrument name come before the channel events.
    const Bytes effectTrack = Bytes{0x00, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x03, 14} +
                              textBytes("1. Fake Fx (0)") + Bytes{0x00, 0xFF, 0x04, 13} +
                              textBytes("Fake Fx (1/0)") +
                              Bytes{
                                  0x00, 0xC0, 0x02,       // program: machine 1 + 1
                                  0x00, 0xB0, 0x07, 0x40, // tick 0: Intro row 0: the volume (role 7)
                                  0x00, 0x90, 0x30, 0x7F, //   voice 0: C-4
                                  0x00, 0x90, 0x34, 0x7F, //   voice 1: E-4
                                  0x01, 0x80, 0x30, 0x7F, // tick 1: voice 0 off
                                  0x01, 0xB0, 0x07, 0x20, // tick 2: Verse row 0: volume
                                  0x00, 0x90, 0x37, 0x7F, //   voice 0: G-4, no second note-off for C-4
                                  0x02, 0x80, 0x34, 0x7F, // tick 4: voice 1 off
                                  0x04, 0x80, 0x37, 0x7F, // the loop end (tick 8) ends the G-4
                                  0x00, 0xFF, 0x2F, 0x00,
                              };
    // Frames a body as its signature plus its size in 4 big-endian bytes, the inverse of what
    // parse reads.
    auto chunk = [](const char* signature, const Bytes& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        return textBytes(signature) +
               Bytes{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)} +
               body;
    };
    const Bytes expected =
        chunk("MThd", {0, 1, 0, 2, 0, 4}) + chunk("MTrk", tempoTrack) + chunk("MTrk", effectTrack);
    song->asMID(file);
    EXPECT_EQ(bytesOf(vn_test::readFile(file)), expected);
}

// Seventeen sequences give 17 tracks after the tempo track, so 18 in the header. Channels wrap
// modulo 16, so sequence 16 shares channel 0 with sequence 0.
TEST_F(MidiExportTest, EverySequenceIsATrackOnAChannelOfItsOwn) {
    makeNoteSong();
    for (int s = 0; s < 17; ++s)
        synth->SEQUENCES->Add();
    const MidiFile midi = exported();
    ASSERT_EQ(midi.header, (Bytes{0, 1, 0, 18, 0, 4}));
    ASSERT_EQ(midi.tracks.size(), 18u);
    for (std::size_t k = 0; k < 17; ++k) {
        SCOPED_TRACE(k);
        const Bytes& track = midi.tracks[k + 1];
        // Sequence number k, the names, the program on channel k mod 16, the end.
        const Bytes opening = Bytes{0x00, 0xFF, 0x00, 0x02, 0x00, static_cast<std::uint8_t>(k)};
        EXPECT_TRUE(std::equal(opening.begin(), opening.end(), track.begin()));
        const std::string name = "1. Synth (" + std::to_string(k) + ")";
        const std::string instrument = "Synth (1/" + std::to_string(k) + ")";
        const Bytes expected =
            opening + Bytes{0x00, 0xFF, 0x03, static_cast<std::uint8_t>(name.size())} + textBytes(name) +
            Bytes{0x00, 0xFF, 0x04, static_cast<std::uint8_t>(instrument.size())} + textBytes(instrument) +
            Bytes{0x00, static_cast<std::uint8_t>(0xC0 + k % 16), 0x02, 0x00, 0xFF, 0x2F, 0x00};
        EXPECT_EQ(track, expected);
    }
}

// The tempo is 60,000,000 / BPM in microseconds per quarter note: 120 gives 500000, which is
// 0x07A120.
TEST_F(MidiExportTest, TheTempoIsInMicrosecondsPerBeat) {
    makeNoteSong();
    struct Case {
        std::int32_t bpm;
        Bytes bytes;
    };
    const Case cases[] = {{130, {0x07, 0x0A, 0xE2}}, // 461538
                          {120, {0x07, 0xA1, 0x20}}, // 500000
                          {512, {0x01, 0xC9, 0xC4}}, // 117187.5 to the even 117188
                          {16, {0x39, 0x38, 0x70}}}; // 3750000
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        song->HOSTINFO.BEATSPERMIN = c.bpm;
        const MidiFile midi = exported();
        ASSERT_FALSE(midi.tracks.empty());
        const Bytes& tempo = midi.tracks[0];
        // The 8-byte time-signature event comes first, then delta, FF, 51 and length 03, so bytes
        // 12 to 14 are the tempo value.
        EXPECT_EQ(Bytes(tempo.begin() + 12, tempo.begin() + 15), c.bytes);
    }
}

// Value 81 in the note column becomes MIDI 60 (3C), and 255 ends the note; on and off both use
// velocity 7F.
TEST_F(MidiExportTest, NotesStartAndEndOnTheirTicks) {
    makeNoteSong();
    Tvn_pattern& pattern = playedPattern(8);
    pattern.SetValue(0, 2, 0, 0, 81);
    pattern.SetValue(4, 2, 0, 0, 255);
    EXPECT_EQ(firstTrackEvents(), (std::vector<std::string>{"0: 90 3C 7F", "4: 80 3C 7F"}));
}

TEST_F(MidiExportTest, ANewNoteEndsThePreviousOneAndTheLastEndsAtTheLoopEnd) {
    makeNoteSong();
    Tvn_pattern& pattern = playedPattern(16);
    pattern.SetValue(0, 2, 0, 0, 0x41);
    pattern.SetValue(2, 2, 0, 0, 0x41); // the same note again
    pattern.SetValue(5, 2, 0, 0, 0x45);
    pattern.SetValue(7, 2, 0, 0, 255);
    pattern.SetValue(9, 2, 0, 0, 0x47); // after a note-off: no second note-off
    song->HOSTINFO.TICKLOOPEND = 12;
    EXPECT_EQ(firstTrackEvents(),
              (std::vector<std::string>{"0: 90 30 7F", "2: 80 30 7F", "2: 90 30 7F", "5: 80 30 7F",
                                        "5: 90 34 7F", "7: 80 34 7F", "9: 90 36 7F", "12: 80 36 7F"}));
}

// Parameters without a role take controls in declaration order from 1, globals first, and a voice
// parameter's control also adds its voice index. A role gives its own control number.
TEST_F(MidiExportTest, OtherParametersBecomeControlChanges) {
    makeSong({fakeParameter(pt_word, "Cutoff", 0, 65534, 65535, 0, 0), // role 74
              fakeParameter(pt_switch, "Hold", 0, 1, 255, 0, 0),       // role 0: control 1
              fakeParameter(pt_byte, "Depth", 0, 254, 255, 0, 0)},     // role 0: control 2
             {fakeParameter(pt_byte, "Volume", 0, 254, 255, 0, 0),     // role 7
              fakeParameter(pt_byte, "Delay", 0, 254, 255, 0, 0)},     // role 0: control 3 + 1
             2);
    // Cutoff's role becomes 7, so it and Volume both come out on control 7.
    synth->PARAMDECLS[1]->ITEM[0]->ROLE = 7;
    Tvn_pattern& pattern = playedPattern(4);
    // The word 0x1234 is sent as data byte 12; 0xFFFE at tick 3 is held at 7F.
    pattern.SetValue(0, 1, 0, 0, 0x1234);
    pattern.SetValue(0, 1, 0, 2, 100);
    pattern.SetValue(1, 1, 0, 1, 1);
    pattern.SetValue(1, 2, 1, 1, 5);
    pattern.SetValue(2, 1, 0, 1, 1);   // the same value again writes again
    pattern.SetValue(2, 2, 0, 0, 200); // beyond a data byte: held at 127
    pattern.SetValue(3, 1, 0, 0, 0xFFFE);
    EXPECT_EQ(firstTrackEvents(),
              (std::vector<std::string>{"0: B0 07 12", "0: B0 02 64", "1: B0 01 01", "1: B0 04 05",
                                        "2: B0 01 01", "2: B0 07 7F", "3: B0 07 7F"}));
}

// An out-of-range note writes no note-on, but it still ends the sounding note at its tick: the 2:
// 80 30 line.
TEST_F(MidiExportTest, NotesOutsideTheMidiRangeAreSkipped) {
    makeNoteSong();
    Tvn_pattern& pattern = playedPattern(8);
    pattern.SetValue(0, 2, 0, 0, 0x41);
    pattern.SetValue(2, 2, 0, 0, 0xB1); // MIDI note 132
    pattern.SetValue(4, 2, 0, 0, 0x9C); // MIDI note 119
    song->HOSTINFO.TICKLOOPEND = 8;
    EXPECT_EQ(firstTrackEvents(),
              (std::vector<std::string>{"0: 90 30 7F", "2: 80 30 7F", "4: 90 77 7F", "8: 80 77 7F"}));
    // For the values checked, the result is 12 × high nibble + low nibble − 1: 0x51 gives 60, 1
    // gives 0, 0x9C gives 119, and 0xB1 would give 132.
    EXPECT_EQ(vn_midi_export::midiNote(0x51), 60);
    EXPECT_EQ(vn_midi_export::midiNote(1), 0);
    EXPECT_EQ(vn_midi_export::midiNote(0x9C), 119);
}

// At half speed each row lasts two ticks, so row 0's note starts at 10 and again at 11. Row 2's
// note-off is never reached within the 4-tick event, so the note sounds until the loop end at 30.
TEST_F(MidiExportTest, OnlyTicksBeforeTheLoopEndThatAnEventPlaysAreExported) {
    makeNoteSong();
    Tvn_pattern& pattern = playedPattern(4);
    pattern.SetValue(0, 2, 0, 0, 0x41);
    pattern.SetValue(2, 2, 0, 0, 255);
    tvn_events& events = *synth->SEQUENCES->ITEM[0]->EVENTS;
    events.Add(10, 14, 0)->SPEED = 0.5f; // rows 0, 0, 1, 1
    events.Add(20, 24, 9);               // no pattern 9: nothing
    events.Add(30, 34, 0);               // from the loop end on
    song->HOSTINFO.TICKLOOPEND = 30;
    EXPECT_EQ(firstTrackEvents(), (std::vector<std::string>{"0: 90 30 7F", "2: 80 30 7F", "10: 90 30 7F",
                                                            "11: 80 30 7F", "11: 90 30 7F", "30: 80 30 7F"}));
}

// With no tick exported, the sequence track keeps only its program change.
TEST_F(MidiExportTest, ALoopEndOfZeroGivesEmptySequenceTracks) {
    makeNoteSong();
    playedPattern(4).SetValue(0, 2, 0, 0, 0x41);
    song->HOSTINFO.TICKLOOPEND = 0;
    EXPECT_EQ(firstTrackEvents(), std::vector<std::string>{});
}

// A beats-per-measure of 256 makes the export throw ERangeError, and the existing file keeps its
// contents. A path inside a folder that doesn't exist gives EInOutError.
TEST_F(MidiExportTest, AGridThatDoesNotFitLeavesAnExistingFileAlone) {
    makeNoteSong();
    const std::string old = programFolder.writeFile("song.mid", "old contents");
    song->HOSTINFO.BEATSPERMEASURE = 256;
    EXPECT_THROW(song->asMID(old), ERangeError);
    EXPECT_EQ(vn_test::readFile(old), "old contents");
    song->HOSTINFO.BEATSPERMEASURE = 4;
    EXPECT_THROW(song->asMID(programFolder.path() + "missing/song.mid"), EInOutError);
}

TEST_F(MidiExportTest, AnExportedSongImportsBackIntoTheSameNotes) {
    makeNoteSong();
    Tvn_pattern& melody = playedPattern(4);
    melody.SetValue(0, 2, 0, 0, 0x41);
    melody.SetValue(1, 2, 0, 0, 0x45);
    melody.SetValue(3, 2, 0, 0, 255);
    Tvn_pattern& bass = *synth->PATTERNS->Add("Bass", 4);
    bass.SetValue(2, 2, 0, 0, 0x31);
    synth->SEQUENCES->Add()->EVENTS->Add(0, 4, 1);
    // The bass note has no note-off of its own, so the loop end at 8 ends it.
    song->HOSTINFO.TICKLOOPEND = 8;
    song->asMID(file);

    // Every track becomes an "FSM Infector" with one sequence; a file tick becomes
    // two song ticks (8 a quarter note), the tempo keeps the time of a tick.
    socket.description = vn_test::FakeDescription{};
    // The import builds each track's machine from this description, note first, which is the index
    // 0 read by GetValue below.
    socket.description.name = "FSM Infector";
    socket.description.tracks = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0),
                                 fakeParameter(pt_byte, "Velocity", 1, 127, 255, 0, 100)};
    vn_test::fakeMachineFile(programFolder, "Generators/FSM Infector");
    Tvn_song copy;
    copy.fromMID(file);
    // No log entry at level 60 or above may appear during the import.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    ASSERT_EQ(copy.MACHINES->NUM, 4); // a master, the tempo track, the two sequences
    // Two song ticks per file tick doubles the ticks per minute, so the product of BPM and ticks
    // per beat doubles.
    EXPECT_EQ(copy.HOSTINFO.BEATSPERMIN * copy.HOSTINFO.TICKSPERBEAT,
              2 * song->HOSTINFO.BEATSPERMIN * song->HOSTINFO.TICKSPERBEAT);
    struct Expected {
        int machine, voice, line, value;
    };
    // Lines are file ticks doubled: the melody's ticks 0, 1 and its off at 3 become 0, 2 and 6;
    // the bass at 2 becomes 4 and ends at 16, the doubled loop end.
    const Expected notes[] = {{2, 0, 0, 0x41},
                              {2, 0, 2, 0x45},
                              {2, 0, 6, 255}, // channel 0, voice 0
                              {3, 1, 4, 0x31},
                              {3, 1, 16, 255}}; // channel 1, voice 1
    for (const Expected& note : notes) {
        SCOPED_TRACE(::testing::Message() << note.machine << "/" << note.line);
        const Tvn_machine& machine = *copy.MACHINES->ITEM[static_cast<std::size_t>(note.machine)];
        ASSERT_GE(machine.PATTERNS->NUM, 1);
        const Tvn_pattern& pattern = *machine.PATTERNS->ITEM[0];
        EXPECT_EQ(pattern.GetValue(note.line, 2, static_cast<std::uint8_t>(note.voice), 0), note.value);
    }
    // Nothing else sounds.
    int cells = 0;
    // Machines 2 and 3 are the imported sequences; counting non-zero note cells in all their
    // voices shows the five notes above are the only ones.
    for (int m = 2; m <= 3; ++m)
        for (const Tvn_pattern_tick& tick :
             copy.MACHINES->ITEM[static_cast<std::size_t>(m)]->PATTERNS->ITEM[0]->TICK)
            for (const Tvn_param_values& voice : tick.VOICES)
                cells += voice.at(0) != 0;
    EXPECT_EQ(cells, 5);
}

} // namespace

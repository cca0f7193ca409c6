/*
 * Tests the standard MIDI file import of Tvn_song::fromMID by building files byte by byte, writing
 * them into the program folder and checking the machines, patterns, sequence events, tempo and log
 * lines the import leaves. The free helpers build a file from the bottom up: bigEndian and varLen
 * encode numbers, ev and meta prefix an event with its delta time, and track and header add the
 * chunk framing. The MidiImportTest fixture sets up a fake generator socket and machine file,
 * which the import loads once for each track; its static accessors read the note and velocity
 * cells of a machine's patterns. Broken, cut and oversized files check that the import stops with
 * one message at level 60 or above and keeps the machines it has already added.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_song_lock_probe.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using vn_test::fakeParameter;

// ---- Building standard MIDI files --------------------------------------------

std::string bigEndian(std::uint32_t value, int bytes) {
    // Writes the lowest `bytes` bytes of value, most significant first, as MIDI chunk headers
    // need. bigEndian(6, 4) gives 00 00 00 06; any higher bytes of value are dropped.
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Encodes value as a MIDI variable-length quantity: seven bits a byte, the most significant group
// first, with the top bit set on every byte but the last. The lowest group is written first and
// each higher group is inserted in front of it. varLen(200) starts with 0x48; then 200 >> 7 = 1
// adds 0x81 in front, giving 81 48. Zero gives the single byte 00.
std::string varLen(std::uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// Packs each int into one char, so status bytes above 127 keep their bit pattern in the string.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

// One event: its delta time and its bytes.
std::string ev(std::uint32_t delta, std::initializer_list<int> list) {
    // The list starts with a status byte only when one is given; leaving it out is how these files
    // test running status.
    return varLen(delta) + bytes(list);
}

std::string meta(std::uint32_t delta, int type, const std::string& data) {
    // A meta event is 0xFF, its type, the data length as a variable-length quantity, then the
    // data, so texts of any length get a correct length field. meta(0, 0x03, "Tempo") is 00 FF 03
    // 05 followed by the five letters.
    return varLen(delta) + bytes({0xFF, type}) + varLen(static_cast<std::uint32_t>(data.size())) + data;
}

// End-of-track meta event at delta 0; most tracks built here end with it, and the tests that cut
// or pad a file leave it out or follow it with extra bytes.
const std::string END_OF_TRACK = ev(0, {0xFF, 0x2F, 0x00});

std::string header(int format, int tracks, int division) {
    // The header chunk always declares a length of 6, then format, track count and division as two
    // bytes each. A division with the top bit set, such as 0xE728, means SMPTE time code under the
    // MIDI standard.
    return "MThd" + bigEndian(6, 4) + bigEndian(format, 2) + bigEndian(tracks, 2) + bigEndian(division, 2);
}

std::string track(const std::string& events) {
    // Frames the events as an MTrk chunk whose length is their exact byte count; tests that need a
    // wrong length write the framing themselves.
    return "MTrk" + bigEndian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

// Fixture shared by every test: a fake socket that describes a generator with note and velocity
// voice parameters, and a fake machine file under Generators, which the import loads for each
// track it reads.
class MidiImportTest : public vn_test::EngineTest {
protected:
    // Records the calls made through the fake socket, such as setNumVoices and setParam, and
    // supplies the description the import reads.
    vn_test::FakeSocket socket;
    // Path of the fake machine file. AMissingGeneratorStopsTheImport deletes its .so file to make
    // loading fail; tests that build their own song add it as a generator.
    std::string infector;

    MidiImportTest() {
        socket.description.name = "FSM Infector";
        socket.description.minTracks = 1;
        socket.description.maxTracks = 16;
        // In this order, voice parameter 0 is the note and parameter 1 the velocity, which is what
        // note() and velocity() read.
        socket.description.tracks = {fakeParameter(pt_note, "Note", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0),
                                     fakeParameter(pt_byte, "Velocity", 1, 127, 255, 0, 100)};
        infector = vn_test::fakeMachineFile(programFolder, "Generators/FSM Infector");
    }

    // Every test writes to the same file name, so each write inside a loop replaces the one
    // before; the returned path is what fromMID gets.
    std::string write(const std::string& contents) { return programFolder.writeFile("song.mid", contents); }

    // These accessors index the song's lists without checking bounds, so tests assert the counts
    // before calling them.
    static Tvn_machine& machine(Tvn_song& song, int index) { return *song.MACHINES->ITEM[index]; }
    static Tvn_pattern& pattern(Tvn_song& song, int index, int number) {
        return *machine(song, index).PATTERNS->ITEM[number];
    }
    // Group 2 holds the voice parameters. In the cases tested, MIDI channel n plays voice n modulo
    // 8 (channel 9 plays voice 1, channel 15 plays voice 7).
    static int note(Tvn_song& song, int index, int number, int line, int voice) {
        return pattern(song, index, number).GetValue(line, 2, static_cast<std::uint8_t>(voice), 0);
    }
    static int velocity(Tvn_song& song, int index, int number, int line, int voice) {
        return pattern(song, index, number).GetValue(line, 2, static_cast<std::uint8_t>(voice), 1);
    }
    // Every line and voice of the pattern that holds a note value other than none.
    static int notesIn(const Tvn_pattern& p, int voices) {
        // NOTE_OFF counts as found, so a pattern with two notes and one note off gives 3.
        int found = 0;
        for (int line = 0; line < p.TICKS; ++line)
            for (int v = 0; v < voices; ++v)
                found += p.GetValue(line, 2, static_cast<std::uint8_t>(v), 0) != NOTE_NO;
        return found;
    }
};

// A tempo track and two note tracks (running status, velocity 0, channel 9).
std::string tempoAndTwoNoteTracks() {
    // Tempo meta 0x51 with 07 A1 20 sets 500000 microseconds per quarter; the 0x58 time signature
    // after it has to be read past.
    const std::string tempo = meta(0, 0x03, "Tempo") + ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) +
                              ev(0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}) + END_OF_TRACK;
    const std::string piano = meta(0, 0x03, "Piano") + ev(0, {0x90, 60, 100}) + // C-4 at line 0
                              ev(96, {60, 0}) +                                 // running status: off at 8
                              ev(0, {64, 90}) +                                 // a note-on replaces it
                              ev(96, {0x80, 64, 64}) + END_OF_TRACK;            // off at line 16
    // No track name, so its pattern keeps the generated name MIDI-0000. 0x99 is a note-on on
    // channel 9, and the second event reuses it as running status.
    const std::string drums = ev(48, {0x99, 64, 127}) + ev(48, {64, 0}) + END_OF_TRACK;
    // Format 1 with three tracks at 96 ticks a quarter; each track becomes one generator connected
    // to the master.
    return header(1, 3, 96) + track(tempo) + track(piano) + track(drums);
}

TEST_F(MidiImportTest, TempoTrackAndTwoNoteTracks) {
    const std::string file = write(tempoAndTwoNoteTracks());
    Tvn_song song;
    song.fromMID(file);

    // Master at index 0, then one generator per track in file order at 1, 2 and 3, each with eight
    // voices, one sequence and a master connection of gain 1.
    ASSERT_EQ(song.MACHINES->NUM, 4);
    EXPECT_EQ(machine(song, 0).TYP, MT_MASTER);
    EXPECT_EQ(machine(song, 0).NAME, "Master");
    const Tvn_connections& inputs = *machine(song, 0).CONS;
    ASSERT_EQ(inputs.NUM, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inputs.ITEM[i]->FROMMACHINE, i + 1);
        EXPECT_FLOAT_EQ(inputs.ITEM[i]->MULT.load(), 1.0f);
        Tvn_machine& generator = machine(song, i + 1);
        EXPECT_EQ(generator.FILENAME, song.BUZZGEARDIR + "\\Generators\\FSM Infector");
        EXPECT_EQ(generator.VOICES, 8);
        EXPECT_EQ(generator.SEQUENCES->NUM, 1);
        EXPECT_EQ(generator.PATTERNS->ITEM[0]->TICK[0].VOICES.size(), 8u);
    }
    // setNumVoices is called once for each imported generator, each time with 8.
    const auto voiceCalls = socket.callsNamed("setNumVoices");
    ASSERT_EQ(voiceCalls.size(), 3u);
    for (const auto& call : voiceCalls)
        EXPECT_EQ(call.a, 8);

    // 500000 microseconds per quarter at 4 ticks per beat: 8 ticks a quarter, 240 BPM.
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 240);
    EXPECT_TRUE(log.contains(1, "MID: Global Event: META: Microseconds per Beat: [500000]"));
    EXPECT_TRUE(log.contains(1, "MID: Global Event: ...that is [240] BPM"));

    // The tempo track's machine only has a pattern without notes.
    ASSERT_EQ(machine(song, 1).PATTERNS->NUM, 1);
    EXPECT_EQ(pattern(song, 1, 0).NAME, "Tempo");
    EXPECT_EQ(notesIn(pattern(song, 1, 0), 8), 0);

    ASSERT_EQ(machine(song, 2).PATTERNS->NUM, 1);
    EXPECT_EQ(pattern(song, 2, 0).NAME, "Piano");
    EXPECT_EQ(note(song, 2, 0, 0, 0), 0x51);
    EXPECT_EQ(velocity(song, 2, 0, 0, 0), 100);
    EXPECT_EQ(note(song, 2, 0, 8, 0), 0x55);
    EXPECT_EQ(velocity(song, 2, 0, 8, 0), 90);
    EXPECT_EQ(note(song, 2, 0, 16, 0), NOTE_OFF);
    EXPECT_EQ(notesIn(pattern(song, 2, 0), 8), 3);
    // One sequence event covers the first block of 32 ticks: TICKON 0 to TICKOFF 32, playing
    // pattern 0.
    const Tvn_event& event = *machine(song, 2).SEQUENCES->ITEM[0]->EVENTS->ITEM[0];
    EXPECT_EQ(event.TICKON, 0u);
    EXPECT_EQ(event.TICKOFF, 32u);
    EXPECT_EQ(event.PATTERN, 0);

    // Channel 9 plays voice 1; an eighth note at 96 ticks a quarter is 4 song ticks.
    EXPECT_EQ(pattern(song, 3, 0).NAME, "MIDI-0000");
    EXPECT_EQ(note(song, 3, 0, 4, 1), 0x55);
    EXPECT_EQ(velocity(song, 3, 0, 4, 1), 127);
    EXPECT_EQ(note(song, 3, 0, 8, 1), NOTE_OFF);
    EXPECT_EQ(notesIn(pattern(song, 3, 0), 8), 2);

    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 32); // the new song's loop already reaches past tick 16
    EXPECT_TRUE(log.contains(2, "MIDI: Track Type: Multi-Track synchronous"));
    EXPECT_TRUE(log.contains(1, "MIDI-ticks per 1/4: [96]"));
    EXPECT_TRUE(log.contains(1, "MID-reader end."));
    // No message at level 60 or above: the whole file imports without an error.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(MidiImportTest, EventsGetPatternsOfThirtyTwoTicksOnDemand) {
    // 8 file ticks a quarter: file ticks are song ticks.
    const std::string events = ev(5, {0x90, 60, 64}) + ev(15, {62, 64}) + ev(20, {64, 64}) + END_OF_TRACK;
    const std::string file = write(header(0, 1, 8) + track(events));
    Tvn_song song;
    song.fromMID(file);

    Tvn_machine& generator = machine(song, 1);
    ASSERT_EQ(generator.PATTERNS->NUM, 2);
    EXPECT_EQ(pattern(song, 1, 0).NAME, "MIDI-0000");
    EXPECT_EQ(pattern(song, 1, 1).NAME, "MIDI-0001");
    EXPECT_EQ(pattern(song, 1, 0).TICKS, 32);
    const tvn_events& events_ = *generator.SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events_.NUM, 2);
    EXPECT_EQ(events_.ITEM[0]->TICKON, 0u);
    EXPECT_EQ(events_.ITEM[0]->TICKOFF, 32u);
    EXPECT_EQ(events_.ITEM[1]->TICKON, 32u);
    EXPECT_EQ(events_.ITEM[1]->TICKOFF, 64u);
    EXPECT_EQ(events_.ITEM[1]->PATTERN, 1);
    EXPECT_EQ(note(song, 1, 0, 5, 0), 0x51);
    EXPECT_EQ(note(song, 1, 0, 20, 0), 0x53); // tick 20 reuses the first block
    EXPECT_EQ(note(song, 1, 1, 8, 0), 0x55);  // tick 40
    // The loop end is moved out to 40, the last tick read, because the new song's loop ended
    // before it.
    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 40);
}

TEST_F(MidiImportTest, CellRulesOfNotesAndKeyPressure) {
    const std::string events = ev(0, {0x90, 60, 100}) + // C-4, line 0 voice 0
                               ev(0, {62, 50}) +        // a second note on that cell loses
                               ev(0, {0x80, 60, 64}) +  // a note off does not clear it
                               ev(1, {0x81, 60, 0}) +   // off on an empty cell, line 1 voice 1
                               ev(0, {0x91, 62, 80}) +  // a note replaces the off
                               ev(1, {0xA2, 60, 80}) +  // key pressure writes a note, line 2
                               ev(1, {60, 0}) +         // pressure 0 is a note off, line 3
                               ev(1, {0x93, 120, 64}) + // above B-9: not written, line 4
                               ev(1, {0x9F, 60, 30}) +  // channel 15 plays voice 7, line 5
                               END_OF_TRACK;
    const std::string file = write(header(0, 1, 8) + track(events));
    Tvn_song song;
    song.fromMID(file);

    // The low nibble of 0x9n and 0xAn status bytes is the channel, which picks the voice. Each
    // later event moves one tick, which is one line at 8 ticks a quarter.
    EXPECT_EQ(note(song, 1, 0, 0, 0), 0x51);
    EXPECT_EQ(velocity(song, 1, 0, 0, 0), 100);
    EXPECT_EQ(note(song, 1, 0, 1, 1), 0x53);
    EXPECT_EQ(velocity(song, 1, 0, 1, 1), 80);
    EXPECT_EQ(note(song, 1, 0, 2, 2), 0x51);
    EXPECT_EQ(velocity(song, 1, 0, 2, 2), 80);
    EXPECT_EQ(note(song, 1, 0, 3, 2), NOTE_OFF);
    EXPECT_EQ(note(song, 1, 0, 4, 3), NOTE_NO);
    EXPECT_TRUE(log.contains(20, "MIDI: note [120] is above B-9 - not written"));
    EXPECT_EQ(note(song, 1, 0, 5, 7), 0x51);
    EXPECT_EQ(velocity(song, 1, 0, 5, 7), 30);
    EXPECT_EQ(notesIn(pattern(song, 1, 0), 8), 5);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(MidiImportTest, TextsNameThePatternsTheMachineAndTheSong) {
    const std::string longName(300, 'x');
    const std::string events = meta(0, 0x03, "Drums") + meta(3, 0x01, " intro") + meta(20, 0x05, "-la") +
                               meta(0, 0x02, "(c) someone") + meta(0, 0x04, longName) +
                               meta(20, 0x01, "verse") + // tick 43: a new block
                               END_OF_TRACK;
    const std::string file = write(header(0, 1, 8) + track(events));
    Tvn_song song;
    song.SONGINFO = "info";
    song.fromMID(file);

    ASSERT_EQ(machine(song, 1).PATTERNS->NUM, 2);
    EXPECT_EQ(pattern(song, 1, 0).NAME, "Drums intro-la");
    EXPECT_EQ(pattern(song, 1, 1).NAME, "MIDI-0001verse");
    EXPECT_EQ(machine(song, 1).NAME, std::string(255, 'x'));
    EXPECT_EQ(song.SONGINFO, "infoMIDI-Copyright-Info: (c) someone\r\n");
}

TEST_F(MidiImportTest, MetaAndSystemEventsAreReadByTheirLength) {
    // Each meta, system exclusive and escape event is skipped by its own length field, so a length
    // that differs from what its type usually takes still leaves the reader at the next event.
    const std::string first = ev(0, {0xFF, 0x00, 0x00}) +                   // sequence number, empty
                              ev(0, {0xFF, 0x58, 0x05, 4, 2, 24, 8, 0}) +   // one byte too many
                              ev(0, {0xFF, 0x51, 0x02, 0x07, 0xA1}) +       // a tempo too short: ignored
                              ev(0, {0xFF, 0x54, 0x05, 1, 2, 3, 4, 5}) +    // SMPTE offset
                              ev(0, {0xFF, 0x20, 0x01, 5}) +                // channel prefix
                              ev(0, {0xF0, 0x03, 0x7E, 0x01, 0xF7}) +       // system exclusive
                              ev(0, {0xF7, 0x02, 0x01, 0x02}) +             // escape
                              ev(0, {0xFF, 0x60, 0x02, 0xAB, 0xCD}) +       // unknown meta
                              ev(0, {0x90, 60, 100}) + meta(8, 0x01, "x") + // running status survives
                              ev(0, {60, 0}) +                              // the meta event: off at 8
                              ev(0, {0xFF, 0x2F, 0x00}) + bytes({0x00, 0x90, 1}); // padding after the end
    const std::string second = ev(0, {0x90, 62, 100}) + END_OF_TRACK;
    const std::string file = write(header(1, 2, 8) + track(first) + track(second));
    Tvn_song song;
    // The BPM before the import; the two-byte tempo is ignored, so it must stay the same.
    const std::int32_t bpm = song.HOSTINFO.BEATSPERMIN;
    song.fromMID(file);

    EXPECT_TRUE(log.textsAtLeast(60).empty());
    ASSERT_EQ(song.MACHINES->NUM, 3);
    EXPECT_EQ(note(song, 1, 0, 0, 0), 0x51);
    EXPECT_EQ(note(song, 1, 0, 8, 0), NOTE_OFF);
    EXPECT_EQ(note(song, 2, 0, 0, 0), 0x53);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, bpm);
    EXPECT_TRUE(log.contains(1, "MID: Global Event: META: SMTPE start time = 01h:02m:03s 04fr-05ff"));
    EXPECT_TRUE(log.contains(1, "MID: Global Event: META: Set Channel: [5]"));
    EXPECT_TRUE(log.contains(1, "MID: Global Event \"da odd 0xF0\", param=[0x03]"));
    EXPECT_TRUE(log.contains(20, "  odd Global-DATA: [0x7E]"));
    EXPECT_TRUE(log.contains(20, "MIDI: Global Event: META: Unknown META-command 0xFF + [0x60], len=2"));
    EXPECT_TRUE(log.contains(20, "  META-DATA: [0xCD]"));
    EXPECT_TRUE(log.contains(1, "MID: Global Event [0xFF] at Vantle-pos [0x00000008]"));
    EXPECT_TRUE(log.contains(1, "MID-reader end."));
}

// One malformed file, with the single error it must log and the number of machines left behind.
struct BrokenFile {
    const char* name;
    std::string contents;
    std::string message;
    int machines; // afterwards, the master included
};

TEST_F(MidiImportTest, BrokenFilesStopWithTheirMessage) {
    const std::string note = ev(0, {0x90, 60, 100}) + END_OF_TRACK;
    // Empty tracks cost a few bytes each; every one would be a machine.
    std::string tracks257;
    for (int t = 0; t < 257; ++t)
        tracks257 += track(END_OF_TRACK);
    // The machine counts show where each failure stops. Header faults stop before any track
    // machine. A bad track signature stops after that track's machine is added. A bad note, a
    // missing status or a refused tempo stops while the first track's events are read; with no
    // earlier status, the command is reported as 00.
    const std::vector<BrokenFile> cases = {
        {"header size",
         "MThd" + bigEndian(7, 4) + bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(96, 2) + "x" + track(note),
         "Invalid MIDI header size", 1},
        {"track signature", header(0, 1, 96) + "MTrX" + bigEndian(4, 4) + note, "Invalid MIDI TRACK header",
         2},
        {"second track signature", header(1, 2, 96) + track(note) + "XTrk" + bigEndian(4, 4) + note,
         "Invalid MIDI TRACK header", 3},
        {"note", header(0, 1, 96) + track(ev(0, {0x90, 0x85, 100})), "MIDI: invalid note! > 128 (=133)", 2},
        {"no status", header(0, 1, 96) + track(ev(0, {60, 100})), "Invalid MIDI-command [00]", 2},
        {"division 0", header(0, 1, 0) + track(note),
         "MIDI: 0 ticks per 1/4 - the file has no time base. Aborting.", 1},
        {"time code", header(0, 1, 0xE728) + track(note),
         "MIDI: SMPTE time code (division [0xE728]) is not supported, only ticks per 1/4. Aborting.", 1},
        {"tempo", header(0, 1, 96) + track(ev(0, {0xFF, 0x51, 0x03, 0, 0, 1}) + note),
         "MIDI: a tempo of [1] microseconds per beat cannot be set. Aborting.", 2},
        {"too many tracks", header(1, 257, 96) + tracks257,
         "MIDI: 257 tracks - at most 256 are supported. Aborting.", 1},
    };
    // Each case gets a fresh song and a cleared log, so the expected message is the only one at
    // level 60 or above; no case reaches the reader's end line.
    for (const BrokenFile& broken : cases) {
        SCOPED_TRACE(broken.name);
        log.clear();
        const std::string file = write(broken.contents);
        Tvn_song song;
        song.fromMID(file);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{broken.message});
        EXPECT_EQ(song.MACHINES->NUM, broken.machines);
        EXPECT_EQ(machine(song, 0).TYP, MT_MASTER);
        EXPECT_FALSE(log.contains(1, "MID-reader end."));
    }
}

// The refusal waits for the user: it is written with the song's lock free, so
// the driver's thread renders on meanwhile.
TEST_F(MidiImportTest, ARefusedTempoIsReportedWithTheSongsLockFree) {
    const std::string note = ev(0, {0x90, 60, 100}) + END_OF_TRACK;
    const std::string file = write(header(0, 1, 96) + track(ev(0, {0xFF, 0x51, 0x03, 0, 0, 1}) + note));
    Tvn_song song;
    {
        // The probe lives only while fromMID runs and records each logged line with whether the
        // song's lock was free when it was written.
        const vn_test::LockProbeSink probe(song);
        song.fromMID(file);
    }
    bool reported = false;
    // Every recorded line must have been written with the lock free, and one of them, once
    // unframed, must be the tempo refusal.
    for (const auto& [text, free] : vn_test::LockProbeSink::lines()) {
        EXPECT_TRUE(free) << text;
        reported = reported || vn_test::LogCapture::unframed(text) ==
                                   "MIDI: a tempo of [1] microseconds per beat cannot be set. Aborting.";
    }
    EXPECT_TRUE(reported);
}

// Merging tracks into a song near its bound: the track that would pass it
// stops the import with one message; the machines before it stay.
TEST_F(MidiImportTest, TheTrackThatWouldPassTheSongsMachineBoundStopsTheImport) {
    Tvn_song song;
    // Fill with masters until one slot is left, so the first of the three tracks fits and the
    // second reaches the bound.
    while (song.MACHINES->NUM < vn_song::MACHINES_MAX - 1)
        song.MACHINES->Add(MT_MASTER, "Master");
    const std::string note = ev(0, {0x90, 60, 100}) + END_OF_TRACK;
    const std::string file = write(header(1, 3, 96) + track(note) + track(note) + track(note));
    log.clear();
    song.fromMID(file);
    // Only the first track's generator is added, taking the last slot; the second track stops the
    // import and the third is never read.
    EXPECT_EQ(song.MACHINES->NUM, vn_song::MACHINES_MAX);
    EXPECT_EQ(machine(song, vn_song::MACHINES_MAX - 1).FILENAME,
              song.BUZZGEARDIR + "\\Generators\\FSM Infector");
    EXPECT_EQ(log.textsAtLeast(60),
              std::vector<std::string>{"The song holds 1024 machines, the most a song can hold: [" +
                                       song.BUZZGEARDIR + "\\Generators\\FSM Infector] is not added."});
}

TEST_F(MidiImportTest, AFileCutAnywhereSaysSoOnceAndKeepsWhatWasRead) {
    const std::string full = tempoAndTwoNoteTracks();
    // tempo holds only the 14 header bytes, so its size is the offset of the first MTrk; piano and
    // drums are the offsets of the second and third MTrk after it.
    const std::string tempo = header(1, 3, 96);
    const std::size_t piano = full.find("MTrk", tempo.size() + 4);
    const std::size_t drums = full.find("MTrk", piano + 4);
    ASSERT_NE(drums, std::string::npos);
    const std::string endsEarly = "[" + programFolder.path() + "song.mid] ends early: the song is incomplete";

    struct Cut {
        const char* where;
        std::size_t size;
        int machines;
        int pianoNotes; // notes read into the piano track's first pattern
    };
    // A track's machine exists as soon as its chunk is reached, so a cut inside its signature
    // still adds it. The piano track starts with 8 bytes of framing and 9 bytes of name meta, so
    // its 4-byte note-on ends at +21. A cut there keeps one note, and +23 falls inside the next
    // event. pianoNotes -1 skips the note checks where the piano pattern may not exist.
    const std::vector<Cut> cuts = {
        {"in the signature", 2, 1, -1},
        {"in the header", 11, 1, -1},
        {"in the first track's signature", tempo.size() + 2, 2, -1},
        {"in the first track's length", tempo.size() + 6, 2, -1},
        {"in the tempo event", tempo.size() + 8 + 12, 2, -1},
        {"in the second track's header", piano + 5, 3, -1},
        {"after the first note", piano + 8 + 9 + 4, 3, 1},
        {"inside a note", piano + 8 + 9 + 6, 3, 1},
        {"in the end of the second track", drums - 1, 3, 3},
        {"where the third track should begin", drums, 4, 3},
        {"in the last event", full.size() - 1, 4, 3},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        log.clear();
        const std::string file = write(full.substr(0, cut.size));
        Tvn_song song;
        song.fromMID(file);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{endsEarly});
        EXPECT_FALSE(log.contains(1, "MID-reader end."));
        ASSERT_EQ(song.MACHINES->NUM, cut.machines);
        if (cut.pianoNotes >= 0) {
            EXPECT_EQ(notesIn(pattern(song, 2, 0), 8), cut.pianoNotes);
            EXPECT_EQ(note(song, 2, 0, 0, 0), 0x51); // what was read stays
        }
    }

    // A meta event longer than the file.
    log.clear();
    // The text's length 8F FF FF 7F is the largest four-byte variable-length value, far beyond the
    // bytes that are left, so it must read as a cut file.
    const std::string lying = write(header(0, 1, 96) + track(bytes({0, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F})));
    Tvn_song other;
    other.fromMID(lying);
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{endsEarly});

    // The whole file says nothing.
    log.clear();
    Tvn_song whole;
    // The uncut file for comparison: no error and the reader's end line.
    whole.fromMID(write(full));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    EXPECT_TRUE(log.contains(1, "MID-reader end."));
}

TEST_F(MidiImportTest, ALastTrackLongerThanTheFileEndsAtItsEndOfTrack) {
    // The track's length counts 10 bytes that the file does not hold; its
    // End-of-track event is there.
    const std::string events = ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0}) + END_OF_TRACK;
    // Declares 10 more bytes than follow. The reader stops at End-of-track, and the test expects
    // no error for the missing bytes.
    const std::string file = write(header(0, 1, 96) + "MTrk" +
                                   bigEndian(static_cast<std::uint32_t>(events.size() + 10), 4) + events);
    Tvn_song song;
    song.fromMID(file);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    EXPECT_TRUE(log.contains(1, "MID-reader end."));
    ASSERT_EQ(song.MACHINES->NUM, 2);
    EXPECT_EQ(note(song, 1, 0, 0, 0), 0x51);
    EXPECT_EQ(note(song, 1, 0, 8, 0), NOTE_OFF);
}

TEST_F(MidiImportTest, TheMostTracksAreReadWhole) {
    std::string tracks;
    // 256 tracks that hold only End-of-track, the most accepted; with the master that makes 257
    // machines, while 257 tracks are refused in BrokenFilesStopWithTheirMessage.
    for (int t = 0; t < 256; ++t)
        tracks += track(END_OF_TRACK);
    Tvn_song song;
    song.fromMID(write(header(1, 256, 96) + tracks));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    EXPECT_EQ(song.MACHINES->NUM, 257);
    EXPECT_TRUE(log.contains(1, "MID-reader end."));
}

TEST_F(MidiImportTest, AnExistingMasterIsKept) {
    const std::string file = write(header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + END_OF_TRACK));
    Tvn_song song;
    // The song already has a master and an unconnected generator. The import appends its generator
    // at index 2 and connects only that one to the existing master instead of adding a second
    // master.
    song.MACHINES->Add(MT_MASTER, "Master");
    song.MACHINES->Add(MT_GENERATOR, infector);
    song.fromMID(file);
    ASSERT_EQ(song.MACHINES->NUM, 3);
    EXPECT_EQ(machine(song, 2).TYP, MT_GENERATOR);
    ASSERT_EQ(machine(song, 0).CONS->NUM, 1);
    EXPECT_EQ(machine(song, 0).CONS->ITEM[0]->FROMMACHINE, 2);
}

TEST_F(MidiImportTest, ATrackStopsAfter255Patterns) {
    // 256 note-ons 32 ticks apart at 8 ticks a quarter, so note i sits at tick 32 × i and needs
    // block i. The note at tick 255 × 32 = 8160 would need a 256th pattern, so the track stops
    // with 255 patterns and 255 sequence events.
    std::string events = ev(0, {0x90, 60, 100});
    for (int i = 1; i < 256; ++i)
        events += ev(32, {60, 100});
    const std::string file = write(header(0, 1, 8) + track(events + END_OF_TRACK));
    Tvn_song song;
    song.fromMID(file);
    Tvn_machine& generator = machine(song, 1);
    EXPECT_EQ(generator.PATTERNS->NUM, 255);
    EXPECT_EQ(generator.SEQUENCES->ITEM[0]->EVENTS->NUM, 255);
    const auto errors = log.textsAtLeast(60);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("needs more than 255 patterns - song tick [8160]"), std::string::npos);
    EXPECT_FALSE(log.contains(1, "MID-reader end."));
}

TEST_F(MidiImportTest, AMissingGeneratorStopsTheImport) {
    // Without the .so file the generator cannot be loaded. The machine stays in the list but is
    // not ready and gets no connection, no patterns and no voice count, and the import stops at
    // the first track.
    std::filesystem::remove(infector + ".so");
    const std::string file = write(tempoAndTwoNoteTracks());
    Tvn_song song;
    song.fromMID(file);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    EXPECT_FALSE(machine(song, 1).SOCKET.READY);
    EXPECT_EQ(machine(song, 0).CONS->NUM, 0);
    EXPECT_EQ(machine(song, 1).PATTERNS->NUM, 0);
    const auto errors = log.textsAtLeast(60);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "ERROR machine can not be loaded filename=[" + song.BUZZGEARDIR +
                             "\\Generators\\FSM Infector].so");
    EXPECT_EQ(socket.count("setNumVoices"), 0);
}

TEST_F(MidiImportTest, MergesIntoASongWhoseMasterHasPatternsAndRendersIt) {
    const std::string file = write(tempoAndTwoNoteTracks());
    Tvn_song song;
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    song.MACHINES->Add(MT_GENERATOR, infector);
    master.CONS->Add(1);
    master.PATTERNS->UpdateNumVoicesInGroup(0);
    Tvn_pattern& tempo = *master.PATTERNS->Add("Tempo", 16);
    tempo.SetValue(0, 0, 0, 0, 8192);
    master.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);

    song.fromMID(file);
    ASSERT_EQ(master.CONS->NUM, 4);
    for (const Tvn_pattern_tick& tick : tempo.TICK)
        EXPECT_EQ(tick.CONS.size(), 4u);
    EXPECT_EQ(tempo.GetValue(0, 0, 0, 0), 8192);

    log.clear();
    // The render tree is built after the import; then each of 40 ticks is reached with gotoTick
    // and rendered with renderOneBuffer(64) while playing.
    song.createRenderTree();
    song.HOSTINFO.PLAYING = true;
    for (std::uint32_t tick = 0; tick < 40; ++tick) {
        song.gotoTick(tick);
        song.renderOneBuffer(64);
    }
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    // Instance 3 is the piano track's machine: its first note reached it.
    bool played = false;
    // The match looks for value 0x51 in group 2, voice 0, parameter 0, the note cell where the
    // piano's first note sits.
    for (const auto& call : socket.callsNamed("setParam"))
        played =
            played || (call.instance == 3 && call.a == 2 && call.b == 0 && call.c == 0 && call.d == 0x51);
    EXPECT_TRUE(played);
}

TEST_F(MidiImportTest, AnExportedSongImportsBackIntoTheSameNotes) {
    const std::string generatorPath = vn_test::fakeMachineFile(programFolder, "Generators/Gen");
    Tvn_song original;
    original.MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine& generator = *original.MACHINES->Add(MT_GENERATOR, generatorPath);
    original.MACHINES->ITEM[0]->CONS->Add(1);
    Tvn_pattern& riff = *generator.PATTERNS->Add("Riff", 16);
    const std::vector<std::pair<int, int>> notes = {{0, 0x51}, {4, 0x55}, {8, NOTE_OFF}, {12, 0x41}};
    for (const auto& [line, value] : notes)
        riff.SetValue(line, 2, 0, 0, value);
    generator.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
    // One song tick a quarter's eighth: ticks map one to one.
    original.HOSTINFO.BEATSPERMIN = 150;
    original.HOSTINFO.TICKSPERROW = 1;
    original.HOSTINFO.ROWSPERBEAT = 8;
    original.updateHostInfo();
    original.HOSTINFO.TICKLOOPEND = 16;
    const std::string file = programFolder.path() + "export.mid";
    original.asMID(file);

    Tvn_song copy;
    // The copy gets the same ticks per row and rows per beat before the import, so file ticks map
    // onto its lines the way the exported song's did.
    copy.HOSTINFO.TICKSPERROW = 1;
    copy.HOSTINFO.ROWSPERBEAT = 8;
    copy.updateHostInfo();
    copy.fromMID(file);
    ASSERT_EQ(copy.MACHINES->NUM, 3); // master, the tempo track, the generator's sequence
    EXPECT_EQ(copy.HOSTINFO.BEATSPERMIN, 150);
    const Tvn_pattern& back = pattern(copy, 2, 0);
    for (int line = 0; line < 16; ++line) {
        SCOPED_TRACE(line);
        int expected = NOTE_NO;
        for (const auto& [at, value] : notes)
            if (at == line)
                expected = value;
        EXPECT_EQ(back.GetValue(line, 2, 0, 0), expected);
        // Each note is expected back with velocity 127; note offs and empty lines have no velocity
        // to check.
        if (expected != NOTE_NO && expected != NOTE_OFF) {
            EXPECT_EQ(back.GetValue(line, 2, 0, 1), 127);
        }
    }
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

} // namespace

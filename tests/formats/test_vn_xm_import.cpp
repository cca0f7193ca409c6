/*
 * Exercises Tvn_song::fromXM by building XM module files byte by byte, writing them into the
 * program folder and checking the machines, patterns, sequences, wavetable, host timing and log
 * lines the import leaves behind. XmModule::bytes puts the pieces in order: header, 256-entry
 * order table, patterns, then instrument blocks. It uses the le, field and bytes helpers, and
 * emptyInstrument and sampleInstrument supply the instrument blocks. The XmImportTest fixture
 * gives the fake socket a tracker description and creates a fake Jeskola Tracker machine file
 * before each test. Its machine and cell helpers read the results back. Log entries of level 60
 * and above are treated as errors throughout.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// ---- Building XM modules -------------------------------------------------------

std::string le(std::uint32_t value, int bytes) {
    // Little-endian: byte i takes bits 8i to 8i+7, so le(0x0104, 2) yields 0x04 then 0x01.
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Each int is cut to one char, so a negative delta such as -2 becomes the byte 0xFE.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

// A fixed-width text field, zero filled.
std::string field(const std::string& text, std::size_t width) {
    // Longer text is cut to width and shorter text padded with zero bytes; field("Test module",
    // 20) gives 11 characters and 9 zeros.
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
}

// The defaults describe an empty 64-row pattern whose header is 9 bytes long: header length (4),
// packing (1), rows (2) and packed size (2).
struct XmPattern {
    std::uint16_t rows = 64;
    std::string data; // packed cells
    int packing = 0;
    std::uint32_t headerLength = 9;
    // Setting size apart from data lets a test declare more or fewer packed bytes than the cells
    // actually use.
    int size = -1; // the packed size written, -1: data's size
};

// The defaults give one channel, one order entry for pattern 0, speed 6 and tempo 125. headerSize
// 276 counts its own 4 bytes, eight 2-byte words and the 256-byte order table. The 60 bytes before
// it (17-byte signature, 20-byte name, 0x1A, 20-byte tracker name, version) put the first pattern
// at 60 + headerSize.
struct XmModule {
    std::string signature = "Extended Module: ";
    std::uint32_t headerSize = 276;
    std::uint16_t songLength = 1;
    std::uint16_t restart = 0;
    std::uint16_t channels = 1;
    std::uint16_t speed = 6;
    std::uint16_t tempo = 125;
    std::vector<std::uint8_t> order{0};
    std::vector<XmPattern> patterns;
    // Lets a test claim a pattern count without writing that many patterns, such as 257.
    int patternCount = -1; // written instead of the number of patterns when not -1
    std::vector<std::string> instruments;

    // Writes the fields in file order; le(1, 2) is the flags word between the instrument count and
    // the speed.
    std::string bytes() const {
        std::string out =
            signature + field("Test module", 20) + '\x1A' + field("Test tracker", 20) + le(0x0104, 2);
        out += le(headerSize, 4) + le(songLength, 2) + le(restart, 2) + le(channels, 2);
        out += le(patternCount >= 0 ? static_cast<std::uint32_t>(patternCount) : patterns.size(), 2);
        out += le(static_cast<std::uint32_t>(instruments.size()), 2) + le(1, 2) + le(speed, 2) + le(tempo, 2);
        // The order table is always 256 bytes: entries past 256 are dropped and unused ones stay
        // 0.
        std::string table(256, '\0');
        for (std::size_t i = 0; i < order.size() && i < table.size(); ++i)
            table[i] = static_cast<char>(order[i]);
        out += table;
        // A larger headerSize is padded with 0x55 filler, so a reader must skip by the declared
        // size to find the patterns.
        if (headerSize > 276)
            out += std::string(headerSize - 276, '\x55');
        for (const XmPattern& p : patterns) {
            // Pattern header then packed data; an empty data string writes a size of 0.
            out += le(p.headerLength, 4) + static_cast<char>(p.packing) + le(p.rows, 2);
            out += le(p.size >= 0 ? static_cast<std::uint32_t>(p.size) : p.data.size(), 2) + p.data;
        }
        for (const std::string& instrument : instruments)
            out += instrument;
        return out;
    }
};

// An instrument without samples: only its name is taken.
std::string emptyInstrument(const std::string& name) {
    // Header size 29 equals the block's own length (4 + 22 name + 1 type + 2 sample count), with a
    // sample count of 0.
    return le(29, 4) + field(name, 22) + '\0' + le(0, 2);
}

// An instrument with one 8-bit sample of the given deltas.
std::string sampleInstrument(const std::string& name, const std::string& deltas) {
    // Instrument header of 263 bytes declaring one sample with a 40-byte sample header; the 33
    // bytes written so far are padded to 263.
    std::string out = le(263, 4) + field(name, 22) + '\0' + le(1, 2) + le(40, 4);
    out += std::string(263 - 33, '\0');
    // Sample header: length equals the delta count, then loop start and loop length of 0.
    out += le(static_cast<std::uint32_t>(deltas.size()), 4) + le(0, 4) + le(0, 4);
    // Volume 64, finetune 0, type 0, panning 0x80, relative note 0, a reserved byte, then the
    // 22-byte name, completing the 40 bytes.
    out += bytes({64, 0, 0, 0x80, 0, 0}) + field("sample", 22);
    return out + deltas;
}

// Each test gets a fresh fixture, so the fake socket's call counts and the machine file start
// anew.
class XmImportTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    std::string tracker;

    XmImportTest() {
        socket.description = vn_test::fakeTracker();
        // tracker keeps the machine file's path so a test can delete its ".so" file.
        tracker = vn_test::fakeMachineFile(programFolder, "Generators/Jeskola Tracker");
    }

    std::string write(const XmModule& module) { return programFolder.writeFile("song.xm", module.bytes()); }

    static Tvn_machine& machine(Tvn_song& song, int index) { return *song.MACHINES->ITEM[index]; }
    // Reads pattern 0 of the given machine at group 2, track 0, so only the first channel track is
    // checked.
    static int cell(Tvn_song& song, int index, int line, int parameter) {
        return machine(song, index)
            .PATTERNS->ITEM[0]
            ->GetValue(line, 2, 0, static_cast<std::uint8_t>(parameter));
    }
};

// Four channels should give the master plus four tracker machines, each connected to the master at
// level 1. Every machine, the master included, gets both patterns and one sequence of three
// 64-tick events following the order {0, 1, 0}.
TEST_F(XmImportTest, AFourChannelModuleWithTwoPatterns) {
    XmModule module;
    module.channels = 4;
    module.songLength = 3;
    module.restart = 1;
    module.order = {0, 1, 0};
    module.patterns = {XmPattern{}, XmPattern{}};
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);

    ASSERT_EQ(song.MACHINES->NUM, 5);
    Tvn_machine& master = machine(song, 0);
    EXPECT_EQ(master.TYP, MT_MASTER);
    ASSERT_EQ(master.CONS->NUM, 4);
    for (int m = 0; m < 5; ++m) {
        SCOPED_TRACE(m);
        Tvn_machine& current = machine(song, m);
        if (m > 0) {
            EXPECT_EQ(current.NAME, "XM chn" + std::to_string(m - 1));
            EXPECT_EQ(current.FILENAME, song.BUZZGEARDIR + "\\Generators\\Jeskola Tracker");
            EXPECT_EQ(current.VOICES, 1);
            // Connection m - 1 of the master comes from machine m, in channel order.
            EXPECT_EQ(master.CONS->ITEM[m - 1]->FROMMACHINE, m);
            EXPECT_FLOAT_EQ(master.CONS->ITEM[m - 1]->MULT.load(), 1.0f);
        }
        ASSERT_EQ(current.PATTERNS->NUM, 2);
        EXPECT_EQ(current.PATTERNS->ITEM[0]->NAME, "XM-00");
        EXPECT_EQ(current.PATTERNS->ITEM[1]->NAME, "XM-01");
        EXPECT_EQ(current.PATTERNS->ITEM[1]->TICKS, 64);
        ASSERT_EQ(current.SEQUENCES->NUM, 1);
        const tvn_events& events = *current.SEQUENCES->ITEM[0]->EVENTS;
        ASSERT_EQ(events.NUM, 3);
        for (int e = 0; e < 3; ++e) {
            EXPECT_EQ(events.ITEM[e]->TICKON, 64u * e);
            EXPECT_EQ(events.ITEM[e]->TICKOFF, 64u * e + 64);
            EXPECT_EQ(events.ITEM[e]->PATTERN, e == 1 ? 1 : 0);
        }
    }
    // One setNumVoices call for each of the four channel machines.
    EXPECT_EQ(socket.count("setNumVoices"), 4);
    // The loop starts at the restart entry: 1 × 64 = 64. It ends after the song length: 3 × 64 =
    // 192.
    EXPECT_EQ(song.HOSTINFO.TICKLOOPBEGIN, 64);
    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 192);
    // Speed 6 and tempo 125: 4 rows a beat, 1 tick a row, 125 beats a minute.
    EXPECT_EQ(song.HOSTINFO.ROWSPERBEAT, 4);
    EXPECT_EQ(song.HOSTINFO.TICKSPERROW, 1);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 125);
    // Each of the two patterns has no packed data and is logged once at level 10.
    EXPECT_EQ(log.count(10, "XM-importer: Empty pattern."), 2);
    EXPECT_TRUE(log.contains(1, "XM Channels: [0x0004]"));
    EXPECT_TRUE(log.contains(1, "XM: Pat #0x01 / 01"));
    EXPECT_TRUE(log.contains(1, "XM Pattern Size   : [0x0000]"));
    EXPECT_TRUE(log.contains(1, "XM-importer finished."));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// A packed cell starts with a byte whose top bit is set and whose low bits say which fields
// follow: 1 note, 2 instrument, 4 volume, 8 effect, 16 parameter. 0x83 brings note and instrument,
// 0x98 effect and parameter, 0x84 the volume only. The twelve cells take 32 bytes, which is the
// size written.
TEST_F(XmImportTest, CellsBecomeTrackerAndMasterValues) {
    XmPattern p;
    p.data = bytes({0x83, 49,   1,                // 0: note and instrument
                    49,   1,    0x40, 0x0F, 0x06, // 1: unpacked, speed 6 -> 4 ticks a beat
                    0x81, 97,                     // 2: key off
                    0x98, 0x0A, 0x20,             // 3: effect and parameter only
                    0x80,                         // 4: empty
                    0x98, 0x0F, 125,              // 5: tempo 125
                    0x98, 0x0B, 3,                // 6: position jump
                    0x98, 0x00, 0x37,             // 7: arpeggio
                    0x84, 0x60,                   // 8: a volume column effect
                    0x81, 121,                    // 9: above B-9
                    0x98, 0x0F, 0,                // 10: speed 0 is dropped
                    0x81, 0x80});                 // 11: no note
    p.rows = 12;
    XmModule module;
    module.patterns = {p};
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);
    ASSERT_TRUE(log.textsAtLeast(60).empty());

    // Only the volume column stores an empty cell as -1; the effect and argument columns expect
    // 0xFF.
    const int none = -1; // the volume's no-value as stored
    struct Row {
        int note, wave, volume, effect, argument;
    };
    // Note 49 lands as 0x41 and note 97 as NOTE_OFF. Volume 0x40 lands as 48 and the volume column
    // effect 0x60 as 128. Effects 0x0A and 0x0B keep only their argument, while arpeggio keeps
    // effect 0 with 0x37.
    const Row rows[] = {
        {0x41, 1, none, 0xFF, 0xFF},    {0x41, 1, 48, 0xFF, 0xFF},      {NOTE_OFF, 0, none, 0xFF, 0xFF},
        {NOTE_NO, 0, none, 0xFF, 0x20}, {NOTE_NO, 0, none, 0xFF, 0xFF}, {NOTE_NO, 0, none, 0xFF, 0xFF},
        {NOTE_NO, 0, none, 0xFF, 3},    {NOTE_NO, 0, none, 0, 0x37},    {NOTE_NO, 0, 128, 0xFF, 0xFF},
        {NOTE_NO, 0, none, 0xFF, 0xFF}, {NOTE_NO, 0, none, 0xFF, 0},    {NOTE_NO, 0, none, 0xFF, 0xFF},
    };
    for (int r = 0; r < 12; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cell(song, 1, r, 0), rows[r].note);
        EXPECT_EQ(cell(song, 1, r, 1), rows[r].wave);
        EXPECT_EQ(cell(song, 1, r, 2), rows[r].volume);
        EXPECT_EQ(cell(song, 1, r, 3), rows[r].effect);
        EXPECT_EQ(cell(song, 1, r, 4), rows[r].argument);
    }
    const Tvn_pattern& master = *machine(song, 0).PATTERNS->ITEM[0];
    for (int r = 0; r < 12; ++r) {
        SCOPED_TRACE(r);
        // Speed and tempo go to the master's group 1 instead of the tracker. Speed 6 becomes 4
        // rows a beat on row 1, tempo 125 appears on row 5, and the speed of 0 on row 10 leaves
        // 255.
        EXPECT_EQ(master.GetValue(r, 1, 0, 2), r == 1 ? 4 : 255);
        EXPECT_EQ(master.GetValue(r, 1, 0, 1), r == 5 ? 125 : -1);
    }
    EXPECT_TRUE(log.contains(20, "XM-importer: note [121] is above B-9 - written as no note"));
}

TEST_F(XmImportTest, SpeedGivesRowsPerBeat) {
    // The pairs fit 24 divided by the speed, rounded down and never below 1, with speed 0 also
    // giving 1. For example, 24 / 7 rounds down to 3, and 24 / 30 becomes 1.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 24}, {7, 3}, {24, 1}, {30, 1}};
    for (const auto& [speed, rowsPerBeat] : cases) {
        SCOPED_TRACE(speed);
        XmModule module;
        module.speed = static_cast<std::uint16_t>(speed);
        module.patterns = {XmPattern{}};
        const std::string file = write(module);
        Tvn_song song;
        song.fromXM(file);
        EXPECT_EQ(song.HOSTINFO.ROWSPERBEAT, rowsPerBeat);
        EXPECT_EQ(song.HOSTINFO.TICKSPERROW, 1);
    }
}

TEST_F(XmImportTest, TheOrderListIsBoundedByItsTableAndThePatterns) {
    XmPattern p;
    p.rows = 4;
    XmModule module;
    module.songLength = 300;
    module.restart = 2;
    module.order.assign(256, 0);
    // Entry 1 names a missing pattern. The second event's TICKON of 8 shows its 4 rows still pass,
    // which is why the 256 entries yield 255 events.
    module.order[1] = 5; // no such pattern: the last pattern's rows pass without an event
    module.patterns = {p};
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);

    // Loop begin is restart 2 × 4 rows = 8. The end is capped by the 256-entry table, 256 × 4 =
    // 1024, rather than by songLength 300.
    EXPECT_EQ(song.HOSTINFO.TICKLOOPBEGIN, 8);
    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 1024);
    const tvn_events& events = *machine(song, 1).SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events.NUM, 255);
    EXPECT_EQ(events.ITEM[1]->TICKON, 8u);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(XmImportTest, InstrumentsBecomeWaves) {
    XmModule module;
    module.patterns = {XmPattern{}};
    // The deltas 1, 1, -2 add up to the samples 1, 2, 0, which the test expects scaled by 256 to
    // 256, 512 and 0.
    module.instruments = {sampleInstrument("Bass", bytes({1, 1, -2})), emptyInstrument("Second"),
                          sampleInstrument("Third", bytes({5}))};
    module.headerSize = 300; // patterns start where the header says
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);
    ASSERT_TRUE(log.textsAtLeast(60).empty());

    const Tvn_wavetable& waves = *song.WAVETABLE;
    ASSERT_GE(waves.NUM, 3);
    EXPECT_STREQ(waves.ITEM[0]->SAMPLENAME, "Bass");
    ASSERT_EQ(waves.ITEM[0]->LEVEL[0]->SAMPLES, 3);
    const std::int16_t* data = waves.ITEM[0]->LEVEL[0]->DATA;
    EXPECT_EQ(data[0], 256);
    EXPECT_EQ(data[1], 512);
    EXPECT_EQ(data[2], 0);
    // An instrument with no samples still takes a wave slot and its name.
    EXPECT_STREQ(waves.ITEM[1]->SAMPLENAME, "Second");
    EXPECT_STREQ(waves.ITEM[2]->SAMPLENAME, "Third");
    EXPECT_EQ(waves.ITEM[2]->LEVEL[0]->DATA[0], 5 * 256);
    const std::string first =
        "XM-importer: Instrument #0  at " + std::to_string(300 + 60 + 9 + 0) + " --------------------------";
    EXPECT_TRUE(log.contains(1, first));
    EXPECT_TRUE(log.contains(1, "XM-importer finished."));
}

TEST_F(XmImportTest, InstrumentsStopAtWave200) {
    XmModule module;
    for (int i = 0; i < 202; ++i)
        module.instruments.push_back(emptyInstrument("I" + std::to_string(i)));
    // Song length 0 with no patterns, so only the instruments are imported.
    module.songLength = 0;
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);
    EXPECT_STREQ(song.WAVETABLE->ITEM[199]->SAMPLENAME, "I199");
    // Waves 0 to 199 are filled and slot 200 stays empty; the two surplus instruments produce one
    // error naming both.
    EXPECT_EQ(song.WAVETABLE->ITEM[200], nullptr);
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"XM-importer: the wavetable holds 200 waves - "
                                                             "instruments #200 to #201 not loaded."});
}

// One malformed module with the single error it should log, the machine count left and the pattern
// count of the master and first channel.
struct BrokenModule {
    const char* name;
    XmModule module;
    std::string message;
    int machines;
    int masterPatterns;
};

// Every case starts from a two-channel base with one instrument the import should never reach, so
// the wavetable stays empty and "finished" is never logged.
TEST_F(XmImportTest, BrokenModulesStopWithTheirMessage) {
    XmModule base;
    base.channels = 2;
    base.instruments = {emptyInstrument("never read")};
    XmPattern header8;
    header8.headerLength = 8;
    XmPattern packed;
    packed.packing = 1;
    packed.data = "abcd";
    XmPattern tooLong;
    tooLong.rows = 2;
    tooLong.data = bytes({0x80, 0x80, 0x80, 0x80, 0x80}); // 4 cells and one byte more
    XmPattern tooManyRows;
    tooManyRows.rows = 257;

    std::vector<BrokenModule> cases;
    // A bad signature stops before any channel machine is made: only the master remains.
    cases.push_back({"signature", base, "XM: Header error in file!", 1, 0});
    cases.back().module.signature = "Extended Modulo: ";
    cases.push_back({"pattern header", base, "XM-importer: Error in Pattern header [0008] != 0009", 3, 0});
    cases.back().module.patterns = {header8};
    // The pattern is added before its unknown packing is rejected, so one pattern stays.
    cases.push_back({"packing", base, "XM: Error in XM-file: Unknown packing type [0x01]", 3, 1});
    cases.back().module.patterns = {packed};
    cases.push_back({"size", base,
                     "XM-importer: Error in file - Error unpacking pattern data (pattern #0). Aborting!", 3,
                     1});
    cases.back().module.patterns = {tooLong};
    cases.push_back(
        {"channels", base, "XM-importer: 65 channels - at most 64 are supported. Aborting!", 1, 0});
    // The channel count is checked before channel machines are made, leaving only the master.
    cases.back().module.channels = 65;
    cases.push_back(
        {"patterns", base, "XM-importer: 257 patterns - at most 256 are supported. Aborting!", 3, 0});
    // The pattern count is checked after the two channel machines exist, hence 3 machines and no
    // patterns.
    cases.back().module.patternCount = 257;
    cases.push_back(
        {"rows", base, "XM-importer: pattern #0 has 257 rows - at most 256 are supported. Aborting!", 3, 0});
    cases.back().module.patterns = {tooManyRows};

    for (const BrokenModule& broken : cases) {
        SCOPED_TRACE(broken.name);
        // The log is cleared for each case, so each expects exactly its own single error.
        log.clear();
        const std::string file = write(broken.module);
        Tvn_song song;
        song.fromXM(file);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{broken.message});
        ASSERT_EQ(song.MACHINES->NUM, broken.machines);
        EXPECT_EQ(machine(song, 0).SEQUENCES->NUM, 1);
        EXPECT_EQ(machine(song, 0).PATTERNS->NUM, broken.masterPatterns);
        if (broken.machines > 1) {
            EXPECT_EQ(machine(song, 1).PATTERNS->NUM, broken.masterPatterns);
        }
        EXPECT_EQ(song.WAVETABLE->NUM, 0);
        EXPECT_FALSE(log.contains(1, "XM-importer finished."));
    }
}

// One channel and 2 rows need 2 bytes of empty cells, but the pattern declares 3; the level-1 log
// reports both counts.
TEST_F(XmImportTest, TheSizeMismatchLogsBothCounts) {
    XmPattern p;
    p.rows = 2;
    p.data = bytes({0x80, 0x80, 0x80});
    XmModule module;
    module.patterns = {p};
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);
    EXPECT_TRUE(log.contains(1, "XM importer pattern end - read [0x0002] bytes, should be [0x0003]"));
}

TEST_F(XmImportTest, MissingAndTruncatedFiles) {
    Tvn_song song;
    // A missing file logs one error that names the path and leaves one machine.
    song.fromXM(programFolder.path() + "missing.xm");
    EXPECT_EQ(log.textsAtLeast(60),
              std::vector<std::string>{"file does not exist [" + programFolder.path() + "missing.xm]"});
    EXPECT_EQ(song.MACHINES->NUM, 1);

    XmModule module;
    XmPattern p;
    p.rows = 2;
    // Two one-note cells of 2 bytes each; dropping the file's last byte loses the note 50 of row
    // 1.
    p.data = bytes({0x81, 49, 0x81, 50});
    module.patterns = {p};
    const std::string full = module.bytes();
    const std::string file = programFolder.writeFile("short.xm", full.substr(0, full.size() - 1));
    log.clear();
    Tvn_song other;
    other.fromXM(file);
    EXPECT_EQ(log.textsAtLeast(60),
              std::vector<std::string>{"[" + file + "] ends early: the song is incomplete"});
    // Row 0's note, read before the file ended, stays in the pattern.
    EXPECT_EQ(cell(other, 1, 0, 0), 0x41); // what was read stays
}

TEST_F(XmImportTest, AModuleCutAnywhereSaysSoOnceAndKeepsWhatWasRead) {
    // Two channels, one pattern of 4 rows, two instruments of 8-bit samples.
    XmModule module;
    module.channels = 2;
    XmPattern p;
    p.rows = 4;
    p.data = bytes({0x81, 49, 0x80, 0x81, 50, 0x80, 0x81, 51, 0x80, 0x81, 52, 0x80});
    module.patterns = {p};
    module.instruments = {sampleInstrument("Kick", bytes({1, 2, 3, 4, 5, 6})),
                          sampleInstrument("Snare", bytes({7, 8, 9}))};
    const std::string full = module.bytes();
    // 60 bytes before the header size, a 276-byte header and a 9-byte pattern header give 345.
    // Each row is 3 bytes, 2 for channel 0's note and 1 for channel 1's empty cell, so the 12
    // bytes put the first instrument at 357. The second follows after 263 + 40 header bytes and 6
    // sample bytes.
    const std::size_t patternData = 60 + 276 + 9;
    const std::size_t firstInstrument = patternData + p.data.size();
    const std::size_t secondInstrument = firstInstrument + 263 + 40 + 6;

    struct Cut {
        const char* where;
        std::size_t size;
        int machines;
        int patterns;   // of the master
        int cellsRead;  // notes of the first channel
        int instrument; // instruments read whole
    };
    const std::vector<Cut> cuts = {
        {"in the signature", 10, 1, 0, 0, 0},
        {"in the module name", 30, 1, 0, 0, 0},
        {"before the pattern count", 70, 3, 0, 0, 0},
        {"in the order list", 200, 3, 0, 0, 0},
        {"in the pattern header", patternData - 4, 3, 0, 0, 0},
        {"after the second row", patternData + 6, 3, 1, 2, 0},
        {"inside a cell", patternData + 7, 3, 1, 2, 0},
        {"after the patterns", firstInstrument, 3, 1, 4, 0},
        {"in an instrument header", firstInstrument + 20, 3, 1, 4, 0},
        {"in a sample header", firstInstrument + 263 + 10, 3, 1, 4, 0},
        {"in the sample data", firstInstrument + 263 + 40 + 3, 3, 1, 4, 0},
        {"before the second instrument", secondInstrument, 3, 1, 4, 1},
        {"in the last sample", full.size() - 1, 3, 1, 4, 1},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        ASSERT_LT(cut.size, full.size());
        log.clear();
        const std::string file = programFolder.writeFile("cut.xm", full.substr(0, cut.size));
        Tvn_song song;
        // The initial loop end is kept so a cut before the order list is placed can be shown to
        // leave it unchanged.
        const std::int32_t loopEnd = song.HOSTINFO.TICKLOOPEND;
        song.fromXM(file);
        EXPECT_EQ(log.textsAtLeast(60),
                  std::vector<std::string>{"[" + file + "] ends early: the song is incomplete"});
        EXPECT_FALSE(log.contains(1, "XM-importer finished."));
        ASSERT_EQ(song.MACHINES->NUM, cut.machines);
        EXPECT_EQ(machine(song, 0).PATTERNS->NUM, cut.patterns);
        if (cut.patterns > 0) {
            int notes = 0;
            for (int row = 0; row < 4; ++row)
                notes += cell(song, 1, row, 0) != NOTE_NO;
            EXPECT_EQ(notes, cut.cellsRead);
        }
        // The order list is placed once every pattern is read.
        const bool placed = cut.cellsRead == 4;
        EXPECT_EQ(machine(song, 0).SEQUENCES->ITEM[0]->EVENTS->NUM, placed ? 1 : 0);
        EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, placed ? 4 : loopEnd);
        const Tvn_wavetable& waves = *song.WAVETABLE;
        if (cut.instrument > 0) {
            EXPECT_STREQ(waves.ITEM[0]->SAMPLENAME, "Kick");
            EXPECT_EQ(waves.ITEM[0]->LEVEL[0]->SAMPLES, 6);
        }
        // A wave at the index of the cut instrument, if present, must not carry that instrument's
        // name: a partly read instrument is not stored.
        if (waves.NUM > cut.instrument) {
            EXPECT_STRNE(waves.ITEM[static_cast<std::size_t>(cut.instrument)]->SAMPLENAME,
                         cut.instrument == 0 ? "Kick" : "Snare");
        }
    }

    log.clear();
    const std::string file = programFolder.writeFile("whole.xm", full);
    Tvn_song song;
    song.fromXM(file);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    EXPECT_STREQ(song.WAVETABLE->ITEM[1]->SAMPLENAME, "Snare");
    EXPECT_TRUE(log.contains(1, "XM-importer finished."));
}

TEST_F(XmImportTest, AMissingTrackerStopsTheImport) {
    // Deleting the library file makes the first channel's tracker fail to load. The expected 2
    // machines, no master connections and no setNumVoices calls show the import stops there.
    std::filesystem::remove(tracker + ".so");
    XmModule module;
    module.channels = 3;
    module.patterns = {XmPattern{}};
    const std::string file = write(module);
    Tvn_song song;
    song.fromXM(file);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    EXPECT_EQ(machine(song, 0).CONS->NUM, 0);
    const auto errors = log.textsAtLeast(60);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "ERROR machine can not be loaded filename=[" + song.BUZZGEARDIR +
                             "\\Generators\\Jeskola Tracker].so");
    EXPECT_EQ(socket.count("setNumVoices"), 0);
}

TEST_F(XmImportTest, MergesIntoASongWhoseMasterHasPatternsAndRendersIt) {
    XmPattern p;
    p.rows = 8;
    // Channel 0 plays a note at row 0 and stops it at row 7; channel 1 stays empty.
    p.data = bytes({0x83, 49, 1}) + std::string(14, '\x80') + bytes({0x81, 97});
    XmModule module;
    module.channels = 2;
    module.patterns = {p};
    const std::string file = write(module);

    Tvn_song song;
    // A song that already has a master, a tracker connected to it and a 16-tick master pattern, so
    // the import has to merge.
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    song.MACHINES->Add(MT_GENERATOR, tracker);
    master.CONS->Add(1);
    master.PATTERNS->UpdateNumVoicesInGroup(0);
    Tvn_pattern& old = *master.PATTERNS->Add("Old", 16);
    old.SetValue(0, 0, 0, 0, 8192);
    master.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);

    song.fromXM(file);
    ASSERT_EQ(song.MACHINES->NUM, 4);
    ASSERT_EQ(master.CONS->NUM, 3);
    ASSERT_EQ(master.PATTERNS->NUM, 2);
    // Each tick of the old master pattern should gain room for the two new connections, 3 in all.
    for (const Tvn_pattern_tick& tick : old.TICK)
        EXPECT_EQ(tick.CONS.size(), 3u);
    EXPECT_EQ(master.SEQUENCES->NUM, 1);
    // The master's first sequence event now plays the imported pattern, index 1, instead of "Old".
    EXPECT_EQ(master.SEQUENCES->ITEM[0]->EVENTS->GetEventAt(0)->PATTERN, 1); // the master's new pattern

    log.clear();
    song.createRenderTree();
    song.HOSTINFO.PLAYING = true;
    // Twelve ticks of 64 frames each, starting each buffer at its tick, so row 0 of the imported
    // pattern is sent to the machines.
    for (std::uint32_t tick = 0; tick < 12; ++tick) {
        song.gotoTick(tick);
        song.renderOneBuffer(64);
    }
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    // Instance 2 is channel 0's tracker: its note and wave reached it.
    int reached = 0;
    for (const auto& call : socket.callsNamed("setParam"))
        reached += call.instance == 2 && call.a == 2 &&
                   ((call.c == 0 && call.d == 0x41) || (call.c == 1 && call.d == 1));
    EXPECT_GE(reached, 2);
}

} // namespace

/*
 * Drives Tvn_song::fromBMX over BMX files built byte by byte with BmxFile and BmxBytes. It then
 * inspects the resulting machines, patterns, sequences, wavetable and log through the BmxSongTest
 * helpers and the fake socket's recorded values and calls. Every load goes through load(), which
 * clears the log and the socket's calls first, so each check sees one load only. Two parameterised
 * tables cover two kinds of bad file: ERROR_CASES, which the reader reports while keeping what it
 * already added, and MALFORMED_CASES, which it stops with a level-66 report. Compressed wave data
 * comes from vn_bmx_test::encodeLevel, so the wave tests also depend on the decompressor agreeing
 * with that encoder.
 */
#include "test_vn_bmx_machines.h"
#include "vn_bmx_file_builder.h"
#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_types.h"
#include "vn_wavetable.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using vn_bmx_test::BmxBytes;
using vn_bmx_test::BmxFile;
using vn_bmx_test::MachineRecord;
using vn_bmx_test::machSection;
using vn_bmx_test::masterRecord;

using vn_bmx_test::effectRecord;
using vn_bmx_test::generatorRecord;
using vn_bmx_test::GeneratorValues;

class BmxReaderTest : public vn_bmx_test::BmxSongTest {};

// ---- Machines ---------------------------------------------------------------------

TEST_F(BmxReaderTest, AttributesOutsideTheirDeclaredRangeArriveClamped) {
    // A song written for another version of the machine: Attr A is 0..100 here.
    MachineRecord generator = generatorRecord("Lead", {}, {});
    // 250 lies above Attr A's maximum 100 and -3 below Attr B's minimum 0; each clamp is logged at
    // level 6 with the stored and the new value.
    generator.attributes = {{"Attr A", 250}, {"Attr B", -3}};
    // masterRecord(140, 6) gives the tempo and the ticks per beat, as the HOSTINFO checks in the
    // next test show.
    load("Old.bmx", BmxFile().section("MACH", machSection({masterRecord(140, 6), generator})).build());
    ASSERT_EQ(song->MACHINES->NUM, 2);
    // Group 3 of socket.value holds the attributes, by attribute index.
    EXPECT_EQ(socket.value(1, 3, 0, 0), 100);
    EXPECT_EQ(socket.value(1, 3, 0, 1), 0);
    EXPECT_TRUE(log.contains(
        6, "Tvn_song.fromBMX: attribute [Attr A] of machine [Lead] = [250] is outside 0..100; set to [100]"));
    EXPECT_TRUE(log.contains(
        6, "Tvn_song.fromBMX: attribute [Attr B] of machine [Lead] = [-3] is outside 0..1000; set to [0]"));
}

TEST_F(BmxReaderTest, MachinesGetTheirDataAttributesStateAndTracks) {
    // Two tracks: note 0x25 with volume 90, and note 0x30 with volume 200.
    MachineRecord generator = generatorRecord("Lead", {}, {{0x25, 90}, {0x30, 200}});
    generator.x = 0.25f;
    generator.y = -0.5f;
    generator.data = std::string("\x01\x00\x02", 3);
    // "Renamed" matches no declared name, yet it lands on Attr B because attributes are taken by
    // position; the log names both.
    generator.attributes = {{"Attr A", 42}, {"Renamed", 999}};
    const std::string file =
        BmxFile().section("MACH", machSection({masterRecord(140, 6), generator})).build();
    load("My Song.bmx", file);

    ASSERT_EQ(song->MACHINES->NUM, 2);
    EXPECT_EQ(machine(0).TYP, MT_MASTER);
    Tvn_machine& lead = machine(1);
    EXPECT_EQ(lead.TYP, MT_GENERATOR);
    EXPECT_EQ(lead.NAME, "Lead");
    EXPECT_EQ(lead.FILENAME, song->BUZZGEARDIR + "\\Generators\\Fake Gen");
    EXPECT_FLOAT_EQ(lead.X, 0.25f);
    EXPECT_FLOAT_EQ(lead.Y, -0.5f);
    // The data went to the machine's initialisation; the machine keeps its size only.
    EXPECT_EQ(socket.initData(1), (std::vector<std::uint8_t>{1, 0, 2}));
    EXPECT_EQ(lead.MACHDATASIZE, 3);
    EXPECT_EQ(lead.SOCKET.MACHDATA, nullptr);
    // The song takes its name from the file name, without the .bmx extension.
    EXPECT_EQ(song->NAME, "My Song");

    // Attributes by position; only state parameters keep their stored values,
    // switches take their default, other parameters their no-value.
    EXPECT_EQ(socket.value(1, 3, 0, 0), 42);
    EXPECT_EQ(socket.value(1, 3, 0, 1), 999);
    EXPECT_TRUE(log.contains(1, "Setting attribute [Renamed] ([Attr B]) = [999]"));
    EXPECT_EQ(socket.value(1, 1, 0, 1), 1);
    EXPECT_EQ(socket.value(1, 1, 0, 2), 200);
    EXPECT_EQ(socket.value(1, 1, 0, 3), 5000);
    // Plain has no MPF_STATE flag, so its stored 77 is not applied and the socket reports -99999,
    // the same as the note.
    EXPECT_EQ(socket.value(1, 1, 0, 4), -99999);
    EXPECT_EQ(socket.value(1, 1, 0, 0), -99999);

    // VOICES follows the stored track count, and setNumVoices is called exactly once with it.
    EXPECT_EQ(lead.VOICES, 2);
    ASSERT_EQ(socket.count("setNumVoices"), 1);
    EXPECT_EQ(socket.callsNamed("setNumVoices")[0].a, 2);
    EXPECT_EQ(socket.value(1, 2, 0, 1), 90);
    EXPECT_EQ(socket.value(1, 2, 1, 1), 200);

    // The master's globals set the tempo: ticks per beat become rows per beat.
    EXPECT_EQ(song->HOSTINFO.BEATSPERMIN, 140);
    EXPECT_EQ(song->HOSTINFO.ROWSPERBEAT, 6);
    EXPECT_EQ(song->HOSTINFO.TICKSPERROW, 1);
    EXPECT_EQ(song->HOSTINFO.TICKSPERBEAT, 6);
    EXPECT_EQ(song->HOSTINFO.BEATSPERMEASURE, 4);

    // The machines take the values in a tick after all of them are set.
    const std::vector<vn_test::FakeCall> calls = socket.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].name, "setTime_after");
    EXPECT_EQ(calls.back().name, "setTime_before");
    EXPECT_TRUE(log.contains(6, "Tvn_song.fromBMX: Adding machine [Fake Gen] typ [1]..."));
    EXPECT_TRUE(finished());
}

TEST_F(BmxReaderTest, TheBuiltInReverbIsReplacedAndItsValuesRemapped) {
    MachineRecord reverb;
    reverb.name = "Room";
    reverb.kind = MT_EFFECT;
    reverb.library = "Jeskola Freeverb";
    reverb.data = "DATA";
    // Seven Freeverb bytes in the 0..127 style; the expected table below shows where each one
    // lands among Sonic Verb's words.
    reverb.globals.u8(10).u8(127).u8(254).u8(1).u8(2).u8(64).u8(200);
    // CONN links machine 0 to the reverb. In PATT the master has 0 patterns and the reverb 1
    // pattern "P" of 1 row: its connection column from machine 0 with amplitude 16384 and pan
    // 65535, then the same seven global bytes.
    const std::string file = BmxFile()
                                 .section("MACH", machSection({masterRecord(), reverb}))
                                 .section("CONN", BmxBytes().u16(1).u16(0).u16(1).u16(16384).u16(16384))
                                 .section("PATT", BmxBytes()
                                                      .u16(0)
                                                      .u16(0)
                                                      .u16(1)
                                                      .u16(0)
                                                      .z("P")
                                                      .u16(1)
                                                      .u16(0)
                                                      .u16(16384)
                                                      .u16(65535)
                                                      .u8(10)
                                                      .u8(127)
                                                      .u8(254)
                                                      .u8(1)
                                                      .u8(2)
                                                      .u8(64)
                                                      .u8(200))
                                 .build();
    load("verb.bmx", file);

    ASSERT_EQ(song->MACHINES->NUM, 2);
    Tvn_machine& room = machine(1);
    EXPECT_EQ(room.FILENAME, song->BUZZGEARDIR + "\\Effects\\Sonic Verb");
    EXPECT_EQ(room.NAME, "Room");
    EXPECT_EQ(socket.callsNamed("init")[0].a, 0); // its data is not passed
    EXPECT_EQ(room.MACHDATASIZE, 4);
    EXPECT_TRUE(log.contains(20,
                             "Machine [Jeskola Freeverb] is an INTERNAL Buzz-Machine (has no DLL!). It is "
                             "substituted by [Sonic Verb]. Pattern data is re-mapped."));
    // Pairs of (Sonic Verb global index, value). Each byte is scaled by integer division, for
    // example 64 * 591 / 127 = 297 and 254 * 500 / 127 = 1000; 127 gives the full 65534.
    const std::vector<std::pair<int, std::int32_t>> expected = {
        {6, 10},
        {5, 127 * 65534 / 127}, // a full room, not the word no-value
        {7, 254 * 500 / 127},
        {9, 1 * 65534 / 127},
        {8, 2 * 65534 / 127},
        {1, 64 * 591 / 127},
        {2, 200 * 591 / 127}};
    for (const auto& [index, value] : expected) {
        // The same remap must reach both the live value and the pattern cell.
        EXPECT_EQ(socket.value(1, 1, 0, index), value) << "global " << index;
        EXPECT_EQ(cell(1, 0, 0, 1, 0, index), value) << "pattern cell " << index;
    }
    // The connection column keeps amplitude 16384, and pan 65535 reads as -1.
    EXPECT_EQ(cell(1, 0, 0, 0, 0, 0), 16384);
    EXPECT_EQ(cell(1, 0, 0, 0, 0, 1), -1);
}

// ---- Connections, patterns, sequences, song information ------------------------------

// Master, generator "Gen" (1 track), effect "Fx"; Gen -> Fx -> Master.
std::string routedSong() {
    // Each CONN record is source, target, amplitude, pan. The repeated Gen -> Fx record wins:
    // 12288 out of 16384 gives the 0.75 checked below, and pan 32768 gives POS 1.0.
    BmxBytes conn;
    conn.u16(3);
    conn.u16(1).u16(2).u16(8192).u16(16384);  // Gen -> Fx
    conn.u16(2).u16(0).u16(16384).u16(0);     // Fx -> Master
    conn.u16(1).u16(2).u16(12288).u16(32768); // Gen -> Fx again: the second values count

    BmxBytes patt;
    // Master: one pattern of 2 rows: its connection from Fx, then its globals.
    patt.u16(1).u16(0).z("M").u16(2);
    // Connection column: source machine 2, then amplitude and pan for row 0 (16384, 65535) and row
    // 1 (65535, 65535).
    patt.u16(2).u16(16384).u16(65535).u16(65535).u16(65535);
    // Master globals per row, word, word, byte: row 0 is 65535, 150, 255 and row 1 is 65535,
    // 65535, 8.
    patt.u16(65535).u16(150).u8(255).u16(65535).u16(65535).u8(8);
    // Gen: two patterns with one track.
    patt.u16(2).u16(1);
    patt.z("Intro").u16(2);
    // One row of globals in generatorDescription's layout, 6 bytes; all global rows come before
    // any track rows.
    patt.u8(0x31).u8(255).u8(255).u16(65534).u8(255); // row 0 globals
    patt.u8(0).u8(1).u8(100).u16(65535).u8(7);        // row 1 globals
    // The track column for rows 0 and 1: note 0x41 with volume 255, then note 0xFF with volume 50.
    patt.u8(0x41).u8(255).u8(0xFF).u8(50);            // track 0, rows 0 and 1
    patt.z("Verse").u16(1);
    patt.u8(0).u8(255).u8(255).u16(65535).u8(255);
    patt.u8(0).u8(255);
    // Fx: one pattern of 1 row: its connection from Gen, then its globals.
    patt.u16(1).u16(0).z("F").u16(1);
    // Fx's connection column from machine 1: amplitude 4096, pan 8192; then its word and byte
    // globals.
    patt.u16(1).u16(4096).u16(8192);
    patt.u16(300).u8(20);

    BmxBytes sequ;
    // Loop begin 4 and loop end 64 come after the first word; 4 sequence records follow.
    sequ.u32(1000).u32(4).u32(64).u16(4);
    // Gen: Intro at 0, Verse at 8, an end mark at 9, a missing pattern at 20 (ends Intro at 20).
    sequ.u16(1).u32(5).u8(2).u8(1);
    // Codes 16 and 17 place patterns 0 and 1, and code 1 is the end mark. 30 - 16 = 14 names a
    // pattern Gen lacks, which gives the "#14" report. Intro runs its 2 rows at 0 and at 16; Verse
    // at 8 is cut by the mark at 9.
    sequ.u16(0).u8(16).u16(8).u8(17).u16(9).u8(1).u16(16).u8(16).u16(20).u8(30);
    // Fx: a sequence without events, directly followed by the next record.
    sequ.u16(2).u32(0);
    // Master: 4-byte positions and 2-byte codes.
    sequ.u16(0).u32(1).u8(4).u8(2).u32(70000).u16(16);
    // Gen again: a second sequence.
    sequ.u16(1).u32(1).u8(1).u8(1).u8(3).u8(17);

    return BmxFile()
        .section("MACH", machSection({masterRecord(), generatorRecord("Gen"), effectRecord("Fx")}))
        .section("BVER", BmxBytes().z("Buzz 1.2 test"))
        .section("CONN", conn)
        .section("PATT", patt)
        .section("SEQU", sequ)
        .section("BLAH", BmxBytes().u32(11).raw(std::string("Hello\0World", 11)))
        .section("PDLG", BmxBytes().u8(1).u8(0))
        .build();
}

TEST_F(BmxReaderTest, ConnectionsPatternsSequencesAndSongInfo) {
    load("routed.bmx", routedSong());
    ASSERT_EQ(song->MACHINES->NUM, 3);
    EXPECT_TRUE(finished());
    EXPECT_TRUE(log.contains(1, "BVER: File was created with Buzz version [Buzz 1.2 test]"));

    // One connection per source, with the last record's amplitude and pan.
    ASSERT_EQ(machine(2).CONS->NUM, 1);
    const Tvn_connection& genToFx = *machine(2).CONS->ITEM[0];
    EXPECT_EQ(genToFx.FROMMACHINE, 1);
    // 12288 / 16384 = 0.75, from the second Gen -> Fx record.
    EXPECT_FLOAT_EQ(genToFx.MULT.load(), 0.75f);
    EXPECT_FLOAT_EQ(genToFx.POS.load(), 1.0f);
    ASSERT_EQ(machine(0).CONS->NUM, 1);
    EXPECT_EQ(machine(0).CONS->ITEM[0]->FROMMACHINE, 2);

    // Master pattern: connection cells and its word, word, byte globals.
    ASSERT_EQ(machine(0).PATTERNS->NUM, 1);
    EXPECT_EQ(cell(0, 0, 0, 0, 0, 0), 16384);
    EXPECT_EQ(cell(0, 0, 0, 0, 0, 1), -1);
    EXPECT_EQ(cell(0, 0, 0, 1, 0, 1), 150);
    EXPECT_EQ(cell(0, 0, 0, 1, 0, 2), 255);
    EXPECT_EQ(cell(0, 0, 1, 1, 0, 2), 8);

    // Generator patterns: word 65535 is -1, 65534 stays, bytes are never negative;
    // cells keep the file's values whatever the parameter's flags.
    ASSERT_EQ(machine(1).PATTERNS->NUM, 2);
    EXPECT_EQ(machine(1).PATTERNS->ITEM[0]->NAME, "Intro");
    EXPECT_EQ(machine(1).PATTERNS->ITEM[0]->TICKS, 2);
    // Bytes keep their raw value, 255 included; only word 65535 turns into -1.
    EXPECT_EQ(cell(1, 0, 0, 1, 0, 0), 0x31);
    EXPECT_EQ(cell(1, 0, 0, 1, 0, 3), 65534);
    EXPECT_EQ(cell(1, 0, 1, 1, 0, 3), -1);
    EXPECT_EQ(cell(1, 0, 1, 1, 0, 2), 100);
    EXPECT_EQ(cell(1, 0, 0, 1, 0, 4), 255);
    EXPECT_EQ(cell(1, 0, 0, 2, 0, 0), 0x41);
    EXPECT_EQ(cell(1, 0, 1, 2, 0, 0), 0xFF);
    EXPECT_EQ(cell(1, 0, 1, 2, 0, 1), 50);
    EXPECT_EQ(machine(1).PATTERNS->ITEM[1]->NAME, "Verse");
    EXPECT_EQ(cell(2, 0, 0, 0, 0, 0), 4096);
    EXPECT_EQ(cell(2, 0, 0, 1, 0, 0), 300);

    // Sequences: events end where the next code stands or at their pattern's end.
    EXPECT_EQ(song->HOSTINFO.TICKLOOPBEGIN, 4);
    EXPECT_EQ(song->HOSTINFO.TICKLOOPEND, 64);
    ASSERT_EQ(machine(1).SEQUENCES->NUM, 2);
    // Each event runs to the next code of its sequence, or to its pattern's row count when no code
    // comes sooner.
    EXPECT_EQ(events(1, 0), (std::vector<Event>{{0, 2, 0}, {8, 9, 1}, {16, 18, 0}}));
    EXPECT_TRUE(
        log.contains(60, "Invalid pattern #14 of machine [Gen] at pos [20] (only 2 patts available)"));
    EXPECT_EQ(events(1, 1), (std::vector<Event>{{3, 4, 1}}));
    ASSERT_EQ(machine(2).SEQUENCES->NUM, 1);
    EXPECT_TRUE(events(2, 0).empty());
    EXPECT_EQ(events(0, 0), (std::vector<Event>{{70000, 70002, 0}}));
    EXPECT_EQ(song->SONGINFO, "HelloWorld");
}

// A master and a generator "Gen" with one pattern of blank rows, played as sequ says.
std::string genWithBlankPattern(const std::string& pattern, int rows, const BmxBytes& sequ) {
    BmxBytes patt;
    patt.u16(0).u16(0).u16(1).u16(1).z(pattern).u16(static_cast<std::uint16_t>(rows));
    for (int r = 0; r < rows; ++r)
        patt.u8(0).u8(255).u8(255).u16(65535).u8(255);
    for (int r = 0; r < rows; ++r)
        patt.u8(0).u8(255);
    return BmxFile()
        .section("MACH", machSection({masterRecord(), generatorRecord("Gen")}))
        .section("PATT", patt)
        .section("SEQU", sequ)
        .build();
}

TEST_F(BmxReaderTest, AnInvalidPatternStillEndsTheRunningEvent) {
    BmxBytes sequ;
    // Loop 0 to 16 and one sequence: machine 1 with 2 events of 2-byte positions and 1-byte codes,
    // pattern 0 at 0 and code 20 at 1.
    sequ.u32(0).u32(0).u32(16).u16(1);
    sequ.u16(1).u32(2).u8(2).u8(1).u16(0).u8(16).u16(1).u8(20);
    // Code 20 - 16 = 4 names a pattern the machine lacks; the report still comes, and the 8-row
    // event at 0 is cut at 1.
    load("invalid.bmx", genWithBlankPattern("Long", 8, sequ));
    EXPECT_TRUE(log.contains(60, "Invalid pattern #4 of machine [Gen] at pos [1] (only 1 patts available)"))
        << ::testing::PrintToString(log.textsAtLeast(60));
    EXPECT_EQ(events(1, 0), (std::vector<Event>{{0, 1, 0}}));
    EXPECT_TRUE(finished());
}

// An end mark at the start of an earlier event empties it; the next event
// placed drops it, so it is not saved.
TEST_F(BmxReaderTest, AnEventEndedAtItsStartIsGoneAfterTheLoad) {
    BmxBytes sequ;
    sequ.u32(0).u32(0).u32(16).u16(1);
    // Four events with 1-byte positions and codes: pattern 0 at 20, pattern 0 at 5, code 0 at 20,
    // pattern 0 at 40. "Ten" has 10 rows, so 5 to 15 and 40 to 50 remain.
    sequ.u16(1).u32(4).u8(1).u8(1).u8(20).u8(16).u8(5).u8(16).u8(20).u8(0).u8(40).u8(16);
    load("ended.bmx", genWithBlankPattern("Ten", 10, sequ));
    EXPECT_TRUE(finished());
    EXPECT_EQ(events(1, 0), (std::vector<Event>{{5, 15, 0}, {40, 50, 0}}));
    EXPECT_EQ(machine(1).SEQUENCES->ITEM[0]->EVENTS->NUM, 2); // events() passes empty ones over
}

TEST_F(BmxReaderTest, MergingShiftsEveryIndexAndKeepsTheSongsMachines) {
    // The song already holds a master and "Old", so the file's three machines become indices 2, 3
    // and 4, and every machine index the file stores moves up by 2.
    song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* old = song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "\\Generators\\Fake Gen");
    old->NAME = "Old";
    song->SONGINFO = "old info";
    load("merge.bmx", routedSong());

    ASSERT_EQ(song->MACHINES->NUM, 5);
    EXPECT_EQ(machine(1).NAME, "Old");
    EXPECT_EQ(machine(0).CONS->NUM, 0);
    EXPECT_EQ(machine(1).PATTERNS->NUM, 0);
    EXPECT_EQ(machine(2).TYP, MT_MASTER); // the file's master is one more
    EXPECT_EQ(machine(3).NAME, "Gen");
    ASSERT_EQ(machine(4).CONS->NUM, 1);
    // The file's Gen -> Fx, 1 -> 2, becomes 3 -> 4, and Fx -> Master, 2 -> 0, becomes 4 -> 2.
    EXPECT_EQ(machine(4).CONS->ITEM[0]->FROMMACHINE, 3);
    EXPECT_EQ(machine(2).CONS->ITEM[0]->FROMMACHINE, 4);
    EXPECT_EQ(machine(3).PATTERNS->NUM, 2);
    EXPECT_EQ(events(3, 0), (std::vector<Event>{{0, 2, 0}, {8, 9, 1}, {16, 18, 0}}));
    EXPECT_TRUE(log.contains(0, "Seq. 1/4 for machine [idx=3]"));
    // The name, song info and loop end all take the file's values, while the old machines keep
    // theirs.
    EXPECT_EQ(song->NAME, "merge");
    EXPECT_EQ(song->SONGINFO, "HelloWorld");
    EXPECT_EQ(song->HOSTINFO.TICKLOOPEND, 64);
    // The older generator is ticked with the new ones.
    EXPECT_TRUE(log.contains(1, "fromBMX: changed parameters -> tick machine [Old]..."));
    EXPECT_GE(socket.count("setTime_after"), 3);
}

TEST_F(BmxReaderTest, PatternsBeforeConnectionsInTheDirectoryStillGetTheirConnectionColumns) {
    // Sections are taken by what they need, not by their place in the directory;
    // a second section of a name is not read.
    BmxBytes patt;
    // Master pattern "M" of 1 row: its connection column from machine 1 with amplitude 1234 and
    // pan 5678, then the globals. Gen follows with 0 patterns and 1 track.
    patt.u16(1).u16(0).z("M").u16(1).u16(1).u16(1234).u16(5678).u16(65535).u16(65535).u8(255);
    patt.u16(0).u16(1);
    const std::string file = BmxFile()
                                 .section("PATT", patt)
                                 .section("SEQU", BmxBytes().u32(0).u32(0).u32(16).u16(0))
                                 .section("CONN", BmxBytes().u16(1).u16(1).u16(0).u16(16384).u16(16384))
                                 .section("MACH", machSection({masterRecord(), generatorRecord("Gen")}))
                                 .section("MACH", machSection({masterRecord()}))
                                 .build();
    load("order.bmx", file);
    ASSERT_EQ(song->MACHINES->NUM, 2);
    ASSERT_EQ(machine(0).PATTERNS->NUM, 1);
    EXPECT_EQ(cell(0, 0, 0, 0, 0, 0), 1234);
    EXPECT_EQ(cell(0, 0, 0, 0, 0, 1), 5678);
    // Only the first MACH, with two machines, is read; the second one is logged at level 20 and
    // skipped.
    EXPECT_TRUE(logHas(20, "Tvn_song.fromBMX: section [MACH] at (00B8) repeats an earlier one"));
}

// ---- Waves --------------------------------------------------------------------------

TEST_F(BmxReaderTest, WavesAreDeclaredThenFilledRawAndCompressed) {
    // The table held 8 waves; the file's fill it again from slot 0.
    while (song->WAVETABLE->NUM < 8)
        song->WAVETABLE->Add();
    Tvn_wavetable_item* slot7 = song->WAVETABLE->ITEM[7];

    std::vector<std::int16_t> mono;
    for (int i = 0; i < 100; ++i)
        mono.push_back(static_cast<std::int16_t>(i * 300 - 15000));
    std::vector<std::int16_t> left, stereo, second;
    for (int i = 0; i < 77; ++i) {
        stereo.push_back(static_cast<std::int16_t>(i * i));
        stereo.push_back(static_cast<std::int16_t>(-i * 100));
    }
    for (int i = 0; i < 5; ++i) {
        second.push_back(static_cast<std::int16_t>(i));
        second.push_back(static_cast<std::int16_t>(i + 1));
    }
    vn_bmx_test::BitWriter bits;
    vn_bmx_test::LevelCoding coding;
    coding.sum = true;
    // Both stereo levels go into one bit stream with the sum flag; the reader decodes them one
    // after the other from the same CWAV entry.
    vn_bmx_test::encodeLevel(bits, stereo, 77, true, coding);
    vn_bmx_test::encodeLevel(bits, second, 5, true, coding);

    BmxBytes wavt;
    wavt.u16(3);
    // Wave 5: mono, one level of 100 frames with its loop.
    wavt.u16(5).z("kick.wav").z("Kick").f32(0.5f).u8(WF_LOOP).u8(1);
    wavt.i32(100).i32(10).i32(90).i32(22050).u8(65);
    // Wave 2: stereo with two envelopes (the last one says disabled) and two levels.
    wavt.u16(2).z("pad.wav").z("Pad").f32(1.0f).u8(WF_STEREO | WF_ENVELOPES).u16(2);
    // First envelope: four words and two bytes (attack 1 and flags 6 are checked below), then 2
    // points of x, y and flags.
    wavt.u16(1).u16(2).u16(3).u16(4).u8(5).u8(6).u16(2).u16(10).u16(20).u8(1).u16(30).u16(40).u8(2);
    // Second envelope: point count 0x8000 leaves it with 0 points and sets ENVELOPE_DISABLED, as
    // checked below.
    wavt.u16(7).u16(8).u16(9).u16(10).u8(11).u8(12).u16(0x8000);
    // Two levels: 77 frames looped 0..77, and 5 frames whose loop end 500 lies past the level.
    wavt.u8(2).i32(77).i32(0).i32(77).i32(44100).u8(49).i32(5).i32(0).i32(500).i32(44100).u8(65);
    // Wave 3: declared, but no sample data follows.
    wavt.u16(3).z("").z("Ghost").f32(1.0f).u8(0).u8(1).i32(50).i32(0).i32(50).i32(44100).u8(65);

    BmxBytes cwav;
    cwav.u16(2);
    // Format 0 is raw: a 32-bit sample count, then the samples.
    cwav.u16(5).u8(0).u32(100).samples(mono);
    // Format 1 is a compressed bit stream, here holding both levels.
    cwav.u16(2).u8(1).raw(bits.bytes());
    load("waves.bmx", BmxFile().section("WAVT", wavt).section("CWAV", cwav).build());
    EXPECT_TRUE(finished());

    Tvn_wavetable& table = *song->WAVETABLE;
    // The count becomes the highest index plus one, 5 + 1 = 6; undeclared slots below it get
    // padding samples.
    EXPECT_EQ(table.NUM, 6);
    for (int i : {0, 1, 4})
        EXPECT_STREQ(table.ITEM[static_cast<std::size_t>(i)]->SAMPLENAME, "padding sample") << i;
    EXPECT_EQ(table.ITEM[7], slot7); // beyond the new count: untouched

    const Tvn_wavetable_item& kick = *table.ITEM[5];
    EXPECT_STREQ(kick.SAMPLENAME, "Kick");
    EXPECT_STREQ(kick.FILENAME, "kick.wav");
    EXPECT_FLOAT_EQ(kick.INFO->VOLUME, 0.5f);
    EXPECT_EQ(kick.INFO->FLAGS, WF_LOOP);
    EXPECT_FALSE(kick.STEREO);
    ASSERT_EQ(kick.LEVELCOUNT, 1);
    EXPECT_EQ(kick.LEVEL[0]->SAMPLES, 100);
    EXPECT_EQ(kick.LEVEL[0]->LOOPSTART, 10);
    EXPECT_EQ(kick.LEVEL[0]->LOOPEND, 90);
    EXPECT_EQ(kick.LEVEL[0]->SAMPLESPERSEC, 22050);
    EXPECT_EQ(kick.LEVEL[0]->ROOTNOTE, 65);
    EXPECT_EQ(std::vector<std::int16_t>(kick.LEVEL[0]->DATA, kick.LEVEL[0]->DATA + 100), mono);

    const Tvn_wavetable_item& pad = *table.ITEM[2];
    EXPECT_TRUE(pad.STEREO);
    ASSERT_EQ(pad.ENVELOPECOUNT, 2);
    EXPECT_TRUE(pad.ENVELOPE_DISABLED);
    EXPECT_EQ(pad.ENVELOPE[0]->ATTACK, 1);
    EXPECT_EQ(pad.ENVELOPE[0]->ADSRFLAGS, 6);
    ASSERT_EQ(pad.ENVELOPE[0]->POINTCOUNT, 2);
    EXPECT_EQ(pad.ENVELOPE[0]->POINT[1]->X, 30);
    EXPECT_EQ(pad.ENVELOPE[0]->POINT[1]->FLAGS, 2);
    EXPECT_EQ(pad.ENVELOPE[1]->POINTCOUNT, 0);
    ASSERT_EQ(pad.LEVELCOUNT, 2);
    // 154 values = 77 frames * 2 channels, interleaved.
    EXPECT_EQ(std::vector<std::int16_t>(pad.LEVEL[0]->DATA, pad.LEVEL[0]->DATA + 154), stereo);
    EXPECT_EQ(std::vector<std::int16_t>(pad.LEVEL[1]->DATA, pad.LEVEL[1]->DATA + 10), second);
    // A loop past its level's end is moved inside it.
    EXPECT_EQ(pad.LEVEL[1]->LOOPEND, 5);

    // A level without sample data is left empty rather than pointing at nothing.
    const Tvn_wavetable_item& ghost = *table.ITEM[3];
    EXPECT_EQ(ghost.LEVEL[0]->SAMPLES, 0);
    EXPECT_EQ(ghost.LEVEL[0]->LOOPEND, 0);
    EXPECT_TRUE(
        log.contains(20, "Tvn_song.fromBMX: no sample data for wave #3 level #0 - the level is left empty"));
}

TEST_F(BmxReaderTest, CompressedWavesFollowEachOtherAtTheByteAfterTheLastBitUsed) {
    // Two compressed waves under the old name WAVE; each stream's budget is the
    // whole section, so the first runs into the second until it is brought back.
    std::vector<std::int16_t> a = {1, 2, 3, 4, 5, 6, 7};
    std::vector<std::int16_t> b = {-1, -2, -3};
    vn_bmx_test::BitWriter first, second;
    vn_bmx_test::encodeLevel(first, a, 7, false);
    vn_bmx_test::encodeLevel(second, b, 3, false);
    BmxBytes wavt;
    wavt.u16(2);
    wavt.u16(0).z("").z("A").f32(1).u8(0).u8(1).i32(7).i32(0).i32(7).i32(44100).u8(65);
    wavt.u16(1).z("").z("B").f32(1).u8(0).u8(1).i32(3).i32(0).i32(3).i32(44100).u8(65);
    BmxBytes wave;
    // Old-style WAVE section: count 2, then per wave its index, format 1 and its stream, the two
    // streams back to back.
    wave.u16(2).u16(0).u8(1).raw(first.bytes()).u16(1).u8(1).raw(second.bytes());
    load("two.bmx", BmxFile().section("WAVT", wavt).section("WAVE", wave).build());
    const Tvn_wavetable& table = *song->WAVETABLE;
    EXPECT_EQ(std::vector<std::int16_t>(table.ITEM[0]->LEVEL[0]->DATA, table.ITEM[0]->LEVEL[0]->DATA + 7), a);
    EXPECT_EQ(std::vector<std::int16_t>(table.ITEM[1]->LEVEL[0]->DATA, table.ITEM[1]->LEVEL[0]->DATA + 3), b);
    // No decompression error means the second stream was read from the right byte.
    EXPECT_FALSE(log.contains(66, "Error decompressing wave data"));
}

// ---- Edge cases ------------------------------------------------------------------------

TEST_F(BmxReaderTest, AFileOfNoSectionsChangesOnlyTheSongsName) {
    song->SONGINFO = "kept";
    // A file with the signature and an empty section directory.
    load("empty.bmx", BmxFile().build());
    EXPECT_EQ(song->NAME, "empty");
    EXPECT_EQ(song->MACHINES->NUM, 0);
    EXPECT_EQ(song->SONGINFO, "kept");
    EXPECT_TRUE(finished());
    // Nothing at report level 60 or above.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(BmxReaderTest, ATruncatedFileReadsZerosFromTheCut) {
    // Cut inside the last section, after the loop points: the sequence count reads 0.
    std::string file = BmxFile()
                           .section("MACH", machSection({masterRecord()}))
                           .section("SEQU", BmxBytes().u32(0).u32(8).u32(32).u16(1).u16(0).u32(0))
                           .build();
    // SEQU is 20 bytes: three 32-bit words, then the count, a machine index and an event count.
    // Cutting 8 leaves the three words, so loop end 32 is read and the sequence count reads 0.
    file.resize(file.size() - 8);
    load("cut.bmx", file);
    EXPECT_EQ(song->MACHINES->NUM, 1);
    EXPECT_EQ(song->HOSTINFO.TICKLOOPEND, 32);
    EXPECT_EQ(machine(0).SEQUENCES->NUM, 0);
    EXPECT_TRUE(finished());
    // What was read stays; the cut is said once.
    const std::vector<std::string> reports = log.textsAtLeast(60);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ends_with("cut.bmx] ends early: the song is incomplete")) << reports[0];
}

// ---- Errors -------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::function<std::string()> file;
    std::uint8_t level;
    std::string text;
    // What stayed in the song.
    std::function<void(Tvn_song&)> check;
};

class BmxReaderErrors : public BmxReaderTest, public ::testing::WithParamInterface<ErrorCase> {};

// Each case: load, the expected report at its level, the finish message anyway, then the case's
// own check of what stayed.
TEST_P(BmxReaderErrors, ReportAndKeepWhatWasAdded) {
    const ErrorCase& c = GetParam();
    load(std::string(c.name) + ".bmx", c.file());
    EXPECT_TRUE(log.contains(c.level, c.text)) << ::testing::PrintToString(log.textsAtLeast(20));
    EXPECT_TRUE(finished());
    c.check(*song);
}

// Takes the record by value and returns a changed copy, so a table entry can build it inline.
MachineRecord withLibrary(MachineRecord record, const std::string& library) {
    record.library = library;
    return record;
}

MachineRecord placedAt(MachineRecord record, float x, float y) {
    record.x = x;
    record.y = y;
    return record;
}

// One wave at index 0 named "W" with no file name, volume 1, the given flags and one level of
// frames, loop 0..0, 44100, root note 65.
BmxBytes oneWave(std::uint8_t flags, std::int32_t frames) {
    return BmxBytes()
        .u16(1)
        .u16(0)
        .z("")
        .z("W")
        .f32(1)
        .u8(flags)
        .u8(1)
        .i32(frames)
        .i32(0)
        .i32(0)
        .i32(44100)
        .u8(65);
}

const ErrorCase ERROR_CASES[] = {
    {"BadMagic", [] { return std::string("Bzzz") + std::string(8, '\0'); }, 66,
     "BMX file does not have [Buzz] signature",
     [](Tvn_song& s) {
         EXPECT_EQ(s.MACHINES->NUM, 0);
         EXPECT_EQ(s.NAME, "UnnamedTrack");
     }},
    {"UnknownType",
     [] {
         // Kind 3 is none of the types the reader knows; only the master is kept, and the CONN
         // that names machine 1 adds nothing.
         MachineRecord odd = generatorRecord("Odd");
         odd.kind = 3;
         return BmxFile()
             .section("MACH", machSection({masterRecord(), odd}))
             .section("CONN", BmxBytes().u16(1).u16(1).u16(0).u16(16384).u16(16384))
             .build();
     },
     66, "Unknown machine Type [3]",
     [](Tvn_song& s) {
         ASSERT_EQ(s.MACHINES->NUM, 1);
         EXPECT_EQ(s.MACHINES->ITEM[0]->CONS->NUM, 0);
     }},
    {"MissingLibrary",
     [] {
         // "Gone" names a library with no file; "After" follows it in the same MACH section.
         return BmxFile()
             .section("MACH",
                      machSection({masterRecord(),
                                   placedAt(withLibrary(generatorRecord("Gone"), "Not There"), 0.25f, -0.5f),
                                   generatorRecord("After")}))
             .build();
     },
     66, "ERROR machine can not be loaded filename=[Not There].so",
     [](Tvn_song& s) {
         ASSERT_EQ(s.MACHINES->NUM, 2); // the machine stays, nothing after it is read
         const Tvn_machine& gone = *s.MACHINES->ITEM[1];
         EXPECT_FALSE(gone.SOCKET.READY);
         // under its stored name and at its stored place, not on top of the master
         EXPECT_EQ(gone.NAME, "Gone");
         EXPECT_EQ(gone.X, 0.25f);
         EXPECT_EQ(gone.Y, -0.5f);
         EXPECT_EQ(s.MACHINES->ITEM[0]->NAME, "Master");
     }},
    {"UnknownWaveFormat",
     [] {
         // Format 2 is unknown. The wave stays declared but empty, and the SEQU after it leaves
         // the master with no sequences.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("WAVT", oneWave(0, 4))
             .section("CWAV", BmxBytes().u16(1).u16(0).u8(2))
             .section("SEQU", BmxBytes().u32(0).u32(0).u32(16).u16(1).u16(0).u32(0))
             .build();
     },
     66, "CWAV:ERROR - UNKNOWN WAVETABLE FORMAT [2]",
     [](Tvn_song& s) {
         EXPECT_EQ(s.WAVETABLE->NUM, 1);
         EXPECT_STREQ(s.WAVETABLE->ITEM[0]->SAMPLENAME, "W");
         EXPECT_EQ(s.WAVETABLE->ITEM[0]->LEVEL[0]->SAMPLES, 0); // its data never came
         EXPECT_EQ(s.MACHINES->ITEM[0]->SEQUENCES->NUM, 0);
     }},
    {"TrackMismatch",
     [] {
         // The pattern claims 3 tracks while Gen was stored with 1; the pattern is dropped, but
         // the connection read before it stays.
         return BmxFile()
             .section("MACH", machSection({masterRecord(), generatorRecord("Gen")}))
             .section("CONN", BmxBytes().u16(1).u16(1).u16(0).u16(16384).u16(16384))
             .section("PATT", BmxBytes().u16(0).u16(0).u16(1).u16(3).z("P").u16(1))
             .build();
     },
     66, "Strange pattern data: pattern is for [3] voices, but machine got [1] voices.",
     [](Tvn_song& s) {
         ASSERT_EQ(s.MACHINES->NUM, 2);
         EXPECT_EQ(s.MACHINES->ITEM[0]->CONS->NUM, 1);
         EXPECT_EQ(s.MACHINES->ITEM[1]->PATTERNS->NUM, 0);
     }},
};

// Each instance is named after its case, so a failure names the file.
INSTANTIATE_TEST_SUITE_P(Table, BmxReaderErrors, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A link under Generators leads to a file outside the gear folder, and a link under Effects leads
// to that link; neither may be loaded.
TEST_F(BmxReaderTest, ALinkInTheGearFolderLeadingOutOfItLoadsNothing) {
    namespace fs = std::filesystem;
    vn_test::TempFolder elsewhere;
    const std::string outside = elsewhere.writeFile("Fake Gen.so", "");
    const std::string gear = programFolder.path() + "Gear/";
    fs::create_symlink(outside, gear + "Generators/Linked.so");
    fs::create_symlink(gear + "Generators/Linked.so", gear + "Effects/Chain.so");
    // "LINKED" checks the same refusal under a differently cased name.
    const struct {
        MachineRecord record;
        const char* library;
    } cases[] = {
        {withLibrary(generatorRecord("Gen"), "Linked"), "Linked"},
        {withLibrary(generatorRecord("Gen"), "LINKED"), "LINKED"},
        {withLibrary(effectRecord("Fx"), "Chain"), "Chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // Every case starts on a new song; load clears the socket's calls, so the init count
        // covers this case only.
        song = std::make_unique<Tvn_song>();
        load("Linked.bmx", BmxFile().section("MACH", machSection({masterRecord(), c.record})).build());
        ASSERT_EQ(song->MACHINES->NUM, 2);
        EXPECT_FALSE(machine(1).SOCKET.READY);
        EXPECT_EQ(socket.count("init"), 0);
        EXPECT_TRUE(
            log.contains(66, std::string("ERROR machine can not be loaded filename=[") + c.library + "].so"));
    }
}

// Calls fromBMX directly, so the log is cleared by hand.
TEST_F(BmxReaderTest, AMissingFileAddsNothingAndDoesNotFinish) {
    log.clear();
    song->fromBMX(programFolder.path() + "nothing.bmx");
    EXPECT_TRUE(log.contains(66, "File [" + programFolder.path() + "nothing.bmx] not found!"));
    // No finish message and the default name: a missing file is refused before anything is read.
    EXPECT_FALSE(finished());
    EXPECT_EQ(song->NAME, "UnnamedTrack");
}

// ---- Malformed files: refused with a level-66 report, nothing read out of bounds ------

struct MalformedCase {
    const char* name;
    std::function<std::string()> file;
    std::string text; // a part of the level-66 report
    // The number of machines still in the song after the refused file.
    int machines;     // machines in the song afterwards
};

class BmxReaderMalformed : public BmxReaderTest, public ::testing::WithParamInterface<MalformedCase> {};

// The last level-66 report must contain c.text; the finish message is logged anyway, and the
// machine count shows how far the load got.
TEST_P(BmxReaderMalformed, StopsCleanly) {
    const MalformedCase& c = GetParam();
    load(std::string(c.name) + ".bmx", c.file());
    const std::vector<std::string> reports = log.textsAtLeast(66);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().find(c.text), std::string::npos) << reports.back();
    EXPECT_TRUE(finished());
    EXPECT_EQ(song->MACHINES->NUM, c.machines);
}

// A file with one MACH section holding the given records.
std::string withMachines(const std::vector<MachineRecord>& records) {
    return BmxFile().section("MACH", machSection(records)).build();
}

// A master plus a generator named "Evil" whose library name is the given text; each refused name
// leaves only the master.
std::string libraryNamed(const std::string& library) {
    return withMachines({masterRecord(), withLibrary(generatorRecord("Evil"), library)});
}

// Sizes and counts are checked against the bytes the file actually holds before anything is
// allocated or read. Examples: 32 directory entries of zeros, a directory count of 0xFFFFFFFF,
// 5000 machines in a few bytes, and 0x80000000, one past tick 2147483647, as loop end.
const MalformedCase MALFORMED_CASES[] = {
    {"LibraryInAnotherFolder", [] { return libraryNamed("../../lib/evil"); }, "is not a plain file name", 1},
    {"LibraryWithBackslash", [] { return libraryNamed("..\\Effects\\Fake Fx"); }, "is not a plain file name",
     1},
    {"LibraryWithDrive", [] { return libraryNamed("C:evil"); }, "is not a plain file name", 1},
    {"LibraryWithDots", [] { return libraryNamed(".."); }, "is not a plain file name", 1},
    {"LibraryWithControlCharacter", [] { return libraryNamed("Fake\nGen"); }, "is not a plain file name", 1},
    {"EmptyLibraryName", [] { return libraryNamed(""); }, "is not a plain file name", 1},
    {"TooManySections", [] { return BmxBytes().raw("Buzz").u32(32).raw(std::string(12 * 32, '\0')).data; },
     "32 sections", 0},
    {"SectionsBeyondTheFile", [] { return BmxBytes().raw("Buzz").u32(0xFFFFFFFF).data; }, "sections", 0},
    {"MachineCountBeyondTheFile", [] { return BmxFile().section("MACH", BmxBytes().u16(5000)).build(); },
     "machine count [5000]", 0},
    {"MoreMachinesThanASongHolds", [] { return withMachines(std::vector(1025, masterRecord())); },
     "the file 1025 more; a song holds at most 1024", 0},
    {"MachineDataBeyondTheFile",
     [] {
         std::string file = withMachines({masterRecord(), generatorRecord("Gen")});
         // "Fake Gen" takes 8 characters plus its terminator, 9 bytes, and x and y take 4 bytes
         // each, 8; the next 4 bytes are the data size, set here to 0x7FFFFFFF.
         const std::size_t at = file.find("Fake Gen") + 9 + 8; // after the name and x, y
         file.replace(at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
         return file;
     },
     "machine data size [2147483647]", 1},
    {"MoreAttributesThanDeclared",
     [] {
         MachineRecord record = generatorRecord("Gen");
         // Three stored attributes against the two generatorDescription declares.
         record.attributes = {{"a", 1}, {"b", 2}, {"c", 3}};
         return withMachines({masterRecord(), record});
     },
     "is stored with 3 attributes, but declares 2", 2},
    {"MoreThan255Tracks",
     [] {
         MachineRecord record = generatorRecord("Gen", {}, {});
         // 256 tracks is past the 255 limit the reader reports.
         record.tracks = 256;
         return withMachines({masterRecord(), record});
     },
     "ERROR in pattern data - [256] tracks?!?!? WTF?!", 2},
    {"MoreTracksThanTheMachineTakes",
     [] {
         // Nine tracks against maxTracks 8.
         return withMachines(
             {masterRecord(),
              generatorRecord("Gen", {}, std::vector(9, std::pair<std::uint8_t, std::uint8_t>{0, 0}))});
     },
     "is stored with 9 tracks, but takes at most 8", 2},
    {"ConnectionToAMissingMachine",
     [] {
         // CONN names source machine 7 while only the master exists.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("CONN", BmxBytes().u16(1).u16(7).u16(0).u16(16384).u16(16384))
             .build();
     },
     "CONN names machine #7, but the file has 1 machines", 1},
    {"SequenceOfAMissingMachine",
     [] {
         // SEQU names machine #1, but only the master (#0) exists.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("SEQU", BmxBytes().u32(0).u32(0).u32(16).u16(1).u16(1).u32(0))
             .build();
     },
     "SEQU names machine #1, but the file has 1 machines", 1},
    {"EventPositionsOfFiveBytes",
     [] {
         // A position width of 5 bytes is refused; the six bytes after it are never read.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("SEQU", BmxBytes().u32(0).u32(0).u32(16).u16(1).u16(0).u32(1).u8(5).u8(1).raw("123456"))
             .build();
     },
     "5-byte positions", 1},
    {"EventCountBeyondTheFile",
     [] {
         // An event count of 0xFFFFFFFF in a section of a few bytes.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("SEQU", BmxBytes().u32(0).u32(0).u32(16).u16(1).u16(0).u32(0xFFFFFFFF).u8(0).u8(0))
             .build();
     },
     "event count [4294967295]", 1},
    {"LoopBeyondTheTickRange",
     [] { return BmxFile().section("SEQU", BmxBytes().u32(0).u32(0).u32(0x80000000u).u16(0)).build(); },
     "lies beyond tick 2147483647", 0},
    {"PatternCountBeyondTheFile",
     [] {
         // 60000 patterns for the master, with nothing after the count.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("PATT", BmxBytes().u16(60000).u16(0))
             .build();
     },
     "pattern count [60000]", 1},
    {"PatternRowsBeyondTheFile",
     [] {
         // One pattern that claims 65535 rows and has no row data.
         return BmxFile()
             .section("MACH", machSection({masterRecord()}))
             .section("PATT", BmxBytes().u16(1).u16(0).z("Long").u16(65535))
             .build();
     },
     "row count of pattern [Long] [65535]", 1},
    {"WaveIndexAbove200",
     [] { return BmxFile().section("WAVT", BmxBytes().u16(1).u16(201).raw(std::string(20, '\0'))).build(); },
     "wave index [201] is outside 0..200", 0},
    {"NegativeSampleCount", [] { return BmxFile().section("WAVT", oneWave(0, -5)).build(); },
     "has a negative sample count [-5]", 0},
    {"EnvelopePointsBeyondTheFile",
     [] {
         // The envelope claims 0x7FFF = 32767 points and holds none.
         return BmxFile()
             .section("WAVT", BmxBytes()
                                  .u16(1)
                                  .u16(0)
                                  .z("")
                                  .z("W")
                                  .f32(1)
                                  .u8(WF_ENVELOPES)
                                  .u16(1)
                                  .u16(0)
                                  .u16(0)
                                  .u16(0)
                                  .u16(0)
                                  .u8(0)
                                  .u8(0)
                                  .u16(0x7FFF))
             .build();
     },
     "envelope point count [32767]", 0},
    {"RawSamplesBeyondTheFile",
     [] {
         // A stereo level of 100 frames needs 200 samples, 400 bytes; only 399 follow the count.
         return BmxFile()
             .section("WAVT", oneWave(WF_STEREO, 100))
             .section("CWAV", BmxBytes().u16(1).u16(0).u8(0).u32(100).raw(std::string(399, '\0')))
             .build();
     },
     "sample count [200]", 0},
    {"CompressedSamplesBeyondTheStream",
     [] {
         // sectionSized declares the CWAV size as 0xFFFFFFFF; 100 bytes of 0xFF cannot hold a
         // million samples.
         return BmxFile()
             .section("WAVT", oneWave(0, 1000000))
             .sectionSized("CWAV", BmxBytes().u16(1).u16(0).u8(1).raw(std::string(100, '\xFF')), 0xFFFFFFFF)
             .build();
     },
     "holds 1000000 samples", 0},
    {"SampleDataOfAnUndeclaredWave",
     [] {
         // Sample data for wave index 3, while WAVT declared only index 0.
         return BmxFile()
             .section("WAVT", oneWave(0, 4))
             .section("CWAV", BmxBytes().u16(1).u16(3).u8(0).u32(4).samples({1, 2, 3, 4}))
             .build();
     },
     "wave index [3] was not declared in the WAVT section (1 waves)", 0},
    {"MasterTicksPerBeatOf0", [] { return withMachines({masterRecord(126, 0)}); },
     "the master's ticks per beat is 0 - keeping 4 ticks per beat", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, BmxReaderMalformed, ::testing::ValuesIn(MALFORMED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Three bytes are too short for BLAH's 32-bit length, so the old song info stays.
TEST_F(BmxReaderTest, ShortOrLyingSongInfoReadsNothingOrWhatIsThere) {
    song->SONGINFO = "kept";
    load("blah3.bmx", BmxFile().section("BLAH", BmxBytes().u8(1).u8(2).u8(3)).build());
    EXPECT_EQ(song->SONGINFO, "kept");
    // A size far beyond the file: the text is what the file holds.
    const std::string file = BmxFile().section("BLAH", BmxBytes().u32(0).raw("abc")).build();
    std::string lying = file;
    // The four bytes at offset 16 become 0xFFFFFFFF; the text read is still only the three bytes
    // the file holds.
    lying.replace(16, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    load("blahbig.bmx", lying);
    EXPECT_EQ(song->SONGINFO, "abc");
    EXPECT_TRUE(finished());
}

// Opened as the program opens files: one message that names the file and says
// what is wrong with it; the log keeps the detail lines.
TEST_F(BmxReaderTest, AFaultyFileOpenedGivesOneMessageNamingIt) {
    const std::string song =
        BmxFile().section("MACH", machSection({masterRecord(), generatorRecord("Bass")})).build();
    // The cut below ends 5 bytes into "Fake Gen", after the master record is complete, so one
    // machine is read and the name is "Fake ".
    const std::size_t library = song.find("Fake Gen");
    ASSERT_NE(library, std::string::npos);

    // 400 values spread over about -2000..2000, so the compressed stream is large; cutting half of
    // it ends the file inside the level.
    std::vector<std::int16_t> samples(400);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 7919) % 4001 - 2000);
    vn_bmx_test::BitWriter bits;
    vn_bmx_test::encodeLevel(bits, samples, 400, false);
    const std::string waves = BmxFile()
                                  .section("WAVT", oneWave(0, 400))
                                  .section("CWAV", BmxBytes().u16(1).u16(0).u8(1).raw(bits.bytes()))
                                  .build();
    ASSERT_GT(bits.bytes().size(), 100u);

    struct Case {
        std::string name;
        std::string contents;
        std::string said; // after the file's path
        int machines;
    };
    // junk.bmx fails the signature and adds no machine; name.bmx keeps the master; wave.bmx has no
    // MACH, so no machine.
    const std::vector<Case> cases = {
        {"junk.bmx", "Bzzz" + std::string(8, '\0'), "]: BMX file does not have [Buzz] signature", 0},
        {"name.bmx", song.substr(0, library + 5), "] ends early: the song is incomplete", 1},
        {"wave.bmx", waves.substr(0, waves.size() - bits.bytes().size() / 2),
         "] ends early: the song is incomplete", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.contents);
        Tvn_song opened;
        log.clear();
        // fromFile is the program's way of opening a file; the level-60 reports must be exactly
        // one line, the path followed by said.
        opened.fromFile(path);
        EXPECT_EQ(opened.MACHINES->NUM, c.machines);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"[" + path + c.said});
        // The open that replaces the song says no more when nothing was read.
        log.clear();
        const std::unique_ptr<Tvn_song> replacement = vn_edit::songFromFile(*this->song, path);
        // songFromFile returns no song exactly when the file added no machine, and it still gives
        // the same single report.
        EXPECT_EQ(replacement == nullptr, c.machines == 0);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"[" + path + c.said});
    }
    // The missing library the cut name would have named is not looked for.
    EXPECT_FALSE(log.contains(20, "Fatal error: Machine [" + programFolder.path() +
                                      "Gear/Generators/Fake .so] not existing. Machine-exchange not yet "
                                      "implemented. Aborting load."));
}

} // namespace

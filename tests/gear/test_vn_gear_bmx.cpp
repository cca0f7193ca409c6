// A BMX song written as another program writes songs for the machines whose
// names our Gear machines carry (Jeskola Bass 3, Jeskola Tracker, FSM Infector):
// their exact global, track and attribute layouts. It loads into our machines
// completely and plays audibly.
#include "vn_bmx_file_builder.h"
#include "vn_edit.h"
#include "vn_gear_test_support.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <cmath>
#include <fstream>
#include <memory>

using namespace vn_gear_test;
using vn_bmx_test::BmxBytes;
using vn_bmx_test::BmxFile;
using vn_bmx_test::MachineRecord;

namespace {

// The rows of every pattern, the sequence length and the loop end the loaded song should report.
constexpr int ROWS = 16;
// Length of the one sine wave; its data takes 2 bytes a frame.
constexpr int WAVE_FRAMES = 2000;

// Bass 3's track: cutoff, resonance, envmod, decay, waveform, note, volume,
// note length, slide note.
BmxBytes bassTrack(int note, int length, int slide) {
    // One byte per parameter in the order above, with fixed sound values and volume 0x80.
    BmxBytes b;
    b.u8(60).u8(70).u8(80).u8(64).u8(2).u8(note).u8(0x80).u8(length).u8(slide);
    return b;
}

// The tracker's track: note, wave, volume, effect, effect data.
BmxBytes trackerTrack(int note, int wave, int volume) {
    BmxBytes b;
    // Effect 0 and effect data 0xFF.
    b.u8(note).u8(wave).u8(volume).u8(0).u8(0xFF);
    return b;
}

// The Infector's globals: each at its value in real songs' defaults, with no
// value (255) on rows that change nothing.
BmxBytes infectorGlobals(bool given) {
    // One value for each of the 38 globals. The test reads back index 17 (200), 36 (20) and 37
    // (0).
    const int values[38] = {3,   80,  100, 180, 3,   80,  180, 120, 48, 8,   60, 1,   240,
                            0,   1,   60,  0,   200, 50,  80,  40,  10, 100, 90, 180, 80,
                            140, 120, 0,   80,  120, 120, 0,   40,  40, 180, 20, 0};
    BmxBytes b;
    for (int value : values)
        b.u8(given ? value : 255);
    return b;
}

// The Infector's track: note, velocity, length, command 1, argument 1 (word),
// command 2, argument 2 (word).
BmxBytes infectorTrack(int note, int velocity) {
    BmxBytes b;
    // A given note gets length 0 and an absent one 255. Both commands are 255 with zero word
    // arguments, making 9 bytes a track.
    b.u8(note).u8(velocity).u8(note ? 0 : 255).u8(255).u16(0).u8(255).u16(0);
    return b;
}

std::string gearSong() {
    MachineRecord master = vn_bmx_test::masterRecord(126, 4);
    MachineRecord bass;
    bass.name = "Bass";
    bass.library = "Jeskola Bass 3";
    // The test reads the Max Resonance of 960 back as attribute 0 through the socket.
    bass.attributes = {{"Max Resonance", 960}, {"Sine Kliks", 0}};
    bass.tracks = 2;
    // Two tracks of note-free values, one per track, matching tracks = 2.
    bass.trackValues.raw(bassTrack(0, 0, 0).data).raw(bassTrack(0, 0, 0).data);
    MachineRecord tracker;
    tracker.name = "Drums";
    tracker.library = "Jeskola Tracker";
    tracker.attributes = {{"Ramp Time (ms)", 1}, {"Interpolation", 1}, {"Envelope Length", 500}};
    // The tracker's single global, the subdivision of 6, which the test expects from getParam(1,
    // 0, 0).
    tracker.globals.u8(6);
    tracker.tracks = 1;
    tracker.trackValues.raw(trackerTrack(0, 0, 0xFF).data);

    MachineRecord pad;
    pad.name = "Pad";
    pad.library = "FSM Infector";
    // Seven attributes; Global tuning of -5 is read back at attribute index 5.
    pad.attributes = {{"MIDI Channel", 0},       {"MIDI Use Velocity", 1},    {"High quality", 1},
                      {"Crispness factor", 100}, {"Theviderness factor", 50}, {"Global tuning (cents)", -5},
                      {"Fadeout vchannels", 1}};
    pad.globals = infectorGlobals(true);
    pad.tracks = 2;
    pad.trackValues.raw(infectorTrack(0, 224).data).raw(infectorTrack(0, 224).data);

    BmxBytes mach;
    // Machine count, then records in index order, so connection sources and sequence machines 1 to
    // 3 are the bass, tracker and pad.
    mach.u16(4);
    master.appendTo(mach);
    bass.appendTo(mach);
    tracker.appendTo(mach);
    pad.appendTo(mach);

    BmxBytes conn;
    conn.u16(3);
    for (int source : {1, 2, 3})
        conn.u16(source).u16(0).u16(16384).u16(16384);

    // One wave: a 16-bit sine of 2000 frames, no loop.
    BmxBytes wavt;
    wavt.u16(1).u16(0).z("sine.wav").z("Sine").f32(1.0f).u8(0).u8(1);
    wavt.i32(WAVE_FRAMES).i32(0).i32(0).i32(44100).u8(0x41);
    BmxBytes cwav;
    // One wave at index 0 with a format byte of 0, a byte length of 2 × 2000, then the samples.
    cwav.u16(1).u16(0).u8(0).u32(2 * WAVE_FRAMES);
    for (int i = 0; i < WAVE_FRAMES; ++i)
        cwav.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000.0 * std::sin(i * 0.05))));

    BmxBytes patt;
    patt.u16(0).u16(0); // the master: no patterns
    // The bass: notes on both tracks, a note length and a slide.
    patt.u16(1).u16(2).z("00").u16(ROWS);
    // Track-major order: all 16 rows of track 0, then track 1. Notes 0x32 and 0x39 with length 2
    // fall every fourth row, and row 8 adds slide 0x34 on both tracks.
    for (int track = 0; track < 2; ++track)
        for (int row = 0; row < ROWS; ++row)
            patt.raw(row % 4 == 0 ? bassTrack(track == 0 ? 0x32 : 0x39, 2, row == 8 ? 0x34 : 0).data
                                  : bassTrack(0, 0, 0).data);
    // The tracker: subdiv on its first row, a hit every four rows.
    patt.u16(1).u16(1).z("00").u16(ROWS);
    // The global rows come before the track rows: subdivision 6 on row 0 and 0 elsewhere.
    for (int row = 0; row < ROWS; ++row)
        patt.u8(row == 0 ? 6 : 0);
    for (int row = 0; row < ROWS; ++row)
        patt.raw(row % 4 == 2 ? trackerTrack(0x41, 1, 0x80).data : trackerTrack(0, 0, 0xFF).data);

    // The pad: its sound on the first row, a chord on both tracks.
    patt.u16(1).u16(2).z("00").u16(ROWS);
    for (int row = 0; row < ROWS; ++row)
        patt.raw(infectorGlobals(row == 0).data);
    for (int track = 0; track < 2; ++track)
        for (int row = 0; row < ROWS; ++row)
            patt.raw(row == 0 ? infectorTrack(track == 0 ? 0x41 : 0x48, 200).data
                              : infectorTrack(0, 255).data);

    BmxBytes sequ;
    sequ.u32(ROWS).u32(0).u32(ROWS).u16(3);
    // One entry each for the bass, tracker and pad; the master gets none.
    for (int machine : {1, 2, 3})
        sequ.u16(machine).u32(1).u8(4).u8(1).u32(0).u8(16);

    // Each section is added under its four-letter tag in this order before the file is built.
    return BmxFile()
        .section("MACH", mach)
        .section("CONN", conn)
        .section("WAVT", wavt)
        .section("CWAV", cwav)
        .section("PATT", patt)
        .section("SEQU", sequ)
        .build();
}

class GearBmxTest : public vn_test::EngineTest {
protected:
    // Points the program folder at the build folder before each test, where the gear machines are
    // loaded from.
    GearBmxTest() { vn_path::setProgramFolder(BUILD_FOLDER); }
};

TEST_F(GearBmxTest, ASongWithTheRealLayoutsLoadsCompletelyAndPlays) {
    const std::string file = programFolder.path() + "/gear.bmx";
    {
        std::ofstream out(file, std::ios::binary);
        out << gearSong();
    }
    auto song = std::make_unique<Tvn_song>();
    song->fromFile(file);
    // With no errors front() is never reached, because the message is only built when the check
    // fails.
    EXPECT_TRUE(log.textsAtLeast(60).empty()) << log.textsAtLeast(60).front();
    ASSERT_EQ(song->MACHINES->NUM, 4);
    Tvn_machine& bass = *song->MACHINES->ITEM[1];
    Tvn_machine& tracker = *song->MACHINES->ITEM[2];
    Tvn_machine& pad = *song->MACHINES->ITEM[3];
    ASSERT_TRUE(bass.SOCKET.READY);
    ASSERT_TRUE(tracker.SOCKET.READY);
    ASSERT_TRUE(pad.SOCKET.READY);
    // Group 3 is read as the attributes here: pad attribute 5 is the tuning of -5.
    EXPECT_EQ(pad.SOCKET.GETPARAM(pad.SOCKET.INSTANCE, 3, 0, 5), -5);
    EXPECT_EQ(pad.getParam(1, 0, 37), 0);
    EXPECT_EQ(pad.getParam(1, 0, 17), 200);
    EXPECT_EQ(pad.getParam(2, 1, 1), 224);
    EXPECT_EQ(pad.PATTERNS->ITEM[0]->GetValue(0, 2, 1, 0), 0x48);
    EXPECT_EQ(pad.PATTERNS->ITEM[0]->GetValue(0, 1, 0, 36), 20);
    // Every value arrived where its declaration says.
    EXPECT_EQ(bass.SOCKET.GETPARAM(bass.SOCKET.INSTANCE, 3, 0, 0), 960);
    EXPECT_EQ(tracker.SOCKET.GETPARAM(tracker.SOCKET.INSTANCE, 3, 0, 2), 500);
    EXPECT_EQ(bass.VOICES, 2);
    EXPECT_EQ(bass.getParam(2, 1, 4), 2);
    EXPECT_EQ(tracker.getParam(1, 0, 0), 6);
    const Tvn_pattern& bassPattern = *bass.PATTERNS->ITEM[0];
    EXPECT_EQ(bassPattern.GetValue(8, 2, 0, 8), 0x34);
    EXPECT_EQ(bassPattern.GetValue(4, 2, 1, 5), 0x39);
    EXPECT_EQ(tracker.PATTERNS->ITEM[0]->GetValue(6, 2, 0, 2), 0x80);
    EXPECT_EQ(song->HOSTINFO.TICKLOOPEND, ROWS);

    song->createRenderTree();
    song->HOSTINFO.PLAYING = true;
    song->HOSTINFO.RENDER = true;
    song->gotoTick(0);
    std::vector<float> bassOut;
    std::vector<float> drumsOut;
    std::vector<float> padOut;
    // ROWS ticks' worth of frames, rendered in blocks of at most 2048. Each block's output is
    // interleaved stereo, so 2 × n floats are copied per machine.
    const std::int64_t frames = std::int64_t{ROWS} * song->HOSTINFO.SAMPLESPERTICK;
    for (std::int64_t done = 0; done < frames; done += 2048) {
        const auto n = static_cast<int>(std::min<std::int64_t>(2048, frames - done));
        song->renderOneBuffer(static_cast<std::uint16_t>(n));
        bassOut.insert(bassOut.end(), bass.BUFOUT->begin(), bass.BUFOUT->begin() + 2 * n);
        drumsOut.insert(drumsOut.end(), tracker.BUFOUT->begin(), tracker.BUFOUT->begin() + 2 * n);
        padOut.insert(padOut.end(), pad.BUFOUT->begin(), pad.BUFOUT->begin() + 2 * n);
    }
    EXPECT_GT(rms(channel(bassOut, 0)), 1000.0f);
    EXPECT_GT(rms(channel(drumsOut, 0)), 500.0f);
    EXPECT_GT(rms(channel(padOut, 0)), 500.0f);
    EXPECT_TRUE(allFinite(bassOut));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// A tracker added as the user adds one (its new pattern's effect data cells
// empty), with notes and moved, saves as BMX and reopens with its notes.
TEST_F(GearBmxTest, ASongWithATrackerAndItsNewPatternSavesAsBmxAndReopens) {
    // The tracker's five track parameters in their stored order.
    enum Track { NOTE = 0, WAVE, VOLUME, EFFECT, ARGUMENT };
    auto song = std::make_unique<Tvn_song>();
    song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* tracker =
        vn_edit::addMachine(*song, MT_GENERATOR, song->BUZZGEARDIR + "/Generators/Jeskola Tracker");
    ASSERT_NE(tracker, nullptr);
    ASSERT_TRUE(tracker->SOCKET.READY);
    ASSERT_GE(vn_edit::connectAudio(*song, 1, 0), 0);
    vn_edit::setPosition(*tracker, 0.25, -0.5);
    Tvn_pattern& pattern = *tracker->PATTERNS->ITEM[0];
    // The tracker's new pattern starts with -1 in its argument cells.
    ASSERT_EQ(pattern.GetValue(0, GROUP_VOICES, 0, ARGUMENT), -1);
    const int notes[] = {0x41, 0x45, 0x48, 0x51};
    for (int i = 0; i < 4; ++i) {
        // Notes with wave 1 on rows 0, 8, 16 and 24 of the new 32-row pattern.
        pattern.SetValue(8 * i, GROUP_VOICES, 0, NOTE, notes[i]);
        pattern.SetValue(8 * i, GROUP_VOICES, 0, WAVE, 1);
    }
    pattern.SetValue(4, GROUP_VOICES, 0, EFFECT, 0xC);
    pattern.SetValue(4, GROUP_VOICES, 0, ARGUMENT, 0x20);

    const std::string file = programFolder.path() + "/tracker.bmx";
    ASSERT_TRUE(song->asBMX(file)) << ::testing::PrintToString(log.textsAtLeast(66));
    // The 31 values match the 32 argument cells less the one set on row 4.
    EXPECT_TRUE(log.contains(66,
                             "Tvn_song.asBMX: 31 byte parameter values of -1 (no value) were saved as 255; "
                             "reading the file gives them back as 255"))
        << ::testing::PrintToString(log.textsAtLeast(66));

    auto loaded = std::make_unique<Tvn_song>();
    loaded->fromFile(file);
    ASSERT_EQ(loaded->MACHINES->NUM, 2);
    Tvn_machine& read = *loaded->MACHINES->ITEM[1];
    EXPECT_TRUE(read.SOCKET.READY);
    EXPECT_EQ(read.NAME, tracker->NAME);
    EXPECT_EQ(read.X, 0.25f);
    EXPECT_EQ(read.Y, -0.5f);
    ASSERT_EQ(loaded->MACHINES->ITEM[0]->CONS->NUM, 1);
    EXPECT_EQ(loaded->MACHINES->ITEM[0]->CONS->ITEM[0]->FROMMACHINE, 1);
    ASSERT_EQ(read.PATTERNS->NUM, 1);
    const Tvn_pattern& readPattern = *read.PATTERNS->ITEM[0];
    ASSERT_EQ(readPattern.TICKS, 32);
    for (int row = 0; row < 32; ++row) {
        SCOPED_TRACE(row);
        // After reopening, rows without notes read 0 and empty arguments read 255, not -1.
        EXPECT_EQ(readPattern.GetValue(row, GROUP_VOICES, 0, NOTE), row % 8 == 0 ? notes[row / 8] : 0);
        EXPECT_EQ(readPattern.GetValue(row, GROUP_VOICES, 0, WAVE), row % 8 == 0 ? 1 : 0);
        EXPECT_EQ(readPattern.GetValue(row, GROUP_VOICES, 0, ARGUMENT), row == 4 ? 0x20 : 255);
    }
    ASSERT_EQ(read.SEQUENCES->NUM, 1);
    const tvn_events& events = *read.SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events.NUM, 1);
    EXPECT_EQ(events.ITEM[0]->TICKON, 0u);
    EXPECT_EQ(events.ITEM[0]->PATTERN, 0);
    // And the song read saves as BMX again.
    EXPECT_TRUE(loaded->asBMX(programFolder.path() + "/again.bmx"));
}

} // namespace

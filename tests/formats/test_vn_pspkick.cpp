/*
 * Checks the import of PSPkick pattern files and sound packs into a song. The tests build pattern
 * texts themselves. Each block has a numbered header, name, step and track counts, one track line
 * per track and a closing line, each line ended by a chosen terminator. The import is expected to
 * add one single-voice tracker per track connected to the master, one pattern per block and one
 * sequence whose events place the blocks end to end, and then set the loop end. Format errors, bad
 * numbers and cut files are judged by the log and the song left behind. Sound-pack tests load drum
 * lines into wave slots from a drums folder and refuse paths outside it.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// ---- Building PSPkick files ------------------------------------------------------

// A track line: the digit of step s stands in column 8 + 2s.
std::string trackLine(int track, const std::string& steps) {
    // Pads the track number to two digits, so track 3 gives "trk 03:", then writes the steps with
    // one space between each.
    std::string line = "trk " + std::string(track < 10 ? "0" : "") + std::to_string(track) + ":";
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (s > 0)
            line += ' ';
        line += steps[s];
    }
    return line;
}

// One block of the pattern file, lines ended by end.
std::string block(int number, const std::vector<std::string>& tracks, const std::string& end = "\r\n",
                  const std::string& closing = "endpatt") {
    // The step count comes from the first track's length, or 16 when there are no tracks.
    const int steps = tracks.empty() ? 16 : static_cast<int>(tracks[0].size());
    auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    // Numbers are padded to two digits, so block 1 with 32 steps gives "patt 01" and "steps:
    // 32".
    std::string out = "patt " + two(number) + end + "name: block" + end + "steps:   " + two(steps) + end +
                      "tracks:   " + two(static_cast<int>(tracks.size())) + end;
    for (std::size_t t = 0; t < tracks.size(); ++t)
        out += trackLine(static_cast<int>(t), tracks[t]) + end;
    // The closing line is followed by one empty line, which separates blocks. Passing a different
    // closing builds a broken block.
    return out + closing + end + end;
}

// Track 0 hits at steps 0 and 8; track 1 hits once, at step 4.
const std::string TRACK0 = "1000000010000000";
const std::string TRACK1 = "0000300000000000";

class PSPkickTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    std::string tracker;

    PSPkickTest() {
        // The socket describes a tracker, and the fake machine file puts that generator in the
        // gear folder, where the import loads one per track.
        socket.description = vn_test::fakeTracker();
        tracker = vn_test::fakeMachineFile(programFolder, "Generators/Jeskola Tracker");
    }

    // After an import, index 0 is the master and index t + 1 is the tracker of track t.
    static Tvn_machine& machine(Tvn_song& song, int index) { return *song.MACHINES->ITEM[index]; }
    // Note, wave and volume of a row, -1 as the volume's no-value.
    static std::vector<int> hit(Tvn_song& song, int index, int number, int row) {
        // Reads group 2, voice 0, parameters 0 to 2 of the row.
        const Tvn_pattern& p = *machine(song, index).PATTERNS->ITEM[number];
        return {p.GetValue(row, 2, 0, 0), p.GetValue(row, 2, 0, 1), p.GetValue(row, 2, 0, 2)};
    }
    static int hits(Tvn_song& song, int index, int number) {
        const Tvn_pattern& p = *machine(song, index).PATTERNS->ITEM[number];
        int found = 0;
        for (int row = 0; row < p.TICKS; ++row)
            found += p.GetValue(row, 2, 0, 0) != NOTE_NO;
        return found;
    }
};

TEST_F(PSPkickTest, BlocksBecomeStepPatternsOfOneTrackerPerTrack) {
    // Block 1 has two 16-step tracks. Block 2 has three 32-step tracks, with a hit in the last
    // step of track 1 and in the first step of track 2.
    const std::string text =
        block(1, {TRACK0, TRACK1}) +
        block(2, {std::string(32, '0'), std::string(31, '0') + "2", "2" + std::string(31, '0')}) +
        "\r\n  \r\n"; // blank lines after the last block
    const std::string file = programFolder.writeFile("patterndata.txt", text);
    Tvn_song song;
    song.fromPSPkickPattern(file);

    // The master plus one tracker for each of block 2's three tracks makes four machines.
    ASSERT_EQ(song.MACHINES->NUM, 4);
    Tvn_machine& master = machine(song, 0);
    EXPECT_EQ(master.TYP, MT_MASTER);
    ASSERT_EQ(master.CONS->NUM, 3);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        Tvn_machine& trackerMachine = machine(song, t + 1);
        EXPECT_EQ(trackerMachine.NAME, "PSP-Track 0" + std::to_string(t));
        EXPECT_EQ(trackerMachine.VOICES, 1);
        // Connection t comes from machine t + 1 at an amplitude of 1.
        EXPECT_EQ(master.CONS->ITEM[t]->FROMMACHINE, t + 1);
        EXPECT_FLOAT_EQ(master.CONS->ITEM[t]->MULT.load(), 1.0f);
        ASSERT_EQ(trackerMachine.SEQUENCES->NUM, 1);
    }
    // Tracks 0 and 1 play both blocks, track 2 only the second.
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        Tvn_machine& trackerMachine = machine(song, t + 1);
        ASSERT_EQ(trackerMachine.PATTERNS->NUM, 2);
        EXPECT_EQ(trackerMachine.PATTERNS->ITEM[0]->NAME, "PSP-0000");
        EXPECT_EQ(trackerMachine.PATTERNS->ITEM[0]->TICKS, 16);
        EXPECT_EQ(trackerMachine.PATTERNS->ITEM[1]->NAME, "PSP-0001");
        EXPECT_EQ(trackerMachine.PATTERNS->ITEM[1]->TICKS, 32);
        const tvn_events& events = *trackerMachine.SEQUENCES->ITEM[0]->EVENTS;
        ASSERT_EQ(events.NUM, 2);
        // Blocks are laid end to end: block 1 plays ticks 0 to 16, and block 2 plays 16 to 48 (16
        // + 32).
        EXPECT_EQ(events.ITEM[0]->TICKON, 0u);
        EXPECT_EQ(events.ITEM[0]->TICKOFF, 16u);
        EXPECT_EQ(events.ITEM[1]->TICKON, 16u);
        EXPECT_EQ(events.ITEM[1]->TICKOFF, 48u);
        EXPECT_EQ(events.ITEM[1]->PATTERN, 1);
    }
    // Track 2 exists only in block 2, so its tracker has one event starting at tick 16, naming its
    // only pattern, 0.
    const tvn_events& late = *machine(song, 3).SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(late.NUM, 1);
    EXPECT_EQ(late.ITEM[0]->TICKON, 16u);
    EXPECT_EQ(late.ITEM[0]->PATTERN, 0);

    // In every expected hit, the wave is the track number plus one.
    EXPECT_EQ(hit(song, 1, 0, 0), (std::vector<int>{0x51, 1, 128}));
    EXPECT_EQ(hit(song, 1, 0, 8), (std::vector<int>{0x51, 1, 128}));
    EXPECT_EQ(hits(song, 1, 0), 2);
    // The loudest level, 256, is held at what a volume byte holds.
    EXPECT_EQ(hit(song, 2, 0, 4), (std::vector<int>{0x51, 2, 254}));
    EXPECT_EQ(hits(song, 2, 0), 1);
    // Track 0 is all zeros in block 2, so that pattern has no hits.
    EXPECT_EQ(hits(song, 1, 1), 0);
    // Row 31 is the last of block 2's 32 steps.
    EXPECT_EQ(hit(song, 2, 1, 31), (std::vector<int>{0x51, 2, 192}));
    EXPECT_EQ(hit(song, 3, 0, 0), (std::vector<int>{0x51, 3, 192}));

    // The loop end is the sum of both blocks' steps, 16 + 32.
    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 48);
    EXPECT_TRUE(log.contains(1, "PSPkick-pattern: pat #0, steps=16, tracks=2"));
    EXPECT_TRUE(log.contains(1, "PSPkick-pattern: pat #1, steps=32, tracks=3"));
    EXPECT_TRUE(log.contains(1, "PSPkick-pattern: loading patterndata.txt [" + file + "]...OK"));
    EXPECT_TRUE(log.contains(20, "PSPkick: loading of song.txt not yet supported"));
    // No message at level 60 or above means the import raised no error.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(PSPkickTest, FormatErrorsEndThePatternImport) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        int machines;
    };
    // Each case gives a file text, the one error expected at level 60 or above, and the machine
    // count left behind. Trackers created for blocks read before the error stay.
    const std::vector<Case> cases = {
        {"first line", "pat 01\r\n",
         "PSPkick-pattern: File Format Error - patterndata.txt: expected [patt nn], got [pat 01]", 1},
        {"missing endpatt", block(1, {TRACK0}, "\r\n", "endpat"),
         "PSPkick-pattern: expected [endpatt], got [endpat]", 2},
        {"missing endpatt, LF ends", block(1, {TRACK0, TRACK1}, "\n", ""),
         "PSPkick-pattern: expected [endpatt], got []", 3},
        {"blank line between blocks", block(1, {TRACK0}) + "\r\n" + block(2, {TRACK0}),
         "PSPkick-pattern: File Format Error - patterndata.txt: expected [patt nn], got []", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string file = programFolder.writeFile("patterndata.txt", c.text);
        Tvn_song song;
        // The loop end is captured before the import; a failed import must leave it unchanged.
        const std::int32_t loopEnd = song.HOSTINFO.TICKLOOPEND;
        song.fromPSPkickPattern(file);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{c.message});
        EXPECT_EQ(song.MACHINES->NUM, c.machines);
        EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, loopEnd);
        // The song.txt notice must not appear when the pattern file fails.
        EXPECT_FALSE(log.contains(20, "PSPkick: loading of song.txt not yet supported"));
    }
}

TEST_F(PSPkickTest, FieldsThatAreNotNumbersRaiseTheConversionError) {
    const std::vector<std::string> texts = {
        block(1, {"10x0000000000000"}),                  // a step that is not a digit
        block(1, {"1 00000000000000"}),                  // a blank step
        "patt 01\r\nname\r\nsteps:\r\ntracks:   01\r\n", // no step count
        block(1, {TRACK0}) + "patt xy\r\n",              // no pattern number
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string file = programFolder.writeFile("patterndata.txt", text);
        Tvn_song song;
        EXPECT_THROW(song.fromPSPkickPattern(file), EConvertError);
    }
    // A short track line is a blank field too; what was set before stays.
    const std::string shortBlock =
        "patt 01\r\nname\r\nsteps:   16\r\ntracks:   01\r\n" + trackLine(0, "1000") + "\r\n";
    const std::string file = programFolder.writeFile("short.txt", shortBlock);
    Tvn_song song;
    EXPECT_THROW(song.fromPSPkickPattern(file), EConvertError);
    // Step 0's hit was already written before the throw and is not rolled back.
    EXPECT_EQ(hit(song, 1, 0, 0), (std::vector<int>{0x51, 1, 128}));
}

TEST_F(PSPkickTest, APatternFileCutInsideABlockSaysSoOnce) {
    const std::string first = block(1, {TRACK0, TRACK1});
    const std::string text = first + block(2, {TRACK1, TRACK0});
    const std::size_t track0 = text.find("trk 00:");
    const std::size_t secondTrack0 = text.find("trk 00:", first.size());
    struct Cut {
        const char* where;
        std::size_t size;
        int machines;
        int firstTrackHits; // in the first block
    };
    // Each cut sets where the file ends, the machine count left behind and, unless -1, the hits in
    // the first tracker's first pattern. For example, track0 + 12 keeps "trk 00:" and steps 0 to
    // 2, so one hit at step 0 survives.
    const std::vector<Cut> cuts = {
        {"in the first line", 3, 1, -1},
        {"after the first line", text.find("name"), 1, -1},
        {"in the step count", text.find("steps") + 10, 1, -1},
        {"before the track count", text.find("tracks"), 1, -1},
        {"inside the first track line", track0 + 12, 2, 1},
        {"before the second track line", text.find("trk 01:"), 3, 2},
        {"inside the second track line", text.find("trk 01:") + 20, 3, 2},
        {"in endpatt", text.find("endpatt") + 3, 3, 2},
        {"before endpatt", text.find("endpatt"), 3, 2},
        {"in the second block's first line", first.size() + 4, 3, 2},
        {"inside a track line of the second block", secondTrack0 + 9, 3, 2},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        log.clear();
        const std::string file = programFolder.writeFile("patterndata.txt", text.substr(0, cut.size));
        Tvn_song song;
        const std::int32_t loopEnd = song.HOSTINFO.TICKLOOPEND;
        song.fromPSPkickPattern(file);
        // Every cut, wherever it falls, gives exactly one error-level message naming the file.
        EXPECT_EQ(log.textsAtLeast(60),
                  std::vector<std::string>{"[" + file + "] ends early: the song is incomplete"});
        EXPECT_EQ(song.MACHINES->NUM, cut.machines);
        if (cut.firstTrackHits >= 0) {
            EXPECT_EQ(hits(song, 1, 0), cut.firstTrackHits);
        }
        // A cut file must not change the loop end.
        EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, loopEnd);
    }

    // Cut after a whole block, with or without its separator line: a shorter
    // file, nothing to say; and the whole file.
    for (const std::size_t size : {first.size() - 2, first.size(), text.size()}) {
        SCOPED_TRACE(size);
        log.clear();
        const std::string file = programFolder.writeFile("patterndata.txt", text.substr(0, size));
        Tvn_song song;
        song.fromPSPkickPattern(file);
        EXPECT_TRUE(log.textsAtLeast(60).empty());
        EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, size == text.size() ? 32 : 16);
    }
}

TEST_F(PSPkickTest, AMissingTrackerStopsTheImport) {
    // Deleting the tracker's library makes its load fail.
    std::filesystem::remove(tracker + ".so");
    const std::string file = programFolder.writeFile("patterndata.txt", block(1, {TRACK0, TRACK1}));
    Tvn_song song;
    song.fromPSPkickPattern(file);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    // The master gets no connection, so the import stops before joining any tracker.
    EXPECT_EQ(machine(song, 0).CONS->NUM, 0);
    const auto errors = log.textsAtLeast(60);
    ASSERT_EQ(errors.size(), 2u);
    // The error names the tracker under the gear folder with backslash separators, and the ".so"
    // suffix follows the closing bracket.
    EXPECT_EQ(errors[1], "ERROR machine can not be loaded filename=[" + song.BUZZGEARDIR +
                             "\\Generators\\Jeskola Tracker].so");
}

TEST_F(PSPkickTest, MergesIntoASongWhoseMasterHasPatternsAndRendersIt) {
    const std::string file = programFolder.writeFile("patterndata.txt", block(1, {TRACK0, TRACK1}));
    Tvn_song song;
    // The existing song has its own master, one tracker connected to it, and a master pattern and
    // sequence.
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    song.MACHINES->Add(MT_GENERATOR, tracker);
    master.CONS->Add(1);
    master.PATTERNS->UpdateNumVoicesInGroup(0);
    Tvn_pattern& old = *master.PATTERNS->Add("Old", 16);
    master.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);

    song.fromPSPkickPattern(file);
    // The import adds two connections to the one already there, and every tick of the old pattern
    // grows to three connection entries to match.
    ASSERT_EQ(master.CONS->NUM, 3);
    for (const Tvn_pattern_tick& tick : old.TICK)
        EXPECT_EQ(tick.CONS.size(), 3u);

    log.clear();
    song.createRenderTree();
    song.HOSTINFO.PLAYING = true;
    // Renders 20 ticks, one buffer of 64 per tick, which covers the 16-step block; none of it may
    // log an error.
    for (std::uint32_t tick = 0; tick < 20; ++tick) {
        song.gotoTick(tick);
        song.renderOneBuffer(64);
    }
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    // Instance 3 is track 1's tracker: its hit at step 4 reached it at full volume.
    bool reached = false;
    for (const auto& call : socket.callsNamed("setParam"))
        reached = reached || (call.instance == 3 && call.a == 2 && call.c == 2 && call.d == 254);
    EXPECT_TRUE(reached);
}

class PSPkickSoundPackTest : public PSPkickTest {
protected:
    std::string drums;
    PSPkickSoundPackTest() {
        // The returned path ends in a separator, which is removed on the next line.
        drums = programFolder.makeFolder("pack/drums");
        drums.pop_back(); // no trailing separator, as the song's load passes it
        // The test expects these four bytes as two samples and the next file's two bytes as one
        // sample.
        programFolder.writeFile("pack/drums/kicks/k1.wav", std::string("\x10\x00\x20\x00", 4));
        programFolder.writeFile("pack/drums/kicks/k2.wav", std::string("\x30\x00", 2));
    }
};

TEST_F(PSPkickSoundPackTest, DrumLinesLoadTheirSamples) {
    const std::string pack = "# a comment\r\n"
                             "\r\n"
                             "   \r\n"
                             "#drum02 muted=kicks/k2.wav\r\n" // becomes drum02=kicks/k2.wav
                             "drum03=kicks/k1.wav\r\n"
                             "drum04=util/silence.wav\r\n"
                             "name=not a drum\r\n";
    const std::string file = programFolder.writeFile("pack/test.pack", pack);
    Tvn_song song;
    song.fromPSPkickSoundPack(file, drums, 0);
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    const Tvn_wavetable& waves = *song.WAVETABLE;
    // With offset 0, drum n is wave #n, stored at ITEM[n - 1]: drum03 lands in ITEM[2] and drum02
    // in ITEM[1].
    EXPECT_EQ(waves.NUM, 4); // up to the slot after wave 3
    // The sample path joins the drums folder and the relative name with backslashes.
    const std::string k1 = drums + "\\kicks\\k1.wav";
    EXPECT_STREQ(waves.ITEM[2]->FILENAME, k1.c_str());
    ASSERT_EQ(waves.ITEM[2]->LEVEL[0]->SAMPLES, 2);
    EXPECT_EQ(waves.ITEM[2]->LEVEL[0]->DATA[0], 0x10);
    EXPECT_EQ(waves.ITEM[2]->LEVEL[0]->DATA[1], 0x20);
    ASSERT_EQ(waves.ITEM[1]->LEVEL[0]->SAMPLES, 1);
    EXPECT_EQ(waves.ITEM[1]->LEVEL[0]->DATA[0], 0x30);
    EXPECT_TRUE(log.contains(1, "PSPkick-soundpack: Loading file [" + k1 + "] into wavetable #3..."));
    EXPECT_EQ(log.count(1, "PSPkick-soundpack: skipping SILENCE"), 1);
    EXPECT_EQ(log.count(1, "PSPkick-soundpack: Sample loaded."), 3);
    EXPECT_TRUE(log.contains(1, "PSPkick-soundpack: loading soundpack [" + file + "]...OK"));
}

TEST_F(PSPkickSoundPackTest, UnsafeDrumLinesAreSkipped) {
    // These lines end in LF only. Drum 0 and a negative drum number are out of range. Paths
    // starting with or containing "..", absolute paths in either separator style, a drive letter
    // and an empty name are refused. Only drum11 loads.
    const std::string pack = "drum00=kicks/k1.wav\n"
                             "drum-1=kicks/k1.wav\n"
                             "drum05=../outside.wav\n"
                             "drum06=kicks/../../outside.wav\n"
                             "drum07=/etc/hostname\n"
                             "drum08=\\etc\\hostname\n"
                             "drum09=C:\\outside.wav\n"
                             "drum10=\n"
                             "drum11=kicks/k1.wav\n";
    const std::string file = programFolder.writeFile("pack/test.pack", pack);
    Tvn_song song;
    song.fromPSPkickSoundPack(file, drums, 0);
    const auto errors = log.textsAtLeast(60);
    ASSERT_EQ(errors.size(), 8u);
    EXPECT_EQ(errors[0],
              "PSPkick-soundpack: drum #0 would be wave #0, outside 1..200 - [kicks/k1.wav] not loaded.");
    EXPECT_EQ(errors[2],
              "PSPkick-soundpack: sample [../outside.wav] of drum #5 is not inside the drums dir [" + drums +
                  "] - not loaded.");
    // Drum 11 is wave 11 at ITEM[10], and NUM reaches the slot after it.
    EXPECT_EQ(song.WAVETABLE->NUM, 12); // only drum 11 was loaded
    EXPECT_EQ(log.count(1, "PSPkick-soundpack: Sample loaded."), 1);

    // An offset past wave 200 is refused too.
    log.clear();
    const std::string high = programFolder.writeFile("pack/high.pack", "drum51=kicks/k1.wav\n");
    // An offset of 150 makes drum 51 wave 201, one past the top of 1..200.
    song.fromPSPkickSoundPack(high, drums, 150);
    EXPECT_EQ(
        log.textsAtLeast(60),
        std::vector<std::string>{
            "PSPkick-soundpack: drum #51 would be wave #201, outside 1..200 - [kicks/k1.wav] not loaded."});
}

TEST_F(PSPkickSoundPackTest, AMissingDrumsFolderEndsTheReader) {
    const std::string file = programFolder.writeFile("pack/test.pack", "drum03=kicks/k1.wav\r\n");
    Tvn_song song;
    // This folder is never created.
    const std::string missing = programFolder.path() + "pack/nothing";
    song.fromPSPkickSoundPack(file, missing, 0);
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"PSPkick-soundpack: Cannot find drums dir [" +
                                                             missing + "] for file [" + file + "]"});
    // Nothing is loaded, so the wavetable stays empty.
    EXPECT_EQ(song.WAVETABLE->NUM, 0);
}

TEST_F(PSPkickSoundPackTest, TheSongLoadsAMasterFileWithItsPackAndPatterns) {
    programFolder.writeFile("kit/soundpacks/drums/kicks/k1.wav", std::string("\x10\x00", 2));
    const std::string master = programFolder.writeFile("kit/MASTER.TXT", "drum01=kicks/k1.wav\r\n");
    programFolder.writeFile("kit/patterns/patterndata.txt", block(1, {TRACK0}));
    Tvn_song song;
    // Loading MASTER.TXT through fromFile takes the drums from soundpacks/drums and the patterns
    // from patterns/patterndata.txt in the same kit folder.
    song.fromFile(master);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    // Drum 1 is wave 1 at ITEM[0].
    ASSERT_EQ(song.WAVETABLE->NUM, 2);
    EXPECT_EQ(song.WAVETABLE->ITEM[0]->LEVEL[0]->DATA[0], 0x10);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    // Track 0's hit at step 8 arrived in the first tracker.
    EXPECT_EQ(hit(song, 1, 0, 8), (std::vector<int>{0x51, 1, 128}));
}

} // namespace

/*
 * Tests Tvn_song's defaults, its tempo maths, its host info text, the master's tempo globals
 * (including from a second thread), finding the gear folder, and loading files. updateHostInfo
 * turns tempo and grid into samples per tick and calls onMasterChange, which the tests point at a
 * counter. The gear folder is looked for next to the program first and through a registry settings
 * key next. fromFile picks a reader from song.readers by extension or file name; the tests swap in
 * recording or throwing readers, so the dispatch is checked without any parsing. Each outcome is
 * read from the log the base fixture captures.
 */
#include "vn_atomic.h"
#include "vn_machines.h"
#include "vn_registry.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class SongTest : public vn_test::EngineTest {};

// Shared by every test in the file, so each test resets it before counting.
int masterChanges = 0;
void countMasterChange(void*) {
    ++masterChanges;
}

TEST_F(SongTest, CreationSetsTheDefaultTempoAndTransport) {
    Tvn_song song;
    const tvn_hostInfo& h = song.HOSTINFO;
    EXPECT_EQ(h.BEATSPERMIN, 130);
    EXPECT_EQ(h.TICKSPERBEAT, 4);
    EXPECT_EQ(h.SAMPLESPERSEC, 44100);
    // 44100 * 60 / (130 * 4) = 5088.46, truncated to 5088.
    EXPECT_EQ(h.SAMPLESPERTICK, 5088);
    EXPECT_FLOAT_EQ(h.TICKSPERSEC, 44100.0f / 5088.0f);
    EXPECT_EQ(h.BEATSPERMEASURE, 4);
    EXPECT_EQ(h.TICKLOOPBEGIN, 0);
    EXPECT_EQ(h.TICKLOOPEND, 32);
    EXPECT_FALSE(h.PLAYING || h.RECORDING || h.RENDER);
    EXPECT_EQ(song.NAME, "UnnamedTrack");
    EXPECT_EQ(song.SONGINFO, "empty song");
    EXPECT_TRUE(log.contains(1, "Tvn_song.create: done"));
}

struct TempoCase {
    int bpm, ticksPerRow, rowsPerBeat, samplesPerSec;
    int expectedBpm, expectedTicksPerBeat, expectedSamplesPerTick;
};

TEST_F(SongTest, UpdateHostInfoClampsTheTempoAndDerivesTheTickLength) {
    // Samples per tick is SAMPLESPERSEC * 60 / (bpm * TICKSPERROW * ROWSPERBEAT), truncated, with
    // bpm clamped to 16..512. For example, 10 becomes 16 and gives 2646000 / 64 = 41343, and 512
    // with 63 * 63 = 3969 ticks per beat gives 1.
    const TempoCase cases[] = {
        {130, 2, 2, 44100, 130, 4, 5088}, // 5088.46 truncated
        {10, 2, 2, 44100, 16, 4, 41343},  // clamped up
        {600, 2, 2, 44100, 512, 4, 1291}, // clamped down
        {512, 63, 63, 44100, 512, 3969, 1}, {120, 1, 6, 48000, 120, 6, 4000},
    };
    for (const TempoCase& c : cases) {
        Tvn_song song;
        masterChanges = 0;
        song.onMasterChange = countMasterChange;
        song.HOSTINFO.BEATSPERMIN = c.bpm;
        song.HOSTINFO.TICKSPERROW = c.ticksPerRow;
        song.HOSTINFO.ROWSPERBEAT = c.rowsPerBeat;
        song.HOSTINFO.SAMPLESPERSEC = c.samplesPerSec;
        song.updateHostInfo();
        SCOPED_TRACE(c.bpm);
        EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, c.expectedBpm);
        EXPECT_EQ(song.HOSTINFO.TICKSPERBEAT, c.expectedTicksPerBeat);
        EXPECT_EQ(song.HOSTINFO.SAMPLESPERTICK, c.expectedSamplesPerTick);
        EXPECT_FLOAT_EQ(song.HOSTINFO.TICKSPERSEC,
                        static_cast<float>(c.samplesPerSec) / static_cast<float>(c.expectedSamplesPerTick));
        // Each successful recompute calls onMasterChange exactly once.
        EXPECT_EQ(masterChanges, 1);
    }
}

TEST_F(SongTest, ATickLengthBelowOneFrameKeepsThePreviousTempo) {
    struct Broken {
        int ticksPerRow, rowsPerBeat, samplesPerSec;
        const char* dump;
    };
    // Each broken grid either divides by zero or gives under one frame per tick. For example, 6000
    // / (130 * 3969) = 0, and 40000 * 40000 = 1600000000 still fits an int32 but gives 0 frames
    // too. The dump line shows the bpm and the ticks per beat tried.
    const Broken cases[] = {
        {0, 2, 44100, "dump: bpm=130, tpb=0"},    // zero grid
        {-2, 2, 44100, "dump: bpm=130, tpb=-4"},  // negative grid from a file
        {2, 2, 20, "dump: bpm=130, tpb=4"},       // 20*60/(130*4) = 2.3 ... still 2
        {63, 63, 100, "dump: bpm=130, tpb=3969"}, // product gives 0
        {40000, 40000, 44100, "dump: bpm=130, tpb=1600000000"},
    };
    for (const Broken& c : cases) {
        Tvn_song song;
        masterChanges = 0;
        song.onMasterChange = countMasterChange;
        log.clear();
        song.HOSTINFO.TICKSPERROW = c.ticksPerRow;
        song.HOSTINFO.ROWSPERBEAT = c.rowsPerBeat;
        song.HOSTINFO.SAMPLESPERSEC = c.samplesPerSec;
        song.updateHostInfo();
        SCOPED_TRACE(c.dump);
        if (c.samplesPerSec == 20) {
            // 2 frames per tick is slow but valid
            EXPECT_EQ(song.HOSTINFO.SAMPLESPERTICK, 2);
            EXPECT_EQ(masterChanges, 1);
            continue;
        }
        EXPECT_TRUE(log.contains(66, "SEVERE ERROR: someone made me calculate ZERO samples per tick!?!?!?"));
        EXPECT_TRUE(log.contains(1, c.dump));
        // A refused recompute keeps the default tempo fields and reports no master change.
        EXPECT_EQ(song.HOSTINFO.TICKSPERBEAT, 4);
        EXPECT_EQ(song.HOSTINFO.SAMPLESPERTICK, 5088);
        EXPECT_FLOAT_EQ(song.HOSTINFO.TICKSPERSEC, 44100.0f / 5088.0f);
        EXPECT_EQ(masterChanges, 0);
    }
}

TEST_F(SongTest, HostInfoAsTextShowsPositionTimeAndFields) {
    Tvn_song song;
    // The bracketed fields are hex: BPM 0082 is 130, SpS AC44 is 44100, SpT 13E0 is 5088 and TE
    // 0020 is the loop end 32. The first line shows the tick, then measure'beat"row.tick counted
    // from 1, then the time.
    EXPECT_EQ(song.hostInfo_asText(),
              "0000 = 001'01\"01.1 = 00:00.000, cpu 0%\r\n"
              "[BPM=0082 TPB=0004 SpS=AC44 SpT=13E0 PiT=0000 TpS=8.667453\r\n"
              " Bpme=0004 RpB=0002 TpR=0002 PiB=0000 TP=0000 TL=0000 TE=0020 bufsiz=0000]");
    song.HOSTINFO.TICKPOS = 37;
    song.CPULOAD = 0.125f; // 12.5 rounds to the even 12
    song.HOSTINFO.BUFFERSIZE = 2048;
    std::string text = song.hostInfo_asText();
    // With 2 ticks per row, 2 rows per beat and 4 beats per measure, a measure is 16 ticks. Tick
    // 37 gives 37 / 16 = 2 remainder 5, so measure 3. Then 5 / 4 gives beat 2, and the last tick
    // gives row 1, tick 2. The time is 37 * 5088 / 44100 = 4.2688 s, shown as 04.268.
    EXPECT_EQ(text.substr(0, text.find('\r')), "0025 = 003'02\"01.2 = 00:04.268, cpu 12%");
    EXPECT_NE(text.find(" TP=0025 "), std::string::npos);
    EXPECT_NE(text.find("bufsiz=0800]"), std::string::npos);

    // Long songs: measure 4097 and minute 126 are cut to their first digits by the padding.
    song.HOSTINFO.TICKPOS = 0x10000;
    text = song.hostInfo_asText();
    // 65536 / 16 = 4096 whole measures, and 65536 * 5088 / 44100 = 7561.16 s, which is 126 min
    // 1.16 s.
    EXPECT_EQ(text.substr(0, text.find('\r')), "10000 = 409'01\"01.1 = 12:01.160, cpu 12%");
}

TEST_F(SongTest, HostInfoAsTextSurvivesZeroDivisors) {
    Tvn_song song;
    song.HOSTINFO.TICKSPERROW = 0;
    song.HOSTINFO.ROWSPERBEAT = 0;
    song.HOSTINFO.BEATSPERMEASURE = 0;
    song.HOSTINFO.SAMPLESPERSEC = 0;
    song.HOSTINFO.TICKPOS = 5;
    std::string text = song.hostInfo_asText();
    // With every divisor zero, measure, beat and row stay at 1, the whole position lands in the
    // tick field as 6, and the time shows zero.
    EXPECT_EQ(text.substr(0, text.find('\r')), "0005 = 001'01\"01.6 = 00:00.000, cpu 0%");
}

TEST_F(SongTest, MasterTempoParameters) {
    Tvn_song song;
    masterChanges = 0;
    song.onMasterChange = countMasterChange;
    song.HOSTINFO.TICKSPERROW = 3;
    song.HOSTINFO.ROWSPERBEAT = 5;

    // Global 2 is ticks per beat, stored as 6 rows per beat with one tick per row.
    song.setMasterGlobal(2, 6);
    EXPECT_EQ(song.HOSTINFO.TICKSPERROW, 1);
    EXPECT_EQ(song.HOSTINFO.ROWSPERBEAT, 6);
    EXPECT_EQ(song.HOSTINFO.TICKSPERBEAT, 6);
    EXPECT_EQ(song.getMasterGlobal(2), 6);

    song.setMasterGlobal(1, 140);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 140);
    // 44100 * 60 / (140 * 6) = 3150.
    EXPECT_EQ(song.HOSTINFO.SAMPLESPERTICK, 44100 * 60 / (140 * 6));
    EXPECT_EQ(song.getMasterGlobal(1), 140);

    song.setMasterGlobal(0, 1234); // "Master Amp" is stored nowhere, but recomputes
    // Global 0 reads back as 1 after 1234 was set.
    EXPECT_EQ(song.getMasterGlobal(0), 1);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 140);
    // Each of the three sets above called onMasterChange once, global 0 included.
    EXPECT_EQ(masterChanges, 3);

    song.setMasterGlobal(1, 9000); // clamped
    EXPECT_EQ(song.getMasterGlobal(1), 512);
}

// A pattern's tempo values reach the master on the driver's thread while the
// front end shows the tempo (a data race here is ThreadSanitizer's to find).
TEST_F(SongTest, TheMasterTempoSetOnTheDriversThreadIsReadSafelyByTheFrontEnd) {
    Tvn_song song;
    song.setMasterGlobal(2, 4);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (int i = 0; i < 2000; ++i) {
            song.setMasterGlobal(1, 100 + i % 50);
            song.setMasterGlobal(2, 4 + i % 4);
        }
        done = true;
    });
    std::vector<std::string> badTexts;
    std::vector<std::int32_t> badValues;
    while (!done) {
        // The fields are read through loadRelaxed because the driver thread writes them at the
        // same time.
        const std::int32_t bpm = loadRelaxed(song.HOSTINFO.BEATSPERMIN);
        const std::int32_t rows = loadRelaxed(song.HOSTINFO.ROWSPERBEAT);
        const std::int32_t ticks = loadRelaxed(song.HOSTINFO.TICKSPERROW);
        const std::int32_t perBeat = song.getMasterGlobal(2);
        // Shifted this way, every valid value lies in 0..149: tempos are 100..149, rows per beat
        // 4..7, ticks per row 1, and ticks per beat 4..7.
        for (std::int32_t value : {bpm - 100, rows - 2, ticks, perBeat - 2})
            if (value < 0 || value > 149)
                badValues.push_back(value);
        const std::string text = song.hostInfo_asText();
        // Tempos below 256 print with two leading zeros in hex, and ticks per row must read 1 in
        // the text too.
        if (text.find("[BPM=00") == std::string::npos || text.find(" TpR=0001 ") == std::string::npos)
            badTexts.push_back(text);
    }
    driver.join();
    EXPECT_TRUE(badValues.empty());
    EXPECT_TRUE(badTexts.empty()) << badTexts.front();
    // The last pass, i = 1999, sets 100 + 49 = 149 and 4 + 3 = 7.
    EXPECT_EQ(song.getMasterGlobal(1), 149);
    EXPECT_EQ(song.getMasterGlobal(2), 7);
}

// ---- Gear folder ----

TEST_F(SongTest, ALocalGearFolderNeverTouchesTheRegistry) {
    // A Gear folder next to the program is taken first, so the registry must not be read at all.
    programFolder.makeFolder("Gear");
    vn_registry::resetAccessCount();
    Tvn_song song;
    EXPECT_EQ(song.BUZZGEARDIR, programFolder.path() + "Gear");
    EXPECT_EQ(vn_registry::accessCount(), 0u);
    EXPECT_TRUE(
        log.contains(1, "init: Local Gear directory found - trying local Gear directory instead of checking "
                        "Registry"));
    EXPECT_TRUE(log.contains(1, "init: OK - Using Gear at directory [" + song.BUZZGEARDIR + "]"));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(SongTest, TheBuzzRegistryNamesTheGearFolder) {
    vn_test::TempFolder buzz;
    buzz.makeFolder("Gear");
    std::string buzzPath = buzz.path();
    std::string escaped;
    // Backslashes are doubled, as quoted values in the registry text format need.
    for (char c : buzzPath)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // The registry file names the folder as the settings path, and the song appends Gear to it.
    vn_test::RegistryFile registry(programFolder,
                                   "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Settings]"
                                   "\r\n\"BuzzPath\"=\"" +
                                       escaped + "\"\r\n");
    Tvn_song song;
    EXPECT_EQ(song.BUZZGEARDIR, buzzPath + "Gear");
    EXPECT_TRUE(log.contains(1, "init: Local Gear dir [" + programFolder.path() +
                                    "Gear] not found... Trying to find the Buzz registry.."));
    EXPECT_TRUE(
        log.contains(10, "init Gear dir: The Buzz registry told me that Gear path [" + buzzPath + "Gear]"));
    EXPECT_TRUE(log.contains(1, "init: OK - Using Gear at directory [" + buzzPath + "Gear]"));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(SongTest, NoGearAnywhereGivesTheExactAdvice) {
    vn_registry::resetAccessCount();
    Tvn_song song;
    // With no local folder, the registry is still asked before the advice is logged.
    EXPECT_GT(vn_registry::accessCount(), 0u);
    EXPECT_TRUE(log.contains(
        10, "init: No \"Jeskola Buzz\" Registry found (HK_CURRENT_USER\\Software\\Jeskola\\Buzz."));
    const std::string gear = programFolder.path() + "Gear";
    EXPECT_TRUE(
        log.contains(66, "Sorry, I cannot find any Gear at [" + gear +
                             "].\r\rTry following:\r"
                             "* Install a valid Buzz - Vantle will automatically use the Buzz settings\r"
                             "* Create a \"Gear\" directory inside Vantles directory "
                             "(get machines at https://www.vantle.org/gear)\r"
                             "* See vantle.log for an error trace\r"));
    EXPECT_TRUE(log.contains(1, "Tvn_song.create: done")); // construction goes on
}

// ---- Load dispatch ----

std::vector<std::string> readerCalls;
void recordBMX(Tvn_song&, const std::string& f) {
    readerCalls.push_back("BMX " + f);
}
void recordXM(Tvn_song&, const std::string& f) {
    readerCalls.push_back("XM " + f);
}
void recordMID(Tvn_song&, const std::string& f) {
    readerCalls.push_back("MID " + f);
}
void recordPack(Tvn_song&, const std::string& f, const std::string& folder, std::int32_t offset) {
    readerCalls.push_back("PACK " + f + " | " + folder + " | " + std::to_string(offset));
}
void recordPattern(Tvn_song&, const std::string& f) {
    readerCalls.push_back("PATTERN " + f);
}
void recordVantle(Tvn_song&, const std::string& f) {
    readerCalls.push_back("VANTLE " + f);
}
// Each entry only records which reader ran and with which arguments.
const tvn_songReaders recordingReaders{recordBMX,  recordXM,      recordMID,
                                       recordPack, recordPattern, recordVantle};

TEST_F(SongTest, FromFileChoosesTheReaderByExtensionOrName) {
    Tvn_song song;
    song.readers = &recordingReaders;
    const std::string d = programFolder.path();
    struct Case {
        std::string file;
        std::vector<std::string> calls;
    };
    // Extensions match ignoring case. A file named master, with or without .txt, loads its
    // folder's soundpacks\drums pack and then patterns\patterndata.txt. pattern.txt goes straight
    // to the pattern reader, and a .pack uses a drums folder beside it with offset 0.
    const std::vector<Case> cases = {
        {"song.bmx", {"BMX " + d + "song.bmx"}},
        {"OLD.BMW", {"BMX " + d + "OLD.BMW"}},
        {"mod.Xm", {"XM " + d + "mod.Xm"}},
        {"tune.mid", {"MID " + d + "tune.mid"}},
        {"karaoke.KAR", {"MID " + d + "karaoke.KAR"}},
        {"kick/master",
         {"PACK " + d + "kick/master | " + d + "kick/soundpacks\\drums | 0",
          "PATTERN " + d + "kick/patterns\\patterndata.txt"}},
        {"kick2/Master.TXT",
         {"PACK " + d + "kick2/Master.TXT | " + d + "kick2/soundpacks\\drums | 0",
          "PATTERN " + d + "kick2/patterns\\patterndata.txt"}},
        {"kick3/Pattern.txt", {"PATTERN " + d + "kick3/Pattern.txt"}},
        {"sounds.pack", {"PACK " + d + "sounds.pack | " + d + "drums | 0"}},
        {"mine.vantle", {"VANTLE " + d + "mine.vantle"}},
        {"MINE2.VANTLE", {"VANTLE " + d + "MINE2.VANTLE"}},
        {"notes.txt", {}},
        {"noextension", {}},
    };
    for (const Case& c : cases) {
        std::string path = programFolder.writeFile(c.file, "x");
        readerCalls.clear();
        log.clear();
        song.fromFile(path);
        SCOPED_TRACE(c.file);
        EXPECT_EQ(readerCalls, c.calls);
        EXPECT_TRUE(log.contains(10, "Opening [" + path + "]..."));
    }
    // The log is cleared per case and noextension comes last, so its entry is still there.
    // notes.txt is loaded again to see its message, which shows the extension upper-cased.
    EXPECT_TRUE(log.contains(66, "Unknown extension [] of file [" + d + "noextension]"));
    readerCalls.clear();
    song.fromFile(d + "notes.txt");
    EXPECT_TRUE(log.contains(66, "Unknown extension [.TXT] of file [" + d + "notes.txt]"));
}

TEST_F(SongTest, FromFileRefusesFoldersAndMissingFiles) {
    Tvn_song song;
    song.readers = &recordingReaders;
    readerCalls.clear();
    std::string folder = programFolder.makeFolder("songs.bmx");
    song.fromFile(folder);
    song.fromFile(programFolder.path() + "gone.bmx");
    // Neither a folder named like a song nor a missing file reaches a reader.
    EXPECT_TRUE(readerCalls.empty());
    EXPECT_TRUE(log.contains(66, "Tvn_song.fromFile: Cannot open a directory! (filename=[" + folder + "])"));
    EXPECT_TRUE(log.contains(66, "Tvn_song.fromFile: The file [" + programFolder.path() +
                                     "gone.bmx] does not exist!"));
}

TEST_F(SongTest, AVantleFileWithoutARootElementIsReported) {
    Tvn_song song;
    // An empty file and one holding only the XML declaration both lack a root element.
    for (const char* contents : {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"}) {
        std::string path = programFolder.writeFile("empty.vantle", contents);
        log.clear();
        song.fromFile(path);
        EXPECT_TRUE(
            log.contains(66, "Tvn_song.fromFile: The file [" + path + "] holds no XML root element!"));
    }
}

TEST_F(SongTest, AVantleFileThatIsNotASongIsReportedAndAddsNothing) {
    // Seed 28 keeps the random contents the same on every run. Each size of 1, 16 and 4096 bytes
    // is also tried behind a "<".
    std::mt19937 random(28);
    std::vector<std::string> contents = {"<config><machines><machine type=\"1\" /></machines></config>",
                                         "<?xml version=\"1.0\"?>\r\n<Song />"};
    for (std::size_t size : {1u, 16u, 4096u}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>(random() & 0xFF));
        contents.push_back(bytes);
        contents.push_back("<" + bytes);
    }
    Tvn_song song;
    song.NAME = "kept";
    const std::int32_t loopEnd = song.HOSTINFO.TICKLOOPEND;
    for (const std::string& content : contents) {
        const std::string path = programFolder.writeFile("noise.vantle", content);
        log.clear();
        try {
            song.fromFile(path);
        } catch (...) {
            ADD_FAILURE() << "the load raised";
        }
        const auto important = log.textsAtLeast(66);
        // Each load must log exactly one entry at level 66 or above and must not throw.
        ASSERT_EQ(important.size(), 1u) << content;
        EXPECT_TRUE(important[0] == "Tvn_song.fromFile: The file [" + path + "] is not a Vantle song" ||
                    important[0] == "Tvn_song.fromFile: The file [" + path + "] holds no XML root element!")
            << important[0];
        // A failed load leaves the machines, the name and the loop end as they were.
        EXPECT_EQ(song.MACHINES->NUM, 0) << content;
        EXPECT_EQ(song.NAME, "kept");
        EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, loopEnd);
    }
}

void throwingReader(Tvn_song&, const std::string&) {
    throw std::out_of_range("pattern index 300");
}
void throwingNumber(Tvn_song&, const std::string&) {
    throw 42;
}

TEST_F(SongTest, AReaderThatThrowsIsReportedAndTheLoadReturns) {
    Tvn_song song;
    // The bmx reader throws a standard exception and the xm reader throws an int.
    const tvn_songReaders throwing{throwingReader, throwingNumber, recordMID,
                                   recordPack,     recordPattern,  recordVantle};
    song.readers = &throwing;
    std::string bmx = programFolder.writeFile("broken.bmx", "x");
    std::string xm = programFolder.writeFile("broken.xm", "x");
    log.clear();
    song.fromFile(bmx);
    song.fromFile(xm);
    auto important = log.textsAtLeast(60);
    ASSERT_EQ(important.size(), 2u);
    // A std::exception is logged with its message and class name; any other thrown value is logged
    // as an unknown class.
    EXPECT_EQ(important[0],
              "Tvn_song.fromFile: EXCEPTION message=[pattern index 300], class=[std::out_of_range] "
              "while reading [" +
                  bmx + "]");
    EXPECT_EQ(important[1], "Tvn_song.fromFile: EXCEPTION of an unknown class while reading [" + xm + "]");
    EXPECT_EQ(log.entries().back().level, 99);
}

} // namespace

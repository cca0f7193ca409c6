/*
 * Exercises Tvn_wavetable, a table of up to 201 waves, and the importers that fill its slots. Add
 * puts a generated sine into the next slot, reusing an item object already there. fromWAV, fromXI
 * and fromXM first grow the table up to the requested slot, then replace that slot's name, flags
 * and levels from a file; a refused or unreadable file leaves the slot's generated wave in place.
 * XMSample, xiFile and xmInstrument build Extended Instrument files and module instruments byte by
 * byte, so every test fixes the exact header fields and delta-coded data the readers must decode.
 */
#include "vn_errors.h"
#include "vn_test_bytes.h"
#include "vn_test_support.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vn_test::Bytes;

// One sample of an extended instrument: header fields and its delta-coded data.
struct XMSample {
    // length counts bytes, so a 16-bit sample of n values has length 2n. loopStart and loopLength
    // are also bytes; the 16-bit test halves them.
    std::uint32_t length = 0; // bytes
    std::uint32_t loopStart = 0;
    std::uint32_t loopLength = 0;
    std::uint8_t volume = 64;
    std::int8_t fineTune = 0;
    std::uint8_t type = 0;
    std::int8_t relativeNote = 0;
    std::string name = "smp";
    std::string data; // exactly what follows in the file

    // Lays out a 40-byte sample header: three 32-bit fields, six single bytes (the 0x80 and the 0
    // are fixed here) and a 22-byte name. The 40 matches the sample header size that xmInstrument
    // writes.
    std::string header() const {
        return Bytes()
            .u32(length)
            .u32(loopStart)
            .u32(loopLength)
            .u8(volume)
            .u8(static_cast<std::uint8_t>(fineTune))
            .u8(type)
            .u8(0x80)
            .u8(static_cast<std::uint8_t>(relativeNote))
            .u8(0)
            .name(name, 22)
            .data;
    }
};

// Each delta becomes one signed byte. The reader sums the deltas and multiplies the running value
// by 256, so {1, 1, -2} becomes 256, 512, 0.
XMSample eightBit(const std::vector<int>& deltas) {
    XMSample sample;
    for (int delta : deltas)
        sample.data.push_back(static_cast<char>(delta));
    sample.length = static_cast<std::uint32_t>(sample.data.size());
    return sample;
}

// Each delta becomes one 16-bit little-endian word, and type 16 marks the sample as 16-bit. The
// reader sums these deltas with 16-bit wraparound.
XMSample sixteenBit(const std::vector<int>& deltas) {
    XMSample sample;
    for (int delta : deltas)
        sample.data += Bytes().u16(static_cast<std::uint16_t>(delta)).data;
    sample.length = static_cast<std::uint32_t>(sample.data.size());
    sample.type = 16;
    return sample;
}

// All headers come first and all data follow in the same order, so sample k's data start only
// after every header.
std::string sampleHeadersAndData(const std::vector<XMSample>& samples) {
    std::string text;
    for (const auto& sample : samples)
        text += sample.header();
    for (const auto& sample : samples)
        text += sample.data;
    return text;
}

// The 21-byte signature, 22-byte name, 0x1A, 20-byte tracker name and 2-byte version end at offset
// 66, and the 230 filler bytes reach 296. The sample count sits at 296–297, so the first sample
// header starts at 298.
std::string xiFile(const std::string& name, const std::vector<XMSample>& samples) {
    return Bytes()
        .text("Extended Instrument: ")
        .name(name, 22)
        .u8(0x1A)
        .name("FastTracker v2.00", 20)
        .u16(0x0102)
        .fill(230, '\x11') // note map, envelopes, settings: not read
        .u16(static_cast<std::uint32_t>(samples.size()))
        .text(sampleHeadersAndData(samples))
        .data;
}

// An instrument of an XM module; size is its header size field.
std::string xmInstrument(const std::string& name, const std::vector<XMSample>& samples,
                         std::uint32_t size = 263) {
    // The fixed part is 29 bytes: the size field, a 22-byte name, a type byte and the sample
    // count. With samples, a 4-byte sample header size of 40 follows, then filler up to size; a
    // size at or below the bytes already written gets no filler.
    Bytes bytes;
    bytes.u32(size).name(name, 22).u8(0).u16(static_cast<std::uint32_t>(samples.size()));
    if (!samples.empty())
        bytes.u32(40);
    if (bytes.data.size() < size)
        bytes.fill(size - bytes.data.size(), '\x22');
    return bytes.text(sampleHeadersAndData(samples)).data;
}

// Copies SAMPLES values starting at DATA, so DATA must be non-null whenever SAMPLES is not zero.
std::vector<std::int16_t> levelData(const Tvn_wave_level& level) {
    return std::vector<std::int16_t>(level.DATA, level.DATA + level.SAMPLES);
}

class WavetableTest : public vn_test::EngineTest {
protected:
    vn_test::TempFolder files;
    Tvn_wavetable table;
};

// ---- Generated waves -----------------------------------------------------------

TEST_F(WavetableTest, AddAppendsTheGeneratedSine) {
    EXPECT_EQ(table.NUM, 0);
    Tvn_wavetable_item* first = table.Add();
    ASSERT_EQ(table.NUM, 1);
    ASSERT_EQ(first, table.ITEM[0]);
    EXPECT_STREQ(first->SAMPLENAME, "new sample 0");
    EXPECT_STREQ(first->FILENAME, "");
    EXPECT_EQ(first->INFO->FLAGS, 0);
    EXPECT_EQ(first->INFO->VOLUME, 1.0f);
    EXPECT_FALSE(first->STEREO);
    EXPECT_TRUE(first->ENVELOPE_DISABLED);
    EXPECT_EQ(first->ENVELOPECOUNT, 0);
    ASSERT_EQ(first->LEVELCOUNT, 1);
    const Tvn_wave_level& level = *first->LEVEL[0];
    // Slot n gets round((n + 4) × 64 × π) samples, 804.2 → 804 for slot 0, looping over the whole
    // length.
    EXPECT_EQ(level.SAMPLES, 804);
    EXPECT_EQ(level.ROOTNOTE, 65);
    EXPECT_EQ(level.SAMPLESPERSEC, 44100);
    EXPECT_EQ(level.LOOPSTART, 0);
    EXPECT_EQ(level.LOOPEND, 804);
    EXPECT_EQ(levelData(level).size(), 804u);
    // Sample i is 16384 × sin(i / 4), rounded: 16384 × sin(0.25) = 4053.4 → 4053.
    EXPECT_EQ(std::vector<std::int16_t>(level.DATA, level.DATA + 4),
              (std::vector<std::int16_t>{0, 4053, 7855, 11168}));
    EXPECT_EQ(level.DATA[803], -5028); // sin(200.75)
    // Half of full scale at the crests.
    EXPECT_EQ(*std::max_element(level.DATA, level.DATA + 804), 16384);
    EXPECT_EQ(*std::min_element(level.DATA, level.DATA + 804), -16384);

    Tvn_wavetable_item* second = table.Add();
    EXPECT_STREQ(second->SAMPLENAME, "new sample 1");
    EXPECT_EQ(second->LEVEL[0]->SAMPLES, 1005); // 5 x 64 x pi
    EXPECT_EQ(second->LEVEL[0]->LOOPEND, 1005);
}

TEST_F(WavetableTest, TheTableHoldsTwoHundredAndOneWaves) {
    for (int i = 0; i < 201; ++i)
        table.Add();
    // The 201st wave goes to slot 200. A further Add throws ERangeError and leaves NUM at 201.
    EXPECT_EQ(table.NUM, 201);
    EXPECT_STREQ(table.ITEM[200]->SAMPLENAME, "new sample 200");
    EXPECT_EQ(table.ITEM[200]->LEVEL[0]->SAMPLES, 41017); // 204 x 64 x pi
    EXPECT_THROW(table.Add(), ERangeError);
    EXPECT_EQ(table.NUM, 201);
}

TEST_F(WavetableTest, RefillingFromSlotZeroKeepsTheItemsInPlace) {
    table.Add();
    table.Add();
    Tvn_wavetable_item* kept = table.ITEM[1];
    // fromWAV takes a one-based wave number, so 2 loads ITEM[1], and "abcd" read as raw gives 2
    // values. The item object keeps its address.
    table.fromWAV(files.writeFile("a.raw", "abcd"), 2);
    EXPECT_EQ(table.ITEM[1], kept);
    EXPECT_EQ(kept->LEVEL[0]->SAMPLES, 2);

    // A reader starting again from slot 0 replaces what the slots hold.
    table.NUM = 0;
    table.Add();
    // Add reuses the object still in the slot and regenerates slot 1's name and sine in it.
    EXPECT_EQ(table.Add(), kept);
    EXPECT_STREQ(kept->SAMPLENAME, "new sample 1");
    EXPECT_EQ(kept->LEVEL[0]->SAMPLES, 1005);
}

TEST_F(WavetableTest, ReplacingAWaveWaitsForTheSongLock) {
    // Add takes this lock to install the new wave, so holding it here keeps the adder thread
    // blocked. The 50 ms pause only gives the thread time to reach the lock.
    std::recursive_mutex songLock;
    table.setSongLock(&songLock);
    std::atomic<bool> added{false};
    std::unique_lock holding(songLock);
    std::thread adder([&] {
        table.Add();
        added = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added.load());
    holding.unlock();
    adder.join();
    EXPECT_TRUE(added.load());
    ASSERT_NE(table.ITEM[0], nullptr);
    // Taken only for the swap: free again afterwards.
    EXPECT_TRUE(songLock.try_lock());
    songLock.unlock();
}

// ---- fromWAV -------------------------------------------------------------------

TEST_F(WavetableTest, FromWAVFillsBuzzWaveNumberIndex) {
    // A data chunk of 6 bytes with no fmt chunk: 1, 0xFFFF (−1) and 300.
    std::string body = Bytes().text("WAVE").text("data").u32(6).u16(1).u16(0xFFFF).u16(300).data;
    std::string name = files.writeFile("kick.wav", Bytes().text("RIFF").u32(body.size()).text(body).data);
    table.fromWAV(name, 3);
    // Wave number 3 is slot 2, but the table grows until NUM exceeds 3, so slots 0, 1 and 3 hold
    // generated sines.
    ASSERT_EQ(table.NUM, 4);
    EXPECT_STREQ(table.ITEM[0]->SAMPLENAME, "new sample 0");
    EXPECT_STREQ(table.ITEM[1]->SAMPLENAME, "new sample 1");
    EXPECT_STREQ(table.ITEM[3]->SAMPLENAME, "new sample 3");
    const Tvn_wavetable_item& wave = *table.ITEM[2];
    EXPECT_STREQ(wave.SAMPLENAME, name.c_str());
    EXPECT_STREQ(wave.FILENAME, name.c_str());
    EXPECT_EQ(wave.INFO->FLAGS, 0);
    EXPECT_EQ(wave.INFO->VOLUME, 1.0f);
    ASSERT_EQ(wave.LEVELCOUNT, 1);
    const Tvn_wave_level& level = *wave.LEVEL[0];
    // With no fmt chunk in the file, the level still gets 44100 per second and root 65, and its
    // loop spans all 3 values.
    EXPECT_EQ(levelData(level), (std::vector<std::int16_t>{1, -1, 300}));
    EXPECT_EQ(level.ROOTNOTE, 65);
    EXPECT_EQ(level.SAMPLESPERSEC, 44100);
    EXPECT_EQ(level.LOOPSTART, 0);
    EXPECT_EQ(level.LOOPEND, 3);
    for (const char* text : {"Tvn_wavetable.fromWAV(): Props...", "Tvn_wavetable.fromWAV(): Wave Level...",
                             "Tvn_wavetable.fromWAV(): Wave Samples..."})
        EXPECT_TRUE(log.contains(1, text)) << text;
}

TEST_F(WavetableTest, FromWAVTakesTheSamplesAsMono) {
    table.Add();
    table.ITEM[0]->STEREO = true; // as a stereo wave from a song file
    table.ITEM[0]->INFO->FLAGS = WF_STEREO;
    // Eight raw bytes give four values in one mono level, and STEREO and the flags are cleared.
    table.fromWAV(files.writeFile("s.raw", "abcdefgh"), 1);
    EXPECT_FALSE(table.ITEM[0]->STEREO);
    EXPECT_EQ(table.ITEM[0]->INFO->FLAGS, 0);
    EXPECT_EQ(table.ITEM[0]->LEVEL[0]->SAMPLES, 4);
}

TEST_F(WavetableTest, FromWAVRefusesWaveNumbersOutsideTheTable) {
    std::string name = files.writeFile("a.raw", "abcd");
    // Wave numbers outside 1 to 200 each log one message of level 66 or above, naming the number
    // in brackets, and add no waves.
    for (int index : {0, -1, 201}) {
        log.clear();
        table.fromWAV(name, index);
        EXPECT_EQ(table.NUM, 0);
        auto texts = log.textsAtLeast(66);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("[" + std::to_string(index) + "]"), std::string::npos) << texts[0];
    }
    // Number 200 grows the table to all 201 slots and loads slot 199.
    table.fromWAV(name, 200);
    EXPECT_EQ(table.NUM, 201);
    EXPECT_EQ(table.ITEM[199]->LEVEL[0]->SAMPLES, 2);
}

TEST_F(WavetableTest, AFailedWAVImportKeepsTheWaveTheSlotHeld) {
    std::string body = Bytes().text("WAVE").text("data").u32(100).u16(1).data;
    std::string name = files.writeFile("cut.wav", Bytes().text("RIFF").u32(body.size()).text(body).data);
    // The data chunk claims 100 bytes but only 2 follow, so readWave throws after the table has
    // grown. Slot 0 keeps its generated sine.
    EXPECT_THROW(table.fromWAV(name, 1), EInOutError);
    ASSERT_EQ(table.NUM, 2); // index 1 is not below NUM until two waves exist
    EXPECT_STREQ(table.ITEM[0]->SAMPLENAME, "new sample 0");
    EXPECT_EQ(table.ITEM[0]->LEVEL[0]->SAMPLES, 804);
}

TEST_F(WavetableTest, AMissingWAVFileGivesAnEmptyLevel) {
    std::string name = files.path() + "gone.wav";
    // A missing file does not throw. The slot takes the file name and an empty level with no loop.
    table.fromWAV(name, 1);
    EXPECT_STREQ(table.ITEM[0]->SAMPLENAME, name.c_str());
    EXPECT_EQ(table.ITEM[0]->LEVEL[0]->SAMPLES, 0);
    EXPECT_EQ(table.ITEM[0]->LEVEL[0]->LOOPEND, 0);
    EXPECT_TRUE(log.contains(66, "readWave: File [" + name + "] not found! Aborting load of Sample."));
}

// ---- XI and XM instruments ---------------------------------------------------------

TEST_F(WavetableTest, AnXIFileWithAnEightBitSample) {
    XMSample sample = eightBit({1, 1, -2});
    std::string file = xiFile("Piano", {sample});
    std::string name = files.writeFile("piano.xi", file);
    // fromXI takes a zero-based slot. The wave name comes from the instrument header, not from the
    // file name.
    EXPECT_EQ(table.fromXI(name, 0), 0);
    ASSERT_EQ(table.NUM, 1);
    const Tvn_wavetable_item& wave = *table.ITEM[0];
    EXPECT_STREQ(wave.SAMPLENAME, "Piano");
    EXPECT_EQ(wave.INFO->FLAGS, 0);
    EXPECT_EQ(wave.INFO->VOLUME, 1.0f);
    ASSERT_EQ(wave.LEVELCOUNT, 1);
    const Tvn_wave_level& level = *wave.LEVEL[0];
    // The deltas 1, 1, −2 accumulate to 1, 2, 0, which are then multiplied by 256.
    EXPECT_EQ(levelData(level), (std::vector<std::int16_t>{256, 512, 0}));
    EXPECT_EQ(level.ROOTNOTE, 65);
    // XI samples start from 8363 per second at C-4 (65). With no loop type and no loop length,
    // LOOPEND stays 0.
    EXPECT_EQ(level.SAMPLESPERSEC, 8363);
    EXPECT_EQ(level.LOOPSTART, 0);
    EXPECT_EQ(level.LOOPEND, 0);

    for (const char* text : {
             "XM-importer: Instrument name: [Piano]",
             "XM Tracker name: [FastTracker v2.00]",
             "XM file version: [0x0102]",
             "XM-importer: Reading Sample Headers... Number of Instrument samples = [1]",
             "XM-importer: Instr-sample #1 / 1",
             "XM-importer: Instr-sample length=3",
             "XM-importer: Instr-sample loop-begin=0",
             "XM-importer: Instr-sample loop-end=0",
             "XM-importer: Instr-sample Bit/Loop-flag: [0x00]",
             "XM-importer: FineTune=0",
             "XM-importer: C-4 + FineTune    period=4608, Frq=8363",
             "XM-importer: Instr Relative note C-4 = C-4",
             "XM-importer: Instr-sample name [smp]",
             "XM-importer: Now for the sample data of this instrument...",
             "XM-importer: Reading Sample Data... Number of Instrument samples = [1]",
         })
        EXPECT_TRUE(log.contains(1, text)) << text;
    EXPECT_TRUE(log.contains(0, "XM-importer: reading 8-Bit sampledata..."));
}

TEST_F(WavetableTest, SixteenBitSamplesCountFramesAndWrapAround) {
    XMSample sample = sixteenBit({1000, 1000, -2000, 30000, 30000});
    // Zero deltas pad the sample to 2000 bytes, i.e. 1000 values, and repeat the last value.
    sample.data += std::string(2000 - sample.data.size(), '\0');
    sample.length = 2000;
    sample.loopStart = 400;
    sample.loopLength = 800;
    sample.type = 16 | 1;
    std::string name = files.writeFile("bass.xi", xiFile("Bass", {sample}));
    table.fromXI(name, 0);
    const Tvn_wave_level& level = *table.ITEM[0]->LEVEL[0];
    EXPECT_EQ(level.SAMPLES, 1000);
    // Loop positions are bytes: 400 / 2 = 200 and (400 + 800) / 2 = 600. The log reports the end
    // as 1200 bytes.
    EXPECT_EQ(level.LOOPSTART, 200);
    EXPECT_EQ(level.LOOPEND, 600);
    // The running sums are 1000, 2000, 0, 30000 and 60000, which wraps to 60000 − 65536 = −5536.
    EXPECT_EQ(std::vector<std::int16_t>(level.DATA, level.DATA + 6),
              (std::vector<std::int16_t>{1000, 2000, 0, 30000, -5536, -5536}));
    EXPECT_EQ(table.ITEM[0]->INFO->FLAGS, WF_LOOP);
    EXPECT_TRUE(log.contains(0, "XM-importer: reading 16-Bit sampledata (at least trying...!)"));
    EXPECT_TRUE(log.contains(1, "XM-importer: Instr-sample loop-end=1200"));
}

TEST_F(WavetableTest, LoopTypesSetTheWaveFlags) {
    const struct {
        std::uint8_t type;
        std::uint32_t loopLength;
        std::int32_t flags;
    } cases[] = {
        {0, 0, 0},                     // no loop
        {0, 4, WF_LOOP},               // a loop range alone counts
        {1, 4, WF_LOOP},               // forward
        {2, 4, WF_LOOP | WF_BIDIRECT}, // ping-pong: 17
        {1, 0, WF_LOOP},
    };
    // Each case rewrites the same file and reloads slot 0, replacing the previous case's wave.
    for (const auto& test : cases) {
        XMSample sample = eightBit({1, 2, 3, 4, 5, 6, 7, 8});
        sample.type = test.type;
        sample.loopStart = 2;
        sample.loopLength = test.loopLength;
        table.fromXI(files.writeFile("loop.xi", xiFile("loop", {sample})), 0);
        EXPECT_EQ(table.ITEM[0]->INFO->FLAGS, test.flags) << int(test.type) << "/" << test.loopLength;
    }
}

TEST_F(WavetableTest, FineTuneAndRelativeNoteAreSigned) {
    const struct {
        std::int8_t fineTune;
        std::int8_t relativeNote;
        std::int32_t period;
        std::int32_t rate;
        std::int32_t rootNote;
        const char* noteText;
    } cases[] = {
        {0, 0, 4608, 8363, 65, "C-4"},    {0, 12, 4608, 8363, 49, "C-3"},  {0, -12, 4608, 8363, 81, "C-5"},
        {0, 1, 4608, 8363, 60, "B-3"},    {-1, 0, 4608, 8363, 65, "C-4"},  {16, 0, 4600, 8424, 65, "C-4"},
        {-128, 0, 4672, 7894, 65, "C-4"}, {127, 0, 4545, 8852, 65, "C-4"}, {0, 48, 4608, 8363, 1, "C-0"},
    };
    // The table's numbers fit period = 4608 − fineTune / 2, truncated toward zero (−1 → 4608, 127
    // → 4545), and rate = 8363 × 2^((4608 − period) / 768) rounded, e.g. 4672 → 7894. Root notes
    // fit octave × 16 + semitone + 1, lowered by the relative note: C-4 is 65, 12 gives C-3 = 49
    // and 1 gives B-3 = 60.
    for (const auto& test : cases) {
        XMSample sample = eightBit({1});
        sample.fineTune = test.fineTune;
        sample.relativeNote = test.relativeNote;
        log.clear();
        table.fromXI(files.writeFile("tune.xi", xiFile("tune", {sample})), 0);
        const Tvn_wave_level& level = *table.ITEM[0]->LEVEL[0];
        EXPECT_EQ(level.SAMPLESPERSEC, test.rate) << int(test.fineTune);
        EXPECT_EQ(level.ROOTNOTE, test.rootNote) << int(test.relativeNote);
        EXPECT_TRUE(log.contains(1, "XM-importer: FineTune=" + std::to_string(test.fineTune)));
        EXPECT_TRUE(log.contains(1, "XM-importer: C-4 + FineTune    period=" + std::to_string(test.period) +
                                        ", Frq=" + std::to_string(test.rate)));
        EXPECT_TRUE(log.contains(1, std::string("XM-importer: Instr Relative note C-4 = ") + test.noteText));
    }
}

TEST_F(WavetableTest, SeveralSamplesBecomeLevelsInHeaderOrder) {
    // Levels follow header order. The empty sample still takes level 1 but reads no data, so each
    // read message appears only once.
    XMSample first = eightBit({10, 0, -10});
    first.volume = 64;
    XMSample empty;
    empty.volume = 48;
    XMSample second = sixteenBit({-5, -5});
    second.volume = 32;
    second.relativeNote = 12;
    std::string name = files.writeFile("kit.xi", xiFile("Kit", {first, empty, second}));
    table.fromXI(name, 0);
    const Tvn_wavetable_item& wave = *table.ITEM[0];
    ASSERT_EQ(wave.LEVELCOUNT, 3);
    // {10, 0, −10} accumulates to 10, 10, 0, multiplied by 256.
    EXPECT_EQ(levelData(*wave.LEVEL[0]), (std::vector<std::int16_t>{2560, 2560, 0}));
    EXPECT_EQ(wave.LEVEL[1]->SAMPLES, 0);
    EXPECT_EQ(wave.LEVEL[1]->DATA, nullptr);
    EXPECT_EQ(wave.LEVEL[1]->ROOTNOTE, 0x81);
    // The 16-bit deltas −5, −5 give −5, −10 with no scaling.
    EXPECT_EQ(levelData(*wave.LEVEL[2]), (std::vector<std::int16_t>{-5, -10}));
    EXPECT_EQ(wave.LEVEL[2]->ROOTNOTE, 49);
    // Each sample overwrites the wave volume, so the last one's 32 of 64 gives 0.5.
    EXPECT_EQ(wave.INFO->VOLUME, 0.5f); // the last sample's
    EXPECT_TRUE(log.contains(1, "XM-importer: Instr-sample #3 / 3"));
    EXPECT_EQ(log.count(0, "XM-importer: reading 8-Bit sampledata..."), 1);
    EXPECT_EQ(log.count(0, "XM-importer: reading 16-Bit sampledata (at least trying...!)"), 1);
}

TEST_F(WavetableTest, InstrumentsOfAModuleAreReadOneAfterTheOther) {
    // Empty instruments with the standard header size and with the short one.
    for (std::uint32_t emptySize : {263u, 29u}) {
        SCOPED_TRACE(emptySize);
        Tvn_wavetable songTable;
        XMSample lead = eightBit({5, 5});
        lead.type = 2;
        lead.loopLength = 2;
        // fromXM reads from the byte offset passed in position, so these 336 leading bytes are
        // never read.
        std::string module = std::string(336, 'M');
        const auto firstAt = static_cast<std::int32_t>(module.size());
        module += xmInstrument("Intro text", {}, emptySize);
        const auto secondAt = static_cast<std::int32_t>(module.size());
        module += xmInstrument("Lead", {lead});
        // A header larger than usual: the extra bytes are skipped.
        const auto thirdAt = static_cast<std::int32_t>(module.size());
        module += xmInstrument("Pad", {sixteenBit({7})}, 300);
        std::string name = files.writeFile("song.xm", module);

        std::int32_t position = firstAt;
        // position comes back at the next instrument: past the header by its size field, plus any
        // sample headers and data.
        songTable.fromXM(name, 0, position);
        EXPECT_EQ(position, secondAt);
        ASSERT_EQ(songTable.NUM, 1);
        EXPECT_STREQ(songTable.ITEM[0]->SAMPLENAME, "Intro text");
        // An instrument without samples sets the slot's name but keeps its generated wave, and
        // logs its header size.
        EXPECT_EQ(songTable.ITEM[0]->LEVEL[0]->SAMPLES, 804); // keeps its wave
        EXPECT_TRUE(log.contains(1, "XM-importer: empty sample size (?) =" + std::to_string(emptySize)));

        songTable.fromXM(name, 1, position);
        EXPECT_EQ(position, thirdAt);
        const Tvn_wavetable_item& lead1 = *songTable.ITEM[1];
        EXPECT_STREQ(lead1.SAMPLENAME, "Lead");
        EXPECT_EQ(lead1.INFO->FLAGS, WF_LOOP | WF_BIDIRECT);
        // The deltas 5, 5 accumulate to 5, 10, multiplied by 256; type 2 sets the ping-pong flags.
        EXPECT_EQ(levelData(*lead1.LEVEL[0]), (std::vector<std::int16_t>{1280, 2560}));
        EXPECT_TRUE(log.contains(1, "XM-importer: Instrument name: [Lead]"));
        EXPECT_TRUE(log.contains(1, "XM-importer: Instrument type: [00]"));
        EXPECT_TRUE(log.contains(1, "XM-importer: Instrument samples: [1]"));
        EXPECT_TRUE(log.contains(1, "XM-importer: sampleHeaderSize=40"));

        songTable.fromXM(name, 2, position);
        // The file ends after the 300-byte header, one 40-byte sample header and 2 data bytes, so
        // the 267 filler bytes were skipped by the size field.
        EXPECT_EQ(position, static_cast<std::int32_t>(module.size()));
        EXPECT_STREQ(songTable.ITEM[2]->SAMPLENAME, "Pad");
        EXPECT_EQ(levelData(*songTable.ITEM[2]->LEVEL[0]), (std::vector<std::int16_t>{7}));
        // Clears the log so the next round's checks cannot pass on entries left from this one.
        log.clear();
    }
}

TEST_F(WavetableTest, FromXMAddsWavesUpToTheSlotAndKeepsFileNameAndEnvelopes) {
    // Slot 0 gets a file name and one two-point envelope, to see which fields an XI import leaves
    // alone.
    table.Add();
    vn_wavetable::setFileName(*table.ITEM[0], "old.wav");
    vn_wavetable::setEnvelopes(*table.ITEM[0], 1);
    vn_wavetable::setPoints(*table.ITEM[0]->ENVELOPE[0], 2);
    table.ITEM[0]->ENVELOPE[0]->ATTACK = 7;
    table.ITEM[0]->ENVELOPE[0]->POINT[1]->Y = 99;
    table.ITEM[0]->ENVELOPE_DISABLED = false;
    std::string name = files.writeFile("x.xi", xiFile("X", {eightBit({1})}));
    table.fromXI(name, 0);
    const Tvn_wavetable_item& wave = *table.ITEM[0];
    EXPECT_STREQ(wave.FILENAME, "old.wav");
    ASSERT_EQ(wave.ENVELOPECOUNT, 1);
    EXPECT_EQ(wave.ENVELOPE[0]->ATTACK, 7);
    ASSERT_EQ(wave.ENVELOPE[0]->POINTCOUNT, 2);
    EXPECT_EQ(wave.ENVELOPE[0]->POINT[1]->Y, 99);
    EXPECT_FALSE(wave.ENVELOPE_DISABLED);

    // fromXI's slot is zero-based, unlike fromWAV's wave number, so slot 5 grows the table to six
    // waves.
    table.fromXI(name, 5);
    EXPECT_EQ(table.NUM, 6);
    EXPECT_STREQ(table.ITEM[4]->SAMPLENAME, "new sample 4");
    EXPECT_STREQ(table.ITEM[5]->SAMPLENAME, "X");
}

TEST_F(WavetableTest, LoopsBeyondTheSampleAreCutToIt) {
    XMSample sample = eightBit({1, 2, 3, 4});
    sample.type = 1;
    sample.loopStart = 2;
    sample.loopLength = 100;
    XMSample late = eightBit({1, 2});
    late.type = 1;
    late.loopStart = 50;
    late.loopLength = 10;
    table.fromXI(files.writeFile("l.xi", xiFile("L", {sample, late})), 0);
    // A loop of 100 past a 4-value sample is cut at 4. A loop starting at 50 in a 2-value sample
    // becomes an empty loop at 2.
    EXPECT_EQ(table.ITEM[0]->LEVEL[0]->LOOPSTART, 2);
    EXPECT_EQ(table.ITEM[0]->LEVEL[0]->LOOPEND, 4);
    EXPECT_EQ(table.ITEM[0]->LEVEL[1]->LOOPSTART, 2);
    EXPECT_EQ(table.ITEM[0]->LEVEL[1]->LOOPEND, 2);
}

TEST_F(WavetableTest, AFileWithoutXISignatureIsRefused) {
    std::string file = xiFile("Piano", {eightBit({1})});
    // Offset 8 is the space after "Extended", so the signature no longer matches.
    file[8] = 'X';
    std::string name = files.writeFile("bad.xi", file);
    table.fromXI(name, 0);
    EXPECT_TRUE(log.contains(66, "Tvn_wavetable.fromXI: File has no XI-Signature ([ExtendedXInstrument: ] "
                                 "instead of [Extended Instrument: ]). Aborting load."));
    // The table grows to the slot before the signature is checked, so slot 0 exists with its
    // generated wave.
    ASSERT_EQ(table.NUM, 1);
    EXPECT_STREQ(table.ITEM[0]->SAMPLENAME, "new sample 0");
}

TEST_F(WavetableTest, SlotsOutsideTheTableAndMissingFilesAreRefused) {
    std::string name = files.writeFile("x.xi", xiFile("X", {eightBit({1})}));
    for (std::int32_t index : {201, -1}) {
        log.clear();
        std::int32_t position = 0;
        // A slot outside 0–200 returns 0, logs once, and leaves position and the table unchanged.
        EXPECT_EQ(table.fromXM(name, index, position), 0);
        EXPECT_EQ(position, 0);
        EXPECT_EQ(table.NUM, 0);
        EXPECT_EQ(log.textsAtLeast(66).size(), 1u);
    }
    std::string missing = files.path() + "none.xm";
    std::int32_t position = 60;
    // A missing file is logged; it neither grows the table nor moves position.
    table.fromXM(missing, 3, position);
    EXPECT_TRUE(log.contains(66, "file does not exist [" + missing + "]"));
    EXPECT_EQ(table.NUM, 0);
    EXPECT_EQ(position, 60);

    table.fromXI(name, 200);
    EXPECT_EQ(table.NUM, 201);
    EXPECT_STREQ(table.ITEM[200]->SAMPLENAME, "X");
}

TEST_F(WavetableTest, BrokenInstrumentsRaiseAndKeepTheSlotsWave) {
    XMSample tooLong = eightBit({1, 2, 3});
    tooLong.length = 1000; // the data end early
    // Seventeen samples, a length of 2^31 bytes and a loop start plus length past 2^31 − 1 each
    // raise ERangeError rather than an IO error.
    std::vector<XMSample> seventeen(17, eightBit({1}));
    XMSample huge = eightBit({1});
    huge.length = 0x80000000u;
    XMSample hugeLoop = eightBit({1});
    hugeLoop.loopStart = 0x7FFFFFFF;
    hugeLoop.loopLength = 2;

    std::string cutHeader = xiFile("cut", {eightBit({1, 2})});
    // Cuts the file 20 bytes into the first 40-byte sample header, which starts at offset 298.
    cutHeader.resize(298 + 20);

    const struct {
        const char* label;
        std::string file;
        bool ioError; // else a range error
    } cases[] = {
        {"data cut off", xiFile("cut", {tooLong}), true},
        {"sample header cut off", cutHeader, true},
        {"header cut off", xiFile("cut", {}).substr(0, 100), true},
        {"17 samples", xiFile("many", seventeen), false},
        {"length from 2^31", xiFile("huge", {huge}), false},
        {"loop end beyond 32 bits", xiFile("loop", {hugeLoop}), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        std::string name = files.writeFile("broken.xi", test.file);
        if (test.ioError) {
            try {
                table.fromXI(name, 0);
                ADD_FAILURE() << "no error";
            } catch (const EInOutError& error) {
                EXPECT_EQ(error.code(), 100);
                EXPECT_NE(
                    std::string(error.what()).find("IO-Error #100 [IOerror: Error when reading from disk.]"),
                    std::string::npos);
                EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
            }
        } else {
            EXPECT_THROW(table.fromXI(name, 0), ERangeError);
        }
        // After every failure NUM is 1 and slot 0 keeps its name and 804-sample sine, so nothing
        // is swapped in before reading succeeds.
        ASSERT_EQ(table.NUM, 1);
        EXPECT_STREQ(table.ITEM[0]->SAMPLENAME, "new sample 0");
        EXPECT_EQ(table.ITEM[0]->LEVEL[0]->SAMPLES, 804);
    }
}

TEST_F(WavetableTest, AnInstrumentPositionBeyondTheFileIsAnIOError) {
    std::string name = files.writeFile("short.xm", xmInstrument("A", {eightBit({1})}));
    // The file is far shorter than 5000 bytes. fromXM throws and leaves position as it was.
    std::int32_t position = 5000;
    EXPECT_THROW(table.fromXM(name, 0, position), EInOutError);
    EXPECT_EQ(position, 5000);
}

// ---- Records -------------------------------------------------------------------------

TEST(WaveRecords, WaveLevelLooksUpLevelsSafely) {
    // A new item has no levels, so level 0 is null. waveLevel also returns null for a negative or
    // too-high index and for a null item.
    auto item = vn_wavetable::newItem();
    EXPECT_EQ(waveLevel(item.get(), 0), nullptr);
    vn_wavetable::setLevels(*item, 2);
    EXPECT_EQ(waveLevel(item.get(), 1), item->LEVEL[1]);
    EXPECT_EQ(waveLevel(item.get(), 2), nullptr);
    EXPECT_EQ(waveLevel(item.get(), -1), nullptr);
    EXPECT_EQ(waveLevel(nullptr, 0), nullptr);
    // setLevelData allocates the given number of values, zero-filled, and stores the pointer in
    // DATA.
    std::int16_t* data = vn_wavetable::setLevelData(*item->LEVEL[0], 3);
    EXPECT_EQ(item->LEVEL[0]->DATA, data);
    EXPECT_EQ(data[2], 0);
    // A negative count throws and leaves LEVELCOUNT at 2.
    EXPECT_THROW(vn_wavetable::setLevels(*item, -1), ERangeError);
    EXPECT_EQ(item->LEVELCOUNT, 2);
}

} // namespace

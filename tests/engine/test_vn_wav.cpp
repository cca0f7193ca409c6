/*
 * Exercises the WAV recorder and reader in vn_utils against files in a temporary folder. A
 * recording runs in order: writeWave_begin opens the output, then writeWAV_data or
 * writeWAV_floatData append interleaved 16-bit two-channel frames. writeWave_end completes the
 * 44-byte header, after which the ".saving" file is gone and the target exists. readWave loads a
 * RIFF file up to its data chunk, or any file without a RIFF tag as raw samples, and returns the
 * number of 16-bit values it put into a TvariableBuffer. Failures arrive as EInOutError or
 * ERangeError, and progress is checked through log entries and their levels.
 */
#include "vn_errors.h"
#include "vn_test_bytes.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using vn_test::readFile;

namespace {

using vn_test::Bytes;

// The 16-byte fmt chunk body the writer is expected to emit, in cWaveFmt field order and
// little-endian: format tag 1, two channels, 44100 frames per second, 176400 bytes per second
// (44100 × 4), blocks of 4 bytes and 16 bits per sample.
std::string fmtBody() {
    return Bytes().u16(1).u16(2).u32(44100).u32(176400).u16(4).u16(16).data;
}

// Each char is cast through uint8_t first so that bytes of 0x80 and above are not sign-extended
// into the upper bits. Offset 4 holds the RIFF length and offset 40 the data length of a 44-byte
// header.
std::uint32_t dwordAt(const std::string& file, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 3])) << 24;
}

// Counts single 16-bit values rather than frames, so index 1 is the second value of the first
// frame.
std::int16_t sampleAt(const std::string& file, std::size_t index) {
    std::size_t at = 44 + 2 * index;
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(file[at]) |
                                     static_cast<std::uint8_t>(file[at + 1]) << 8);
}

// TearDown calls writeWave_end so that a test failing mid-recording does not leave the writer open
// for the next test.
class WavTest : public vn_test::EngineTest {
protected:
    vn_test::TempFolder files;
    std::string wavName() const { return files.path() + "out.wav"; }
    void TearDown() override { vn_utils::writeWave_end(); }
};

// ---- Writer ------------------------------------------------------------------

TEST_F(WavTest, BeginAndEndAloneGiveTheHeaderOfAnEmptyRecording) {
    vn_utils::writeWave_begin(wavName());
    vn_utils::writeWave_end();
    // 36 counts the bytes after the RIFF length field: "WAVE" (4), the fmt chunk with its header
    // (8 + 16) and the empty data chunk's header (8).
    std::string expected =
        Bytes().text("RIFF").u32(36).text("WAVE").chunk("fmt ", fmtBody()).text("data").u32(0).data;
    EXPECT_EQ(readFile(wavName()), expected);
    EXPECT_TRUE(log.contains(1, "writeWave_end..."));
}

TEST_F(WavTest, BlocksAreAppendedAndTheHeaderIsCompletedWhenTheRecordingEnds) {
    std::vector<std::int16_t> all;
    for (int i = 0; i < 2 * 2500; ++i)
        all.push_back(static_cast<std::int16_t>(i * 13 - 20000));

    vn_utils::writeWave_begin(wavName());
    const int blocks[] = {1000, 1000, 500};
    // The running totals are 4000, 8000 and 10000 bytes at 4 bytes per frame; the logged figures
    // are those totals divided by 1024 and truncated: 3.9 → 3, 7.8 → 7, 9.8 → 9.
    const std::uint32_t expectedKilobytes[] = {3, 7, 9};
    std::size_t written = 0;
    for (int b = 0; b < 3; ++b) {
        // The source pointer advances two values for each frame already written, because the two
        // channels are interleaved.
        vn_utils::writeWAV_data(all.data() + written * 2, blocks[b]);
        written += static_cast<std::size_t>(blocks[b]);
        // The recording is written beside its target until it ends; the
        // header there is still the one of an empty recording.
        EXPECT_FALSE(std::filesystem::exists(wavName()));
        std::string file = readFile(wavName() + ".saving");
        ASSERT_GE(file.size(), 44u) << "after write " << b;
        EXPECT_EQ(dwordAt(file, 4), 36u);
        EXPECT_EQ(dwordAt(file, 40), 0u);
        EXPECT_TRUE(
            log.contains(1, "song.writeWAV_data - " + std::to_string(expectedKilobytes[b]) + "k written"));
    }
    vn_utils::writeWave_end();
    EXPECT_FALSE(std::filesystem::exists(wavName() + ".saving"));

    std::string file = readFile(wavName());
    ASSERT_EQ(file.size(), 44u + 10000u);
    // Only writeWave_end patches the lengths: 10000 for the data and 10000 + 36 for the RIFF
    // chunk.
    EXPECT_EQ(dwordAt(file, 4), 10036u);
    EXPECT_EQ(dwordAt(file, 40), 10000u);
    EXPECT_EQ(sampleAt(file, 0), all[0]);
    EXPECT_EQ(sampleAt(file, 1), all[1]);

    // Read back: the samples in order, interleaved.
    TvariableBuffer buffer;
    // readWave counts 16-bit values, not frames, so 2500 frames come back as 5000.
    ASSERT_EQ(vn_utils::readWave(wavName(), buffer), 5000);
    EXPECT_EQ(buffer, all);
}

TEST_F(WavTest, ARecordingLongerThanOneWriteBlockArrivesWholeAndInOrder) {
    // 3 x 7000 frames: 84000 bytes, more than a 64 KB block, ending inside the second.
    std::vector<std::int16_t> all;
    for (int i = 0; i < 2 * 21000; ++i)
        all.push_back(static_cast<std::int16_t>(i * 7 - 30000));
    vn_utils::writeWave_begin(wavName());
    for (int b = 0; b < 3; ++b)
        vn_utils::writeWAV_data(all.data() + b * 14000, 7000);
    vn_utils::writeWave_end();

    const std::string file = readFile(wavName());
    ASSERT_EQ(file.size(), 44u + 84000u);
    // 84000 + 36; the file size check above already shows that the data past the first 64 KB
    // arrived.
    EXPECT_EQ(dwordAt(file, 4), 84036u);
    EXPECT_EQ(dwordAt(file, 40), 84000u);
    TvariableBuffer buffer;
    ASSERT_EQ(vn_utils::readWave(wavName(), buffer), 42000);
    EXPECT_EQ(buffer, all);
}

TEST_F(WavTest, FloatSamplesAreClippedAndRoundedHalfToEven) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {40000.0f, 32767},   {-40000.0f, -32767}, {0.6f, 1},           {0.5f, 0},          {1.5f, 2},
        {2.5f, 2},           {-0.5f, 0},          {-1.5f, -2},         {-2.5f, -2},        {32767.4f, 32767},
        {-32768.0f, -32767}, {inf, 32767},        {-inf, -32767},      {std::nanf(""), 0}, {-123.25f, -123},
        {0.49999997f, 0},    {32766.5f, 32766},   {-32765.5f, -32766}, {-0.0f, 0},         {1e-30f, 0},
        {-1.0f, -1},
    };
    constexpr int count = static_cast<int>(std::size(cases));
    static_assert(count % 2 == 1, "the last frame's other half is the check value");
    // Zero-initialised so that every slot the converter might touch holds a defined value.
    TstaticFloatBuffer buffer{};
    for (int i = 0; i < count; ++i)
        buffer[static_cast<std::size_t>(i)] = cases[i].in;
    buffer[count] = 7.0f; // the frame's other half

    vn_utils::writeWave_begin(wavName());
    // The count is in frames: 21 cases plus the marker make 22 floats, (21 + 1) / 2 = 11 frames,
    // 44 bytes of data.
    vn_utils::writeWAV_floatData(&buffer, (count + 1) / 2);
    vn_utils::writeWave_end();

    std::string file = readFile(wavName());
    ASSERT_EQ(file.size(), 44u + static_cast<std::size_t>((count + 1) / 2) * 4);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(sampleAt(file, static_cast<std::size_t>(i)), cases[i].out) << "input " << cases[i].in;
    EXPECT_EQ(sampleAt(file, count), 7);
}

TEST_F(WavTest, FloatBlocksAreLimitedToTheConversionBuffer) {
    auto buffer = std::make_unique<TstaticFloatBuffer>();
    buffer->fill(1.0f);
    vn_utils::writeWave_begin(wavName());
    // 16384 frames (65536 bytes) are accepted. 16385 and negative counts throw ERangeError and
    // write nothing, as the final size of 44 + 65536 shows.
    vn_utils::writeWAV_floatData(buffer.get(), 16384);
    EXPECT_THROW(vn_utils::writeWAV_floatData(buffer.get(), 16385), ERangeError);
    EXPECT_THROW(vn_utils::writeWAV_floatData(buffer.get(), -1), ERangeError);
    vn_utils::writeWave_end();
    EXPECT_EQ(readFile(wavName()).size(), 44u + 16384u * 4);
}

TEST_F(WavTest, WritingWithoutAnOpenFileOrIntoAMissingFolderIsAnIOError) {
    std::int16_t frame[2] = {1, 2};
    try {
        // No writeWave_begin has run, so there is no output and the error carries code 103.
        vn_utils::writeWAV_data(frame, 1);
        FAIL() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), 103);
    }
    // A failed begin leaves no recording open, so the write after it fails just as it does with
    // none.
    EXPECT_THROW(vn_utils::writeWave_begin(files.path() + "no/such/folder/out.wav"), EInOutError);
    EXPECT_THROW(vn_utils::writeWAV_data(frame, 1), EInOutError);
}

TEST_F(WavTest, BeginStartsAnewWhileARecordingIsOpen) {
    std::int16_t frame[2] = {1, 2};
    vn_utils::writeWave_begin(files.path() + "first.wav");
    vn_utils::writeWAV_data(frame, 1);
    // A second begin while first.wav is open completes that recording. Both files end up 48 bytes
    // long: 44 of header and one 4-byte frame.
    vn_utils::writeWave_begin(wavName());
    vn_utils::writeWAV_data(frame, 1);
    vn_utils::writeWave_end();
    EXPECT_EQ(readFile(files.path() + "first.wav").size(), 48u);
    EXPECT_EQ(readFile(wavName()).size(), 48u);
}

// ---- Reader ------------------------------------------------------------------

TEST_F(WavTest, AFileWithoutRiffTagIsReadAsRawLittleEndianSamples) {
    std::string raw;
    for (int i = 0; i < 1000; ++i)
        raw.push_back(static_cast<char>(i * 7 + 3));
    // 1000 bytes with no "RIFF" at the start are taken as 500 little-endian 16-bit values.
    std::string name = files.writeFile("raw.smp", raw);
    TvariableBuffer buffer;
    ASSERT_EQ(vn_utils::readWave(name, buffer), 500);
    ASSERT_EQ(buffer.size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) {
        auto expected = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                                  static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
        ASSERT_EQ(buffer[i], expected) << i;
    }
    EXPECT_TRUE(log.contains(1, "readWave: No valid RIFF tag found - loading RAW"));

    // An odd byte at the end and files shorter than a RIFF header.
    EXPECT_EQ(vn_utils::readWave(files.writeFile("odd.smp", raw + "x"), buffer), 500);
    // A file shorter than a RIFF header is still read as raw data. Five bytes give 0x0201 and
    // 0x0403, and the fifth byte is dropped.
    EXPECT_EQ(vn_utils::readWave(files.writeFile("tiny.smp", std::string("\x01\x02\x03\x04\x05", 5)), buffer),
              2);
    EXPECT_EQ(buffer, (TvariableBuffer{0x0201, 0x0403}));
    // An existing empty file returns 0 and clears the buffer, unlike a missing file, which leaves
    // it untouched.
    EXPECT_EQ(vn_utils::readWave(files.writeFile("empty.smp", ""), buffer), 0);
    EXPECT_TRUE(buffer.empty());
}

TEST_F(WavTest, ARiffFileIsReadChunkByChunkUpToItsDataChunk) {
    std::string data;
    // 2205 values running from −1000 up to 1204, written as 16-bit little-endian words.
    for (int i = 0; i < 2205; ++i)
        data += Bytes().u16(static_cast<std::uint16_t>(i - 1000)).data;
    // A chunk after "data" whose header would be broken if it were read.
    std::string body = Bytes()
                           .text("WAVE")
                           .chunk("LIST", "INFOsome text")
                           .chunk("fmt ", fmtBody())
                           .chunk("junk", std::string(7, 'j'))
                           .chunk("data", data)
                           .text("fmt ")
                           .u32(0xFFFFFFF0)
                           .data;
    // The RIFF length covers everything after it. The LIST, fmt and odd-sized junk chunks all have
    // to be stepped over to reach data.
    std::string name = files.writeFile("a.wav", Bytes().text("RIFF").u32(body.size()).text(body).data);
    TvariableBuffer buffer;
    // Only the data chunk's 2205 values come back; the broken fmt header after it is never parsed.
    ASSERT_EQ(vn_utils::readWave(name, buffer), 2205);
    ASSERT_EQ(buffer.size(), 2205u);
    EXPECT_EQ(buffer[0], -1000);
    EXPECT_EQ(buffer[2204], 1204);

    std::vector<std::string> texts;
    for (const auto& entry : log.entries())
        if (entry.text.rfind("readWave", 0) == 0)
            texts.push_back(entry.text);
    // fmt and data each log one entry; LIST and junk are skipped without any log entry.
    EXPECT_EQ(texts, (std::vector<std::string>{"readWave: Opening file [" + name + "]...",
                                               "readWave: Valid RIFF tag found", "readWave: RIFF fmt...",
                                               "readWave: RIFF data...", "readWave: End."}));
}

TEST_F(WavTest, AMissingFileReturnsNothingAndLeavesTheBufferAlone) {
    TvariableBuffer buffer{1, 2, 3};
    std::string name = files.path() + "missing.wav";
    // A missing file returns 0 before the buffer is touched.
    EXPECT_EQ(vn_utils::readWave(name, buffer), 0);
    EXPECT_EQ(buffer, (TvariableBuffer{1, 2, 3}));
    EXPECT_TRUE(log.contains(66, "readWave: File [" + name + "] not found! Aborting load of Sample."));
}

TEST_F(WavTest, AWaveLongerThanTheLimitIsRefusedBeforeItsMemoryIsTaken) {
    // Sparse files: their length costs no disk.
    const std::uint64_t samples = vn_utils::WAVE_SAMPLE_LIMIT + 1;
    // One value more than the limit, stored as twice that many bytes of a sparse raw file.
    const std::string raw = files.writeFile("huge.smp", "");
    std::filesystem::resize_file(raw, samples * 2);
    // The RIFF length is "WAVE" (4) plus the data chunk header (8) plus the data. The file is then
    // extended to the 12-byte RIFF header, the 8-byte data header and the data.
    const std::string riff =
        files.writeFile("huge.wav", Bytes()
                                        .text("RIFF")
                                        .u32(static_cast<std::uint32_t>(samples * 2 + 4 + 8))
                                        .text("WAVE")
                                        .text("data")
                                        .u32(static_cast<std::uint32_t>(samples * 2))
                                        .data);
    std::filesystem::resize_file(riff, 12 + 8 + samples * 2);
    for (const std::string& name : {raw, riff}) {
        SCOPED_TRACE(name);
        TvariableBuffer buffer{1, 2, 3};
        log.clear();
        // Raw and RIFF files are refused alike: 0 returned, the buffer kept, and exactly one
        // message at level 66 or above.
        EXPECT_EQ(vn_utils::readWave(name, buffer), 0);
        EXPECT_EQ(buffer, (TvariableBuffer{1, 2, 3}));
        EXPECT_EQ(
            log.textsAtLeast(66),
            std::vector<std::string>{"readWave: File [" + name +
                                     "] holds 268435457 "
                                     "samples, more than the 268435456 a wave may have. Aborting load of "
                                     "Sample."});
    }
}

TEST_F(WavTest, BrokenRiffFilesAreIOErrorsThatNameTheFile) {
    const struct {
        const char* label;
        std::string body; // after "RIFF" and its length
    } cases[] = {
        {"no data chunk", Bytes().text("WAVE").chunk("fmt ", fmtBody()).data},
        {"nothing after the tag", "WAVE"},
        {"data longer than the file", Bytes().text("WAVE").text("data").u32(4000).u32(0).data},
        {"data length near 4 GB", Bytes().text("WAVE").text("data").u32(0xFFFFFFFE).u32(0).data},
        {"chunk header cut off", Bytes().text("WAVE").text("fmt ").u16(16).data},
        {"fmt body cut off", Bytes().text("WAVE").text("fmt ").u32(16).u32(1).data},
        {"chunk skipping past the end",
         Bytes().text("WAVE").text("junk").u32(0x7FFFFFFF).text("data").u32(0).data},
    };
    for (const auto& test : cases) {
        // The RIFF length always equals the body size, so only the body is malformed. It either
        // never reaches data, declares more data than the 4 bytes that follow, ends inside a chunk
        // header or body, or skips past the end.
        std::string name =
            files.writeFile("broken.wav", Bytes().text("RIFF").u32(test.body.size()).text(test.body).data);
        TvariableBuffer buffer{9};
        try {
            vn_utils::readWave(name, buffer);
            ADD_FAILURE() << test.label << ": no error";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.code(), 100) << test.label;
            std::string message = error.what();
            EXPECT_NE(message.find("IO-Error #100 [IOerror: Error when reading from disk.]"),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find(name), std::string::npos) << message;
        }
        // The buffer still holds its single 9 after every failure, so readWave does not change it
        // before the error.
        EXPECT_EQ(buffer, TvariableBuffer{9}) << test.label;
    }
}

TEST(WavRecords, RecordsAreReadAndWrittenLittleEndian) {
    vn_utils::cWaveFmt format;
    format.FORMATTAG = 0x0102;
    format.CHANNELS = 0x0304;
    format.SMPPERSEC = 0x05060708;
    format.BYTESPERSEC = 0x090A0B0C;
    format.BLOCKALIGN = 0x0D0E;
    format.BITSPERSAMPLE = 0x0F10;
    // The six fmt fields are written in declaration order, each little-endian, 16 bytes in all,
    // and waveFmtFromBytes reads them back.
    auto bytes = vn_utils::toBytes(format);
    const std::uint8_t expected[16] = {2, 1, 4, 3, 8, 7, 6, 5, 0x0C, 0x0B, 0x0A, 9, 0x0E, 0x0D, 0x10, 0x0F};
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected));
    auto back = vn_utils::waveFmtFromBytes(bytes.data());
    EXPECT_EQ(back.SMPPERSEC, format.SMPPERSEC);
    EXPECT_EQ(back.BITSPERSAMPLE, format.BITSPERSAMPLE);

    vn_utils::cRIFF riff;
    riff.LEN = 0xA1B2C3D4;
    auto riffBytes = vn_utils::toBytes(riff);
    // The RIFF record is 12 bytes: the "RIFF" tag, LEN little-endian, then the "WAVE" tag.
    EXPECT_EQ(std::string(riffBytes.begin(), riffBytes.end()), "RIFF\xD4\xC3\xB2\xA1WAVE");
    EXPECT_EQ(vn_utils::riffFromBytes(riffBytes.data()).LEN, riff.LEN);
}

} // namespace

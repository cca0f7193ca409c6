#include "vn_bmx_file_builder.h"
#include "vn_bmx_decompress.h"
#include "vn_test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vn_bmx_decompress;
using vn_bmx_test::BitWriter;
using vn_bmx_test::LevelCoding;

class BmxDecompressTest : public vn_test::EngineTest {
protected:
    std::string fileWith(const std::string& bytes) { return programFolder.writeFile("stream.bin", bytes); }

    struct Decoded {
        std::vector<std::uint16_t> samples;
        bool ok = false;
    };

    // Decodes one level of a stream that may take budget bytes.
    Decoded decodeOne(TbmxFile& file, WAVEUNPACK& info, std::uint32_t frames, bool stereo) {
        Decoded result;
        result.samples.assign(std::size_t{frames} * (stereo ? 2 : 1), 0xEEEE);
        result.ok = DecompressWave(file, info, result.samples.data(), frames, stereo);
        return result;
    }

    Decoded decode(const std::string& bytes, std::uint32_t frames, bool stereo) {
        TbmxFile file(fileWith(bytes));
        WAVEUNPACK info;
        InitWaveUnpack(info, static_cast<std::uint32_t>(bytes.size()));
        return decodeOne(file, info, frames, stereo);
    }

    static std::vector<std::uint16_t> unsignedSamples(const std::vector<std::int16_t>& samples) {
        return std::vector<std::uint16_t>(samples.begin(), samples.end());
    }
};

// The header of a level: the marker bit, the block shift and the result shift.
void header(BitWriter& bits, std::uint32_t blockShift, std::uint32_t resultShift) {
    bits.zeroRun(0);
    bits.bits(blockShift, 4);
    bits.bits(resultShift, 4);
}

// A block of one sample, order 0, width 0: the residual is the zero run.
void oneSampleBlock(BitWriter& bits, std::uint32_t zeros) {
    bits.bits(0, 2);
    bits.bits(0, 4);
    bits.zeroRun(zeros);
}

TEST_F(BmxDecompressTest, HandAssembledBlocksOfOneSample) {
    // Zero run 0 is v = 0 (sample 0); the next block starts at the next bit, where
    // a zero run of 3 is v = 3, d = -2, stored as 65534 by order 0.
    BitWriter bits;
    header(bits, 0, 0);
    oneSampleBlock(bits, 0);
    oneSampleBlock(bits, 3);
    Decoded decoded = decode(bits.bytes(), 2, false);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{0, 65534}));
}

TEST_F(BmxDecompressTest, ResultShiftOf15KeepsTheLowestBitAtBit15) {
    BitWriter bits;
    header(bits, 0, 15);
    oneSampleBlock(bits, 6); // d = 3
    oneSampleBlock(bits, 4); // d = 2
    Decoded decoded = decode(bits.bytes(), 2, false);
    EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{0x8000, 0}));
}

TEST_F(BmxDecompressTest, StereoSumWithZeroRightResidualsCopiesTheLeftChannel) {
    BitWriter bits;
    header(bits, 1, 0);
    bits.bit(true); // sum flag
    // Left block: order 0, width 0, samples 1 and -2 (v = 2 and 3).
    bits.bits(0, 2);
    bits.bits(0, 4);
    bits.zeroRun(2);
    bits.zeroRun(3);
    // Right block: order 0, width 0, residuals 0.
    bits.bits(0, 2);
    bits.bits(0, 4);
    bits.zeroRun(0);
    bits.zeroRun(0);
    Decoded decoded = decode(bits.bytes(), 2, true);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{1, 1, 65534, 65534}));
}

TEST_F(BmxDecompressTest, LevelShorterThanABlockKeepsItsFramesAndConsumesTheWholeBlock) {
    // 5 frames with blocks of 8: one block of 8 is decoded, 5 frames are stored
    // (into a buffer of exactly 5), and the next level starts after all 8.
    const std::vector<std::int16_t> first = {10, -20, 30, -40, 50};
    const std::vector<std::int16_t> second = {7, 7, 7};
    BitWriter bits;
    LevelCoding coding;
    coding.blockShift = 3;
    vn_bmx_test::encodeLevel(bits, first, 5, false, coding);
    vn_bmx_test::encodeLevel(bits, second, 3, false, coding);
    TbmxFile file(fileWith(bits.bytes()));
    WAVEUNPACK info;
    InitWaveUnpack(info, static_cast<std::uint32_t>(bits.bytes().size()));
    EXPECT_EQ(decodeOne(file, info, 5, false).samples, unsignedSamples(first));
    EXPECT_EQ(decodeOne(file, info, 3, false).samples, unsignedSamples(second));
}

TEST_F(BmxDecompressTest, RaggedLastBlockChangesTheBlockSize) {
    // 20 frames with blocks of 8: 8, 8, then 4. With one sample per zero run
    // (order 0, width 0) every value shows where its block boundaries are.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 20; ++i)
        samples.push_back(static_cast<std::int16_t>(i % 3));
    BitWriter bits;
    LevelCoding coding;
    coding.blockShift = 3;
    coding.order = [](std::uint32_t block, std::uint32_t) { return block % 4; };
    vn_bmx_test::encodeLevel(bits, samples, 20, false, coding);
    // A block of 4 left over would leave bits unread; a block of 8 would run out.
    bits.bits(0x5A, 8);
    TbmxFile file(fileWith(bits.bytes()));
    WAVEUNPACK info;
    InitWaveUnpack(info, static_cast<std::uint32_t>(bits.bytes().size()));
    EXPECT_EQ(decodeOne(file, info, 20, false).samples, unsignedSamples(samples));
    EXPECT_EQ(UnpackBits(file, info, 8), 0x5Au);
}

TEST_F(BmxDecompressTest, HandMadeBlockOfKnownSamplesAnchorsTheTestCompressor) {
    // Samples 10, 13, 19, 28 as one order-2 block: second differences 10, -7, 3, 3,
    // zig-zag 20, 13, 6, 6, each as 3 low bits and a zero run (4+2, 5+1, 6+0, 6+0).
    // Bits, first bit first: marker 1; block shift 2 (0100); result shift 0 (0000);
    // order 2 (01); width 3 (1100); then 001 001, 101 01, 011 1, 011 1.
    const std::string bytes = {'\x05', '\x1C', '\xB2', '\xBA', '\x03'};
    const std::vector<std::int16_t> samples = {10, 13, 19, 28};
    Decoded decoded = decode(bytes, 4, false);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.samples, unsignedSamples(samples));
    // The compressor that writes the other tests' levels picks the same order and
    // width, so it must write the same bytes.
    BitWriter bits;
    LevelCoding coding;
    coding.blockShift = 2;
    coding.order = [](std::uint32_t, std::uint32_t) { return 2u; };
    vn_bmx_test::encodeLevel(bits, samples, 4, false, coding);
    EXPECT_EQ(bits.bytes(), bytes);
}

TEST_F(BmxDecompressTest, EncodedLevelsRoundTrip) {
    // Every order, stereo with and without the sum flag, result shifts, ragged and
    // short levels, several levels in one stream.
    struct Case {
        std::uint32_t frames;
        bool stereo;
        std::uint32_t blockShift;
        std::uint32_t resultShift;
        bool sum;
    };
    const std::vector<Case> cases = {
        {1, false, 0, 0, false},    {100, false, 4, 0, false}, {37, false, 3, 2, false},
        {1000, true, 6, 0, true},   {99, true, 5, 0, false},   {3, true, 4, 0, true},
        {4096, false, 8, 0, false}, {0, false, 4, 0, false},   {65, true, 15, 1, true},
        {513, false, 9, 4, false},
    };
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    BitWriter bits;
    std::vector<std::vector<std::int16_t>> levels;
    for (const Case& c : cases) {
        std::vector<std::int16_t> samples;
        for (std::uint32_t f = 0; f < c.frames * (c.stereo ? 2 : 1); ++f) {
            // Smooth waves with noise and some full-scale jumps, low bits cleared for the shift.
            std::int32_t value =
                static_cast<std::int32_t>((f * 37) % 2000) - 1000 + static_cast<std::int32_t>(next() % 64);
            if (next() % 50 == 0)
                value = next() % 2 ? 32767 : -32768;
            samples.push_back(static_cast<std::int16_t>(value & ~((1 << c.resultShift) - 1)));
        }
        LevelCoding coding;
        coding.blockShift = c.blockShift;
        coding.resultShift = c.resultShift;
        coding.sum = c.sum;
        coding.order = [](std::uint32_t block, std::uint32_t channel) { return (block + channel) % 4; };
        vn_bmx_test::encodeLevel(bits, samples, c.frames, c.stereo, coding);
        levels.push_back(samples);
    }
    TbmxFile file(fileWith(bits.bytes()));
    WAVEUNPACK info;
    InitWaveUnpack(info, static_cast<std::uint32_t>(bits.bytes().size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("level " + std::to_string(i));
        Decoded decoded = decodeOne(file, info, cases[i].frames, cases[i].stereo);
        EXPECT_EQ(decoded.ok, cases[i].frames > 0); // a level of 0 frames has no buffer
        EXPECT_EQ(decoded.samples, unsignedSamples(levels[i]));
    }
}

TEST_F(BmxDecompressTest, AdjustFilePointerGoesToTheByteAfterTheLastBitUsed) {
    // A level of 3 bytes and 2 bits, then the next record at byte 4.
    BitWriter bits;
    header(bits, 0, 0);       // 9 bits
    oneSampleBlock(bits, 16); // 23 bits: 32 in all
    oneSampleBlock(bits, 0);  // 7 bits: 39 in all, ending in byte 4
    const std::string stream = bits.bytes() + "NEXT";
    const std::string path = fileWith("PRE" + stream);
    TbmxFile file(path);
    file.getSeek(3);
    WAVEUNPACK info;
    InitWaveUnpack(info, static_cast<std::uint32_t>(stream.size())); // the budget runs into the next record
    Decoded decoded = decodeOne(file, info, 2, false);
    EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{8, 0}));
    AdjustFilePointer(file, info);
    EXPECT_EQ(file.FILPOS, 3u + 5u);
    EXPECT_EQ(file.getString(4), "NEXT");

    // Nothing read since the reset: the file stays where it is.
    file.getSeek(3);
    InitWaveUnpack(info, 100);
    AdjustFilePointer(file, info);
    EXPECT_EQ(file.FILPOS, 3u);
}

TEST_F(BmxDecompressTest, StreamThatEndsEarlyReadsZerosAndStops) {
    // 1000 frames promised, two bytes given: the missing bits are 0, zero runs end
    // at the end of the stream, and the call returns.
    BitWriter bits;
    header(bits, 4, 0);
    Decoded decoded = decode(bits.bytes(), 1000, false);
    EXPECT_EQ(decoded.samples.size(), 1000u);
    EXPECT_EQ(decoded.samples[999], 0u);

    // The budget also ends the stream inside the file.
    const std::string path = fileWith(std::string(64, '\0'));
    TbmxFile file(path);
    WAVEUNPACK info;
    InitWaveUnpack(info, 3);
    EXPECT_EQ(CountZeroBits(file, info), 24u);
    EXPECT_TRUE(exhausted(info));
    EXPECT_EQ(UnpackBits(file, info, 15), 0u);
    EXPECT_EQ(file.FILPOS, 3u);
    AdjustFilePointer(file, info);
    EXPECT_EQ(file.FILPOS, 3u);
}

TEST_F(BmxDecompressTest, MissingMarkerOrBufferFailsButConsumesTheLevel) {
    BitWriter bits;
    bits.bit(false); // a zero before the marker
    header(bits, 0, 0);
    oneSampleBlock(bits, 2);
    Decoded decoded = decode(bits.bytes(), 1, false);
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{1}));
    EXPECT_TRUE(log.contains(1, "Unknown compressed wave data format \\n"));

    // Without a buffer: the header bits of a level of 0 frames are consumed.
    BitWriter empty;
    header(empty, 4, 0);
    header(empty, 0, 0);
    oneSampleBlock(empty, 2);
    TbmxFile file(fileWith(empty.bytes()));
    WAVEUNPACK info;
    InitWaveUnpack(info, static_cast<std::uint32_t>(empty.bytes().size()));
    EXPECT_FALSE(DecompressWave(file, info, nullptr, 0, false));
    EXPECT_EQ(decodeOne(file, info, 1, false).samples, (std::vector<std::uint16_t>{1}));
}

} // namespace

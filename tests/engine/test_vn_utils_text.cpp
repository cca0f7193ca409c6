/*
 * Checks the text, number and diagnostic helpers of vn_utils against tables of cases. The helpers
 * covered are clipping, hex parsing, the editors' value display and padding, fuzzy name matching,
 * IO error texts, a test-click sine, volume and decibel maths, digit grouping, step timing, a text
 * plot of a buffer, hex dumps into the log and Windows-1252 to UTF-8 conversion. Each test calls
 * one helper and compares the exact result, so every table row also records an edge case the
 * helper must keep. FillBufferSineTest prefills a stereo buffer with a marker value so the tests
 * can see which samples a call leaves alone.
 */
#include "vn_errors.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Adds nothing to EngineTest; the hex dump tests read what the helpers put through its log member.
class UtilsTextTest : public vn_test::EngineTest {};

// ---- clip, maxInt ------------------------------------------------------------

TEST_F(UtilsTextTest, ClipLimitsValuesToTheRange) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value, min, max, expected;
    };
    // NaN comes out as 0 even when 0 lies outside the limits, as the -5..-1 row shows. With the
    // limits reversed the value is not pinned to either bound in the order given: 0.25 between 1
    // and 0 becomes 0.75.
    const Case cases[] = {
        {5, 0, 1, 1},
        {-2, 0, 1, 0},
        {0.25f, 0, 1, 0.25f},
        {0.3f, 0, 1, 0.3f},
        {40000, -32766, 32766, 32766},
        {-40000, -32766, 32766, -32766},
        {std::nanf(""), 0, 1, 0},
        {std::nanf(""), -5, -1, 0},
        {inf, -32767, 32767, 32767},
        {-inf, -32767, 32767, -32767},
        // Far outside the limits: no precision lost in the sum.
        {1e30f, 0, 1, 1},
        {-1e30f, 0, 1, 0},
        {0.1f, 0, 1e10f, 0.1f},
        // Limits the wrong way round keep the formula's result.
        {0.25f, 1, 0, 0.75f},
        {2, 1, 0, 0},
        {-1, 1, 0, 1},
    };
    // The streamed text names the failing row, since the table itself gives no clue which case
    // broke.
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::clip(c.value, c.min, c.max), c.expected)
            << "clip(" << c.value << ", " << c.min << ", " << c.max << ")";
}

TEST_F(UtilsTextTest, MaxIntGivesTheLarger) {
    EXPECT_EQ(vn_utils::maxInt(3, -7), 3);
    EXPECT_EQ(vn_utils::maxInt(-7, 3), 3);
    // Comparing against the most negative int32 must not overflow.
    EXPECT_EQ(vn_utils::maxInt(std::numeric_limits<std::int32_t>::min(), -1), -1);
}

// ---- hexToInt ----------------------------------------------------------------

TEST_F(UtilsTextTest, HexToIntReadsUpToThirtyTwoBits) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Leading blanks are skipped, and eight digits wrap into the signed range: FFFFFFFF reads as
    // -1 and 80000000 as the smallest int32. Nine digits are accepted while the value still fits,
    // as 000000001 shows.
    const Case cases[] = {
        {"0", 0},
        {"FF", 255},
        {"ff", 255},
        {"  1a", 26},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"FFFFFFFF", -1},
        {"80000000", std::numeric_limits<std::int32_t>::min()},
        {"000000001", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::hexToInt(c.text), c.expected) << c.text;
}

TEST_F(UtilsTextTest, HexToIntRejectsMalformedText) {
    // Trailing blanks, signs, the $ and 0x prefixes and values past 32 bits are all refused.
    // 100000000 is nine digits and one past FFFFFFFF.
    for (const char* text :
         {"", "  ", "G1", "1G", "1 ", "-1", "+1", "$FF", "0x10", "100000000", "FFFFFFFFFFFFFFFFFFFF"}) {
        try {
            vn_utils::hexToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            // The message always puts '$' before the text, so the input "$FF" is quoted as '$$FF'.
            EXPECT_EQ(std::string(error.what()), "'$" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// ---- readable, maxDigits -----------------------------------------------------

TEST_F(UtilsTextTest, MaxDigitsFollowsTheLargestValue) {
    struct Case {
        std::uint8_t typ;
        std::int32_t maxVal, expected;
    };
    // Types 2 and 3 count the hex digits of maxVal: 15 needs 1, 16 needs 2, 256 needs 3 and 4096
    // needs 4. Type 0 gives 3 in every row, and a negative maxVal gives 1.
    const Case cases[] = {
        {2, 15, 1},   {2, 16, 2}, {2, 255, 2},   {2, 256, 3}, {3, 4095, 3},
        {3, 4096, 4}, {0, 1, 3},  {0, 65535, 3}, {1, 1, 1},   {3, -5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::maxDigits(c.typ, c.maxVal), c.expected)
            << "typ " << int(c.typ) << " maxVal " << c.maxVal;
}

TEST_F(UtilsTextTest, ReadableShowsValuesAsTheEditorsDo) {
    struct Case {
        std::uint8_t typ;
        std::int32_t val, noVal, maxVal;
        const char* expected;
    };
    // For type 0 the rows fit this rule: val-1 is split into a note index (val-1 mod 16, never
    // negative) and an octave (floor((val-1)/16), written in hex). For example, 66 gives 65 =
    // 4*16+1, which becomes NOTETXT[1] plus "4", so "C#4". Then 257 gives octave 16, shown as
    // "10", and -1 gives octave -1, shown as FFFFFFFF. Type 2 pads hex to two digits ("0A") but
    // never cuts ("123"). Type 3 shows noVal as one dot per digit, type 4 pads decimals with
    // zeros, and type 5 gives nothing.
    const Case cases[] = {
        {0, 0, 255, 0, ".0."},
        {0, 255, 0, 0, "off"},
        {0, 0, 0, 0, "..."},
        {0, 66, 0, 0, "C#4"},
        {0, 65, 0, 0, "C-4"},
        {0, 1, 0, 0, "C-0"},
        {0, 254, 0, 0, "2-F"},
        {0, 257, 0, 0, "C-10"},
        // Below 1: a valid note name and the octave's two's complement.
        {0, -1, 0, 0, "3-FFFFFFFF"},
        {0, -15, 0, 0, "C-FFFFFFFF"},
        {0, std::numeric_limits<std::int32_t>::min(), 0, 0, "4-F7FFFFFF"},
        {2, 255, 255, 255, ".."},
        {3, 4660, 65535, 65534, "1234"},
        {3, 65535, 65535, 65534, "...."},
        {1, 1, 255, 1, "1"},
        {1, 255, 255, 1, "."},
        {2, 10, 255, 128, "0A"},
        {2, 0x123, 255, 128, "123"},
        {2, -1, 255, 128, "FFFFFFFF"},
        {4, 7, 255, 300, "007"},
        {5, 7, 255, 300, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::readable(c.typ, c.val, c.noVal, c.maxVal), c.expected)
            << "readable(" << int(c.typ) << ", " << c.val << ", " << c.noVal << ", " << c.maxVal << ")";
}

TEST_F(UtilsTextTest, ReadableUsesTheConfiguredNoteNamesAndStaysWithin255Characters) {
    // NOTETXT is a writable table that readable looks up on each call, so a changed entry shows at
    // once. The result is cut to 255 characters however long the name is.
    vn_utils::NOTETXT[1] = "Cis";
    EXPECT_EQ(vn_utils::readable(0, 66, 0, 0), "Cis4");
    vn_utils::NOTETXT[0] = std::string(300, 'x');
    EXPECT_EQ(vn_utils::readable(0, 1, 0, 0), std::string(255, 'x'));
}

// ---- pad ---------------------------------------------------------------------

TEST_F(UtilsTextTest, PadAppendsPrependsOrAlternatesAndCuts) {
    struct Case {
        const char* s;
        std::int32_t len;
        const char* pd;
        std::uint8_t pos;
        const char* expected;
    };
    // Position 2 alternates, starting after the text: "ab" grows to "ab.", then ".ab.", then
    // ".ab..". A longer padding text is repeated whole and then cut, so "xy" in front of "ab"
    // gives "xyxyab", cut to "xyxya". An unknown position or an empty padding text only cuts, and
    // a length of zero or below gives "".
    const Case cases[] = {
        {"ab", 5, ".", 0, "ab..."},
        {"ab", 5, ".", 1, "...ab"},
        {"ab", 5, ".", 2, ".ab.."},
        {"abcdef", 3, ".", 0, "abc"},
        {"abcdef", 3, ".", 1, "abc"},
        {"7", 2, "0", 1, "07"},
        {"ab", 5, "xy", 0, "abxyx"},
        {"ab", 5, "xy", 1, "xyxya"},
        {"ab", 5, ".", 3, "ab"},
        {"abcdef", 3, ".", 9, "abc"},
        {"", 4, ".", 0, "...."},
        {"ab", 0, ".", 0, ""},
        {"ab", -3, ".", 1, ""},
        // No padding text: nothing to pad with, but still cut.
        {"ab", 5, "", 0, "ab"},
        {"abcdef", 3, "", 2, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::pad(c.s, c.len, c.pd, c.pos), c.expected)
            << "pad(\"" << c.s << "\", " << c.len << ", \"" << c.pd << "\", " << int(c.pos) << ")";
}

// ---- cleanString, contains, toPrintable --------------------------------------

TEST_F(UtilsTextTest, CleanStringLowersAndStripsForFuzzyMatching) {
    struct Case {
        std::string s, expected;
    };
    // ASCII is lowered, and blanks, control characters and most punctuation are dropped, while
    // '/', ',', ':' and digits stay. Lower-case umlauts and sharp s, in 8-bit or UTF-8 form,
    // become plain letters. Upper-case umlauts and a lone UTF-8 lead byte pass through unchanged.
    const Case cases[] = {
        // Upper-case umlauts (8-bit and UTF-8) stay as they are.
        {"Jeskola Bass-Drum [\xC4] (v1.2)", "jeskolabassdrum\xC4v12"},
        {"Mega \xC3\x84nder", "mega\xC3\x84nder"},
        {"Gr\xFC\xDF\xE4\xF6", "grusao"},
        {"Gr\xC3\xBC\xC3\x9F\xC3\xA4\xC3\xB6", "grusao"},
        {"a~b_c'd!e&f%g", "abcdefg"},
        {"tab\there\x01\x1F\r\n", "tabhere"},
        {"Keep/these,0-9:Z", "keep/these,09:z"},
        {"\xC3", "\xC3"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::cleanString(c.s), c.expected) << c.s;
}

TEST_F(UtilsTextTest, ContainsMatchesCleanedTexts) {
    // Both texts are cleaned first, and the second must appear inside the first. That is why
    // "FREQ" matches "Cutoff Frequency" but "Volumes" does not match "Volume".
    EXPECT_TRUE(vn_utils::contains("Jeskola Bass-Drum", "jeskola bassdrum"));
    EXPECT_TRUE(vn_utils::contains("jeskola bassdrum", "Jeskola Bass-Drum"));
    EXPECT_TRUE(vn_utils::contains("Cutoff Frequency", "FREQ"));
    EXPECT_TRUE(vn_utils::contains("Gr\xC3\xBC\xC3\x9F"
                                   "e",
                                   "gr\xFC")); // UTF-8 text, 8-bit key
    EXPECT_FALSE(vn_utils::contains("Volume", "pan"));
    EXPECT_FALSE(vn_utils::contains("Volume", "Volumes"));
    // Nothing to look for finds nothing.
    EXPECT_FALSE(vn_utils::contains("Volume", ""));
    EXPECT_FALSE(vn_utils::contains("Volume", " - ()"));
    EXPECT_FALSE(vn_utils::contains("", ""));
}

TEST_F(UtilsTextTest, ToPrintableReplacesControlAndHighCharacters) {
    // Bytes below 32 and from 128 up become '.', but 127 stays. The explicit length keeps the
    // embedded NUL inside the string.
    EXPECT_EQ(vn_utils::toPrintable(std::string("a\x01"
                                                "b\x7F\x80\xFF"
                                                "c\n",
                                                8)),
              "a.b\x7F..c.");
    EXPECT_EQ(vn_utils::toPrintable(std::string("x\0y", 3)), "x.y");
    EXPECT_EQ(vn_utils::toPrintable("Plain text ~!"), "Plain text ~!");
}

// ---- ioErrorText -------------------------------------------------------------

TEST_F(UtilsTextTest, IoErrorTextNamesKnownAndUnknownCodes) {
    // Known codes carry a category and a message. Any other code falls back to UnknownError with
    // its number repeated.
    EXPECT_EQ(vn_utils::ioErrorText(103), "IO-Error #103 [IOerror: File not open.]");
    EXPECT_EQ(vn_utils::ioErrorText(2), "IO-Error #2 [DOSerror: File not found.]");
    EXPECT_EQ(vn_utils::ioErrorText(162), "IO-Error #162 [FatalError: Hardware failure.]");
    EXPECT_EQ(vn_utils::ioErrorText(7), "IO-Error #7 [UnknownError: #7]");
}

// ---- fillBufferSine ----------------------------------------------------------

class FillBufferSineTest : public UtilsTextTest {
protected:
    // The buffer is allocated per fixture. Its samples are interleaved left and right, so frame n
    // sits at index 2n and 2n+1.
    std::unique_ptr<TstaticFloatBuffer> buffer = std::make_unique<TstaticFloatBuffer>();
    static constexpr float UNTOUCHED = 12345.0f;
    FillBufferSineTest() { buffer->fill(UNTOUCHED); }
    float left(size_t frame) const { return (*buffer)[2 * frame]; }
    float right(size_t frame) const { return (*buffer)[2 * frame + 1]; }
};

TEST_F(FillBufferSineTest, ClickIsSilentFrom2000FramesOn) {
    // 65536 and up: the position does not wrap to the start of the click.
    for (std::int32_t pos : {2000, 2500, 65536, 65536 + 100, std::numeric_limits<std::int32_t>::max() - 1}) {
        buffer->fill(UNTOUCHED);
        vn_utils::fillBufferSine(buffer.get(), 256, pos, 24575, 100);
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(left(i), 0.0f) << "pos " << pos << " frame " << i;
            ASSERT_EQ(right(i), 0.0f) << "pos " << pos << " frame " << i;
        }
        EXPECT_EQ(left(256), UNTOUCHED);
    }
}

TEST_F(FillBufferSineTest, EnvelopeFallsByAmplitudeOver2000PerFrame) {
    const double a = 2000;
    // A period of 4 frames: frames 1, 5, 9, ... are the sine's peaks.
    vn_utils::fillBufferSine(buffer.get(), 2100, 0, 2000, 4);
    EXPECT_EQ(left(0), 0.0f);
    for (size_t t : {1u, 5u, 101u, 1001u, 1997u}) {
        EXPECT_NEAR(left(t), a - t * a / 2000, 0.01) << "frame " << t;
        EXPECT_NEAR(left(t + 2), -(a - (t + 2) * a / 2000), 0.01) << "frame " << t + 2;
    }
    for (size_t t = 0; t < 2100; ++t)
        ASSERT_EQ(left(t), right(t)) << "frame " << t;
    for (size_t t = 2000; t < 2100; ++t)
        ASSERT_EQ(left(t), 0.0f) << "frame " << t;
    EXPECT_EQ(left(2100), UNTOUCHED);
}

TEST_F(FillBufferSineTest, LargeAmplitudesAndLatePositionsDoNotOverflow) {
    const std::int32_t a = std::numeric_limits<std::int32_t>::max();
    // Frame 0 at t = 1501, a peak: t * amplitude needs more than 32 bits.
    vn_utils::fillBufferSine(buffer.get(), 1, 1501, a, 4);
    // The product 1501 * 2147483647 is about 3.2e12, and the expected level is a times 0.2495.
    EXPECT_NEAR(left(0), a * (1 - 1501.0 / 2000), a * 1e-5);
    EXPECT_EQ(right(0), left(0));
}

TEST_F(FillBufferSineTest, WritesAtMostTheBufferAndNothingForNoFrames) {
    // A negative or zero frame count leaves the marker untouched.
    vn_utils::fillBufferSine(buffer.get(), -5, 0, 24575, 100);
    vn_utils::fillBufferSine(buffer.get(), 0, 0, 24575, 100);
    EXPECT_EQ(left(0), UNTOUCHED);

    // A count far above the buffer's size is limited to the buffer. Starting at 5000, every
    // written sample is silent.
    vn_utils::fillBufferSine(buffer.get(), 100000, 5000, 24575, 100);
    for (float value : *buffer)
        ASSERT_EQ(value, 0.0f);

    vn_utils::fillBufferSine(nullptr, 100, 0, 24575, 100); // no buffer: nothing to do
}

TEST_F(FillBufferSineTest, APeriodOfNoFramesIsSilence) {
    // A zero period must give silence in every requested frame.
    vn_utils::fillBufferSine(buffer.get(), 10, 0, 24575, 0);
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(left(i), 0.0f) << "frame " << i;
}

// ---- Diagnostics -------------------------------------------------------------

TEST_F(UtilsTextTest, VolumeCurveAndItsInverse) {
    // The curve is 0 at and below 0, and the inverse undoes it to within 1e-12 over the tested
    // range.
    EXPECT_DOUBLE_EQ(vn_utils::volumeCurve(1), 3.1748);
    EXPECT_EQ(vn_utils::volumeCurve(0), 0);
    EXPECT_EQ(vn_utils::volumeCurve(-0.5), 0);
    EXPECT_EQ(vn_utils::volumeCurveInverse(-1), 0);
    for (double x : {0.01, 0.25, 0.5, 1.0, 1.7})
        EXPECT_NEAR(vn_utils::volumeCurveInverse(vn_utils::volumeCurve(x)), x, 1e-12) << x;
}

TEST_F(UtilsTextTest, DecibelConversions) {
    // The rows fit exactly six decibels per doubling: 2 gives 6, 0.25 gives -12 and 4 gives 12.
    // Non-positive input gives -1000, while the OrZero form gives 0 for zero and NaN.
    EXPECT_NEAR(vn_utils::linearToDecibel(2), 6, 1e-12);
    EXPECT_NEAR(vn_utils::linearToDecibel(0.25), -12, 1e-12);
    EXPECT_EQ(vn_utils::linearToDecibel(0), -1000);
    EXPECT_EQ(vn_utils::linearToDecibel(-3), -1000);
    EXPECT_NEAR(vn_utils::linearToDecibelOrZero(4), 12, 1e-12);
    EXPECT_EQ(vn_utils::linearToDecibelOrZero(0), 0);
    EXPECT_EQ(vn_utils::linearToDecibelOrZero(std::nan("")), 0);
}

TEST_F(UtilsTextTest, IntToStrThousandsGroupsDigits) {
    // The tests run in the "C" locale, which has no separator of its own.
    EXPECT_EQ(vn_utils::intToStrThousands(0), "0");
    EXPECT_EQ(vn_utils::intToStrThousands(999), "999");
    EXPECT_EQ(vn_utils::intToStrThousands(1000), "1,000");
    EXPECT_EQ(vn_utils::intToStrThousands(-1234567), "-1,234,567");
    EXPECT_EQ(vn_utils::intToStrThousands(std::numeric_limits<std::int64_t>::max()),
              "9,223,372,036,854,775,807");
    // The smallest int64 has no positive counterpart, yet it must still be grouped in full.
    EXPECT_EQ(vn_utils::intToStrThousands(std::numeric_limits<std::int64_t>::min()),
              "-9,223,372,036,854,775,808");
}

TEST_F(UtilsTextTest, TimerStepReportsTheStepsOfACycle) {
    vn_test::FakeClock clock;
    vn_utils::timerStep(0); // closes whatever ran before, starts a cycle
    clock.advance(3);
    // Each interval is labelled with the index of the call that ends it: 3 ms to step 1, 5 to step
    // 2 and 4 back to step 0. Step 0 then returns the list and its 12 ms sum, and starts a new
    // cycle.
    EXPECT_EQ(vn_utils::timerStep(1), "");
    clock.advance(5);
    EXPECT_EQ(vn_utils::timerStep(2), "");
    clock.advance(4);
    EXPECT_EQ(vn_utils::timerStep(0), "1:3 2:5 0:4 12 msec cycle = ");
    clock.advance(7);
    EXPECT_EQ(vn_utils::timerStep(0), "0:7 7 msec cycle = ");
    // Only indexes 0 to 31 are accepted.
    EXPECT_THROW(vn_utils::timerStep(32), ERangeError);
    EXPECT_THROW(vn_utils::timerStep(-1), ERangeError);
}

TEST_F(UtilsTextTest, PlotBufferDrawsTheLeftChannel) {
    // Left channel: full up, zero, full down, NaN (drawn as zero); right channel ignored.
    const float samples[] = {32768, -32768, 0, 32768, -32768, 0, std::nanf(""), 1};
    // There is one column per frame of the left channel, under a dashed top line. 32768 marks the
    // top row, 0 the middle and -32768 the bottom, and the middle row shows '.' where no sample
    // falls. Lines are joined by CR LF with none after the last. Without samples every column sits
    // on the zero row, and zero rows give "".
    EXPECT_EQ(vn_utils::plotBuffer(samples, 4, 3, 4), "----\r\n"
                                                      "*   \r\n"
                                                      ".*.*\r\n"
                                                      "  * ");
    EXPECT_EQ(vn_utils::plotBuffer(nullptr, 0, 1, 3), "---\r\n***");
    EXPECT_EQ(vn_utils::plotBuffer(samples, 4, 0, 4), "");
}

TEST_F(UtilsTextTest, HexDumpLogsSixteenBytesALine) {
    std::vector<std::uint8_t> bytes(20);
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 17);
    bytes[16] = 'A';
    bytes[17] = 0x11;
    bytes[18] = '"';
    bytes[19] = '3';
    // Each 16-byte line becomes one log entry at the given level, so 20 bytes make two lines per
    // call. The offset is eight hex digits and the bytes are grouped in fours.
    vn_utils::hexDump(7, bytes.data(), bytes.size());
    vn_utils::hexDumpWithText(8, bytes.data(), bytes.size());
    EXPECT_TRUE(log.contains(7, "00000000:  00 11 22 33  44 55 66 77  88 99 AA BB  CC DD EE FF"));
    EXPECT_TRUE(log.contains(7, "00000010:  41 11 22 33"));
    EXPECT_TRUE(
        log.contains(8, "00000000:  00 11 22 33  44 55 66 77  88 99 AA BB  CC DD EE FF  ..\"3DUfw........"));
    // A short last line is filled with 41 blanks for its 12 missing bytes, so its text column
    // lines up with the full lines above.
    EXPECT_TRUE(log.contains(8, "00000010:  41 11 22 33" + std::string(41, ' ') + "A.\"3"));
    EXPECT_EQ(log.entries().size(), 4u);
}

TEST_F(UtilsTextTest, HexDumpShowsUnreadableMemoryAsZeros) {
    const auto pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* pages = ::mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto* first = static_cast<std::uint8_t*>(pages);
    for (size_t i = pageSize - 8; i < pageSize; ++i)
        first[i] = 0xAB;
    // The second page is made unreadable, so a 16-byte dump starting 8 bytes before its start
    // crosses into memory it cannot read.
    ASSERT_EQ(::mprotect(first + pageSize, pageSize, PROT_NONE), 0);

    vn_utils::hexDump(1, first + pageSize - 8, 16);
    // A null address is read the same way, as zeros.
    vn_utils::hexDumpWithText(1, nullptr, 4);
    ::munmap(pages, 2 * pageSize);

    EXPECT_TRUE(log.contains(1, "00000000:  AB AB AB AB  AB AB AB AB  00 00 00 00  00 00 00 00"));
    EXPECT_TRUE(log.contains(1, "00000000:  00 00 00 00" + std::string(41, ' ') + "...."));
}

TEST_F(UtilsTextTest, Windows1252TextIsSpelledInUtf8) {
    struct Case {
        std::string text;
        std::string utf8;
    };
    const Case cases[] = {
        {"Plain Name 1.0", "Plain Name 1.0"},
        {"Jeskola B\xFC"
         "zz",
         "Jeskola B\xC3\xBC"
         "zz"},
        {"\xA0\xC4\xD6\xDF\xFF", "\xC2\xA0\xC3\x84\xC3\x96\xC3\x9F\xC3\xBF"},
        {"\x80 \x8A\x9F", "\xE2\x82\xAC \xC5\xA0\xC5\xB8"}, // euro sign, S and Y with marks
        {"\x81\x9D", "\xC2\x81\xC2\x9D"},                   // unassigned
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_utils::windows1252ToUtf8(c.text), c.utf8) << vn_utils::toPrintable(c.text);
}

} // namespace

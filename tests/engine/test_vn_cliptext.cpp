/*
 * Tests the vn_cliptext codec for the PATT and SEQU clipboard texts, both ways. A text is a
 * four-letter tag line, a header line of two eight-digit hex numbers, then one CR LF line per row
 * or tick. PATT rows hold eight-digit cells; SEQU ticks hold cells that are either FF or a
 * ten-digit event of pattern, offset and speed. The writers (pattText, sequText, sequCellOf,
 * sequTextLength) are checked against exact strings. The readers (a Tvn_clipReader after readTag,
 * then readPattBody or readSequBody) are checked against blocks, lenient input, refusals and
 * partial landings. Texts built here can also be kept as fuzz seeds.
 */
#include "vn_cliptext.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using vn_cliptext::Tvn_clipReader;
using vn_cliptext::Tvn_pattBlock;
using vn_cliptext::Tvn_sequBlock;
using vn_cliptext::Tvn_sequCell;

// Writes a text a test built into the folder $VANTLE_CLIPTEXT_CORPUS (when set),
// as a seed for the codec's fuzz target.
void keepAsSeed(const std::string& name, const std::string& text) {
    // An unset or empty variable turns seeding off, so the tests run the same without it.
    const char* folder = std::getenv("VANTLE_CLIPTEXT_CORPUS");
    if (folder == nullptr || *folder == '\0')
        return;
    std::string file = name;
    // Each character other than a letter, digit or dot becomes '-', so "refused-2^31 columns in 30
    // bytes.txt" is written as "refused-2-31-columns-in-30-bytes.txt".
    for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.')
            c = '-';
    std::ofstream(std::string(folder) + "/" + file, std::ios::binary) << text;
}

// Every part gets CR LF, the last one included, which is how the writers end a text.
std::string lines(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += part + "\r\n";
    return text;
}

// A wrong tag fails the test but reading goes on, so the body's own checks still run.
Tvn_pattBlock readPatt(const std::string& text) {
    Tvn_clipReader reader(text);
    EXPECT_EQ(reader.readTag(), "PATT");
    return vn_cliptext::readPattBody(reader);
}

Tvn_sequBlock readSequ(const std::string& text) {
    Tvn_clipReader reader(text);
    EXPECT_EQ(reader.readTag(), "SEQU");
    return vn_cliptext::readSequBody(reader);
}

// Two columns (a note column with NOVAL 0, a byte column with NOVAL $FF) over
// three rows: (C-4, $80), (empty, empty), (note-off, $20).
const std::string pattExample =
    lines({"PATT", "0000000100000002", "0000004100000080", "00000000000000FF", "000000FF00000020"});
// One column over four ticks: pattern 3 (offset 0, speed 1) at the first tick.
const std::string sequExample = lines({"SEQU", "0000000000000004", "0380008010", "FF", "FF", "FF"});

TEST(ClipTextTest, PattExampleBothWays) {
    const Tvn_pattBlock block{2, 3, {0x41, 0x80, 0x00, 0xFF, 0xFF, 0x20}};
    // The header holds columns - 1 and rows - 1, so 2 columns over 3 rows is written
    // "0000000100000002".
    EXPECT_EQ(vn_cliptext::pattText(block), pattExample);
    keepAsSeed("patt-example.txt", vn_cliptext::pattText(block));
    const Tvn_pattBlock read = readPatt(pattExample);
    EXPECT_EQ(read.columns, 2);
    EXPECT_EQ(read.rows, 3);
    EXPECT_EQ(read.values, block.values);
}

TEST(ClipTextTest, SequExampleBothWays) {
    Tvn_sequBlock block{1, 4, std::vector<Tvn_sequCell>(4)};
    block.cells[0] = vn_cliptext::sequCellOf(3, 0, 1.0f);
    // A SEQU header holds columns - 1 but the tick count as is: 1 column over 4 ticks gives
    // "0000000000000004".
    EXPECT_EQ(vn_cliptext::sequText(block), sequExample);
    keepAsSeed("sequ-example.txt", vn_cliptext::sequText(block));
    const Tvn_sequBlock read = readSequ(sequExample);
    ASSERT_EQ(read.columns, 1);
    ASSERT_EQ(read.ticks, 4);
    EXPECT_TRUE(read.cells[0].event);
    EXPECT_EQ(read.cells[0].pattern, 3);
    EXPECT_EQ(read.cells[0].offset, 0);
    EXPECT_EQ(read.cells[0].speed16, 16);
    for (int tick = 1; tick < 4; ++tick)
        EXPECT_FALSE(read.cells[tick].event);
}

TEST(ClipTextTest, NegativeCellsTravelAsTheirThirtyTwoBits) {
    // Empty word cells hold -1; the extremes of a cell come back as they went.
    const Tvn_pattBlock block{3, 1, {5, -1, INT32_MIN}};
    const std::string text = vn_cliptext::pattText(block);
    // Cells are 32-bit two's complement, so -1 is FFFFFFFF and INT32_MIN is 80000000.
    EXPECT_EQ(text, lines({"PATT", "0000000200000000", "00000005FFFFFFFF80000000"}));
    keepAsSeed("patt-negative.txt", text);
    EXPECT_EQ(readPatt(text).values, block.values);
}

TEST(ClipTextTest, SingleCellHasAHeaderOfSixteenZeros) {
    // One column over one row gives 0 for both header fields.
    EXPECT_EQ(vn_cliptext::pattText({1, 1, {0x1234}}), lines({"PATT", "0000000000000000", "00001234"}));
    keepAsSeed("patt-block.txt", vn_cliptext::pattText({3, 2, {0, 0x7FFFFFFF, 0xFF, 0x41, 0xFFFF, 1}}));
}

TEST(ClipTextTest, SequSpeedsAndOffsetsInWords) {
    struct Case {
        float speed;
        std::int32_t offset;
        const char* cell;
    } cases[] = {
        {-0.25f, 0, "0080007FFC"},       {1.0f, 0, "0080008010"},     {2047.9375f, -32768, "000000FFFF"},
        {-2048.0f, 32767, "00FFFF0000"}, {0.03125f, 1, "0080018000"}, // half a sixteenth: to even (0)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        // An event cell is pattern (2 digits), offset + $8000 (4) and speed * 16 + $8000 (4):
        // speed 1.0 is 16, written 8010, and offset -32768 is 0000.
        Tvn_sequBlock block{1, 1, {vn_cliptext::sequCellOf(0, c.offset, c.speed)}};
        const std::string text = vn_cliptext::sequText(block);
        EXPECT_EQ(text, lines({"SEQU", "0000000000000001", c.cell}));
        keepAsSeed(std::string("sequ-") + c.cell + ".txt", text);
        const Tvn_sequCell read = readSequ(text).cells.at(0);
        EXPECT_EQ(read.offset, c.offset);
        // The speed comes back rounded to sixteenths with ties to even, so 0.03125 (half a
        // sixteenth) returns as 0.
        EXPECT_EQ(static_cast<float>(read.speed16) / 16.0f, std::nearbyint(c.speed * 16) / 16.0f);
    }
}

TEST(ClipTextTest, ValuesThatDoNotFitAreRefusedBeforeAnyText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int64_t pattern, offset;
        float speed;
    } cases[] = {{255, 0, 1},      {-1, 0, 1},  {0, 32768, 1}, {0, -32769, 1}, {0, 0, 2048},
                 {0, 0, -2048.1f}, {0, 0, nan}, {0, 0, inf},   {0, 0, -inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pattern) + " " + std::to_string(c.offset) + " " +
                     std::to_string(c.speed));
        // Each case sits just outside the values the previous test writes: pattern 255 or below 0,
        // an offset beyond a signed 16-bit word, a speed from 2048 up or below -2048, and NaN or
        // infinity.
        EXPECT_THROW(vn_cliptext::sequCellOf(c.pattern, c.offset, c.speed), ERangeError);
    }
}

TEST(ClipTextTest, ASequBlockGivenByItsEventsAlone) {
    // The example block, and its length known before the text is built.
    const Tvn_sequCell three = vn_cliptext::sequCellOf(3, 0, 1);
    EXPECT_EQ(vn_cliptext::sequText(1, 4, {{0, 0, three}}), sequExample);
    // The 48 bytes are the tag line (6), the header line (18) and four tick lines: one event (12)
    // and three empty cells (4 each).
    EXPECT_EQ(vn_cliptext::sequTextLength(1, 4, 1), static_cast<std::int64_t>(sequExample.size()));
    // Events in any order; the dense block gives the same text.
    const Tvn_sequCell one = vn_cliptext::sequCellOf(1, -2, 0.5f);
    // Each event is given as tick, column, cell, and lands at tick * columns + column: {1, 2, one}
    // is cell 5 of the dense block.
    const std::string text = vn_cliptext::sequText(3, 2, {{1, 2, one}, {0, 1, three}, {1, 0, three}});
    EXPECT_EQ(text, lines({"SEQU", "0000000200000002", "FF0380008010FF", "0380008010FF017FFE8008"}));
    EXPECT_EQ(vn_cliptext::sequTextLength(3, 2, 3), static_cast<std::int64_t>(text.size()));
    Tvn_sequBlock dense{3, 2, std::vector<Tvn_sequCell>(6)};
    dense.cells[1] = three;
    dense.cells[3] = three;
    dense.cells[5] = one;
    EXPECT_EQ(vn_cliptext::sequText(dense), text);
    // With no ticks only the tag and header lines remain: 6 + 18 bytes.
    EXPECT_EQ(vn_cliptext::sequTextLength(1, 0, 0), 24);
    // Events outside the block or two at one cell are refused.
    EXPECT_THROW(vn_cliptext::sequText(1, 4, {{4, 0, three}}), ERangeError);
    EXPECT_THROW(vn_cliptext::sequText(1, 4, {{0, 1, three}}), ERangeError);
    EXPECT_THROW(vn_cliptext::sequText(1, 4, {{2, 0, three}, {2, 0, one}}), ERangeError);
    // Spans beyond any use have no length to allocate.
    EXPECT_EQ(vn_cliptext::sequTextLength(INT32_MAX, INT32_MAX, 0), INT64_MAX);
    // At 4 bytes per tick line plus 24, this length is 80000088, above the cap, yet it is still
    // reported.
    EXPECT_GT(vn_cliptext::sequTextLength(1, 20000016, 0), vn_cliptext::MAX_TEXT_LENGTH);
}

TEST(ClipTextTest, ReadingIsLenient) {
    // A lone LF ends a line; lower-case digits read as 0; the line-end characters
    // are skipped whatever they are.
    const Tvn_pattBlock lf = readPatt("PATT\n0000000000000001\n0000000a\n00000010\n");
    EXPECT_EQ(lf.values, (std::vector<std::int32_t>{0, 0x10}));
    // After each line, the two characters are skipped unchecked, so "xy" serves as a line end.
    const Tvn_pattBlock odd = readPatt("PATTxy0000000000000000xy0000002Axy");
    EXPECT_EQ(odd.values, (std::vector<std::int32_t>{0x2A}));
    EXPECT_EQ(vn_cliptext::hexDigitValue('f'), 0);
    EXPECT_EQ(vn_cliptext::hexDigitValue('F'), 15);
    EXPECT_EQ(vn_cliptext::hexDigitValue('9'), 9);
    // A short text gives a short tag, not an error.
    Tvn_clipReader shortText("AB");
    EXPECT_EQ(shortText.readTag(), "AB");
    EXPECT_THROW(shortText.readChar(), EClipboardError);
}

TEST(ClipTextTest, HostileTextsAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool rangeError; // else incomplete
    } cases[] = {
        {"2^31 columns in 30 bytes", "PATT\r\n7FFFFFFF00000000\r\n00000000", false},
        {"2^31 rows", "PATT\r\n000000007FFFFFFF\r\n00000000\r\n", false},
        {"both huge", "PATT\r\n7FFFFFFF7FFFFFFF\r\n", false},
        {"header cut", "PATT\r\n00000000000", false},
        {"no header line end", "PATT\r\n0000000000000000", false},
        {"row cut", lines({"PATT", "0000000100000000"}) + "00000001000000", false},
        {"row line end missing", lines({"PATT", "0000000000000001", "00000001"}) + "00000002", false},
        {"empty after tag", "PATT", false},
        {"negative column count", "PATT\r\n8000000000000000\r\n", true},
        {"row count of $80000000", "PATT\r\n0000000080000000\r\n", true},
        {"sequ 2^31 columns", "SEQU\r\n7FFFFFFF00000001\r\nFF\r\n", false},
        {"sequ 2^31 ticks", "SEQU\r\n000000007FFFFFFF\r\nFF\r\n", false},
        {"sequ cell cut", lines({"SEQU", "0000000000000001"}) + "03800080", false},
        {"sequ tick lines missing", lines({"SEQU", "0000000000000003", "FF"}), false},
    };
    // Every refused text is also kept as a seed, so the fuzz target starts from the known bad
    // inputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepAsSeed(std::string("refused-") + c.name + ".txt", c.text);
        Tvn_clipReader reader(c.text);
        const std::string tag = reader.readTag();
        const auto read = [&] {
            if (tag == "PATT")
                vn_cliptext::readPattBody(reader);
            else
                vn_cliptext::readSequBody(reader);
        };
        // A header field with its top bit set is a range error; a huge positive count fails only
        // as incomplete text once the bytes run out, with nothing allocated for it.
        if (c.rangeError)
            EXPECT_THROW(read(), ERangeError);
        else
            EXPECT_THROW(read(), EClipboardError);
    }
}

TEST(ClipTextTest, ALandingKeepsOnlyTheBlocksTopLeftCorner) {
    // Three columns over three rows; two columns and two rows land.
    const std::string patt = lines({"PATT", "0000000200000002", "000000010000000200000003",
                                    "000000040000000500000006", "000000070000000800000009"});
    Tvn_clipReader pattReader(patt);
    pattReader.readTag();
    // The landing is columns, then rows. The kept corner is 1, 2 / 4, 5, and textColumns and
    // textRows keep the text's full 3 x 3.
    const Tvn_pattBlock corner = vn_cliptext::readPattBody(pattReader, {2, 2});
    EXPECT_EQ(corner.columns, 2);
    EXPECT_EQ(corner.rows, 2);
    EXPECT_EQ(corner.values, (std::vector<std::int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(corner.textColumns, 3);
    EXPECT_EQ(corner.textRows, 3);
    EXPECT_EQ(pattReader.remaining(), 0u);
    // Nothing lands: nothing is kept, and the text is still read whole.
    const std::string sequ = lines({"SEQU", "7FFFFFFE00000000"});
    // A landing with a zero or negative side keeps nothing. The header here is 0x7FFFFFFF columns
    // over 0 ticks, so the whole text is just the header.
    for (const vn_cliptext::Tvn_landing landing : {vn_cliptext::Tvn_landing{0, 5}, {-3, -3}, {1, 0}}) {
        Tvn_clipReader reader(sequ);
        reader.readTag();
        const Tvn_sequBlock none = vn_cliptext::readSequBody(reader, landing);
        EXPECT_EQ(none.columns * std::int64_t{none.ticks}, 0);
        EXPECT_TRUE(none.cells.empty());
        EXPECT_EQ(none.textColumns, 0x7FFFFFFF);
        EXPECT_EQ(none.textTicks, 0);
    }
    Tvn_clipReader wide(lines({"SEQU", "0000000200000002", "FF0180008010FF", "FFFF0280008010"}));
    wide.readTag();
    // Only the first tick's first two cells land: FF, then the event of pattern 1. The second tick
    // is still read.
    const Tvn_sequBlock first = vn_cliptext::readSequBody(wide, {2, 1});
    ASSERT_EQ(first.cells.size(), 2u);
    EXPECT_FALSE(first.cells[0].event);
    EXPECT_EQ(first.cells[1].pattern, 1);
    EXPECT_EQ(first.textTicks, 2);
    // A text cut beyond the landing is still refused.
    Tvn_clipReader cut(lines({"PATT", "0000000100000001", "0000000100000002"}) + "00000003");
    cut.readTag();
    // The landing needs only the first cell, but the cut second row still raises the error.
    EXPECT_THROW(vn_cliptext::readPattBody(cut, {1, 1}), EClipboardError);
}

TEST(ClipTextTest, SequWithNoTicksOrManyColumnsStaysInStep) {
    // A SEQU header of 2 means 3 columns; 0 ticks leaves no cells.
    const Tvn_sequBlock none = readSequ(lines({"SEQU", "0000000200000000"}));
    EXPECT_EQ(none.columns, 3);
    EXPECT_EQ(none.ticks, 0);
    EXPECT_TRUE(none.cells.empty());
    // Cells are 2 or 10 characters wide; "FF0180018000FF" reads as empty, pattern 1 with offset 1
    // and speed 0, then empty.
    const Tvn_sequBlock mixed = readSequ(lines({"SEQU", "0000000200000001", "FF0180018000FF"}));
    ASSERT_EQ(mixed.cells.size(), 3u);
    EXPECT_FALSE(mixed.cells[0].event);
    EXPECT_TRUE(mixed.cells[1].event);
    EXPECT_EQ(mixed.cells[1].pattern, 1);
    EXPECT_EQ(mixed.cells[1].offset, 1);
    EXPECT_EQ(mixed.cells[1].speed16, 0);
    EXPECT_FALSE(mixed.cells[2].event);
}

} // namespace

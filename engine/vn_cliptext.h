// The clipboard texts the editors exchange: a block of pattern cells ("PATT")
// and a block of sequence events ("SEQU"), written as fixed-width upper-case
// hexadecimal numbers with CR LF line ends. No Qt: the GUI's clipboard stream
// (vn_utils::clip*) reads and writes through these, and so does the fuzz target.
//
// PATT: "PATT" CR LF, dword columns - 1, dword rows - 1, CR LF, then one line per
// row of one dword per cell: its raw 32 bits, so that an empty cell whose
// no-value is negative (-1 for most word parameters) travels like any other.
// SEQU: "SEQU" CR LF, dword columns - 1, dword ticks, CR LF, then one line per
// tick of one cell per column: byte FF (no event starts here) or byte pattern,
// word offset + $8000, word round(speed x 16) + $8000.
#pragma once

#include "vn_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A clipboard text that ends before what its header announces.
class EClipboardError : public Evn_error {
public:
    EClipboardError() : Evn_error("Clipboard data is incomplete.") {}
    const char* className() const noexcept override { return "EClipboardError"; }
};

namespace vn_cliptext {

// A rectangle of pattern cells, row by row (values[row * columns + column]).
struct Tvn_pattBlock {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::vector<std::int32_t> values;
    // The size the text announced; a read that keeps only what lands holds
    // fewer columns or rows than this.
    std::int64_t textColumns = 0;
    std::int64_t textRows = 0;
};

// One column's cell at one tick of a SEQU block.
struct Tvn_sequCell {
    bool event = false; // an event starts here
    std::uint8_t pattern = 0;
    std::int32_t offset = 0;  // -32768..32767
    std::int32_t speed16 = 0; // speed in sixteenths, -32768..32767
};

// Columns x ticks of sequence cells, tick by tick (cells[tick * columns + column]).
struct Tvn_sequBlock {
    std::int32_t columns = 0;
    std::int32_t ticks = 0;
    std::vector<Tvn_sequCell> cells;
    // The size the text announced, as for Tvn_pattBlock.
    std::int64_t textColumns = 0;
    std::int64_t textTicks = 0;
};

// An event of a SEQU block at its tick and column inside the block.
struct Tvn_sequEvent {
    std::int32_t tick = 0;
    std::int32_t column = 0;
    Tvn_sequCell cell;
};

// The longest text the editors put on the clipboard (16 MiB).
inline constexpr std::int64_t MAX_TEXT_LENGTH = std::int64_t{16} << 20;

// "0" to "9" give 0 to 9, "A" to "F" 10 to 15, any other character 0.
std::uint8_t hexDigitValue(char c);

// Builds a text in memory.
class Tvn_clipWriter {
public:
    void setText(std::string_view text) { text_.assign(text); }
    void reserve(std::size_t length) { text_.reserve(length); }
    void writeByte(std::uint8_t b) { writeHex(b, 2); }
    void writeWord(std::uint16_t w) { writeHex(w, 4); }
    void writeDWord(std::uint32_t d) { writeHex(d, 8); }
    void writeString(std::string_view s) { text_.append(s); }
    const std::string& text() const { return text_; }

private:
    void writeHex(std::uint32_t value, int digits);
    std::string text_;
};

// Reads a text from its start. Every read past the end raises EClipboardError.
class Tvn_clipReader {
public:
    Tvn_clipReader() = default;
    explicit Tvn_clipReader(std::string text) : text_(std::move(text)) {}

    char readChar();
    std::uint8_t readByte();
    std::uint16_t readWord();
    // Two words, the high one first; a high word of $8000 or more raises ERangeError.
    std::int32_t readDWord();
    // Two words, the high one first, as the 32 bits of a signed value (a cell).
    std::int32_t readCell();
    // The next four characters (fewer at the end of the text, never an error).
    std::string readTag();
    // The line end: two characters whatever they are, or a lone LF; gives the last.
    char readNewLine();
    // Characters left to read.
    std::size_t remaining() const { return text_.size() - position_; }

private:
    std::uint32_t readHex(int digits);
    std::string text_;
    std::size_t position_ = 0;
};

// The texts of whole blocks. Every value is checked before the text is built:
// a SEQU event whose pattern (0..254), offset or speed (finite, sixteenths
// within a word) does not fit raises ERangeError.
std::string pattText(const Tvn_pattBlock& block);
std::string sequText(const Tvn_sequBlock& block);
// The text of a block given by its events alone (the other cells are empty);
// events outside the block, or two at one cell, raise ERangeError.
std::string sequText(std::int32_t columns, std::int32_t ticks, std::vector<Tvn_sequEvent> events);
// The length of that text, INT64_MAX when it is beyond any use; needs no cells.
std::int64_t sequTextLength(std::int64_t columns, std::int64_t ticks, std::int64_t events);

// How much of a block a paste can place: the columns and the lines (rows or
// ticks) from the paste's top-left cell to the end of the target.
struct Tvn_landing {
    std::int64_t columns = INT64_MAX;
    std::int64_t lines = INT64_MAX;
};

// Reads the block that follows the tag (the reader stands after "PATT" or
// "SEQU"). The header's size is checked in 64 bits against the characters left
// and the block is cut to the landing before anything is allocated: the cells
// beyond it are read (the text must be whole) but not kept. A text that ends
// early raises EClipboardError, a header count of $80000000 or more ERangeError.
Tvn_pattBlock readPattBody(Tvn_clipReader& reader, const Tvn_landing& landing = {});
Tvn_sequBlock readSequBody(Tvn_clipReader& reader, const Tvn_landing& landing = {});

// The SEQU cell of an event: pattern, offset and speed checked as sequText does.
Tvn_sequCell sequCellOf(std::int64_t pattern, std::int64_t offset, float speed);

} // namespace vn_cliptext

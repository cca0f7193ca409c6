/*
 * Encodes and decodes the PATT and SEQU clipboard texts as uppercase hex fields in CR LF lines.
 * Tvn_clipWriter appends fixed-width hex digits; Tvn_clipReader consumes them from a position and
 * raises EClipboardError at the end of the text or ERangeError for values out of range. The body
 * readers check the announced sizes against the text left before allocating, read every cell of
 * the text, and keep only the part that fits the landing area.
 */
#include "vn_cliptext.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vn_cliptext {

namespace {

constexpr std::string_view CRLF = "\r\n";

// Refuses a header whose block cannot fit in what is left of the text: `lines`
// lines of at least `perLine` characters each (line end included). In 64 bits,
// so that 2^31 columns announced in a few bytes are refused before anything is
// allocated.
void checkRoom(const Tvn_clipReader& reader, std::int64_t columns, std::int64_t lines, std::int64_t perLine) {
    // Header counts are readDWord plus one, so 7FFFFFFF announces 2^31 columns, beyond int32.
    if (columns > INT32_MAX || lines > INT32_MAX)
        throw EClipboardError();
    const std::int64_t left = static_cast<std::int64_t>(reader.remaining());
    // Dividing instead of multiplying cannot overflow: with 100 characters left and 10 lines, a
    // perLine of 11 is refused because 100 / 10 = 10.
    if (lines > 0 && perLine > left / lines)
        throw EClipboardError();
}

// The part of a count of columns or lines that lands.
std::int64_t kept(std::int64_t count, std::int64_t room) {
    // Negative room gives 0 and room above the count gives the count: count 5 with room 3 keeps 3,
    // with room 9 keeps 5.
    return std::clamp<std::int64_t>(room, 0, count);
}

// Tag, CR LF, two 8-digit fields, CR LF: the 24 characters sequTextLength counts as the header.
void writeHeader(Tvn_clipWriter& writer, std::string_view tag, std::int32_t first, std::int32_t second) {
    writer.setText(tag);
    writer.writeString(CRLF);
    writer.writeDWord(static_cast<std::uint32_t>(first));
    writer.writeDWord(static_cast<std::uint32_t>(second));
    writer.writeString(CRLF);
}

} // namespace

std::uint8_t hexDigitValue(char c) {
    // Only digits and uppercase A to F have values; any other character, lowercase included, reads
    // as 0 without an error.
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return 0;
}

void Tvn_clipWriter::writeHex(std::uint32_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    // Most significant digit first: 0x1F with 4 digits gives "001F"; bits above digits x 4 are
    // dropped.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text_.push_back(hex[(value >> shift) & 15]);
}

char Tvn_clipReader::readChar() {
    if (position_ >= text_.size())
        throw EClipboardError();
    return text_[position_++];
}

std::uint32_t Tvn_clipReader::readHex(int digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + hexDigitValue(readChar());
    return value;
}

std::uint8_t Tvn_clipReader::readByte() {
    return static_cast<std::uint8_t>(readHex(2));
}

std::uint16_t Tvn_clipReader::readWord() {
    return static_cast<std::uint16_t>(readHex(4));
}

std::int32_t Tvn_clipReader::readDWord() {
    const std::uint32_t high = readWord();
    const std::uint32_t low = readWord();
    // A high word of 8000 or more would make the count negative; "00010002" reads as 65538.
    if (high >= 0x8000)
        throw ERangeError();
    return static_cast<std::int32_t>(high * 65536 + low);
}

std::int32_t Tvn_clipReader::readCell() {
    const std::uint32_t high = readWord();
    const std::uint32_t low = readWord();
    // Unlike readDWord, all 32 bits are accepted, so "FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(high << 16 | low);
}

std::string Tvn_clipReader::readTag() {
    // Never raises EClipboardError: near the end it returns fewer than four characters, an empty
    // string at the end.
    const std::string tag = text_.substr(position_, 4);
    position_ += tag.size();
    return tag;
}

char Tvn_clipReader::readNewLine() {
    // CR LF as written; a lone LF (a text that passed through a Unix tool) also
    // ends the line.
    if (const char first = readChar(); first == '\n')
        return first;
    // Otherwise the first character counts as CR and the next one, whatever it is, ends the line.
    return readChar();
}

Tvn_sequCell sequCellOf(std::int64_t pattern, std::int64_t offset, float speed) {
    // Speed is kept in sixteenths: 0.5 becomes 8, -0.25 becomes -4; pattern 255 is excluded
    // because 0xFF marks an empty cell.
    const double sixteenths = static_cast<double>(speed) * 16.0;
    if (pattern < 0 || pattern > 254 || offset < -32768 || offset > 32767 || !std::isfinite(sixteenths))
        throw ERangeError();
    // Rounded in the current rounding mode, to nearest by default, then checked against the signed
    // 16-bit range of the stored word.
    const double rounded = std::nearbyint(sixteenths);
    if (rounded < -32768 || rounded > 32767)
        throw ERangeError();
    Tvn_sequCell cell;
    cell.event = true;
    cell.pattern = static_cast<std::uint8_t>(pattern);
    cell.offset = static_cast<std::int32_t>(offset);
    cell.speed16 = static_cast<std::int32_t>(rounded);
    return cell;
}

std::string pattText(const Tvn_pattBlock& block) {
    if (block.columns < 1 || block.rows < 1 ||
        block.values.size() != static_cast<std::size_t>(block.columns) * static_cast<std::size_t>(block.rows))
        throw ERangeError();
    Tvn_clipWriter writer;
    // PATT stores both counts minus one, so a 1 x 1 block writes two zero fields; values are
    // row-major.
    writeHeader(writer, "PATT", block.columns - 1, block.rows - 1);
    std::size_t i = 0;
    for (std::int32_t row = 0; row < block.rows; ++row) {
        for (std::int32_t column = 0; column < block.columns; ++column)
            writer.writeDWord(static_cast<std::uint32_t>(block.values[i++]));
        writer.writeString(CRLF);
    }
    return writer.text();
}

std::string sequText(const Tvn_sequBlock& block) {
    if (block.columns < 1 || block.ticks < 0 ||
        block.cells.size() != static_cast<std::size_t>(block.columns) * static_cast<std::size_t>(block.ticks))
        throw ERangeError();
    std::vector<Tvn_sequEvent> events;
    std::size_t i = 0;
    for (std::int32_t tick = 0; tick < block.ticks; ++tick)
        for (std::int32_t column = 0; column < block.columns; ++column, ++i)
            if (block.cells[i].event)
                events.push_back({tick, column, block.cells[i]});
    // Events come out in tick, then column order, the order the other overload walks.
    return sequText(block.columns, block.ticks, std::move(events));
}

std::int64_t sequTextLength(std::int64_t columns, std::int64_t ticks, std::int64_t events) {
    constexpr std::int64_t header = 4 + 2 + 16 + 2;
    constexpr std::int64_t beyond = std::int64_t{1} << 60;
    // Inputs that could overflow the product give INT64_MAX instead of a wrapped length.
    if (columns < 0 || ticks < 0 || events < 0 || columns > beyond / 4 || events > beyond / 16)
        return INT64_MAX;
    // An empty cell is two digits; an event adds two words, eight more. For 3 columns, 2 ticks and
    // 1 event: 24 + 2 x 8 + 8 = 48.
    const std::int64_t line = 2 * columns + 2; // every cell empty, then the line end
    if (ticks > 0 && line > beyond / ticks)
        return INT64_MAX;
    return header + ticks * line + events * 8;
}

std::string sequText(std::int32_t columns, std::int32_t ticks, std::vector<Tvn_sequEvent> events) {
    if (columns < 1 || ticks < 0)
        throw ERangeError();
    // Sorting puts duplicates next to each other, so the check below compares each event only with
    // the one before it.
    std::sort(events.begin(), events.end(), [](const Tvn_sequEvent& a, const Tvn_sequEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.column < b.column;
    });
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Tvn_sequEvent& e = events[i];
        const Tvn_sequCell& cell = e.cell;
        if (e.tick < 0 || e.tick >= ticks || e.column < 0 || e.column >= columns ||
            (i > 0 && e.tick == events[i - 1].tick && e.column == events[i - 1].column) || !cell.event ||
            cell.pattern == 0xFF || cell.offset < -32768 || cell.offset > 32767 || cell.speed16 < -32768 ||
            cell.speed16 > 32767)
            throw ERangeError();
    }
    Tvn_clipWriter writer;
    writer.reserve(static_cast<std::size_t>(sequTextLength(columns, ticks, std::ssize(events))));
    // Unlike PATT, the tick count is written as is, so a block of 0 ticks can be encoded.
    writeHeader(writer, "SEQU", columns - 1, ticks);
    auto next = events.begin();
    for (std::int32_t tick = 0; tick < ticks; ++tick) {
        for (std::int32_t column = 0; column < columns; ++column) {
            // Each cell position uses at most one event; a position without one writes the 0xFF
            // empty marker.
            if (next == events.end() || next->tick != tick || next->column != column) {
                writer.writeByte(0xFF);
                continue;
            }
            const Tvn_sequCell& cell = next++->cell;
            writer.writeByte(cell.pattern);
            // Adding 0x8000 maps -32768..32767 onto 0..65535: offset -3 is written as 7FFD.
            writer.writeWord(static_cast<std::uint16_t>(cell.offset + 0x8000));
            writer.writeWord(static_cast<std::uint16_t>(cell.speed16 + 0x8000));
        }
        writer.writeString(CRLF);
    }
    return writer.text();
}

Tvn_pattBlock readPattBody(Tvn_clipReader& reader, const Tvn_landing& landing) {
    // The reader stands right after the tag, so this consumes the line end that follows it.
    reader.readNewLine();
    const std::int64_t columns = std::int64_t{reader.readDWord()} + 1;
    const std::int64_t rows = std::int64_t{reader.readDWord()} + 1;
    reader.readNewLine();
    // Each cell is 8 digits and each line end at least one character, a lone LF.
    checkRoom(reader, columns, rows, columns * 8 + 1);
    Tvn_pattBlock block;
    block.textColumns = columns;
    block.textRows = rows;
    block.columns = static_cast<std::int32_t>(kept(columns, landing.columns));
    block.rows = static_cast<std::int32_t>(kept(rows, landing.lines));
    block.values.reserve(static_cast<std::size_t>(block.columns) * static_cast<std::size_t>(block.rows));
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t column = 0; column < columns; ++column) {
            // Cells outside the landing are still read, so the reader passes the whole block and
            // every line end is checked.
            const std::int32_t value = reader.readCell();
            if (row < block.rows && column < block.columns)
                block.values.push_back(value);
        }
        reader.readNewLine();
    }
    return block;
}

Tvn_sequBlock readSequBody(Tvn_clipReader& reader, const Tvn_landing& landing) {
    reader.readNewLine();
    const std::int64_t columns = std::int64_t{reader.readDWord()} + 1;
    // No plus one here: SEQU writes its tick count unchanged.
    const std::int64_t ticks = reader.readDWord();
    reader.readNewLine();
    // Every cell takes at least its two digits, every line end one character.
    checkRoom(reader, columns, ticks, columns * 2 + 1);
    Tvn_sequBlock block;
    block.textColumns = columns;
    block.textTicks = ticks;
    block.columns = static_cast<std::int32_t>(kept(columns, landing.columns));
    block.ticks = static_cast<std::int32_t>(kept(ticks, landing.lines));
    block.cells.reserve(static_cast<std::size_t>(block.columns) * static_cast<std::size_t>(block.ticks));
    for (std::int64_t tick = 0; tick < ticks; ++tick) {
        for (std::int64_t column = 0; column < columns; ++column) {
            Tvn_sequCell cell;
            const std::uint8_t pattern = reader.readByte();
            // An empty cell is only its 0xFF byte; any other pattern is followed by the offset and
            // speed words, shifted back by 0x8000.
            if (pattern != 0xFF) {
                cell.event = true;
                cell.pattern = pattern;
                cell.offset = std::int32_t{reader.readWord()} - 0x8000;
                cell.speed16 = std::int32_t{reader.readWord()} - 0x8000;
            }
            if (tick < block.ticks && column < block.columns)
                block.cells.push_back(cell);
        }
        reader.readNewLine();
    }
    return block;
}

} // namespace vn_cliptext

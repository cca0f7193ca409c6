// Fuzzes the clipboard texts: any text is read as a PATT or SEQU block or
// refused with the engine's errors, a block that was read is written back to a
// text that reads as the same block, and a read cut to a landing keeps its corner.
#include "vn_cliptext.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool same(std::int32_t a, std::int32_t b) {
    return a == b;
}

bool same(const vn_cliptext::Tvn_sequCell& x, const vn_cliptext::Tvn_sequCell& y) {
    return x.event == y.event &&
           (!x.event || (x.pattern == y.pattern && x.offset == y.offset && x.speed16 == y.speed16));
}

bool same(const vn_cliptext::Tvn_sequBlock& a, const vn_cliptext::Tvn_sequBlock& b) {
    if (a.columns != b.columns || a.ticks != b.ticks || a.cells.size() != b.cells.size())
        return false;
    for (std::size_t i = 0; i < a.cells.size(); ++i)
        if (!same(a.cells[i], b.cells[i]))
            return false;
    return true;
}

template <typename Read>
auto readText(const std::string& text, Read read, const vn_cliptext::Tvn_landing& landing = {}) {
    vn_cliptext::Tvn_clipReader reader(text);
    reader.readTag();
    return read(reader, landing);
}

// A read cut to a landing keeps the top-left corner of the whole block.
template <typename Block, typename Cells, typename Read>
void checkCorner(const std::string& text, const Block& whole, std::int32_t Block::*lines, Cells Block::*cells,
                 Read read) {
    const vn_cliptext::Tvn_landing landing{static_cast<std::int64_t>(text.size() % 5),
                                           static_cast<std::int64_t>(text.size() % 7)};
    const Block corner = readText(text, read, landing);
    if (corner.columns != std::min<std::int64_t>(whole.columns, landing.columns) ||
        corner.*lines != std::min<std::int64_t>(whole.*lines, landing.lines))
        __builtin_trap();
    std::size_t i = 0;
    for (std::int32_t line = 0; line < corner.*lines; ++line)
        for (std::int32_t column = 0; column < corner.columns; ++column) {
            const auto& kept = (corner.*cells)[i++];
            const auto& full = (whole.*cells)[static_cast<std::size_t>(line) * whole.columns + column];
            if (!same(kept, full))
                __builtin_trap();
        }
}

void roundTrip(const std::string& text) {
    vn_cliptext::Tvn_clipReader reader(text);
    const std::string tag = reader.readTag();
    if (tag == "PATT") {
        const vn_cliptext::Tvn_pattBlock block = vn_cliptext::readPattBody(reader);
        const vn_cliptext::Tvn_pattBlock again =
            readText(vn_cliptext::pattText(block), vn_cliptext::readPattBody);
        if (again.columns != block.columns || again.rows != block.rows || again.values != block.values)
            __builtin_trap();
        checkCorner(text, block, &vn_cliptext::Tvn_pattBlock::rows, &vn_cliptext::Tvn_pattBlock::values,
                    vn_cliptext::readPattBody);
    } else if (tag == "SEQU") {
        const vn_cliptext::Tvn_sequBlock block = vn_cliptext::readSequBody(reader);
        if (!same(readText(vn_cliptext::sequText(block), vn_cliptext::readSequBody), block))
            __builtin_trap();
        checkCorner(text, block, &vn_cliptext::Tvn_sequBlock::ticks, &vn_cliptext::Tvn_sequBlock::cells,
                    vn_cliptext::readSequBody);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        roundTrip(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Evn_error&) {
        // refused as a paste refuses it
    }
    return 0;
}

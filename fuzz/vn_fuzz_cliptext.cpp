// Fuzzes the clipboard texts: any text is read as a PATT or SEQU block or
// refused with the engine's errors, and a block that was read is written back
// to a text that reads as the same block.
#include "vn_cliptext.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool same(const vn_cliptext::Tvn_sequBlock& a, const vn_cliptext::Tvn_sequBlock& b) {
    if (a.columns != b.columns || a.ticks != b.ticks || a.cells.size() != b.cells.size())
        return false;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        const vn_cliptext::Tvn_sequCell& x = a.cells[i];
        const vn_cliptext::Tvn_sequCell& y = b.cells[i];
        if (x.event != y.event ||
            (x.event && (x.pattern != y.pattern || x.offset != y.offset || x.speed16 != y.speed16)))
            return false;
    }
    return true;
}

template <typename Read>
auto readText(const std::string& text, Read read) {
    vn_cliptext::Tvn_clipReader reader(text);
    reader.readTag();
    return read(reader);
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
    } else if (tag == "SEQU") {
        const vn_cliptext::Tvn_sequBlock block = vn_cliptext::readSequBody(reader);
        if (!same(readText(vn_cliptext::sequText(block), vn_cliptext::readSequBody), block))
            __builtin_trap();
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

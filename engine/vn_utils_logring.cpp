// The log ring: the lines of the threads that must not wait, in a bounded queue.
#include "vn_utils.h"

#include <algorithm>

namespace vn_utils {

// The filler writes straight into the queue's slot, so no allocation happens. The limit lets
// reports fill all LINES, while other kinds stop at LINES - REPORT_SLOTS, which is 224 of 256.
bool TlogRing::push(std::uint8_t level, std::string_view text, Kind kind) noexcept {
    const bool pushed = lines_.pushWith(
        [level, text, kind](Line& line) noexcept {
            line.level = level;
            line.kind = kind;
            line.length = static_cast<std::uint32_t>(std::min(text.size(), LINE_SIZE));
            std::copy_n(text.data(), line.length, line.text.data());
        },
        kind == Kind::report ? LINES : LINES - REPORT_SLOTS);
    if (!pushed)
        dropped_.fetch_add(1, std::memory_order_relaxed);
    return pushed;
}

bool TlogRing::pop(std::uint8_t& level, std::string& text) {
    Kind kind = Kind::line;
    return pop(level, text, kind);
}

bool TlogRing::pop(std::uint8_t& level, std::string& text, Kind& kind) {
    // Only the one reader may call this, because assigning the text may allocate.
    return lines_.popWith([&](const Line& line) {
        text.assign(line.text.data(), line.length);
        level = line.level;
        kind = line.kind;
    });
}

std::uint64_t TlogRing::takeDropped() noexcept {
    // The count is read and reset in one step, so a drop counted between the read and the reset is
    // not lost.
    return dropped_.exchange(0, std::memory_order_relaxed);
}

} // namespace vn_utils

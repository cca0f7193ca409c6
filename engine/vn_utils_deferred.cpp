// Log lines and printed text kept while a thread holds the song's lock, put
// once it is released, and messages held for one report.
#include "vn_held_messages.h"
#include "vn_utils.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct KeptLine {
    std::uint8_t level;
    bool printed; // text for standard output, not a log line
    std::string text;
};

thread_local int deferredDepth = 0;
// Plain counter: a thread that keeps nothing (the driver's) never touches the list.
thread_local std::size_t keptCount = 0;
thread_local std::vector<KeptLine> keptLines;

bool keep(std::uint8_t level, bool printed, std::string_view text) {
    if (deferredDepth == 0 || vn_utils::onRealtimeThread())
        return false;
    keptLines.push_back({level, printed, std::string(text)});
    ++keptCount;
    return true;
}

thread_local vn_utils::HeldMessages* heldMessages = nullptr;

} // namespace

namespace vn_utils {

DeferredLines::DeferredLines() noexcept {
    ++deferredDepth;
}

DeferredLines::~DeferredLines() {
    if (--deferredDepth > 0 || keptCount == 0)
        return;
    std::vector<KeptLine> lines;
    lines.swap(keptLines);
    keptCount = 0;
    for (const KeptLine& line : lines) {
        if (line.printed) {
            try {
                printOut(line.text);
            } catch (...) {
                // Standard output that fails has lost its text.
            }
        } else {
            putFromAnyThread(line.level, line.text);
        }
    }
}

bool deferLine(std::uint8_t level, std::string_view text) {
    return keep(level, false, text);
}

bool deferPrint(std::string_view text) {
    return keep(0, true, text);
}

HeldMessages::HeldMessages() noexcept : outer_(heldMessages) {
    heldMessages = this;
}

HeldMessages::~HeldMessages() {
    heldMessages = outer_;
}

std::uint8_t HeldMessages::hold(std::uint8_t level, std::string_view text) {
    HeldMessages* held = heldMessages;
    if (level < 60 || !held || onRealtimeThread())
        return level;
    ++held->count_;
    held->level_ = std::max(held->level_, level);
    if (held->first_.size() < KEPT &&
        std::find(held->first_.begin(), held->first_.end(), text) == held->first_.end())
        held->first_.emplace_back(text);
    return DETAIL_LEVEL;
}

} // namespace vn_utils

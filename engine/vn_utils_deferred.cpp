// Log lines kept while a thread holds the song's lock, put once it is released,
// and messages held for one report.
#include "vn_held_messages.h"
#include "vn_utils.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Nesting count per thread: only the outermost DeferredLines puts the kept lines.
thread_local int deferredDepth = 0;
thread_local std::vector<std::pair<std::uint8_t, std::string>> deferredLines;
thread_local vn_utils::HeldMessages* heldMessages = nullptr;

} // namespace

namespace vn_utils {

DeferredLines::DeferredLines() noexcept {
    ++deferredDepth;
}

DeferredLines::~DeferredLines() {
    if (--deferredDepth > 0)
        return;
    std::vector<std::pair<std::uint8_t, std::string>> lines;
    // The list is swapped out first, so it is empty again before the puts below. With the depth
    // back at 0, those puts go straight out in the order they were kept.
    lines.swap(deferredLines);
    for (const auto& [level, text] : lines)
        putFromAnyThread(level, text);
}

bool deferLine(std::uint8_t level, std::string_view text) {
    if (deferredDepth == 0 || onRealtimeThread())
        return false;
    deferredLines.emplace_back(level, std::string(text));
    return true;
}

// Holders form a stack per thread. Each remembers the holder it replaces and restores it when
// destroyed, so they must end in the reverse order of their creation.
HeldMessages::HeldMessages() noexcept : outer_(heldMessages) {
    heldMessages = this;
}

HeldMessages::~HeldMessages() {
    heldMessages = outer_;
}

std::uint8_t HeldMessages::hold(std::uint8_t level, std::string_view text) {
    HeldMessages* held = heldMessages;
    // Lines below 60, and lines on threads with no holder or on real-time threads, keep their own
    // level.
    if (level < 60 || !held || onRealtimeThread())
        return level;
    ++held->count_;
    held->level_ = std::max(held->level_, level);
    // At most KEPT distinct texts are kept, in the order they were first seen. count_ still counts
    // every held message, repeats included.
    if (held->first_.size() < KEPT &&
        std::find(held->first_.begin(), held->first_.end(), text) == held->first_.end())
        held->first_.emplace_back(text);
    return DETAIL_LEVEL;
}

} // namespace vn_utils

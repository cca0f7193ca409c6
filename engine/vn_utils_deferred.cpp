// Log lines kept while a thread holds the song's lock, put once it is released.
#include "vn_utils.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

thread_local int deferredDepth = 0;
thread_local std::vector<std::pair<std::uint8_t, std::string>> deferredLines;

} // namespace

namespace vn_utils {

DeferredLines::DeferredLines() noexcept {
    ++deferredDepth;
}

DeferredLines::~DeferredLines() {
    if (--deferredDepth > 0)
        return;
    std::vector<std::pair<std::uint8_t, std::string>> lines;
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

} // namespace vn_utils

// Messages held for one report: while one is open on a thread (not a real-time
// one), the messages of level 60 and up that the thread puts (vn_utils::put)
// are logged at DETAIL_LEVEL instead and counted, the first few texts kept, so
// that an operation that meets many faults can report them in one message. The
// innermost open one holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vn_utils {

class HeldMessages {
public:
    static constexpr std::uint8_t DETAIL_LEVEL = 20;
    // Distinct texts kept.
    static constexpr std::size_t KEPT = 3;

    HeldMessages() noexcept;
    ~HeldMessages();
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    std::size_t count() const { return count_; }
    // The highest level held (0 when none).
    std::uint8_t level() const { return level_; }
    // The first KEPT distinct texts, in the order they came.
    const std::vector<std::string>& first() const { return first_; }
    // Takes the message when one is open on this thread and the level is 60 or
    // more; returns the level to log it at.
    static std::uint8_t hold(std::uint8_t level, std::string_view text);

private:
    HeldMessages* outer_;
    std::size_t count_ = 0;
    std::uint8_t level_ = 0;
    std::vector<std::string> first_;
};

} // namespace vn_utils

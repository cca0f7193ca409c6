// A delay line: a circular buffer whose memory is taken once, by allocate(),
// outside the audio path.
#pragma once

#include "vn_dsp.h"

#include <cstddef>
#include <vector>

namespace vn_dsp {

class DelayLine {
public:
    // Room for delays of up to longest frames; clears the line.
    void allocate(int longest) {
        std::size_t size = 2;
        while (size < static_cast<std::size_t>(std::max(longest, 1)) + 2)
            size *= 2;
        buffer_.assign(size, 0.0f);
        mask_ = size - 1;
        position_ = 0;
    }

    void clear() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

    // Longest delay that read() serves.
    int longest() const { return buffer_.empty() ? 0 : static_cast<int>(mask_) - 1; }

    void write(float value) {
        if (buffer_.empty())
            return;
        buffer_[position_] = value;
        position_ = (position_ + 1) & mask_;
    }

    // The value written delay writes ago (1 = the latest); held to 1..longest().
    float read(int delay) const {
        if (buffer_.empty())
            return 0.0f;
        delay = std::clamp(delay, 1, longest());
        return buffer_[(position_ - static_cast<std::size_t>(delay)) & mask_];
    }

    // Linear interpolation between whole delays.
    float readFractional(float delay) const {
        if (longest() < 3)
            return read(1);
        const float held = std::clamp(delay, 1.0f, static_cast<float>(longest() - 1));
        const int whole = static_cast<int>(held);
        const float fraction = held - static_cast<float>(whole);
        return read(whole) + (read(whole + 1) - read(whole)) * fraction;
    }

private:
    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    std::size_t position_ = 0;
};

} // namespace vn_dsp

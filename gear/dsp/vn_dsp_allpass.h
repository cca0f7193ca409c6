// A Schroeder all-pass diffuser as the classic reverberators use it: a ring
// exactly its delay long, fed back by gain. The memory is taken by allocate(),
// outside the audio path.
#pragma once

#include "vn_dsp.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vn_dsp {

class Allpass {
public:
    float gain = 0.5f;

    // A delay of frames frames (at least 1); clears the state.
    void allocate(int frames) {
        buffer_.assign(static_cast<std::size_t>(std::max(frames, 1)), 0.0f);
        index_ = 0;
    }

    void clear() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

    float process(float input) {
        if (buffer_.empty())
            return -input;
        const float delayed = buffer_[index_];
        buffer_[index_] = flush(input + delayed * gain);
        if (++index_ >= buffer_.size())
            index_ = 0;
        return delayed - input;
    }

    // count samples in place, the same as process() one by one. Up to the delay
    // and the ring's end, every value read was written before the run, so a run
    // has no recursion and is worked as a whole.
    VN_DSP_HOT_LOOP void processBlock(float* samples, int count) {
        if (buffer_.empty())
            return;
        const float loop = gain;
        for (int done = 0; done < count;) {
            const int run =
                static_cast<int>(std::min(static_cast<std::size_t>(count - done), buffer_.size() - index_));
            float* __restrict ring = buffer_.data() + index_;
            float* __restrict values = samples + done;
            for (int i = 0; i < run; ++i) {
                const float delayed = ring[i];
                const float input = values[i];
                ring[i] = flush(input + delayed * loop);
                values[i] = delayed - input;
            }
            index_ += static_cast<std::size_t>(run);
            if (index_ >= buffer_.size())
                index_ = 0;
            done += run;
        }
    }

private:
    std::vector<float> buffer_;
    std::size_t index_ = 0;
};

} // namespace vn_dsp

// The reverb's sixteen feedback comb filters (eight per side) with a low-pass in
// their loops, run side by side: one lane each, so that the latency of each
// comb's feedback hides behind the others'. All combs share one ring of
// sixteen-float rows; a comb of delay d writes its new value d rows ahead, so
// each frame reads one whole row. The arithmetic per comb is that of a comb
// run alone, bit for bit.
#pragma once

#include "vn_dsp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <vector>

namespace vn_dsp {

struct CombBank {
    static constexpr int LANES = 16;
    using Lanes = float __attribute__((vector_size(LANES * sizeof(float))));

    std::array<int, LANES> delay{}; // frames, at least 1; lanes 0-7 left, 8-15 right
    float feedback = 0.0f;
    float damp = 0.0f;

    // Sizes the ring for delays up to longest frames and clears the state.
    void allocate(int longest) {
        rows_ = std::bit_ceil(static_cast<std::size_t>(std::max(longest, 1)) + 1);
        ring_.assign(rows_ * LANES, 0.0f);
        position_ = 0;
        store_ = Lanes{};
    }

    void clear() {
        std::fill(ring_.begin(), ring_.end(), 0.0f);
        store_ = Lanes{};
    }

    // io holds frames stereo frames of input; each side's frame becomes the sum
    // of its eight combs' outputs.
    VN_DSP_HOT_LOOP void process(float* io, int frames) {
        const std::size_t mask = rows_ - 1;
        const Lanes keep = Lanes{} + (1.0f - damp);
        const Lanes decay = Lanes{} + damp;
        const Lanes loop = Lanes{} + feedback;
        const Lanes tiny = Lanes{} + TINY;
        float* ring = ring_.data();
        for (int i = 0; i < frames; ++i) {
            Lanes output;
            __builtin_memcpy(&output, ring + position_ * LANES, sizeof output);
            Lanes input;
            for (int lane = 0; lane < LANES; ++lane)
                input[lane] = io[2 * i + lane / (LANES / 2)];
            // flush() per lane: magnitudes below TINY become 0.
            Lanes store = output * keep + store_ * decay;
            store = (store < 0.0f ? -store : store) < tiny ? Lanes{} : store;
            store_ = store;
            Lanes written = input + store * loop;
            written = (written < 0.0f ? -written : written) < tiny ? Lanes{} : written;
            for (int lane = 0; lane < LANES; ++lane)
                ring[((position_ + static_cast<std::size_t>(delay[lane])) & mask) * LANES + lane] =
                    written[lane];
            position_ = (position_ + 1) & mask;
            float left = 0.0f;
            float right = 0.0f;
            for (int lane = 0; lane < LANES / 2; ++lane) {
                left += output[lane];
                right += output[LANES / 2 + lane];
            }
            io[2 * i] = left;
            io[2 * i + 1] = right;
        }
    }

private:
    std::vector<float> ring_;
    std::size_t rows_ = 1;
    std::size_t position_ = 0;
    Lanes store_{};
};

} // namespace vn_dsp

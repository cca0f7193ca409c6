// The reverb's sixteen feedback comb filters (eight per side) with a low-pass in
// their loops. Each comb has its own ring, exactly its delay long, so its reads
// and writes run through memory in order. A block is worked in steps that end
// before any ring wraps, so no step is longer than a delay: a step's outputs
// were all written before it and are read at once, and only the damping
// low-pass is a recursion. That runs for the sixteen combs side by side, one
// lane each (the step's values turned from per comb to per frame and back), so
// that the latency of each comb's feedback hides behind the others'. The
// arithmetic per comb is that of a comb run alone, bit for bit.
#pragma once

#include "vn_dsp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vn_dsp {

class CombBank {
public:
    static constexpr int LANES = 16;
    static constexpr int SIDE = LANES / 2;
    // Frames per step at most.
    static constexpr int STEP = 64;

    float feedback = 0.0f;
    float damp = 0.0f;

    // Sizes each comb's ring for its delay in frames (held to at least 1; lanes
    // 0-7 are the left side's, 8-15 the right's) and clears the state.
    void allocate(const std::array<int, LANES>& delays) {
        std::size_t total = 0;
        for (int lane = 0; lane < LANES; ++lane) {
            delay_[lane] = std::max(delays[lane], 1);
            start_[lane] = total;
            total += static_cast<std::size_t>(delay_[lane]);
        }
        memory_.assign(total, 0.0f);
        clear();
    }

    void clear() {
        std::fill(memory_.begin(), memory_.end(), 0.0f);
        index_.fill(0);
        store_.fill(0.0f);
    }

    // left and right hold frames frames of input of each side's combs; each
    // becomes the sum of its side's comb outputs.
    VN_DSP_HOT_LOOP void process(float* left, float* right, int frames) {
        if (memory_.empty())
            return;
        for (int done = 0; done < frames;) {
            // A step ends before any ring wraps; then it is no longer than any delay.
            int count = std::min(frames - done, STEP);
            for (int lane = 0; lane < LANES; ++lane)
                count = std::min(count, delay_[lane] - index_[lane]);
            step(left + done, right + done, count);
            done += count;
        }
    }

private:
    using Quad = float __attribute__((vector_size(4 * sizeof(float))));
    static constexpr int QUADS = LANES / 4;

    static Quad load(const float* values) {
        Quad quad;
        std::memcpy(&quad, values, sizeof quad);
        return quad;
    }

    static void save(float* values, Quad quad) { std::memcpy(values, &quad, sizeof quad); }

    // flush() per lane: magnitudes below TINY become 0.
    static Quad flush(Quad quad) {
        using Bits = std::int32_t __attribute__((vector_size(sizeof(Quad))));
        const Bits bits = std::bit_cast<Bits>(quad);
        const Quad magnitude = std::bit_cast<Quad>(bits & 0x7fffffff);
        return std::bit_cast<Quad>(bits & ~(magnitude < TINY));
    }

    // Turns four rows of four into four columns.
    static void transpose(Quad& a, Quad& b, Quad& c, Quad& d) {
        const Quad ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const Quad ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        const Quad cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        const Quad cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
        b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
        c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
        d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
    }

    // count frames, before any ring wraps. Inlined, so that it is built for
    // the instruction set process() is built for.
    [[gnu::always_inline]] void step(float* left, float* right, int count) {
        float* rings[LANES];
        for (int lane = 0; lane < LANES; ++lane)
            rings[lane] = memory_.data() + start_[lane] + index_[lane];
        // The outputs per frame, and each side's sum, added lane by lane.
        const int whole = count & ~3;
        for (int i = 0; i < whole; i += 4) {
            for (int side = 0; side < 2; ++side) {
                Quad sum = Quad{};
                for (int first = side * SIDE; first < (side + 1) * SIDE; first += 4) {
                    Quad q[4];
                    for (int k = 0; k < 4; ++k) {
                        q[k] = load(rings[first + k] + i);
                        sum += q[k];
                    }
                    transpose(q[0], q[1], q[2], q[3]);
                    for (int k = 0; k < 4; ++k)
                        save(&frames_[i + k][first], q[k]);
                }
                save(&sums_[side][i], sum);
            }
        }
        for (int i = whole; i < count; ++i) {
            for (int side = 0; side < 2; ++side) {
                float sum = 0.0f;
                for (int lane = side * SIDE; lane < (side + 1) * SIDE; ++lane) {
                    frames_[i][lane] = rings[lane][i];
                    sum += rings[lane][i];
                }
                sums_[side][i] = sum;
            }
        }
        // The damping low-pass and what each comb takes in, in place.
        const Quad keep = Quad{} + (1.0f - damp);
        const Quad decay = Quad{} + damp;
        const Quad loop = Quad{} + feedback;
        Quad store[QUADS];
        for (int k = 0; k < QUADS; ++k)
            store[k] = load(&store_[4 * k]);
        for (int i = 0; i < count; ++i) {
            const Quad input[2] = {Quad{} + left[i], Quad{} + right[i]};
            for (int k = 0; k < QUADS; ++k) {
                store[k] = flush(load(&frames_[i][4 * k]) * keep + store[k] * decay);
                save(&frames_[i][4 * k], flush(input[k / (QUADS / 2)] + store[k] * loop));
            }
        }
        for (int k = 0; k < QUADS; ++k)
            save(&store_[4 * k], store[k]);
        std::copy(sums_[0], sums_[0] + count, left);
        std::copy(sums_[1], sums_[1] + count, right);
        // What each comb takes in, back into its ring.
        for (int i = 0; i < whole; i += 4) {
            for (int first = 0; first < LANES; first += 4) {
                Quad q[4];
                for (int k = 0; k < 4; ++k)
                    q[k] = load(&frames_[i + k][first]);
                transpose(q[0], q[1], q[2], q[3]);
                for (int k = 0; k < 4; ++k)
                    save(rings[first + k] + i, q[k]);
            }
        }
        for (int i = whole; i < count; ++i)
            for (int lane = 0; lane < LANES; ++lane)
                rings[lane][i] = frames_[i][lane];
        for (int lane = 0; lane < LANES; ++lane) {
            index_[lane] += count;
            if (index_[lane] == delay_[lane])
                index_[lane] = 0;
        }
    }

    std::vector<float> memory_; // the rings one after another
    std::array<int, LANES> delay_{};
    std::array<std::size_t, LANES> start_{};
    std::array<int, LANES> index_{};
    std::array<float, LANES> store_{};
    // A step's comb values per frame, and each side's sum of outputs.
    alignas(64) float frames_[STEP][LANES] = {};
    alignas(64) float sums_[2][STEP] = {};
};

} // namespace vn_dsp

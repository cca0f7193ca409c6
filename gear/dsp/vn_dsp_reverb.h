// A stereo reverberator after the classic Schroeder-Moorer design as popularised
// by Freeverb: per channel eight parallel feedback comb filters with a low-pass
// in their loops (the damping), followed by four series all-pass diffusers; the
// right channel's delays are a few frames longer, which decorrelates the sides.
// The sides may share their input (the classic mono-in design) or keep apart.
// The sixteen combs run side by side (vn_dsp::CombBank); blocks are worked a
// piece at a time, each side's signal kept in its own line. The memory is taken
// by allocate(), outside the audio path.
#pragma once

#include "vn_dsp.h"
#include "vn_dsp_allpass.h"
#include "vn_dsp_comb_bank.h"

#include <algorithm>
#include <array>

namespace vn_dsp {

class Reverb {
public:
    static constexpr int COMBS = 8;
    static constexpr int ALLPASSES = 4;

    // Delays for 44100 frames per second, scaled to the rate in allocate().
    static constexpr std::array<int, COMBS> COMB_TUNING = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr std::array<int, ALLPASSES> ALLPASS_TUNING = {556, 441, 341, 225};
    static constexpr int STEREO_SPREAD = 23;

    // Sizes every delay for rate frames per second (scaled by size, 0.5..2) and
    // clears the state.
    void allocate(double rate, double size = 1.0) {
        const double scale = (rate > 0.0 ? rate : 44100.0) / 44100.0 * std::clamp(size, 0.5, 2.0);
        auto frames = [scale](int tuning) { return std::max(1, static_cast<int>(tuning * scale)); };
        std::array<int, CombBank::LANES> delays{};
        for (int side = 0; side < 2; ++side) {
            const int spread = side * STEREO_SPREAD;
            for (int i = 0; i < COMBS; ++i)
                delays[side * COMBS + i] = frames(COMB_TUNING[i] + spread);
            for (int i = 0; i < ALLPASSES; ++i)
                allpasses_[side][i].allocate(frames(ALLPASS_TUNING[i] + spread));
        }
        combs_.allocate(delays);
        update();
    }

    void clear() {
        combs_.clear();
        for (auto& side : allpasses_)
            for (Allpass& allpass : side)
                allpass.clear();
    }

    // Room size 0..1: how long the tail rings.
    void setRoomSize(double size) {
        roomSize_ = std::clamp(size, 0.0, 1.0);
        update();
    }
    // Damping 0..1: how fast high frequencies die away.
    void setDamping(double damping) {
        damping_ = std::clamp(damping, 0.0, 1.0);
        update();
    }
    // Width 0..1: 0 sums the two sides, 1 keeps them apart.
    void setWidth(double width) { width_ = static_cast<float>(std::clamp(width, 0.0, 1.0)); }
    // Diffusion 0..1: the all-pass gain (0.5 is the classic value).
    void setDiffusion(double diffusion) {
        const float gain = static_cast<float>(0.25 + 0.45 * std::clamp(diffusion, 0.0, 1.0));
        for (auto& side : allpasses_)
            for (Allpass& allpass : side)
                allpass.gain = gain;
    }

    // Cross-feed 0..1: 1 feeds both sides the sum of the inputs (the classic
    // design), 0 keeps each side's input to its own side (a true stereo reverb).
    void setCrossFeed(double amount) { crossFeed_ = static_cast<float>(std::clamp(amount, 0.0, 1.0)); }

    // One frame of the wet signal (about the level of the input).
    void process(float left, float right, float& wetLeft, float& wetRight) {
        const float in[2] = {left, right};
        float wet[2];
        processBlock(in, wet, 1);
        wetLeft = wet[0];
        wetRight = wet[1];
    }

    // frames frames of the wet signal for stereo interleaved input; in and wet
    // may be the same buffer. The same result as frame by frame.
    void processBlock(const float* in, float* wet, int frames) {
        const float own = (2.0f - crossFeed_) * INPUT_GAIN;
        const float other = crossFeed_ * INPUT_GAIN;
        const float direct = OUTPUT_GAIN * (0.5f + 0.5f * width_);
        const float crossed = OUTPUT_GAIN * (0.5f - 0.5f * width_);
        float left[PIECE];
        float right[PIECE];
        for (int done = 0; done < frames; done += PIECE) {
            const int count = std::min(frames - done, PIECE);
            const float* source = in + 2 * done;
            for (int i = 0; i < count; ++i) {
                left[i] = source[2 * i] * own + source[2 * i + 1] * other;
                right[i] = source[2 * i + 1] * own + source[2 * i] * other;
            }
            combs_.process(left, right, count);
            for (Allpass& allpass : allpasses_[0])
                allpass.processBlock(left, count);
            for (Allpass& allpass : allpasses_[1])
                allpass.processBlock(right, count);
            float* target = wet + 2 * done;
            for (int i = 0; i < count; ++i) {
                target[2 * i] = left[i] * direct + right[i] * crossed;
                target[2 * i + 1] = right[i] * direct + left[i] * crossed;
            }
        }
    }

private:
    static constexpr float INPUT_GAIN = 0.015f;
    static constexpr float OUTPUT_GAIN = 3.0f;
    // Frames worked at a time.
    static constexpr int PIECE = 256;

    void update() {
        const float feedback = static_cast<float>(0.7 + 0.28 * roomSize_);
        const float damp = static_cast<float>(0.4 * damping_);
        combs_.feedback = feedback;
        combs_.damp = damp;
    }

    CombBank combs_;
    std::array<std::array<Allpass, ALLPASSES>, 2> allpasses_{};
    double roomSize_ = 0.5;
    double damping_ = 0.5;
    float width_ = 1.0f;
    float crossFeed_ = 1.0f;
};

} // namespace vn_dsp

// What the Gear machines share beyond the DSP pieces: the host's sample rate and
// tick length read from the master info, value descriptions, and the stereo
// input of effects that mix their inputs themselves.
#pragma once

#include "MachineInterface.h"
#include "dsp/vn_dsp.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace vn_gear {

// The host writes the master info on its own thread; read its fields atomically.
inline int masterField(int& field) {
    return std::atomic_ref<int>(field).load(std::memory_order_relaxed);
}

// Frames per second of the song; 44100 when the host gives no usable rate.
inline int sampleRate(CMasterInfo* info) {
    const int rate = info ? masterField(info->SamplesPerSec) : 0;
    return rate >= 8000 && rate <= 768000 ? rate : 44100;
}

// Frames per tick of the song; at least 1.
inline int samplesPerTick(CMasterInfo* info) {
    const int frames = info ? masterField(info->SamplesPerTick) : 0;
    return std::max(frames, 1);
}

// A text that DescribeValue returns; valid until the next description.
class Description {
public:
    const char* operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text_, sizeof text_, format, arguments);
        va_end(arguments);
        return text_;
    }
    char (&buffer())[64] { return text_; }

private:
    char text_[64] = {};
};

// The stereo input of an effect that mixes its inputs itself
// (MIF_DOES_INPUT_MIXING): the host hands every incoming block to Input, and the
// effect takes the mix once per work call.
class StereoInput : public CMachineInterfaceEx {
public:
    void Input(float* samples, int frames, float amplitude) override {
        if (!samples || frames <= 0)
            return;
        const int n = std::min(frames, MAX_BUFFER_LENGTH);
        if (!received_) {
            for (int i = 0; i < 2 * n; ++i)
                mix_[i] = samples[i] * amplitude;
            std::fill(mix_ + 2 * n, mix_ + 2 * MAX_BUFFER_LENGTH, 0.0f);
            received_ = true;
        } else {
            for (int i = 0; i < 2 * n; ++i)
                mix_[i] += samples[i] * amplitude;
        }
    }

    // This block's mix of frames stereo frames (silence when nothing came) and
    // the start of the next block.
    const float* take(int frames) {
        if (!received_)
            std::fill(mix_, mix_ + 2 * std::clamp(frames, 0, MAX_BUFFER_LENGTH), 0.0f);
        received_ = false;
        return mix_;
    }

private:
    float mix_[2 * MAX_BUFFER_LENGTH] = {};
    bool received_ = false;
};

} // namespace vn_gear

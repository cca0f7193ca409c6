// Small helpers shared by the DSP pieces and the machines: denormal flushing,
// note pitches, decibels and output limiting on the 16-bit sample scale.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

// The hot loops of the Gear machines are built for the best instruction set the
// processor has, chosen at run time; FMA stays off, so results do not change.
// Not under ThreadSanitizer: the chooser runs while the library is loaded,
// before the sanitizer's run-time is ready for its instrumented code.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VN_DSP_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define VN_DSP_HOT_LOOP
#endif

namespace vn_dsp {

inline constexpr double PI = 3.14159265358979323846;
// Full scale of the machines' samples.
inline constexpr float FULL_SCALE = 32767.0f;
// Below this a state variable counts as zero (keeps denormals out of feedback paths).
inline constexpr float TINY = 1e-12f;
// Peak below which a block on the 16-bit scale counts as silent (a quarter of one step).
inline constexpr float SILENCE = 0.25f;

inline float flush(float value) {
    return std::fabs(value) < TINY ? 0.0f : value;
}

inline double flush(double value) {
    return std::fabs(value) < 1e-30 ? 0.0 : value;
}

// A note value of the machine interface (octave * 16 + semitone + 1): whether it
// names a playable note.
inline bool isNote(int value) {
    const int semitone = value & 15;
    return value >= 1 && value <= 16 * 9 + 12 && semitone >= 1 && semitone <= 12;
}

// Semitones from C-0 of a note value (C-0 = 0, A-4 = 57).
inline int noteSemitones(int value) {
    return (value >> 4) * 12 + (value & 15) - 1;
}

// Frequency of a pitch in semitones from C-0, A-4 (57) being 440 Hz.
inline double semitoneFrequency(double semitones) {
    return 440.0 * std::exp2((semitones - 57.0) / 12.0);
}

inline double noteFrequency(int value) {
    return semitoneFrequency(noteSemitones(value));
}

// "C-4", "C#4", ... for notes; "off" for the note-off value; "" otherwise.
inline const char* noteName(int value, char (&text)[8]) {
    static constexpr const char* NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                              "F#", "G-", "G#", "A-", "A#", "B-"};
    if (value == 255)
        std::snprintf(text, sizeof text, "off");
    else if (isNote(value))
        std::snprintf(text, sizeof text, "%s%d", NAMES[(value & 15) - 1], value >> 4);
    else
        text[0] = 0;
    return text;
}

inline float decibelsToGain(float decibels) {
    return std::pow(10.0f, decibels / 20.0f);
}

inline float gainToDecibels(float gain) {
    return 20.0f * std::log10(gain);
}

// Writes "-6.0 dB" (or "-inf dB" for no gain) into text.
template <std::size_t N>
const char* describeGain(float gain, char (&text)[N]) {
    if (!(gain > 0.00001f))
        std::snprintf(text, N, "-inf dB");
    else
        std::snprintf(text, N, "%.1f dB", static_cast<double>(gainToDecibels(gain)));
    return text;
}

// Frequency of a 0..1 control on an exponential scale from low to high.
inline double exponentialScale(double position, double low, double high) {
    return low * std::pow(high / low, std::clamp(position, 0.0, 1.0));
}

// One frame of a glide: value moves by step toward target and stops there (step
// becomes 0). False when no glide runs.
inline bool glide(double& value, double& step, double target) {
    if (step == 0.0)
        return false;
    value += step;
    if ((step > 0.0 && value >= target) || (step < 0.0 && value <= target)) {
        value = target;
        step = 0.0;
    }
    return true;
}

// Result of finishing a block of output.
struct BlockLevel {
    float peak = 0.0f;   // largest magnitude after limiting
    bool broken = false; // a sample was not finite (replaced by 0)
};

// The largest magnitude of several: for magnitudes, the order of the bit
// patterns is that of the values, and an integer maximum vectorises.
class Peak {
public:
    void add(float magnitude) { bits_ = std::max(bits_, std::bit_cast<std::uint32_t>(magnitude)); }
    float value() const { return std::bit_cast<float>(bits_); }

private:
    std::uint32_t bits_ = 0;
};

inline bool isFiniteSample(float value) {
    return std::fabs(value) <= std::numeric_limits<float>::max();
}

// Holds count samples within the 16-bit scale, replaces values that are not
// finite by 0, and measures the block.
VN_DSP_HOT_LOOP inline BlockLevel finishBlock(float* samples, int count) {
    Peak peak;
    int broken = 0;
    for (int i = 0; i < count; ++i) {
        const float value = samples[i];
        const bool finite = isFiniteSample(value);
        broken |= !finite;
        const float limited = std::clamp(finite ? value : 0.0f, -FULL_SCALE, FULL_SCALE);
        samples[i] = limited;
        peak.add(std::fabs(limited));
    }
    return {peak.value(), broken != 0};
}

// Largest magnitude of count samples (values that are not finite count as full scale).
VN_DSP_HOT_LOOP inline float peakOf(const float* samples, int count) {
    Peak peak;
    for (int i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        peak.add(isFiniteSample(magnitude) ? magnitude : FULL_SCALE);
    }
    return peak.value();
}

// True when a finished block is audible; a silent one is left as exact zeros.
inline bool keepAudible(float* samples, int count, const BlockLevel& level) {
    if (level.peak < SILENCE) {
        std::fill(samples, samples + count, 0.0f);
        return false;
    }
    return true;
}

// Ends a generator's block of count samples: finishBlock(), then reset() when a
// sample was not finite. True when the block is audible (keepAudible()).
template <typename Reset>
bool endBlock(float* samples, int count, Reset&& reset) {
    const BlockLevel level = finishBlock(samples, count);
    if (level.broken)
        reset();
    return keepAudible(samples, count, level);
}

// Tells an effect with memory (delays, reverbs) when it has gone quiet: once its
// input has been silent and its output below the silence level for as long as
// its longest tail, it may clear its state and stop working until input comes.
class SilenceGate {
public:
    // Frames of silence in and out after which the effect sleeps.
    void setTail(int frames) { tail_ = std::max(frames, 1); }

    bool asleep() const { return asleep_; }
    void wake() {
        asleep_ = false;
        quietFrames_ = 0;
    }

    // The input gate of a block: measures the input; while asleep, silent input
    // leaves the output (outCount samples) silent and the block is skipped
    // (true), other input wakes the effect.
    bool skip(const float* in, int inCount, float* out, int outCount) {
        inputPeak_ = peakOf(in, inCount);
        if (!asleep_)
            return false;
        if (inputPeak_ < SILENCE) {
            std::fill(out, out + outCount, 0.0f);
            return true;
        }
        wake();
        return false;
    }

    // The block ending of an effect: endBlock() of count output samples over
    // frames frames, with reset() also when the effect falls asleep.
    template <typename Reset>
    bool end(float* out, int count, int frames, Reset&& reset) {
        const BlockLevel level = finishBlock(out, count);
        if (level.broken || update(inputPeak_, level.peak, frames))
            reset();
        return keepAudible(out, count, level);
    }

    // Records one block; true when the effect falls asleep with it.
    bool update(float inputPeak, float outputPeak, int frames) {
        if (inputPeak >= SILENCE || outputPeak >= SILENCE) {
            quietFrames_ = 0;
            return false;
        }
        quietFrames_ += frames;
        if (asleep_ || quietFrames_ < tail_)
            return false;
        asleep_ = true;
        return true;
    }

private:
    int tail_ = 1;
    int quietFrames_ = 0;
    float inputPeak_ = 0.0f;
    bool asleep_ = true;
};

// tanh within 0.025, for saturation inside filter loops: a rational curve that
// reaches ±1 at ±3 with zero slope, monotonic, and exact at 0.
inline float fastTanh(float x) {
    if (x >= 3.0f)
        return 1.0f;
    if (x <= -3.0f)
        return -1.0f;
    const float square = x * x;
    // Rounding may carry the curve a hair past ±1 just inside ±3.
    return std::clamp(x * (27.0f + square) / (27.0f + 9.0f * square), -1.0f, 1.0f);
}

// Leaves samples up to half scale alone and bends larger ones smoothly toward
// full scale, which they never pass.
inline float softLimit(float value) {
    constexpr float KNEE = FULL_SCALE / 2.0f;
    const float magnitude = std::fabs(value);
    if (!(magnitude > KNEE))
        return value;
    const float bent = KNEE + (FULL_SCALE - KNEE) * std::tanh((magnitude - KNEE) / (FULL_SCALE - KNEE));
    return value < 0.0f ? -bent : bent;
}

} // namespace vn_dsp

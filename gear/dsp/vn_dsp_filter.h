// Filters in the zero-delay-feedback (topology-preserving) form, which stay
// stable while their cutoff moves every sample: a one-pole, a state-variable
// filter and a four-pole ladder low-pass. Every state is flushed to zero when
// tiny, so that long silences do not run into denormal numbers.
#pragma once

#include "vn_dsp.h"

namespace vn_dsp {

// The prewarped integrator gain of a cutoff, held below the Nyquist frequency.
inline double integratorGain(double cutoff, double rate) {
    if (rate <= 0.0)
        return 0.0;
    const double limited = std::clamp(cutoff, 1.0, rate * 0.45);
    return std::tan(PI * limited / rate);
}

class OnePole {
public:
    void reset() { state_ = 0.0f; }
    void setCutoff(double cutoff, double rate) {
        const double g = integratorGain(cutoff, rate);
        gain_ = static_cast<float>(g / (1.0 + g));
    }
    float lowPass(float input) {
        const float v = (input - state_) * gain_;
        const float output = v + state_;
        state_ = flush(output + v);
        return output;
    }
    float highPass(float input) { return input - lowPass(input); }

private:
    float gain_ = 1.0f;
    float state_ = 0.0f;
};

class StateVariableFilter {
public:
    struct Outputs {
        float low, band, high;
    };

    void reset() { first_ = second_ = 0.0f; }

    // resonance 0..1 (1 is close to self-oscillation).
    void set(double cutoff, double resonance, double rate) {
        const double g = integratorGain(cutoff, rate);
        const double k = 2.0 - 1.96 * std::clamp(resonance, 0.0, 1.0);
        damping_ = static_cast<float>(k);
        a1_ = static_cast<float>(1.0 / (1.0 + g * (g + k)));
        a2_ = static_cast<float>(g) * a1_;
        a3_ = static_cast<float>(g) * a2_;
    }

    Outputs process(float input) {
        const float v3 = input - second_;
        const float v1 = a1_ * first_ + a2_ * v3;
        const float v2 = second_ + a2_ * first_ + a3_ * v3;
        first_ = flush(2.0f * v1 - first_);
        second_ = flush(2.0f * v2 - second_);
        return {v2, v1, input - damping_ * v1 - v2};
    }

private:
    float damping_ = 2.0f;
    float a1_ = 1.0f, a2_ = 0.0f, a3_ = 0.0f;
    float first_ = 0.0f, second_ = 0.0f;
};

// Four one-pole stages in a loop with resonant feedback (24 dB per octave), the
// feedback solved without delay. The loop's input is softly saturated, which
// keeps high resonance bounded and gives the classic growl. Input about -1..1.
class LadderFilter {
public:
    void reset() {
        for (float& state : states_)
            state = 0.0f;
    }

    // resonance 0..1 (1 self-oscillates).
    void set(double cutoff, double resonance, double rate) {
        const double g = integratorGain(cutoff, rate);
        stageGain_ = static_cast<float>(g / (1.0 + g));
        feedback_ = static_cast<float>(3.9 * std::clamp(resonance, 0.0, 1.0));
    }

    float process(float input) {
        const float G = stageGain_;
        const float beta = 1.0f - G;
        // The loop's output is G^4 * u + S, S being what the states contribute.
        const float s = beta * (G * G * G * states_[0] + G * G * states_[1] + G * states_[2] + states_[3]);
        const float G4 = G * G * G * G;
        float u = (input - feedback_ * s) / (1.0f + feedback_ * G4);
        u = fastTanh(u);
        for (float& state : states_) {
            const float v = (u - state) * G;
            const float y = v + state;
            state = flush(y + v);
            u = y;
        }
        // Make up some of the pass band that the feedback takes away.
        return u * (1.0f + 0.5f * feedback_);
    }

private:
    float stageGain_ = 0.0f;
    float feedback_ = 0.0f;
    float states_[4] = {};
};

} // namespace vn_dsp

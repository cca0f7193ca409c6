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
        const double G = g / (1.0 + g);
        const double feedback = 3.9 * std::clamp(resonance, 0.0, 1.0);
        // The loop's output is G^4 u + S, S = (1 - G) (G^3 s0 + G^2 s1 + G s2 + s3)
        // being what the states contribute, so u = (input - feedback S) / (1 + feedback G^4).
        const double scale = 1.0 / (1.0 + feedback * G * G * G * G);
        const double fromStates = feedback * (1.0 - G) * scale;
        stageGain_ = static_cast<float>(G);
        stageKeep_ = static_cast<float>(1.0 - G);
        inputScale_ = static_cast<float>(scale);
        stateWeights_[0] = static_cast<float>(fromStates * G * G * G);
        stateWeights_[1] = static_cast<float>(fromStates * G * G);
        stateWeights_[2] = static_cast<float>(fromStates * G);
        stateWeights_[3] = static_cast<float>(fromStates);
        makeUp_ = static_cast<float>(1.0 + 0.5 * feedback);
    }

    // The constants are folded in set(), which keeps the path from the last
    // state through the loop back to it short.
    float process(float input) {
        const float S = (stateWeights_[0] * states_[0] + stateWeights_[1] * states_[1]) +
                        (stateWeights_[2] * states_[2] + stateWeights_[3] * states_[3]);
        float u = fastTanh(input * inputScale_ - S);
        // Each stage: v = G (u - s), y = v + s, s' = y + v.
        for (float& state : states_) {
            const float y = stageGain_ * u + stageKeep_ * state;
            state = flush(y + y - state);
            u = y;
        }
        // Make up some of the pass band that the feedback takes away.
        return u * makeUp_;
    }

private:
    float stageGain_ = 0.0f;
    float stageKeep_ = 1.0f;
    float inputScale_ = 1.0f;
    float stateWeights_[4] = {};
    float makeUp_ = 1.0f;
    float states_[4] = {};
};

} // namespace vn_dsp

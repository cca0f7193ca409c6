// A band-limited oscillator: sawtooth and pulse waves with polyBLEP corrections
// at their steps, a triangle and a sine, each with a mean of zero. Output is
// within about -1..1 (a narrow pulse reaches nearly 2 on its short half).
#pragma once

#include "vn_dsp.h"

namespace vn_dsp {

enum class Waveform { saw, square, pulse, triangle, sine };

class Oscillator {
public:
    void reset(double phase = 0.0) { phase_ = phase - std::floor(phase); }

    // frequency in Hz at rate frames per second; held below half the rate.
    void setFrequency(double frequency, double rate) {
        increment_ = rate > 0.0 ? std::clamp(frequency / rate, 0.0, 0.45) : 0.0;
    }

    double increment() const { return increment_; }
    double phase() const { return phase_; }

    // The next sample; width is the pulse wave's duty cycle (0.05..0.95).
    float next(Waveform waveform, double width = 0.5) {
        const double t = phase_;
        const double dt = increment_;
        double value = 0.0;
        switch (waveform) {
        case Waveform::saw:
            value = 2.0 * t - 1.0 - polyBlep(t, dt);
            break;
        case Waveform::square:
            width = 0.5;
            [[fallthrough]];
        case Waveform::pulse: {
            width = std::clamp(width, 0.05, 0.95);
            value = t < width ? 1.0 : -1.0;
            value += polyBlep(t, dt);
            double falling = t - width;
            if (falling < 0.0)
                falling += 1.0;
            value -= polyBlep(falling, dt);
            // Unequal halves carry a mean of 2 width - 1: taken off, so that
            // the wave swings around zero at every width.
            value -= 2.0 * width - 1.0;
            break;
        }
        case Waveform::triangle:
            value = t < 0.5 ? 4.0 * t - 1.0 : 3.0 - 4.0 * t;
            break;
        case Waveform::sine:
            value = std::sin(2.0 * PI * t);
            break;
        }
        phase_ += dt;
        if (phase_ >= 1.0)
            phase_ -= 1.0;
        return static_cast<float>(value);
    }

private:
    // The band-limited step's residual around a discontinuity at phase 0.
    static double polyBlep(double t, double dt) {
        if (dt <= 0.0)
            return 0.0;
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt) {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    }

    double phase_ = 0.0;
    double increment_ = 0.0;
};

} // namespace vn_dsp

// An ADSR envelope: a linear attack, then exponential decay and release
// segments (each time is the time to fall by 60 dB). The level runs 0..1.
#pragma once

#include "vn_dsp.h"

namespace vn_dsp {

class Envelope {
public:
    enum class Stage { idle, attack, decay, sustain, release };

    // Level below which a release (or a decay to no sustain) ends.
    static constexpr float END_LEVEL = 1e-4f;

    void setRate(double rate) { rate_ = rate > 0.0 ? rate : 44100.0; }

    void setAttack(double seconds) { attackStep_ = static_cast<float>(1.0 / std::max(seconds * rate_, 1.0)); }
    void setDecay(double seconds) { decayFactor_ = fallFactor(seconds); }
    void setSustain(double level) { sustain_ = static_cast<float>(std::clamp(level, 0.0, 1.0)); }
    void setRelease(double seconds) { releaseFactor_ = fallFactor(seconds); }

    // Starts the attack from the current level (no click on a retrigger).
    void noteOn() { stage_ = Stage::attack; }
    void noteOff() {
        if (stage_ != Stage::idle)
            stage_ = Stage::release;
    }
    void reset() {
        stage_ = Stage::idle;
        level_ = 0.0f;
    }

    bool active() const { return stage_ != Stage::idle; }
    Stage stage() const { return stage_; }
    float level() const { return level_; }

    float next() {
        switch (stage_) {
        case Stage::idle:
            return 0.0f;
        case Stage::attack:
            level_ += attackStep_;
            if (level_ >= 1.0f) {
                level_ = 1.0f;
                stage_ = Stage::decay;
            }
            break;
        case Stage::decay:
            level_ = sustain_ + (level_ - sustain_) * decayFactor_;
            if (level_ - sustain_ < END_LEVEL) {
                level_ = sustain_;
                stage_ = sustain_ > 0.0f ? Stage::sustain : Stage::idle;
            }
            break;
        case Stage::sustain:
            level_ = sustain_;
            if (sustain_ <= 0.0f)
                stage_ = Stage::idle;
            break;
        case Stage::release:
            level_ *= releaseFactor_;
            if (level_ < END_LEVEL) {
                level_ = 0.0f;
                stage_ = Stage::idle;
            }
            break;
        }
        return level_;
    }

private:
    float fallFactor(double seconds) const {
        const double frames = std::max(seconds * rate_, 1.0);
        return static_cast<float>(std::exp(std::log(0.001) / frames));
    }

    double rate_ = 44100.0;
    Stage stage_ = Stage::idle;
    float level_ = 0.0f;
    float attackStep_ = 1.0f;
    float decayFactor_ = 0.0f;
    float sustain_ = 1.0f;
    float releaseFactor_ = 0.0f;
};

} // namespace vn_dsp

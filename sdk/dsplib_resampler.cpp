// dsplib's resampler: a sample played at any speed, read between its frames by
// the interpolation mode, scaled by the amplitude mode, added into the output or
// written over it.
#include "dsplib.h"

#include <algorithm>
#include <cstdint>

namespace {

// The sample's frames as floats, with the loop (or silence) past its end.
class Source {
public:
    // The loop counts only when LoopBegin lies inside the sample; any other value plays the sample
    // once.
    explicit Source(CResamplerParams const& params)
        : params_(params), looped_(params.LoopBegin >= 0 && params.LoopBegin < params.numSamples) {}

    float at(std::int64_t frame) const {
        const std::int64_t count = params_.numSamples;
        // Negative frames, read by the spline before frame 0, wrap to the end only for a loop
        // starting at frame 0; otherwise they are silent.
        if (frame < 0) {
            // A loop over the whole sample is taken as periodic.
            if (!looped_ || params_.LoopBegin != 0)
                return 0.0f;
            frame += count;
        }
        if (frame >= count) {
            if (!looped_)
                return 0.0f;
            const std::int64_t loop = count - params_.LoopBegin;
            // Frames past the end fold back into the loop: with 100 frames and LoopBegin 40, frame
            // 105 reads frame 45.
            frame = params_.LoopBegin + (frame - params_.LoopBegin) % loop;
        }
        if (params_.Flags & RSF_FLOAT)
            return static_cast<float const*>(params_.Samples)[frame];
        return static_cast<short const*>(params_.Samples)[frame];
    }

    // The value between frame and frame + 1 at fraction t (0 to 1).
    float value(std::int64_t frame, float t) const {
        switch (params_.Interpolation) {
        case RSI_NONE:
            return at(frame);
        case RSI_SPLINE: {
            const float p0 = at(frame - 1), p1 = at(frame), p2 = at(frame + 1), p3 = at(frame + 2);
            // Catmull-Rom form, which gives p1 at t = 0 and p2 at t = 1.
            return p1 + 0.5f * t *
                            (p2 - p0 +
                             t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
        }
        default:
            return at(frame) + (at(frame + 1) - at(frame)) * t;
        }
    }

private:
    CResamplerParams const& params_;
    bool looped_;
};

} // namespace

bool DSP_Resample(float* psamples, int numsamples, CResamplerState& state, CResamplerParams const& params) {
    if (!psamples || numsamples <= 0)
        return false;
    const bool add = (params.Flags & RSF_ADD) != 0;
    // A state with no sample to play is switched off here, so it writes silence or adds nothing
    // until it is started again.
    state.Active = state.Active && params.Samples && params.numSamples > 0;
    int played = 0;
    if (state.Active) {
        const bool constantStep = params.StepMode == RSS_CONSTANT;
        // With RSS_ONE the state's step is ignored and each output frame advances exactly one
        // source frame.
        const std::int64_t stepInt = constantStep ? state.StepInt : 1;
        const std::uint32_t stepFrac = constantStep ? state.StepFrac : 0;
        const bool looped = params.LoopBegin >= 0 && params.LoopBegin < params.numSamples;
        const Source source(params);
        const std::int64_t loopLength = looped ? params.numSamples - params.LoopBegin : 0;
        std::int64_t position = state.PosInt;
        std::uint32_t fraction = state.PosFrac;
        for (; played < numsamples; ++played) {
            if (position >= params.numSamples) {
                if (!looped) {
                    state.Active = false;
                    break;
                }
                position = params.LoopBegin + (position - params.LoopBegin) % loopLength;
            }
            float amp = 1.0f;
            if (params.AmpMode == RSA_CONSTANT) {
                amp = state.Amp;
            } else if (params.AmpMode == RSA_LINEAR_INTP) {
                amp = state.Amp;
                const float next = state.Amp + state.AmpStep;
                const bool reached =
                    state.AmpStep >= 0.0f ? next >= state.AmpTarget : next <= state.AmpTarget;
                state.Amp = reached ? state.AmpTarget : next;
            }
            const float value =
                source.value(position, static_cast<float>(fraction * (1.0 / 4294967296.0))) * amp;
            psamples[played] = add ? psamples[played] + value : value;
            // The 32-bit fraction carries into the position: with step 1.5 (StepFrac half of 2^32)
            // output frames read positions 0, 1.5, 3, 4.5 and so on.
            const std::uint64_t sum = std::uint64_t{fraction} + stepFrac;
            fraction = static_cast<std::uint32_t>(sum);
            position += stepInt + static_cast<std::int64_t>(sum >> 32);
        }
        // The last step can leave a looping position past the end, so it is folded back before
        // being stored; a sample that ended is stored at numSamples.
        if (state.Active && position >= params.numSamples && looped)
            position = params.LoopBegin + (position - params.LoopBegin) % loopLength;
        state.PosInt = static_cast<int>(position < params.numSamples ? position : params.numSamples);
        state.PosFrac = fraction;
    }
    // When overwriting, the part of the buffer after playback stopped is cleared; with RSF_ADD it
    // is left as it was.
    if (!add)
        std::fill(psamples + played, psamples + numsamples, 0.0f);
    return played > 0;
}

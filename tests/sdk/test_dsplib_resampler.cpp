// dsplib's resampler: each interpolation mode against the values it must give,
// loops, the end of a sample, the amplitude and step modes and the flags.
#include "MachineInterface.h"
#include "dsplib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// 16-bit samples played at the state's step.
CResamplerParams paramsOf(const std::vector<short>& samples, int interpolation, int loopBegin = -1) {
    // The other tests leave LoopBegin at -1 for a sample that plays once. The loop test passes 2.
    CResamplerParams params;
    params.Samples = samples.data();
    params.numSamples = static_cast<int>(samples.size());
    params.LoopBegin = loopBegin;
    params.Interpolation = interpolation;
    params.StepMode = RSS_CONSTANT;
    return params;
}

// The output starts zeroed. DSP_Resample's return value is not used.
std::vector<float> play(const CResamplerParams& params, CResamplerState& state, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames), 0.0f);
    DSP_Resample(out.data(), frames, state, params);
    return out;
}

TEST(ResamplerTest, EachInterpolationGivesItsValuesBetweenFrames) {
    const std::vector<short> ramp = {0, 100, 200, 300, 400, 500, 600, 700};
    struct Case {
        int interpolation;
        std::vector<float> expected; // at step 0.5 from frame 1
    };
    const Case cases[] = {
        {RSI_NONE, {100, 100, 200, 200, 300, 300}},
        {RSI_LINEAR, {100, 150, 200, 250, 300, 350}},
        // Catmull-Rom reproduces a straight line exactly.
        {RSI_SPLINE, {100, 150, 200, 250, 300, 350}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interpolation);
        CResamplerState state;
        // Starting at frame 1 with step 0.5, the reads fall at 1, 1.5, 2 … 3.5. RSI_NONE holds the
        // earlier frame, so 1.5 gives 100. Six steps end at position 4.
        state.Start(1, 0.5);
        EXPECT_EQ(play(paramsOf(ramp, c.interpolation), state, 6), c.expected);
        EXPECT_EQ(state.PosInt, 4);
    }
    // Between two points of a curve, the spline bends where the line does not.
    const std::vector<short> curve = {0, 0, 1000, 0, 0};
    CResamplerState line;
    CResamplerState spline;
    line.Start(1, 0.5);
    spline.Start(1, 0.5);
    EXPECT_FLOAT_EQ(play(paramsOf(curve, RSI_LINEAR), line, 2)[1], 500.0f);
    // Catmull-Rom over 0, 0, 1000, 0 at t = 0.5 gives 0.5·(500 + 4000·0.25 − 3000·0.125) = 562.5.
    EXPECT_FLOAT_EQ(play(paramsOf(curve, RSI_SPLINE), spline, 2)[1], 562.5f);
}

TEST(ResamplerTest, ASineReadAtTwiceTheSpeedHasTwiceTheFrequency) {
    constexpr int PERIOD = 256;
    // One period of 256 frames, with an amplitude of 30000, which fits a short.
    std::vector<short> sine(PERIOD);
    for (int i = 0; i < PERIOD; ++i)
        sine[static_cast<std::size_t>(i)] =
            static_cast<short>(std::lround(30000.0 * std::sin(2.0 * PI * i / PERIOD)));
    for (double step : {2.0, 1.37, 0.61}) {
        SCOPED_TRACE(step);
        CResamplerState state;
        // With LoopBegin 0 the whole period repeats, so step 2 gives a period of 128 output
        // frames. The tolerance is 40 in 30000.
        state.Start(0, step);
        const std::vector<float> out = play(paramsOf(sine, RSI_SPLINE, 0), state, 1000);
        for (int k = 0; k < 1000; ++k)
            ASSERT_NEAR(out[static_cast<std::size_t>(k)], 30000.0 * std::sin(2.0 * PI * step * k / PERIOD),
                        40.0)
                << k;
    }
}

TEST(ResamplerTest, ASampleWithoutLoopEndsAndOneWithALoopGoesRound) {
    const std::vector<short> samples = {10, 20, 30, 40};
    CResamplerState once;
    once.Start(0, 1.0);
    // Four frames are read, then zeros past the end. After that the state is inactive, and a
    // further call returns false.
    EXPECT_EQ(play(paramsOf(samples, RSI_NONE), once, 6), (std::vector<float>{10, 20, 30, 40, 0, 0}));
    EXPECT_FALSE(once.Active);
    std::vector<float> more(2, 0.0f);
    EXPECT_FALSE(DSP_Resample(more.data(), 2, once, paramsOf(samples, RSI_NONE)));

    CResamplerState looped;
    looped.Start(0, 1.0);
    // After 40 the loop returns to frame 2 (value 30).
    EXPECT_EQ(play(paramsOf(samples, RSI_NONE, 2), looped, 8),
              (std::vector<float>{10, 20, 30, 40, 30, 40, 30, 40}));
    EXPECT_TRUE(looped.Active);
}

TEST(ResamplerTest, FloatSamplesAndTheAmplitudeModes) {
    const std::vector<float> samples = {1, -2, 3, -4};
    CResamplerParams params;
    params.Samples = samples.data();
    params.numSamples = 4;
    // RSF_FLOAT makes Samples be read as floats.
    params.Flags = RSF_FLOAT;
    params.Interpolation = RSI_NONE;
    struct Case {
        int ampMode;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {RSA_ONE, {1, -2, 3, -4}},
        {RSA_CONSTANT, {2, -4, 6, -8}},
        // From 0 by 0.5 a sample, held at the target 1.
        {RSA_LINEAR_INTP, {0, -1, 3, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ampMode);
        params.AmpMode = c.ampMode;
        CResamplerState state;
        state.Start(0, 1.0);
        // The ramped mode starts from 0, the others from 2. The RSA_LINEAR_INTP case traces to
        // 1·0, −2·0.5, 3·1 and −4·1.
        state.Amp = c.ampMode == RSA_LINEAR_INTP ? 0.0f : 2.0f;
        state.AmpTarget = 1.0f;
        state.AmpStep = 0.5f;
        EXPECT_EQ(play(params, state, 4), c.expected);
    }
}

TEST(ResamplerTest, TheStepModesAndTheAddFlag) {
    const std::vector<short> ramp = {0, 100, 200, 300, 400, 500};
    struct Case {
        int stepMode;
        int flags;
        std::vector<float> expected; // from frame 1 at a state's step of 1.5, over 10 everywhere
    };
    const Case cases[] = {
        {RSS_ONE, 0, {100, 200, 300, 400, 500, 0}},
        // The last frame is read halfway to the silence after the sample.
        {RSS_CONSTANT, 0, {100, 250, 400, 250, 0, 0}},
        {RSS_ONE, RSF_ADD, {110, 210, 310, 410, 510, 10}},
        {RSS_CONSTANT, RSF_ADD, {110, 260, 410, 260, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stepMode << "/" << c.flags);
        CResamplerParams params = paramsOf(ramp, RSI_LINEAR);
        params.StepMode = c.stepMode;
        params.Flags = c.flags;
        CResamplerState state;
        // With step 1.5 the reads fall at 1, 2.5, 4, 5.5 …, e.g. 2.5 lies halfway between 200 and
        // 300, giving 250.
        state.Start(1, 1.5);
        std::vector<float> out(6, 10.0f);
        EXPECT_TRUE(DSP_Resample(out.data(), 6, state, params));
        EXPECT_EQ(out, c.expected);
        EXPECT_FALSE(state.Active);
        // An ended sample plays nothing: silence written over the output, or nothing added.
        std::vector<float> more(2, 10.0f);
        EXPECT_FALSE(DSP_Resample(more.data(), 2, state, params));
        EXPECT_EQ(more, (std::vector<float>(2, c.flags & RSF_ADD ? 10.0f : 0.0f)));
    }
    // Steps outside 0..65536 are held.
    CResamplerState state;
    // A negative step is held at zero, in both the whole and the fractional parts.
    state.SetStep(-3.0);
    EXPECT_EQ(state.StepInt, 0);
    EXPECT_EQ(state.StepFrac, 0u);
    state.SetStep(1e9);
    EXPECT_EQ(state.StepInt, 65536);
}

} // namespace

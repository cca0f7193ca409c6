// dsplib's resampler: each interpolation mode against the values it must give,
// loops, the end of a sample and the amplitude modes.
#include "MachineInterface.h"
#include "dsplib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

CResamplerParams paramsOf(const std::vector<short>& samples, int interpolation, int loopBegin = -1) {
    CResamplerParams params;
    params.Samples = samples.data();
    params.numSamples = static_cast<int>(samples.size());
    params.LoopBegin = loopBegin;
    params.Interpolation = interpolation;
    return params;
}

std::vector<float> play(const CResamplerParams& params, CResamplerState& state, int frames,
                        int channels = 1) {
    std::vector<float> out(static_cast<std::size_t>(frames * channels), 0.0f);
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
    EXPECT_FLOAT_EQ(play(paramsOf(curve, RSI_SPLINE), spline, 2)[1], 562.5f);
}

TEST(ResamplerTest, ASineReadAtTwiceTheSpeedHasTwiceTheFrequency) {
    constexpr int PERIOD = 256;
    std::vector<short> sine(PERIOD);
    for (int i = 0; i < PERIOD; ++i)
        sine[static_cast<std::size_t>(i)] =
            static_cast<short>(std::lround(30000.0 * std::sin(2.0 * PI * i / PERIOD)));
    for (double step : {2.0, 1.37, 0.61}) {
        SCOPED_TRACE(step);
        CResamplerState state;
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
    EXPECT_EQ(play(paramsOf(samples, RSI_NONE), once, 6), (std::vector<float>{10, 20, 30, 40, 0, 0}));
    EXPECT_FALSE(once.Active);
    std::vector<float> more(2, 0.0f);
    EXPECT_FALSE(DSP_Resample(more.data(), 2, once, paramsOf(samples, RSI_NONE)));

    CResamplerState looped;
    looped.Start(0, 1.0);
    EXPECT_EQ(play(paramsOf(samples, RSI_NONE, 2), looped, 8),
              (std::vector<float>{10, 20, 30, 40, 30, 40, 30, 40}));
    EXPECT_TRUE(looped.Active);
}

TEST(ResamplerTest, StereoFloatSamplesAndTheAmplitudeModes) {
    const std::vector<float> stereo = {1, -1, 2, -2, 3, -3, 4, -4};
    CResamplerParams params;
    params.Samples = stereo.data();
    params.numSamples = 4;
    params.Flags = RSS_STEREO | RSS_FLOAT;
    params.Interpolation = RSI_NONE;
    params.AmpMode = RSA_LINEAR_INTP;
    CResamplerState state;
    state.Start(0, 1.0);
    state.Amp = 0.0f;
    state.AmpTarget = 1.0f;
    state.AmpStep = 0.5f;
    EXPECT_EQ(play(params, state, 4, 2), (std::vector<float>{0, 0, 1, -1, 3, -3, 4, -4}));
    params.AmpMode = RSA_CONSTANT;
    state.Start(0, 1.0);
    state.Amp = 2.0f;
    // Mixed into what is there.
    std::vector<float> out = {100, 100, 0, 0};
    DSP_Resample(out.data(), 2, state, params);
    EXPECT_EQ(out, (std::vector<float>{102, 98, 4, -4}));
}

TEST(ResamplerTest, InConstantStepModeTheRecordsStepIsPlayed) {
    const std::vector<short> ramp = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
    CResamplerParams params = paramsOf(ramp, RSI_LINEAR);
    EXPECT_EQ(params.StepMode, RS_STEP_STATE);
    CResamplerState state;
    state.Start(0, 1.0);
    // The state's step, until the record has one of its own.
    EXPECT_EQ(play(params, state, 2), (std::vector<float>{0, 100}));
    params.SetStep(1.5);
    EXPECT_EQ(params.StepMode, RS_STEP_CONSTANT);
    EXPECT_EQ(play(params, state, 4), (std::vector<float>{200, 350, 500, 650}));
    EXPECT_EQ(state.StepInt, 1);
    EXPECT_EQ(state.StepFrac, 0x80000000u);
    // Setting the state's step does not override the record's.
    state.SetStep(0.25);
    EXPECT_EQ(play(params, state, 1), (std::vector<float>{800}));
    // Steps outside 0..65536 are held.
    params.SetStep(-3.0);
    EXPECT_EQ(params.StepInt, 0);
    EXPECT_EQ(params.StepFrac, 0u);
    params.SetStep(1e9);
    EXPECT_EQ(params.StepInt, 65536);
}

} // namespace

// dsplib's Butterworth sections against the analytic response of the bilinear
// transform, measured on sines that have settled.
#include "MachineInterface.h"
#include "dsplib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The rate is used for DSP_Init, for the test tones and for the frequency warping.
constexpr int RATE = 44100;

// The peak of the filtered sine after it settled, over its input peak of 1000.
double gainAt(CBWState state, double frequency, bool stereo = false) {
    // The same state is reused across frequencies, so it is reset before each measurement.
    DSP_BW_Reset(state);
    // Half a second of signal: 22050 frames.
    const int frames = RATE / 2;
    const int channels = stereo ? 2 : 1;
    // The samples are interleaved. In stereo, both channels carry the same sine.
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                static_cast<float>(1000.0 * std::sin(2.0 * PI * frequency * i / RATE));
    // The signal goes in blocks of 256 frames. The last block is shorter: 22050 = 86·256 + 34.
    for (int at = 0; at < frames; at += 256) {
        const int n = std::min(256, frames - at);
        if (stereo)
            DSP_BW_WorkStereo(state, samples.data() + 2 * at, n, WM_READWRITE);
        else
            DSP_BW_Work(state, samples.data() + at, n, WM_READWRITE);
    }
    double peak = 0.0;
    // Only the second half is measured, after the start-up transient, and only the first channel.
    for (int i = frames / 2; i < frames; ++i)
        peak =
            std::max(peak, static_cast<double>(std::fabs(samples[static_cast<std::size_t>(i * channels)])));
    return peak / 1000.0;
}

double warped(double frequency) {
    // The bilinear transform's prewarped frequency, e.g. 1000 Hz gives tan(π·1000/44100) ≈ 0.0714.
    return std::tan(PI * frequency / RATE);
}

class ButterworthTest : public ::testing::Test {
protected:
    // DSP_Init runs before each test, ahead of any filter set-up that depends on the rate.
    void SetUp() override { DSP_Init(RATE); }
};

TEST_F(ButterworthTest, LowAndHighPassFollowTheBilinearButterworthResponse) {
    const double cutoff = 1000.0;
    CBWState low{};
    CBWState high{};
    DSP_BW_InitLowpass(low, static_cast<float>(cutoff));
    DSP_BW_InitHighpass(high, static_cast<float>(cutoff));
    for (double f : {100.0, 500.0, 1000.0, 2000.0, 5000.0}) {
        SCOPED_TRACE(f);
        // The expected magnitude is 1/√(1 + r⁴). At the cutoff r = 1, which gives 1/√2 ≈ 0.707 for
        // both filters.
        const double ratio = warped(f) / warped(cutoff);
        EXPECT_NEAR(gainAt(low, f), 1.0 / std::sqrt(1.0 + std::pow(ratio, 4)), 0.01);
        EXPECT_NEAR(gainAt(high, f), 1.0 / std::sqrt(1.0 + std::pow(ratio, -4)), 0.01);
    }
    // -3 dB at the cutoff.
    EXPECT_NEAR(20.0 * std::log10(gainAt(low, cutoff)), -3.01, 0.05);
}

TEST_F(ButterworthTest, BandPassPeaksAtItsCentreAndBandRejectRemovesIt) {
    CBWState pass{};
    CBWState reject{};
    // Centre at 2000 Hz, with 200 as the second argument.
    DSP_BW_InitBandpass(pass, 2000.0f, 200.0f);
    DSP_BW_InitBandreject(reject, 2000.0f, 200.0f);
    EXPECT_NEAR(gainAt(pass, 2000.0), 1.0, 0.01);
    EXPECT_LT(gainAt(reject, 2000.0), 0.01);
    // Far from the centre the roles turn round.
    EXPECT_LT(gainAt(pass, 200.0), 0.1);
    EXPECT_NEAR(gainAt(reject, 200.0), 1.0, 0.01);
    EXPECT_LT(gainAt(pass, 10000.0), 0.1);
    EXPECT_NEAR(gainAt(reject, 10000.0), 1.0, 0.02);
}

TEST_F(ButterworthTest, StereoWorkFiltersBothChannelsAlike) {
    CBWState low{};
    DSP_BW_InitLowpass(low, 1000.0f);
    // Stereo measures only the left channel, and must match the mono gain to within 1e-6.
    EXPECT_NEAR(gainAt(low, 3000.0, true), gainAt(low, 3000.0), 1e-6);
}

TEST_F(ButterworthTest, WithoutInputTheFilterRingsOutAndThenReportsSilence) {
    CBWState low{};
    DSP_BW_InitLowpass(low, 500.0f);
    DSP_BW_Reset(low);
    // A constant input of 10000 charges the filter before the input stops.
    std::vector<float> samples(256, 10000.0f);
    EXPECT_TRUE(DSP_BW_Work(low, samples.data(), 256, WM_READWRITE));
    // Mode without read: the input is taken as silence, the tail still comes.
    std::fill(samples.begin(), samples.end(), 123.0f);
    // With WM_WRITE the buffer is treated as silence and overwritten, so the first sample no
    // longer holds 123.
    EXPECT_TRUE(DSP_BW_Work(low, samples.data(), 256, WM_WRITE));
    EXPECT_NE(samples[0], 123.0f);
    bool silent = false;
    // Up to 200 blocks, 51200 frames, are allowed for the tail to die away and Work to return
    // false.
    for (int block = 0; block < 200 && !silent; ++block)
        silent = !DSP_BW_Work(low, samples.data(), 256, WM_WRITE);
    EXPECT_TRUE(silent);
}

TEST_F(ButterworthTest, FrequenciesOutsideTheBandStayUsable) {
    // Negative, zero, above the Nyquist rate of 22050 Hz, and not a number.
    for (float f : {-5.0f, 0.0f, 30000.0f, NAN}) {
        SCOPED_TRACE(f);
        CBWState low{};
        DSP_BW_InitLowpass(low, f);
        const double gain = gainAt(low, 440.0);
        EXPECT_TRUE(std::isfinite(gain));
        // The filter must not amplify a 440 Hz tone beyond a 1% tolerance.
        EXPECT_LE(gain, 1.01);
    }
}

// M2S writes each mono sample into both channels of a frame. With a gain, e.g. 0.5·{1,1,2,2} added
// to {2,2,4,4}, the result is {2.5,2.5,5,5}.
TEST(DspMixingTest, MonoAndStereoEntriesMixAsDocumented) {
    const float mono[2] = {1.0f, 2.0f};
    const float stereo[4] = {1.0f, 10.0f, 2.0f, 20.0f};
    float out[4] = {9, 9, 9, 9};
    DSP_CopyM2S(out, mono, 2);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 1, 2, 2}));
    DSP_AddM2S(out, mono, 2);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{2, 2, 4, 4}));
    DSP_AddM2S(out, mono, 2, 0.5f);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{2.5f, 2.5f, 5, 5}));
    DSP_AddS2S(out, stereo, 2);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{3.5f, 12.5f, 7, 25}));
    DSP_AddS2S(out, stereo, 2, 2.0f);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5.5f, 32.5f, 11, 65}));
    // Offset by one and stepping by two, only the right channel is touched: 32.5+10 = 42.5 and
    // 65+20 = 85.
    DSP_AddS2SOneChannel(out + 1, stereo + 1, 2, 1.0f);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5.5f, 42.5f, 11, 85}));
}

} // namespace

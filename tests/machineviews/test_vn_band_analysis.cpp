// The analyser's spectrum on known signals, its level curve, colours and band edges.
#include "vn_band_analysis.h"
#include "vn_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double TWO_PI = 6.283185307179586;

// An interleaved stereo buffer whose analysed samples (every second frame from
// the start) in the given channel follow sample(k), k = 1 to 192; the other
// channel is silent.
template <typename F>
std::vector<float> buffer(std::int32_t frames, int channel, F sample) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames), 0.0f);
    for (std::int32_t k = 1; 2 * k < frames; ++k)
        out[2 * static_cast<std::size_t>(2 * k) + static_cast<std::size_t>(channel)] =
            static_cast<float>(sample(k));
    return out;
}

TEST(Spectrum, AFullScaleSineLightsItsBandOnly) {
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        const std::vector<float> out =
            buffer(4096, channel, [](int k) { return 32767 * std::sin(TWO_PI * 10 * k / 192); });
        Tvn_spectrum spectrum;
        spectrum.analyse(channel, out.data(), 4096, 0);
        for (int j = 1; j <= Tvn_spectrum::BANDS; ++j) {
            if (j == 10)
                EXPECT_EQ(spectrum.smooth[channel][10], 344);
            else
                EXPECT_LE(spectrum.smooth[channel][j], 17) << "band " << j;
        }
        // The sample at the peak of the sine is 255 after quantising.
        EXPECT_EQ(spectrum.window[channel][5], 255) << std::sin(TWO_PI * 50 / 192);
    }
}

TEST(Spectrum, SilenceIsLevelZeroAndLevelsFallByAThird) {
    const std::vector<float> silent(2 * 1024, 0.0f);
    Tvn_spectrum spectrum;
    spectrum.analyse(0, silent.data(), 1024, 100);
    for (int j = 1; j <= Tvn_spectrum::BANDS; ++j)
        EXPECT_EQ(spectrum.smooth[0][j], 0) << j;
    EXPECT_EQ(spectrum.window[0][1], 128);

    // The same fall without frames (nothing rendered yet): no division by zero.
    for (std::int32_t frames : {1024, 0}) {
        SCOPED_TRACE(frames);
        spectrum.smooth[1].fill(300);
        std::vector<std::uint16_t> levels;
        for (int frame = 0; frame < 5; ++frame) {
            spectrum.analyse(1, frames ? silent.data() : nullptr, frames, -7);
            levels.push_back(spectrum.smooth[1][40]);
        }
        EXPECT_EQ(levels, (std::vector<std::uint16_t>{200, 133, 88, 58, 38}));
    }
}

TEST(Spectrum, TheWindowStartsAtThePositionAndWrapsWithinTheFrames) {
    // A ramp over 300 frames: the window reads frames 2k + pos modulo 300.
    std::vector<float> out(2 * 300, 0.0f);
    for (int frame = 0; frame < 300; ++frame)
        out[2 * static_cast<std::size_t>(frame)] = static_cast<float>(frame * 256 - 32768);
    struct Case {
        std::int32_t pos;
        int k;
        std::uint8_t q;
    };
    // q is the frame number, held at 255 from frame 255 on (the clip).
    const Case cases[] = {{0, 1, 2},     {10, 1, 12}, {-5, 1, 2},   {0, 100, 200},
                          {0, 140, 255}, {0, 151, 2}, {250, 30, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        Tvn_spectrum spectrum;
        spectrum.analyse(0, out.data(), 300, c.pos);
        EXPECT_EQ(spectrum.window[0][static_cast<std::size_t>(c.k)], c.q) << c.k;
    }
}

TEST(Spectrum, LevelCurveColoursAndBandEdges) {
    EXPECT_EQ(Tvn_spectrum::toDecibel(0), 0);
    EXPECT_EQ(Tvn_spectrum::toDecibel(100), 193);
    EXPECT_EQ(Tvn_spectrum::toDecibel(65535), 944);

    const std::pair<std::uint16_t, int> colours[] = {{0, 1},   {24, 1},  {25, 2},  {96, 2},  {97, 3},
                                                     {160, 3}, {161, 4}, {240, 4}, {241, 5}, {900, 5}};
    for (const auto& [level, index] : colours)
        EXPECT_EQ(Tvn_spectrum::levelColor(level), vn_utils::COL[static_cast<std::size_t>(index)]) << level;

    const auto edges = Tvn_spectrum::bandPositions(350);
    EXPECT_EQ(edges[0], -41);
    EXPECT_EQ(edges[1], 0);
    EXPECT_EQ(edges[96], 348);
    for (int i = 1; i <= Tvn_spectrum::BANDS; ++i)
        EXPECT_LE(edges[static_cast<std::size_t>(i - 1)], edges[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Tvn_spectrum::bandPositions(0)[50], 0);
}

} // namespace

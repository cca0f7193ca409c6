/*
 * Computes the spectrum: initTables fills the sine, cosine and phase tables once, analyse
 * quantises the window for each band and sums it against them, toDecibel puts each magnitude on
 * the level curve, and smooth keeps each band's level from frame to frame. levelColor and
 * bandPositions turn those levels into colours and x positions for drawing.
 */
#include "vn_band_analysis.h"

#include "vn_utils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double TWO_PI = 6.283185307179586;

} // namespace

Tvn_spectrum::Tvn_spectrum() {
    initTables();
}

void Tvn_spectrum::initTables() {
    // The scale is sqrt(192) * 256, which divides out the 16-times tables in each sum.
    scale = static_cast<float>(std::sqrt(double{WINDOW}) * 16 * 16);
    for (int j = 1; j <= BANDS; ++j) {
        // Table entry j - 1 holds the angle j / 96 of a turn, so entry 95 is a full turn.
        sinTab[static_cast<std::size_t>(j - 1)] =
            static_cast<float>(16 * std::sin(j / double{BANDS} * TWO_PI));
        cosTab[static_cast<std::size_t>(j - 1)] =
            static_cast<float>(16 * std::cos(j / double{BANDS} * TWO_PI));
        for (int k = 1; k <= WINDOW; ++k)
            phase[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] =
                static_cast<std::uint16_t>(static_cast<std::int32_t>(std::nearbyint(k * j / 2.0)) % BANDS);
    }
    for (auto& levels : smooth)
        levels.fill(0);
}

void Tvn_spectrum::analyse(int b, const float* out, std::int32_t frames, std::int32_t pos) {
    const std::size_t channel = b == 0 ? 0 : 1;
    const std::int64_t start = std::max(pos, 0);
    for (std::size_t j = 1; j <= BANDS; ++j) {
        std::uint16_t level = 0;
        if (out && frames > 0) {
            float re = 0;
            float im = 0;
            for (std::size_t k = 1; k <= WINDOW; ++k) {
                const std::int64_t frame = (2 * static_cast<std::int64_t>(k) + start) % frames;
                const float s = out[2 * static_cast<std::size_t>(frame) + channel];
                // Clipping to ±32767, adding 32768 and shifting by 8 maps a sample to 0..255;
                // silence gives 128.
                const auto q = static_cast<std::uint8_t>(
                    static_cast<std::int32_t>(std::nearbyint(vn_utils::clip(s, -32767, 32767) + 32768.0f)) >>
                    8);
                window[channel][k] = q;
                re = re + q * cosTab[phase[k][j]];
                im = im + q * sinTab[phase[k][j]];
            }
            float mag = std::sqrt(re * re + im * im) / scale;
            // The magnitude is weighted by (j + 2) / 16, so higher bands count for more.
            mag = static_cast<float>(j + 2) * mag / 16;
            // At most 255 * 192 * 16 / scale * 98 / 16: far inside 16 bits.
            level = toDecibel(static_cast<std::uint16_t>(std::nearbyint(10 * mag)));
        }
        std::uint16_t& smoothed = smooth[channel][j];
        // A rise is kept at once, while a fall goes a third of the way: from 90 to a level of 0
        // gives 60.
        smoothed = std::max<std::uint16_t>(level, static_cast<std::uint16_t>((2 * smoothed + level) / 3));
    }
}

std::uint16_t Tvn_spectrum::toDecibel(std::uint16_t v) {
    // A magnitude of 0 gives about -0.45 before rounding, so silence comes out as 0.
    const double level = std::nearbyint((std::log(v / 10.0 + 2.5) - 0.92) * 120);
    return static_cast<std::uint16_t>(std::max(level, 0.0));
}

TColor Tvn_spectrum::levelColor(std::uint16_t v) {
    if (v > 240)
        return vn_utils::COL[5];
    if (v > 160)
        return vn_utils::COL[4];
    if (v > 96)
        return vn_utils::COL[3];
    if (v > 24)
        return vn_utils::COL[2];
    return vn_utils::COL[1];
}

std::array<std::int32_t, Tvn_spectrum::BANDS + 1> Tvn_spectrum::bandPositions(int width) {
    std::array<std::int32_t, BANDS + 1> positions{};
    for (int i = 0; i <= BANDS; ++i)
        positions[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(std::nearbyint((std::log((i + 2) / 80.0) + 3.28) * width / 3.5));
    return positions;
}

/*
 * Builds the six oscillator tables once and hands out pointers into them. Each table's level 0 is
 * one 2048-sample period, and each smaller level repeats the waveform in half as many samples.
 * Sine is computed directly at every level. Sawtooth, pulse and triangle are summed from their
 * harmonic series. Noise and the 303 wave are drawn as level 0, and each smaller level is then
 * resynthesised from level 0's harmonics. Every level keeps only harmonics below half its length.
 */
#include "vn_socket_oscillators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vn_socket_oscillators {
namespace {

using Table = std::array<std::int16_t, TABLE_SAMPLES>;
using Tables = std::array<Table, WAVEFORMS>;

constexpr int LONGEST = 2048; // samples of level 0

int levelLength(int level) {
    // Level 0 is 2048 samples, level 1 is 1024, and so on down to level 11 with 1.
    return LONGEST >> level;
}

int levelOffset(int level) {
    // Level 0 starts at 0, level 1 at 2048, level 2 at 3072 and level 11 at 4094; the lengths add
    // up to 4095.
    return TABLE_SAMPLES - (TABLE_SAMPLES >> level);
}

// sin(2 pi j / 2048).
const std::array<double, LONGEST>& sines() {
    static const std::array<double, LONGEST> values = [] {
        std::array<double, LONGEST> result{};
        for (int j = 0; j < LONGEST; ++j)
            result[static_cast<std::size_t>(j)] = std::sin(2.0 * std::numbers::pi * j / LONGEST);
        return result;
    }();
    return values;
}

// sin(2 pi k i / n) and cos(2 pi k i / n) for n dividing 2048.
double sine(int k, int i, int n) {
    // Reads the 2048-entry table at a stride of 2048 / n. Example: k 3, i 500, n 1024 gives 1500 %
    // 1024 = 476 and index 952, which is sin(2 pi 476 / 1024).
    return sines()[static_cast<std::size_t>((k * i % n) * (LONGEST / n))];
}
double cosine(int k, int i, int n) {
    // A cosine is the sine a quarter period (512 entries) later, wrapped at 2048.
    return sines()[static_cast<std::size_t>(((k * i % n) * (LONGEST / n) + LONGEST / 4) % LONGEST)];
}

std::int16_t truncated(double value, double limit) {
    // Clamping before trunc keeps the value within int16 and rounds toward zero.
    return static_cast<std::int16_t>(std::trunc(std::clamp(value, -limit, limit)));
}

std::int16_t rounded(double value) {
    return static_cast<std::int16_t>(std::nearbyint(std::clamp(value, -32768.0, 32767.0)));
}

// Every level of a sine series sum over k < n / 2 of coefficient(k) sin(2 pi k i / n),
// scaled by amplitude and truncated within +-limit.
template <typename Coefficient>
void fillSeries(Table& table, double amplitude, double limit, Coefficient coefficient) {
    for (int level = 0; level < LEVELS; ++level) {
        const int n = levelLength(level);
        std::int16_t* out = table.data() + levelOffset(level);
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            // k stops below n / 2, so level 9 (n 4) has only its fundamental and levels 10 and 11
            // are all zeros.
            for (int k = 1; k < n / 2; ++k)
                if (const double c = coefficient(k); c != 0.0)
                    sum += c * sine(k, i, n);
            out[i] = truncated(sum * amplitude, limit);
        }
    }
}

// Levels 1 and up from level 0: its harmonics below half of each level's length.
void fillLevelsFromFirst(Table& table) {
    const std::int16_t* first = table.data();
    std::array<double, LONGEST / 2> a{};
    std::array<double, LONGEST / 2> b{};
    double mean = 0.0;
    for (int i = 0; i < LONGEST; ++i)
        mean += first[i];
    mean /= LONGEST;
    // Projects level 0 onto the cosine and sine of each harmonic; the factor 2 / 2048 gives each
    // amplitude, and the mean carries the constant part.
    for (int k = 1; k < LONGEST / 2; ++k) {
        double sumCos = 0.0;
        double sumSin = 0.0;
        for (int i = 0; i < LONGEST; ++i) {
            sumCos += first[i] * cosine(k, i, LONGEST);
            sumSin += first[i] * sine(k, i, LONGEST);
        }
        a[static_cast<std::size_t>(k)] = 2.0 * sumCos / LONGEST;
        b[static_cast<std::size_t>(k)] = 2.0 * sumSin / LONGEST;
    }
    // Level 0 keeps its drawn samples; only levels 1 to 11 are resynthesised, each with the
    // harmonics it can hold.
    for (int level = 1; level < LEVELS; ++level) {
        const int n = levelLength(level);
        std::int16_t* out = table.data() + levelOffset(level);
        for (int i = 0; i < n; ++i) {
            double sum = mean;
            for (int k = 1; k < n / 2; ++k)
                sum += a[static_cast<std::size_t>(k)] * cosine(k, i, n) +
                       b[static_cast<std::size_t>(k)] * sine(k, i, n);
            out[i] = rounded(sum);
        }
    }
}

void fillSine(Table& table) {
    for (int level = 0; level < LEVELS; ++level) {
        const int n = levelLength(level);
        std::int16_t* out = table.data() + levelOffset(level);
        for (int i = 0; i < n; ++i)
            out[i] = truncated(32767.0 * std::sin(2.0 * std::numbers::pi * i / n), 32767.0);
    }
}

void fillNoise(Table& table) {
    constexpr std::int16_t start[] = {-25049, -30331, 11797, 32285};
    std::uint32_t state = 0x2545F491u;
    for (int i = 0; i < LONGEST; ++i) {
        // A linear congruential step; the top 16 bits, shifted down by 32768, give each sample in
        // the int16 range.
        state = state * 1664525u + 1013904223u;
        table[static_cast<std::size_t>(i)] =
            i < 4 ? start[i] : static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768);
    }
    fillLevelsFromFirst(table);
}

// A single period of the 303's sawtooth: a short rounded rise to its peak, then a
// long falling ramp to the bottom of the range.
void fill303(Table& table) {
    constexpr std::int16_t start[] = {0, 0, -1, 0, 8, 28, 63, 110};
    constexpr int PEAK_AT = 80;
    constexpr double PEAK = 9397.0;
    constexpr double BOTTOM = -32768.0;
    // Samples 8 to 80 rise from 110 to the peak on the curve t t (3 - 2 t). From sample 81, a
    // power-1.2 fall reaches -32768 at sample 2047.
    for (int i = 0; i < LONGEST; ++i) {
        double value;
        if (i < 8) {
            value = start[i];
        } else if (i <= PEAK_AT) {
            const double t = (i - 7) / double(PEAK_AT - 7);
            value = 110.0 + (PEAK - 110.0) * t * t * (3.0 - 2.0 * t);
        } else {
            const double t = (i - PEAK_AT) / double(LONGEST - 1 - PEAK_AT);
            value = PEAK - (PEAK - BOTTOM) * std::pow(t, 1.2);
        }
        table[static_cast<std::size_t>(i)] = rounded(value);
    }
    fillLevelsFromFirst(table);
}

Tables build() {
    Tables tables{};
    fillSine(tables[0]);
    fillSeries(tables[1], 17707.0, 32765.0, [](int k) { return 1.0 / k; });
    fillSeries(tables[2], 32767.0, 32767.0, [](int k) { return k % 2 ? 1.0 / k : 0.0; });
    fillSeries(tables[3], 26570.0, 32766.0, [](int k) {
        if (k % 2 == 0)
            return 0.0;
        // Odd harmonics at 1 / k squared with alternating signs: k 1 positive, 3 negative, 5
        // positive.
        return (k % 4 == 1 ? 1.0 : -1.0) / (double(k) * k);
    });
    fillNoise(tables[4]);
    fill303(tables[5]);
    return tables;
}

} // namespace

const std::int16_t* table(int waveform) {
    // The tables are built on the first call with any waveform, even one out of range; the static
    // initialisation runs once even when threads race.
    static const Tables tables = build();
    if (waveform < 0 || waveform >= WAVEFORMS)
        return nullptr;
    return tables[static_cast<std::size_t>(waveform)].data();
}

} // namespace vn_socket_oscillators

// The analyser's spectrum: 96 bands of a 192-sample window of a machine's
// stereo output, taken as 8-bit values, evaluated as direct Fourier sums with
// integer phase tables and 16-times sine and cosine tables, then put on a
// level curve and smoothed from frame to frame.
#pragma once

#include "vn_canvas.h"

#include <array>
#include <cstdint>

class Tvn_spectrum {
public:
    static constexpr int BANDS = 96;
    static constexpr int WINDOW = 192;

    Tvn_spectrum();

    // Analyses channel b (0 left, 1 right) of out, interleaved stereo of frames
    // frames: sample k of the window is frame (2k + pos) mod frames. Each band's
    // level goes into smooth[b]: a rise at once, a fall by a third of the
    // difference. Without frames (none rendered yet) every band falls as for
    // silence. A negative pos counts as 0.
    void analyse(int b, const float* out, std::int32_t frames, std::int32_t pos);

    // The level curve of a magnitude.
    static std::uint16_t toDecibel(std::uint16_t v);
    // The colour of a band's level.
    static TColor levelColor(std::uint16_t v);
    // The x of the band edges 0 to 96 for a view width pixels wide (band j is
    // drawn from edge j to edge j + 1).
    static std::array<std::int32_t, BANDS + 1> bandPositions(int width);

    // Smoothed level per channel and band (bands 1 to 96; entry 0 unused).
    std::array<std::array<std::uint16_t, BANDS + 1>, 2> smooth{};
    // The quantised samples of the last analysis per channel (1 to 192).
    std::array<std::array<std::uint8_t, WINDOW + 1>, 2> window{};

private:
    void initTables();

    std::array<std::array<std::uint16_t, BANDS + 1>, WINDOW + 1> phase{};
    std::array<float, BANDS + 1> sinTab{};
    std::array<float, BANDS + 1> cosTab{};
    float scale = 0;
};

/*
 * Checks the vn_grid helpers that turn a song's host info into grid divisors, a pattern length and
 * a position text. Whatever a song file stored, each divisor getter must give at least one.
 * ticksPerMeasure is computed in 64 bits, and defaultPatternLength stays within a 16-bit count.
 * positionText prints measure, beat, row and tick, each counted from one, followed by the elapsed
 * time.
 */
#include "vn_grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Builds host info at 44100 frames per second and 5512 frames per tick; TICKSPERBEAT is left zero
// for the caller to set.
tvn_hostInfo grid(std::int32_t ticksPerRow, std::int32_t rowsPerBeat, std::int32_t beatsPerMeasure) {
    tvn_hostInfo h{};
    h.TICKSPERROW = ticksPerRow;
    h.ROWSPERBEAT = rowsPerBeat;
    h.BEATSPERMEASURE = beatsPerMeasure;
    h.SAMPLESPERSEC = 44100;
    h.SAMPLESPERTICK = 5512;
    return h;
}

TEST(GridTest, DivisorsFromASongFileAreAtLeastOne) {
    // ticksPerMeasure is ticks per beat times beats per measure, each clamped to at least one. For
    // example, 8 x 4 = 32; zero or negative values count as 1, so -12 x -2 gives 1; INT32_MAX
    // squared still fits. The pattern length equals that product until it is capped at 65535, as
    // in 65536 x 4.
    struct Case {
        std::int32_t ticksPerRow, rowsPerBeat, ticksPerBeat, beatsPerMeasure;
        std::int64_t ticksPerMeasure;
        std::uint16_t patternLength;
    } cases[] = {
        {2, 4, 8, 4, 32, 32},
        {1, 4, 4, 0, 4, 4},
        {0, 0, 0, 0, 1, 1},
        {-3, 4, -12, -2, 1, 1},
        {256, 256, 65536, 4, 262144, 65535},
        {1, 1, INT32_MAX, INT32_MAX, std::int64_t{INT32_MAX} * INT32_MAX, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticksPerBeat) + " x " + std::to_string(c.beatsPerMeasure));
        tvn_hostInfo h = grid(c.ticksPerRow, c.rowsPerBeat, c.beatsPerMeasure);
        h.TICKSPERBEAT = c.ticksPerBeat;
        EXPECT_GE(vn_grid::ticksPerRow(h), 1);
        EXPECT_GE(vn_grid::rowsPerBeat(h), 1);
        EXPECT_GE(vn_grid::beatsPerMeasure(h), 1);
        EXPECT_GE(vn_grid::ticksPerBeat(h), 1);
        EXPECT_EQ(vn_grid::ticksPerMeasure(h), c.ticksPerMeasure);
        EXPECT_EQ(vn_grid::defaultPatternLength(h), c.patternLength);
    }
}

TEST(GridTest, PositionTextShowsMeasureBeatRowTickAndTime) {
    tvn_hostInfo h = grid(2, 4, 4);
    // Tick 35: measure 2, beat 1, row 2, tick 2; 35 ticks of 5512 frames at 44100.
    EXPECT_EQ(vn_grid::positionText(h, 35), "002'01\"02.2 = 00:04.374");
    // Tick 0 shows as the first measure, beat, row and tick, because every field counts from one.
    EXPECT_EQ(vn_grid::positionText(h, 0), "001'01\"01.1 = 00:00.000");

    // A zero divisor leaves every tick in the field below it; no sample rate, no time.
    h = grid(0, 0, 0);
    h.SAMPLESPERSEC = 0;
    // With every divisor zero, tick 5 lands entirely in the tick field and shows as 5 + 1 = 6;
    // with a zero sample rate the time stays at zero.
    EXPECT_EQ(vn_grid::positionText(h, 5), "001'01\"01.6 = 00:00.000");

    // The longest song at the longest tick: the time does not overflow.
    h = grid(1, 1, 1);
    // 4294967295 ticks of 2147483647 frames each comes just under the signed 64-bit limit, so the
    // test checks that the printed time has no minus sign.
    h.SAMPLESPERTICK = INT32_MAX;
    h.SAMPLESPERSEC = 1;
    const std::string text = vn_grid::positionText(h, UINT32_MAX);
    EXPECT_EQ(text.substr(0, text.find(' ')), "429'01\"01.1");
    EXPECT_EQ(text.find('-'), std::string::npos) << text;
}

} // namespace

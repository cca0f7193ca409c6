// The song's time grid as the views divide by it: ticks per row, rows per beat,
// beats per measure. A song file may hold 0 or negative grid values; every
// helper here stays at least 1, so no view divides by zero.
#pragma once

#include "vn_hostinfo.h"
#include "vn_utils.h"

#include <cstdint>
#include <string>

namespace vn_grid {

// The host-info fields, each at least 1.
std::int32_t ticksPerRow(const tvn_hostInfo& h);
std::int32_t rowsPerBeat(const tvn_hostInfo& h);
std::int32_t beatsPerMeasure(const tvn_hostInfo& h);
std::int32_t ticksPerBeat(const tvn_hostInfo& h);
// TICKSPERBEAT x BEATSPERMEASURE (each at least 1), in 64 bits.
std::int64_t ticksPerMeasure(const tvn_hostInfo& h);
// The length of a new pattern: one measure, held to 1..65535.
std::uint16_t defaultPatternLength(const tvn_hostInfo& h);

// The position and time of a tick: measure'beat"row.tick = mm:ss.mmm, the numbers
// 1-based and zero-padded (measure 3 digits, beat and row 2), the time from the
// tempo. The divisions are unsigned; a grid value of 0 leaves every tick in the
// field below it. A sample rate or tick length below 1 gives the time 00:00.000.
std::string positionText(const tvn_hostInfo& h, std::uint32_t tick);
void appendPositionText(vn_utils::FixedText& text, const tvn_hostInfo& h, std::uint32_t tick);

} // namespace vn_grid

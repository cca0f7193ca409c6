/*
 * Reads the song's time grid from the host info with relaxed atomic loads and holds each field to
 * at least 1 for the views. It also formats a tick as measure, beat, row and tick, followed by a
 * clock time taken from the sample rate and the samples per tick. positionText only wraps
 * appendPositionText, which fills a FixedText. The position splits the tick with unsigned
 * divisions that tolerate a zero field, and the time is worked out in 128 bits.
 */
#include "vn_grid.h"

#include "vn_atomic.h"
#include "vn_utils.h"

#include <algorithm>
#include <limits>

namespace {

std::int32_t atLeastOne(std::int32_t value) {
    return std::max(value, 1);
}

// Unsigned 32-bit divisions (the field taken as unsigned), in 64 bits so that
// adding 1 to the last tick does not wrap.
std::uint64_t divOrZero(std::uint64_t a, std::int32_t field) {
    // The field is read as unsigned, so -1 becomes 4294967295 and every 32-bit tick divides to 0.
    // A divisor of 0 also gives 0, which leaves the whole value in the field below.
    const auto b = static_cast<std::uint32_t>(field);
    return b == 0 ? 0 : a / b;
}

std::uint64_t modOrAll(std::uint64_t a, std::int32_t field) {
    const auto b = static_cast<std::uint32_t>(field);
    return b == 0 ? a : a % b;
}

} // namespace

namespace vn_grid {

std::int32_t ticksPerRow(const tvn_hostInfo& h) {
    return atLeastOne(loadRelaxed(h.TICKSPERROW));
}

std::int32_t rowsPerBeat(const tvn_hostInfo& h) {
    return atLeastOne(loadRelaxed(h.ROWSPERBEAT));
}

std::int32_t beatsPerMeasure(const tvn_hostInfo& h) {
    return atLeastOne(loadRelaxed(h.BEATSPERMEASURE));
}

std::int32_t ticksPerBeat(const tvn_hostInfo& h) {
    return atLeastOne(loadRelaxed(h.TICKSPERBEAT));
}

std::int64_t ticksPerMeasure(const tvn_hostInfo& h) {
    // Both factors can reach 2^31 - 1, so the product is formed in 64 bits.
    return std::int64_t{ticksPerBeat(h)} * beatsPerMeasure(h);
}

std::uint16_t defaultPatternLength(const tvn_hostInfo& h) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(ticksPerMeasure(h), 1, 65535));
}

std::string positionText(const tvn_hostInfo& h, std::uint32_t tick) {
    vn_utils::FixedText text;
    appendPositionText(text, h, tick);
    return std::string(text.view());
}

void appendPositionText(vn_utils::FixedText& text, const tvn_hostInfo& h, std::uint32_t tick) {
    std::uint64_t t = tick;
    // Example: with 4 ticks per row, 4 rows per beat and 4 beats per measure, tick 37 gives inRow
    // 2, then t 9 and row 2, then t 2 and beat 3, and measure 1.
    const std::uint64_t inRow = modOrAll(t, loadRelaxed(h.TICKSPERROW)) + 1;
    t = divOrZero(t, loadRelaxed(h.TICKSPERROW));
    const std::uint64_t row = modOrAll(t, loadRelaxed(h.ROWSPERBEAT)) + 1;
    t = divOrZero(t, loadRelaxed(h.ROWSPERBEAT));
    const std::uint64_t beat = modOrAll(t, loadRelaxed(h.BEATSPERMEASURE)) + 1;
    const std::uint64_t measure = divOrZero(t, loadRelaxed(h.BEATSPERMEASURE)) + 1;

    // 1000 x tick x samples per tick needs more than 64 bits for long songs.
    const std::int32_t samplesPerSec = loadRelaxed(h.SAMPLESPERSEC);
    const std::int32_t samplesPerTick = loadRelaxed(h.SAMPLESPERTICK);
    std::uint64_t ms = 0;
    // A sample rate or tick length of 0 or below leaves ms at 0 rather than dividing by zero or
    // going negative.
    if (samplesPerSec > 0 && samplesPerTick > 0) {
        // Example: 1000 x 37 x 5512 / 44100 = 4624 (truncated), so tick 37 shows 00:04.624.
        const unsigned __int128 product =
            static_cast<unsigned __int128>(1000) * tick * samplesPerTick / samplesPerSec;
        // Held to the 64-bit maximum, although the product can exceed it only through very large
        // tick lengths.
        ms = static_cast<std::uint64_t>(
            std::min<unsigned __int128>(product, std::numeric_limits<std::uint64_t>::max()));
    }
    text.padded(measure, 3) << "'";
    text.padded(beat, 2) << "\"";
    text.padded(row, 2) << ".";
    text.decimal(static_cast<std::int64_t>(inRow)) << " = ";
    // Minutes are not wrapped into hours, so a long song can show more than two minute digits.
    text.padded(ms / 60000, 2) << ":";
    text.padded((ms % 60000) / 1000, 2) << ".";
    text.padded(ms % 1000, 3);
}

} // namespace vn_grid

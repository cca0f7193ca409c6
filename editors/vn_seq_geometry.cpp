/*
 * Converts between ticks and pixels for the sequence editor and the quick views, and builds the
 * column table from the song. It also works out zoom limits, loop shifts, event labels, window
 * sizes and note and bar positions. The functions share no state: the caller supplies the top or
 * left tick, the zoom and sizes. Rows are ROW_HEIGHT pixels below one header row, and a zoom below
 * 1 counts as 1.
 */
#include "vn_seq_geometry.h"

#include "vn_grid.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vn_seq_geometry {

namespace {
constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();
} // namespace

// One column per sequence, machines in order and each machine's sequences in order. The count is
// limited by both NUM and the item vector, and missing machines or sequence lists are skipped.
// Column n sits at x = COLUMN_WIDTH * (n + 1).
std::vector<Tvn_seq_column> buildColumns(const Tvn_song& song) {
    std::vector<Tvn_seq_column> columns;
    if (!song.MACHINES)
        return columns;
    const Tvn_machines& machines = *song.MACHINES;
    const std::int32_t count =
        std::min<std::int32_t>(machines.NUM, static_cast<std::int32_t>(machines.ITEM.size()));
    for (std::int32_t m = 0; m < count; ++m) {
        const Tvn_machine* machine = machines.ITEM[static_cast<std::size_t>(m)].get();
        if (!machine || !machine->SEQUENCES)
            continue;
        for (std::int32_t s = 0; s < machine->SEQUENCES->NUM; ++s) {
            const auto n = static_cast<std::int32_t>(columns.size());
            columns.push_back({m, s, COLUMN_WIDTH * (n + 1)});
        }
    }
    return columns;
}

// For example, tick 20 with top 12 and zoom 4 lies 2 rows down, so y = 2 * ROW_HEIGHT +
// ROW_HEIGHT.
std::int64_t yOfTick(std::int64_t tick, std::int64_t topTick, std::int32_t zoom) {
    return (tick - topTick) * ROW_HEIGHT / std::max(zoom, 1) + ROW_HEIGHT;
}

// Counts whole rows, so the result is a tick on the row grid starting at topTick.
std::int64_t gridTickAt(int y, std::int64_t topTick, std::int32_t zoom) {
    return std::int64_t{(y - ROW_HEIGHT) / ROW_HEIGHT} * std::max(zoom, 1) + topTick;
}

// Unlike gridTickAt, this scales within a row, so the ruler can pick ticks between row starts.
std::int64_t rulerTickAt(int y, std::int64_t topTick, std::int32_t zoom) {
    return topTick + std::int64_t{y - ROW_HEIGHT} * std::max(zoom, 1) / ROW_HEIGHT;
}

std::int32_t columnAt(int x) {
    return (x - RULER_WIDTH) / COLUMN_WIDTH;
}

// Rounds down to a multiple of zoom for non-negative ticks; for example, 10 at zoom 4 gives 8.
std::int64_t snap(std::int64_t tick, std::int32_t zoom) {
    const std::int32_t z = std::max(zoom, 1);
    return tick / z * z;
}

// The tick of the last row that fits: the rows below the header, scaled by zoom, minus one row.
std::int64_t lastRowTick(int height, std::int64_t topTick, std::int32_t zoom) {
    const std::int32_t z = std::max(zoom, 1);
    return std::int64_t{height - ROW_HEIGHT} * z / ROW_HEIGHT - z + topTick;
}

int toDrawing(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, -DRAWING_LIMIT, DRAWING_LIMIT));
}

// Starts at one measure per row, held to 1..MAX_ZOOM.
std::int32_t initialZoom(const tvn_hostInfo& h) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(vn_grid::ticksPerMeasure(h), 1, MAX_ZOOM));
}

// The wheel moves zoom by steps, no lower than rowsPerBeat (itself capped at MAX_ZOOM) and no
// higher than MAX_ZOOM.
std::int32_t wheelZoom(std::int32_t zoom, std::int32_t steps, const tvn_hostInfo& h) {
    const std::int64_t least = vn_grid::rowsPerBeat(h);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{zoom} + steps, std::min<std::int64_t>(least, MAX_ZOOM), MAX_ZOOM));
}

// A tick before the end leaves the loop as is. Otherwise the loop shifts forward by whole lengths
// until it holds the tick; a zero-length loop counts as 1. For example, loop 0..16 with tick 40
// gives steps 2, so the loop becomes 32..48. Past INT32_LIMIT the loop is pinned to the limit and
// keeps its length.
Tvn_loop loopHolding(Tvn_loop loop, std::int64_t tick) {
    if (tick < loop.end)
        return loop;
    const std::int64_t length = std::max<std::int64_t>(loop.end - loop.begin, 1);
    const std::int64_t steps = (tick - loop.end) / length + 1;
    loop.begin = loop.end + (steps - 1) * length;
    loop.end = loop.end + steps * length;
    if (loop.end > INT32_LIMIT) {
        loop.end = INT32_LIMIT;
        loop.begin = std::max<std::int64_t>(INT32_LIMIT - length, 0);
    }
    return loop;
}

std::string speedText(float speed) {
    char text[32];
    // std::to_chars gives the shortest text that reads back as the same float.
    const auto result = std::to_chars(text, text + sizeof text, speed);
    return std::string(text, result.ptr);
}

// For example, speed 1.5 and offset 3 give " x1.5 +3"; a speed of 1 and an offset of 0 give an
// empty suffix.
std::string eventSuffix(float speed, std::int32_t offset) {
    std::string suffix;
    if (speed != 1.0f)
        suffix += " x" + speedText(speed);
    if (offset < 0)
        suffix += " " + std::to_string(offset);
    else if (offset > 0)
        suffix += " +" + std::to_string(offset);
    return suffix;
}

int patternWindowWidth(int lastColumnX) {
    return lastColumnX + 80;
}

int patternWindowHeight(int ticks, int captionHeight, int screenHeight) {
    // The pattern's rows plus the caption and 112 pixels, capped at the screen height less 128.
    const std::int64_t height = std::int64_t{ticks} * ROW_HEIGHT + captionHeight + 112;
    return static_cast<int>(std::min<std::int64_t>(height, std::int64_t{screenHeight} - 128));
}

// The quick views run time across the page at zoom pixels per tick, from QUICK_LEFT.
int quickXOfTick(std::int64_t tick, std::int64_t leftTick, double zoom) {
    return vn_view::toPixel(static_cast<double>(tick - leftTick) * zoom) + QUICK_LEFT;
}

std::int64_t qseqTickAt(int x, std::int64_t leftTick, double zoom) {
    return std::max<std::int64_t>(vn_view::toPixel((x - QUICK_LEFT) / zoom) + leftTick, 0);
}

std::int64_t qpatTickAt(int x, std::int64_t leftTick, double zoom) {
    // Shifts x back by half a tick's width before converting it.
    return std::max<std::int64_t>(vn_view::toPixel(((x - QUICK_LEFT) - zoom / 2) / zoom) + leftTick, 0);
}

std::int64_t quickRightTick(int width, std::int64_t leftTick, double zoom) {
    return leftTick + vn_view::toPixel((width - QUICK_LEFT) / zoom);
}

// Each note value takes 7 pixels, and higher values lie higher up.
std::int64_t noteBottom(std::int64_t value, std::int64_t top, std::int64_t scrollY) {
    return 7 * (top - value) + ROW_HEIGHT - scrollY;
}

std::int64_t noteAt(int y, std::int64_t top, std::int64_t scrollY) {
    return top - (y + scrollY - 7) / 7;
}

// Values count in blocks of 16 from 1. A value at position 11 or higher in its block is lowered to
// position 11. A value below the lowest allowed is raised to it, and moved on to the next block's
// start when that lands on position 12 or higher.
std::int64_t playableNote(std::int64_t value, std::int64_t minVal) {
    if (value >= 1 && (value - 1) % 16 >= 11)
        value = value - (value - 1) % 16 + 11;
    const std::int64_t lowest = std::max<std::int64_t>(1, minVal);
    if (value >= lowest)
        return value;
    value = lowest;
    if ((value - 1) % 16 >= 12)
        value += 16 - (value - 1) % 16; // the next octave's C
    return value;
}

std::int64_t barTop(std::int64_t value, std::int64_t top, std::int64_t range, int height) {
    // Scales the distance below top by height / range and holds y to ROW_HEIGHT..max(height,
    // ROW_HEIGHT).
    const std::int64_t y = (top - value) * height / std::max<std::int64_t>(range, 1) + ROW_HEIGHT;
    return std::clamp<std::int64_t>(y, ROW_HEIGHT, std::max(height, ROW_HEIGHT));
}

std::int64_t barValueAt(int y, std::int64_t top, std::int64_t range, int height) {
    // Turns y back into a value, measuring from 7 pixels down and scaling by range / height.
    return top - std::int64_t{y - 7} * range / std::max(height, 1);
}

} // namespace vn_seq_geometry

// The geometry of the sequence editor and the quick views, and the size rules of
// the floating windows they open: pure functions, 64-bit where ticks are summed.
#pragma once

#include "vn_hostinfo.h"

#include <cstdint>
#include <string>
#include <vector>

class Tvn_song;

namespace vn_seq_geometry {

// ---- Sequence editor ------------------------------------------------------------

inline constexpr int ROW_HEIGHT = 14;  // also the header's height
inline constexpr int RULER_WIDTH = 64; // the tick ruler left of the first column
inline constexpr int COLUMN_WIDTH = 64;
inline constexpr int MAX_ZOOM = 65535; // ticks per row

// One column of the editor: one sequence of one machine.
struct Tvn_seq_column {
    std::int32_t machine = 0;
    std::int32_t sequence = 0;
    std::int32_t x = 0; // left edge: 64 x (index + 1)
    friend bool operator==(const Tvn_seq_column&, const Tvn_seq_column&) = default;
};

// Every sequence of every machine, machines in list order.
std::vector<Tvn_seq_column> buildColumns(const Tvn_song& song);

// The y of tick t: (t - topTick) x 14 div zoom + 14.
std::int64_t yOfTick(std::int64_t tick, std::int64_t topTick, std::int32_t zoom);
// The first tick of the grid row at y: trunc((y - 14) / 14) x zoom + topTick.
std::int64_t gridTickAt(int y, std::int64_t topTick, std::int32_t zoom);
// The tick at y in the ruler: topTick + ((y - 14) x zoom) div 14.
std::int64_t rulerTickAt(int y, std::int64_t topTick, std::int32_t zoom);
// The column at x: trunc((x - 64) / 64) (-1 over the ruler's right part is 0).
std::int32_t columnAt(int x);
// trunc(tick / zoom) x zoom.
std::int64_t snap(std::int64_t tick, std::int32_t zoom);
// The first tick of the last fully shown row: (height - 14) x zoom div 14 - zoom + topTick.
std::int64_t lastRowTick(int height, std::int64_t topTick, std::int32_t zoom);
// Far beyond any view, with room left for adding sizes to a held value.
constexpr int DRAWING_LIMIT = 1 << 29;
// A y held to +-DRAWING_LIMIT for drawing.
int toDrawing(std::int64_t value);

// The zoom at creation: one measure per row, held to 1..65535.
std::int32_t initialZoom(const tvn_hostInfo& h);
// The Ctrl+wheel zoom: zoom + steps, at least max(1, rows per beat), at most 65535.
std::int32_t wheelZoom(std::int32_t zoom, std::int32_t steps, const tvn_hostInfo& h);

struct Tvn_loop {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    friend bool operator==(const Tvn_loop&, const Tvn_loop&) = default;
};
// The loop window moved forward by whole loop lengths (end - begin, at least 1)
// until it holds tick (tick < end); unchanged when it does already. Computed
// arithmetically; the end is held to the 32-bit tick range.
Tvn_loop loopHolding(Tvn_loop loop, std::int64_t tick);

// The text of a speed, the shortest decimal that reads back as it ("0.5", "-0.25").
std::string speedText(float speed);
// The speed and offset suffixes of an event's label: " x" + speed when it is not
// 1, then " -3" or " +3" when the offset is not 0.
std::string eventSuffix(float speed, std::int32_t offset);

// ---- Floating windows -------------------------------------------------------------

// A pattern editor's window: width = the editor's last column x + 80.
int patternWindowWidth(int lastColumnX);
// height = ticks x 14 + the caption bar + 112, at most the screen height - 128.
int patternWindowHeight(int ticks, int captionHeight, int screenHeight);

// ---- Quick views ---------------------------------------------------------------------

inline constexpr int QUICK_LEFT = 48; // the name or key column

// x of tick t: round((t - leftTick) x zoom) + 48, in double, held for drawing.
int quickXOfTick(std::int64_t tick, std::int64_t leftTick, double zoom);
// The quick sequence view's tick at x: round((x - 48) / zoom) + leftTick, at least 0.
std::int64_t qseqTickAt(int x, std::int64_t leftTick, double zoom);
// The quick pattern view's tick under x: round(((x - 48) - zoom / 2) / zoom) + leftTick, at least 0.
std::int64_t qpatTickAt(int x, std::int64_t leftTick, double zoom);
// The last tick shown: leftTick + round((width - 48) / zoom).
std::int64_t quickRightTick(int width, std::int64_t leftTick, double zoom);

// The quick pattern view's rows. top = MINVAL + max(1, MAXVAL - MINVAL).
// The bottom of a note's row: 7 x (top - v) + 14 - scrollY.
std::int64_t noteBottom(std::int64_t value, std::int64_t top, std::int64_t scrollY);
// The note value under y: top - (y + scrollY - 7) div 7.
std::int64_t noteAt(int y, std::int64_t top, std::int64_t scrollY);
// A note under the pointer made playable: a blank row above a B gives that B,
// and a value below max(1, minVal) gives the lowest note from there up.
std::int64_t playableNote(std::int64_t value, std::int64_t minVal);
// The top of a value's bar: ((top - v) x height) div range + 14, held to 14..height.
std::int64_t barTop(std::int64_t value, std::int64_t top, std::int64_t range, int height);
// The value under y in the bar chart: top - ((y - 7) x range) div height.
std::int64_t barValueAt(int y, std::int64_t top, std::int64_t range, int height);

} // namespace vn_seq_geometry

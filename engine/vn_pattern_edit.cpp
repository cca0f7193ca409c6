/*
 * Carries out the pattern editor's bulk edits by reading and writing cells one at a time through
 * the pattern's GetValue and SetValue. Block edits walk the given columns over an inclusive range
 * of rows. Row insert and delete instead walk every cell address of the machine's three stored
 * groups. The pattern itself deals with out-of-range cells, either by reporting and skipping them
 * or by raising ERangeError.
 */
#include "vn_pattern_edit.h"

#include "vn_machine.h"
#include "vn_pattern.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <algorithm>
#include <cmath>

namespace vn_pattern_edit {

namespace {

template <typename F>
void forEachCell(const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart, std::int32_t rowEnd,
                 F visit) {
    // Rows are inclusive, so rowStart greater than rowEnd visits nothing.
    for (const Tvn_cellColumn& column : columns)
        if (column.info)
            for (std::int32_t r = rowStart; r <= rowEnd; ++r)
                visit(r, column, *column.info);
}

// Every cell address of the machine's patterns.
template <typename F>
void forEveryCell(const Tvn_machine& machine, F f) {
    // Globals have a single track. Tracks and parameters are capped at 256 because they are passed
    // on as uint8_t, and any value above that would wrap onto earlier cells.
    const std::int32_t counts[3] = {machine.CONS ? machine.CONS->NUM : 0, 1, machine.VOICES};
    for (std::uint8_t group = 0; group < 3; ++group) {
        const std::int32_t params = machine.PARAMDECLS[group] ? machine.PARAMDECLS[group]->NUM : 0;
        for (std::int32_t track = 0; track < std::min(counts[group], 256); ++track)
            for (std::int32_t param = 0; param < std::min(params, 256); ++param)
                f(group, static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(param));
    }
}

void set(Tvn_pattern& pattern, std::int32_t row, const Tvn_cellColumn& column, std::int32_t value) {
    pattern.SetValue(row, column.group, column.track, column.param, value);
}

std::int32_t get(const Tvn_pattern& pattern, std::int32_t row, const Tvn_cellColumn& column) {
    return pattern.GetValue(row, column.group, column.track, column.param);
}

} // namespace

void plusMinusOne(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
                  std::int32_t rowEnd, bool plus) {
    const Tvn_songLock lock(*pattern.MACHINE);
    forEachCell(columns, rowStart, rowEnd,
                [&](std::int32_t r, const Tvn_cellColumn& column, const tvn_param_info& info) {
                    std::int32_t value = get(pattern, r, column);
                    // Empty cells are skipped, so a step never turns a no-value into a value.
                    if (value == info.NOVAL)
                        return;
                    // The step up can reach MAXVAL itself: with MAXVAL 128, a value of 127 becomes
                    // 128, and 128 then stays.
                    if (plus && value < info.MAXVAL)
                        ++value;
                    // With a negative MINVAL the value is never stepped down (the switch case).
                    // Otherwise it stops at MINVAL.
                    if (!plus && info.MINVAL >= 0 && value > info.MINVAL)
                        --value;
                    set(pattern, r, column, value);
                });
}

void randomise(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
               std::int32_t rowEnd, bool emptyCellsToo, std::mt19937& random) {
    const Tvn_songLock lock(*pattern.MACHINE);
    forEachCell(columns, rowStart, rowEnd,
                [&](std::int32_t r, const Tvn_cellColumn& column, const tvn_param_info& info) {
                    if (!emptyCellsToo && get(pattern, r, column) == info.NOVAL)
                        return;
                    std::int32_t value = info.MINVAL;
                    if (info.MINVAL < 0) {
                        // A negative MINVAL marks a switch, which gets 0 or 1.
                        value = std::uniform_int_distribution<std::int32_t>(0, 1)(random);
                    } else if (info.MAXVAL - std::int64_t{info.MINVAL} > 1) {
                        // E.g. MINVAL 1 and MAXVAL 10: the draw is 0..8, so the value is 1..9, and
                        // MAXVAL is never chosen.
                        value = static_cast<std::int32_t>(
                            info.MINVAL + std::uniform_int_distribution<std::int64_t>(
                                              0, std::int64_t{info.MAXVAL} - info.MINVAL - 1)(random));
                        // Note columns get valid notes only: a semitone of 1 to 12.
                        if (info.TYP == 0 && (value % 16 == 0 || value % 16 > 12))
                            value = (value / 16) * 16 + 1 + (value % 16) % 12;
                        // The fold can step past MAXVAL - 1, so the value is clamped back into
                        // range.
                        value = std::clamp(value, info.MINVAL, info.MAXVAL - 1);
                    }
                    set(pattern, r, column, value);
                });
}

void interpolate(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
                 std::int32_t rowEnd) {
    // Fewer than two rows leaves nothing to draw a line between, and this return also avoids
    // dividing by zero below.
    if (rowEnd <= rowStart)
        return;
    const Tvn_songLock lock(*pattern.MACHINE);
    for (const Tvn_cellColumn& column : columns) {
        const tvn_param_info* info = column.info;
        if (!info)
            continue;
        const std::int32_t a = get(pattern, rowStart, column);
        const std::int32_t b = get(pattern, rowEnd, column);
        // E.g. 0 at row 0 and 100 at row 4 give a slope of 25, so the rows get 0, 25, 50, 75 and
        // 100.
        const float slope = static_cast<float>(double(b) - a) / static_cast<float>(rowEnd - rowStart);
        for (std::int32_t r = rowStart; r <= rowEnd; ++r) {
            std::int64_t v = a + static_cast<std::int64_t>(std::nearbyint(float(r - rowStart) * slope));
            // For a switch, any point at 1 or above becomes 1 and every other point becomes 0. For
            // other parameters, the upper bound is raised to MINVAL when MAXVAL is lower, which
            // keeps std::clamp's bounds in order.
            if (info->MINVAL < 0)
                v = v >= 1 ? 1 : 0;
            else
                v = std::clamp<std::int64_t>(v, info->MINVAL, std::max(info->MINVAL, info->MAXVAL));
            set(pattern, r, column, static_cast<std::int32_t>(v));
        }
    }
}

void smooth(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
            std::int32_t rowEnd) {
    const Tvn_songLock lock(*pattern.MACHINE);
    for (const Tvn_cellColumn& column : columns) {
        const tvn_param_info* info = column.info;
        if (!info)
            continue;
        // An empty cell counts as MINVAL, so the no-value never pulls the mean.
        const auto valueAt = [&](std::int32_t r) {
            const std::int32_t v = get(pattern, r, column);
            return static_cast<float>(v == info->NOVAL ? info->MINVAL : v);
        };
        // Starting from the first row's own value leaves that row unchanged, apart from clipping
        // and rounding.
        float s = valueAt(rowStart);
        for (std::int32_t r = rowStart; r <= rowEnd; ++r) {
            // E.g. s at 0 and cells of 80: (0 + 560) / 8 = 70, then (70 + 560) / 8 = 78.75, which
            // is stored as 79.
            s = vn_utils::clip((s + 7 * valueAt(r)) / 8, static_cast<float>(info->MINVAL),
                               static_cast<float>(info->MAXVAL));
            // A switch's mean is turned back into 0 or 1 before it is stored, and that 0 or 1
            // carries on into the next row.
            if (info->MINVAL < 0)
                s = s >= 1 ? 1.0f : 0.0f;
            set(pattern, r, column, static_cast<std::int32_t>(std::nearbyint(s)));
        }
    }
}

void clear(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
           std::int32_t rowEnd) {
    const Tvn_songLock lock(*pattern.MACHINE);
    forEachCell(columns, rowStart, rowEnd,
                [&](std::int32_t r, const Tvn_cellColumn& column, const tvn_param_info& info) {
                    set(pattern, r, column, info.NOVAL);
                });
}

void paste(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
           const vn_cliptext::Tvn_pattBlock& block) {
    const Tvn_songLock lock(*pattern.MACHINE);
    // i walks the block's values row by row, column fastest, and advances even for dropped cells,
    // so later values keep their places.
    std::size_t i = 0;
    // The sum is taken in 64 bits, so rowStart plus the block's row count cannot overflow.
    for (std::int64_t r = rowStart; r < std::int64_t{rowStart} + block.rows; ++r)
        for (std::int64_t c = 0; c < block.columns; ++c) {
            const std::int32_t value = block.values[i++];
            if (c < static_cast<std::int64_t>(columns.size()) && r < pattern.TICKS)
                set(pattern, static_cast<std::int32_t>(r), columns[static_cast<std::size_t>(c)], value);
        }
}

namespace {

// Values move cell by cell. Insert copies from the bottom upward and delete from the top downward,
// so each row is read before it is overwritten.
void shift(Tvn_pattern& pattern, std::int32_t row, bool insert) {
    const Tvn_machine& machine = *pattern.MACHINE;
    const Tvn_songLock lock(machine);
    const std::int32_t last = pattern.TICKS - 1;
    // An empty pattern has no row to move or empty.
    if (last < 0)
        return;
    forEveryCell(machine, [&](std::uint8_t g, std::uint8_t t, std::uint8_t p) {
        if (insert)
            for (std::int32_t r = last - 1; r >= row; --r)
                pattern.SetValue(r + 1, g, t, p, pattern.GetValue(r, g, t, p));
        else
            for (std::int32_t r = row; r <= last - 1; ++r)
                pattern.SetValue(r, g, t, p, pattern.GetValue(r + 1, g, t, p));
    });
    // Insert empties the row it opened. Delete empties the last row, whose value has already been
    // copied up.
    const std::int32_t emptied = insert ? row : last;
    forEveryCell(machine, [&](std::uint8_t g, std::uint8_t t, std::uint8_t p) {
        // Each cell gets the no-value of its own parameter's declaration.
        pattern.SetValue(emptied, g, t, p, machine.declaration(g, p)->NOVAL);
    });
}

} // namespace

void insertRow(Tvn_pattern& pattern, std::int32_t row) {
    shift(pattern, row, true);
}

void deleteRow(Tvn_pattern& pattern, std::int32_t row) {
    shift(pattern, row, false);
}

} // namespace vn_pattern_edit

// The pattern editor's edits of a pattern's cells: the value algorithms over a
// block of columns and rows, and row insert and delete. Each holds the song's
// lock for its whole body, so the driver's thread never plays a half-done edit.
// No Qt.
#pragma once

#include "vn_cliptext.h"

#include <cstdint>
#include <random>
#include <vector>

class Tvn_pattern;
struct tvn_param_info;

namespace vn_pattern_edit {

// A column of the pattern: its cells' address and their parameter's declaration.
struct Tvn_cellColumn {
    std::uint8_t group = 0;
    std::uint8_t track = 0;
    std::uint8_t param = 0;
    const tvn_param_info* info = nullptr;
};

// Rows rowStart..rowEnd of each column; a column without a declaration is left
// alone. Rows outside the pattern are the caller's to avoid.

// Each value moves one step up (to below MAXVAL) or down (not below MINVAL, and
// never for a switch); empty cells stay empty.
void plusMinusOne(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
                  std::int32_t rowEnd, bool plus);
// Random values in MINVAL..MAXVAL - 1 (a switch: 0 or 1; notes: a semitone of 1
// to 12); empty cells only with emptyCellsToo.
void randomise(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
               std::int32_t rowEnd, bool emptyCellsToo, std::mt19937& random);
// A straight line from the first row's value to the last row's, held to the
// parameter's range (a switch: 0 or 1). Needs at least two rows.
void interpolate(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
                 std::int32_t rowEnd);
// A running mean (one eighth of the previous value, seven of the cell's; an
// empty cell counts as MINVAL), held to the range.
void smooth(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
            std::int32_t rowEnd);

// Empties the cells (a column without a declaration is left alone).
void clear(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
           std::int32_t rowEnd);
// Writes the block's values from rowStart into the columns, the block's first
// column into the first; values past the last column or row are dropped.
void paste(Tvn_pattern& pattern, const std::vector<Tvn_cellColumn>& columns, std::int32_t rowStart,
           const vn_cliptext::Tvn_pattBlock& block);

// Every cell of the machine's pattern (connections, globals, tracks): insert
// moves the rows from row on down by one and empties row; delete moves the rows
// below row up by one and empties the last row.
void insertRow(Tvn_pattern& pattern, std::int32_t row);
void deleteRow(Tvn_pattern& pattern, std::int32_t row);

} // namespace vn_pattern_edit

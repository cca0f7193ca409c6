// The sequence editor's clipboard keys: the selected events as a SEQU text
// (copy, cut) and a SEQU text placed at the cursor (paste, Shift: clearing the
// events it lands on first).
#include "vantle_gui.h"
#include "vantle_gui_seqview.h"
#include "vn_atomic.h"
#include "vn_cliptext.h"
#include "vn_edit.h"
#include "vn_machine.h"
#include "vn_pattern.h"
#include "vn_seq_edit.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_utils_clip.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

// Makes one entry per column from first to last, stopping at the table's last column, so a range
// that runs past the table is cut short. The counter is 64-bit so that stepping past INT32_MAX
// cannot overflow. A column without a sequence gives nullptr, so each entry stays at its column's
// position.
std::vector<tvn_events*> Tvn_gui_seqview::columnLists(std::int32_t first, std::int32_t last) const {
    std::vector<tvn_events*> lists;
    for (std::int64_t c = first; c <= std::min<std::int64_t>(last, lastColumn()); ++c) {
        Tvn_sequence* sequence = sequenceOf(static_cast<std::int32_t>(c));
        lists.push_back(sequence ? sequence->EVENTS.get() : nullptr);
    }
    return lists;
}

// Claims C, X and V whatever the modifiers. Without Ctrl they are swallowed with no redraw. With
// Ctrl, V pastes (Shift clears the cells it lands on first), C copies and X cuts, and only a cut
// asks for a repaint.
bool Tvn_gui_seqview::clipboardKey(std::uint16_t key, TShiftState shift, bool& repaint) {
    if (key != 'C' && key != 'X' && key != 'V')
        return false;
    if (!(shift & ssCtrl)) {
        repaint = false;
        return true;
    }
    if (key == 'V') {
        paste((shift & ssShift) != 0);
    } else {
        copySelection(key == 'X');
        repaint = key == 'X';
    }
    return true;
}

void Tvn_gui_seqview::copySelection(bool cut) {
    vn_utils::put(1, cut ? "Cut!" : "Copy!");
    Tvn_song& song = *vantle_gui::program().song;
    const Tvn_selection sel = selection_;
    // Counted in 64 bits so that colEnd - colStart + 1 cannot overflow.
    const std::int64_t columns = std::int64_t{sel.colEnd} - sel.colStart + 1;
    // The span is held to 0..INT32_MAX for the length estimate, so a reversed selection counts as
    // 0 ticks.
    const std::int64_t ticks = std::clamp<std::int64_t>(sel.tickEnd - sel.tickStart, 0, INT32_MAX);
    // Reports and returns true when a text for these columns and ticks holding the given number of
    // events would pass MAX_TEXT_LENGTH.
    const auto refusedAsTooLong = [&](std::int64_t events) {
        if (vn_cliptext::sequTextLength(columns, ticks, events) <= vn_cliptext::MAX_TEXT_LENGTH)
            return false;
        vn_utils::put(20, "Selection too large to copy: " + std::to_string(ticks) + " ticks in " +
                              std::to_string(columns) + " columns would make a text of more than " +
                              std::to_string(vn_cliptext::MAX_TEXT_LENGTH) + " bytes.");
        return true;
    };
    // The check with zero events refuses an oversized selection before any event is copied.
    if (refusedAsTooLong(0))
        return;
    // A copy of the events under the song's lock; the text is built from it
    // outside, and is whole before anything is cut.
    const vn_cliptext::Tvn_sequBlock block = vn_seq_edit::copyBlock(
        song, columnLists(sel.colStart, sel.colEnd), sel.tickStart, sel.tickEnd, false);
    // A second check with the real count of cells that hold an event, since each event adds to the
    // text.
    if (refusedAsTooLong(std::count_if(block.cells.begin(), block.cells.end(),
                                       [](const vn_cliptext::Tvn_sequCell& cell) { return cell.event; })))
        return;
    vn_utils::clipSetText(vn_cliptext::sequText(block));
    vn_utils::clipPublish();
    // The removing pass runs only after the text is on the clipboard, so a refused or failed copy
    // never removes events.
    if (cut)
        vn_seq_edit::copyBlock(song, columnLists(sel.colStart, sel.colEnd), sel.tickStart, sel.tickEnd, true);
}

void Tvn_gui_seqview::paste(bool clearFirst) {
    // Reading restarts at the start of the clipboard text, and the tag must be SEQU.
    vn_utils::clipReadReset();
    const std::string tag = vn_utils::clipReadTag();
    if (tag != "SEQU") {
        vn_utils::put(20, "Clipboard contains [" + tag + "] data, not sequence data.");
        return;
    }
    // Only what lands on the song's columns and ticks is kept.
    const std::int64_t first = cursorColumn_;
    const std::int64_t start = cursorTick_;
    // The room left from the cursor: columns up to the table's end and ticks up to LAST_TICK
    // inclusive. For example, 10 columns with the cursor on column 3 leave 7 columns.
    const vn_cliptext::Tvn_landing landing{std::ssize(columns_) - first, LAST_TICK + 1 - start};
    const std::optional<vn_cliptext::Tvn_sequBlock> read = vn_utils::clipReadSequBlock(landing);
    if (!read)
        return;
    const vn_cliptext::Tvn_sequBlock& block = *read;
    // The selection's width comes from textColumns, while the paste writes block.columns columns.
    const std::int64_t last = first + block.textColumns - 1;
    if (last > INT32_MAX) {
        vn_utils::clipRefuse("Clipboard data holds more columns than the sequence editor can number.");
        return;
    }
    Tvn_song& song = *vantle_gui::program().song;
    vn_seq_edit::pasteBlock(
        song,
        columnLists(static_cast<std::int32_t>(first), static_cast<std::int32_t>(first + block.columns - 1)),
        start, block, clearFirst);
    // The pasted area becomes the selection, and its top-left cell becomes the anchor.
    setSelection(
        {static_cast<std::int32_t>(first), static_cast<std::int32_t>(last), start, start + block.textTicks});
}

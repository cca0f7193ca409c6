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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The events of a list that start in start..end - 1, by their start (the first
// in list order where several start at one tick).
std::map<std::int64_t, Tvn_event*> startingIn(const tvn_events& events, std::int64_t start,
                                              std::int64_t end) {
    std::map<std::int64_t, Tvn_event*> starting;
    const std::int32_t count = std::min(events.NUM, static_cast<std::int32_t>(events.ITEM.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        Tvn_event* event = events.ITEM[static_cast<std::size_t>(i)].get();
        const std::int64_t tickOn = loadRelaxed(event->TICKON);
        if (tickOn >= start && tickOn < end)
            starting.emplace(tickOn, event);
    }
    return starting;
}

std::int32_t indexOf(const tvn_events& events, const Tvn_event* event) {
    for (std::int32_t i = 0; i < events.NUM; ++i)
        if (events.ITEM[static_cast<std::size_t>(i)].get() == event)
            return i;
    return -1;
}

} // namespace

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
    const Tvn_selection sel = selection_;
    const std::int32_t columns = sel.colEnd - sel.colStart + 1;
    const std::int32_t ticks =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(sel.tickEnd - sel.tickStart, 0, INT32_MAX));
    const auto refusedAsTooLong = [&](std::size_t events) {
        if (vn_cliptext::sequTextLength(columns, ticks, static_cast<std::int64_t>(events)) <=
            vn_cliptext::MAX_TEXT_LENGTH)
            return false;
        vn_utils::put(20, "Selection too large to copy: " + std::to_string(ticks) + " ticks in " +
                              std::to_string(columns) + " columns would make a text of more than " +
                              std::to_string(vn_cliptext::MAX_TEXT_LENGTH) + " bytes.");
        return true;
    };
    if (refusedAsTooLong(0))
        return;
    // The events copied first (this thread is the one that changes them); the
    // text is built from the copy.
    std::vector<vn_cliptext::Tvn_sequEvent> cells;
    std::vector<std::pair<tvn_events*, Tvn_event*>> copied;
    for (std::int32_t c = sel.colStart; c <= sel.colEnd; ++c) {
        Tvn_sequence* sequence = sequenceOf(c);
        if (!sequence)
            continue;
        for (const auto& [tick, event] : startingIn(*sequence->EVENTS, sel.tickStart, sel.tickEnd)) {
            cells.push_back({static_cast<std::int32_t>(tick - sel.tickStart), c - sel.colStart,
                             vn_cliptext::sequCellOf(loadRelaxed(event->PATTERN), loadRelaxed(event->OFFSET),
                                                     loadRelaxed(event->SPEED))});
            copied.emplace_back(sequence->EVENTS.get(), event);
        }
    }
    if (refusedAsTooLong(cells.size()))
        return;
    // The text is whole before anything is cut.
    vn_utils::clipSetText(vn_cliptext::sequText(columns, ticks, std::move(cells)));
    vn_utils::clipPublish();
    if (!cut)
        return;
    Tvn_song& song = *vantle_gui::program().song;
    std::lock_guard lock(song.songLock);
    for (const auto& [events, event] : copied)
        events->Del(indexOf(*events, event));
}

void Tvn_gui_seqview::paste(bool clearFirst) {
    vn_utils::clipReadReset();
    const std::string tag = vn_utils::clipReadTag();
    if (tag != "SEQU") {
        vn_utils::put(20, "Clipboard contains [" + tag + "] data, not sequence data.");
        return;
    }
    const std::optional<vn_cliptext::Tvn_sequBlock> read = vn_utils::clipReadSequBlock();
    if (!read)
        return;
    const vn_cliptext::Tvn_sequBlock& block = *read;
    if (std::int64_t{cursorColumn_} + block.columns - 1 > INT32_MAX) {
        vn_utils::clipRefuse("Clipboard data holds more columns than the sequence editor can number.");
        return;
    }
    Tvn_song& song = *vantle_gui::program().song;
    std::lock_guard lock(song.songLock);
    const std::int32_t first = cursorColumn_;
    const std::int64_t start = cursorTick_;
    for (std::int64_t t = 0; t < block.ticks; ++t) {
        for (std::int32_t c = 0; c < block.columns; ++c) {
            Tvn_sequence* sequence = sequenceOf(first + c);
            if (!sequence)
                continue;
            tvn_events& events = *sequence->EVENTS;
            if (clearFirst)
                vn_seq_edit::deleteStarting(events, start + t, start + t + 1);
            const vn_cliptext::Tvn_sequCell& cell =
                block.cells[static_cast<std::size_t>(t * block.columns + c)];
            const Tvn_machine& machine = *machineOf(first + c);
            if (!cell.event || cell.pattern >= machine.PATTERNS->NUM)
                continue;
            vn_edit::Tvn_eventFields fields;
            fields.tickOn = start + t;
            fields.tickOff = start + t + machine.PATTERNS->ITEM[cell.pattern]->TICKS;
            fields.pattern = cell.pattern;
            fields.offset = cell.offset;
            fields.speed = static_cast<float>(cell.speed16) / 16.0f;
            vn_edit::addEvent(events, fields);
        }
    }
    setSelection({first, first + block.columns - 1, start, start + block.ticks});
}

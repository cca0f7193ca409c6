// The sequence editor's edits of one sequence's events. Each holds the song's
// lock for its whole body, works in 64 bits, and never leaves an empty event in
// the list (an event shortened to nothing is deleted, one that is only shortened
// keeps at least one tick). No Qt.
#pragma once

#include "vn_cliptext.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class Tvn_event;
class Tvn_machine;
class Tvn_pattern;
class Tvn_song;
class tvn_events;

namespace vn_seq_edit {

// ---- Blocks of several sequences (the clipboard) ----------------------------------------

// The events of the columns (a null column has none) that start in
// start..end - 1, as a SEQU block (the first in list order where several start
// at one tick); with cut they are deleted, in one step.
vn_cliptext::Tvn_sequBlock copyBlock(Tvn_song& song, const std::vector<tvn_events*>& columns,
                                     std::int64_t start, std::int64_t end, bool cut);
// Runs one edit on each list (a null one is passed over) in one step.
void eachList(Tvn_song& song, const std::vector<tvn_events*>& lists,
              const std::function<void(tvn_events&)>& edit);
// Places the block's events from tick start, column by column (a null column
// or a cell naming no pattern of the column's machine is skipped); with
// clearFirst the events starting on each cell's tick go first. One step.
void pasteBlock(Tvn_song& song, const std::vector<tvn_events*>& columns, std::int64_t start,
                const vn_cliptext::Tvn_sequBlock& block, bool clearFirst);

// The machine's pattern of that number, or nullptr when the number names none
// (files and deletions can leave events naming no pattern).
Tvn_pattern* patternOf(const Tvn_machine& machine, std::int64_t number);

// A speed as the keys count it: a NaN or infinite one counts as 1.
float usableSpeed(float speed);

// Places pattern (of patternTicks ticks) at tick: an event covering tick ends
// there (every event then starting at or after its own end goes), and the new
// event is added with the list's overlap rules. False when nothing was added
// (an empty pattern, a pattern number the list cannot hold).
bool placePattern(tvn_events& events, std::int64_t tick, std::int32_t pattern, std::int32_t patternTicks);

// The search of Ctrl+digit: forward from the end of the event at cursorTick up
// to loopEnd, then backward to tick 0 from the start of the event just above
// the cursor. Walks event boundaries, not ticks.
struct Tvn_found {
    enum Kind { found, notFound, stopped } kind = stopped;
    std::int64_t tick = 0; // the found event's start
};
Tvn_found findPattern(const tvn_events& events, std::int64_t cursorTick, std::int64_t loopEnd,
                      std::int32_t pattern);

// Deletes every event that starts in start..end - 1.
void deleteStarting(tvn_events& events, std::int64_t start, std::int64_t end);
// Moves every event that starts at or after from by delta ticks.
void moveFrom(tvn_events& events, std::int64_t from, std::int64_t delta);
// Insert: events from start on move later by span; with duplicate the moved
// events that start in the moved span get a copy at their old place (the list's
// overlap rules cut it).
void insertTime(tvn_events& events, std::int64_t start, std::int64_t span, bool duplicate);
// Delete: the events starting in the span go, the later ones move earlier by span.
void removeTime(tvn_events& events, std::int64_t start, std::int64_t span);
// Ctrl+D: the events starting in the row tick..tick + zoom - 1 go, the later
// ones move earlier by zoom.
void deleteRow(tvn_events& events, std::int64_t tick, std::int32_t zoom);

// The event's part from tick on as an event of its own (the same pattern,
// continuing where the event is at tick, the same speed); event must cover tick.
// Comma: event ends at tick (goes when tick is its start); with slice the part
// from tick on continues as an event of its own.
void breakAt(tvn_events& events, Tvn_event* event, std::int64_t tick, bool slice);
// Full stop on an event: the event goes; with keepTail its part from tick on
// stays as an event of its own.
void clearAt(tvn_events& events, Tvn_event* event, std::int64_t tick, bool keepTail);
// Full stop below an event: it ends again where its pattern (patternTicks) ends
// at its speed and offset (backwards: at the pattern's start); at least one
// tick. A speed of 0 keeps the end.
void join(tvn_events& events, Tvn_event* event, std::int32_t patternTicks);
// numpad * (faster) and / : the speed moves by a quarter and skips 0;
// keepCovered makes the event cover about the same pattern ticks.
void changeSpeed(tvn_events& events, Tvn_event* event, std::int32_t patternTicks, bool faster,
                 bool keepCovered);
// Ctrl+numpad + and -: the offset moves by delta; withEnd moves the end along
// (never below one tick).
void changeOffset(tvn_events& events, Tvn_event* event, std::int32_t delta, bool withEnd);

} // namespace vn_seq_edit

/*
 * Edits one machine's event lists, or blocks across several lists, each under the song lock.
 * Single-list edits read an event's fields with vn_edit::fieldsOf, change them in 64 bits and
 * write them back through setEvent or addEvent. An event passed in by pointer is first looked up
 * with indexOf, and the edit does nothing when it is no longer in the list. Block copy and paste
 * lay cells out one row per tick, one cell per column in each row. Edits that call other edits
 * here take the song lock again inside their own.
 */
#include "vn_seq_edit.h"

#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_machine.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vn_seq_edit {

namespace {

constexpr std::int64_t INT32_LOW = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t INT32_HIGH = std::numeric_limits<std::int32_t>::max();
// Speeds are steps of a quarter; beyond this many quarters they stay.
constexpr double QUARTER_LIMIT = 1 << 24;

// Uses the smaller of NUM and the vector size, so a disagreement between them never indexes past
// ITEM.
std::int32_t countOf(const tvn_events& events) {
    return std::min(events.NUM, static_cast<std::int32_t>(events.ITEM.size()));
}

Tvn_event* at(const tvn_events& events, std::int32_t index) {
    return events.ITEM[static_cast<std::size_t>(index)].get();
}

// Linear search by pointer; -1 means the event is not in this list.
std::int32_t indexOf(const tvn_events& events, const Tvn_event* event) {
    for (std::int32_t i = 0; i < countOf(events); ++i)
        if (at(events, i) == event)
            return i;
    return -1;
}

// Nearest integer, halves to even, of a value held to +-limit (NaN gives 0).
std::int64_t roundHeld(double value, double limit) {
    if (std::isnan(value))
        return 0;
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4; 1e30 with a limit of 2^24 gives
    // 16777216.
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(value, -limit, limit)));
}

// The event's part from tick on (the caller holds the lock; event covers tick).
vn_edit::Tvn_eventFields tailOf(const Tvn_event& event, std::int64_t tick) {
    vn_edit::Tvn_eventFields tail = vn_edit::fieldsOf(event);
    // Example: an event starting at 100 and a tick of 130 give into 30, and the tail's offset is
    // the pattern tick the event plays 30 ticks in.
    const std::int64_t into = std::clamp<std::int64_t>(tick - tail.tickOn, 0, INT32_HIGH);
    tail.offset = event.GetPatternTickAt(static_cast<std::int32_t>(into));
    tail.tickOn = tick;
    return tail;
}

// Ends the event at tick; it goes when that leaves nothing of it.
void endAt(tvn_events& events, Tvn_event* event, std::int64_t tick) {
    vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
    fields.tickOff = tick;
    vn_edit::setEvent(events, event, fields);
}

// A new end for the event, at least one tick after its start.
void setEnd(tvn_events& events, Tvn_event* event, std::int64_t tickOff) {
    vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
    // Example: tickOn 50 and a requested end of 40 give an end of 51.
    fields.tickOff = std::max(tickOff, fields.tickOn + 1);
    vn_edit::setEvent(events, event, fields);
}

// Every event's start and end: where the event covering a tick can change.
std::set<std::int64_t> boundaries(const tvn_events& events) {
    // A sorted set, so a tick shared by several events appears once and searches can use
    // upper_bound.
    std::set<std::int64_t> ticks;
    for (std::int32_t i = 0; i < countOf(events); ++i) {
        const Tvn_event& e = *at(events, i);
        ticks.insert(loadRelaxed(e.TICKON));
        ticks.insert(loadRelaxed(e.TICKOFF));
    }
    return ticks;
}

bool plays(const Tvn_event* event, std::int32_t pattern) {
    return event && loadRelaxed(event->PATTERN) == pattern;
}

} // namespace

Tvn_pattern* patternOf(const Tvn_machine& machine, std::int64_t number) {
    if (!machine.PATTERNS || number < 0 || number >= machine.PATTERNS->NUM ||
        number >= static_cast<std::int64_t>(machine.PATTERNS->ITEM.size()))
        return nullptr;
    return machine.PATTERNS->ITEM[static_cast<std::size_t>(number)].get();
}

float usableSpeed(float speed) {
    return std::isfinite(speed) ? speed : 1.0f;
}

bool placePattern(tvn_events& events, std::int64_t tick, std::int32_t pattern, std::int32_t patternTicks) {
    const Tvn_songLock lock(*events.MACHINE);
    if (Tvn_event* covering = vn_edit::eventAt(events, tick)) {
        // The end is stored directly rather than through setEvent, so the sweep below finds the
        // event empty when it started exactly at tick.
        storeRelaxed(covering->TICKOFF, static_cast<std::uint32_t>(tick));
        // Each event compared with its own end: the shortened one goes when it
        // started at tick, and so does any event already left empty.
        std::int32_t i = 0;
        while (i < countOf(events)) {
            const Tvn_event& e = *at(events, i);
            if (loadRelaxed(e.TICKON) >= loadRelaxed(e.TICKOFF))
                events.Del(i);
            else
                ++i;
        }
    }
    vn_edit::Tvn_eventFields fields;
    fields.tickOn = tick;
    fields.tickOff = tick + patternTicks;
    fields.pattern = pattern;
    // The event is added whether or not one covered tick; a nullptr from addEvent is the false
    // result.
    return vn_edit::addEvent(events, fields) != nullptr;
}

Tvn_found findPattern(const tvn_events& events, std::int64_t cursorTick, std::int64_t loopEnd,
                      std::int32_t pattern) {
    const Tvn_songLock lock(*events.MACHINE);
    const std::set<std::int64_t> edges = boundaries(events);
    // Forward: the first tick from start on below loopEnd whose event plays the
    // pattern; else the event at loopEnd (or at start when it is not below).
    const Tvn_event* atCursor = vn_edit::eventAt(events, cursorTick);
    // Example: cursor 10 inside an event 8..16, edges {8, 16, 32, 40} and loopEnd 64 check ticks
    // 16, 32, 40 and 64 in that order.
    const std::int64_t start = atCursor ? std::int64_t{loadRelaxed(atCursor->TICKOFF)} : cursorTick;
    std::vector<std::int64_t> ahead{start};
    // Only boundaries need checking, as the covering event stays the same between two of them.
    for (auto it = edges.upper_bound(start); it != edges.end() && *it < loopEnd; ++it)
        ahead.push_back(*it);
    if (start < loopEnd)
        ahead.push_back(loopEnd);
    const Tvn_event* e = nullptr;
    for (const std::int64_t t : ahead) {
        e = vn_edit::eventAt(events, t);
        if (plays(e, pattern))
            return {Tvn_found::found, loadRelaxed(e->TICKON)};
        if (t >= loopEnd)
            break;
    }
    // At or before tick 0 there is no backward part: notFound when the forward search ended on an
    // event, otherwise the default, stopped.
    if (e && cursorTick <= 0)
        return {Tvn_found::notFound, 0};
    if (cursorTick <= 0)
        return {};
    // Backward from the start of the event just above the cursor.
    const Tvn_event* above = vn_edit::eventAt(events, cursorTick - 1);
    const std::int64_t from = above ? std::int64_t{loadRelaxed(above->TICKON)} : cursorTick;
    if (from <= 0)
        return {};
    // Each boundary at or below from - 1 is checked one tick earlier, inside whatever ends there.
    // Example: from 32 and edges {0, 8, 16, 32} check 31, 15, 7 and then 0.
    std::vector<std::int64_t> behind{from - 1};
    for (auto it = edges.upper_bound(from - 1); it != edges.begin();) {
        --it;
        if (*it - 1 >= 0)
            behind.push_back(*it - 1);
    }
    behind.push_back(0);
    for (const std::int64_t t : behind) {
        e = vn_edit::eventAt(events, t);
        if (plays(e, pattern))
            return {Tvn_found::found, loadRelaxed(e->TICKON)};
    }
    return {Tvn_found::notFound, 0};
}

void deleteStarting(tvn_events& events, std::int64_t start, std::int64_t end) {
    const Tvn_songLock lock(*events.MACHINE);
    std::int32_t i = 0;
    while (i < countOf(events)) {
        const std::int64_t tickOn = loadRelaxed(at(events, i)->TICKON);
        // After a deletion i is not advanced, as the loop reads index i again for the next event.
        if (start <= tickOn && tickOn < end)
            events.Del(i);
        else
            ++i;
    }
}

void moveFrom(tvn_events& events, std::int64_t from, std::int64_t delta) {
    const Tvn_songLock lock(*events.MACHINE);
    // The events are collected first, so the scan by index is over before setEvent changes any of
    // them.
    std::vector<Tvn_event*> moving;
    for (std::int32_t i = 0; i < countOf(events); ++i)
        if (loadRelaxed(at(events, i)->TICKON) >= from)
            moving.push_back(at(events, i));
    for (Tvn_event* event : moving) {
        vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
        fields.tickOn += delta;
        fields.tickOff += delta;
        vn_edit::setEvent(events, event, fields);
    }
}

void insertTime(tvn_events& events, std::int64_t start, std::int64_t span, bool duplicate) {
    const Tvn_songLock lock(*events.MACHINE);
    moveFrom(events, start, span);
    if (!duplicate)
        return;
    std::vector<vn_edit::Tvn_eventFields> copies;
    for (std::int32_t i = 0; i < countOf(events); ++i) {
        const vn_edit::Tvn_eventFields moved = vn_edit::fieldsOf(*at(events, i));
        // After the move, the events that began in start..start + span - 1 are exactly those now
        // starting in start + span..start + 2 * span - 1. Example: start 16 and span 8 move 16..23
        // to 24..31, and the copies go back to 16..23.
        if (moved.tickOn >= start + span && moved.tickOn < start + 2 * span)
            copies.push_back(moved);
    }
    // In the order of their ticks, as the gap is filled from its top.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto& a, const auto& b) { return a.tickOn < b.tickOn; });
    for (vn_edit::Tvn_eventFields copy : copies) {
        copy.tickOn -= span;
        copy.tickOff -= span;
        vn_edit::addEvent(events, copy);
    }
}

void removeTime(tvn_events& events, std::int64_t start, std::int64_t span) {
    const Tvn_songLock lock(*events.MACHINE);
    // Deleting before the move keeps the deleted events out of it.
    deleteStarting(events, start, start + span);
    moveFrom(events, start, -span);
}

void deleteRow(tvn_events& events, std::int64_t tick, std::int32_t zoom) {
    // A zoom below 1 removes a single tick.
    removeTime(events, tick, std::max(zoom, 1));
}

void breakAt(tvn_events& events, Tvn_event* event, std::int64_t tick, bool slice) {
    const Tvn_songLock lock(*events.MACHINE);
    if (indexOf(events, event) < 0)
        return;
    // The tail is taken before endAt, which changes the event's end.
    const vn_edit::Tvn_eventFields tail = tailOf(*event, tick);
    endAt(events, event, tick);
    if (slice)
        vn_edit::addEvent(events, tail);
}

void clearAt(tvn_events& events, Tvn_event* event, std::int64_t tick, bool keepTail) {
    const Tvn_songLock lock(*events.MACHINE);
    const std::int32_t index = indexOf(events, event);
    if (index < 0)
        return;
    // The tail is taken before Del removes the event from the list; event is not used afterwards.
    const vn_edit::Tvn_eventFields tail = tailOf(*event, tick);
    events.Del(index);
    if (keepTail)
        vn_edit::addEvent(events, tail);
}

void join(tvn_events& events, Tvn_event* event, std::int32_t patternTicks) {
    const Tvn_songLock lock(*events.MACHINE);
    if (indexOf(events, event) < 0)
        return;
    const vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
    const double speed = usableSpeed(fields.speed);
    const double limit = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    // Example: patternTicks 64, offset 16 and speed 2 give an end 24 ticks after the start; offset
    // 16 at speed -0.5 gives 32 ticks.
    if (speed > 0)
        setEnd(events, event,
               fields.tickOn + roundHeld((patternTicks - static_cast<double>(fields.offset)) / speed, limit));
    else if (speed < 0)
        setEnd(events, event,
               fields.tickOn + roundHeld(static_cast<double>(fields.offset) / std::fabs(speed), limit));
}

void changeSpeed(tvn_events& events, Tvn_event* event, std::int32_t patternTicks, bool faster,
                 bool keepCovered) {
    const Tvn_songLock lock(*events.MACHINE);
    if (indexOf(events, event) < 0)
        return;
    vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
    const double speed = usableSpeed(fields.speed);
    // n is the speed in quarters, plus or minus one. Example: speed 1 gives 4, and faster makes it
    // 5, a speed of 1.25.
    std::int64_t n = roundHeld(4 * speed, QUARTER_LIMIT) + (faster ? 1 : -1);
    // Reaching 0 turns the direction: n becomes 1 or -1, and the offset becomes patternTicks minus
    // the old offset when going faster, or patternTicks when going slower.
    if (n == 0) {
        n = faster ? 1 : -1;
        fields.offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            faster ? std::int64_t{patternTicks} - fields.offset : patternTicks, INT32_LOW, INT32_HIGH));
    }
    if (keepCovered) {
        // covered is the number of pattern ticks played at the old speed, and the new length is
        // that over the new speed |n| / 4. Example: 32 ticks at speed 1 going to 1.25 give 4 * 32
        // / 5 = 25 ticks.
        const double covered = static_cast<double>(fields.tickOff - fields.tickOn) * std::fabs(speed);
        const std::int64_t length = 4 * roundHeld(covered, QUARTER_LIMIT * QUARTER_LIMIT) / std::abs(n);
        fields.tickOff = fields.tickOn + std::max<std::int64_t>(length, 1);
    }
    fields.speed = static_cast<float>(n) / 4.0f;
    vn_edit::setEvent(events, event, fields);
}

void changeOffset(tvn_events& events, Tvn_event* event, std::int32_t delta, bool withEnd) {
    const Tvn_songLock lock(*events.MACHINE);
    if (indexOf(events, event) < 0)
        return;
    vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
    // The sum is taken in 64 bits and held to the 32-bit range.
    fields.offset = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{fields.offset} + delta, INT32_LOW, INT32_HIGH));
    if (withEnd)
        fields.tickOff = std::max(fields.tickOff + delta, fields.tickOn + 1);
    vn_edit::setEvent(events, event, fields);
}

// ---- Blocks of several sequences ----------------------------------------------------------

namespace {

// The events of a list that start in start..end - 1, by their start (the first
// in list order where several start at one tick).
std::map<std::int64_t, Tvn_event*> startingIn(const tvn_events& events, std::int64_t start,
                                              std::int64_t end) {
    std::map<std::int64_t, Tvn_event*> starting;
    for (std::int32_t i = 0; i < countOf(events); ++i) {
        Tvn_event* event = at(events, i);
        const std::int64_t tickOn = loadRelaxed(event->TICKON);
        if (tickOn >= start && tickOn < end)
            starting.emplace(tickOn, event);
    }
    return starting;
}

} // namespace

vn_cliptext::Tvn_sequBlock copyBlock(Tvn_song& song, const std::vector<tvn_events*>& columns,
                                     std::int64_t start, std::int64_t end, bool cut) {
    const Tvn_songLock lock(song);
    vn_cliptext::Tvn_sequBlock block;
    block.columns = static_cast<std::int32_t>(columns.size());
    // An end at or before start gives an empty block.
    block.ticks = static_cast<std::int32_t>(std::clamp<std::int64_t>(end - start, 0, INT32_HIGH));
    block.cells.resize(static_cast<std::size_t>(block.columns) * static_cast<std::size_t>(block.ticks));
    std::vector<std::pair<tvn_events*, Tvn_event*>> copied;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        tvn_events* events = columns[c];
        if (!events)
            continue;
        for (const auto& [tick, event] : startingIn(*events, start, end)) {
            // Example: with 3 columns, an event at start + 2 in column 1 goes to cell 2 * 3 + 1 =
            // 7.
            const std::size_t cell = static_cast<std::size_t>(tick - start) * columns.size() + c;
            block.cells[cell] = vn_cliptext::sequCellOf(
                loadRelaxed(event->PATTERN), loadRelaxed(event->OFFSET), loadRelaxed(event->SPEED));
            copied.emplace_back(events, event);
        }
    }
    // Deletion waits until every column is copied, and each event's index is found again since
    // earlier deletions shift the list.
    if (cut)
        for (const auto& [events, event] : copied)
            events->Del(indexOf(*events, event));
    return block;
}

void eachList(Tvn_song& song, const std::vector<tvn_events*>& lists,
              const std::function<void(tvn_events&)>& edit) {
    // One lock around all lists makes the edits a single step for anything else taking the song
    // lock.
    const Tvn_songLock lock(song);
    for (tvn_events* events : lists)
        if (events)
            edit(*events);
}

void pasteBlock(Tvn_song& song, const std::vector<tvn_events*>& columns, std::int64_t start,
                const vn_cliptext::Tvn_sequBlock& block, bool clearFirst) {
    const Tvn_songLock lock(song);
    for (std::int64_t t = 0; t < block.ticks; ++t) {
        for (std::int32_t c = 0; c < block.columns && static_cast<std::size_t>(c) < columns.size(); ++c) {
            tvn_events* events = columns[static_cast<std::size_t>(c)];
            if (!events)
                continue;
            // Clearing happens for every cell in range, even one that holds no event.
            if (clearFirst)
                deleteStarting(*events, start + t, start + t + 1);
            // Same layout as copyBlock: row t, column c.
            const vn_cliptext::Tvn_sequCell& cell =
                block.cells[static_cast<std::size_t>(t * block.columns + c)];
            const Tvn_machine& machine = *events->MACHINE;
            if (!cell.event || cell.pattern >= machine.PATTERNS->NUM)
                continue;
            vn_edit::Tvn_eventFields fields;
            fields.tickOn = start + t;
            // The new event lasts as many ticks as the pattern has.
            fields.tickOff = start + t + machine.PATTERNS->ITEM[cell.pattern]->TICKS;
            fields.pattern = cell.pattern;
            fields.offset = cell.offset;
            // speed16 counts sixteenths: 24 gives a speed of 1.5.
            fields.speed = static_cast<float>(cell.speed16) / 16.0f;
            vn_edit::addEvent(*events, fields);
        }
    }
}

} // namespace vn_seq_edit

/*
 * Plays and edits a machine's event tracks. Each event maps a span of song ticks onto one pattern.
 * Tvn_sequences::gotoTick asks every sequence for the first event that covers the tick; that event
 * turns the tick into a pattern row and sends the row's values to the machine. The event and
 * sequence lists keep NUM live entries in vectors of unique_ptr, and a delete moves the last entry
 * into the freed slot, so list order is not stable. Edits take the machine's song lock, and
 * Tvn_eventPlacer sits in front of tvn_events::Add so that events in time order are appended
 * without rescanning the list.
 */
#include "vn_sequence.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace {

// Voices, connections and declarations are addressed with 8-bit numbers.
constexpr std::int32_t ADDRESSABLE = 256;

// Sends one value set of a row (group 0 per connection, 1, or 2 per voice),
// skipping every value that equals its declaration's no-value.
void sendValueSet(Tvn_machine& machine, const Tvn_pattern& pattern, std::int32_t line, std::uint8_t group,
                  std::uint8_t voice) {
    // PARAMDECLS is indexed by group, and a group without declarations sends nothing.
    const Tvn_paramDecls* decls = machine.PARAMDECLS[group].get();
    if (!decls)
        return;
    // The loop runs to the smallest of the declared count, the stored declarations and 256,
    // because the index is cast to uint8_t. With NUM 300 and 300 items, only indices 0 through 255
    // are sent.
    const std::int32_t count = std::min(
        {static_cast<std::int32_t>(decls->NUM), static_cast<std::int32_t>(decls->ITEM.size()), ADDRESSABLE});
    for (std::int32_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        const std::int32_t value = pattern.GetValue(line, group, voice, index);
        if (value != decls->ITEM[i]->NOVAL)
            machine.setParam(group, voice, index, value);
    }
}

void sendRow(Tvn_machine& machine, const Tvn_pattern& pattern, std::int32_t line) {
    // A machine without CONS sends no connection values. The connection count is capped at 256 for
    // the same uint8_t voice index.
    const std::int32_t connections = machine.CONS ? std::min(machine.CONS->NUM, ADDRESSABLE) : 0;
    for (std::int32_t c = 0; c < connections; ++c)
        sendValueSet(machine, pattern, line, GROUP_CONS, static_cast<std::uint8_t>(c));
    // Order of sending: each connection's set, then the globals, then each voice's set.
    sendValueSet(machine, pattern, line, GROUP_GLOBALS, 0);
    const std::int32_t voices = std::min(static_cast<std::int32_t>(machine.VOICES), ADDRESSABLE);
    for (std::int32_t v = 0; v < voices; ++v)
        sendValueSet(machine, pattern, line, GROUP_VOICES, static_cast<std::uint8_t>(v));
}

// Removes the element at index by moving the last one into its slot; the
// removed element is freed.
template <typename T>
void removeMovingLast(std::vector<std::unique_ptr<T>>& items, std::int32_t& num, std::int32_t index) {
    // Precondition: 0 <= index < num, which the callers check. For num 5 and index 1, slot 1 takes
    // the element from slot 4, and assigning over slot 1 frees the removed element. The vector
    // then shrinks to 4, and the order of the remaining items is not kept.
    num = num - 1;
    if (index != num)
        items[static_cast<std::size_t>(index)] = std::move(items[static_cast<std::size_t>(num)]);
    items.resize(static_cast<std::size_t>(num));
}

} // namespace

// ---- Tvn_event -----------------------------------------------------------------

Tvn_event::Tvn_event(Tvn_machine* parentMachine) : MACHINE(parentMachine) {}

std::int32_t Tvn_event::GetPatternTickAt(std::int32_t eventTick) const {
    // Both fields are read relaxed, and the product is formed in double so a large tick cannot
    // overflow. For OFFSET 4, SPEED 0.5 and eventTick 7, the result is 4 + trunc(3.5) = 7. trunc
    // rounds toward zero, so -3.5 becomes -3.
    const double product = static_cast<double>(eventTick) * static_cast<double>(loadRelaxed(SPEED));
    const double patternTick = static_cast<double>(loadRelaxed(OFFSET)) + std::trunc(product);
    // A speed of NaN or infinity gives no tick inside any pattern.
    if (std::isnan(patternTick))
        return -1;
    // Results outside the int32 range are clamped to its limits instead of being passed to an
    // out-of-range cast.
    if (patternTick <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (patternTick >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(patternTick);
}

void Tvn_event::gotoTick(std::uint32_t tick) {
    const std::uint32_t tickOn = loadRelaxed(TICKON);
    // The event covers TICKON up to, but not including, TICKOFF. Outside that span nothing is
    // changed, not even the current-tick fields.
    if (tick < tickOn || tick >= loadRelaxed(TICKOFF))
        return;
    const std::uint32_t eventTick = tick - tickOn;
    // An offset above INT32_MAX could not be passed on as int32, so such ticks are ignored.
    if (eventTick > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return;
    // Both current ticks are stored before the pattern checks, so they track the position even
    // when no row gets sent.
    storeRelaxed(CURREVENTTICK, static_cast<std::int32_t>(eventTick));
    const std::int32_t patternTick = GetPatternTickAt(static_cast<std::int32_t>(eventTick));
    storeRelaxed(CURRPATTERNTICK, patternTick);

    if (!MACHINE || !MACHINE->PATTERNS)
        return;
    const Tvn_patterns& patterns = *MACHINE->PATTERNS;
    const std::uint16_t number = loadRelaxed(PATTERN);
    // Files and pattern deletion can leave events naming no pattern.
    if (number >= patterns.NUM || number >= patterns.ITEM.size() || !patterns.ITEM[number])
        return;
    const Tvn_pattern& pattern = *patterns.ITEM[number];
    // Only a row in 0..TICKS-1 is sent. A -1 from NaN or a negative offset sends nothing.
    if (patternTick < 0 || patternTick >= static_cast<std::int32_t>(pattern.TICKS))
        return;
    sendRow(*MACHINE, pattern, patternTick);
}

// ---- tvn_events ----------------------------------------------------------------

tvn_events::tvn_events(Tvn_machine* parentMachine) : ITEM(1), MACHINE(parentMachine) {}

Tvn_event* tvn_events::Add(std::uint32_t tickOn, std::uint32_t tickOff, std::uint16_t pattern) {
    // Each existing event is compared against the new range. Because tickOff can shrink during the
    // loop, later comparisons use the already-cut range.
    const Tvn_songLock lock(*MACHINE);
    std::int32_t i = 0;
    while (i < NUM) {
        Tvn_event& e = *ITEM[static_cast<std::size_t>(i)];
        // For example, an existing [0,16) with a new [8,24) is cut to [0,8). An existing [10,20)
        // with a new [4,30) cuts the new one to [4,10).
        if (e.TICKON <= tickOn && tickOn < e.TICKOFF)
            e.TICKOFF = tickOn; // the new event starts inside e
        else if (tickOn < e.TICKON && e.TICKON < tickOff)
            tickOff = e.TICKON; // e starts inside the new range
        // An event that began exactly at tickOn is now empty, as in [8,8), and is deleted, so the
        // new event replaces it. Events that were already empty are removed here too.
        if (e.TICKON >= e.TICKOFF)
            Del(i); // the last event now sits in slot i: visit it again
        else
            ++i;
    }
    // The overlap pass has already run, so a call with such a pattern erases the range it covers
    // and adds nothing.
    if (pattern >= 255)
        return nullptr;
    return append(tickOn, tickOff, pattern);
}

Tvn_event* tvn_events::append(std::uint32_t tickOn, std::uint32_t tickOff, std::uint16_t pattern) {
    auto event = std::make_unique<Tvn_event>(MACHINE);
    event->TICKON = tickOn;
    event->TICKOFF = tickOff;
    event->PATTERN = pattern;
    // The event is built before the lock is taken. ITEM starts with one empty slot, so the first
    // append's resize keeps size 1 and fills that slot.
    const Tvn_songLock lock(*MACHINE);
    ITEM.resize(static_cast<std::size_t>(NUM) + 1);
    ITEM[static_cast<std::size_t>(NUM)] = std::move(event);
    NUM = NUM + 1;
    return ITEM[static_cast<std::size_t>(NUM - 1)].get();
}

void tvn_events::Del(std::int32_t index) {
    const Tvn_songLock lock(*MACHINE);
    // An out-of-range index is logged and leaves the list unchanged.
    if (index < 0 || index >= NUM) {
        vn_utils::put(66, "Cannot delete event #" + std::to_string(index) + ", since machine only got " +
                              std::to_string(NUM));
        return;
    }
    removeMovingLast(ITEM, NUM, index);
}

void tvn_events::DelPattern(std::int32_t pattern) {
    const Tvn_songLock lock(*MACHINE);
    std::int32_t i = 0;
    // After a Del, slot i holds what was the last event, so i is not advanced.
    while (i < NUM) {
        if (ITEM[static_cast<std::size_t>(i)]->PATTERN == pattern)
            Del(i);
        else
            ++i;
    }
}

Tvn_event* tvn_events::GetEventAt(std::uint32_t tick) const {
    // The walk is bounded by both NUM and the vector size, and it skips null slots, such as the
    // empty entry present after creation.
    const std::int32_t count = std::min(NUM, static_cast<std::int32_t>(ITEM.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        Tvn_event* e = ITEM[static_cast<std::size_t>(i)].get();
        if (e && loadRelaxed(e->TICKON) <= tick && tick < loadRelaxed(e->TICKOFF))
            return e;
    }
    return nullptr;
}

// ---- Tvn_eventPlacer -----------------------------------------------------------

Tvn_eventPlacer::Tvn_eventPlacer(tvn_events& events) : events_(events) {
    // One pass computes end_, the largest TICKOFF in 64 bits, and emptyBefore_, whether any event
    // is already empty.
    const std::int32_t count = std::min(events.NUM, static_cast<std::int32_t>(events.ITEM.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        const Tvn_event& e = *events.ITEM[static_cast<std::size_t>(i)];
        end_ = std::max<std::uint64_t>(end_, e.TICKOFF);
        emptyBefore_ = emptyBefore_ || e.TICKON >= e.TICKOFF;
    }
}

void Tvn_eventPlacer::settleLast() {
    if (!last_)
        return;
    // The caller may have moved last_'s TICKOFF since last_ was handed out, so it is folded into
    // end_ and emptyBefore_ only now.
    end_ = std::max<std::uint64_t>(end_, last_->TICKOFF);
    emptyBefore_ = emptyBefore_ || last_->TICKON >= last_->TICKOFF;
    last_ = nullptr;
}

Tvn_event* Tvn_eventPlacer::Add(std::uint32_t tickOn, std::uint32_t tickOff, std::uint16_t pattern) {
    settleLast();
    // Add would cut no event (all end by tickOn) and delete none (none is empty).
    if (!emptyBefore_ && tickOn >= end_) {
        // With a pattern of 255 or more, nothing overlaps and nothing needs erasing, so no event
        // is added and last_ stays null.
        if (pattern < 255)
            last_ = events_.append(tickOn, tickOff, pattern);
        return last_;
    }
    // Add cuts events, which keeps end_ a bound, and deletes every empty one.
    last_ = events_.Add(tickOn, tickOff, pattern);
    emptyBefore_ = false;
    return last_;
}

void Tvn_eventPlacer::endAt(std::uint32_t tick) {
    // Only last_ can cover a tick that every event before it has ended by.
    Tvn_event* covering = nullptr;
    // For a tick at or past end_, every earlier event has already ended, so the list scan is
    // skipped.
    if (tick >= end_) {
        if (last_ && loadRelaxed(last_->TICKON) <= tick && tick < loadRelaxed(last_->TICKOFF))
            covering = last_;
    } else {
        covering = events_.GetEventAt(tick);
    }
    if (!covering)
        return;
    // The new end is written under the song lock, which every other list edit also takes.
    const Tvn_songLock lock(*events_.MACHINE);
    storeRelaxed(covering->TICKOFF, tick);
    // An event ended at its start is empty: the next Add deletes it.
    emptyBefore_ = emptyBefore_ || loadRelaxed(covering->TICKON) >= tick;
}

// ---- Tvn_sequence --------------------------------------------------------------

Tvn_sequence::Tvn_sequence(Tvn_machine* parentMachine) : MACHINE(parentMachine) {
    vn_utils::put(1, "Tvn_sequence.Create()");
    EVENTS = std::make_unique<tvn_events>(parentMachine);
}

Tvn_sequence::~Tvn_sequence() {
    vn_utils::put(1, "Tvn_sequence.Destroy()");
}

void Tvn_sequence::gotoTick(std::uint32_t tick) {
    if (!EVENTS)
        return;
    // Only the first covering event in list order plays. Any other event that overlaps it is not
    // sent.
    if (Tvn_event* event = EVENTS->GetEventAt(tick))
        event->gotoTick(tick);
}

// ---- Tvn_sequences -------------------------------------------------------------

Tvn_sequences::Tvn_sequences(Tvn_machine* parentMachine) : ITEM(1), MACHINE(parentMachine) {}

Tvn_sequence* Tvn_sequences::Add() {
    const Tvn_songLock lock(*MACHINE);
    vn_utils::put(0,
                  "Tvn_sequences.Add... (" + std::to_string(NUM) + " / " + std::to_string(ITEM.size()) + ")");
    // The first Add reuses the single empty entry made by the constructor. Later adds grow the
    // vector by one.
    ITEM.resize(static_cast<std::size_t>(NUM) + 1);
    ITEM[static_cast<std::size_t>(NUM)] = std::make_unique<Tvn_sequence>(MACHINE);
    NUM = NUM + 1;
    vn_utils::put(0, "Tvn_sequences.Add...done.");
    return ITEM[static_cast<std::size_t>(NUM - 1)].get();
}

void Tvn_sequences::Del(std::int32_t index) {
    const Tvn_songLock lock(*MACHINE);
    if (index < 0 || index >= NUM) {
        vn_utils::put(66, "Cannot delete seq #" + std::to_string(index) + ", since machine only got " +
                              std::to_string(NUM));
        return;
    }
    removeMovingLast(ITEM, NUM, index);
}

void Tvn_sequences::Swap(std::int32_t a, std::int32_t b) {
    const Tvn_songLock lock(*MACHINE);
    // Unlike Del, which logs and returns, a bad index throws.
    if (a < 0 || a >= NUM || b < 0 || b >= NUM)
        throw ERangeError();
    // Only the owning pointers trade places, so pointers to the sequences held elsewhere stay
    // valid.
    std::swap(ITEM[static_cast<std::size_t>(a)], ITEM[static_cast<std::size_t>(b)]);
}

void Tvn_sequences::gotoTick(std::uint32_t tick) {
    // The walk is bounded like GetEventAt, so the empty entry after creation is skipped.
    const std::int32_t count = std::min(NUM, static_cast<std::int32_t>(ITEM.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        if (Tvn_sequence* sequence = ITEM[static_cast<std::size_t>(i)].get())
            sequence->gotoTick(tick);
    }
}

/*
 * Stores a machine's patterns as per-tick value sets for its connections (group 0), globals (group
 * 1) and voices (group 2), and keeps their shape in step with the machine's connection count,
 * voice count and parameter declarations. Reshaping methods take the song's lock, while SetValue
 * and GetValue reach single cells through relaxed atomic stores and loads. Out-of-range requests
 * from the editor are reported as level-66 messages and ignored, whereas an index past the stored
 * arrays raises ERangeError. Removing a pattern or a connection moves the last one into the freed
 * slot, so those indexes are not stable across removals.
 */
#include "vn_pattern.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <mutex>

namespace {

std::int32_t connectionCount(const Tvn_machine* machine) {
    // A machine without CONS, or with a NUM of zero or less, counts as having no connections.
    return machine && machine->CONS && machine->CONS->NUM > 0 ? machine->CONS->NUM : 0;
}

std::int32_t voiceCount(const Tvn_machine* machine) {
    return machine ? machine->VOICES : 0;
}

const Tvn_paramDecls* declarations(const Tvn_machine* machine, std::uint8_t group) {
    // Only groups 0 to 3 have declaration lists; a null machine or any higher group yields no
    // list, which callers treat as zero declarations.
    if (!machine || group > 3)
        return nullptr;
    return machine->PARAMDECLS[group].get();
}

std::int32_t declarationCount(const Tvn_machine* machine, std::uint8_t group) {
    const Tvn_paramDecls* list = declarations(machine, group);
    return list ? list->NUM : 0;
}

// Grows values to the group's declaration count, new cells holding their
// parameter's no-value; cells that exist keep their values, a longer set stays.
void growToDeclarations(Tvn_param_values& values, const Tvn_paramDecls* list) {
    const std::size_t count = list ? list->NUM : 0;
    const std::size_t old = values.size();
    // When list is null, count is 0 and this return runs, so list is dereferenced below only when
    // count is above 0.
    if (old >= count)
        return;
    // A NUM larger than the number of records actually held would read past ITEM, so it raises
    // instead.
    if (list->ITEM.size() < count)
        throw ERangeError();
    // E.g. old size 2 and NUM 5: cells 2, 3 and 4 are appended and set to those declarations'
    // NOVAL, while cells 0 and 1 keep their values.
    values.resize(count);
    for (std::size_t i = old; i < count; ++i)
        values[i] = list->ITEM[i]->NOVAL;
}

// Brings a list of value sets (connections or voices) to n sets of the group's size.
void resizeSets(std::vector<Tvn_param_values>& sets, std::int32_t n, const Tvn_paramDecls* list) {
    // Shrinking drops the trailing sets (the highest connections or voices). New sets start empty,
    // and the loop then fills every set up to the declaration count.
    sets.resize(static_cast<std::size_t>(n));
    for (Tvn_param_values& values : sets)
        growToDeclarations(values, list);
}

// The cell at index of values; raises the range error outside the stored array.
std::int32_t& cell(Tvn_param_values& values, std::size_t index) {
    if (index >= values.size())
        throw ERangeError();
    return values[index];
}

Tvn_param_values& valueSet(std::vector<Tvn_param_values>& sets, std::size_t index) {
    if (index >= sets.size())
        throw ERangeError();
    return sets[index];
}

} // namespace

// ---- Tvn_pattern ---------------------------------------------------------------

Tvn_pattern::Tvn_pattern(Tvn_machine* parentMachine) : MACHINE(parentMachine) {}

void Tvn_pattern::SetNumTicks(std::uint16_t newTicks) {
    const Tvn_songLock lock(*MACHINE);
    // New ticks are default-constructed with no value sets; the group updates below give them the
    // current shape and no-values. TICKS is set before those updates because each one first checks
    // that TICKS equals TICK.size().
    TICK.resize(newTicks);
    TICKS = newTicks;
    UpdateNumVoicesInGroup(0);
    UpdateNumVoicesInGroup(1);
    UpdateNumVoicesInGroup(2);
}

void Tvn_pattern::UpdateNumVoicesInGroup(std::uint8_t groupNum) {
    const Tvn_songLock lock(*MACHINE);
    // A mismatch between TICKS and the stored ticks is reported, and nothing is resized.
    if (TICKS != TICK.size()) {
        vn_utils::put(66, "pattern has invalid ticks!");
        return;
    }
    const Tvn_paramDecls* list = declarations(MACHINE, groupNum);
    switch (groupNum) {
    case 0: {
        const std::int32_t n = connectionCount(MACHINE);
        for (Tvn_pattern_tick& tick : TICK)
            resizeSets(tick.CONS, n, list);
        break;
    }
    case 1:
        for (Tvn_pattern_tick& tick : TICK)
            growToDeclarations(tick.GLOBALS, list);
        break;
    case 2: {
        const std::int32_t n = voiceCount(MACHINE);
        for (Tvn_pattern_tick& tick : TICK)
            resizeSets(tick.VOICES, n, list);
        break;
    }
    // Group 3 (attributes) and any higher group have no cells in a tick, so nothing is reshaped.
    default:
        break;
    }
}

void Tvn_pattern::SetValue(std::int32_t line, std::uint8_t group, std::uint8_t voice, std::uint8_t index,
                           std::int32_t value) {
    const auto length = static_cast<std::int64_t>(TICK.size());
    if (line < 0 || line >= length) {
        vn_utils::put(66, "Tvn_pattern.SetValue() - line index out of range! (wanted=" +
                              std::to_string(line) + ", isMax=" + std::to_string(length - 1) + ")");
        return;
    }
    // A group above 3 throws, while group 3 passes this check and is dropped silently by the
    // switch below.
    if (group > 3)
        throw ERangeError();
    // This checks index only against the group's declaration count; if the stored cells are
    // shorter, because the group has not been updated since its declarations grew, cell() raises.
    if (index >= declarationCount(MACHINE, group)) {
        vn_utils::put(66, "Tvn_pattern.SetValue() - param index out of range!");
        return;
    }
    Tvn_pattern_tick& tick = TICK[static_cast<std::size_t>(line)];
    std::int32_t* target = nullptr;
    switch (group) {
    case 0: {
        const std::int32_t count = connectionCount(MACHINE);
        // voice is checked against the machine's current connection count; a tick holding fewer
        // sets, not yet updated, makes valueSet raise.
        if (voice >= count) {
            vn_utils::put(66, "Tvn_pattern.SetValue() - con index out of range! (wanted=" +
                                  std::to_string(voice) + ", isMax=" + std::to_string(count - 1) + ")");
            return;
        }
        target = &cell(valueSet(tick.CONS, voice), index);
        break;
    }
    case 1:
        target = &cell(tick.GLOBALS, index);
        break;
    case 2: {
        const std::int32_t count = voiceCount(MACHINE);
        if (voice >= count) {
            vn_utils::put(66, "Tvn_pattern.SetValue() - voice index out of range! (wanted=" +
                                  std::to_string(voice) + ", isMax=" + std::to_string(count - 1) + ")");
            return;
        }
        target = &cell(valueSet(tick.VOICES, voice), index);
        break;
    }
    default: // attributes are not stored in patterns
        return;
    }
    // A relaxed store: the cell's value is published without ordering against any other cell.
    storeRelaxed(*target, value);
}

std::int32_t Tvn_pattern::GetValue(std::int32_t line, std::uint8_t group, std::uint8_t voice,
                                   std::uint8_t index) const {
    // An out-of-range line or group returns 0. voice and index are checked only against the stored
    // sets, and those checks raise ERangeError.
    if (line < 0 || line >= TICKS || group > 2)
        return 0;
    // TICKS may disagree with TICK.size(), so a line below TICKS can still lie past the stored
    // ticks.
    if (static_cast<std::size_t>(line) >= TICK.size())
        throw ERangeError();
    // The cell is only read; atomic_ref needs a non-const reference.
    auto& tick = const_cast<Tvn_pattern_tick&>(TICK[static_cast<std::size_t>(line)]);
    std::int32_t* source = nullptr;
    switch (group) {
    case 0:
        source = &cell(valueSet(tick.CONS, voice), index);
        break;
    case 1:
        source = &cell(tick.GLOBALS, index);
        break;
    // Only group 2 gets here, given the early return for groups above 2.
    default:
        source = &cell(valueSet(tick.VOICES, voice), index);
        break;
    }
    return loadRelaxed(*source);
}

void Tvn_pattern::RemoveConnection(std::int32_t index) {
    // A negative index throws before the lock is taken.
    if (index < 0)
        throw ERangeError();
    const Tvn_songLock lock(*MACHINE);
    const auto slot = static_cast<std::size_t>(index);
    for (Tvn_pattern_tick& tick : TICK) {
        // A tick without a set for this connection has nothing to move.
        if (slot >= tick.CONS.size())
            continue;
        // E.g. sets for connections 0, 1, 2, 3 and index 1: set 3 moves into slot 1, and the
        // tick's sets become 0, 3, 2.
        if (slot != tick.CONS.size() - 1)
            tick.CONS[slot] = std::move(tick.CONS.back());
        tick.CONS.pop_back();
    }
}

// ---- Tvn_patterns --------------------------------------------------------------

Tvn_patterns::Tvn_patterns(Tvn_machine* parentMachine) : MACHINE(parentMachine) {}

Tvn_pattern* Tvn_patterns::Add(const std::string& name, std::uint16_t ticks) {
    const Tvn_songLock lock(*MACHINE);
    // NUM is narrowed before the pattern is built, so a full list fails without creating a
    // pattern.
    const auto newNum = vn_errors::checkedNarrow<std::uint16_t>(static_cast<std::int64_t>(NUM) + 1);
    auto pattern = std::make_unique<Tvn_pattern>(MACHINE);
    pattern->NAME = name;
    // The pattern gets its ticks, shaped to the machine's current groups, before it is placed in
    // ITEM.
    pattern->SetNumTicks(ticks);
    Tvn_pattern* result = pattern.get();
    ITEM.push_back(std::move(pattern));
    NUM = newNum;
    return result;
}

void Tvn_patterns::Del(std::int32_t index) {
    const Tvn_songLock lock(*MACHINE);
    // An out-of-range index is reported along with the current count, and nothing changes.
    if (index < 0 || index >= NUM) {
        vn_utils::put(66, "Cannot delete pattern #" + std::to_string(index) + ", since machine only got " +
                              std::to_string(NUM));
        return;
    }
    const auto slot = static_cast<std::size_t>(index);
    const std::size_t last = static_cast<std::size_t>(NUM) - 1;
    // E.g. NUM 4, deleting pattern 1: pattern 3 moves into slot 1, the last slot is popped and NUM
    // becomes 3, so index 3 now names nothing.
    if (slot != last)
        ITEM[slot] = std::move(ITEM[last]); // releases the removed pattern
    ITEM.pop_back();
    NUM = static_cast<std::uint16_t>(last);
}

void Tvn_patterns::UpdateNumVoicesInGroup(std::uint8_t groupNum) {
    // The lock is held across every pattern, so no other lock holder sees some patterns reshaped
    // and others not.
    const Tvn_songLock lock(*MACHINE);
    for (auto& pattern : ITEM)
        pattern->UpdateNumVoicesInGroup(groupNum);
}

void Tvn_patterns::RemoveConnection(std::int32_t index) {
    // The same connection index is removed from every pattern while the lock is held, so all
    // patterns keep matching slots.
    const Tvn_songLock lock(*MACHINE);
    for (auto& pattern : ITEM)
        pattern->RemoveConnection(index);
}

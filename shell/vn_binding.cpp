/*
 * The lookup helpers find song objects by pointer, bounded by each list's NUM. Tvn_binding uses
 * them to hold a machine and maybe a pattern of the program's song. Its constructor wires the
 * program's signals so the hold is dropped before the objects go. check() repeats the test against
 * the song's current lists. unbind() and unbindPattern() emit unbound() only when they actually
 * let go of something.
 */
#include "vn_binding.h"

#include "vantle_gui.h"
#include "vn_machines.h"
#include "vn_song.h"

#include <algorithm>

namespace vn_binding {

// Scans backwards so the last slot holding the machine wins. The count is capped by both NUM and
// the vector's size: with NUM 5 and three items, only slots 2, 1 and 0 are read.
std::int32_t machineIndex(const Tvn_song* song, const Tvn_machine* machine) {
    if (!song || !song->MACHINES || !machine)
        return -1;
    const Tvn_machines& machines = *song->MACHINES;
    const std::int32_t count =
        std::min<std::int32_t>(machines.NUM, static_cast<std::int32_t>(machines.ITEM.size()));
    for (std::int32_t i = count - 1; i >= 0; --i)
        if (machines.ITEM[static_cast<std::size_t>(i)].get() == machine)
            return i;
    return -1;
}

bool holdsPattern(const Tvn_machine& machine, const Tvn_pattern* pattern) {
    if (!pattern || !machine.PATTERNS)
        return false;
    const Tvn_patterns& patterns = *machine.PATTERNS;
    const std::size_t count = std::min<std::size_t>(patterns.NUM, patterns.ITEM.size());
    return std::any_of(patterns.ITEM.begin(), patterns.ITEM.begin() + static_cast<std::ptrdiff_t>(count),
                       [pattern](const auto& item) { return item.get() == pattern; });
}

// Yields nullptr for a missing song or machine list, a negative index, or an index at or past the
// machine's or sequences' NUM.
Tvn_sequence* sequenceAt(const Tvn_song* song, std::int32_t machine, std::int32_t sequence) {
    if (!song || !song->MACHINES || machine < 0 || machine >= song->MACHINES->NUM)
        return nullptr;
    const Tvn_sequences* sequences = song->MACHINES->ITEM[static_cast<std::size_t>(machine)]->SEQUENCES.get();
    if (!sequences || sequence < 0 || sequence >= sequences->NUM)
        return nullptr;
    return sequences->ITEM[static_cast<std::size_t>(sequence)].get();
}

} // namespace vn_binding

Tvn_binding::Tvn_binding(QObject* parent) : QObject(parent) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    connect(&program, &vantle_gui::Tvn_program::machinesAboutToBeReplaced, this, &Tvn_binding::unbind);
    // The deleted machine's index is not needed; only the pointer is compared.
    connect(&program, &vantle_gui::Tvn_program::machineAboutToBeDeleted, this,
            [this](Tvn_machine* machine, int) {
                if (machine == machine_)
                    unbind();
            });
    // Only a change to the bound machine's own patterns matters; the machine stays bound and only
    // a pattern it no longer lists is dropped.
    connect(&program, &vantle_gui::Tvn_program::patternsChanged, this, [this](Tvn_machine* machine) {
        if (machine == machine_ && pattern_ && !vn_binding::holdsPattern(*machine_, pattern_))
            unbindPattern();
    });
}

void Tvn_binding::bind(Tvn_machine* machine, Tvn_pattern* pattern) {
    machine_ = machine;
    // A pattern is never held without its machine.
    pattern_ = machine ? pattern : nullptr;
}

void Tvn_binding::unbind() {
    // Nothing held means no signal, so repeated unbinds from several signals emit once.
    if (!machine_ && !pattern_)
        return;
    machine_ = nullptr;
    pattern_ = nullptr;
    emit unbound();
}

void Tvn_binding::unbindPattern() {
    if (!pattern_)
        return;
    pattern_ = nullptr;
    emit unbound();
}

bool Tvn_binding::check() {
    if (!machine_)
        return false;
    // The machine is no longer in the song, so both holds go.
    if (machineIndex() < 0) {
        unbind();
        return false;
    }
    // The machine is still listed but the pattern is not, so only the pattern goes and the result
    // stays true.
    if (pattern_ && !vn_binding::holdsPattern(*machine_, pattern_))
        unbindPattern();
    return true;
}

std::int32_t Tvn_binding::machineIndex() const {
    return vn_binding::machineIndex(vantle_gui::program().song.get(), machine_);
}

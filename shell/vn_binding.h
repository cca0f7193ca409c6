// A view's hold on song objects it does not own. The program's lifetime signals
// drop the hold first; check() is the second line, run at the start of every
// handler, timer tick and paint: the machine must still be in the song's list
// and the pattern in that machine's list (a new machine can be allocated at a
// freed one's address, so the signals come first).
#pragma once

#include <QObject>

#include <cstdint>

class Tvn_machine;
class Tvn_pattern;
class Tvn_sequence;
class Tvn_song;

namespace vn_binding {

// The index of the machine in the song's list (the last one holding it), or -1.
std::int32_t machineIndex(const Tvn_song* song, const Tvn_machine* machine);
// Whether the pattern is one of the machine's patterns.
bool holdsPattern(const Tvn_machine& machine, const Tvn_pattern* pattern);
// Sequence `sequence` of machine `machine` of the song, or nullptr when either
// index names none (a view's column that no longer exists).
Tvn_sequence* sequenceAt(const Tvn_song* song, std::int32_t machine, std::int32_t sequence);

} // namespace vn_binding

// A machine of the program's song and, for views that show one, one of its
// patterns. Emits unbound() whenever it lets go of either.
class Tvn_binding : public QObject {
    Q_OBJECT
public:
    explicit Tvn_binding(QObject* parent = nullptr);

    // Holds the machine and, when given, its pattern (null: no pattern wanted).
    void bind(Tvn_machine* machine, Tvn_pattern* pattern = nullptr);
    void unbind();
    // Lets go of the pattern only (the machine stays bound).
    void unbindPattern();

    // Lets go of what the program's song no longer holds; returns whether a
    // machine is still bound.
    bool check();

    Tvn_machine* machine() const { return machine_; }
    Tvn_pattern* pattern() const { return pattern_; }
    // The bound machine's index in the program's song, or -1.
    std::int32_t machineIndex() const;

signals:
    void unbound();

private:
    Tvn_machine* machine_ = nullptr;
    Tvn_pattern* pattern_ = nullptr;
};

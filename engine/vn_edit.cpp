/*
 * Editing operations on a song: audio connections and links, machines, sequences, patterns, events
 * and loading whole songs. Most of them take the song lock on the song or a machine, make the
 * change and then call createRenderTree when machines or connections changed. The file-local
 * helpers connectInto, removeConnection and removeConnectionFrom skip that rebuild, so the batch
 * forms rebuild only once. A request that cannot be met is logged at level 20 through
 * vn_utils::put and answered with -1, false or nullptr instead of an exception. Event fields are
 * read and written with relaxed atomic operations, with ticks clamped to the 32-bit range.
 */
#include "vn_edit.h"

#include "vn_atomic.h"
#include "vn_connection.h"
#include "vn_faultguard.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Ticks are stored as 32-bit unsigned values. Tick arguments are clamped to 0..LAST_TICK in 64
// bits before the cast, so a negative or oversized tick cannot wrap.
constexpr std::int64_t LAST_TICK = std::numeric_limits<std::uint32_t>::max();

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// An out-of-range index gives nullptr; it is checked against both NUM and ITEM's size. Callers
// treat nullptr as the refusal.
Tvn_machine* machineAt(const Tvn_song& song, std::int32_t index) {
    const Tvn_machines& machines = *song.MACHINES;
    if (index < 0 || index >= machines.NUM || static_cast<std::size_t>(index) >= machines.ITEM.size())
        return nullptr;
    return machines.ITEM[static_cast<std::size_t>(index)].get();
}

// The refusal of a connection between two machines, or an empty text.
std::string connectionRefusal(const Tvn_song& song, std::int32_t source, std::int32_t target,
                              bool acceptLoop = false) {
    // The text names the missing machine: with source 3 present and target 9 absent it reads
    // "there is no machine #9". When both are missing it names the source.
    if (!machineAt(song, source) || !machineAt(song, target))
        return "there is no machine #" + number(machineAt(song, source) ? target : source);
    if (source == target)
        return "a machine cannot feed itself";
    // feeds(target, source) asks whether source already lies downstream of target; in that case a
    // connection from source into target would close a cycle. acceptLoop skips only this test.
    if (!acceptLoop && vn_edit::feeds(song, target, source))
        return "machine #" + number(target) + " already feeds machine #" + number(source) +
               ": the connection would close a loop";
    return {};
}

// Finds an event by pointer identity, bounded by both NUM and the vector's size; gives -1 when the
// event is not in this list.
std::int32_t indexOf(const tvn_events& events, const Tvn_event* event) {
    const std::int32_t count = std::min(events.NUM, static_cast<std::int32_t>(events.ITEM.size()));
    for (std::int32_t i = 0; i < count; ++i)
        if (events.ITEM[static_cast<std::size_t>(i)].get() == event)
            return i;
    return -1;
}

} // namespace

namespace vn_edit {

// ---- Connections -----------------------------------------------------------------

bool feeds(const Tvn_song& song, std::int32_t from, std::int32_t to) {
    // Indexes outside 0..count-1 give false; from == to gives true on the first pop.
    const Tvn_songLock lock(song);
    const Tvn_machines& machines = *song.MACHINES;
    const std::int32_t count =
        std::min<std::int32_t>(machines.NUM, static_cast<std::int32_t>(machines.ITEM.size()));
    if (from < 0 || from >= count || to < 0 || to >= count)
        return false;
    // Walk downstream from `from`: machine j is fed by i when j holds a connection from i.
    std::vector<bool> reached(static_cast<std::size_t>(count), false);
    // reached is set before a machine is pushed, so each machine is pushed at most once and a
    // cycle cannot loop forever. Connections of every type count, links included. Example: machine
    // 1 holds a connection from 0 and machine 2 one from 1; feeds(0, 2) pops 0, pushes 1, pops 1,
    // pushes 2, pops 2 and returns true.
    std::vector<std::int32_t> pending{from};
    reached[static_cast<std::size_t>(from)] = true;
    while (!pending.empty()) {
        const std::int32_t i = pending.back();
        pending.pop_back();
        if (i == to)
            return true;
        for (std::int32_t j = 0; j < count; ++j) {
            if (reached[static_cast<std::size_t>(j)])
                continue;
            const Tvn_connections& connections = *machines.ITEM[static_cast<std::size_t>(j)]->CONS;
            for (std::int32_t c = 0; c < connections.NUM; ++c) {
                if (connections.ITEM[static_cast<std::size_t>(c)]->FROMMACHINE == i) {
                    reached[static_cast<std::size_t>(j)] = true;
                    pending.push_back(j);
                    break;
                }
            }
        }
    }
    return false;
}

namespace {

// connectAudio without the render order (the caller holds the lock and rebuilds it).
std::int32_t connectInto(Tvn_song& song, std::int32_t from, std::int32_t to, bool acceptLoop) {
    // A refused pair is logged and nothing changes.
    const std::string refusal = connectionRefusal(song, from, to, acceptLoop);
    if (!refusal.empty()) {
        vn_utils::put(20, "Cannot connect machine #" + number(from) + " to machine #" + number(to) + ": " +
                              refusal);
        return -1;
    }
    Tvn_machine& target = *machineAt(song, to);
    // If an audio connection from this source already exists, Add returns it instead of adding a
    // second one, so connecting twice gives the same index.
    Tvn_connection* connection = target.CONS->Add(from);
    // Brings the target's patterns to its connection count after the add.
    target.PATTERNS->UpdateNumVoicesInGroup(0);
    // The index is looked up by pointer, because Add may have returned a connection already in the
    // list.
    for (std::int32_t c = 0; c < target.CONS->NUM; ++c)
        if (target.CONS->ITEM[static_cast<std::size_t>(c)].get() == connection)
            return c;
    return -1;
}

// disconnectAt without the render order.
bool removeConnection(Tvn_song& song, std::int32_t target, std::int32_t connectionIndex) {
    // The index is checked here so that a bad one is logged and gives false; Remove itself would
    // raise ERangeError.
    Tvn_machine* machine = machineAt(song, target);
    if (!machine || connectionIndex < 0 || connectionIndex >= machine->CONS->NUM) {
        vn_utils::put(20, "Cannot disconnect: machine #" + number(target) + " has no connection #" +
                              number(connectionIndex));
        return false;
    }
    // Remove moves the patterns' value sets along with the connections.
    machine->CONS->Remove(connectionIndex);
    return true;
}

// disconnectFrom without the render order.
bool removeConnectionFrom(Tvn_song& song, std::int32_t target, std::int32_t source) {
    Tvn_machine* machine = machineAt(song, target);
    if (!machine) {
        vn_utils::put(20, "Cannot disconnect: there is no machine #" + number(target));
        return false;
    }
    // connectionFrom gives the highest index from source, of any type, so one call removes one
    // connection even when source has several, links included.
    const std::int32_t index = vn_edit::connectionFrom(*machine, source);
    if (index < 0) {
        vn_utils::put(20, "Cannot disconnect: machine #" + number(target) +
                              " has no connection from machine #" + number(source));
        return false;
    }
    return removeConnection(song, target, index);
}

// Gives -1 when the pattern does not belong to this machine; the edits below refuse such patterns.
std::int32_t patternIndex(const Tvn_machine& machine, const Tvn_pattern& pattern) {
    const Tvn_patterns& patterns = *machine.PATTERNS;
    for (std::int32_t i = 0; i < patterns.NUM; ++i)
        if (patterns.ITEM[static_cast<std::size_t>(i)].get() == &pattern)
            return i;
    return -1;
}

} // namespace

std::int32_t connectAudio(Tvn_song& song, std::int32_t from, std::int32_t to, bool acceptLoop) {
    const Tvn_songLock lock(song);
    const std::int32_t index = connectInto(song, from, to, acceptLoop);
    // The render order is rebuilt only when a connection was made or found.
    if (index >= 0)
        song.createRenderTree();
    return index;
}

bool connectAll(Tvn_song& song, const std::vector<std::int32_t>& sources, std::int32_t target,
                bool acceptLoop) {
    const Tvn_songLock lock(song);
    bool connected = false;
    // connectInto is evaluated before the ||, so every source is tried even after one succeeds.
    // Each loop test sees the connections already made earlier in the batch.
    for (const std::int32_t source : sources)
        connected = connectInto(song, source, target, acceptLoop) >= 0 || connected;
    // Rebuilt once for the whole batch, even when nothing connected.
    song.createRenderTree();
    return connected;
}

bool disconnectAt(Tvn_song& song, std::int32_t target, std::int32_t connectionIndex) {
    const Tvn_songLock lock(song);
    if (!removeConnection(song, target, connectionIndex))
        return false;
    song.createRenderTree();
    return true;
}

bool disconnectAll(Tvn_song& song, std::int32_t target, const std::vector<std::int32_t>& sources) {
    const Tvn_songLock lock(song);
    const Tvn_machine* machine = machineAt(song, target);
    bool changed = false;
    // Sources without a connection are skipped without a log line. Each listed source loses only
    // its highest-index connection.
    for (const std::int32_t source : sources)
        if (machine && connectionFrom(*machine, source) >= 0)
            changed = removeConnectionFrom(song, target, source) || changed;
    song.createRenderTree();
    return changed;
}

bool disconnectConnection(Tvn_song& song, std::int32_t target, const Tvn_connection* connection,
                          std::int32_t source) {
    const Tvn_songLock lock(song);
    const Tvn_machine* machine = machineAt(song, target);
    // The connection must still come from source. Its index is found afresh because removals move
    // connections between slots.
    if (!machine || !connection || connection->FROMMACHINE != source)
        return false;
    for (std::int32_t c = 0; c < machine->CONS->NUM; ++c)
        if (machine->CONS->ITEM[static_cast<std::size_t>(c)].get() == connection)
            return disconnectAt(song, target, c);
    return false;
}

std::int32_t connectionFrom(const Tvn_machine& target, std::int32_t source) {
    const Tvn_songLock lock(target);
    const Tvn_connections& connections = *target.CONS;
    // Searches from the end and matches audio connections and links alike; gives -1 when there is
    // none.
    for (std::int32_t c = connections.NUM - 1; c >= 0; --c)
        if (connections.ITEM[static_cast<std::size_t>(c)]->FROMMACHINE == source)
            return c;
    return -1;
}

bool disconnectFrom(Tvn_song& song, std::int32_t target, std::int32_t source) {
    const Tvn_songLock lock(song);
    if (!removeConnectionFrom(song, target, source))
        return false;
    song.createRenderTree();
    return true;
}

std::int32_t addLink(Tvn_song& song, std::int32_t destination, std::int32_t toGroup, std::int32_t toVoice,
                     std::int32_t toIndex, std::int32_t source, std::int32_t fromGroup,
                     std::int32_t fromVoice, std::int32_t fromIndex) {
    const Tvn_songLock lock(song);
    // Links are refused on the same terms as audio connections, loops included, since feeds
    // follows links too.
    const std::string refusal = connectionRefusal(song, source, destination);
    if (!refusal.empty()) {
        vn_utils::put(20, "Cannot link machine #" + number(source) + " to machine #" + number(destination) +
                              ": " + refusal);
        return -1;
    }
    Tvn_machine& target = *machineAt(song, destination);
    // Append always adds, so one source can hold several links into this machine beside its audio
    // connection.
    Tvn_connection& link = *target.CONS->Append(source);
    link.TYP = 1;
    link.FROMGROUP = fromGroup;
    link.FROMVOICE = fromVoice;
    link.FROMINDEX = fromIndex;
    link.TOGROUP = toGroup;
    link.TOVOICE = toVoice;
    link.TOINDEX = toIndex;
    // Pan 0 replaces the 0.5 default that audio connections keep.
    link.POS.store(0.0f, std::memory_order_relaxed);
    link.MULT.store(1.0f, std::memory_order_relaxed);
    target.PATTERNS->UpdateNumVoicesInGroup(0);
    song.createRenderTree();
    // Append puts the link last, so its index is NUM - 1.
    return target.CONS->NUM - 1;
}

// No lock and no range check: the value is only stored atomically.
void setAmplitude(Tvn_connection& connection, float amplitude) {
    connection.MULT.store(amplitude, std::memory_order_relaxed);
}

void setPan(Tvn_connection& connection, float pan) {
    connection.POS.store(pan, std::memory_order_relaxed);
}

void automaticGainControl(const Tvn_song& song, float vu) {
    // The last entry of the render order names the machine whose incoming audio connections are
    // adjusted; links are left alone, and no lock is taken.
    if (song.RENDERTREE.empty() || !song.RENDERTREE.back())
        return;
    const Tvn_machine* machine = machineAt(song, song.RENDERTREE.back()->RENDER);
    if (!machine || !machine->CONS)
        return;
    const Tvn_connections& connections = *machine->CONS;
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(connections.NUM, 0)), connections.ITEM.size());
    auto forAudio = [&](auto&& f) {
        for (std::size_t k = 0; k < count; ++k)
            if (Tvn_connection* connection = connections.ITEM[k].get(); connection && connection->TYP == 0)
                f(connection->MULT);
    };
    // Above 65408 every audio amplitude drops by 5% per call; below 61440 they rise by 0.4%,
    // capped at 1; between the two thresholds nothing changes. Example: 0.9 falls to 0.855 or
    // rises to 0.9036.
    if (vu > 65408.0f) {
        vn_utils::put(10, "AutomaticGainControl active...");
        forAudio([](std::atomic<float>& mult) {
            mult.store(mult.load(std::memory_order_relaxed) * 0.95f, std::memory_order_relaxed);
        });
    } else if (vu < 61440.0f) {
        // The rise is skipped entirely once any audio connection sits exactly at 1.0, so the
        // others then stay where they are.
        bool atUnity = false;
        forAudio([&](std::atomic<float>& mult) {
            atUnity = atUnity || mult.load(std::memory_order_relaxed) == 1.0f;
        });
        if (atUnity)
            return;
        forAudio([](std::atomic<float>& mult) {
            mult.store(std::clamp(mult.load(std::memory_order_relaxed) * 1.004f, 0.0f, 1.0f),
                       std::memory_order_relaxed);
        });
    }
}

// ---- Machines and patterns ---------------------------------------------------------

Tvn_machine* addMachine(Tvn_song& song, std::uint8_t type, const std::string& library) {
    const Tvn_songLock lock(song);
    Tvn_machine* machine = song.MACHINES->Add(type, library);
    // The machine gets at least one sequence and a new 32-tick pattern named "default", and its
    // first sequence gets an event on ticks 0 to 32 that uses pattern index 0.
    if (machine->SEQUENCES->NUM == 0)
        machine->SEQUENCES->Add();
    machine->PATTERNS->Add("default", 32);
    machine->SEQUENCES->ITEM[0]->EVENTS->Add(0, 32, 0);
    song.createRenderTree();
    return machine;
}

void setPosition(Tvn_machine& machine, double x, double y) {
    const auto place = [](float& field, double value) {
        const auto result = static_cast<float>(value);
        // A NaN or infinite coordinate keeps the old value if that is finite, and otherwise
        // becomes 0. No lock is taken.
        field = std::isfinite(result) ? result : std::isfinite(field) ? field : 0.0f;
    };
    place(machine.X, x);
    place(machine.Y, y);
}

void setMuted(Tvn_machine& machine, bool muted) {
    machine.MUTED.store(muted);
}

void solo(Tvn_song& song, const Tvn_machine* kept) {
    const Tvn_songLock lock(song);
    Tvn_machines& machines = *song.MACHINES;
    // Solo works as a toggle. If any machine is muted, every machine is unmuted; otherwise every
    // generator except kept is muted and machines of other types stay audible. A null kept mutes
    // every generator.
    bool anyMuted = false;
    for (std::int32_t i = 0; i < machines.NUM; ++i)
        anyMuted = anyMuted || machines.ITEM[static_cast<std::size_t>(i)]->MUTED.load();
    for (std::int32_t i = 0; i < machines.NUM; ++i) {
        Tvn_machine& machine = *machines.ITEM[static_cast<std::size_t>(i)];
        machine.MUTED.store(!anyMuted && machine.TYP == MT_GENERATOR && &machine != kept);
    }
}

std::int32_t ping(Tvn_machine& machine, std::int32_t value) {
    const Tvn_songLock lock(machine);
    const tSocketAPI& socket = machine.SOCKET;
    // A plugin without PING or without an instance answers 0.
    if (!socket.PING || !socket.INSTANCE)
        return 0;
    return socket.PING(socket.INSTANCE, value);
}

Tvn_sequence* addSequence(Tvn_machine& machine) {
    const Tvn_songLock lock(machine);
    return machine.SEQUENCES->Add();
}

void deleteSequence(Tvn_machine& machine, std::int32_t index) {
    machine.SEQUENCES->Del(index);
}

Tvn_trackMove moveTrack(Tvn_song& song, std::int32_t machineIndex, std::int32_t sequence, bool right) {
    const Tvn_songLock lock(song);
    Tvn_trackMove move;
    Tvn_machine* machine = machineAt(song, machineIndex);
    if (!machine)
        return move;
    const std::int32_t other = right ? machineIndex + 1 : machineIndex - 1;
    // Inside the machine, the sequence swaps with its neighbour and the track moves one column. At
    // the machine's edge, the whole machine swaps with the adjacent one and moves by that
    // machine's sequence count.
    if (right ? sequence < machine->SEQUENCES->NUM - 1 : sequence > 0) {
        machine->SEQUENCES->Swap(sequence, right ? sequence + 1 : sequence - 1);
        move.columns = right ? 1 : -1;
    } else if (const Tvn_machine* neighbour = machineAt(song, other)) {
        // k is read before the swap, while other still holds the neighbour. Example: moving right
        // past a neighbour with 3 sequences gives columns 3 and swappedWith other.
        const std::int32_t k = neighbour->SEQUENCES->NUM;
        song.MACHINES->Swap(machineIndex, other);
        move.columns = right ? k : -k;
        move.swappedWith = other;
    }
    // Rebuilt even when neither swap happened.
    song.createRenderTree();
    return move;
}

Tvn_pattern* addPattern(Tvn_machine& machine, const std::string& name, std::uint16_t ticks) {
    const Tvn_songLock lock(machine);
    return machine.PATTERNS->Add(name, ticks);
}

Tvn_pattern* addPatternAt(Tvn_machine& machine, tvn_events& events, std::int64_t tick, std::uint16_t ticks) {
    const Tvn_songLock lock(machine);
    // The event spans the pattern's stored TICKS from tick. addEvent refuses pattern indexes of
    // 255 or more and ranges that clamp to empty, but the pattern stays added and is still
    // returned.
    Tvn_pattern* pattern = machine.PATTERNS->Add("default", ticks);
    Tvn_eventFields fields;
    fields.tickOn = tick;
    fields.tickOff = tick + pattern->TICKS;
    fields.pattern = patternIndex(machine, *pattern);
    addEvent(events, fields);
    return pattern;
}

bool resizePattern(Tvn_machine& machine, Tvn_pattern& pattern, std::uint16_t ticks) {
    const Tvn_songLock lock(machine);
    const std::int32_t index = patternIndex(machine, pattern);
    if (index < 0)
        return false;
    pattern.SetNumTicks(ticks);
    // Events that use the pattern are only shortened, never lengthened, so none plays past the new
    // end. Events with zero or non-finite speed are skipped.
    for (std::int32_t s = 0; s < machine.SEQUENCES->NUM; ++s) {
        tvn_events& events = *machine.SEQUENCES->ITEM[static_cast<std::size_t>(s)]->EVENTS;
        for (std::int32_t e = events.NUM - 1; e >= 0; --e) {
            Tvn_event* event = events.ITEM[static_cast<std::size_t>(e)].get();
            if (!event || event->PATTERN != index || event->SPEED == 0 || !std::isfinite(event->SPEED))
                continue;
            Tvn_eventFields fields = fieldsOf(*event);
            // Backward events play from their offset down to 0.
            const double span = event->SPEED > 0 ? (double(ticks) - event->OFFSET) / event->SPEED
                                                 : double(event->OFFSET) / -event->SPEED;
            // Forward example: ticks 16, offset 4 and speed 2 give a span of 6, so an event on
            // tick 100 ends at 106 at most. Backward example: offset 4 and speed -0.5 give a span
            // of 8. nearbyint rounds in the current rounding mode.
            const double end = double(fields.tickOn) + std::nearbyint(span);
            if (end < double(fields.tickOff)) {
                // An end before tickOn is raised to tickOn, and setEvent then deletes the event as
                // empty.
                fields.tickOff = static_cast<std::int64_t>(std::max(end, double(fields.tickOn)));
                setEvent(events, event, fields);
            }
        }
    }
    return true;
}

bool renamePattern(Tvn_machine& machine, Tvn_pattern& pattern, const std::string& name) {
    const Tvn_songLock lock(machine);
    // Only a pattern that belongs to this machine is renamed.
    if (patternIndex(machine, pattern) < 0)
        return false;
    pattern.NAME = name;
    return true;
}

bool deleteMachine(Tvn_song& song, std::int32_t index) {
    const Tvn_songLock lock(song);
    // An out-of-range index deletes nothing and leaves the render order as it is.
    if (!machineAt(song, index)) {
        vn_utils::put(20, "Cannot delete machine #" + number(index) + ": the song has " +
                              number(song.MACHINES->NUM) + " machines");
        return false;
    }
    song.MACHINES->Del(index);
    song.createRenderTree();
    return true;
}

bool deletePattern(Tvn_machine& machine, std::int32_t index) {
    const Tvn_songLock lock(machine);
    Tvn_patterns& patterns = *machine.PATTERNS;
    if (index < 0 || index >= patterns.NUM) {
        vn_utils::put(20, "Cannot delete pattern #" + number(index) + " of [" + machine.NAME + "]: it has " +
                              number(patterns.NUM) + " patterns");
        return false;
    }
    Tvn_sequences& sequences = *machine.SEQUENCES;
    // DelPattern runs on every sequence's events while index still names the pattern being
    // deleted.
    for (std::int32_t s = 0; s < sequences.NUM; ++s)
        sequences.ITEM[static_cast<std::size_t>(s)]->EVENTS->DelPattern(index);
    // Events that used the last pattern are pointed at index after Del. Example: with 5 patterns,
    // deleting 1 sets the events on 4 to 1. Deleting the last pattern renumbers nothing.
    const std::int32_t moved = patterns.NUM - 1;
    patterns.Del(index);
    if (moved == index)
        return true;
    for (std::int32_t s = 0; s < sequences.NUM; ++s) {
        const tvn_events& events = *sequences.ITEM[static_cast<std::size_t>(s)]->EVENTS;
        for (std::int32_t e = 0; e < events.NUM; ++e) {
            Tvn_event& event = *events.ITEM[static_cast<std::size_t>(e)];
            if (event.PATTERN == moved)
                storeRelaxed(event.PATTERN, static_cast<std::uint16_t>(index));
        }
    }
    return true;
}

bool setNumVoices(Tvn_machine& machine, std::int32_t voices) {
    // Checked before the lock is taken: 0..65535 fits VOICES' 16 bits.
    if (voices < 0 || voices > std::numeric_limits<std::uint16_t>::max()) {
        vn_utils::put(20, "Cannot give [" + machine.NAME + "] " + number(voices) + " voices");
        return false;
    }
    const Tvn_songLock lock(machine);
    machine.VOICES = static_cast<std::uint16_t>(voices);
    const tSocketAPI& socket = machine.SOCKET;
    // The master is never told. An exception from SETNUMVOICES is caught by vn_faultguard::run and
    // logged at level 60, and the call still returns true.
    if (machine.TYP != MT_MASTER && socket.READY && socket.SETNUMVOICES) {
        std::string message;
        const auto fault =
            vn_faultguard::run([&socket, voices] { socket.SETNUMVOICES(socket.INSTANCE, voices); }, &message);
        if (fault != vn_faultguard::Fault::none)
            vn_utils::put(60, "!! EXCEPTION IN [" + machine.NAME + "] setNumVoices: " + message);
    }
    // The patterns are resized to the new voice count whether or not the plugin call succeeded.
    machine.PATTERNS->UpdateNumVoicesInGroup(2);
    return true;
}

// ---- The song ---------------------------------------------------------------------

void addFromFile(Tvn_song& song, const std::string& fileName) {
    const Tvn_songLock lock(song);
    // The result of fromFile is not checked here.
    song.fromFile(fileName);
    song.createRenderTree();
}

std::unique_ptr<Tvn_song> songFromFile(const Tvn_song& current, const std::string& fileName) {
    // The current song is only read; the new song belongs to the caller.
    auto song = std::make_unique<Tvn_song>();
    tvn_hostInfo& to = song->HOSTINFO;
    const tvn_hostInfo& from = current.HOSTINFO;
    storeRelaxed(to.SAMPLESPERSEC, loadRelaxed(from.SAMPLESPERSEC));
    storeRelaxed(to.BUFFERSIZE, loadRelaxed(from.BUFFERSIZE));
    storeRelaxed(to.BEATSPERMIN, loadRelaxed(from.BEATSPERMIN));
    storeRelaxed(to.BEATSPERMEASURE, loadRelaxed(from.BEATSPERMEASURE));
    storeRelaxed(to.ROWSPERBEAT, loadRelaxed(from.ROWSPERBEAT));
    storeRelaxed(to.TICKSPERROW, loadRelaxed(from.TICKSPERROW));
    storeRelaxed(to.METRONOME, loadRelaxed(from.METRONOME));
    song->NAME = current.NAME;
    // The opened file's info, or none: never the current song's.
    song->SONGINFO = Tvn_song::NO_SONGINFO;
    song->METRO = current.METRO;
    // Host info is applied before loading and again once the render order exists.
    song->updateHostInfo();
    // A failed load, or a file without machines, gives nullptr and leaves the current song
    // untouched.
    if (!song->fromFile(fileName))
        return nullptr;
    if (song->MACHINES->NUM == 0) {
        vn_utils::put(66, "[" + fileName + "] holds no machine");
        return nullptr;
    }
    song->createRenderTree();
    song->updateHostInfo();
    song->gotoTick(0);
    // The hooks only now: the window shows the current song's tempo until the swap.
    song->onMasterChange.store(current.onMasterChange.load());
    song->onMasterTick.store(current.onMasterTick.load());
    // The new song starts stopped but copies the current RENDER flag.
    storeRelaxed(to.PLAYING, false);
    storeRelaxed(to.RENDER, loadRelaxed(from.RENDER));
    return song;
}

void setSongInfo(Tvn_song& song, const std::string& text) {
    // No lock is taken; the text is assigned as given.
    song.SONGINFO = text;
}

void setMasterHooks(Tvn_song& song, void (*onChange)(void*), void (*onTick)(void*)) {
    song.onMasterChange.store(onChange);
    song.onMasterTick.store(onTick);
}

void loadSongFile(Tvn_song& song, const std::string& fileName) {
    const Tvn_songLock lock(song);
    // addFromFile takes the same lock again; host info and the play position are then reset under
    // the one lock.
    addFromFile(song, fileName);
    song.updateHostInfo();
    song.gotoTick(0);
}

void rebuildRenderOrder(Tvn_song& song) {
    const Tvn_songLock lock(song);
    song.createRenderTree();
}

void setMetronomeSamples(Tvn_song& song, std::vector<TvariableBuffer>& samples) {
    // The render loop reads METRO.
    const Tvn_songLock lock(song);
    // swap hands the previous samples back to the caller in exchange.
    song.METRO.swap(samples);
}

// ---- Events -----------------------------------------------------------------------

Tvn_eventFields fieldsOf(const Tvn_event& event) {
    // Each field is read by its own relaxed load, so together they are not one atomic snapshot.
    Tvn_eventFields fields;
    fields.tickOn = loadRelaxed(event.TICKON);
    fields.tickOff = loadRelaxed(event.TICKOFF);
    fields.pattern = loadRelaxed(event.PATTERN);
    fields.offset = loadRelaxed(event.OFFSET);
    fields.speed = loadRelaxed(event.SPEED);
    return fields;
}

Tvn_event* setEvent(tvn_events& events, Tvn_event* event, const Tvn_eventFields& fields) {
    const Tvn_songLock lock(*events.MACHINE);
    const std::int32_t index = indexOf(events, event);
    // Gives nullptr when the event is not in this list or the pattern index is outside 0..65535,
    // which is wider than addEvent's 0..254.
    if (index < 0 || fields.pattern < 0 || fields.pattern > std::numeric_limits<std::uint16_t>::max())
        return nullptr;
    const std::int64_t tickOn = std::clamp<std::int64_t>(fields.tickOn, 0, LAST_TICK);
    const std::int64_t tickOff = std::clamp<std::int64_t>(fields.tickOff, 0, LAST_TICK);
    // A range that clamps to empty deletes the event, so the caller's pointer must not be used
    // afterwards. Example: tickOn 10 and tickOff -5 clamp to 10 and 0, and the event is deleted.
    if (tickOff <= tickOn) {
        events.Del(index);
        return nullptr;
    }
    storeRelaxed(event->TICKON, static_cast<std::uint32_t>(tickOn));
    storeRelaxed(event->TICKOFF, static_cast<std::uint32_t>(tickOff));
    storeRelaxed(event->PATTERN, static_cast<std::uint16_t>(fields.pattern));
    // Offset and speed are stored without checks.
    storeRelaxed(event->OFFSET, fields.offset);
    storeRelaxed(event->SPEED, fields.speed);
    return event;
}

Tvn_event* addEvent(tvn_events& events, const Tvn_eventFields& fields) {
    const Tvn_songLock lock(*events.MACHINE);
    const std::int64_t tickOn = std::clamp<std::int64_t>(fields.tickOn, 0, LAST_TICK);
    const std::int64_t tickOff = std::clamp<std::int64_t>(fields.tickOff, 0, LAST_TICK);
    // Only pattern indexes 0..254 are accepted; a refused request adds nothing.
    if (tickOff <= tickOn || fields.pattern < 0 || fields.pattern >= 255)
        return nullptr;
    Tvn_event* event = events.Add(static_cast<std::uint32_t>(tickOn), static_cast<std::uint32_t>(tickOff),
                                  static_cast<std::uint16_t>(fields.pattern));
    // Offset and speed are set after Add, inside the same lock.
    storeRelaxed(event->OFFSET, fields.offset);
    storeRelaxed(event->SPEED, fields.speed);
    return event;
}

Tvn_event* eventAt(const tvn_events& events, std::int64_t tick) {
    // A tick outside the 32-bit range gives nullptr instead of wrapping.
    if (tick < 0 || tick > LAST_TICK)
        return nullptr;
    return events.GetEventAt(static_cast<std::uint32_t>(tick));
}

} // namespace vn_edit

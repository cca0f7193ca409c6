// Song edits that take several engine steps. Each holds the song's lock for its
// whole body, so the driver's thread never renders a half-done edit (a
// connection without its pattern columns, a render order naming a removed
// connection). No Qt and no message boxes: an ordinary refusal is logged at
// level 20 and reported by the result; callers check indexes first.
#pragma once

#include "vn_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Tvn_connection;
class Tvn_event;
class Tvn_machine;
class Tvn_pattern;
class Tvn_sequence;
class Tvn_song;
class tvn_events;

namespace vn_edit {

// ---- Connections -----------------------------------------------------------------

// The audio connection from machine `from` into machine `to`: the existing one,
// or a new one (amplitude 1, pan centre). The target's patterns get its value
// set and the render order is rebuilt. Returns its index in the target's list;
// -1 when refused: an index naming no machine, from = to, or a connection that
// would close a loop (`to` already feeds `from`), which would silence every
// machine behind it. With acceptLoop the loop is made all the same (the machine
// graph's gestures do; they warn the user).
std::int32_t connectAudio(Tvn_song& song, std::int32_t from, std::int32_t to, bool acceptLoop = false);

// Removes connection number `connectionIndex` of machine `target`; every other
// connection keeps its own pattern values. Rebuilds the render order. False
// when there is no such connection.
bool disconnectAt(Tvn_song& song, std::int32_t target, std::int32_t connectionIndex);

// The connection disconnectFrom removes: the last connection of any type
// (audio or parameter link) from `source` into `target`; -1 when there is none.
std::int32_t connectionFrom(const Tvn_machine& target, std::int32_t source);
// disconnectAt(connectionFrom(target, source)).
bool disconnectFrom(Tvn_song& song, std::int32_t target, std::int32_t source);

// Appends a new parameter link (type 1) from the source machine's parameter
// (fromGroup, fromVoice, fromIndex) to the destination's (toGroup, toVoice,
// toIndex), with amplitude 1 and pan 0; an audio connection from the same
// source stays as it is. Resizes the destination's patterns and rebuilds the
// render order. Returns the link's index in the destination's list; -1 when
// refused: an index naming no machine, source = destination, or a loop.
std::int32_t addLink(Tvn_song& song, std::int32_t destination, std::int32_t toGroup, std::int32_t toVoice,
                     std::int32_t toIndex, std::int32_t source, std::int32_t fromGroup,
                     std::int32_t fromVoice, std::int32_t fromIndex);

// Whether machine `from` feeds machine `to`, directly or through others, by
// connections of any type (a machine feeds itself).
bool feeds(const Tvn_song& song, std::int32_t from, std::int32_t to);

// Connects each source into the target (connectAudio's rules), rebuilding the
// render order once. True when a connection was made or found.
bool connectAll(Tvn_song& song, const std::vector<std::int32_t>& sources, std::int32_t target,
                bool acceptLoop = false);

// disconnectFrom for each source that has a connection into the target,
// rebuilding the render order once. True when one was removed.
bool disconnectAll(Tvn_song& song, std::int32_t target, const std::vector<std::int32_t>& sources);

// Removes `connection` from the target's list when it is still there and comes
// from `source`. False (nothing changes) otherwise.
bool disconnectConnection(Tvn_song& song, std::int32_t target, const Tvn_connection* connection,
                          std::int32_t source);

// A connection's amplitude (1 = unity) and pan (0 left .. 1 right). Stored
// atomically without the lock: the driver's thread reads both for every block,
// and a change while playing must never make it find the lock busy.
void setAmplitude(Tvn_connection& connection, float amplitude);
void setPan(Tvn_connection& connection, float pan);

// One step of the automatic gain control on the machine the driver plays (the
// last of the render order) for the output level vu (0..65535 = full scale):
// above 65408 its audio inputs are lowered by 5 % ("AutomaticGainControl
// active..." at level 10); below 61440 they are raised by 0.4 % (held to unity)
// unless one of them is at unity already. Parameter links are left alone. No
// lock (amplitudes only); the caller is the thread that makes structural edits.
void automaticGainControl(const Tvn_song& song, float vu);

// ---- Machines and patterns ---------------------------------------------------------

// Adds a machine of the library with one sequence, a "default" pattern of 32
// ticks and an event playing it from tick 0, and rebuilds the render order.
Tvn_machine* addMachine(Tvn_song& song, std::uint8_t type, const std::string& library);

// The machine's place in the graph; a coordinate that is not finite as a float
// leaves the old one (or 0 when that is not finite either).
void setPosition(Tvn_machine& machine, double x, double y);

// Mutes or unmutes the machine.
void setMuted(Tvn_machine& machine, bool muted);
// Solo: when no machine is muted, every generator but `kept` is muted;
// otherwise every machine is unmuted.
void solo(Tvn_song& song, const Tvn_machine* kept);

// The machine's ping answer (0 when it has no ping).
std::int32_t ping(Tvn_machine& machine, std::int32_t value);

// Adds an empty sequence to the machine.
Tvn_sequence* addSequence(Tvn_machine& machine);
// Removes sequence `index` of the machine (the last one moves into its slot).
void deleteSequence(Tvn_machine& machine, std::int32_t index);

// A sequence moved one column left or right: within its machine it swaps with
// its neighbour; the machine's first (last) sequence swaps the whole machine
// with the one before (after) it. The render order is rebuilt.
struct Tvn_trackMove {
    std::int32_t columns = 0;      // how far the moved column went (0: nothing moved)
    std::int32_t swappedWith = -1; // the machine swapped with, or -1
};
Tvn_trackMove moveTrack(Tvn_song& song, std::int32_t machine, std::int32_t sequence, bool right);

// Adds a pattern.
Tvn_pattern* addPattern(Tvn_machine& machine, const std::string& name, std::uint16_t ticks);
// Adds a "default" pattern of ticks and an event in `events` playing it from tick.
Tvn_pattern* addPatternAt(Tvn_machine& machine, tvn_events& events, std::int64_t tick, std::uint16_t ticks);
// Gives the machine's pattern a new length; every event playing it that would
// run past its end (at its speed and offset) ends there. False when the pattern
// is not the machine's.
bool resizePattern(Tvn_machine& machine, Tvn_pattern& pattern, std::uint16_t ticks);
// Renames the machine's pattern; false when it is not the machine's.
bool renamePattern(Tvn_machine& machine, Tvn_pattern& pattern, const std::string& name);

// Removes the machine and every connection from it (the last machine moves into
// its slot) and rebuilds the render order. False when the index names none.
bool deleteMachine(Tvn_song& song, std::int32_t index);

// Removes pattern `index` of the machine and every event that plays it. The
// machine's last pattern moves into the freed slot, and the events that played
// it follow it there. False when the index names no pattern.
bool deletePattern(Tvn_machine& machine, std::int32_t index);

// Sets the machine's voice count: the socket is told (when the machine's
// set-up succeeded; a fault of the hosted machine is reported at level 60) and
// the patterns get one value set per voice. False for a count outside 0..65535.
bool setNumVoices(Tvn_machine& machine, std::int32_t voices);

// ---- The song ---------------------------------------------------------------------

// A new song set up as `current` is for the driver (rate, buffer, tempo and
// grid, metronome, render flag, the hooks that show its tempo and position, its
// name and metronome samples; no song info, not playing), read from the file,
// with its render order and host info and at tick 0. Nullptr when the file could
// not be read (reported) or gave no machine ("[file] holds no machine", level
// 66). Throws what reading throws. Nothing renders the new song meanwhile.
std::unique_ptr<Tvn_song> songFromFile(const Tvn_song& current, const std::string& fileName);
// The song's text shown beside the machines.
void setSongInfo(Tvn_song& song, const std::string& text);
// The hooks called when the tempo or the song's position changes.
void setMasterHooks(Tvn_song& song, void (*onChange)(void*), void (*onTick)(void*));
// Reads a song file into the song (adding to it) and rebuilds the render order.
void addFromFile(Tvn_song& song, const std::string& fileName);
// addFromFile, then the host info recomputed and the song at tick 0.
void loadSongFile(Tvn_song& song, const std::string& fileName);
// Rebuilds the render order.
void rebuildRenderOrder(Tvn_song& song);
// Swaps in the speaking metronome's samples.
void setMetronomeSamples(Tvn_song& song, std::vector<TvariableBuffer>& samples);

// ---- Events -----------------------------------------------------------------------

// The fields of an event the editors change, with room for results out of range.
struct Tvn_eventFields {
    std::int64_t tickOn = 0;
    std::int64_t tickOff = 0;
    std::int32_t pattern = 0;
    std::int32_t offset = 0;
    float speed = 1.0f;
};

Tvn_eventFields fieldsOf(const Tvn_event& event);

// Writes the fields into `event` of the list: the start is held to 0 and up and
// the end to the 32-bit tick range; an event whose end is then not after its
// start is deleted. Returns the event, or nullptr when it was deleted, when it is
// not in the list, or when the pattern number is outside 0..65535 (nothing changes).
Tvn_event* setEvent(tvn_events& events, Tvn_event* event, const Tvn_eventFields& fields);

// Adds an event with all its fields, the overlaps cut as tvn_events::Add does.
// Nothing is added (nullptr) when it would be empty after holding it to the tick
// range, or when the pattern number is outside 0..254.
Tvn_event* addEvent(tvn_events& events, const Tvn_eventFields& fields);

// The event that covers tick (the first in list order), or nullptr; a tick
// outside 0..2^32-1 is covered by none.
Tvn_event* eventAt(const tvn_events& events, std::int64_t tick);

} // namespace vn_edit

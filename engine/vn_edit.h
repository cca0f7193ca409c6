// Song edits that take several engine steps. Each holds the song's lock for its
// whole body, so the driver's thread never renders a half-done edit (a
// connection without its pattern columns, a render order naming a removed
// connection). No Qt and no message boxes: an ordinary refusal is logged at
// level 20 and reported by the result; callers check indexes first.
#pragma once

#include <cstdint>

class Tvn_event;
class Tvn_machine;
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

// The connection disconnectFrom removes: the audio connection from `source`
// into `target`, or when there is none the last connection of any type from
// it; -1 when there is none.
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

// ---- Machines and patterns ---------------------------------------------------------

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

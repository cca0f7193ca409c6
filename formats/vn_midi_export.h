// The song as a Standard MIDI File of format 1 (Tvn_song::asMID). The song's
// tick is the file's tick and one beat is one quarter note. A first track
// carries the tempo and the song's grid; then every sequence of every machine
// becomes a track of its own on channel (track number mod 16) that replays what
// the sequence plays up to the loop end: note parameters as notes, every other
// global and voice parameter as control changes.
#pragma once

#include <cstdint>
#include <string>

namespace vn_midi_export {

// The credit line of the tempo track (a text meta event).
inline const std::string CREDIT = "Made with Vantle - https://www.vantle.org";

// The MIDI note of a Buzz note value (1..254): ((b - 1) mod 16) + ((b - 1) div 16) * 12,
// so 0x51 gives 60. Notes outside 0..127 are not written.
std::int32_t midiNote(std::int32_t buzzNote);

// value as a variable-length quantity: 7 bits a byte, most significant group
// first, the top bit set on every byte but the last. Values above 0x0FFFFFFF do
// not fit (ERangeError).
void appendVariableLength(std::string& out, std::int64_t value);

} // namespace vn_midi_export

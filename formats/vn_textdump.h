// The song as plain text for inspection: a header with the song's name and
// host info, then every machine with its description, its parameter
// declarations and the values of its patterns. Sequences and events have texts
// of their own, which the song's text does not include. Every line ends with
// CR LF; nothing is written to a file and nothing is changed.
#pragma once

#include <string>

class Tvn_machine;
class Tvn_pattern;
class Tvn_sequence;
class Tvn_event;

namespace vn_textdump {

// One machine: description, parameter list, pattern values.
std::string asText(const Tvn_machine& machine);
// The machine's parameter declarations, group by group (attributes left out).
std::string paramVals_asText(const Tvn_machine& machine);
// Every value of one pattern as nested brackets, e.g. "[[16384,16384,5,7:,9]]".
std::string asText(const Tvn_pattern& pattern);
// One sequence with all its events.
std::string asText(const Tvn_sequence& sequence);
// One event; offset and speed only when they differ from 0 and 1.0.
std::string asText(const Tvn_event& event);

} // namespace vn_textdump

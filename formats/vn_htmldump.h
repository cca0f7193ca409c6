// The song as one HTML page for a browser: a style sheet, then one bordered
// block per machine with its description, its parameter declarations with
// current values and every pattern as a table. Every line ends with CR LF.
// Texts taken from the song are escaped, so a song cannot put markup into the
// page.
#pragma once

#include <string>
#include <string_view>

class Tvn_machine;
class Tvn_patterns;
class Tvn_pattern;

namespace vn_htmldump {

// One machine's block.
std::string asHTML(Tvn_machine& machine);
// The machine's parameter block; current values come from the machine.
std::string paramVals_asHTML(Tvn_machine& machine);
// The machine's pattern block.
std::string asHTML(const Tvn_patterns& patterns);
// One pattern's block with its table.
std::string asHTML(const Tvn_pattern& pattern);

// text with '&', '<', '>' and '"' as character references.
std::string escape(std::string_view text);

} // namespace vn_htmldump

// The song as a MusicXML 1.0 partwise score: one part per sequence of every
// machine, one note or rest per song tick up to the loop end, the pitch taken
// from the note parameters of the pattern row the sequence plays at that tick.
// Tvn_song::asMusicXML builds the tree; the caller saves it with the document
// type below as the header.
#pragma once

#include <string>
#include <string_view>

namespace vn_musicxml {

// The document type declaration of a MusicXML 1.0 partwise score, with its line end.
inline constexpr std::string_view DOCUMENT_TYPE =
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 1.0 Partwise//EN\" "
    "\"http://www.musicxml.org/dtds/partwise.dtd\">\r\n";

// Element text as the writer needs it (it writes element text unchanged): '&',
// '<', '>' and '"' as entities, 8-bit characters as character references,
// control characters other than tab, LF and CR as '.'.
std::string escapeText(std::string_view text);

} // namespace vn_musicxml

// The song's own XML format (.vantle): one writer and one reader per part of the
// song model. Writers return a new element for their caller to append; readers
// take the element to read (null when it is missing) and add to the model.
// machOfs is the number of machines the song held before the load: every stored
// machine index is shifted by it. waveOfs is passed along and not used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Tvn_song;
class Tvn_machines;
class Tvn_machine;
class Tvn_paramDecls;
class Tvn_connections;
class Tvn_connection;
class Tvn_patterns;
class Tvn_pattern;
class Tvn_sequences;
class Tvn_sequence;
class Tvn_event;
class Tvn_wavetable;
class Tvn_xml_node;

namespace vn_songxml {

// ---- Writers ---------------------------------------------------------------------

std::unique_ptr<Tvn_xml_node> machines_asXML(Tvn_machines& machines);
std::unique_ptr<Tvn_xml_node> machine_asXML(Tvn_machine& machine);
// The declarations of groups 0, 1 and 2, for reference only (never read back).
std::unique_ptr<Tvn_xml_node> machine_paramDecls_asXML(const Tvn_machine& machine);
std::unique_ptr<Tvn_xml_node> param_asXML(const Tvn_paramDecls& decls, std::uint8_t group,
                                          std::uint16_t index);
// One group's declarations in a "paramDecls" element with a "group" attribute.
std::unique_ptr<Tvn_xml_node> paramDecls_asXML(const Tvn_paramDecls& decls, std::uint8_t group);
std::unique_ptr<Tvn_xml_node> connections_asXML(const Tvn_connections& connections);
std::unique_ptr<Tvn_xml_node> connection_asXML(const Tvn_connection& connection);
// The machine's current global values, then every voice's track values.
std::unique_ptr<Tvn_xml_node> machine_paramVals_asXML(Tvn_machine& machine);
std::unique_ptr<Tvn_xml_node> machine_paramVal_asXML(Tvn_machine& machine, std::uint8_t group,
                                                     std::uint8_t voice, std::uint8_t index);
std::unique_ptr<Tvn_xml_node> patterns_asXML(Tvn_patterns& patterns);
// Resets the pattern's LASTXML fields to -1 and writes one "data" element per
// non-empty cell, each carrying only the coordinates that changed.
std::unique_ptr<Tvn_xml_node> pattern_asXML(Tvn_pattern& pattern);
// The "data" element of one cell, or null when the cell is empty (or does not
// exist); updates the LASTXML fields for the coordinates it writes.
std::unique_ptr<Tvn_xml_node> pattern_tick_param_asXML(Tvn_pattern& pattern, std::int32_t tick,
                                                       std::uint8_t group, std::uint8_t voice,
                                                       std::uint8_t index);
std::unique_ptr<Tvn_xml_node> sequences_asXML(const Tvn_sequences& sequences);
std::unique_ptr<Tvn_xml_node> sequence_asXML(const Tvn_sequence& sequence);
std::unique_ptr<Tvn_xml_node> event_asXML(const Tvn_event& event);
// The wavetable element; waves are not stored.
std::unique_ptr<Tvn_xml_node> wavetable_asXML(const Tvn_wavetable& wavetable);

// ---- Readers ---------------------------------------------------------------------

void machines_fromXML(Tvn_machines& machines, const Tvn_xml_node* node, std::int32_t machOfs,
                      std::int32_t waveOfs);
void machine_fromXML(Tvn_machine& machine, const Tvn_xml_node* node, std::int32_t machOfs,
                     std::int32_t waveOfs);
void machine_paramVals_fromXML(Tvn_machine& machine, const Tvn_xml_node* node);
void connections_fromXML(Tvn_connections& connections, const Tvn_xml_node* node, std::int32_t machOfs,
                         std::int32_t waveOfs);
void connection_fromXML(Tvn_connection& connection, const Tvn_xml_node* node, std::int32_t machOfs,
                        std::int32_t waveOfs);
void patterns_fromXML(Tvn_patterns& patterns, const Tvn_xml_node* node, std::int32_t machOfs,
                      std::int32_t waveOfs);
// Reads the pattern's "data" children into its cells.
void pattern_fromXML(Tvn_pattern& pattern, const Tvn_xml_node* node, std::int32_t machOfs,
                     std::int32_t waveOfs, std::int32_t patOfs);
void sequences_fromXML(Tvn_sequences& sequences, const Tvn_xml_node* node, std::int32_t machOfs,
                       std::int32_t waveOfs);
void sequence_fromXML(Tvn_sequence& sequence, const Tvn_xml_node* node, std::int32_t machOfs,
                      std::int32_t waveOfs);
void event_fromXML(Tvn_event& event, const Tvn_xml_node* node);
// Prints that reading declarations is not implemented (they come from the machine).
void paramDecls_fromXML(const Tvn_xml_node* node);
void wavetable_fromXML(Tvn_wavetable& wavetable, const Tvn_xml_node* node, std::int32_t machOfs,
                       std::int32_t waveOfs);

// ---- Numbers and paths -----------------------------------------------------------

// Integers in decimal; floats in their shortest exact form with '.'.
std::string floatToStr(float value);
// A decimal integer (blanks around it allowed); raises EConvertError otherwise.
std::int64_t strToInt(std::string_view text);
// A finite decimal float written with '.' or ','; raises EConvertError otherwise.
float strToFloat(std::string_view text);

// The machine library (path without extension) for a stored one: its file name
// in this song's Gear folder, below Generators or Effects by kind, when that
// library exists there and does not lead out of the folder. The stored folders
// are never followed, whatever they are. Nothing for a file name that is not a
// plain one and for a library not found.
std::optional<std::string> machineFileName(const Tvn_song& song, const std::string& stored,
                                           std::uint8_t kind);

} // namespace vn_songxml

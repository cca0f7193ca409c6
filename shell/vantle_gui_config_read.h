// Reading the values of Vantle_config.xml that need no window: attribute
// conversions, colours, note names and the GUI settings. The rest of the
// loading (driver, panels, MIDI) is in vantle_gui_config.h.
#pragma once

#include "vantle_gui_settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Tvn_xml_node;

namespace vantle_gui_config {

// Checked ranges; a value outside is refused with a level-66 message.
inline constexpr std::int32_t MAX_BUFFERSIZE = 16384;
inline constexpr std::int32_t MAX_PANEL_INDEX = 1023;

// ---- Conversions of attribute values -------------------------------------------
// Integers: decimal, or hexadecimal after "$", "0x" or "x" (at most 8 digits,
// taken as 32-bit two's complement); an optional sign; blanks around allowed.
// Raise EConvertError for anything else or a value outside 32 bits.
std::int32_t toInteger(std::string_view text);
// Reals with '.' or ',' whatever the locale; raise EConvertError.
float toReal(std::string_view text);
// "true"/"false" in any case, or a number (0 is false); raise EConvertError.
bool toBoolean(std::string_view text);
// The attribute (or the default) as an integer; raise EConvertError.
std::int32_t intAtt(const Tvn_xml_node& node, std::string_view key, std::string_view defaultValue);
// A value outside its range: a level-66 message; the current value stays.
void refuse(const std::string& key, const std::string& text, const std::string& range, std::int64_t kept);

// ---- Sections ----------------------------------------------------------------
// The settings record as loading starts (the column for an absent section):
// showParamNames, drawOsc and SkipDelaySamples are left as they are.
void setSettingsDefaults(Tvn_gui_settings& settings);
// colors and scale children (a null section does nothing).
void loadColors(const Tvn_xml_node* colors);
void loadScale(const Tvn_xml_node* scale);
// The guiSettings section's values (a null section does nothing).
void readGuiSettings(Tvn_gui_settings& settings, const Tvn_xml_node* guiSettings);
// The audioDriver section's driverIndex and bufferSize over the values given
// (a buffer size outside 1..MAX_BUFFERSIZE is refused).
void readDriverValues(const Tvn_xml_node& audioDriver, std::int32_t& driverIndex, std::uint16_t& bufferSize);

// ---- Panel entries -------------------------------------------------------------
// The slot of the panel entry at that position in the list: its index, or the
// position when the index is outside 0..MAX_PANEL_INDEX (refused); none when the
// position is outside too (the entry is skipped).
std::optional<std::int32_t> readPanelIndex(const Tvn_xml_node& entry, std::int32_t position);
// The entry's colorIndex; raise ERangeError outside 0..5.
std::size_t readColorIndex(const Tvn_xml_node& entry);

} // namespace vantle_gui_config

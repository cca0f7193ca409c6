/*
 * Turns attribute text from the configuration XML into values and stores them in the settings, the
 * global colour table COL, the note-name table NOTETXT, driver fields and panel entries. Every
 * attribute goes through toInteger, toReal or toBoolean, and the default text is converted the
 * same way. A value that converts but is out of range is reported at level 66 by refuse, and the
 * field keeps its old value. Text that does not convert, a bad colorIndex, or an arrowStyle that
 * does not fit throws, and the exception goes up to the loader. Sections that are missing leave
 * their fields untouched, so the values the caller set beforehand, such as those from
 * setSettingsDefaults, stay in place.
 */
#include "vantle_gui_config_read.h"

#include "vn_errors.h"
#include "vn_songxml.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vantle_gui_config {

namespace {

float realAtt(const Tvn_xml_node& node, std::string_view key, std::string_view defaultValue) {
    return toReal(node.getAtt(key, defaultValue));
}

bool boolAtt(const Tvn_xml_node& node, std::string_view key, std::string_view defaultValue) {
    return toBoolean(node.getAtt(key, defaultValue));
}

// An integer that must be at least 1: refused values leave field as it is.
void positiveAtt(const Tvn_xml_node& node, const std::string& section, std::string_view key,
                 std::string_view defaultValue, std::int32_t& field) {
    const std::string text = node.getAtt(key, defaultValue);
    const std::int32_t value = toInteger(text);
    // For example, updateRate="0" logs "guiSettings/general updateRate=[0] is outside 1.. -
    // keeping 66" and keeps the current 66.
    if (value < 1)
        refuse(section + " " + std::string(key), text, "1..", field);
    else
        field = value;
}

// 0x00BBGGRR <-> 0x00RRGGBB.
std::uint32_t exchangeRedBlue(std::uint32_t value) {
    // Swaps the low and high bytes and drops bits 24..31, so 0x00112233 becomes 0x00332211 and
    // 0xAA112233 also becomes 0x00332211.
    return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

} // namespace

std::int32_t intAtt(const Tvn_xml_node& node, std::string_view key, std::string_view defaultValue) {
    return toInteger(node.getAtt(key, defaultValue));
}

void refuse(const std::string& key, const std::string& text, const std::string& range, std::int64_t kept) {
    vn_utils::put(66, "init: config XML: " + key + "=[" + text + "] is outside " + range + " - keeping " +
                          number(kept));
}

// ---- Conversions ----

std::int32_t toInteger(std::string_view text) {
    // Declared to return int32 only so that "return fail();" fits the function's type; it always
    // throws.
    const auto fail = [&]() -> std::int32_t {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::string_view s = vn_utils::trim(text);
    bool negative = false;
    // One leading sign is accepted; it is applied only after the magnitude has been parsed.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // Three hex prefixes are accepted, "$", "0x" and "x", so "-$10" gives -16 and "X1f" gives 31.
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && (s.front() == 'x' || s.front() == 'X')) {
        base = 16;
        s.remove_prefix(1);
    }
    // Catches input that was only a prefix ("0x", "-") and a second sign ("--5"), so the parser
    // always sees bare digits.
    if (s.empty() || s.front() == '+' || s.front() == '-')
        return fail();
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The whole remaining text must be digits of the base; "12a" in decimal or trailing spaces
    // inside fail.
    if (result.ec != std::errc() || result.ptr != s.data() + s.size())
        return fail();
    std::int64_t value = 0;
    // Hex covers the full 32 bits and wraps into int32, so "$FFFFFFFF" gives -1 and "-$FFFFFFFF"
    // gives 1.
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFu)
            return fail();
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    } else {
        // Decimal allows up to 2147483648 so that "-2147483648" succeeds; the positive form of
        // that value is rejected by the range check below.
        if (magnitude > 0x80000000u)
            return fail();
        value = static_cast<std::int64_t>(magnitude);
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return fail();
    return static_cast<std::int32_t>(value);
}

float toReal(std::string_view text) {
    return vn_songxml::strToFloat(text);
}

bool toBoolean(std::string_view text) {
    // Trimmed and compared without regard to case, so " TRUE " is true.
    std::string word(vn_utils::trim(text));
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (word == "true")
        return true;
    if (word == "false")
        return false;
    // Any other number counts by whether it is zero: "0" is false, "0.5" and "-1" are true. A
    // non-number is rethrown with a message that quotes the original untrimmed text.
    try {
        return vn_songxml::strToFloat(word) != 0.0f;
    } catch (const EConvertError&) {
        throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
    }
}

// ---- Sections ----

void setSettingsDefaults(Tvn_gui_settings& settings) {
    settings.openPatFullscreen = false;
    settings.showMeasures = true;
    settings.showPatternLength = true;
    settings.seqFollow = true;
    settings.patFollow = true;
    settings.rainbowLink = false;
    settings.collision = true;
    settings.arrowStyle = 0;
    settings.arrowRadius = 20;
    settings.conRadius = 64;
    settings.defZoom = 0.8f;
    settings.arrowAngle = 0.52f;
    settings.conSticky = 0.025f;
    settings.updateRate = 66;
    settings.barSize = 2;
    settings.verboseLevel = 10;
    settings.mouseWheelDiv = 60;
}

void loadColors(const Tvn_xml_node* colors) {
    if (!colors)
        return;
    for (const auto& child : colors->CHILD) {
        // Entries without an index default to -1, and those outside COL are skipped silently.
        const std::int32_t index = intAtt(*child, "index", "-1");
        if (index < 0 || index >= static_cast<std::int32_t>(vn_utils::COL.size()))
            continue;
        std::uint32_t& colour = vn_utils::COL[static_cast<std::size_t>(index)];
        // File colours are RRGGBB and COL holds BBGGRR. A missing hex attribute defaults to the
        // current colour, so it is kept. For example, hex "FF0000" is stored as 0x0000FF.
        const std::string hex = child->getAtt("hex", vn_utils::intToHex(exchangeRedBlue(colour), 6));
        const auto value = static_cast<std::uint32_t>(vn_utils::hexToInt(hex)) & 0xFFFFFFu;
        colour = exchangeRedBlue(value);
    }
}

void loadScale(const Tvn_xml_node* scale) {
    if (!scale)
        return;
    for (const auto& child : scale->CHILD) {
        const std::int32_t index = intAtt(*child, "index", "-1");
        if (index < 0 || index >= static_cast<std::int32_t>(vn_utils::NOTETXT.size()))
            continue;
        std::string& name = vn_utils::NOTETXT[static_cast<std::size_t>(index)];
        // A missing caption keeps the current name, and names are cut to at most two characters,
        // so "C#-" becomes "C#".
        name = child->getAtt("caption", name).substr(0, 2);
    }
}

void readGuiSettings(Tvn_gui_settings& settings, const Tvn_xml_node* guiSettings) {
    if (!guiSettings)
        return;
    // Each subsection is optional, and fields of a subsection that is absent keep their values.
    if (const Tvn_xml_node* general = guiSettings->getChild("general")) {
        settings.verboseLevel = intAtt(*general, "verboseLevel", "0");
        positiveAtt(*general, "guiSettings/general", "updateRate", "66", settings.updateRate);
        settings.barSize = intAtt(*general, "barSize", "2");
        positiveAtt(*general, "guiSettings/general", "mouseWheelDiv", "60", settings.mouseWheelDiv);
        settings.SkipDelaySamples = intAtt(*general, "SkipDelaySamples", "200");
    }
    if (const Tvn_xml_node* sequence = guiSettings->getChild("sequence")) {
        settings.openPatFullscreen = boolAtt(*sequence, "openPatFullscreen", "false");
        settings.showMeasures = boolAtt(*sequence, "showMeasures", "true");
        settings.showPatternLength = boolAtt(*sequence, "showPatternLength", "true");
        settings.seqFollow = boolAtt(*sequence, "follow", "true");
    }
    if (const Tvn_xml_node* pattern = guiSettings->getChild("pattern")) {
        settings.patFollow = boolAtt(*pattern, "follow", "true");
        settings.showParamNames = boolAtt(*pattern, "showParamNames", "false");
    }
    if (const Tvn_xml_node* machine = guiSettings->getChild("machine")) {
        settings.rainbowLink = boolAtt(*machine, "rainbowLink", "false");
        settings.collision = boolAtt(*machine, "collision", "true");
        settings.drawOsc = boolAtt(*machine, "drawOsc", "true");
        settings.defZoom = realAtt(*machine, "defZoom", "0.8");
        const std::int32_t arrowStyle = intAtt(*machine, "arrowStyle", "0");
        // An arrowStyle outside 0..255 ends the loading with an error here rather than being
        // logged and kept.
        settings.arrowStyle = vn_errors::checkedNarrow<std::uint8_t>(arrowStyle);
        settings.arrowRadius = intAtt(*machine, "arrowRadius", "20");
        settings.arrowAngle = realAtt(*machine, "arrowAngle", "0.52");
        settings.conRadius = intAtt(*machine, "conRadius", "64");
        settings.conSticky = realAtt(*machine, "conSticky", "0.025");
    }
}

void readDriverValues(const Tvn_xml_node& audioDriver, std::int32_t& driverIndex, std::uint16_t& bufferSize) {
    // The current values serve as defaults, so missing attributes leave driverIndex and bufferSize
    // unchanged.
    driverIndex = intAtt(audioDriver, "driverIndex", number(driverIndex));
    const std::string text = audioDriver.getAtt("bufferSize", number(bufferSize));
    const std::int32_t frames = toInteger(text);
    // Frames must fit 1..MAX_BUFFERSIZE, which keeps the narrowing to uint16 below lossless.
    // Anything outside is logged and the old size kept.
    if (frames < 1 || frames > MAX_BUFFERSIZE)
        refuse("audioDriver bufferSize", text, "1.." + number(MAX_BUFFERSIZE), bufferSize);
    else
        bufferSize = static_cast<std::uint16_t>(frames);
}

// ---- Panel entries ----

std::optional<std::int32_t> readPanelIndex(const Tvn_xml_node& entry, std::int32_t position) {
    // Without an index attribute the entry's position in the list is used.
    const std::string text = entry.getAtt("index", number(position));
    const std::int32_t index = toInteger(text);
    if (index >= 0 && index <= MAX_PANEL_INDEX)
        return index;
    // A bad index is replaced by the position only when the position itself is a valid index.
    // Otherwise the entry is skipped and nullopt returned, so positions past MAX_PANEL_INDEX never
    // yield a panel unless they carry a valid index.
    if (position > MAX_PANEL_INDEX) {
        vn_utils::put(66, "init: config XML: panel index=[" + text + "] is outside 0.." +
                              number(MAX_PANEL_INDEX) + " - panel skipped");
        return std::nullopt;
    }
    refuse("panel index", text, "0.." + number(MAX_PANEL_INDEX), position);
    return position;
}

std::size_t readColorIndex(const Tvn_xml_node& entry) {
    // Defaults to colour 3. Unlike the panel index, an out-of-range value throws ERangeError and
    // ends the loading.
    const std::string text = entry.getAtt("colorIndex", "3");
    const std::int32_t index = toInteger(text);
    if (index < 0 || index >= static_cast<std::int32_t>(vn_utils::COL.size()))
        throw ERangeError("colorIndex [" + text + "] is outside 0..5");
    return static_cast<std::size_t>(index);
}

} // namespace vantle_gui_config

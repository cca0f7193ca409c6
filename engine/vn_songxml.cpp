// The song's own XML format (.vantle).
#include "vn_songxml.h"

#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_path.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"
#include "vn_wavetable.h"
#include "vn_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr const char* SCHEMA_INSTANCE = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* SCHEMA_LOCATION = "https://www.vantle.org/schema/vantle-song-0.01.xsd";
constexpr const char* FORMAT_VERSION = "0.01";

// Voices, connections and parameter indexes are addressed with 8-bit numbers.
constexpr std::size_t ADDRESSABLE = 256;

using vn_utils::newXmlNode;

// The XML reader keeps comments as nodes whose tag starts with "!--"; every reader loop here skips
// them.
bool isComment(const Tvn_xml_node& node) {
    return node.TAG.starts_with("!--");
}

// The value of the first attribute named key, or null.
const std::string* findAtt(const Tvn_xml_node& node, std::string_view key) {
    for (const Tvn_xml_attribute& attribute : node.ATT)
        if (attribute.KEY == key)
            return &attribute.VALUE;
    return nullptr;
}

// A required integer attribute: a missing one is not a number.
template <typename T>
T readInt(const Tvn_xml_node& node, std::string_view key) {
    // A missing attribute is parsed as empty text, which strToInt rejects with EConvertError, so
    // the load stops there.
    const std::string* value = findAtt(node, key);
    return vn_errors::checkedNarrow<T>(
        vn_songxml::strToInt(value ? std::string_view(*value) : std::string_view()));
}

// An integer attribute with a default.
template <typename T>
T readInt(const Tvn_xml_node& node, std::string_view key, T defaultValue) {
    // Only absence takes the default; a present but malformed value still raises.
    const std::string* value = findAtt(node, key);
    return value ? vn_errors::checkedNarrow<T>(vn_songxml::strToInt(*value)) : defaultValue;
}

// Required, like the integer form: a missing or non-finite value raises EConvertError.
float readFloat(const Tvn_xml_node& node, std::string_view key) {
    const std::string* value = findAtt(node, key);
    return vn_songxml::strToFloat(value ? std::string_view(*value) : std::string_view());
}

// A line on standard output (the sequence readers report there, not to the log).
void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Empty for a null node, so the not-found messages can still be built.
std::string tagOf(const Tvn_xml_node* node) {
    return node ? node->TAG : std::string();
}

// The song lock of a machine's song, held for one structural change.
std::optional<Tvn_songLock> lockSong(const Tvn_machine* machine) {
    // Empty for a null machine; otherwise holds the lock of that machine's song until the optional
    // is destroyed.
    return machine ? std::optional<Tvn_songLock>(std::in_place, *machine) : std::nullopt;
}

// A socket machine whose library could not be set up has no declarations: its
// stored values have nowhere to go.
bool hasNoDeclarations(const Tvn_machine& machine) {
    // The master is never treated as lacking declarations, whatever its socket holds.
    return machine.TYP != MT_MASTER && !machine.SOCKET.READY;
}

std::size_t declarationCount(const Tvn_machine& machine, int group) {
    // Bounded by both NUM and the list's size; a group with no declaration object counts 0.
    const Tvn_paramDecls* decls = machine.PARAMDECLS[static_cast<std::size_t>(group)].get();
    return decls ? std::min<std::size_t>(decls->NUM, decls->ITEM.size()) : 0;
}

// The no-values of a group's declarations, in index order.
std::vector<std::int32_t> noValues(const Tvn_machine* machine, int group) {
    // Without a machine the list is empty, and addValueSet then writes nothing for that group.
    std::vector<std::int32_t> result;
    if (!machine)
        return result;
    const std::size_t count = std::min(declarationCount(*machine, group), ADDRESSABLE);
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        result.push_back(machine->PARAMDECLS[static_cast<std::size_t>(group)]->ITEM[i]->NOVAL);
    return result;
}

// The length in ticks of a machine's pattern; a number that names no pattern
// raises the range error.
std::uint32_t patternLength(const Tvn_machine* machine, std::uint16_t pattern) {
    // Both NUM and the list's size bound the number, so a pattern counted but not stored is
    // refused too.
    if (!machine || !machine->PATTERNS || pattern >= machine->PATTERNS->NUM ||
        pattern >= machine->PATTERNS->ITEM.size())
        throw ERangeError();
    return machine->PATTERNS->ITEM[pattern]->TICKS;
}

// The "data" element of a non-empty cell with the coordinates that changed.
std::unique_ptr<Tvn_xml_node> dataElement(Tvn_pattern& pattern, std::int32_t tick, std::int32_t group,
                                          std::int32_t voice, std::int32_t index, std::int32_t value) {
    // Writes only the coordinates that differ from the last element written for this pattern and
    // records them; the voice is never written for globals. Example: cells (tick 0, index 0) = 5
    // and (tick 0, index 1) = 6 of one voice give a second element with only index="1".
    auto node = newXmlNode("data", std::to_string(value));
    const bool writeTick = tick != pattern.LASTXMLTICK;
    const bool writeGroup = group != pattern.LASTXMLGROUP;
    const bool writeVoice = group != GROUP_GLOBALS && voice != pattern.LASTXMLVOICE;
    const bool writeIndex = index != pattern.LASTXMLINDEX;
    node->ATT.reserve(static_cast<std::size_t>(writeTick + writeGroup + writeVoice + writeIndex));
    if (writeTick) {
        node->addAtt("tick", std::to_string(tick));
        pattern.LASTXMLTICK = tick;
    }
    if (writeGroup) {
        node->addAtt("group", std::to_string(group));
        pattern.LASTXMLGROUP = group;
    }
    if (writeVoice) {
        node->addAtt("voice", std::to_string(voice));
        pattern.LASTXMLVOICE = voice;
    }
    if (writeIndex) {
        node->addAtt("index", std::to_string(index));
        pattern.LASTXMLINDEX = index;
    }
    return node;
}

// Appends the data elements of one value set; cells beyond the set or the
// declarations do not exist and count as empty.
void addValueSet(Tvn_xml_node& target, Tvn_pattern& pattern, std::int32_t tick, std::int32_t group,
                 std::int32_t voice, Tvn_param_values& values, const std::vector<std::int32_t>& noValue) {
    // Values are read with a relaxed atomic load; a cell holding its declaration's no-value is
    // empty and is not written.
    const std::size_t count = std::min(values.size(), noValue.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t value = loadRelaxed(values[i]);
        if (value != noValue[i])
            target.addChild(dataElement(pattern, tick, group, voice, static_cast<std::int32_t>(i), value));
    }
}

// The cell a data element addresses; coordinates outside the pattern raise the
// range error.
std::int32_t& patternCell(Tvn_pattern& pattern, std::int32_t tick, std::int32_t group, std::int32_t voice,
                          std::int32_t index) {
    // Negative coordinates and those past the tick count or the row's stored sizes raise
    // ERangeError.
    if (tick < 0 || tick >= pattern.TICKS || static_cast<std::size_t>(tick) >= pattern.TICK.size() ||
        voice < 0 || index < 0)
        throw ERangeError();
    Tvn_pattern_tick& row = pattern.TICK[static_cast<std::size_t>(tick)];
    Tvn_param_values* values = nullptr;
    // For globals the voice is not used, so any voice of zero or more reaches the one global set.
    if (group == GROUP_CONS) {
        if (static_cast<std::size_t>(voice) >= row.CONS.size())
            throw ERangeError();
        values = &row.CONS[static_cast<std::size_t>(voice)];
    } else if (group == GROUP_GLOBALS) {
        values = &row.GLOBALS;
    } else {
        if (static_cast<std::size_t>(voice) >= row.VOICES.size())
            throw ERangeError();
        values = &row.VOICES[static_cast<std::size_t>(voice)];
    }
    if (static_cast<std::size_t>(index) >= values->size())
        throw ERangeError();
    return (*values)[static_cast<std::size_t>(index)];
}

// Sets the voice count; a socket machine is told first, within the track range
// its description allows.
void setVoices(Tvn_machine& machine, std::uint16_t voices) {
    // The lock is held across the clamp and the change, so rendering never sees a half-made voice
    // count.
    auto lock = lockSong(&machine);
    if (machine.TYP != MT_MASTER && machine.SOCKET.READY && machine.SOCKET.MACHINEINFO) {
        // The description's limits are clamped to 0..65535 with the highest never below the
        // lowest. Example: minTracks 1, maxTracks 8 and 12 voices in the file give 8, with a level
        // 6 message.
        const std::int32_t lowest = std::clamp(machine.SOCKET.MACHINEINFO->minTracks, 0, 65535);
        const std::int32_t highest = std::clamp(machine.SOCKET.MACHINEINFO->maxTracks, lowest, 65535);
        const std::int32_t allowed = std::clamp<std::int32_t>(voices, lowest, highest);
        if (allowed != voices) {
            vn_utils::put(6, "Tvn_machine.fromXML: machine [" + machine.NAME + "] cannot have " +
                                 std::to_string(voices) + " voices; using " + std::to_string(allowed));
            voices = static_cast<std::uint16_t>(allowed);
        }
    }
    vn_edit::setNumVoices(machine, voices);
}

// The place in the machine graph, when the file has one (older files do not):
// a value that is not a finite number leaves the machine where it was put.
void readPosition(Tvn_machine& machine, const Tvn_xml_node& node) {
    // Both attributes are needed; with either missing the machine keeps the place it was given.
    const std::string* x = findAtt(node, "x");
    const std::string* y = findAtt(node, "y");
    if (!x || !y)
        return;
    try {
        // X is parsed into a local and Y is assigned only after it parses, with X last, so a bad
        // value in either leaves both coordinates unchanged.
        const float placeX = vn_songxml::strToFloat(*x);
        machine.Y = vn_songxml::strToFloat(*y);
        machine.X = placeX;
    } catch (const EConvertError&) {
        vn_utils::put(6, "Tvn_machine.fromXML: machine [" + machine.NAME + "] has no usable place (x=[" + *x +
                             "], y=[" + *y + "]); it keeps its default place");
    }
}

// Drops the connections of the machines from `first` on whose source machine
// is not in the song: a load that stopped never got to it.
void dropConnectionsFromMissingMachines(Tvn_machines& machines, std::int32_t first) {
    // The whole pass holds the song lock, so rendering never walks a connection that is being
    // removed.
    const Tvn_songLock lock(*machines.SONG);
    for (std::int32_t m = std::max(first, 0); m < machines.NUM; ++m) {
        Tvn_machine& machine = *machines.ITEM[static_cast<std::size_t>(m)];
        Tvn_connections& connections = *machine.CONS;
        // From the end: the connection moved into a freed slot has been looked at.
        for (std::int32_t c = connections.NUM - 1; c >= 0; --c) {
            const std::int32_t from = connections.ITEM[static_cast<std::size_t>(c)]->FROMMACHINE;
            // Any index from 0 to NUM-1 is a machine the song has; a negative one or one past the
            // end is dropped.
            if (from >= 0 && from < machines.NUM)
                continue;
            vn_utils::put(vn_utils::HeldMessages::DETAIL_LEVEL,
                          "Tvn_song.fromFile: machine #" + std::to_string(m) + " [" + machine.NAME +
                              "] loses its connection from machine #" + std::to_string(from) +
                              ", which the load did not get to");
            connections.Remove(c);
        }
    }
}

} // namespace

// ---- Song --------------------------------------------------------------------------

void Tvn_song::fromVantleFile(const std::string& filName) {
    // The two checks stop at level 66 with nothing read: a file without a root, and a root that is
    // not "song".
    Tvn_xml xml;
    xml.loadFromFile(filName);
    if (!xml.ROOT || xml.ROOT->TAG.empty()) {
        vn_utils::put(66, "Tvn_song.fromFile: The file [" + filName + "] holds no XML root element!");
        return;
    }
    if (xml.ROOT->TAG != "song") {
        vn_utils::put(66, "Tvn_song.fromFile: The file [" + filName + "] is not a Vantle song");
        return;
    }
    // A load that stops keeps what it read but for connections from machines
    // it did not get to.
    const std::int32_t machOfs = MACHINES->NUM;
    // machOfs is the first index the file's machines get, so only connections of machines this
    // load added are checked.
    try {
        // A complete file returns from here and skips the connection pass below.
        if (!xml.ENDEDEARLY) {
            fromXML(*xml.ROOT);
            return;
        }
        // What was read is loaded all the same. The element the file ends in may
        // lack what the load needs: the load stops there, the cut being what is
        // reported.
        vn_song::reportEndsEarly(filName);
        // Only an Evn_error is taken as the cut the file ends in and logged at level 20; any other
        // exception reaches the outer handler.
        try {
            fromXML(*xml.ROOT);
        } catch (const Evn_error& error) {
            vn_utils::put(20, "Tvn_song.fromFile: the load of [" + filName +
                                  "] stops where it ends: " + vn_errors::describe(error));
        }
    } catch (...) {
        // Connections are dropped before the exception goes on, so what was read stays renderable.
        dropConnectionsFromMissingMachines(*MACHINES, machOfs);
        throw;
    }
    dropConnectionsFromMissingMachines(*MACHINES, machOfs);
}

std::unique_ptr<Tvn_xml_node> Tvn_song::asXML() {
    // vn_param_queue::applyWaiting runs before any machine is read for the XML.
    vn_param_queue::applyWaiting(*this);
    auto node = newXmlNode("song");
    node->addAtt("xmlns:xsi", SCHEMA_INSTANCE)
        .addAtt("xsi:noNamespaceSchemaLocation", SCHEMA_LOCATION)
        .addAtt("version", FORMAT_VERSION);
    node->addChild(hostInfo_asXML());
    // Only a song with info of its own carries it, so older readers see the
    // layout they know.
    if (SONGINFO != NO_SONGINFO) {
        auto info = newXmlNode("songInfo");
        info->addAtt("text", SONGINFO);
        node->addChild(std::move(info));
    }
    node->addChild(vn_songxml::machines_asXML(*MACHINES));
    node->addChild(vn_songxml::wavetable_asXML(*WAVETABLE));
    return node;
}

std::unique_ptr<Tvn_xml_node> Tvn_song::hostInfo_asXML() {
    auto node = newXmlNode("hostInfo");
    // Every field is read with a relaxed atomic load, so the driver's thread is not stopped; pos
    // is the attribute the digest strips.
    node->addAtt("ticksPerRow", std::to_string(loadRelaxed(HOSTINFO.TICKSPERROW)))
        .addAtt("rowsPerBeat", std::to_string(loadRelaxed(HOSTINFO.ROWSPERBEAT)))
        .addAtt("beatsPerMeasure", std::to_string(loadRelaxed(HOSTINFO.BEATSPERMEASURE)))
        .addAtt("beatsPerMinute", std::to_string(loadRelaxed(HOSTINFO.BEATSPERMIN)))
        .addAtt("pos", std::to_string(loadRelaxed(HOSTINFO.TICKPOS)))
        .addAtt("loopBegin", std::to_string(loadRelaxed(HOSTINFO.TICKLOOPBEGIN)))
        .addAtt("loopEnd", std::to_string(loadRelaxed(HOSTINFO.TICKLOOPEND)));
    return node;
}

void Tvn_song::hostInfo_fromXML(const Tvn_xml_node& node) {
    if (node.TAG != "hostInfo") {
        vn_utils::put(1, "Tvn_song.hostInfo_fromXML: node not found");
        return;
    }
    // The lock is taken before the old tempo is saved, so the saved and restored values belong to
    // one state.
    const Tvn_songLock lock(*this);
    const std::int32_t ticksPerRow = loadRelaxed(HOSTINFO.TICKSPERROW);
    const std::int32_t rowsPerBeat = loadRelaxed(HOSTINFO.ROWSPERBEAT);
    const std::int32_t beatsPerMin = loadRelaxed(HOSTINFO.BEATSPERMIN);
    // Field by field: a missing attribute stops the load with the ones before it set.
    storeRelaxed(HOSTINFO.TICKSPERROW, readInt<std::int32_t>(node, "ticksPerRow"));
    storeRelaxed(HOSTINFO.ROWSPERBEAT, readInt<std::int32_t>(node, "rowsPerBeat"));
    storeRelaxed(HOSTINFO.BEATSPERMEASURE, readInt<std::int32_t>(node, "beatsPerMeasure"));
    storeRelaxed(HOSTINFO.BEATSPERMIN, readInt<std::int32_t>(node, "beatsPerMinute"));
    storeRelaxed(HOSTINFO.TICKPOS, readInt<std::int32_t>(node, "pos"));
    storeRelaxed(HOSTINFO.TICKLOOPBEGIN, readInt<std::int32_t>(node, "loopBegin"));
    storeRelaxed(HOSTINFO.TICKLOOPEND, readInt<std::int32_t>(node, "loopEnd"));
    if (updateHostInfo())
        return;
    // A tempo that gives no samples per tick is reported once; the song keeps
    // the tempo it had, which its derived fields still hold.
    storeRelaxed(HOSTINFO.TICKSPERROW, ticksPerRow);
    storeRelaxed(HOSTINFO.ROWSPERBEAT, rowsPerBeat);
    storeRelaxed(HOSTINFO.BEATSPERMIN, beatsPerMin);
    vn_utils::put(vn_utils::HeldMessages::DETAIL_LEVEL,
                  "Tvn_song.hostInfo_fromXML: the file's tempo is not used; the song keeps its own");
}

// A wrong tag only logs at level 1 and returns; nothing of the song changes.
void Tvn_song::fromXML(const Tvn_xml_node& node) {
    if (node.TAG != "song") {
        vn_utils::put(1, "Tvn_song.fromXML: song-node not found");
        return;
    }
    vn_utils::put(1, "Tvn_song.fromXML: loading XML for Version [" + node.getAtt("version") + "]");
    NAME = node.getAtt("name", "undefined name");
    // The first index the file's machines will get; passed down so the file's machine numbers map
    // onto the song's.
    const std::int32_t machOfs = MACHINES->NUM;

    vn_utils::put(1, "Tvn_song.fromXML: loading <hostInfo>");
    // The host info is read before the machines, so the master's tempo is set when their stored
    // values come in.
    if (const Tvn_xml_node* hostInfo = node.getChild("hostInfo"))
        hostInfo_fromXML(*hostInfo);
    else
        vn_utils::put(6, "Tvn_song.fromXML: no <hostInfo> found in XML!");

    // A songInfo element without a text attribute leaves SONGINFO as it was.
    if (const Tvn_xml_node* info = node.getChild("songInfo"))
        if (const std::string* text = findAtt(*info, "text"))
            SONGINFO = *text;

    vn_utils::put(1, "Tvn_song.fromXML: loading <machines>");
    if (const Tvn_xml_node* machines = node.getChild("machines"))
        vn_songxml::machines_fromXML(*MACHINES, machines, machOfs, 0);
    else
        vn_utils::put(6, "Tvn_song.fromXML: no <machines> found in XML!");

    vn_utils::put(1, "Tvn_song.fromXML: loading <wavetable>");
    if (const Tvn_xml_node* wavetable = node.getChild("wavetable"))
        vn_songxml::wavetable_fromXML(*WAVETABLE, wavetable, machOfs, 0);
    else
        vn_utils::put(6, "Tvn_song.fromXML: no <wavetable> found in XML!");

    vn_utils::put(1, "Tvn_song.fromXML: finished. Now: pray.");
}

namespace vn_songxml {

// ---- Numbers and paths -------------------------------------------------------------

std::string floatToStr(float value) {
    // std::to_chars gives the shortest text that reads back to the same float, so strToFloat
    // returns the exact value written.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Accepts surrounding blanks and one leading '+'. Example: " +42 " gives 42; "", "+", "+-5", "4x"
// and values beyond 64 bits raise EConvertError.
std::int64_t strToInt(std::string_view text) {
    std::string_view digits = vn_utils::trim(text);
    // A '+' followed by '-' is kept so that from_chars rejects "+-5".
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

// A comma counts as the decimal point: "1,5" gives 1.5. Blanks and one leading '+' are accepted.
float strToFloat(std::string_view text) {
    std::string number(vn_utils::trim(text));
    std::replace(number.begin(), number.end(), ',', '.');
    std::size_t start = number.size() > 1 && number.front() == '+' && number[1] != '-' ? 1 : 0;
    float value = 0;
    auto result = std::from_chars(number.data() + start, number.data() + number.size(), value);
    // start >= size rejects empty text; isfinite rejects "inf" and "nan", which from_chars
    // accepts.
    if (start >= number.size() || result.ec != std::errc() || result.ptr != number.data() + number.size() ||
        !std::isfinite(value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

// Returns the library path without its extension, or nothing when the name is not a plain file
// name or no such library is in the Gear folder.
std::optional<std::string> machineFileName(const Tvn_song& song, const std::string& stored,
                                           std::uint8_t kind) {
    // Only the file name counts: the folders of the stored path (another
    // computer's, ".", "..") are never followed.
    const std::string path = vn_path::normalise(stored);
    std::string_view name = path;
    while (name.ends_with('/'))
        name.remove_suffix(1);
    // Example: "../gear/Foo/" is trimmed to "../gear/Foo", and the text after the last '/' gives
    // "Foo"; with no '/' the whole name stays.
    name.remove_prefix(name.find_last_of('/') + 1); // npos + 1: no folder
    if (!vn_path::isPlainFileName(name))
        return std::nullopt;
    // Effects are looked up under /Effects/, every other kind under /Generators/.
    std::string candidate = song.BUZZGEARDIR;
    candidate.append(kind == MT_EFFECT ? "/Effects/" : "/Generators/").append(name);
    candidate = vn_machine::libraryPathFound(candidate);
    const std::string library = candidate + MACHINE_LIBRARY_EXTENSION;
    // The found path must exist with the library extension and pass libraryInGear for BUZZGEARDIR.
    if (!vn_path::fileExists(library) || !vn_machine::libraryInGear(song.BUZZGEARDIR, library))
        return std::nullopt;
    return candidate;
}

// ---- Writers -----------------------------------------------------------------------

std::unique_ptr<Tvn_xml_node> machines_asXML(Tvn_machines& machines) {
    // Bounded by both NUM and the list's size, as every list writer here is.
    auto node = newXmlNode("machines");
    const std::size_t count = std::min<std::size_t>(machines.NUM, machines.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        node->addChild(machine_asXML(*machines.ITEM[i]));
    return node;
}

// The child order is paramDecls, connections, paramVals, patterns, sequences.
std::unique_ptr<Tvn_xml_node> machine_asXML(Tvn_machine& machine) {
    auto node = newXmlNode("machine");
    node->addAtt("name", machine.NAME)
        .addAtt("type", std::to_string(machine.TYP))
        .addAtt("filename", machine.FILENAME)
        .addAtt("voices", std::to_string(machine.VOICES))
        .addAtt("x", floatToStr(machine.X))
        .addAtt("y", floatToStr(machine.Y));
    node->addChild(machine_paramDecls_asXML(machine));
    node->addChild(connections_asXML(*machine.CONS));
    node->addChild(machine_paramVals_asXML(machine));
    node->addChild(patterns_asXML(*machine.PATTERNS));
    node->addChild(sequences_asXML(*machine.SEQUENCES));
    return node;
}

std::unique_ptr<Tvn_xml_node> machine_paramDecls_asXML(const Tvn_machine& machine) {
    auto node = newXmlNode("paramDecls");
    // Every group from GROUP_CONS to GROUP_VOICES is written, each in index order.
    for (int group = GROUP_CONS; group <= GROUP_VOICES; ++group) {
        const std::size_t count = declarationCount(machine, group);
        for (std::size_t i = 0; i < count; ++i)
            node->addChild(param_asXML(*machine.PARAMDECLS[static_cast<std::size_t>(group)],
                                       static_cast<std::uint8_t>(group), static_cast<std::uint16_t>(i)));
    }
    return node;
}

std::unique_ptr<Tvn_xml_node> param_asXML(const Tvn_paramDecls& decls, std::uint8_t group,
                                          std::uint16_t index) {
    // The index is checked by at(): one past the list raises std::out_of_range.
    const tvn_param_info& info = *decls.ITEM.at(index);
    auto node = newXmlNode("param");
    node->addAtt("group", std::to_string(group))
        .addAtt("index", std::to_string(index))
        .addAtt("type", std::to_string(info.TYP))
        .addAtt("name", info.NAME ? info.NAME : "")
        .addAtt("min", std::to_string(info.MINVAL))
        .addAtt("max", std::to_string(info.MAXVAL))
        .addAtt("no", std::to_string(info.NOVAL))
        .addAtt("def", std::to_string(info.DEFVAL));
    return node;
}

std::unique_ptr<Tvn_xml_node> paramDecls_asXML(const Tvn_paramDecls& decls, std::uint8_t group) {
    auto node = newXmlNode("paramDecls");
    node->addAtt("group", std::to_string(group));
    // Unlike machine_paramDecls_asXML, it writes one group with the group number on the element.
    const std::size_t count = std::min<std::size_t>(decls.NUM, decls.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        node->addChild(param_asXML(decls, group, static_cast<std::uint16_t>(i)));
    return node;
}

std::unique_ptr<Tvn_xml_node> connections_asXML(const Tvn_connections& connections) {
    auto node = newXmlNode("connections");
    // A negative NUM counts as no connections.
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(connections.NUM, 0)), connections.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        node->addChild(connection_asXML(*connections.ITEM[i]));
    return node;
}

std::unique_ptr<Tvn_xml_node> connection_asXML(const Tvn_connection& connection) {
    auto node = newXmlNode("connection");
    // fromMachine is the song index; the reader adds its machOfs, so a file loaded into an empty
    // song gets the same numbers back.
    node->addAtt("type", std::to_string(connection.TYP))
        .addAtt("fromMachine", std::to_string(connection.FROMMACHINE))
        .addAtt("fromGroup", std::to_string(connection.FROMGROUP))
        .addAtt("fromVoice", std::to_string(connection.FROMVOICE))
        .addAtt("fromIndex", std::to_string(connection.FROMINDEX))
        .addAtt("toGroup", std::to_string(connection.TOGROUP))
        .addAtt("toVoice", std::to_string(connection.TOVOICE))
        .addAtt("toIndex", std::to_string(connection.TOINDEX))
        .addAtt("min", floatToStr(connection.MIN))
        .addAtt("max", floatToStr(connection.MAX))
        .addAtt("pos", floatToStr(connection.POS.load(std::memory_order_relaxed)))
        .addAtt("mult", floatToStr(connection.MULT.load(std::memory_order_relaxed)));
    return node;
}

std::unique_ptr<Tvn_xml_node> machine_paramVals_asXML(Tvn_machine& machine) {
    auto node = newXmlNode("paramVals");
    // Globals are written with voice 0, then each voice's track parameters; both counts are capped
    // at 256 so the numbers fit the 8-bit arguments.
    const std::size_t globals = std::min(declarationCount(machine, GROUP_GLOBALS), ADDRESSABLE);
    for (std::size_t i = 0; i < globals; ++i)
        node->addChild(machine_paramVal_asXML(machine, GROUP_GLOBALS, 0, static_cast<std::uint8_t>(i)));
    const std::size_t tracks = std::min(declarationCount(machine, GROUP_VOICES), ADDRESSABLE);
    const std::size_t voices = std::min<std::size_t>(machine.VOICES, ADDRESSABLE);
    for (std::size_t v = 0; v < voices; ++v)
        for (std::size_t i = 0; i < tracks; ++i)
            node->addChild(machine_paramVal_asXML(machine, GROUP_VOICES, static_cast<std::uint8_t>(v),
                                                  static_cast<std::uint8_t>(i)));
    return node;
}

std::unique_ptr<Tvn_xml_node> machine_paramVal_asXML(Tvn_machine& machine, std::uint8_t group,
                                                     std::uint8_t voice, std::uint8_t index) {
    auto node = newXmlNode("paramVal");
    node->addAtt("group", std::to_string(group))
        .addAtt("voice", std::to_string(voice))
        .addAtt("index", std::to_string(index))
        .addAtt("value", std::to_string(machine.getParam(group, voice, index)));
    return node;
}

std::unique_ptr<Tvn_xml_node> patterns_asXML(Tvn_patterns& patterns) {
    auto node = newXmlNode("patterns");
    const std::size_t count = std::min<std::size_t>(patterns.NUM, patterns.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        node->addChild(pattern_asXML(*patterns.ITEM[i]));
    return node;
}

// The pattern's LASTXML fields carry the delta state across its data elements.
std::unique_ptr<Tvn_xml_node> pattern_asXML(Tvn_pattern& pattern) {
    auto node = newXmlNode("pattern");
    node->addAtt("name", pattern.NAME).addAtt("ticks", std::to_string(pattern.TICKS));
    // At -1 no coordinate matches, so the first data element carries every coordinate it can.
    pattern.LASTXMLTICK = -1;
    pattern.LASTXMLGROUP = -1;
    pattern.LASTXMLVOICE = -1;
    pattern.LASTXMLINDEX = -1;

    const Tvn_machine* machine = pattern.MACHINE;
    const std::vector<std::int32_t> connectionNoValues = noValues(machine, GROUP_CONS);
    const std::vector<std::int32_t> globalNoValues = noValues(machine, GROUP_GLOBALS);
    const std::vector<std::int32_t> trackNoValues = noValues(machine, GROUP_VOICES);
    // The machine's counts of connections and voices, not only the rows' sizes, decide how many
    // value sets are written; without a machine none are.
    const std::size_t connections =
        machine && machine->CONS ? static_cast<std::size_t>(std::max(machine->CONS->NUM, 0)) : 0;
    const std::size_t voices = machine ? machine->VOICES : 0;

    const std::size_t ticks = std::min<std::size_t>(pattern.TICKS, pattern.TICK.size());
    for (std::size_t t = 0; t < ticks; ++t) {
        Tvn_pattern_tick& row = pattern.TICK[t];
        const auto tick = static_cast<std::int32_t>(t);
        // Each row is bounded by the machine's count, the row's stored size and 256, the smallest
        // ruling.
        const std::size_t rowConnections = std::min({connections, row.CONS.size(), ADDRESSABLE});
        for (std::size_t c = 0; c < rowConnections; ++c)
            addValueSet(*node, pattern, tick, GROUP_CONS, static_cast<std::int32_t>(c), row.CONS[c],
                        connectionNoValues);
        // The globals set is always visited; with no declarations it writes nothing.
        addValueSet(*node, pattern, tick, GROUP_GLOBALS, 0, row.GLOBALS, globalNoValues);
        const std::size_t rowVoices = std::min({voices, row.VOICES.size(), ADDRESSABLE});
        for (std::size_t v = 0; v < rowVoices; ++v)
            addValueSet(*node, pattern, tick, GROUP_VOICES, static_cast<std::int32_t>(v), row.VOICES[v],
                        trackNoValues);
    }
    return node;
}

std::unique_ptr<Tvn_xml_node> pattern_tick_param_asXML(Tvn_pattern& pattern, std::int32_t tick,
                                                       std::uint8_t group, std::uint8_t voice,
                                                       std::uint8_t index) {
    // Returns null for a group past GROUP_VOICES, an index past the declarations, a cell that does
    // not exist or a cell holding the no-value.
    const Tvn_machine* machine = pattern.MACHINE;
    if (!machine || group > GROUP_VOICES || index >= declarationCount(*machine, group))
        return nullptr;
    std::int32_t value = 0;
    try {
        value = loadRelaxed(patternCell(pattern, tick, group, voice, index));
    } catch (const ERangeError&) {
        return nullptr; // a cell that does not exist holds nothing
    }
    if (value == machine->PARAMDECLS[group]->ITEM[index]->NOVAL)
        return nullptr;
    // The element is a delta against the pattern's LASTXML fields, so its attributes depend on
    // what was written before it.
    return dataElement(pattern, tick, group, voice, index, value);
}

std::unique_ptr<Tvn_xml_node> sequences_asXML(const Tvn_sequences& sequences) {
    auto node = newXmlNode("sequences");
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(sequences.NUM, 0)), sequences.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        node->addChild(sequence_asXML(*sequences.ITEM[i]));
    return node;
}

std::unique_ptr<Tvn_xml_node> sequence_asXML(const Tvn_sequence& sequence) {
    auto node = newXmlNode("sequence");
    // A sequence without an event list is written as an empty element.
    if (!sequence.EVENTS)
        return node;
    const tvn_events& events = *sequence.EVENTS;
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(events.NUM, 0)), events.ITEM.size());
    for (std::size_t i = 0; i < count; ++i)
        node->addChild(event_asXML(*events.ITEM[i]));
    return node;
}

std::unique_ptr<Tvn_xml_node> event_asXML(const Tvn_event& event) {
    auto node = newXmlNode("event");
    // Pattern 0 and offset 0 are left out, matching the readers' defaults.
    if (event.PATTERN != 0)
        node->addAtt("pattern", std::to_string(event.PATTERN));
    node->addAtt("tickOn", std::to_string(event.TICKON));
    // An event whose pattern is gone keeps its end explicitly.
    const Tvn_machine* machine = event.MACHINE;
    // Known only when the machine has patterns and the number is below both their NUM and the
    // list's size.
    const bool known = machine && machine->PATTERNS && event.PATTERN < machine->PATTERNS->NUM &&
                       event.PATTERN < machine->PATTERNS->ITEM.size();
    // The sum is taken in 64 bits so tickOn plus the pattern length cannot wrap; tickOff is
    // written when it differs from that sum or when the length cannot be known.
    if (!known || std::uint64_t{event.TICKOFF} !=
                      std::uint64_t{event.TICKON} + machine->PATTERNS->ITEM[event.PATTERN]->TICKS)
        node->addAtt("tickOff", std::to_string(event.TICKOFF));
    if (event.OFFSET != 0)
        node->addAtt("offset", std::to_string(event.OFFSET));
    // Speed 1 is the reader's default and is left out.
    if (event.SPEED != 1.0f)
        node->addAtt("speed", floatToStr(event.SPEED));
    return node;
}

std::unique_ptr<Tvn_xml_node> wavetable_asXML(const Tvn_wavetable&) {
    auto node = newXmlNode("wavetable");
    node->addAtt("comment", "not yet implemented");
    return node;
}

// ---- Readers -----------------------------------------------------------------------

void machines_fromXML(Tvn_machines& machines, const Tvn_xml_node* node, std::int32_t machOfs,
                      std::int32_t waveOfs) {
    // A missing, wrong or empty element logs at level 1 and loads nothing.
    if (!node || node->TAG != "machines" || node->CHILD.empty()) {
        vn_utils::put(1, "Tvn_machines.fromXML: node not found");
        return;
    }
    const auto count = std::count_if(node->CHILD.begin(), node->CHILD.end(),
                                     [](const auto& child) { return child->TAG == "machine"; });
    // Only "machine" children are counted, and the check comes before any machine is added: with
    // 1000 machines and 25 in the file, 1025 exceeds 1024 and none is loaded.
    if (machines.NUM + count > vn_song::MACHINES_MAX) {
        vn_utils::put(66, "Tvn_machines.fromXML: the song has " + std::to_string(machines.NUM) +
                              " machines and the file " + std::to_string(count) +
                              " more; a song holds at most " + std::to_string(vn_song::MACHINES_MAX) +
                              ". No machine loaded.");
        return;
    }
    std::int32_t number = 0;
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "machine") {
            vn_utils::put(1, "Tvn_machine.fromXML: node not found");
            continue;
        }
        vn_utils::put(1, "Tvn_machines.fromXML: loading machine #" + std::to_string(number++));
        // Here a missing type counts as 2; machine_fromXML reads it again as a required attribute.
        const auto typ = vn_errors::checkedNarrow<std::uint8_t>(strToInt(child->getAtt("type", "2")));
        const std::string stored = child->getAtt("filename");
        // A socket machine's library is looked up by its file name in this
        // computer's Gear folder only; a name found nowhere there is refused like
        // a missing library.
        std::optional<std::string> library;
        if (typ == MT_GENERATOR || typ == MT_EFFECT) {
            library = machineFileName(*machines.SONG, stored, typ);
            // A level 10 message tells the user when the found library differs from the stored
            // path.
            if (library && *library != vn_path::normalise(stored))
                vn_utils::put(10, "Tvn_machines.fromXML: machine [" + stored + "] is not here; using [" +
                                      *library + "]");
        }
        // When the lookup found no library the stored text is passed on, with false as the third
        // argument.
        Tvn_machine* machine = machines.Add(typ, library.value_or(stored), library.has_value());
        machine_fromXML(*machine, child.get(), machOfs, waveOfs);
    }
}

void machine_fromXML(Tvn_machine& machine, const Tvn_xml_node* node, std::int32_t machOfs,
                     std::int32_t waveOfs) {
    if (!node || node->TAG != "machine") {
        vn_utils::put(1, "Tvn_machine.fromXML: node not found");
        return;
    }
    machine.NAME = node->getAtt("name", "name not found in XML");
    // Required: a machine element without a type stops the load here.
    machine.TYP = readInt<std::uint8_t>(*node, "type");
    // For generators and effects a stored file name is looked up again in the Gear folder and kept
    // as stored when not found; other kinds keep it unchanged.
    if (const std::string* stored = findAtt(*node, "filename"))
        machine.FILENAME = machine.TYP == MT_GENERATOR || machine.TYP == MT_EFFECT
                               ? machineFileName(*machine.SONG, *stored, machine.TYP).value_or(*stored)
                               : *stored;
    // A missing voices attribute asks for 0 voices, which setVoices may raise to the machine's
    // minimum.
    setVoices(machine, readInt<std::uint16_t>(*node, "voices", 0));
    readPosition(machine, *node);

    // Values come before connections and patterns; a machine lacking declarations skips them with
    // one level 6 message.
    if (const Tvn_xml_node* paramVals = node->getChild("paramVals")) {
        if (hasNoDeclarations(machine))
            vn_utils::put(6, "Tvn_machine.fromXML: machine [" + machine.NAME +
                                 "] has no parameter declarations (is its library missing?); its stored "
                                 "parameter values are skipped");
        else
            machine_paramVals_fromXML(machine, paramVals);
    }
    // Connections are read before patterns, so the pattern rows already have a cell set for each
    // connection.
    if (const Tvn_xml_node* connections = node->getChild("connections"))
        connections_fromXML(*machine.CONS, connections, machOfs, waveOfs);
    if (const Tvn_xml_node* patterns = node->getChild("patterns"))
        patterns_fromXML(*machine.PATTERNS, patterns, machOfs, waveOfs);
    if (const Tvn_xml_node* sequences = node->getChild("sequences"))
        sequences_fromXML(*machine.SEQUENCES, sequences, machOfs, waveOfs);
}

void machine_paramVals_fromXML(Tvn_machine& machine, const Tvn_xml_node* node) {
    if (!node || node->TAG != "paramVals") {
        vn_utils::put(1, "Tvn_machine.paramVals_fromXML: node not found");
        return;
    }
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "paramVal") {
            vn_utils::put(0, "Tvn_machine.paramVals_fromXML: skipping node [" + child->TAG + "]");
            continue;
        }
        // group, voice and index each default to 0 and must fit 8 bits; value defaults to 0.
        const auto group = readInt<std::uint8_t>(*child, "group", 0);
        const auto voice = readInt<std::uint8_t>(*child, "voice", 0);
        const auto index = readInt<std::uint8_t>(*child, "index", 0);
        const auto value = readInt<std::int32_t>(*child, "value", 0);
        // The master's globals are the tempo: the host info read before them rules.
        if (machine.TYP == MT_MASTER && group == GROUP_GLOBALS)
            continue;
        // setParam sets the value after the voice count and before the connections are read.
        machine.setParam(group, voice, index, value);
    }
}

namespace {

void connectionNotFound(const Tvn_xml_node* node) {
    vn_utils::put(0, "Tvn_connection.fromXML: node not found");
    if (node)
        vn_utils::put(0, "...found node [" + node->TAG + "] instead.");
}

} // namespace

void connections_fromXML(Tvn_connections& connections, const Tvn_xml_node* node, std::int32_t machOfs,
                         std::int32_t waveOfs) {
    if (!node || node->TAG != "connections") {
        vn_utils::put(0, "Tvn_connections.fromXML: node not found [connections]");
        if (node)
            vn_utils::put(0, "...found node [" + node->TAG + "] instead.");
        return;
    }
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "connection") {
            connectionNotFound(child.get());
            continue;
        }
        // Required here; connection_fromXML reads it again along with every other field.
        const auto typ = readInt<std::uint8_t>(*child, "type");
        // The file's machine number is shifted into the song's. Example: a song with 3 machines
        // reading fromMachine="1" gets 4.
        const auto from =
            vn_errors::checkedNarrow<std::int32_t>(strToInt(child->getAtt("fromMachine", "0")) + machOfs);
        Tvn_connection* connection = nullptr;
        // Type 0 goes through connections.Add; every other type is built here, appended and
        // counted under the song lock.
        if (typ == 0) {
            connection = connections.Add(from);
        } else {
            auto lock = lockSong(connections.MACHINE);
            auto created = std::make_unique<Tvn_connection>(connections.MACHINE);
            created->TYP = typ;
            created->FROMMACHINE = from;
            connection = created.get();
            connections.ITEM.push_back(std::move(created));
            ++connections.NUM;
        }
        // Fills in every field; any missing one stops the load with the connection already in the
        // list.
        connection_fromXML(*connection, child.get(), machOfs, waveOfs);
    }
    // Resizes the patterns' connection group to the new connection count, once after all are read.
    if (connections.MACHINE && connections.MACHINE->PATTERNS)
        connections.MACHINE->PATTERNS->UpdateNumVoicesInGroup(GROUP_CONS);
}

void connection_fromXML(Tvn_connection& connection, const Tvn_xml_node* node, std::int32_t machOfs,
                        std::int32_t) {
    if (!node || node->TAG != "connection") {
        connectionNotFound(node);
        return;
    }
    // The fields are written under the song lock, so rendering sees no half-read connection.
    auto lock = lockSong(connection.MACHINE);
    connection.TYP = readInt<std::uint8_t>(*node, "type");
    connection.FROMMACHINE =
        vn_errors::checkedNarrow<std::int32_t>(readInt<std::int64_t>(*node, "fromMachine") + machOfs);
    connection.FROMGROUP = readInt<std::int32_t>(*node, "fromGroup");
    connection.FROMVOICE = readInt<std::int32_t>(*node, "fromVoice");
    connection.FROMINDEX = readInt<std::int32_t>(*node, "fromIndex");
    connection.TOGROUP = readInt<std::int32_t>(*node, "toGroup");
    connection.TOVOICE = readInt<std::int32_t>(*node, "toVoice");
    connection.TOINDEX = readInt<std::int32_t>(*node, "toIndex");
    connection.MIN = readFloat(*node, "min");
    connection.MAX = readFloat(*node, "max");
    // POS and MULT are atomics, stored relaxed as the writer loads them.
    connection.POS.store(readFloat(*node, "pos"), std::memory_order_relaxed);
    connection.MULT.store(readFloat(*node, "mult"), std::memory_order_relaxed);
}

void patterns_fromXML(Tvn_patterns& patterns, const Tvn_xml_node* node, std::int32_t machOfs,
                      std::int32_t waveOfs) {
    if (!node || node->TAG != "patterns") {
        vn_utils::put(1, "Tvn_patterns.fromXML: node not found [" + tagOf(node) + "]");
        return;
    }
    // patOfs is the count before this element, passed on to each pattern.
    const std::int32_t patOfs = patterns.NUM;
    // A machine lacking declarations still gets its patterns with their lengths, so sequence
    // events that name them find a length; only their data is skipped.
    const bool skipData = patterns.MACHINE && hasNoDeclarations(*patterns.MACHINE);
    bool dataSkipped = false;
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "pattern") {
            vn_utils::put(1, "Tvn_pattern.fromXML: node not found [" + child->TAG + "]");
            continue;
        }
        const auto ticks = readInt<std::uint16_t>(*child, "ticks");
        Tvn_pattern* pattern = patterns.Add(child->getAtt("name", "name not found in XML"), ticks);
        if (!skipData) {
            pattern_fromXML(*pattern, child.get(), machOfs, waveOfs, patOfs);
        } else if (!child->CHILD.empty() && !dataSkipped) {
            dataSkipped = true;
            vn_utils::put(6,
                          "Tvn_patterns.fromXML: machine [" + patterns.MACHINE->NAME +
                              "] has no parameter declarations (is its library missing?); its pattern data "
                              "are skipped");
        }
    }
}

void pattern_fromXML(Tvn_pattern& pattern, const Tvn_xml_node* node, std::int32_t, std::int32_t,
                     std::int32_t) {
    if (!node || node->TAG != "pattern") {
        vn_utils::put(1, "Tvn_pattern.fromXML: node not found [" + tagOf(node) + "]");
        return;
    }
    // Coordinates start at 0 and carry over: an attribute a data element lacks keeps the previous
    // element's value. Example: tick="3" group and index="2" for the first element, then an
    // element with only index="3" goes to tick 3, same group, index 3.
    pattern.LASTXMLTICK = 0;
    pattern.LASTXMLGROUP = 0;
    pattern.LASTXMLVOICE = 0;
    pattern.LASTXMLINDEX = 0;
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "data") {
            vn_utils::put(0, "Tvn_pattern.fromXML: skipping node [" + child->TAG + "]");
            continue;
        }
        pattern.LASTXMLTICK = readInt<std::int32_t>(*child, "tick", pattern.LASTXMLTICK);
        pattern.LASTXMLGROUP = readInt<std::int32_t>(*child, "group", pattern.LASTXMLGROUP);
        pattern.LASTXMLVOICE = readInt<std::int32_t>(*child, "voice", pattern.LASTXMLVOICE);
        pattern.LASTXMLINDEX = readInt<std::int32_t>(*child, "index", pattern.LASTXMLINDEX);
        vn_utils::put(0, "setting pattern tick #" + std::to_string(pattern.LASTXMLTICK) +
                             ", gr=" + std::to_string(pattern.LASTXMLGROUP) +
                             ", voice=" + std::to_string(pattern.LASTXMLVOICE) +
                             ", idx=" + std::to_string(pattern.LASTXMLINDEX));
        if (pattern.LASTXMLGROUP < GROUP_CONS || pattern.LASTXMLGROUP > GROUP_VOICES)
            continue; // attributes and unknown groups have no cells
        // A coordinate outside the pattern raises ERangeError and stops the load.
        std::int32_t& cell = patternCell(pattern, pattern.LASTXMLTICK, pattern.LASTXMLGROUP,
                                         pattern.LASTXMLVOICE, pattern.LASTXMLINDEX);
        // The cell's text must be an integer that fits 32 bits; it is stored relaxed, as the
        // writer loads it.
        storeRelaxed(cell, vn_errors::checkedNarrow<std::int32_t>(strToInt(child->DATA)));
    }
}

// Sequence readers report to standard output through printLine, not to the log.
void sequences_fromXML(Tvn_sequences& sequences, const Tvn_xml_node* node, std::int32_t machOfs,
                       std::int32_t waveOfs) {
    if (!node || node->TAG != "sequences") {
        printLine("Tvn_sequences.fromXML: node not found [" + tagOf(node) + "]");
        return;
    }
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "sequence") {
            printLine("Tvn_sequence.fromXML: node not found [" + child->TAG + "]");
            continue;
        }
        sequence_fromXML(*sequences.Add(), child.get(), machOfs, waveOfs);
    }
}

void sequence_fromXML(Tvn_sequence& sequence, const Tvn_xml_node* node, std::int32_t, std::int32_t) {
    if (!node || node->TAG != "sequence") {
        printLine("Tvn_sequence.fromXML: node not found [" + tagOf(node) + "]");
        return;
    }
    // The placer adds events to the sequence's list in file order.
    Tvn_eventPlacer placer(*sequence.EVENTS);
    for (const auto& child : node->CHILD) {
        if (isComment(*child))
            continue;
        if (child->TAG != "event") {
            printLine("Tvn_event.fromXML: node not found [" + child->TAG + "]");
            continue;
        }
        // Placed first (cutting an earlier event that covers its start), then given its values.
        const auto pattern = readInt<std::uint16_t>(*child, "pattern", 0);
        const auto tickOn = readInt<std::uint32_t>(*child, "tickOn");
        // A pattern number that Add refuses needs no length: the element is skipped.
        const std::string* tickOff = findAtt(*child, "tickOff");
        // With no tickOff and a pattern number of 255 or more, the end stays at tickOn.
        std::uint32_t end = tickOn;
        if (tickOff)
            end = vn_errors::checkedNarrow<std::uint32_t>(strToInt(*tickOff));
        else if (pattern < 255)
            end = vn_errors::checkedNarrow<std::uint32_t>(std::int64_t{tickOn} +
                                                          patternLength(sequence.MACHINE, pattern));
        // An event the placer refuses is skipped and gets no values.
        if (Tvn_event* event = placer.Add(tickOn, end, pattern))
            event_fromXML(*event, child.get());
    }
}

void event_fromXML(Tvn_event& event, const Tvn_xml_node* node) {
    if (!node || node->TAG != "event") {
        printLine("Tvn_event.fromXML: node not found [" + tagOf(node) + "]");
        return;
    }
    // The attributes are read again here; an unknown pattern without tickOff raises ERangeError
    // from patternLength.
    const auto pattern = readInt<std::uint16_t>(*node, "pattern", 0);
    const auto tickOn = readInt<std::uint32_t>(*node, "tickOn");
    const std::string* tickOff = findAtt(*node, "tickOff");
    const std::uint32_t end = tickOff ? vn_errors::checkedNarrow<std::uint32_t>(strToInt(*tickOff))
                                      : vn_errors::checkedNarrow<std::uint32_t>(
                                            std::int64_t{tickOn} + patternLength(event.MACHINE, pattern));
    const auto offset = readInt<std::int32_t>(*node, "offset", 0);
    const std::string* speed = findAtt(*node, "speed");
    const float speedValue = speed ? strToFloat(*speed) : 1.0f;
    // Every value is parsed before the first store, so an attribute that raises leaves the event
    // as the placer made it.
    storeRelaxed(event.PATTERN, pattern);
    storeRelaxed(event.TICKON, tickOn);
    storeRelaxed(event.TICKOFF, end);
    storeRelaxed(event.OFFSET, offset);
    storeRelaxed(event.SPEED, speedValue);
}

void paramDecls_fromXML(const Tvn_xml_node*) {
    printLine("Tvn_paramDecls.fromXML: not yet implemented");
}

void wavetable_fromXML(Tvn_wavetable&, const Tvn_xml_node* node, std::int32_t, std::int32_t) {
    if (!node || node->TAG != "wavetable")
        return;
    vn_utils::put(0, "Tvn_wavetable.fromXML(): not yet implemented");
}

} // namespace vn_songxml

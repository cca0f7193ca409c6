/*
 * Builds inspection texts by appending to strings. Tvn_song::asText copies the host info under the
 * song's lock, then hands each machine to asText(machine). That adds the machine's description,
 * then paramVals_asText, then asText for each of its patterns. Every walk over a list stops at the
 * smaller of its NUM and its ITEM size and skips null items, so a short list or one with gaps
 * gives fewer entries and no read past the vector.
 */
#include "vn_textdump.h"

#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_param.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"

#include <charconv>

namespace {

// Line end of every line written.
constexpr const char* CRLF = "\r\n";

std::string hex4(std::int64_t value) {
    return vn_utils::intToHex(value, 4);
}

// Description strings may be null; they print as empty.
std::string text(const char* s) {
    return s ? s : "";
}

// The shortest text that reads back as the same float.
std::string floatText(float value) {
    // 32 characters hold any float to_chars writes, so its result is not checked; 0.1f gives
    // "0.1".
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// first is shared across the calls for one tick, so values from connections, globals and voices
// are joined by commas into one list.
void appendValues(std::string& out, const Tvn_param_values& values, bool& first) {
    for (std::int32_t value : values) {
        if (!first)
            out += ',';
        out += std::to_string(value);
        first = false;
    }
}

} // namespace

namespace vn_textdump {

std::string asText(const Tvn_machine& machine) {
    // A machine whose library is missing has no description.
    static const CMachineInfo noDescription{};
    // Without a description, the names print empty and the numbers as zero.
    const CMachineInfo& info = machine.SOCKET.MACHINEINFO ? *machine.SOCKET.MACHINEINFO : noDescription;
    std::string out;
    out += "Machine: [" + machine.NAME + "]" + CRLF;
    out += std::string("----- MachineInfo -----") + CRLF;
    out += "Name   :" + text(info.Name) + CRLF;
    out += "Author :" + text(info.Author) + CRLF;
    out += "Type   :" + std::to_string(info.Type) + CRLF;
    out += "Version:" + std::to_string(info.Version) + CRLF;
    out += "nGlobP:" + std::to_string(info.numGlobalParameters) + CRLF;
    out += "nTrckP:" + std::to_string(info.numTrackParameters) + CRLF;
    out += std::string("------ Paramters -------") + CRLF;
    out += paramVals_asText(machine);
    out += std::string("------ Patterns -------") + CRLF;
    // A machine without a pattern list prints only the heading.
    if (machine.PATTERNS) {
        const Tvn_patterns& patterns = *machine.PATTERNS;
        for (std::size_t i = 0; i < patterns.NUM && i < patterns.ITEM.size(); ++i)
            if (patterns.ITEM[i])
                out += asText(*patterns.ITEM[i]) + CRLF;
    }
    return out;
}

std::string paramVals_asText(const Tvn_machine& machine) {
    std::string out;
    for (std::size_t g = 0; g < GROUPNAME.size(); ++g) {
        const std::string& name = GROUPNAME[g];
        out += "  ------ " + name + " Paramters -------" + CRLF;
        // One declaration list per group; a group without one gets its heading and no lines.
        const Tvn_paramDecls* list = machine.PARAMDECLS[g].get();
        if (!list)
            continue;
        for (std::size_t i = 0; i < list->NUM && i < list->ITEM.size(); ++i) {
            const tvn_param_info& decl = *list->ITEM[i];
            // Each number is printed as four hex digits after '$'.
            out += "  " + name + " #" + std::to_string(i) + " = [" + text(decl.NAME) + "]" + ", typ=[$" +
                   hex4(decl.TYP) + "]" + ", min=[$" + hex4(decl.MINVAL) + "]" + ", max=[$" +
                   hex4(decl.MAXVAL) + "]" + ", def=[$" + hex4(decl.DEFVAL) + "]" + ", no=[$" +
                   hex4(decl.NOVAL) + "]" + ", flags=[$" + hex4(decl.FLAGS) +
                   " 1=wave 2=state 4=tickOnEdit]" + CRLF;
        }
    }
    return out;
}

std::string asText(const Tvn_pattern& pattern) {
    // The values the pattern holds: connections, globals, then the voices,
    // separated by ':'.
    std::string out = "[";
    // Ticks are comma-separated brackets; a pattern with no ticks gives "[]".
    for (std::size_t t = 0; t < pattern.TICKS && t < pattern.TICK.size(); ++t) {
        if (t > 0)
            out += ',';
        const Tvn_pattern_tick& tick = pattern.TICK[t];
        out += '[';
        bool first = true;
        for (const Tvn_param_values& connection : tick.CONS)
            appendValues(out, connection, first);
        appendValues(out, tick.GLOBALS, first);
        // ':' goes in before each voice after the first. Since first is already false by then,
        // that voice's first value also gets a ',', which gives "7:,9".
        for (std::size_t v = 0; v < tick.VOICES.size(); ++v) {
            if (v > 0)
                out += ':';
            appendValues(out, tick.VOICES[v], first);
        }
        out += ']';
    }
    out += ']';
    return out;
}

std::string asText(const Tvn_sequence& sequence) {
    std::string out = std::string("Sequence:") + CRLF;
    if (!sequence.EVENTS)
        return out;
    const tvn_events& events = *sequence.EVENTS;
    const std::int32_t count = events.NUM;
    // The header line shows NUM even when fewer items exist, and a null item prints its header
    // line with no event text.
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < events.ITEM.size(); ++i) {
        out += " * event " + std::to_string(i) + "/" + std::to_string(count) + ":" + CRLF;
        if (const Tvn_event* event = events.ITEM[static_cast<std::size_t>(i)].get())
            out += asText(*event);
    }
    return out;
}

std::string asText(const Tvn_event& event) {
    std::string out = std::string("*** event ***") + CRLF;
    out += "pattern: " + std::to_string(event.PATTERN) + CRLF;
    out += "tickOn : " + std::to_string(event.TICKON) + CRLF;
    out += "tickOff: " + std::to_string(event.TICKOFF) + CRLF;
    if (event.OFFSET != 0)
        out += "offset : " + std::to_string(event.OFFSET) + CRLF;
    // An exact comparison, so any speed other than exactly 1.0f is printed.
    if (event.SPEED != 1.0f)
        out += "speed  : " + floatText(event.SPEED) + CRLF;
    return out;
}

} // namespace vn_textdump

// The machines are walked without the lock; only the host info is read under it.
std::string Tvn_song::asText() {
    std::string out = std::string("Tvn_song") + CRLF;
    std::string hostInfo;
    {
        // One reading: the driver's thread changes the tempo (a master tempo
        // pattern) only while it holds the song's lock.
        const Tvn_songLock lock(*this);
        hostInfo = hostInfo_asText();
    }
    out += "Name: [" + NAME + "]" + hostInfo + CRLF;
    const std::int32_t count = MACHINES ? MACHINES->NUM : 0;
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < MACHINES->ITEM.size(); ++i) {
        // Machines are numbered from 1 in the text, for example "Machine 1/3".
        out += "Machine " + std::to_string(i + 1) + "/" + std::to_string(count) + CRLF;
        if (const Tvn_machine* machine = MACHINES->ITEM[static_cast<std::size_t>(i)].get())
            out += vn_textdump::asText(*machine);
        out += CRLF;
    }
    return out;
}

/*
 * Builds the song's HTML dump as one string: the song wraps a style sheet and one block per
 * machine, each machine block holds its parameter list and its pattern blocks, and each pattern
 * block is a table with one row per tick and one column per parameter value set. Parameter
 * declarations are looked up with counts clamped to the list's size, and cell values are read from
 * the pattern's ticks, which throw a range error when a row or pattern is shorter than the
 * machine's declarations need. Current values come from the machine itself or through its socket,
 * read under the song's lock.
 */
#include "vn_htmldump.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_param.h"
#include "vn_pattern.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Line ending appended after every emitted line of markup.
constexpr const char* CRLF = "\r\n";

std::string hex4(std::int64_t value) {
    return vn_utils::intToHex(value, 4);
}

std::string hex2(std::int64_t value) {
    return vn_utils::intToHex(value, 2);
}

std::string text(const char* s) {
    return s ? s : "";
}

// Number of usable declarations in a group: the smaller of the declared count and the stored
// items, or 0 when the group has no list, so callers can index ITEM below it.
std::size_t declarationCount(const Tvn_machine& machine, std::size_t group) {
    const Tvn_paramDecls* list = machine.PARAMDECLS[group].get();
    if (!list)
        return 0;
    return std::min<std::size_t>(list->NUM, list->ITEM.size());
}

// No bounds or null check: callers pass only an index below declarationCount for the same group.
const tvn_param_info& declarationAt(const Tvn_machine& machine, std::size_t group, std::size_t index) {
    return *machine.PARAMDECLS[group]->ITEM[index];
}

// The value the machine holds now: the master answers for itself, a hosted
// machine through its socket. A master without connections has no group-0 value.
std::int32_t currentValue(Tvn_machine& machine, std::uint8_t group, std::uint8_t index) {
    // With no connections there is nothing to ask for in the connection group, so 0 is shown
    // instead of calling getParam.
    if (machine.TYP == MT_MASTER) {
        if (group == GROUP_CONS && (!machine.CONS || machine.CONS->NUM <= 0))
            return 0;
        return machine.getParam(group, 0, index);
    }
    const tSocketAPI& socket = machine.SOCKET;
    // A socket that is not ready, or that has no GETPARAM, yields 0 rather than a call.
    if (!socket.READY || !socket.GETPARAM)
        return 0;
    // The socket is queried while the song's lock is held.
    const Tvn_songLock lock(machine);
    return socket.GETPARAM(socket.INSTANCE, group, 0, index);
}

// The cell of a column; a row shorter than the machine's columns is a range error.
std::int32_t cellValue(const Tvn_pattern_tick& tick, std::size_t group, std::size_t set, std::size_t index) {
    const Tvn_param_values* values = nullptr;
    // Connections and voices pick their value set by set, and a set past the end leaves values
    // null; globals have a single set.
    if (group == GROUP_CONS)
        values = set < tick.CONS.size() ? &tick.CONS[set] : nullptr;
    else if (group == GROUP_GLOBALS)
        values = &tick.GLOBALS;
    else
        values = set < tick.VOICES.size() ? &tick.VOICES[set] : nullptr;
    if (!values || index >= values->size())
        throw ERangeError("pattern row shorter than the machine's parameters");
    return (*values)[index];
}

// One column of a pattern table: group, value set (connection or voice), index.
struct Column {
    std::size_t group, set, index;
};

std::vector<Column> columnsOf(const Tvn_machine& machine) {
    std::vector<Column> columns;
    // A null connection list or a non-positive count both give no connection columns.
    const std::size_t connections = machine.CONS && machine.CONS->NUM > 0 ? machine.CONS->NUM : 0;
    // Column order is all connections (each with every connection declaration), then the globals,
    // then every voice with every voice declaration; for example 2 connections with 1 declaration,
    // 3 globals and 2 voices with 2 declarations give 2 + 3 + 4 = 9 columns.
    for (std::size_t c = 0; c < connections; ++c)
        for (std::size_t j = 0; j < declarationCount(machine, GROUP_CONS); ++j)
            columns.push_back({GROUP_CONS, c, j});
    for (std::size_t j = 0; j < declarationCount(machine, GROUP_GLOBALS); ++j)
        columns.push_back({GROUP_GLOBALS, 0, j});
    for (std::size_t v = 0; v < machine.VOICES; ++v)
        for (std::size_t j = 0; j < declarationCount(machine, GROUP_VOICES); ++j)
            columns.push_back({GROUP_VOICES, v, j});
    return columns;
}

std::string columnHead(const Tvn_machine& machine, const Column& column) {
    std::string head;
    // Connection heads are numbered by connection (set), globals by parameter index, and voice
    // heads by "voice:index", all in two hex digits; for example voice 1, parameter 10 gives
    // "T01:0A".
    if (column.group == GROUP_CONS)
        head = "<TH class=\"pat_con\">C" + hex2(static_cast<std::int64_t>(column.set));
    else if (column.group == GROUP_GLOBALS)
        head = "<TH class=\"pat_glb\">G" + hex2(static_cast<std::int64_t>(column.index));
    else
        head = "<TH class=\"pat_trk\">T" + hex2(static_cast<std::int64_t>(column.set)) + ":" +
               hex2(static_cast<std::int64_t>(column.index));
    const tvn_param_info& decl = declarationAt(machine, column.group, column.index);
    return head + "<BR />" + "<SMALL>" + vn_htmldump::escape(text(decl.NAME)) + "</SMALL>" + "</TH>";
}

// Quotient and remainder of a tick by the ticks per row; no rows: quotient 0.
std::string tickLabel(std::int64_t tick, std::int64_t ticksPerRow) {
    // With 0 ticks per row every tick shows as row 0; for example tick 13 gives "0.13".
    if (ticksPerRow == 0)
        return "0." + std::to_string(tick);
    // For example tick 13 at 4 ticks per row gives "3.1".
    return std::to_string(tick / ticksPerRow) + "." + std::to_string(tick % ticksPerRow);
}

// The lines after the title: the style sheet, including the four cell colour classes the pattern
// tables use, and the closing HEAD tag.
const char* const PAGE_HEAD[] = {
    "<STYLE>",
    "BODY, TD, TH {",
    "  font-family: Arial;",
    "  font-size: 11px;",
    "  color: #000000;",
    "}",
    "TD, TH {",
    "  padding-right: 4px;  text-align: left;  vertical-align: top;}",
    "TH {",
    "  background-color: #C0C0C0;}",
    "SMALL {",
    "  font-size: 8px;",
    "  color: #404040;",
    "}",
    "DIV {",
    "  border-width: 2px;",
    "  border-style: solid;",
    "  border-color: #F08000;",
    "  padding: 16px;",
    "}",
    ".col0 {",
    "  background-color: #B8B8B8;}",
    ".col1 {",
    "  background-color: #A8A8A8;}",
    ".col2 {",
    "  background-color: #D8D8D8;}",
    ".col3 {",
    "  background-color: #C8C8C8;}",
    "</STYLE>",
    "</HEAD>",
};

} // namespace

namespace vn_htmldump {

// Reserves the input size as a floor; each of the four replaced characters grows the output by its
// reference.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string asHTML(Tvn_machine& machine) {
    vn_utils::put(0, "machine.asHTML: header...");
    const std::string name = escape(machine.NAME);
    // The escaped machine name also forms the block's id, so two machines with the same name give
    // the same id.
    std::string out = "<DIV id=\"mach_" + name + "\">" + CRLF;
    out += "<H1>" + name + "</H1>" + CRLF;
    out += "Filename: [" + escape(machine.FILENAME) + "]" + CRLF;
    vn_utils::put(0, "machine.asHTML: paramVals...");
    out += paramVals_asHTML(machine);
    vn_utils::put(0, "machine.asHTML: patterns...");
    // A machine without a pattern list gets no pattern block.
    if (machine.PATTERNS)
        out += asHTML(*machine.PATTERNS);
    vn_utils::put(0, "machine.asHTML: closing...");
    out += std::string("</DIV>") + CRLF;
    return out;
}

std::string paramVals_asHTML(Tvn_machine& machine) {
    // The master's values are the song's tempo: one reading under the song's
    // lock, which the driver's thread holds while a tempo pattern changes them.
    std::optional<Tvn_songLock> tempo;
    // Only the master takes the lock here; hosted machines lock per value inside currentValue.
    if (machine.TYP == MT_MASTER)
        tempo.emplace(machine);
    std::string out = std::string("<DIV>") + CRLF + "<H2>Parameters</H2>" + CRLF;
    for (std::size_t g = 0; g < GROUPNAME.size(); ++g) {
        const std::string& name = GROUPNAME[g];
        out += "<ul><h3>" + name + "</h3>" + CRLF;
        const std::size_t count = declarationCount(machine, g);
        for (std::size_t i = 0; i < count; ++i) {
            const tvn_param_info& decl = declarationAt(machine, g, i);
            const std::int32_t value =
                currentValue(machine, static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(i));
            // Each value and declaration field is shown as four hex digits.
            out += "<li>" + name + " #" + std::to_string(i) + " = [" + escape(text(decl.NAME)) + " = " +
                   hex4(value) + ", typ=[$" + hex4(decl.TYP) + "]" + ", min=[$" + hex4(decl.MINVAL) + "]" +
                   ", max=[$" + hex4(decl.MAXVAL) + "]" + ", def=[$" + hex4(decl.DEFVAL) + "]" + ", no=[$" +
                   hex4(decl.NOVAL) + "]" + ", flags=[$" + hex4(decl.FLAGS) +
                   " 1=wave 2=state 4=tickOnEdit]" + CRLF;
        }
        out += "</ul>";
    }
    out += std::string("</DIV>") + CRLF;
    return out;
}

std::string asHTML(const Tvn_patterns& patterns) {
    std::string out = std::string("<DIV>") + CRLF + "<H2>Patterns</H2>" + CRLF;
    out += "Number of patterns: " + std::to_string(patterns.NUM) + CRLF;
    // Stops at the smaller of NUM and the stored items; null entries are skipped.
    for (std::size_t i = 0; i < patterns.NUM && i < patterns.ITEM.size(); ++i)
        if (patterns.ITEM[i])
            out += asHTML(*patterns.ITEM[i]);
    out += std::string("</DIV>") + CRLF;
    return out;
}

std::string asHTML(const Tvn_pattern& pattern) {
    vn_utils::put(0, "pattern.asHTML: header...");
    const Tvn_machine* owner = pattern.MACHINE;
    // A pattern without a machine gets an empty name in its id and heading, and no parameter
    // columns.
    const std::string machineName = owner ? escape(owner->NAME) : std::string();
    const std::string patternName = escape(pattern.NAME);
    std::string out = "<DIV id=\"pat_" + machineName + "_" + patternName + "\">" + "<H2>Patttern [" +
                      patternName + "]</H2>" + "Machine [" + machineName + "], " +
                      std::to_string(pattern.TICKS) + " ticks" + CRLF;
    out += std::string("<TABLE border=\"0\" cellpadding=\"0\" cellspacing=\"0\">") + CRLF;

    // No owner means no columns, so the later dereferences of owner inside the column loops never
    // run.
    const std::vector<Column> columns = owner ? columnsOf(*owner) : std::vector<Column>{};
    out += std::string("<TR class=\"row1\">") + CRLF + "<TH class=\"pat_tick\">Tick</TH>";
    for (const Column& column : columns)
        out += columnHead(*owner, column);
    out += std::string("</TR>") + CRLF;

    const std::int64_t ticksPerRow =
        owner && owner->SONG ? loadRelaxed(owner->SONG->HOSTINFO.TICKSPERROW) : 1;
    // Checked before the loop so indexing TICK by tick stays within the stored ticks.
    if (pattern.TICK.size() < pattern.TICKS)
        throw ERangeError("pattern holds fewer ticks than its length");
    for (std::int64_t t = 0; t < pattern.TICKS; ++t) {
        const Tvn_pattern_tick& tick = pattern.TICK[static_cast<std::size_t>(t)];
        const std::int64_t row = t % 2;
        out += "<TR class=\"row" + std::to_string(row) + "\"><TD>" + tickLabel(t, ticksPerRow) + "</TD>";
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const Column& column = columns[k];
            const tvn_param_info& decl = declarationAt(*owner, column.group, column.index);
            const std::int32_t value = cellValue(tick, column.group, column.set, column.index);
            // Cell 0 is the tick: colours alternate by row and by cell.
            const std::int64_t colour = row * 2 + static_cast<std::int64_t>((k + 1) % 2);
            // The cell shows the value as readable text for the declaration's type, escaped before
            // it goes into the markup.
            out += "<TD class=\"col" + std::to_string(colour) + "\">" +
                   escape(vn_utils::readable(decl.TYP, value, decl.NOVAL, decl.MAXVAL)) + "</TD>";
        }
        out += std::string("</TR>") + CRLF;
    }
    out += std::string("</TABLE>") + CRLF + "</DIV>" + CRLF;
    return out;
}

} // namespace vn_htmldump

// Builds the whole page: title, style sheet and head end, then the body with each machine's block
// in list order, then the closing tags.
std::string Tvn_song::asHTML() {
    vn_utils::put(0, "song.asHTML: header...");
    std::string out = std::string("<HTML>") + CRLF + "<HEAD>" + CRLF;
    out += "<TITLE>Vantle HTML dump of [" + vn_htmldump::escape(NAME) + "]</TITLE>" + CRLF;
    for (const char* line : PAGE_HEAD)
        out += std::string(line) + CRLF;
    vn_utils::put(0, "song.asHTML: body...");
    out += std::string("<BODY bgcolor=\"#A0A0A0\">") + CRLF;
    // No machine list gives an empty body.
    const std::int32_t count = MACHINES ? MACHINES->NUM : 0;
    // Stops at the smaller of NUM and the stored items; null machines get no block.
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < MACHINES->ITEM.size(); ++i) {
        vn_utils::put(0,
                      "song.asHTML: machine #" + std::to_string(i + 1) + "/" + std::to_string(count) + "...");
        if (Tvn_machine* machine = MACHINES->ITEM[static_cast<std::size_t>(i)].get())
            out += vn_htmldump::asHTML(*machine);
    }
    vn_utils::put(0, "song.asHTML: closing...");
    out += std::string("</BODY>") + CRLF + "</HTML>" + CRLF;
    return out;
}

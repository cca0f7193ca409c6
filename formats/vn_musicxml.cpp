/*
 * Builds a MusicXML partwise score tree from the song. It starts with work and identification
 * headers, then adds one score-part and one part for every sequence of every machine, in machine
 * order. Both passes number them P1, P2 and so on with the same counter, so the ids match. Each
 * part is a single measure: its attributes come from one locked reading of the host timing,
 * followed by one note of duration 1 per song tick up to the loop end, with a rest wherever the
 * sequence plays no note. All text passes through escapeText.
 */
#include "vn_musicxml.h"

#include "vn_atomic.h"
#include "vn_clock.h"
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <memory>

namespace {

const char* const COMPOSER = "Unknown composer";
const char* const POET = "Unknown poet";
const char* const RIGHTS = "Copyright (C) ____ by ____";

using Node = std::unique_ptr<Tvn_xml_node>;

// Text is escaped here, so callers pass raw strings.
Node element(std::string tag, std::string_view text = {}) {
    return vn_utils::newXmlNode(std::move(tag), vn_musicxml::escapeText(text));
}

Tvn_xml_node* child(Tvn_xml_node& parent, std::string tag, std::string_view text = {}) {
    return parent.addChild(element(std::move(tag), text));
}

// Zero-pads to two digits: 7 gives "07".
std::string pad2(int value) {
    return vn_utils::pad(std::to_string(value), 2, "0", 1);
}

// Today as yyyy-mm-dd.
std::string today() {
    const vn_clock::DateTime now = vn_clock::localDateTime();
    return vn_utils::pad(std::to_string(now.year), 4, "0", 1) + "-" + pad2(now.month) + "-" + pad2(now.day);
}

// Excludes the declared no-value, 0 and below, and note off.
bool isNote(std::int32_t value, const tvn_param_info& decl) {
    return value != decl.NOVAL && value > 0 && value != NOTE_OFF;
}

// Throws rather than read past a row that is shorter than the declarations.
std::int32_t valueAt(const Tvn_param_values& values, std::size_t index) {
    if (index >= values.size())
        throw ERangeError("pattern row shorter than the machine's parameters");
    return values[index];
}

// The note of a pattern row: the highest-numbered voice that has one, else the
// first global note; 0 for none.
std::int32_t noteOfRow(const Tvn_machine& machine, const Tvn_pattern_tick& row) {
    std::int32_t candidate = 0;
    if (const Tvn_paramDecls* globals = machine.PARAMDECLS[GROUP_GLOBALS].get()) {
        for (std::size_t i = 0; i < globals->NUM && i < globals->ITEM.size(); ++i) {
            const tvn_param_info& decl = *globals->ITEM[i];
            if (decl.TYP != PT_NOTE)
                continue;
            const std::int32_t value = valueAt(row.GLOBALS, i);
            if (isNote(value, decl)) {
                candidate = value;
                break;
            }
        }
    }
    if (const Tvn_paramDecls* tracks = machine.PARAMDECLS[GROUP_VOICES].get()) {
        for (std::size_t w = 0; w < machine.VOICES; ++w) {
            for (std::size_t i = 0; i < tracks->NUM && i < tracks->ITEM.size(); ++i) {
                const tvn_param_info& decl = *tracks->ITEM[i];
                if (decl.TYP != PT_NOTE)
                    continue;
                if (w >= row.VOICES.size())
                    throw ERangeError("pattern row holds fewer voices than the machine");
                const std::int32_t value = valueAt(row.VOICES[w], i);
                if (isNote(value, decl)) {
                    candidate = value;
                    break;
                }
            }
        }
    }
    return candidate;
}

// The note that sequence plays at tick, 0 for a rest.
std::int32_t noteAt(const Tvn_machine& machine, const Tvn_sequence& sequence, std::uint32_t tick) {
    if (!sequence.EVENTS || !machine.PATTERNS)
        return 0;
    const Tvn_event* event = sequence.EVENTS->GetEventAt(tick);
    if (!event)
        return 0;
    // The tick relative to the event's start, narrowed with a check before the event maps it to a
    // pattern row.
    const std::int64_t eventTick = std::int64_t{tick} - event->TICKON;
    const std::int32_t row = event->GetPatternTickAt(vn_errors::checkedNarrow<std::int32_t>(eventTick));
    // An event naming no pattern plays nothing.
    const Tvn_patterns& patterns = *machine.PATTERNS;
    if (event->PATTERN >= patterns.NUM || event->PATTERN >= patterns.ITEM.size() ||
        !patterns.ITEM[event->PATTERN])
        return 0;
    const Tvn_pattern& pattern = *patterns.ITEM[event->PATTERN];
    // A row outside the pattern's length is a rest.
    if (row < 0 || row >= pattern.TICKS)
        return 0;
    if (static_cast<std::size_t>(row) >= pattern.TICK.size())
        throw ERangeError("pattern holds fewer ticks than its length");
    return noteOfRow(machine, pattern.TICK[static_cast<std::size_t>(row)]);
}

void addNote(Tvn_xml_node& measure, std::int32_t note) {
    Tvn_xml_node* element = child(measure, "note");
    // A rest is written for 0 or below.
    if (note <= 0) {
        child(*element, "rest");
    } else {
        // The Buzz note byte: octave in the high four bits, semitone 1 (C) to 12 below.
        const std::int32_t n = note - 1;
        // For example, 0x51: n = 80, semitone 0 gives step C, no alter and octave 80/16 = 5. The
        // extra %12 folds low-nibble values 12 to 15 onto 0 to 3.
        const std::int32_t semitone = (n % 16) % 12;
        Tvn_xml_node* pitch = child(*element, "pitch");
        child(*pitch, "step", std::string(1, "CCDDEFFGGAAB"[semitone]));
        if (" 1 1  1 1 1 "[semitone] != ' ')
            child(*pitch, "alter", "1");
        child(*pitch, "octave", std::to_string(n / 16));
    }
    // Divisions are ticks per beat, so each note lasts exactly one song tick.
    child(*element, "duration", "1");
    child(*element, "voice", "1");
}

// What the parts take from the host info.
struct Timing {
    std::int32_t ticksPerBeat;
    std::int32_t beatsPerMeasure;
    std::int32_t loopEnd;
};

// One reading for all parts: the driver's thread changes the ticks per beat (a
// master tempo pattern) only while it holds the song's lock.
Timing timingOf(const Tvn_song& song) {
    const Tvn_songLock lock(song);
    const tvn_hostInfo& host = song.HOSTINFO;
    return {loadRelaxed(host.TICKSPERBEAT), loadRelaxed(host.BEATSPERMEASURE), loadRelaxed(host.TICKLOOPEND)};
}

// The id "P"+k must match the score-part made for the same sequence in the first pass.
Node partOf(const Timing& timing, const Tvn_machine& machine, const Tvn_sequence& sequence, std::int64_t k) {
    Node part = element("part");
    part->addAtt("id", "P" + std::to_string(k));
    Tvn_xml_node* measure = child(*part, "measure");
    measure->addAtt("number", "1");
    Tvn_xml_node* attributes = child(*measure, "attributes");
    child(*attributes, "divisions", std::to_string(timing.ticksPerBeat));
    child(*child(*attributes, "key"), "fifths", "0");
    Tvn_xml_node* time = child(*attributes, "time");
    child(*time, "beats", std::to_string(timing.beatsPerMeasure));
    child(*time, "beat-type", std::to_string(timing.ticksPerBeat));
    Tvn_xml_node* clef = child(*attributes, "clef");
    child(*clef, "sign", "G");
    child(*clef, "line", "2");
    // One note per tick from 0 to loopEnd-1; a loop end of 0 or below gives a measure with no
    // notes.
    for (std::int64_t t = 0; t < timing.loopEnd; ++t)
        addNote(*measure, noteAt(machine, sequence, static_cast<std::uint32_t>(t)));
    return part;
}

template <typename Visit>
void forEachSequence(const Tvn_machine& machine, Visit visit) {
    // Bounded by both NUM and the vector size, with null entries skipped. Both passes use this
    // same filter, so their counters stay in step.
    if (!machine.SEQUENCES)
        return;
    const Tvn_sequences& sequences = *machine.SEQUENCES;
    for (std::int32_t s = 0; s < sequences.NUM && static_cast<std::size_t>(s) < sequences.ITEM.size(); ++s)
        if (const Tvn_sequence* sequence = sequences.ITEM[static_cast<std::size_t>(s)].get())
            visit(*sequence);
}

} // namespace

namespace vn_musicxml {

// "a<b" becomes "a&lt;b", byte 0xE9 becomes "&#233;", and control bytes other than tab, LF and CR
// become '.'.
std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
            if (byte >= 128)
                out += "&#" + std::to_string(byte) + ";"; // 8-bit text is Latin-1
            else if (byte < 32 && c != '\t' && c != '\n' && c != '\r')
                out += '.';
            else
                out += c;
        }
    }
    return out;
}

} // namespace vn_musicxml

std::unique_ptr<Tvn_xml_node> Tvn_song::asMusicXML() {
    Node root = element("score-partwise");

    Tvn_xml_node* work = child(*root, "work");
    child(*work, "work-number", "0000");
    child(*work, "work-title", NAME);

    Tvn_xml_node* identification = child(*root, "identification");
    child(*identification, "creator", COMPOSER)->addAtt("type", "composer");
    child(*identification, "creator", POET)->addAtt("type", "poet");
    child(*identification, "rights", RIGHTS);
    Tvn_xml_node* encoding = child(*identification, "encoding");
    child(*encoding, "software", vn_utils::ENGINE_ID);
    child(*encoding, "encoding-date", today());

    // With no machine list, the score has only its headers and an empty part-list.
    const std::int32_t count = MACHINES ? MACHINES->NUM : 0;
    auto machineAt = [this](std::int32_t i) -> const Tvn_machine* {
        return static_cast<std::size_t>(i) < MACHINES->ITEM.size()
                   ? MACHINES->ITEM[static_cast<std::size_t>(i)].get()
                   : nullptr;
    };

    Tvn_xml_node* partList = child(*root, "part-list");
    std::int64_t k = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const Tvn_machine* machine = machineAt(i);
        if (!machine)
            continue;
        const std::string partName = vn_utils::toPrintable(machine->NAME);
        const std::string instrumentName = vn_utils::toPrintable(vn_path::extractFileName(machine->FILENAME));
        forEachSequence(*machine, [&](const Tvn_sequence&) {
            ++k;
            const std::string id = "P" + std::to_string(k);
            const std::string instrument = id + "-I1";
            Tvn_xml_node* scorePart = child(*partList, "score-part");
            scorePart->addAtt("id", id);
            child(*scorePart, "part-name", partName);
            Tvn_xml_node* scoreInstrument = child(*scorePart, "score-instrument");
            scoreInstrument->addAtt("id", instrument);
            child(*scoreInstrument, "instrument-name", instrumentName);
            Tvn_xml_node* midiInstrument = child(*scorePart, "midi-instrument");
            midiInstrument->addAtt("id", instrument);
            // Channels cycle from 1 to 16: part 17 gets channel 1 again.
            child(*midiInstrument, "midi-channel", std::to_string((k - 1) % 16 + 1));
            child(*midiInstrument, "midi-program", "1");
        });
    }

    // Read once, so every part uses the same ticks per beat and loop end even if the driver
    // changes them during export.
    const Timing timing = timingOf(*this);
    // The counter restarts so that the second pass gives the same ids as the part-list.
    k = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        vn_utils::put(0, "MusicXML: machine #" + std::to_string(i));
        const Tvn_machine* machine = machineAt(i);
        if (!machine)
            continue;
        forEachSequence(*machine, [&](const Tvn_sequence& sequence) {
            ++k;
            root->addChild(partOf(timing, *machine, sequence, k));
        });
    }
    return root;
}

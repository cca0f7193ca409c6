/*
 * Builds a format-1 Standard MIDI File for the song in memory, then writes it in one go. The
 * header counts one tempo track plus one track for each non-null sequence of each machine; the
 * tempo track carries the song's grid, tempo and credit, read together under the song's lock. Each
 * sequence track walks the song's ticks up to the loop end, finds the sequence event and pattern
 * row at each tick, and turns each parameter cell into a control change or note-off and note-on
 * pair, remembering each parameter's previous value. TrackWriter turns absolute ticks into delta
 * times, so events must be given in nondecreasing tick order.
 */
#include "vn_midi_export.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_savefile.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr std::uint8_t VELOCITY = 127;

// MIDI data bytes carry 7 bits, so values are clamped to 0..127; for example 300 becomes 127 and
// -5 becomes 0.
std::uint8_t dataByte(std::int64_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 127));
}

// Writes the low `bytes` bytes of value, most significant first; for example value 480 in 2 bytes
// gives 0x01 0xE0.
void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendBytes(std::string& out, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        out += static_cast<char>(b);
}

// A chunk: its signature, its length and its bytes.
void appendChunk(std::string& file, const char* signature, const std::string& body) {
    file += signature;
    // The length field is the body's size as a 32-bit big-endian number, after a checked
    // narrowing.
    appendBigEndian(file, vn_errors::checkedNarrow<std::uint32_t>(static_cast<std::int64_t>(body.size())), 4);
    file += body;
}

// A track's events with their delta times.
class TrackWriter {
public:
    explicit TrackWriter(std::uint8_t channel) : channel_(channel) {}

    std::uint8_t channel() const { return channel_; }
    const std::string& bytes() const { return bytes_; }

    // The delta is the distance from the previous event, so a tick earlier than the last one gives
    // a negative delta, which appendVariableLength rejects with a range error.
    void event(std::int64_t tick, std::initializer_list<std::uint8_t> data) {
        vn_midi_export::appendVariableLength(bytes_, tick - lastTick_);
        lastTick_ = tick;
        appendBytes(bytes_, data);
    }
    // A meta event at delta 0 carrying a text.
    void metaText(std::uint8_t type, const std::string& text) {
        // The delta is 0 and lastTick_ is unchanged, so a later event's delta still counts from
        // the last timed event.
        vn_midi_export::appendVariableLength(bytes_, 0);
        appendBytes(bytes_, {0xFF, type});
        vn_midi_export::appendVariableLength(bytes_, static_cast<std::int64_t>(text.size()));
        bytes_ += text;
    }
    void note(std::int64_t tick, bool on, std::int32_t buzzNote) {
        // Notes that map outside 0..127, such as buzzNote 0 (which maps to -1), write nothing.
        const std::int32_t note = vn_midi_export::midiNote(buzzNote);
        if (note < 0 || note > 127)
            return;
        // Note-on (0x90) or note-off (0x80) on this track's channel, always at velocity 127.
        const auto status = static_cast<std::uint8_t>((on ? 0x90 : 0x80) + channel_);
        event(tick, {status, static_cast<std::uint8_t>(note), VELOCITY});
    }
    // End-of-track meta event at the last event's tick, so its delta is 0.
    void end() { event(lastTick_, {0xFF, 0x2F, 0x00}); }

private:
    std::uint8_t channel_;
    std::string bytes_;
    std::int64_t lastTick_ = 0;
};

// A previous value sounds unless it is the declaration's no-value or a note-off.
bool sounding(std::int32_t prev, const tvn_param_info& decl) {
    return prev != decl.NOVAL && prev != NOTE_OFF;
}

// One cell of a sequence track: a control change, or the end of the previous
// note and maybe a new one.
void parameterStep(TrackWriter& track, std::int64_t tick, std::int32_t x, std::int32_t& prev,
                   const tvn_param_info& decl, std::int64_t control) {
    // An empty cell changes nothing and keeps prev, so a note keeps sounding across empty cells.
    if (x == decl.NOVAL)
        return;
    if (decl.TYP != PT_NOTE) {
        // Word parameters send their high byte; for example 0x4000 gives 64, and 0xFFFF gives 255,
        // which is clamped to 127.
        const std::int64_t value = decl.TYP == PT_WORD ? (std::int64_t{x} >> 8) : x;
        track.event(tick,
                    {static_cast<std::uint8_t>(0xB0 + track.channel()), dataByte(control), dataByte(value)});
        prev = x;
        return;
    }
    // Any new note, note-off or other non-empty note cell first ends the note that was sounding.
    if (sounding(prev, decl))
        track.note(tick, false, prev);
    // Only a positive value other than NOTE_OFF starts a note; anything else leaves nothing
    // sounding.
    if (x > 0 && x != NOTE_OFF) {
        track.note(tick, true, x);
        prev = x;
    } else {
        prev = NOTE_OFF; // nothing sounds now: no second note-off later
    }
}

std::int32_t valueAt(const Tvn_param_values& values, std::size_t index) {
    if (index >= values.size())
        throw ERangeError("pattern row shorter than the machine's parameters");
    return values[index];
}

const Tvn_paramDecls& declarations(const Tvn_machine& machine, int group) {
    // A machine without declarations for a group is read as an empty list, so its loops run zero
    // times.
    static const Tvn_paramDecls none;
    return machine.PARAMDECLS[group] ? *machine.PARAMDECLS[group] : none;
}

std::size_t countOf(const Tvn_paramDecls& list) {
    return std::min<std::size_t>(list.NUM, list.ITEM.size());
}

// The first tick after tick at which an event starts, or limit.
std::int64_t nextEventStart(const tvn_events& events, std::int64_t tick, std::int64_t limit) {
    // Only events starting strictly after tick count, so the result always moves forward and the
    // tick loop cannot stall; with none it returns limit, which ends the loop.
    std::int64_t next = limit;
    for (std::int32_t i = 0; i < events.NUM && static_cast<std::size_t>(i) < events.ITEM.size(); ++i)
        if (const Tvn_event* e = events.ITEM[static_cast<std::size_t>(i)].get())
            if (e->TICKON > tick)
                next = std::min<std::int64_t>(next, e->TICKON);
    return next;
}

std::string sequenceTrack(std::int64_t loopEnd, const Tvn_machine& machine, const Tvn_sequence& sequence,
                          std::int32_t m, std::int32_t s, std::int32_t k) {
    // Tracks share 16 channels by track number; for example track 17 uses channel 1.
    TrackWriter track(static_cast<std::uint8_t>(k % 16));
    const auto sequenceNumber = static_cast<std::uint16_t>(k);
    // Sequence-number meta event: the track number as two bytes, high first.
    track.event(0, {0xFF, 0x00, 0x02, static_cast<std::uint8_t>(sequenceNumber >> 8),
                    static_cast<std::uint8_t>(sequenceNumber & 0xFF)});
    track.metaText(0x03, std::to_string(m) + ". " + machine.NAME + " (" + std::to_string(s) + ")");
    std::string instrument = machine.NAME + " (";
    if (instrument.size() > 255)
        instrument.resize(255);
    track.metaText(0x04, instrument + std::to_string(m) + "/" + std::to_string(s) + ")");
    // Program change numbered by machine index plus one, clamped to 127.
    track.event(0, {static_cast<std::uint8_t>(0xC0 + track.channel()), dataByte(std::int64_t{m} + 1)});

    const Tvn_paramDecls& globals = declarations(machine, GROUP_GLOBALS);
    const Tvn_paramDecls& tracks = declarations(machine, GROUP_VOICES);
    const std::size_t globalCount = countOf(globals);
    const std::size_t trackCount = countOf(tracks);
    const std::size_t voices = machine.VOICES;
    // Every previous value starts as its declaration's no-value, so nothing sounds until a note
    // cell appears.
    std::vector<std::int32_t> prevG(globalCount);
    for (std::size_t i = 0; i < globalCount; ++i)
        prevG[i] = globals.ITEM[i]->NOVAL;
    std::vector<std::vector<std::int32_t>> prevV(voices, std::vector<std::int32_t>(trackCount));
    for (auto& voice : prevV)
        for (std::size_t i = 0; i < trackCount; ++i)
            voice[i] = tracks.ITEM[i]->NOVAL;

    const tvn_events* events = sequence.EVENTS.get();
    const Tvn_patterns* patterns = machine.PATTERNS.get();
    for (std::int64_t tick = 0; events && patterns && tick < loopEnd;) {
        // Ticks without an event are skipped in one jump to the next event's start.
        const Tvn_event* e = events->GetEventAt(static_cast<std::uint32_t>(tick));
        if (!e) {
            tick = nextEventStart(*events, tick, loopEnd);
            continue;
        }
        // The row within the pattern for the tick's offset from the event's start.
        const std::int32_t row =
            e->GetPatternTickAt(vn_errors::checkedNarrow<std::int32_t>(tick - e->TICKON));
        // An event naming no pattern plays nothing.
        const bool known =
            e->PATTERN < patterns->NUM && e->PATTERN < patterns->ITEM.size() && patterns->ITEM[e->PATTERN];
        const Tvn_pattern* pattern = known ? patterns->ITEM[e->PATTERN].get() : nullptr;
        // Rows outside the pattern's length emit nothing but still advance the tick.
        if (pattern && row >= 0 && row < pattern->TICKS) {
            if (static_cast<std::size_t>(row) >= pattern->TICK.size())
                throw ERangeError("pattern holds fewer ticks than its length");
            const Tvn_pattern_tick& cells = pattern->TICK[static_cast<std::size_t>(row)];
            for (std::size_t i = 0; i < globalCount; ++i) {
                const tvn_param_info& decl = *globals.ITEM[i];
                // The control number is the declaration's ROLE when set, otherwise its position;
                // voice parameters continue after the globals, so with 3 globals and no ROLE,
                // voice parameter 1 uses control 4 in every voice.
                const std::int64_t control = decl.ROLE != 0 ? decl.ROLE : static_cast<std::int64_t>(i);
                parameterStep(track, tick, valueAt(cells.GLOBALS, i), prevG[i], decl, control);
            }
            // Every voice writes on the same channel with the same control numbers.
            for (std::size_t v = 0; v < voices && trackCount > 0; ++v) {
                if (v >= cells.VOICES.size())
                    throw ERangeError("pattern row holds fewer voices than the machine");
                for (std::size_t i = 0; i < trackCount; ++i) {
                    const tvn_param_info& decl = *tracks.ITEM[i];
                    const std::int64_t control =
                        decl.ROLE != 0 ? decl.ROLE : static_cast<std::int64_t>(globalCount + i);
                    parameterStep(track, tick, valueAt(cells.VOICES[v], i), prevV[v][i], decl, control);
                }
            }
        }
        // Advancing by one keeps event ticks nondecreasing, which the delta times need.
        ++tick;
    }

    // Notes still sounding end with the loop.
    for (std::size_t i = 0; i < globalCount; ++i)
        if (globals.ITEM[i]->TYP == PT_NOTE && sounding(prevG[i], *globals.ITEM[i]))
            track.note(loopEnd, false, prevG[i]);
    for (std::size_t v = 0; v < voices; ++v)
        for (std::size_t i = 0; i < trackCount; ++i)
            if (tracks.ITEM[i]->TYP == PT_NOTE && sounding(prevV[v][i], *tracks.ITEM[i]))
                track.note(loopEnd, false, prevV[v][i]);
    track.end();
    return track.bytes();
}

// The tempo, the grid and the loop end as one reading. The driver's thread
// changes the tempo (a master tempo pattern) only while it holds the song's
// lock, so under it the tempo and the ticks per beat belong to the same tick.
tvn_hostInfo timingOf(const Tvn_song& song) {
    // Fields not listed in the loop stay zero.
    tvn_hostInfo timing{};
    const Tvn_songLock lock(song);
    // Each listed field is copied with a relaxed load, and all of them are read while the one lock
    // is held.
    for (std::int32_t tvn_hostInfo::*field :
         {&tvn_hostInfo::BEATSPERMIN, &tvn_hostInfo::TICKSPERBEAT, &tvn_hostInfo::BEATSPERMEASURE,
          &tvn_hostInfo::ROWSPERBEAT, &tvn_hostInfo::TICKSPERROW, &tvn_hostInfo::TICKLOOPEND})
        timing.*field = loadRelaxed(song.HOSTINFO.*field);
    return timing;
}

std::string tempoTrack(const tvn_hostInfo& host) {
    TrackWriter track(0);
    // The song's grid in the time signature's place.
    track.event(0, {0xFF, 0x58, 0x04, vn_errors::checkedNarrow<std::uint8_t>(host.BEATSPERMEASURE),
                    vn_errors::checkedNarrow<std::uint8_t>(host.TICKSPERBEAT),
                    vn_errors::checkedNarrow<std::uint8_t>(host.ROWSPERBEAT),
                    vn_errors::checkedNarrow<std::uint8_t>(host.TICKSPERROW)});
    // A zero or negative tempo is refused before dividing by it.
    if (host.BEATSPERMIN <= 0)
        throw ERangeError("asMID: tempo of " + std::to_string(host.BEATSPERMIN) + " BPM");
    // Microseconds per beat, rounded; for example 125 BPM gives 480000.
    const auto microseconds = static_cast<std::int64_t>(std::nearbyint(60000000.0 / host.BEATSPERMIN));
    // The tempo event holds 24 bits, so 1 to 3 BPM are refused; 4 BPM gives 15000000, which fits.
    if (microseconds > 0xFFFFFF)
        throw ERangeError("asMID: tempo of " + std::to_string(host.BEATSPERMIN) + " BPM");
    track.event(0, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                    static_cast<std::uint8_t>((microseconds >> 8) & 0xFF),
                    static_cast<std::uint8_t>(microseconds & 0xFF)});
    // Text meta event carrying the credit.
    track.metaText(0x01, vn_midi_export::CREDIT);
    track.end();
    return track.bytes();
}

void writeFile(const std::string& filName, const std::string& bytes) {
    TsavingFile file(filName);
    file.write(bytes.data(), bytes.size());
    // The bytes are written first and then committed.
    file.commit();
}

} // namespace

namespace vn_midi_export {

std::int32_t midiNote(std::int32_t buzzNote) {
    // Splits the one-based value into 16 steps per group and expands each group to 12 semitones;
    // for example 65 gives 64, which is group 4 step 0, so note 48.
    const std::int32_t n = buzzNote - 1;
    return n % 16 + (n / 16) * 12;
}

void appendVariableLength(std::string& out, std::int64_t value) {
    // Four 7-bit groups hold at most 0x0FFFFFFF; negative values are refused too.
    if (value < 0 || value > 0x0FFFFFFF)
        throw ERangeError("MIDI: " + std::to_string(value) + " does not fit a variable-length quantity");
    char groups[4];
    int count = 0;
    // Collects 7-bit groups from least significant; zero still writes one group.
    do {
        groups[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value > 0);
    // Writes most significant first with the continuation bit on all but the last; for example 200
    // gives 0x81 0x48.
    for (int i = count - 1; i >= 0; --i)
        out += static_cast<char>(groups[i] | (i > 0 ? 0x80 : 0));
}

} // namespace vn_midi_export

void Tvn_song::asMID(const std::string& filName) {
    // The whole file is built first: a song that does not fit the format leaves
    // an existing file as it was.
    std::int64_t sequences = 0;
    // No machine list gives a file with only the tempo track.
    const std::int32_t count = MACHINES ? MACHINES->NUM : 0;
    // A machine index past the stored items reads as null and is skipped like a null machine.
    auto machineAt = [this](std::int32_t i) -> const Tvn_machine* {
        return static_cast<std::size_t>(i) < MACHINES->ITEM.size()
                   ? MACHINES->ITEM[static_cast<std::size_t>(i)].get()
                   : nullptr;
    };
    // The first pass only counts, with the same skip rules as the writing pass, so the header's
    // track count matches the tracks written.
    for (std::int32_t m = 0; m < count; ++m) {
        const Tvn_machine* machine = machineAt(m);
        if (!machine || !machine->SEQUENCES)
            continue;
        const Tvn_sequences& list = *machine->SEQUENCES;
        for (std::int32_t s = 0; s < list.NUM && static_cast<std::size_t>(s) < list.ITEM.size(); ++s)
            sequences += list.ITEM[static_cast<std::size_t>(s)] ? 1 : 0;
    }

    const tvn_hostInfo timing = timingOf(*this);
    std::string file;
    std::string header;
    // Format 1: several tracks played together.
    appendBigEndian(header, 1, 2);
    // The track count is the tempo track plus one per sequence, and must fit 16 bits.
    appendBigEndian(header, vn_errors::checkedNarrow<std::uint16_t>(1 + sequences), 2);
    // The division is the song's ticks per beat, so one MIDI tick is one song tick.
    appendBigEndian(header, vn_errors::checkedNarrow<std::uint16_t>(timing.TICKSPERBEAT), 2);
    appendChunk(file, "MThd", header);
    appendChunk(file, "MTrk", tempoTrack(timing));

    // Counts written sequence tracks; it gives each track its sequence number and channel.
    std::int32_t k = 0;
    for (std::int32_t m = 0; m < count; ++m) {
        const Tvn_machine* machine = machineAt(m);
        if (!machine || !machine->SEQUENCES)
            continue;
        const Tvn_sequences& list = *machine->SEQUENCES;
        for (std::int32_t s = 0; s < list.NUM && static_cast<std::size_t>(s) < list.ITEM.size(); ++s) {
            if (const Tvn_sequence* sequence = list.ITEM[static_cast<std::size_t>(s)].get()) {
                // Every sequence track runs up to the same loop end, read once for the whole file.
                appendChunk(file, "MTrk", sequenceTrack(timing.TICKLOOPEND, *machine, *sequence, m, s, k));
                ++k;
            }
        }
    }
    writeFile(filName, file);
}

// Standard MIDI file import: every track becomes an FSM Infector generator with
// eight voices feeding the master, its notes written into 32-tick patterns that
// its own sequence plays in place.
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_import.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wav.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

namespace {

using vn_utils::intToHex;
using vn_utils::put;

// Song ticks per file quarter note are 2 to this power.
constexpr int QUANTIZATION = 3;
// Length of every pattern the import creates, in ticks.
constexpr std::uint32_t PATLEN = 32;
// The low four bits of each channel message's status pick the voice modulo the voice count, so the
// 16 MIDI channels fold onto these eight voices: channel 9 and channel 1 both land on voice 1.
constexpr std::uint16_t TRACK_VOICES = 8;
// Every track becomes a machine: more tracks than any sequencer writes would
// only exhaust the memory (a few bytes of file make an empty track).
constexpr std::uint16_t MAX_TRACKS = 256;
// Index of the note parameter among the generator's voice parameters; the velocity parameter
// follows at index 1.
constexpr std::uint8_t NOTE_PARAM = 0;
constexpr std::uint8_t VELOCITY_PARAM = 1;
// The highest MIDI note whose Buzz note value (B-9) a note parameter holds.
constexpr std::uint8_t HIGHEST_NOTE = 119;

// Octave times 16, plus semitone, plus 1: MIDI 60 gives 5*16+0+1 = 81 (0x51), and MIDI 119 gives
// 9*16+11+1 = 156, which is why HIGHEST_NOTE stops there.
std::int32_t buzzNote(std::uint8_t note) {
    return (note / 12) * 16 + note % 12 + 1;
}

// Why reading stopped early: an error that has been reported.
struct Stop {};

// Reads one file into the song. Master, time base and running status last for the whole file. The
// fields below "Per track" are reset by readTrack. Every byte of a track body goes through byte,
// text or skip, so budget_ counts down the chunk's stated length and ends the event loop.
class MidiImport {
public:
    // Only a reference to the file name is kept, so the string must outlive the import.
    MidiImport(Tvn_song& song, const std::string& filName) : song_(song), filName_(filName) {}
    void run();

private:
    Tvn_song& song_;
    const std::string& filName_;
    // Index of the master machine, which each track's machine is connected to.
    std::int32_t masterId_ = 0;
    // The header's division; after readHeader it is nonzero and has its top bit clear.
    std::uint16_t ticksPerQuarter_ = 0;
    // The running status of channel messages; system and meta events leave it.
    std::uint8_t runningStatus_ = 0;
    // Status of the event being read: either its own status byte or the running status it
    // inherits.
    std::uint8_t midCmd_ = 0;

    // Per track.
    Tvn_machine* machine_ = nullptr;
    Tvn_sequence* sequence_ = nullptr;
    // Absolute file tick within the current track, the sum of all deltas so far. It is kept wide
    // so it cannot wrap before readEvent's range check.
    std::uint64_t midPos_ = 0;
    // midPos_ scaled to song ticks; it also drives the loop end.
    std::uint32_t seqPos_ = 0;
    // Row within pattern_ at which the current event is written.
    std::uint32_t patPos_ = 0;
    // Pattern under the current event, set by placeEvent before any channel or meta event touches
    // it.
    Tvn_pattern* pattern_ = nullptr;
    // Bytes of the track chunk still unread. It is signed because an event may overrun the stated
    // length; the value then goes negative and still ends the loop.
    std::int64_t budget_ = 0;

    void readHeader(vn_utils::TfileReader& file);
    void readTrack(vn_utils::TfileReader& file, std::int32_t t);
    void readEvent(vn_utils::TfileReader& file);
    void placeEvent();
    void channelEvent(vn_utils::TfileReader& file, std::uint8_t c);
    void systemEvent(vn_utils::TfileReader& file, std::uint8_t c);
    void metaEvent(vn_utils::TfileReader& file, std::uint8_t type);
    void setTempo(std::uint32_t microsecondsPerBeat);

    // Each byte counts against the track's budget, including bytes read past the chunk's stated
    // end.
    std::uint8_t byte(vn_utils::TfileReader& file) {
        --budget_;
        return file.readByte();
    }
    // A variable-length quantity whose first byte is first; it ends early when
    // the track's byte budget is used up.
    std::uint32_t varLen(vn_utils::TfileReader& file, std::uint8_t first) {
        // Seven bits per byte, most significant group first: 0x81 0x00 gives 128. The loop also
        // stops once the budget is spent, so a quantity cut off at the chunk's end does not read
        // on into the next chunk.
        std::uint32_t value = first & 0x7Fu;
        std::uint8_t b = first;
        while ((b & 0x80u) && budget_ > 0) {
            b = byte(file);
            value = (value << 7) | (b & 0x7Fu);
        }
        return value;
    }
    std::uint32_t varLen(vn_utils::TfileReader& file) { return varLen(file, byte(file)); }
    // Lengths come from the file, so this check fails before text allocates, or skip moves, beyond
    // what the file still holds.
    void checkLeft(vn_utils::TfileReader& file, std::uint64_t count) {
        if (count > file.left())
            file.failPastEnd("read past the end of the file");
    }
    std::string text(vn_utils::TfileReader& file, std::uint32_t length) {
        checkLeft(file, length);
        std::string result(length, '\0');
        file.read(reinterpret_cast<std::uint8_t*>(result.data()), length);
        budget_ -= length;
        return result;
    }
    void skip(vn_utils::TfileReader& file, std::uint64_t count) {
        checkLeft(file, count);
        file.skip(count);
        budget_ -= static_cast<std::int64_t>(count);
    }
};

// Used only for chunk headers, which lie outside any track budget: bytes 00 00 00 06 give 6.
std::uint32_t readBigEndian(vn_utils::TfileReader& file, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | file.readByte();
    return value;
}

// The four raw bytes of a chunk id, returned unchecked for the caller to compare.
std::string readSignature(vn_utils::TfileReader& file) {
    std::string signature(4, '\0');
    file.read(reinterpret_cast<std::uint8_t*>(signature.data()), signature.size());
    return signature;
}

// If no master is found, nothing is imported. A Stop ends reading quietly after its message.
// Machines and patterns created before that point stay in the song. Other exceptions, such as
// ERangeError, are not caught here.
void MidiImport::run() {
    put(1, "MID-import - begin");
    masterId_ = vn_import::findMaster(song_, "MIDI-Master");
    if (masterId_ < 0)
        return;
    vn_utils::TfileReader file(filName_);
    vn_import::readUntilItEnds(filName_, [&] {
        try {
            readHeader(file);
        } catch (const Stop&) {
            return;
        }
        put(1, "MID-reader end.");
    });
}

// The header fields come in a fixed order: size (which must be 6), format (only logged), track
// count, division. The track chunks are then read one after another, straight after the header.
void MidiImport::readHeader(vn_utils::TfileReader& file) {
    const std::string signature = readSignature(file);
    put(1, "MIDI-Signature: [" + signature + "] =?= [MThd]");
    const std::uint32_t headerSize = readBigEndian(file, 4);
    put(1, "MIDI-Headersize: [" + intToHex(headerSize, 8) + "] =?= [00000006]");
    if (headerSize != 6) {
        put(66, "Invalid MIDI header size");
        throw Stop{};
    }
    const auto format = static_cast<std::uint16_t>(readBigEndian(file, 2));
    const auto tracks = static_cast<std::uint16_t>(readBigEndian(file, 2));
    ticksPerQuarter_ = static_cast<std::uint16_t>(readBigEndian(file, 2));
    if (format == 0)
        put(2, "MIDI: Track Type: Single-Track");
    else if (format == 1)
        put(2, "MIDI: Track Type: Multi-Track synchronous");
    else if (format == 2)
        put(2, "MIDI: Track Type: Multi-Track asynchronous");
    put(1, "MIDI-tracks: [" + std::to_string(tracks) + "]");
    put(1, "MIDI-ticks per 1/4: [" + std::to_string(ticksPerQuarter_) + "]");
    // A set top bit marks an SMPTE division instead of ticks per quarter note.
    if (ticksPerQuarter_ & 0x8000u) {
        put(66, "MIDI: SMPTE time code (division [0x" + intToHex(ticksPerQuarter_, 4) +
                    "]) is not supported, only ticks per 1/4. Aborting.");
        throw Stop{};
    }
    if (ticksPerQuarter_ == 0) {
        put(66, "MIDI: 0 ticks per 1/4 - the file has no time base. Aborting.");
        throw Stop{};
    }
    if (tracks > MAX_TRACKS) {
        put(66, "MIDI: " + std::to_string(tracks) + " tracks - at most " + std::to_string(MAX_TRACKS) +
                    " are supported. Aborting.");
        throw Stop{};
    }
    put(10, "Tick-to-Tick-Quantization = " + std::to_string(QUANTIZATION));
    put(10, "PatternLength = " + std::to_string(PATLEN));
    // Each track gets a machine of its own, whatever the format.
    for (std::int32_t t = 0; t < tracks; ++t)
        readTrack(file, t);
}

void MidiImport::readTrack(vn_utils::TfileReader& file, std::int32_t t) {
    put(1, "MID: Beginning MIDI-track #" + std::to_string(t) + "...");
    Tvn_machines& machines = *song_.MACHINES;
    // NUM is read before Add, so it is the new machine's index, which connectToMaster needs.
    const std::int32_t index = machines.NUM;
    machine_ = machines.Add(MT_GENERATOR, song_.BUZZGEARDIR + "\\Generators\\FSM Infector");
    if (!vn_import::machineLoaded(machine_))
        throw Stop{};
    vn_import::connectToMaster(song_, masterId_, index);
    put(1, "MID: set voices...");
    vn_edit::setNumVoices(*machine_, TRACK_VOICES);
    sequence_ = machine_->SEQUENCES->Add();
    // The track cursor starts over; song ticks restart at 0 for every track.
    midPos_ = 0;
    seqPos_ = 0;
    patPos_ = 0;
    pattern_ = nullptr;

    put(1, "MID: reading MIDI signature...");
    const std::string signature = readSignature(file);
    put(1, "MIDI-Signature: [" + signature + "] =?= [MTrk]");
    if (signature != "MTrk") {
        put(66, "Invalid MIDI TRACK header");
        throw Stop{};
    }
    const std::uint32_t length = readBigEndian(file, 4);
    put(1, "MIDI-track size: [" + std::to_string(length) + "] bytes");
    // The chunk length becomes the budget. Events are read until it reaches zero, either by being
    // used up or by End-of-track setting it.
    budget_ = length;
    while (budget_ > 0) {
        // A rough progress log: it fires only when the remaining budget falls within the first
        // eight bytes of a 2048-byte step.
        if ((budget_ / 8) % 256 == 0)
            put(1, "MID: " + std::to_string(budget_) + " bytes to go");
        readEvent(file);
    }
    put(10, "End-of-Track at MIDI-pos=[0x" + intToHex(static_cast<std::int64_t>(midPos_), 8) +
                "], seqPos=[0x" + intToHex(seqPos_, 8) + "]");
}

// Reads the delta, then either a status byte or a data byte that reuses the running status; in
// both cases c ends up holding the first byte after the status. Only channel statuses (below 0xF0)
// become the running status.
void MidiImport::readEvent(vn_utils::TfileReader& file) {
    const std::uint32_t delta = varLen(file);
    std::uint8_t c = byte(file);
    if (c >= 0x80) {
        midCmd_ = c;
        if (c < 0xF0)
            runningStatus_ = c;
        c = byte(file);
    } else {
        midCmd_ = runningStatus_;
    }

    midPos_ += delta;
    // File ticks become song ticks as midPos * 2^QUANTIZATION / division: with 96 per quarter,
    // file tick 96 gives 768/96 = 8. The division is done in double so the shift cannot be cut off
    // by integer narrowing.
    const double tick = static_cast<double>(midPos_ << QUANTIZATION) / static_cast<double>(ticksPerQuarter_);
    // Ticks of 2^31 or more are rejected, so both seqPos_ and the int32 loop end can hold the
    // value.
    if (!(tick < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0))
        throw ERangeError("MIDI: event beyond song tick 2147483647 in [" + filName_ + "]");
    seqPos_ = static_cast<std::uint32_t>(tick);
    {
        // The loop end is shared host info, so it is raised under the song lock, and only ever
        // raised, up to the latest event tick.
        const Tvn_songLock lock(song_);
        if (static_cast<std::int64_t>(seqPos_) > song_.HOSTINFO.TICKLOOPEND)
            song_.HOSTINFO.TICKLOOPEND = static_cast<std::int32_t>(seqPos_);
    }
    // Placement comes before the command is checked or dispatched, so meta events that set pattern
    // names also find a pattern.
    placeEvent();

    // A data byte before any channel status leaves midCmd_ at 0 and ends up here.
    if (midCmd_ < 0x80) {
        put(66, "Invalid MIDI-command [" + intToHex(midCmd_, 2) + "]");
        throw Stop{};
    }
    if (midCmd_ >= 0xF0)
        systemEvent(file, c);
    else
        channelEvent(file, c);
}

// Finds the pattern under the event, making a new 32-tick block when the
// sequence has none there.
void MidiImport::placeEvent() {
    // If an existing sequence event covers the tick, its pattern is reused and the row is taken
    // relative to that event's start.
    if (Tvn_event* event = sequence_->EVENTS->GetEventAt(seqPos_)) {
        pattern_ = machine_->PATTERNS->ITEM[event->PATTERN].get();
        patPos_ = seqPos_ - event->TICKON;
        return;
    }
    // Otherwise a new block aligned to a multiple of 32 is made: tick 70 gives row 6 in a block
    // spanning 64 to 96.
    patPos_ = seqPos_ % PATLEN;
    Tvn_patterns& patterns = *machine_->PATTERNS;
    // NUM before Add is the new pattern's index, which the sequence event refers to.
    const std::uint16_t number = patterns.NUM;
    pattern_ = patterns.Add("MIDI-" + intToHex(number, 4), PATLEN);
    const std::uint32_t start = seqPos_ - patPos_;
    if (!sequence_->EVENTS->Add(start, start + PATLEN, number)) {
        // The sequence plays at most 255 patterns: what follows could not be heard.
        patterns.Del(number);
        pattern_ = nullptr;
        put(66, "MIDI: track of [" + machine_->NAME + "] needs more than 255 patterns - song tick [" +
                    std::to_string(seqPos_) + "] and later cannot be placed. Aborting.");
        throw Stop{};
    }
}

void MidiImport::channelEvent(vn_utils::TfileReader& file, std::uint8_t c) {
    // The channel modulo the voice count: status 0x9A (channel 10) plays on voice 2 with eight
    // voices.
    const auto voice = static_cast<std::uint8_t>((midCmd_ & 0x0F) % machine_->VOICES);
    const auto line = static_cast<std::int32_t>(patPos_);
    auto noteChecked = [&]() {
        if (c > 127) {
            put(66, "MIDI: invalid note! > 128 (=" + std::to_string(c) + ")");
            throw Stop{};
        }
    };
    // Writes a note (or note off) and its velocity unless the note is above what
    // a note parameter holds.
    auto writeNote = [&](std::uint8_t value) {
        if (c > HIGHEST_NOTE) {
            put(20, "MIDI: note [" + std::to_string(c) + "] is above B-9 - not written");
            return;
        }
        pattern_->SetValue(line, GROUP_VOICES, voice, NOTE_PARAM, buzzNote(c));
        pattern_->SetValue(line, GROUP_VOICES, voice, VELOCITY_PARAM, value);
    };
    // Each case reads exactly the data bytes its message still owes after c.
    switch (midCmd_ >> 4) {
    case 0x8: {
        byte(file); // velocity
        noteChecked();
        // A note off is written only into an empty cell, so a note that starts on the same row and
        // voice wins.
        if (pattern_->GetValue(line, GROUP_VOICES, voice, NOTE_PARAM) == NOTE_NO)
            pattern_->SetValue(line, GROUP_VOICES, voice, NOTE_PARAM, NOTE_OFF);
        break;
    }
    case 0x9: {
        const std::uint8_t velocity = byte(file);
        noteChecked();
        const std::int32_t current = pattern_->GetValue(line, GROUP_VOICES, voice, NOTE_PARAM);
        // Only the first note on per row and voice is kept; later ones are dropped unless the cell
        // holds only a note off.
        if (current != NOTE_NO && current != NOTE_OFF)
            break;
        // A note on with velocity 0 is a note off.
        if (velocity == 0)
            pattern_->SetValue(line, GROUP_VOICES, voice, NOTE_PARAM, NOTE_OFF);
        else
            writeNote(velocity);
        break;
    }
    case 0xA: {
        // Polyphonic pressure is written as a note, with the pressure as its velocity, and 0 as
        // note off.
        const std::uint8_t pressure = byte(file);
        if (pressure == 0)
            pattern_->SetValue(line, GROUP_VOICES, voice, NOTE_PARAM, NOTE_OFF);
        else
            writeNote(pressure);
        break;
    }
    case 0xB: // control change
    case 0xE: // pitch bend
        byte(file);
        break;
    default: // program change, channel pressure: c was their only data byte
        break;
    }
}

void MidiImport::systemEvent(vn_utils::TfileReader& file, std::uint8_t c) {
    put(1,
        "MID: Global Event [0x" + intToHex(midCmd_, 2) + "] at Vantle-pos [0x" + intToHex(seqPos_, 8) + "]");
    // Running status has already been kept from these statuses, so the next data byte still refers
    // to the last channel message.
    switch (midCmd_) {
    case 0xF0:
    case 0xF7: {
        // For sysex, c is the first byte of the length, so the length continues from it.
        const std::uint32_t length = varLen(file, c);
        put(1,
            "MID: Global Event \"da odd 0x" + intToHex(midCmd_, 2) + "\", param=[0x" + intToHex(c, 2) + "]");
        checkLeft(file, length);
        for (std::uint32_t i = 0; i < length; ++i)
            put(20, "  odd Global-DATA: [0x" + intToHex(byte(file), 2) + "]");
        break;
    }
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
        break;
    case 0xFF:
        // For a meta event, c is the type byte; the length follows it.
        metaEvent(file, c);
        break;
    default:
        put(20, "MIDI: Global Event: Unknown Global-command: [0x" + intToHex(midCmd_, 2) + "]");
        break;
    }
}

void MidiImport::metaEvent(vn_utils::TfileReader& file, std::uint8_t type) {
    static constexpr std::array<const char*, 8> TEXT_NAMES = {
        "Set Sequence Num",      "Text",       "Copyright Info", "Sequence/Track Name",
        "Track/Instrument Name", "Lyric Text", "Marker Text",    "Cue Point text"};
    const std::string meta = "MID: Global Event: META: ";
    // Reads a meta event with fields of a fixed size: the fields only when the
    // stated length holds them, and always exactly that length.
    auto fixed = [&](std::uint32_t length, std::uint32_t size, auto use) {
        // Every fixed-size meta event reads at most five bytes, the SMPTE offset being the
        // largest. A tempo of length 3 uses all three bytes and skips 0; a declared length shorter
        // than the fields skips the whole event.
        if (length >= size) {
            std::array<std::uint8_t, 5> field{};
            for (std::uint32_t i = 0; i < size; ++i)
                field[i] = byte(file);
            use(field);
            skip(file, length - size);
        } else {
            put(20, "MIDI: META-event [0x" + intToHex(type, 2) + "] of " + std::to_string(length) +
                        " bytes is shorter than its " + std::to_string(size) + " - ignored");
            skip(file, length);
        }
    };

    if (type <= 0x07)
        put(1, meta + TEXT_NAMES[type]);
    switch (type) {
    case 0x00:
        fixed(varLen(file), 2, [](const auto&) {});
        break;
    case 0x01:
    case 0x05: {
        const std::string words = text(file, varLen(file));
        // Text and lyric events are appended to the current pattern's name, while a track name
        // replaces it.
        pattern_->NAME += words;
        break;
    }
    case 0x02: {
        const std::string words = text(file, varLen(file));
        song_.SONGINFO += "MIDI-Copyright-Info: " + words + "\r\n";
        break;
    }
    case 0x03:
        pattern_->NAME = text(file, varLen(file));
        break;
    case 0x04: {
        std::string name = text(file, varLen(file));
        // Instrument names are cut to 255 characters before they become the machine name.
        if (name.size() > 255)
            name.resize(255);
        machine_->NAME = name;
        break;
    }
    case 0x06:
    case 0x07:
        text(file, varLen(file));
        break;
    case 0x20:
        fixed(varLen(file), 1,
              [&](const auto& field) { put(1, meta + "Set Channel: [" + std::to_string(field[0]) + "]"); });
        break;
    case 0x2F: {
        put(1, meta + "End-of-track signaled");
        skip(file, varLen(file));
        // The track ends here; bytes its length still counts are skipped, as far
        // as the file holds them: the track itself is whole.
        if (budget_ > 0) {
            put(20, "MIDI: skipping [" + std::to_string(budget_) + "] bytes after End-of-track");
            // Bounded by what the file holds, so a truncated file ends the track here instead of
            // failing.
            skip(file, std::min(static_cast<std::uint64_t>(budget_), file.left()));
        }
        budget_ = 0;
        break;
    }
    case 0x51:
        fixed(varLen(file), 3, [&](const auto& field) {
            // Three big-endian bytes give microseconds per quarter note.
            setTempo((std::uint32_t{field[0]} << 16) | (std::uint32_t{field[1]} << 8) | field[2]);
        });
        break;
    case 0x54: {
        put(1, meta + "SMTPE start time");
        fixed(varLen(file), 5, [&](const auto& field) {
            auto two = [](std::uint8_t n) { return vn_utils::pad(std::to_string(n), 2, "0", 1); };
            put(1, meta + "SMTPE start time = " + two(field[0]) + "h:" + two(field[1]) +
                       "m:" + two(field[2]) + "s " + two(field[3]) + "fr-" + two(field[4]) + "ff");
        });
        break;
    }
    case 0x58:
        put(1, meta + "Time Signature");
        fixed(varLen(file), 4, [](const auto&) {});
        break;
    case 0x59:
        put(1, meta + "Key Signature");
        fixed(varLen(file), 2, [](const auto&) {});
        break;
    case 0x7F:
        put(1, meta + "Raw Data");
        skip(file, varLen(file));
        break;
    default: {
        const std::uint32_t length = varLen(file);
        put(20, "MIDI: Global Event: META: Unknown META-command 0xFF + [0x" + intToHex(type, 2) +
                    "], len=" + std::to_string(length));
        checkLeft(file, length);
        for (std::uint32_t i = 0; i < length; ++i)
            put(20, "  META-DATA: [0x" + intToHex(byte(file), 2) + "]");
        break;
    }
    }
}

// A quarter note is 2^QUANTIZATION song ticks, so bpm = 60,000,000 / (us * TICKSPERBEAT / 8). For
// example, 500000 us with 8 ticks per beat gives 120, and with 4 ticks per beat gives 240. The
// host info is changed under the song lock and then pushed with updateHostInfo.
void MidiImport::setTempo(std::uint32_t microsecondsPerBeat) {
    put(1, "MID: Global Event: META: Microseconds per Beat: [" + std::to_string(microsecondsPerBeat) + "]");
    const Tvn_songLock lock(song_);
    tvn_hostInfo& h = song_.HOSTINFO;
    const std::int64_t divisor = (std::int64_t{microsecondsPerBeat} * h.TICKSPERBEAT) >> QUANTIZATION;
    // The divisor is 0 when us * TICKSPERBEAT is below 8, for example a tempo of 0.
    if (divisor <= 0) {
        put(66, "MIDI: a tempo of [" + std::to_string(microsecondsPerBeat) +
                    "] microseconds per beat cannot be set. Aborting.");
        throw Stop{};
    }
    const std::int64_t bpm = 60000000 / divisor;
    put(1, "MID: Global Event: ...that is [" + std::to_string(bpm) + "] BPM");
    h.BEATSPERMIN = vn_errors::checkedNarrow<std::int32_t>(bpm);
    song_.updateHostInfo();
}

} // namespace

void Tvn_song::fromMID(const std::string& filName) {
    MidiImport(*this, filName).run();
}

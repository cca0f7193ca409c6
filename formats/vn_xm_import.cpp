// XM module import: one Jeskola Tracker per channel feeding the master, one
// pattern per XM pattern in every tracker and in the master (which carries the
// tempo changes), one event per order-list entry, and the instruments as waves.
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_import.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wav.h"
#include "vn_wavetable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

using vn_utils::intToHex;
using vn_utils::put;

// Bounds of the format: more channels, patterns or rows than any tracker
// writes would only make the song huge.
constexpr std::uint16_t MAX_CHANNELS = 64;
// Checked before anything of that size is built; more patterns or rows abort the import.
constexpr std::uint16_t MAX_PATTERNS = 256;
constexpr std::uint16_t MAX_ROWS = 256;
// The header always holds 256 order bytes, whatever the song length.
constexpr std::size_t ORDER_SIZE = 256;
// The song length, restart position and channel count follow the first 60 bytes;
// the header size counts from there.
constexpr std::uint64_t HEADER_START = 60;
// Instrument i fills wave slot i, Buzz wave i + 1: at most wave 200.
constexpr std::int32_t MAX_INSTRUMENTS = WAVE_MAX;

// Track parameters of the tracker, in index order.
constexpr std::uint8_t NOTE_PARAM = 0;
constexpr std::uint8_t WAVE_PARAM = 1;
constexpr std::uint8_t VOLUME_PARAM = 2;
constexpr std::uint8_t EFFECT_PARAM = 3;
constexpr std::uint8_t EFFECT_VALUE_PARAM = 4;
// Master globals.
constexpr std::uint8_t MASTER_BPM = 1;
constexpr std::uint8_t MASTER_TPB = 2;

constexpr std::uint8_t XM_KEY_OFF = 97;
constexpr std::uint8_t EFFECT_SET_SPEED = 0x0F;

// Thrown once an error has been reported, to leave read and readPatterns; run catches it and skips
// the instruments.
struct Stop {};

// A value with the top bit set raises ERangeError, which keeps sizes positive as int32: a header
// size of 0x80000000 is refused.
std::uint32_t readDWord(vn_utils::TfileReader& file, const char* field) {
    const std::uint32_t value = file.readDWord();
    if (value >= 0x80000000u)
        throw ERangeError("XM-importer: " + std::string(field) + " [" + std::to_string(value) + "] of [" +
                          file.fileName() + "] out of range");
    return value;
}

// The Buzz note byte of an XM note (1 = C-0, 97 key off, absent or from 128: none).
std::int32_t buzzNote(bool present, std::uint8_t n) {
    if (!present || n >= 128)
        return NOTE_NO;
    if (n == XM_KEY_OFF)
        return NOTE_OFF;
    const std::int32_t semitone = std::int32_t{n} - 1;
    const std::int32_t value = (semitone / 12) * 16 + semitone % 12 + 1;
    if (value > NOTE_MAX) {
        put(20, "XM-importer: note [" + std::to_string(n) + "] is above B-9 - written as no note");
        return NOTE_NO;
    }
    return value;
}

// Holds what the passes share. read creates the trackers and reads the header; readPatterns fills
// masterPatterns_, masterPatternIndex_ and rows_ for each XM pattern; placeOrders then uses them
// to place events. filName_ is a reference, so the caller's string must outlive run.
class XmImport {
public:
    XmImport(Tvn_song& song, const std::string& filName) : song_(song), filName_(filName) {}
    void run();

private:
    Tvn_song& song_;
    const std::string& filName_;
    std::int32_t masterId_ = 0;
    std::vector<Tvn_machine*> trackers_;
    std::vector<Tvn_pattern*> masterPatterns_; // by XM pattern number
    // Index of each XM pattern in the master's pattern list, which may already hold other
    // patterns.
    std::vector<std::uint16_t> masterPatternIndex_;
    // Row count of each XM pattern, which is also the length of its events.
    std::vector<std::uint16_t> rows_;

    void read(vn_utils::TfileReader& file, std::uint16_t& instruments);
    void readPatterns(vn_utils::TfileReader& file, std::uint16_t patterns);
    void decodeCell(vn_utils::TfileReader& file, std::uint32_t& count, Tvn_pattern& tracker,
                    Tvn_pattern& master, std::int32_t row);
    void placeOrders(const std::array<std::uint8_t, ORDER_SIZE>& order, std::uint16_t songLength,
                     std::uint16_t restart);
    void readInstruments(std::int32_t position, std::uint16_t instruments);
};

void XmImport::run() {
    put(1, "XM importer - begin");
    masterId_ = vn_import::findMaster(song_, "XM-Master");
    if (masterId_ < 0)
        return;
    Tvn_machine& master = *song_.MACHINES->ITEM[static_cast<std::size_t>(masterId_)];
    // placeOrders adds master events to sequence 0, so the master gets one if it has none.
    if (master.SEQUENCES->NUM == 0)
        master.SEQUENCES->Add();
    if (!vn_path::fileExists(filName_)) {
        put(66, "file does not exist [" + filName_ + "]");
        return;
    }
    vn_import::readUntilItEnds(filName_, [&] {
        std::int32_t position = 0;
        std::uint16_t instruments = 0;
        try {
            vn_utils::TfileReader file(filName_);
            read(file, instruments);
            // The pattern data ends here, and this is the position from which the instruments are
            // read.
            position = vn_errors::checkedNarrow<std::int32_t>(static_cast<std::int64_t>(file.position()));
        } catch (const Stop&) {
            return;
        }
        // Not reached when read threw Stop, so a header or pattern error loads no instruments.
        readInstruments(position, instruments);
        put(1, "XM-importer finished.");
    });
}

void XmImport::read(vn_utils::TfileReader& file, std::uint16_t& instruments) {
    const std::string signature = file.readName(17);
    put(1, "XM-Signature: [" + signature + "] =?= [Extended Module: ]");
    if (signature != "Extended Module: ") {
        put(66, "XM: Header error in file!");
        throw Stop{};
    }
    put(1, "XM Module name : [" + file.readName(20) + "]");
    // The byte after the module name is not checked.
    file.readByte();
    put(1, "XM Tracker name: [" + file.readName(20) + "]");
    put(1, "XM file version: [0x" + intToHex(file.readWord(), 4) + "]");
    const std::uint32_t headerSize = readDWord(file, "header size");
    const std::uint16_t songLength = file.readWord();
    put(1, "XM sequence length: [0x" + intToHex(songLength, 4) + "]");
    const std::uint16_t restart = file.readWord();
    const std::uint16_t channels = file.readWord();
    put(1, "XM Channels: [0x" + intToHex(channels, 4) + "]");
    if (channels > MAX_CHANNELS) {
        put(66, "XM-importer: " + std::to_string(channels) + " channels - at most " +
                    std::to_string(MAX_CHANNELS) + " are supported. Aborting!");
        throw Stop{};
    }

    Tvn_machines& machines = *song_.MACHINES;
    // Trackers are created and connected before the pattern count is read, so an abort after this
    // leaves them in the song.
    for (std::uint16_t c = 0; c < channels; ++c) {
        put(1, "XM Adding Tracker...");
        const std::int32_t index = machines.NUM;
        Tvn_machine* tracker =
            machines.Add(MT_GENERATOR, song_.BUZZGEARDIR + "\\Generators\\Jeskola Tracker");
        if (!vn_import::machineLoaded(tracker))
            throw Stop{};
        tracker->NAME = "XM chn" + std::to_string(c);
        vn_import::connectToMaster(song_, masterId_, index);
        tracker->SEQUENCES->Add();
        put(1, "XM Setting Voices...");
        vn_edit::setNumVoices(*tracker, 1);
        trackers_.push_back(tracker);
    }

    const std::uint16_t patterns = file.readWord();
    put(1, "XM Patterns: [0x" + intToHex(patterns, 4) + "]");
    instruments = file.readWord();
    file.readWord(); // flags
    const std::uint16_t speed = file.readWord();
    const std::uint16_t tempo = file.readWord();
    {
        const Tvn_songLock lock(song_);
        tvn_hostInfo& h = song_.HOSTINFO;
        h.TICKSPERROW = 1;
        // One tick per row, and the XM speed becomes rows per beat as 24 / speed: speed 6 gives 4,
        // speed 0 gives 1, and speeds above 24 would give 0, which max raises to 1.
        h.ROWSPERBEAT = speed == 0 ? 1 : std::max(1, 24 / speed);
        h.BEATSPERMIN = tempo;
        song_.updateHostInfo();
    }
    std::array<std::uint8_t, ORDER_SIZE> order{};
    // All 256 order bytes are read, even when the song is shorter.
    file.read(order.data(), order.size());
    // Patterns follow the header, whose size the file states.
    file.seek(HEADER_START + headerSize);
    if (patterns > MAX_PATTERNS) {
        put(66, "XM-importer: " + std::to_string(patterns) + " patterns - at most " +
                    std::to_string(MAX_PATTERNS) + " are supported. Aborting!");
        throw Stop{};
    }
    put(1, "XM Reading Patterns...");
    readPatterns(file, patterns);
    placeOrders(order, songLength, restart);
}

void XmImport::readPatterns(vn_utils::TfileReader& file, std::uint16_t patterns) {
    Tvn_machine& master = *song_.MACHINES->ITEM[static_cast<std::size_t>(masterId_)];
    for (std::uint16_t p = 0; p < patterns; ++p) {
        put(1, "XM: Pat #0x" + intToHex(p, 2) + " / " + intToHex(patterns - 1, 2));
        const std::uint32_t headerLength = readDWord(file, "pattern header length");
        // A pattern header must be 9 bytes: this length, the packing byte and two words; anything
        // else aborts.
        if (headerLength != 9) {
            put(66, "XM-importer: Error in Pattern header [" + intToHex(headerLength, 4) + "] != 0009");
            throw Stop{};
        }
        const std::uint8_t packing = file.readByte();
        const std::uint16_t rows = file.readWord();
        const std::uint16_t size = file.readWord();
        put(1, "XM Pattern Packing: [0x" + intToHex(packing, 4) + "]");
        put(1, "XM Pattern Length : [0x" + intToHex(rows, 4) + "]");
        put(1, "XM Pattern Size   : [0x" + intToHex(size, 4) + "]");
        if (rows > MAX_ROWS) {
            put(66, "XM-importer: pattern #" + std::to_string(p) + " has " + std::to_string(rows) +
                        " rows - at most " + std::to_string(MAX_ROWS) + " are supported. Aborting!");
            throw Stop{};
        }

        // The master and every tracker get a pattern with the same name and length, so one XM
        // pattern becomes one pattern in each machine.
        const std::string name = "XM-" + intToHex(p, 2);
        // Index taken before Add, for the master's event later.
        masterPatternIndex_.push_back(master.PATTERNS->NUM);
        masterPatterns_.push_back(master.PATTERNS->Add(name, rows));
        rows_.push_back(rows);
        std::vector<Tvn_pattern*> trackerPatterns;
        for (Tvn_machine* tracker : trackers_)
            trackerPatterns.push_back(tracker->PATTERNS->Add(name, rows));

        // An empty pattern has no data to read; its patterns stay blank but still take their rows
        // in the order list.
        if (size == 0) {
            put(10, "XM-importer: Empty pattern.");
            continue;
        }
        if (packing != 0) {
            put(66, "XM: Error in XM-file: Unknown packing type [0x" + intToHex(packing, 2) + "]");
            throw Stop{};
        }
        std::uint32_t count = 0;
        // Packed data runs row by row, and channel by channel within a row, which matches the
        // order of the trackers.
        for (std::int32_t r = 0; r < rows; ++r)
            for (Tvn_pattern* pattern : trackerPatterns)
                decodeCell(file, count, *pattern, *masterPatterns_.back(), r);
        // count holds the bytes decodeCell read; if it differs from the stated size, the data did
        // not decode as expected and the import stops.
        if (count != size) {
            put(1, "XM importer pattern end - read [0x" + intToHex(count, 4) + "] bytes, should be [0x" +
                       intToHex(size, 4) + "]");
            put(66, "XM-importer: Error in file - Error unpacking pattern data (pattern #" +
                        std::to_string(p) + "). Aborting!");
            throw Stop{};
        }
    }
}

void XmImport::decodeCell(vn_utils::TfileReader& file, std::uint32_t& count, Tvn_pattern& tracker,
                          Tvn_pattern& master, std::int32_t row) {
    auto next = [&]() {
        ++count;
        return file.readByte();
    };
    // Fields in file order: note, instrument, volume, effect, effect parameter.
    std::array<bool, 5> present{};
    std::array<std::uint8_t, 5> field{};
    const std::uint8_t first = next();
    // With the high bit set, bits 0 to 4 say which of the five fields follow, so 0x83 brings only
    // note and instrument. Otherwise the byte is the note and all four other fields follow.
    if (first & 0x80) {
        for (std::size_t i = 0; i < field.size(); ++i) {
            present[i] = (first >> i) & 1;
            if (present[i])
                field[i] = next();
        }
    } else {
        present.fill(true);
        field[0] = first;
        for (std::size_t i = 1; i < field.size(); ++i)
            field[i] = next();
    }
    const auto [hasNote, hasWave, hasVolume, hasEffect, hasValue] = present;
    const auto [note, wave, volume, effect, value] = field;

    // The note is written on every row, as no note when absent.
    tracker.SetValue(row, GROUP_VOICES, 0, NOTE_PARAM, buzzNote(hasNote, note));
    if (hasWave)
        tracker.SetValue(row, GROUP_VOICES, 0, WAVE_PARAM, wave);
    // Volume bytes 0x10 to 0x50 become 0 to 0x40; any other volume byte present writes 128.
    if (hasVolume)
        tracker.SetValue(row, GROUP_VOICES, 0, VOLUME_PARAM,
                         volume >= 0x10 && volume <= 0x50 ? volume - 0x10 : 128);
    bool usedUp = false;
    if (hasEffect) {
        // Effect 0 is written as effect 0. Any other effect leaves the effect parameter unset, but
        // its value still goes to the tracker below.
        if (effect == 0) {
            tracker.SetValue(row, GROUP_VOICES, 0, EFFECT_PARAM, 0);
        } else if (effect == EFFECT_SET_SPEED && hasValue && value > 0) {
            if (value < 24)
                master.SetValue(row, GROUP_GLOBALS, 0, MASTER_TPB, 24 / value);
            else
                master.SetValue(row, GROUP_GLOBALS, 0, MASTER_BPM, value);
            usedUp = true;
        }
        // Position jumps (0x0B) and every other effect are dropped.
    }
    if (hasValue && !usedUp)
        tracker.SetValue(row, GROUP_VOICES, 0, EFFECT_VALUE_PARAM, value);
}

void XmImport::placeOrders(const std::array<std::uint8_t, ORDER_SIZE>& order, std::uint16_t songLength,
                           std::uint16_t restart) {
    // At most the 256 entries the header holds are placed.
    const std::size_t entries = std::min<std::size_t>(songLength, ORDER_SIZE);
    if (entries < songLength)
        put(20, "XM-importer: sequence length [" + std::to_string(songLength) + "] cut to the " +
                    std::to_string(ORDER_SIZE) + " entries of the order list");
    Tvn_machine& master = *song_.MACHINES->ITEM[static_cast<std::size_t>(masterId_)];
    // An order entry naming a pattern that does not exist leaves a gap as long as the last
    // pattern, with no events in it.
    const std::uint32_t lastRows = rows_.empty() ? 0 : rows_.back();
    bool refused = false;
    auto place = [&](Tvn_machine& machine, std::uint32_t from, std::uint32_t to, std::uint16_t pattern) {
        // Only the first refused event is reported; later refusals are dropped without a message.
        if (!machine.SEQUENCES->ITEM[0]->EVENTS->Add(from, to, pattern) && !refused) {
            refused = true;
            put(66, "XM-importer: pattern #" + std::to_string(pattern) + " of [" + machine.NAME +
                        "] cannot be placed - a sequence plays at most 255 patterns");
        }
    };
    std::uint32_t tick = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        // Loop begin is the start tick of the restart entry; a restart at or past the entries
        // leaves it unchanged. Orders 0, 1, 0 with rows 64 and 32 and restart 1 give events 0-64,
        // 64-96 and 96-160, loop begin 64 and loop end 160.
        if (i == restart) {
            const Tvn_songLock lock(song_);
            song_.HOSTINFO.TICKLOOPBEGIN = static_cast<std::int32_t>(tick);
        }
        const std::uint8_t q = order[i];
        if (q < rows_.size()) {
            const std::uint32_t end = tick + rows_[q];
            place(master, tick, end, masterPatternIndex_[q]);
            for (Tvn_machine* tracker : trackers_)
                place(*tracker, tick, end, q);
            tick = end;
        } else {
            tick += lastRows;
        }
    }
    const Tvn_songLock lock(song_);
    song_.HOSTINFO.TICKLOOPEND = static_cast<std::int32_t>(tick);
}

void XmImport::readInstruments(std::int32_t position, std::uint16_t instruments) {
    // Every call gets the same position, the end of the pattern data, together with the
    // instrument's index.
    for (std::int32_t i = 0; i < instruments; ++i) {
        // Once the wavetable is full, the remaining instruments are reported in one message and
        // skipped.
        if (i >= MAX_INSTRUMENTS) {
            put(66, "XM-importer: the wavetable holds " + std::to_string(MAX_INSTRUMENTS) +
                        " waves - instruments #" + std::to_string(i) + " to #" +
                        std::to_string(instruments - 1) + " not loaded.");
            return;
        }
        put(1, "XM-importer: Instrument #" + std::to_string(i) + "  at " + std::to_string(position) +
                   " --------------------------");
        song_.WAVETABLE->fromXM(filName_, i, position);
    }
}

} // namespace

void Tvn_song::fromXM(const std::string& filName) {
    // The temporary importer keeps a reference to filName, which stays valid until run returns.
    XmImport(*this, filName).run();
}

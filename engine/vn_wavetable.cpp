/*
 * Manages wavetable items and fills the table's slots with generated waves, WAV imports and XM/XI
 * instrument imports. Each item owns raw arrays of pointers to levels, envelopes and envelope
 * points. The set and copy helpers build a new array completely before freeing the old one, so a
 * failed allocation leaves the item as it was. Importers build a fresh item apart from the table,
 * carrying over the slot's envelopes, then hand it to store, which swaps it into the slot under
 * the song lock and frees the displaced contents after the lock is released.
 */
#include "vn_wavetable.h"

#include "vn_errors.h"
#include "vn_path.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wav.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace vn_wavetable {

namespace {

// Frees the first count entries and then the array. Null entries are skipped, so a partly filled
// array from newRecords can be passed here.
void freeLevels(Tvn_wave_level** levels, std::int32_t count) noexcept {
    if (levels == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        if (levels[i] != nullptr) {
            delete[] levels[i]->DATA;
            delete levels[i];
        }
    }
    delete[] levels;
}

// Frees the first count points and then the array; null entries are skipped.
void freePoints(Tvn_wave_envelope_point** points, std::int32_t count) noexcept {
    if (points == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i)
        delete points[i];
    delete[] points;
}

// Each envelope's own points array is freed before the envelope itself.
void freeEnvelopes(Tvn_wave_envelope** envelopes, std::int32_t count) noexcept {
    if (envelopes == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        if (envelopes[i] != nullptr) {
            freePoints(envelopes[i]->POINT, envelopes[i]->POINTCOUNT);
            delete envelopes[i];
        }
    }
    delete[] envelopes;
}

void checkCount(std::int32_t count) {
    if (count < 0)
        throw ERangeError("wavetable: negative count [" + std::to_string(count) + "]");
}

// count new records made by make(i), or null for 0; nothing leaks when one fails.
template <typename Record, typename Make, typename Free>
Record** newRecords(std::int32_t count, Make make, Free free) {
    // A negative count throws before any allocation takes place.
    checkCount(count);
    if (count == 0)
        return nullptr;
    // The trailing () zero-initialises every entry, so if make fails partway, free finds nulls
    // past the last record made.
    Record** records = new Record*[static_cast<std::size_t>(count)]();
    try {
        for (std::int32_t i = 0; i < count; ++i)
            records[i] = make(i);
    } catch (...) {
        free(records, count);
        throw;
    }
    return records;
}

} // namespace

// Frees both names, the info record, every envelope with its points, and every level with its
// sample data, then the item itself.
void freeItem(Tvn_wavetable_item* item) noexcept {
    if (item == nullptr)
        return;
    vn_utils::freePChar(item->FILENAME);
    vn_utils::freePChar(item->SAMPLENAME);
    delete item->INFO;
    freeEnvelopes(item->ENVELOPE, item->ENVELOPECOUNT);
    freeLevels(item->LEVEL, item->LEVELCOUNT);
    delete item;
}

ItemPointer newItem() {
    ItemPointer item(new Tvn_wavetable_item{});
    // A fresh item starts with envelopes disabled, empty names, no flags and a volume of 1.0.
    item->ENVELOPE_DISABLED = true;
    item->FILENAME = vn_utils::strToPChar("");
    item->SAMPLENAME = vn_utils::strToPChar("");
    item->INFO = new Tvn_wave_info{};
    item->INFO->FLAGS = 0;
    item->INFO->VOLUME = 1.0f;
    return item;
}

void setFileName(Tvn_wavetable_item& item, std::string_view name) {
    char* text = vn_utils::strToPChar(name);
    // The new text is made before the old one is freed, so a failed conversion leaves FILENAME as
    // it was.
    vn_utils::freePChar(std::exchange(item.FILENAME, text));
}

void setSampleName(Tvn_wavetable_item& item, std::string_view name) {
    char* text = vn_utils::strToPChar(name);
    vn_utils::freePChar(std::exchange(item.SAMPLENAME, text));
}

void setLevels(Tvn_wavetable_item& item, std::int32_t count) {
    // Built first and swapped in afterwards: if building fails, the item keeps its old levels and
    // LEVELCOUNT.
    Tvn_wave_level** levels = newRecords<Tvn_wave_level>(
        count, [](std::int32_t) { return new Tvn_wave_level{}; }, freeLevels);
    freeLevels(item.LEVEL, item.LEVELCOUNT);
    item.LEVEL = levels;
    item.LEVELCOUNT = count;
}

std::int16_t* setLevelData(Tvn_wave_level& level, std::size_t samples) {
    // Zero-filled; asking for 0 samples leaves DATA null. The caller sets SAMPLES.
    std::int16_t* data = samples > 0 ? new std::int16_t[samples]() : nullptr;
    delete[] std::exchange(level.DATA, data);
    return data;
}

void setEnvelopes(Tvn_wavetable_item& item, std::int32_t count) {
    Tvn_wave_envelope** envelopes = newRecords<Tvn_wave_envelope>(
        count, [](std::int32_t) { return new Tvn_wave_envelope{}; }, freeEnvelopes);
    freeEnvelopes(item.ENVELOPE, item.ENVELOPECOUNT);
    item.ENVELOPE = envelopes;
    item.ENVELOPECOUNT = count;
}

void setPoints(Tvn_wave_envelope& envelope, std::int32_t count) {
    Tvn_wave_envelope_point** points = newRecords<Tvn_wave_envelope_point>(
        count, [](std::int32_t) { return new Tvn_wave_envelope_point{}; }, freePoints);
    freePoints(envelope.POINT, envelope.POINTCOUNT);
    envelope.POINT = points;
    envelope.POINTCOUNT = count;
}

// Deep copy: every envelope and every point gets its own allocation, so to shares nothing with
// from.
void copyEnvelopes(const Tvn_wavetable_item& from, Tvn_wavetable_item& to) {
    Tvn_wave_envelope** envelopes = newRecords<Tvn_wave_envelope>(
        from.ENVELOPE == nullptr ? 0 : from.ENVELOPECOUNT,
        [&](std::int32_t i) {
            const Tvn_wave_envelope& source = *from.ENVELOPE[i];
            auto* copy = new Tvn_wave_envelope(source);
            // The copy constructor copied from's POINT pointer; it is cleared at once so that
            // deleting copy on failure can never reach the source's points.
            copy->POINT = nullptr;
            copy->POINTCOUNT = 0;
            try {
                copy->POINT = newRecords<Tvn_wave_envelope_point>(
                    source.POINT == nullptr ? 0 : source.POINTCOUNT,
                    [&](std::int32_t p) { return new Tvn_wave_envelope_point(*source.POINT[p]); },
                    freePoints);
                // POINTCOUNT is set only after every point has been made. A null source array
                // gives 0 even if source.POINTCOUNT says otherwise.
                copy->POINTCOUNT = copy->POINT == nullptr ? 0 : source.POINTCOUNT;
            } catch (...) {
                delete copy;
                throw;
            }
            return copy;
        },
        freeEnvelopes);
    freeEnvelopes(to.ENVELOPE, to.ENVELOPECOUNT);
    to.ENVELOPE = envelopes;
    // A null result (none to copy) gives a count of 0, which keeps the count in step with the
    // array.
    to.ENVELOPECOUNT = envelopes == nullptr ? 0 : from.ENVELOPECOUNT;
    to.ENVELOPE_DISABLED = from.ENVELOPE_DISABLED;
}

} // namespace vn_wavetable

namespace {

using vn_utils::put;
using vn_wavetable::ItemPointer;

// With no song lock, this returns an empty unique_lock that holds nothing, so callers run without
// locking.
std::unique_lock<std::recursive_mutex> lockSong(std::recursive_mutex* songLock) {
    return songLock != nullptr ? std::unique_lock<std::recursive_mutex>(*songLock)
                               : std::unique_lock<std::recursive_mutex>();
}

// Generated wave n: a sine of period 2 pi (n + 4) frames, 32 periods long, at half
// of full scale.
ItemPointer generatedWave(std::int32_t n) {
    ItemPointer wave = vn_wavetable::newItem();
    vn_wavetable::setSampleName(*wave, "new sample " + std::to_string(n));
    vn_wavetable::setLevels(*wave, 1);
    Tvn_wave_level& level = *wave->LEVEL[0];
    const double period = n + 4;
    // Example: n = 0 gives period 4, and 4 x 64 x pi = 804.2 rounds to 804 frames; the loop covers
    // all of them.
    const auto frames = static_cast<std::int32_t>(std::nearbyint(period * 64.0 * std::numbers::pi));
    std::int16_t* data = vn_wavetable::setLevelData(level, static_cast<std::size_t>(frames));
    for (std::int32_t i = 0; i < frames; ++i)
        data[i] = static_cast<std::int16_t>(std::nearbyint(std::sin(i / period) * 16384.0));
    level.SAMPLES = frames;
    level.ROOTNOTE = 65;
    level.SAMPLESPERSEC = 44100;
    level.LOOPSTART = 0;
    level.LOOPEND = frames;
    return wave;
}

// A 32-bit field of an XM or XI file; values from 2^31 up are refused.
std::int32_t readXMDWord(vn_utils::TfileReader& file, const char* field) {
    const std::uint64_t at = file.position();
    const std::uint32_t value = file.readDWord();
    // Values of 2^31 and above are refused, so the cast below always gives a value of 0 or more.
    if (value >= 0x80000000u)
        throw ERangeError("XM-importer: " + std::string(field) + " [" + std::to_string(value) +
                          "] out of range at file position " + std::to_string(at) + " of [" +
                          file.fileName() + "]");
    return static_cast<std::int32_t>(value);
}

std::int32_t filePosition(std::uint64_t position) {
    // The position handed back through fPos is a std::int32_t, narrowed through checkedNarrow.
    return vn_errors::checkedNarrow<std::int32_t>(static_cast<std::int64_t>(position));
}

constexpr std::int32_t XM_MAX_SAMPLES = 16;
// 4 bytes of size, 22 of name, 1 of type and 2 of sample count make 29.
constexpr std::uint64_t XM_INSTRUMENT_MIN_SIZE = 29;                     // size, name, type, sample count
// Sums to 230 bytes.
constexpr std::uint64_t XM_INSTRUMENT_REST = 96 + 48 + 48 + 14 + 2 + 22; // map, envelopes, settings
// XI header: 21 bytes of signature, 22 of name, 1 more byte, 20 of tracker name and a 2-byte
// version make 66.
constexpr std::uint64_t XI_HEADER_SIZE = 66;

// Reads sample s's delta-coded data into level (length bytes in the file).
void readXMSampleData(vn_utils::TfileReader& file, Tvn_wave_level& level, std::uint32_t length,
                      bool sixteenBit) {
    // The whole length is checked up front, so the reads below cannot fail for lack of bytes.
    if (length > file.left())
        file.failPastEnd("sample data of " + std::to_string(length) + " bytes past the end of the file");
    std::vector<std::uint8_t> block(std::min<std::size_t>(length, 65536));
    // Delta decoding: each stored value is added to a running 16-bit total that wraps modulo
    // 65536, and the total is the sample.
    std::uint16_t value = 0;
    if (sixteenBit) {
        put(0, "XM-importer: reading 16-Bit sampledata (at least trying...!)");
        level.SAMPLES = static_cast<std::int32_t>(length / 2);
        // The loop points arrive as byte offsets; halving turns them into 16-bit sample indices.
        level.LOOPSTART /= 2;
        level.LOOPEND /= 2;
        std::int16_t* data = vn_wavetable::setLevelData(level, static_cast<std::size_t>(level.SAMPLES));
        std::size_t left = static_cast<std::size_t>(level.SAMPLES);
        while (left > 0) {
            std::size_t count = std::min(left, block.size() / 2);
            file.read(block.data(), count * 2);
            for (std::size_t i = 0; i < count; ++i) {
                value = static_cast<std::uint16_t>(value + (block[2 * i] | (block[2 * i + 1] << 8)));
                *data++ = static_cast<std::int16_t>(value);
            }
            left -= count;
        }
        file.skip(length % 2); // a stray odd byte still belongs to this sample
    } else {
        put(0, "XM-importer: reading 8-Bit sampledata...");
        level.SAMPLES = static_cast<std::int32_t>(length);
        std::int16_t* data = vn_wavetable::setLevelData(level, length);
        std::size_t left = length;
        while (left > 0) {
            std::size_t count = std::min(left, block.size());
            file.read(block.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                // 8-bit deltas are scaled by 256 to full 16-bit range. Example: bytes 10 then 5
                // give 2560, then 3840.
                value = static_cast<std::uint16_t>(value + block[i] * 256u);
                *data++ = static_cast<std::int16_t>(value);
            }
            left -= count;
        }
    }
}

} // namespace

Tvn_wavetable::~Tvn_wavetable() {
    // Each slot is set to null as its item is freed.
    for (Tvn_wavetable_item*& item : ITEM)
        vn_wavetable::freeItem(std::exchange(item, nullptr));
}

void Tvn_wavetable::store(std::int32_t slot, ItemPointer wave) {
    if (slot < 0 || slot >= SLOTS)
        throw ERangeError("Tvn_wavetable: slot [" + std::to_string(slot) + "] outside 0..200");
    if (!wave)
        throw ERangeError("Tvn_wavetable: no wave to store in slot [" + std::to_string(slot) + "]");
    {
        auto lock = lockSong(songLock_);
        // An empty slot takes the new item itself; a filled slot keeps its item's address and
        // swaps contents, so pointers to ITEM[slot] stay valid.
        if (ITEM[static_cast<std::size_t>(slot)] == nullptr)
            ITEM[static_cast<std::size_t>(slot)] = wave.release();
        else
            std::swap(*ITEM[static_cast<std::size_t>(slot)], *wave);
    }
    // wave now holds what the slot held; it is freed here, outside the lock.
}

void Tvn_wavetable::storeSampleName(std::int32_t slot, const std::string& name) {
    // The item is looked up without the lock; only the pointer swap needs it.
    Tvn_wavetable_item* item = ITEM[static_cast<std::size_t>(slot)];
    char* text = vn_utils::strToPChar(name);
    {
        auto lock = lockSong(songLock_);
        std::swap(item->SAMPLENAME, text);
    }
    // text now holds the old name, which is freed outside the lock.
    vn_utils::freePChar(text);
}

Tvn_wavetable_item* Tvn_wavetable::Add() {
    if (NUM < 0 || NUM >= SLOTS)
        throw ERangeError("Tvn_wavetable.Add: no room for wave slot [" + std::to_string(NUM) + "] (0..200)");
    // NUM is the next free slot. It is incremented only after store succeeds, so a failure leaves
    // NUM unchanged.
    const std::int32_t slot = NUM;
    store(slot, generatedWave(slot));
    ++NUM;
    return ITEM[static_cast<std::size_t>(slot)];
}

void Tvn_wavetable::fromWAV(const std::string& fName, std::int32_t index) {
    // index is 1-based here: index 1 is slot 0.
    if (index < WAVE_MIN || index > WAVE_MAX) {
        put(66, "Tvn_wavetable.fromWAV(): wave number [" + std::to_string(index) + "] is outside " +
                    std::to_string(WAVE_MIN) + ".." + std::to_string(WAVE_MAX) + " - [" + fName +
                    "] not loaded.");
        return;
    }
    // Loops until NUM is at least index + 1, so slot index - 1 holds an item.
    while (index >= NUM)
        Add();
    const std::int32_t slot = index - 1;
    const Tvn_wavetable_item& old = *ITEM[static_cast<std::size_t>(slot)];

    put(1, "Tvn_wavetable.fromWAV(): Props...");
    ItemPointer wave = vn_wavetable::newItem();
    vn_wavetable::setSampleName(*wave, fName);
    vn_wavetable::setFileName(*wave, fName);
    // The old item stays in the slot until store; only its envelopes are copied across.
    vn_wavetable::copyEnvelopes(old, *wave);
    wave->INFO->FLAGS = 0;
    wave->INFO->VOLUME = 1.0f;
    wave->STEREO = false; // the samples are taken as mono

    put(1, "Tvn_wavetable.fromWAV(): Wave Level...");
    vn_wavetable::setLevels(*wave, 1);
    Tvn_wave_level& level = *wave->LEVEL[0];

    put(1, "Tvn_wavetable.fromWAV(): Wave Samples...");
    TvariableBuffer samples;
    // A missing or oversized file gives a count of 0, so the level gets null data and 0 samples.
    const std::int32_t count = vn_utils::readWave(fName, samples);
    std::int16_t* data = vn_wavetable::setLevelData(level, static_cast<std::size_t>(count));
    std::copy_n(samples.begin(), count, data);
    level.SAMPLES = count;
    level.ROOTNOTE = 65;
    level.SAMPLESPERSEC = 44100;
    level.LOOPSTART = 0;
    level.LOOPEND = count;

    store(slot, std::move(wave));
}

std::int32_t Tvn_wavetable::fromXI(const std::string& fName, std::int32_t index) {
    std::int32_t fPos = 0;
    return fromXM(fName, index, fPos);
}

std::int32_t Tvn_wavetable::fromXM(const std::string& fName, std::int32_t index, std::int32_t& fPos) {
    // Unlike fromWAV, index here is the 0-based slot.
    if (index < 0 || index >= SLOTS) {
        put(66, "XM-importer: wavetable slot [" + std::to_string(index) + "] is outside 0.." +
                    std::to_string(SLOTS - 1) + " - instrument of [" + fName + "] not loaded.");
        return 0;
    }
    // fPos 0 means an XI file; any other value is the file position of an XM instrument header.
    if (fPos < 0)
        throw ERangeError("XM-importer: file position [" + std::to_string(fPos) + "] of [" + fName + "]");
    if (!vn_path::fileExists(fName)) {
        put(66, "file does not exist [" + fName + "]");
        return 0;
    }
    vn_utils::TfileReader file(fName);
    // Slots up to index are filled with generated waves first, so old is always a valid item.
    while (NUM <= index)
        Add();
    const Tvn_wavetable_item& old = *ITEM[static_cast<std::size_t>(index)];

    // The new wave keeps the slot's file name, envelopes and volume.
    ItemPointer wave = vn_wavetable::newItem();
    vn_wavetable::setFileName(*wave, old.FILENAME);
    vn_wavetable::copyEnvelopes(old, *wave);
    *wave->INFO = *old.INFO;
    wave->STEREO = false;

    std::int32_t samples = 0;
    // XI path: the header fields are read in order, 66 bytes in all, before the jump below.
    if (fPos == 0) {
        std::string signature(21, '\0');
        file.read(reinterpret_cast<std::uint8_t*>(signature.data()), signature.size());
        if (signature != "Extended Instrument: ") {
            put(66, "Tvn_wavetable.fromXI: File has no XI-Signature ([" + signature +
                        "] instead of [Extended Instrument: ]). Aborting load.");
            return 0;
        }
        std::string name = file.readName(22);
        put(1, "XM-importer: Instrument name: [" + name + "]");
        vn_wavetable::setSampleName(*wave, name);
        file.readByte();
        put(1, "XM Tracker name: [" + file.readName(20) + "]");
        put(1, "XM file version: [0x" + vn_utils::intToHex(file.readWord(), 4) + "]");
        // Jumps to 66 + 230 = 296, where the sample count is read; the sample headers then start
        // at 298.
        file.seek(XI_HEADER_SIZE + XM_INSTRUMENT_REST);
        samples = file.readWord();
    } else {
        const auto start = static_cast<std::uint64_t>(fPos);
        file.seek(start);
        const std::int32_t size = readXMDWord(file, "instrument size");
        std::string name = file.readName(22);
        put(1, "XM-importer: Instrument name: [" + name + "]");
        vn_wavetable::setSampleName(*wave, name);
        put(1, "XM-importer: Instrument type: [" + vn_utils::intToHex(file.readByte(), 2) + "]");
        samples = file.readWord();
        put(1, "XM-importer: Instrument samples: [" + std::to_string(samples) + "]");
        // A size below 29 cannot cover the fields already read, so it is not used to find the
        // instrument's end.
        const bool sizeGiven = static_cast<std::uint64_t>(size) >= XM_INSTRUMENT_MIN_SIZE;
        if (samples == 0) {
            // Only the name is taken; the slot keeps its wave.
            put(1, "XM-importer: empty sample size (?) =" + std::to_string(size));
            // fPos moves to the next instrument: start + size when the size is usable, otherwise
            // the current position (start + 29).
            fPos = filePosition(sizeGiven ? start + static_cast<std::uint64_t>(size) : file.position());
            // Only the name goes into the existing slot item; the new wave built above is dropped.
            storeSampleName(index, name);
            return 0;
        }
        const std::int32_t sampleHeaderSize = readXMDWord(file, "sample header size");
        put(1, "XM-importer: sampleHeaderSize=" + std::to_string(sampleHeaderSize));
        // Otherwise, after the 33 bytes read so far, skipping 230 bytes leaves the reader at start
        // + 263.
        if (sizeGiven)
            file.seek(start + static_cast<std::uint64_t>(size));
        else
            file.skip(XM_INSTRUMENT_REST);
    }
    // lengths and sixteenBit hold 16 entries. The count comes from a 16-bit word, so it is never
    // negative.
    if (samples > XM_MAX_SAMPLES)
        throw ERangeError("XM-importer: instrument with [" + std::to_string(samples) + "] samples (at most " +
                          std::to_string(XM_MAX_SAMPLES) + ") in [" + fName + "]");

    // Clears the flags copied from the old item, so only loop bits from this file's samples end up
    // set.
    wave->INFO->FLAGS = 0;
    vn_wavetable::setLevels(*wave, samples);
    put(1, "XM-importer: Reading Sample Headers... Number of Instrument samples = [" +
               std::to_string(samples) + "]");
    // The file holds every sample header first and then every sample's data, so lengths and bit
    // widths are kept between the two loops.
    std::array<std::uint32_t, XM_MAX_SAMPLES> lengths{};
    std::array<bool, XM_MAX_SAMPLES> sixteenBit{};
    for (std::int32_t s = 0; s < samples; ++s) {
        put(1, "XM-importer: Instr-sample #" + std::to_string(s + 1) + " / " + std::to_string(samples));
        Tvn_wave_level& level = *wave->LEVEL[s];
        const std::int32_t length = readXMDWord(file, "sample length");
        lengths[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(length);
        level.SAMPLES = length;
        put(1, "XM-importer: Instr-sample length=" + std::to_string(length));
        const std::int32_t loopStart = readXMDWord(file, "loop start");
        const std::int32_t loopLength = readXMDWord(file, "loop length");
        level.LOOPSTART = loopStart;
        // loopStart and loopLength are each below 2^31, so their sum is formed in 64 bits before
        // narrowing.
        level.LOOPEND = vn_errors::checkedNarrow<std::int32_t>(std::int64_t{loopStart} + loopLength);
        put(1, "XM-importer: Instr-sample loop-begin=" + std::to_string(level.LOOPSTART));
        put(1, "XM-importer: Instr-sample loop-end=" + std::to_string(level.LOOPEND));
        // Example: 64 gives 1.0 and 32 gives 0.5. There is one INFO for the whole item, so the
        // last sample's volume is the one kept.
        wave->INFO->VOLUME = static_cast<float>(file.readByte()) / 64.0f;
        if (level.LOOPEND > level.LOOPSTART)
            wave->INFO->FLAGS |= WF_LOOP;
        const auto fineTune = static_cast<std::int8_t>(file.readByte());
        const std::uint8_t type = file.readByte();
        put(1, "XM-importer: Instr-sample Bit/Loop-flag: [0x" + vn_utils::intToHex(type, 2) + "]");
        if (type & 1)
            wave->INFO->FLAGS |= WF_LOOP;
        if (type & 2)
            wave->INFO->FLAGS |= WF_BIDIRECT;
        sixteenBit[static_cast<std::size_t>(s)] = (type & 16) != 0;
        file.readByte(); // panning
        const auto relativeNote = static_cast<std::int8_t>(file.readByte());
        const std::int32_t semitone = 48 - relativeNote;
        // Example: relativeNote 0 gives semitone 48 and root note 4 x 16 + 0 + 1 = 65;
        // relativeNote 12 gives 36 and root note 49.
        level.ROOTNOTE = (semitone / 12) * 16 + semitone % 12 + 1;
        const std::int32_t period = 4608 - fineTune / 2;
        level.SAMPLESPERSEC =
            static_cast<std::int32_t>(std::nearbyint(8363.0 * std::exp2((4608 - period) / 768.0)));
        put(1, "XM-importer: FineTune=" + std::to_string(fineTune));
        put(1, "XM-importer: C-4 + FineTune    period=" + std::to_string(period) +
                   ", Frq=" + std::to_string(level.SAMPLESPERSEC));
        put(1, "XM-importer: Instr Relative note C-4 = " +
                   vn_utils::readable(PT_NOTE, level.ROOTNOTE, NOTE_NO, NOTE_MAX));
        if (length == 0)
            level.ROOTNOTE = 0x81;
        file.readByte(); // reserved
        put(1, "XM-importer: Instr-sample name [" + file.readName(22) + "]");
    }

    put(1, "XM-importer: Now for the sample data of this instrument...");
    put(1, "XM-importer: Reading Sample Data... Number of Instrument samples = [" + std::to_string(samples) +
               "]");
    for (std::int32_t s = 0; s < samples; ++s) {
        const auto at = static_cast<std::size_t>(s);
        Tvn_wave_level& level = *wave->LEVEL[s];
        if (lengths[at] > 0)
            readXMSampleData(file, level, lengths[at], sixteenBit[at]);
        // The loop stays inside the sample, whatever the file says.
        level.LOOPEND = std::min(level.LOOPEND, level.SAMPLES);
        // Clamped after LOOPEND, so LOOPSTART <= LOOPEND <= SAMPLES holds for every level.
        level.LOOPSTART = std::min(level.LOOPSTART, level.LOOPEND);
    }
    // Taken before store, and fPos is set only after store succeeds, so a failure leaves the
    // caller's position unchanged.
    const std::int32_t next = filePosition(file.position());
    store(index, std::move(wave));
    fPos = next;
    return 0;
}

// The song's wavetable: 201 wave slots in the records the socket hands to hosted
// machines (sdk/vn_wave.h), the generated default wave, and the readers that fill
// a slot from a WAV file or from an extended instrument (XI file or XM module).
#pragma once

#include "vn_wave.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vn_wavetable {

// Owning helpers for the plain wave records. Every record, string, array and
// sample block of an item belongs to the item and is freed with it.

void freeItem(Tvn_wavetable_item* item) noexcept;

struct ItemDeleter {
    void operator()(Tvn_wavetable_item* item) const noexcept { freeItem(item); }
};
using ItemPointer = std::unique_ptr<Tvn_wavetable_item, ItemDeleter>;

// A new wave: empty file and sample names, INFO with FLAGS 0 and VOLUME 1.0, no
// envelopes (disabled), no levels, mono.
ItemPointer newItem();
void setFileName(Tvn_wavetable_item& item, std::string_view name);
void setSampleName(Tvn_wavetable_item& item, std::string_view name);
// Replaces the levels with count new ones, every field 0 and no data.
void setLevels(Tvn_wavetable_item& item, std::int32_t count);
// Replaces the level's data with samples zeroed 16-bit samples (null for 0) and
// returns them. SAMPLES is not changed: for stereo waves it counts frames.
std::int16_t* setLevelData(Tvn_wave_level& level, std::size_t samples);
// Replaces the envelopes with count new ones, every field 0 and no points.
void setEnvelopes(Tvn_wavetable_item& item, std::int32_t count);
// Replaces the envelope's points with count new ones at (0, 0), flags 0.
void setPoints(Tvn_wave_envelope& envelope, std::int32_t count);
// Replaces to's envelopes (and ENVELOPE_DISABLED) with copies of from's.
void copyEnvelopes(const Tvn_wavetable_item& from, Tvn_wavetable_item& to);

} // namespace vn_wavetable

// The song's waves. Buzz wave number n (1 to 200) is ITEM[n - 1]; the host info's
// WAVE field points at ITEM so hosted machines read waves in place; empty slots are
// null. NUM counts the slots in use (ITEM[0] to ITEM[NUM - 1]); slots at and above
// NUM may still hold waves (a reader that starts again from slot 0 replaces them).
//
// Changing a wave that hosted machines can reach: a new wave is built off to the
// side, then swapped into its slot while holding the song's lock (setSongLock), and what
// the slot held before is freed after the lock is released. An item's address
// never changes once its slot is filled; its fields are swapped.
class Tvn_wavetable {
public:
    static constexpr std::int32_t SLOTS = 201;

    std::array<Tvn_wavetable_item*, SLOTS> ITEM{};
    std::int32_t NUM = 0;

    Tvn_wavetable() = default;
    ~Tvn_wavetable();
    Tvn_wavetable(const Tvn_wavetable&) = delete;
    Tvn_wavetable& operator=(const Tvn_wavetable&) = delete;

    // Puts the generated wave number NUM into ITEM[NUM], increments NUM and returns
    // the item. A full table (201 waves) raises ERangeError.
    Tvn_wavetable_item* Add();

    // Fills Buzz wave number index (1 to 200, slot index - 1) from a WAV file (any
    // file: its samples are taken as mono 16-bit at 44100 Hz), adding generated
    // waves first while index >= NUM. Other numbers are refused at level 66.
    void fromWAV(const std::string& fName, std::int32_t index);

    // Fills slot index (0 to 200) from one extended instrument: fPos 0 reads a
    // stand-alone XI file, any other value the instrument at that file position of
    // an XM module. On return fPos is the position just after the instrument.
    // Returns 0. A slot outside 0 to 200 or a missing file is refused at level 66
    // with nothing changed. A file that ends early raises EInOutError, a field out
    // of range ERangeError; the slot then keeps the wave it held.
    std::int32_t fromXM(const std::string& fName, std::int32_t index, std::int32_t& fPos);
    // fromXM with fPos 0.
    std::int32_t fromXI(const std::string& fName, std::int32_t index);

    // Puts wave into slot (0 to 200) as described above; the slot's previous wave
    // is freed after the lock is released. Does not change NUM.
    void store(std::int32_t slot, vn_wavetable::ItemPointer wave);

    // The song's lock, held while a wave is swapped into its slot; without one the
    // caller makes sure that nothing renders meanwhile.
    void setSongLock(std::recursive_mutex* songLock) { songLock_ = songLock; }

private:
    std::recursive_mutex* songLock_ = nullptr;
    void storeSampleName(std::int32_t slot, const std::string& name);
};

/*
 * The transport's operations start, move and retime a song by writing its host-info record.
 * Positions are a tick (TICKPOS) plus a frame offset inside it (POSINTICK). Helpers clamp ticks
 * into gotoTick's uint32 range and narrow offsets with checkedNarrow. Operations that read fields
 * to compute others, or step the song, hold a Tvn_songLock for the whole change, while plain flag
 * setters only store relaxed. Tempo and grid changes go through song.updateHostInfo, and a refusal
 * restores the written tempo fields.
 */
#include "vn_transport.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_milliseconds.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <limits>
#include <string>

namespace {

using vn_milliseconds::whole;

// The largest value gotoTick's uint32_t argument holds; stepTo clamps to it so the cast never
// wraps.
constexpr std::int64_t LAST_TICK = std::numeric_limits<std::uint32_t>::max();
// field clamps loop bounds into 0..LAST_FIELD so the int32 cast keeps the value.
constexpr std::int64_t LAST_FIELD = std::numeric_limits<std::int32_t>::max();

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The shortest text that reads back as the same double.
std::string floatText(double value) {
    char text[32];
    const auto converted = std::to_chars(text, text + sizeof text, value);
    return std::string(text, converted.ptr);
}

// Division rounded toward negative infinity; C++ truncates toward zero. Example: -7/3 gives -2,
// and since the remainder -1 is nonzero and the signs differ, the result is -3.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The remainder takes b's sign: floorMod(-7, 3) = -7 - (-3 * 3) = 2. A negative frame count thus
// lands on an earlier tick with a non-negative offset.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

std::int32_t field(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, LAST_FIELD));
}

// Flips a flag; returns the new state.
bool flip(bool& flag) {
    // compare_exchange_weak reloads old on each failure (spurious or a concurrent flip), so the
    // loop ends having stored exactly !old.
    std::atomic_ref<bool> shared(flag);
    bool old = shared.load(std::memory_order_relaxed);
    while (!shared.compare_exchange_weak(old, !old, std::memory_order_relaxed)) {
    }
    return !old;
}

// The caller holds the song's lock.
void stepTo(Tvn_song& song, std::int64_t tick) {
    song.gotoTick(static_cast<std::uint32_t>(std::clamp<std::int64_t>(tick, 0, LAST_TICK)));
}

// The caller holds the song's lock.
void moveTo(Tvn_song& song, std::int64_t tick, std::int64_t posInTick) {
    // A target before the start pins to tick 0 with offset 0, not to tick 0 with the requested
    // offset.
    if (tick < 0) {
        tick = 0;
        posInTick = 0;
    }
    stepTo(song, tick);
    storeRelaxed(song.HOSTINFO.POSINTICK, vn_errors::checkedNarrow<std::int32_t>(posInTick));
}

} // namespace

namespace vn_transport {

// ---- Flags --------------------------------------------------------------------------

void play(Tvn_song& song) {
    storeRelaxed(song.HOSTINFO.PLAYING, true);
    storeRelaxed(song.HOSTINFO.RENDER, true);
}

void setPlaying(Tvn_song& song, bool playing) {
    storeRelaxed(song.HOSTINFO.PLAYING, playing);
}

bool togglePlaying(Tvn_song& song) {
    return flip(song.HOSTINFO.PLAYING);
}

void setRender(Tvn_song& song, bool render) {
    storeRelaxed(song.HOSTINFO.RENDER, render);
}

bool toggleRecording(Tvn_song& song) {
    return flip(song.HOSTINFO.RECORDING);
}

void setMetronome(Tvn_song& song, std::uint8_t metronome) {
    storeRelaxed(song.HOSTINFO.METRONOME, metronome);
}

void rewindAndPlay(Tvn_song& song) {
    // The buffer in flight finishes first: one thread ticks the machines.
    const Tvn_songLock lock(song);
    play(song);
    song.gotoTick(0);
}

// ---- Position -----------------------------------------------------------------------

void gotoTick(Tvn_song& song, std::int64_t tick) {
    const Tvn_songLock lock(song);
    stepTo(song, tick);
}

void seek(Tvn_song& song, std::int64_t tick, std::int64_t posInTick) {
    const Tvn_songLock lock(song);
    moveTo(song, tick, posInTick);
}

void delay(Tvn_song& song, std::int32_t frames) {
    const Tvn_songLock lock(song);
    tvn_hostInfo& h = song.HOSTINFO;
    // Widened to int64 so the subtraction cannot overflow int32. Example: POSINTICK 100, frames
    // 250 gives -150, stored as 0.
    const std::int64_t position = std::int64_t{loadRelaxed(h.POSINTICK)} - frames;
    storeRelaxed(h.POSINTICK, vn_errors::checkedNarrow<std::int32_t>(std::max<std::int64_t>(position, 0)));
}

void skip(Tvn_song& song, std::int32_t frames) {
    const Tvn_songLock lock(song);
    tvn_hostInfo& h = song.HOSTINFO;
    const std::int64_t position = std::int64_t{loadRelaxed(h.POSINTICK)} + frames;
    // Example: SAMPLESPERTICK 1000, POSINTICK 900, frames 300 gives 1200, so the song steps to
    // TICKPOS + 1 and POSINTICK is not stored here. A sum equal to SAMPLESPERTICK is stored as it
    // is.
    if (position > loadRelaxed(h.SAMPLESPERTICK))
        stepTo(song, std::int64_t{loadRelaxed(h.TICKPOS)} + 1);
    else
        storeRelaxed(h.POSINTICK,
                     vn_errors::checkedNarrow<std::int32_t>(std::max<std::int64_t>(position, 0)));
}

bool jump(Tvn_song& song, std::int64_t ticks) {
    const Tvn_songLock lock(song);
    tvn_hostInfo& h = song.HOSTINFO;
    // Computed in int64 and checked before any write, so a negative target leaves the song
    // untouched.
    const std::int64_t target = std::int64_t{loadRelaxed(h.TICKPOS)} + ticks;
    if (target < 0)
        return false;
    moveTo(song, target, loadRelaxed(h.POSINTICK));
    return true;
}

void stepMeasure(Tvn_song& song, bool forward) {
    const Tvn_songLock lock(song);
    tvn_hostInfo& h = song.HOSTINFO;
    // Ticks per measure, e.g. 4 * 4 = 16. Going back from tick 20 gives 4; from 16 or below it
    // gives 0. TICKPOS is written directly, not through gotoTick, so no machine is stepped.
    const std::int64_t measure = std::int64_t{loadRelaxed(h.TICKSPERBEAT)} * loadRelaxed(h.BEATSPERMEASURE);
    const std::int64_t position = loadRelaxed(h.TICKPOS);
    std::int64_t target = 0;
    if (forward)
        target = position + measure;
    else if (position > measure)
        target = position - measure;
    storeRelaxed(h.TICKPOS, vn_errors::checkedNarrow<std::int32_t>(target));
}

bool shiftByMilliseconds(Tvn_song& song, std::int64_t milliseconds) {
    std::int64_t ticks = 0;
    std::int64_t pos = 0;
    std::int64_t samplesPerTick = 0;
    {
        const Tvn_songLock lock(song);
        tvn_hostInfo& h = song.HOSTINFO;
        samplesPerTick = loadRelaxed(h.SAMPLESPERTICK);
        if (samplesPerTick < 1)
            return false;
        // Example: 44100 Hz and -50 ms give -2205 frames. With POSINTICK 300 and SAMPLESPERTICK
        // 1000, position is -1905, so ticks = -2 and pos = 95.
        const std::int64_t frames = whole(static_cast<double>(loadRelaxed(h.SAMPLESPERSEC)) *
                                          static_cast<double>(milliseconds) / 1000.0);
        const std::int64_t position = loadRelaxed(h.POSINTICK) + frames;
        ticks = floorDiv(position, samplesPerTick);
        pos = floorMod(position, samplesPerTick);
        moveTo(song, std::int64_t{loadRelaxed(h.TICKPOS)} + ticks, pos);
        // The log's time stamps no longer match the position.
        song.RTTICK.reset();
    }
    // Logged after the lock's scope has ended, using the values copied out of it.
    vn_utils::put(0, "Synch: skip to sample [" + number(pos) + "] of (" + number(samplesPerTick) + ")");
    if (ticks != 0)
        vn_utils::put(0, "Synch: skip [" + number(ticks) + "] ticks");
    return true;
}

bool startOnMeasureGrid(Tvn_song& song) {
    tvn_hostInfo& h = song.HOSTINFO;
    std::int64_t off = 0;
    std::int64_t samples = 0;
    double age = 0;
    bool recent = true;
    {
        const Tvn_songLock lock(song);
        const std::int64_t tpm = std::int64_t{loadRelaxed(h.TICKSPERBEAT)} * loadRelaxed(h.BEATSPERMEASURE);
        const std::int64_t samplesPerTick = loadRelaxed(h.SAMPLESPERTICK);
        if (tpm < 1 || samplesPerTick < 1) {
            vn_utils::put(66, "speedStart: cannot re-start on the measure grid (ticks per measure [" +
                                  number(tpm) + "], samples per tick [" + number(samplesPerTick) + "])");
            return false;
        }
        const tvn_realtime_tick rt = song.getRealtimeTickNow();
        // Milliseconds since the latest realtime-tick stamp. The test below also treats a NaN age
        // as not recent.
        age = vn_utils::timeGetMSec() - static_cast<double>(rt.TIME);
        double audibleFor = age;
        if (!(age >= 0 && age <= 1000) || !loadRelaxed(h.RENDER)) {
            // Nothing rendered lately (stopped rendering, no driver): the audible
            // position is taken as the current one.
            recent = false;
            audibleFor = 0;
        }
        // Offset to the nearest measure start; past half a measure it turns negative, so the
        // target moves forward. With tpm 16: tick 45 gives 13 > 8, so off is -3 and the target is
        // 48; tick 37 gives off 5 and a target of 32.
        off = rt.TICK % tpm;
        if (off > tpm / 2)
            off -= tpm;
        // Frames audible since the stamp, plus two buffers ahead, minus the stamp's place in its
        // buffer. Example: 44100 Hz, 10 ms, BUFFERSIZE 512, POSINBUF 100 give 441 + 1024 - 100 =
        // 1365; at 1000 samples per tick that is one more tick, offset 365.
        samples = whole(loadRelaxed(h.SAMPLESPERSEC) * audibleFor / 1000.0) +
                  2 * std::int64_t{loadRelaxed(h.BUFFERSIZE)} - rt.POSINBUF;
        moveTo(song, std::int64_t{rt.TICK} - off + floorDiv(samples, samplesPerTick),
               floorMod(samples, samplesPerTick));
        // The new start begins at the head of a buffer.
        storeRelaxed(h.POSINBUF, 0);
        play(song);
    }
    if (!recent)
        vn_utils::put(0, "speedStart: the audible position is not recent (" + floatText(age) +
                             " ms), taken as now");
    vn_utils::put(0, "skipping [" + number(off) + "] ticks");
    vn_utils::put(0, "skipping [" + number(samples) + "] samples");
    return true;
}

// ---- Loop ---------------------------------------------------------------------------

void setLoop(Tvn_song& song, std::int64_t begin, std::int64_t end) {
    const Tvn_songLock lock(song);
    storeRelaxed(song.HOSTINFO.TICKLOOPBEGIN, field(begin));
    storeRelaxed(song.HOSTINFO.TICKLOOPEND, field(end));
}

// ---- Tempo and grid -----------------------------------------------------------------

Tvn_speedResult setSpeed(Tvn_song& song, const Tvn_speed& wanted) {
    tvn_hostInfo& h = song.HOSTINFO;
    Tvn_speedResult result;
    // Each entry ties a wanted value, its host field, its open range and its result slots (by
    // reference), so one loop handles all four fields.
    struct Field {
        std::int32_t wanted;
        std::int32_t& value;
        std::int32_t above; // the open range: above < v < below
        std::int32_t below;
        bool tempo; // what updateHostInfo computes from
        bool& refused;
        std::int32_t& now;
    };
    Field fields[] = {
        {wanted.ticksPerRow, h.TICKSPERROW, 0, 64, true, result.ticksPerRow, result.song.ticksPerRow},
        {wanted.rowsPerBeat, h.ROWSPERBEAT, 0, 64, true, result.rowsPerBeat, result.song.rowsPerBeat},
        {wanted.beatsPerMeasure, h.BEATSPERMEASURE, 0, 64, false, result.beatsPerMeasure,
         result.song.beatsPerMeasure},
        {wanted.beatsPerMin, h.BEATSPERMIN, 16, 512, true, result.beatsPerMin, result.song.beatsPerMin}};
    const Tvn_songLock lock(song);
    // Values before the writes, used to restore the tempo fields if updateHostInfo refuses.
    std::int32_t before[std::size(fields)];
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        Field& f = fields[k];
        before[k] = loadRelaxed(f.value);
        // Both bounds are excluded: beatsPerMin 16 is refused and 17 is written; 0 or 64 are
        // refused for the grid fields.
        if (f.above < f.wanted && f.wanted < f.below)
            storeRelaxed(f.value, f.wanted);
        else
            f.refused = true;
    }
    if (!song.updateHostInfo()) {
        // The previous grid and tempo stay, so the fields and the song agree.
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            Field& f = fields[k];
            // Only fields marked tempo that actually changed are put back and marked refused;
            // beatsPerMeasure keeps its new value.
            if (f.tempo && loadRelaxed(f.value) != before[k]) {
                storeRelaxed(f.value, before[k]);
                f.refused = true;
            }
        }
    }
    // Read after any restore, so result.song shows what the song now uses.
    for (Field& f : fields)
        f.now = loadRelaxed(f.value);
    return result;
}

bool setTempo(Tvn_song& song, std::int32_t beatsPerMin) {
    tvn_hostInfo& h = song.HOSTINFO;
    const Tvn_songLock lock(song);
    const std::int32_t before = loadRelaxed(h.BEATSPERMIN);
    storeRelaxed(h.BEATSPERMIN, beatsPerMin);
    if (song.updateHostInfo())
        return true;
    storeRelaxed(h.BEATSPERMIN, before); // the tempo that plays stays
    return false;
}

bool changeTempo(Tvn_song& song, std::int32_t delta) {
    const Tvn_songLock lock(song);
    const std::int64_t sum = std::int64_t{loadRelaxed(song.HOSTINFO.BEATSPERMIN)} + delta;
    // The sum is taken in int64 so delta cannot overflow, then clamped before narrowing; the range
    // itself is left to updateHostInfo.
    return setTempo(song, static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, 1 << 16)));
}

bool updateHostInfo(Tvn_song& song) {
    const Tvn_songLock lock(song);
    return song.updateHostInfo();
}

void setBufferSize(Tvn_song& song, std::uint16_t frames) {
    const Tvn_songLock lock(song);
    storeRelaxed(song.HOSTINFO.BUFFERSIZE, frames);
    // The size is stored first because the recompute reads the record; the recompute's result is
    // not passed on.
    song.updateHostInfo();
}

} // namespace vn_transport

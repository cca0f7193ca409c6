// The render loop, the realtime-tick log's song side and the audio callback.
#include "vn_render.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

constexpr float CLIP_LIMIT = 32766.0f;
constexpr float VU_LIMIT = 65535.0f;
constexpr std::int32_t METRONOME_AMPLITUDE = 24575;

std::atomic<Tvn_song*> currentSong{nullptr};
std::atomic<int> callbacksRunning{0};
// When the driver's last callback with a song began, and the period it calls
// back at (milliseconds); written on the driver's thread only.
constexpr std::int64_t NO_CALLBACK = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> lastCallback{NO_CALLBACK};
std::atomic<std::int64_t> callbackPeriod{0};
// How late a driver's next callback may be, beyond two periods, before the
// driver counts as not calling back.
constexpr std::int64_t CALLBACK_MARGIN = 100;

// The milliseconds that frames last at the song's rate; 0 without a rate.
std::int64_t framesDuration(const Tvn_song& song, std::int64_t frames) {
    const std::int32_t samplesPerSec = loadRelaxed(song.HOSTINFO.SAMPLESPERSEC);
    return samplesPerSec > 0 ? frames * 1000 / samplesPerSec : 0;
}

// At the start of a callback: the period is the time since the callback before,
// and at least the time of the frames asked for. A gap longer than the longest
// buffer is no period (the driver stalled, or was closed and opened again).
void noteCallback(const Tvn_song& song, std::int32_t frames) {
    const std::int64_t now = vn_utils::timeGetMilliseconds();
    const std::int64_t previous = lastCallback.load(std::memory_order_relaxed);
    std::int64_t period = framesDuration(song, frames);
    if (previous != NO_CALLBACK) {
        const std::int64_t gap = now - previous;
        if (gap > period && gap <= framesDuration(song, vn_render::MAX_FRAMES))
            period = gap;
    }
    callbackPeriod.store(period, std::memory_order_relaxed);
    lastCallback.store(now, std::memory_order_relaxed);
}

std::int32_t machineCount(const Tvn_machines& machines) {
    return std::min<std::int32_t>(machines.NUM, static_cast<std::int32_t>(machines.ITEM.size()));
}

Tvn_machine* machineAt(const Tvn_machines& machines, std::int32_t index) {
    if (index < 0 || index >= machineCount(machines))
        return nullptr;
    return machines.ITEM[static_cast<std::size_t>(index)].get();
}

// The machine of the last render-order node, or nullptr.
Tvn_machine* outputMachine(const Tvn_song& song) {
    if (song.RENDERTREE.empty() || !song.RENDERTREE.back())
        return nullptr;
    return machineAt(*song.MACHINES, song.RENDERTREE.back()->RENDER);
}

float* blockOf(Tvn_machine& machine, std::int32_t posInBuf) {
    return machine.BUFOUT->data() + 2 * static_cast<std::size_t>(posInBuf);
}

// The metronome of the current tick into the master's freshly cleared block.
void writeMetronome(Tvn_song& song, float* block, std::int32_t frames) {
    tvn_hostInfo& h = song.HOSTINFO;
    const std::uint8_t mode = loadRelaxed(h.METRONOME);
    const auto tick = static_cast<std::uint32_t>(loadRelaxed(h.TICKPOS));
    const std::int32_t ticksPerBeat = loadRelaxed(h.TICKSPERBEAT);
    // The divisors are 16-bit values; a divisor of 0 means no click.
    const auto beatTicks = static_cast<std::uint16_t>(ticksPerBeat);
    const auto measureTicks =
        static_cast<std::uint16_t>(std::int64_t{ticksPerBeat} * loadRelaxed(h.BEATSPERMEASURE));
    const std::int32_t posInTick = loadRelaxed(h.POSINTICK);
    if (mode == 1) {
        std::int32_t frequency = 0;
        if (beatTicks != 0 && tick % beatTicks == 0)
            frequency = 440;
        if (measureTicks != 0 && tick % measureTicks == 0)
            frequency = 1760;
        if (frequency > 0)
            // fillBufferSine writes from the start of the buffer it is given: hand it
            // the block; it touches only the block's frames.
            vn_utils::fillBufferSine(reinterpret_cast<TstaticFloatBuffer*>(block), frames, posInTick,
                                     METRONOME_AMPLITUDE, loadRelaxed(h.SAMPLESPERSEC) / frequency);
    } else if (mode == 2) {
        if (song.METRO.empty() || beatTicks == 0 || measureTicks == 0)
            return;
        std::size_t beat = (tick % measureTicks) / beatTicks;
        if (beat >= song.METRO.size())
            beat = song.METRO.size() - 1;
        const TvariableBuffer& sample = song.METRO[beat];
        std::int64_t pos = std::int64_t{tick % beatTicks} * loadRelaxed(h.SAMPLESPERTICK) + posInTick;
        for (std::int32_t i = 0; i < frames; ++i, ++pos) {
            if (pos < 0 || pos >= static_cast<std::int64_t>(sample.size()))
                break;
            const auto value = static_cast<float>(sample[static_cast<std::size_t>(pos)]);
            block[2 * i] = value;
            block[2 * i + 1] = value;
        }
    }
}

// The few per-sample loops of the engine are built for the best instruction set
// the processor has, chosen at run time; the program runs on any x86-64. Not
// under ThreadSanitizer: the chooser runs while the program is loaded, before
// the sanitizer's run-time is ready for its instrumented code.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VN_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define VN_HOT_LOOP
#endif

// Eight samples side by side; the avx2 build makes one register of them.
using Samples = float __attribute__((vector_size(8 * sizeof(float))));

// vn_utils::clip(value, -32766, 32766): NaN gives 0, infinities the limit. Each
// comparison has the operand order of the processor's min and max instructions,
// so that both compile to one instruction; NaN is masked after. The mix loop
// does the same on eight samples at once.
inline float clipSample(float value) {
    float held = value < CLIP_LIMIT ? value : CLIP_LIMIT;
    held = held > -CLIP_LIMIT ? held : -CLIP_LIMIT;
    return value == value ? held : 0.0f;
}

// Mixes a block into a master's block, panned linearly and held within ±32766.
VN_HOT_LOOP void mixIntoMaster(const float* source, float* target, std::int32_t frames, float amplitude,
                               float pan) {
    const float left = amplitude * (1.0f - pan);
    const float right = amplitude * pan;
    const Samples gain{left, right, left, right, left, right, left, right};
    const Samples high = Samples{} + CLIP_LIMIT;
    const Samples low = -high;
    const std::int32_t samples = 2 * frames;
    std::int32_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        Samples in;
        Samples out;
        __builtin_memcpy(&in, source + i, sizeof in);
        __builtin_memcpy(&out, target + i, sizeof out);
        const Samples sum = in * gain + out;
        Samples held = sum < high ? sum : high;
        held = held > low ? held : low;
        held = sum == sum ? held : Samples{};
        __builtin_memcpy(target + i, &held, sizeof held);
    }
    for (; i < samples; ++i)
        target[i] = clipSample(source[i] * gain[i % 2] + target[i]);
}

// A float's magnitude as its bit pattern: non-negative floats order as their
// bits, and a magnitude at or above infinity's bits is infinite or NaN.
constexpr std::int32_t INFINITY_BITS = 0x7F800000;

inline std::int32_t magnitudeBits(float value) {
    return std::bit_cast<std::int32_t>(value) & 0x7FFFFFFF;
}

struct BlockScan {
    std::int32_t meterPeak; // the largest magnitude of the first frames samples
    std::int32_t largest;   // the largest magnitude of the whole block
};

// The level meter's peak and the finiteness check in one pass over a block of
// frames frames: the meter looks at its first frames samples (the first half),
// the check at all of them. Integer maxima, so the pass is not held up by a
// chain of floating-point additions or comparisons.
VN_HOT_LOOP BlockScan scanBlock(const float* block, std::int32_t frames) {
    using Bits = std::int32_t __attribute__((vector_size(8 * sizeof(std::int32_t))));
    Bits meterBits{};
    Bits restBits{};
    std::int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        Bits bits;
        __builtin_memcpy(&bits, block + i, sizeof bits);
        bits &= 0x7FFFFFFF;
        meterBits = bits > meterBits ? bits : meterBits;
    }
    std::int32_t meterPeak = 0;
    for (; i < frames; ++i)
        meterPeak = std::max(meterPeak, magnitudeBits(block[i]));
    const std::int32_t samples = 2 * frames;
    for (; i + 8 <= samples; i += 8) {
        Bits bits;
        __builtin_memcpy(&bits, block + i, sizeof bits);
        bits &= 0x7FFFFFFF;
        restBits = bits > restBits ? bits : restBits;
    }
    std::int32_t largest = 0;
    for (; i < samples; ++i)
        largest = std::max(largest, magnitudeBits(block[i]));
    for (std::int32_t lane = 0; lane < 8; ++lane) {
        meterPeak = std::max(meterPeak, meterBits[lane]);
        largest = std::max(largest, restBits[lane]);
    }
    return {meterPeak, std::max(meterPeak, largest)};
}

// Level meter: the doubled peak, decaying by 0.8.
void meter(Tvn_machine& machine, float peak) {
    peak *= 2.0f;
    float vu = machine.VU.load(std::memory_order_relaxed) * 0.8f;
    if (vu < peak)
        vu = vn_utils::clip(peak, 0.0f, VU_LIMIT);
    machine.VU.store(vu, std::memory_order_relaxed);
}

// Silence into a block through the library's memset. Not inlined: inline, with
// the block's length bounded, the compiler turns it into a string instruction,
// which starts slower than the library's vector stores.
[[gnu::noinline]] void clearBlock(float* block, std::int32_t frames) {
    std::memset(block, 0, 2 * sizeof(float) * static_cast<std::size_t>(frames));
}

void clearBlocks(Tvn_machines& machines, std::int32_t posInBuf, std::int32_t frames) {
    const std::int32_t count = machineCount(machines);
    for (std::int32_t i = 0; i < count; ++i)
        if (Tvn_machine* machine = machines.ITEM[static_cast<std::size_t>(i)].get())
            clearBlock(blockOf(*machine, posInBuf), frames);
}

void writeSilence(TstaticFloatBuffer& buffer, std::int32_t frames) {
    std::fill_n(buffer.data(), 2 * static_cast<std::size_t>(frames), 0.0f);
}

class CallbackScope {
public:
    CallbackScope() { callbacksRunning.fetch_add(1, std::memory_order_seq_cst); }
    ~CallbackScope() { callbacksRunning.fetch_sub(1, std::memory_order_seq_cst); }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

} // namespace

// ---- Render loop ----

void Tvn_song::renderOneBuffer(std::uint16_t frames) {
    std::lock_guard lock(songLock);
    vn_param_queue::applyPending(*this);
    tvn_hostInfo& h = HOSTINFO;
    const std::int64_t stamp = vn_utils::timeGetMilliseconds();
    const std::int32_t samplesPerSec = loadRelaxed(h.SAMPLESPERSEC);
    const std::int64_t latency =
        samplesPerSec > 0 ? std::int64_t{loadRelaxed(h.BUFFERSIZE)} * 1000 / samplesPerSec : 0;
    storeRelaxed(AUDIOSTAMP, stamp + latency);
    storeRelaxed(STAMP, stamp);
    storeRelaxed(h.POSINBUF, 0);
    addRealtimeTick();

    std::int32_t left = std::min<std::int32_t>(frames, vn_render::MAX_FRAMES);
    while (left > 0) {
        // A tempo change of the last tick may have changed the tick length.
        const std::int32_t samplesPerTick = loadRelaxed(h.SAMPLESPERTICK);
        if (samplesPerTick < 1) {
            // No tick can complete: the rest of the buffer stays silent.
            clearBlocks(*MACHINES, loadRelaxed(h.POSINBUF), left);
            break;
        }
        std::int32_t n = std::min(left, vn_render::BLOCK_FRAMES);
        const std::int32_t posInTick = loadRelaxed(h.POSINTICK);
        if (posInTick > samplesPerTick)
            n = 0;
        else if (std::int64_t{posInTick} + n > samplesPerTick)
            n = samplesPerTick - posInTick;
        if (n > 0)
            renderAtomicSamples(static_cast<std::uint16_t>(n));
        if (loadRelaxed(h.POSINTICK) >= samplesPerTick) {
            if (loadRelaxed(h.PLAYING))
                gotoTick(static_cast<std::uint32_t>(loadRelaxed(h.TICKPOS)) + 1);
            else
                storeRelaxed(h.POSINTICK, 0);
        }
        left -= n;
    }

    std::int64_t span = stamp - loadRelaxed(OLDSTAMP);
    if (span == 0)
        span = 1;
    CPULOAD.store(static_cast<float>(vn_utils::timeGetMilliseconds() - stamp) / static_cast<float>(span),
                  std::memory_order_relaxed);
    storeRelaxed(OLDSTAMP, stamp);
}

void Tvn_song::renderAtomicSamples(std::uint16_t frames) {
    tvn_hostInfo& h = HOSTINFO;
    const std::int32_t posInBuf = loadRelaxed(h.POSINBUF);
    const std::int32_t n = frames;
    // Sockets take at most one block; the block must lie inside the output buffers.
    if (n > vn_render::BLOCK_FRAMES || posInBuf < 0 || posInBuf + n > vn_render::MAX_FRAMES) {
        char text[96];
        std::snprintf(text, sizeof text, "Tvn_song.renderAtomic: %d frames at %d do not fit the buffer", n,
                      posInBuf);
        vn_utils::putFromAnyThread(99, text);
        return;
    }
    Tvn_machines& machines = *MACHINES;
    const std::int32_t count = machineCount(machines);
    const bool playing = loadRelaxed(h.PLAYING);
    const bool metronome = loadRelaxed(h.METRONOME) > 0;

    for (std::int32_t i = 0; i < count; ++i) {
        Tvn_machine* machine = machines.ITEM[static_cast<std::size_t>(i)].get();
        if (!machine)
            continue;
        machine->renderInput(n, nullptr, 0.0f, 0.0f);
        float* block = blockOf(*machine, posInBuf);
        clearBlock(block, n);
        if (playing && machine->TYP == MT_MASTER && metronome)
            writeMetronome(*this, block, n);
    }

    // Each machine's time runs from the end of the one before.
    std::int64_t start = vn_utils::timeGetMilliseconds();
    for (const auto& node : RENDERTREE) {
        if (!node) {
            vn_utils::putFromAnyThread(66, "Tvn_song.renderAtomic: renderTree[a]=nil");
            return;
        }
        Tvn_machine* machine = machineAt(machines, node->RENDER);
        if (!machine) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "ERROR in renderAtomic: renderTree references machine out-of-bounds: [%d] / [%d]",
                          node->RENDER, static_cast<int>(machines.NUM));
            vn_utils::putFromAnyThread(66, text);
            return;
        }
        float* block = blockOf(*machine, posInBuf);
        if (!machine->MUTED.load(std::memory_order_relaxed))
            machine->renderOutput(n, block);
        // A block with NaN or infinite samples would ruin the state of the
        // machines it feeds for good: it is silenced.
        BlockScan scan = scanBlock(block, n);
        if (scan.largest >= INFINITY_BITS) {
            clearBlock(block, n);
            machine->reportNonFinite();
            scan.meterPeak = 0;
        }
        if (n > 2)
            meter(*machine, std::bit_cast<float>(scan.meterPeak));

        for (const Tvn_renderTree_node_out& out : node->DISPATCH) {
            Tvn_machine* target = machineAt(machines, out.MACHINE);
            const Tvn_connections* connections = target ? target->CONS.get() : nullptr;
            if (!connections || out.CON < 0 || out.CON >= connections->NUM ||
                out.CON >= static_cast<std::int32_t>(connections->ITEM.size())) {
                vn_utils::putFromAnyThread(66, "Invalid machine index in rendertree!");
                continue;
            }
            const Tvn_connection& connection = *connections->ITEM[static_cast<std::size_t>(out.CON)];
            if (connection.TYP != 0)
                continue;
            const float amplitude = connection.MULT.load(std::memory_order_relaxed);
            const float pan = connection.POS.load(std::memory_order_relaxed);
            if (target->TYP == MT_MASTER) {
                mixIntoMaster(block, blockOf(*target, posInBuf), n, amplitude, pan);
            } else {
                target->renderInput(n, block, amplitude, pan);
            }
        }
        const std::int64_t end = vn_utils::timeGetMilliseconds();
        machine->CPUTIME.store(static_cast<float>(end - start), std::memory_order_relaxed);
        start = end;
    }

    storeRelaxed(h.POSINTICK, loadRelaxed(h.POSINTICK) + n);
    storeRelaxed(h.POSINBUF, posInBuf + n);
}

// ---- Realtime-tick log ----

void Tvn_song::addRealtimeTick() {
    std::lock_guard lock(songLock);
    tvn_hostInfo& h = HOSTINFO;
    const std::int32_t samplesPerSec = loadRelaxed(h.SAMPLESPERSEC);
    const std::int32_t posInBuf = loadRelaxed(h.POSINBUF);
    tvn_realtime_tick entry;
    entry.TIME =
        loadRelaxed(AUDIOSTAMP) + (samplesPerSec > 0 ? std::int64_t{posInBuf} * 1000 / samplesPerSec : 0);
    entry.POSINBUF = posInBuf;
    entry.TICK = static_cast<std::uint32_t>(loadRelaxed(h.TICKPOS));
    const Tvn_machine* output = outputMachine(*this);
    entry.VU = output ? output->VU.load(std::memory_order_relaxed) : 0.0f;
    RTTICK.add(entry, loadRelaxed(STAMP));
}

tvn_realtime_tick Tvn_song::getRealtimeTick(std::int64_t time) {
    tvn_realtime_tick result;
    if (RTTICK.find(time, result))
        return result;
    const std::size_t length = RTTICK.size();
    if (length == 0) {
        vn_utils::put(0, "Tvn_song.getRealtimeTick(): no matching realtime tick found (len=" +
                             std::to_string(length) + ") - creating empty one");
        addRealtimeTick();
        vn_utils::put(0, "Tvn_song.getRealtimeTick(): empty one created.");
    }
    RTTICK.read(0, result);
    return result;
}

tvn_realtime_tick Tvn_song::getRealtimeTickNow() {
    return getRealtimeTick(vn_utils::timeGetMilliseconds());
}

// ---- Audio callback ----

void vn_render::setProgramSong(Tvn_song* song) {
    // The driver's thread logs through the ring from now on.
    if (song)
        vn_utils::startLogThread();
    currentSong.store(song, std::memory_order_seq_cst);
    // A callback that began before the store may still use the previous song.
    while (callbacksRunning.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    if (!song)
        lastCallback.store(NO_CALLBACK, std::memory_order_relaxed);
    // The lines of the song that goes come out before anything logged after.
    vn_utils::flushLog();
}

#if defined(__SSE__)
// MXCSR: bit 15 flush-to-zero, bit 6 denormals-are-zero.
vn_render::FlushDenormals::FlushDenormals() noexcept : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | 0x8040u);
}

vn_render::FlushDenormals::~FlushDenormals() {
    _mm_setcsr(saved_);
}
#else
vn_render::FlushDenormals::FlushDenormals() noexcept = default;
vn_render::FlushDenormals::~FlushDenormals() = default;
#endif

void vn_render::waitForBuffer(Tvn_song& song) {
    const Tvn_songLock lock(song);
    vn_param_queue::applyPending(song);
}

bool vn_render::driverCallsBack(const Tvn_song& song) {
    const std::int64_t last = lastCallback.load(std::memory_order_relaxed);
    if (last == NO_CALLBACK)
        return false;
    const std::int64_t period = std::max(framesDuration(song, loadRelaxed(song.HOSTINFO.BUFFERSIZE)),
                                         callbackPeriod.load(std::memory_order_relaxed));
    return vn_utils::timeGetMilliseconds() - last <= 2 * period + CALLBACK_MARGIN;
}

Tvn_song* vn_render::programSong() {
    return currentSong.load(std::memory_order_acquire);
}

vn_render::RenderOff::RenderOff(Tvn_song* song, bool stopPlaying, bool onSuccessOnly)
    : song_(song), stopPlaying_(stopPlaying), onSuccessOnly_(onSuccessOnly),
      exceptions_(std::uncaught_exceptions()) {
    if (!song_)
        return;
    tvn_hostInfo& h = song_->HOSTINFO;
    render_ = loadRelaxed(h.RENDER);
    playing_ = loadRelaxed(h.PLAYING);
    storeRelaxed(h.RENDER, false);
    if (stopPlaying_)
        storeRelaxed(h.PLAYING, false);
    // The values the driver's thread has not taken yet come before the change.
    vn_param_queue::applyWaiting(*song_);
}

vn_render::RenderOff::~RenderOff() {
    if (!song_ || (onSuccessOnly_ && std::uncaught_exceptions() > exceptions_))
        return;
    // Playing first: rendering resumes in the state it left.
    tvn_hostInfo& h = song_->HOSTINFO;
    if (stopPlaying_)
        storeRelaxed(h.PLAYING, playing_);
    storeRelaxed(h.RENDER, render_);
}

bool audiodriver_callback(TstaticFloatBuffer* buffer, std::int32_t& samples) {
    CallbackScope scope;
    const vn_utils::RealtimeScope realtime;
    const vn_render::FlushDenormals denormals;
    Tvn_song* song = currentSong.load(std::memory_order_seq_cst);
    if (!song || !buffer)
        return false;
    const std::int32_t frames = std::clamp(samples, 0, vn_render::MAX_FRAMES);
    noteCallback(*song, frames);
    try {
        if (!loadRelaxed(song->HOSTINFO.RENDER)) {
            writeSilence(*buffer, frames);
            return true;
        }
        std::unique_lock lock(song->songLock, std::try_to_lock);
        // The flag again under the lock: once waitForBuffer returns, no buffer
        // of a song switched off starts (see RenderOff).
        if (!lock.owns_lock() || !loadRelaxed(song->HOSTINFO.RENDER)) {
            writeSilence(*buffer, frames);
            return true;
        }
        song->renderOneBuffer(static_cast<std::uint16_t>(frames));
        if (const Tvn_machine* output = outputMachine(*song))
            std::copy_n(output->BUFOUT->data(), 2 * static_cast<std::size_t>(frames), buffer->data());
        else
            writeSilence(*buffer, frames);
        return true;
    } catch (const std::exception& error) {
        // Only a hosted machine's own exception gets here.
        char name[160];
        vn_errors::writeClassName(error, name, sizeof name);
        char text[512];
        std::snprintf(text, sizeof text, "audiodriver_callback: EXCEPTION message=[%.300s], class=[%.150s]",
                      error.what(), name);
        vn_utils::putFromAnyThread(99, text);
    } catch (...) {
        vn_utils::putFromAnyThread(99, "audiodriver_callback: EXCEPTION of an unknown class");
    }
    writeSilence(*buffer, frames);
    return true;
}

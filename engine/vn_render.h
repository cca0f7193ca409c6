// The audio drivers' way into the engine: the callback that renders one driver
// buffer of the program's song. The render loop itself is Tvn_song's
// renderOneBuffer and renderAtomicSamples (vn_render.cpp).
//
// The real-time boundary. These run on the audio driver's thread:
//   audiodriver_callback, Tvn_song::renderOneBuffer, renderAtomicSamples,
//   gotoTick and the tick steps it calls (machine ticks, pattern values,
//   addRealtimeTick), the mix and meter loops, the song's tick hooks
//   (onMasterTick, onMasterChange) and every hosted machine's tick and work.
// On that thread:
//   - no allocation (buffers are sized before rendering starts);
//   - no blocking lock: the song's lock is taken with try_lock only, and a busy
//     lock renders silence;
//   - no I/O but the log ring: vn_utils::put below level 66 and
//     vn_utils::printOut go into the ring (RealtimeScope), which the logging
//     thread writes out; level 66 and above wait for the user by design;
//   - flush-to-zero and denormals-are-zero are on (FlushDenormals).
#pragma once

#include "vn_types.h"

#include <cstdint>

class Tvn_song;

// buffer: the driver's buffer; samples: the number of stereo frames wanted.
// Drivers ignore the result.
using Taudiodriver_callback = bool (*)(TstaticFloatBuffer* buffer, std::int32_t& samples);

namespace vn_render {

// Most frames one buffer holds, and most frames one block renders.
inline constexpr std::int32_t MAX_FRAMES = STATICBUFFERSIZE / 2;
inline constexpr std::int32_t BLOCK_FRAMES = 256;

// The song that audiodriver_callback renders; nullptr while the program has
// none. Returns once no callback still works on the song set before, so that
// the caller may then destroy it. Never call it from the driver's thread.
void setProgramSong(Tvn_song* song);
Tvn_song* programSong();

// Switches the song's rendering off (and its playing, when asked) for the
// guard's lifetime; both come back as they were on every way out, or, with
// onSuccessOnly, only when the scope is not left by an exception (a handler
// that fails keeps the state it reached). The driver's thread renders silence
// meanwhile; the parameter values that waited for it are applied at once. A
// null song does nothing.
class RenderOff {
public:
    explicit RenderOff(Tvn_song* song, bool stopPlaying = false, bool onSuccessOnly = false);
    ~RenderOff();
    RenderOff(const RenderOff&) = delete;
    RenderOff& operator=(const RenderOff&) = delete;

private:
    Tvn_song* song_;
    bool stopPlaying_;
    bool onSuccessOnly_;
    int exceptions_;
    bool render_ = false;
    bool playing_ = false;
};

// Returns once no buffer of the song is being rendered, with the parameter
// values that waited for one applied. With its render flag off (RenderOff), no
// buffer starts after: the caller may then call into the song's machines
// without holding the lock, e.g. while a machine's own dialog is open.
void waitForBuffer(Tvn_song& song);

// Whether the driver calls back: its last callback began no longer ago than
// two of its periods and a margin. The period is the time between its last two
// callbacks (unless longer than the longest buffer), and at least the frames the
// last one asked for and the song's buffer. Before the first callback, after
// setProgramSong(nullptr), and once a driver is closed or stalls, it does not.
bool driverCallsBack(const Tvn_song& song);

// Flush-to-zero and denormals-are-zero for the scope's lifetime; the thread's
// previous mode comes back after. Every thread that renders runs with them, so
// that a hosted machine's denormal tail costs no more than other numbers.
class FlushDenormals {
public:
    FlushDenormals() noexcept;
    ~FlushDenormals();
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned int saved_ = 0;
};

} // namespace vn_render

// Renders samples frames (at most 16384) of the program's song and copies the
// output of the last machine of the render order into buffer. Silence when the
// song does not render, when its lock is busy (it never waits), when there is
// nothing to copy or when rendering fails. Without a song the buffer is left
// alone and the result is false.
bool audiodriver_callback(TstaticFloatBuffer* buffer, std::int32_t& samples);

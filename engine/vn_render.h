// The audio drivers' way into the engine: the callback that renders one driver
// buffer of the program's song. The render loop itself is Tvn_song's
// renderOneBuffer and renderAtomicSamples (vn_render.cpp).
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
// meanwhile. A null song does nothing.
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

} // namespace vn_render

// Renders samples frames (at most 16384) of the program's song and copies the
// output of the last machine of the render order into buffer. Silence when the
// song does not render, when its lock is busy (it never waits), when there is
// nothing to copy or when rendering fails. Without a song the buffer is left
// alone and the result is false.
bool audiodriver_callback(TstaticFloatBuffer* buffer, std::int32_t& samples);

// The song's loop rendered offline into a 16-bit stereo WAV file
// (Tvn_song::asWAV): the tick stepping and render loop of playback, driven
// buffer by buffer on the caller's thread, faster than real time.
#pragma once

#include <cstdint>

namespace vn_wavrender {

// Frames per buffer when no driver ever set a buffer size.
inline constexpr std::int32_t DEFAULT_BUFFER_FRAMES = 4096;
// Most frames per buffer: what one output buffer holds.
inline constexpr std::int32_t MAX_BUFFER_FRAMES = 16384;

} // namespace vn_wavrender

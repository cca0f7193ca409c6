// dsplib: the host's DSP library, a shared library (libdsplib.so) that machines
// and the socket plug-in link by name. Buffers hold single-precision samples on
// the 16-bit scale; n counts samples of the output unless said otherwise.
#pragma once

#include <cstdint>

#define DSPLIB_API __attribute__((visibility("default")))

// Sets the sample rate (frames per second) that the library reports.
DSPLIB_API void DSP_Init(int const samplerate);
// The rate of the last DSP_Init, 44100 before any.
DSPLIB_API int DSP_GetSampleRate();

// pout[i] = 0.
DSPLIB_API void DSP_Zero(float* pout, std::uint32_t const n);
// pout[i] = pin[i], or pin[i] * a.
DSPLIB_API void DSP_Copy(float* pout, float const* pin, std::uint32_t const n);
DSPLIB_API void DSP_Copy(float* pout, float const* pin, std::uint32_t const n, float const a);
// pout[i] += pin[i], or pin[i] * a.
DSPLIB_API void DSP_Add(float* pout, float const* pin, std::uint32_t const n);
DSPLIB_API void DSP_Add(float* pout, float const* pin, std::uint32_t const n, float const a);
// pout[i] *= a.
DSPLIB_API void DSP_Amp(float* pout, std::uint32_t const n, float const a);
// Mono to stereo, n frames: pout[2i] = pout[2i+1] = pin[i] * a (or += for Add).
DSPLIB_API void DSP_CopyM2S(float* pout, float const* pin, std::uint32_t const n, float const a);
DSPLIB_API void DSP_AddM2S(float* pout, float const* pin, std::uint32_t const n, float const a);
// One channel of a stereo input into a mono output, n frames:
// pout[i] = pin[2i] * a (or += for Add); pass pin + 1 for the right channel.
DSPLIB_API void DSP_CopyS2MOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a);
DSPLIB_API void DSP_AddS2MOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a);

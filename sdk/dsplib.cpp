/*
 * Plain buffer arithmetic for mono and interleaved stereo floats, plus the library-wide sample
 * rate that the Butterworth set-up divides by. Each routine is a single loop with no allocation or
 * checks: pointers must be valid for the counts given, and n of zero touches nothing. Stereo
 * buffers alternate left and right, so n frames span 2n floats.
 */
#include "dsplib.h"

#include <atomic>

namespace {
// Atomic so the rate can be set and read from different threads without a data race; relaxed
// because nothing else is published with it. It holds 44100 until DSP_Init runs.
std::atomic<int> sampleRate{44100};
} // namespace

void DSP_Init(int const samplerate) {
    sampleRate.store(samplerate, std::memory_order_relaxed);
}

int DSP_GetSampleRate() {
    return sampleRate.load(std::memory_order_relaxed);
}

void DSP_Zero(float* pout, std::uint32_t const n) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] = 0.0f;
}

void DSP_Copy(float* pout, float const* pin, std::uint32_t const n) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] = pin[i];
}

void DSP_Copy(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] = pin[i] * a;
}

void DSP_Add(float* pout, float const* pin, std::uint32_t const n) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] += pin[i];
}

void DSP_Add(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] += pin[i] * a;
}

void DSP_Amp(float* pout, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] *= a;
}

// pout must hold 2n floats; each input sample goes to both the left and right slot of its frame.
void DSP_CopyM2S(float* pout, float const* pin, std::uint32_t const n) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[2 * i] = pout[2 * i + 1] = pin[i];
}

void DSP_CopyM2S(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[2 * i] = pout[2 * i + 1] = pin[i] * a;
}

void DSP_AddM2S(float* pout, float const* pin, std::uint32_t const n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        pout[2 * i] += pin[i];
        pout[2 * i + 1] += pin[i];
    }
}

void DSP_AddM2S(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const float sample = pin[i] * a;
        pout[2 * i] += sample;
        pout[2 * i + 1] += sample;
    }
}

// n stereo frames are 2n interleaved floats, so this is a plain add over twice the count.
void DSP_AddS2S(float* pout, float const* pin, std::uint32_t const n) {
    DSP_Add(pout, pin, 2 * n);
}

void DSP_AddS2S(float* pout, float const* pin, std::uint32_t const n, float const a) {
    DSP_Add(pout, pin, 2 * n, a);
}

// Only even indices are read and written, so the other channel of pout is left untouched.
void DSP_AddS2SOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[2 * i] += pin[2 * i] * a;
}

void DSP_CopyS2MOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] = pin[2 * i] * a;
}

void DSP_AddS2MOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a) {
    for (std::uint32_t i = 0; i < n; ++i)
        pout[i] += pin[2 * i] * a;
}

// dsplib: the host's DSP library, a shared library (libdsplib.so) that machines
// and the socket plug-in link by name. Buffers hold single-precision samples on
// the 16-bit scale; n counts samples of the output unless said otherwise.
#pragma once

#include "vn_workmode.h"

#include <cstdint>

#define DSPLIB_API __attribute__((visibility("default")))

typedef unsigned char byte;

// Sets the sample rate (frames per second) that the library works with.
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
// Mono to stereo, n frames: pout[2i] = pout[2i+1] = pin[i] (times a), or += for Add.
DSPLIB_API void DSP_CopyM2S(float* pout, float const* pin, std::uint32_t const n);
DSPLIB_API void DSP_CopyM2S(float* pout, float const* pin, std::uint32_t const n, float const a);
DSPLIB_API void DSP_AddM2S(float* pout, float const* pin, std::uint32_t const n);
DSPLIB_API void DSP_AddM2S(float* pout, float const* pin, std::uint32_t const n, float const a);
// Stereo into stereo, n frames: pout[j] += pin[j] (times a) for both channels.
DSPLIB_API void DSP_AddS2S(float* pout, float const* pin, std::uint32_t const n);
DSPLIB_API void DSP_AddS2S(float* pout, float const* pin, std::uint32_t const n, float const a);
// One channel of a stereo input into the same channel of a stereo output, n
// frames: pout[2i] += pin[2i] * a; pass pout + 1 and pin + 1 for the right one.
DSPLIB_API void DSP_AddS2SOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a);
// One channel of a stereo input into a mono output, n frames:
// pout[i] = pin[2i] * a (or += for Add); pass pin + 1 for the right channel.
DSPLIB_API void DSP_CopyS2MOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a);
DSPLIB_API void DSP_AddS2MOneChannel(float* pout, float const* pin, std::uint32_t const n, float const a);

// ---- Butterworth filters ----
//
// Second-order Butterworth sections by the bilinear transform. Frequencies are
// in Hz at the rate of DSP_Init and are kept inside (0, rate / 2).

class CBWState {
public:
    float a[5];  // a0, a1, a2 (input), b1, b2 (output): y = a0 x + a1 x1 + a2 x2 - b1 y1 - b2 y2
    float i[2];  // last two inputs (left, or the only channel)
    float o[2];  // last two outputs
    float ri[2]; // the right channel's, in stereo work
    float ro[2];
    int IdleCount; // samples of silent input the filter has rung out for
};

// Clears the filter's history (the coefficients stay).
DSPLIB_API void DSP_BW_Reset(CBWState& s);
// Low and high pass: -3 dB at f.
DSPLIB_API void DSP_BW_InitLowpass(CBWState& s, float const f);
DSPLIB_API void DSP_BW_InitHighpass(CBWState& s, float const f);
// Band pass (unity gain at f) and band reject (zero at f), bandwidth bw Hz.
DSPLIB_API void DSP_BW_InitBandpass(CBWState& s, float const f, float const bw);
DSPLIB_API void DSP_BW_InitBandreject(CBWState& s, float const f, float const bw);
// Filters numsamples mono samples (frames stereo frames for WorkStereo) in place.
// Without WM_READ in mode the input counts as silence and the filter rings out.
// The result is false when the output is silent.
DSPLIB_API bool DSP_BW_Work(CBWState& s, float* psamples, int numsamples, int const mode);
DSPLIB_API bool DSP_BW_WorkStereo(CBWState& s, float* psamples, int numsamples, int const mode);

// ---- Resampler ----
//
// Plays a sample (a wave level) at any speed into an output buffer.

// Interpolation between source samples.
#define RSI_NONE 0   // the sample at or before the position
#define RSI_LINEAR 1 // straight line between the two neighbours
#define RSI_SPLINE 2 // cubic through the four nearest samples (Catmull-Rom)

// Amplitude modes.
#define RSA_ONE 0         // amplitude 1
#define RSA_CONSTANT 1    // State.Amp
#define RSA_LINEAR_INTP 2 // State.Amp moving by State.AmpStep per output sample until State.AmpTarget

// Step modes.
#define RSS_ONE 0      // step 1: one source frame per output frame
#define RSS_CONSTANT 1 // the state's step (CResamplerState::Start and SetStep)

// Flags.
#define RSF_ADD 1   // add into the output (else the output is overwritten)
#define RSF_FLOAT 2 // float samples (16-bit integers otherwise)

// A step in source frames as 32.32 fixed point, held within 0..65536.
inline void splitResamplerStep(double step, int& whole, std::uint32_t& fraction) {
    if (!(step > 0.0))
        step = 0.0;
    if (step > 65536.0)
        step = 65536.0;
    whole = static_cast<int>(step);
    fraction = static_cast<std::uint32_t>((step - whole) * 4294967296.0);
}

// The sample being played; owned by the caller.
class CResamplerParams {
public:
    void const* Samples = nullptr; // mono frames of short (or float with RSF_FLOAT)
    int numSamples = 0;            // frames
    int LoopBegin = -1;            // frame the loop returns to at the end; -1 plays once
    int Flags = 0;                 // RSF_...
    int Interpolation = RSI_LINEAR;
    int AmpMode = RSA_ONE;
    int StepMode = RSS_ONE;
};

// Where playback is: the position and step in source frames (32.32 fixed point)
// and the amplitude.
class CResamplerState {
public:
    // Starts playing from frame position with step source frames per output frame.
    void Start(int position, double step) {
        PosInt = position;
        PosFrac = 0;
        SetStep(step);
        Active = true;
    }
    void SetStep(double step) { splitResamplerStep(step, StepInt, StepFrac); }

    bool Active = false;
    int PosInt = 0;
    std::uint32_t PosFrac = 0;
    int StepInt = 1;
    std::uint32_t StepFrac = 0;
    float Amp = 1.0f;
    float AmpTarget = 1.0f;
    float AmpStep = 0.0f;
};

// Plays numsamples output samples of the sample into psamples and advances the
// state: added to what is there with RSF_ADD, else written over it, silence
// included where nothing plays. At the end of a sample without a loop the state
// turns inactive. The result is false when nothing was played.
DSPLIB_API bool DSP_Resample(float* psamples, int numsamples, CResamplerState& state,
                             CResamplerParams const& params);

// dsplib's Butterworth sections: bilinear-transform coefficients and the
// direct-form filter run over mono or interleaved stereo samples.
#include "MachineInterface.h"
#include "dsplib.h"

#include <algorithm>
#include <cmath>

namespace {

// Output below this (on the 16-bit scale) counts as silence.
constexpr float SILENT = 1.0f / 32768.0f;
// Silent input samples after which a quiet filter stops working.
constexpr int IDLE_SAMPLES = 256;

// Kept at least 1 so normalised never divides by zero when DSP_Init was given zero or a negative
// rate.
double rate() {
    return std::max(DSP_GetSampleRate(), 1);
}

// f kept inside (0, rate / 2), as a fraction of the rate.
double normalised(float f) {
    // The clamp keeps tan(PI * x) finite and nonzero, so the cotangents in the low and band pass
    // set-up stay finite: at 44100 Hz a request for 22050 Hz becomes 0.4999, and a NaN or infinite
    // f becomes 1e-6.
    const double limit = 0.4999;
    double x = std::isfinite(f) ? f / rate() : 0.0;
    return std::clamp(x, 1e-6, limit);
}

void setCoefficients(CBWState& s, double a0, double a1, double a2, double b1, double b2) {
    s.a[0] = static_cast<float>(a0);
    s.a[1] = static_cast<float>(a1);
    s.a[2] = static_cast<float>(a2);
    s.a[3] = static_cast<float>(b1);
    s.a[4] = static_cast<float>(b2);
}

// One channel: x and y hold the last two inputs and outputs. The peak output.
float filter(CBWState const& s, float* x, float* y, float* samples, int n, int stride, bool read) {
    const float a0 = s.a[0], a1 = s.a[1], a2 = s.a[2], b1 = s.a[3], b2 = s.a[4];
    // History is copied into locals and stored back after the loop, so x and y hold the last two
    // inputs and outputs when the call ends.
    float x1 = x[0], x2 = x[1], y1 = y[0], y2 = y[1];
    float peak = 0.0f;
    for (int k = 0; k < n; ++k) {
        float& sample = samples[k * stride];
        const float in = read ? sample : 0.0f;
        float out = a0 * in + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
        // Values this small are flushed to zero so a ringing-out tail does not decay into
        // denormals.
        if (std::fabs(out) < 1e-20f)
            out = 0.0f;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        sample = out;
        peak = std::max(peak, std::fabs(out));
    }
    x[0] = x1;
    x[1] = x2;
    y[0] = y1;
    y[1] = y2;
    return peak;
}

bool work(CBWState& s, float* samples, int n, int mode, bool stereo) {
    if (!samples || n <= 0)
        return false;
    const bool read = (mode & WM_READ) != 0;
    // With no input, a filter already idle for IDLE_SAMPLES returns at once and leaves the buffer
    // as it is; otherwise the silent samples are counted and the filter keeps ringing out. Reading
    // input restarts the count.
    if (!read) {
        if (s.IdleCount >= IDLE_SAMPLES)
            return false;
        s.IdleCount += n;
    } else {
        s.IdleCount = 0;
    }
    float peak = filter(s, s.i, s.o, samples, n, stereo ? 2 : 1, read);
    if (stereo)
        peak = std::max(peak, filter(s, s.ri, s.ro, samples + 1, n, 2, read));
    // Once the ring-out is inaudible the count is set to its limit, so the next unread call skips
    // filtering. With input read the result is true whatever the peak.
    if (!read && peak < SILENT) {
        s.IdleCount = IDLE_SAMPLES;
        return false;
    }
    return read || peak >= SILENT;
}

} // namespace

void DSP_BW_Reset(CBWState& s) {
    s.i[0] = s.i[1] = s.o[0] = s.o[1] = 0.0f;
    s.ri[0] = s.ri[1] = s.ro[0] = s.ro[1] = 0.0f;
    s.IdleCount = 0;
}

void DSP_BW_InitLowpass(CBWState& s, float const f) {
    const double c = 1.0 / std::tan(PI * normalised(f));
    // Worked value: at f = rate / 4, c = 1, so a0 ≈ 0.293, a1 ≈ 0.586, a2 ≈ 0.293, b1 = 0 and b2 ≈
    // 0.172.
    const double a0 = 1.0 / (1.0 + std::sqrt(2.0) * c + c * c);
    setCoefficients(s, a0, 2.0 * a0, a0, 2.0 * (1.0 - c * c) * a0, (1.0 - std::sqrt(2.0) * c + c * c) * a0);
}

void DSP_BW_InitHighpass(CBWState& s, float const f) {
    const double c = std::tan(PI * normalised(f));
    const double a0 = 1.0 / (1.0 + std::sqrt(2.0) * c + c * c);
    setCoefficients(s, a0, -2.0 * a0, a0, 2.0 * (c * c - 1.0) * a0, (1.0 - std::sqrt(2.0) * c + c * c) * a0);
}

void DSP_BW_InitBandpass(CBWState& s, float const f, float const bw) {
    // c is the cotangent of the bandwidth and d twice the cosine of the centre, both taken on the
    // clamped fraction of the rate.
    const double c = 1.0 / std::tan(PI * normalised(bw));
    const double d = 2.0 * std::cos(2.0 * PI * normalised(f));
    const double a0 = 1.0 / (1.0 + c);
    setCoefficients(s, a0, 0.0, -a0, -c * d * a0, (c - 1.0) * a0);
}

void DSP_BW_InitBandreject(CBWState& s, float const f, float const bw) {
    const double c = std::tan(PI * normalised(bw));
    const double d = 2.0 * std::cos(2.0 * PI * normalised(f));
    const double a0 = 1.0 / (1.0 + c);
    setCoefficients(s, a0, -d * a0, a0, -d * a0, (1.0 - c) * a0);
}

bool DSP_BW_Work(CBWState& s, float* psamples, int numsamples, int const mode) {
    return work(s, psamples, numsamples, mode, false);
}

bool DSP_BW_WorkStereo(CBWState& s, float* psamples, int numsamples, int const mode) {
    return work(s, psamples, numsamples, mode, true);
}

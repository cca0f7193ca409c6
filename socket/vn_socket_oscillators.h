// The oscillator tables that machines read through GetOscillatorTable: six
// waveforms of 4096 signed 16-bit samples. Level k of a table holds one period
// of 2048 >> k samples starting at sample 4096 - (4096 >> k); sample 4095
// belongs to no level.
#pragma once

#include <cstdint>

namespace vn_socket_oscillators {

inline constexpr int WAVEFORMS = 6;
inline constexpr int TABLE_SAMPLES = 4096;
inline constexpr int LEVELS = 12;

// The start of waveform's table (0 sine, 1 sawtooth, 2 pulse, 3 triangle,
// 4 noise, 5 a sawtooth of the 303 kind), or nullptr outside 0..5. The tables
// are built on the first call.
const std::int16_t* table(int waveform);

} // namespace vn_socket_oscillators

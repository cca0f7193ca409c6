// Constants and tables shared by the engine, the file formats and the views.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Constants of the machine interface.
inline constexpr int MAXPARAMS = 64;
inline constexpr int MAXATTRIBS = 64;

inline constexpr std::uint8_t MT_MASTER = 0;
inline constexpr std::uint8_t MT_GENERATOR = 1;
inline constexpr std::uint8_t MT_EFFECT = 2;

inline constexpr int NOTE_NO = 0;
inline constexpr int NOTE_OFF = 255;
inline constexpr int NOTE_MIN = 1;
inline constexpr int NOTE_MAX = 156;
inline constexpr int SWITCH_OFF = 0;
inline constexpr int SWITCH_ON = 1;
inline constexpr int SWITCH_NO = 255;
inline constexpr int WAVE_MIN = 1;
inline constexpr int WAVE_MAX = 200;
inline constexpr int WAVE_NO = 0;

inline constexpr int MPF_WAVE = 1;
inline constexpr int MPF_STATE = 2;
inline constexpr int MPF_TICK_ON_EDIT = 4;

inline constexpr int MIF_MONO_TO_STEREO = 1;
inline constexpr int MIF_PLAYS_WAVES = 2;
inline constexpr int MIF_USES_LIB_INTERFACE = 4;
inline constexpr int MIF_USES_INSTRUMENTS = 8;
inline constexpr int MIF_DOES_INPUT_MIXING = 16;
inline constexpr int MIF_NO_OUTPUT = 32;
inline constexpr int MIF_CONTROL_MACHINE = 64;
inline constexpr int MIF_INTERNAL_AUX = 128;

inline constexpr int WM_NOIO = 0;
inline constexpr int WM_READ = 1;
inline constexpr int WM_WRITE = 2;
inline constexpr int WM_READWRITE = 3;

inline constexpr int SF_PLAYING = 1;
inline constexpr int SF_RECORDING = 2;

inline constexpr int WF_LOOP = 1;
inline constexpr int WF_DONTSAVE = 2;
inline constexpr int WF_FLOAT = 4;
inline constexpr int WF_STEREO = 8;
inline constexpr int WF_BIDIRECT = 16;
inline constexpr int WF_ENVELOPES = 128;

// Parameter types (tvn_param_info::TYP).
inline constexpr std::uint8_t PT_NOTE = 0;
inline constexpr std::uint8_t PT_SWITCH = 1;
inline constexpr std::uint8_t PT_BYTE = 2;
inline constexpr std::uint8_t PT_WORD = 3;

// Note names for the semitone values 0..15.
inline const std::array<std::string, 16> NOTETXT_US = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-",
                                                       "G#", "A-", "A#", "B-", "1-", "2-", "3-", "4-"};
inline const std::array<std::string, 4> TYPENAME = {"note", "switch", "byte", "word"};
// Group 3 (attributes) has no name.
inline const std::array<std::string, 3> GROUPNAME = {"cons", "globals", "voices"};
// Bytes per value of a note, switch, byte, word parameter in a BMX file.
inline constexpr std::array<std::uint8_t, 4> TYPESIZE = {1, 1, 1, 2};

// Sample buffers.
inline constexpr int STATICBUFFERSIZE = 32768;
using TstaticBuffer = std::array<std::int16_t, STATICBUFFERSIZE>;
using TvariableBuffer = std::vector<std::int16_t>;
// Interleaved stereo floats, full scale 32768: 16384 frames.
using TstaticFloatBuffer = std::array<float, STATICBUFFERSIZE>;

// The song's wave records, shared with the socket plug-in: the socket hands a
// hosted machine a wave's info and levels by pointer, so the engine's
// Tvn_wave_info and Tvn_wave_level are the machine interface's CWaveInfo and
// CWaveLevel. The engine owns every record and the memory they point at
// (engine/vn_wavetable.h); the socket only reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// Each field also has the machine interface's name, so that machines written
// against it compile unchanged. They are classes, as machines may declare them.
class CWaveInfo {
public:
    union {
        std::int32_t FLAGS; // WF_* bits
        std::int32_t Flags;
    };
    union {
        float VOLUME; // 1.0 = full
        float Volume;
    };
};

using Tvn_wave_info = CWaveInfo;

// One pitch level of a wave.
class CWaveLevel {
public:
    union {
        std::int32_t SAMPLES; // frames
        std::int32_t numSamples;
    };
    union {
        std::int16_t* DATA; // SAMPLES samples, or SAMPLES interleaved stereo frames
        short* pSamples;
    };
    union {
        std::int32_t ROOTNOTE;
        std::int32_t RootNote;
    };
    union {
        std::int32_t SAMPLESPERSEC;
        std::int32_t SamplesPerSec;
    };
    union {
        std::int32_t LOOPSTART;
        std::int32_t LoopStart;
    };
    union {
        std::int32_t LOOPEND;
        std::int32_t LoopEnd;
    };
};

using Tvn_wave_level = CWaveLevel;

struct Tvn_wave_envelope_point {
    std::uint16_t X;
    std::uint16_t Y;
    std::uint8_t FLAGS;
};

struct Tvn_wave_envelope {
    std::uint16_t ATTACK;
    std::uint16_t DECAY;
    std::uint16_t SUSTAIN;
    std::uint16_t RELEASE;
    std::uint8_t ADSRSUBDIV;
    std::uint8_t ADSRFLAGS;
    std::int32_t POINTCOUNT;
    Tvn_wave_envelope_point** POINT; // POINTCOUNT entries
};

// One wave of the wavetable.
struct Tvn_wavetable_item {
    char* FILENAME;   // zero-terminated; empty for a generated wave
    char* SAMPLENAME; // zero-terminated
    Tvn_wave_info* INFO;
    std::int32_t ENVELOPECOUNT;
    Tvn_wave_envelope** ENVELOPE; // ENVELOPECOUNT entries
    std::int32_t LEVELCOUNT;
    Tvn_wave_level** LEVEL; // LEVELCOUNT entries, level 0 first
    bool STEREO;            // the level data hold interleaved stereo frames
    bool ENVELOPE_DISABLED;
};

// The level of a wave, or null for a missing wave or a level beyond its levels.
inline Tvn_wave_level* waveLevel(const Tvn_wavetable_item* item, std::int32_t level) {
    if (item == nullptr || item->LEVEL == nullptr || level < 0 || level >= item->LEVELCOUNT)
        return nullptr;
    return item->LEVEL[level];
}

// CWaveInfo: int Flags; float Volume.
static_assert(sizeof(Tvn_wave_info) == 8);
static_assert(offsetof(Tvn_wave_info, FLAGS) == 0);
static_assert(offsetof(Tvn_wave_info, VOLUME) == 4);

// CWaveLevel on x86-64: int numSamples; short* pSamples; int RootNote;
// int SamplesPerSec; int LoopStart; int LoopEnd.
static_assert(sizeof(void*) == 8);
static_assert(sizeof(Tvn_wave_level) == 32);
static_assert(offsetof(Tvn_wave_level, SAMPLES) == 0);
static_assert(offsetof(Tvn_wave_level, DATA) == 8);
static_assert(offsetof(Tvn_wave_level, ROOTNOTE) == 16);
static_assert(offsetof(Tvn_wave_level, SAMPLESPERSEC) == 20);
static_assert(offsetof(Tvn_wave_level, LOOPSTART) == 24);
static_assert(offsetof(Tvn_wave_level, LOOPEND) == 28);

// The song's tempo and transport record, shared with the socket plug-in and the
// hosted machines: its first six fields are read in place as the machines'
// master info, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tvn_wavetable_item;

struct tvn_hostInfo {
    std::int32_t BEATSPERMIN;    // 16..512, held by updateHostInfo
    std::int32_t TICKSPERBEAT;   // TICKSPERROW * ROWSPERBEAT
    std::int32_t SAMPLESPERSEC;  // frames per second
    std::int32_t SAMPLESPERTICK; // frames per tick
    std::int32_t POSINTICK;      // frames rendered in the current tick
    float TICKSPERSEC;           // SAMPLESPERSEC / SAMPLESPERTICK
    std::int32_t BEATSPERMEASURE;
    std::int32_t ROWSPERBEAT;
    std::int32_t TICKSPERROW;
    std::int32_t POSINBUF; // frames rendered in the current driver buffer
    std::int32_t TICKPOS;  // current tick, from 0
    std::int32_t TICKLOOPBEGIN;
    std::int32_t TICKLOOPEND;
    std::int32_t TICKEND;
    Tvn_wavetable_item** WAVE; // the wavetable's 201 slots
    std::uint16_t BUFFERSIZE;  // driver buffer in frames
    bool RECORDING;
    bool PLAYING;
    bool RENDER;
    std::uint8_t METRONOME; // 0 off, 1 sine clicks, 2 spoken samples
};

// The record is 70 bytes of fields (the struct adds tail padding to 72). Every
// field sits at its natural alignment, so instances aligned to 8 can be
// accessed with std::atomic_ref.
static_assert(offsetof(tvn_hostInfo, BEATSPERMIN) == 0);
static_assert(offsetof(tvn_hostInfo, TICKSPERBEAT) == 4);
static_assert(offsetof(tvn_hostInfo, SAMPLESPERSEC) == 8);
static_assert(offsetof(tvn_hostInfo, SAMPLESPERTICK) == 12);
static_assert(offsetof(tvn_hostInfo, POSINTICK) == 16);
static_assert(offsetof(tvn_hostInfo, TICKSPERSEC) == 20);
static_assert(offsetof(tvn_hostInfo, BEATSPERMEASURE) == 24);
static_assert(offsetof(tvn_hostInfo, ROWSPERBEAT) == 28);
static_assert(offsetof(tvn_hostInfo, TICKSPERROW) == 32);
static_assert(offsetof(tvn_hostInfo, POSINBUF) == 36);
static_assert(offsetof(tvn_hostInfo, TICKPOS) == 40);
static_assert(offsetof(tvn_hostInfo, TICKLOOPBEGIN) == 44);
static_assert(offsetof(tvn_hostInfo, TICKLOOPEND) == 48);
static_assert(offsetof(tvn_hostInfo, TICKEND) == 52);
static_assert(offsetof(tvn_hostInfo, WAVE) == 56);
static_assert(offsetof(tvn_hostInfo, BUFFERSIZE) == 64);
static_assert(offsetof(tvn_hostInfo, RECORDING) == 66);
static_assert(offsetof(tvn_hostInfo, PLAYING) == 67);
static_assert(offsetof(tvn_hostInfo, RENDER) == 68);
static_assert(offsetof(tvn_hostInfo, METRONOME) == 69);
static_assert(sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(void*) == 8);
static_assert(alignof(tvn_hostInfo) == 8);

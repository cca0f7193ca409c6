// The description records of the machine interface, shared by the machines,
// the socket plug-in and the engine: a hosted machine's description is handed
// from the machine library through the socket to the engine by pointer.
#pragma once

#include <cstddef>
#include <cstdint>

class CLibInterface;

// Parameter types.
enum CMPType : std::int32_t { pt_note = 0, pt_switch = 1, pt_byte = 2, pt_word = 3 };

struct CMachineParameter {
    CMPType Type;
    const char* Name;
    const char* Description;
    std::int32_t MinValue;
    std::int32_t MaxValue;
    std::int32_t NoValue;
    std::int32_t Flags;
    std::int32_t DefValue;
};

struct CMachineAttribute {
    const char* Name;
    std::int32_t MinValue;
    std::int32_t MaxValue;
    std::int32_t DefValue;
};

struct CMachineInfo {
    std::int32_t Type; // MT_MASTER, MT_GENERATOR, MT_EFFECT
    std::int32_t Version;
    std::int32_t Flags;
    std::int32_t minTracks;
    std::int32_t maxTracks;
    std::int32_t numGlobalParameters;
    std::int32_t numTrackParameters;
    const CMachineParameter** Parameters; // globals first, then track parameters
    std::int32_t numAttributes;
    const CMachineAttribute** Attributes;
    const char* Name;
    const char* ShortName;
    const char* Author;
    const char* Commands; // "\n"-separated command names
    CLibInterface* pLI;
};

static_assert(offsetof(CMachineParameter, Name) == 8 && sizeof(CMachineParameter) == 48);
static_assert(offsetof(CMachineInfo, Parameters) == 32 && offsetof(CMachineInfo, Name) == 56 &&
              sizeof(CMachineInfo) == 96);

// The engine's names for the same records.
using tMachInfo = CMachineInfo;
using pMachInfo = const CMachineInfo*;
using tvn_attribute_info = CMachineAttribute;

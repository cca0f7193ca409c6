// A machine of the song: the built-in master, or a generator or effect hosted
// by its own instance of the socket plug-in.
#pragma once

#include "vn_connection.h"
#include "vn_param.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_socket_api.h"
#include "vn_types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Tvn_song;

// The binding to the socket plug-in; all empty for the master.
struct tSocketAPI {
    void* DLLHANDLE = nullptr;
    void* INSTANCE = nullptr;
    tvn_hostInfo* VN_HOST_INFO = nullptr; // never written
    pMachInfo MACHINEINFO = nullptr;
    fSocketCreate CREATE = nullptr;
    fSocketDestroy DESTROY = nullptr;
    fSocketInit INIT = nullptr;
    fSocketInit2 INIT2 = nullptr;
    fSocketSave SAVE = nullptr;
    fSocketSetParam SETPARAM = nullptr;
    fSocketGetParam GETPARAM = nullptr;
    fSocketDescribeParam DESCRIBEPARAM = nullptr;
    fSocketSetInput SETINPUT = nullptr;
    fSocketGetOutput GETOUTPUT = nullptr;
    fSocketSetTime_before SETTIME_BEFORE = nullptr;
    fSocketSetTime_after SETTIME_AFTER = nullptr;
    fSocketSetNumVoices SETNUMVOICES = nullptr;
    fSocketCustom CUSTOM = nullptr;
    fSocketPing PING = nullptr;
    void* MACHDATA = nullptr;
    // Set only when init returned a description: a machine whose set-up stopped
    // gets no socket call and renders silence.
    bool READY = false;
};

class Tvn_machine {
public:
    std::uint8_t TYP = 0; // MT_MASTER, MT_GENERATOR, MT_EFFECT
    std::string NAME;
    std::unique_ptr<Tvn_sequences> SEQUENCES;
    std::unique_ptr<Tvn_patterns> PATTERNS;
    std::uint16_t VOICES = 0;
    std::unique_ptr<TstaticFloatBuffer> BUFOUT; // the output, zeroed at creation
    std::unique_ptr<Tvn_connections> CONS;
    std::array<std::unique_ptr<Tvn_paramDecls>, 4> PARAMDECLS; // every group exists, maybe empty
    tSocketAPI SOCKET;
    float X = 0, Y = 0;
    std::uint32_t COL = 0;
    std::int32_t MACHDATASIZE = 0;
    std::atomic<float> VU{0};
    std::atomic<float> CPUTIME{0};
    std::atomic<bool> MUTED{false};
    std::atomic<bool> NEEDTICK{false};
    // Set when the machine faulted in its work or input: it renders silence and
    // gets no audio call from then on.
    std::atomic<bool> BROKEN{false};
    Tvn_song* SONG;
    std::string FILENAME;

    // dllFullName: the machine library's path without its extension (socket
    // machines); ignored for the master apart from FILENAME. A library that is not
    // allowed is treated as missing: the machine is made without it.
    Tvn_machine(Tvn_song* parentSong, std::uint8_t new_typ, const std::string& dllFullName,
                std::uint32_t nMachDataSize, void* nMachData, bool libraryAllowed = true);
    Tvn_machine(const Tvn_machine&) = delete;
    Tvn_machine& operator=(const Tvn_machine&) = delete;
    virtual ~Tvn_machine();

    void setParam(std::uint8_t group, std::uint8_t voice, std::uint8_t index, std::int32_t value);
    // Globals and voices are read without the song's lock (the socket's last
    // values are atomic), so polling views never make the audio thread skip a buffer.
    std::int32_t getParam(std::uint8_t group, std::uint8_t voice, std::uint8_t index);
    // Sets the first parameter with this MIDI role to value, given in min..max.
    void setParamByRole(std::int32_t role, std::int32_t value, std::int32_t min, std::int32_t max);
    void recordRealtimeByRole(std::int32_t role, std::int32_t value, std::int32_t min, std::int32_t max);

    // Tick calls into the socket, each guarded against faults of the hosted machine.
    // A run of the same fault is reported once, with its repeat count.
    void gotoTick_before(std::uint32_t newTick);
    void gotoTick_after(std::uint32_t newTick);

    // The socket's audio calls inside the fault guard (render thread: no
    // allocation, no waiting). A fault breaks the machine and is reported once at
    // level 66 from the logging thread; a broken machine is not called again.
    void renderOutput(std::int32_t frames, float* output);
    void renderInput(std::int32_t frames, const float* samples, float amplitude, float pan);
    // Reports once, at level 66 as a fault, that the machine's output held NaN
    // or infinite samples (render thread: no allocation, no waiting).
    void reportNonFinite();
    // The socket's save inside the fault guard: the size of the machine's data
    // at *data; 0 when it faulted (which breaks it like a fault in its work).
    std::uint32_t saveData(void** data);

    // Holds the song's lock (for a structural change of this machine's lists);
    // empty when the machine has no song.
    std::unique_lock<std::recursive_mutex> lockSong() const;

    // The declaration of (group, index), or nullptr.
    const tvn_param_info* declaration(std::uint8_t group, std::uint8_t index) const;

private:
    std::unique_ptr<CMachineInfo> masterInfo_; // the master's own description
    // Per tick call (0 before, 1 after): the fault of the run of faults going on
    // (0 none) and its repeats.
    std::array<std::atomic<int>, 2> tickFault_{};
    std::array<std::atomic<std::uint32_t>, 2> tickRepeats_{};
    std::atomic<bool> nonFiniteReported_{false};
    void tickFaulted(int call, int fault);
    void tickSucceeded(int call);
    void breakMachine(int fault, const char* routine, const char* message);
    void setUpMaster();
    void setUpSocket(const std::string& dllFullName, std::uint32_t nMachDataSize, void* nMachData,
                     bool libraryAllowed);
    void assignRoles();
};

namespace vn_machine {
// The colour of a new machine (num = type * 256 + index), a Windows colour value.
std::uint32_t GetColor(std::int32_t num);
// The machine library path (without its extension) as it is found: dllFullName,
// or else, when only that exists, the same path with the file name in its UTF-8
// spelling (song files store names in Windows-1252). dllFullName when neither exists.
std::string libraryPathFound(const std::string& dllFullName);
// True when the library file, with every link on its way followed, lies inside
// the Gear folder (itself taken with its links followed). Every machine library
// is checked so before it is opened.
bool libraryInGear(const std::string& gearFolder, const std::string& library);
} // namespace vn_machine

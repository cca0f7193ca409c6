#include "vn_socket_callbacks.h"

#include "vn_socket_machine.h"
#include "vn_socket_mdk.h"
#include "vn_socket_oscillators.h"
#include "vn_socket_song.h"
#include "vn_socket_trace.h"

#include <atomic>
#include <cstring>

using vn_socket_trace::box;
using vn_socket_trace::print;

namespace {

constexpr const char* TITLE = "sock";
constexpr int HIGHEST_WAVE = 200;
constexpr int HIGHEST_NOTE = 156;

} // namespace

CMICallbacksInt::CMICallbacksInt(CMachine* owner, CSong* virtualSong) : machine(owner), song(virtualSong) {}

CMICallbacksInt::~CMICallbacksInt() = default;

// ---- Waves ----

namespace {

// The wavetable slot of wave number i (1-based), or nullptr.
const Tvn_wavetable_item* waveItem(const CSong* song, int i) {
    if (i < 1 || i > HIGHEST_WAVE || !song || !song->hostInfo)
        return nullptr;
    Tvn_wavetable_item** items = song->hostInfo->WAVE;
    return items ? items[i - 1] : nullptr;
}

} // namespace

CWaveInfo const* CMICallbacksInt::GetWave(int const i) {
    const Tvn_wavetable_item* item = waveItem(song, i);
    return item ? item->INFO : nullptr;
}

CWaveLevel const* CMICallbacksInt::GetWaveLevel(int const i, int const level) {
    if (i < 1 || i > HIGHEST_WAVE) {
        print("socket CMICallbacksInt::GetWaveLevel out of range!\n");
        return nullptr;
    }
    return waveLevel(waveItem(song, i), level);
}

CWaveLevel const* CMICallbacksInt::GetNearestWaveLevel(int const i, int const note) {
    if (i == -1 && note == -1) {
        // The development kit's hand-shake.
        helpers_.push_back(std::make_unique<CBuzzMDKHelper>());
        mdkHelper = helpers_.back().get();
        CMDKImplementation* implementation = mdkHelper;
        return reinterpret_cast<CWaveLevel const*>(implementation);
    }
    if (i < 1 || note < 1 || note > HIGHEST_NOTE)
        return nullptr;
    return GetWaveLevel(i, 0);
}

int CMICallbacksInt::GetFreeWave() {
    box("socket CMICallbacksInt::GetFreeWave", TITLE);
    return -1;
}

bool CMICallbacksInt::AllocateWave(int const i, int const size, char const* name) {
    box(vn_socket_trace::format("socket CMICallbacksInt::AllocateWave #[%d], size=[%d], name=[%s]\n", i, size,
                                name ? name : ""),
        TITLE);
    return false;
}

int CMICallbacksInt::GetEnvSize(int const, int const) {
    return 0;
}

bool CMICallbacksInt::GetEnvPoint(int const, int const, int const, word& x, word& y, int& flags) {
    x = 0;
    y = 16383;
    flags = 0;
    return true;
}

char const* CMICallbacksInt::GetWaveName(int const) {
    box("socket CMICallbacksInt::GetWaveName", TITLE);
    return nullptr;
}

void CMICallbacksInt::SetInternalWaveName(CMachine*, int const, char const*) {
    box("SetInternalWaveName", TITLE);
}

// ---- Host ----

void CMICallbacksInt::MessageBox(char const* txt) {
    box(txt ? txt : "", TITLE);
}

void CMICallbacksInt::Lock() {}

void CMICallbacksInt::Unlock() {}

int CMICallbacksInt::GetWritePos() {
    box("socket CMICallbacksInt::GetWritePos", TITLE);
    return -1;
}

int CMICallbacksInt::GetPlayPos() {
    print("socket CMICallbacksInt::GetPlayPos\n");
    if (!song || !song->hostInfo)
        return 0;
    return std::atomic_ref<std::int32_t>(song->hostInfo->TICKPOS).load(std::memory_order_relaxed);
}

float* CMICallbacksInt::GetAuxBuffer() {
    return auxBuffer;
}

void CMICallbacksInt::ClearAuxBuffer() {
    std::memset(auxBuffer, 0, sizeof auxBuffer);
}

void CMICallbacksInt::ScheduleEvent(int const, dword const) {
    box("socket CMICallbacksInt::ScheduleEvent", TITLE);
}

void CMICallbacksInt::MidiOut(int const, dword const) {
    box("socket CMICallbacksInt::MIDI out", TITLE);
}

short const* CMICallbacksInt::GetOscillatorTable(int const waveform) {
    return vn_socket_oscillators::table(waveform);
}

int CMICallbacksInt::GetStateFlags() {
    print("socket CMICallbacksInt::GetStateFlags - setting PLAYING\n");
    return SF_PLAYING;
}

void CMICallbacksInt::SetEventHandler(CMachine*, BEventType, EVENT_HANDLER_PTR, void*) {}

// ---- Patterns and sequences ----

void CMICallbacksInt::SetNumberOfTracks(int const) {
    box("socket CMICallbacksInt::SetNumberOfTracks", TITLE);
}

CPattern* CMICallbacksInt::CreatePattern(char const*, int const) {
    box("socket CMICallbacksInt::CreatePattern", TITLE);
    return nullptr;
}

CPattern* CMICallbacksInt::GetPattern(int const) {
    box("socket CMICallbacksInt::GetPattern", TITLE);
    return nullptr;
}

char const* CMICallbacksInt::GetPatternName(CPattern*) {
    box("socket CMICallbacksInt::GetPatternName", TITLE);
    return nullptr;
}

void CMICallbacksInt::RenamePattern(char const*, char const*) {
    box("socket CMICallbacksInt::RenamePattern", TITLE);
}

void CMICallbacksInt::DeletePattern(CPattern*) {
    box("socket CMICallbacksInt::DeletePattern", TITLE);
}

int CMICallbacksInt::GetPatternData(CPattern*, int const, int const, int const, int const) {
    box("socket CMICallbacksInt::GetPatternData", TITLE);
    return -1;
}

void CMICallbacksInt::SetPatternData(CPattern*, int const, int const, int const, int const, int const) {
    box("socket CMICallbacksInt::SetPatternData", TITLE);
}

CSequence* CMICallbacksInt::CreateSequence() {
    box("socket CMICallbacksInt::CreateSequence", TITLE);
    return nullptr;
}

void CMICallbacksInt::DeleteSequence(CSequence*) {
    box("socket CMICallbacksInt::DeleteSequence", TITLE);
}

CPattern* CMICallbacksInt::GetSequenceData(int const) {
    box("socket CMICallbacksInt::GetSequence", TITLE);
    return nullptr;
}

void CMICallbacksInt::SetSequenceData(int const, CPattern*) {
    box("socket CMICallbacksInt::SetSequence", TITLE);
}

CSequence* CMICallbacksInt::GetPlayingSequence(CMachine*) {
    box("socket CMICallbacksInt::GetPlayingSequence", TITLE);
    return nullptr;
}

int const* CMICallbacksInt::GetPlayingRow(CSequence*, int, int) {
    box("socket CMICallbacksInt::GetPlayingRow", TITLE);
    return nullptr;
}

// ---- Machines ----

void CMICallbacksInt::SetMachineInterfaceEx(CMachineInterfaceEx* pex) {
    print("socket CMICallbacksInt::SetMachineInterfaceEx()\n");
    if (machine)
        machine->pex = pex;
}

void CMICallbacksInt::ControlChange__obsolete__(int group, int track, int param, int value) {
    print("socket CMICallbacksInt::ControlChange()\n");
    ControlChange(machine, group, track, param, value);
}

void CMICallbacksInt::ControlChange(CMachine*, int, int, int, int) {
    print("socket CMICallbacksInt::ControlChange()\n");
}

CMachine* CMICallbacksInt::GetThisMachine() {
    print("socket CMICallbacksInt::GetThisMachine()\n");
    return machine;
}

void CMICallbacksInt::SetnumOutputChannels(CMachine* pmac, int n) {
    print("socket CMICallbacksInt::SetNumOutputChannels: %d\n", n);
    if (pmac)
        pmac->SetOutputChannels(n, 0);
}

void CMICallbacksInt::GetMachineNames(CMachineDataOutput*) {
    box("socket CMICallbacksInt::GetMachineNames", TITLE);
}

CMachine* CMICallbacksInt::GetMachine(char const* name) {
    box("socket CMICallbacksInt::GetMachine", TITLE);
    if (!name || !song)
        return nullptr;
    for (const auto& candidate : song->machines)
        if (candidate->mname && std::strcmp(candidate->mname, name) == 0)
            return candidate.get();
    return nullptr;
}

CMachineInfo const* CMICallbacksInt::GetMachineInfo(CMachine* pmac) {
    print("socket CMICallbacksInt::GetMachineInfo...\n");
    return pmac ? pmac->minfo : nullptr;
}

char const* CMICallbacksInt::GetMachineName(CMachine* pmac) {
    print("socket CMICallbacksInt::GetMachineName...\n");
    return pmac ? pmac->GetName() : "";
}

bool CMICallbacksInt::GetInput(int, float*, int, bool, float*) {
    box("socket CMICallbacksInt::GetInput", TITLE);
    return false;
}

// ---- Audio device ----

int CMICallbacksInt::ADGetnumChannels(bool) {
    print("socket CMICallbacksInt::ADGetNumChannels\n");
    return -1;
}

void CMICallbacksInt::ADWrite(int, float*, int) {
    print("socket CMICallbacksInt::ADWrite\n");
}

void CMICallbacksInt::ADRead(int, float*, int) {
    print("socket CMICallbacksInt::ADRead\n");
}

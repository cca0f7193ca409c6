/*
 * The callback object a hosted machine calls back into. Each instance belongs to one machine and
 * to that machine's virtual song. Wave queries read the host's wavetable through the song's host
 * info and the play position through its TICKPOS field. Pattern, sequence, wave-allocation and
 * similar requests return null, -1 or false, and show reports each kind once per instance through
 * reported_. GetNearestWaveLevel(-1, -1) is a hand-shake that creates a development-kit helper,
 * owned by helpers_.
 */
#include "vn_socket_callbacks.h"

#include "vn_socket_machine.h"
#include "vn_socket_mdk.h"
#include "vn_socket_oscillators.h"
#include "vn_socket_song.h"
#include "vn_socket_trace.h"

#include <atomic>
#include <cstring>

using vn_socket_trace::print;

namespace {

constexpr const char* TITLE = "sock";
// Wave numbers run from 1 to this bound; a wave's slot in the host table is its number minus one.
constexpr int HIGHEST_WAVE = 200;
// Highest note GetNearestWaveLevel accepts.
constexpr int HIGHEST_NOTE = 156;

} // namespace

CMICallbacksInt::CMICallbacksInt(CMachine* owner, CSong* virtualSong) : machine(owner), song(virtualSong) {}

CMICallbacksInt::~CMICallbacksInt() = default;

const char* CMICallbacksInt::machineName() const {
    return machine && machine->minfo && machine->minfo->Name ? machine->minfo->Name : "";
}

// Each Boxed kind is reported once for this instance, not once per call.
void CMICallbacksInt::show(Boxed which, const char* text) {
    vn_socket_trace::boxOrReport(reported_, which, machineName(), TITLE, "%s", text);
}

// ---- Waves ----

namespace {

// The wavetable slot of wave number i (1-based), or nullptr.
const Tvn_wavetable_item* waveItem(const CSong* song, int i) {
    // Wave 1 maps to items[0]. Out-of-range numbers and a missing song or host info give nullptr.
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
    // The range is checked here as well as in waveItem, so an out-of-range wave is also printed.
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
        // The helper's CMDKImplementation interface is handed out in place of a wave level.
        return reinterpret_cast<CWaveLevel const*>(implementation);
    }
    // Any valid note gets level 0; the note only decides between null and a level.
    if (i < 1 || note < 1 || note > HIGHEST_NOTE)
        return nullptr;
    return GetWaveLevel(i, 0);
}

int CMICallbacksInt::GetFreeWave() {
    show(boxGetFreeWave, "socket CMICallbacksInt::GetFreeWave");
    return -1;
}

bool CMICallbacksInt::AllocateWave(int const i, int const size, char const* name) {
    vn_socket_trace::boxOrReport(reported_, boxAllocateWave, machineName(), TITLE,
                                 "socket CMICallbacksInt::AllocateWave #[%d], size=[%d], name=[%s]\n", i,
                                 size, name ? name : "");
    return false;
}

int CMICallbacksInt::GetEnvSize(int const, int const) {
    return 0;
}

// Every envelope point is answered with the same fixed values and reported as present.
bool CMICallbacksInt::GetEnvPoint(int const, int const, int const, word& x, word& y, int& flags) {
    x = 0;
    y = 16383;
    flags = 0;
    return true;
}

char const* CMICallbacksInt::GetWaveName(int const) {
    show(boxGetWaveName, "socket CMICallbacksInt::GetWaveName");
    return nullptr;
}

void CMICallbacksInt::SetInternalWaveName(CMachine*, int const, char const*) {
    show(boxSetInternalWaveName, "SetInternalWaveName");
}

// ---- Host ----

void CMICallbacksInt::MessageBox(char const* txt) {
    show(boxMessageBox, txt ? txt : "");
}

// Lock and Unlock do no locking.
void CMICallbacksInt::Lock() {}

void CMICallbacksInt::Unlock() {}

int CMICallbacksInt::GetWritePos() {
    show(boxGetWritePos, "socket CMICallbacksInt::GetWritePos");
    return -1;
}

int CMICallbacksInt::GetPlayPos() {
    print("socket CMICallbacksInt::GetPlayPos\n");
    if (!song || !song->hostInfo)
        return 0;
    // TICKPOS is read with a relaxed atomic load, like the other host info fields the audio thread
    // writes.
    return std::atomic_ref<std::int32_t>(song->hostInfo->TICKPOS).load(std::memory_order_relaxed);
}

float* CMICallbacksInt::GetAuxBuffer() {
    return auxBuffer;
}

void CMICallbacksInt::ClearAuxBuffer() {
    // Clears the whole aux buffer that GetAuxBuffer hands out.
    std::memset(auxBuffer, 0, sizeof auxBuffer);
}

void CMICallbacksInt::ScheduleEvent(int const, dword const) {
    show(boxScheduleEvent, "socket CMICallbacksInt::ScheduleEvent");
}

void CMICallbacksInt::MidiOut(int const, dword const) {
    show(boxMidiOut, "socket CMICallbacksInt::MIDI out");
}

short const* CMICallbacksInt::GetOscillatorTable(int const waveform) {
    return vn_socket_oscillators::table(waveform);
}

int CMICallbacksInt::GetStateFlags() {
    print("socket CMICallbacksInt::GetStateFlags - setting PLAYING\n");
    // Always reports the playing state, whatever the host is doing.
    return SF_PLAYING;
}

void CMICallbacksInt::SetEventHandler(CMachine*, BEventType, EVENT_HANDLER_PTR, void*) {}

// ---- Patterns and sequences ----

void CMICallbacksInt::SetNumberOfTracks(int const) {
    show(boxSetNumberOfTracks, "socket CMICallbacksInt::SetNumberOfTracks");
}

CPattern* CMICallbacksInt::CreatePattern(char const*, int const) {
    show(boxCreatePattern, "socket CMICallbacksInt::CreatePattern");
    return nullptr;
}

CPattern* CMICallbacksInt::GetPattern(int const) {
    show(boxGetPattern, "socket CMICallbacksInt::GetPattern");
    return nullptr;
}

char const* CMICallbacksInt::GetPatternName(CPattern*) {
    show(boxGetPatternName, "socket CMICallbacksInt::GetPatternName");
    return nullptr;
}

void CMICallbacksInt::RenamePattern(char const*, char const*) {
    show(boxRenamePattern, "socket CMICallbacksInt::RenamePattern");
}

void CMICallbacksInt::DeletePattern(CPattern*) {
    show(boxDeletePattern, "socket CMICallbacksInt::DeletePattern");
}

int CMICallbacksInt::GetPatternData(CPattern*, int const, int const, int const, int const) {
    show(boxGetPatternData, "socket CMICallbacksInt::GetPatternData");
    return -1;
}

void CMICallbacksInt::SetPatternData(CPattern*, int const, int const, int const, int const, int const) {
    show(boxSetPatternData, "socket CMICallbacksInt::SetPatternData");
}

CSequence* CMICallbacksInt::CreateSequence() {
    show(boxCreateSequence, "socket CMICallbacksInt::CreateSequence");
    return nullptr;
}

void CMICallbacksInt::DeleteSequence(CSequence*) {
    show(boxDeleteSequence, "socket CMICallbacksInt::DeleteSequence");
}

CPattern* CMICallbacksInt::GetSequenceData(int const) {
    show(boxGetSequence, "socket CMICallbacksInt::GetSequence");
    return nullptr;
}

void CMICallbacksInt::SetSequenceData(int const, CPattern*) {
    show(boxSetSequence, "socket CMICallbacksInt::SetSequence");
}

CSequence* CMICallbacksInt::GetPlayingSequence(CMachine*) {
    show(boxGetPlayingSequence, "socket CMICallbacksInt::GetPlayingSequence");
    return nullptr;
}

int const* CMICallbacksInt::GetPlayingRow(CSequence*, int, int) {
    show(boxGetPlayingRow, "socket CMICallbacksInt::GetPlayingRow");
    return nullptr;
}

// ---- Machines ----

void CMICallbacksInt::SetMachineInterfaceEx(CMachineInterfaceEx* pex) {
    print("socket CMICallbacksInt::SetMachineInterfaceEx()\n");
    // Stores the extended interface on the machine; setInput passes inputs through it for machines
    // that mix their own inputs.
    if (machine)
        machine->pex = pex;
}

void CMICallbacksInt::ControlChange__obsolete__(int group, int track, int param, int value) {
    print("socket CMICallbacksInt::ControlChange()\n");
    // Forwards with this object's own machine; the target only prints.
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
    show(boxGetMachineNames, "socket CMICallbacksInt::GetMachineNames");
}

CMachine* CMICallbacksInt::GetMachine(char const* name) {
    // The box is raised before the lookup, even when a machine is found.
    show(boxGetMachine, "socket CMICallbacksInt::GetMachine");
    if (!name || !song)
        return nullptr;
    // A linear search by mname that returns the first match; machines without an mname are
    // skipped.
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
    show(boxGetInput, "socket CMICallbacksInt::GetInput");
    return false;
}

// ---- Audio device ----

int CMICallbacksInt::ADGetnumChannels(bool) {
    print("socket CMICallbacksInt::ADGetNumChannels\n");
    // -1 channels is the answer for either direction; ADWrite and ADRead only print.
    return -1;
}

void CMICallbacksInt::ADWrite(int, float*, int) {
    print("socket CMICallbacksInt::ADWrite\n");
}

void CMICallbacksInt::ADRead(int, float*, int) {
    print("socket CMICallbacksInt::ADRead\n");
}

// The Buzz machine interface: what a machine library compiles against and what
// the socket plug-in hosts it through. Names, signatures and the order of the
// virtual operations follow the published interface, so that machine sources
// written for it compile unchanged.
//
// The description records (CMachineInfo, CMachineParameter, CMachineAttribute)
// and the wave records are shared with the engine and live in their own headers.
#pragma once

#include "vn_machine_records.h"
#include "vn_wave.h"
#include "vn_workmode.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#define MI_VERSION 15

double const PI = 3.14159265358979323846;

typedef unsigned char byte;
typedef unsigned short word;
typedef std::uint32_t dword;

// Most samples one work call covers.
#define MAX_BUFFER_LENGTH 256

// Machine types.
#define MT_MASTER 0
#define MT_GENERATOR 1
#define MT_EFFECT 2

// Note parameter values: octave * 16 + semitone + 1.
#define NOTE_NO 0
#define NOTE_OFF 255
#define NOTE_MIN 1
#define NOTE_MAX ((16 * 9) + 12)

#define SWITCH_OFF 0
#define SWITCH_ON 1
#define SWITCH_NO 255

#define WAVE_MIN 1
#define WAVE_MAX 200
#define WAVE_NO 0

// Parameter flags.
#define MPF_WAVE 1
#define MPF_STATE 2
#define MPF_TICK_ON_EDIT 4

// Machine-info flags.
#define MIF_MONO_TO_STEREO (1 << 0)
#define MIF_PLAYS_WAVES (1 << 1)
#define MIF_USES_LIB_INTERFACE (1 << 2)
#define MIF_USES_INSTRUMENTS (1 << 3)
#define MIF_DOES_INPUT_MIXING (1 << 4)
#define MIF_NO_OUTPUT (1 << 5)
#define MIF_CONTROL_MACHINE (1 << 6)
#define MIF_INTERNAL_AUX (1 << 7)

// State flags (GetStateFlags).
#define SF_PLAYING 1
#define SF_RECORDING 2

// Wave flags.
#define WF_LOOP 1
#define WF_DONTSAVE 2
#define WF_FLOAT 4
#define WF_STEREO 8
#define WF_BIDIR_LOOP 16
#define WF_ENVELOPES 128

// Envelope flags.
#define EIF_SUSTAIN 1
#define EIF_LOOP 2

// Oscillator tables (GetOscillatorTable): six waveforms of 4096 samples each.
// Level k holds one period of 2048 >> k samples starting at GetOscTblOffset(k).
#define OWF_SINE 0
#define OWF_SAWTOOTH 1
#define OWF_PULSE 2
#define OWF_TRIANGLE 3
#define OWF_NOISE 4
#define OWF_303_SAWTOOTH 5

#define OSCTABSIZE (4096 * sizeof(short))

inline int GetOscTblOffset(int const level) {
    return 4096 - (4096 >> level);
}

// The song's master info, the first 24 bytes of the engine's host-info record.
class CMasterInfo {
public:
    int BeatsPerMin;
    int TicksPerBeat;
    int SamplesPerSec;
    int SamplesPerTick;
    int PosInTick;
    float TicksPerSec;
};

static_assert(sizeof(CMasterInfo) == 24);
static_assert(offsetof(CMasterInfo, TicksPerSec) == 20);

class CEnvelopeInfo {
public:
    char const* Name;
    int Flags;
};

// Machine data being loaded.
class CMachineDataInput {
public:
    virtual void Read(void* pbuf, int const numbytes) = 0;

    void Read(int& d) { Read(&d, sizeof(int)); }
    void Read(dword& d) { Read(&d, sizeof(dword)); }
    void Read(short& d) { Read(&d, sizeof(short)); }
    void Read(word& d) { Read(&d, sizeof(word)); }
    void Read(char& d) { Read(&d, sizeof(char)); }
    void Read(byte& d) { Read(&d, sizeof(byte)); }
    void Read(float& d) { Read(&d, sizeof(float)); }
    void Read(double& d) { Read(&d, sizeof(double)); }
    // A bool is read as a byte; short data leaves it as it was.
    void Read(bool& d) {
        byte b;
        std::memcpy(&b, &d, 1);
        Read(&b, 1);
        d = b != 0;
    }
};

// Machine data being saved.
class CMachineDataOutput {
public:
    virtual void Write(void* pbuf, int const numbytes) = 0;

    void Write(int d) { Write(&d, sizeof(int)); }
    void Write(dword d) { Write(&d, sizeof(dword)); }
    void Write(short d) { Write(&d, sizeof(short)); }
    void Write(word d) { Write(&d, sizeof(word)); }
    void Write(char d) { Write(&d, sizeof(char)); }
    void Write(byte d) { Write(&d, sizeof(byte)); }
    void Write(float d) { Write(&d, sizeof(float)); }
    void Write(double d) { Write(&d, sizeof(double)); }
    void Write(bool d) {
        byte b = d ? 1 : 0;
        Write(&b, 1);
    }
    // Writes the text with its terminating zero.
    void Write(char const* str) { Write(const_cast<char*>(str), static_cast<int>(std::strlen(str)) + 1); }
};

class CMachine;
class CPattern;
class CSequence;
class CMachineInterface;
class CMachineInterfaceEx;

enum BEventType { DoubleClickMachine };

typedef bool (CMachineInterface::*EVENT_HANDLER_PTR)(void*);

// The host's services, reached through the machine's pCB member.
class CMICallbacks {
public:
    virtual CWaveInfo const* GetWave(int const i) = 0;
    virtual CWaveLevel const* GetWaveLevel(int const i, int const level) = 0;
    virtual void MessageBox(char const* txt) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual int GetWritePos() = 0;
    virtual int GetPlayPos() = 0;
    virtual float* GetAuxBuffer() = 0;
    virtual void ClearAuxBuffer() = 0;
    virtual int GetFreeWave() = 0;
    virtual bool AllocateWave(int const i, int const size, char const* name) = 0;
    virtual void ScheduleEvent(int const time, dword const data) = 0;
    virtual void MidiOut(int const dev, dword const data) = 0;
    virtual short const* GetOscillatorTable(int const waveform) = 0;

    // envelopes
    virtual int GetEnvSize(int const wave, int const env) = 0;
    virtual bool GetEnvPoint(int const wave, int const env, int const i, word& x, word& y, int& flags) = 0;

    virtual CWaveLevel const* GetNearestWaveLevel(int const i, int const note) = 0;

    // pattern editing
    virtual void SetNumberOfTracks(int const n) = 0;
    virtual CPattern* CreatePattern(char const* name, int const length) = 0;
    virtual CPattern* GetPattern(int const index) = 0;
    virtual char const* GetPatternName(CPattern* ppat) = 0;
    virtual void RenamePattern(char const* oldname, char const* newname) = 0;
    virtual void DeletePattern(CPattern* ppat) = 0;
    virtual int GetPatternData(CPattern* ppat, int const row, int const group, int const track,
                               int const field) = 0;
    virtual void SetPatternData(CPattern* ppat, int const row, int const group, int const track,
                                int const field, int const value) = 0;

    // sequence editing
    virtual CSequence* CreateSequence() = 0;
    virtual void DeleteSequence(CSequence* pseq) = 0;
    virtual CPattern* GetSequenceData(int const row) = 0;
    virtual void SetSequenceData(int const row, CPattern* ppat) = 0;

    // interface version 1.2 (MI_VERSION 15) starts here
    virtual void SetMachineInterfaceEx(CMachineInterfaceEx* pex) = 0;
    virtual void ControlChange__obsolete__(int group, int track, int param, int value) = 0;

    // the audio device, used by wave input and output machines
    virtual int ADGetnumChannels(bool input) = 0;
    virtual void ADWrite(int channel, float* psamples, int numsamples) = 0;
    virtual void ADRead(int channel, float* psamples, int numsamples) = 0;

    virtual CMachine* GetThisMachine() = 0;
    virtual void ControlChange(CMachine* pmac, int group, int track, int param, int value) = 0;

    virtual CSequence* GetPlayingSequence(CMachine* pmac) = 0;
    virtual int const* GetPlayingRow(CSequence* pseq, int group, int track) = 0;
    virtual int GetStateFlags() = 0;
    virtual void SetnumOutputChannels(CMachine* pmac, int n) = 0;
    virtual void SetEventHandler(CMachine* pmac, BEventType et, EVENT_HANDLER_PTR p, void* param) = 0;
    virtual char const* GetWaveName(int const i) = 0;
    virtual void SetInternalWaveName(CMachine* pmac, int const i, char const* name) = 0;
    virtual void GetMachineNames(CMachineDataOutput* pout) = 0;
    virtual CMachine* GetMachine(char const* name) = 0;
    virtual CMachineInfo const* GetMachineInfo(CMachine* pmac) = 0;
    virtual char const* GetMachineName(CMachine* pmac) = 0;
    virtual bool GetInput(int index, float* psamples, int numsamples, bool stereo, float* extrabuffer) = 0;

    // Other spellings of the operations above.
    CPattern* GetSequence(int const row) { return GetSequenceData(row); }
    void SetSequence(int const row, CPattern* ppat) { SetSequenceData(row, ppat); }
    int ADGetNumChannels(bool input) { return ADGetnumChannels(input); }
    void SetNumOutputChannels(CMachine* pmac, int n) { SetnumOutputChannels(pmac, n); }
};

// Holds the host's lock while it lives: the machine's own state is then safe
// from the host's other thread (the audio thread renders, the GUI edits).
class CMILock {
public:
    explicit CMILock(CMICallbacks* pcb) : pCB(pcb) { pCB->Lock(); }
    ~CMILock() { pCB->Unlock(); }
    CMILock(CMILock const&) = delete;
    CMILock& operator=(CMILock const&) = delete;

private:
    CMICallbacks* pCB;
};

// Written at the top of a member of the machine: the host's lock until the end
// of the block.
#define MACHINE_LOCK CMILock __machinelock(pCB);

// A machine's extended interface, registered with SetMachineInterfaceEx during Init.
class CMachineInterfaceEx {
public:
    virtual char const* DescribeParam(int const /*param*/) { return nullptr; }
    virtual bool SetInstrument(char const* /*name*/) { return false; }
    virtual void GetSubMenu(int const /*i*/, CMachineDataOutput* /*pout*/) {}
    virtual void AddInput(char const* /*macname*/, bool /*stereo*/) {}
    virtual void DeleteInput(char const* /*macname*/) {}
    virtual void RenameInput(char const* /*macoldname*/, char const* /*macnewname*/) {}
    virtual void Input(float* /*psamples*/, int /*numsamples*/, float /*amp*/) {}
    virtual void MidiControlChange(int const /*ctrl*/, int const /*channel*/, int const /*value*/) {}
    virtual void SetInputChannels(char const* /*macname*/, bool /*stereo*/) {}
    virtual bool HandleInput(int /*index*/, int /*amp*/, int /*pan*/) { return false; }
};

// A machine's instrument library (CMachineInfo::pLI, with MIF_USES_LIB_INTERFACE).
class CLibInterface {
public:
    virtual void GetInstrumentList(CMachineDataOutput* /*pout*/) {}
    virtual void Load(char const* /*name*/, CMachineDataInput* const /*pi*/) {}
    virtual void Save(char const* /*name*/, CMachineDataOutput* const /*po*/) {}
};

// The machine itself. The host fills pMasterInfo and pCB and writes parameter
// values into GlobalVals (one packed block), TrackVals (one packed block per
// track) and AttrVals: one byte for note, switch and byte parameters, two bytes
// for word parameters, in declaration order without gaps.
class CMachineInterface {
public:
    virtual ~CMachineInterface() {}
    virtual void Init(CMachineDataInput* const /*pi*/) {}
    virtual void Tick() {}
    virtual bool Work(float* /*psamples*/, int /*numsamples*/, int const /*mode*/) { return false; }
    virtual bool WorkMonoToStereo(float* /*pin*/, float* /*pout*/, int /*numsamples*/, int const /*mode*/) {
        return false;
    }
    virtual void Stop() {}
    virtual void Save(CMachineDataOutput* const /*po*/) {}
    virtual void AttributesChanged() {}
    virtual void Command(int const /*i*/) {}
    virtual void SetNumTracks(int const /*n*/) {}
    virtual void MuteTrack(int const /*i*/) {}
    virtual bool IsTrackMuted(int const /*i*/) const { return false; }
    virtual void MidiNote(int const /*channel*/, int const /*value*/, int const /*velocity*/) {}
    virtual void Event(dword const /*data*/) {}
    virtual char const* DescribeValue(int const /*param*/, int const /*value*/) { return nullptr; }
    virtual CEnvelopeInfo const** GetEnvelopeInfos() { return nullptr; }
    virtual bool PlayWave(int const /*wave*/, int const /*note*/, float const /*volume*/) { return false; }
    virtual void StopWave() {}
    virtual int GetWaveEnvPlayPos(int const /*env*/) { return -1; }

public:
    void* GlobalVals = nullptr;
    void* TrackVals = nullptr;
    int* AttrVals = nullptr;
    CMasterInfo* pMasterInfo = nullptr;
    CMICallbacks* pCB = nullptr;
};

// The two entry points of a machine library, looked up by name.
#define VN_MACHINE_EXPORT __attribute__((visibility("default")))

extern "C" {
VN_MACHINE_EXPORT CMachineInfo const* GetInfo();
VN_MACHINE_EXPORT CMachineInterface* CreateMachine();
}

typedef CMachineInfo const* (*GET_INFO)();
typedef CMachineInterface* (*CREATE_MACHINE)();

// Defines both entry points for a machine whose description is MacInfo and
// whose interface class is mi; written once at the end of the machine's source.
#define DLL_EXPORTS                                                                                          \
    extern "C" {                                                                                             \
    VN_MACHINE_EXPORT CMachineInfo const* GetInfo() {                                                        \
        return &MacInfo;                                                                                     \
    }                                                                                                        \
    VN_MACHINE_EXPORT CMachineInterface* CreateMachine() {                                                   \
        return new mi;                                                                                       \
    }                                                                                                        \
    }

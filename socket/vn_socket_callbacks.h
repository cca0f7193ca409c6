// CMICallbacksInt: the host services each machine of a virtual song gets as its
// pCB. Wave access reads the engine's wavetable in place, the oscillator tables,
// the auxiliary buffer, the development kit's hand-shake, the extended-interface
// registration, output-channel changes and machine lookups work; the pattern,
// sequence, wave-allocation, MIDI-out and audio-device operations are not
// offered: they show a box naming themselves and give an empty result. Called
// on the driver's thread, each box is a report instead, once per machine.
#pragma once

#include "MachineInterface.h"
#include "vn_socket_trace.h"

#include <memory>
#include <vector>

class CMachine;
class CSong;
class CBuzzMDKHelper;

class CMICallbacksInt final : public CMICallbacks {
public:
    CMICallbacksInt(CMachine* machine, CSong* song);
    virtual ~CMICallbacksInt();
    CMICallbacksInt(const CMICallbacksInt&) = delete;
    CMICallbacksInt& operator=(const CMICallbacksInt&) = delete;

    CWaveInfo const* GetWave(int const i) override;
    CWaveLevel const* GetWaveLevel(int const i, int const level) override;
    void MessageBox(char const* txt) override;
    void Lock() override;
    void Unlock() override;
    int GetWritePos() override;
    int GetPlayPos() override;
    float* GetAuxBuffer() override;
    void ClearAuxBuffer() override;
    int GetFreeWave() override;
    bool AllocateWave(int const i, int const size, char const* name) override;
    void ScheduleEvent(int const time, dword const data) override;
    void MidiOut(int const dev, dword const data) override;
    short const* GetOscillatorTable(int const waveform) override;
    int GetEnvSize(int const wave, int const env) override;
    bool GetEnvPoint(int const wave, int const env, int const i, word& x, word& y, int& flags) override;
    CWaveLevel const* GetNearestWaveLevel(int const i, int const note) override;
    void SetNumberOfTracks(int const n) override;
    CPattern* CreatePattern(char const* name, int const length) override;
    CPattern* GetPattern(int const index) override;
    char const* GetPatternName(CPattern* ppat) override;
    void RenamePattern(char const* oldname, char const* newname) override;
    void DeletePattern(CPattern* ppat) override;
    int GetPatternData(CPattern* ppat, int const row, int const group, int const track,
                       int const field) override;
    void SetPatternData(CPattern* ppat, int const row, int const group, int const track, int const field,
                        int const value) override;
    CSequence* CreateSequence() override;
    void DeleteSequence(CSequence* pseq) override;
    CPattern* GetSequenceData(int const row) override;
    void SetSequenceData(int const row, CPattern* ppat) override;
    void SetMachineInterfaceEx(CMachineInterfaceEx* pex) override;
    void ControlChange__obsolete__(int group, int track, int param, int value) override;
    int ADGetnumChannels(bool input) override;
    void ADWrite(int channel, float* psamples, int numsamples) override;
    void ADRead(int channel, float* psamples, int numsamples) override;
    CMachine* GetThisMachine() override;
    void ControlChange(CMachine* pmac, int group, int track, int param, int value) override;
    CSequence* GetPlayingSequence(CMachine* pmac) override;
    int const* GetPlayingRow(CSequence* pseq, int group, int track) override;
    int GetStateFlags() override;
    void SetnumOutputChannels(CMachine* pmac, int n) override;
    void SetEventHandler(CMachine* pmac, BEventType et, EVENT_HANDLER_PTR p, void* param) override;
    char const* GetWaveName(int const i) override;
    void SetInternalWaveName(CMachine* pmac, int const i, char const* name) override;
    void GetMachineNames(CMachineDataOutput* pout) override;
    CMachine* GetMachine(char const* name) override;
    CMachineInfo const* GetMachineInfo(CMachine* pmac) override;
    char const* GetMachineName(CMachine* pmac) override;
    bool GetInput(int index, float* psamples, int numsamples, bool stereo, float* extrabuffer) override;

    CMachine* machine; // the machine this object was made for
    float auxBuffer[512] = {};
    CSong* song;
    CBuzzMDKHelper* mdkHelper = nullptr; // the latest hand-shake's

private:
    // The operations that show a box, one flag each in reported_.
    enum Boxed : unsigned {
        boxMessageBox,
        boxGetWritePos,
        boxAllocateWave,
        boxScheduleEvent,
        boxMidiOut,
        boxSetNumberOfTracks,
        boxCreatePattern,
        boxGetPattern,
        boxGetPatternName,
        boxRenamePattern,
        boxDeletePattern,
        boxGetPatternData,
        boxSetPatternData,
        boxCreateSequence,
        boxDeleteSequence,
        boxGetSequence,
        boxSetSequence,
        boxGetPlayingSequence,
        boxGetPlayingRow,
        boxGetWaveName,
        boxSetInternalWaveName,
        boxGetMachineNames,
        boxGetMachine,
        boxGetInput,
        boxGetFreeWave,
    };
    void show(Boxed which, const char* text);
    const char* machineName() const;

    // Every hand-shake's helper, freed with this object (after its machine).
    std::vector<std::unique_ptr<CBuzzMDKHelper>> helpers_;
    vn_socket_trace::ReportedOnce reported_;
};

// The machine development kit: machines derived from CMDKMachineInterface leave
// their input mixing and their mono/stereo switching to an implementation object
// that the host hands out. During Init the machine asks the callbacks for it with
// GetNearestWaveLevel(-1, -1); from then on Init, Save, Work, WorkMonoToStereo
// and the extended interface's input operations go through that object, which
// calls back the kit operations declared here (MDKInit, MDKWork, ...).
//
// The machine side is the static library mdk (sdk/mdk.cpp).
#pragma once

#include "MachineInterface.h"

#define MDK_VERSION 2

class CMDKMachineInterface;

// The host's implementation object. Its operation order and its first field are
// shared by the machine and the host.
class CMDKImplementation {
public:
    virtual ~CMDKImplementation() {}
    virtual void AddInput(char const* macname, bool stereo) = 0;
    virtual void DeleteInput(char const* macname) = 0;
    virtual void RenameInput(char const* macoldname, char const* macnewname) = 0;
    virtual void SetInputChannels(char const* macname, bool stereo) = 0;
    virtual void Input(float* psamples, int numsamples, float amp) = 0;
    virtual bool Work(float* psamples, int numsamples, int const mode) = 0;
    virtual bool WorkMonoToStereo(float* pin, float* pout, int numsamples, int const mode) = 0;
    virtual void Init(CMachineDataInput* const pi) = 0;
    virtual void Save(CMachineDataOutput* const po) = 0;
    virtual void SetOutputMode(bool stereo) = 0;
    virtual void SetMode() = 0;
    virtual void MidiControlChange(int const ctrl, int const channel, int const value) = 0;

    // The machine stores itself here right after the hand-shake; the host never
    // sets it.
    CMDKMachineInterface* pmi = nullptr;
};

// The extended interface of a kit machine: input changes and input samples go
// to the implementation object. MidiControlChange stays the machine's own.
class CMDKMachineInterfaceEx : public CMachineInterfaceEx {
public:
    void AddInput(char const* macname, bool stereo) override;
    void DeleteInput(char const* macname) override;
    void RenameInput(char const* macoldname, char const* macnewname) override;
    void SetInputChannels(char const* macname, bool stereo) override;
    void Input(float* psamples, int numsamples, float amp) override;

private:
    CMDKImplementation* pImp = nullptr;
    friend class CMDKMachineInterface;
};

class CMDKMachineInterface : public CMachineInterface {
public:
    ~CMDKMachineInterface() override;
    void Init(CMachineDataInput* const pi) override;
    bool Work(float* psamples, int numsamples, int const mode) override;
    bool WorkMonoToStereo(float* pin, float* pout, int numsamples, int const mode) override;
    void Save(CMachineDataOutput* const po) override;

    // Asks for mono (false) or stereo (true) output.
    void SetOutputMode(bool stereo);

    virtual CMDKMachineInterfaceEx* GetEx() = 0;
    virtual void OutputModeChanged(bool stereo) = 0;
    virtual bool MDKWork(float* psamples, int numsamples, int const mode) = 0;
    virtual bool MDKWorkStereo(float* psamples, int numsamples, int const mode) = 0;
    virtual void MDKInit(CMachineDataInput* const pi) = 0;
    virtual void MDKSave(CMachineDataOutput* const po) = 0;

private:
    CMDKImplementation* pImp = nullptr;
};

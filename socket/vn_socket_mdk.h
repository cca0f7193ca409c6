// CBuzzMDKHelper: the host's implementation object for machines built with the
// machine development kit. It keeps the machine's inputs and channel mode, mixes
// the inputs into its own buffer and hands the machine its kit calls.
#pragma once

#include "mdk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMachine;

struct CInput {
    std::string name;
    bool stereo;
};

class CBuzzMDKHelper final : public CMDKImplementation {
public:
    CBuzzMDKHelper() = default;
    ~CBuzzMDKHelper() override = default;
    CBuzzMDKHelper(const CBuzzMDKHelper&) = delete;
    CBuzzMDKHelper& operator=(const CBuzzMDKHelper&) = delete;

    void AddInput(char const* macname, bool stereo) override;
    void DeleteInput(char const* macname) override;
    void RenameInput(char const* macoldname, char const* macnewname) override;
    void SetInputChannels(char const* macname, bool stereo) override;
    void Input(float* psamples, int numsamples, float amp) override;
    bool Work(float* psamples, int numsamples, int const mode) override;
    bool WorkMonoToStereo(float* pin, float* pout, int numsamples, int const mode) override;
    void Init(CMachineDataInput* const pi) override;
    void Save(CMachineDataOutput* const po) override;
    void SetOutputMode(bool stereo) override;
    void SetMode() override;
    void MidiControlChange(int const ctrl, int const channel, int const value) override;

    // pmi (the machine, set by the machine) is the first field, inherited.
    CMachineInterfaceEx* machineEx = nullptr;
    std::vector<CInput> inputs;
    std::size_t cursor = 0; // the input the next Input call belongs to
    std::int32_t inputsMixed = 0;
    int channels = 1;
    int channelsWanted = 1;
    CMachine* thisMachine = nullptr;
    float buffer[512] = {}; // the mixed input, 256 stereo frames

private:
    // Tells the host and the machine the current channel count.
    void announceChannels();
};

namespace vn_socket_mdk {

// The mixing routines; n counts frames for the mono/stereo conversions and
// floats otherwise.
void copy(float* out, const float* in, int n, double amplitude);
void add(float* out, const float* in, int n, double amplitude);
void copyStereoToMono(float* out, const float* in, int n, double amplitude);
void addStereoToMono(float* out, const float* in, int n, double amplitude);
void copyMonoToStereo(float* out, const float* in, int n, double amplitude);
void addMonoToStereo(float* out, const float* in, int n, double amplitude);

} // namespace vn_socket_mdk

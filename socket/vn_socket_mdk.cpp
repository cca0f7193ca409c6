/*
 * Mixes a machine's inputs into one 256-frame buffer and passes that mix to the kit machine.
 * AddInput, DeleteInput and RenameInput keep the input list, and SetMode and SetOutputMode turn
 * that list and the machine's own request into a channel count, which announceChannels hands to
 * the host and the machine. During a tick, each Input call mixes one input in list order, tracked
 * by cursor: the first call copies and later calls add. Work or WorkMonoToStereo then copies the
 * mix out, runs the machine on it and resets cursor and inputsMixed for the next tick.
 */
#include "vn_socket_mdk.h"

#include "vn_socket_trace.h"

#include <algorithm>
#include <cstring>

namespace vn_socket_mdk {

void copy(float* out, const float* in, int n, double amplitude) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i] * amplitude);
}

void add(float* out, const float* in, int n, double amplitude) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(out[i] + in[i] * amplitude);
}

// Each output frame is the sum of the left and right samples, not their mean, so n frames read 2n
// floats.
void copyStereoToMono(float* out, const float* in, int n, double amplitude) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>((double{in[2 * i]} + in[2 * i + 1]) * amplitude);
}

void addStereoToMono(float* out, const float* in, int n, double amplitude) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(out[i] + (double{in[2 * i]} + in[2 * i + 1]) * amplitude);
}

// Both halves of each output frame get the same scaled sample, so out must hold 2n floats.
void copyMonoToStereo(float* out, const float* in, int n, double amplitude) {
    for (int i = 0; i < n; ++i)
        out[2 * i] = out[2 * i + 1] = static_cast<float>(in[i] * amplitude);
}

void addMonoToStereo(float* out, const float* in, int n, double amplitude) {
    for (int i = 0; i < n; ++i) {
        // The sample is scaled once in double so that both channels get the same added value.
        const double sample = in[i] * amplitude;
        out[2 * i] = static_cast<float>(out[2 * i] + sample);
        out[2 * i + 1] = static_cast<float>(out[2 * i + 1] + sample);
    }
}

} // namespace vn_socket_mdk

namespace {

constexpr int MOST_FRAMES = 256;

// Clamps a host frame count to what buffer can hold: -5 gives 0 and 300 gives 256.
int framesWithin(int n) {
    return std::clamp(n, 0, MOST_FRAMES);
}

} // namespace

void CBuzzMDKHelper::Init(CMachineDataInput* const pi) {
    if (!pmi)
        return;
    thisMachine = pmi->pCB ? pmi->pCB->GetThisMachine() : nullptr;
    // The mixing state is reset before MDKInit, so the machine starts as mono with no inputs.
    channels = 1;
    inputs.clear();
    cursor = 0;
    inputsMixed = 0;
    channelsWanted = 1;
    // The version byte that Save writes is read here and dropped, so MDKInit reads pi from the
    // machine's own first byte; with no pi, nothing is read.
    byte version = 0;
    if (pi)
        pi->Read(version); // the kit's version byte
    pmi->MDKInit(pi);
    // Until Init runs, machineEx stays null and MidiControlChange does nothing.
    machineEx = pmi->GetEx();
}

void CBuzzMDKHelper::Save(CMachineDataOutput* const po) {
    if (!pmi)
        return;
    // Init reads this byte back before the machine's own data.
    if (po)
        po->Write(static_cast<byte>(MDK_VERSION));
    pmi->MDKSave(po);
}

void CBuzzMDKHelper::AddInput(char const* macname, bool stereo) {
    if (macname) {
        // Duplicate names are kept as separate entries; DeleteInput and RenameInput touch only the
        // first match.
        inputs.push_back(CInput{macname, stereo});
        SetMode();
    }
    // The cursor is reset even for a null name, so the next Input call maps to the first input.
    cursor = 0;
}

void CBuzzMDKHelper::DeleteInput(char const* macname) {
    if (macname) {
        auto found = std::find_if(inputs.begin(), inputs.end(),
                                  [macname](const CInput& input) { return input.name == macname; });
        if (found != inputs.end()) {
            inputs.erase(found);
            SetMode();
        }
    }
    cursor = 0;
}

void CBuzzMDKHelper::RenameInput(char const* macoldname, char const* macnewname) {
    if (!macoldname || !macnewname)
        return;
    for (CInput& input : inputs) {
        if (input.name == macoldname) {
            input.name = macnewname;
            // Only the first input with the old name is renamed; channel modes do not depend on
            // names, so the mode is left as it is.
            return;
        }
    }
}

void CBuzzMDKHelper::SetInputChannels(char const* macname, bool stereo) {
    // Fails when the host does not know macname, even if inputs lists it; a message box reports
    // this and nothing changes.
    if (!pmi || !pmi->pCB || !pmi->pCB->GetMachine(macname)) {
        vn_socket_trace::box("CBuzzMDKHelper::SetInputChannels - Machine not found", "sock");
        return;
    }
    for (CInput& input : inputs) {
        if (input.name == macname) {
            input.stereo = stereo;
            break;
        }
    }
    // While the machine has not asked for stereo, the new input mode goes to SetOutputMode, which
    // sets both channels and channelsWanted.
    if (channelsWanted == 1)
        SetOutputMode(stereo);
}

void CBuzzMDKHelper::Input(float* psamples, int numsamples, float amp) {
    if (psamples) {
        const int n = framesWithin(numsamples);
        // Calls beyond the inputs in the list mix like the last one; an empty
        // list counts as one stereo input.
        const bool stereo = inputs.empty() ? true : inputs[std::min(cursor, inputs.size() - 1)].stereo;
        const bool first = inputsMixed == 0;
        using namespace vn_socket_mdk;
        // Example with inputs [mono A, stereo B] and channels 2: the first call (cursor 0) copies
        // A with copyMonoToStereo, and the second adds B's 2n floats. A third call maps to B
        // again, because cursor stops at the list size.
        if (channels == 1 && stereo)
            (first ? copyStereoToMono : addStereoToMono)(buffer, psamples, n, amp);
        else if (channels == 1)
            (first ? copy : add)(buffer, psamples, n, amp);
        else if (stereo)
            (first ? copy : add)(buffer, psamples, 2 * n, amp);
        else
            (first ? copyMonoToStereo : addMonoToStereo)(buffer, psamples, n, amp);
        ++inputsMixed;
    }
    // The cursor advances even when psamples is null, so a skipped input still uses up its slot,
    // and it never goes past the list size.
    cursor = std::min(cursor + 1, inputs.size());
}

bool CBuzzMDKHelper::Work(float* psamples, int numsamples, int const mode) {
    const int n = framesWithin(numsamples);
    // With no input mixed this tick, or with no read requested, the machine gets silence instead
    // of a stale mix.
    if ((mode & WM_READ) && inputsMixed > 0)
        std::memcpy(psamples, buffer, sizeof(float) * static_cast<std::size_t>(n));
    else
        std::memset(psamples, 0, sizeof(float) * static_cast<std::size_t>(n));
    const bool result = pmi ? pmi->MDKWork(psamples, n, mode) : false;
    // Resetting here makes the next tick's first Input call copy rather than add.
    cursor = 0;
    inputsMixed = 0;
    return result;
}

bool CBuzzMDKHelper::WorkMonoToStereo(float*, float* pout, int numsamples, int const mode) {
    const int n = framesWithin(numsamples);
    // Same as Work, but for a stereo buffer: pout gets 2n floats and the input pointer is not
    // read.
    if ((mode & WM_READ) && inputsMixed > 0)
        std::memcpy(pout, buffer, sizeof(float) * 2 * static_cast<std::size_t>(n));
    else
        std::memset(pout, 0, sizeof(float) * 2 * static_cast<std::size_t>(n));
    const bool result = pmi ? pmi->MDKWorkStereo(pout, n, mode) : false;
    cursor = 0;
    inputsMixed = 0;
    return result;
}

void CBuzzMDKHelper::SetOutputMode(bool stereo) {
    channels = channelsWanted = stereo ? 2 : 1;
    announceChannels();
}

void CBuzzMDKHelper::SetMode() {
    // Resetting the counters keeps the mixing order in step with the changed input list.
    cursor = 0;
    inputsMixed = 0;
    // A stereo request from the machine wins. Otherwise the output is stereo exactly when some
    // input is stereo, so with no inputs it is mono.
    if (channelsWanted > 1)
        channels = channelsWanted;
    else
        channels = std::any_of(inputs.begin(), inputs.end(), [](const CInput& input) { return input.stereo; })
                       ? 2
                       : 1;
    announceChannels();
}

void CBuzzMDKHelper::announceChannels() {
    if (!pmi)
        return;
    // The host is told before the machine; with no host callbacks, only the machine learns the
    // mode.
    if (pmi->pCB)
        pmi->pCB->SetnumOutputChannels(thisMachine, channels);
    pmi->OutputModeChanged(channels > 1);
}

void CBuzzMDKHelper::MidiControlChange(int const ctrl, int const channel, int const value) {
    if (machineEx)
        machineEx->MidiControlChange(ctrl, channel, value);
}

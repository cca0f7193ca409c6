/*
 * Holds a socket's virtual song: machine 0 is a built-in master with fixed parameters and machine
 * 1 is the loaded library. The master's interface reads its globals from a core object that the
 * song owns. The oscillator tables are built when the song is constructed.
 */
#include "vn_socket_song.h"

#include "dsplib.h"
#include "vn_socket_api.h"
#include "vn_socket_oscillators.h"

#include <atomic>

namespace {

const CMachineParameter masterVolume = {pt_word, "Master Volume", "Master Volume", 0,
                                        16384,   65535,           MPF_STATE,       0};
const CMachineParameter masterBpm = {pt_word, "BPM", "Beats Per Minute", 16, 512, 65535, MPF_STATE, 126};
const CMachineParameter masterTpb = {pt_byte, "TPB", "Ticks Per Beat", 1, 32, 255, MPF_STATE, 4};
const CMachineParameter* masterParameters[] = {&masterVolume, &masterBpm, &masterTpb};

const CMachineInfo masterInfoTable = {
    MT_MASTER,
    15,
    MIF_MONO_TO_STEREO | MIF_DOES_INPUT_MIXING | MIF_NO_OUTPUT,
    0,
    0,
    3,
    0,
    masterParameters,
    0,
    nullptr,
    "Gorse Master (Debug build)",
    "Master",
    "Mika Virtanen",
    nullptr,
    nullptr,
};

} // namespace

CMasterMachine::CMasterMachine(CMasterCore& masterCore) : core(masterCore) {
    // The master interface's global values point into the core's 5-byte array, so the core must
    // outlive the interface.
    GlobalVals = core.globals;
}

CSong::CSong(const std::string& songName)
    : name(songName), masterCore(std::make_unique<CMasterCore>()),
      masterMachine(std::make_unique<CMasterMachine>(*masterCore)) {
    // Built here, on the loading thread, so that the audio thread never does.
    vn_socket_oscillators::table(0);
}

CSong::~CSong() {
    // Destroyed in this order: the machines, then the master interface, then the core it refers
    // to.
    machines.clear();
    masterMachine.reset();
    masterCore.reset();
}

const CMachineInfo& CSong::masterMachineInfo() {
    return masterInfoTable;
}

void CSong::InitDSP(std::int32_t samplesPerSec) {
    // The write goes through atomic_ref so that it is atomic for other threads reading the shared
    // record.
    if (masterInfo)
        std::atomic_ref<int>(masterInfo->SamplesPerSec).store(samplesPerSec, std::memory_order_relaxed);
    DSP_Init(samplesPerSec);
}

CMachine* CSong::machine(std::size_t index) const {
    return index < machines.size() ? machines[index].get() : nullptr;
}

bool CSong::Load(const std::string& path, std::int32_t size, const void* data) {
    // Each call appends two machines. Only machine 1's load result is returned; the master's is
    // ignored.
    machines.push_back(std::make_unique<CMachine>(this, 0, "Master", "nodll"));
    machines.back()->mox_load("", 0, nullptr);
    machines.push_back(
        std::make_unique<CMachine>(this, 2, "SocketMachine", path + MACHINE_LIBRARY_EXTENSION));
    return machines.back()->mox_load(path, size, data);
}

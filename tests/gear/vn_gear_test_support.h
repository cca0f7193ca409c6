// Helpers of the Gear tests: the Gear machines are loaded through the real
// socket plug-in of the build folder and driven through its exports, tick by
// tick and block by block, as the engine drives them. Measurements of the
// rendered sound (level, pitch, brightness) are here as well.
#pragma once

#include "vn_hostinfo.h"
#include "vn_machine_records.h"
#include "vn_socket_api.h"
#include "vn_types.h"
#include "vn_wave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vn_gear_test {

// The program folder of the build: the socket plug-in and Gear/ are there.
inline const std::string BUILD_FOLDER = VN_BUILD_FOLDER;

struct SocketExports {
    fSocketCreate create = nullptr;
    fSocketDestroy destroy = nullptr;
    fSocketInit init = nullptr;
    fSocketSetParam setParam = nullptr;
    fSocketDescribeParam describeParam = nullptr;
    fSocketSetInput setInput = nullptr;
    fSocketGetOutput getOutput = nullptr;
    fSocketSetTime_before setTimeBefore = nullptr;
    fSocketSetTime_after setTimeAfter = nullptr;
    fSocketSetNumVoices setNumVoices = nullptr;
};

// The exports of the build folder's vantle_socket_Buzz.so (all null when it
// cannot be loaded).
const SocketExports& socketExports();

// A wave owned by a test: one level of 16-bit samples.
struct TestWave {
    std::vector<std::int16_t> samples; // frames, or interleaved stereo frames
    Tvn_wave_info info{0, 1.0f};
    Tvn_wave_level level{};
    Tvn_wave_level* levels[1] = {&level};
    Tvn_wavetable_item item{};

    // frames frames of a sine of the given period (frames) and amplitude; the
    // right channel of a stereo wave has the opposite sign.
    TestWave(int frames, double period, double amplitude, bool stereo = false);
    void setLoop(int start, int end, bool pingPong);
};

// The engine's host info as a new song has it (130 BPM, 4 ticks per beat, 44100
// frames per second, 5088 frames per tick) and a wavetable of 201 slots.
struct Host {
    alignas(8) tvn_hostInfo info{};
    std::vector<Tvn_wavetable_item*> slots = std::vector<Tvn_wavetable_item*>(201, nullptr);

    Host();
    // Puts a wave into Buzz wave number (1..200).
    void setWave(int number, TestWave& wave) { slots[static_cast<std::size_t>(number - 1)] = &wave.item; }
};

// One parameter value for a tick.
struct Value {
    int group; // 1 global, 2 track
    int track;
    int index;
    int value;
};

// A Gear machine hosted by its own socket instance.
class GearMachine {
public:
    // relativePath: below Gear/, without ".so" ("Generators/Jeskola Bass 3").
    GearMachine(const std::string& relativePath, Host& host);
    ~GearMachine();
    GearMachine(const GearMachine&) = delete;
    GearMachine& operator=(const GearMachine&) = delete;

    const CMachineInfo* info() const { return info_; }
    void setTracks(int tracks);
    // One tick: the values of the tick, then the machine's Tick.
    void tick(const std::vector<Value>& values = {});
    // frames stereo frames of output, block by block; input (stereo frames,
    // optional) goes to the machine first. blockResults collects what each work
    // call answered.
    std::vector<float> render(int frames, const std::vector<float>& input = {});
    std::vector<bool> blockResults;
    // One work call of at most 256 frames into output (2 * frames floats), with
    // input (as many floats) when given; allocates nothing of its own.
    bool work(int frames, float* output, const float* input = nullptr);
    std::string describe(int group, int index, int value) const;

private:
    Host& host_;
    void* instance_ = nullptr;
    const CMachineInfo* info_ = nullptr;
};

// ---- Measurements (stereo frames) ----

// One channel (0 left, 1 right) of stereo frames.
std::vector<float> channel(const std::vector<float>& frames, int side);
// Largest magnitude; not-finite values give infinity.
float peak(const std::vector<float>& samples);
float rms(const std::vector<float>& samples);
bool allFinite(const std::vector<float>& samples);
// Fundamental frequency by autocorrelation, searched between low and high Hz.
double pitchOf(const std::vector<float>& samples, double rate, double low, double high);
// How bright a signal is: the level of its first difference relative to its
// level (0 for DC, about 2 pi f / rate for a sine of frequency f).
double brightness(const std::vector<float>& samples);
// The part [from, to) of a sample vector.
std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t to);

// Stereo frames of a sine (both channels) of the given frequency and level.
std::vector<float> sineFrames(int frames, double frequency, double level);

// What a parameter of a machine's layout must be; a default below 0 is not checked.
struct ParameterLayout {
    CMPType type;
    int min, max, noValue, flags;
    int def = -1;
};
// Checks info's parameters from first on against expected, one by one.
void expectParameters(const CMachineInfo& info, int first, const std::vector<ParameterLayout>& expected);

} // namespace vn_gear_test

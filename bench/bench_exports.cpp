// Offline render of a song's loop into a WAV file.
//
// The song is the built-in demo song (bass -> reverb -> master, one 32-tick
// pattern, the loop of ticks 0 to 32) with in-process stand-ins for its two
// machines: the bass writes a sine, the reverb copies its gathered input. So
// the numbers are those of the engine and the WAV writer, not of real machines.
// "realtime" is how many times faster than real time at 44100 frames per
// second the loop is rendered and written, by the wall clock.
#include "vn_library.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t BLOCK = 256;

// ---- In-process stand-ins for the demo song's machines ---------------------------

struct BenchInstance {
    CMachineInfo info{};
    std::vector<CMachineParameter> parameters;
    std::vector<const CMachineParameter*> parameterTable;
    bool effect = false;
    double phase = 0;
    float input[2 * BLOCK] = {};
};

// Instances live until the process ends, as the engine never destroys them.
std::vector<std::unique_ptr<BenchInstance>>& instances() {
    static std::vector<std::unique_ptr<BenchInstance>> all;
    return all;
}

extern "C" {

void* benchCreate() {
    instances().push_back(std::make_unique<BenchInstance>());
    return instances().back().get();
}
void benchDestroy(void*) {}
const CMachineInfo* benchInit(void* instance, tvn_hostInfo*, const char* path, std::int32_t, void*) {
    auto* self = static_cast<BenchInstance*>(instance);
    self->effect = std::string(path).find("Effects") != std::string::npos;
    if (!self->effect) {
        // The bass: eight byte parameters per track, the demo song writes to 5 and 7.
        for (int i = 0; i < 8; ++i)
            self->parameters.push_back({pt_byte, "Track", "Track", 0, 254, 255, 0, 0});
        for (const CMachineParameter& parameter : self->parameters)
            self->parameterTable.push_back(&parameter);
    }
    CMachineInfo& info = self->info;
    info.Type = self->effect ? MT_EFFECT : MT_GENERATOR;
    info.Version = 15;
    info.minTracks = self->effect ? 0 : 1;
    info.maxTracks = info.minTracks;
    info.numTrackParameters = static_cast<std::int32_t>(self->parameters.size());
    info.Parameters = self->parameterTable.data();
    info.Name = self->effect ? "Copy" : "Sine";
    info.ShortName = info.Name;
    info.Author = "bench";
    info.Commands = "";
    return &info;
}
void benchInit2(void*, std::int32_t, std::int32_t) {}
std::uint32_t benchSave(void*, void** data) {
    *data = nullptr;
    return 0;
}
void benchSetParam(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
std::int32_t benchGetParam(void*, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}
const char* benchDescribeParam(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return "";
}
void benchSetInput(void* instance, std::int32_t frames, const float* buffer, float amplitude, float pan) {
    auto* self = static_cast<BenchInstance*>(instance);
    if (!self->effect)
        return;
    frames = std::min(frames, BLOCK);
    if (!buffer) {
        std::fill_n(self->input, 2 * frames, 0.0f);
        return;
    }
    const float left = amplitude * (1.0f - pan) * 2.0f;
    const float right = amplitude * pan * 2.0f;
    for (std::int32_t i = 0; i < frames; ++i) {
        self->input[2 * i] += buffer[2 * i] * left;
        self->input[2 * i + 1] += buffer[2 * i + 1] * right;
    }
}
bool benchGetOutput(void* instance, std::int32_t frames, float* buffer) {
    auto* self = static_cast<BenchInstance*>(instance);
    frames = std::min(frames, BLOCK);
    if (self->effect) {
        std::copy_n(self->input, 2 * frames, buffer);
        return true;
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(8000.0 * std::sin(self->phase));
        self->phase += 2.0 * 3.14159265358979 * 110.0 / 44100.0;
        buffer[2 * i] = value;
        buffer[2 * i + 1] = value;
    }
    return true;
}
void benchSetTime(void*, std::uint32_t) {}
void benchSetNumVoices(void*, std::int32_t) {}
void benchCustom(void*, std::int32_t) {}
std::int32_t benchPing(void*, std::int32_t x) {
    return x;
}

} // extern "C"

// A program folder holding the demo song's machine files, and the module registered.
class BenchEnvironment {
public:
    BenchEnvironment() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder_ = pattern + "/";
        std::filesystem::create_directories(folder_ + "Gear/Generators");
        std::filesystem::create_directories(folder_ + "Gear/Effects");
        std::ofstream(folder_ + "Gear/Generators/Jeskola Bass 3.so").put('\0');
        std::ofstream(folder_ + "Gear/Effects/HD HALYverb.so").put('\0');
        vn_path::setProgramFolder(folder_);
        vn_utils::LOGMODE.store(0);
        vn_utils::vn_utils_init();
        vn_library::registerModule(SOCKET_LIBRARY_NAME,
                                   {{"create", reinterpret_cast<void*>(&benchCreate)},
                                    {"destroy", reinterpret_cast<void*>(&benchDestroy)},
                                    {"init", reinterpret_cast<void*>(&benchInit)},
                                    {"init2", reinterpret_cast<void*>(&benchInit2)},
                                    {"save", reinterpret_cast<void*>(&benchSave)},
                                    {"setParam", reinterpret_cast<void*>(&benchSetParam)},
                                    {"getParam", reinterpret_cast<void*>(&benchGetParam)},
                                    {"describeParam", reinterpret_cast<void*>(&benchDescribeParam)},
                                    {"setInput", reinterpret_cast<void*>(&benchSetInput)},
                                    {"getOutput", reinterpret_cast<void*>(&benchGetOutput)},
                                    {"setTime_before", reinterpret_cast<void*>(&benchSetTime)},
                                    {"setTime_after", reinterpret_cast<void*>(&benchSetTime)},
                                    {"setNumVoices", reinterpret_cast<void*>(&benchSetNumVoices)},
                                    {"customCommand", reinterpret_cast<void*>(&benchCustom)},
                                    {"ping", reinterpret_cast<void*>(&benchPing)}});
    }
    ~BenchEnvironment() {
        vn_library::unregisterModule(SOCKET_LIBRARY_NAME);
        vn_path::setProgramFolder("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BenchEnvironment(const BenchEnvironment&) = delete;
    BenchEnvironment& operator=(const BenchEnvironment&) = delete;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

BenchEnvironment& environment() {
    static BenchEnvironment instance;
    return instance;
}

// The demo song's loop rendered into a file, once per iteration; the argument
// is the driver's buffer size.
void BM_RenderDemoLoopToWav(benchmark::State& state) {
    const std::string file = environment().folder() + "loop.wav";
    auto song = std::make_unique<Tvn_song>();
    song->demoSong();
    song->HOSTINFO.BUFFERSIZE = static_cast<std::uint16_t>(state.range(0));
    const std::int64_t loopFrames = std::int64_t{song->HOSTINFO.TICKLOOPEND - song->HOSTINFO.TICKLOOPBEGIN} *
                                    song->HOSTINFO.SAMPLESPERTICK;
    for (auto _ : state)
        song->asWAV(file, -1);
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(loopFrames);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["realtime"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
    std::filesystem::remove(file);
}
BENCHMARK(BM_RenderDemoLoopToWav)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

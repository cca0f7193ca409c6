// Render loop throughput and overhead.
//
// Songs of in-process machines (generators writing a constant, effects copying
// their gathered input) rendered as a chain (generator -> effects -> master) and
// as a fan-in (N generators into the master). "realtime" is how many times
// faster than real time at 44100 frames per second a song renders. The
// per-connection benchmarks set the engine's 256-frame block beside a plain loop
// doing the same arithmetic (write the source, add it panned and clipped into
// the target): the floor the engine's dispatch and mix are measured against;
// the timed floor adds the clock read per machine that the CPU times need.
#include "vn_bench_program.h"
#include "vn_bench_song.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t BUFFER_FRAMES = 512;
constexpr std::int32_t BLOCK = 256;
constexpr float SOURCE_LEVEL = 1000.0f;

// ---- A minimal socket module ---------------------------------------------------

struct BenchInstance {
    CMachineInfo info{};
    bool effect = false;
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
const CMachineInfo* benchInit(void* instance, tvn_hostInfo*, const char* path, std::int32_t, void*) {
    auto* self = static_cast<BenchInstance*>(instance);
    self->effect = std::string(path).find("Effects") != std::string::npos;
    self->info.Type = self->effect ? MT_EFFECT : MT_GENERATOR;
    self->info.Version = 15;
    self->info.minTracks = 0;
    self->info.maxTracks = 0;
    self->info.Name = self->effect ? "Copy" : "Constant";
    self->info.ShortName = self->info.Name;
    self->info.Author = "bench";
    self->info.Commands = "";
    return &self->info;
}
void benchSetInput(void* instance, std::int32_t frames, const float* buffer, float amplitude, float pan) {
    auto* self = static_cast<BenchInstance*>(instance);
    if (!self->effect)
        return; // a generator has no input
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
    if (self->effect)
        std::copy_n(self->input, 2 * frames, buffer);
    else
        std::fill_n(buffer, 2 * frames, SOURCE_LEVEL);
    return true;
}

} // extern "C"

// A program folder with the machine library files and the module registered.
class BenchEnvironment {
public:
    BenchEnvironment()
        : program_({"Gear/Generators/Constant.so", "Gear/Effects/Copy.so"},
                   {{"create", reinterpret_cast<void*>(&benchCreate)},
                    {"init", reinterpret_cast<void*>(&benchInit)},
                    {"setInput", reinterpret_cast<void*>(&benchSetInput)},
                    {"getOutput", reinterpret_cast<void*>(&benchGetOutput)}}),
          folder_(program_.folder()) {}
    BenchEnvironment(const BenchEnvironment&) = delete;
    BenchEnvironment& operator=(const BenchEnvironment&) = delete;

    std::string generator() const { return folder_ + "Gear/Generators/Constant"; }
    std::string effect() const { return folder_ + "Gear/Effects/Copy"; }

private:
    BenchProgramFolder program_;
    std::string folder_;
};

BenchEnvironment& environment() {
    static BenchEnvironment instance;
    return instance;
}

void connect(Tvn_song& song, std::int32_t source, std::int32_t target) {
    benchConnect(*song.MACHINES->ITEM[static_cast<std::size_t>(target)], source, 0.5f);
}

// Master 0; generator 1; effects 2 .. n, each fed by the one before; the last feeds the master.
std::unique_ptr<Tvn_song> chainSong(std::int32_t machines) {
    auto song = std::make_unique<Tvn_song>();
    song->MACHINES->Add(MT_MASTER, "Master");
    song->MACHINES->Add(MT_GENERATOR, environment().generator());
    for (std::int32_t i = 2; i <= machines; ++i) {
        song->MACHINES->Add(MT_EFFECT, environment().effect());
        connect(*song, i - 1, i);
    }
    connect(*song, machines, 0);
    song->createRenderTree();
    return song;
}

// Master 0; generators 1 .. n, each into the master.
std::unique_ptr<Tvn_song> fanInSong(std::int32_t sources) {
    auto song = std::make_unique<Tvn_song>();
    song->MACHINES->Add(MT_MASTER, "Master");
    for (std::int32_t i = 1; i <= sources; ++i) {
        song->MACHINES->Add(MT_GENERATOR, environment().generator());
        connect(*song, i, 0);
    }
    song->createRenderTree();
    return song;
}

void renderThroughput(benchmark::State& state, std::unique_ptr<Tvn_song> song) {
    {
        const BenchPlayingSong playing(*song, BUFFER_FRAMES);
        TstaticFloatBuffer buffer{};
        for (auto _ : state) {
            std::int32_t frames = BUFFER_FRAMES;
            audiodriver_callback(&buffer, frames);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    const double frames = static_cast<double>(state.iterations()) * BUFFER_FRAMES;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["realtime"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
}

void BM_RenderChain(benchmark::State& state) {
    renderThroughput(state, chainSong(static_cast<std::int32_t>(state.range(0))));
}
BENCHMARK(BM_RenderChain)->Arg(1)->Arg(8)->Arg(64);

void BM_RenderFanIn(benchmark::State& state) {
    renderThroughput(state, fanInSong(static_cast<std::int32_t>(state.range(0))));
}
BENCHMARK(BM_RenderFanIn)->Arg(1)->Arg(8)->Arg(64);

// One 256-frame block of a fan-in song: "per_connection" is the time per connection.
void BM_EngineBlockPerConnection(benchmark::State& state) {
    const auto sources = static_cast<std::int32_t>(state.range(0));
    auto song = fanInSong(sources);
    song->HOSTINFO.PLAYING = false;
    for (auto _ : state) {
        song->renderOneBuffer(BLOCK);
        benchmark::DoNotOptimize(song->MACHINES->ITEM[0]->BUFOUT->data());
    }
    state.counters["per_connection"] = benchmark::Counter(
        sources, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineBlockPerConnection)->Arg(1)->Arg(8)->Arg(64);

// The floor's work for one source: its peak taken, then added panned and
// clipped into the target; built for the same instruction sets as the engine's
// mix and meter loops.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void plainConnection(const float* in, float* out, float amplitude, float pan) {
    std::int32_t peak = 0; // magnitudes compared as bit patterns, as the engine does
    for (std::int32_t i = 0; i < BLOCK; ++i)
        peak = std::max(peak, std::bit_cast<std::int32_t>(in[i]) & 0x7FFFFFFF);
    benchmark::DoNotOptimize(peak);
    const float left = amplitude * (1.0f - pan);
    const float right = amplitude * pan;
    for (std::int32_t i = 0; i < BLOCK; ++i) {
        out[2 * i] = std::clamp(in[2 * i] * left + out[2 * i], -32766.0f, 32766.0f);
        out[2 * i + 1] = std::clamp(in[2 * i + 1] * right + out[2 * i + 1], -32766.0f, 32766.0f);
    }
}

// The floor: the same work on the same buffers without the engine: each source
// block cleared and written, then plainConnection. With timed, each source also
// reads the clock once, as the engine does for its machines' CPU times.
void plainLoopBlock(benchmark::State& state, bool timed) {
    const auto sources = static_cast<std::int32_t>(state.range(0));
    std::vector<std::unique_ptr<TstaticFloatBuffer>> source(static_cast<std::size_t>(sources));
    for (auto& buffer : source)
        buffer = std::make_unique<TstaticFloatBuffer>();
    auto target = std::make_unique<TstaticFloatBuffer>();
    for (auto _ : state) {
        float* out = target->data();
        std::fill_n(out, 2 * BLOCK, 0.0f);
        for (auto& buffer : source) {
            float* in = buffer->data();
            std::fill_n(in, 2 * BLOCK, 0.0f);
            benchmark::ClobberMemory();
            std::fill_n(in, 2 * BLOCK, SOURCE_LEVEL);
            benchmark::ClobberMemory();
            plainConnection(in, out, 0.5f, 0.5f);
            if (timed)
                benchmark::DoNotOptimize(vn_utils::timeGetMilliseconds());
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["per_connection"] = benchmark::Counter(
        sources, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainLoopBlockPerConnection(benchmark::State& state) {
    plainLoopBlock(state, false);
}
BENCHMARK(BM_PlainLoopBlockPerConnection)->Arg(1)->Arg(8)->Arg(64);

void BM_PlainLoopTimedBlockPerConnection(benchmark::State& state) {
    plainLoopBlock(state, true);
}
BENCHMARK(BM_PlainLoopTimedBlockPerConnection)->Arg(1)->Arg(8)->Arg(64);

} // namespace

BENCHMARK_MAIN();

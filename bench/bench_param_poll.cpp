// Parameter sliders polling against the audio thread.
//
// A parameter window of 100 sliders polls its machine (each poll of a global
// or voice parameter takes the song's lock for the socket call) while a second
// thread runs the audio callback with 64-frame buffers as fast as it can. The
// callback takes the lock with try_lock and plays silence when it cannot, so a
// buffer that comes out silent is one lost to the polling. Each iteration is
// one poll of every slider; "silent" counts the buffers lost during the run,
// "buffers" all buffers rendered meanwhile.
//
// Beside it, the two bounded queues between the GUI and the driver's thread:
// a gesture's parameter values sent and applied by one buffer, and the driver
// thread's log lines written into the ring and taken out by the logging thread.
#include "vantle_gui.h"
#include "vantle_gui_paramctrl.h"
#include "vantle_gui_paramview.h"
#include "vn_bench_program.h"
#include "vn_bench_song.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_render.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t SLIDERS = 100;
// A machine declares at most 65 parameters: 4 globals and 6 voices of 16.
constexpr std::int32_t GLOBALS = 4;
constexpr std::int32_t TRACK_PARAMETERS = 16;
constexpr std::int32_t VOICES = (SLIDERS - GLOBALS) / TRACK_PARAMETERS;
constexpr std::int32_t BUFFER_FRAMES = 64;
constexpr float LEVEL = 1000.0f;

// One generator with SLIDERS state words over its globals and voices.
struct KnobsMachine {
    CMachineInfo info{};
    std::vector<CMachineParameter> parameters;
    std::vector<const CMachineParameter*> pointers;
    std::atomic<std::int32_t> values[SLIDERS] = {};
};

KnobsMachine& knobs() {
    static KnobsMachine machine;
    return machine;
}

// The value slot of (group, voice, index), or -1.
std::int32_t slot(std::int32_t group, std::int32_t voice, std::int32_t index) {
    if (group == 1 && index >= 0 && index < GLOBALS)
        return index;
    if (group == 2 && voice >= 0 && voice < VOICES && index >= 0 && index < TRACK_PARAMETERS)
        return GLOBALS + voice * TRACK_PARAMETERS + index;
    return -1;
}

extern "C" {

void* knobsCreate() {
    return &knobs();
}
const CMachineInfo* knobsInit(void* instance, tvn_hostInfo*, const char*, std::int32_t, void*) {
    auto* self = static_cast<KnobsMachine*>(instance);
    self->parameters.assign(GLOBALS + TRACK_PARAMETERS,
                            CMachineParameter{pt_word, "Knob", "Knob", 0, 1000, 0xFFFF, MPF_STATE, 500});
    self->pointers.clear();
    for (const CMachineParameter& parameter : self->parameters)
        self->pointers.push_back(&parameter);
    self->info.Type = MT_GENERATOR;
    self->info.Version = 15;
    self->info.numGlobalParameters = GLOBALS;
    self->info.numTrackParameters = TRACK_PARAMETERS;
    self->info.minTracks = VOICES;
    self->info.maxTracks = VOICES;
    self->info.Parameters = self->pointers.data();
    self->info.Name = "Knobs";
    self->info.ShortName = "Knobs";
    self->info.Author = "bench";
    self->info.Commands = "";
    return &self->info;
}
void knobsSetParam(void* instance, std::int32_t group, std::int32_t voice, std::int32_t index,
                   std::int32_t value) {
    if (const std::int32_t at = slot(group, voice, index); at >= 0)
        static_cast<KnobsMachine*>(instance)->values[at].store(value, std::memory_order_relaxed);
}
std::int32_t knobsGetParam(void* instance, std::int32_t group, std::int32_t voice, std::int32_t index) {
    const std::int32_t at = slot(group, voice, index);
    return at >= 0 ? static_cast<KnobsMachine*>(instance)->values[at].load(std::memory_order_relaxed) : 0;
}
bool knobsGetOutput(void*, std::int32_t frames, float* buffer) {
    std::fill_n(buffer, 2 * std::min(frames, 256), LEVEL);
    return true;
}

} // extern "C"

void BM_SliderPollAgainstTheAudioThread(benchmark::State& state) {
    BenchProgramFolder folder({"Gear/Generators/Knobs.so"},
                              {{"create", reinterpret_cast<void*>(&knobsCreate)},
                               {"init", reinterpret_cast<void*>(&knobsInit)},
                               {"setParam", reinterpret_cast<void*>(&knobsSetParam)},
                               {"getParam", reinterpret_cast<void*>(&knobsGetParam)},
                               {"getOutput", reinterpret_cast<void*>(&knobsGetOutput)}});
    vantle_gui::Tvn_program& program = vantle_gui::program();
    program.settings.updateRate = 66;
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    song.MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* generator = song.MACHINES->Add(MT_GENERATOR, folder.folder() + "Gear/Generators/Knobs");
    benchConnect(*song.MACHINES->ITEM[0], 1, 1.0f);
    song.createRenderTree();

    auto view = std::make_unique<Tvn_gui_paramview>();
    view->SetBounds(0, 0, 320, 400);
    view->setMachine(generator);
    if (static_cast<std::int32_t>(view->paramCtrls().size()) != SLIDERS) {
        state.SkipWithError("the window does not hold 100 sliders");
        return;
    }

    std::optional<BenchPlayingSong> playing(std::in_place, song, BUFFER_FRAMES);
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> buffers{0};
    std::atomic<std::int64_t> silent{0};
    std::thread audio([&] {
        auto buffer = std::make_unique<TstaticFloatBuffer>();
        while (running.load(std::memory_order_relaxed)) {
            std::int32_t frames = BUFFER_FRAMES;
            audiodriver_callback(buffer.get(), frames);
            buffers.fetch_add(1, std::memory_order_relaxed);
            if ((*buffer)[0] == 0.0f)
                silent.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (auto _ : state)
        for (Tvn_gui_paramctrl* control : view->paramCtrls())
            control->timerTick();
    running = false;
    audio.join();
    playing.reset();
    view.reset();
    program.song.reset();

    state.counters["buffers"] = static_cast<double>(buffers.load());
    state.counters["silent"] = static_cast<double>(silent.load());
    state.counters["silent_share"] =
        buffers.load() > 0 ? static_cast<double>(silent.load()) / static_cast<double>(buffers.load()) : 0.0;
}
BENCHMARK(BM_SliderPollAgainstTheAudioThread)->Unit(benchmark::kMicrosecond);

// Argument: the values one buffer applies.
void BM_ParamQueueSendAndApply(benchmark::State& state) {
    auto queue = std::make_unique<Tvn_paramQueue>();
    const std::int64_t values = state.range(0);
    Tvn_paramChange change;
    change.group = 1;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < values; ++i) {
            change.value = static_cast<std::int32_t>(i);
            benchmark::DoNotOptimize(queue->push(change));
        }
        Tvn_paramChange out;
        while (queue->pop(out))
            benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_ParamQueueSendAndApply)->Arg(1)->Arg(64);

// Argument: the lines written before the logging thread takes them out.
void BM_LogRingLines(benchmark::State& state) {
    auto ring = std::make_unique<vn_utils::TlogRing>();
    const std::int64_t lines = state.range(0);
    constexpr std::string_view LINE = "audiodriver_callback: a report of the sound thread, of a usual length";
    std::uint8_t level = 0;
    std::string text;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < lines; ++i)
            benchmark::DoNotOptimize(ring->push(1, LINE));
        while (ring->pop(level, text))
            benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_LogRingLines)->Arg(1)->Arg(64);

} // namespace

int main(int argc, char** argv) {
    // The sliders are widgets: the offscreen platform needs no display.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

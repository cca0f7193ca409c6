// Offline render of a song's loop into a WAV file.
//
// The song is the built-in demo song (Jeskola Bass 3 -> HD HALYverb -> master,
// one 32-tick pattern, the loop of ticks 0 to 32), played by our own Gear
// machines through the real socket plug-in of the build folder. "realtime" is
// how many times faster than real time at 44100 frames per second the loop is
// rendered and written, by the wall clock, on one core. EngineOnly renders the
// same loop in the same steps without a file: the floor of the render.
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The socket writes a trace line per parameter change to standard output;
// the benchmark's own report goes there too, so the lines are dropped while
// the loop runs.
class QuietStandardOutput {
public:
    QuietStandardOutput() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStandardOutput() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    int saved_;
};

// The loop rendered into a file, once per iteration; the first argument is the
// driver's buffer size. With the second argument 1 each export replaces the
// file of the one before (on ext4 the rename over a file waits for the new
// file's blocks to be allocated); with 0 it writes a file of a new name (the
// old one is removed between the iterations, untimed).
void BM_RenderDemoLoopToWav(benchmark::State& state) {
    vn_path::setProgramFolder(VN_BUILD_FOLDER);
    vn_utils::LOGMODE.store(0);
    vn_utils::vn_utils_init();
    const std::string file =
        (std::filesystem::temp_directory_path() / ("vantle_bench_" + std::to_string(getpid()) + ".wav"))
            .string();

    QuietStandardOutput quiet;
    auto song = std::make_unique<Tvn_song>();
    song->demoSong(true);
    if (song->MACHINES->NUM != 3 || !song->MACHINES->ITEM[1]->SOCKET.READY ||
        !song->MACHINES->ITEM[2]->SOCKET.READY) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    song->HOSTINFO.BUFFERSIZE = static_cast<std::uint16_t>(state.range(0));
    const std::int64_t loopFrames = std::int64_t{song->HOSTINFO.TICKLOOPEND - song->HOSTINFO.TICKLOOPBEGIN} *
                                    song->HOSTINFO.SAMPLESPERTICK;
    const bool replacing = state.range(1) != 0;
    for (auto _ : state) {
        if (!song->asWAV(file, -1)) {
            state.SkipWithError("the song's loop was not rendered");
            break;
        }
        if (!replacing) {
            state.PauseTiming();
            std::filesystem::remove(file);
            state.ResumeTiming();
        }
    }
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(loopFrames);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["realtime"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
    std::filesystem::remove(file);
}
BENCHMARK(BM_RenderDemoLoopToWav)
    ->ArgsProduct({{512, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The loop as the WAV render steps through it (a buffer ends at the end of a
// tick at the latest), rendered by the engine alone.
void BM_RenderDemoLoopEngineOnly(benchmark::State& state) {
    vn_path::setProgramFolder(VN_BUILD_FOLDER);
    vn_utils::LOGMODE.store(0);
    vn_utils::vn_utils_init();
    QuietStandardOutput quiet;
    auto song = std::make_unique<Tvn_song>();
    song->demoSong(true);
    if (song->MACHINES->NUM != 3 || !song->MACHINES->ITEM[1]->SOCKET.READY ||
        !song->MACHINES->ITEM[2]->SOCKET.READY) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    tvn_hostInfo& host = song->HOSTINFO;
    const auto bufferFrames = static_cast<std::int32_t>(state.range(0));
    const std::int64_t loopTicks = std::int64_t{host.TICKLOOPEND} - host.TICKLOOPBEGIN;
    const std::int64_t loopFrames = loopTicks * host.SAMPLESPERTICK;
    const vn_render::FlushDenormals denormals;
    for (auto _ : state) {
        std::lock_guard lock(song->songLock);
        song->gotoTick(static_cast<std::uint32_t>(host.TICKLOOPBEGIN));
        host.RENDER = false;
        host.PLAYING = true;
        std::int64_t ticksDone = 0;
        while (ticksDone < loopTicks) {
            std::int32_t frames = 0;
            while (frames < bufferFrames && ticksDone < loopTicks) {
                const std::int32_t restOfTick = host.SAMPLESPERTICK - host.POSINTICK;
                const std::int32_t part = std::min(bufferFrames - frames, restOfTick);
                song->renderOneBuffer(static_cast<std::uint16_t>(part));
                frames += part;
                if (part == restOfTick)
                    ++ticksDone;
            }
        }
    }
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(loopFrames);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["realtime"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDemoLoopEngineOnly)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

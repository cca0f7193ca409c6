// Saving and loading the song's own XML format.
//
// The song: a master, 47 generators (2 voices each) and 16 effects (each fed by
// three generators, the master by every effect and the other generators), 64
// machines with 4 patterns each (256 patterns) of 64 rows at the default 2 ticks
// per row, each machine with a sequence of 16 events. Generators hold a note in
// voice 0 every second row, a velocity every fourth and a note in voice 1 every
// fourth, a global every eighth; effects a global every fourth row and a
// connection amplitude every sixteenth. Machines come from an in-process socket
// module with two globals and three track parameters.
//
// SaveSong: the song's tree and the file written from it. LoadSong: the file
// read and loaded into an empty song (machines created, values sent).
// SongAsXML and ReadFile split them into tree building and parsing.
// LoadSongWithLogFile loads with the log file on, as the programs run: the
// loader logs one line per pattern cell. LogLineToFile is one such line, and
// LogLineWriteOnly its floor: the same bytes appended with one write.
#include "vn_bench_program.h"
#include "vn_bench_song.h"
#include "vn_machines.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int GENERATORS = 47;
constexpr int EFFECTS = 16;
constexpr int PATTERNS_PER_MACHINE = 4;
constexpr int ROWS = 64;
constexpr int TICKS_PER_ROW = 2;
constexpr int EVENTS_PER_SEQUENCE = 16;

// ---- A minimal socket module ---------------------------------------------------

const CMachineParameter GLOBAL_PARAMETERS[] = {
    {pt_byte, "Volume", "Volume", 0, 254, 255, MPF_STATE, 128},
    {pt_word, "Cutoff", "Cutoff", 0, 0xFFFE, 0xFFFF, MPF_STATE, 0x400},
};
const CMachineParameter TRACK_PARAMETERS[] = {
    {pt_note, "Note", "Note", 1, 156, 0, 0, 0},
    {pt_byte, "Velocity", "Velocity", 0, 254, 255, 0, 0},
    {pt_word, "Length", "Length", 0, 0xFFFE, 0xFFFF, 0, 0},
};
const CMachineParameter* PARAMETER_TABLE[] = {&GLOBAL_PARAMETERS[0], &GLOBAL_PARAMETERS[1],
                                              &TRACK_PARAMETERS[0], &TRACK_PARAMETERS[1],
                                              &TRACK_PARAMETERS[2]};

struct BenchInstance {
    CMachineInfo info{};
    std::int32_t values[3][8][3] = {};
};

std::vector<std::unique_ptr<BenchInstance>>& instances() {
    static std::vector<std::unique_ptr<BenchInstance>> all;
    return all;
}

extern "C" {

void* benchCreate() {
    instances().push_back(std::make_unique<BenchInstance>());
    return instances().back().get();
}
const CMachineInfo* benchInit(void* instance, tvn_hostInfo*, const char*, std::int32_t, void*) {
    CMachineInfo& info = static_cast<BenchInstance*>(instance)->info;
    info.Type = MT_GENERATOR;
    info.Version = 15;
    info.minTracks = 1;
    info.maxTracks = 8;
    info.numGlobalParameters = 2;
    info.numTrackParameters = 3;
    info.Parameters = PARAMETER_TABLE;
    info.Name = "Bench";
    info.ShortName = "Bench";
    info.Author = "bench";
    info.Commands = "";
    return &info;
}
void benchSetParam(void* instance, std::int32_t group, std::int32_t voice, std::int32_t index,
                   std::int32_t value) {
    if (group >= 1 && group <= 2 && voice >= 0 && voice < 8 && index >= 0 && index < 3)
        static_cast<BenchInstance*>(instance)->values[group][group == 1 ? 0 : voice][index] = value;
}
std::int32_t benchGetParam(void* instance, std::int32_t group, std::int32_t voice, std::int32_t index) {
    if (group >= 1 && group <= 2 && voice >= 0 && voice < 8 && index >= 0 && index < 3)
        return static_cast<BenchInstance*>(instance)->values[group][group == 1 ? 0 : voice][index];
    return 0;
}

} // extern "C"

// A program folder with the machine library files, the module registered and
// the saved song.
class BenchEnvironment {
public:
    BenchEnvironment()
        : program_({"Gear/Generators/Bench Synth.so", "Gear/Effects/Bench Effect.so"},
                   {{"create", reinterpret_cast<void*>(&benchCreate)},
                    {"init", reinterpret_cast<void*>(&benchInit)},
                    {"setParam", reinterpret_cast<void*>(&benchSetParam)},
                    {"getParam", reinterpret_cast<void*>(&benchGetParam)}}),
          folder_(program_.folder()) {
        song_ = buildSong();
        Tvn_xml xml;
        xml.ROOT = song_->asXML();
        xml.saveToFile(songFile(), "");
    }
    ~BenchEnvironment() { song_.reset(); }
    BenchEnvironment(const BenchEnvironment&) = delete;
    BenchEnvironment& operator=(const BenchEnvironment&) = delete;

    Tvn_song& song() { return *song_; }
    std::string songFile() const { return folder_ + "bench.vantle"; }
    std::string outputFile() const { return folder_ + "saved.vantle"; }
    const std::string& folder() const { return folder_; }

private:
    BenchProgramFolder program_;
    std::string folder_;
    std::unique_ptr<Tvn_song> song_;

    std::unique_ptr<Tvn_song> buildSong() const {
        auto song = std::make_unique<Tvn_song>();
        Tvn_machines& machines = *song->MACHINES;
        machines.Add(MT_MASTER, "Master");
        for (int i = 0; i < GENERATORS; ++i) {
            Tvn_machine& machine = *machines.Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/Bench Synth");
            machine.VOICES = 2;
            machine.SOCKET.SETNUMVOICES(machine.SOCKET.INSTANCE, 2);
        }
        for (int e = 0; e < EFFECTS; ++e) {
            Tvn_machine& effect = *machines.Add(MT_EFFECT, song->BUZZGEARDIR + "/Effects/Bench Effect");
            for (int k = 0; k < 3; ++k)
                connect(effect, 1 + e * 3 + k);
            connect(*machines.ITEM[0], 1 + GENERATORS + e);
        }
        for (int g = EFFECTS * 3; g < GENERATORS; ++g)
            connect(*machines.ITEM[0], 1 + g);

        const int ticks = ROWS * TICKS_PER_ROW;
        for (int m = 0; m < machines.NUM; ++m) {
            Tvn_machine& machine = *machines.ITEM[m];
            for (int p = 0; p < PATTERNS_PER_MACHINE; ++p) {
                Tvn_pattern& pattern = *machine.PATTERNS->Add("Pattern " + std::to_string(p), ticks);
                for (int row = 0; row < ROWS; ++row) {
                    const int tick = row * TICKS_PER_ROW;
                    if (machine.TYP == MT_GENERATOR) {
                        if (row % 2 == 0)
                            pattern.SetValue(tick, 2, 0, 0, 1 + (row + p) % 96);
                        if (row % 4 == 0) {
                            pattern.SetValue(tick, 2, 0, 1, 0x40 + row);
                            pattern.SetValue(tick, 2, 1, 0, 1 + (row * 7 + m) % 96);
                        }
                        if (row % 8 == 0)
                            pattern.SetValue(tick, 1, 0, 1, 0x100 * (row / 8 + 1));
                    } else if (machine.TYP == MT_EFFECT) {
                        if (row % 4 == 0)
                            pattern.SetValue(tick, 1, 0, 0, row * 2);
                        if (row % 16 == 0)
                            pattern.SetValue(tick, 0, 1, 0, 0x2000 + row * 16);
                    } else if (row % 16 == 0) {
                        pattern.SetValue(tick, 0, 0, 1, 0x4000);
                    }
                }
            }
            tvn_events& events = *machine.SEQUENCES->Add()->EVENTS;
            for (int e = 0; e < EVENTS_PER_SEQUENCE; ++e) {
                Tvn_event* event = events.Add(e * ticks, (e + 1) * ticks, e % PATTERNS_PER_MACHINE);
                if (e % 4 == 3)
                    event->SPEED = 0.5f;
            }
        }
        song->createRenderTree();
        return song;
    }

    static void connect(Tvn_machine& target, int source) { benchConnect(target, source, 0.75f); }
};

BenchEnvironment& environment() {
    static BenchEnvironment instance;
    return instance;
}

void BM_SaveSong(benchmark::State& state) {
    BenchEnvironment& env = environment();
    for (auto _ : state) {
        Tvn_xml xml;
        xml.ROOT = env.song().asXML();
        xml.saveToFile(env.outputFile(), "");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(env.outputFile()));
}
BENCHMARK(BM_SaveSong)->Unit(benchmark::kMillisecond);

void BM_SongAsXML(benchmark::State& state) {
    BenchEnvironment& env = environment();
    for (auto _ : state) {
        std::unique_ptr<Tvn_xml_node> root = env.song().asXML();
        benchmark::DoNotOptimize(root.get());
    }
}
BENCHMARK(BM_SongAsXML)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state) {
    BenchEnvironment& env = environment();
    for (auto _ : state) {
        Tvn_xml xml;
        xml.loadFromFile(env.songFile());
        benchmark::DoNotOptimize(xml.ROOT.get());
    }
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

void loadSong(benchmark::State& state, std::int32_t logMode) {
    BenchEnvironment& env = environment();
    vn_utils::LOGMODE.store(logMode);
    for (auto _ : state) {
        state.PauseTiming();
        auto song = std::make_unique<Tvn_song>();
        state.ResumeTiming();
        song->fromVantleFile(env.songFile());
        state.PauseTiming();
        if (song->MACHINES->NUM != 1 + GENERATORS + EFFECTS)
            state.SkipWithError("the song did not load");
        song.reset();
        state.ResumeTiming();
    }
    vn_utils::LOGMODE.store(0);
}

void BM_LoadSong(benchmark::State& state) {
    loadSong(state, 0);
}
BENCHMARK(BM_LoadSong)->Unit(benchmark::kMillisecond);

void BM_LoadSongWithLogFile(benchmark::State& state) {
    loadSong(state, vn_utils::LOGMODE_FILE);
}
BENCHMARK(BM_LoadSongWithLogFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Long songs: a master whose sequence holds n events one after the other (each
// playing one of 4 patterns of 16 ticks), and a master with n patterns of 16
// ticks each holding one value. Loading should cost about twice as much at
// twice n.
std::string manyItemsFile(const std::string& kind, std::int64_t count) {
    const std::string path = environment().folder() + kind + std::to_string(count) + ".vantle";
    if (std::filesystem::exists(path))
        return path;
    Tvn_song song;
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    if (kind == "events") {
        for (int p = 0; p < 4; ++p)
            master.PATTERNS->Add("Pattern " + std::to_string(p), 16);
        // Listed directly: the file is what is measured, not how the song was made.
        tvn_events& events = *master.SEQUENCES->Add()->EVENTS;
        events.ITEM.clear();
        for (std::int64_t e = 0; e < count; ++e) {
            Tvn_event& event = *events.ITEM.emplace_back(std::make_unique<Tvn_event>(&master));
            event.TICKON = static_cast<std::uint32_t>(e * 16);
            event.TICKOFF = event.TICKON + 16;
            event.PATTERN = static_cast<std::uint16_t>(e % 4);
        }
        events.NUM = static_cast<std::int32_t>(count);
    } else {
        for (std::int64_t p = 0; p < count; ++p)
            master.PATTERNS->Add("Pattern " + std::to_string(p), 16)->SetValue(0, 1, 0, 1, 120);
    }
    Tvn_xml xml;
    xml.ROOT = song.asXML();
    xml.saveToFile(path, "");
    return path;
}

void loadMany(benchmark::State& state, const std::string& kind) {
    const std::string path = manyItemsFile(kind, state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto song = std::make_unique<Tvn_song>();
        state.ResumeTiming();
        song->fromVantleFile(path);
        state.PauseTiming();
        const Tvn_machine& master = *song->MACHINES->ITEM.at(0);
        const std::int64_t loaded =
            kind == "events" ? master.SEQUENCES->ITEM.at(0)->EVENTS->NUM : master.PATTERNS->NUM;
        if (loaded != state.range(0))
            state.SkipWithError("the song did not load");
        song.reset();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_LoadEvents(benchmark::State& state) {
    loadMany(state, "events");
}
BENCHMARK(BM_LoadEvents)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LoadPatterns(benchmark::State& state) {
    loadMany(state, "patterns");
}
BENCHMARK(BM_LoadPatterns)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);

// One cell line of the loader logged with the log file on, and its floor: the
// same bytes appended to a file of the folder with one write.
const std::string CELL_LINE = "setting pattern tick #12, gr=2, voice=1, idx=0";
constexpr int LOG_LINES = 20000;

void BM_LogLineToFile(benchmark::State& state) {
    environment();
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_FILE);
    for (auto _ : state)
        vn_utils::put(0, CELL_LINE);
    vn_utils::LOGMODE.store(0);
}
BENCHMARK(BM_LogLineToFile)->Unit(benchmark::kMicrosecond)->Iterations(LOG_LINES);

void BM_LogLineWriteOnly(benchmark::State& state) {
    const std::string line = "25-12-15 10:00:00: " + CELL_LINE + "\r\n";
    const int file = ::open((environment().folder() + "write_only.log").c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    for (auto _ : state)
        if (::write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("the write failed");
            break;
        }
    ::close(file);
}
BENCHMARK(BM_LogLineWriteOnly)->Unit(benchmark::kMicrosecond)->Iterations(LOG_LINES);

} // namespace

BENCHMARK_MAIN();

// Loading a BMX song file.
//
// The file (about 400 KB): a master, 12 generators (2 tracks each) and 4
// effects (each fed by three generators, the master by every effect), 4
// patterns of 64 rows per machine, a sequence of 16 events per machine, and 24
// compressed waves (mono and stereo, one or two levels) that make up most of
// its size. Machines come from an in-process socket module with two globals and
// two track parameters.
//
// LoadSong: the file read into an empty song (machines created and initialised,
// values sent, waves decompressed). LoadSongWithLogFile: the same with the log
// file on, as the programs run.
#include "vn_bench_program.h"
#include "vn_bmx_file_builder.h"
#include "vn_machines.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using vn_bmx_test::BmxBytes;

// Machine indices are 0 for the master, 1..12 for the generators and 13..16 for the effects.
constexpr int GENERATORS = 12;
constexpr int EFFECTS = 4;
constexpr int TRACKS = 2;
constexpr int PATTERNS_PER_MACHINE = 4;
constexpr int ROWS = 64;
constexpr int EVENTS_PER_SEQUENCE = 16;
constexpr int WAVES = 24;
// 409600 bytes; loadSong reports an error for a smaller file.
constexpr std::size_t FILE_SIZE_GOAL = 400 * 1024;

// ---- A minimal socket module ---------------------------------------------------

const CMachineParameter GLOBAL_PARAMETERS[] = {
    {pt_byte, "Volume", "Volume", 0, 254, 255, MPF_STATE, 128},
    {pt_word, "Cutoff", "Cutoff", 0, 0xFFFE, 0xFFFF, MPF_STATE, 0x400},
};
const CMachineParameter TRACK_PARAMETERS[] = {
    {pt_note, "Note", "Note", 1, 156, 0, 0, 0},
    {pt_byte, "Velocity", "Velocity", 0, 254, 255, 0, 0},
};
// The global parameters come first. Effects declare no track parameters, so only the first two
// entries apply to them.
const CMachineParameter* PARAMETER_TABLE[] = {&GLOBAL_PARAMETERS[0], &GLOBAL_PARAMETERS[1],
                                              &TRACK_PARAMETERS[0], &TRACK_PARAMETERS[1]};

struct BenchInstance {
    CMachineInfo info{};
};

// A function-local static that is never cleared, so the info pointer returned by benchInit stays
// valid for the whole run.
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
    CMachineInfo& info = static_cast<BenchInstance*>(instance)->info;
    // The library path chooses the kind: "Gear/Effects/Bench Fx.so" makes an effect with no
    // tracks.
    const bool effect = std::string(path).find("Effects") != std::string::npos;
    info.Type = effect ? MT_EFFECT : MT_GENERATOR;
    info.Version = 15;
    info.minTracks = effect ? 0 : 1;
    info.maxTracks = effect ? 0 : 8;
    info.numGlobalParameters = 2;
    info.numTrackParameters = effect ? 0 : 2;
    info.Parameters = PARAMETER_TABLE;
    info.Name = effect ? "Bench Fx" : "Bench Gen";
    info.ShortName = info.Name;
    info.Author = "bench";
    info.Commands = "";
    return &info;
}

} // extern "C"

// ---- The file --------------------------------------------------------------------

std::string songFile() {
    // The order of the records gives each machine its index.
    std::vector<vn_bmx_test::MachineRecord> records = {vn_bmx_test::masterRecord(126, 4)};
    for (int g = 0; g < GENERATORS; ++g) {
        vn_bmx_test::MachineRecord record;
        record.name = "Gen " + std::to_string(g);
        record.library = "Bench Gen";
        record.kind = MT_GENERATOR;
        // The value widths follow the parameter types: Volume 100 as a byte and Cutoff 2000 as a
        // word. Each track sends note 0 and velocity 255.
        record.globals.u8(100).u16(2000);
        record.tracks = TRACKS;
        for (int t = 0; t < TRACKS; ++t)
            record.trackValues.u8(0).u8(255);
        records.push_back(record);
    }
    for (int e = 0; e < EFFECTS; ++e) {
        vn_bmx_test::MachineRecord record;
        record.name = "Fx " + std::to_string(e);
        record.library = "Bench Fx";
        record.kind = MT_EFFECT;
        record.globals.u8(50).u16(300);
        records.push_back(record);
    }
    const int machines = 1 + GENERATORS + EFFECTS;
    // The master is fed by effects 13..16. Effect m is fed by generators 1 + (3(m−13)+k) mod 12,
    // so 13 takes 1, 2, 3 and 16 takes 10, 11, 12. That makes 16 connections.
    auto inputs = [&](int m) -> std::vector<int> {
        std::vector<int> sources;
        if (m == 0) {
            for (int e = 0; e < EFFECTS; ++e)
                sources.push_back(1 + GENERATORS + e);
        } else if (m > GENERATORS) {
            for (int k = 0; k < 3; ++k)
                sources.push_back(1 + (3 * (m - 1 - GENERATORS) + k) % GENERATORS);
        }
        return sources;
    };

    BmxBytes conn;
    BmxBytes connections;
    int count = 0;
    for (int m = 0; m < machines; ++m)
        for (int source : inputs(m)) {
            connections.u16(static_cast<std::uint32_t>(source))
                .u16(static_cast<std::uint32_t>(m))
                .u16(12288)
                .u16(16384);
            ++count;
        }
    // The count must come first, so the records are gathered in a separate buffer.
    conn.u16(static_cast<std::uint32_t>(count)).raw(connections.data);

    BmxBytes patt;
    for (int m = 0; m < machines; ++m) {
        const bool generator = m >= 1 && m <= GENERATORS;
        patt.u16(PATTERNS_PER_MACHINE).u16(generator ? TRACKS : 0);
        for (int p = 0; p < PATTERNS_PER_MACHINE; ++p) {
            patt.z("Pattern " + std::to_string(p)).u16(ROWS);
            // One column per input, with 8192 on every 16th row and 65535 on all other rows.
            for (int source : inputs(m)) {
                patt.u16(static_cast<std::uint32_t>(source));
                for (int r = 0; r < ROWS; ++r)
                    patt.u16(r % 16 == 0 ? 8192 : 65535).u16(65535);
            }
            // The master writes two words and a byte per row. The other machines write a Volume
            // byte (200 every 8th row) and a Cutoff word.
            for (int r = 0; r < ROWS; ++r) {
                if (m == 0)
                    patt.u16(65535).u16(65535).u8(255);
                else
                    patt.u8(r % 8 == 0 ? 200 : 255).u16(65535);
            }
            // Even rows carry note byte 0x31 + r mod 12, for example row 14 gives 0x33. Velocity
            // is 100 on every 4th row.
            for (int t = 0; generator && t < TRACKS; ++t)
                for (int r = 0; r < ROWS; ++r)
                    patt.u8(r % 2 == 0 ? 0x31 + r % 12 : 0).u8(r % 4 == 0 ? 100 : 255);
        }
    }

    BmxBytes sequ;
    sequ.u32(1024).u32(0).u32(1024).u16(static_cast<std::uint32_t>(machines));
    for (int m = 0; m < machines; ++m) {
        sequ.u16(static_cast<std::uint32_t>(m)).u32(EVENTS_PER_SEQUENCE).u8(2).u8(1);
        for (int e = 0; e < EVENTS_PER_SEQUENCE; ++e)
            sequ.u16(static_cast<std::uint32_t>(e * ROWS)).u8(16 + e % PATTERNS_PER_MACHINE);
    }

    // Waves: decaying tones with a little noise, levels of 2^n frames.
    BmxBytes wavt;
    BmxBytes cwav;
    wavt.u16(WAVES);
    cwav.u16(WAVES);
    std::uint32_t seed = 1;
    for (int w = 0; w < WAVES; ++w) {
        // Every third wave is stereo (8 of 24), and the even-numbered waves have two levels (12 of
        // 24).
        const bool stereo = w % 3 == 0;
        const int levels = w % 2 == 0 ? 2 : 1;
        wavt.u16(static_cast<std::uint32_t>(w))
            .z("wave" + std::to_string(w) + ".wav")
            .z("Wave " + std::to_string(w));
        wavt.f32(1.0f).u8(stereo ? WF_STEREO : 0).u8(static_cast<std::uint32_t>(levels));
        vn_bmx_test::BitWriter bits;
        for (int l = 0; l < levels; ++l) {
            // Each level halves the frames: mono has 12000 then 6000, stereo has 6500 then 3250.
            const auto frames = static_cast<std::uint32_t>((stereo ? 6500 : 12000) >> l);
            wavt.i32(static_cast<std::int32_t>(frames))
                .i32(0)
                .i32(static_cast<std::int32_t>(frames))
                .i32(44100)
                .u8(static_cast<std::uint32_t>(65 - 16 * l));
            std::vector<std::int16_t> samples;
            for (std::uint32_t f = 0; f < frames * (stereo ? 2 : 1); ++f) {
                // The seed carries across waves, so each wave's noise depends on every wave before
                // it.
                seed = seed * 1103515245u + 12345u;
                // Stereo holds two samples per frame, and t = f / 2 gives both samples of a frame
                // the same time.
                const double t = static_cast<double>(f) / (stereo ? 2 : 1);
                const double tone = 12000.0 * std::exp(-t / 8000.0) * std::sin(t * (0.02 + 0.003 * w));
                samples.push_back(
                    static_cast<std::int16_t>(std::nearbyint(tone) + static_cast<int>(seed >> 26) - 32));
            }
            vn_bmx_test::LevelCoding coding;
            coding.blockShift = 6;
            coding.sum = stereo;
            // Every level of a wave goes into the same BitWriter, which becomes that wave's single
            // CWAV entry.
            vn_bmx_test::encodeLevel(bits, samples, frames, stereo, coding);
        }
        cwav.u16(static_cast<std::uint32_t>(w)).u8(1).raw(bits.bytes());
    }

    return vn_bmx_test::BmxFile()
        .section("MACH", vn_bmx_test::machSection(records))
        .section("CONN", conn)
        .section("PATT", patt)
        .section("SEQU", sequ)
        .section("WAVT", wavt)
        .section("CWAV", cwav)
        .section("BLAH", BmxBytes().u32(10).raw("bench song"))
        .build();
}

// A program folder with the machine library files, the module registered and the file written.
class BenchEnvironment {
public:
    // The two library paths and the create/init symbols make both libraries resolve to benchCreate
    // and benchInit.
    BenchEnvironment()
        : program_({"Gear/Generators/Bench Gen.so", "Gear/Effects/Bench Fx.so"},
                   {{"create", reinterpret_cast<void*>(&benchCreate)},
                    {"init", reinterpret_cast<void*>(&benchInit)}}),
          folder_(program_.folder()) {
        const std::string contents = songFile();
        fileSize_ = contents.size();
        file_ = folder_ + "song.bmx";
        std::ofstream(file_, std::ios::binary) << contents;
    }
    BenchEnvironment(const BenchEnvironment&) = delete;
    BenchEnvironment& operator=(const BenchEnvironment&) = delete;

    const std::string& file() const { return file_; }
    std::size_t fileSize() const { return fileSize_; }

private:
    BenchProgramFolder program_;
    std::string folder_;
    std::string file_;
    std::size_t fileSize_ = 0;
};

BenchEnvironment& environment() {
    // Built on the first call and shared by both benchmarks, so the file is generated and written
    // once.
    static BenchEnvironment instance;
    return instance;
}

void loadSong(benchmark::State& state, bool logFile) {
    BenchEnvironment& env = environment();
    if (env.fileSize() < FILE_SIZE_GOAL) {
        const std::string message =
            "the song file has " + std::to_string(env.fileSize()) + " bytes, under 400 KB";
        // Called before the loop, so no iterations run.
        state.SkipWithError(message.c_str());
    }
    vn_utils::LOGMODE.store(logFile ? vn_utils::LOGMODE_FILE : 0);
    std::int32_t waves = 0;
    for (auto _ : state) {
        // Only fromBMX is timed; building the empty song and destroying the loaded one are
        // excluded.
        state.PauseTiming();
        auto song = std::make_unique<Tvn_song>();
        state.ResumeTiming();
        song->fromBMX(env.file());
        state.PauseTiming();
        waves = song->WAVETABLE->NUM;
        // The loaded song must hold 17 machines and 24 waves.
        if (song->MACHINES->NUM != 1 + GENERATORS + EFFECTS || waves != WAVES)
            state.SkipWithError("the song did not load");
        song.reset();
        state.ResumeTiming();
    }
    // Restored so the next benchmark does not inherit the file log.
    vn_utils::LOGMODE.store(0);
    state.counters["file_KB"] = static_cast<double>(env.fileSize()) / 1024.0;
    // Iterations × file size lets the library report load throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * env.fileSize()));
}

void LoadSong(benchmark::State& state) {
    loadSong(state, false);
}
BENCHMARK(LoadSong)->Unit(benchmark::kMillisecond);

void LoadSongWithLogFile(benchmark::State& state) {
    loadSong(state, true);
}
BENCHMARK(LoadSongWithLogFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

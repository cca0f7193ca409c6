// The virtual song: its two machines, the built-in master, the host info as
// master info, dsplib's rate, and the oscillator tables.
#include "dsplib.h"
#include "vn_socket_callbacks.h"
#include "vn_socket_oscillators.h"
#include "vn_socket_test_support.h"

#include <algorithm>
#include <vector>

using namespace vn_socket_test;

namespace {

// Machine 0 is the built-in master, which has no library and whose interface is the song's own
// master object; machine 1 is the hosted test machine, found by the callbacks both by pointer and
// by name.
TEST(SocketSongTest, TheSongHoldsTheMasterAndTheHostedMachine) {
    BoxRecorder boxes;
    Hosted hosted("vn_test_generator");
    CSong& song = *hosted.socket->song();
    EXPECT_EQ(song.name, "Gear");
    ASSERT_EQ(song.machines.size(), 2u);

    CMachine& master = *song.machine(0);
    EXPECT_STREQ(master.mname, "Master");
    EXPECT_EQ(master.type, 0);
    EXPECT_EQ(master.mi, song.masterMachine.get());
    EXPECT_EQ(master.dll, nullptr);
    // The master's table is checked field by field because machines may read it through the
    // callbacks like any loaded machine's info.
    const CMachineInfo& table = *master.minfo;
    EXPECT_EQ(table.Type, MT_MASTER);
    EXPECT_EQ(table.Version, 15);
    EXPECT_EQ(table.Flags, 49);
    EXPECT_EQ(table.numGlobalParameters, 3);
    EXPECT_EQ(table.numTrackParameters, 0);
    EXPECT_EQ(table.numAttributes, 0);
    EXPECT_STREQ(table.Name, "Gorse Master (Debug build)");
    EXPECT_STREQ(table.ShortName, "Master");
    EXPECT_STREQ(table.Parameters[1]->Name, "BPM");
    EXPECT_STREQ(table.Parameters[2]->Description, "Ticks Per Beat");
    // Volume, BPM and TPB: five packed bytes over their null values.
    EXPECT_EQ(master.globalBlockSize, 5);
    // The word volume is 0, the BPM word is 126 in little-endian order (126, 0), and the
    // ticks-per-beat byte is 4, both taken from the host record's 126 and 4.
    EXPECT_EQ(std::vector<std::uint8_t>(song.masterCore->globals, song.masterCore->globals + 5),
              (std::vector<std::uint8_t>{0, 0, 126, 0, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(master.GlobalNullVals.begin(), master.GlobalNullVals.begin() + 5),
              (std::vector<std::uint8_t>{255, 255, 255, 255, 255}));
    // The master declares no track parameters, so it gets no track block at all.
    EXPECT_EQ(hosted.socket->song()->masterMachine->TrackVals, nullptr);

    CMachine& machine = *song.machine(1);
    EXPECT_STREQ(machine.mname, "SocketMachine");
    EXPECT_EQ(machine.type, 2);
    EXPECT_EQ(machine.mdllname, machinePath("vn_test_generator") + ".so");
    EXPECT_STREQ(machine.pcb->GetMachineName(&master), "Master");
    EXPECT_EQ(machine.pcb->GetMachine("SocketMachine"), &machine);

    // Every machine reads the engine's record in place as its master info.
    auto* masterInfo = reinterpret_cast<CMasterInfo*>(&hosted.host.info);
    // The master info is the host record reinterpreted, not a copy, so a change the engine makes
    // to host.info reaches every machine at once.
    EXPECT_EQ(song.GetMasterInfo(), masterInfo);
    EXPECT_EQ(hosted.mi().pMasterInfo, masterInfo);
    EXPECT_EQ(song.masterMachine->pMasterInfo, masterInfo);
    EXPECT_EQ(masterInfo->BeatsPerMin, 126);
    EXPECT_EQ(masterInfo->SamplesPerSec, 44100);
    // 126 beats a minute at 4 ticks a beat gives 504 ticks a minute, and 504 / 60 = 8.4.
    EXPECT_FLOAT_EQ(masterInfo->TicksPerSec, 8.4f);
    // Loading the song initialises dsplib with the host's rate.
    EXPECT_EQ(DSP_GetSampleRate(), 44100);
}

TEST(SocketSongTest, DestroyingTheInstanceDeletesBothMachines) {
    BoxRecorder boxes;
    auto hosted = std::make_unique<Hosted>("vn_test_generator");
    vn_test_record* record = hosted->record;
    EXPECT_EQ(record->alive, 1);
    // Resetting the Hosted destroys its socket, which must delete the hosted machine (alive drops
    // to 0) and show the destroy box exactly once.
    hosted.reset();
    EXPECT_EQ(record->alive, 0);
    EXPECT_EQ(boxes.count("end of socket::destroy()", "Socket"), 1);
}

TEST(SocketSongTest, DspIsInitialisedWithTheHostsRate) {
    BoxRecorder boxes;
    Host host;
    host.info.SAMPLESPERSEC = 48000;
    cSocket socket;
    // The rate is changed before init, so this checks that init reads it at load rather than using
    // a fixed 44100, and leaves the host's field unchanged.
    ASSERT_NE(socket.init(&host.info, machinePath("vn_test_effect").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(DSP_GetSampleRate(), 48000);
    EXPECT_EQ(host.info.SAMPLESPERSEC, 48000);
}

// Returns the first count samples of one level of a waveform's table, starting where
// GetOscTblOffset puts that level.
std::vector<int> level(int waveform, int index, std::size_t count) {
    const std::int16_t* table = vn_socket_oscillators::table(waveform);
    const int start = GetOscTblOffset(index);
    return std::vector<int>(table + start, table + start + count);
}

// Level k holds 2048 >> k samples, so level 1 spans 1024 samples from offset 2048.
std::pair<int, int> levelRange(int waveform, int index) {
    const std::int16_t* table = vn_socket_oscillators::table(waveform);
    const int start = GetOscTblOffset(index);
    const auto [low, high] = std::minmax_element(table + start, table + start + (2048 >> index));
    return {*low, *high};
}

// Each level starts after all longer ones: level 11 starts at 2048 + 1024 + ... + 2 = 4094 and
// holds one sample.
TEST(SocketSongTest, OscillatorTablesHoldOnePeriodPerLevel) {
    EXPECT_EQ(GetOscTblOffset(0), 0);
    EXPECT_EQ(GetOscTblOffset(1), 2048);
    EXPECT_EQ(GetOscTblOffset(11), 4094);
    EXPECT_EQ(vn_socket_oscillators::table(-1), nullptr);
    EXPECT_EQ(vn_socket_oscillators::table(6), nullptr);

    // With 2048 samples per period the sine rises by about 32767 × sin(2π / 2048) ≈ 100 per
    // sample; level 9's four samples land on 0, the peak, 0 and minus the peak.
    EXPECT_EQ(level(OWF_SINE, 0, 5), (std::vector<int>{0, 100, 201, 301, 402}));
    EXPECT_EQ(level(OWF_SINE, 9, 4), (std::vector<int>{0, 32767, 0, -32767}));
    EXPECT_EQ(level(OWF_SINE, 10, 2), (std::vector<int>{0, 0}));
    EXPECT_EQ(level(OWF_SINE, 11, 1), (std::vector<int>{0}));

    struct Case {
        int waveform;
        std::vector<int> start;
        int low, high;
    };
    // Each case gives the first samples of level 0 and its lowest and highest values.
    const Case cases[] = {
        {OWF_SAWTOOTH, {0, 32765, 25056, 29573}, -32765, 32765},
        {OWF_PULSE, {0, 30341, 23234, 27438}, -30341, 30341},
        {OWF_TRIANGLE, {0, 64, 128, 192}, -32766, 32766},
        {OWF_NOISE, {-25049, -30331, 11797, 32285}, 0, 0},
        {OWF_303_SAWTOOTH, {0, 0, -1, 0, 8, 28, 63, 110}, -32768, 9397},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waveform);
        EXPECT_EQ(level(c.waveform, 0, c.start.size()), c.start);
        const auto [low, high] = levelRange(c.waveform, 0);
        // Noise has no fixed range, so only its own known first samples bound it.
        if (c.waveform == OWF_NOISE) {
            // Random values over the whole range.
            EXPECT_LE(low, -30331);
            EXPECT_GE(high, 32285);
        } else {
            EXPECT_EQ(low, c.low);
            EXPECT_EQ(high, c.high);
        }
        // Shorter levels are the same waveform with fewer harmonics: they stay
        // within the range, and the two-sample level holds no oscillation.
        for (int k = 1; k < 12; ++k) {
            const auto [levelLow, levelHigh] = levelRange(c.waveform, k);
            EXPECT_GE(levelLow, -32768) << k;
            EXPECT_LE(levelHigh, 32767) << k;
        }
        // Noise and the 303 sawtooth are left out of the two-sample check.
        if (c.waveform != OWF_NOISE && c.waveform != OWF_303_SAWTOOTH) {
            EXPECT_EQ(level(c.waveform, 10, 2), (std::vector<int>{0, 0}));
        }
    }
    // A level of the sawtooth falls through its period like level 0 does.
    const std::vector<int> quarter = level(OWF_SAWTOOTH, 2, 512);
    EXPECT_GT(quarter[50], 0);
    EXPECT_LT(quarter[460], 0);
}

TEST(SocketSongTest, DspRoutinesWorkOnWholeBuffers) {
    std::vector<float> out(8, 1.0f);
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8};
    DSP_Zero(out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
    DSP_Copy(out.data(), in.data(), 8);
    EXPECT_EQ(out, in);
    // The gain applies to the copy: out[1] becomes 2 × 2 = 4, and out[0] becomes 2, which the next
    // add raises to 3.
    DSP_Copy(out.data(), in.data(), 2, 2.0f);
    EXPECT_EQ(out[1], 4.0f);
    DSP_Add(out.data(), in.data(), 1);
    EXPECT_EQ(out[0], 3.0f);
    DSP_Add(out.data(), in.data(), 1, 0.5f);
    EXPECT_EQ(out[0], 3.5f);
    DSP_Amp(out.data(), 1, 2.0f);
    EXPECT_EQ(out[0], 7.0f);
    // Mono to stereo writes each input sample to both channels (1, 1, 2, 2); the add then doubles
    // them to 2, 2, 4, 4.
    DSP_CopyM2S(out.data(), in.data(), 2, 1.0f);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 1, 2, 2}));
    DSP_AddM2S(out.data(), in.data(), 2, 1.0f);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{2, 2, 4, 4}));
    // One channel of stereo takes every other sample: 1, 3, 5; adding from in + 1 adds 2, 4, 6 to
    // give 3, 7, 11.
    DSP_CopyS2MOneChannel(out.data(), in.data(), 3, 1.0f);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float>{1, 3, 5}));
    DSP_AddS2MOneChannel(out.data(), in.data() + 1, 3, 1.0f);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float>{3, 7, 11}));
    DSP_Init(22050);
    EXPECT_EQ(DSP_GetSampleRate(), 22050);
}

} // namespace

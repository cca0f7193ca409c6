// Imported songs play with the Gear machines: a MIDI file through FSM Infector,
// a PSPkick drum pattern and XM modules through Jeskola Tracker.
#include "vn_gear_test_support.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_test_bytes.h"
#include "vn_test_support.h"
#include "vn_xm_file_builder.h"

#include <cmath>
#include <memory>
#include <numbers>

using namespace vn_gear_test;

namespace {

constexpr int BUFFER_FRAMES = 4096;

class ImportTest : public vn_test::EngineTest {
protected:
    // The song finds the socket and Gear in the build folder; the files of the
    // test go to the temporary folder.
    ImportTest() { vn_path::setProgramFolder(BUILD_FOLDER); }

    // Plays a loaded song from its start for ticks ticks; the outputs of every
    // machine, stereo frames each.
    static std::vector<std::vector<float>> play(Tvn_song& song, int ticks) {
        song.createRenderTree();
        song.updateHostInfo();
        song.HOSTINFO.PLAYING = true;
        song.HOSTINFO.RENDER = true;
        song.gotoTick(0);
        std::vector<std::vector<float>> outputs(static_cast<std::size_t>(song.MACHINES->NUM));
        const std::int64_t frames = std::int64_t{ticks} * song.HOSTINFO.SAMPLESPERTICK;
        for (std::int64_t done = 0; done < frames; done += BUFFER_FRAMES) {
            const auto n = static_cast<int>(std::min<std::int64_t>(BUFFER_FRAMES, frames - done));
            song.renderOneBuffer(static_cast<std::uint16_t>(n));
            for (std::size_t m = 0; m < outputs.size(); ++m) {
                const auto& buffer = *song.MACHINES->ITEM[m]->BUFOUT;
                outputs[m].insert(outputs[m].end(), buffer.begin(), buffer.begin() + 2 * n);
            }
        }
        return outputs;
    }
};

// ---- MIDI ----

std::string variableLength(std::uint32_t value) {
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        bytes.insert(bytes.begin(), static_cast<char>((value & 0x7F) | 0x80));
    return bytes;
}

std::string midiEvent(std::uint32_t delta, std::initializer_list<int> bytes) {
    std::string event = variableLength(delta);
    for (int b : bytes)
        event.push_back(static_cast<char>(b));
    return event;
}

TEST_F(ImportTest, AMidiFilePlaysThroughFsmInfector) {
    // 96 ticks a quarter: a C-major triad on three channels for two quarters
    // (16 song ticks), then a single note on channel 0 for a quarter, then two
    // quarters of rest before the track ends (the song's loop ends at tick 40).
    const std::string events =
        midiEvent(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + midiEvent(0, {0x90, 60, 100}) +
        midiEvent(0, {0x91, 64, 80}) + midiEvent(0, {0x92, 67, 60}) + midiEvent(192, {0x80, 60, 0}) +
        midiEvent(0, {0x81, 64, 0}) + midiEvent(0, {0x82, 67, 0}) + midiEvent(0, {0x90, 72, 127}) +
        midiEvent(96, {0x80, 72, 0}) + midiEvent(192, {0xFF, 0x2F, 0x00});
    vn_test::Bytes file;
    file.text("MThd").u32be(6).u16be(0).u16be(1).u16be(96);
    file.text("MTrk").u32be(static_cast<std::uint32_t>(events.size())).text(events);
    const std::string path = programFolder.writeFile("song.mid", file.data);

    Tvn_song song;
    song.fromMID(path);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    const Tvn_machine& synth = *song.MACHINES->ITEM[1];
    ASSERT_TRUE(synth.SOCKET.READY);
    EXPECT_EQ(synth.VOICES, 8);
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    const auto outputs = play(song, 40);
    const std::vector<float> left = channel(outputs[1], 0);
    const std::size_t tick = static_cast<std::size_t>(song.HOSTINFO.SAMPLESPERTICK);
    ASSERT_TRUE(allFinite(outputs[1]));
    EXPECT_LE(peak(outputs[1]), 32767.0f);
    EXPECT_LT(peak(outputs[0]), 32766.0f); // the master never reaches its limit
    // The chord, the single note, then silence once the release has faded.
    EXPECT_GT(rms(slice(left, 2 * tick, 14 * tick)), 1000.0f);
    EXPECT_GT(rms(slice(left, 18 * tick, 22 * tick)), 500.0f);
    EXPECT_EQ(peak(slice(left, 30 * tick, 40 * tick)), 0.0f);
}

// ---- PSPkick ----

TEST_F(ImportTest, APspkickPatternPlaysItsDrumsThroughJeskolaTracker) {
    // A kick: 100 ms of a falling 120 Hz sine, as raw 16-bit samples.
    vn_test::Bytes kick;
    for (int i = 0; i < 4410; ++i) {
        const double value =
            10000.0 * std::exp(-i / 1500.0) * std::sin(2.0 * std::numbers::pi * 120.0 * i / 44100.0);
        kick.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::nearbyint(value))));
    }
    programFolder.writeFile("psp/soundpacks/drums/kick.raw", kick.data);
    const std::string master = programFolder.writeFile("psp/master", "drum01=kick.raw\r\n");
    // One track of 16 steps: hits of strength 1, 2 and 3 at steps 0, 4 and 8.
    programFolder.writeFile("psp/patterns/patterndata.txt", "patt 01\r\nname: beat\r\nsteps:   16\r\n"
                                                            "tracks:   01\r\n"
                                                            "trk 00:1 0 0 0 2 0 0 0 3 0 0 0 0 0 0 0\r\n"
                                                            "endpatt\r\n\r\n");
    Tvn_song song;
    song.fromFile(master);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    const Tvn_machine& tracker = *song.MACHINES->ITEM[1];
    ASSERT_TRUE(tracker.SOCKET.READY);
    EXPECT_EQ(tracker.NAME, "PSP-Track 00");
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    const auto outputs = play(song, 16);
    ASSERT_TRUE(allFinite(outputs[1]));
    EXPECT_LE(peak(outputs[1]), 32767.0f);
    const std::vector<float> left = channel(outputs[1], 0);
    const std::size_t tick = static_cast<std::size_t>(song.HOSTINFO.SAMPLESPERTICK);
    // Each hit sounds, the stronger ones louder; between the hits there is silence.
    const float first = peak(slice(left, 0, tick));
    const float second = peak(slice(left, 4 * tick, 5 * tick));
    const float third = peak(slice(left, 8 * tick, 9 * tick));
    EXPECT_GT(first, 1500.0f); // 3/8 of the kick: a tracker voice at full volume
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);
    EXPECT_EQ(peak(slice(left, 2 * tick, 4 * tick)), 0.0f);
    EXPECT_EQ(peak(slice(left, 10 * tick, 16 * tick)), 0.0f);
}

// ---- XM ----

// A module's level through the import: the RMS of the master's output over
// the module's song (both channels, full scale 1), and the samples the master
// held at its limit.
struct Level {
    double rms = 0.0;
    std::int64_t clipped = 0;
};

constexpr float HELD = 32766.0f;

Level playedLevel(const std::string& file) {
    Tvn_song song;
    song.fromXM(file);
    song.createRenderTree();
    song.updateHostInfo();
    song.HOSTINFO.PLAYING = true;
    song.HOSTINFO.RENDER = true;
    song.gotoTick(0);
    const std::int64_t frames = std::int64_t{song.HOSTINFO.TICKLOOPEND} * song.HOSTINFO.SAMPLESPERTICK;
    const auto& master = *song.MACHINES->ITEM[0]->BUFOUT;
    double sum = 0.0;
    Level level;
    for (std::int64_t done = 0; done < frames; done += BUFFER_FRAMES) {
        const auto n = static_cast<int>(std::min<std::int64_t>(BUFFER_FRAMES, frames - done));
        song.renderOneBuffer(static_cast<std::uint16_t>(n));
        for (int i = 0; i < 2 * n; ++i) {
            const double value = master[static_cast<std::size_t>(i)] / 32768.0;
            sum += value * value;
            level.clipped += std::abs(master[static_cast<std::size_t>(i)]) >= HELD;
        }
    }
    level.rms = frames > 0 ? std::sqrt(sum / (2.0 * static_cast<double>(frames))) : 0.0;
    return level;
}

TEST_F(ImportTest, XmModulesPlayAtTheLevelOfAReferencePlayer) {
    // The reference: the RMS of a module player's render (openmpt123 --render at
    // 44100 Hz, the defaults otherwise) over the same stretch of the song, of the
    // files tests/vn_write_xm_modules writes and of the fuzz seeds (small.xm
    // plays no note).
    struct Case {
        std::string name;
        std::string bytes;
        double referenceRms;
    };
    const Case cases[] = {
        {"4 channels", vn_test_xm::module(4), 0.19129},
        {"8 channels", vn_test_xm::module(8), 0.26888},
        {"16 channels", vn_test_xm::module(16), 0.20271},
        {"32 channels", vn_test_xm::module(32), 0.17869},
        {"small.xm", vn_test::readFile(std::string(VN_SOURCE_FOLDER) + "fuzz/corpus/xm/small.xm"), 0.0},
        {"module.xm", vn_test::readFile(std::string(VN_SOURCE_FOLDER) + "fuzz/corpus/xm/module.xm"), 0.00284},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Level level = playedLevel(programFolder.writeFile("module.xm", c.bytes));
        if (c.referenceRms == 0.0)
            EXPECT_EQ(level.rms, 0.0); // silent for the reference as well
        else
            EXPECT_NEAR(20.0 * std::log10(level.rms / c.referenceRms), 0.0, 2.0);
        EXPECT_EQ(level.clipped, 0);
    }
}

} // namespace

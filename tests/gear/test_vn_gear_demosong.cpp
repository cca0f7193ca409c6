// The built-in demo song, played by the engine with the Gear machines of the
// build folder: a bass line through a reverb into the master.
#include "vn_gear_test_support.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <cmath>
#include <memory>

using namespace vn_gear_test;

namespace {

constexpr int BUFFER_FRAMES = 4096;

struct Rendering {
    std::vector<float> master; // stereo frames
    std::vector<float> bass;
    std::vector<float> reverb;
};

class DemoSongTest : public vn_test::EngineTest {
protected:
    DemoSongTest() { vn_path::setProgramFolder(BUILD_FOLDER); }

    // Plays the demo song from its start for loops loops, collecting the outputs
    // of the master and of machines 1 and 2.
    static Rendering play(int loops) {
        auto song = std::make_unique<Tvn_song>();
        song->demoSong(true);
        Rendering result;
        if (song->MACHINES->NUM != 3)
            return result;
        // Play from the start as the transport does.
        song->HOSTINFO.PLAYING = true;
        song->HOSTINFO.RENDER = true;
        song->gotoTick(0);
        const std::int64_t frames =
            std::int64_t{song->HOSTINFO.TICKLOOPEND} * song->HOSTINFO.SAMPLESPERTICK * loops;
        const Tvn_machine& master = *song->MACHINES->ITEM[0];
        const Tvn_machine& bass = *song->MACHINES->ITEM[1];
        const Tvn_machine& reverb = *song->MACHINES->ITEM[2];
        for (std::int64_t done = 0; done < frames; done += BUFFER_FRAMES) {
            const auto n = static_cast<int>(std::min<std::int64_t>(BUFFER_FRAMES, frames - done));
            song->renderOneBuffer(static_cast<std::uint16_t>(n));
            auto append = [n](std::vector<float>& to, const Tvn_machine& machine) {
                to.insert(to.end(), machine.BUFOUT->begin(), machine.BUFOUT->begin() + 2 * n);
            };
            append(result.master, master);
            append(result.bass, bass);
            append(result.reverb, reverb);
        }
        return result;
    }
};

TEST_F(DemoSongTest, TheGearMachinesAreFoundAndLoaded) {
    auto song = std::make_unique<Tvn_song>();
    song->demoSong(true);
    ASSERT_EQ(song->MACHINES->NUM, 3);
    EXPECT_TRUE(song->MACHINES->ITEM[1]->SOCKET.READY);
    EXPECT_TRUE(song->MACHINES->ITEM[2]->SOCKET.READY);
    EXPECT_EQ(song->MACHINES->ITEM[1]->NAME, "Jeskola Bass 3");
    EXPECT_EQ(song->MACHINES->ITEM[2]->NAME, "HD HALYverb");
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(DemoSongTest, TwoLoopsPlayABassLineWithReverbWithinTheScaleTheSameEveryTime) {
    const Rendering first = play(2);
    ASSERT_FALSE(first.master.empty());
    const std::size_t loopFrames = first.master.size() / 4;

    for (const auto* output : {&first.master, &first.bass, &first.reverb})
        ASSERT_TRUE(allFinite(*output));
    // Loud enough to hear, and never at the master's limit (32766) or beyond the scale.
    EXPECT_GT(rms(first.master), 1000.0f);
    EXPECT_LT(peak(first.master), 32000.0f);
    EXPECT_LE(peak(first.bass), 32767.0f);
    EXPECT_LE(peak(first.reverb), 32767.0f);

    // Every eighth note sounds: no 2-tick stretch of the loop is silent.
    const std::vector<float> bassLeft = channel(first.bass, 0);
    const std::size_t noteFrames = loopFrames / 16;
    for (std::size_t note = 0; note < 16; ++note)
        EXPECT_GT(rms(slice(bassLeft, note * noteFrames, (note + 1) * noteFrames)), 500.0f) << note;

    // The bass is a bass: C#3 (139 Hz) with its sub-octave gives a period of 69 Hz.
    const double pitch = pitchOf(slice(bassLeft, 1000, 9000), 44100.0, 40.0, 400.0);
    EXPECT_NEAR(pitch, 69.3, 2.0);

    // The reverb widens the mono bass: its two sides differ.
    const std::vector<float> left = channel(first.reverb, 0);
    const std::vector<float> right = channel(first.reverb, 1);
    std::vector<float> side(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        side[i] = left[i] - right[i];
    EXPECT_GT(rms(side), 0.05f * rms(left));

    // Two plays from the start are identical sample for sample.
    const Rendering second = play(2);
    EXPECT_EQ(first.master, second.master);
    EXPECT_EQ(first.bass, second.bass);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

} // namespace

// Jeskola Tracker through the real socket: it plays the host's waves at the
// pitch its notes ask for, loops, keeps stereo waves stereo, and understands the
// values the XM and PSPkick importers write.
#include "vn_gear_test_support.h"

#include <cmath>

using namespace vn_gear_test;

namespace {

enum Track { NOTE = 0, WAVE = 1, VOLUME = 2, EFFECT = 3, ARGUMENT = 4 };
constexpr int SUBDIVIDE = 0;

constexpr int C4 = 0x41; // the test waves' root note
constexpr int C5 = 0x51;
constexpr int A4 = 0x4A;
constexpr int TICK = 5088; // frames per tick of the test host
// A voice at full volume plays its wave at 3/8.
constexpr float VOICE_LEVEL = 0.375f;

Value track(int index, int value) {
    return {2, 0, index, value};
}

class TrackerTest : public ::testing::Test {
protected:
    Host host;
    // A sine of 441 Hz at the root note (a period of 100 frames), one second long.
    TestWave sine{44100, 100.0, 10000.0};
    GearMachine tracker{"Generators/Jeskola Tracker", host};

    TrackerTest() { host.setWave(1, sine); }

    std::vector<float> play(const std::vector<Value>& values, int frames) {
        tracker.tick(values);
        return tracker.render(frames);
    }
};

TEST_F(TrackerTest, HasTheLayoutSongsOfItsNameStore) {
    const CMachineInfo* info = tracker.info();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->numGlobalParameters, 1);
    ASSERT_EQ(info->numTrackParameters, 5);
    expectParameters(*info, 0,
                     {
                         {pt_byte, 1, 15, 0, MPF_STATE, 6},
                         {pt_note, 1, 156, 0, MPF_TICK_ON_EDIT},
                         {pt_byte, 1, 200, 0, MPF_WAVE},
                         {pt_byte, 0, 254, 255, 0},
                         {pt_byte, 1, 15, 0, 0},
                         {pt_byte, 0, 255, -1, 0},
                     });
    ASSERT_EQ(info->numAttributes, 3);
    EXPECT_STREQ(info->Attributes[0]->Name, "Ramp Time (ms)");
    EXPECT_STREQ(info->Attributes[1]->Name, "Interpolation");
    EXPECT_STREQ(info->Attributes[2]->Name, "Envelope Length");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(info->Attributes[i]->MinValue <= 1 && 500 <= info->Attributes[2]->MaxValue) << i;
}

TEST_F(TrackerTest, TheInterpolationAttributeChoosesBetweenNearestAndLinearFrames) {
    // A wave played an octave and a fifth down: between its frames the linear
    // reading is smoother (fewer large steps) than the nearest frame's.
    const auto roughness = [&](int interpolation) {
        GearMachine machine("Generators/Jeskola Tracker", host);
        machine.tick({{3, 0, 1, interpolation}, track(NOTE, 0x26), track(WAVE, 1)});
        return brightness(channel(machine.render(4096), 0));
    };
    EXPECT_GT(roughness(0), roughness(1) * 1.2);
}

TEST_F(TrackerTest, PlaysAWaveAtThePitchOfItsNote) {
    struct Case {
        int note;
        double frequency;
    };
    const Case cases[] = {{C4, 441.0}, {C5, 882.0}, {A4, 441.0 * std::exp2(9.0 / 12.0)}, {0x31, 220.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const std::vector<float> sound = channel(play({track(NOTE, c.note), track(WAVE, 1)}, 8192), 0);
        EXPECT_NEAR(pitchOf(slice(sound, 256, 8192), 44100.0, 100.0, 2000.0), c.frequency,
                    c.frequency * 0.002);
        EXPECT_NEAR(peak(sound), 10000.0f * VOICE_LEVEL, 40.0f); // full volume: the voice level of the wave
    }
}

TEST_F(TrackerTest, TheWavesSampleRateCounts) {
    sine.level.SAMPLESPERSEC = 22050;
    const std::vector<float> sound = channel(play({track(NOTE, C4), track(WAVE, 1)}, 8192), 0);
    EXPECT_NEAR(pitchOf(slice(sound, 256, 8192), 44100.0, 100.0, 2000.0), 220.5, 0.5);
}

TEST_F(TrackerTest, AWaveWithoutLoopEndsAndTheMachineFallsSilent) {
    TestWave shortWave(1000, 100.0, 8000.0);
    host.setWave(2, shortWave);
    const std::vector<float> sound = channel(play({track(NOTE, C4), track(WAVE, 2)}, 4096), 0);
    EXPECT_GT(rms(slice(sound, 0, 1000)), 4000.0f * VOICE_LEVEL);
    EXPECT_EQ(peak(slice(sound, 1001, 4096)), 0.0f);
    EXPECT_TRUE(tracker.blockResults.front());
    EXPECT_FALSE(tracker.blockResults.back());
}

TEST_F(TrackerTest, ForwardAndPingPongLoopsKeepPlaying) {
    // A rising ramp: a forward loop repeats it (a jump at every turn), a ping-pong
    // loop runs it up and down (no jump).
    TestWave ramp(1000, 1.0, 0.0);
    for (int i = 0; i < 1000; ++i)
        ramp.samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 10);
    host.setWave(2, ramp);
    auto largestStep = [](const std::vector<float>& samples) {
        float largest = 0.0f;
        for (std::size_t i = 1; i < samples.size(); ++i)
            largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
        return largest;
    };
    for (bool pingPong : {false, true}) {
        SCOPED_TRACE(pingPong);
        ramp.info.FLAGS = 0;
        ramp.setLoop(200, 800, pingPong);
        GearMachine machine("Generators/Jeskola Tracker", host);
        machine.tick({track(NOTE, C4), track(WAVE, 2)});
        const std::vector<float> sound = channel(machine.render(20000), 0);
        const std::vector<float> late = slice(sound, 10000, 20000);
        // Still playing, between the loop's ends.
        EXPECT_GT(rms(late), 3000.0f * VOICE_LEVEL);
        EXPECT_GE(*std::min_element(late.begin(), late.end()), 1990.0f * VOICE_LEVEL);
        EXPECT_LE(*std::max_element(late.begin(), late.end()), 7990.0f * VOICE_LEVEL);
        if (pingPong) {
            EXPECT_LT(largestStep(late), 20.0f * VOICE_LEVEL);
        } else {
            EXPECT_GT(largestStep(late), 5000.0f * VOICE_LEVEL);
        }
    }
}

TEST_F(TrackerTest, StereoWavesStayStereo) {
    TestWave stereo(44100, 100.0, 9000.0, true); // right = -left
    host.setWave(3, stereo);
    const std::vector<float> sound = play({track(NOTE, C4), track(WAVE, 3)}, 4096);
    const std::vector<float> left = channel(sound, 0);
    const std::vector<float> right = channel(sound, 1);
    EXPECT_NEAR(pitchOf(slice(left, 256, 4096), 44100.0, 100.0, 2000.0), 441.0, 1.0);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_FLOAT_EQ(left[i], -right[i]) << i;
    EXPECT_GT(rms(left), 5000.0f * VOICE_LEVEL);
}

TEST_F(TrackerTest, EveryImporterVolumeIsValidAndLouderIsLouder) {
    // XM writes 0..64 and 128, PSPkick 128, 192 and 256 (which it holds at 0xFE).
    const int volumes[] = {0, 1, 16, 32, 48, 64, 128, 192, 254};
    float previous = -1.0f;
    for (int volume : volumes) {
        SCOPED_TRACE(volume);
        GearMachine machine("Generators/Jeskola Tracker", host);
        machine.tick({track(NOTE, C5), track(WAVE, 1), track(VOLUME, volume)});
        const std::vector<float> sound = machine.render(4096);
        const float level = rms(channel(sound, 0));
        EXPECT_LE(peak(sound), 32767.0f);
        if (volume == 0) {
            EXPECT_EQ(level, 0.0f);
        } else {
            EXPECT_GT(level, previous);
        }
        if (volume == 128) {
            EXPECT_NEAR(level, 10000.0f * VOICE_LEVEL / std::sqrt(2.0f), 40.0f);
        }
        previous = level;
    }
}

TEST_F(TrackerTest, ANoteWithoutVolumePlaysAtFullVolumeAndAVolumeAloneChangesThePlayingNote) {
    const float full = rms(channel(play({track(NOTE, C4), track(WAVE, 1), track(VOLUME, 32)}, 2048), 0));
    const float next = rms(channel(play({track(NOTE, C4)}, 2048), 0));
    EXPECT_GT(next, 3.0f * full);
    play({track(VOLUME, 64)}, 1024); // the level glides to the new volume
    const float half = rms(channel(play({}, 2048), 0));
    EXPECT_NEAR(half, next / 2.0f, next * 0.02f);
}

TEST_F(TrackerTest, ANoteOffFadesOverTheEnvelopeLengthAndTheMachineReportsSilence) {
    // Songs store 500 ms: a note off fades over half a second.
    GearMachine slow("Generators/Jeskola Tracker", host);
    slow.tick({track(NOTE, C4), track(WAVE, 1)});
    slow.render(2048);
    slow.tick({track(NOTE, NOTE_OFF)});
    const std::vector<float> fading = channel(slow.render(23050), 0);
    EXPECT_GT(rms(slice(fading, 8000, 10000)), 1000.0f * VOICE_LEVEL);
    EXPECT_EQ(peak(slice(fading, 22050, 23050)), 0.0f);
    // 20 ms.
    play({{3, 0, 2, 20}, track(NOTE, C4), track(WAVE, 1)}, 2048);
    tracker.blockResults.clear();
    const std::vector<float> sound = channel(play({track(NOTE, NOTE_OFF)}, 4096), 0);
    EXPECT_GT(peak(slice(sound, 0, 64)), 1000.0f * VOICE_LEVEL); // a short fade, no click
    EXPECT_EQ(peak(slice(sound, 2048, 4096)), 0.0f);
    EXPECT_FALSE(tracker.blockResults.back());
}

TEST_F(TrackerTest, AMissingOrVanishingWaveIsSilence) {
    const std::vector<float> missing = play({track(NOTE, C4), track(WAVE, 7)}, 1024);
    EXPECT_EQ(peak(missing), 0.0f);
    play({track(NOTE, C4), track(WAVE, 1)}, 1024);
    host.slots[0] = nullptr; // the song drops the wave while it plays
    EXPECT_EQ(peak(play({}, 1024)), 0.0f);
    host.setWave(1, sine);
    sine.level.SAMPLES = 0;
    EXPECT_EQ(peak(play({track(NOTE, C4)}, 1024)), 0.0f);
}

// ---- Effects (XM meanings); a row is one tick of 5088 frames, split into six steps.

TEST_F(TrackerTest, VolumeSlideDownFadesOverTheRow) {
    const std::vector<float> sound =
        channel(play({track(NOTE, C4), track(WAVE, 1), track(EFFECT, 0xA), track(ARGUMENT, 0x0F)}, TICK), 0);
    const float start = rms(slice(sound, 0, 800));
    const float end = rms(slice(sound, TICK - 800, TICK));
    EXPECT_NEAR(start, 10000.0f * VOICE_LEVEL / std::sqrt(2.0f), 75.0f);
    // Five steps of 15 down from 64 leave a quarter of the volume at the most.
    EXPECT_LT(end, start * 0.3f);
}

TEST_F(TrackerTest, NoteCutSilencesAtItsStep) {
    const std::vector<float> sound =
        channel(play({track(NOTE, C4), track(WAVE, 1), track(EFFECT, 0xE), track(ARGUMENT, 0xC2)}, TICK), 0);
    const int step = TICK / 6;
    EXPECT_GT(rms(slice(sound, step, 2 * step)), 5000.0f * VOICE_LEVEL);
    EXPECT_EQ(peak(slice(sound, 2 * step + 1000, TICK)), 0.0f);
}

TEST_F(TrackerTest, SampleOffsetStartsIntoTheWave) {
    TestWave ramp(4000, 1.0, 0.0);
    for (int i = 0; i < 4000; ++i)
        ramp.samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 5);
    host.setWave(2, ramp);
    const std::vector<float> sound =
        channel(play({track(NOTE, C4), track(WAVE, 2), track(EFFECT, 0x9), track(ARGUMENT, 0x0A)}, 16), 0);
    EXPECT_FLOAT_EQ(sound[0], 0x0A * 256 * 5.0f * VOICE_LEVEL);
    EXPECT_FLOAT_EQ(sound[10], (0x0A * 256 + 10) * 5.0f * VOICE_LEVEL);
}

TEST_F(TrackerTest, PortamentoAndVibratoBendThePitch) {
    // Porta up 0x20 raises the pitch by two semitones per step.
    const std::vector<float> up =
        channel(play({track(NOTE, C4), track(WAVE, 1), track(EFFECT, 0x1), track(ARGUMENT, 0x20)}, TICK), 0);
    const int step = TICK / 6;
    EXPECT_NEAR(pitchOf(slice(up, 0, step), 44100.0, 300.0, 4000.0), 441.0, 1.0);
    EXPECT_NEAR(pitchOf(slice(up, step + 10, 2 * step), 44100.0, 300.0, 4000.0),
                441.0 * std::exp2(2.0 / 12.0), 2.0);
    EXPECT_NEAR(pitchOf(slice(up, 3 * step + 10, 4 * step), 44100.0, 300.0, 4000.0),
                441.0 * std::exp2(6.0 / 12.0), 3.0);

    // Tone portamento glides to the new note and stops there.
    GearMachine glide("Generators/Jeskola Tracker", host);
    glide.tick({track(NOTE, C4), track(WAVE, 1)});
    glide.render(TICK);
    glide.tick({track(NOTE, 0x43), track(EFFECT, 0x3), track(ARGUMENT, 0x08)}); // D-4, half a semitone a step
    const std::vector<float> toward = channel(glide.render(TICK), 0);
    EXPECT_NEAR(pitchOf(slice(toward, 10, step), 44100.0, 300.0, 4000.0), 441.0, 1.0);
    EXPECT_NEAR(pitchOf(slice(toward, 4 * step + 10, TICK), 44100.0, 300.0, 4000.0),
                441.0 * std::exp2(2.0 / 12.0), 2.0);

    // Vibrato moves the pitch up and down around the note.
    const std::vector<float> vibrato =
        channel(play({track(NOTE, C4), track(EFFECT, 0x4), track(ARGUMENT, 0x8F)}, TICK), 0);
    std::vector<double> pitches;
    for (int s = 1; s < 6; ++s)
        pitches.push_back(pitchOf(slice(vibrato, s * step + 10, (s + 1) * step), 44100.0, 300.0, 4000.0));
    EXPECT_GT(*std::max_element(pitches.begin(), pitches.end()), 450.0);
    EXPECT_LT(*std::min_element(pitches.begin(), pitches.end()), 432.0);
}

TEST_F(TrackerTest, SubdivideSetsTheStepsPerRow) {
    const std::vector<float> sound = channel(play({{1, 0, SUBDIVIDE, 2},
                                                   track(NOTE, C4),
                                                   track(WAVE, 1),
                                                   track(EFFECT, 0xE),
                                                   track(ARGUMENT, 0xC1)},
                                                  TICK),
                                             0);
    // Cut at step 1 of 2: half way through the row.
    EXPECT_GT(rms(slice(sound, TICK / 2 - 800, TICK / 2)), 5000.0f * VOICE_LEVEL);
    EXPECT_EQ(peak(slice(sound, TICK / 2 + 1500, TICK)), 0.0f);
}

TEST_F(TrackerTest, DescribesItsValues) {
    struct Case {
        int group, index, value;
        const char* text;
    };
    const Case cases[] = {
        {2, NOTE, C4, "C-4"},       {2, NOTE, 255, "off"},
        {2, VOLUME, 128, "0.0 dB"}, {2, VOLUME, 254, "6.0 dB"},
        {2, VOLUME, 64, "-6.0 dB"}, {2, EFFECT, 0xF, "F: Arpeggio"},
        {2, VOLUME, 0, "-inf dB"},  {2, EFFECT, 0xA, "A: Volume slide"},
        {2, ARGUMENT, 0x0F, "0F"},  {1, SUBDIVIDE, 6, "6 per tick"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tracker.describe(c.group, c.index, c.value), c.text) << c.index << "/" << c.value;
}

} // namespace

// FSM Infector through the real socket: notes with velocities on many tracks,
// as the MIDI importer writes them.
#include "vn_gear_test_support.h"

#include <cmath>

using namespace vn_gear_test;

namespace {

enum Global {
    OSC1 = 0,
    OSC2 = 1,
    DETUNE = 2,
    OSC_MIX = 3,
    CUTOFF = 4,
    ATTACK = 7,
    SUSTAIN = 9,
    RELEASE = 10
};
enum Track { NOTE = 0, VELOCITY = 1 };

constexpr int C5 = 0x51; // what the MIDI importer writes for MIDI note 60

Value note(int track, int value) {
    return {2, track, NOTE, value};
}

Value velocity(int track, int value) {
    return {2, track, VELOCITY, value};
}

class InfectorTest : public ::testing::Test {
protected:
    Host host;
    GearMachine synth{"Generators/FSM Infector", host};

    InfectorTest() { synth.setTracks(8); }

    std::vector<float> play(const std::vector<Value>& values, int frames) {
        synth.tick(values);
        return channel(synth.render(frames), 0);
    }
};

TEST_F(InfectorTest, HasEightOrMoreTracksOfNoteAndVelocity) {
    const CMachineInfo* info = synth.info();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, "FSM Infector");
    EXPECT_GE(info->maxTracks, 8);
    ASSERT_GE(info->numTrackParameters, 2);
    EXPECT_EQ(info->Parameters[info->numGlobalParameters + NOTE]->Type, pt_note);
    const CMachineParameter& velocityParameter = *info->Parameters[info->numGlobalParameters + VELOCITY];
    EXPECT_LE(velocityParameter.MinValue, 1);
    EXPECT_GE(velocityParameter.MaxValue, 127);
}

TEST_F(InfectorTest, ANoteSoundsAtItsPitchAndItsReleaseEndsInSilence) {
    // One plain oscillator, so that the period is the note's.
    synth.tick({{1, 0, OSC_MIX, 0}});
    const std::vector<float> sound = play({note(0, C5), velocity(0, 127)}, 8192);
    EXPECT_TRUE(allFinite(sound));
    EXPECT_GT(rms(sound), 500.0f);
    EXPECT_LE(peak(sound), 32767.0f);
    EXPECT_NEAR(pitchOf(slice(sound, 4096, 8192), 44100.0, 100.0, 2000.0), 523.25, 2.0);

    const std::vector<float> released = play({note(0, NOTE_OFF)}, 2 * 44100);
    EXPECT_GT(rms(slice(released, 0, 1024)), 100.0f); // a release, not a cut
    synth.blockResults.clear();
    const std::vector<float> after = play({}, 2048);
    EXPECT_EQ(peak(after), 0.0f);
    for (bool result : synth.blockResults)
        EXPECT_FALSE(result);
}

TEST_F(InfectorTest, HigherVelocitiesAreLouder) {
    float previous = 0.0f;
    for (int v : {1, 30, 64, 100, 127}) {
        GearMachine machine("Generators/FSM Infector", host);
        machine.tick({note(0, C5), velocity(0, v)});
        const float level = rms(channel(machine.render(8192), 0));
        EXPECT_GT(level, previous) << v;
        previous = level;
    }
}

TEST_F(InfectorTest, EightTracksPlayAChordTogether) {
    const std::vector<float> single = play({note(0, 0x41)}, 8192);
    GearMachine chord("Generators/FSM Infector", host);
    chord.setTracks(8);
    std::vector<Value> values;
    const int notes[8] = {0x41, 0x45, 0x48, 0x4B, 0x51, 0x55, 0x58, 0x5B};
    for (int t = 0; t < 8; ++t) {
        values.push_back(note(t, notes[t]));
        values.push_back(velocity(t, 100));
    }
    chord.tick(values);
    const std::vector<float> sound = channel(chord.render(8192), 0);
    EXPECT_TRUE(allFinite(sound));
    EXPECT_LE(peak(sound), 32767.0f);
    // Eight voices of about equal level, not one: well above the single voice.
    EXPECT_GT(rms(sound), 2.0f * rms(single));
}

TEST_F(InfectorTest, ANewNoteOnATrackLetsThePreviousRingOut) {
    synth.tick({{1, 0, RELEASE, 100}, {1, 0, OSC_MIX, 0}});
    play({note(0, 0x41)}, 8192);
    const std::vector<float> both = play({note(0, 0x51)}, 4096);
    // Right after the new note the old one's release still sounds: both pitches.
    GearMachine alone("Generators/FSM Infector", host);
    alone.tick({{1, 0, RELEASE, 100}, {1, 0, OSC_MIX, 0}, note(0, 0x51)});
    const std::vector<float> newOnly = channel(alone.render(4096), 0);
    EXPECT_GT(rms(both), 1.2f * rms(newOnly));
}

TEST_F(InfectorTest, NotesOnAllTracksBeyondThePoolStealVoicesSafely) {
    synth.setTracks(16);
    for (int round = 0; round < 4; ++round) {
        std::vector<Value> values;
        for (int t = 0; t < 16; ++t)
            values.push_back(note(t, ((3 + round) << 4) + t % 12 + 1));
        const std::vector<float> sound = play(values, 1024);
        EXPECT_TRUE(allFinite(sound));
        EXPECT_LE(peak(sound), 32767.0f);
    }
}

TEST_F(InfectorTest, SoundParametersTakeEffect) {
    auto measure = [this](const std::vector<Value>& settings) {
        GearMachine machine("Generators/FSM Infector", host);
        machine.tick(settings);
        machine.render(256);
        machine.tick({note(0, 0x41)});
        const std::vector<float> sound = channel(machine.render(8192), 0);
        return std::pair{rms(slice(sound, 0, 512)), brightness(sound)};
    };
    const auto [level, bright] = measure({});
    EXPECT_LT(measure({{1, 0, CUTOFF, 20}}).second, 0.7 * bright);
    EXPECT_LT(measure({{1, 0, ATTACK, 100}}).first, 0.5f * level); // a slow attack starts quietly
    EXPECT_NE(measure({{1, 0, OSC1, 3}, {1, 0, OSC2, 3}}).second, bright);
}

TEST_F(InfectorTest, DescribesItsValues) {
    EXPECT_EQ(synth.describe(1, OSC1, 0), "Saw");
    EXPECT_EQ(synth.describe(1, OSC2, 3), "Sine");
    EXPECT_EQ(synth.describe(1, DETUNE, 7), "7 cents");
    EXPECT_EQ(synth.describe(1, CUTOFF, 127), "16000 Hz");
    EXPECT_EQ(synth.describe(1, ATTACK, 0), "1 ms");
    EXPECT_EQ(synth.describe(1, SUSTAIN, 127), "0.0 dB");
    EXPECT_EQ(synth.describe(2, NOTE, C5), "C-5");
    EXPECT_EQ(synth.describe(2, VELOCITY, 100), "100");
}

} // namespace

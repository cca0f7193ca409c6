// FSM Infector through the real socket: its layout, notes with velocities on
// many tracks as the MIDI importer writes them, and what its parameters do.
#include "vn_gear_test_support.h"

#include <cmath>

using namespace vn_gear_test;

namespace {

// Indexes of the FSM Infector global parameters these tests set. They go third in a Value whose
// first member is 1; the layout test below checks that there are 38 globals in all.
enum Global {
    OSC1 = 0,
    PWM_DEPTH1 = 2,
    OSC2 = 4,
    TRANSPOSE = 8,
    OSC_MIX = 10,
    SUB_VOLUME = 12,
    GLIDE = 13,
    FILTER_TYPE = 14,
    CUTOFF = 15,
    ENV_MOD = 17,
    AMP_ATTACK = 33,
    AMP_SUSTAIN = 35,
    AMP_RELEASE = 36,
    MODE_FLAGS = 37
};
// Indexes of the track parameters these tests use. The layout has seven track parameters, and only
// the first five are named here.
enum Track { NOTE = 0, VELOCITY = 1, LENGTH = 2, COMMAND1 = 3, ARGUMENT1 = 4 };

constexpr int C5 = 0x51; // what the MIDI importer writes for MIDI note 60

// Builds a track value for the given track; a first member of 2 addresses track parameters, as
// describe(2, ...) does below.
Value note(int track, int value) {
    return {2, track, NOTE, value};
}

Value velocity(int track, int value) {
    return {2, track, VELOCITY, value};
}

// Each test starts with a fresh Infector with eight tracks. Tests that need a clean voice build
// their own GearMachine on the same host.
class InfectorTest : public ::testing::Test {
protected:
    Host host;
    GearMachine synth{"Generators/FSM Infector", host};

    InfectorTest() { synth.setTracks(8); }

    // Applies values as one tick, then renders the given number of stereo frames. It returns only
    // the left channel, so each index is one frame.
    std::vector<float> play(const std::vector<Value>& values, int frames) {
        synth.tick(values);
        return channel(synth.render(frames), 0);
    }
};

// The expected maxima and defaults follow the global parameter order, so maxima[i] and defaults[i]
// belong to parameter i.
TEST_F(InfectorTest, HasTheLayoutSongsOfItsNameStore) {
    const CMachineInfo* info = synth.info();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, "FSM Infector");
    EXPECT_GE(info->maxTracks, 8);
    ASSERT_EQ(info->numGlobalParameters, 38);
    ASSERT_EQ(info->numTrackParameters, 7);
    const int maxima[38] = {22,  239, 239, 240, 22,  239, 239, 240, 72,  240, 240, 20,  240,
                            240, 16,  240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 254,
                            240, 240, 16,  254, 240, 240, 16,  240, 240, 240, 240, 127};
    const int defaults[38] = {3,   80,  100, 180, 3,   80,  180, 120, 48, 8,   60, 1,   240,
                              0,   1,   60,  0,   200, 50,  80,  40,  10, 100, 90, 180, 80,
                              140, 120, 0,   80,  120, 120, 0,   40,  40, 180, 20, 0};
    for (int i = 0; i < 38; ++i) {
        SCOPED_TRACE(i);
        const CMachineParameter& p = *info->Parameters[i];
        EXPECT_EQ(p.Type, pt_byte);
        EXPECT_EQ(p.MinValue, 0);
        EXPECT_EQ(p.MaxValue, maxima[i]);
        EXPECT_EQ(p.NoValue, 255);
        EXPECT_EQ(p.Flags, MPF_STATE);
        EXPECT_EQ(p.DefValue, defaults[i]);
    }
    // The track rows are read from parameter 38 on. Their fields follow the order checked above:
    // type, minimum, maximum, no-value, flags and, for the state parameters, the default. Velocity
    // defaults to 224, which a note without a velocity plays at.
    expectParameters(*info, 38,
                     {
                         {pt_note, 0, 240, 0, 0},
                         {pt_byte, 0, 240, 255, MPF_STATE, 224},
                         {pt_byte, 0, 240, 255, MPF_STATE, 40},
                         {pt_byte, 0, 255, 255, 0},
                         {pt_word, 0, 65535, 0, 0},
                         {pt_byte, 0, 255, 255, 0},
                         {pt_word, 0, 65535, 0, 0},
                     });
    ASSERT_EQ(info->numAttributes, 7);
    const char* names[7] = {"MIDI Channel",     "MIDI Use Velocity",   "High quality",
                            "Crispness factor", "Theviderness factor", "Global tuning (cents)",
                            "Fadeout vchannels"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(info->Attributes[i]->Name, names[i]);
}

TEST_F(InfectorTest, ANoteSoundsAtItsPitchAndItsReleaseEndsInSilence) {
    // One plain oscillator, so that the period is the note's.
    synth.tick({{1, 0, OSC_MIX, 0}, {1, 0, SUB_VOLUME, 0}, {1, 0, OSC1, 0}, {1, 0, CUTOFF, 200}});
    const std::vector<float> sound = play({note(0, C5), velocity(0, 127), {2, 0, LENGTH, 0}}, 8192);
    EXPECT_TRUE(allFinite(sound));
    EXPECT_GT(rms(sound), 500.0f);
    EXPECT_LE(peak(sound), 32767.0f);
    // The pitch is taken over the second half of the block, after the attack has settled.
    EXPECT_NEAR(pitchOf(slice(sound, 4096, 8192), 44100.0, 100.0, 2000.0), 523.25, 2.0);

    const std::vector<float> released = play({note(0, NOTE_OFF)}, 2 * 44100);
    EXPECT_GT(rms(slice(released, 0, 1024)), 100.0f); // a release, not a cut
    // Cleared so that only the following render's work results are checked: every one must report
    // no output.
    synth.blockResults.clear();
    const std::vector<float> after = play({}, 2048);
    EXPECT_EQ(peak(after), 0.0f);
    for (bool result : synth.blockResults)
        EXPECT_FALSE(result);
}

TEST_F(InfectorTest, HigherVelocitiesAreLouder) {
    float previous = 0.0f;
    // Each velocity gets a new machine, so a previous note can't ring into the next measurement.
    for (int v : {1, 30, 64, 100, 127}) {
        GearMachine machine("Generators/FSM Infector", host);
        machine.tick({note(0, C5), velocity(0, v)});
        const float level = rms(channel(machine.render(8192), 0));
        EXPECT_GT(level, previous) << v;
        previous = level;
    }
}

TEST_F(InfectorTest, EightTracksPlayAChordTogether) {
    // The single note has no velocity, so it plays at the default 224, which the comment below
    // compares against.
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
    // Eight voices of about equal level, not one: well above the single, louder
    // voice (eight unrelated voices at 100 add up to about 2 times one at 224).
    EXPECT_GT(rms(sound), 1.6f * rms(single));
}

TEST_F(InfectorTest, ANewNoteOnATrackLetsThePreviousRingOut) {
    // A long release (150), held notes (length 0) and a mix of 0. The first note is still fading
    // when the second starts on the same track, while alone plays only the second.
    synth.tick({{1, 0, AMP_RELEASE, 150}, {1, 0, OSC_MIX, 0}, {2, 0, LENGTH, 0}});
    play({note(0, 0x41)}, 8192);
    const std::vector<float> both = play({note(0, 0x51)}, 4096);
    // Right after the new note the old one's release still sounds: both pitches.
    GearMachine alone("Generators/FSM Infector", host);
    alone.tick({{1, 0, AMP_RELEASE, 150}, {1, 0, OSC_MIX, 0}, {2, 0, LENGTH, 0}, note(0, 0x51)});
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
    // Builds a new machine for each setting and renders 256 frames before the note, so the setting
    // is in force when the note starts. It returns the RMS of the first 512 frames (the attack)
    // and the brightness of the whole render.
    auto measure = [this](const std::vector<Value>& settings) {
        GearMachine machine("Generators/FSM Infector", host);
        machine.tick(settings);
        machine.render(256);
        machine.tick({note(0, 0x41), {2, 0, LENGTH, 0}});
        const std::vector<float> sound = channel(machine.render(8192), 0);
        return std::pair{rms(slice(sound, 0, 512)), brightness(sound)};
    };
    // The default settings are the reference that each change is measured against.
    const auto [level, bright] = measure({});
    // Filter: cutoff, envelope depth, type.
    EXPECT_LT(measure({{1, 0, CUTOFF, 10}, {1, 0, ENV_MOD, 120}}).second, 0.7 * bright);
    EXPECT_GT(measure({{1, 0, FILTER_TYPE, 2}}).second, 1.5 * bright); // high pass
    EXPECT_LT(measure({{1, 0, ENV_MOD, 0}}).second, bright);
    // Amplitude envelope: a slow attack starts quietly.
    EXPECT_LT(measure({{1, 0, AMP_ATTACK, 200}}).first, 0.5f * level);
    // Oscillators: shape, pulse-width modulation, transposition, sub-oscillator.
    EXPECT_NE(measure({{1, 0, OSC1, 2}, {1, 0, OSC2, 2}}).second, bright);
    EXPECT_NE(measure({{1, 0, PWM_DEPTH1, 0}}).first, level);
    EXPECT_NE(measure({{1, 0, TRANSPOSE, 60}}).second, bright);
    EXPECT_NE(measure({{1, 0, SUB_VOLUME, 0}}).first, level);
}

TEST_F(InfectorTest, TheLengthReleasesANoteAndCommandsBendIt) {
    // 4410 frames a tick are a tenth of a second at 44100 Hz. The tail is checked from frame
    // 30000, about 0.68 s in.
    host.info.SAMPLESPERTICK = 4410;
    // Length 8: one tick; then the release (20) ends the note within a few tenths.
    GearMachine machine("Generators/FSM Infector", host);
    machine.tick({{1, 0, OSC_MIX, 0}, {1, 0, OSC1, 0}, {1, 0, CUTOFF, 200}, note(0, C5), {2, 0, LENGTH, 8}});
    const std::vector<float> sound = channel(machine.render(44100), 0);
    EXPECT_GT(rms(slice(sound, 0, 4000)), 500.0f);
    EXPECT_LT(rms(slice(sound, 30000, 44100)), 1.0f);
    // Command 1 slides the sounding note: 12 semitones up.
    synth.tick({{1, 0, OSC_MIX, 0}, {1, 0, SUB_VOLUME, 0}, {1, 0, OSC1, 0}, {1, 0, CUTOFF, 200}});
    play({note(0, 0x41), {2, 0, LENGTH, 0}}, 4096);
    // The held note 0x41 is an octave below C5, so a slide of 12 semitones lands on 523.25 Hz. The
    // first 2048 frames are skipped while the slide moves.
    const std::vector<float> bent = play({{2, 0, COMMAND1, 1}, {2, 0, ARGUMENT1, 12 * 256}}, 8192);
    EXPECT_NEAR(pitchOf(slice(bent, 2048, 8192), 44100.0, 100.0, 2000.0), 523.25, 3.0);
}

TEST_F(InfectorTest, MonoModeGlidesFromNoteToNote) {
    // MODE_FLAGS 1 together with a glide of 200 makes the second note slide from the first.
    synth.tick({{1, 0, MODE_FLAGS, 1},
                {1, 0, GLIDE, 200},
                {1, 0, OSC_MIX, 0},
                {1, 0, SUB_VOLUME, 0},
                {1, 0, OSC1, 0},
                {1, 0, CUTOFF, 200}});
    play({note(0, 0x41), {2, 0, LENGTH, 0}}, 8192);
    const std::vector<float> sliding = play({note(0, 0x51)}, 4096);
    const double early = pitchOf(slice(sliding, 0, 2048), 44100.0, 100.0, 2000.0);
    // Between the two notes' pitches, 261.63 and 523.25 Hz, the slide must still be on its way in
    // the first 2048 frames.
    EXPECT_GT(early, 262.5);
    EXPECT_LT(early, 510.0);
    const std::vector<float> arrived = play({}, 44100);
    // The pitch is measured only after 30000 frames, once the glide has reached the note.
    EXPECT_NEAR(pitchOf(slice(arrived, 30000, 44100), 44100.0, 100.0, 2000.0), 523.25, 3.0);
}

TEST_F(InfectorTest, DescribesItsValues) {
    EXPECT_EQ(synth.describe(1, OSC1, 0), "Saw +0 oct");
    EXPECT_EQ(synth.describe(1, OSC2, 7), "Pulse +1 oct");
    EXPECT_EQ(synth.describe(1, TRANSPOSE, 60), "+12");
    EXPECT_EQ(synth.describe(1, FILTER_TYPE, 1), "Low 24 dB");
    EXPECT_EQ(synth.describe(1, FILTER_TYPE, 10), "High 12 dB drive");
    EXPECT_EQ(synth.describe(1, CUTOFF, 240), "16000 Hz");
    EXPECT_EQ(synth.describe(1, AMP_ATTACK, 0), "1 ms");
    EXPECT_EQ(synth.describe(1, AMP_ATTACK, 240), "6001 ms");
    EXPECT_EQ(synth.describe(2, NOTE, C5), "C-5");
    EXPECT_EQ(synth.describe(2, LENGTH, 0), "held");
}

// An empty input gives 0, so the division is never by zero.
double meanOf(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float sample : samples)
        sum += sample;
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

TEST_F(InfectorTest, AHeldNoteSwingsAroundZero) {
    // The default sound (pulse waves of unequal halves, a low-pass filter), other
    // pulse widths, and the filter types with drive.
    const std::vector<std::vector<Value>> sounds = {
        {},
        {{1, 0, 3, 20}, {1, 0, 7, 230}}, // pulse width offsets
        {{1, 0, FILTER_TYPE, 9}},
        {{1, 0, FILTER_TYPE, 8}, {1, 0, CUTOFF, 200}},
    };
    // Each sound uses its own single-track machine. The first second is cut off so that the start
    // of the note does not count, and the mean of the held low note 0x31 must stay below 2% of its
    // RMS.
    for (std::size_t s = 0; s < sounds.size(); ++s) {
        SCOPED_TRACE(s);
        GearMachine machine("Generators/FSM Infector", host);
        machine.setTracks(1);
        machine.tick(sounds[s]);
        machine.tick({note(0, 0x31), {2, 0, LENGTH, 0}});
        const std::vector<float> sound = slice(channel(machine.render(3 * 44100), 0), 44100, 3 * 44100);
        ASSERT_GT(rms(sound), 200.0f);
        EXPECT_LT(std::abs(meanOf(sound)), 0.02 * rms(sound)) << meanOf(sound) << " " << rms(sound);
    }
}

} // namespace

// Jeskola Bass 3 through the real socket: notes, note off, accent, glide and the
// sound parameters.
#include "vn_gear_test_support.h"

#include <cmath>

using namespace vn_gear_test;

namespace {

enum Track {
    WAVEFORM = 0,
    CUTOFF = 1,
    RESONANCE = 2,
    ENV_MOD = 3,
    DECAY = 4,
    NOTE = 5,
    VOLUME = 6,
    ACCENT = 7,
    GLIDE = 8
};

constexpr int A3 = 0x3A;  // 220 Hz
constexpr int A4 = 0x4A;  // 440 Hz
constexpr int CS3 = 0x32; // the demo song's note

Value track(int index, int value) {
    return {2, 0, index, value};
}

class Bass3Test : public ::testing::Test {
protected:
    Host host;
    GearMachine bass{"Generators/Jeskola Bass 3", host};

    // One note on track 0 and frames frames of its sound (left channel; the
    // machine is mono, so both channels are the same).
    std::vector<float> play(std::vector<Value> values, int frames) {
        bass.tick(values);
        const std::vector<float> output = bass.render(frames);
        EXPECT_EQ(channel(output, 0), channel(output, 1));
        return channel(output, 0);
    }
};

TEST_F(Bass3Test, DescribesItselfAsTheDemoSongNeedsIt) {
    const CMachineInfo* info = bass.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Type, MT_GENERATOR);
    EXPECT_STREQ(info->Name, "Jeskola Bass 3");
    EXPECT_EQ(info->minTracks, 1);
    ASSERT_GE(info->numTrackParameters, 8);
    const CMachineParameter* note = info->Parameters[info->numGlobalParameters + NOTE];
    const CMachineParameter* accent = info->Parameters[info->numGlobalParameters + ACCENT];
    EXPECT_EQ(note->Type, pt_note);
    EXPECT_EQ(accent->Type, pt_byte);
    EXPECT_TRUE(accent->MinValue <= 2 && 4 <= accent->MaxValue);
}

TEST_F(Bass3Test, ANoteSoundsAtItsPitchWithinTheScaleAndANoteOffEndsIt) {
    // Without the filter sweep (whose moving phase bends the pitch) the period is exact.
    const std::vector<float> sound = play({track(WAVEFORM, 0), track(ENV_MOD, 0), track(NOTE, A3)}, 8192);
    EXPECT_TRUE(allFinite(sound));
    EXPECT_GT(rms(sound), 1000.0f);
    EXPECT_LE(peak(sound), 32767.0f);
    EXPECT_NEAR(pitchOf(slice(sound, 1000, 8192), 44100.0, 50.0, 1000.0), 220.0, 0.5);
    EXPECT_TRUE(bass.blockResults.back());

    // The release fades within a few hundredths of a second; then the machine
    // reports silence and writes zeros.
    const std::vector<float> released = play({track(NOTE, NOTE_OFF)}, 44100);
    EXPECT_LT(rms(slice(released, 4410, 44100)), 1.0f);
    bass.blockResults.clear();
    const std::vector<float> after = play({}, 4096);
    EXPECT_EQ(peak(after), 0.0f);
    for (bool result : bass.blockResults)
        EXPECT_FALSE(result);
}

TEST_F(Bass3Test, IsSilentUntilTheFirstNote) {
    const std::vector<float> sound = play({track(CUTOFF, 100)}, 2048);
    EXPECT_EQ(peak(sound), 0.0f);
    for (bool result : bass.blockResults)
        EXPECT_FALSE(result);
}

TEST_F(Bass3Test, TheDemoSongsAccentValuesMakeTheNoteLouderAndBrighter) {
    std::vector<float> levels;
    std::vector<double> brightnesses;
    for (int accent : {0, 2, 4}) {
        GearMachine machine("Generators/Jeskola Bass 3", host);
        machine.tick({track(NOTE, CS3), track(ACCENT, accent)});
        const std::vector<float> sound = channel(machine.render(4096), 0);
        levels.push_back(rms(sound));
        brightnesses.push_back(brightness(sound));
    }
    EXPECT_GT(levels[1], levels[0] * 1.1f);
    EXPECT_GT(levels[2], levels[1] * 1.1f);
    EXPECT_GT(brightnesses[1], brightnesses[0]);
    EXPECT_GT(brightnesses[2], brightnesses[1]);
}

TEST_F(Bass3Test, AnAccentCountsForItsOwnRowOnly) {
    const float accented = rms(play({track(NOTE, CS3), track(ACCENT, 8)}, 4096));
    const float next = rms(play({track(NOTE, CS3)}, 4096));
    EXPECT_LT(next, accented * 0.8f);
}

TEST_F(Bass3Test, SoundParametersTakeEffectAndStay) {
    // Each setting is made a tick before the note: the values are state values
    // that later notes keep.
    const auto measure = [&](const std::vector<Value>& change) {
        GearMachine machine("Generators/Jeskola Bass 3", host);
        machine.tick(change);
        machine.render(256);
        machine.tick({track(NOTE, CS3)});
        const std::vector<float> sound = channel(machine.render(4096), 0);
        return std::pair{rms(sound), brightness(sound)};
    };
    const auto [level, bright] = measure({});
    EXPECT_LT(measure({track(CUTOFF, 10)}).second, bright * 0.7);
    EXPECT_GT(measure({track(CUTOFF, 110)}).second, bright * 1.5);
    EXPECT_LT(measure({track(ENV_MOD, 0)}).second, bright * 0.8);
    // The volume scales the voice (104 is the default).
    EXPECT_NEAR(measure({track(VOLUME, 26)}).first, level / 4.0f, level * 0.001f);
    EXPECT_NE(measure({track(WAVEFORM, 1)}).first, level);
}

TEST_F(Bass3Test, GlideSlidesFromOneNoteIntoTheNext) {
    play({track(WAVEFORM, 0), track(GLIDE, 100), track(NOTE, A3)}, 8192);
    // Without glide the new pitch is there at once; with it the pitch is still
    // on its way a few hundredths of a second into the note.
    const std::vector<float> sliding = play({track(NOTE, A4)}, 2048);
    const double early = pitchOf(slice(sliding, 0, 2048), 44100.0, 100.0, 1000.0);
    EXPECT_GT(early, 225.0);
    EXPECT_LT(early, 430.0);
    const std::vector<float> arrived = play({}, 44100);
    EXPECT_NEAR(pitchOf(slice(arrived, 30000, 40000), 44100.0, 100.0, 1000.0), 440.0, 4.0);
}

TEST_F(Bass3Test, TracksPlayTheirOwnNotes) {
    bass.setTracks(2);
    const std::vector<float> one = play({track(WAVEFORM, 0), track(NOTE, A3)}, 4096);
    GearMachine pair("Generators/Jeskola Bass 3", host);
    pair.setTracks(2);
    pair.tick({track(WAVEFORM, 0), track(NOTE, A3), {2, 1, WAVEFORM, 0}, {2, 1, NOTE, A3}});
    const std::vector<float> two = channel(pair.render(4096), 0);
    EXPECT_NEAR(rms(two), 2.0f * rms(one), 0.05f * rms(one));
}

TEST_F(Bass3Test, DescribesItsValues) {
    struct Case {
        int index, value;
        const char* text;
    };
    const Case cases[] = {
        {WAVEFORM, 0, "Saw"},    {WAVEFORM, 2, "Saw + sub"}, {CUTOFF, 0, "40 Hz"}, {CUTOFF, 127, "10000 Hz"},
        {NOTE, 0x41, "C-4"},     {NOTE, 0x32, "C#3"},        {NOTE, 255, "off"},   {VOLUME, 128, "0.0 dB"},
        {VOLUME, 64, "-6.0 dB"}, {VOLUME, 0, "-inf dB"},     {ACCENT, 0, "none"},  {ACCENT, 4, "50%"},
        {GLIDE, 0, "off"},       {DECAY, 0, "30 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bass.describe(2, c.index, c.value), c.text) << c.index << "/" << c.value;
}

} // namespace

// Jeskola Bass 3 through the real socket: its layout, notes, note off, note
// length, slide note, the sound parameters and the attributes.
#include "vn_gear_test_support.h"

#include <cmath>

using namespace vn_gear_test;

namespace {

enum Track { CUTOFF, RESONANCE, ENV_MOD, DECAY, WAVEFORM, NOTE, VOLUME, LENGTH, SLIDE_NOTE };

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

TEST_F(Bass3Test, HasTheLayoutSongsOfItsNameStore) {
    const CMachineInfo* info = bass.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Type, MT_GENERATOR);
    EXPECT_STREQ(info->Name, "Jeskola Bass 3");
    EXPECT_EQ(info->minTracks, 1);
    EXPECT_EQ(info->numGlobalParameters, 0);
    ASSERT_EQ(info->numTrackParameters, 9);
    expectParameters(*info, 0,
                     {
                         {pt_byte, 0, 128, 255, MPF_STATE, 128},
                         {pt_byte, 0, 128, 255, MPF_STATE, 0},
                         {pt_byte, 0, 128, 255, MPF_STATE, 0},
                         {pt_byte, 0, 128, 255, MPF_STATE, 64},
                         {pt_byte, 0, 5, 255, MPF_STATE, 1},
                         {pt_note, 1, 156, 0, MPF_TICK_ON_EDIT},
                         {pt_byte, 1, 254, 255, 0},
                         {pt_byte, 1, 255, 0, 0},
                         {pt_note, 1, 156, 0, 0},
                     });
    ASSERT_EQ(info->numAttributes, 2);
    EXPECT_STREQ(info->Attributes[0]->Name, "Max Resonance");
    EXPECT_GE(info->Attributes[0]->MaxValue, 960);
    EXPECT_STREQ(info->Attributes[1]->Name, "Sine Kliks");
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

TEST_F(Bass3Test, ANoteWithALengthIsReleasedAfterThatManyTicks) {
    host.info.SAMPLESPERTICK = 2205; // 50 ms
    play({track(WAVEFORM, 0), track(NOTE, CS3), track(LENGTH, 2)}, 2205);
    const float held = rms(play({}, 2205));
    // The second tick releases it: a few hundredths of a second later it is gone.
    play({}, 2205);
    const float released = rms(play({}, 4410));
    EXPECT_GT(held, 1000.0f);
    EXPECT_LT(released, 1.0f);
    // Without a length the note holds.
    GearMachine machine("Generators/Jeskola Bass 3", host);
    machine.tick({track(WAVEFORM, 0), track(NOTE, CS3)});
    machine.render(2205);
    for (int t = 0; t < 3; ++t) {
        machine.tick({});
        machine.render(2205);
    }
    EXPECT_GT(rms(channel(machine.render(4410), 0)), 500.0f);
}

TEST_F(Bass3Test, TheAttributesSetTheResonanceCeilingAndTheClicks) {
    const auto measure = [&](int maxResonance, int kliks) {
        GearMachine machine("Generators/Jeskola Bass 3", host);
        machine.tick({{3, 0, 0, maxResonance},
                      {3, 0, 1, kliks},
                      track(RESONANCE, 128),
                      track(ENV_MOD, 0),
                      track(CUTOFF, 40),
                      track(NOTE, CS3)});
        return channel(machine.render(4096), 0);
    };
    const std::vector<float> ringing = measure(960, 0);
    const std::vector<float> damped = measure(0, 0);
    // A ceiling of 0 takes the resonance away altogether; 960 makes it ring.
    GearMachine plain("Generators/Jeskola Bass 3", host);
    plain.tick({track(RESONANCE, 0), track(ENV_MOD, 0), track(CUTOFF, 40), track(NOTE, CS3)});
    EXPECT_EQ(channel(plain.render(4096), 0), damped);
    std::vector<float> difference(ringing.size());
    for (std::size_t i = 0; i < ringing.size(); ++i)
        difference[i] = ringing[i] - damped[i];
    EXPECT_GT(rms(difference), 0.2f * rms(damped));
    // The click is the start of the note only.
    const std::vector<float> clicked = measure(960, 1);
    EXPECT_GT(brightness(slice(clicked, 0, 128)), brightness(slice(ringing, 0, 128)) * 1.5);
    EXPECT_NEAR(rms(slice(clicked, 2048, 4096)), rms(slice(ringing, 2048, 4096)), 1.0f);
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
    EXPECT_LT(measure({track(CUTOFF, 30)}).second, bright * 0.7);
    EXPECT_GT(measure({track(CUTOFF, 30), track(ENV_MOD, 128)}).second,
              measure({track(CUTOFF, 30)}).second * 1.2);
    // The volume scales the voice (0x80 is unity, the default).
    EXPECT_NEAR(measure({track(VOLUME, 32)}).first, level / 4.0f, level * 0.001f);
    EXPECT_NEAR(measure({track(VOLUME, 254)}).first, level * 254.0f / 128.0f, level * 0.01f);
    for (int shape = 0; shape < 6; ++shape)
        if (shape != 1) {
            EXPECT_NE(measure({track(WAVEFORM, shape)}).first, level) << shape;
        }
}

TEST_F(Bass3Test, ASlideNoteGlidesThePitchThereWithinTheTick) {
    host.info.SAMPLESPERTICK = 4410; // 100 ms
    play({track(WAVEFORM, 0), track(NOTE, A3)}, 8192);
    const std::vector<float> sliding = play({track(SLIDE_NOTE, A4)}, 4410);
    const double early = pitchOf(slice(sliding, 0, 2048), 44100.0, 100.0, 1000.0);
    EXPECT_GT(early, 225.0);
    EXPECT_LT(early, 430.0);
    const std::vector<float> arrived = play({}, 8192);
    EXPECT_NEAR(pitchOf(arrived, 44100.0, 100.0, 1000.0), 440.0, 4.0);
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
        {WAVEFORM, 0, "Saw"},      {WAVEFORM, 2, "Saw + sub"}, {WAVEFORM, 5, "Pulse"},  {CUTOFF, 0, "40 Hz"},
        {CUTOFF, 128, "12000 Hz"}, {NOTE, 0x41, "C-4"},        {NOTE, 0x32, "C#3"},     {NOTE, 255, "off"},
        {SLIDE_NOTE, 0x41, "C-4"}, {VOLUME, 128, "0.0 dB"},    {VOLUME, 64, "-6.0 dB"}, {LENGTH, 1, "1 tick"},
        {LENGTH, 4, "4 ticks"},    {DECAY, 0, "30 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bass.describe(2, c.index, c.value), c.text) << c.index << "/" << c.value;
}

} // namespace

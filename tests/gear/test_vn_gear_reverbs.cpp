// HD HALYverb and Sonic Verb through the real socket: they answer their input
// with a tail that decays to true silence, keep stereo input stereo, and their
// parameters do what their names say.
#include "vn_gear_test_support.h"

#include <cmath>

using namespace vn_gear_test;

namespace {

// HD HALYverb's globals.
enum Halyverb { ROOM_SIZE = 0, DAMPING = 1, PRE_DELAY = 2, WET = 3, DRY = 4, WIDTH = 5, LOW_CUT = 6 };
// Sonic Verb's globals.
enum Sonic {
    INPUT_GAIN = 0,
    PRE_DELAY_L = 1,
    PRE_DELAY_R = 2,
    S_WIDTH = 3,
    HIGH_CUT = 4,
    S_ROOM_SIZE = 5,
    S_DAMPING = 6,
    S_LOW_CUT = 7,
    S_DRY = 8,
    S_WET = 9,
};

const std::string HALYVERB = "Effects/HD HALYverb";
const std::string SONIC_VERB = "Effects/Sonic Verb";

Value global(int index, int value) {
    return {1, 0, index, value};
}

// A burst of a 300 Hz tone, then silence; frames stereo frames in all.
std::vector<float> burst(int frames, int burstFrames = 4410) {
    std::vector<float> input = sineFrames(burstFrames, 300.0, 8000.0);
    input.resize(2 * static_cast<std::size_t>(frames), 0.0f);
    return input;
}

struct Reverb {
    std::string path;
    std::vector<Value> dryOff; // settings without the dry signal
    std::vector<Value> wetOff; // settings without the reverb
};

void PrintTo(const Reverb& reverb, std::ostream* out) {
    *out << reverb.path;
}

class ReverbTest : public ::testing::TestWithParam<Reverb> {
protected:
    Host host;
};

TEST_P(ReverbTest, SilenceInGivesSilenceOut) {
    GearMachine reverb(GetParam().path, host);
    ASSERT_NE(reverb.info(), nullptr);
    reverb.tick();
    const std::vector<float> output = reverb.render(4096, std::vector<float>(2 * 4096, 0.0f));
    EXPECT_EQ(peak(output), 0.0f);
    for (bool result : reverb.blockResults)
        EXPECT_FALSE(result);
}

TEST_P(ReverbTest, ABurstRingsOnThenDecaysToTrueSilence) {
    GearMachine reverb(GetParam().path, host);
    reverb.tick(GetParam().dryOff);
    const int frames = 10 * 44100;
    const std::vector<float> output = reverb.render(frames, burst(frames));
    ASSERT_TRUE(allFinite(output));
    EXPECT_LE(peak(output), 32767.0f);
    // Still ringing a fifth of a second after the burst ended...
    const std::vector<float> left = channel(output, 0);
    EXPECT_GT(rms(slice(left, 4410 + 8820, 4410 + 17640)), 20.0f);
    // ...and silent well before ten seconds: zeros, and the work calls say so.
    std::size_t lastSound = 0;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (output[i] != 0.0f)
            lastSound = i / 2;
    EXPECT_LT(lastSound, static_cast<std::size_t>(8 * 44100));
    EXPECT_FALSE(reverb.blockResults.back());
    // Once asleep it wakes up for new input.
    reverb.blockResults.clear();
    const std::vector<float> again = reverb.render(4096, burst(4096, 4096));
    EXPECT_GT(rms(channel(again, 0)), 100.0f);
    EXPECT_TRUE(reverb.blockResults.back());
}

TEST_P(ReverbTest, TheDrySignalPassesUnchangedAndStereo) {
    GearMachine reverb(GetParam().path, host);
    reverb.tick(GetParam().wetOff);
    // Left only: a stereo input stays where it is.
    std::vector<float> input = sineFrames(2048, 440.0, 5000.0);
    for (std::size_t i = 1; i < input.size(); i += 2)
        input[i] = 0.0f;
    const std::vector<float> output = reverb.render(2048, input);
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_NEAR(output[i], input[i], 0.01f) << i;
}

TEST_P(ReverbTest, TheReverbIsWideAndRespondsToEveryBlock) {
    GearMachine reverb(GetParam().path, host);
    reverb.tick(GetParam().dryOff);
    const std::vector<float> output = reverb.render(44100, burst(44100, 44100));
    const std::vector<float> left = channel(output, 0);
    const std::vector<float> right = channel(output, 1);
    std::vector<float> side(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        side[i] = left[i] - right[i];
    EXPECT_GT(rms(side), 0.2f * rms(left));
    for (std::size_t b = 10; b < reverb.blockResults.size(); ++b)
        EXPECT_TRUE(reverb.blockResults[b]) << b;
}

INSTANTIATE_TEST_SUITE_P(Gear, ReverbTest,
                         ::testing::Values(Reverb{HALYVERB, {global(DRY, 0)}, {global(WET, 0)}},
                                           Reverb{SONIC_VERB, {global(S_DRY, 0)}, {global(S_WET, 0)}}),
                         [](const ::testing::TestParamInfo<Reverb>& info) {
                             return info.param.path == HALYVERB ? "HALYverb" : "SonicVerb";
                         });

// Level of the reverb tail between from and to seconds after a burst.
float tailLevel(Host& host, const std::string& path, const std::vector<Value>& settings, double from,
                double to) {
    GearMachine reverb(path, host);
    reverb.tick(settings);
    const std::vector<float> left = channel(reverb.render(3 * 44100, burst(3 * 44100)), 0);
    return rms(slice(left, 4410 + static_cast<std::size_t>(from * 44100),
                     4410 + static_cast<std::size_t>(to * 44100)));
}

// Brightness of the reverb tail after a burst of noise.
double tailBrightness(Host& host, const std::string& path, const std::vector<Value>& settings) {
    GearMachine reverb(path, host);
    reverb.tick(settings);
    std::vector<float> noise(2 * 44100, 0.0f);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < 2 * 4410; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise[i] = static_cast<float>(static_cast<std::int32_t>(seed >> 16) - 32768) / 8.0f;
    }
    return brightness(slice(channel(reverb.render(44100, noise), 0), 8820, 30000));
}

// Frames until the output first exceeds a small level.
int onset(GearMachine& reverb, int side) {
    const std::vector<float> sound = channel(reverb.render(44100, burst(44100)), side);
    for (std::size_t i = 0; i < sound.size(); ++i)
        if (std::fabs(sound[i]) > 1.0f)
            return static_cast<int>(i);
    return -1;
}

TEST(HalyverbTest, RoomSizeLengthensTheTailAndDampingDarkensIt) {
    Host host;
    const float small = tailLevel(host, HALYVERB, {global(DRY, 0), global(ROOM_SIZE, 20)}, 0.5, 1.0);
    const float large = tailLevel(host, HALYVERB, {global(DRY, 0), global(ROOM_SIZE, 127)}, 0.5, 1.0);
    EXPECT_GT(large, 4.0f * small);

    EXPECT_LT(tailBrightness(host, HALYVERB, {global(DRY, 0), global(DAMPING, 127)}),
              0.7 * tailBrightness(host, HALYVERB, {global(DRY, 0), global(DAMPING, 0)}));
}

TEST(HalyverbTest, PreDelayHoldsBackTheReverb) {
    Host host;
    for (int ms : {0, 100, 400}) {
        SCOPED_TRACE(ms);
        GearMachine reverb(HALYVERB, host);
        reverb.tick({global(DRY, 0), global(PRE_DELAY, ms), global(LOW_CUT, 0)});
        const int frames = onset(reverb, 0);
        // The first echo of the comb network comes after its shortest comb (about 25 ms).
        EXPECT_GE(frames, ms * 441 / 10 + 1000);
        EXPECT_LE(frames, ms * 441 / 10 + 1300);
    }
}

TEST(HalyverbTest, DescribesItsValues) {
    Host host;
    GearMachine reverb(HALYVERB, host);
    EXPECT_EQ(reverb.describe(1, PRE_DELAY, 24), "24 ms");
    EXPECT_EQ(reverb.describe(1, WET, 100), "0.0 dB");
    EXPECT_EQ(reverb.describe(1, WET, 50), "-6.0 dB");
    EXPECT_EQ(reverb.describe(1, DRY, 0), "-inf dB");
    EXPECT_EQ(reverb.describe(1, LOW_CUT, 0), "20 Hz");
    EXPECT_EQ(reverb.describe(1, LOW_CUT, 127), "1000 Hz");
    EXPECT_EQ(reverb.describe(1, ROOM_SIZE, 127), "100%");
}

// The values the BMX reader writes for the reverb built into Buzz: seven bytes,
// global index and scale (value = byte * scale / 127).
struct Substitution {
    int index;
    int scale;
};
constexpr Substitution SUBSTITUTION[] = {{6, 127},   {5, 65534}, {7, 500}, {9, 65534},
                                         {8, 65534}, {1, 591},   {2, 591}};

TEST(SonicVerbTest, HasTheGlobalsThatStandInForBuzzsOwnReverb) {
    Host host;
    GearMachine reverb(SONIC_VERB, host);
    const CMachineInfo* info = reverb.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Type, MT_EFFECT);
    EXPECT_STREQ(info->Name, "Sonic Verb");
    ASSERT_GE(info->numGlobalParameters, 10);
    for (const Substitution& s : SUBSTITUTION) {
        const CMachineParameter& parameter = *info->Parameters[s.index];
        // Every byte gives a value of the parameter's range.
        for (int byte = 0; byte <= 127; ++byte) {
            const int value = byte * s.scale / 127;
            EXPECT_GE(value, parameter.MinValue) << s.index << " " << byte;
            EXPECT_LE(value, parameter.MaxValue) << s.index << " " << byte;
            EXPECT_NE(value, parameter.NoValue) << s.index << " " << byte;
        }
    }
}

TEST(SonicVerbTest, TheCarriedOverSettingsMeanWhatAReverbUserExpects) {
    Host host;
    // Wet (9) and dry (8) levels.
    {
        GearMachine reverb(SONIC_VERB, host);
        reverb.tick({global(S_DRY, 65534 * 64 / 127), global(S_WET, 0)});
        const std::vector<float> input = sineFrames(2048, 440.0, 8000.0);
        const std::vector<float> output = reverb.render(2048, input);
        EXPECT_NEAR(rms(output), rms(input) * 64.0f / 127.0f, 1.0f);
    }
    // Room size (5) lengthens the tail.
    const float small =
        tailLevel(host, SONIC_VERB, {global(S_DRY, 0), global(S_ROOM_SIZE, 65535 * 20 / 127)}, 0.5, 1.0);
    const float large =
        tailLevel(host, SONIC_VERB, {global(S_DRY, 0), global(S_ROOM_SIZE, 65535 * 126 / 127)}, 0.5, 1.0);
    EXPECT_GT(large, 4.0f * small);
    // Damping (6) darkens it.
    EXPECT_LT(tailBrightness(host, SONIC_VERB, {global(S_DRY, 0), global(S_DAMPING, 127)}),
              0.8 * tailBrightness(host, SONIC_VERB, {global(S_DRY, 0), global(S_DAMPING, 0)}));
    // The two pre-delays (1 and 2) hold back each side on its own.
    GearMachine reverb(SONIC_VERB, host);
    reverb.tick({global(S_DRY, 0), global(PRE_DELAY_L, 591 * 16 / 127), global(PRE_DELAY_R, 591 * 64 / 127)});
    const int left = onset(reverb, 0);
    GearMachine other(SONIC_VERB, host);
    other.tick({global(S_DRY, 0), global(PRE_DELAY_L, 591 * 16 / 127), global(PRE_DELAY_R, 591 * 64 / 127)});
    const int right = onset(other, 1);
    EXPECT_NEAR(right - left, (591 * 64 / 127 - 591 * 16 / 127) * 44.1, 400.0);
    // Low cut (7): a high low cut takes the low tone out of the reverb.
    const float open = tailLevel(host, SONIC_VERB, {global(S_DRY, 0), global(S_LOW_CUT, 0)}, 0.1, 0.5);
    const float cut =
        tailLevel(host, SONIC_VERB, {global(S_DRY, 0), global(S_LOW_CUT, 500 * 127 / 127)}, 0.1, 0.5);
    EXPECT_LT(cut, 0.7f * open);
}

TEST(SonicVerbTest, ValuesBeyondTheRangesAreHeldToThem) {
    Host host;
    GearMachine reverb(SONIC_VERB, host);
    // A stored byte of 255 scaled as the reader does gives a pre-delay of 1186 ms;
    // the longest is 1000 ms. The cuts are set beyond their ends as well.
    reverb.tick({global(S_DRY, 0), global(PRE_DELAY_L, 255 * 591 / 127), global(HIGH_CUT, 100),
                 global(S_LOW_CUT, 60000)});
    const std::vector<float> output = reverb.render(2 * 44100, burst(2 * 44100));
    EXPECT_TRUE(allFinite(output));
    EXPECT_LE(peak(output), 32767.0f);
    const std::vector<float> left = channel(output, 0);
    EXPECT_EQ(peak(slice(left, 0, 44100)), 0.0f);
    EXPECT_GT(peak(slice(left, 44100, 2 * 44100)), 1.0f);
}

TEST(SonicVerbTest, DescribesItsValues) {
    Host host;
    GearMachine reverb(SONIC_VERB, host);
    EXPECT_EQ(reverb.describe(1, PRE_DELAY_L, 591), "591 ms");
    EXPECT_EQ(reverb.describe(1, S_DRY, 65534), "0.0 dB");
    EXPECT_EQ(reverb.describe(1, S_WET, 0), "-inf dB");
    EXPECT_EQ(reverb.describe(1, S_LOW_CUT, 0), "off");
    EXPECT_EQ(reverb.describe(1, S_LOW_CUT, 250), "250 Hz");
    EXPECT_EQ(reverb.describe(1, HIGH_CUT, 9000), "9000 Hz");
    EXPECT_EQ(reverb.describe(1, INPUT_GAIN, 100), "0.0 dB");
}

} // namespace

// The DSP pieces the Gear machines share.
#include "dsp/vn_dsp_allpass.h"
#include "dsp/vn_dsp_comb_bank.h"
#include "dsp/vn_dsp_delay.h"
#include "dsp/vn_dsp_envelope.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_oscillator.h"
#include "dsp/vn_dsp_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double RATE = 44100.0;

// The note bytes tested here carry the octave in the high nibble and the semitone from 1 to 12 in
// the low one: 0x4A is octave 4, tenth semitone, A at 440 Hz, and 0x9C is B-9. Low nibbles 0 and
// 13 to 15 (0x40, 0x4D, 0x4F, 157 = 0x9D) are not notes, while 255 names the note-off.
TEST(DspTest, NotesNameAndTuneAsTheMachineInterfaceCountsThem) {
    EXPECT_DOUBLE_EQ(vn_dsp::noteFrequency(0x4A), 440.0);
    EXPECT_NEAR(vn_dsp::noteFrequency(0x41), 261.63, 0.01);
    EXPECT_NEAR(vn_dsp::noteFrequency(0x01), 16.35, 0.01);
    char text[8];
    EXPECT_STREQ(vn_dsp::noteName(0x4A, text), "A-4");
    EXPECT_STREQ(vn_dsp::noteName(0x9C, text), "B-9");
    EXPECT_STREQ(vn_dsp::noteName(255, text), "off");
    for (int invalid : {0, 0x40, 0x4D, 0x4F, 157})
        EXPECT_FALSE(vn_dsp::isNote(invalid)) << invalid;
}

// Each call to glide moves value one step toward target and returns true while it moved. Going
// from 0 by 0.75 to 2 gives 0.75, 1.5 and then 2.25, which lands on 2 for three moves. A zero step
// never moves. In every case the step is left at zero afterwards.
TEST(DspTest, GlidesStepToTheirTargetAndStopThere) {
    const struct {
        double from, step, target;
        int moves;
    } cases[] = {{0.0, 0.5, 2.0, 4}, {2.0, -0.5, 0.0, 4}, {0.0, 0.75, 2.0, 3}, {1.0, 0.0, 5.0, 0}};
    for (const auto& c : cases) {
        double value = c.from;
        double step = c.step;
        int moves = 0;
        while (vn_dsp::glide(value, step, c.target))
            ++moves;
        EXPECT_EQ(moves, c.moves) << c.from << " by " << c.step;
        EXPECT_EQ(value, c.moves > 0 ? c.target : c.from); // an overshoot lands on the target
        EXPECT_EQ(step, 0.0);
    }
}

// allocate may round the length up, hence the GE check. After writing 1 to 300, a delay of 1 reads
// the newest value (300) and a delay of 100 reads 201.
TEST(DspTest, DelayLineGivesBackWhatWasWrittenDelayFramesAgo) {
    vn_dsp::DelayLine line;
    line.allocate(100);
    EXPECT_GE(line.longest(), 100);
    for (int i = 1; i <= 300; ++i)
        line.write(static_cast<float>(i));
    EXPECT_EQ(line.read(1), 300.0f);
    EXPECT_EQ(line.read(100), 201.0f);
    // Ten and eleven frames back hold 291 and 290, so a quarter of the way toward the older one
    // gives 290.75.
    EXPECT_FLOAT_EQ(line.readFractional(10.25f), 290.75f);
    line.clear();
    EXPECT_EQ(line.read(50), 0.0f);
}

// Noise with quiet stretches and values small enough to be flushed.
std::vector<float> testSignal(int frames, std::uint32_t seed) {
    std::vector<float> signal(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // A linear congruential step. Its top 24 bits, centred on 2^23, give noise in [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
        // Each 700-frame cycle has 200 loud frames, then 100 frames near 1e-12 that flush must
        // zero, then 400 silent frames.
        const int phase = i % 700;
        signal[static_cast<std::size_t>(i)] = phase < 200   ? noise * 10000.0f
                                              : phase < 300 ? noise * 1e-12f
                                                            : 0.0f;
    }
    return signal;
}

// Feeds signal to process in blocks of up to block samples.
template <typename Process>
void inBlocks(std::vector<float>& signal, int block, Process&& process) {
    // Every block holds block samples except the last one, which takes whatever remains.
    for (std::size_t done = 0; done < signal.size(); done += static_cast<std::size_t>(block))
        process(signal.data() + done, static_cast<int>(std::min<std::size_t>(block, signal.size() - done)));
}

TEST(DspTest, AllpassBlocksMatchTheSampleBySampleFilterBitForBit) {
    constexpr float GAIN = 0.6f;
    // The delays and block sizes are chosen so that some blocks are shorter than the ring and some
    // span it several times. Either way the block code has to wrap mid-block exactly as the plain
    // filter does.
    for (int delay : {1, 2, 5, 64, 225, 556}) {
        for (int block : {1, 7, 64, 225, 300, 4096}) {
            const std::vector<float> input = testSignal(5000, 7);
            // The plain filter, one sample at a time.
            std::vector<float> ring(static_cast<std::size_t>(delay), 0.0f);
            std::vector<float> expected(input.size());
            std::size_t index = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                const float delayed = ring[index];
                // The ring stores the flushed input plus the fed-back delayed value, and the
                // output is the delayed value minus the input. The block filter must round the
                // same way at each step.
                ring[index] = vn_dsp::flush(input[i] + delayed * GAIN);
                index = (index + 1) % ring.size();
                expected[i] = delayed - input[i];
            }
            vn_dsp::Allpass allpass;
            allpass.allocate(delay);
            allpass.gain = GAIN;
            std::vector<float> output = input;
            inBlocks(output, block, [&](float* samples, int count) { allpass.processBlock(samples, count); });
            EXPECT_EQ(output, expected) << "delay " << delay << " block " << block;
        }
    }
}

TEST(DspTest, CombBankMatchesSixteenPlainCombsBitForBit) {
    using Delays = std::array<int, vn_dsp::CombBank::LANES>;
    // The first set spreads long delays over both sides. The second keeps every lane shorter than
    // most blocks. The third mixes lengths from 1 to 1000, so lanes wrap at different points.
    const Delays delaySets[] = {
        {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617, 1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
        {64, 65, 63, 100, 3, 200, 129, 1, 700, 64, 33, 1000, 127, 128, 2, 555},
    };
    constexpr float FEEDBACK = 0.84f;
    constexpr float DAMP = 0.2f;
    for (const Delays& delays : delaySets) {
        for (int block : {1, 3, 63, 64, 65, 200, 4096}) {
            const std::vector<float> left = testSignal(6000, 3);
            const std::vector<float> right = testSignal(6000, 11);
            // Each comb alone, one frame at a time.
            std::vector<std::vector<float>> rings;
            for (int delay : delays)
                rings.emplace_back(static_cast<std::size_t>(delay), 0.0f);
            std::array<float, vn_dsp::CombBank::LANES> store{};
            std::size_t frame = 0;
            std::vector<float> expected(2 * left.size());
            for (std::size_t i = 0; i < left.size(); ++i, ++frame) {
                float sums[2] = {0.0f, 0.0f};
                for (std::size_t lane = 0; lane < rings.size(); ++lane) {
                    std::vector<float>& ring = rings[lane];
                    // Lanes below SIDE feed and sum into the left side, and the rest into the
                    // right.
                    const std::size_t side = lane / vn_dsp::CombBank::SIDE;
                    float& slot = ring[frame % ring.size()];
                    const float output = slot;
                    // Each lane's store is a one-pole lowpass of its output that damps the
                    // feedback. The damped value, not the raw output, goes back into the ring.
                    store[lane] = vn_dsp::flush(output * (1.0f - DAMP) + store[lane] * DAMP);
                    slot = vn_dsp::flush((side == 0 ? left[i] : right[i]) + store[lane] * FEEDBACK);
                    sums[side] += output;
                }
                expected[2 * i] = sums[0];
                expected[2 * i + 1] = sums[1];
            }
            vn_dsp::CombBank bank;
            bank.allocate(delays);
            bank.feedback = FEEDBACK;
            bank.damp = DAMP;
            std::vector<float> outLeft = left;
            std::vector<float> outRight = right;
            std::vector<float> output(2 * left.size());
            for (std::size_t done = 0; done < left.size(); done += static_cast<std::size_t>(block)) {
                const int count = static_cast<int>(std::min<std::size_t>(block, left.size() - done));
                // The bank works in place: the input buffers come back holding each side's sum of
                // comb outputs.
                bank.process(outLeft.data() + done, outRight.data() + done, count);
            }
            for (std::size_t i = 0; i < left.size(); ++i) {
                output[2 * i] = outLeft[i];
                output[2 * i + 1] = outRight[i];
            }
            EXPECT_EQ(output, expected) << "first delay " << delays[0] << " block " << block;
            // Cleared, the bank is silent again.
            bank.clear();
            // After clear, one silent frame has to read empty rings and zero stores, so both sums
            // come out as exactly zero.
            float silent[2] = {0.0f, 0.0f};
            bank.process(&silent[0], &silent[1], 1);
            EXPECT_EQ(silent[0], 0.0f);
            EXPECT_EQ(silent[1], 0.0f);
        }
    }
}

TEST(DspTest, EnvelopeSegmentsTakeTheirTimes) {
    vn_dsp::Envelope envelope;
    envelope.setRate(RATE);
    envelope.setAttack(0.01);
    envelope.setDecay(0.1);
    envelope.setSustain(0.5);
    envelope.setRelease(0.2);
    envelope.noteOn();
    int frames = 0;
    while (envelope.stage() == vn_dsp::Envelope::Stage::attack) {
        envelope.next();
        ++frames;
    }
    // A 0.01 s attack at 44100 Hz lasts 441 frames, with 2 frames of slack for rounding at the
    // stage change.
    EXPECT_NEAR(frames, 441, 2);
    // A whole second is far longer than the 0.1 s decay, so the level has settled on the sustain.
    for (int i = 0; i < 44100; ++i)
        envelope.next();
    EXPECT_FLOAT_EQ(envelope.level(), 0.5f);
    envelope.noteOff();
    frames = 0;
    while (envelope.active()) {
        envelope.next();
        ++frames;
    }
    // 60 dB in 0.2 s; from 0.5 to the end level (-80 dB) takes 74 dB.
    EXPECT_NEAR(frames, 0.2 * RATE * 74.0 / 60.0, 20.0);
    EXPECT_EQ(envelope.next(), 0.0f);
}

// At 441 Hz and 44100 Hz each cycle takes 100 frames, so one second holds 441 rising zero
// crossings, give or take one at the edges.
TEST(DspTest, OscillatorsKeepTheirPitchAndRange) {
    for (auto waveform : {vn_dsp::Waveform::saw, vn_dsp::Waveform::square, vn_dsp::Waveform::pulse,
                          vn_dsp::Waveform::triangle, vn_dsp::Waveform::sine}) {
        vn_dsp::Oscillator oscillator;
        oscillator.setFrequency(441.0, RATE);
        double sum = 0.0;
        float largest = 0.0f;
        int rises = 0;
        float previous = oscillator.next(waveform, 0.3);
        for (int i = 1; i < 44100; ++i) {
            const float value = oscillator.next(waveform, 0.3);
            sum += value;
            largest = std::max(largest, std::fabs(value));
            rises += previous < 0.0f && value >= 0.0f;
            previous = value;
        }
        // A pulse of width 0.3 swings from -0.6 to 1.4 around its mean of zero.
        EXPECT_LE(largest, waveform == vn_dsp::Waveform::pulse ? 1.6f : 1.2f);
        EXPECT_NEAR(rises, 441, 1);
        // A waveform whose mean over whole cycles is zero leaves no DC offset.
        EXPECT_NEAR(sum / 44100.0, 0.0, 0.01);
    }
}

TEST(DspTest, FiltersStayBoundedUnderWildModulationAndSettleToZero) {
    vn_dsp::LadderFilter ladder;
    vn_dsp::StateVariableFilter svf;
    std::uint32_t seed = 7;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value in [0, 1).
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    float largest = 0.0f;
    for (int i = 0; i < 44100; ++i) {
        // Every 16 samples both filters jump to a new cutoff between 20 and 30020 Hz, which can
        // lie beyond the 22050 Hz Nyquist limit, at full resonance.
        if (i % 16 == 0) {
            ladder.set(20.0 + random() * 30000.0, 1.0, RATE);
            svf.set(20.0 + random() * 30000.0, 1.0, RATE);
        }
        const auto input = static_cast<float>(random() * 2.0 - 1.0);
        const float a = ladder.process(input);
        const float b = svf.process(input).low;
        ASSERT_TRUE(std::isfinite(a) && std::isfinite(b)) << i;
        largest = std::max({largest, std::fabs(a), std::fabs(b)});
    }
    EXPECT_LT(largest, 100.0f);
    // Silence afterwards rings out to exact zeros (no denormal tail).
    for (int i = 0; i < 10 * 44100; ++i) {
        ladder.process(0.0f);
        svf.process(0.0f);
    }
    EXPECT_EQ(ladder.process(0.0f), 0.0f);
    EXPECT_EQ(svf.process(0.0f).low, 0.0f);
}

TEST(DspTest, LowPassesPassLowAndStopHighFrequencies) {
    auto level = [](auto&& process, double frequency) {
        double energy = 0.0;
        // 8820 frames make 0.2 s. Only the second half is measured, so the filter's start-up
        // transient is left out, and the RMS is taken over those 4410 frames.
        for (int i = 0; i < 8820; ++i) {
            const float value =
                process(static_cast<float>(std::sin(2.0 * vn_dsp::PI * frequency * i / RATE)));
            if (i >= 4410)
                energy += value * value;
        }
        return std::sqrt(energy / 4410.0);
    };
    vn_dsp::StateVariableFilter svf;
    svf.set(1000.0, 0.0, RATE);
    const double low = level([&](float x) { return svf.process(x).low; }, 100.0);
    // The reset keeps the state left by the 100 Hz run out of the 10 kHz measurement.
    svf.reset();
    const double high = level([&](float x) { return svf.process(x).low; }, 10000.0);
    // A unit sine has an RMS of √0.5 ≈ 0.707, so 100 Hz, a decade below the cutoff, must pass
    // almost unchanged.
    EXPECT_NEAR(low, std::sqrt(0.5), 0.02);
    EXPECT_LT(high, 0.02);
    vn_dsp::OnePole pole;
    pole.setCutoff(1000.0, RATE);
    // 50 Hz is well below the 1000 Hz cutoff, so the highpass output must stay under 0.1.
    EXPECT_LT(level([&](float x) { return pole.highPass(x); }, 50.0), 0.1);
}

TEST(DspTest, ReverbTailDecaysToExactSilence) {
    vn_dsp::Reverb reverb;
    reverb.allocate(RATE);
    reverb.setRoomSize(0.9);
    reverb.setDamping(0.3);
    float left = 0.0f;
    float right = 0.0f;
    // One frame of 10000 on both sides excites the tail. Its peak over the next second must be
    // audible but no larger than the impulse.
    reverb.process(10000.0f, 10000.0f, left, right);
    float largest = 0.0f;
    for (int i = 0; i < 44100; ++i) {
        reverb.process(0.0f, 0.0f, left, right);
        largest = std::max(largest, std::fabs(left));
    }
    EXPECT_GT(largest, 10.0f);
    EXPECT_LT(largest, 10000.0f);
    reverb.clear();
    reverb.process(0.0f, 0.0f, left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
}

// Output of the reverb network, bit for bit, for a few settings: the values were
// recorded from the plain one-comb-at-a-time network, so a faster layout of the
// same arithmetic must reproduce them exactly.
struct ReverbSetting {
    double rate;
    double size;
    double roomSize;
    double damping;
    double width;
    double crossFeed;
    double diffusion;
    // The expected hash, the same for every block size.
    std::uint64_t hash;
};

// Noise bursts with silent gaps, long enough for the tails to ring and fade.
float reverbInput(std::uint32_t& seed, int frame) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    // Every 20000 frames the input plays 3000 frames of noise and is then silent, so 60000 frames
    // hold three bursts, each with a tail.
    return (frame % 20000) < 3000 ? noise * 12000.0f : 0.0f;
}

std::uint64_t hashReverbOutput(const ReverbSetting& setting, int block) {
    vn_dsp::Reverb reverb;
    // size is passed as allocate's second argument alongside the rate.
    reverb.allocate(setting.rate, setting.size);
    reverb.setRoomSize(setting.roomSize);
    reverb.setDamping(setting.damping);
    reverb.setWidth(setting.width);
    reverb.setCrossFeed(setting.crossFeed);
    reverb.setDiffusion(setting.diffusion);
    std::uint32_t seed = 1;
    // Each sample's bit pattern is xored in and then multiplied. Any one-bit change, a zero's
    // sign, or a change in sample order therefore alters the result.
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    };
    // Frame by frame, or in blocks of up to block frames (stereo interleaved).
    std::vector<float> buffer(2 * static_cast<std::size_t>(block));
    for (int frame = 0; frame < 60000; frame += block) {
        // 60000 splits evenly into blocks of 1000, but with 256 the last block holds 96 frames.
        const int frames = std::min(block, 60000 - frame);
        for (int i = 0; i < frames; ++i) {
            // The seed advances twice per frame, so the right side draws its own noise at half the
            // level. The input is the same for every block size.
            buffer[2 * i] = reverbInput(seed, frame + i);
            buffer[2 * i + 1] = reverbInput(seed, frame + i) * 0.5f;
        }
        // A block of 1 goes through the per-frame process in place. Larger blocks go through
        // processBlock on the interleaved buffer.
        if (block == 1)
            reverb.process(buffer[0], buffer[1], buffer[0], buffer[1]);
        else
            reverb.processBlock(buffer.data(), buffer.data(), frames);
        for (int i = 0; i < 2 * frames; ++i)
            add(buffer[i]);
    }
    return hash;
}

TEST(DspTest, ReverbReproducesItsRecordedOutputBitForBit) {
    const ReverbSetting settings[] = {
        {44100.0, 1.0, 0.5, 0.5, 1.0, 1.0, 0.55, 0x38ac91f41d73e20aull},
        {44100.0, 1.0, 0.95, 0.1, 0.3, 0.0, 0.0, 0xb51c2ddfc5549b53ull},
        {48000.0, 0.5, 0.2, 1.0, 0.0, 0.5, 1.0, 0xc556a449db64e9a7ull},
        {96000.0, 2.0, 1.0, 0.0, 0.8, 1.0, 0.55, 0x7ed0eb50f0cc0125ull},
    };
    // Each setting is checked per frame and in two block sizes, so the block path has to match the
    // per-frame path bit for bit.
    for (const ReverbSetting& setting : settings)
        for (int block : {1, 256, 1000})
            EXPECT_EQ(hashReverbOutput(setting, block), setting.hash)
                << setting.rate << " " << setting.roomSize << " block " << block;
}

TEST(DspTest, BlockEndingLimitsResetsOnBrokenSamplesAndSilencesQuietBlocks) {
    int resets = 0;
    auto reset = [&resets] { ++resets; };
    std::vector<float> loud = {40000.0f, -40000.0f, 100.0f, std::nanf("")};
    // Samples beyond ±32767 are clamped, and the NaN becomes 0 and triggers one reset. The block
    // still holds sound (100), so the call returns true.
    EXPECT_TRUE(vn_dsp::endBlock(loud.data(), 4, reset));
    EXPECT_EQ(loud, (std::vector<float>{32767.0f, -32767.0f, 100.0f, 0.0f}));
    EXPECT_EQ(resets, 1);
    std::vector<float> quiet = {0.1f, -0.2f};
    // A block whose samples are all this small is zeroed and reported as silent, and reset is not
    // called.
    EXPECT_FALSE(vn_dsp::endBlock(quiet.data(), 2, reset));
    EXPECT_EQ(quiet, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(resets, 1);
}

TEST(DspTest, PeaksCountValuesThatAreNotFiniteAsFullScaleAndFinishedBlocksAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const float tiniest = std::numeric_limits<float>::denorm_min();
    struct Case {
        std::vector<float> samples;
        float peak;     // peakOf()
        float finished; // finishBlock()'s peak
        bool broken;
    };
    // In the cases below, peakOf takes the largest magnitude and counts a non-finite sample as
    // FULL_SCALE unless a finite value is larger, as with -40000. finishBlock's peak leaves the
    // non-finite samples out but is limited to FULL_SCALE, and broken marks any non-finite sample.
    // The smallest denormal survives both calls.
    const Case cases[] = {
        {{}, 0.0f, 0.0f, false},
        {{-0.0f, 0.0f}, 0.0f, 0.0f, false},
        {{0.5f, -3.0f, 2.0f}, 3.0f, 3.0f, false},
        {{1.0f, nan, -5.0f}, vn_dsp::FULL_SCALE, 5.0f, true},
        {{-40000.0f, nan}, 40000.0f, vn_dsp::FULL_SCALE, true},
        {{-inf, 10.0f}, vn_dsp::FULL_SCALE, 10.0f, true},
        {{tiniest}, tiniest, tiniest, false},
    };
    for (const Case& test : cases) {
        const int count = static_cast<int>(test.samples.size());
        EXPECT_EQ(vn_dsp::peakOf(test.samples.data(), count), test.peak) << count;
        std::vector<float> block = test.samples;
        const vn_dsp::BlockLevel level = vn_dsp::finishBlock(block.data(), count);
        EXPECT_EQ(level.peak, test.finished) << count;
        EXPECT_EQ(level.broken, test.broken) << count;
    }
}

TEST(DspTest, InputGateSkipsSilenceWhileAsleepAndSleepsAfterTheTail) {
    vn_dsp::SilenceGate gate;
    gate.setTail(4);
    int resets = 0;
    auto reset = [&resets] { ++resets; };
    const std::vector<float> silent(4, 0.1f);
    std::vector<float> out(4, 7.0f);
    // The gate starts asleep. A quiet input block is skipped and its output is zeroed.
    EXPECT_TRUE(gate.skip(silent.data(), 4, out.data(), 4)); // asleep from the start
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
    const std::vector<float> sound(4, 1000.0f);
    // Loud input wakes the gate, so the block has to be processed.
    EXPECT_FALSE(gate.skip(sound.data(), 4, out.data(), 4));
    EXPECT_FALSE(gate.asleep());
    out.assign(4, 500.0f);
    // A loud output keeps the gate awake, and end returns true.
    EXPECT_TRUE(gate.end(out.data(), 4, 2, reset));
    // Quiet in and out for the tail's frames: the effect is reset once and sleeps.
    for (int block = 0; block < 2; ++block) {
        // The gate stays awake through the tail, so quiet input is not yet skipped.
        EXPECT_FALSE(gate.skip(silent.data(), 4, out.data(), 4));
        out.assign(4, 0.2f);
        EXPECT_FALSE(gate.end(out.data(), 4, 2, reset));
        EXPECT_EQ(out, std::vector<float>(4, 0.0f));
    }
    // After the quiet blocks have used up the tail, reset has run once and the gate sleeps. Quiet
    // input is then skipped again.
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(gate.asleep());
    EXPECT_TRUE(gate.skip(silent.data(), 4, out.data(), 4));
}

TEST(DspTest, FastTanhStaysCloseToTanhAndSaturatesSmoothly) {
    float previous = -1.0f;
    // Over [-4, 4] in steps of 0.001, fastTanh stays within 0.025 of tanh, is exactly odd, and
    // never falls by more than 1e-6.
    for (int i = -4000; i <= 4000; ++i) {
        const float x = static_cast<float>(i) / 1000.0f;
        const float y = vn_dsp::fastTanh(x);
        EXPECT_NEAR(y, std::tanh(x), 0.025f) << x;
        EXPECT_GE(y, previous - 1e-6f) << x; // flat near ±1: rounding may wobble
        EXPECT_EQ(vn_dsp::fastTanh(-x), -y) << x;
        previous = y;
    }
    EXPECT_EQ(vn_dsp::fastTanh(0.0f), 0.0f);
    // Very large inputs have to saturate to exactly ±1, and a NaN has to come back as NaN.
    EXPECT_EQ(vn_dsp::fastTanh(1e9f), 1.0f);
    EXPECT_EQ(vn_dsp::fastTanh(-1e9f), -1.0f);
    EXPECT_TRUE(std::isnan(vn_dsp::fastTanh(std::nanf(""))));
}

} // namespace

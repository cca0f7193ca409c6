// Sonic Verb: a stereo hall reverb with separate left and right pre-delays,
// early reflections, low and high cuts on what reverberates, and a comb and
// all-pass network (vn_dsp::Reverb) for the tail. Songs that used the reverb
// built into Buzz get this machine in its place, its settings carried over into
// globals 1, 2 and 5 to 9.
#include "MachineInterface.h"
#include "dsp/vn_dsp_delay.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_reverb.h"
#include "vn_gear_machine.h"

#include <array>

namespace {

// Upper bound of both pre-delay parameters; it also sizes the pre-delay lines to capacity * 1000 /
// 1000 + 1 frames, which is 96001 frames at 44100 or 96000 Hz.
constexpr int MAX_PREDELAY_MS = 1000;
// The dry and wet raw value that means a gain of 1.0, and the room size that maps to 1.0.
constexpr int FULL_LEVEL = 65534;
// Sizes the early-reflection lines. The longest tap, 41.9 ms, needs 4022 frames at 96000 Hz, which
// fits in the 4801 that are allocated.
constexpr int MAX_EARLY_MS = 50;

// Early reflections: delay (ms) and gain of each tap, per side.
constexpr int TAPS = 5;
// Row 0 is the left side and row 1 the right. The right taps sit later so that the two sides do
// not echo in step. At 44100 Hz, update turns 4.3 ms into 189 frames.
constexpr std::array<std::array<double, TAPS>, 2> TAP_MS = {
    {{4.3, 11.7, 19.1, 27.5, 37.3}, {6.1, 13.9, 22.7, 31.3, 41.9}}};
// Both sides share these gains, which fall with the delay of each tap.
constexpr std::array<float, TAPS> TAP_GAIN = {0.84f, 0.7f, 0.56f, 0.44f, 0.34f};

#pragma pack(push, 1)
// Packed so that each field follows the previous one with no padding. The fields keep the order
// and the byte or word sizes of the parameters in pParameters.
struct gvals {
    byte inputGain;
    word preDelayLeft;
    word preDelayRight;
    byte width;
    word highCut;
    word roomSize;
    byte damping;
    word lowCut;
    word dry;
    word wet;
    byte diffusion;
    byte early;
};
#pragma pack(pop)

// Indexes both values and pParameters, so it must keep the order of pParameters.
enum Parameter {
    INPUT_GAIN,
    PRE_DELAY_LEFT,
    PRE_DELAY_RIGHT,
    WIDTH,
    HIGH_CUT,
    ROOM_SIZE,
    DAMPING,
    LOW_CUT,
    DRY,
    WET,
    DIFFUSION,
    EARLY
};
// Must equal the number of entries in pParameters and in the given array of take.
constexpr int GLOBALS = 12;

// The numbers are the minimum, maximum, the no-change value (255 or 65535), the flags and the
// default. The default of 100 gives an input gain of 1.0.
CMachineParameter const paraInputGain = {
    pt_byte, "Input gain", "Level into the reverb (100 = 0 dB)", 0, 200, 255, MPF_STATE, 100};
CMachineParameter const paraPreDelayLeft = {
    pt_word, "Pre-delay L", "Time before the left reverb starts", 0, MAX_PREDELAY_MS, 65535, MPF_STATE, 12};
CMachineParameter const paraPreDelayRight = {
    pt_word, "Pre-delay R", "Time before the right reverb starts", 0, MAX_PREDELAY_MS, 65535, MPF_STATE, 19};
CMachineParameter const paraWidth = {pt_byte,   "Width", "Stereo width of the reverb", 0, 100, 255,
                                     MPF_STATE, 100};
CMachineParameter const paraHighCut = {
    pt_word, "High cut", "Highest frequency that reverberates", 500, 20000, 65535, MPF_STATE, 9000};
// The default of 44000 gives the reverb a room size of 44000 / 65534, about 0.67.
CMachineParameter const paraRoomSize = {
    pt_word, "Room size", "How long the hall rings", 0, FULL_LEVEL, 65535, MPF_STATE, 44000};
CMachineParameter const paraDamping = {pt_byte,   "Damping", "How fast the highs die away", 0, 127, 255,
                                       MPF_STATE, 50};
// A value of 0 turns the high-pass filter off through lowCutOn rather than setting a 0 Hz cutoff.
CMachineParameter const paraLowCut = {
    pt_word, "Low cut", "Lowest frequency that reverberates (0 = off)", 0, 1000, 65535, MPF_STATE, 60};
CMachineParameter const paraDry = {
    pt_word, "Dry", "Level of the input (65534 = 0 dB)", 0, FULL_LEVEL, 65535, MPF_STATE, FULL_LEVEL};
// The default of 19660 is about 0.3 of full level, the same as the initial wetGain.
CMachineParameter const paraWet = {
    pt_word, "Wet", "Level of the reverb (65534 = 0 dB)", 0, FULL_LEVEL, 65535, MPF_STATE, 19660};
CMachineParameter const paraDiffusion = {pt_byte,   "Diffusion", "How densely the echoes blend", 0, 100, 255,
                                         MPF_STATE, 60};
CMachineParameter const paraEarly = {
    pt_byte, "Early level", "Level of the early reflections", 0, 100, 255, MPF_STATE, 25};

// Its order must match gvals and Parameter, since take and update pair them by index.
CMachineParameter const* pParameters[] = {&paraInputGain, &paraPreDelayLeft, &paraPreDelayRight, &paraWidth,
                                          &paraHighCut,   &paraRoomSize,     &paraDamping,       &paraLowCut,
                                          &paraDry,       &paraWet,          &paraDiffusion,     &paraEarly};

} // namespace

// MIF_DOES_INPUT_MIXING sends each incoming block to StereoInput::Input. MIF_MONO_TO_STEREO makes
// the host call WorkMonoToStereo. There are GLOBALS global parameters and no track parameters.
CMachineInfo const MacInfo = {MT_EFFECT,
                              MI_VERSION,
                              MIF_MONO_TO_STEREO | MIF_DOES_INPUT_MIXING,
                              0,
                              0,
                              GLOBALS,
                              0,
                              pParameters,
                              0,
                              nullptr,
                              "Sonic Verb",
                              "SonicVerb",
                              "Vantle",
                              nullptr,
                              nullptr};

class mi : public CMachineInterface {
public:
    // Pointing GlobalVals at gval lets the host fill it. Seeding values with the defaults gives
    // the first update complete settings even where the host passes no-change values.
    mi() {
        GlobalVals = &gval;
        for (int i = 0; i < GLOBALS; ++i)
            values[i] = pParameters[i]->DefValue;
    }

    // The lines must be allocated before update, because update caps delayFrames with
    // preDelay[side].longest().
    void Init(CMachineDataInput* const) override {
        // Routes the host's Input calls for this machine into input, which WorkMonoToStereo
        // drains.
        pCB->SetMachineInterfaceEx(&input);
        rate = vn_gear::sampleRate(pMasterInfo);
        // Sized for at least 96000 Hz, so a later, higher host rate at or below 96000 still fits
        // the longest pre-delay and taps.
        const int capacity = std::max(rate, 96000);
        for (vn_dsp::DelayLine& line : preDelay)
            line.allocate(capacity * MAX_PREDELAY_MS / 1000 + 1);
        for (vn_dsp::DelayLine& line : early)
            line.allocate(capacity * MAX_EARLY_MS / 1000 + 1);
        reverb.allocate(rate, 1.2);
        // Each side reverberates its own (separately delayed) input.
        reverb.setCrossFeed(0.0);
        take();
        update();
    }

    // update also rereads the sample rate, so a rate change takes effect at the next tick.
    void Tick() override {
        take();
        update();
    }

    // The mono input pointer is ignored; the signal comes from the stereo mix that input gathered.
    bool WorkMonoToStereo(float*, float* pout, int numsamples, int const) override {
        const int n = std::clamp(numsamples, 0, MAX_BUFFER_LENGTH);
        // Taking the mix resets input for the next block. When nothing came in, the first 2 * n
        // samples are zeroed.
        const float* in = input.take(n);
        // When the gate skips the block, false is returned and no DSP state advances.
        if (gate.skip(in, 2 * n, pout, 2 * n))
            return false;
        // The reverb's sends go through the output buffer.
        for (int i = 0; i < n; ++i) {
            float send[2] = {in[2 * i] * inputGain, in[2 * i + 1] * inputGain};
            for (int side = 0; side < 2; ++side) {
                preDelay[side].write(send[side]);
                // delayFrames is at most longest() - 1, so this offset never exceeds longest().
                float value = preDelay[side].read(delayFrames[side] + 1);
                value = highCut[side].lowPass(value);
                if (lowCutOn)
                    value = lowCut[side].highPass(value);
                // pout holds the delayed, filtered send, which feeds the early lines and then the
                // reverb in place.
                pout[2 * i + side] = value;
            }
            for (int side = 0; side < 2; ++side) {
                early[side].write(pout[2 * i + side]);
                float sum = 0.0f;
                for (int tap = 0; tap < TAPS; ++tap)
                    sum += early[side].read(tapFrames[side][tap]) * TAP_GAIN[tap];
                // Kept apart from pout because processBlock overwrites pout with the tail.
                reflections[2 * i + side] = sum;
            }
        }
        reverb.processBlock(pout, pout, n);
        // With the defaults (dry 1.0, wet 0.3, early 0.25), the reflections reach the output at
        // 0.075 and the tail at 0.3.
        for (int i = 0; i < 2 * n; ++i)
            pout[i] = in[i] * dryGain + (pout[i] + reflections[i] * earlyGain) * wetGain;
        // When the gate ends, clear wipes the lines, filters and reverb so that the next sound
        // starts from silence.
        return gate.end(pout, 2 * n, n, [this] { clear(); });
    }

    char const* DescribeValue(int const param, int const value) override {
        switch (param) {
        case INPUT_GAIN:
            return vn_dsp::describeGain(value / 100.0f, describe.buffer());
        case PRE_DELAY_LEFT:
        case PRE_DELAY_RIGHT:
            return describe("%d ms", value);
        case WIDTH:
        case DIFFUSION:
            return describe("%d%%", value);
        case HIGH_CUT:
            return describe("%d Hz", value);
        case LOW_CUT:
            return value == 0 ? "off" : describe("%d Hz", value);
        case ROOM_SIZE:
            // Integer percent: 44000 * 100 / 65534 gives 67.
            return describe("%d%%", value * 100 / FULL_LEVEL);
        case DAMPING:
            // 50 * 100 / 127 gives 39.
            return describe("%d%%", value * 100 / 127);
        case DRY:
        case WET:
            return vn_dsp::describeGain(static_cast<float>(value) / FULL_LEVEL, describe.buffer());
        case EARLY:
            return vn_dsp::describeGain(value / 100.0f, describe.buffer());
        default:
            // Any other index has no description.
            return nullptr;
        }
    }

private:
    // The values of this tick; each is held to its parameter's range.
    void take() {
        const int given[GLOBALS] = {gval.inputGain, gval.preDelayLeft, gval.preDelayRight, gval.width,
                                    gval.highCut,   gval.roomSize,     gval.damping,       gval.lowCut,
                                    gval.dry,       gval.wet,          gval.diffusion,     gval.early};
        // No-change values leave the stored setting as it is, and others are clamped. For example,
        // an input gain of 250 becomes 200.
        for (int i = 0; i < GLOBALS; ++i)
            if (given[i] != pParameters[i]->NoValue)
                values[i] = std::clamp(given[i], pParameters[i]->MinValue, pParameters[i]->MaxValue);
    }

    void update() {
        rate = vn_gear::sampleRate(pMasterInfo);
        inputGain = static_cast<float>(values[INPUT_GAIN]) / 100.0f;
        for (int side = 0; side < 2; ++side) {
            // Multiplied in 64 bits. At 44100 Hz, 12 ms becomes 529 frames after truncation.
            const long long ms = values[side == 0 ? PRE_DELAY_LEFT : PRE_DELAY_RIGHT];
            delayFrames[side] = std::min(static_cast<int>(ms * rate / 1000), preDelay[side].longest() - 1);
            highCut[side].setCutoff(values[HIGH_CUT], rate);
            // Kept at least 1 Hz, so the filter always gets a cutoff even while the low cut is
            // off.
            lowCut[side].setCutoff(std::max(values[LOW_CUT], 1), rate);
            for (int tap = 0; tap < TAPS; ++tap)
                tapFrames[side][tap] = std::max(static_cast<int>(TAP_MS[side][tap] * rate / 1000.0), 1);
        }
        lowCutOn = values[LOW_CUT] > 0;
        reverb.setRoomSize(static_cast<double>(values[ROOM_SIZE]) / FULL_LEVEL);
        reverb.setDamping(values[DAMPING] / 127.0);
        reverb.setWidth(values[WIDTH] / 100.0);
        reverb.setDiffusion(values[DIFFUSION] / 100.0);
        dryGain = static_cast<float>(values[DRY]) / FULL_LEVEL;
        wetGain = static_cast<float>(values[WET]) / FULL_LEVEL;
        earlyGain = static_cast<float>(values[EARLY]) / 100.0f;
        // The gate waits for the longer pre-delay plus half a second. With the defaults at 44100
        // Hz, that is 837 + 22050 = 22887 frames.
        gate.setTail(std::max(delayFrames[0], delayFrames[1]) + rate / 2);
    }

    // Runs only through the gate.end callback once the output has gone quiet.
    void clear() {
        reverb.clear();
        for (int side = 0; side < 2; ++side) {
            early[side].clear();
            preDelay[side].clear();
            highCut[side].reset();
            lowCut[side].reset();
        }
    }

    // The host writes this through GlobalVals; only take reads it.
    gvals gval{};
    int values[GLOBALS] = {};
    vn_gear::StereoInput input;
    vn_dsp::Reverb reverb;
    vn_dsp::DelayLine preDelay[2];
    vn_dsp::DelayLine early[2];
    vn_dsp::OnePole highCut[2];
    vn_dsp::OnePole lowCut[2];
    vn_dsp::SilenceGate gate;
    float reflections[2 * MAX_BUFFER_LENGTH] = {};
    int rate = 44100;
    int delayFrames[2] = {};
    int tapFrames[2][TAPS] = {};
    // Placeholders until update, which overwrites them from values before the first block.
    bool lowCutOn = true;
    float inputGain = 1.0f;
    float dryGain = 1.0f;
    float wetGain = 0.3f;
    float earlyGain = 0.25f;
    // One shared buffer, so each description holds only until the next DescribeValue call.
    vn_gear::Description describe;
};

DLL_EXPORTS

// HD HALYverb: a stereo room reverb. The input passes a pre-delay and a low cut
// into a comb and all-pass network (vn_dsp::Reverb); wet and dry are mixed to
// taste. It mixes its stereo inputs itself, so stereo sources stay stereo.
#include "MachineInterface.h"
#include "dsp/vn_dsp_delay.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_reverb.h"
#include "vn_gear_machine.h"

namespace {

// The longest pre-delay; Init sizes the delay lines for it at any rate up to 96000 Hz.
constexpr int MAX_PREDELAY_MS = 500;

#pragma pack(push, 1)
// Packed in the order of pParameters and GlobalParameter; preDelay is a word, so the record is 8
// bytes for 7 parameters.
struct gvals {
    byte roomSize;
    byte damping;
    word preDelay;
    byte wet;
    byte dry;
    byte width;
    byte lowCut;
};
#pragma pack(pop)

enum GlobalParameter { ROOM_SIZE, DAMPING, PRE_DELAY, WET, DRY, WIDTH, LOW_CUT };

CMachineParameter const paraRoomSize = {pt_byte,   "Room size", "How long the room rings", 0, 127, 255,
                                        MPF_STATE, 100};
CMachineParameter const paraDamping = {pt_byte,   "Damping", "How fast the highs die away", 0, 127, 255,
                                       MPF_STATE, 60};
// A word so that it can reach 500 ms; its no-value is 65535.
CMachineParameter const paraPreDelay = {
    pt_word, "Pre-delay", "Time before the reverb starts", 0, MAX_PREDELAY_MS, 65535, MPF_STATE, 24};
CMachineParameter const paraWet = {pt_byte,   "Wet", "Level of the reverb (100 = 0 dB)", 0, 100, 255,
                                   MPF_STATE, 30};
CMachineParameter const paraDry = {pt_byte,   "Dry", "Level of the input (100 = 0 dB)", 0, 100, 255,
                                   MPF_STATE, 100};
CMachineParameter const paraWidth = {pt_byte,   "Width", "Stereo width of the reverb", 0, 100, 255,
                                     MPF_STATE, 100};
CMachineParameter const paraLowCut = {pt_byte,   "Low cut", "Lowest frequency that reverberates", 0, 127, 255,
                                      MPF_STATE, 64};

CMachineParameter const* pParameters[] = {&paraRoomSize, &paraDamping, &paraPreDelay, &paraWet,
                                          &paraDry,      &paraWidth,   &paraLowCut};

// value/127 goes to vn_dsp::exponentialScale between 20 and 1000 Hz; both the filters and
// DescribeValue use it.
double lowCutFrequency(int value) {
    return vn_dsp::exponentialScale(value / 127.0, 20.0, 1000.0);
}

} // namespace

CMachineInfo const MacInfo = {MT_EFFECT,
                              MI_VERSION,
                              MIF_MONO_TO_STEREO | MIF_DOES_INPUT_MIXING,
                              0,
                              0,
                              7,
                              0,
                              pParameters,
                              0,
                              nullptr,
                              "HD HALYverb",
                              "HALYverb",
                              "Vantle",
                              nullptr,
                              nullptr};

class mi : public CMachineInterface {
public:
    mi() { GlobalVals = &gval; }

    void Init(CMachineDataInput* const) override {
        pCB->SetMachineInterfaceEx(&input);
        rate = vn_gear::sampleRate(pMasterInfo);
        // Frames for 500 ms at the higher of the host rate and 96000 Hz, plus one for the frame
        // just written: at 44100 Hz that is 96000 × 500 / 1000 + 1 = 48001.
        const int capacity = std::max(rate, 96000) * MAX_PREDELAY_MS / 1000 + 1;
        preDelay[0].allocate(capacity);
        preDelay[1].allocate(capacity);
        reverb.allocate(rate);
        // The loaded or default values are applied before the first block, and then the gains,
        // delay and filters are derived from them.
        take(gval);
        update();
    }

    void Tick() override {
        take(gval);
        update();
    }

    bool WorkMonoToStereo(float*, float* pout, int numsamples, int const) override {
        // n is held to 0..MAX_BUFFER_LENGTH, and only that many frames of the interleaved input
        // are used.
        const int n = std::clamp(numsamples, 0, MAX_BUFFER_LENGTH);
        const float* in = input.take(n);
        // When the gate reports silence, nothing is processed and false is returned.
        if (gate.skip(in, 2 * n, pout, 2 * n))
            return false;
        // The reverb's sends go through the output buffer. The filters are
        // worked on as copies, which the compiler keeps in registers.
        vn_dsp::OnePole left = lowCut[0];
        vn_dsp::OnePole right = lowCut[1];
        for (int i = 0; i < n; ++i) {
            // For each channel, the input goes through the pre-delay and then the low cut into
            // pout, which serves as the reverb's input.
            preDelay[0].write(in[2 * i]);
            preDelay[1].write(in[2 * i + 1]);
            // read(1) is the frame just written: no delay.
            pout[2 * i] = left.highPass(preDelay[0].read(delayFrames + 1));
            pout[2 * i + 1] = right.highPass(preDelay[1].read(delayFrames + 1));
        }
        // The filter state is copied back, so the next block continues from it.
        lowCut[0] = left;
        lowCut[1] = right;
        // The reverb works in place on pout.
        reverb.processBlock(pout, pout, n);
        // The dry part is the undelayed, unfiltered input; with the defaults, wet 30 and dry 100,
        // each sample is in × 1 + reverb × 0.3.
        for (int i = 0; i < 2 * n; ++i)
            pout[i] = in[i] * dryGain + pout[i] * wetGain;
        return gate.end(pout, 2 * n, n, [this] { clear(); });
    }

    char const* DescribeValue(int const param, int const value) override {
        switch (param) {
        case ROOM_SIZE:
        case DAMPING:
            // The value over 127: the default room size of 100 shows 78%.
            return describe("%d%%", value * 100 / 127);
        case PRE_DELAY:
            return describe("%d ms", value);
        case WET:
        case DRY:
            return vn_dsp::describeGain(value / 100.0f, describe.buffer());
        case WIDTH:
            return describe("%d%%", value);
        case LOW_CUT:
            return describe("%.0f Hz", lowCutFrequency(value));
        default:
            return nullptr;
        }
    }

private:
    void take(const gvals& values) {
        // The lambda takes an int, so the word-sized pre-delay is compared against its 65535
        // no-value without truncation.
        auto set = [](int& setting, int value, const CMachineParameter& parameter) {
            if (value != parameter.NoValue)
                setting = std::clamp(value, parameter.MinValue, parameter.MaxValue);
        };
        set(roomSize, values.roomSize, paraRoomSize);
        set(damping, values.damping, paraDamping);
        set(preDelayMs, values.preDelay, paraPreDelay);
        set(wet, values.wet, paraWet);
        set(dry, values.dry, paraDry);
        set(width, values.width, paraWidth);
        set(lowCutValue, values.lowCut, paraLowCut);
    }

    void update() {
        // The rate is re-read on every tick, but the delay lines keep the size Init gave them, and
        // delayFrames below is capped to that size.
        rate = vn_gear::sampleRate(pMasterInfo);
        reverb.setRoomSize(roomSize / 127.0);
        reverb.setDamping(damping / 127.0);
        reverb.setWidth(width / 100.0);
        wetGain = static_cast<float>(wet) / 100.0f;
        dryGain = static_cast<float>(dry) / 100.0f;
        // At 44100 Hz the default 24 ms is 24 × 44100 / 1000 = 1058 frames; the cap at longest() −
        // 1 keeps read(delayFrames + 1) inside the line.
        delayFrames = std::min(static_cast<int>(static_cast<long long>(preDelayMs) * rate / 1000),
                               preDelay[0].longest() - 1);
        // Both channels get the same cutoff.
        for (vn_dsp::OnePole& filter : lowCut)
            filter.setCutoff(lowCutFrequency(lowCutValue), rate);
        // The longest path through the network, with room for the tail to fade.
        gate.setTail(delayFrames + 4 * rate / 10);
    }

    // This is called through the gate's end callback, and empties the reverb, both delay lines and
    // both filters.
    void clear() {
        reverb.clear();
        preDelay[0].clear();
        preDelay[1].clear();
        for (vn_dsp::OnePole& filter : lowCut)
            filter.reset();
    }

    gvals gval{};
    vn_gear::StereoInput input;
    vn_dsp::Reverb reverb;
    vn_dsp::DelayLine preDelay[2];
    vn_dsp::OnePole lowCut[2];
    vn_dsp::SilenceGate gate;
    int rate = 44100;
    int roomSize = paraRoomSize.DefValue;
    int damping = paraDamping.DefValue;
    int preDelayMs = paraPreDelay.DefValue;
    int wet = paraWet.DefValue;
    int dry = paraDry.DefValue;
    int width = paraWidth.DefValue;
    int lowCutValue = paraLowCut.DefValue;
    int delayFrames = 0;
    float wetGain = 0.0f;
    float dryGain = 1.0f;
    vn_gear::Description describe;
};

DLL_EXPORTS

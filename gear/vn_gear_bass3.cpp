// Jeskola Bass 3: a monophonic bass synthesizer, one voice per track. A
// band-limited sawtooth or square (optionally with a square one octave below)
// runs through a resonant four-pole low-pass whose cutoff an envelope sweeps;
// accented notes are louder, brighter and snappier, and glide slides the pitch
// from one note into the next.
#include "MachineInterface.h"
#include "dsp/vn_dsp_envelope.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_oscillator.h"
#include "vn_gear_machine.h"

namespace {

constexpr int MAX_TRACKS = 8;
constexpr int WAVEFORMS = 4;
constexpr int ACCENT_MAX = 8;
// Samples between two updates of the filter's cutoff.
constexpr int CONTROL_FRAMES = 4;
// Output of a voice at full volume without accent.
constexpr float VOICE_LEVEL = 14000.0f;

#pragma pack(push, 1)
struct tvals {
    byte waveform;
    byte cutoff;
    byte resonance;
    byte envMod;
    byte decay;
    byte note;
    byte volume;
    byte accent;
    byte glide;
};
#pragma pack(pop)

enum TrackParameter { WAVEFORM, CUTOFF, RESONANCE, ENV_MOD, DECAY, NOTE, VOLUME, ACCENT, GLIDE };

CMachineParameter const paraWaveform = {
    pt_byte,   "Waveform", "Oscillator (0 saw, 1 square, 2 saw + sub, 3 square + sub)", 0, WAVEFORMS - 1, 255,
    MPF_STATE, 2};
CMachineParameter const paraCutoff = {pt_byte, "Cutoff", "Filter cutoff", 0, 127, 255, MPF_STATE, 38};
CMachineParameter const paraResonance = {pt_byte, "Resonance", "Filter resonance", 0,
                                         127,     255,         MPF_STATE,          84};
CMachineParameter const paraEnvMod = {pt_byte,   "Env mod", "Filter envelope depth", 0, 127, 255,
                                      MPF_STATE, 72};
CMachineParameter const paraDecay = {pt_byte, "Decay", "Envelope decay time", 0, 127, 255, MPF_STATE, 52};
CMachineParameter const paraNote = {pt_note, "Note", "Note to play", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0};
CMachineParameter const paraVolume = {pt_byte, "Volume", "Volume (128 = 0 dB)", 0, 128, 255, MPF_STATE, 104};
CMachineParameter const paraAccent = {
    pt_byte, "Accent", "Accent of the note on this row (0 none, 8 strongest)", 0, ACCENT_MAX, 255, 0, 0};
CMachineParameter const paraGlide = {pt_byte,   "Glide", "Time to slide into the next note", 0, 127, 255,
                                     MPF_STATE, 0};

CMachineParameter const* pParameters[] = {&paraWaveform, &paraCutoff, &paraResonance, &paraEnvMod, &paraDecay,
                                          &paraNote,     &paraVolume, &paraAccent,    &paraGlide};

double cutoffFrequency(int value) {
    return vn_dsp::exponentialScale(value / 127.0, 40.0, 10000.0);
}

double decaySeconds(int value) {
    return vn_dsp::exponentialScale(value / 127.0, 0.03, 2.5);
}

double glideSeconds(int value) {
    return value == 0 ? 0.0 : vn_dsp::exponentialScale(value / 127.0, 0.005, 1.0);
}

// Octaves the filter envelope opens the cutoff at full level.
double envelopeOctaves(int value) {
    return value / 127.0 * 6.0;
}

class Voice {
public:
    int waveform = paraWaveform.DefValue;
    int cutoff = paraCutoff.DefValue;
    int resonance = paraResonance.DefValue;
    int envMod = paraEnvMod.DefValue;
    int decay = paraDecay.DefValue;
    int volume = paraVolume.DefValue;
    int glide = paraGlide.DefValue;

    void setRate(double rate) {
        rate_ = rate;
        amp_.setRate(rate);
        filterEnvelope_.setRate(rate);
        amp_.setAttack(0.003);
        amp_.setRelease(0.03);
        filterEnvelope_.setAttack(0.001);
        filterEnvelope_.setSustain(0.0);
        filterEnvelope_.setRelease(0.05);
        setFrequency();
    }

    void noteOn(int note, int accent) {
        const double target = vn_dsp::noteSemitones(note);
        const double glideTime = glideSeconds(glide);
        const bool sliding = glideTime > 0.0 && amp_.active();
        accent_ = static_cast<float>(accent) / ACCENT_MAX;
        const double seconds = decaySeconds(decay);
        filterEnvelope_.setDecay(seconds * (1.0 - 0.6 * accent_));
        amp_.setDecay(seconds * 2.0);
        amp_.setSustain(0.55);
        if (sliding) {
            // Legato: the pitch slides, the envelopes go on.
            targetPitch_ = target;
            glideStep_ = (target - pitch_) / std::max(glideTime * rate_, 1.0);
        } else {
            if (!amp_.active()) {
                main_.reset();
                sub_.reset();
                filter_.reset();
            }
            pitch_ = targetPitch_ = target;
            glideStep_ = 0.0;
            amp_.noteOn();
            filterEnvelope_.noteOn();
        }
        setFrequency();
    }

    void noteOff() {
        amp_.noteOff();
        filterEnvelope_.noteOff();
    }

    void reset() {
        amp_.reset();
        filterEnvelope_.reset();
        filter_.reset();
    }

    bool active() const { return amp_.active(); }

    // Adds n frames of the voice to out.
    void render(float* out, int n) {
        const auto shape = waveform % 2 == 0 ? vn_dsp::Waveform::saw : vn_dsp::Waveform::square;
        const bool withSub = waveform >= 2;
        const float gain = VOICE_LEVEL * static_cast<float>(volume) / 128.0f * (1.0f + 0.7f * accent_);
        const double base = cutoffFrequency(cutoff) * std::sqrt(vn_dsp::semitoneFrequency(pitch_) / 110.0);
        const double depth = envelopeOctaves(envMod) + 2.0 * accent_;
        const double resonanceAmount = resonance / 127.0 * 0.95;
        for (int i = 0; i < n; ++i) {
            if (glideStep_ != 0.0) {
                pitch_ += glideStep_;
                if ((glideStep_ > 0.0 && pitch_ >= targetPitch_) ||
                    (glideStep_ < 0.0 && pitch_ <= targetPitch_)) {
                    pitch_ = targetPitch_;
                    glideStep_ = 0.0;
                }
                setFrequency();
            }
            const float envelope = filterEnvelope_.next();
            if (controlCount_-- <= 0) {
                controlCount_ = CONTROL_FRAMES - 1;
                filter_.set(base * std::exp2(depth * envelope), resonanceAmount, rate_);
            }
            float source = main_.next(shape);
            if (withSub)
                source = 0.7f * source + 0.6f * sub_.next(vn_dsp::Waveform::square);
            const float filtered = filter_.process(source * 0.8f);
            out[i] += filtered * amp_.next() * gain;
        }
    }

private:
    void setFrequency() {
        const double frequency = vn_dsp::semitoneFrequency(pitch_);
        main_.setFrequency(frequency, rate_);
        sub_.setFrequency(frequency / 2.0, rate_);
    }

    double rate_ = 44100.0;
    double pitch_ = 36.0;
    double targetPitch_ = 36.0;
    double glideStep_ = 0.0;
    float accent_ = 0.0f;
    int controlCount_ = 0;
    vn_dsp::Oscillator main_;
    vn_dsp::Oscillator sub_;
    vn_dsp::LadderFilter filter_;
    vn_dsp::Envelope amp_;
    vn_dsp::Envelope filterEnvelope_;
};

} // namespace

CMachineInfo const MacInfo = {
    MT_GENERATOR, MI_VERSION,       0,        1,        MAX_TRACKS, 0,      9, pParameters, 0,
    nullptr,      "Jeskola Bass 3", "Bass 3", "Vantle", nullptr,    nullptr};

class mi : public CMachineInterface {
public:
    mi() { TrackVals = tval; }

    void Init(CMachineDataInput* const) override {
        rate_ = vn_gear::sampleRate(pMasterInfo);
        for (int t = 0; t < MAX_TRACKS; ++t) {
            voices[t].setRate(rate_);
            takeSettings(voices[t], tval[t]);
        }
    }

    void SetNumTracks(int const n) override {
        const int count = std::clamp(n, 0, MAX_TRACKS);
        for (int t = count; t < numTracks; ++t)
            voices[t].reset();
        numTracks = count;
    }

    void Tick() override {
        updateRate();
        for (int t = 0; t < numTracks; ++t) {
            const tvals& values = tval[t];
            Voice& voice = voices[t];
            takeSettings(voice, values);
            if (values.note == NOTE_OFF) {
                voice.noteOff();
            } else if (vn_dsp::isNote(values.note)) {
                const int accent =
                    values.accent != paraAccent.NoValue ? std::min<int>(values.accent, ACCENT_MAX) : 0;
                voice.noteOn(values.note, accent);
            }
        }
    }

    bool Work(float* psamples, int numsamples, int const) override {
        std::fill(psamples, psamples + numsamples, 0.0f);
        bool playing = false;
        for (int t = 0; t < numTracks; ++t) {
            if (voices[t].active()) {
                voices[t].render(psamples, numsamples);
                playing = true;
            }
        }
        if (!playing)
            return false;
        const vn_dsp::BlockLevel level = vn_dsp::finishBlock(psamples, numsamples);
        if (level.broken)
            for (Voice& voice : voices)
                voice.reset();
        if (level.peak < vn_dsp::SILENCE) {
            std::fill(psamples, psamples + numsamples, 0.0f);
            return false;
        }
        return true;
    }

    void Stop() override {
        for (Voice& voice : voices)
            voice.noteOff();
    }

    char const* DescribeValue(int const param, int const value) override {
        static constexpr const char* WAVEFORM_NAMES[WAVEFORMS] = {"Saw", "Square", "Saw + sub",
                                                                  "Square + sub"};
        switch (param) {
        case WAVEFORM:
            return value >= 0 && value < WAVEFORMS ? WAVEFORM_NAMES[value] : nullptr;
        case CUTOFF:
            return describe("%.0f Hz", cutoffFrequency(value));
        case RESONANCE:
            return describe("%d%%", value * 100 / 127);
        case ENV_MOD:
            return describe("%.1f oct", envelopeOctaves(value));
        case DECAY:
            return describe("%.0f ms", decaySeconds(value) * 1000.0);
        case NOTE:
            return vn_dsp::noteName(value, noteText);
        case VOLUME:
            return vn_dsp::describeGain(value / 128.0f, describe.buffer());
        case ACCENT:
            return value == 0 ? "none" : describe("%d%%", value * 100 / ACCENT_MAX);
        case GLIDE:
            return value == 0 ? "off" : describe("%.0f ms", glideSeconds(value) * 1000.0);
        default:
            return nullptr;
        }
    }

private:
    static void takeSettings(Voice& voice, const tvals& values) {
        auto take = [](int& setting, byte value, const CMachineParameter& parameter) {
            if (value != parameter.NoValue)
                setting = std::clamp<int>(value, parameter.MinValue, parameter.MaxValue);
        };
        take(voice.waveform, values.waveform, paraWaveform);
        take(voice.cutoff, values.cutoff, paraCutoff);
        take(voice.resonance, values.resonance, paraResonance);
        take(voice.envMod, values.envMod, paraEnvMod);
        take(voice.decay, values.decay, paraDecay);
        take(voice.volume, values.volume, paraVolume);
        take(voice.glide, values.glide, paraGlide);
    }

    void updateRate() {
        const int rate = vn_gear::sampleRate(pMasterInfo);
        if (rate == rate_)
            return;
        rate_ = rate;
        for (Voice& voice : voices)
            voice.setRate(rate);
    }

    tvals tval[MAX_TRACKS] = {};
    Voice voices[MAX_TRACKS];
    int numTracks = 0;
    int rate_ = 44100;
    vn_gear::Description describe;
    char noteText[8] = {};
};

DLL_EXPORTS

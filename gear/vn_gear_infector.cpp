// FSM Infector: a polyphonic subtractive synthesizer. Every track plays notes
// with a velocity (as the MIDI importer writes them); a new note on a track lets
// the previous one ring out in its release, so a pool of twice as many voices
// as tracks is shared. Each voice: two band-limited oscillators (the second
// detuned), a resonant state-variable low-pass swept by an envelope, and an
// ADSR amplitude envelope.
#include "MachineInterface.h"
#include "dsp/vn_dsp_envelope.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_oscillator.h"
#include "vn_gear_machine.h"

namespace {

constexpr int MAX_TRACKS = 16;
constexpr int MAX_VOICES = 2 * MAX_TRACKS;
constexpr int WAVEFORMS = 4;
constexpr int DEFAULT_VELOCITY = 100;
constexpr int CONTROL_FRAMES = 8;
// Output of one voice at full velocity and volume.
constexpr float VOICE_LEVEL = 5000.0f;

#pragma pack(push, 1)
struct gvals {
    byte osc1;
    byte osc2;
    byte detune;
    byte oscMix;
    byte cutoff;
    byte resonance;
    byte envMod;
    byte attack;
    byte decay;
    byte sustain;
    byte release;
    byte volume;
};
struct tvals {
    byte note;
    byte velocity;
};
#pragma pack(pop)

enum Parameter {
    OSC1,
    OSC2,
    DETUNE,
    OSC_MIX,
    CUTOFF,
    RESONANCE,
    ENV_MOD,
    ATTACK,
    DECAY,
    SUSTAIN,
    RELEASE,
    VOLUME,
    NOTE,
    VELOCITY
};
constexpr int GLOBALS = 12;

CMachineParameter const paraOsc1 = {
    pt_byte,   "Osc 1", "First oscillator (0 saw, 1 square, 2 triangle, 3 sine)", 0, WAVEFORMS - 1, 255,
    MPF_STATE, 0};
CMachineParameter const paraOsc2 = {
    pt_byte,   "Osc 2", "Second oscillator (0 saw, 1 square, 2 triangle, 3 sine)", 0, WAVEFORMS - 1, 255,
    MPF_STATE, 1};
CMachineParameter const paraDetune = {pt_byte,   "Detune", "Second oscillator's detune", 0, 100, 255,
                                      MPF_STATE, 7};
CMachineParameter const paraOscMix = {pt_byte,   "Osc mix", "Share of the second oscillator", 0, 100, 255,
                                      MPF_STATE, 40};
CMachineParameter const paraCutoff = {pt_byte, "Cutoff", "Filter cutoff", 0, 127, 255, MPF_STATE, 72};
CMachineParameter const paraResonance = {pt_byte, "Resonance", "Filter resonance", 0,
                                         127,     255,         MPF_STATE,          32};
CMachineParameter const paraEnvMod = {pt_byte,   "Env mod", "Filter envelope depth", 0, 127, 255,
                                      MPF_STATE, 48};
CMachineParameter const paraAttack = {pt_byte, "Attack", "Attack time", 0, 127, 255, MPF_STATE, 6};
CMachineParameter const paraDecay = {pt_byte, "Decay", "Decay time", 0, 127, 255, MPF_STATE, 64};
CMachineParameter const paraSustain = {pt_byte, "Sustain", "Sustain level", 0, 127, 255, MPF_STATE, 90};
CMachineParameter const paraRelease = {pt_byte, "Release", "Release time", 0, 127, 255, MPF_STATE, 48};
CMachineParameter const paraVolume = {pt_byte, "Volume", "Volume (128 = 0 dB)", 0, 128, 255, MPF_STATE, 100};
CMachineParameter const paraNote = {pt_note, "Note", "Note to play", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0};
CMachineParameter const paraVelocity = {
    pt_byte, "Velocity", "Velocity of the note (MIDI 1..127)", 0, 127, 255, 0, DEFAULT_VELOCITY};

CMachineParameter const* pParameters[] = {
    &paraOsc1,   &paraOsc2,  &paraDetune,  &paraOscMix,  &paraCutoff, &paraResonance, &paraEnvMod,
    &paraAttack, &paraDecay, &paraSustain, &paraRelease, &paraVolume, &paraNote,      &paraVelocity};

vn_dsp::Waveform waveformOf(int value) {
    static constexpr vn_dsp::Waveform WAVES[WAVEFORMS] = {vn_dsp::Waveform::saw, vn_dsp::Waveform::square,
                                                          vn_dsp::Waveform::triangle, vn_dsp::Waveform::sine};
    return WAVES[std::clamp(value, 0, WAVEFORMS - 1)];
}

double cutoffFrequency(int value) {
    return vn_dsp::exponentialScale(value / 127.0, 40.0, 16000.0);
}

// Attack, decay and release times.
double envelopeSeconds(int value) {
    return vn_dsp::exponentialScale(value / 127.0, 0.001, 5.0);
}

struct Settings {
    int osc1 = paraOsc1.DefValue;
    int osc2 = paraOsc2.DefValue;
    int detune = paraDetune.DefValue;
    int oscMix = paraOscMix.DefValue;
    int cutoff = paraCutoff.DefValue;
    int resonance = paraResonance.DefValue;
    int envMod = paraEnvMod.DefValue;
    int attack = paraAttack.DefValue;
    int decay = paraDecay.DefValue;
    int sustain = paraSustain.DefValue;
    int release = paraRelease.DefValue;
    int volume = paraVolume.DefValue;
};

class Voice {
public:
    void setRate(double rate) {
        rate_ = rate;
        amp_.setRate(rate);
        filterEnvelope_.setRate(rate);
    }

    void setEnvelopes(const Settings& settings) {
        amp_.setAttack(envelopeSeconds(settings.attack));
        amp_.setDecay(envelopeSeconds(settings.decay));
        amp_.setSustain(settings.sustain / 127.0);
        amp_.setRelease(envelopeSeconds(settings.release));
        filterEnvelope_.setAttack(envelopeSeconds(settings.attack));
        filterEnvelope_.setDecay(envelopeSeconds(settings.decay));
        filterEnvelope_.setSustain(settings.sustain / 127.0 * 0.3);
        filterEnvelope_.setRelease(envelopeSeconds(settings.release));
    }

    void noteOn(int note, int velocity, const Settings& settings) {
        frequency_ = vn_dsp::noteFrequency(note);
        velocity_ = static_cast<float>(std::clamp(velocity, 1, 127)) / 127.0f;
        if (!amp_.active()) {
            first_.reset();
            second_.reset(0.25);
            filter_.reset();
        }
        setEnvelopes(settings);
        amp_.noteOn();
        filterEnvelope_.noteOn();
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
    bool releasing() const { return amp_.stage() == vn_dsp::Envelope::Stage::release; }
    float level() const { return amp_.level(); }

    void render(const Settings& settings, float* out, int n) {
        first_.setFrequency(frequency_, rate_);
        second_.setFrequency(frequency_ * std::exp2(settings.detune / 1200.0), rate_);
        const vn_dsp::Waveform wave1 = waveformOf(settings.osc1);
        const vn_dsp::Waveform wave2 = waveformOf(settings.osc2);
        const float mix = static_cast<float>(settings.oscMix) / 100.0f;
        // Velocity shapes the loudness (a square law over a range of about 26 dB)
        // and how far the filter opens.
        const float gain = VOICE_LEVEL * static_cast<float>(settings.volume) / 128.0f *
                           (0.05f + 0.95f * velocity_ * velocity_);
        const double depth = settings.envMod / 127.0 * 5.0 * (0.4 + 0.6 * velocity_);
        const double base = cutoffFrequency(settings.cutoff) * std::sqrt(frequency_ / 261.6);
        const double resonance = settings.resonance / 127.0 * 0.9;
        for (int i = 0; i < n; ++i) {
            const float envelope = filterEnvelope_.next();
            if (controlCount_-- <= 0) {
                controlCount_ = CONTROL_FRAMES - 1;
                filter_.set(base * std::exp2(depth * envelope), resonance, rate_);
            }
            const float source = first_.next(wave1) * (1.0f - mix) + second_.next(wave2) * mix;
            out[i] += filter_.process(source).low * amp_.next() * gain;
        }
    }

private:
    double rate_ = 44100.0;
    double frequency_ = 440.0;
    float velocity_ = 1.0f;
    int controlCount_ = 0;
    vn_dsp::Oscillator first_;
    vn_dsp::Oscillator second_;
    vn_dsp::StateVariableFilter filter_;
    vn_dsp::Envelope amp_;
    vn_dsp::Envelope filterEnvelope_;
};

} // namespace

CMachineInfo const MacInfo = {MT_GENERATOR,   MI_VERSION, 0,           1,       MAX_TRACKS,
                              GLOBALS,        2,          pParameters, 0,       nullptr,
                              "FSM Infector", "Infector", "Vantle",    nullptr, nullptr};

class mi : public CMachineInterface {
public:
    mi() {
        GlobalVals = &gval;
        TrackVals = tval;
        for (int& voice : trackVoice)
            voice = -1;
        for (int& velocity : trackVelocity)
            velocity = DEFAULT_VELOCITY;
    }

    void Init(CMachineDataInput* const) override {
        rate = vn_gear::sampleRate(pMasterInfo);
        for (Voice& voice : voices)
            voice.setRate(rate);
        take(gval);
    }

    void SetNumTracks(int const n) override {
        const int count = std::clamp(n, 0, MAX_TRACKS);
        for (int t = count; t < numTracks; ++t)
            if (trackVoice[t] >= 0)
                voices[trackVoice[t]].noteOff();
        numTracks = count;
    }

    void Tick() override {
        const int now = vn_gear::sampleRate(pMasterInfo);
        if (now != rate) {
            rate = now;
            for (Voice& voice : voices)
                voice.setRate(rate);
        }
        take(gval);
        for (Voice& voice : voices)
            voice.setEnvelopes(settings);
        for (int t = 0; t < numTracks; ++t) {
            const tvals& values = tval[t];
            if (values.velocity != paraVelocity.NoValue)
                trackVelocity[t] = std::clamp<int>(values.velocity, 1, 127);
            if (values.note == NOTE_OFF) {
                if (trackVoice[t] >= 0)
                    voices[trackVoice[t]].noteOff();
            } else if (vn_dsp::isNote(values.note)) {
                startNote(t, values.note, trackVelocity[t]);
            }
        }
    }

    bool Work(float* psamples, int numsamples, int const) override {
        std::fill(psamples, psamples + numsamples, 0.0f);
        bool playing = false;
        for (Voice& voice : voices) {
            if (voice.active()) {
                voice.render(settings, psamples, numsamples);
                playing = true;
            }
        }
        if (!playing)
            return false;
        for (int i = 0; i < numsamples; ++i)
            psamples[i] = vn_dsp::softLimit(psamples[i]);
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
        static constexpr const char* WAVE_NAMES[WAVEFORMS] = {"Saw", "Square", "Triangle", "Sine"};
        switch (param) {
        case OSC1:
        case OSC2:
            return value >= 0 && value < WAVEFORMS ? WAVE_NAMES[value] : nullptr;
        case DETUNE:
            return describe("%d cents", value);
        case OSC_MIX:
            return describe("%d%%", value);
        case CUTOFF:
            return describe("%.0f Hz", cutoffFrequency(value));
        case RESONANCE:
            return describe("%d%%", value * 100 / 127);
        case ENV_MOD:
            return describe("%.1f oct", value / 127.0 * 5.0);
        case ATTACK:
        case DECAY:
        case RELEASE:
            return describe("%.0f ms", envelopeSeconds(value) * 1000.0);
        case SUSTAIN:
            return vn_dsp::describeGain(value / 127.0f, describe.buffer());
        case VOLUME:
            return vn_dsp::describeGain(value / 128.0f, describe.buffer());
        case NOTE:
            return vn_dsp::noteName(value, noteText);
        case VELOCITY:
            return describe("%d", value);
        default:
            return nullptr;
        }
    }

private:
    void take(const gvals& values) {
        auto set = [](int& setting, byte value, const CMachineParameter& parameter) {
            if (value != parameter.NoValue)
                setting = std::clamp<int>(value, parameter.MinValue, parameter.MaxValue);
        };
        set(settings.osc1, values.osc1, paraOsc1);
        set(settings.osc2, values.osc2, paraOsc2);
        set(settings.detune, values.detune, paraDetune);
        set(settings.oscMix, values.oscMix, paraOscMix);
        set(settings.cutoff, values.cutoff, paraCutoff);
        set(settings.resonance, values.resonance, paraResonance);
        set(settings.envMod, values.envMod, paraEnvMod);
        set(settings.attack, values.attack, paraAttack);
        set(settings.decay, values.decay, paraDecay);
        set(settings.sustain, values.sustain, paraSustain);
        set(settings.release, values.release, paraRelease);
        set(settings.volume, values.volume, paraVolume);
    }

    // A new note on track t: the track's sounding voice is released and a free
    // voice (or else the quietest, oldest one) takes the note.
    void startNote(int t, int note, int velocity) {
        if (trackVoice[t] >= 0)
            voices[trackVoice[t]].noteOff();
        int chosen = -1;
        for (int v = 0; v < MAX_VOICES && chosen < 0; ++v)
            if (!voices[v].active())
                chosen = v;
        if (chosen < 0) {
            chosen = 0;
            for (int v = 1; v < MAX_VOICES; ++v) {
                const Voice& candidate = voices[v];
                const Voice& best = voices[chosen];
                if (candidate.releasing() != best.releasing() ? candidate.releasing()
                                                              : candidate.level() < best.level())
                    chosen = v;
            }
        }
        for (int& voice : trackVoice)
            if (voice == chosen)
                voice = -1;
        voices[chosen].noteOn(note, velocity, settings);
        trackVoice[t] = chosen;
    }

    gvals gval{};
    tvals tval[MAX_TRACKS] = {};
    Settings settings;
    Voice voices[MAX_VOICES];
    int trackVoice[MAX_TRACKS];
    int trackVelocity[MAX_TRACKS];
    int numTracks = 0;
    int rate = 44100;
    vn_gear::Description describe;
    char noteText[8] = {};
};

DLL_EXPORTS

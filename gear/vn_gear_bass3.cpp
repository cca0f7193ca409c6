// Jeskola Bass 3: a monophonic bass synthesizer, one voice per track, with the
// parameter layout that songs of its name store. A band-limited oscillator (six
// shapes, two of them with a square one octave below) runs through a resonant
// four-pole low-pass whose cutoff an envelope sweeps. A note may carry its length
// in ticks, after which it is released, and a slide note, to which the pitch
// glides within the tick. The "Max Resonance" attribute sets how close the top
// of the resonance range comes to self-oscillation; "Sine Kliks" starts every
// note with a short sine click.
#include "MachineInterface.h"
#include "dsp/vn_dsp_envelope.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_oscillator.h"
#include "vn_gear_machine.h"

namespace {

// Voices and ticksLeft are sized by this, and SetNumTracks clamps the host's track count to it, so
// each track owns exactly one Voice.
constexpr int MAX_TRACKS = 8;
constexpr int WAVEFORMS = 6;
// Samples between two updates of the filter's cutoff.
constexpr int CONTROL_FRAMES = 4;
// Output of a voice at unity volume.
constexpr float VOICE_LEVEL = 14000.0f;
// Volume byte that gives a gain of 1: render scales VOICE_LEVEL by volume / 0x80, so 0x40 halves
// the output and 254, the top value, gives about 1.98 times.
constexpr int UNITY_VOLUME = 0x80;
// The click of "Sine Kliks": its length and its pitch over the note's.
constexpr double CLICK_SECONDS = 0.004;
// setFrequency tunes the click oscillator to the note's frequency times exp2(3), that is eight
// times it.
constexpr double CLICK_OCTAVES = 3.0;

#pragma pack(push, 1)
// Packed one byte per track parameter, in the order of pParameters and of TrackParameter;
// takeSettings, Tick and DescribeValue rely on the three agreeing.
struct tvals {
    byte cutoff;
    byte resonance;
    byte envMod;
    byte decay;
    byte waveform;
    byte note;
    byte volume;
    byte length;
    byte slideNote;
};
#pragma pack(pop)
// The attributes: ints in their natural alignment.
struct avals {
    // Stored as 0..1000; AttributesChanged clamps it to that range and divides it by 1000.
    int maxResonance;
    int sineKliks;
};

// Indexes of the track parameters as DescribeValue receives them, so the order must follow
// pParameters.
enum TrackParameter { CUTOFF, RESONANCE, ENV_MOD, DECAY, WAVEFORM, NOTE, VOLUME, LENGTH, SLIDE_NOTE };

CMachineParameter const paraCutoff = {pt_byte, "Cutoff", "Filter cutoff", 0, 128, 255, MPF_STATE, 128};
CMachineParameter const paraResonance = {pt_byte, "Resonance", "Filter resonance", 0, 128, 255, MPF_STATE, 0};
CMachineParameter const paraEnvMod = {pt_byte, "Envmod", "Filter envelope depth", 0, 128, 255, MPF_STATE, 0};
CMachineParameter const paraDecay = {pt_byte, "Decay", "Envelope decay time", 0, 128, 255, MPF_STATE, 64};
CMachineParameter const paraWaveform = {pt_byte,
                                        "Waveform",
                                        "Oscillator (saw, square, saw + sub, square + sub, triangle, pulse)",
                                        0,
                                        WAVEFORMS - 1,
                                        255,
                                        MPF_STATE,
                                        1};
CMachineParameter const paraNote = {pt_note,  "Note",  "Note to play",   NOTE_MIN,
                                    NOTE_MAX, NOTE_NO, MPF_TICK_ON_EDIT, 0};
CMachineParameter const paraVolume = {pt_byte, "Volume",    "Volume (0x80 = 0 dB)", 1, 254, 255,
                                      0,       UNITY_VOLUME};
// Its no-value is 0 rather than 255, so a row without a length gives ticksLeft 0 in Tick and the
// note is held.
CMachineParameter const paraLength = {
    pt_byte, "Note length", "Ticks until the note is released", 1, 255, 0, 0, 0};
CMachineParameter const paraSlideNote = {
    pt_note, "Slide note", "Note the pitch slides to within the tick", NOTE_MIN, NOTE_MAX, NOTE_NO, 0, 0};

CMachineParameter const* pParameters[] = {&paraCutoff, &paraResonance, &paraEnvMod,
                                          &paraDecay,  &paraWaveform,  &paraNote,
                                          &paraVolume, &paraLength,    &paraSlideNote};

CMachineAttribute const attrMaxResonance = {"Max Resonance", 0, 1000, 960};
CMachineAttribute const attrSineKliks = {"Sine Kliks", 0, 1, 0};
CMachineAttribute const* pAttributes[] = {&attrMaxResonance, &attrSineKliks};

// value/128 goes to vn_dsp::exponentialScale between 40 and 12000 Hz; DescribeValue shows the same
// figure, so the display follows what render uses.
double cutoffFrequency(int value) {
    return vn_dsp::exponentialScale(value / 128.0, 40.0, 12000.0);
}

// The decay uses the same scaling between 0.03 and 2.5 s; noteOn gives this to the filter envelope
// and twice it to the amplitude envelope.
double decaySeconds(int value) {
    return vn_dsp::exponentialScale(value / 128.0, 0.03, 2.5);
}

// Octaves the filter envelope opens the cutoff at full level.
double envelopeOctaves(int value) {
    // Linear: 64 gives 3 octaves and 128 gives 6; render raises the cutoff by exp2(this times the
    // filter envelope's level).
    return value / 128.0 * 6.0;
}

// One track's monophonic voice. The public fields hold the latest parameter and attribute values
// and are read afresh on each render. setRate must run before the first note, since it sets the
// envelope times and the oscillator frequencies for the rate.
class Voice {
public:
    int waveform = paraWaveform.DefValue;
    int cutoff = paraCutoff.DefValue;
    int resonance = paraResonance.DefValue;
    int envMod = paraEnvMod.DefValue;
    int decay = paraDecay.DefValue;
    int volume = paraVolume.DefValue;
    // Fraction of self-oscillation at the top of the resonance range.
    double maxResonance = attrMaxResonance.DefValue / 1000.0;
    bool clicks = false;

    void setRate(double rate) {
        rate_ = rate;
        amp_.setRate(rate);
        filterEnvelope_.setRate(rate);
        amp_.setAttack(0.003);
        amp_.setRelease(0.03);
        filterEnvelope_.setAttack(0.001);
        filterEnvelope_.setSustain(0.0);
        filterEnvelope_.setRelease(0.05);
        // Oscillator increments depend on the rate, so a rate change also re-tunes the sounding
        // pitch.
        setFrequency();
    }

    void noteOn(int note) {
        // Decay is read at each note, so a change to it reaches the next note, not the one already
        // sounding.
        const double seconds = decaySeconds(decay);
        filterEnvelope_.setDecay(seconds);
        amp_.setDecay(seconds * 2.0);
        amp_.setSustain(0.55);
        // Only a silent voice restarts its oscillators and filter; a note played while the last
        // one still sounds keeps their phase and state, which avoids a jump in the waveform
        // between legato notes.
        if (!amp_.active()) {
            main_.reset();
            sub_.reset();
            filter_.reset();
        }
        // The pitch jumps straight to the note, and any glide left over from a slide is cancelled.
        pitch_ = targetPitch_ = vn_dsp::noteSemitones(note);
        glideStep_ = 0.0;
        amp_.noteOn();
        filterEnvelope_.noteOn();
        // The click's length is fixed in seconds: at 44100 Hz it is 0.004 × 44100 = 176.4,
        // truncated to 176 frames.
        if (clicks) {
            click_.reset();
            clickFrames_ = static_cast<int>(CLICK_SECONDS * rate_);
        }
        setFrequency();
    }

    // The pitch glides to note over frames frames.
    void slideTo(int note, int frames) {
        // glideStep_ is per frame: from 36 to 48 over 5512 frames it is 12 / 5512, about 0.0022
        // per frame. A frame count below 1 counts as 1, so the division never uses zero.
        targetPitch_ = vn_dsp::noteSemitones(note);
        glideStep_ = (targetPitch_ - pitch_) / std::max(frames, 1);
    }

    void noteOff() {
        amp_.noteOff();
        filterEnvelope_.noteOff();
    }

    // Silences the voice at once, unlike noteOff, which lets both envelopes run their release;
    // oscillator phases are left as they are.
    void reset() {
        amp_.reset();
        filterEnvelope_.reset();
        filter_.reset();
        clickFrames_ = 0;
    }

    bool active() const { return amp_.active(); }

    // Adds n frames of the voice to out.
    void render(float* out, int n) {
        // Indexes 2 and 3 repeat saw and square; withSub below adds the sub-octave square to those
        // two.
        static constexpr vn_dsp::Waveform SHAPES[WAVEFORMS] = {
            vn_dsp::Waveform::saw,    vn_dsp::Waveform::square,   vn_dsp::Waveform::saw,
            vn_dsp::Waveform::square, vn_dsp::Waveform::triangle, vn_dsp::Waveform::pulse};
        const int shapeIndex = std::clamp(waveform, 0, WAVEFORMS - 1);
        const auto shape = SHAPES[shapeIndex];
        const bool withSub = shapeIndex == 2 || shapeIndex == 3;
        const float gain = VOICE_LEVEL * static_cast<float>(volume) / UNITY_VOLUME;
        // The filter's base cutoff follows the pitch at half slope: a pitch two octaves above 110
        // Hz multiplies it by sqrt(4) = 2, one octave. It is taken once per block from the pitch
        // at the block's start, so a glide moves the base cutoff only from block to block.
        const double base = cutoffFrequency(cutoff) * std::sqrt(vn_dsp::semitoneFrequency(pitch_) / 110.0);
        const double depth = envelopeOctaves(envMod);
        // With Resonance 128 and the default Max Resonance of 960 this is 1 × 0.96 × 0.98, about
        // 0.94.
        const double resonanceAmount = resonance / 128.0 * std::clamp(maxResonance, 0.0, 1.0) * 0.98;
        // It is at least 1, so the click's fade below never divides by zero.
        const int clickLength = std::max(static_cast<int>(CLICK_SECONDS * rate_), 1);
        for (int i = 0; i < n; ++i) {
            // The oscillator frequencies are recomputed only on frames where vn_dsp::glide reports
            // a change to pitch_.
            if (vn_dsp::glide(pitch_, glideStep_, targetPitch_))
                setFrequency();
            const float envelope = filterEnvelope_.next();
            // controlCount_ carries across blocks. The filter is updated on the frame where the
            // counter is at 0 and the counter is reloaded with 3, so updates come every fourth
            // frame; the first render after construction updates at once.
            if (controlCount_-- <= 0) {
                controlCount_ = CONTROL_FRAMES - 1;
                filter_.set(base * std::exp2(depth * envelope), resonanceAmount, rate_);
            }
            float source = main_.next(shape, 0.25);
            // The main and sub waves are mixed at 0.7 and 0.6 before the filter input is scaled by
            // 0.8.
            if (withSub)
                source = 0.7f * source + 0.6f * sub_.next(vn_dsp::Waveform::square);
            float sample = filter_.process(source * 0.8f) * amp_.next();
            if (clickFrames_ > 0) {
                // The click fades linearly, from 0.8 when clickFrames_ equals clickLength down to
                // 0.8 / clickLength on its last frame.
                sample += click_.next(vn_dsp::Waveform::sine) * 0.8f * clickFrames_ / clickLength;
                --clickFrames_;
            }
            // This adds rather than assigns: Work clears the buffer and sums every active voice
            // into it.
            out[i] += sample * gain;
        }
    }

private:
    // The sub sounds one octave below the pitch and the click three above it; all three follow
    // glides through this method.
    void setFrequency() {
        const double frequency = vn_dsp::semitoneFrequency(pitch_);
        main_.setFrequency(frequency, rate_);
        sub_.setFrequency(frequency / 2.0, rate_);
        click_.setFrequency(frequency * std::exp2(CLICK_OCTAVES), rate_);
    }

    double rate_ = 44100.0;
    double pitch_ = 36.0;
    double targetPitch_ = 36.0;
    double glideStep_ = 0.0;
    int controlCount_ = 0;
    int clickFrames_ = 0;
    vn_dsp::Oscillator main_;
    vn_dsp::Oscillator sub_;
    vn_dsp::Oscillator click_;
    vn_dsp::LadderFilter filter_;
    vn_dsp::Envelope amp_;
    vn_dsp::Envelope filterEnvelope_;
};

} // namespace

CMachineInfo const MacInfo = {
    MT_GENERATOR, MI_VERSION,       0,        1,        MAX_TRACKS, 0,      9, pParameters, 2,
    pAttributes,  "Jeskola Bass 3", "Bass 3", "Vantle", nullptr,    nullptr};

class mi : public CMachineInterface {
public:
    // Points the host at the per-track and attribute storage; avals must stay two ints in
    // attribute order for the int* view to line up.
    mi() {
        TrackVals = tval;
        AttrVals = reinterpret_cast<int*>(&aval);
    }

    // Every voice gets the rate and its track's current values, and then AttributesChanged copies
    // the attributes into them.
    void Init(CMachineDataInput* const) override {
        rate_ = vn_gear::sampleRate(pMasterInfo);
        for (int t = 0; t < MAX_TRACKS; ++t) {
            voices[t].setRate(rate_);
            takeSettings(voices[t], tval[t]);
        }
        AttributesChanged();
    }

    void AttributesChanged() override {
        for (Voice& voice : voices) {
            // Out-of-range attribute values are clamped to 0..1000 before scaling, so the default
            // 960 gives 0.96.
            voice.maxResonance =
                std::clamp(aval.maxResonance, attrMaxResonance.MinValue, attrMaxResonance.MaxValue) / 1000.0;
            voice.clicks = aval.sineKliks != 0;
        }
    }

    void SetNumTracks(int const n) override {
        // Voices of removed tracks are reset at once and their length countdown is cleared;
        // growing the count leaves the voices as they were.
        const int count = std::clamp(n, 0, MAX_TRACKS);
        for (int t = count; t < numTracks; ++t) {
            voices[t].reset();
            ticksLeft[t] = 0;
        }
        numTracks = count;
    }

    void Tick() override {
        // Every voice is re-tuned if the host's sample rate has changed since the last tick.
        updateRate();
        // Frames in one tick: a slide note is given this long to reach its target.
        const int frames = vn_gear::samplesPerTick(pMasterInfo);
        for (int t = 0; t < numTracks; ++t) {
            const tvals& values = tval[t];
            Voice& voice = voices[t];
            // Parameter changes apply before any note in the same row, so a row with a note and a
            // cutoff plays the note with the new cutoff.
            takeSettings(voice, values);
            // The countdown runs before the row's note is read. A note with length 1 starts on one
            // tick and is released on the next. A note in the same row as an expiring countdown is
            // released and then started again.
            if (ticksLeft[t] > 0 && --ticksLeft[t] == 0)
                voice.noteOff();
            if (values.note == NOTE_OFF) {
                voice.noteOff();
                ticksLeft[t] = 0;
            } else if (vn_dsp::isNote(values.note)) {
                voice.noteOn(values.note);
                // A new note replaces the countdown; an empty length (0) sets it to 0, which holds
                // the note.
                ticksLeft[t] = values.length != paraLength.NoValue ? values.length : 0;
            }
            // This runs after the row's note, so that note starts at its own pitch and glides to
            // the slide note over the tick; a slide on a silent voice is ignored.
            if (vn_dsp::isNote(values.slideNote) && voice.active())
                voice.slideTo(values.slideNote, frames);
        }
    }

    bool Work(float* psamples, int numsamples, int const) override {
        // Voices add into the buffer, so it starts zeroed; with no voice active, false is returned
        // and the buffer stays zero.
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
        // The callback handed to vn_dsp::endBlock resets every voice, and the value endBlock
        // returns is what Work reports.
        return vn_dsp::endBlock(psamples, numsamples, [this] {
            for (Voice& voice : voices)
                voice.reset();
        });
    }

    // Notes are released through their envelopes rather than cut, and the ticksLeft counters are
    // left as they are.
    void Stop() override {
        for (Voice& voice : voices)
            voice.noteOff();
    }

    char const* DescribeValue(int const param, int const value) override {
        static constexpr const char* WAVEFORM_NAMES[WAVEFORMS] = {"Saw",          "Square",   "Saw + sub",
                                                                  "Square + sub", "Triangle", "Pulse"};
        switch (param) {
        case WAVEFORM:
            // Values outside 0..5 give nullptr.
            return value >= 0 && value < WAVEFORMS ? WAVEFORM_NAMES[value] : nullptr;
        case CUTOFF:
            return describe("%.0f Hz", cutoffFrequency(value));
        case RESONANCE:
            // A value of 64 shows 50% and 128 shows 100%.
            return describe("%d%%", value * 100 / 128);
        case ENV_MOD:
            return describe("%.1f oct", envelopeOctaves(value));
        case DECAY:
            return describe("%.0f ms", decaySeconds(value) * 1000.0);
        case NOTE:
        case SLIDE_NOTE:
            return vn_dsp::noteName(value, noteText);
        case VOLUME:
            return vn_dsp::describeGain(static_cast<float>(value) / UNITY_VOLUME, describe.buffer());
        case LENGTH:
            // The singular is picked for a length of 1.
            return describe(value == 1 ? "%d tick" : "%d ticks", value);
        default:
            return nullptr;
        }
    }

private:
    // Copies each track value that isn't the parameter's no-value into the voice, clamped to the
    // parameter's range; note, length and slide note are left to Tick.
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
    }

    // The rate is compared as an int, and voices are set again only when it changes, since setRate
    // also re-tunes every oscillator.
    void updateRate() {
        const int rate = vn_gear::sampleRate(pMasterInfo);
        if (rate == rate_)
            return;
        rate_ = rate;
        for (Voice& voice : voices)
            voice.setRate(rate);
    }

    tvals tval[MAX_TRACKS] = {};
    avals aval{attrMaxResonance.DefValue, attrSineKliks.DefValue};
    Voice voices[MAX_TRACKS];
    int ticksLeft[MAX_TRACKS] = {};
    int numTracks = 0;
    // The last rate given to the voices, which updateRate compares against.
    int rate_ = 44100;
    vn_gear::Description describe;
    char noteText[8] = {};
};

DLL_EXPORTS

// FSM Infector: a polyphonic subtractive synthesizer with the parameter layout
// that songs of its name store. Every track plays notes with a velocity and a
// length (as the MIDI importer writes them); a new note on a track lets the
// previous one ring out in its release, so a pool of twice as many voices as
// tracks is shared. Each voice: two oscillators whose pulse width an LFO of
// their own modulates, a sub-oscillator, a state-variable filter of several
// types swept by its own envelope and by two LFOs, and an amplitude envelope.
#include "MachineInterface.h"
#include "dsp/vn_dsp_envelope.h"
#include "dsp/vn_dsp_filter.h"
#include "dsp/vn_dsp_oscillator.h"
#include "vn_gear_machine.h"

namespace {

// Each track owns at most one sounding voice at a time, through trackVoice.
constexpr int MAX_TRACKS = 16;
// There are twice as many voices as tracks, so a released note can ring out on one voice while the
// track's next note takes another.
constexpr int MAX_VOICES = 2 * MAX_TRACKS;
// Frames between control updates in normal quality; with High quality on, render updates every
// frame instead.
constexpr int CONTROL_FRAMES = 8;
// The top of most 0..240 parameters: unit divides by it, and bipolar centres on its half, 120.
constexpr int FULL = 240;
// Output of one voice at full velocity.
constexpr float VOICE_LEVEL = 5000.0f;
// Below this (Hz) the driven signal is let through no more.
constexpr double DC_CUTOFF = 10.0;
// Mode flags.
constexpr int MODE_MONO = 1;            // one voice: each note glides from the last
constexpr int MODE_LFO_RETRIGGER = 2;   // a note restarts the LFOs
constexpr int MODE_VELOCITY_FILTER = 4; // velocity opens the filter as well
// Track commands.
constexpr int COMMAND_SLIDE_UP = 0x01;     // argument: 1/256 semitone per tick
// Slide commands add to the voice's bend: an argument of 0x0100 moves the pitch one semitone on
// each tick it appears, and the next note clears it.
constexpr int COMMAND_SLIDE_DOWN = 0x02;   // argument: 1/256 semitone per tick
constexpr int COMMAND_SET_VELOCITY = 0x0C; // argument: velocity 0..240 of the sounding note
// An argument of 0x8C00 gives +12 semitones, which is one octave of cutoff, since render divides
// the offset by 12.
constexpr int COMMAND_CUTOFF = 0x0F;       // argument: cutoff offset, 0x8000 none, 256 per semitone

#pragma pack(push, 1)
// 38 single bytes in the order of pGlobal and Global; takeGlobals reads the record as a byte
// array, so a wider field here would shift every later parameter.
struct gvals {
    byte osc1Wave, pwmRate1, pwmDepth1, pwOffset1;
    byte osc2Wave, pwmRate2, pwmDepth2, pwOffset2;
    byte transpose, detune, oscMix, subWave, subVolume, glide;
    byte filterType, cutoff, resonance, envMod, attack, decay, sustain, release, modShape, inertia, keyTrack;
    byte lfo1Rate, lfo1ToCutoff, lfo1ToEnv, lfo1Shape;
    byte lfo2Rate, lfo2ToCutoff, lfo2ToResonance, lfo2Shape;
    byte ampAttack, ampDecay, ampSustain, ampRelease;
    byte modeFlags;
};
// Packed in the order of the seven track parameter records: 9 bytes, with the two argument words.
struct tvals {
    byte note;
    byte velocity;
    byte length;
    byte command1;
    word argument1;
    byte command2;
    word argument2;
};
#pragma pack(pop)
// The attributes: ints in their natural alignment.
struct avals {
    // 0 takes notes from every MIDI channel; 1..16 takes only that channel.
    int midiChannel;
    int midiVelocity;
    int highQuality;
    int crispness;
    int theviderness;
    // Cents, added to every voice's pitch.
    int tuning;
    int fadeout;
};

// The count of global parameters, which must equal both the number of pGlobal entries and the size
// of gvals.
constexpr int GLOBALS = 38;

CMachineParameter const pGlobal[GLOBALS] = {
    {pt_byte, "OSC1 Wave", "Oscillator 1: saw, triangle, sine, pulse; each 4 up an octave", 0, 22, 255,
     MPF_STATE, 3},
    {pt_byte, "PWM Rate", "Oscillator 1's pulse-width LFO rate", 0, 239, 255, MPF_STATE, 80},
    {pt_byte, "PWM Depth", "Oscillator 1's pulse-width modulation depth", 0, 239, 255, MPF_STATE, 100},
    {pt_byte, "PW Offset", "Oscillator 1's pulse width", 0, 240, 255, MPF_STATE, 180},
    {pt_byte, "OSC2 Wave", "Oscillator 2: saw, triangle, sine, pulse; each 4 up an octave", 0, 22, 255,
     MPF_STATE, 3},
    {pt_byte, "PWM Rate", "Oscillator 2's pulse-width LFO rate", 0, 239, 255, MPF_STATE, 80},
    {pt_byte, "PWM Depth", "Oscillator 2's pulse-width modulation depth", 0, 239, 255, MPF_STATE, 180},
    {pt_byte, "PW Offset", "Oscillator 2's pulse width", 0, 240, 255, MPF_STATE, 120},
    {pt_byte, "Transpose", "Oscillator 2's transposition (48 none)", 0, 72, 255, MPF_STATE, 48},
    {pt_byte, "Detune", "Oscillator 2's detune", 0, 240, 255, MPF_STATE, 8},
    {pt_byte, "OSC Mix", "Share of oscillator 2", 0, 240, 255, MPF_STATE, 60},
    {pt_byte, "SubOsc Wave", "Sub-oscillator: saw, triangle, sine, square; 1 or 2 octaves down", 0, 20, 255,
     MPF_STATE, 1},
    {pt_byte, "SubOsc Vol", "Sub-oscillator volume", 0, 240, 255, MPF_STATE, 240},
    {pt_byte, "Glide", "Time a note glides from the last", 0, 240, 255, MPF_STATE, 0},
    {pt_byte, "Flt Type", "Filter: low, high, band, notch; 12 or 24 dB; from 8 with drive", 0, 16, 255,
     MPF_STATE, 1},
    {pt_byte, "Cutoff", "Filter cutoff", 0, 240, 255, MPF_STATE, 60},
    {pt_byte, "Reso", "Filter resonance", 0, 240, 255, MPF_STATE, 0},
    {pt_byte, "EnvMod", "Filter envelope depth (120 none)", 0, 240, 255, MPF_STATE, 200},
    {pt_byte, "Attack", "Filter envelope attack", 0, 240, 255, MPF_STATE, 50},
    {pt_byte, "Decay", "Filter envelope decay", 0, 240, 255, MPF_STATE, 80},
    {pt_byte, "Sustain", "Filter envelope sustain", 0, 240, 255, MPF_STATE, 40},
    {pt_byte, "Release", "Filter envelope release", 0, 240, 255, MPF_STATE, 10},
    {pt_byte, "Mod Shp", "Filter envelope curve (120 straight)", 0, 240, 255, MPF_STATE, 100},
    {pt_byte, "Inertia", "Time the cutoff takes to follow a change", 0, 240, 255, MPF_STATE, 90},
    {pt_byte, "KTrack", "How far the cutoff follows the note", 0, 240, 255, MPF_STATE, 180},
    {pt_byte, "LFO1 Rate", "LFO 1 rate", 0, 254, 255, MPF_STATE, 80},
    {pt_byte, "To Cutoff", "LFO 1 to cutoff (120 none)", 0, 240, 255, MPF_STATE, 140},
    {pt_byte, "To Env", "LFO 1 to the envelope depth (120 none)", 0, 240, 255, MPF_STATE, 120},
    {pt_byte, "Shape", "LFO 1: sine, triangle, saw, square, random", 0, 16, 255, MPF_STATE, 0},
    {pt_byte, "LFO2 Rate", "LFO 2 rate", 0, 254, 255, MPF_STATE, 80},
    {pt_byte, "To Cutoff", "LFO 2 to cutoff (120 none)", 0, 240, 255, MPF_STATE, 120},
    {pt_byte, "To Res", "LFO 2 to resonance (120 none)", 0, 240, 255, MPF_STATE, 120},
    {pt_byte, "Shape", "LFO 2: sine, triangle, saw, square, random", 0, 16, 255, MPF_STATE, 0},
    {pt_byte, "Amp Attack", "Amplitude attack", 0, 240, 255, MPF_STATE, 40},
    {pt_byte, "Decay", "Amplitude decay", 0, 240, 255, MPF_STATE, 40},
    {pt_byte, "Sustain", "Amplitude sustain", 0, 240, 255, MPF_STATE, 180},
    {pt_byte, "Release", "Amplitude release", 0, 240, 255, MPF_STATE, 20},
    {pt_byte, "Mode Flags", "1 mono, 2 LFOs restart with a note, 4 velocity opens the filter", 0, 127, 255,
     MPF_STATE, 0},
};

// Indexes into pGlobal and Settings::values, continued past MODE_FLAGS so that NOTE..ARGUMENT2 are
// 38..44, the parameter numbers DescribeValue gets for the track parameters.
enum Global {
    OSC1_WAVE,
    PWM_RATE1,
    PWM_DEPTH1,
    PW_OFFSET1,
    OSC2_WAVE,
    PWM_RATE2,
    PWM_DEPTH2,
    PW_OFFSET2,
    TRANSPOSE,
    DETUNE,
    OSC_MIX,
    SUB_WAVE,
    SUB_VOLUME,
    GLIDE,
    FILTER_TYPE,
    CUTOFF,
    RESONANCE,
    ENV_MOD,
    ATTACK,
    DECAY,
    SUSTAIN,
    RELEASE,
    MOD_SHAPE,
    INERTIA,
    KEY_TRACK,
    LFO1_RATE,
    LFO1_TO_CUTOFF,
    LFO1_TO_ENV,
    LFO1_SHAPE,
    LFO2_RATE,
    LFO2_TO_CUTOFF,
    LFO2_TO_RESONANCE,
    LFO2_SHAPE,
    AMP_ATTACK,
    AMP_DECAY,
    AMP_SUSTAIN,
    AMP_RELEASE,
    MODE_FLAGS,
    NOTE,
    VELOCITY,
    LENGTH,
    COMMAND1,
    ARGUMENT1,
    COMMAND2,
    ARGUMENT2
};

// Its range ends at FULL, and Tick also requires vn_dsp::isNote, so values in range that aren't
// notes are skipped.
CMachineParameter const paraNote = {pt_note, "Note", "Note to play", 0, FULL, NOTE_NO, 0, 0};
CMachineParameter const paraVelocity = {pt_byte,   "Velocity", "Velocity of the notes", 0, FULL, 255,
                                        MPF_STATE, 224};
// 40 eighths is 5 ticks by default; 0 holds the note until a note-off or the track's next note.
CMachineParameter const paraLength = {
    pt_byte, "Length", "Note length in eighths of a tick (0 held)", 0, FULL, 255, MPF_STATE, 40};
CMachineParameter const paraCommand1 = {
    pt_byte, "Command 1", "Command (1/2 slide, C velocity, F cutoff)", 0, 255, 255, 0, 0};
// The no-value is 0, so an empty argument reads as 0.
CMachineParameter const paraArgument1 = {pt_word, "Argument 1", "Command argument", 0, 65535, 0, 0, 0};
CMachineParameter const paraCommand2 = {
    pt_byte, "Command 2", "Command (1/2 slide, C velocity, F cutoff)", 0, 255, 255, 0, 0};
CMachineParameter const paraArgument2 = {pt_word, "Argument 2", "Command argument", 0, 65535, 0, 0, 0};

// Filled by parameterTable's constructor with the 38 globals followed by the 7 track records.
CMachineParameter const* pParameters[GLOBALS + 7] = {};

CMachineAttribute const attrMidiChannel = {"MIDI Channel", 0, 16, 0};
CMachineAttribute const attrMidiVelocity = {"MIDI Use Velocity", 0, 1, 1};
CMachineAttribute const attrHighQuality = {"High quality", 0, 1, 1};
CMachineAttribute const attrCrispness = {"Crispness factor", 0, 300, 100};
// Divided by 10: the default 50 lets each voice drift by up to ±5 cents.
CMachineAttribute const attrTheviderness = {"Theviderness factor", 0, 300, 50};
CMachineAttribute const attrTuning = {"Global tuning (cents)", -100, 100, 0};
CMachineAttribute const attrFadeout = {"Fadeout vchannels", 0, 1, 1};
CMachineAttribute const* pAttributes[] = {&attrMidiChannel, &attrMidiVelocity, &attrHighQuality,
                                          &attrCrispness,   &attrTheviderness, &attrTuning,
                                          &attrFadeout};

// The table of parameter records, globals first.
struct ParameterTable {
    // This runs during static initialization; pGlobal and the track records are defined earlier in
    // this file, so they are set before their addresses are stored.
    ParameterTable() {
        for (int i = 0; i < GLOBALS; ++i)
            pParameters[i] = &pGlobal[i];
        const CMachineParameter* tracks[] = {&paraNote,      &paraVelocity, &paraLength,   &paraCommand1,
                                             &paraArgument1, &paraCommand2, &paraArgument2};
        for (int i = 0; i < 7; ++i)
            pParameters[GLOBALS + i] = tracks[i];
    }
};
[[maybe_unused]] ParameterTable const parameterTable;

// A fraction of full scale: unit(60) is 0.25. A different full is passed for ranges that don't end
// at 240, such as 239 or 254.
double unit(int value, int full = FULL) {
    return static_cast<double>(value) / full;
}

// -1..1 around the middle of 0..240.
double bipolar(int value) {
    // bipolar(0) = −1, bipolar(120) = 0, bipolar(180) = 0.5 and bipolar(240) = 1.
    return (value - FULL / 2) / static_cast<double>(FULL / 2);
}

double lfoRate(int value) {
    // value/254 goes to vn_dsp::exponentialScale between 0.05 and 20 Hz.
    return vn_dsp::exponentialScale(unit(value, 254), 0.05, 20.0);
}

// Envelope times: a square law from 1 ms to 6 s.
double envelopeSeconds(int value) {
    const double x = unit(value);
    // 0 gives 1 ms, 120 gives 0.001 + 6 × 0.25 = 1.501 s, and 240 gives 6.001 s.
    return 0.001 + 6.0 * x * x;
}

double cutoffFrequency(int value) {
    // value/240 goes through vn_dsp::exponentialScale between 60 and 16000 Hz.
    return vn_dsp::exponentialScale(unit(value), 60.0, 16000.0);
}

// Loudness of a velocity: the square root, from a fifth up to full.
float velocityGain(float velocity) {
    // Velocity 0 gives 0.2, 0.25 gives 0.2 + 0.8 × 0.5 = 0.6, and 1 gives 1; values outside 0..1
    // are clamped first.
    return 0.2f + 0.8f * std::sqrt(std::clamp(velocity, 0.0f, 1.0f));
}

// An oscillator's wave value: its shape and how many octaves up.
struct WaveChoice {
    vn_dsp::Waveform shape;
    int octaves;
};

WaveChoice waveChoice(int value) {
    static constexpr vn_dsp::Waveform SHAPES[4] = {vn_dsp::Waveform::saw, vn_dsp::Waveform::triangle,
                                                   vn_dsp::Waveform::sine, vn_dsp::Waveform::pulse};
    // The shape is value % 4 and the octaves value / 4: 3 is a pulse at the written pitch, and 22
    // is a sine five octaves up.
    const int held = std::clamp(value, 0, 22);
    return {SHAPES[held % 4], held / 4};
}

// A low-frequency oscillator: -1..1.
class Lfo {
public:
    void reset() { phase_ = 0.0; }
    // Each call advances the phase by rate × frames / sampleRate of a cycle: 256 frames at 2 Hz
    // and 44100 Hz move it by about 0.0116, and the output holds for that whole block.
    float next(int shape, double rate, double sampleRate, int frames) {
        phase_ += rate * frames / sampleRate;
        if (phase_ >= 1.0) {
            // floor removes several whole cycles if one call covers them; each wrap also draws a
            // new random value, which is held for the next cycle.
            phase_ -= std::floor(phase_);
            // A linear congruential step: the top 24 of the 32 bits divided by 2^23 give 0..2, and
            // subtracting 1 gives −1..1.
            random_ = static_cast<float>((seed_ = seed_ * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
        }
        // The shape is clamped to 0..16 and taken mod 5, so 5 is sine again and 16 is triangle.
        switch (std::clamp(shape, 0, 16) % 5) {
        case 0:
            return static_cast<float>(std::sin(2.0 * vn_dsp::PI * phase_));
        case 1:
            return static_cast<float>(phase_ < 0.5 ? 4.0 * phase_ - 1.0 : 3.0 - 4.0 * phase_);
        case 2:
            return static_cast<float>(2.0 * phase_ - 1.0);
        case 3:
            return phase_ < 0.5 ? 1.0f : -1.0f;
        default:
            return random_;
        }
    }

private:
    double phase_ = 0.0;
    float random_ = 0.0f;
    unsigned seed_ = 22222u;
};

// What the globals and attributes set, for every voice.
struct Settings {
    // Indexed by Global; each entry starts at its record's default and is overwritten by
    // takeGlobals.
    int values[GLOBALS] = {};
    double tuningCents = 0.0;
    bool highQuality = true;
    float crispness = 1.0f;    // drive into the filter types with drive
    float theviderness = 0.5f; // slow pitch drift of each voice, in cents
    bool fadeout = true;

    Settings() {
        for (int i = 0; i < GLOBALS; ++i)
            values[i] = pGlobal[i].DefValue;
    }
    int operator[](int index) const { return values[index]; }
};

// One note with its own oscillators, filters and envelopes. The settings and the shared LFO values
// are passed in on each render, while pitch, glide, bend, cutoff offset, velocity and length
// belong to the note.
class Voice {
public:
    void setRate(double rate) {
        rate_ = rate;
        // The drive stage's high-pass, which removes the DC offset, depends on the rate too.
        driveDc_.setCutoff(DC_CUTOFF, rate);
        amp_.setRate(rate);
        filterEnvelope_.setRate(rate);
    }

    // Each voice drifts at its own slow rate (Hz), from its own phase.
    void setDrift(double rate, double phase) {
        driftRate_ = rate;
        driftPhase_ = phase;
    }

    // Called on each note and, from Tick, on every voice each tick, so envelope edits reach notes
    // that are already sounding.
    void setEnvelopes(const Settings& s) {
        amp_.setAttack(envelopeSeconds(s[AMP_ATTACK]));
        amp_.setDecay(envelopeSeconds(s[AMP_DECAY]));
        amp_.setSustain(unit(s[AMP_SUSTAIN]));
        // With Fadeout vchannels off, a released note dies in 2 ms instead of taking the Release
        // setting.
        amp_.setRelease(s.fadeout ? envelopeSeconds(s[AMP_RELEASE]) : 0.002);
        filterEnvelope_.setAttack(envelopeSeconds(s[ATTACK]));
        filterEnvelope_.setDecay(envelopeSeconds(s[DECAY]));
        filterEnvelope_.setSustain(unit(s[SUSTAIN]));
        filterEnvelope_.setRelease(envelopeSeconds(s[RELEASE]));
    }

    void noteOn(int note, int velocity, const Settings& s, bool glide) {
        targetPitch_ = vn_dsp::noteSemitones(note);
        // A GLIDE of 0 turns gliding off; otherwise value/240 runs from 5 ms to 2 s through
        // vn_dsp::exponentialScale.
        const double glideSeconds =
            s[GLIDE] == 0 ? 0.0 : vn_dsp::exponentialScale(unit(s[GLIDE]), 0.005, 2.0);
        // The pitch starts from the previous one only when a glide is asked for, its time isn't
        // zero and the voice still sounds; otherwise it jumps.
        if (!glide || glideSeconds == 0.0 || !amp_.active())
            pitch_ = targetPitch_;
        // The step is per frame: a glide of 12 over 0.1 s at 44100 Hz moves 12 / 4410, about
        // 0.0027, per frame. The max keeps the divisor at least 1.
        glideStep_ = (targetPitch_ - pitch_) / std::max(glideSeconds * rate_, 1.0);
        // Slides and cutoff commands from the previous note don't carry over.
        bend_ = 0.0;
        cutoffOffset_ = 0.0;
        velocity_ = static_cast<float>(std::clamp(velocity, 0, FULL)) / FULL;
        // Only a silent voice restarts its oscillators and filters; cutoffNow_ = −1 makes the
        // first control update jump straight to the target cutoff rather than ease from an old
        // value.
        if (!amp_.active()) {
            osc1_.reset();
            osc2_.reset(0.25);
            sub_.reset();
            low_.reset();
            second_.reset();
            driveDc_.reset();
            cutoffNow_ = -1.0;
        }
        // Only the voice's own two pulse-width LFOs are restarted here.
        if (s[MODE_FLAGS] & MODE_LFO_RETRIGGER) {
            pwm1_.reset();
            pwm2_.reset();
        }
        setEnvelopes(s);
        amp_.noteOn();
        filterEnvelope_.noteOn();
        // Any length is cleared here; Tick calls setLength after startNote when the track has one.
        framesLeft_ = 0;
    }

    // The note ends after frames frames (0 holds it).
    void setLength(int frames) { framesLeft_ = frames; }
    // Clearing framesLeft_ keeps render's countdown from calling noteOff again.
    void noteOff() {
        amp_.noteOff();
        filterEnvelope_.noteOff();
        framesLeft_ = 0;
    }
    // Cuts the envelopes at once; the oscillator phases are left as they are.
    void reset() {
        amp_.reset();
        filterEnvelope_.reset();
        low_.reset();
        second_.reset();
        driveDc_.reset();
    }
    // Successive slide commands add up here.
    void bend(double semitones) { bend_ += semitones; }
    void setVelocity(int velocity) { velocity_ = static_cast<float>(std::clamp(velocity, 0, FULL)) / FULL; }
    void setCutoffOffset(double semitones) { cutoffOffset_ = semitones; }

    bool active() const { return amp_.active(); }
    // startNote prefers a releasing voice when it has to take one that still sounds.
    bool releasing() const { return amp_.stage() == vn_dsp::Envelope::Stage::release; }
    float level() const { return amp_.level(); }

    // Adds n frames of the voice to out; lfo1 and lfo2 are this block's values.
    void render(const Settings& s, float lfo1, float lfo2, float* out, int n) {
        const WaveChoice wave1 = waveChoice(s[OSC1_WAVE]);
        const WaveChoice wave2 = waveChoice(s[OSC2_WAVE]);
        const int subValue = std::clamp(s[SUB_WAVE], 0, 20);
        static constexpr vn_dsp::Waveform SUB_SHAPES[4] = {vn_dsp::Waveform::saw, vn_dsp::Waveform::triangle,
                                                           vn_dsp::Waveform::sine, vn_dsp::Waveform::square};
        const vn_dsp::Waveform subShape = SUB_SHAPES[subValue % 4];
        const int subOctaves = 1 + (subValue / 4) % 2;
        // Pulse widths: offset plus the oscillator's own LFO.
        const float pwm1 = pwm1_.next(0, lfoRate(s[PWM_RATE1]), rate_, n);
        const float pwm2 = pwm2_.next(0, lfoRate(s[PWM_RATE2]), rate_, n);
        // A PW Offset of 180 gives 0.05 + 0.9 × 0.75 = 0.725, and a depth of 100 out of 239 swings
        // that by 0.45 × 0.418, about ±0.19.
        const double width1 = 0.05 + 0.9 * unit(s[PW_OFFSET1]) + 0.45 * unit(s[PWM_DEPTH1], 239) * pwm1;
        const double width2 = 0.05 + 0.9 * unit(s[PW_OFFSET2]) + 0.45 * unit(s[PWM_DEPTH2], 239) * pwm2;
        const float mix = static_cast<float>(unit(s[OSC_MIX]));
        const float subLevel = static_cast<float>(unit(s[SUB_VOLUME])) * 0.5f;
        // The drift in cents is read once per block, from the phase before it advances.
        const double drift = std::sin(driftPhase_) * s.theviderness;
        driftPhase_ += 2.0 * vn_dsp::PI * driftRate_ * n / rate_;
        // A single subtraction keeps the phase below 2π as long as one block advances it by less
        // than a full turn.
        driftPhase_ -= driftPhase_ > 2.0 * vn_dsp::PI ? 2.0 * vn_dsp::PI : 0.0;
        // The filter: its kind, poles and drive.
        const int type = std::clamp(s[FILTER_TYPE], 0, 16);
        // Types 0..16: pairs of values share a kind, odd values add the second stage, and from 8
        // on the input is driven. For example, 9 is a driven 24 dB low-pass, and 16 wraps back to
        // a driven 12 dB low-pass.
        const int kind = (type / 2) % 4; // low, high, band, notch
        const bool fourPole = type % 2 == 1;
        const bool drive = type >= 8;
        // A MOD_SHAPE of 120 gives the exponent 1, 240 gives 4 and 0 gives 0.25.
        const double shape = std::exp2((s[MOD_SHAPE] - FULL / 2) / 60.0);
        // The default EnvMod of 200 gives (80/120) × 6 = 4 octaves at full envelope; LFO 1 can
        // scale that depth by up to ±100%.
        const double envDepth = bipolar(s[ENV_MOD]) * 6.0 * (1.0 + bipolar(s[LFO1_TO_ENV]) * lfo1);
        // Only with flag 4: velocity 1 opens the cutoff by 1.5 octaves and velocity 0 closes it by
        // 1.5.
        const double velocityOpen = (s[MODE_FLAGS] & MODE_VELOCITY_FILTER) ? 3.0 * (velocity_ - 0.5) : 0.0;
        // Octaves relative to pitch 48: at a KTrack of 240 the cutoff follows the pitch one to
        // one, and the default 180 gives 0.75 octave per octave.
        const double keyTrack = unit(s[KEY_TRACK]) * (pitch_ - 48.0) / 12.0;
        // Each LFO moves the cutoff by up to ±2 octaves at the ends of its depth range.
        const double lfoOctaves =
            bipolar(s[LFO1_TO_CUTOFF]) * 2.0 * lfo1 + bipolar(s[LFO2_TO_CUTOFF]) * 2.0 * lfo2;
        // LFO 2 moves the resonance by up to ±0.5 before the clamp, and the 0.95 keeps the top
        // below 1.
        const double resonance =
            std::clamp(unit(s[RESONANCE]) + bipolar(s[LFO2_TO_RESONANCE]) * 0.5 * lfo2, 0.0, 1.0) * 0.95;
        // The share of the remaining distance the cutoff covers per control update, from a time
        // constant of 1 ms to 0.5 s; an INERTIA of 0 gives 1, so the cutoff jumps.
        const double inertia =
            s[INERTIA] == 0
                ? 1.0
                : 1.0 - std::exp(-CONTROL_FRAMES /
                                 (vn_dsp::exponentialScale(unit(s[INERTIA]), 0.001, 0.5) * rate_));
        // High quality updates the frequencies and filters on every frame, and otherwise every
        // CONTROL_FRAMES.
        const int control = s.highQuality ? 1 : CONTROL_FRAMES;
        const float gain = VOICE_LEVEL * velocityGain(velocity_);
        for (int i = 0; i < n; ++i) {
            // The pitch glides on every frame, but a new pitch reaches the oscillators only at the
            // next control update.
            vn_dsp::glide(pitch_, glideStep_, targetPitch_);
            const float envelope = filterEnvelope_.next();
            // The update comes on the frame where the counter is at 0, which is then reloaded with
            // control − 1; the counter carries across blocks.
            if (controlCount_-- <= 0) {
                controlCount_ = control - 1;
                // Tuning and drift are in cents, hence the division by 100.
                const double semitones = pitch_ + bend_ + (s.tuningCents + drift) / 100.0;
                const double frequency = vn_dsp::semitoneFrequency(semitones);
                osc1_.setFrequency(frequency * std::exp2(wave1.octaves), rate_);
                // Transpose is centred on 48, and detune adds up to half a semitone at 240.
                osc2_.setFrequency(
                    vn_dsp::semitoneFrequency(semitones + s[TRANSPOSE] - 48 + unit(s[DETUNE]) * 0.5) *
                        std::exp2(wave2.octaves),
                    rate_);
                // A subOctaves of 1 halves the frequency, and 2 quarters it.
                sub_.setFrequency(frequency / (1 << subOctaves), rate_);
                const double curved = std::pow(std::max(envelope, 0.0f), shape);
                const double target =
                    cutoffFrequency(s[CUTOFF]) * std::exp2(envDepth * curved + keyTrack + lfoOctaves +
                                                           velocityOpen + cutoffOffset_ / 12.0);
                // Exponential smoothing toward the target; a negative cutoffNow_ marks a fresh
                // note and snaps to the target.
                cutoffNow_ = cutoffNow_ < 0.0 ? target : cutoffNow_ + (target - cutoffNow_) * inertia;
                low_.set(cutoffNow_, resonance, rate_);
                // second_ is processed only when fourPole is set, and it then gets zero resonance,
                // so only the first stage resonates.
                second_.set(cutoffNow_, fourPole ? 0.0 : resonance, rate_);
            }
            // An OSC Mix of 0 gives only oscillator 1 and 240 only oscillator 2; the sub is added
            // on top at up to half level.
            float source = osc1_.next(wave1.shape, width1) * (1.0f - mix) +
                           osc2_.next(wave2.shape, width2) * mix + sub_.next(subShape) * subLevel;
            // The drive bends the halves of an uneven wave unequally; the
            // offset that makes is taken off again.
            if (drive)
                source = driveDc_.highPass(vn_dsp::fastTanh(source * (1.0f + s.crispness * 2.0f)));
            // Both stages give the same kind of output, and notch is low plus high.
            float filtered = pick(low_.process(source), kind);
            if (fourPole)
                filtered = pick(second_.process(filtered), kind);
            // This adds into out, which Work has cleared, so every active voice is summed.
            out[i] += filtered * amp_.next() * gain;
            // The length counts down per frame, so a note can end in the middle of a block.
            if (framesLeft_ > 0 && --framesLeft_ == 0)
                noteOff();
        }
    }

private:
    static float pick(const vn_dsp::StateVariableFilter::Outputs& o, int kind) {
        switch (kind) {
        case 1:
            return o.high;
        case 2:
            return o.band;
        case 3:
            return o.low + o.high;
        default:
            return o.low;
        }
    }

    double rate_ = 44100.0;
    double pitch_ = 48.0;
    double targetPitch_ = 48.0;
    double glideStep_ = 0.0;
    double bend_ = 0.0;
    double cutoffOffset_ = 0.0;
    // Stays −1 until the first control update after a fresh note.
    double cutoffNow_ = -1.0;
    double driftPhase_ = 0.0;
    // Overwritten by setDrift in mi's constructor.
    double driftRate_ = 0.3;
    float velocity_ = 1.0f;
    int controlCount_ = 0;
    int framesLeft_ = 0;
    vn_dsp::Oscillator osc1_;
    vn_dsp::Oscillator osc2_;
    vn_dsp::Oscillator sub_;
    Lfo pwm1_;
    Lfo pwm2_;
    vn_dsp::StateVariableFilter low_;
    vn_dsp::StateVariableFilter second_;
    vn_dsp::OnePole driveDc_;
    vn_dsp::Envelope amp_;
    vn_dsp::Envelope filterEnvelope_;
};

} // namespace

CMachineInfo const MacInfo = {MT_GENERATOR,   MI_VERSION, 0,           1,       MAX_TRACKS,
                              GLOBALS,        7,          pParameters, 7,       pAttributes,
                              "FSM Infector", "Infector", "Vantle",    nullptr, nullptr};

class mi : public CMachineInterface {
public:
    // A trackVoice of −1 means the track has no voice. Each voice gets its own drift rate, 0.2 Hz
    // plus 0.03 per index, and its own starting phase, so no two voices drift alike.
    mi() {
        GlobalVals = &gval;
        TrackVals = tval;
        AttrVals = reinterpret_cast<int*>(&aval);
        for (int& voice : trackVoice)
            voice = -1;
        for (int& velocity : trackVelocity)
            velocity = paraVelocity.DefValue;
        for (int& length : trackLength)
            length = paraLength.DefValue;
        for (int v = 0; v < MAX_VOICES; ++v)
            voices[v].setDrift(0.2 + 0.03 * v, 0.7 * v);
    }

    // The order is: rates on every voice, then the globals, then the attributes.
    void Init(CMachineDataInput* const) override {
        rate = vn_gear::sampleRate(pMasterInfo);
        for (Voice& voice : voices)
            voice.setRate(rate);
        takeGlobals();
        AttributesChanged();
    }

    void AttributesChanged() override {
        auto held = [](int value, const CMachineAttribute& a) {
            return std::clamp(value, a.MinValue, a.MaxValue);
        };
        // Attributes are clamped to their ranges before use; MidiNote reads the MIDI channel and
        // velocity itself.
        settings.highQuality = held(aval.highQuality, attrHighQuality) != 0;
        settings.crispness = static_cast<float>(held(aval.crispness, attrCrispness)) / 100.0f;
        settings.theviderness = static_cast<float>(held(aval.theviderness, attrTheviderness)) / 10.0f;
        settings.tuningCents = held(aval.tuning, attrTuning);
        settings.fadeout = held(aval.fadeout, attrFadeout) != 0;
    }

    void SetNumTracks(int const n) override {
        const int count = std::clamp(n, 0, MAX_TRACKS);
        // Voices of removed tracks are released, not cut.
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
        // Globals are applied before the rows, so a note in this tick uses the new settings.
        takeGlobals();
        for (Voice& voice : voices)
            voice.setEnvelopes(settings);
        const int tickFrames = vn_gear::samplesPerTick(pMasterInfo);
        for (int t = 0; t < numTracks; ++t) {
            const tvals& values = tval[t];
            // Velocity and length are kept per track and reused by later notes that don't give
            // them.
            if (values.velocity != paraVelocity.NoValue)
                trackVelocity[t] = std::min<int>(values.velocity, FULL);
            if (values.length != paraLength.NoValue)
                trackLength[t] = std::min<int>(values.length, FULL);
            if (values.note == NOTE_OFF) {
                if (trackVoice[t] >= 0)
                    voices[trackVoice[t]].noteOff();
            } else if (values.note != NOTE_NO && values.note <= FULL && vn_dsp::isNote(values.note)) {
                startNote(t, values.note, trackVelocity[t]);
                // The length is in eighths of a tick: at 5512 frames per tick, a length of 40 is
                // 5512 × 40 / 8 = 27560 frames, and never less than 1 frame.
                if (trackLength[t] > 0)
                    voices[trackVoice[t]].setLength(std::max(tickFrames * trackLength[t] / 8, 1));
            }
            // Commands come after the note, whose noteOn clears bend and cutoff offset, so a
            // command in the same row applies to the new note.
            command(t, values.command1, values.argument1);
            command(t, values.command2, values.argument2);
        }
    }

    void MidiNote(int const channel, int const value, int const velocity) override {
        const int wanted = std::clamp(aval.midiChannel, attrMidiChannel.MinValue, attrMidiChannel.MaxValue);
        // Only MIDI notes 0..119 are taken.
        if ((wanted != 0 && channel != wanted - 1) || value < 0 || value > 119)
            return;
        // Octaves of 16 slots with a 1-based semitone: MIDI note 60 becomes 5 × 16 + 0 + 1 = 81.
        const int note = (value / 12) * 16 + value % 12 + 1;
        // Velocity 127 maps to 240 and 64 to 120; with MIDI Use Velocity off, the Velocity
        // parameter's default of 224 is used.
        const int loud = aval.midiVelocity != 0 ? velocity * FULL / 127 : paraVelocity.DefValue;
        // MIDI notes always go to track 0, and a velocity of 0 releases that track's voice.
        if (velocity == 0) {
            if (trackVoice[0] >= 0)
                voices[trackVoice[0]].noteOff();
        } else {
            startNote(0, note, loud);
        }
    }

    bool Work(float* psamples, int numsamples, int const) override {
        std::fill(psamples, psamples + numsamples, 0.0f);
        // The shared LFOs advance once per block, so their values hold through it.
        const float lfo1 = lfo1_.next(settings[LFO1_SHAPE], lfoRate(settings[LFO1_RATE]), rate, numsamples);
        const float lfo2 = lfo2_.next(settings[LFO2_SHAPE], lfoRate(settings[LFO2_RATE]), rate, numsamples);
        bool playing = false;
        for (Voice& voice : voices) {
            if (voice.active()) {
                voice.render(settings, lfo1, lfo2, psamples, numsamples);
                playing = true;
            }
        }
        if (!playing)
            return false;
        // The sum of all voices is limited per sample, after mixing.
        for (int i = 0; i < numsamples; ++i)
            psamples[i] = vn_dsp::softLimit(psamples[i]);
        return vn_dsp::endBlock(psamples, numsamples, [this] {
            for (Voice& voice : voices)
                voice.reset();
        });
    }

    void Stop() override {
        for (Voice& voice : voices)
            voice.noteOff();
    }

    char const* DescribeValue(int const param, int const value) override {
        static constexpr const char* SHAPE_NAMES[4] = {"Saw", "Triangle", "Sine", "Pulse"};
        static constexpr const char* FILTER_NAMES[4] = {"Low", "High", "Band", "Notch"};
        static constexpr const char* LFO_NAMES[5] = {"Sine", "Triangle", "Saw", "Square", "Random"};
        switch (param) {
        case OSC1_WAVE:
        case OSC2_WAVE:
            // This decodes the value the same way waveChoice does.
            return describe("%s +%d oct", SHAPE_NAMES[std::clamp(value, 0, 22) % 4],
                            std::clamp(value, 0, 22) / 4);
        case PWM_RATE1:
        case PWM_RATE2:
        case LFO1_RATE:
        case LFO2_RATE:
            return describe("%.2f Hz", lfoRate(value));
        case TRANSPOSE:
            return describe("%+d", value - 48);
        // This decodes the value the same way render does: the kind from value/2, 24 dB for odd
        // values, and drive from 8 on.
        case FILTER_TYPE:
            return describe("%s %d dB%s", FILTER_NAMES[(std::clamp(value, 0, 16) / 2) % 4],
                            value % 2 ? 24 : 12, value >= 8 ? " drive" : "");
        case CUTOFF:
            return describe("%.0f Hz", cutoffFrequency(value));
        case ATTACK:
        case DECAY:
        case RELEASE:
        case AMP_ATTACK:
        case AMP_DECAY:
        case AMP_RELEASE:
            return describe("%.0f ms", envelopeSeconds(value) * 1000.0);
        case LFO1_SHAPE:
        case LFO2_SHAPE:
            return LFO_NAMES[std::clamp(value, 0, 16) % 5];
        case NOTE:
            if (value == NOTE_NO)
                return "none";
            return vn_dsp::isNote(value) || value == NOTE_OFF ? vn_dsp::noteName(value, noteText)
                                                              : describe("%d", value);
        case LENGTH:
            return value == 0 ? "held" : describe("%.2f ticks", value / 8.0);
        // TRANSPOSE + 1 is DETUNE: 240 shows 50 cents, the half semitone render adds.
        case TRANSPOSE + 1: // detune
            return describe("%.0f cents", unit(value) * 50.0);
        case ENV_MOD:
        case LFO1_TO_CUTOFF:
        case LFO1_TO_ENV:
        case LFO2_TO_CUTOFF:
        case LFO2_TO_RESONANCE:
            // Centred at 120: 0 shows −100% and 240 shows +100%.
            return describe("%+d%%", (value - FULL / 2) * 100 / (FULL / 2));
        case MODE_FLAGS:
            return describe("%s%s%s", value & MODE_MONO ? "mono " : "poly ",
                            value & MODE_LFO_RETRIGGER ? "retrig " : "",
                            value & MODE_VELOCITY_FILTER ? "vel>filter" : "");
        case COMMAND1:
        case COMMAND2:
        case ARGUMENT1:
        case ARGUMENT2:
            return describe("%04X", value);
        case VELOCITY:
            return describe("%d", value);
        default:
            // Other globals show as a share of their maximum: an OSC Mix of 60 shows 25%, and a PW
            // Offset of 180 shows 75%.
            return describe("%d%%",
                            value * 100 / (param < GLOBALS ? std::max(pGlobal[param].MaxValue, 1) : FULL));
        }
    }

private:
    void takeGlobals() {
        // Reads gvals as bytes, which relies on its packing matching pGlobal one for one.
        const auto* bytes = reinterpret_cast<const byte*>(&gval);
        for (int i = 0; i < GLOBALS; ++i)
            if (bytes[i] != pGlobal[i].NoValue)
                settings.values[i] = std::clamp<int>(bytes[i], pGlobal[i].MinValue, pGlobal[i].MaxValue);
    }

    void command(int t, int number, int argument) {
        // Both command columns use 255 as their no-value, and a track with no voice ignores
        // commands.
        if (number == paraCommand1.NoValue || trackVoice[t] < 0)
            return;
        Voice& voice = voices[trackVoice[t]];
        switch (number) {
        case COMMAND_SLIDE_UP:
            voice.bend(argument / 256.0);
            break;
        case COMMAND_SLIDE_DOWN:
            voice.bend(-argument / 256.0);
            break;
        case COMMAND_SET_VELOCITY:
            voice.setVelocity(argument);
            break;
        case COMMAND_CUTOFF:
            voice.setCutoffOffset((argument - 0x8000) / 256.0);
            break;
        default:
            break;
        }
    }

    // A new note on track t: in mono mode voice 0 takes every note and glides;
    // otherwise the track's sounding voice is released and a free voice (or else
    // the quietest, oldest one) takes the note.
    void startNote(int t, int note, int velocity) {
        // In mono mode voice 0 takes every note from every track, and glides from its last pitch
        // if it still sounds.
        if (settings[MODE_FLAGS] & MODE_MONO) {
            voices[0].noteOn(note, velocity, settings, true);
            trackVoice[t] = 0;
            return;
        }
        // The track's previous note goes into its release and keeps its voice until another note
        // takes it.
        if (trackVoice[t] >= 0)
            voices[trackVoice[t]].noteOff();
        int chosen = -1;
        // The first inactive voice is taken, lowest index first.
        for (int v = 0; v < MAX_VOICES && chosen < 0; ++v)
            if (!voices[v].active())
                chosen = v;
        if (chosen < 0) {
            chosen = 0;
            // When stealing, a releasing voice beats a held one, and between two in the same state
            // the quieter one wins; ties keep the lower index.
            for (int v = 1; v < MAX_VOICES; ++v) {
                const Voice& candidate = voices[v];
                const Voice& best = voices[chosen];
                if (candidate.releasing() != best.releasing() ? candidate.releasing()
                                                              : candidate.level() < best.level())
                    chosen = v;
            }
        }
        // The chosen voice is unlinked from whichever track held it, so that track's later
        // note-offs and commands don't reach the new note.
        for (int& voice : trackVoice)
            if (voice == chosen)
                voice = -1;
        voices[chosen].noteOn(note, velocity, settings, false);
        trackVoice[t] = chosen;
    }

    gvals gval{};
    tvals tval[MAX_TRACKS] = {};
    avals aval{attrMidiChannel.DefValue, attrMidiVelocity.DefValue, attrHighQuality.DefValue,
               attrCrispness.DefValue,   attrTheviderness.DefValue, attrTuning.DefValue,
               attrFadeout.DefValue};
    Settings settings;
    Voice voices[MAX_VOICES];
    Lfo lfo1_;
    Lfo lfo2_;
    // The voice index per track, or −1 for none; the constructor sets every entry to −1.
    int trackVoice[MAX_TRACKS];
    int trackVelocity[MAX_TRACKS];
    int trackLength[MAX_TRACKS];
    int numTracks = 0;
    int rate = 44100;
    vn_gear::Description describe;
    char noteText[8] = {};
};

DLL_EXPORTS

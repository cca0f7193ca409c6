// Jeskola Tracker: a sampler that plays the song's waves, one voice per track,
// with the effects of the XM tracker format. A tick of the song is a tracker row;
// the "Subdivide" global splits it into the steps at which slides, vibrato and
// the other continuous effects move (XM's ticks per row).
//
// The parameter layout is the one songs of its name store. Track values as the
// XM and PSPkick importers write them: note (0 none, 255 off), wave number,
// volume (0x80 is full volume, 0 dB; 0 silent, up to 0xFE about +6 dB), effect 1..F with
// XM's meanings of those numbers (F, XM's speed, is the arpeggio here: 0 means
// no effect) and the effect's data. The attributes set the time of gain
// changes, the interpolation between a wave's frames and how long a released
// note takes to fade.
// The waves are looked up through the host's callbacks at every work call (the
// level nearest to the note), so a wave that changes or disappears while it
// plays is never read beyond its end.
#include "MachineInterface.h"
#include "vn_gear_machine.h"

#include <climits>

namespace {

constexpr int MAX_TRACKS = 16;
constexpr int FULL_VOLUME = 0x80;
constexpr int MAX_VOLUME = 0xFE;
constexpr int NO_VOLUME = 255;
constexpr int NO_EFFECT = 0;
constexpr int LAST_EFFECT = 0xF;
constexpr float GAIN_END = 1e-4f;
// A voice at full volume plays its wave at 3/8 (-8.5 dB) in each channel: the
// level at which module players mix a channel at full volume, so that the many
// voices of a module (one tracker machine each) add up below full scale. The
// master's centred connection halves it again.
constexpr float VOICE_LEVEL = 0.375f;

enum Effect {
    ARPEGGIO = 0xF,
    PORTA_UP = 0x1,
    PORTA_DOWN = 0x2,
    TONE_PORTA = 0x3,
    VIBRATO = 0x4,
    TONE_PORTA_SLIDE = 0x5,
    VIBRATO_SLIDE = 0x6,
    SET_PANNING = 0x8,
    SAMPLE_OFFSET = 0x9,
    VOLUME_SLIDE = 0xA,
    SET_VOLUME = 0xC,
    EXTENDED = 0xE,
};

// Sub-commands of the extended effect (Exy: x).
enum Extended {
    FINE_PORTA_UP = 0x1,
    FINE_PORTA_DOWN = 0x2,
    RETRIGGER = 0x9,
    FINE_VOLUME_UP = 0xA,
    FINE_VOLUME_DOWN = 0xB,
    NOTE_CUT = 0xC,
    NOTE_DELAY = 0xD,
};

#pragma pack(push, 1)
struct gvals {
    byte subdivide;
};
struct tvals {
    byte note;
    byte wave;
    byte volume;
    byte effect;
    byte argument;
};
#pragma pack(pop)
// The attributes: ints in their natural alignment.
struct avals {
    int rampTime;
    int interpolation;
    int envelopeLength;
};

enum Parameter { SUBDIVIDE, NOTE, WAVE, VOLUME, EFFECT, ARGUMENT };

CMachineParameter const paraSubdivide = {pt_byte,   "Subdiv", "Effect steps per tick (XM speed)", 1, 15, 0,
                                         MPF_STATE, 6};
CMachineParameter const paraNote = {pt_note,  "Note",  "Note to play",   NOTE_MIN,
                                    NOTE_MAX, NOTE_NO, MPF_TICK_ON_EDIT, 0};
CMachineParameter const paraWave = {pt_byte,  "Wave",  "Wave to play", WAVE_MIN,
                                    WAVE_MAX, WAVE_NO, MPF_WAVE,       0};
CMachineParameter const paraVolume = {
    pt_byte, "Volume", "Volume (0x80 = 0 dB, 0xFE = +6 dB)", 0, MAX_VOLUME, NO_VOLUME, 0, FULL_VOLUME};
CMachineParameter const paraEffect = {
    pt_byte, "Effect", "Effect (XM's 1..E; F arpeggio)", 1, LAST_EFFECT, NO_EFFECT, 0, 0};
CMachineParameter const paraArgument = {pt_byte, "Effect Data", "Effect data", 0, 255, -1, 0, 0};

CMachineParameter const* pParameters[] = {&paraSubdivide, &paraNote,   &paraWave,
                                          &paraVolume,    &paraEffect, &paraArgument};

CMachineAttribute const attrRampTime = {"Ramp Time (ms)", 0, 100, 1};
CMachineAttribute const attrInterpolation = {"Interpolation", 0, 1, 1};
CMachineAttribute const attrEnvelopeLength = {"Envelope Length", 1, 10000, 500};
CMachineAttribute const* pAttributes[] = {&attrRampTime, &attrInterpolation, &attrEnvelopeLength};

// What the attributes set, for every voice.
struct Settings {
    float ramp = 1.0f; // share of the way to a new gain each frame
    bool interpolate = true;
    int releaseFrames = 22050;
};

// Gain of a volume value: 0..0x80 linear to 0 dB, 0x80..0xFE linear to 2 (+6 dB).
float volumeGain(int volume) {
    const int held = std::clamp(volume, 0, MAX_VOLUME);
    if (held <= FULL_VOLUME)
        return static_cast<float>(held) / FULL_VOLUME;
    return 1.0f + static_cast<float>(held - FULL_VOLUME) / (MAX_VOLUME - FULL_VOLUME);
}

const char* effectName(int effect) {
    switch (effect) {
    case ARPEGGIO:
        return "Arpeggio";
    case PORTA_UP:
        return "Porta up";
    case PORTA_DOWN:
        return "Porta down";
    case TONE_PORTA:
        return "Tone porta";
    case VIBRATO:
        return "Vibrato";
    case TONE_PORTA_SLIDE:
        return "Tone porta + vol slide";
    case VIBRATO_SLIDE:
        return "Vibrato + vol slide";
    case SET_PANNING:
        return "Panning";
    case SAMPLE_OFFSET:
        return "Sample offset";
    case VOLUME_SLIDE:
        return "Volume slide";
    case SET_VOLUME:
        return "Set volume";
    case EXTENDED:
        return "Extended";
    default:
        return "(none)";
    }
}

// The wave a voice plays, checked against the host's records each work call.
struct WaveView {
    const short* data = nullptr;
    int frames = 0;
    bool stereo = false;
    bool loop = false;
    bool pingPong = false;
    int loopStart = 0;
    int loopEnd = 0;
    double rate = 44100.0; // frames per second of the recording
    int rootSemitones = 48;
    float volume = 1.0f;

    // False when the wave cannot be played.
    bool take(const CWaveInfo* info, const CWaveLevel* level) {
        if (!info || !level || !level->DATA || level->SAMPLES <= 0)
            return false;
        data = level->DATA;
        frames = level->SAMPLES;
        stereo = (info->FLAGS & WF_STEREO) != 0;
        loopStart = level->LOOPSTART;
        loopEnd = level->LOOPEND;
        loop = (info->FLAGS & (WF_LOOP | WF_BIDIR_LOOP)) != 0 && loopStart >= 0 && loopStart < loopEnd &&
               loopEnd <= frames;
        pingPong = loop && (info->FLAGS & WF_BIDIR_LOOP) != 0;
        rate = level->SAMPLESPERSEC > 0 ? level->SAMPLESPERSEC : 44100.0;
        rootSemitones = vn_dsp::isNote(level->ROOTNOTE) ? vn_dsp::noteSemitones(level->ROOTNOTE) : 48;
        volume = std::isfinite(info->VOLUME) ? std::clamp(info->VOLUME, 0.0f, 4.0f) : 1.0f;
        return true;
    }

    // Where a running position reads the wave: a ping-pong loop runs the second
    // half of its period backwards.
    double fold(double position) const {
        return pingPong && position >= loopEnd ? 2.0 * loopEnd - position : position;
    }

    float at(int frame, int channel) const {
        const int held = std::clamp(frame, 0, frames - 1);
        return stereo ? data[2 * held + channel] : data[held];
    }
};

class Voice {
public:
    // Row state.
    int wave = 0;
    int volume = FULL_VOLUME;
    float pan = 0.5f;
    int effect = NO_EFFECT;
    int argument = 0;
    int delayedNote = 0;

    bool playing() const { return playing_; }

    void trigger(int note, double offset = 0.0) {
        notePitch_ = vn_dsp::noteSemitones(note);
        pitchOffset_ = 0.0;
        vibratoPhase_ = 0.0;
        position_ = offset;
        playing_ = wave > 0;
        releasing_ = false;
        cut_ = false;
        releaseLeft_ = 0;
        startPending_ = true;
        lastNote_ = note;
    }
    void retrigger() {
        if (lastNote_ != 0)
            trigger(lastNote_);
    }
    // Fades out and stops.
    // Ends the note: at once (a cut, through the gain ramp) or, for a note off,
    // fading over the envelope length.
    void release(bool envelope = false) {
        if (envelope && !releasing_)
            releaseLeft_ = -1; // counted from the next render, by the settings then
        if (!envelope)
            cut_ = true;
        releasing_ = true;
    }
    void stop() {
        playing_ = false;
        gainLeft_ = gainRight_ = 0.0f;
    }

    double pitch() const { return notePitch_ + pitchOffset_; }
    void setTarget(int note) { targetPitch_ = vn_dsp::noteSemitones(note); }
    void slide(double semitones) { pitchOffset_ = std::clamp(pitchOffset_ + semitones, -96.0, 96.0); }
    // Moves the pitch toward the tone-portamento target.
    void slideToTarget(double semitones) {
        const double now = pitch();
        const double next = now < targetPitch_ ? std::min(now + semitones, targetPitch_)
                                               : std::max(now - semitones, targetPitch_);
        pitchOffset_ += next - now;
    }
    void setModulation(double semitones) { modulation_ = semitones; }
    void vibrate(int speed, int depth) {
        vibratoPhase_ += speed / 64.0;
        vibratoPhase_ -= std::floor(vibratoPhase_);
        modulation_ = std::sin(2.0 * vn_dsp::PI * vibratoPhase_) * depth / 8.0;
    }
    // amount in XM's volume units (64 is XM's full volume, 0x80 here).
    void slideVolume(int amount) { volume = std::clamp(volume + 2 * amount, 0, MAX_VOLUME); }

    // Adds n frames to out (stereo), reading the wave as the host has it now.
    void render(CMICallbacks* callbacks, const Settings& settings, double hostRate, float* out, int n) {
        WaveView view;
        if (!view.take(callbacks->GetWave(wave), callbacks->GetNearestWaveLevel(wave, lastNote_)) ||
            position_ < 0.0 || view.fold(position_) >= view.frames) {
            stop();
            return;
        }
        const double semitones = pitch() + modulation_ - view.rootSemitones;
        const double step = std::clamp(view.rate / hostRate * std::exp2(semitones / 12.0), 0.0, 256.0);
        const float gain = cut_ ? 0.0f : VOICE_LEVEL * volumeGain(volume) * view.volume;
        if (releasing_ && !cut_ && releaseLeft_ < 0)
            releaseLeft_ = std::max(settings.releaseFrames, 1);
        const float releaseStep = releasing_ ? 1.0f / std::max(settings.releaseFrames, 1) : 0.0f;
        const float targetLeft = gain * std::min(1.0f, 2.0f * (1.0f - pan));
        const float targetRight = gain * std::min(1.0f, 2.0f * pan);
        if (startPending_) {
            gainLeft_ = targetLeft;
            gainRight_ = targetRight;
            startPending_ = false;
        }
        const double loopLength = view.loopEnd - view.loopStart;
        for (int i = 0; i < n; ++i) {
            // Where the wave is read: ping-pong loops fold the running position.
            const double real = view.fold(position_);
            const int end = view.loop ? view.loopEnd : view.frames;
            const int frame = std::min(static_cast<int>(real), end - 1);
            const double fraction = real - frame;
            int next = frame + 1;
            if (next >= end)
                next = view.loop && !view.pingPong ? view.loopStart : end - 1;
            gainLeft_ += (targetLeft - gainLeft_) * settings.ramp;
            gainRight_ += (targetRight - gainRight_) * settings.ramp;
            float fade = 1.0f;
            if (releasing_ && !cut_) {
                fade = static_cast<float>(releaseLeft_) * releaseStep;
                if (--releaseLeft_ <= 0) {
                    stop();
                    return;
                }
            }
            const auto mix = settings.interpolate ? static_cast<float>(fraction) : 0.0f;
            const float left = view.at(frame, 0) + (view.at(next, 0) - view.at(frame, 0)) * mix;
            const float right =
                view.stereo ? view.at(frame, 1) + (view.at(next, 1) - view.at(frame, 1)) * mix : left;
            out[2 * i] += left * gainLeft_ * fade;
            out[2 * i + 1] += right * gainRight_ * fade;

            position_ += step;
            if (view.loop) {
                const double period = view.pingPong ? 2.0 * loopLength : loopLength;
                if (position_ >= view.loopStart + period)
                    position_ = view.loopStart + std::fmod(position_ - view.loopStart, period);
            } else if (position_ >= view.frames) {
                stop();
                return;
            }
            if (cut_ && gainLeft_ < GAIN_END && gainRight_ < GAIN_END) {
                stop();
                return;
            }
        }
        gainLeft_ = vn_dsp::flush(gainLeft_);
        gainRight_ = vn_dsp::flush(gainRight_);
    }

    // Effect memories (an argument of 0 repeats the last one).
    int portaUpMemory = 0;
    int portaDownMemory = 0;
    int tonePortaMemory = 0;
    int vibratoSpeed = 0;
    int vibratoDepth = 0;
    int volumeSlideMemory = 0;
    int offsetMemory = 0;

private:
    bool playing_ = false;
    bool releasing_ = false;
    bool cut_ = false;
    int releaseLeft_ = 0; // frames of the release fade left; -1 before it starts
    bool startPending_ = false;
    int lastNote_ = 0;
    double position_ = 0.0;
    double notePitch_ = 48.0;
    double pitchOffset_ = 0.0;
    double targetPitch_ = 48.0;
    double modulation_ = 0.0;
    double vibratoPhase_ = 0.0;
    float gainLeft_ = 0.0f;
    float gainRight_ = 0.0f;
};

} // namespace

CMachineInfo const MacInfo = {MT_GENERATOR,
                              MI_VERSION,
                              MIF_MONO_TO_STEREO | MIF_PLAYS_WAVES,
                              1,
                              MAX_TRACKS,
                              1,
                              5,
                              pParameters,
                              3,
                              pAttributes,
                              "Jeskola Tracker",
                              "Tracker",
                              "Vantle",
                              nullptr,
                              nullptr};

class mi : public CMachineInterface {
public:
    mi() {
        GlobalVals = &gval;
        TrackVals = tval;
        AttrVals = reinterpret_cast<int*>(&aval);
    }

    void AttributesChanged() override {
        const double rate = vn_gear::sampleRate(pMasterInfo);
        const int ramp = std::clamp(aval.rampTime, attrRampTime.MinValue, attrRampTime.MaxValue);
        settings.ramp = ramp == 0 ? 1.0f : static_cast<float>(1.0 - std::exp(-1000.0 / (ramp * rate)));
        settings.interpolate = aval.interpolation != 0;
        const int length =
            std::clamp(aval.envelopeLength, attrEnvelopeLength.MinValue, attrEnvelopeLength.MaxValue);
        settings.releaseFrames = std::max(static_cast<int>(length * rate / 1000.0), 1);
    }

    void Init(CMachineDataInput* const) override {
        AttributesChanged();
        if (gval.subdivide != paraSubdivide.NoValue)
            subdivide = std::clamp<int>(gval.subdivide, paraSubdivide.MinValue, paraSubdivide.MaxValue);
        step = INT_MAX;
        framesToStep = INT_MAX;
    }

    void SetNumTracks(int const n) override {
        const int count = std::clamp(n, 0, MAX_TRACKS);
        for (int t = count; t < numTracks; ++t)
            voices[t].stop();
        numTracks = count;
    }

    void Tick() override {
        if (gval.subdivide != paraSubdivide.NoValue)
            subdivide = std::clamp<int>(gval.subdivide, paraSubdivide.MinValue, paraSubdivide.MaxValue);
        for (int t = 0; t < numTracks; ++t)
            row(voices[t], tval[t]);
        step = 0;
        stepFrames = std::max(vn_gear::samplesPerTick(pMasterInfo) / subdivide, 1);
        framesToStep = subdivide > 1 ? stepFrames : INT_MAX;
    }

    bool WorkMonoToStereo(float*, float* pout, int numsamples, int const) override {
        const int n = std::clamp(numsamples, 0, MAX_BUFFER_LENGTH);
        std::fill(pout, pout + 2 * n, 0.0f);
        const double hostRate = vn_gear::sampleRate(pMasterInfo);
        bool sounding = false;
        int done = 0;
        while (done < n) {
            const int frames = std::min(n - done, framesToStep);
            for (int t = 0; t < numTracks; ++t) {
                if (voices[t].playing()) {
                    voices[t].render(pCB, settings, hostRate, pout + 2 * done, frames);
                    sounding = true;
                }
            }
            done += frames;
            if (framesToStep != INT_MAX)
                framesToStep -= frames;
            if (framesToStep == 0) {
                ++step;
                for (int t = 0; t < numTracks; ++t)
                    effectStep(voices[t]);
                framesToStep = step + 1 < subdivide ? stepFrames : INT_MAX;
            }
        }
        if (!sounding) {
            return false;
        }
        return vn_dsp::endBlock(pout, 2 * n, [this] {
            for (Voice& voice : voices)
                voice.stop();
        });
    }

    void Stop() override {
        for (Voice& voice : voices)
            voice.release();
    }

    char const* DescribeValue(int const param, int const value) override {
        switch (param) {
        case SUBDIVIDE:
            return describe("%d per tick", value);
        case NOTE:
            return vn_dsp::noteName(value, noteText);
        case WAVE:
            return describe("%d", value);
        case VOLUME:
            return vn_dsp::describeGain(volumeGain(value), describe.buffer());
        case EFFECT:
            return describe("%X: %s", value, effectName(value));
        case ARGUMENT:
            return describe("%02X", value);
        default:
            return nullptr;
        }
    }

private:
    // The values of one row: XM's tick 0.
    void row(Voice& voice, const tvals& values) {
        voice.effect = values.effect != NO_EFFECT && values.effect <= LAST_EFFECT ? values.effect : NO_EFFECT;
        // The data has no no-value of its own: it counts with an effect only.
        voice.argument = voice.effect != NO_EFFECT ? values.argument : 0;
        voice.setModulation(0.0);
        voice.delayedNote = 0;
        const int x = voice.argument >> 4;
        const int y = voice.argument & 15;
        const bool volumeGiven = values.volume != NO_VOLUME;

        if (values.wave != WAVE_NO) {
            voice.wave = std::clamp<int>(values.wave, WAVE_MIN, WAVE_MAX);
            voice.volume = FULL_VOLUME;
        }
        if (values.note == NOTE_OFF) {
            voice.release(true);
        } else if (vn_dsp::isNote(values.note)) {
            const bool tonePorta = voice.effect == TONE_PORTA || voice.effect == TONE_PORTA_SLIDE;
            if (tonePorta && voice.playing()) {
                voice.setTarget(values.note);
            } else if (voice.effect == EXTENDED && x == NOTE_DELAY && y > 0) {
                voice.delayedNote = values.note;
            } else {
                double offset = 0.0;
                if (voice.effect == SAMPLE_OFFSET) {
                    if (voice.argument > 0)
                        voice.offsetMemory = voice.argument;
                    offset = voice.offsetMemory * 256.0;
                }
                voice.trigger(values.note, offset);
                voice.setTarget(values.note);
                if (!volumeGiven && values.wave == WAVE_NO)
                    voice.volume = FULL_VOLUME;
            }
        }
        if (volumeGiven)
            voice.volume = std::clamp<int>(values.volume, 0, MAX_VOLUME);

        switch (voice.effect) {
        case SET_PANNING:
            voice.pan = static_cast<float>(voice.argument) / 255.0f;
            break;
        case SET_VOLUME:
            voice.volume = std::min(voice.argument, MAX_VOLUME);
            break;
        case EXTENDED:
            if (x == FINE_PORTA_UP)
                voice.slide(y / 16.0);
            else if (x == FINE_PORTA_DOWN)
                voice.slide(-y / 16.0);
            else if (x == FINE_VOLUME_UP)
                voice.slideVolume(y);
            else if (x == FINE_VOLUME_DOWN)
                voice.slideVolume(-y);
            else if (x == NOTE_CUT && y == 0)
                voice.release();
            break;
        case PORTA_UP:
            if (voice.argument > 0)
                voice.portaUpMemory = voice.argument;
            break;
        case PORTA_DOWN:
            if (voice.argument > 0)
                voice.portaDownMemory = voice.argument;
            break;
        case TONE_PORTA:
            if (voice.argument > 0)
                voice.tonePortaMemory = voice.argument;
            break;
        case VIBRATO:
            if (x > 0)
                voice.vibratoSpeed = x;
            if (y > 0)
                voice.vibratoDepth = y;
            break;
        case TONE_PORTA_SLIDE:
        case VIBRATO_SLIDE:
        case VOLUME_SLIDE:
            if (voice.argument > 0)
                voice.volumeSlideMemory = voice.argument;
            break;
        default:
            break;
        }
    }

    // The continuous effects at step 1, 2, ... of the row.
    void effectStep(Voice& voice) {
        const int x = voice.argument >> 4;
        const int y = voice.argument & 15;
        auto volumeSlide = [&voice] {
            const int up = voice.volumeSlideMemory >> 4;
            const int down = voice.volumeSlideMemory & 15;
            voice.slideVolume(up > 0 ? up : -down);
        };
        switch (voice.effect) {
        case ARPEGGIO:
            if (voice.argument > 0) {
                const int phase = step % 3;
                voice.setModulation(phase == 0 ? 0.0 : phase == 1 ? x : y);
            }
            break;
        case PORTA_UP:
            voice.slide(voice.portaUpMemory / 16.0);
            break;
        case PORTA_DOWN:
            voice.slide(-voice.portaDownMemory / 16.0);
            break;
        case TONE_PORTA:
            voice.slideToTarget(voice.tonePortaMemory / 16.0);
            break;
        case TONE_PORTA_SLIDE:
            voice.slideToTarget(voice.tonePortaMemory / 16.0);
            volumeSlide();
            break;
        case VIBRATO:
            voice.vibrate(voice.vibratoSpeed, voice.vibratoDepth);
            break;
        case VIBRATO_SLIDE:
            voice.vibrate(voice.vibratoSpeed, voice.vibratoDepth);
            volumeSlide();
            break;
        case VOLUME_SLIDE:
            volumeSlide();
            break;
        case EXTENDED:
            if (x == NOTE_CUT && step == y)
                voice.release();
            else if (x == NOTE_DELAY && step == y && voice.delayedNote != 0)
                voice.trigger(voice.delayedNote);
            else if (x == RETRIGGER && y > 0 && step % y == 0)
                voice.retrigger();
            break;
        default:
            break;
        }
    }

    gvals gval{};
    tvals tval[MAX_TRACKS] = {};
    avals aval{attrRampTime.DefValue, attrInterpolation.DefValue, attrEnvelopeLength.DefValue};
    Settings settings;
    Voice voices[MAX_TRACKS];
    int numTracks = 0;
    int subdivide = paraSubdivide.DefValue;
    int step = 0;
    int stepFrames = 1;
    int framesToStep = INT_MAX;
    vn_gear::Description describe;
    char noteText[8] = {};
};

DLL_EXPORTS

/*
 * Loads the socket plug-in once and binds its exports, then drives one socket instance per
 * GearMachine. Each tick() passes parameter values between setTime_before and setTime_after, and
 * render() pulls output in blocks. TestWave builds wavetable records that point into its own
 * members, and Host lends them to the machine through a slot array. The free functions measure
 * rendered sound: level, pitch by autocorrelation, and brightness.
 */
#include "vn_gear_test_support.h"

#include "vn_library.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vn_gear_test {

namespace {

template <typename Function>
void bind(void* library, const char* name, Function& function) {
    // The address returned for the export name is cast to the type of the field it fills.
    function = reinterpret_cast<Function>(vn_library::symbol(library, name));
}

SocketExports loadExports() {
    SocketExports exports;
    void* library = vn_library::load(BUILD_FOLDER + SOCKET_LIBRARY_NAME);
    // If the library fails to load, every export stays null, and GearMachine then creates no
    // instance.
    if (!library)
        return exports;
    bind(library, "create", exports.create);
    bind(library, "destroy", exports.destroy);
    bind(library, "init", exports.init);
    bind(library, "setParam", exports.setParam);
    bind(library, "describeParam", exports.describeParam);
    bind(library, "setInput", exports.setInput);
    bind(library, "getOutput", exports.getOutput);
    bind(library, "setTime_before", exports.setTimeBefore);
    bind(library, "setTime_after", exports.setTimeAfter);
    bind(library, "setNumVoices", exports.setNumVoices);
    return exports;
}

} // namespace

const SocketExports& socketExports() {
    // This function-local static loads the library once, on first use, and every machine shares
    // the result.
    static const SocketExports exports = loadExports();
    return exports;
}

// ---- TestWave and Host ----

TestWave::TestWave(int frames, double period, double amplitude, bool stereo) {
    // A stereo wave stores interleaved left and right pairs, so it holds twice as many samples as
    // frames.
    samples.resize(static_cast<std::size_t>(frames) * (stereo ? 2 : 1));
    for (int i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::nearbyint(amplitude * std::sin(2.0 * std::numbers::pi * i / period)));
        if (stereo) {
            samples[2 * static_cast<std::size_t>(i)] = value;
            samples[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::int16_t>(-value);
        } else {
            samples[static_cast<std::size_t>(i)] = value;
        }
    }
    // The level, info and item records point at members of this same object, so a copy of a
    // TestWave would still point into the original.
    info.FLAGS = stereo ? WF_STEREO : 0;
    level.SAMPLES = frames;
    level.DATA = samples.data();
    level.ROOTNOTE = 0x41; // C-4
    level.SAMPLESPERSEC = 44100;
    level.LOOPSTART = 0;
    // The loop bounds cover the whole wave, but no loop flag is set, so the wave plays once until
    // setLoop is called.
    level.LOOPEND = frames;
    item.INFO = &info;
    item.LEVELCOUNT = 1;
    item.LEVEL = levels;
    item.STEREO = stereo;
}

void TestWave::setLoop(int start, int end, bool pingPong) {
    // The flag is combined with OR, so a caller switching between forward and ping-pong loops
    // clears FLAGS first.
    info.FLAGS |= pingPong ? WF_BIDIRECT : WF_LOOP;
    level.LOOPSTART = start;
    level.LOOPEND = end;
}

Host::Host() {
    info.BEATSPERMIN = 130;
    info.TICKSPERBEAT = 4;
    info.SAMPLESPERSEC = 44100;
    info.SAMPLESPERTICK = 5088;
    // 44100 / 5088 gives about 8.67 ticks per second.
    info.TICKSPERSEC = 44100.0f / 5088.0f;
    info.BEATSPERMEASURE = 4;
    info.ROWSPERBEAT = 2;
    info.TICKSPERROW = 2;
    // The slots vector is never resized, so this pointer to its buffer stays valid, and setWave
    // changes show through it.
    info.WAVE = slots.data();
}

// ---- GearMachine ----

GearMachine::GearMachine(const std::string& relativePath, Host& host) : host_(host) {
    const SocketExports& socket = socketExports();
    // Without the socket, instance_ and info_ stay null, and info() returns null.
    if (!socket.create || !socket.init)
        return;
    instance_ = socket.create();
    const std::string path = BUILD_FOLDER + "Gear/" + relativePath;
    info_ = socket.init(instance_, &host_.info, path.c_str(), 0, nullptr);
}

GearMachine::~GearMachine() {
    if (instance_ && socketExports().destroy)
        socketExports().destroy(instance_);
}

void GearMachine::setTracks(int tracks) {
    socketExports().setNumVoices(instance_, tracks);
}

void GearMachine::tick(const std::vector<Value>& values) {
    const SocketExports& socket = socketExports();
    // The same TICKPOS brackets the values of one tick, and then it advances. Machines that share
    // one Host also share this counter.
    socket.setTimeBefore(instance_, static_cast<std::uint32_t>(host_.info.TICKPOS));
    for (const Value& value : values)
        socket.setParam(instance_, value.group, value.track, value.index, value.value);
    socket.setTimeAfter(instance_, static_cast<std::uint32_t>(host_.info.TICKPOS));
    ++host_.info.TICKPOS;
}

std::vector<float> GearMachine::render(int frames, const std::vector<float>& input) {
    const SocketExports& socket = socketExports();
    std::vector<float> output(2 * static_cast<std::size_t>(frames), 0.0f);
    // Output is pulled in blocks of at most 256 frames. For example, 1000 frames give blocks of
    // 256, 256, 256 and 232, and four entries in blockResults.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, 256);
        // Each block first sets a null input, and then sets the caller's input for that block only
        // when one was given.
        socket.setInput(instance_, n, nullptr, 0.0f, 0.0f);
        if (!input.empty())
            socket.setInput(instance_, n, input.data() + 2 * static_cast<std::size_t>(done), 1.0f, 0.5f);
        blockResults.push_back(
            socket.getOutput(instance_, n, output.data() + 2 * static_cast<std::size_t>(done)));
        done += n;
    }
    return output;
}

bool GearMachine::work(int frames, float* output, const float* input) {
    socketExports().setInput(instance_, frames, nullptr, 0.0f, 0.0f);
    if (input)
        socketExports().setInput(instance_, frames, input, 1.0f, 0.5f);
    return socketExports().getOutput(instance_, frames, output);
}

std::string GearMachine::describe(int group, int index, int value) const {
    const char* text = socketExports().describeParam(instance_, group, 0, index, value);
    // A null description comes back as the text "(null)", so tests can compare against it.
    return text ? text : "(null)";
}

// ---- Measurements ----

std::vector<float> channel(const std::vector<float>& frames, int side) {
    // An odd trailing float, which is half a frame, is dropped.
    std::vector<float> samples(frames.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = frames[2 * i + static_cast<std::size_t>(side)];
    return samples;
}

float peak(const std::vector<float>& samples) {
    float result = 0.0f;
    for (float value : samples)
        result = std::isfinite(value) ? std::max(result, std::fabs(value)) : INFINITY;
    return result;
}

float rms(const std::vector<float>& samples) {
    if (samples.empty())
        return 0.0f;
    double sum = 0.0;
    for (float value : samples)
        sum += static_cast<double>(value) * value;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

bool allFinite(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float value) { return std::isfinite(value); });
}

double pitchOf(const std::vector<float>& samples, double rate, double low, double high) {
    // Lags are whole frames. At 44100 Hz, searching 100 to 2000 Hz gives shortest 22 and longest
    // 442.
    const auto shortest = static_cast<std::size_t>(rate / high);
    const auto longest = static_cast<std::size_t>(rate / low) + 1;
    // Fewer than two longest periods of samples leave too little to correlate, so 0 is returned.
    if (samples.size() < 2 * longest)
        return 0.0;
    // The window stops longest + 1 samples early, so that samples[i + lag] stays in range for the
    // largest lag.
    const std::size_t window = samples.size() - longest - 1;
    std::vector<double> correlation(longest + 2, 0.0);
    for (std::size_t lag = shortest; lag <= longest + 1; ++lag) {
        double sum = 0.0;
        double early = 0.0;
        double late = 0.0;
        for (std::size_t i = 0; i < window; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i + lag];
            early += static_cast<double>(samples[i]) * samples[i];
            late += static_cast<double>(samples[i + lag]) * samples[i + lag];
        }
        // The correlation is normalized by both parts' energies, so it lies in [-1, 1]. It is 0
        // when either part is silent.
        correlation[lag] = early > 0.0 && late > 0.0 ? sum / std::sqrt(early * late) : 0.0;
    }
    // The first lag whose correlation comes close to the best is the period.
    const double best = *std::max_element(correlation.begin() + static_cast<std::ptrdiff_t>(shortest),
                                          correlation.begin() + static_cast<std::ptrdiff_t>(longest + 1));
    // The first local maximum that is within 90% of the best is taken, rather than the best
    // itself. This keeps a multiple of the period from winning over the fundamental.
    for (std::size_t lag = shortest + 1; lag <= longest; ++lag) {
        const double c = correlation[lag];
        if (c >= 0.9 * best && c >= correlation[lag - 1] && c >= correlation[lag + 1]) {
            // Parabolic refinement of the peak.
            const double left = correlation[lag - 1];
            const double right = correlation[lag + 1];
            const double denominator = left - 2.0 * c + right;
            // The vertex of the parabola through the three points shifts the lag by a fraction.
            // Equal neighbours give a shift of 0, and a flat run (denominator 0) also gives 0.
            const double shift = denominator != 0.0 ? 0.5 * (left - right) / denominator : 0.0;
            return rate / (static_cast<double>(lag) + shift);
        }
    }
    // When no lag qualifies, the result is 0 Hz.
    return 0.0;
}

double brightness(const std::vector<float>& samples) {
    if (samples.size() < 2)
        return 0.0;
    std::vector<float> difference(samples.size() - 1);
    for (std::size_t i = 1; i < samples.size(); ++i)
        difference[i - 1] = samples[i] - samples[i - 1];
    const float level = rms(samples);
    // Silence returns 0 because its level is zero. A constant signal also gives 0, because its
    // difference is zero.
    return level > 0.0f ? rms(difference) / level : 0.0;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    from = std::min(from, samples.size());
    // The bounds are clamped, so a slice past the end is shortened or empty. For example, from
    // 10000 on 8192 samples gives an empty vector.
    to = std::clamp(to, from, samples.size());
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                              samples.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<float> sineFrames(int frames, double frequency, double level) {
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // The sine is computed at a fixed rate of 44100 Hz, the same rate Host reports.
        const auto value =
            static_cast<float>(level * std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0));
        samples[2 * static_cast<std::size_t>(i)] = value;
        samples[2 * static_cast<std::size_t>(i) + 1] = value;
    }
    return samples;
}

void expectParameters(const CMachineInfo& info, int first, const std::vector<ParameterLayout>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(first + static_cast<int>(i));
        // Parameters is indexed from first, so one call can check global and track parameters
        // together in a single row.
        const CMachineParameter& p = *info.Parameters[first + static_cast<int>(i)];
        EXPECT_EQ(p.Type, expected[i].type);
        EXPECT_EQ(p.MinValue, expected[i].min);
        EXPECT_EQ(p.MaxValue, expected[i].max);
        EXPECT_EQ(p.NoValue, expected[i].noValue);
        EXPECT_EQ(p.Flags, expected[i].flags);
        // A negative def in the expected layout skips the check of the default value.
        if (expected[i].def >= 0) {
            EXPECT_EQ(p.DefValue, expected[i].def);
        }
    }
}

} // namespace vn_gear_test

// An ASIO driver over JACK. JACK calls process() once per period on its
// real-time thread; each call is one buffer switch of the host: the host fills
// one half of the 32-bit integer channel buffers, which is then copied to the
// JACK ports as floats, and the next period uses the other half.
#include "vn_asio_jack.h"
#include "KelpASIO.h"
#include "vn_faultguard.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace KelpASIO;

// Outputs only: every channel index in this driver must lie in 0..1.
constexpr int CHANNELS = 2;
// Scales a full-range 32-bit sample to about -1.0..1.0: INT32_MIN gives exactly -1.0, INT32_MAX
// just under 1.0.
constexpr float INT32_SCALE = 1.0f / 2147483648.0f;
// The reason a reset request gives when the server went away.
constexpr const char* SERVER_STOPPED = "the JACK server has stopped";

void copyText(char* target, std::size_t size, const std::string& text) {
    if (!target || size == 0)
        return;
    // Truncates to size - 1 characters, e.g. a 40-character name in a 32-byte field keeps 31 plus
    // the zero; a null target or zero size writes nothing.
    const std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// One JACK client with two output ports, driven by the host through the ASIO operations and by
// JACK through the static callbacks below, which share the atomic fields.
class JackDriver final : public IKelpASIOOriginalInterface {
public:
    JackDriver() = default;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    vn_com::HRESULT QueryInterface(const vn_com::GUID& iid, void** object) override {
        if (!object)
            return vn_com::E_POINTER;
        // The class identifier is also accepted as an interface identifier, as the ASIO host
        // creates drivers that way.
        if (iid != vn_asio_jack::CLSID_VantleJack && iid != vn_com::IID_IUnknown) {
            *object = nullptr;
            return vn_com::E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IKelpASIOOriginalInterface*>(this);
        return vn_com::S_OK;
    }
    std::uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        const std::uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    ASIOBool Init(std::uint32_t sysHandle) override {
        (void)sysHandle;
        // A second Init while connected succeeds without reconnecting.
        if (client_)
            return ASIOTrue;
        jack_status_t status{};
        // JackNoStartServer makes this fail when no server is running instead of launching one.
        client_ = jack_client_open(vn_asio_jack::CLIENT_NAME, JackNoStartServer, &status);
        if (!client_) {
            char text[64];
            std::snprintf(text, sizeof(text), "Cannot connect to the JACK server (status 0x%X)",
                          static_cast<unsigned>(status));
            setError(text);
            return ASIOFalse;
        }
        // Cleared only when a new connection is made.
        serverGone_ = false;
        sampleRate_ = jack_get_sample_rate(client_);
        jackBufferSize_ = jack_get_buffer_size(client_);
        // All callbacks are registered before activation, which happens only in Start.
        jack_set_thread_init_callback(client_, threadStarted, this);
        jack_set_process_callback(client_, process, this);
        jack_set_buffer_size_callback(client_, bufferSizeChanged, this);
        jack_set_sample_rate_callback(client_, sampleRateChanged, this);
        jack_on_shutdown(client_, shutdown, this);
        for (int channel = 0; channel < CHANNELS; ++channel) {
            const std::string name = "out_" + std::to_string(channel + 1);
            ports_[channel] =
                jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!ports_[channel]) {
                setError("Cannot register the JACK port " + name);
                // Closing the client also drops any port already registered, and ports_ is reset.
                closeClient();
                return ASIOFalse;
            }
        }
        return ASIOTrue;
    }

    void GetDriverName(char* name) override { copyText(name, 32, "Vantle JACK"); }
    std::int32_t GetDriverVersion() override { return 1; }
    void GetErrorMessage(char* string) override { copyText(string, 124, errorMessage_); }

    ASIOError Start() override {
        if (!client_ || serverGone_)
            return ASE_NOTPRESENT;
        // Buffers must exist first: the order is Init, CreateBuffers, then Start.
        if (!buffersCreated_)
            return ASE_INVALIDMODE;
        if (started_)
            return ASE_OK;
        // Each start begins with half 0 and sample position 0.
        half_ = 0;
        samplePosition_ = 0;
        // Set before activation so the very first period already calls the host; reset if
        // activation fails.
        started_ = true;
        if (jack_activate(client_) != 0) {
            started_ = false;
            setError("Cannot activate the JACK client");
            return ASE_HWMALFUNCTION;
        }
        // Connection failures are not reported; Start returns ASE_OK even with no physical
        // playback port.
        connectToPlayback();
        return ASE_OK;
    }

    ASIOError Stop() override {
        if (!client_)
            return ASE_NOTPRESENT;
        if (started_) {
            // No process() runs once this returns.
            jack_deactivate(client_);
            started_ = false;
        }
        return ASE_OK;
    }

    ASIOError GetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) override {
        if (!client_)
            return ASE_NOTPRESENT;
        if (numInputChannels)
            *numInputChannels = 0;
        if (numOutputChannels)
            *numOutputChannels = CHANNELS;
        return ASE_OK;
    }

    ASIOError GetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) override {
        if (!client_)
            return ASE_NOTPRESENT;
        jack_latency_range_t range{};
        // Only the first port's playback latency is read; output latency is one period plus its
        // maximum, e.g. 256 + 512 = 768 frames.
        jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
        if (inputLatency)
            *inputLatency = 0;
        if (outputLatency)
            *outputLatency = static_cast<std::int32_t>(jackBufferSize_.load() + range.max);
        return ASE_OK;
    }

    ASIOError GetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity) override {
        if (!client_)
            return ASE_NOTPRESENT;
        // JACK runs at one size: the server's.
        const auto size = static_cast<std::int32_t>(jackBufferSize_.load());
        // Minimum, maximum and preferred are all the server's period, leaving the host a single
        // choice.
        if (minSize)
            *minSize = size;
        if (maxSize)
            *maxSize = size;
        if (preferredSize)
            *preferredSize = size;
        if (granularity)
            *granularity = 0;
        return ASE_OK;
    }

    ASIOError CanSampleRate(ASIOSampleRate sampleRate) override {
        if (!client_)
            return ASE_NOTPRESENT;
        // The rate must equal the server's exactly: 44100 against a 48000 server gives
        // ASE_NOCLOCK.
        return sampleRate == static_cast<ASIOSampleRate>(sampleRate_.load()) ? ASE_OK : ASE_NOCLOCK;
    }
    ASIOError GetSampleRate(ASIOSampleRate* sampleRate) override {
        if (!client_)
            return ASE_NOTPRESENT;
        if (!sampleRate)
            return ASE_INVALIDPARAMETER;
        *sampleRate = sampleRate_.load();
        return ASE_OK;
    }
    ASIOError SetSampleRate(ASIOSampleRate sampleRate) override {
        if (!client_)
            return ASE_NOTPRESENT;
        // 0 asks for the external clock, which JACK always is.
        return sampleRate == 0 || sampleRate == static_cast<ASIOSampleRate>(sampleRate_.load()) ? ASE_OK
                                                                                                : ASE_NOCLOCK;
    }

    ASIOError GetClockSources(TASIOClockSource* clocks, std::int32_t* numSources) override {
        // *numSources is the capacity on entry and must be at least 1; one source named "JACK" is
        // always reported, even without a client.
        if (!clocks || !numSources || *numSources < 1)
            return ASE_INVALIDPARAMETER;
        *clocks = {};
        clocks->index = 0;
        clocks->associatedChannel = -1;
        clocks->associatedGroup = -1;
        clocks->isCurrentSource = ASIOTrue;
        copyText(clocks->name, sizeof(clocks->name), "JACK");
        *numSources = 1;
        return ASE_OK;
    }
    ASIOError SetClockSource(std::int32_t reference) override {
        return reference == 0 ? ASE_OK : ASE_INVALIDPARAMETER;
    }

    ASIOError GetSamplePosition(TASIOSamples* sPos, TASIOTimeStamp* tStamp) override {
        // Before Start or after Stop there is no position; otherwise both values are those the
        // last process() stored, the time in nanoseconds.
        if (!started_)
            return ASE_SPNOTADVANCING;
        if (sPos)
            *sPos = int64ToAsioInt64(samplePosition_.load());
        if (tStamp)
            *tStamp = int64ToAsioInt64(systemTime_.load());
        return ASE_OK;
    }

    ASIOError GetChannelInfo(TASIOChannelInfo* info) override {
        if (!info)
            return ASE_INVALIDPARAMETER;
        // Only output channels 0 and 1 exist.
        if (info->isInput != ASIOFalse || info->channel < 0 || info->channel >= CHANNELS)
            return ASE_INVALIDPARAMETER;
        // Active only for a channel CreateBuffers allocated.
        info->isActive = buffersCreated_ && !buffers_[info->channel].empty() ? ASIOTrue : ASIOFalse;
        info->channelGroup = 0;
        info->type = ASIOSTInt32LSB;
        copyText(info->name, sizeof(info->name), "out_" + std::to_string(info->channel + 1));
        return ASE_OK;
    }

    ASIOError CreateBuffers(TASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            TASIOCallbacks* callbacks) override {
        if (!client_)
            return ASE_NOTPRESENT;
        if (started_)
            return ASE_INVALIDMODE;
        if (!bufferInfos || !callbacks || numChannels < 1 || numChannels > CHANNELS || bufferSize < 1)
            return ASE_INVALIDPARAMETER;
        // The host's size must match the server period exactly: asking for 512 from a 256-frame
        // server gives ASE_INVALIDMODE and an explanatory error text.
        if (static_cast<std::uint32_t>(bufferSize) != jackBufferSize_.load()) {
            setError("JACK runs at " + std::to_string(jackBufferSize_.load()) + " frames per period");
            return ASE_INVALIDMODE;
        }
        // Earlier buffers are disposed before validation, so a call rejected below leaves no
        // buffers.
        if (buffersCreated_)
            DisposeBuffers();
        std::array<bool, CHANNELS> used{};
        for (std::int32_t i = 0; i < numChannels; ++i) {
            const TASIOBufferInfo& info = bufferInfos[i];
            // A channel named twice, an input or an index outside 0..1 rejects the whole request.
            if (info.isInput != ASIOFalse || info.channelNum < 0 || info.channelNum >= CHANNELS ||
                used[info.channelNum])
                return ASE_INVALIDPARAMETER;
            used[info.channelNum] = true;
        }
        try {
            for (int channel = 0; channel < CHANNELS; ++channel)
                if (used[channel])
                    buffers_[channel].assign(2 * static_cast<std::size_t>(bufferSize), 0);
        } catch (const std::bad_alloc&) {
            // On allocation failure every channel's memory is freed and buffersCreated_ stays
            // false.
            for (auto& buffer : buffers_)
                std::vector<std::int32_t>().swap(buffer);
            return ASE_NOMEMORY;
        }
        for (std::int32_t i = 0; i < numChannels; ++i) {
            std::int32_t* data = buffers_[bufferInfos[i].channelNum].data();
            bufferInfos[i].buffers[0] = data;
            bufferInfos[i].buffers[1] = data + bufferSize;
        }
        // The host's callbacks are copied, so its struct need not outlive this call.
        callbacks_ = *callbacks;
        bufferSize_ = bufferSize;
        // The time-info switch is used only when both callbacks exist, the host says it supports
        // the SupportsTimeInfo query, and that query itself answers 1; otherwise process() calls
        // bufferSwitch.
        useTimeInfo_ =
            callbacks_.asioMessage && callbacks_.bufferSwitchTimeInfo &&
            callbacks_.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
            callbacks_.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        // Set last, after buffers, callbacks and size are in place.
        buffersCreated_ = true;
        return ASE_OK;
    }

    ASIOError DisposeBuffers() override {
        if (!buffersCreated_)
            return ASE_INVALIDMODE;
        // Processing stops before the buffers are freed, so process() never reads released memory.
        Stop();
        buffersCreated_ = false;
        // Swapping with an empty vector releases the memory, which clear() alone would keep.
        for (auto& buffer : buffers_)
            std::vector<std::int32_t>().swap(buffer);
        callbacks_ = {};
        bufferSize_ = 0;
        return ASE_OK;
    }

    ASIOError ControlPanel() override { return ASE_NOTPRESENT; }
    // Every selector is refused.
    ASIOError Future(std::int32_t selector, void* opt) override {
        (void)selector;
        (void)opt;
        return ASE_INVALIDPARAMETER;
    }
    // The buffers are copied to JACK when the host returns from the switch.
    ASIOError OutputReady() override { return ASE_NOTPRESENT; }

private:
    ~JackDriver() {
        // Stop, then free the buffers, and close the client last, since the ports belong to it.
        Stop();
        if (buffersCreated_)
            DisposeBuffers();
        closeClient();
    }

    void setError(const std::string& text) { copyText(errorMessage_, sizeof(errorMessage_), text); }

    void closeClient() {
        if (!client_)
            return;
        jack_client_close(client_);
        client_ = nullptr;
        ports_ = {};
    }

    // Our outputs to the first two physical playback ports (one port gets both).
    void connectToPlayback() {
        // A null-terminated list of physical playback inputs, freed below with jack_free.
        const char** playback =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        if (!playback)
            return;
        for (int channel = 0; channel < CHANNELS && playback[0]; ++channel) {
            // With two or more playback ports channel i goes to port i; with a single one both
            // outputs go to it; an empty list connects nothing.
            const char* target = playback[1] ? playback[channel] : playback[0];
            jack_connect(client_, jack_port_name(ports_[channel]), target);
        }
        jack_free(playback);
    }

    // JACK's process thread as it starts: the host's fault guard gets its
    // alternate signal stack here, not inside the first buffer.
    static void threadStarted(void*) { vn_faultguard::prepareThread(); }

    // Runs once per period on JACK's real-time thread; port buffers are fetched anew each period.
    static int process(jack_nframes_t frames, void* argument) {
        auto& driver = *static_cast<JackDriver*>(argument);
        std::array<float*, CHANNELS> out{};
        for (int channel = 0; channel < CHANNELS; ++channel)
            out[channel] = static_cast<float*>(jack_port_get_buffer(driver.ports_[channel], frames));
        // Silence unless started with buffers, and whenever the period differs from the host's
        // buffer size, e.g. after a period change until the host recreates its buffers.
        if (!driver.buffersCreated_ || !driver.started_ ||
            frames != static_cast<jack_nframes_t>(driver.bufferSize_)) {
            for (float* port : out)
                if (port)
                    std::memset(port, 0, sizeof(float) * frames);
            return 0;
        }
        // The half the host fills now; its data is copied to JACK right after the switch.
        const int half = driver.half_;
        const std::int64_t position = driver.samplePosition_.load(std::memory_order_relaxed);
        // jack_get_time counts microseconds; times 1000 gives nanoseconds, e.g. 1500 µs becomes
        // 1,500,000 ns.
        const auto now = static_cast<std::int64_t>(jack_get_time()) * 1000;
        // Stored before the host is called, so GetSamplePosition during the switch sees this
        // period's time.
        driver.systemTime_.store(now, std::memory_order_relaxed);
        if (driver.useTimeInfo_) {
            // A member rather than a local, so the host may keep the pointer until the next
            // switch.
            TASIOTime& time = driver.time_;
            time = {};
            time.timeInfo.speed = 1.0;
            time.timeInfo.systemTime = int64ToAsioInt64(now);
            time.timeInfo.samplePosition = int64ToAsioInt64(position);
            time.timeInfo.sampleRate = driver.sampleRate_.load(std::memory_order_relaxed);
            time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
            // directProcess is true: the host is expected to fill the half inside this call.
            driver.callbacks_.bufferSwitchTimeInfo(&time, half, ASIOTrue);
        } else if (driver.callbacks_.bufferSwitch) {
            driver.callbacks_.bufferSwitch(half, ASIOTrue);
        }
        for (int channel = 0; channel < CHANNELS; ++channel) {
            float* port = out[channel];
            if (!port)
                continue;
            const std::vector<std::int32_t>& buffer = driver.buffers_[channel];
            if (buffer.empty()) {
                std::memset(port, 0, sizeof(float) * frames);
                continue;
            }
            // Half 1 with 256 frames starts at value 256.
            const std::int32_t* samples = buffer.data() + static_cast<std::size_t>(half) * frames;
            for (jack_nframes_t i = 0; i < frames; ++i)
                port[i] = static_cast<float>(samples[i]) * INT32_SCALE;
        }
        // Advances after the copy, e.g. 0 to 256, so the next period reports the new position.
        driver.samplePosition_.store(position + frames, std::memory_order_relaxed);
        // Alternates 0, 1, 0 for the double buffer.
        driver.half_ = 1 - half;
        return 0;
    }

    // The host cannot follow a new period size by itself: ask it to reset.
    static int bufferSizeChanged(jack_nframes_t frames, void* argument) {
        auto& driver = *static_cast<JackDriver*>(argument);
        // Always stored, so GetBufferSize and CreateBuffers use the new period.
        driver.jackBufferSize_ = frames;
        // The host is asked to change only when its buffers exist and no longer match.
        if (driver.buffersCreated_ && frames != static_cast<jack_nframes_t>(driver.bufferSize_))
            driver.askForReset(kAsioBufferSizeChange, static_cast<std::int32_t>(frames));
        return 0;
    }

    static int sampleRateChanged(jack_nframes_t rate, void* argument) {
        auto& driver = *static_cast<JackDriver*>(argument);
        // exchange returns the old rate, so the host is told only of a real change while it holds
        // buffers.
        const std::uint32_t before = driver.sampleRate_.exchange(rate);
        if (before != 0 && before != rate && driver.buffersCreated_ && driver.callbacks_.sampleRateDidChange)
            driver.callbacks_.sampleRateDidChange(rate);
        return 0;
    }

    static void shutdown(void* argument) {
        auto& driver = *static_cast<JackDriver*>(argument);
        // Start then refuses, and GetErrorMessage reports the reason.
        driver.serverGone_ = true;
        driver.setError("The JACK server has gone");
        if (driver.buffersCreated_)
            driver.askForReset(kAsioResetRequest, 0, SERVER_STOPPED);
    }

    // reason, when given, travels in the request's message for a host that shows it.
    void askForReset(std::int32_t selector, std::int32_t value, const char* reason = nullptr) {
        auto message = callbacks_.asioMessage;
        if (!message)
            return;
        // The specific request (such as a buffer size change with the new size) goes out only when
        // the host supports it; otherwise a general reset is asked for.
        if (selector != kAsioResetRequest &&
            message(kAsioSelectorSupported, selector, nullptr, nullptr) == 1) {
            message(selector, value, nullptr, nullptr);
            return;
        }
        // A host supporting neither selector is not told; the const_cast fits the reason to the
        // callback's non-const message parameter.
        if (message(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) == 1)
            message(kAsioResetRequest, 0, const_cast<char*>(reason), nullptr);
    }

    // Starts at 1: the reference the factory hands to its caller.
    std::atomic<std::uint32_t> references_{1};
    jack_client_t* client_ = nullptr;
    // Registered in Init, both cleared when the client closes.
    std::array<jack_port_t*, CHANNELS> ports_{};
    // Per channel both halves of the host's double buffer, in 32-bit samples.
    std::array<std::vector<std::int32_t>, CHANNELS> buffers_;
    TASIOCallbacks callbacks_{};
    std::atomic<bool> buffersCreated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> serverGone_{false};
    bool useTimeInfo_ = false;
    // The host's buffer size from CreateBuffers, compared with each period's frame count.
    std::int32_t bufferSize_ = 0;
    // The server's current period, written from JACK's buffer-size callback.
    std::atomic<std::uint32_t> jackBufferSize_{0};
    std::atomic<std::uint32_t> sampleRate_{0};
    std::atomic<std::int64_t> samplePosition_{0};
    // Nanoseconds, written each period for GetSamplePosition.
    std::atomic<std::int64_t> systemTime_{0};
    // Used on JACK's process thread only.
    int half_ = 0;
    TASIOTime time_{};
    // 124 bytes, the GetErrorMessage limit.
    char errorMessage_[124] = {};
};

} // namespace

// The module's exported factory: it creates only this class and returns the object's single
// reference to the caller.
extern "C" __attribute__((visibility("default"))) vn_com::HRESULT
vantle_com_create(const vn_com::GUID* clsid, const vn_com::GUID* iid, void** object) {
    if (!object)
        return vn_com::E_POINTER;
    *object = nullptr;
    if (!clsid || !iid)
        return vn_com::E_INVALIDARG;
    if (*clsid != vn_asio_jack::CLSID_VantleJack)
        return vn_com::CLASS_E_CLASSNOTAVAILABLE;
    // Only the class identifier or IUnknown is accepted as the interface.
    if (*iid != vn_asio_jack::CLSID_VantleJack && *iid != vn_com::IID_IUnknown)
        return vn_com::E_NOINTERFACE;
    // nothrow turns an allocation failure into E_OUTOFMEMORY instead of an exception across the C
    // boundary.
    JackDriver* driver = new (std::nothrow) JackDriver();
    if (!driver)
        return vn_com::E_OUTOFMEMORY;
    *object = static_cast<IKelpASIOOriginalInterface*>(driver);
    return vn_com::S_OK;
}

/*
 * Drives one ASIO output device at a time for Tvn_audiodriver_asio. openRoutine creates the driver
 * chosen from the listed drivers, initialises it with the window handle, settles the buffer size,
 * creates two output buffers and starts it. The driver's buffer-switch callbacks then run render
 * on the driver's thread. render pulls audio from the fill callback in chunks through the shared
 * renderBuffer, and writeChannel converts it into each channel's sample type. Requests and
 * per-buffer events from the driver go to a Notifier thread, which logs them and posts them to the
 * window, so the driver's thread only sets atomics. State lives in the unit-wide ASIOfunc record
 * and the globals beside it; closeRoutine, or the unit's finish at exit, stops and releases the
 * driver.
 */
#include "vn_audiodriver_asio.h"

#include "vn_audiodriver_mme.h"
#include "vn_errors.h"
#include "vn_faultguard.h"
#include "vn_utils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

// writeChannel copies the native bytes of each sample straight into buffers whose types are
// little-endian, so a big-endian build is refused.
static_assert(std::endian::native == std::endian::little, "ASIO sample types are little-endian");

using namespace KelpASIO;

using vn_audiodriver_asio::ASIOfunc;

namespace {

std::string number(std::int64_t value) {
    return std::to_string(value);
}

std::string decimal(double value) {
    char text[64];
    // to_chars gives the shortest text that reads back as the same double, and it does not depend
    // on the locale.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// Carries the driver's requests to the window off the driver's threads: the
// callbacks only set atomics and wake the notifier's thread, which posts.
class Notifier {
public:
    // Joining here matters because destroying a std::thread that is still joinable calls
    // std::terminate.
    ~Notifier() { stop(); }

    // Throws std::system_error when no thread can be created.
    void start() {
        // A second start while the thread is running keeps that thread and its pending bits.
        if (thread_.joinable())
            return;
        // Bits and the reason flag from an earlier run are cleared before the thread starts, so
        // each start may report one reset reason again.
        pending_.store(0);
        reasonGiven_.store(false);
        running_.store(true);
        thread_ = std::thread([this] { run(); });
    }
    // Posts what is pending and ends the thread.
    void stop() {
        if (!thread_.joinable())
            return;
        // running_ is cleared before the wake, so run finds it false once the changed wake count
        // releases its wait, and then delivers one last time.
        running_.store(false);
        wake();
        thread_.join();
    }

    void resetRequest() { raise(RESET); }
    // A reset with its reason, from a driver module of ours; reported once per start.
    void resetRequest(const char* reason) {
        // The exchange lets only the first caller since start copy its reason. Later callers only
        // raise RESET, and their reasons are dropped.
        if (!reasonGiven_.exchange(true)) {
            // Long reasons are cut so the terminator fits: a 200-character text keeps its first
            // 123 characters.
            const std::size_t length = std::min(std::strlen(reason), reason_.size() - 1);
            std::copy_n(reason, length, reason_.data());
            reason_[length] = '\0';
            raise(REASON);
        }
        raise(RESET);
    }
    void latencyChanged() { raise(LATENCY); }
    void bufferSwitch(std::int32_t index) {
        // A relaxed store is enough, because the release in raise publishes the index to the
        // acquire exchange in deliver. When switches come faster than delivery, only the latest
        // index is posted.
        switchIndex_.store(index, std::memory_order_relaxed);
        raise(SWITCH);
    }
    void bufferSwitchTimeInfo(std::int32_t index) {
        timeInfoIndex_.store(index, std::memory_order_relaxed);
        raise(TIMEINFO);
    }
    void samplePosition(const TASIOSamples& position) {
        // The position is kept as the bit pattern of a 64-bit count, so one atomic holds both
        // halves.
        position_.store(static_cast<std::uint64_t>(asioInt64ToInt64(position)), std::memory_order_relaxed);
        raise(POSITION);
    }

private:
    // These are bits of pending_. Several raises of one kind before a delivery merge into a single
    // post.
    enum : std::uint32_t { RESET = 1, LATENCY = 2, SWITCH = 4, TIMEINFO = 8, POSITION = 16, REASON = 32 };
    // Only these per-buffer kinds are held back while the window's reader is busy.
    static constexpr std::uint32_t PER_BUFFER = SWITCH | TIMEINFO | POSITION;

    void raise(std::uint32_t bit) {
        pending_.fetch_or(bit, std::memory_order_release);
        wake();
    }
    void wake() {
        // run waits on this counter rather than on pending_. A wake that falls between run's load
        // and its wait is therefore not lost, since wait returns at once when the count already
        // differs from seen.
        wakes_.fetch_add(1, std::memory_order_release);
        wakes_.notify_one();
    }

    void run() {
        auto retry = std::chrono::milliseconds(1);
        for (;;) {
            // seen is read before delivering, so a raise made during deliver changes the count and
            // the wait below returns at once.
            const std::uint32_t seen = wakes_.load(std::memory_order_acquire);
            const bool kept = !deliver();
            // The second deliver posts bits raised between the first one and the stop.
            if (!running_.load()) {
                deliver();
                return;
            }
            if (kept) {
                // The window's reader is busy: try again a little later.
                std::this_thread::sleep_for(retry);
                // The delays go 1, 2, 4, 8, 16, 32 and 64 ms, then stay at 100 ms until a round is
                // delivered.
                retry = std::min(2 * retry, std::chrono::milliseconds(100));
                continue;
            }
            // A successful round restarts the back-off at 1 ms.
            retry = std::chrono::milliseconds(1);
            wakes_.wait(seen, std::memory_order_acquire);
        }
    }

    // Posts what is pending; false when per-buffer messages were kept back.
    bool deliver() {
        // The exchange takes every pending bit at once; anything raised afterwards waits for the
        // next round.
        const std::uint32_t bits = pending_.exchange(0, std::memory_order_acquire);
        if (bits == 0)
            return true;
        // Nothing acts on these requests; the log says that they came.
        if (bits & REASON)
            vn_utils::put(66, std::string("ASIO: ") + reason_.data() + " - Respawn reconnects");
        else if (bits & RESET)
            vn_utils::put(10, "ASIO: the driver asks for a reset - Respawn resets it");
        if (bits & LATENCY)
            vn_utils::put(10, "ASIO: the driver's latencies have changed");
        // With no window set, requests are only logged, and every bit, per-buffer ones included,
        // is dropped.
        const vn_thread::ThreadId window = ASIOfunc.hnd.load();
        if (window == 0)
            return true;
        using vn_audiodriver_asio::PM_ASIO;
        // Reset and latency requests are posted even while the reader is busy; only per-buffer
        // messages wait.
        if (bits & RESET)
            vn_thread::postMessage(window, {PM_ASIO, vn_audiodriver_asio::AM_RESETREQUEST, 0});
        if (bits & LATENCY)
            vn_thread::postMessage(window, {PM_ASIO, vn_audiodriver_asio::AM_LATENCYCHANGED, 0});
        if ((bits & PER_BUFFER) == 0)
            return true;
        // Only to a reader that keeps up; otherwise kept for a later round.
        if (!vn_thread::waitUntilIdle(window, std::chrono::milliseconds(0))) {
            // The kept bits are ORed with any raised in the meantime. Indices and the position are
            // read only when posted, so the latest values go out.
            pending_.fetch_or(bits & PER_BUFFER, std::memory_order_relaxed);
            return false;
        }
        if (bits & SWITCH)
            vn_thread::postMessage(window, {PM_ASIO, vn_audiodriver_asio::AM_BUFFERSWITCH,
                                            switchIndex_.load(std::memory_order_relaxed)});
        if (bits & TIMEINFO)
            vn_thread::postMessage(window, {PM_ASIO, vn_audiodriver_asio::AM_BUFFERSWITCHTIMEINFO,
                                            timeInfoIndex_.load(std::memory_order_relaxed)});
        if (bits & POSITION) {
            const std::uint64_t position = position_.load(std::memory_order_relaxed);
            // The 64-bit position is split across the two message parameters: 0x100000002 posts 1
            // as the high half and 2 as the low half.
            vn_thread::postMessage(window, {vn_audiodriver_asio::PM_UPDATESAMPLEPOS,
                                            static_cast<std::uintptr_t>(position >> 32),
                                            static_cast<std::intptr_t>(position & 0xFFFFFFFFu)});
        }
        return true;
    }

    std::atomic<std::uint32_t> pending_{0};
    std::atomic<std::uint32_t> wakes_{0};
    std::atomic<bool> running_{false};
    std::atomic<std::int32_t> switchIndex_{0};
    std::atomic<std::int32_t> timeInfoIndex_{0};
    std::atomic<std::uint64_t> position_{0};
    std::atomic<bool> reasonGiven_{false};
    // Holds the first reset reason since start, terminated. Only the caller that won reasonGiven_
    // writes it.
    std::array<char, 124> reason_{};
    std::thread thread_;
};

// Defined before the unit record, so that it outlives a driver the record
// still holds at the program's end.
Notifier notifier;

} // namespace

namespace vn_audiodriver_asio {

cASIOfunc ASIOfunc;
// Atomic because openRoutine stores it while render reads it on the driver's thread.
std::atomic<Taudiodriver_callback> FillBuffer{nullptr};

} // namespace vn_audiodriver_asio

namespace {

// The callback's buffer: one driver is open at a time.
TstaticFloatBuffer renderBuffer{};
// The driver while it is started, for OutputReady on the driver's thread.
std::atomic<IKelpASIO*> startedDriver{nullptr};
// The driver object that opened the unit's driver.
Tvn_audiodriver_asio* owner = nullptr;

void callFill(Taudiodriver_callback fill, std::int32_t frames) {
    std::int32_t count = frames; // what the callback does to it does not change the ASIO buffers
    try {
        fill(&renderBuffer, count);
        return;
    } catch (...) {
        vn_audiodriver::reportCallbackException("Tvn_audiodriver_asio.BufferDone");
    }
    // On an exception the chunk is silenced: both interleaved channels, 2 * frames floats, are
    // zeroed, so writeChannel outputs silence instead of whatever the callback left.
    std::fill_n(renderBuffer.begin(), 2 * frames, 0.0f);
}

// Fills half index of both output channels from the fill callback, in chunks
// that fit its buffer; on the driver's thread.
void render(std::int32_t index) {
    const vn_utils::RealtimeScope realtime;
    // The acquire pairs with the release store in openRoutine. Seeing true means bufferInfo,
    // sampleTypes and startedDriver were already set.
    if (!ASIOfunc.buffersCreated.load(std::memory_order_acquire)) {
        vn_utils::putFromAnyThread(66, "Tvn_audiodriver_asio.BufferDone - buffers not created!!");
        return;
    }
    const Taudiodriver_callback fill = vn_audiodriver_asio::FillBuffer.load();
    const TASIOBufferInfo* infos = ASIOfunc.bufferInfo.get();
    // index names the half of ASIO's double buffer to fill, so only 0 and 1 are accepted.
    if (!fill || !infos || (index != 0 && index != 1))
        return;
    // The fault guard is prepared when the driver's thread starts (our JACK
    // module does it), else by the first guarded call: not here, per buffer.
    const std::int32_t total = ASIOfunc.bufferSize;
    for (std::int32_t offset = 0; offset < total;) {
        // For example, a buffer of MAX_BUFFERSIZE + 100 frames takes two calls: a full chunk at
        // offset 0, then 100 frames at offset MAX_BUFFERSIZE.
        const std::int32_t frames = std::min(total - offset, Tvn_audiodriver::MAX_BUFFERSIZE);
        callFill(fill, frames);
        for (int channel = 0; channel < 2; ++channel)
            vn_audiodriver_asio::writeChannel(renderBuffer.data(), channel, frames,
                                              ASIOfunc.sampleTypes[channel], infos[channel].buffers[index],
                                              offset);
        offset += frames;
    }
    // OutputReady is called only after both channels of the whole half are written.
    if (IKelpASIO* driver = startedDriver.load())
        driver->OutputReady();
}

void freeBufferInfo() {
    ASIOfunc.bufferInfo.reset();
}

// The sample types of the output channels; 32-bit integers where the driver
// does not tell or names a type that is not known here.
void readSampleTypes() {
    // Each channel starts at the 32-bit default, so a failing GetChannelInfo leaves that type in
    // place.
    for (int channel = 0; channel < 2; ++channel) {
        TASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = ASIOFalse;
        ASIOfunc.sampleTypes[channel] = ASIOSTInt32LSB;
        if (ASIOfunc.driver->GetChannelInfo(&info) != ASE_OK)
            continue;
        if (vn_audiodriver_asio::knownSampleType(info.type))
            ASIOfunc.sampleTypes[channel] = info.type;
        else
            vn_utils::put(50, "ASIO: output channel " + number(channel) + " has the unknown sample type [" +
                                  number(info.type) + "] - writing 32-bit integers");
    }
}

// Stops the driver, disposes of its buffers and releases it; false when there
// is none. A driver whose buffers were never created is released as well.
bool releaseDriver() {
    if (!ASIOfunc.driver)
        return false;
    // The driver is stopped before its buffers are disposed of. startedDriver is cleared so render
    // no longer calls OutputReady on it.
    if (ASIOfunc.buffersCreated) {
        if (ASIOfunc.isStarted) {
            ASIOfunc.driver->Stop();
            ASIOfunc.isStarted = false;
        }
        startedDriver.store(nullptr);
        ASIOfunc.buffersCreated = false;
        freeBufferInfo();
        ASIOfunc.driver->DisposeBuffers();
    }
    // This also covers a driver whose CreateBuffers failed, which left bufferInfo allocated while
    // buffersCreated stayed false.
    startedDriver.store(nullptr);
    freeBufferInfo();
    ASIOfunc.driver.reset();
    return true;
}

void closeRoutine() {
    vn_utils::put(1, "Tvn_audiodriver_asio.closeDriver...");
    vn_utils::put(10, "ASIO: ASIOCloseDriver...");
    // The done messages appear only when a driver was released, but the notifier is stopped either
    // way.
    if (releaseDriver()) {
        vn_utils::put(10, "ASIO: ASIOCloseDriver...OK");
        vn_utils::put(1, "Tvn_audiodriver_asio.closeDriver: done.");
    }
    notifier.stop();
}

// The unit's finish: a driver still open at the program's end is stopped
// before the unit record goes (quietly: the log may be gone by then).
struct UnitFinish {
    // Defined after notifier and ASIOfunc, so it is destroyed before both, in reverse order of
    // definition.
    ~UnitFinish() {
        releaseDriver();
        notifier.stop();
    }
} unitFinish;

void openRoutine(std::int32_t index, std::int32_t new_bufferSize, Taudiodriver_callback callback) {
    vn_utils::put(1, "vn_audiodriver_asio.openDriver...");
    // Reopening first stops and releases the previous driver and stops the notifier.
    if (ASIOfunc.driver)
        closeRoutine();

    // The requested values are stored even when the index turns out to be invalid below.
    ASIOfunc.bufferSize = new_bufferSize;
    ASIOfunc.index = index;
    vn_audiodriver_asio::FillBuffer = callback;
    Asiolist::ListAsioDrivers(ASIOfunc.driverList);
    // The driver list is refreshed on every open, and the index is checked against this fresh
    // list.
    if (index < 0 || static_cast<std::size_t>(index) >= ASIOfunc.driverList.size()) {
        vn_utils::put(66, "Error opening ASIO driver [" + number(index) + "]!");
        return;
    }
    const TAsioDriverDesc& entry = ASIOfunc.driverList[static_cast<std::size_t>(index)];

    vn_utils::put(10, "ASIO: Opening ASIO driver index=" + number(index) + ", name=[" +
                          Asiolist::fieldText(entry.name) + "]...");
    if (!CreateKelpASIO(entry.id, ASIOfunc.driver)) {
        const std::string reason = vn_com::lastError();
        if (!reason.empty())
            vn_utils::put(50, "ASIO: " + reason);
        vn_utils::put(66, "Error opening ASIO driver [" + number(index) + "]!");
        return;
    }

    const vn_thread::ThreadId window = ASIOfunc.hnd.load();
    vn_utils::put(10, "ASIO: Init(hWnd=0x" + vn_utils::intToHex(window, 8) + ")...");
    ASIOBool initialised = ASIOFalse;
    bool raised = false;
    try {
        // A fault caught by the guard and a C++ exception both count as raised, and Init's result
        // is then taken as failure.
        raised = vn_faultguard::run([&] { initialised = ASIOfunc.driver->Init(window); }) !=
                 vn_faultguard::Fault::none;
    } catch (...) {
        raised = true;
    }
    if (raised) {
        initialised = ASIOFalse;
        vn_utils::put(66, "ASIO: Exception on ASIO Init!");
    }
    vn_utils::put(1, "ASIO: Init returned [" + number(initialised) + "]");
    if (initialised == ASIOFalse) {
        char message[124] = {};
        // The driver's error text is asked for only when Init returned normally.
        if (!raised)
            ASIOfunc.driver->GetErrorMessage(message);
        // The terminator is forced in case the driver fills all 124 bytes.
        message[sizeof(message) - 1] = '\0';
        if (message[0] != '\0')
            vn_utils::put(50, "ASIO: " + std::string(message));
        ASIOfunc.driver.reset();
        vn_utils::put(66, "ASIO: Init not succeeded!");
        return;
    }

    // Buffers of before went with the driver that had them (closeRoutine).
    vn_utils::put(10, "ASIO: KelpASIO driver is open.");

    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t preferred = 0;
    std::int32_t granularity = 0;
    ASIOfunc.driver->GetBufferSize(&minimum, &maximum, &preferred, &granularity);
    vn_utils::put(10, "ASIO: driver buffersizes: min [" + number(minimum) + "], max [" + number(maximum) +
                          "], preferred [" + number(preferred) + "], gran [" + number(granularity) + "]");
    // For example, a request for 4096 frames with a range of 64..2048 and a preferred size of 512
    // gives 512. The granularity is logged but not consulted.
    if (new_bufferSize < minimum || new_bufferSize > maximum)
        ASIOfunc.bufferSize = preferred;
    vn_utils::put(10, "ASIO: driver buffersize: set to [" + number(ASIOfunc.bufferSize) + "]");

    // Both entries describe output channels; CreateBuffers fills in their two buffer halves.
    ASIOfunc.bufferInfo = std::make_unique<TASIOBufferInfo[]>(2);
    for (int channel = 0; channel < 2; ++channel)
        ASIOfunc.bufferInfo[channel] = {ASIOFalse, channel, {nullptr, nullptr}};
    ASIOfunc.callbacks.bufferSwitch = vn_audiodriver_asio::asioBufferSwitch;
    ASIOfunc.callbacks.sampleRateDidChange = vn_audiodriver_asio::asioSampleRateDidChange;
    ASIOfunc.callbacks.asioMessage = vn_audiodriver_asio::asioMessage;
    ASIOfunc.callbacks.bufferSwitchTimeInfo = vn_audiodriver_asio::asioBufferSwitchTimeInfo;
    try {
        // Started before the callbacks are handed over, so asioMessage can raise from then on.
        // Without the thread, raises still set bits, but nothing posts them.
        notifier.start();
    } catch (const std::system_error&) {
        vn_utils::put(50, "ASIO: no thread for the driver's messages - they are not posted");
    }

    const bool created = ASIOfunc.driver->CreateBuffers(ASIOfunc.bufferInfo.get(), 2, ASIOfunc.bufferSize,
                                                        &ASIOfunc.callbacks) == ASE_OK;
    // On failure the driver stays held, with bufferInfo allocated, until releaseDriver frees both.
    if (!created) {
        vn_utils::put(66, "ASIO: Buffers not created :-(");
        return;
    }
    // Sample types and startedDriver are set before the release store of buffersCreated, which
    // makes render act on them.
    readSampleTypes();
    startedDriver.store(ASIOfunc.driver.get());
    ASIOfunc.buffersCreated.store(true, std::memory_order_release);

    // If Start fails, the buffers stay created; closeRoutine disposes of them later.
    ASIOfunc.isStarted = ASIOfunc.driver->Start() == ASE_OK;
    if (!ASIOfunc.isStarted) {
        vn_utils::put(66, "ASIO: Output not started :-(");
        return;
    }
    vn_utils::put(10, "ASIO: ASIO driver up and running!");
}

} // namespace

// ---- Unit routines ----

void vn_audiodriver_asio::setWindowHandle(vn_thread::ThreadId window) {
    ASIOfunc.hnd.store(window);
}

vn_thread::ThreadId vn_audiodriver_asio::windowHandle() {
    return ASIOfunc.hnd.load();
}

// The callbacks let nothing escape into the driver.

void vn_audiodriver_asio::asioBufferSwitch(std::int32_t index, ASIOBool directProcess) {
    // directProcess values other than ASIOTrue and ASIOFalse leave the buffer unrendered.
    try {
        if (directProcess == ASIOTrue) {
            render(index);
        } else if (directProcess == ASIOFalse) {
            notifier.bufferSwitch(index);
            render(index);
        }
    } catch (...) {
    }
}

void vn_audiodriver_asio::asioSampleRateDidChange(ASIOSampleRate rate) {
    try {
        vn_utils::put(10, "ASIO: The sample rate has been changed to " + decimal(rate));
    } catch (...) {
    }
}

std::int32_t vn_audiodriver_asio::asioMessage(std::int32_t selector, std::int32_t value, void* message,
                                              double* opt) {
    (void)opt;
    switch (selector) {
    case kAsioSelectorSupported:
        // Reports support for exactly the six selectors listed; every other query answers 0.
        return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioResyncRequest ||
                       value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo ||
                       value == kAsioSupportsTimeCode
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        // Our driver modules name the reason in the message.
        if (message)
            notifier.resetRequest(static_cast<const char*>(message));
        else
            notifier.resetRequest();
        return 1;
    case kAsioBufferSizeChange:
        // A change of buffer size is handled as a plain reset request.
        notifier.resetRequest();
        return 1;
    case kAsioResyncRequest:
        return 0;
    case kAsioLatenciesChanged:
        notifier.latencyChanged();
        return 1;
    case kAsioSupportsTimeInfo:
        return 1;
    case kAsioSupportsTimeCode:
    default:
        return 0;
    }
}

TASIOTime* vn_audiodriver_asio::asioBufferSwitchTimeInfo(TASIOTime* params, std::int32_t index,
                                                         ASIOBool directProcess) {
    try {
        // The time info is copied into bufferTime only when directProcess is ASIOFalse; the sample
        // position is posted only when it is ASIOTrue.
        if (directProcess == ASIOFalse) {
            if (params)
                std::memcpy(&ASIOfunc.bufferTime, params, sizeof(TASIOTime));
            notifier.bufferSwitchTimeInfo(index);
            render(index);
        } else if (directProcess == ASIOTrue) {
            if (params)
                notifier.samplePosition(params->timeInfo.samplePosition);
            render(index);
        }
    } catch (...) {
    }
    // Always returns nullptr.
    return nullptr;
}

std::int32_t vn_audiodriver_asio::toSample32(float value) {
    // The 16-bit sample becomes the top half of a 32-bit one: -1 becomes 0xFFFF, then 0xFFFF0000,
    // which is -65536.
    const auto sample = static_cast<std::uint16_t>(vn_audiodriver_mme::toSample(value));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sample) << 16);
}

bool vn_audiodriver_asio::knownSampleType(ASIOSampleType type) {
    return type == ASIOSTInt16LSB || type == ASIOSTInt24LSB || type == ASIOSTInt32LSB ||
           type == ASIOSTFloat32LSB || type == ASIOSTFloat64LSB;
}

void vn_audiodriver_asio::writeChannel(const float* frames, int channel, std::int32_t count,
                                       ASIOSampleType type, void* buffer, std::int32_t offset) {
    if (!buffer || count <= 0)
        return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // The frames are interleaved stereo, so each channel starts at its own index and steps by 2.
    const float* value = frames + channel;
    auto fullScale = [](float sample) {
        // The input floats are on a 16-bit scale: 16384 gives 0.5, 40000 clamps to 1.0, and NaN
        // gives 0.
        return std::isnan(sample) ? 0.0f : std::clamp(sample / 32768.0f, -1.0f, 1.0f);
    };
    switch (type) {
    case ASIOSTInt16LSB:
        for (std::int32_t i = 0; i < count; ++i, value += 2) {
            const std::int16_t sample = vn_audiodriver_mme::toSample(*value);
            // Each sample lands at (offset + i) times its width in bytes, so chunks written by
            // render follow one another.
            std::memcpy(bytes + 2 * static_cast<std::size_t>(offset + i), &sample, 2);
        }
        break;
    case ASIOSTInt24LSB:
        for (std::int32_t i = 0; i < count; ++i, value += 2) {
            // Shifting right by 8 keeps the upper 24 bits in the low three bytes, which are what
            // gets copied. For -1, 0xFFFF0000 becomes 0x00FFFF00, written as the bytes 00 FF FF.
            const auto sample = static_cast<std::uint32_t>(toSample32(*value)) >> 8;
            std::memcpy(bytes + 3 * static_cast<std::size_t>(offset + i), &sample, 3);
        }
        break;
    case ASIOSTFloat32LSB:
        for (std::int32_t i = 0; i < count; ++i, value += 2) {
            const float sample = fullScale(*value);
            std::memcpy(bytes + 4 * static_cast<std::size_t>(offset + i), &sample, 4);
        }
        break;
    case ASIOSTFloat64LSB:
        for (std::int32_t i = 0; i < count; ++i, value += 2) {
            const double sample = fullScale(*value);
            std::memcpy(bytes + 8 * static_cast<std::size_t>(offset + i), &sample, 8);
        }
        break;
    default:
        // Any other type, 32-bit integers included, gets the 32-bit integer form that
        // readSampleTypes uses as its default.
        for (std::int32_t i = 0; i < count; ++i, value += 2) {
            const std::int32_t sample = toSample32(*value);
            std::memcpy(bytes + 4 * static_cast<std::size_t>(offset + i), &sample, 4);
        }
        break;
    }
}

// ---- Tvn_audiodriver_asio ----

Tvn_audiodriver_asio::Tvn_audiodriver_asio() {
    // No message-only window exists here: the configuration sets the window.
    ASIOfunc.hnd.store(0);
    vn_utils::put(0, "ASIOfunc.hnd=[" + vn_utils::intToHex(ASIOfunc.hnd.load(), 8) + "]");
    open = false;
    // 1024 frames is the size held until an open sets another.
    bufferSize = 1024;
}

Tvn_audiodriver_asio::~Tvn_audiodriver_asio() {
    // Only the object that last opened the unit's driver closes it when destroyed.
    if (owner == this) {
        closeRoutine();
        owner = nullptr;
    }
}

void Tvn_audiodriver_asio::openDriver(std::int32_t index, std::int32_t new_bufferSize,
                                      Taudiodriver_callback callback) {
    owner = this;
    openRoutine(index, new_bufferSize, callback);
    // open is set even when openRoutine failed and returned early.
    open = true;
}

void Tvn_audiodriver_asio::closeDriver() {
    open = false;
    // The unit's driver is closed whichever object opened it; only owner is checked before
    // clearing.
    closeRoutine();
    if (owner == this)
        owner = nullptr;
}

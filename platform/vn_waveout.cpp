/*
 * Emulates the waveOut playback calls on ALSA. waveOutOpen picks a device: a test device while a
 * TestDevice exists, otherwise a numbered ALSA card device, the device named by
 * $VANTLE_AUDIO_DEVICE, or "default". It falls back to a silent device when that variable is
 * "null" or when no sound card exists. It then files the device in a map under a fresh handle.
 * Each device keeps a ring of queued WAVEHDR pointers whose front is the buffer playing now.
 * waveOutWrite appends to it, and a player thread, or the test, completes the front, which flips
 * the header's flags and posts MM_WOM_DONE to the callback thread. A reset bumps a generation
 * counter, so a player working unlocked can tell its buffer was dropped. Failures come back as
 * MMRESULT codes, with text in a thread-local string read by lastError().
 */
#include "vn_waveout.h"

#include "vn_thread.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vn_waveout {
namespace {

using Clock = std::chrono::steady_clock;

// thread_local, so each thread sees the text of its own last call. Every public entry point except
// deviceKind and lastError clears it first.
thread_local std::string lastErrorText;

void setError(std::string text) {
    lastErrorText = std::move(text);
}

// ALSA's complaints go to the calling thread's lastError() instead of stderr.
extern "C" void keepAlsaError(const char* file, int line, const char* function, int err, const char* format,
                              ...) {
    (void)file;
    (void)line;
    (void)function;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf truncates longer messages to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message = text;
    if (err != 0)
        message += std::string(" (") + snd_strerror(err) + ")";
    setError(std::move(message));
}

// call_once installs the handler once per process, before the ALSA calls that follow it can report
// anything.
void useAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(keepAlsaError); });
}

// Accepts only PCM with one or two channels, 8 or 16 bits, at 8000 to 192000 Hz, and the derived
// fields must agree. For example, 44100 Hz stereo 16-bit needs nBlockAlign 4 and nAvgBytesPerSec
// 176400.
bool formatSupported(const WAVEFORMATEX& format) {
    const bool layout = (format.nChannels == 1 || format.nChannels == 2) &&
                        (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
    if (format.wFormatTag != WAVE_FORMAT_PCM || !layout)
        return false;
    const std::uint32_t blockAlign = format.nChannels * format.wBitsPerSample / 8u;
    return format.nSamplesPerSec >= 8000 && format.nSamplesPerSec <= 192000 &&
           format.nBlockAlign == blockAlign && format.nAvgBytesPerSec == format.nSamplesPerSec * blockAlign;
}

// Names of the ALSA playback devices, in card then device order.
std::vector<std::string> hardwarePlaybackDevices() {
    useAlsa();
    std::vector<std::string> names;
    snd_pcm_info_t* info = nullptr;
    if (snd_pcm_info_malloc(&info) < 0)
        return names;
    int card = -1;
    // snd_card_next yields -1 after the last card. Cards whose control interface does not open are
    // skipped.
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* control = nullptr;
        const std::string cardName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&control, cardName.c_str(), 0) < 0)
            continue;
        int device = -1;
        while (snd_ctl_pcm_next_device(control, &device) == 0 && device >= 0) {
            snd_pcm_info_set_device(info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
            // A device counts only when it offers a playback stream. The plughw names let ALSA's
            // plug layer convert formats the hardware lacks.
            if (snd_ctl_pcm_info(control, info) >= 0)
                names.push_back("plughw:" + std::to_string(card) + "," + std::to_string(device));
        }
        snd_ctl_close(control);
    }
    snd_pcm_info_free(info);
    return names;
}

bool hasSoundCard() {
    useAlsa();
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

// dwFlags is read and changed through atomic_ref because the caller's thread tests a header while
// the player thread completes it.
std::uint32_t loadFlags(WAVEHDR& header) {
    return std::atomic_ref<std::uint32_t>(header.dwFlags).load(std::memory_order_acquire);
}
void setFlags(WAVEHDR& header, std::uint32_t set, std::uint32_t clear) {
    std::atomic_ref<std::uint32_t> flags(header.dwFlags);
    std::uint32_t old = flags.load(std::memory_order_relaxed);
    // Retries with the freshly loaded value until the update lands atomically. For example,
    // PREPARED|INQUEUE with set DONE and clear INQUEUE becomes PREPARED|DONE.
    while (!flags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_acq_rel))
        ;
}

// ---- Devices ----

class Device {
public:
    Device(DeviceKind kind, const WAVEFORMATEX& format, vn_thread::ThreadId callbackThread)
        : kind(kind), format(format), callbackThread(callbackThread) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceKind kind;
    const WAVEFORMATEX format;
    const vn_thread::ThreadId callbackThread; // 0: no callback
    // Assigned by waveOutOpen before start(). It goes out as the wParam of every posted message.
    std::uintptr_t handleValue = 0;

    // Starts playing what is written.
    virtual void start() {}
    // Ends playing (nothing is queued); called once, before destruction.
    virtual void stop() {}

    // Refuses closed devices, unprepared headers and headers already queued. A header that lands
    // in an empty queue becomes the playing one, so started() sees it at once.
    MMRESULT write(WAVEHDR& header) {
        std::unique_lock lock(mutex_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        const std::uint32_t flags = loadFlags(header);
        if (!(flags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        setFlags(header, WHDR_INQUEUE, WHDR_DONE);
        queue_.push_back(&header);
        if (queue_.size() == 1)
            started(header);
        changed_.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT reset() {
        std::unique_lock lock(mutex_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        // The generation bump tells a player that is working unlocked that its buffer is moot.
        // Each queued buffer is then completed in order, each with its own MM_WOM_DONE.
        ++generation_;
        while (!queue_.empty())
            completeFront();
        changed_.notify_all();
        // The player may be inside a buffer: it lets go of it before we return.
        changed_.wait(lock, [&] { return !reading_; });
        return MMSYSERR_NOERROR;
    }

    MMRESULT close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return MMSYSERR_INVALHANDLE;
            // Buffers must be finished or reset before closing; a refused close leaves the handle
            // valid.
            if (!queue_.empty())
                return WAVERR_STILLPLAYING;
            closed_ = true;
            // stopping_ ends the player loop and any waitRealTime in progress.
            stopping_ = true;
            changed_.notify_all();
        }
        // stop() runs outside mutex_ because stopPlayer locks it and joins a player that needs it.
        stop();
        // After close no buffer is queued and no write or reset is accepted, so MM_WOM_CLOSE is
        // the last message the device posts.
        post(MM_WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

    bool isQueued(WAVEHDR& header) { return (loadFlags(header) & WHDR_INQUEUE) != 0; }

    // Without a callback thread nothing is posted. A failed post, because that thread's queue is
    // gone, is ignored.
    void post(std::uint32_t message, std::intptr_t lParam) {
        if (callbackThread != 0)
            vn_thread::postMessage(callbackThread, {message, handleValue, lParam});
    }

protected:
    // Under the lock: header has become the one that plays now.
    virtual void started(WAVEHDR& header) { (void)header; }

    // Under the lock: the buffer that plays now is done.
    void completeFront() {
        // The header is popped before it is flagged DONE and announced. After that, started()
        // moves on to the new front, if any.
        WAVEHDR* header = queue_.front();
        queue_.pop_front();
        setFlags(*header, WHDR_DONE, WHDR_INQUEUE);
        post(MM_WOM_DONE, reinterpret_cast<std::intptr_t>(header));
        if (!queue_.empty())
            started(*queue_.front());
    }

    // The player's loop, for devices that play on a thread of their own:
    // playBuffer plays one buffer and returns false when cut short; discard
    // drops what the sound system still holds after a reset.
    void playerLoop() {
        std::unique_lock lock(mutex_);
        // seen records the last generation handled, so each reset leads to exactly one discard().
        std::uint64_t seen = generation_;
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || generation_ != seen; });
            if (generation_ != seen) {
                seen = generation_;
                lock.unlock();
                // discard() runs unlocked because it calls into ALSA and may block. continue then
                // re-checks everything.
                discard();
                lock.lock();
                continue;
            }
            // A reset that is still pending is discarded before stopping_ is honoured.
            if (stopping_)
                return;
            WAVEHDR* header = queue_.front();
            // The generation is captured so that both playBuffer and the completion check below
            // can tell whether a reset came while mutex_ was released.
            const std::uint64_t generation = generation_;
            reading_ = true;
            lock.unlock();
            // The buffer is played unlocked, so write and reset are not held up for the length of
            // the buffer.
            const bool whole = playBuffer(*header, generation);
            lock.lock();
            reading_ = false;
            changed_.notify_all();
            // Completes only a buffer that played whole, with no reset meanwhile, that is still at
            // the front. A reset has already completed the buffer, and completing it again would
            // post a second MM_WOM_DONE.
            if (whole && generation_ == generation && !queue_.empty() && queue_.front() == header)
                completeFront();
        }
    }
    virtual bool playBuffer(const WAVEHDR& header, std::uint64_t generation) {
        (void)header;
        (void)generation;
        return true;
    }
    virtual void discard() {}

    // True once a reset or close has made the buffer of that generation moot.
    bool interrupted(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        return stopping_ || generation_ != generation;
    }

    // Waits as long as frames take to play, chained to the end of the previous
    // buffer so that the pace does not drift; false when cut short.
    bool waitRealTime(std::uint64_t frames, std::uint64_t generation) {
        // The length is frames × 1e9 / rate in nanoseconds: 4410 frames at 44100 Hz give 100 ms.
        // The max guards against a zero rate.
        const auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(
            frames * 1000000000ull / std::max<std::uint32_t>(format.nSamplesPerSec, 1)));
        const Clock::time_point now = Clock::now();
        // When playback has fallen behind, the pace restarts from now rather than rushing to catch
        // up. Otherwise buffers chain end to end, so back-to-back 100 ms buffers end at 100, 200
        // and 300 ms, however late each wakeup is.
        if (nextStart_ < now)
            nextStart_ = now;
        const Clock::time_point deadline = nextStart_ + duration;
        std::unique_lock lock(mutex_);
        const bool cut =
            changed_.wait_until(lock, deadline, [&] { return stopping_ || generation_ != generation; });
        // After a cut, the next buffer is paced from the moment of the cut.
        nextStart_ = cut ? Clock::now() : deadline;
        return !cut;
    }

    std::uint64_t framesOf(const WAVEHDR& header) const {
        // A trailing partial frame is ignored: 1001 bytes with nBlockAlign 4 give 250 frames. An
        // alignment of 0 gives 0 frames.
        return format.nBlockAlign ? header.dwBufferLength / format.nBlockAlign : 0;
    }

    // The player thread of devices that play on their own.
    void startPlayer() {
        // Thread objects start suspended, so the player is resumed right away.
        player_ = std::make_unique<vn_thread::Thread>([this](vn_thread::Thread&) { playerLoop(); },
                                                      vn_thread::Priority::timeCritical);
        player_->resume();
    }
    // True when there was a player to stop.
    bool stopPlayer() {
        // The false result lets AlsaDevice::stop drain the PCM only when a player actually ran.
        if (!player_)
            return false;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        // join returns once playerLoop has seen stopping_ and returned.
        player_->join();
        player_.reset();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    vn_thread::Ring<WAVEHDR*> queue_; // front: the buffer that plays now
    std::uint64_t generation_ = 0;
    bool reading_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    Clock::time_point nextStart_{};
    std::unique_ptr<vn_thread::Thread> player_;
};

// Plays silently at real-time pace.
class NullDevice : public Device {
public:
    using Device::Device;
    // Stopped here, in the derived destructor, so the player thread, which calls the overridden
    // playBuffer, has ended before this part of the object is gone.
    ~NullDevice() override { stopPlayer(); }

    void start() override { startPlayer(); }
    void stop() override { stopPlayer(); }

protected:
    bool playBuffer(const WAVEHDR& header, std::uint64_t generation) override {
        return waitRealTime(framesOf(header), generation);
    }
};

// Plays through an ALSA device, one period at a time, so that a reset or close
// is noticed within a period.
class AlsaDevice : public Device {
public:
    AlsaDevice(const WAVEFORMATEX& format, vn_thread::ThreadId callbackThread, snd_pcm_t* pcm,
               snd_pcm_uframes_t periodFrames)
        : Device(DeviceKind::sound, format, callbackThread), pcm_(pcm), periodFrames_(periodFrames) {}
    // The player is joined before snd_pcm_close, so no snd_pcm_writei can still be using the
    // handle.
    ~AlsaDevice() override {
        stopPlayer();
        snd_pcm_close(pcm_);
    }

    void start() override { startPlayer(); }
    void stop() override {
        // What the sound system still holds plays out.
        if (stopPlayer())
            snd_pcm_drain(pcm_);
    }

protected:
    bool playBuffer(const WAVEHDR& header, std::uint64_t generation) override {
        const std::uint64_t frames = framesOf(header);
        std::uint64_t offset = 0;
        // Each pass writes at most one period and checks for an interruption first. For example,
        // 1000 frames with 441-frame periods go out as 441, 441 and 118.
        while (offset < frames) {
            if (interrupted(generation))
                return false;
            const auto chunk =
                static_cast<snd_pcm_uframes_t>(std::min<std::uint64_t>(frames - offset, periodFrames_));
            snd_pcm_sframes_t written =
                snd_pcm_writei(pcm_, header.lpData + offset * format.nBlockAlign, chunk);
            if (written < 0) {
                // snd_pcm_recover, with messages silenced, handles underruns and suspends. On
                // success the loop retries from the same offset.
                written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
                if (written < 0)
                    // The device is gone: keep the pace without it.
                    return waitRealTime(frames - offset, generation);
                continue;
            }
            // When nothing was accepted, it waits up to 100 ms for room before trying again.
            if (written == 0)
                snd_pcm_wait(pcm_, 100);
            offset += static_cast<std::uint64_t>(written);
        }
        return true;
    }
    // snd_pcm_drop throws away frames still queued in ALSA, and snd_pcm_prepare readies the PCM
    // for the next write.
    void discard() override {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }

private:
    snd_pcm_t* pcm_;
    snd_pcm_uframes_t periodFrames_;
};

// Plays only when the test completes a buffer.
class TestDeviceImplementation : public Device {
public:
    using Device::Device;

    // Completes the front buffer on the test's command and returns the samples captured when it
    // started playing. Outside the lock it then waits, up to 30 s, until the callback thread has
    // handled everything posted. With no callback thread, waitUntilIdle finds no queue for id 0
    // and returns true at once.
    std::optional<TestDevice::Played> complete() {
        TestDevice::Played played;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || closed_)
                return std::nullopt;
            played.header = queue_.front();
            // Moved out before completeFront, whose started() call overwrites startedSamples_ with
            // the next buffer's samples.
            played.samples = std::move(startedSamples_);
            completeFront();
        }
        vn_thread::waitUntilIdle(callbackThread, std::chrono::seconds(30));
        return played;
    }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

protected:
    // The device reads a buffer when it starts playing it.
    void started(WAVEHDR& header) override {
        startedSamples_.clear();
        // Reads 16-bit little-endian samples whatever wBitsPerSample says, and drops an odd last
        // byte: 5 bytes give 2 samples.
        const std::uint32_t length = header.dwBufferLength & ~1u;
        for (std::uint32_t i = 0; i < length; i += 2) {
            const auto low = static_cast<std::uint8_t>(header.lpData[i]);
            const auto high = static_cast<std::uint8_t>(header.lpData[i + 1]);
            // Bytes 0x34 then 0x12 give 0x1234, and 0xFF 0xFF gives -1.
            startedSamples_.push_back(
                static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
        }
    }

private:
    std::vector<std::int16_t> startedSamples_;
};

// ---- Open devices by handle ----

std::mutex devicesMutex;
// Maps handles to devices. shared_ptr lets a call that has found a device keep using it after
// waveOutClose erases the entry.
std::unordered_map<std::uintptr_t, std::shared_ptr<Device>>& devices() {
    static std::unordered_map<std::uintptr_t, std::shared_ptr<Device>> open;
    return open;
}
// Pre-incremented under devicesMutex, so handles start at 1 and 0 is never handed out.
std::uintptr_t lastHandle = 0;

std::shared_ptr<Device> find(HWAVEOUT handle) {
    std::lock_guard lock(devicesMutex);
    auto found = devices().find(reinterpret_cast<std::uintptr_t>(handle));
    return found == devices().end() ? nullptr : found->second;
}

// ---- Test device state ----

struct TestState {
    MMRESULT openResult = MMSYSERR_NOERROR;
    MMRESULT queryResult = MMSYSERR_NOERROR;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    std::uint32_t deviceId = 0;
    WAVEFORMATEX format{};
    std::uintptr_t callback = 0;
    // weak_ptr, so the test state does not keep a closed device alive. lock() turns empty once the
    // handle map and every call in progress have let go.
    std::weak_ptr<TestDeviceImplementation> device;
};
std::mutex testMutex;
// Non-null exactly while a TestDevice exists, and guarded by testMutex. Its presence sends
// waveOutOpen to the test device.
TestState* testState = nullptr;

std::shared_ptr<TestDeviceImplementation> openTestDevice() {
    std::lock_guard lock(testMutex);
    return testState ? testState->device.lock() : nullptr;
}

MMRESULT fromAlsaError(int error) {
    // ALSA reports negative errno values, so -EBUSY becomes MMSYSERR_ALLOCATED and -EINVAL becomes
    // WAVERR_BADFORMAT.
    switch (-error) {
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_NODRIVER;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    case EINVAL:
        return WAVERR_BADFORMAT;
    default:
        return MMSYSERR_ERROR;
    }
}

// Opens an ALSA device for the format; nullptr with result set on failure.
std::shared_ptr<Device> openAlsa(const std::string& name, const WAVEFORMATEX& format,
                                 vn_thread::ThreadId callbackThread, MMRESULT& result) {
    useAlsa();
    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0) {
        // Keeps the message ALSA's handler may already have recorded, and writes one only when
        // nothing was recorded.
        if (lastErrorText.empty())
            setError("cannot open [" + name + "]: " + snd_strerror(error));
        result = fromAlsaError(error);
        return nullptr;
    }
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_uframes_t periodFrames = 0;
    error = snd_pcm_hw_params_malloc(&hardware);
    if (error >= 0)
        error = snd_pcm_hw_params_any(pcm, hardware);
    if (error >= 0)
        error = snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0)
        error = snd_pcm_hw_params_set_format(
            pcm, hardware, format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE);
    if (error >= 0)
        error = snd_pcm_hw_params_set_channels(pcm, hardware, format.nChannels);
    if (error >= 0)
        error = snd_pcm_hw_params_set_rate(pcm, hardware, format.nSamplesPerSec, 0);
    // Times are in microseconds: about 50 ms of buffer in 10 ms periods. The near-setters may
    // adjust them and their results are not checked; only committing with snd_pcm_hw_params
    // decides success.
    if (error >= 0) {
        // Short buffers: a waveOut buffer is read about when it starts to sound.
        unsigned bufferTime = 50000;
        unsigned periodTime = 10000;
        int direction = 0;
        snd_pcm_hw_params_set_buffer_time_near(pcm, hardware, &bufferTime, &direction);
        snd_pcm_hw_params_set_period_time_near(pcm, hardware, &periodTime, &direction);
        error = snd_pcm_hw_params(pcm, hardware);
    }
    if (error >= 0)
        error = snd_pcm_hw_params_get_period_size(hardware, &periodFrames, nullptr);
    if (hardware)
        snd_pcm_hw_params_free(hardware);
    if (error < 0) {
        if (lastErrorText.empty())
            setError("[" + name + "] does not take the format: " + snd_strerror(error));
        snd_pcm_close(pcm);
        result = WAVERR_BADFORMAT;
        return nullptr;
    }
    // Falls back to 256 frames when the reported period size is 0.
    if (periodFrames == 0)
        periodFrames = 256;
    if (snd_pcm_sw_params_malloc(&software) >= 0) {
        if (snd_pcm_sw_params_current(pcm, software) >= 0) {
            // A start threshold of one period starts sound once a period is written. avail_min of
            // one period makes waits return when a period of room is free. Failures in these
            // software settings are ignored.
            snd_pcm_sw_params_set_start_threshold(pcm, software, periodFrames);
            snd_pcm_sw_params_set_avail_min(pcm, software, periodFrames);
            snd_pcm_sw_params(pcm, software);
        }
        snd_pcm_sw_params_free(software);
    }
    snd_pcm_prepare(pcm);
    return std::make_shared<AlsaDevice>(format, callbackThread, pcm, periodFrames);
}

} // namespace

std::uint32_t waveOutGetNumDevs() {
    // Counts one extra device as id 0, the default or silent choice. Hardware devices are numbered
    // from 1.
    return 1 + static_cast<std::uint32_t>(hardwarePlaybackDevices().size());
}

MMRESULT waveOutOpen(HWAVEOUT* handle, std::uint32_t deviceId, const WAVEFORMATEX* format,
                     std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags) {
    (void)instance;
    setError("");
    if (!format)
        return MMSYSERR_INVALPARAM;
    const std::uint32_t callbackType = flags & CALLBACK_TYPEMASK;
    // Only "no callback" and thread callbacks are accepted. With a thread callback, the callback
    // value is the thread's queue id.
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_THREAD)
        return MMSYSERR_INVALFLAG;
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    if (!query && !handle)
        return MMSYSERR_INVALPARAM;
    // WAVE_MAPPER maps to device 0.
    const std::uint32_t device = deviceId == WAVE_MAPPER ? 0 : deviceId;
    const auto callbackThread =
        callbackType == CALLBACK_THREAD ? static_cast<vn_thread::ThreadId>(callback) : vn_thread::ThreadId{0};

    std::shared_ptr<Device> opened;
    {
        std::lock_guard lock(testMutex);
        // In test mode the format is still checked, and the query answer and open result are
        // whatever the test set. Only one test device may be open at a time, and each open records
        // its parameters.
        if (testState) {
            if (!formatSupported(*format))
                return WAVERR_BADFORMAT;
            if (query)
                return testState->queryResult;
            if (testState->openResult != MMSYSERR_NOERROR)
                return testState->openResult;
            if (testState->device.lock())
                return MMSYSERR_ALLOCATED;
            auto test = std::make_shared<TestDeviceImplementation>(DeviceKind::test, *format, callbackThread);
            testState->device = test;
            ++testState->opens;
            testState->deviceId = deviceId;
            testState->format = *format;
            testState->callback = callback;
            opened = test;
        }
    }

    if (!opened) {
        std::vector<std::string> hardware;
        // Device n > 0 is the n-th listed hardware device: with two listed, ids 1 and 2 are valid
        // and 3 gives MMSYSERR_BADDEVICEID, which is reported before any format check.
        if (device > 0) {
            hardware = hardwarePlaybackDevices();
            if (device > hardware.size())
                return MMSYSERR_BADDEVICEID;
        }
        if (!formatSupported(*format))
            return WAVERR_BADFORMAT;
        if (query)
            return MMSYSERR_NOERROR;
        MMRESULT result = MMSYSERR_NOERROR;
        if (device > 0) {
            opened = openAlsa(hardware[device - 1], *format, callbackThread, result);
        } else {
            // "null" selects the silent device and any other non-empty name is opened through
            // ALSA. Otherwise "default" is tried, and the silent device is used only when no sound
            // card exists at all; a card that is present but fails returns its error.
            const char* chosen = std::getenv("VANTLE_AUDIO_DEVICE");
            if (chosen && std::string_view(chosen) == "null") {
                opened = std::make_shared<NullDevice>(DeviceKind::silent, *format, callbackThread);
            } else if (chosen && *chosen) {
                opened = openAlsa(chosen, *format, callbackThread, result);
            } else {
                opened = openAlsa("default", *format, callbackThread, result);
                if (!opened && !hasSoundCard())
                    opened =
                        std::make_shared<NullDevice>(DeviceKind::silentNoSoundCard, *format, callbackThread);
            }
        }
        if (!opened)
            return result;
    }

    {
        std::lock_guard lock(devicesMutex);
        // The handle is filed before start(), so MM_WOM_OPEN and later messages carry a handle
        // that find() already knows.
        opened->handleValue = ++lastHandle;
        devices().emplace(opened->handleValue, opened);
    }
    *handle = reinterpret_cast<HWAVEOUT>(opened->handleValue);
    opened->start();
    // Cleared again because a failed attempt, such as "default" before the silent fallback, may
    // have left text behind.
    setError("");
    opened->post(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, std::uint32_t size) {
    setError("");
    if (!find(handle))
        return MMSYSERR_INVALHANDLE;
    // Preparing needs only a live handle and a usable header. A zero-length buffer may have null
    // data.
    if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength > 0))
        return MMSYSERR_INVALPARAM;
    if (loadFlags(*header) & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    setFlags(*header, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, std::uint32_t size) {
    setError("");
    std::shared_ptr<Device> device = find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    // A header still queued cannot be unprepared; it must complete or be reset first.
    if (device->isQueued(*header))
        return WAVERR_STILLPLAYING;
    setFlags(*header, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, std::uint32_t size) {
    setError("");
    std::shared_ptr<Device> device = find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength > 0))
        return MMSYSERR_INVALPARAM;
    const MMRESULT result = device->write(*header);
    // Only successful writes to the test device are counted.
    if (result == MMSYSERR_NOERROR && device->kind == DeviceKind::test) {
        std::lock_guard lock(testMutex);
        if (testState)
            ++testState->writes;
    }
    return result;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
    setError("");
    std::shared_ptr<Device> device = find(handle);
    return device ? device->reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    setError("");
    std::shared_ptr<Device> device = find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // A refused close, such as buffers still queued, leaves the device registered.
    const MMRESULT result = device->close();
    if (result != MMSYSERR_NOERROR)
        return result;
    {
        std::lock_guard lock(devicesMutex);
        // Erasing drops the map's reference. A call that found the device earlier keeps it alive
        // until that call returns.
        devices().erase(device->handleValue);
    }
    if (device->kind == DeviceKind::test) {
        std::lock_guard lock(testMutex);
        if (testState)
            ++testState->closes;
    }
    return MMSYSERR_NOERROR;
}

std::optional<DeviceKind> deviceKind(HWAVEOUT handle) {
    std::shared_ptr<Device> device = find(handle);
    if (!device)
        return std::nullopt;
    return device->kind;
}

std::string lastError() {
    return lastErrorText;
}

// ---- TestDevice ----

TestDevice::TestDevice() {
    std::lock_guard lock(testMutex);
    // From here on, waveOutOpen opens test devices instead of real ones.
    testState = new TestState();
}

TestDevice::~TestDevice() {
    std::lock_guard lock(testMutex);
    // Later opens go to real devices again.
    delete testState;
    testState = nullptr;
}

std::optional<TestDevice::Played> TestDevice::complete() {
    // Returns nothing when no test device is open, so a test may call it freely.
    std::shared_ptr<TestDeviceImplementation> device = openTestDevice();
    if (!device)
        return std::nullopt;
    return device->complete();
}

void TestDevice::failOpen(MMRESULT result) {
    std::lock_guard lock(testMutex);
    testState->openResult = result;
}

void TestDevice::answerQuery(MMRESULT queryResult) {
    std::lock_guard lock(testMutex);
    testState->queryResult = queryResult;
}

bool TestDevice::isOpen() const {
    // True while the test device is still held: by the handle map until waveOutClose, or by a call
    // in progress.
    return openTestDevice() != nullptr;
}

int TestDevice::opens() const {
    std::lock_guard lock(testMutex);
    return testState->opens;
}

int TestDevice::closes() const {
    std::lock_guard lock(testMutex);
    return testState->closes;
}

int TestDevice::writes() const {
    std::lock_guard lock(testMutex);
    return testState->writes;
}

std::size_t TestDevice::queued() const {
    std::shared_ptr<TestDeviceImplementation> device = openTestDevice();
    return device ? device->queued() : 0;
}

std::uint32_t TestDevice::deviceId() const {
    std::lock_guard lock(testMutex);
    return testState->deviceId;
}

WAVEFORMATEX TestDevice::format() const {
    std::lock_guard lock(testMutex);
    return testState->format;
}

std::uintptr_t TestDevice::callback() const {
    std::lock_guard lock(testMutex);
    return testState->callback;
}

} // namespace vn_waveout

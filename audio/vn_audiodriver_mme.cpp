/*
 * Implements the waveOut driver. openDriver fills two buffers with sine test tones and starts a
 * suspended TWaveOutThread. It then opens the device with that thread as the target of its
 * messages, queues both buffers and resumes the thread. Each MM_WOM_DONE reaches BufferDone on
 * that thread. BufferDone requeues the buffer at buf_num, runs the fill callback into the float
 * render buffer, converts the result into that buffer's 16-bit samples and moves buf_num on.
 * closeDriver sets mmout_halt, ends the thread's loop, sleeps while queued audio plays out, then
 * has the thread close the device and waits for it to end.
 */
#include "vn_audiodriver_mme.h"

#include "vn_clock.h"
#include "vn_errors.h"
#include "vn_faultguard.h"
#include "vn_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

using namespace vn_waveout;

namespace {

// Posted by closeDriver: the ended waveOut thread may now close the device.
constexpr std::uint32_t CLOSE_DEVICE = 0x8001;

// The size argument of every prepare, write and unprepare call on a header.
constexpr std::uint32_t HEADER_SIZE = sizeof(WAVEHDR);

std::string number(std::int64_t value) {
    return std::to_string(value);
}

} // namespace

// ---- Samples ----

std::int16_t vn_audiodriver_mme::toSample(float value) {
    // The clamp leaves NaN alone.
    const float held = std::clamp(value, -32768.0f, 32767.0f);
    // Out-of-range values saturate: 40000.0 gives 32767 and -1e9 gives -32768.
    if (std::isnan(held))
        return 0;
    // Under the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::int16_t>(std::nearbyint(held));
}

// count is in samples, so stereo callers pass twice the frame count.
void vn_audiodriver_mme::toSamples(const float* values, std::int16_t* samples, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i)
        samples[i] = toSample(values[i]);
}

// ---- TWaveOutThread ----

TWaveOutThread::TWaveOutThread(Tvn_audiodriver_mme& driver)
    : fAudiodriver(driver),
      thread_([this](vn_thread::Thread& self) { execute(self); }, vn_thread::Priority::timeCritical) {}

TWaveOutThread::~TWaveOutThread() {
    // When closeDeviceAndJoin never ran, the posted CLOSE_DEVICE lets the thread leave its drain
    // loop and close the device, so the thread can end.
    terminate();
    if (!closeRequested_)
        vn_thread::postMessage(thread_.id(), {CLOSE_DEVICE, 0, 0});
}

void TWaveOutThread::resume() {
    thread_.resume();
}

void TWaveOutThread::terminate() {
    thread_.terminate();
}

void TWaveOutThread::closeDeviceAndJoin() {
    // Set before posting so that the destructor does not post a second CLOSE_DEVICE.
    closeRequested_ = true;
    vn_thread::postMessage(thread_.id(), {CLOSE_DEVICE, 0, 0});
    // Returns once execute has closed the device on the thread and returned.
    thread_.join();
}

// Runs in three phases: the normal message loop, then a drain loop that handles messages until
// CLOSE_DEVICE, then closing the device and handling what is still queued.
void TWaveOutThread::execute(vn_thread::Thread& self) {
    // The callback calls into machines: the fault guard is set up here, not
    // in the first buffer.
    vn_faultguard::prepareThread();
    // The whole loop is real-time: its log lines go through the ring.
    const vn_utils::RealtimeScope realtime;
    vn_thread::Message message;
    bool closeNow = false;
    // getMessage ends this loop once the thread is terminated. A CLOSE_DEVICE seen here also sets
    // closeNow, which skips the drain loop below.
    while (!closeNow && self.getMessage(message)) {
        closeNow = message.message == CLOSE_DEVICE;
        if (!closeNow)
            dispatch(self, message);
    }
    // Completions that arrive while closeDriver waits find the driver halted.
    while (!closeNow) {
        if (!self.queue().get(message))
            continue;
        closeNow = message.message == CLOSE_DEVICE;
        if (!closeNow)
            dispatch(self, message);
    }
    // Runs only after CLOSE_DEVICE, so the reset and close happen on the thread that receives the
    // device's messages.
    fAudiodriver.closeDevice();
    // The reset's completions, and the close message.
    while (self.queue().peek(message))
        if (message.message != CLOSE_DEVICE)
            dispatch(self, message);
    // WaveClose only logs; the message argument is not read.
    fAudiodriver.WaveClose(message);
}

void TWaveOutThread::dispatch(vn_thread::Thread& self, const vn_thread::Message& message) {
    // Only MM_WOM_DONE and MM_WOM_CLOSE are acted on; other messages, MM_WOM_OPEN among them, are
    // dropped here.
    if (message.message == MM_WOM_DONE)
        fAudiodriver.BufferDone(message);
    else if (message.message == MM_WOM_CLOSE)
        self.terminate();
}

// ---- Tvn_audiodriver_mme ----

Tvn_audiodriver_mme::Tvn_audiodriver_mme() : renderBuffer_(std::make_unique<TstaticFloatBuffer>()) {
    bufferSize = vn_audiodriver_mme::DEF_SAMPLES;
    open = false;
    buf_num = 0;
    buffers_created = false;
}

Tvn_audiodriver_mme::~Tvn_audiodriver_mme() {
    if (waveOutThread || hmmout_handle)
        closeDriver();
}

void Tvn_audiodriver_mme::openDriver(std::int32_t index, std::int32_t new_bufferSize,
                                     Taudiodriver_callback callback) {
    // A driver that is already open is closed first. releaseBuffers also frees buffers left by an
    // open that failed before its thread existed.
    if (waveOutThread || hmmout_handle)
        closeDriver();
    releaseBuffers();

    vn_utils::put(1, "vn_audiodriver_mme.openDriver...");
    bufferSize = boundedBufferSize(new_bufferSize);
    mmout_halt = false;
    buffers_created = false;
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = 2;
    pcm.nSamplesPerSec = vn_audiodriver_mme::SAMPLESPERSEC;
    // Four bytes per frame (two channels of 16 bits), so 44100 × 4 = 176400 bytes per second.
    pcm.nAvgBytesPerSec = vn_audiodriver_mme::SAMPLESPERSEC * 4;
    pcm.nBlockAlign = 4;
    pcm.wBitsPerSample = 16;
    pcm.cbSize = 0;

    const auto device = static_cast<std::uint32_t>(index);
    // Only queries the format; a failure is logged and opening goes on.
    MMRESULT result = waveOutOpen(nullptr, device, &pcm, 0, 0, WAVE_FORMAT_QUERY);
    if (result != MMSYSERR_NOERROR)
        vn_utils::put(66, "!! WaveOut format (" + number(vn_audiodriver_mme::SAMPLESPERSEC) +
                              ", 16bit) not supported. shit... Error #" + number(result));

    fillBuffer = callback;

    for (int i = 0; i < vn_audiodriver_mme::BUF_COUNT; ++i) {
        buffers_[i] = std::make_unique<TstaticBuffer>();
        headers_[i] = std::make_unique<WAVEHDR>();
        mmout_buffer[i] = buffers_[i].get();
        mmout_hdr[i] = headers_[i].get();
        vn_utils::put(1, "filling buffer[" + number(i) + "] with data");
        TstaticBuffer& samples = *buffers_[i];
        // Buffer 0 uses a period of 8.5 samples per radian and buffer 1 uses 6.5. For example, j =
        // 17 in buffer 0 gives sin(2) × 16384 ≈ 14898.
        const double period = 8.5 - 2.0 * i;
        for (std::int32_t j = 0; j < 2 * bufferSize; ++j)
            samples[j] = static_cast<std::int16_t>(std::nearbyint(std::sin(j / period) * 16384.0));
        WAVEHDR& header = *headers_[i];
        header.lpData = reinterpret_cast<char*>(samples.data());
        // Length in bytes: 2048 frames × 4 = 8192.
        header.dwBufferLength = static_cast<std::uint32_t>(bufferSize) * 4;
        header.dwBytesRecorded = 0;
        header.dwUser = 0;
        header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        header.dwLoops = 0;
    }

    buffers_created = true;
    vn_utils::put(1, "waveOutThread() - create...");
    try {
        // If the thread cannot start, the buffers stay allocated and open stays false, so
        // closeDriver takes its early path and frees them.
        waveOutThread = std::make_unique<TWaveOutThread>(*this);
    } catch (const std::system_error&) {
        vn_utils::put(66, "Could not start WaveOut thread");
        return;
    }

    vn_utils::put(1, "waveOutOpen() - new handle...");
    hmmout_handle = nullptr;
    vn_utils::put(1, "waveOutOpen()");
    // CALLBACK_THREAD sends completions to the still-suspended thread's queue, where they wait
    // until resume.
    result = waveOutOpen(&hmmout_handle, device, &pcm, waveOutThread->id(), 0, CALLBACK_THREAD);
    vn_utils::put(1, "waveOutOpen() returned [0x" + vn_utils::intToHex(result, 2) + "]");
    // On failure the handle stays null and the steps below only log errors, yet open still ends
    // true.
    if (result != MMSYSERR_NOERROR) {
        hmmout_handle = nullptr;
        vn_utils::put(66, "!! Cannot open WaveOut Device [#" + number(index) + "]. Shit...! Error #" +
                              number(result));
    } else if (!silentReported_) {
        const std::optional<DeviceKind> kind = deviceKind(hmmout_handle);
        if (kind == DeviceKind::silentNoSoundCard) {
            // The flag limits the null-device notice to one report per driver object.
            silentReported_ = true;
            vn_utils::put(50, "waveOut: no sound card found - device #0 plays silently (null device)");
        } else if (kind == DeviceKind::silent) {
            silentReported_ = true;
            vn_utils::put(50, "waveOut: device #0 is the null device - playing silently");
        }
    }

    vn_utils::put(1, "waveOutReset()");
    if (waveOutReset(hmmout_handle) != MMSYSERR_NOERROR)
        vn_utils::put(66, "!! WaveOutReset failed.");

    mmout_halt = false;
    is_started = true;
    for (int i = 0; i < vn_audiodriver_mme::BUF_COUNT; ++i) {
        vn_utils::put(1, "waveOutPrepareHeader(" + number(i) + ")");
        buf_num = static_cast<std::uint8_t>(i);
        if (waveOutPrepareHeader(hmmout_handle, mmout_hdr[i], HEADER_SIZE) != MMSYSERR_NOERROR)
            vn_utils::put(66, "!! prepare WaveOut Header of buf[" + number(i) + "] failed");
        result = waveOutWrite(hmmout_handle, mmout_hdr[i], HEADER_SIZE);
        if (result != MMSYSERR_NOERROR)
            vn_utils::put(66, "openDriver - writing to WaveOut buff[" + vn_utils::intToHex(i, 8) +
                                  "] failed [Error " + number(result) + "]");
    }

    // Buffer 0 was queued first and so completes first, which matches BufferDone's starting
    // buf_num.
    buf_num = 0;
    vn_utils::put(1, "waveOut: resuming thread...");
    // Resumed only after both headers are prepared and queued, so every completion finds its
    // header ready.
    waveOutThread->resume();
    vn_utils::put(1, "waveOut running!");
    open = true;
}

void Tvn_audiodriver_mme::closeDriver() {
    vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver...");
    if (!waveOutThread && !hmmout_handle && !open) {
        // Nothing is open: closing again, or after an open that failed early.
        releaseBuffers();
        vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver: done.");
        return;
    }
    // Cleared before anything else, so BufferDone returns without requeueing while the queued
    // audio drains.
    is_started = false;
    mmout_halt = true;
    buffers_created = false;

    vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver: WaveOutThread.Terminate...");
    if (waveOutThread)
        waveOutThread->terminate();

    // What is queued plays out (two 4096-frame buffers take 186 ms).
    for (int i = 0; i < 4; ++i) {
        vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver: Waiting for buffers to finish...");
        // Four waits, 744 ms in all, cover the 186 ms of two 4096-frame buffers.
        vn_clock::sleepMilliseconds(186);
    }

    vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver: waveOutClose...");
    if (waveOutThread) {
        waveOutThread->closeDeviceAndJoin();
        // The device is closed by now, and closeRequested_ keeps the destructor from posting
        // again.
        waveOutThread.reset();
    }
    // A thread that never ran has left the device to us.
    closeDevice();

    vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver: GlobalUnlock (hdr[], Buffer[])...");
    releaseBuffers();
    open = false;
    vn_utils::put(1, "Tvn_audiodriver_mme.closeDriver: done.");
}

void Tvn_audiodriver_mme::closeDevice() {
    if (!hmmout_handle)
        return;
    // The reset returns the queued buffers, after which they can be unprepared; headers already
    // released are skipped.
    waveOutReset(hmmout_handle);
    for (WAVEHDR* header : mmout_hdr)
        if (header)
            waveOutUnprepareHeader(hmmout_handle, header, HEADER_SIZE);
    const MMRESULT result = waveOutClose(hmmout_handle);
    if (result != MMSYSERR_NOERROR)
        vn_utils::put(66, "!! Cannot close WaveOut Device. Shit...! Error #" + number(result));
    hmmout_handle = nullptr;
}

void Tvn_audiodriver_mme::releaseBuffers() {
    for (int i = 0; i < vn_audiodriver_mme::BUF_COUNT; ++i) {
        // The raw views are cleared before their owners are freed.
        mmout_hdr[i] = nullptr;
        mmout_buffer[i] = nullptr;
        headers_[i].reset();
        buffers_[i].reset();
    }
}

// Runs on the waveOut thread once for each MM_WOM_DONE, handling the buffer at buf_num.
void Tvn_audiodriver_mme::BufferDone(const vn_thread::Message& message) {
    (void)message;
    if (mmout_halt) {
        vn_utils::put(10, "Tvn_audiodriver_mme.BufferDone - MMout HALT!");
        return;
    }
    if (!buffers_created) {
        vn_utils::putFromAnyThread(66, "Tvn_audiodriver_mme.BufferDone - buffers not created!!");
        return;
    }
    // Queued again at once; the device reads it only after the other buffer,
    // by which time it is refilled.
    const MMRESULT result = waveOutWrite(hmmout_handle, mmout_hdr[buf_num], HEADER_SIZE);
    if (result != MMSYSERR_NOERROR) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Tvn_audiodriver_mme.BufferDone - writing to WaveOut buff[%08X] failed [Error %lld]",
                      static_cast<unsigned>(buf_num), static_cast<long long>(result));
        vn_utils::putFromAnyThread(66, text);
    }
    if (fillBuffer) {
        try {
            fillBuffer(renderBuffer_.get(), bufferSize);
        } catch (...) {
            vn_audiodriver::reportCallbackException("Tvn_audiodriver_mme.BufferDone");
        }
        // The callback may change the count it was given, so it is clamped to 1..MAX_BUFFERSIZE
        // before conversion.
        if (bufferSize < 1 || bufferSize > MAX_BUFFERSIZE)
            bufferSize = boundedBufferSize(bufferSize);
        // Interleaved stereo, so 2048 frames give 4096 samples.
        vn_audiodriver_mme::toSamples(renderBuffer_->data(), mmout_buffer[buf_num]->data(), 2 * bufferSize);
    } else {
        vn_utils::putFromAnyThread(99, "BufferDone - audiodriver_mme has no callback set!");
    }
    // With two buffers the rotation runs 0, 1, 0, 1 and so on.
    buf_num = static_cast<std::uint8_t>((buf_num + 1) % vn_audiodriver_mme::BUF_COUNT);
}

void Tvn_audiodriver_mme::WaveOpen(const vn_thread::Message& message) {
    (void)message;
    // Only logs, and dispatch never calls it.
    vn_utils::put(4, "audiodriver_mme.WaveOpen()");
}

void Tvn_audiodriver_mme::WaveClose(const vn_thread::Message& message) {
    (void)message;
    vn_utils::put(4, "audiodriver_mme.WaveClose()");
}

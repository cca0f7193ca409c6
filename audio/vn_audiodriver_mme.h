// The waveOut driver: 44100 Hz, 16-bit stereo, two buffers in rotation,
// refilled from the fill callback on the waveOut thread that receives the
// device's completion messages. Every open starts with two buffers of test
// tones; the song's audio follows from the third buffer on.
#pragma once

#include "vn_audiodriver.h"
#include "vn_thread.h"
#include "vn_waveout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vn_audiodriver_mme {

inline constexpr std::int32_t DEF_SAMPLES = 2048; // default buffer size in frames
inline constexpr int BUF_COUNT = 2;               // buffers in rotation
inline constexpr std::int32_t SAMPLESPERSEC = 44100;
inline constexpr std::int32_t MAXSAMPLES = 32768; // 16-bit samples per buffer

// The 16-bit sample of a rendered value: the nearest integer (ties to even),
// held within -32768..32767; NaN gives 0.
std::int16_t toSample(float value);
// toSample for count values.
void toSamples(const float* values, std::int16_t* samples, std::int32_t count);

} // namespace vn_audiodriver_mme

class Tvn_audiodriver_mme;

// Receives the device's messages and refills the buffers. Created suspended;
// the driver resumes it once both buffers are queued.
class TWaveOutThread {
public:
    // Throws std::system_error when no thread can be created.
    explicit TWaveOutThread(Tvn_audiodriver_mme& driver);
    ~TWaveOutThread();
    TWaveOutThread(const TWaveOutThread&) = delete;
    TWaveOutThread& operator=(const TWaveOutThread&) = delete;

    Tvn_audiodriver_mme& fAudiodriver;

    // The id the device posts its messages to.
    vn_thread::ThreadId id() const { return thread_.id(); }
    void resume();
    // Ends the message loop; messages that still arrive are handled (and find
    // the driver halted) until closeDeviceAndJoin.
    void terminate();
    // Has the ended thread reset and close the device, and waits for its end.
    void closeDeviceAndJoin();

private:
    void execute(vn_thread::Thread& self);
    void dispatch(vn_thread::Thread& self, const vn_thread::Message& message);

    bool closeRequested_ = false;
    vn_thread::Thread thread_; // last: joined before the rest goes
};

class Tvn_audiodriver_mme : public Tvn_audiodriver {
public:
    Taudiodriver_callback fillBuffer = nullptr;
    std::unique_ptr<TWaveOutThread> waveOutThread;
    std::uint8_t buf_num = 0; // the buffer that completes next
    std::atomic<bool> mmout_halt{false};
    std::atomic<bool> buffers_created{false};
    std::atomic<bool> is_started{false};
    std::array<vn_waveout::WAVEHDR*, vn_audiodriver_mme::BUF_COUNT> mmout_hdr{};
    std::array<TstaticBuffer*, vn_audiodriver_mme::BUF_COUNT> mmout_buffer{};
    vn_waveout::HWAVEOUT hmmout_handle = nullptr;
    vn_waveout::WAVEFORMATEX pcm{};

    Tvn_audiodriver_mme();
    // Closes the driver when it is still open.
    ~Tvn_audiodriver_mme() override;

    // index: the waveOut device number. Opening an open driver closes it first.
    void openDriver(std::int32_t index, std::int32_t new_bufferSize, Taudiodriver_callback callback) override;
    // Halts the rotation, lets the queued buffers play out, closes the device
    // and returns once the waveOut thread has ended. Harmless when closed.
    void closeDriver() override;

    // Message handlers, on the waveOut thread.
    void BufferDone(const vn_thread::Message& message);
    void WaveOpen(const vn_thread::Message& message);
    void WaveClose(const vn_thread::Message& message);

private:
    friend class TWaveOutThread;
    // On the waveOut thread after its loop: reset, unprepare, close.
    void closeDevice();
    void releaseBuffers();

    std::array<std::unique_ptr<vn_waveout::WAVEHDR>, vn_audiodriver_mme::BUF_COUNT> headers_;
    std::array<std::unique_ptr<TstaticBuffer>, vn_audiodriver_mme::BUF_COUNT> buffers_;
    std::unique_ptr<TstaticFloatBuffer> renderBuffer_; // the callback's buffer
    bool silentReported_ = false;
};

/*
 * Tests the waveOut calls of vn_waveout against the null device, a named ALSA device and the
 * in-process TestDevice. AudioDeviceChoice picks the device through $VANTLE_AUDIO_DEVICE. Each
 * test opens a handle, mostly with CALLBACK_THREAD to a vn_thread::MessageQueue, and then prepares
 * and writes Buffer headers. It reads the MM_WOM_OPEN, DONE and CLOSE messages back through
 * nextMessage and checks the header flags the device thread sets. In these tests a handle must be
 * reset or played out before waveOutClose succeeds, and a header must be unprepared only after it
 * is done.
 */
#include "vn_thread.h"
#include "vn_wait.h"
#include "vn_waveout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace vn_waveout;

// The header size argument of every prepare, write and unprepare call; the tests below show that
// 32 is refused.
constexpr std::uint32_t HEADER_SIZE = sizeof(WAVEHDR);

// Stereo 16-bit PCM: 2 channels × 2 bytes give a block alignment of 4, so the byte rate is rate ×
// 4, e.g. 44100 → 176400; the last field, the extra-size count, is 0.
WAVEFORMATEX stereo16(std::uint32_t rate = 44100) {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
}

// Sets $VANTLE_AUDIO_DEVICE for its lifetime.
class AudioDeviceChoice {
public:
    // Keeps the previous value, if any, for the destructor; a null value removes the variable so
    // the open falls back to the default choice.
    explicit AudioDeviceChoice(const char* value) {
        if (const char* old = std::getenv("VANTLE_AUDIO_DEVICE"))
            old_ = old;
        if (value)
            setenv("VANTLE_AUDIO_DEVICE", value, 1);
        else
            unsetenv("VANTLE_AUDIO_DEVICE");
    }
    // Puts back exactly the earlier state: the old value if there was one, otherwise no variable
    // at all.
    ~AudioDeviceChoice() {
        if (old_)
            setenv("VANTLE_AUDIO_DEVICE", old_->c_str(), 1);
        else
            unsetenv("VANTLE_AUDIO_DEVICE");
    }

private:
    std::optional<std::string> old_;
};

// A buffer of frames stereo 16-bit frames and its header.
struct Buffer {
    // Two samples per frame and 4 bytes per frame: 2205 frames → 4410 samples → 8820 bytes, 50 ms
    // at 44100 Hz.
    explicit Buffer(std::uint32_t frames, std::int16_t value = 0) : samples(frames * 2, value) {
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = frames * 4;
    }
    std::vector<std::int16_t> samples;
    WAVEHDR header{};
    // dwFlags is read through atomic_ref because the device's thread sets WHDR_DONE while the test
    // reads it.
    std::uint32_t flags() { return std::atomic_ref<std::uint32_t>(header.dwFlags).load(); }
};

// The next message of queue, once it comes.
std::optional<vn_thread::Message> nextMessage(vn_thread::MessageQueue& queue) {
    vn_thread::Message message;
    // waitUntil polls the non-blocking peek; if it gives up, the caller gets nullopt and its
    // ASSERT_TRUE fails instead of hanging.
    if (vn_test::waitUntil([&] { return queue.peek(message); }))
        return message;
    return std::nullopt;
}

TEST(WaveOutTest, FormatQueriesAndOpensRefuseWhatTheDevicesCannotTake) {
    const WAVEFORMATEX good = stereo16();
    EXPECT_EQ(waveOutOpen(nullptr, 0, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    WAVEFORMATEX mono8{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
    EXPECT_EQ(waveOutOpen(nullptr, 0, &mono8, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);

    // Each entry breaks one rule: format tag 3, three channels, 24 bits, a 4000 Hz rate, block
    // alignment 2 instead of 4, and a byte rate of 44100 instead of 176400.
    const struct {
        WAVEFORMATEX format;
        const char* why;
    } bad[] = {
        {{3, 2, 44100, 176400, 4, 16, 0}, "float format tag"},
        {{WAVE_FORMAT_PCM, 3, 44100, 264600, 6, 16, 0}, "three channels"},
        {{WAVE_FORMAT_PCM, 2, 44100, 264600, 6, 24, 0}, "24 bits"},
        {{WAVE_FORMAT_PCM, 2, 4000, 16000, 4, 16, 0}, "rate too low"},
        {{WAVE_FORMAT_PCM, 2, 44100, 176400, 2, 16, 0}, "block alignment"},
        {{WAVE_FORMAT_PCM, 2, 44100, 44100, 4, 16, 0}, "byte rate"},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(waveOutOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT) << c.why;
        HWAVEOUT handle = nullptr;
        // A real open refuses the same formats and leaves the handle null.
        EXPECT_EQ(waveOutOpen(&handle, 0, &c.format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.why;
        EXPECT_EQ(handle, nullptr);
    }

    HWAVEOUT handle = nullptr;
    // Device ids run from 0 to count − 1, so the count itself is one past the last.
    EXPECT_EQ(waveOutOpen(nullptr, waveOutGetNumDevs(), &good, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&handle, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // A null handle pointer is allowed only with WAVE_FORMAT_QUERY.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&handle, 0, &good, 0, 0, 0x00030000 /* function callback */), MMSYSERR_INVALFLAG);
    EXPECT_EQ(handle, nullptr);
}

TEST(WaveOutTest, TheNullDevicePlaysBuffersInOrderAtRealTimePace) {
    AudioDeviceChoice choice("null");
    vn_thread::MessageQueue callback;
    const WAVEFORMATEX format = stereo16();
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, 0, &format, callback.id(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
    EXPECT_EQ(deviceKind(handle), DeviceKind::silent);
    auto opened = nextMessage(callback);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->message, MM_WOM_OPEN);
    EXPECT_EQ(opened->wParam, reinterpret_cast<std::uintptr_t>(handle));

    // Five buffers of 50 ms.
    std::vector<Buffer> buffers;
    // The reserve keeps the Buffers from being reallocated, so each header keeps the address that
    // is compared with lParam below.
    buffers.reserve(5);
    for (int i = 0; i < 5; ++i)
        buffers.emplace_back(2205);
    const auto start = std::chrono::steady_clock::now();
    for (Buffer& buffer : buffers) {
        ASSERT_EQ(waveOutPrepareHeader(handle, &buffer.header, HEADER_SIZE), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &buffer.header, HEADER_SIZE), MMSYSERR_NOERROR);
    }
    // A header that is still queued can be neither written again nor unprepared.
    EXPECT_EQ(waveOutWrite(handle, &buffers[4].header, HEADER_SIZE), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &buffers[4].header, HEADER_SIZE), WAVERR_STILLPLAYING);
    for (Buffer& buffer : buffers) {
        auto done = nextMessage(callback);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->message, MM_WOM_DONE);
        // DONE messages come in write order, each carrying the address of its header.
        EXPECT_EQ(done->lParam, reinterpret_cast<std::intptr_t>(&buffer.header));
        EXPECT_EQ(buffer.flags() & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    // Five 50 ms buffers take 250 ms at real-time pace; 245 ms leaves a little timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 245ms);

    for (Buffer& buffer : buffers)
        EXPECT_EQ(waveOutUnprepareHeader(handle, &buffer.header, HEADER_SIZE), MMSYSERR_NOERROR);
    // Unpreparing clears the prepared state, so writing the header again is refused.
    EXPECT_EQ(waveOutWrite(handle, &buffers[0].header, HEADER_SIZE), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    auto closed = nextMessage(callback);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->message, MM_WOM_CLOSE);
    // After close the handle is unknown to every call, and deviceKind has nothing for it.
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(deviceKind(handle), std::nullopt);
}

TEST(WaveOutTest, ResetReturnsEveryQueuedBufferAtOnceAndCloseWaitsForIt) {
    AudioDeviceChoice choice("null");
    vn_thread::MessageQueue callback;
    const WAVEFORMATEX format = stereo16();
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, 0, &format, callback.id(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
    ASSERT_TRUE(nextMessage(callback)); // open

    // Ten seconds of sound each: only a reset ends them.
    Buffer first(441000), second(441000);
    for (Buffer* buffer : {&first, &second}) {
        ASSERT_EQ(waveOutPrepareHeader(handle, &buffer->header, HEADER_SIZE), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &buffer->header, HEADER_SIZE), MMSYSERR_NOERROR);
    }
    // Close is refused while buffers are queued, and the handle stays open.
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    EXPECT_EQ(deviceKind(handle), DeviceKind::silent);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    // Not after playing the first buffer out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    for (Buffer* buffer : {&first, &second}) {
        auto done = nextMessage(callback);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->message, MM_WOM_DONE);
        EXPECT_EQ(done->lParam, reinterpret_cast<std::intptr_t>(&buffer->header));
        EXPECT_EQ(buffer->flags() & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST(WaveOutTest, DeviceZeroFallsBackToTheNullDeviceWithoutASoundCard) {
    AudioDeviceChoice choice(nullptr);
    // More than one device means a real card besides device 0, so the fallback can't be observed.
    if (waveOutGetNumDevs() > 1)
        GTEST_SKIP() << "this machine has a sound card";
    const WAVEFORMATEX format = stereo16();
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(deviceKind(handle), DeviceKind::silentNoSoundCard);
    // Falling back to silence is not an error: nothing is left in lastError.
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    // With only device 0 present, id 1 is out of range.
    EXPECT_EQ(waveOutOpen(&handle, 1, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST(WaveOutTest, ANamedAlsaDeviceTakesTheBuffersAndAnUnknownNameIsReported) {
    {
        // ALSA's own discarding device, through the plug layer.
        AudioDeviceChoice choice("plug:null");
        vn_thread::MessageQueue callback;
        const WAVEFORMATEX format = stereo16();
        HWAVEOUT handle = nullptr;
        ASSERT_EQ(waveOutOpen(&handle, 0, &format, callback.id(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR)
            << lastError();
        EXPECT_EQ(deviceKind(handle), DeviceKind::sound);
        ASSERT_EQ(nextMessage(callback)->message, MM_WOM_OPEN);
        // Each buffer is filled with a different nonzero value.
        Buffer first(4096, 1000), second(4096, -1000);
        for (Buffer* buffer : {&first, &second}) {
            ASSERT_EQ(waveOutPrepareHeader(handle, &buffer->header, HEADER_SIZE), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(handle, &buffer->header, HEADER_SIZE), MMSYSERR_NOERROR);
        }
        for (Buffer* buffer : {&first, &second}) {
            auto done = nextMessage(callback);
            ASSERT_TRUE(done);
            EXPECT_EQ(done->message, MM_WOM_DONE);
            EXPECT_EQ(done->lParam, reinterpret_cast<std::intptr_t>(&buffer->header));
        }
        EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        EXPECT_EQ(nextMessage(callback)->message, MM_WOM_CLOSE);
    }
    {
        // A name ALSA doesn't know gives MMSYSERR_NODRIVER and an explanation in lastError.
        AudioDeviceChoice choice("vantle_no_such_device");
        const WAVEFORMATEX format = stereo16();
        HWAVEOUT handle = nullptr;
        EXPECT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
        EXPECT_EQ(handle, nullptr);
        EXPECT_NE(lastError(), "");
    }
}

TEST(WaveOutTest, TheTestDeviceReadsABufferWhenItStartsPlayingIt) {
    TestDevice device;
    vn_thread::MessageQueue callback;
    const WAVEFORMATEX format = stereo16();
    HWAVEOUT handle = nullptr;
    // The device id 3 reaches the test device as given, along with the callback queue's id.
    ASSERT_EQ(waveOutOpen(&handle, 3, &format, callback.id(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
    EXPECT_EQ(deviceKind(handle), DeviceKind::test);
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.deviceId(), 3u);
    EXPECT_EQ(device.callback(), callback.id());
    HWAVEOUT second = nullptr;
    // While the test device is open, a second open reports MMSYSERR_ALLOCATED.
    EXPECT_EQ(waveOutOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);

    Buffer a(2, 1), b(2, 2);
    for (Buffer* buffer : {&a, &b}) {
        ASSERT_EQ(waveOutPrepareHeader(handle, &buffer->header, HEADER_SIZE), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &buffer->header, HEADER_SIZE), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(device.writes(), 2);
    EXPECT_EQ(device.queued(), 2u);
    // a started when it was written; b starts when a is done.
    a.samples.assign(4, 11);
    b.samples.assign(4, 22);
    // Drains the callback messages until MM_WOM_CLOSE; get blocks, and the thread is joined after
    // the close.
    std::thread reader([&] {
        vn_thread::Message message;
        while (callback.get(message) && message.message != MM_WOM_CLOSE) {
        }
    });
    // complete finishes the oldest queued buffer and returns the header and samples the device
    // read; it returns empty once nothing is queued.
    auto played = device.complete();
    ASSERT_TRUE(played);
    EXPECT_EQ(played->header, &a.header);
    EXPECT_EQ(played->samples, std::vector<std::int16_t>(4, 1));
    played = device.complete();
    ASSERT_TRUE(played);
    EXPECT_EQ(played->header, &b.header);
    EXPECT_EQ(played->samples, std::vector<std::int16_t>(4, 22));
    EXPECT_FALSE(device.complete());

    ASSERT_EQ(waveOutWrite(handle, &a.header, HEADER_SIZE), MMSYSERR_NOERROR);
    // Reset empties the device queue at once and marks the rewritten header done.
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(device.queued(), 0u);
    EXPECT_EQ(a.flags() & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    reader.join();
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.opens(), 1);
    EXPECT_EQ(device.closes(), 1);

    // failOpen and answerQuery make the next open or query return the given code.
    device.failOpen(MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    device.answerQuery(WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
}

TEST(WaveOutTest, HeadersAreCheckedBeforeTheyReachADevice) {
    TestDevice device;
    const WAVEFORMATEX format = stereo16();
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Buffer buffer(16);
    // 32 is the size of a 32-bit WAVEHDR, not this build's.
    EXPECT_EQ(waveOutPrepareHeader(handle, &buffer.header, 32), MMSYSERR_INVALPARAM); // a 32-bit header size
    EXPECT_EQ(waveOutPrepareHeader(handle, nullptr, HEADER_SIZE), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(nullptr, &buffer.header, HEADER_SIZE), MMSYSERR_INVALHANDLE);
    WAVEHDR noData{};
    noData.dwBufferLength = 64;
    // A nonzero length with a null lpData is refused.
    EXPECT_EQ(waveOutPrepareHeader(handle, &noData, HEADER_SIZE), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(handle, &buffer.header, HEADER_SIZE), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(handle, &buffer.header, HEADER_SIZE), MMSYSERR_NOERROR);
    // A successful prepare sets WHDR_PREPARED and nothing else.
    EXPECT_EQ(buffer.flags(), WHDR_PREPARED);
    EXPECT_EQ(waveOutWrite(handle, &buffer.header, 32), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

} // namespace

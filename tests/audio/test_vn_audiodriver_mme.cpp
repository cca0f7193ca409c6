/*
 * Tests the wave-out audio driver against a scripted test device and against the null device. The
 * render callback writes a known stereo pattern into the driver's float buffer and records each
 * request under a mutex, and the helpers rebuild the 16-bit samples the device should then
 * receive, so every played buffer can be compared sample by sample. Opening queues two generated
 * tones, and each completion has the callback render that buffer's next contents and queues it
 * again, so call n is heard two completions later. Closing halts this rotation. Level-1 log
 * entries pin down the order of steps, and higher levels hold reported failures.
 */
#include "vn_audiodriver_mme.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"
#include "vn_waveout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace vn_waveout;

// The callback's side: what it was asked for and what it renders.
struct Renderer {
    // Guards every field below, because render runs on the driver's thread while the test body
    // reads the same data.
    std::mutex mutex;
    // Frame count asked for by each call, in call order.
    std::vector<std::int32_t> counts;
    // Float buffer handed to each call; the tests expect the same pointer every time.
    std::vector<const TstaticFloatBuffer*> buffers;
    float offset = 0; // added to every value; changes per call
    // When set, render throws after recording the request, so the count still shows the call and
    // the offset does not advance.
    bool fail = false;
};
// Global because the callback is a plain function with no context argument; each fixture points it
// at its own Renderer for the test's lifetime.
Renderer* renderer = nullptr;

// Frame i of call n: left i + n * 0.25, right -i.
bool render(TstaticFloatBuffer* buffer, std::int32_t& samples) {
    std::lock_guard lock(renderer->mutex);
    renderer->counts.push_back(samples);
    renderer->buffers.push_back(buffer);
    // The throw comes before any sample is written, so a failing call leaves the buffer as it was.
    if (renderer->fail)
        throw std::runtime_error("render failed");
    // The buffer is interleaved stereo: frame i is at index 2i (left) and 2i+1 (right).
    for (std::int32_t i = 0; i < samples; ++i) {
        (*buffer)[2 * i] = static_cast<float>(i) + renderer->offset;
        (*buffer)[2 * i + 1] = -static_cast<float>(i);
    }
    // Advanced only on success, so call 2 writes left 3.5 for frame 3.
    renderer->offset += 0.25f;
    return true;
}

// Expected opening tone for buffer 0 or 1: the divisor is 8.5 for buffer 0 and 6.5 for buffer 1,
// amplitude 16384, and j runs over all 2 * frames interleaved values, so both channels follow one
// sine (j = 0 gives 0).
std::vector<std::int16_t> tone(int buffer, std::int32_t frames) {
    std::vector<std::int16_t> samples;
    for (std::int32_t j = 0; j < 2 * frames; ++j)
        samples.push_back(
            static_cast<std::int16_t>(std::nearbyint(std::sin(j / (8.5 - 2 * buffer)) * 16384)));
    return samples;
}

// What render wrote in its call n (from 0), as the driver converts it.
std::vector<std::int16_t> rendered(int call, std::int32_t frames) {
    std::vector<std::int16_t> samples;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Converting through the driver's own toSample makes the expectation follow its rounding
        // and saturation rather than a separate copy of them.
        samples.push_back(vn_audiodriver_mme::toSample(static_cast<float>(i) + call * 0.25f));
        samples.push_back(vn_audiodriver_mme::toSample(-static_cast<float>(i)));
    }
    return samples;
}

// Level 1 carries the step-by-step progress messages, so comparing them as a list checks both
// content and order.
std::vector<std::string> levelOneTexts(const vn_test::LogCapture& log) {
    std::vector<std::string> texts;
    for (const vn_test::LogEntry& entry : log.entries())
        if (entry.level == 1)
            texts.push_back(entry.text);
    return texts;
}

class MmeDriverTest : public vn_test::EngineTest {
protected:
    // Installs this test's Renderer for the callback; the destructor clears it so the global never
    // points at a destroyed member.
    MmeDriverTest() { renderer = &rendering; }
    ~MmeDriverTest() override { renderer = nullptr; }
    Renderer rendering;
    vn_test::FakeClock clock; // closeDriver's waits pass at once
    // The wave-out device the driver talks to here; the tests read its format, queue, writes,
    // opens and closes and drive completions through it.
    TestDevice device;
};

// Cases cover round-half-to-even (0.5 to 0, 1.5 and 2.5 to 2), clamping to -32768..32767 including
// infinities, and NaN becoming 0; the batch toSamples must agree with toSample element by element.
TEST(MmeSamplesTest, RenderedValuesRoundHalfToEvenAndSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        std::int16_t sample;
    } cases[] = {
        {0.0f, 0},           {0.5f, 0},           {1.5f, 2},
        {2.5f, 2},           {-0.5f, 0},          {-1.5f, -2},
        {-2.5f, -2},         {0.4f, 0},           {0.6f, 1},
        {32767.0f, 32767},   {32767.4f, 32767},   {32767.6f, 32767},
        {32768.0f, 32767},   {40000.0f, 32767},   {-32768.0f, -32768},
        {-32768.4f, -32768}, {-32769.0f, -32768}, {-40000.0f, -32768},
        {infinity, 32767},   {-infinity, -32768}, {nan, 0},
    };
    std::vector<float> values;
    std::vector<std::int16_t> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(vn_audiodriver_mme::toSample(c.value), c.sample) << c.value;
        values.push_back(c.value);
        expected.push_back(c.sample);
    }
    // toSamples writes one output per input, so the output is sized to the input count.
    std::vector<std::int16_t> converted(values.size());
    vn_audiodriver_mme::toSamples(values.data(), converted.data(), static_cast<std::int32_t>(values.size()));
    EXPECT_EQ(converted, expected);
}

TEST_F(MmeDriverTest, OpeningQueuesTwoTestTonesThenTheCallbackFillsTheBuffersInTurn) {
    Tvn_audiodriver_mme driver;
    // Before opening, bufferSize holds the driver's default.
    EXPECT_EQ(driver.bufferSize, vn_audiodriver_mme::DEF_SAMPLES);
    EXPECT_FALSE(driver.open);
    driver.openDriver(0, 4096, render);
    ASSERT_TRUE(driver.open);

    EXPECT_EQ(levelOneTexts(log), (std::vector<std::string>{
                                      "vn_audiodriver_mme.openDriver...",
                                      "filling buffer[0] with data",
                                      "filling buffer[1] with data",
                                      "waveOutThread() - create...",
                                      "waveOutOpen() - new handle...",
                                      "waveOutOpen()",
                                      "waveOutOpen() returned [0x00]",
                                      "waveOutReset()",
                                      "waveOutPrepareHeader(0)",
                                      "waveOutPrepareHeader(1)",
                                      "waveOut: resuming thread...",
                                      "waveOut running!",
                                  }));
    // Nothing at warning level 50 or above is expected on a clean open.
    EXPECT_TRUE(log.textsAtLeast(50).empty());

    EXPECT_EQ(device.deviceId(), 0u);
    const WAVEFORMATEX format = device.format();
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.cbSize, 0);
    EXPECT_EQ(device.queued(), 2u);
    for (int i = 0; i < 2; ++i) {
        const WAVEHDR& header = *driver.mmout_hdr[i];
        EXPECT_EQ(header.lpData, reinterpret_cast<char*>(driver.mmout_buffer[i]->data()));
        EXPECT_EQ(header.dwBufferLength, 16384u); // 8192 samples of 16 bits
        EXPECT_EQ(header.dwLoops, 0u);
        // Flags are read through atomic_ref as the driver's thread may change them while the test
        // reads; only the low four bits are compared.
        EXPECT_EQ(std::atomic_ref<const std::uint32_t>(header.dwFlags).load() & 0x0F,
                  WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED);
    }

    // The first two completions play the tones, in header order.
    for (int i = 0; i < 2; ++i) {
        auto played = device.complete();
        ASSERT_TRUE(played);
        EXPECT_EQ(played->header, driver.mmout_hdr[i]);
        EXPECT_EQ(played->samples, tone(i, 4096)) << "tone " << i;
    }
    // After the tones the headers alternate, so render call n plays from header n % 2.
    for (int call = 0; call < 3; ++call) {
        auto played = device.complete();
        ASSERT_TRUE(played);
        EXPECT_EQ(played->header, driver.mmout_hdr[call % 2]);
        EXPECT_EQ(played->samples, rendered(call, 4096)) << "call " << call;
    }
    // Each completion queues its buffer again: two are always queued.
    EXPECT_EQ(device.queued(), 2u);
    // Two writes at open plus one requeue for each of the five completions.
    EXPECT_EQ(device.writes(), 2 + 5);
    // Held for the reads below since the driver's thread appends under the same mutex.
    std::lock_guard lock(rendering.mutex);
    ASSERT_EQ(rendering.counts.size(), 5u); // one per completion
    for (std::size_t i = 0; i < rendering.counts.size(); ++i) {
        EXPECT_EQ(rendering.counts[i], 4096);
        EXPECT_EQ(rendering.buffers[i], rendering.buffers[0]);
    }
}

TEST_F(MmeDriverTest, ClosingHaltsTheRotationSoLateCompletionsQueueNothing) {
    Tvn_audiodriver_mme driver;
    driver.openDriver(0, 4096, render);
    // One completion first, so a render and a requeue have happened before closing.
    ASSERT_TRUE(device.complete());
    const int writes = device.writes();
    log.clear();

    driver.closeDriver();
    EXPECT_FALSE(driver.open);
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.closes(), 1);
    EXPECT_EQ(device.writes(), writes);
    // One recorded sleep per "Waiting for buffers" message; the fake clock records them without
    // waiting.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{186, 186, 186, 186}));
    // The two queued buffers come back through the reset after the halt.
    EXPECT_EQ(log.count(10, "Tvn_audiodriver_mme.BufferDone - MMout HALT!"), 2);
    EXPECT_TRUE(log.contains(4, "audiodriver_mme.WaveClose()"));
    EXPECT_EQ(levelOneTexts(log), (std::vector<std::string>{
                                      "Tvn_audiodriver_mme.closeDriver...",
                                      "Tvn_audiodriver_mme.closeDriver: WaveOutThread.Terminate...",
                                      "Tvn_audiodriver_mme.closeDriver: Waiting for buffers to finish...",
                                      "Tvn_audiodriver_mme.closeDriver: Waiting for buffers to finish...",
                                      "Tvn_audiodriver_mme.closeDriver: Waiting for buffers to finish...",
                                      "Tvn_audiodriver_mme.closeDriver: Waiting for buffers to finish...",
                                      "Tvn_audiodriver_mme.closeDriver: waveOutClose...",
                                      "Tvn_audiodriver_mme.closeDriver: GlobalUnlock (hdr[], Buffer[])...",
                                      "Tvn_audiodriver_mme.closeDriver: done.",
                                  }));
    EXPECT_TRUE(log.textsAtLeast(50).empty());
    // Closing also drops the driver's thread object.
    EXPECT_EQ(driver.waveOutThread, nullptr);

    // Closing again, and closing a driver never opened, change nothing.
    log.clear();
    driver.closeDriver();
    Tvn_audiodriver_mme never;
    never.closeDriver();
    EXPECT_EQ(device.closes(), 1);
    EXPECT_EQ(clock.sleeps().size(), 4u);
    // Both extra calls still log their start and end, though neither finds anything to close.
    EXPECT_EQ(log.count(1, "Tvn_audiodriver_mme.closeDriver..."), 2);
    EXPECT_EQ(log.count(1, "Tvn_audiodriver_mme.closeDriver: done."), 2);
    EXPECT_TRUE(log.textsAtLeast(50).empty());
}

TEST_F(MmeDriverTest, EveryReopenStartsWithTheTwoTonesAgain) {
    Tvn_audiodriver_mme driver;
    driver.openDriver(0, 1024, render);
    // Three completions mean render calls 0 to 2, so the offset reaches 0.75 and is not reset by
    // the reopen.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(device.complete());
    driver.closeDriver();
    driver.openDriver(0, 512, render);
    EXPECT_EQ(device.opens(), 2);
    EXPECT_EQ(device.complete()->samples, tone(0, 512));
    EXPECT_EQ(device.complete()->samples, tone(1, 512));
    // Every completion had the callback render: three calls so far, then this one.
    EXPECT_EQ(device.complete()->samples, rendered(3, 512));

    // Opening an open driver closes it first.
    driver.openDriver(0, 256, render);
    // Three opens and two closes: one close from closeDriver, one from this reopen.
    EXPECT_EQ(device.opens(), 3);
    EXPECT_EQ(device.closes(), 2);
    EXPECT_EQ(device.complete()->samples, tone(0, 256));
    driver.closeDriver();
}

// Requested sizes are clamped to 1..16384 frames; header lengths are frames times 4 bytes, so
// 16384 gives 65536 and 1 gives 4.
TEST_F(MmeDriverTest, BufferSizesAreBoundedToWhatTheBuffersHold) {
    Tvn_audiodriver_mme driver;
    driver.openDriver(0, 20000, render);
    EXPECT_EQ(driver.bufferSize, 16384);
    EXPECT_EQ(driver.mmout_hdr[0]->dwBufferLength, 65536u);
    EXPECT_TRUE(
        log.contains(50, "audiodriver: buffer size of 20000 frames is out of range 1..16384 - using 16384"));
    ASSERT_TRUE(device.complete());
    ASSERT_TRUE(device.complete());
    // The third completion plays render call 0 at the full clamped size of 16384 frames.
    EXPECT_EQ(device.complete()->samples, rendered(0, 16384));

    // Reopened without closing; 0 is below the range and becomes 1.
    driver.openDriver(0, 0, render);
    EXPECT_EQ(driver.bufferSize, 1);
    EXPECT_EQ(driver.mmout_hdr[1]->dwBufferLength, 4u);
    driver.closeDriver();
}

// Failures are set up before opening: the format query is refused and the device open fails, yet
// the driver still marks itself open and starts its thread.
TEST_F(MmeDriverTest, DeviceFailuresAreReportedAndOpeningGoesOn) {
    device.answerQuery(WAVERR_BADFORMAT);
    device.failOpen(MMSYSERR_ALLOCATED);
    Tvn_audiodriver_mme driver;
    driver.openDriver(2, 4096, render);
    EXPECT_TRUE(driver.open);
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{
                                        "!! WaveOut format (44100, 16bit) not supported. shit... Error #32",
                                        "!! Cannot open WaveOut Device [#2]. Shit...! Error #4",
                                        "!! WaveOutReset failed.",
                                        "!! prepare WaveOut Header of buf[0] failed",
                                        "openDriver - writing to WaveOut buff[00000000] failed [Error 5]",
                                        "!! prepare WaveOut Header of buf[1] failed",
                                        "openDriver - writing to WaveOut buff[00000001] failed [Error 5]",
                                    }));
    EXPECT_TRUE(log.contains(1, "waveOutOpen() returned [0x04]"));
    EXPECT_TRUE(log.contains(1, "waveOut running!"));
    log.clear();
    driver.closeDriver();
    EXPECT_FALSE(driver.open);
    EXPECT_TRUE(log.textsAtLeast(50).empty());
    // No open succeeded, so the device counts none.
    EXPECT_EQ(device.opens(), 0);
}

// With no callback, or one that throws, each completion logs one message at level 99 and the
// buffer is still queued again.
TEST_F(MmeDriverTest, AMissingOrFailingCallbackIsReportedAndTheRotationGoesOn) {
    Tvn_audiodriver_mme driver;
    driver.openDriver(0, 64, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(device.complete());
    // One message per completed buffer, through the log ring (the driver's
    // thread may still be reporting the last one).
    const auto reported = [this](const char* text, int count) {
        // Polls the condition, flushing the log ring on each try so messages from the driver's
        // thread reach the capture.
        return vn_test::waitUntil([&] {
            vn_utils::flushLog();
            return log.count(99, text) >= count;
        });
    };
    reported("BufferDone - audiodriver_mme has no callback set!", 3);
    // Exactly three: one per completion, no repeats.
    EXPECT_EQ(log.count(99, "BufferDone - audiodriver_mme has no callback set!"), 3);
    driver.closeDriver();

    // Set before reopening, so every render call throws from the first completion on.
    rendering.fail = true;
    driver.openDriver(0, 64, render);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(device.complete());
    reported("Tvn_audiodriver_mme.BufferDone: callback EXCEPTION message=[render failed], "
             "class=[std::runtime_error]",
             4);
    EXPECT_EQ(log.count(99, "Tvn_audiodriver_mme.BufferDone: callback EXCEPTION message=[render failed], "
                            "class=[std::runtime_error]"),
              4);
    // Both buffers are still queued after four failed renders.
    EXPECT_EQ(device.queued(), 2u);
    driver.closeDriver();
}

// The driver leaves scope while open; its destructor must close the device.
TEST_F(MmeDriverTest, ADriverDestroyedWhileOpenClosesItsDevice) {
    {
        Tvn_audiodriver_mme driver;
        driver.openDriver(0, 128, render);
        ASSERT_TRUE(device.complete());
    }
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.closes(), 1);
}

// Without the test device: the null device, chosen by the environment.
class MmeNullDeviceTest : public vn_test::EngineTest {
protected:
    // The environment variable is set before any driver in the test is built, and unset afterwards
    // so other tests use the test device.
    MmeNullDeviceTest() {
        renderer = &rendering;
        setenv("VANTLE_AUDIO_DEVICE", "null", 1);
    }
    ~MmeNullDeviceTest() override {
        unsetenv("VANTLE_AUDIO_DEVICE");
        renderer = nullptr;
    }
    Renderer rendering;
};

TEST_F(MmeNullDeviceTest, PlayingSilentlyIsReportedOnceAndTheCallbackRunsInRealTime) {
    Tvn_audiodriver_mme driver;
    driver.openDriver(0, 441, render); // 10 ms per buffer
    // The null device plays in real time, so three renders take at least about 30 ms.
    ASSERT_TRUE(vn_test::waitUntil([&] {
        std::lock_guard lock(rendering.mutex);
        return rendering.counts.size() >= 3;
    }));
    driver.closeDriver();
    driver.openDriver(0, 441, render);
    driver.closeDriver();
    // Two opens on the null device produce a single notice.
    EXPECT_EQ(log.count(50, "waveOut: device #0 is the null device - playing silently"), 1);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

} // namespace

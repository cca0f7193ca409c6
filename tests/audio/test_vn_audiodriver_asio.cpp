/*
 * Tests the ASIO output driver against a scriptable driver module loaded from VN_TEST_ASIO_MODULE,
 * which the fixture's registry file registers as the only driver, "Fake One". The fixture loads
 * the module, fetches its Control through an exported function and resets it; tests then script
 * the module's answers, open Tvn_audiodriver_asio, trigger buffer switches through Control, and
 * read back the channel bytes and the recorded calls. The fill callback render writes a
 * recognisable pattern while recording through the global Rendering, and Window runs a message
 * queue so that posted messages can be awaited. The sample conversion, channel writing and message
 * answering functions are tested directly, without the fixture. ASIOfunc holds driver state shared
 * by the object and the callbacks, so the fixture closes any driver still left open.
 */
#include "vn_audiodriver_asio.h"
#include "vn_library.h"
#include "vn_test_asio.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace KelpASIO;
using vn_audiodriver_asio::ASIOfunc;

const std::string FAKE_CLASS = "{5E0D4F3A-8C21-4B7E-9F60-2A1B3C4D5E6F}";
const std::string OTHER_CLASS = "{5E0D4F3A-8C21-4B7E-9F60-000000000002}";

// One driver key plus its InprocServer32 section pointing at the test module; VN_TEST_ASIO_MODULE
// must be a string literal, because it is joined to its neighbours as adjacent literals.
std::string fakeRegistry() {
    return "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Fake One]\r\n\"CLSID\"=\"" + FAKE_CLASS +
           "\"\r\n\"Description\"=\"Fake One\"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" + FAKE_CLASS +
           "\\InprocServer32]\r\n@=\"" VN_TEST_ASIO_MODULE "\"\r\n";
}

// What the fill callback was asked for, and what it renders: the values of
// the table when one is set, else left = 2 x call number, right = -frame.
struct Rendering {
    // Guards all fields, because render runs on the driver's switch thread.
    std::mutex mutex;
    std::vector<std::int32_t> counts;
    std::vector<float> table;
    // Makes render throw after it has recorded the count, so failing calls are still counted.
    bool fail = false;
};
// A global because the callback is a plain function; the fixture sets it and clears it.
Rendering* rendering = nullptr;

// The call number is the count before this call, so the first call writes 0 on the left, the
// second 2 and the third 4. Frames are interleaved, left at 2i and right at 2i+1, and table values
// repeat by frame index modulo the table size.
bool render(TstaticFloatBuffer* buffer, std::int32_t& samples) {
    std::lock_guard lock(rendering->mutex);
    const auto call = static_cast<float>(rendering->counts.size());
    rendering->counts.push_back(samples);
    if (rendering->fail)
        throw std::runtime_error("render failed");
    for (std::int32_t i = 0; i < samples; ++i) {
        if (!rendering->table.empty()) {
            const float value = rendering->table[static_cast<std::size_t>(i) % rendering->table.size()];
            (*buffer)[2 * i] = value;
            (*buffer)[2 * i + 1] = -value;
        } else {
            (*buffer)[2 * i] = 2 * call;
            (*buffer)[2 * i + 1] = -static_cast<float>(i);
        }
    }
    return true;
}

// Reads the bytes as int32 values in host order; bytes left over beyond a multiple of 4 are
// dropped.
std::vector<std::int32_t> asInt32(const std::vector<unsigned char>& bytes) {
    std::vector<std::int32_t> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// A posted message: message, wParam, lParam.
using Posted = std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t>;

// A window: a message queue whose reader thread waits for messages.
class Window {
public:
    // reader_ is built last in declaration order, so the queue and the other members exist when
    // read() starts. Construction then blocks, bounded by HANG_LIMIT, until the queue's thread is
    // idle, so posting begins only once the reader is waiting.
    Window() : reader_([this] { read(); }) { vn_thread::waitUntilIdle(queue_.id(), vn_test::HANG_LIMIT); }
    ~Window() {
        // The flag is set before the wake so the woken reader sees it and leaves its loop; join
        // then runs before any member is destroyed.
        stop_ = true;
        queue_.wake();
        reader_.join();
    }
    vn_thread::ThreadId id() const { return queue_.id(); }
    // Waits until count messages have arrived; returns them all.
    std::vector<Posted> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, vn_test::HANG_LIMIT, [&] { return messages_.size() >= count; });
        return messages_;
    }
    std::vector<Posted> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void read() {
        vn_thread::Message message;
        while (!stop_) {
            // A get that yields no message loops back to check stop_ again.
            if (!queue_.get(message))
                continue;
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message.message, message.wParam, message.lParam);
            changed_.notify_all();
        }
    }
    vn_thread::MessageQueue queue_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Posted> messages_;
    std::thread reader_; // last
};

class AsioDriverTest : public vn_test::EngineTest {
protected:
    // The registry member is built in the initialiser list, so the fake driver is registered
    // before any test opens it. If the module or the symbol cannot be found, control stays null
    // and SetUp fails the test.
    AsioDriverTest() : registry(programFolder, fakeRegistry()) {
        rendering = &rendered;
        void* module = vn_library::load(VN_TEST_ASIO_MODULE);
        auto function = reinterpret_cast<vn_test_asio::ControlFunction>(
            vn_library::symbol(module, vn_test_asio::CONTROL_NAME));
        control = function ? function() : nullptr;
        if (control)
            control->reset();
    }
    ~AsioDriverTest() override {
        // ASIOfunc is shared state, so a driver left open by a failed test is closed through a
        // fresh object. An explicit closeDriver closes it even though that object never opened it.
        if (ASIOfunc.driver) {
            Tvn_audiodriver_asio closer;
            closer.closeDriver();
        }
        vn_audiodriver_asio::setWindowHandle(0);
        if (control)
            control->reset();
        rendering = nullptr;
    }
    // A constructor cannot use ASSERT, so the missing-control check is made here, where a failure
    // stops the test body.
    void SetUp() override { ASSERT_NE(control, nullptr) << vn_library::lastError(); }

    // Each call starts from a default Script, so it replaces the whole script instead of adding to
    // the last one; that is why a later script sets sampleType again beside channelInfoResult.
    void script(const std::function<void(vn_test_asio::Script&)>& change) {
        vn_test_asio::Script answers;
        change(answers);
        control->setScript(answers);
    }
    std::vector<std::int32_t> counts() {
        std::lock_guard lock(rendered.mutex);
        return rendered.counts;
    }
    // min keeps the start within range when the record holds fewer calls than first.
    std::vector<std::string> callsAfter(std::size_t first) {
        const std::vector<std::string> calls = control->record().calls;
        return std::vector<std::string>(
            calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, calls.size())), calls.end());
    }

    vn_test::RegistryFile registry;
    Rendering rendered;
    vn_test_asio::Control* control = nullptr;
};

// Values are rounded to nearest with ties to even (0.5 gives 0, while 1.5 and 2.5 both give 2),
// held within -32768..32767 and shifted into the top 16 bits; 1000 becomes 1000 × 65536 =
// 65536000, -32768 becomes INT32_MIN, and NaN becomes 0.
TEST(AsioSamplesTest, RenderedValuesBecomeSaturated16BitSamplesInTheTopBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        std::int32_t sample;
    } cases[] = {
        {0.0f, 0},
        {1000.0f, 65536000},
        {-1000.0f, -65536000},
        {0.5f, 0},
        {1.5f, 2 << 16},
        {2.5f, 2 << 16},
        {-1.5f, -(2 << 16)},
        {-2.5f, -(2 << 16)},
        {0.6f, 1 << 16},
        {32767.0f, 32767 << 16},
        {32767.6f, 32767 << 16},
        {32768.0f, 32767 << 16},
        {40000.0f, 32767 << 16},
        {-32768.0f, std::numeric_limits<std::int32_t>::min()},
        {-32768.4f, std::numeric_limits<std::int32_t>::min()},
        {-40000.0f, std::numeric_limits<std::int32_t>::min()},
        {infinity, 32767 << 16},
        {-infinity, std::numeric_limits<std::int32_t>::min()},
        {nan, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vn_audiodriver_asio::toSample32(c.value), c.sample) << c.value;
}

// writeChannel takes the interleaved frames, the channel, the frame count, the sample type, the
// destination and the first destination frame. The left channel reads 1000, 40000 and -1.5, and
// the right reads -16384, 0.5 and 32767.6, each stored in little-endian order at the type's width.
// The unknown type 99 is written like Int32LSB.
TEST(AsioSamplesTest, EachSampleTypeIsWrittenInItsOwnFormat) {
    const float frames[] = {1000.0f, -16384.0f, 40000.0f, 0.5f, -1.5f, 32767.6f};
    const struct {
        ASIOSampleType type;
        std::vector<unsigned char> left, right;
    } cases[] = {
        {ASIOSTInt32LSB,
         {0, 0, 0xE8, 0x03, 0, 0, 0xFF, 0x7F, 0, 0, 0xFE, 0xFF},
         {0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F}},
        {ASIOSTInt16LSB, {0xE8, 0x03, 0xFF, 0x7F, 0xFE, 0xFF}, {0x00, 0xC0, 0x00, 0x00, 0xFF, 0x7F}},
        {ASIOSTInt24LSB, {0, 0xE8, 0x03, 0, 0xFF, 0x7F, 0, 0xFE, 0xFF}, {0, 0, 0xC0, 0, 0, 0, 0, 0xFF, 0x7F}},
        {99,
         {0, 0, 0xE8, 0x03, 0, 0, 0xFF, 0x7F, 0, 0, 0xFE, 0xFF},
         {0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<unsigned char>& expected = channel == 0 ? c.left : c.right;
            // Written from frame 1 on: frame 0 stays as it was.
            const std::size_t size = expected.size() / 3;
            std::vector<unsigned char> buffer(size * 4, 0xEE);
            vn_audiodriver_asio::writeChannel(frames, channel, 3, c.type, buffer.data(), 1);
            EXPECT_EQ(std::vector<unsigned char>(buffer.begin(),
                                                 buffer.begin() + static_cast<std::ptrdiff_t>(size)),
                      std::vector<unsigned char>(size, 0xEE));
            EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + static_cast<std::ptrdiff_t>(size),
                                                 buffer.begin() + static_cast<std::ptrdiff_t>(4 * size)),
                      expected)
                << c.type << " channel " << channel;
        }
    }
    // Floats: the value over 32768, held within -1..1.
    const float floats[] = {16384.0f,  -8192.0f, 40000.0f, std::numeric_limits<float>::quiet_NaN(),
                            -32768.0f, -1e9f};
    float left[3], right[3];
    double wide[3];
    // Left takes 16384, 40000 and -32768, giving 0.5, 1.0 after clamping and -1.0; right takes
    // -8192, NaN and -1e9, giving -0.25, 0 and -1.0, and the 64-bit form gives the same values.
    vn_audiodriver_asio::writeChannel(floats, 0, 3, ASIOSTFloat32LSB, left, 0);
    vn_audiodriver_asio::writeChannel(floats, 1, 3, ASIOSTFloat32LSB, right, 0);
    vn_audiodriver_asio::writeChannel(floats, 1, 3, ASIOSTFloat64LSB, wide, 0);
    EXPECT_EQ(std::vector<float>(left, left + 3), (std::vector<float>{0.5f, 1.0f, -1.0f}));
    EXPECT_EQ(std::vector<float>(right, right + 3), (std::vector<float>{-0.25f, 0.0f, -1.0f}));
    EXPECT_EQ(std::vector<double>(wide, wide + 3), (std::vector<double>{-0.25, 0.0, -1.0}));
    // Only types 16 to 20 are accepted among those checked.
    for (ASIOSampleType type : {16, 17, 18, 19, 20})
        EXPECT_TRUE(vn_audiodriver_asio::knownSampleType(type));
    for (ASIOSampleType type : {0, 15, 21, 24, 99})
        EXPECT_FALSE(vn_audiodriver_asio::knownSampleType(type));
}

// Opening follows a fixed call sequence and creates two output channels at the requested 512
// frames, which is inside the driver's 64..2048 range. The log shows the window handle passed to
// Init in 8 hex digits. Closing stops, disposes and releases the driver, and a second close does
// nothing.
TEST_F(AsioDriverTest, OpeningCreatesTwoOutputChannelsAndStartsTheDriver) {
    Tvn_audiodriver_asio driver;
    // The constructor alone logs a zero handle and keeps the 1024-frame default.
    EXPECT_TRUE(log.contains(0, "ASIOfunc.hnd=[00000000]"));
    EXPECT_EQ(driver.bufferSize, 1024);
    EXPECT_FALSE(driver.open);
    Window window;
    vn_audiodriver_asio::setWindowHandle(window.id());
    log.clear();

    driver.openDriver(0, 512, render);
    EXPECT_TRUE(driver.open);
    EXPECT_EQ(driver.bufferSize, 1024); // the negotiated size is the unit's
    EXPECT_EQ(ASIOfunc.bufferSize, 512);
    EXPECT_EQ(ASIOfunc.index, 0);
    EXPECT_TRUE(ASIOfunc.buffersCreated);
    EXPECT_TRUE(ASIOfunc.isStarted);
    ASSERT_EQ(ASIOfunc.driverList.size(), 1u);
    EXPECT_EQ(Asiolist::fieldText(ASIOfunc.driverList[0].name), "Fake One");

    const std::string hex = vn_utils::intToHex(window.id(), 8);
    std::vector<std::string> texts;
    for (const vn_test::LogEntry& entry : log.entries())
        texts.push_back(std::to_string(entry.level) + " " + entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "1 vn_audiodriver_asio.openDriver...",
                         "50 ASIO: Path found! Number of ASIO-drivers: [1]",
                         "10 ASIO: Opening ASIO driver index=0, name=[Fake One]...",
                         "10 ASIO: Init(hWnd=0x" + hex + ")...",
                         "1 ASIO: Init returned [1]",
                         "10 ASIO: KelpASIO driver is open.",
                         "10 ASIO: driver buffersizes: min [64], max [2048], preferred [1024], gran [-1]",
                         "10 ASIO: driver buffersize: set to [512]",
                         "10 ASIO: ASIO driver up and running!",
                     }));

    const vn_test_asio::Record record = control->record();
    EXPECT_EQ(record.calls, (std::vector<std::string>{"Init", "GetBufferSize", "CreateBuffers",
                                                      "GetChannelInfo", "GetChannelInfo", "Start"}));
    EXPECT_EQ(record.sysHandle, window.id());
    EXPECT_EQ(record.createdChannels, 2);
    EXPECT_EQ(record.createdBufferSize, 512);
    ASSERT_EQ(record.createdInfos.size(), 2u);
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(record.createdInfos[channel].isInput, ASIOFalse);
        EXPECT_EQ(record.createdInfos[channel].channelNum, channel);
        EXPECT_EQ(record.createdInfos[channel].buffers[0], nullptr);
    }
    EXPECT_EQ(record.hostTimeInfo, 1);

    // Each switch renders into the half it names, at the negotiated size.
    ASSERT_TRUE(control->switchBuffers(3, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(counts(), (std::vector<std::int32_t>{512, 512, 512}));
    std::vector<std::int32_t> left = asInt32(control->bufferBytes(0, 0));
    std::vector<std::int32_t> right = asInt32(control->bufferBytes(1, 1));
    ASSERT_EQ(left.size(), 512u);
    ASSERT_EQ(right.size(), 512u);
    EXPECT_EQ(left[0], vn_audiodriver_asio::toSample32(4.0f)); // the third call
    EXPECT_EQ(left[511], vn_audiodriver_asio::toSample32(4.0f));
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[100], -100 << 16);
    EXPECT_EQ(asInt32(control->bufferBytes(0, 1))[7], vn_audiodriver_asio::toSample32(2.0f));
    EXPECT_EQ(control->record().outputReady, 3);
    EXPECT_TRUE(window.messages().empty()); // direct switches post nothing
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    log.clear();
    // The snapshot limits the comparison to the calls made by closing.
    const std::size_t before = control->record().calls.size();
    driver.closeDriver();
    EXPECT_FALSE(driver.open);
    EXPECT_FALSE(ASIOfunc.buffersCreated);
    EXPECT_FALSE(ASIOfunc.isStarted);
    EXPECT_FALSE(ASIOfunc.driver);
    EXPECT_EQ(callsAfter(before), (std::vector<std::string>{"Stop", "DisposeBuffers", "Release"}));
    EXPECT_EQ(control->record().objectsAlive, 0);
    texts.clear();
    for (const vn_test::LogEntry& entry : log.entries())
        texts.push_back(std::to_string(entry.level) + " " + entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "1 Tvn_audiodriver_asio.closeDriver...",
                         "10 ASIO: ASIOCloseDriver...",
                         "10 ASIO: ASIOCloseDriver...OK",
                         "1 Tvn_audiodriver_asio.closeDriver: done.",
                     }));

    // Closing again changes nothing.
    log.clear();
    driver.closeDriver();
    EXPECT_EQ(log.count(10, "ASIO: ASIOCloseDriver...OK"), 0);
    // objectsCreated still being 1 shows that the second close created no driver.
    EXPECT_EQ(control->record().objectsCreated, 1);
}

// Requests outside the script's 64..2048 range fall back to the preferred 1024, the edges 64 and
// 2048 are kept, and 0 or negative sizes also give 1024. Each reopen closes the previous driver,
// so 8 opens leave exactly one alive.
TEST_F(AsioDriverTest, ASizeOutsideTheDriversRangeFallsBackToItsPreferredSize) {
    const struct {
        std::int32_t requested, used;
    } cases[] = {{512, 512}, {4096, 1024}, {64, 64},  {2048, 2048},
                 {63, 1024}, {2049, 1024}, {0, 1024}, {-5, 1024}};
    Tvn_audiodriver_asio driver;
    for (const auto& c : cases) {
        {
            std::lock_guard lock(rendered.mutex);
            rendered.counts.clear();
        }
        log.clear();
        driver.openDriver(0, c.requested, render);
        EXPECT_EQ(ASIOfunc.bufferSize, c.used) << c.requested;
        EXPECT_EQ(control->record().createdBufferSize, c.used) << c.requested;
        EXPECT_TRUE(log.contains(10, "ASIO: driver buffersize: set to [" + std::to_string(c.used) + "]"));
        ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
        EXPECT_EQ(counts(), std::vector<std::int32_t>{c.used}) << c.requested;
        EXPECT_EQ(asInt32(control->bufferBytes(1, 0)).size(), static_cast<std::size_t>(c.used));
    }
    // Every open closed the driver before.
    EXPECT_EQ(control->record().objectsCreated, 8);
    EXPECT_EQ(control->record().objectsAlive, 1);
    driver.closeDriver();
    EXPECT_EQ(control->record().objectsAlive, 0);
}

// With maxSize raised, 20000 frames exceed the callback buffer's 16384, so render runs twice, for
// 16384 and then 3616 frames. The first chunk is call 0 (left 0) and the second is call 1 (left
// 2), and the right channel restarts at the chunk: right[19999] is -(19999 - 16384) = -3615. Only
// one output-ready signal follows the switch.
TEST_F(AsioDriverTest, BuffersAboveWhatTheCallbackBufferHoldsAreRenderedInChunks) {
    script([](vn_test_asio::Script& s) { s.maxSize = 40000; });
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 20000, render);
    ASSERT_EQ(ASIOfunc.bufferSize, 20000);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(counts(), (std::vector<std::int32_t>{16384, 3616}));
    const std::vector<std::int32_t> left = asInt32(control->bufferBytes(0, 0));
    const std::vector<std::int32_t> right = asInt32(control->bufferBytes(1, 0));
    ASSERT_EQ(left.size(), 20000u);
    for (std::size_t i : {0u, 16383u})
        EXPECT_EQ(left[i], 0) << i;
    for (std::size_t i : {16384u, 19999u})
        EXPECT_EQ(left[i], vn_audiodriver_asio::toSample32(2.0f)) << i;
    EXPECT_EQ(right[16383], vn_audiodriver_asio::toSample32(-16383.0f));
    EXPECT_EQ(right[16384], 0);
    EXPECT_EQ(right[19999], vn_audiodriver_asio::toSample32(-3615.0f));
    EXPECT_EQ(control->record().outputReady, 1);
    driver.closeDriver();
}

// Thirteen table values repeat over 64 frames. The right channel gets the negated values, so
// 32767.6 becomes -32767.6, which rounds to -32768 and gives INT32_MIN, while -32768 and below
// turn positive and clamp to 32767 << 16.
TEST_F(AsioDriverTest, RenderedValuesReachTheChannelBuffersConverted) {
    const std::vector<float> table = {0.0f,     1000.0f,  0.5f,     1.5f,      2.5f,      -0.5f,    -2.5f,
                                      32767.4f, 32767.6f, 32768.0f, -32768.0f, -32768.4f, -40000.0f};
    rendered.table = table;
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 64, render);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    const std::vector<std::int32_t> left = asInt32(control->bufferBytes(0, 0));
    const std::vector<std::int32_t> right = asInt32(control->bufferBytes(1, 0));
    const std::vector<std::int32_t> expectedLeft = {
        0,           65536000,    0,           2 << 16,   2 << 16,   0,        -(2 << 16),
        32767 << 16, 32767 << 16, 32767 << 16, INT32_MIN, INT32_MIN, INT32_MIN};
    const std::vector<std::int32_t> expectedRight = {
        0,         -65536000, 0,           -(2 << 16),  -(2 << 16), 0, 2 << 16, -(32767 << 16),
        INT32_MIN, INT32_MIN, 32767 << 16, 32767 << 16, 32767 << 16};
    ASSERT_EQ(left.size(), 64u);
    EXPECT_EQ(std::vector<std::int32_t>(left.begin(), left.begin() + 13), expectedLeft);
    EXPECT_EQ(std::vector<std::int32_t>(right.begin(), right.begin() + 13), expectedRight);
    driver.closeDriver();
}

// With Float32 samples, the last frame of 64 (bytes 252..255) on the right channel holds -1000 /
// 32768. The unknown type 77 is reported once for each channel at opening and written as 32-bit
// integers, so 1000 gives 65536000. When channel info fails, both channels default to Int32LSB
// even though the script names Int16LSB.
TEST_F(AsioDriverTest, TheChannelsSampleTypeDecidesTheFormat) {
    rendered.table = {1000.0f};
    script([](vn_test_asio::Script& s) { s.sampleType = ASIOSTFloat32LSB; });
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 64, render);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    std::vector<unsigned char> bytes = control->bufferBytes(1, 0);
    ASSERT_EQ(bytes.size(), 256u);
    float value = 0;
    std::memcpy(&value, bytes.data() + 4 * 63, 4);
    EXPECT_EQ(value, -1000.0f / 32768.0f);

    // A type not known here: 32-bit integers, said once at opening.
    script([](vn_test_asio::Script& s) { s.sampleType = 77; });
    driver.openDriver(0, 64, render);
    EXPECT_EQ(
        log.count(50, "ASIO: output channel 0 has the unknown sample type [77] - writing 32-bit integers"),
        1);
    EXPECT_EQ(
        log.count(50, "ASIO: output channel 1 has the unknown sample type [77] - writing 32-bit integers"),
        1);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(asInt32(control->bufferBytes(0, 0))[0], 65536000);

    // A driver that does not describe its channels: 32-bit integers.
    script([](vn_test_asio::Script& s) {
        s.sampleType = ASIOSTInt16LSB;
        s.channelInfoResult = ASE_NOTPRESENT;
    });
    driver.openDriver(0, 64, render);
    EXPECT_EQ(ASIOfunc.sampleTypes[0], ASIOSTInt32LSB);
    EXPECT_EQ(ASIOfunc.sampleTypes[1], ASIOSTInt32LSB);
    driver.closeDriver();
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// Deferred switches post PM_ASIO with wParam 1 and the half in lParam. Time-info switches post
// PM_UPDATESAMPLEPOS with the position split into its high and low halves. Deferred time-info
// switches post PM_ASIO with wParam 2 and keep the ASIO time record. Every kind renders the half.
TEST_F(AsioDriverTest, DeferredAndTimeInfoSwitchesRenderAndPostTheirMessages) {
    Window window;
    vn_audiodriver_asio::setWindowHandle(window.id());
    Tvn_audiodriver_asio driver;
    vn_audiodriver_asio::setWindowHandle(window.id());

    // Deferred plain switch: one message, and the half is rendered.
    script([](vn_test_asio::Script& s) { s.directProcess = ASIOFalse; });
    driver.openDriver(0, 256, render);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(window.waitFor(1), (std::vector<Posted>{{vn_audiodriver_asio::PM_ASIO, 1, 0}}));
    EXPECT_EQ(counts().size(), 1u);
    EXPECT_EQ(asInt32(control->bufferBytes(1, 0))[255], -255 << 16);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(window.waitFor(2).back(), (Posted{vn_audiodriver_asio::PM_ASIO, 1, 1}));
    EXPECT_EQ(counts().size(), 2u);

    // Direct time info: the sample position, and the half is rendered.
    script([](vn_test_asio::Script& s) { s.useTimeInfo = true; });
    driver.openDriver(0, 256, render);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(window.waitFor(3).back(), (Posted{vn_audiodriver_asio::PM_UPDATESAMPLEPOS, 0, 0}));
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(window.waitFor(4).back(), (Posted{vn_audiodriver_asio::PM_UPDATESAMPLEPOS, 0, 256}));
    EXPECT_EQ(counts().size(), 4u);
    // The fourth render is call 3, which writes 6 on the left into half 1.
    EXPECT_EQ(asInt32(control->bufferBytes(0, 1))[0], vn_audiodriver_asio::toSample32(6.0f));
    // A position beyond 32 bits is split into its halves.
    TASIOTime time{};
    time.timeInfo.samplePosition = {1, 5};
    // The direct call returns nullptr, posts the halves 1 and 5, and renders too; it is one of the
    // seven counted below (2 deferred, 2 time info, this one, 2 deferred time info).
    EXPECT_EQ(vn_audiodriver_asio::asioBufferSwitchTimeInfo(&time, 0, ASIOTrue), nullptr);
    EXPECT_EQ(window.waitFor(5).back(), (Posted{vn_audiodriver_asio::PM_UPDATESAMPLEPOS, 1, 5}));

    // Deferred time info: the record is kept, one message, and the half is rendered.
    script([](vn_test_asio::Script& s) {
        s.useTimeInfo = true;
        s.directProcess = ASIOFalse;
    });
    driver.openDriver(0, 256, render);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(window.waitFor(6).back(), (Posted{vn_audiodriver_asio::PM_ASIO, 2, 0}));
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(window.waitFor(7).back(), (Posted{vn_audiodriver_asio::PM_ASIO, 2, 1}));
    EXPECT_EQ(asioInt64ToInt64(ASIOfunc.bufferTime.timeInfo.samplePosition), 256);
    EXPECT_EQ(ASIOfunc.bufferTime.timeInfo.sampleRate, 44100.0);
    EXPECT_EQ(counts().size(), 7u);
    EXPECT_EQ(control->record().outputReady, 7);
    driver.closeDriver();
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// For selector 1, values 2, 3 and 5 to 8 are answered 1 and the rest 0; selector 2 answers 2,
// selector 7 answers 1, and every other selector answers 0, including 0, 10 and negative ones.
TEST_F(AsioDriverTest, TheDriversMessagesAreAnsweredByTheTable) {
    const struct {
        std::int32_t selector, value, answer;
    } cases[] = {{1, 1, 0}, {1, 2, 1}, {1, 3, 1}, {1, 4, 0}, {1, 5, 1},  {1, 6, 1},
                 {1, 7, 1}, {1, 8, 1}, {1, 9, 0}, {1, 0, 0}, {2, 0, 2},  {5, 0, 0},
                 {7, 0, 1}, {8, 0, 0}, {9, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(vn_audiodriver_asio::asioMessage(c.selector, c.value, nullptr, nullptr), c.answer)
            << c.selector << ", " << c.value;

    // Through the callbacks the driver got; requests are posted to the window.
    Window window;
    Tvn_audiodriver_asio driver;
    vn_audiodriver_asio::setWindowHandle(window.id());
    driver.openDriver(0, 128, render);
    EXPECT_EQ(control->hostMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo), 1);
    EXPECT_EQ(control->hostMessage(kAsioEngineVersion, 0), 2);
    // Both the reset request and the buffer-size change post PM_ASIO 0,0 and log the reset line,
    // which is why that line is counted twice below; a latency change posts wParam 3.
    EXPECT_EQ(control->hostMessage(kAsioResetRequest, 0), 1);
    EXPECT_EQ(window.waitFor(1).back(), (Posted{vn_audiodriver_asio::PM_ASIO, 0, 0}));
    EXPECT_EQ(control->hostMessage(kAsioBufferSizeChange, 4096), 1);
    EXPECT_EQ(window.waitFor(2).back(), (Posted{vn_audiodriver_asio::PM_ASIO, 0, 0}));
    EXPECT_EQ(control->hostMessage(kAsioLatenciesChanged, 0), 1);
    EXPECT_EQ(window.waitFor(3).back(), (Posted{vn_audiodriver_asio::PM_ASIO, 3, 0}));
    EXPECT_EQ(control->hostMessage(kAsioResyncRequest, 0), 0);
    // Nobody acts on the requests; the log says that they came.
    EXPECT_EQ(log.count(10, "ASIO: the driver asks for a reset - Respawn resets it"), 2);
    EXPECT_EQ(log.count(10, "ASIO: the driver's latencies have changed"), 1);
    // A reset that names its reason is reported once, however often it comes.
    char reason[] = "the server has stopped";
    EXPECT_EQ(vn_audiodriver_asio::asioMessage(kAsioResetRequest, 0, reason, nullptr), 1);
    window.waitFor(4);
    EXPECT_EQ(vn_audiodriver_asio::asioMessage(kAsioResetRequest, 0, reason, nullptr), 1);
    window.waitFor(5);
    EXPECT_EQ(log.count(66, "ASIO: the server has stopped - Respawn reconnects"), 1);

    // The rate is logged as given, including a fractional one.
    control->hostSampleRateDidChange(48000);
    control->hostSampleRateDidChange(44100.5);
    EXPECT_TRUE(log.contains(10, "ASIO: The sample rate has been changed to 48000"));
    EXPECT_TRUE(log.contains(10, "ASIO: The sample rate has been changed to 44100.5"));
    driver.closeDriver();
    // Five messages: three from the callbacks and two from the direct resets.
    EXPECT_EQ(window.messages().size(), 5u);
}

// An index outside the one-entry list, and an empty registry, both leave open set and log a single
// error, without an "Opening" line and without creating any driver.
TEST_F(AsioDriverTest, AnIndexOutsideTheDriverListIsReportedAndNothingIsCreated) {
    Tvn_audiodriver_asio driver;
    for (std::int32_t index : {1, -1, 7}) {
        log.clear();
        driver.openDriver(index, 512, render);
        EXPECT_TRUE(driver.open);
        EXPECT_EQ(log.textsAtLeast(60),
                  (std::vector<std::string>{"Error opening ASIO driver [" + std::to_string(index) + "]!"}));
        EXPECT_EQ(log.count(10, "ASIO: Opening ASIO driver index=" + std::to_string(index) + ", name=[]..."),
                  0);
    }
    // No drivers registered at all.
    vn_test::RegistryFile none(programFolder, "REGEDIT4\r\n\r\n");
    log.clear();
    driver.openDriver(0, 512, render);
    EXPECT_TRUE(log.contains(50, "ASIO: ASIO-Path not found in Registry!"));
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{"Error opening ASIO driver [0]!"}));
    EXPECT_EQ(control->record().objectsCreated, 0);
    EXPECT_FALSE(ASIOfunc.driver);
    driver.closeDriver();
    EXPECT_FALSE(driver.open);
}

TEST_F(AsioDriverTest, AClassThatCannotBeCreatedIsReported) {
    // A factory failure comes after the "Opening" line, so the driver's name is logged before the
    // error.
    script([](vn_test_asio::Script& s) { s.factoryResult = vn_com::CLASS_E_CLASSNOTAVAILABLE; });
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 512, render);
    EXPECT_TRUE(driver.open);
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{"Error opening ASIO driver [0]!"}));
    EXPECT_TRUE(log.contains(10, "ASIO: Opening ASIO driver index=0, name=[Fake One]..."));
    EXPECT_FALSE(ASIOfunc.driver);
}

// Whether Init returns false, throws or faults, "Init returned [0]" is logged and the driver is
// released right after Init. The driver's own error message is logged only when Init returned
// false normally; the other two cases report an exception first.
TEST_F(AsioDriverTest, AFailingInitReleasesTheDriverAndStops) {
    struct Case {
        const char* what;
        std::function<void(vn_test_asio::Script&)> change;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"false", [](vn_test_asio::Script& s) { s.initResult = ASIOFalse; }, {"ASIO: Init not succeeded!"}},
        {"throws",
         [](vn_test_asio::Script& s) { s.initThrows = true; },
         {"ASIO: Exception on ASIO Init!", "ASIO: Init not succeeded!"}},
        {"faults",
         [](vn_test_asio::Script& s) { s.initFaults = true; },
         {"ASIO: Exception on ASIO Init!", "ASIO: Init not succeeded!"}},
    };
    Tvn_audiodriver_asio driver;
    for (const Case& c : cases) {
        // The reset clears the call record, so each case compares only the calls of its own open.
        control->reset();
        script([&](vn_test_asio::Script& s) {
            c.change(s);
            s.errorMessage = "no such device";
        });
        log.clear();
        driver.openDriver(0, 512, render);
        EXPECT_TRUE(driver.open);
        EXPECT_EQ(log.textsAtLeast(60), c.reported) << c.what;
        EXPECT_TRUE(log.contains(1, "ASIO: Init returned [0]")) << c.what;
        EXPECT_EQ(log.count(50, "ASIO: no such device"), c.reported.size() == 1 ? 1 : 0) << c.what;
        EXPECT_EQ(log.count(10, "ASIO: KelpASIO driver is open."), 0);
        EXPECT_EQ(control->record().calls, (std::vector<std::string>{"Init", "Release"})) << c.what;
        EXPECT_EQ(control->record().objectsAlive, 0);
        EXPECT_FALSE(ASIOfunc.driver);
    }
    driver.closeDriver();
}

// If buffer creation fails, nothing renders, a direct switch logs an error, and closing only
// releases the driver. If start fails, the buffers exist, so closing disposes them and releases
// the driver without a Stop.
TEST_F(AsioDriverTest, BuffersThatAreNotCreatedOrAnOutputThatDoesNotStartStopTheOpening) {
    script([](vn_test_asio::Script& s) { s.createBuffersResult = ASE_INVALIDMODE; });
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 512, render);
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{"ASIO: Buffers not created :-("}));
    EXPECT_FALSE(ASIOfunc.buffersCreated);
    // Nothing renders without buffers.
    vn_audiodriver_asio::asioBufferSwitch(0, ASIOTrue);
    // The switch reports through the log ring: the logging thread may still be writing it.
    vn_test::waitUntil([this] { return log.textsAtLeast(60).size() >= 2; });
    EXPECT_EQ(log.textsAtLeast(60),
              (std::vector<std::string>{"ASIO: Buffers not created :-(",
                                        "Tvn_audiodriver_asio.BufferDone - buffers not created!!"}));
    EXPECT_TRUE(counts().empty());
    std::size_t before = control->record().calls.size();
    driver.closeDriver();
    // The driver is released although its buffers never existed.
    EXPECT_EQ(callsAfter(before), (std::vector<std::string>{"Release"}));
    EXPECT_EQ(control->record().objectsAlive, 0);

    script([](vn_test_asio::Script& s) { s.startResult = ASE_HWMALFUNCTION; });
    log.clear();
    driver.openDriver(0, 512, render);
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{"ASIO: Output not started :-("}));
    EXPECT_EQ(log.count(10, "ASIO: ASIO driver up and running!"), 0);
    EXPECT_TRUE(ASIOfunc.buffersCreated);
    EXPECT_FALSE(ASIOfunc.isStarted);
    before = control->record().calls.size();
    driver.closeDriver();
    EXPECT_EQ(callsAfter(before), (std::vector<std::string>{"DisposeBuffers", "Release"}));
}

// A throwing callback is logged at level 99 or above with its message and class on each of the two
// switches, and both halves hold zeros. With a null callback, the half keeps the module's 0xEE
// fill.
TEST_F(AsioDriverTest, AFailingOrMissingCallbackLeavesSilenceOrTheBufferAlone) {
    rendered.fail = true;
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 64, render);
    ASSERT_TRUE(control->switchBuffers(2, vn_test::HANG_LIMIT_MS));
    // The reports go through the log ring: the second may still be on its way.
    const auto reported = [this] {
        int count = 0;
        for (const std::string& text : log.textsAtLeast(99))
            count += text == "Tvn_audiodriver_asio.BufferDone: callback EXCEPTION message=[render failed], "
                             "class=[std::runtime_error]";
        return count;
    };
    vn_test::waitUntil([&] { return reported() >= 2; });
    EXPECT_EQ(reported(), 2);
    EXPECT_EQ(asInt32(control->bufferBytes(0, 0)), std::vector<std::int32_t>(64, 0));
    EXPECT_EQ(asInt32(control->bufferBytes(1, 1)), std::vector<std::int32_t>(64, 0));

    driver.openDriver(0, 64, nullptr);
    ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
    EXPECT_EQ(control->bufferBytes(0, 0), std::vector<unsigned char>(256, 0xEE));
    EXPECT_EQ(control->record().outputReady, 2);
    driver.closeDriver();
}

// Leaving scope while open releases the ASIO driver, and Release is the last call recorded.
TEST_F(AsioDriverTest, ADriverDestroyedWhileOpenClosesTheAsioDriver) {
    {
        Tvn_audiodriver_asio driver;
        driver.openDriver(0, 128, render);
        ASSERT_TRUE(control->switchBuffers(1, vn_test::HANG_LIMIT_MS));
        { Tvn_audiodriver_asio other; } // never opened: leaves the open driver alone
        EXPECT_EQ(control->record().objectsAlive, 1);
        EXPECT_TRUE(ASIOfunc.driver);
    }
    EXPECT_EQ(control->record().objectsAlive, 0);
    EXPECT_FALSE(ASIOfunc.driver);
    EXPECT_EQ(control->record().calls.back(), "Release");
}

// The module's own thread switches every 5 ms; at least 10 renders happen before closing and none
// in the 30 ms after.
TEST_F(AsioDriverTest, TheDriversOwnThreadRendersAtItsPace) {
    script([](vn_test_asio::Script& s) { s.periodMilliseconds = 5; });
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 256, render);
    EXPECT_TRUE(control->waitForSwitches(10, vn_test::HANG_LIMIT_MS));
    driver.closeDriver();
    const std::size_t calls = counts().size();
    EXPECT_GE(calls, 10u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(counts().size(), calls); // none after closing
}

} // namespace

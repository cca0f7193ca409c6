// Our JACK driver module played through the ASIO driver, against a real JACK
// server: jackd with its dummy back end under a name of the test's own.
#include "vn_asio_jack.h"
#include "vn_audiodriver_asio.h"
#include "vn_test_support.h"
#include "vn_wait.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const JACKD = "/usr/bin/jackd";
constexpr int RATE = 44100;
constexpr int PERIOD = 256;
constexpr float LEFT = 1000.0f;
constexpr float RIGHT = -2000.0f;

// Our callback: constant samples, and when it was called.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<int> wrongSize{0};
    std::atomic<int> withoutAlternateStack{0};
};
Calls* calls = nullptr;

// The JACK cycles of this process, seen by wrapping every process callback
// that is set (this program's definitions come before libjack's and libc's).
thread_local bool inJackCycle = false;
std::atomic<int> alternateStacksSetInACycle{0};

struct ProcessCallback {
    JackProcessCallback callback;
    void* argument;
};

// The wrapped callbacks, kept as long as a client may call them (no heap: a
// test opens only a few clients).
ProcessCallback processCallbacks[64];
std::atomic<int> processCallbacksUsed{0};

} // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback,
                                         void* argument) {
    using Function = int (*)(jack_client_t*, JackProcessCallback, void*);
    static const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    const int slot = processCallbacksUsed.fetch_add(1);
    if (slot >= static_cast<int>(std::size(processCallbacks)))
        std::abort();
    ProcessCallback* wrapped = &processCallbacks[slot];
    *wrapped = {callback, argument};
    return next(
        client,
        [](jack_nframes_t frames, void* context) {
            const auto* target = static_cast<ProcessCallback*>(context);
            inJackCycle = true;
            const int result = target->callback(frames, target->argument);
            inJackCycle = false;
            return result;
        },
        wrapped);
}

// Counts the alternate signal stacks set up inside a JACK cycle. Not
// instrumented: ThreadSanitizer calls it while it starts up.
extern "C" __attribute__((no_sanitize("thread"))) int sigaltstack(const stack_t* stack,
                                                                  stack_t* old) noexcept {
    if (stack && inJackCycle)
        alternateStacksSetInACycle.fetch_add(1);
    return static_cast<int>(syscall(SYS_sigaltstack, stack, old));
}

namespace {

bool render(TstaticFloatBuffer* buffer, std::int32_t& samples) {
    if (samples != PERIOD)
        calls->wrongSize.fetch_add(1);
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE))
        calls->withoutAlternateStack.fetch_add(1);
    for (std::int32_t i = 0; i < samples; ++i) {
        (*buffer)[2 * i] = LEFT;
        (*buffer)[2 * i + 1] = RIGHT;
    }
    calls->count.fetch_add(1);
    return true;
}

// A JACK client of the test's own with two inputs that count what arrives.
struct Listener {
    ~Listener() {
        if (client)
            jack_client_close(client);
    }
    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] = {};
    std::atomic<int> periods{0};
    std::atomic<long> expectedFrames{0}; // both channels carry our samples
    std::atomic<long> foreignFrames{0};  // any other frame

    static int process(jack_nframes_t count, void* argument) {
        auto& listener = *static_cast<Listener*>(argument);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(listener.inputs[0], count));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(listener.inputs[1], count));
        long matching = 0;
        for (jack_nframes_t i = 0; i < count; ++i)
            matching += left[i] == LEFT / 32768.0f && right[i] == RIGHT / 32768.0f;
        listener.expectedFrames.fetch_add(matching);
        listener.foreignFrames.fetch_add(static_cast<long>(count) - matching);
        listener.periods.fetch_add(1);
        return 0;
    }
};

// jackd under a unique name, stopped at the end.
class JackServer {
public:
    explicit JackServer(const vn_test::TempFolder& folder)
        : name_("vantle-test-" + std::to_string(getpid()) + "-" +
                std::to_string(Clock::now().time_since_epoch().count())),
          logPath_(folder.path() + "jackd.log") {
        start();
    }
    ~JackServer() {
        // A crashed server's entry stays in JACK's server registry, which holds
        // only a few; a clean run under the same name frees it.
        if (crashed_) {
            start();
            setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
            std::string ignored;
            if (jack_client_t* client = waitForClient("vantle-cleanup", ignored))
                jack_client_close(client);
        }
        stop();
    }

    const std::string& name() const { return name_; }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    std::string log() const { return vn_test::readFile(logPath_); }

    void start() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string rate = std::to_string(RATE);
        const std::string period = std::to_string(PERIOD);
        std::vector<const char*> arguments = {JACKD, "-n",           name_.c_str(), "--no-realtime",
                                              "-d",  "dummy",        "-r",          rate.c_str(),
                                              "-p",  period.c_str(), nullptr};
        if (posix_spawn(&pid_, JACKD, &actions, nullptr, const_cast<char* const*>(arguments.data()),
                        environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // A client of the server once it takes clients; null and the reason in
    // failure otherwise.
    jack_client_t* waitForClient(const char* clientName, std::string& failure) {
        // Until the server is up libjack's complaints are noise.
        jack_set_error_function([](const char*) {});
        jack_client_t* client = nullptr;
        const auto deadline = Clock::now() + vn_test::HANG_LIMIT;
        while (!client) {
            if (!running()) {
                failure = "jackd ended at start-up:\n" + log();
                break;
            }
            if (Clock::now() >= deadline) {
                failure = "jackd never took clients:\n" + log();
                break;
            }
            jack_status_t status{};
            client = jack_client_open(clientName, JackNoStartServer, &status);
            if (!client)
                std::this_thread::sleep_for(50ms);
        }
        jack_set_error_function([](const char* text) { std::fprintf(stderr, "jack: %s\n", text); });
        return client;
    }

    // Ends the server at once, as a crash would.
    void crash() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        crashed_ = true;
    }

    // SIGTERM, then SIGKILL if it hangs; true when it ended on SIGTERM.
    bool stop() {
        if (pid_ <= 0)
            return true;
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + vn_test::HANG_LIMIT;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return false;
    }

private:
    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool crashed_ = false;
};

class AsioJackTest : public vn_test::EngineTest {
protected:
    AsioJackTest() { calls = &called; }
    ~AsioJackTest() override {
        calls = nullptr;
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_START_SERVER");
    }
    Calls called;
};

using vn_test::waitUntil;

TEST_F(AsioJackTest, OurJackModulePlaysTheRenderedSamplesAtJacksPace) {
    if (access(JACKD, X_OK) != 0)
        GTEST_SKIP() << JACKD << " is not installed";
    const auto begun = Clock::now();
    JackServer server(programFolder);
    ASSERT_TRUE(server.started()) << "jackd could not be started";
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);

    Listener listener;
    std::string failure;
    listener.client = server.waitForClient("vantle-listener", failure);
    ASSERT_TRUE(listener.client) << failure;
    listener.inputs[0] =
        jack_port_register(listener.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    listener.inputs[1] =
        jack_port_register(listener.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_TRUE(listener.inputs[0] && listener.inputs[1]);
    jack_set_process_callback(listener.client, Listener::process, &listener);
    ASSERT_EQ(jack_activate(listener.client), 0);

    vn_test::RegistryFile registry(
        programFolder, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\JACK]\r\n\"CLSID\"=\"" +
                           vn_com::guidToString(vn_asio_jack::CLSID_VantleJack) +
                           "\"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" +
                           vn_com::guidToString(vn_asio_jack::CLSID_VantleJack) +
                           "\\InprocServer32]\r\n@=\"" + VN_ASIO_JACK_MODULE + "\"\r\n");
    Tvn_audiodriver_asio driver;
    // 4096 frames is beyond what JACK runs at: its period is taken.
    driver.openDriver(0, 4096, render);
    EXPECT_TRUE(log.textsAtLeast(60).empty()) << log.textsAtLeast(60).front();
    ASSERT_TRUE(vn_audiodriver_asio::ASIOfunc.isStarted);
    EXPECT_TRUE(log.contains(10, "ASIO: Opening ASIO driver index=0, name=[JACK]..."));
    EXPECT_TRUE(
        log.contains(10, "ASIO: driver buffersizes: min [256], max [256], preferred [256], gran [0]"));
    EXPECT_TRUE(log.contains(10, "ASIO: driver buffersize: set to [256]"));
    double rate = 0;
    EXPECT_EQ(vn_audiodriver_asio::ASIOfunc.driver->GetSampleRate(&rate), KelpASIO::ASE_OK);
    EXPECT_EQ(rate, RATE);

    // Our outputs go to the system's playback ports; the listener hears them too.
    const char** ours =
        jack_get_ports(listener.client, "^Vantle[^:]*:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_NE(ours, nullptr);
    ASSERT_TRUE(ours[0] && ours[1]);
    const std::string out1 = ours[0], out2 = ours[1];
    jack_free(ours);
    // Other clients see a connection once the server's graph has changed.
    EXPECT_TRUE(waitUntil([&] {
        return jack_port_connected_to(jack_port_by_name(listener.client, out1.c_str()),
                                      "system:playback_1") &&
               jack_port_connected_to(jack_port_by_name(listener.client, out2.c_str()), "system:playback_2");
    }));
    ASSERT_EQ(jack_connect(listener.client, out1.c_str(), jack_port_name(listener.inputs[0])), 0);
    ASSERT_EQ(jack_connect(listener.client, out2.c_str(), jack_port_name(listener.inputs[1])), 0);

    ASSERT_TRUE(waitUntil([&] { return listener.expectedFrames.load() >= PERIOD; }))
        << "our samples never reached the listener";
    // Our callback runs once for each period JACK has our module process (its
    // sample position counts them), and never more often than the server's
    // cycles go by; under load JACK may skip a late client, so no rate is
    // asserted. Each count is read between two readings of what bounds it.
    const auto position = [] {
        TASIOSamples samples{};
        TASIOTimeStamp stamp{};
        EXPECT_EQ(vn_audiodriver_asio::ASIOfunc.driver->GetSamplePosition(&samples, &stamp),
                  KelpASIO::ASE_OK);
        return KelpASIO::asioInt64ToInt64(samples);
    };
    const auto callsWithinPosition = [&] {
        const std::int64_t before = position();
        const int calls = called.count.load();
        const std::int64_t after = position();
        EXPECT_GE(calls, before / PERIOD);
        EXPECT_LE(calls, after / PERIOD + 1);
        return calls;
    };
    const int periodsBefore = listener.periods.load();
    const long foreignBefore = listener.foreignFrames.load();
    const jack_nframes_t serverBefore = jack_last_frame_time(listener.client);
    const int callsBefore = callsWithinPosition();
    constexpr int MEASURED = 200;
    // The listener hears a good part of it too.
    ASSERT_TRUE(waitUntil([&] {
        return called.count.load() - callsBefore >= MEASURED &&
               listener.periods.load() - periodsBefore >= MEASURED / 2;
    }));
    const int calls = callsWithinPosition() - callsBefore;
    const auto cycles =
        static_cast<jack_nframes_t>(jack_last_frame_time(listener.client) - serverBefore) / PERIOD;
    // A cycle may be in flight at either end.
    EXPECT_LE(calls, static_cast<int>(cycles) + 2);
    EXPECT_EQ(called.wrongSize.load(), 0);
    // The fault guard's alternate signal stack was there before the first
    // buffer: set up as JACK's thread started, not inside a cycle.
    EXPECT_EQ(called.withoutAlternateStack.load(), 0);
    EXPECT_EQ(alternateStacksSetInACycle.load(), 0);
    // Every frame the listener got meanwhile was ours.
    EXPECT_EQ(listener.foreignFrames.load() - foreignBefore, 0);

    driver.closeDriver();
    EXPECT_TRUE(log.contains(10, "ASIO: ASIOCloseDriver...OK"));
    const int callsAtClose = called.count.load();
    const int periodsAtClose = listener.periods.load();
    ASSERT_TRUE(waitUntil([&] { return listener.periods.load() - periodsAtClose >= 20; }));
    EXPECT_EQ(called.count.load(), callsAtClose); // no callback once closed
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    jack_client_close(listener.client);
    listener.client = nullptr;
    EXPECT_TRUE(server.stop()) << "jackd did not end on SIGTERM";
    std::printf("[ jackd test took %.1f s ]\n", std::chrono::duration<double>(Clock::now() - begun).count());
}

TEST_F(AsioJackTest, AServerThatStopsIsReportedOnceAndRespawnTriesAgain) {
    if (access(JACKD, X_OK) != 0)
        GTEST_SKIP() << JACKD << " is not installed";
    JackServer server(programFolder);
    ASSERT_TRUE(server.started()) << "jackd could not be started";
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::string failure;
    jack_client_t* probe = server.waitForClient("vantle-probe", failure);
    ASSERT_TRUE(probe) << failure;
    jack_client_close(probe);

    const std::string clsid = vn_com::guidToString(vn_asio_jack::CLSID_VantleJack);
    vn_test::RegistryFile registry(programFolder,
                                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\JACK]\r\n"
                                   "\"CLSID\"=\"" +
                                       clsid + "\"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid +
                                       "\\InprocServer32]\r\n@=\"" + VN_ASIO_JACK_MODULE + "\"\r\n");
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 256, render);
    ASSERT_TRUE(vn_audiodriver_asio::ASIOfunc.isStarted);
    ASSERT_TRUE(waitUntil([&] { return called.count.load() > 0; }));
    EXPECT_TRUE(log.textsAtLeast(60).empty());

    jack_set_error_function([](const char*) {});
    server.crash();
    const std::string stopped = "ASIO: the JACK server has stopped - Respawn reconnects";
    EXPECT_TRUE(waitUntil([&] { return log.contains(66, stopped); }));
    // Closing delivers whatever the driver still had to say: no repeat.
    driver.closeDriver();
    EXPECT_EQ(log.count(66, stopped), 1);

    // Respawn: the server is gone, so opening stops at Init; the line is not repeated.
    driver.openDriver(0, 256, render);
    EXPECT_TRUE(log.contains(66, "ASIO: Init not succeeded!"));
    EXPECT_EQ(log.count(66, stopped), 1);
    driver.closeDriver();
}

TEST_F(AsioJackTest, WithoutAServerTheModuleSaysSoAndOpeningStops) {
    // As the README registers it: a bare name, found in the program folder.
    programFolder.writeFile("vantle_asio_jack.so", vn_test::readFile(VN_ASIO_JACK_MODULE));
    const std::string clsid = vn_com::guidToString(vn_asio_jack::CLSID_VantleJack);
    vn_test::RegistryFile registry(programFolder,
                                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\ASIO\\JACK]\r\n"
                                   "\"CLSID\"=\"" +
                                       clsid +
                                       "\"\r\n\"Description\"=\"JACK\"\r\n\r\n"
                                       "[HKEY_CLASSES_ROOT\\CLSID\\" +
                                       clsid + "\\InprocServer32]\r\n@=\"vantle_asio_jack.so\"\r\n");
    setenv("JACK_DEFAULT_SERVER", ("vantle-test-nobody-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function([](const char*) {});
    Tvn_audiodriver_asio driver;
    driver.openDriver(0, 256, render);
    EXPECT_TRUE(driver.open);
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{"ASIO: Init not succeeded!"}));
    bool said = false;
    for (const vn_test::LogEntry& entry : log.entries())
        said = said ||
               (entry.level == 50 && entry.text.rfind("ASIO: Cannot connect to the JACK server", 0) == 0);
    EXPECT_TRUE(said);
    EXPECT_FALSE(vn_audiodriver_asio::ASIOfunc.driver);
    driver.closeDriver();
    EXPECT_EQ(called.count.load(), 0);
}

} // namespace

// vantle_cmd end to end: the program in the build folder (with whatever Gear
// and socket lie beside it) as a child process on the null device. The input
// is driven by what the program shows: every "Read that!" prompt is answered
// with RETURN, and commands are typed at the command prompt. So the tests pass
// whether the demo song's machines load or report themselves missing.
#include "status_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string ACKNOWLEDGE = "Read that! Press RETURN to acknowledge\n";
const std::string PROMPT = "Press RETURN to quit>";
constexpr auto TIMEOUT = 60s;

class ConsoleProcess {
public:
    explicit ConsoleProcess(const std::vector<std::string>& arguments) {
        signal(SIGPIPE, SIG_IGN);
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);

        std::vector<std::string> argumentTexts{VANTLE_CMD};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : argumentTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> environmentTexts{"VANTLE_AUDIO_DEVICE=null"};
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "VANTLE_AUDIO_DEVICE=", 20) != 0)
                environmentTexts.emplace_back(*entry);
        std::vector<char*> environment;
        for (std::string& text : environmentTexts)
            environment.push_back(text.data());
        environment.push_back(nullptr);

        const int spawned =
            posix_spawn(&pid_, VANTLE_CMD, &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
        if (spawned != 0) {
            pid_ = -1;
            close(input_);
            close(output_);
            throw std::runtime_error("cannot start " + std::string(VANTLE_CMD));
        }
        reader_ = std::thread([this] { readOutput(); });
    }

    ~ConsoleProcess() {
        closeInput();
        if (!exited_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        reader_.join();
        close(output_);
    }

    void send(const std::string& line) {
        std::lock_guard lock(inputMutex_);
        const std::string text = line + "\n";
        if (input_ >= 0 && write(input_, text.data(), text.size()) < 0)
            ADD_FAILURE() << "cannot send [" << line << "]";
    }

    void closeInput() {
        std::lock_guard lock(inputMutex_);
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        return text_;
    }

    // Waits until text shows at or after from; the position just after it, or
    // npos on timeout.
    std::size_t waitFor(const std::string& text, std::size_t from = 0) {
        std::size_t found = std::string::npos;
        waitUntil([&](const std::string& all) {
            found = all.find(text, from);
            return found != std::string::npos;
        });
        return found == std::string::npos ? found : found + text.size();
    }

    // Waits until condition holds for the output so far; false on timeout or
    // when the program ended first.
    template <typename Condition>
    bool waitUntil(Condition condition) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
        for (;;) {
            if (condition(std::as_const(text_)))
                return true;
            if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout)
                return condition(std::as_const(text_));
        }
    }

    // The exit status once the program has ended; -1 when it did not end in time.
    int exitStatus() {
        const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    void readOutput() {
        char buffer[4096];
        std::size_t answered = 0;
        for (;;) {
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            std::size_t prompts = 0;
            {
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t at = text_.find(ACKNOWLEDGE); at != std::string::npos;
                     at = text_.find(ACKNOWLEDGE, at + 1))
                    ++prompts;
                changed_.notify_all();
            }
            // RETURN for every message that waits for one.
            for (; answered < prompts; ++answered)
                send("");
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool exited_ = false;
    std::mutex inputMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
    std::thread reader_;
};

using console_test::Status;
using console_test::statuses;

// The loop length and ticks per beat from the status text's record lines.
std::pair<int, int> loopAndBeat(const std::string& text) {
    return {console_test::recordField(text, "TE=") - console_test::recordField(text, "TL="),
            console_test::recordField(text, "TPB=")};
}

// A step between two statuses at index from or later that is not one beat:
// the position jumped.
bool jumpedSince(const std::vector<Status>& all, std::size_t from, int loop, int beat) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < all.size(); ++i)
        if (((all[i].tick - all[i - 1].tick) % loop + loop) % loop != beat % loop)
            return true;
    return false;
}

TEST(VantleCmdTest, PlaysTheDemoSongAndTakesItsCommands) {
    ConsoleProcess console({});
    std::size_t at = console.waitFor("0A: No filename given - loading internal demo tune...\n");
    ASSERT_NE(at, std::string::npos) << console.output();
    const std::size_t rewind = console.waitFor("01: main - song rewind\n", at);
    ASSERT_NE(rewind, std::string::npos) << console.output();
    at = console.waitFor("0A: get it on!\n", rewind);
    ASSERT_NE(at, std::string::npos) << console.output();
    std::string text = console.output();
    EXPECT_NE(text.find("00: 0000 = 001'01\"01.1 = 00:00.000, cpu "), std::string::npos);
    EXPECT_LT(text.find("00: 0000 = 001'01\"01.1 = 00:00.000, cpu ", rewind), at);
    EXPECT_NE(text.find("32: waveOut: device #0 is the null device - playing silently\n"), std::string::npos);
    EXPECT_NE(text.find("01: waveOut running!\n"), std::string::npos);
    at = console.waitFor(PROMPT, at);
    ASSERT_NE(at, std::string::npos);

    // The song plays from the rewind's status on: a status on every beat.
    std::size_t rewound = 0;
    for (const Status& status : statuses(text))
        if (status.end > rewind && status.end < at)
            ++rewound;
    ASSERT_EQ(rewound, 1u) << text;
    const std::size_t playing = statuses(text.substr(0, rewind)).size();
    ASSERT_TRUE(console.waitUntil([&](const std::string& all) {
        return statuses(all).size() >= playing + 4;
    })) << console.output();
    const auto [loop, beat] = loopAndBeat(console.output());
    ASSERT_GT(loop, 0);
    ASSERT_GT(beat, 0);
    ASSERT_FALSE(jumpedSince(statuses(console.output()), playing + 1, loop, beat)) << console.output();

    console.send("x");
    for (const char* line :
         {"02: unknown [x]\n", "01: ?/h = help\n", "01: r   = respawn audio\n", "01: f   = skip forward\n",
          "01: b   = skip backward\n", "01: s   = (un)pause\n"})
        ASSERT_NE(console.waitFor(line, at), std::string::npos) << line;

    // A measure forward is never one beat on.
    std::size_t before = statuses(console.output()).size();
    console.send("f");
    EXPECT_TRUE(console.waitUntil([&](const std::string& all) {
        return jumpedSince(statuses(all), before, loop, beat);
    })) << console.output();

    // A measure back shows as a jump too, unless it lands on the beat that comes
    // anyway; typed late in the loop it cannot.
    bool jumpedBack = false;
    for (int attempt = 0; attempt < 5 && !jumpedBack; ++attempt) {
        before = statuses(console.output()).size();
        ASSERT_TRUE(console.waitUntil([&](const std::string& all) {
            const std::vector<Status> now = statuses(all);
            return now.size() > before && now.back().tick % loop >= loop / 2 + beat;
        }));
        before = statuses(console.output()).size();
        console.send("b");
        jumpedBack = console.waitUntil([&](const std::string& all) {
            const std::vector<Status> now = statuses(all);
            return jumpedSince(now, before, loop, beat) || now.size() > before + 6;
        }) && jumpedSince(statuses(console.output()), before, loop, beat);
    }
    EXPECT_TRUE(jumpedBack) << console.output();

    // Respawn: the driver closes, opens with its two tones, and the song goes on.
    const std::size_t respawn = console.output().size();
    console.send("r");
    at = console.waitFor("01: Tvn_audiodriver_mme.closeDriver: done.\n", respawn);
    ASSERT_NE(at, std::string::npos) << console.output();
    for (const char* line : {"01: vn_audiodriver_mme.openDriver...\n", "01: filling buffer[0] with data\n",
                             "01: filling buffer[1] with data\n", "01: waveOut running!\n"}) {
        at = console.waitFor(line, at);
        ASSERT_NE(at, std::string::npos) << line << console.output();
    }
    ASSERT_TRUE(console.waitUntil([&](const std::string& all) {
        const std::vector<Status> now = statuses(all);
        return !now.empty() && now.back().end > at;
    })) << console.output();

    // The end of input quits.
    console.closeInput();
    ASSERT_NE(console.waitFor("01: Quitting Vantle...\n", at), std::string::npos) << console.output();
    ASSERT_NE(console.waitFor("01: Good bye!\n", at), std::string::npos) << console.output();
    EXPECT_EQ(console.exitStatus(), 0) << console.output();
}

TEST(VantleCmdTest, AMissingFileIsReportedAndThePlayerStillStartsAndQuits) {
    ConsoleProcess console({"/nonexistent/folder/song.bmx", "ignored"});
    console.closeInput();
    const std::size_t reported = console.waitFor(
        "42: \r\n!!!!!!!!!!\r\nTvn_song.fromFile: The file [/nonexistent/folder/song.bmx] does not "
        "exist!\r\n!!!!!!!!!!!\r\n\n\n" +
        ACKNOWLEDGE);
    ASSERT_NE(reported, std::string::npos) << console.output();
    ASSERT_NE(console.waitFor("0A: get it on!\n", reported), std::string::npos) << console.output();
    ASSERT_NE(console.waitFor("01: Good bye!\n", reported), std::string::npos) << console.output();
    EXPECT_EQ(console.exitStatus(), 0) << console.output();
    EXPECT_EQ(console.output().find("No filename given"), std::string::npos);
}

} // namespace

namespace {

// Standard output is a pipe whose reader has gone: the writes fail. The player
// reports that once on standard error and ends as usual when its input ends,
// instead of being killed by SIGPIPE (the signal's default action restored for it).
TEST(VantleCmdTest, OutputWhoseReaderHasGoneIsAWriteErrorNotTheEnd) {
    int output[2], errors[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    close(output[0]);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string program = VANTLE_CMD;
    std::string device = "VANTLE_AUDIO_DEVICE=null";
    char* argv[] = {program.data(), nullptr};
    char* environment[] = {device.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, VANTLE_CMD, &actions, &attributes, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input);
    close(output[1]);
    close(errors[1]);
    ASSERT_EQ(spawned, 0);

    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string report = "vantle_cmd: cannot write to standard output: ";
    const std::size_t at = text.find(report);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(report, at + 1), std::string::npos) << "reported more than once";
}

} // namespace

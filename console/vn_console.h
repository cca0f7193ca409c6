// The console player: plays a song file, or the built-in demo song, through
// the waveOut driver (device 0, 4096 frames) and takes one-line commands from
// standard input. Every log message goes to standard output as the level in two
// hexadecimal digits, ": " and the text; from level 66 on the message waits for
// a line that acknowledges it.
#pragma once

#include "vn_audiodriver.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vn_console {

// Reads one line, waiting for it; nothing at the end of input.
using ReadLine = std::function<std::optional<std::string>()>;
// Writes text as it is and flushes.
using Write = std::function<void(std::string_view)>;

// Standard input, shared by the command loop and the acknowledgement prompts
// of any thread. One line is read at a time, by whoever needs one; a line goes
// to a waiting acknowledgement before the command loop gets it, so that a
// RETURN meant as an acknowledgement never quits the player.
class InputLines {
public:
    explicit InputLines(ReadLine readLine);

    // The next command line; "" at the end of input.
    std::string command();
    // Announces an acknowledgement before its prompt shows: from now on the next
    // line is taken by it.
    void beginAcknowledge();
    // Waits for the announced acknowledgement's line and discards it; returns at
    // once at the end of input.
    void acknowledge();
    // Acknowledgements announced and not yet given a line.
    int pendingAcknowledgements() const;

private:
    // Reads one line with the lock released; false at the end of input.
    bool readOne(std::unique_lock<std::mutex>& lock, std::string& line);

    ReadLine readLine_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = false;
    bool ended_ = false;
    int acknowledgements_ = 0;
    std::deque<std::string> acknowledgementLines_;
};

// The player: start-up, the command loop and shutdown. One exists at a time;
// while it lives, the console log sink and the message boxes write through it.
// Lines of the thread that made it are written at once; lines of other threads
// (the sound driver's) go through a ring that a writer thread empties, so that
// output that does not move on never stops the sound.
class Player {
public:
    Player(ReadLine readLine, Write write);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::unique_ptr<Tvn_song> song;
    std::string fname; // the song file named on the command line, or empty
    std::int32_t audiodriver_index = 0;
    std::unique_ptr<Tvn_audiodriver> audiodriver;

    // Loads the first argument (or the demo song), opens the driver and plays
    // from tick 0.
    void startUp(const std::vector<std::string>& arguments);
    // Acts on one command line; false for the empty line, which ends the loop.
    bool command(const std::string& line);
    // Prompts for and runs commands until the empty line or the end of input.
    void commandLoop();
    // Stops, closes the driver, frees the song and removes the console sink.
    void shutDown();

    // Writes text in one piece, never interleaved with another thread's, after
    // every line waiting in the ring.
    void write(std::string_view text);
    // Hands a line of another thread to the writer thread; never waits. A line
    // that finds the ring full is dropped and reported when output moves again.
    void post(std::uint8_t level, std::string_view text);
    // Writes every line waiting in the log ring and in the player's ring now.
    void flushOutput();
    // True on the thread that made the player.
    bool onOwnThread() const;
    InputLines& input() { return input_; }

private:
    void writeWaitingLines(); // with outputMutex_ held
    void runWriter();

    InputLines input_;
    Write write_;
    std::mutex outputMutex_;
    std::thread::id owner_;
    std::unique_ptr<vn_utils::TlogRing> ring_;
    std::atomic<std::uint32_t> posted_{0};
    std::atomic<bool> stopping_{false};
    std::thread writer_;
};

// The console log sink: "LL: text" and a line end; from level 66 ($42) on also
// an empty line and "Read that! Press RETURN to acknowledge", then it waits for
// a line. Without a player it does nothing.
void put_to_stdout(std::uint8_t level, const std::string& text);
// The song's tick hook: the status text at level 0 on the first tick of every
// beat.
void songOnMasterTick(void* sender);

// The program: standard input and output, the first argument names the song.
int run(int argc, char** argv);

} // namespace vn_console

/*
 * Runs the console player. run collects the arguments, builds a Player that reads standard input
 * and writes standard output, and calls startUp, commandLoop and shutDown in that order. While the
 * Player lives it is published in activePlayer, and put_to_stdout and printMessageBox route log
 * lines and message boxes through it. Lines from the creating thread are written at once; lines
 * from other threads go into a ring that a writer thread drains, so stalled output does not block
 * those threads. InputLines lets the command loop and acknowledgement prompts on any thread share
 * one input stream, and each line goes to a pending acknowledgement before any command.
 */
#include "vn_console.h"

#include "vn_atomic.h"
#include "vn_audiodriver_mme.h"
#include "vn_clock.h"
#include "vn_errors.h"
#include "vn_messagebox.h"
#include "vn_render.h"
#include "vn_transport.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

namespace vn_console {
namespace {

// Set by the Player constructor and cleared by its destructor; the release and acquire pair makes
// a fully built Player visible to sink calls on other threads.
std::atomic<Player*> activePlayer{nullptr};

const char* const PROMPT = "Press RETURN to quit>";
const char* const ACKNOWLEDGE = "Read that! Press RETURN to acknowledge";

// A message box is written as "caption: text" and is always answered with OK at once, without
// waiting for input; flags are ignored, and without a player nothing is written.
int printMessageBox(std::string_view text, std::string_view caption, int flags) {
    (void)flags;
    if (Player* player = activePlayer.load(std::memory_order_acquire))
        player->write(std::string(caption) + ": " + std::string(text) + "\n");
    return vn_messagebox::IDOK;
}

void reportException(const std::exception& error) {
    vn_utils::put(99, "vantle_cmd: EXCEPTION message=[" + std::string(error.what()) + "], class=[" +
                          vn_errors::className(error) + "]");
}

} // namespace

// ---- InputLines ----

InputLines::InputLines(ReadLine readLine) : readLine_(std::move(readLine)) {}

// Entered with the lock held. reading_ makes other callers wait rather than read at the same time,
// and the lock is released during the blocking read so beginAcknowledge can still count a new
// prompt meanwhile.
bool InputLines::readOne(std::unique_lock<std::mutex>& lock, std::string& line) {
    reading_ = true;
    lock.unlock();
    std::optional<std::string> read;
    try {
        read = readLine_();
    } catch (...) {
        // Input that cannot be read any more has ended.
        read.reset();
    }
    // State is touched only after relocking; every waiter is woken to recheck ended_ and the
    // queued lines.
    lock.lock();
    reading_ = false;
    changed_.notify_all();
    // Once a read yields no line or throws, input stays ended; ended_ is never reset.
    if (!read) {
        ended_ = true;
        return false;
    }
    line = std::move(*read);
    return true;
}

std::string InputLines::command() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ended_)
            return "";
        // Only one thread reads at a time: wait for the other reader, then look again, since its
        // read may have ended input.
        if (reading_) {
            changed_.wait(lock);
            continue;
        }
        std::string line;
        if (!readOne(lock, line))
            return "";
        // An acknowledgement announced meanwhile takes the line.
        if (acknowledgements_ > static_cast<int>(acknowledgementLines_.size())) {
            acknowledgementLines_.push_back(std::move(line));
            changed_.notify_all();
            continue;
        }
        return line;
    }
}

// Counted under the lock before the prompt is written, so the next line any thread reads is
// claimed for it.
void InputLines::beginAcknowledge() {
    std::lock_guard lock(mutex_);
    ++acknowledgements_;
}

void InputLines::acknowledge() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The oldest queued line is taken whichever prompt read it. At end of input the prompt
        // completes without a line, and the count is still decremented to keep it balanced.
        if (!acknowledgementLines_.empty() || ended_) {
            if (!acknowledgementLines_.empty())
                acknowledgementLines_.pop_front();
            --acknowledgements_;
            changed_.notify_all();
            return;
        }
        if (reading_) {
            changed_.wait(lock);
            continue;
        }
        std::string line;
        // At end of input readOne sets ended_, and the next pass returns.
        if (readOne(lock, line))
            acknowledgementLines_.push_back(std::move(line));
    }
}

int InputLines::pendingAcknowledgements() const {
    std::lock_guard lock(mutex_);
    // A positive result means the next line read will be diverted to an acknowledgement rather
    // than returned as a command.
    return acknowledgements_ - static_cast<int>(acknowledgementLines_.size());
}

// ---- Sink and tick hook ----

void put_to_stdout(std::uint8_t level, const std::string& text) {
    Player* player = activePlayer.load(std::memory_order_acquire);
    if (!player)
        return;
    // Lines from level 66 up are written directly even from other threads, because the caller then
    // blocks in acknowledge until a line arrives.
    const bool acknowledge = level >= 66;
    // Ordinary lines from other threads are posted to the ring, so those threads never wait on
    // output.
    if (!acknowledge && !player->onOwnThread()) {
        player->post(level, text);
        return;
    }
    // The level is written as two hex digits, e.g. level 10 gives "0A: text".
    std::string lines = vn_utils::intToHex(level, 2) + ": " + text + "\n";
    if (acknowledge) {
        // Announced before the prompt shows, so that the answer cannot reach the
        // command loop.
        player->input().beginAcknowledge();
        lines += "\n" + std::string(ACKNOWLEDGE) + "\n";
    }
    player->write(lines);
    if (acknowledge)
        player->input().acknowledge();
}

void songOnMasterTick(void* sender) {
    auto* song = static_cast<Tvn_song*>(sender);
    if (!song)
        return;
    // A tempo with zero ticks per beat would make the modulo below undefined, so nothing is
    // logged.
    const std::int32_t ticksPerBeat = loadRelaxed(song->HOSTINFO.TICKSPERBEAT);
    if (ticksPerBeat == 0)
        return;
    // Logs only on ticks that are multiples of TICKSPERBEAT; widened to 64 bits before the modulo.
    // Example: with 4 ticks per beat, ticks 0, 4 and 8 log, and ticks 1 to 3 do not.
    if (std::int64_t{loadRelaxed(song->HOSTINFO.TICKPOS)} % ticksPerBeat == 0) {
        // Built without allocating: the driver's thread calls this every beat.
        vn_utils::FixedText text;
        song->appendHostInfoText(text);
        vn_utils::put(0, text.view());
    }
}

// ---- Player ----

Player::Player(ReadLine readLine, Write write)
    : input_(std::move(readLine)), write_(std::move(write)), owner_(std::this_thread::get_id()),
      ring_(std::make_unique<vn_utils::TlogRing>()) {
    // The writer starts before the player is published, so a post from another thread always finds
    // it running.
    writer_ = std::thread([this] { runWriter(); });
    activePlayer.store(this, std::memory_order_release);
}

Player::~Player() {
    // Only the console sink is removed; a sink someone else installed is left alone.
    if (vn_utils::onPut.load() == &put_to_stdout)
        vn_utils::onPut.store(nullptr);
    vn_messagebox::setHandler(nullptr);
    activePlayer.store(nullptr, std::memory_order_release);
    // The driver goes before the song it renders.
    audiodriver.reset();
    vn_render::setProgramSong(nullptr);
    song.reset();
    // stopping_ is set before the counter changes, so the writer, woken from its wait, sees it and
    // leaves its loop.
    stopping_.store(true);
    posted_.fetch_add(1);
    posted_.notify_one();
    writer_.join();
    // Lines posted after the writer's last pass are written here, on the destroying thread.
    flushOutput();
}

void Player::write(std::string_view text) {
    std::lock_guard lock(outputMutex_);
    // Lines waiting in the ring go out first, under the same mutex, so they stay ahead of this
    // direct write.
    writeWaitingLines();
    write_(text);
}

void Player::post(std::uint8_t level, std::string_view text) {
    ring_->push(level, text);
    // The counter only has to change for the writer's wait to return; unsigned wraparound keeps it
    // well defined.
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_one();
}

void Player::flushOutput() {
    // The log ring's lines come here first.
    vn_utils::flushLog();
    std::lock_guard lock(outputMutex_);
    writeWaitingLines();
}

bool Player::onOwnThread() const {
    return std::this_thread::get_id() == owner_;
}

void Player::writeWaitingLines() {
    std::uint8_t level = 0;
    std::string text;
    while (ring_->pop(level, text))
        write_(vn_utils::intToHex(level, 2) + ": " + text + "\n");
    // After the ring is drained, the number of lines dropped since the last report is written once
    // as a level 1 line.
    if (const std::uint64_t dropped = ring_->takeDropped())
        write_(vn_utils::intToHex(1, 2) + ": vantle_cmd: " + std::to_string(dropped) +
               " lines of the sound thread were dropped (the output did not keep up)\n");
}

void Player::runWriter() {
    while (!stopping_.load()) {
        // Read before draining, so a post made during the drain changes the counter and the wait
        // returns at once instead of missing that line.
        const std::uint32_t seen = posted_.load(std::memory_order_acquire);
        try {
            std::lock_guard lock(outputMutex_);
            writeWaitingLines();
        } catch (...) {
            // The writing function reports its own failures.
        }
        posted_.wait(seen, std::memory_order_acquire);
    }
}

void Player::startUp(const std::vector<std::string>& arguments) {
    // The sink and the handler go in first, so every later start-up step logs through this player.
    vn_utils::onPut.store(&put_to_stdout);
    vn_messagebox::setHandler(&printMessageBox);
    vn_utils::put(1, vn_utils::ENGINE_ID);
    vn_utils::put(1, "engine-init (vantle_create): Tvn_song.create...");

    song = std::make_unique<Tvn_song>();
    const tvn_hostInfo& h = song->HOSTINFO;
    song->onMasterTick.store(&songOnMasterTick);
    vn_transport::setBufferSize(*song, 4096);

    // Only the first argument is used; an empty one also selects the demo song.
    fname = arguments.empty() ? std::string() : arguments.front();
    if (fname.empty()) {
        vn_utils::put(10, "No filename given - loading internal demo tune...");
        song->demoSong(true);
    } else {
        song->fromFile(fname);
    }

    // Every Buzz wave number finds a record.
    while (song->WAVETABLE->NUM <= 200)
        song->WAVETABLE->Add();

    vn_utils::put(1, "main - song.createRenderTree");
    song->createRenderTree();
    vn_utils::put(1, "main - song.updateHostInfo");
    vn_transport::updateHostInfo(*song);

    vn_utils::put(1, "main - open sound driver");
    audiodriver_index = 0;
    // The render target is set before the driver opens, the reverse of the order used in the
    // destructor.
    vn_render::setProgramSong(song.get());
    audiodriver = std::make_unique<Tvn_audiodriver_mme>();
    audiodriver->openDriver(audiodriver_index, loadRelaxed(h.BUFFERSIZE), audiodriver_callback);

    // Render is on but playing is off during the one-second wait; rewindAndPlay then starts
    // playback.
    vn_transport::setRender(*song, true);
    vn_transport::setPlaying(*song, false);
    vn_utils::put(1, "main - waiting");
    vn_clock::sleepMilliseconds(1000);

    vn_utils::put(1, "main - song rewind");
    vn_transport::rewindAndPlay(*song);
    vn_utils::put(10, "get it on!");
}

bool Player::command(const std::string& line) {
    if (line.empty())
        return false;
    if (line == "s") {
        vn_transport::togglePlaying(*song);
    } else if (line == "f" || line == "b") {
        vn_transport::stepMeasure(*song, line == "f");
    } else if (line == "r") {
        // The driver is closed, paused for half a second and reopened at the song's current buffer
        // size, all while the RenderOff object lives.
        const vn_render::RenderOff renderOff(song.get(), false, true);
        audiodriver->closeDriver();
        vn_clock::sleepMilliseconds(500);
        audiodriver->openDriver(audiodriver_index, loadRelaxed(song->HOSTINFO.BUFFERSIZE),
                                audiodriver_callback);
    } else {
        vn_utils::put(2, "unknown [" + line + "]");
        vn_utils::put(1, "?/h = help");
        vn_utils::put(1, "r   = respawn audio");
        vn_utils::put(1, "f   = skip forward");
        vn_utils::put(1, "b   = skip backward");
        vn_utils::put(1, "s   = (un)pause");
    }
    return true;
}

void Player::commandLoop() {
    for (;;) {
        write(PROMPT);
        const std::string line = input_.command();
        try {
            // A command's exception is logged and the loop goes on; the empty line, which end of
            // input also yields, ends it.
            if (!command(line))
                return;
        } catch (const std::exception& error) {
            reportException(error);
        }
    }
}

void Player::shutDown() {
    vn_utils::put(1, "Quitting Vantle...");
    if (song) {
        // Render and playing are turned off before the driver closes, and the render target is
        // cleared before the song is freed.
        vn_transport::setRender(*song, false);
        vn_transport::setPlaying(*song, false);
    }
    // Closed only if it is open, so a start-up that failed before openDriver skips this step.
    if (audiodriver && audiodriver->open) {
        vn_utils::put(1, "engine-destroy (vantle_destroy): audiodriver.closeDriver...");
        audiodriver->closeDriver();
        vn_utils::put(1, "engine-destroy (vantle_destroy): audiodriver.free...");
        audiodriver.reset();
    }
    vn_render::setProgramSong(nullptr);
    song.reset();
    vn_utils::put(1, "Stopping custom console (onPut:=nil)...");
    vn_utils::put(1, "Good bye!");
    // The sink is removed only after the farewell lines, so they are still printed.
    vn_utils::onPut.store(nullptr);
    vn_messagebox::setHandler(nullptr);
}

// ---- Program ----

int run(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    // A pipe whose reader went away is a write error, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The outer try catches failures while building the Player or in shutDown; a failure in
    // startUp or commandLoop is logged, and shutDown still runs.
    try {
        vn_utils::vn_utils_init();
        Player player(
            [] {
                std::string line;
                // End of standard input yields no line, which InputLines treats as the end of
                // input.
                if (!std::getline(std::cin, line))
                    return std::optional<std::string>();
                return std::optional<std::string>(std::move(line));
            },
            [](std::string_view text) {
                // A reader that went away is reported once; the player plays on.
                static bool reported = false;
                const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
                if ((std::fflush(stdout) != 0 || !written) && !reported) {
                    reported = true;
                    std::fprintf(stderr, "vantle_cmd: cannot write to standard output: %s\n",
                                 vn_utils::ioErrorText(vn_utils::ioErrorCode(errno, 101)).c_str());
                }
            });
        try {
            player.startUp(arguments);
            player.commandLoop();
        } catch (const std::exception& error) {
            reportException(error);
        }
        player.shutDown();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantle_cmd: %s\n", vn_errors::describe(error).c_str());
        // Exit code 1 only for failures outside the inner try; a start-up or command failure still
        // returns 0.
        return 1;
    }
    return 0;
}

} // namespace vn_console

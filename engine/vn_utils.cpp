#include "vn_utils.h"

#include "vn_clock.h"
#include "vn_held_messages.h"
#include "vn_path.h"
#include "vn_realtime.h"
#include "vn_resource.h"
#include "vn_stdout.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vn_utils {

std::atomic<Tvn_put_notify_event> onPut{nullptr};
std::atomic<std::int32_t> LOGMODE{LOGMODE_CONSOLE | LOGMODE_FILE};
std::array<std::string, 16> NOTETXT = NOTETXT_US;
std::array<std::uint32_t, 6> COL = COL_DEFAULT;

namespace {

// Serialises the file steps, so that lines of two threads never interleave.
std::mutex fileMutex;

std::atomic<std::int64_t> anchorStamp{0};
std::atomic<std::int64_t> anchorMonotonic{0};

// Appends "yy-mm-dd hh:mm:ss" of the local time.
void appendTimeStamp(std::string& line) {
    const vn_clock::DateTime now = vn_clock::localDateTime();
    char text[] = "00-00-00 00:00:00";
    const int fields[] = {now.year, now.month, now.day, now.hour, now.minute, now.second};
    for (int i = 0; i < 6; ++i) {
        const int value = ((fields[i] % 100) + 100) % 100;
        text[3 * i] = static_cast<char>('0' + value / 10);
        text[3 * i + 1] = static_cast<char>('0' + value % 10);
    }
    line.append(text, sizeof text - 1);
}

// Reports a failed file step to the sink only: writing the report into the file
// that just failed would repeat the failure.
void reportFileFailure(std::uint16_t code, const std::string& suffix) {
    if (Tvn_put_notify_event sink = onPut.load(std::memory_order_acquire))
        sink(1, ioErrorText(code) + suffix);
}

// The log file stays open for appending between lines; each line is one write,
// so it is in the file (a crash loses nothing) before put returns. Whether the
// name still leads to the open file (it may have been removed or rotated away)
// is looked up again at most every RECHECK_MILLISECONDS, a look-up costing more
// than the write; when it does not, the file is opened again, which like the
// first open needs the file to exist.
class LogFile {
public:
    // Closes the open file; the next line opens name.
    void rename(const std::string& name) {
        close();
        name_ = name;
    }

    void append(const std::string& line) {
        if (descriptor_ >= 0) {
            const std::int64_t now = vn_clock::monotonicMilliseconds();
            if (now - checked_ >= RECHECK_MILLISECONDS || now < checked_) {
                checked_ = now;
                if (!stillNamed())
                    close();
            }
        }
        if (descriptor_ < 0 && !open())
            return;
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(descriptor_, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                reportFileFailure(ioErrorCode(errno, 101), " on BlockWrite()");
                close();
                return;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    const std::string& name() const { return name_; }

private:
    bool open() {
        descriptor_ =
            ::open(name_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); // must exist: created at start-up
        if (descriptor_ < 0) {
            reportFileFailure(ioErrorCode(errno, 2), " on Reset()");
            // The steps after a failed open are still attempted, each on a file that is not open.
            reportFileFailure(103, " on Seek()");
            reportFileFailure(103, " on BlockWrite()");
            reportFileFailure(103, " on closeFile()");
            return false;
        }
        checked_ = vn_clock::monotonicMilliseconds();
        struct stat opened {};
        if (::fstat(descriptor_, &opened) == 0) {
            device_ = opened.st_dev;
            inode_ = opened.st_ino;
        }
        return true;
    }

    bool stillNamed() const {
        struct stat named {};
        return ::stat(name_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
    }

    void close() {
        if (descriptor_ < 0)
            return;
        if (::close(descriptor_) != 0)
            reportFileFailure(ioErrorCode(errno, 103), " on closeFile()");
        descriptor_ = -1;
    }

    static constexpr std::int64_t RECHECK_MILLISECONDS = 100;

    std::string name_;
    int descriptor_ = -1;
    std::int64_t checked_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

LogFile logFile;
// The file's line being built, kept for the next (under fileMutex).
std::string fileLine;

// A line as it is shown and written: level 60 and up between rows of '!'.
void appendFramed(std::string& s, std::uint8_t level, std::string_view text) {
    if (level >= 60)
        s.append("\r\n!!!!!!!!!!\r\n").append(text).append("\r\n!!!!!!!!!!!\r\n");
    else
        s.append(text);
}

std::string framed(std::uint8_t level, std::string_view text) {
    std::string s;
    s.reserve(text.size() + 31);
    appendFramed(s, level, text);
    return s;
}

// The file's line: stamped, framed and ended.
void appendToLogFile(std::uint8_t level, std::string_view text) {
    std::lock_guard lock(fileMutex);
    fileLine.clear();
    appendTimeStamp(fileLine);
    fileLine.append(": ");
    appendFramed(fileLine, level, text);
    fileLine.append("\r\n");
    logFile.append(fileLine);
}

// The sink and the file for one line, on the calling thread.
void writeLine(std::uint8_t level, std::string_view text) {
    if (Tvn_put_notify_event sink = onPut.load(std::memory_order_acquire))
        sink(level, framed(level, text.size() > SHOWN_TEXT_SIZE ? shownText(text) : text));
    if (LOGMODE.load(std::memory_order_relaxed) & LOGMODE_FILE)
        appendToLogFile(level, text);
}

// Set once the logging thread is gone at exit: lines are then written at once.
std::atomic<bool> logThreadEnded{false};

// The ring of the real-time threads and the thread that writes it out. While
// lines come, the thread looks at the ring every POLL; once it has been empty
// for LOG_QUIET_SPELL, the thread sleeps until a writer wakes it. So the lines
// of a sound thread make no system call but the first after a quiet spell, and
// an idle program has no thread waking up.
class LogThread {
public:
    static constexpr std::chrono::milliseconds POLL{10};
    static constexpr auto QUIET_POLLS = LOG_QUIET_SPELL / POLL;

    ~LogThread() {
        {
            std::lock_guard lock(startMutex_);
            stopping_.store(true);
        }
        posted_.fetch_add(1);
        posted_.notify_one();
        if (thread_.joinable())
            thread_.join();
        drain();
        logThreadEnded.store(true);
        vn_stdout::setHandler(nullptr);
        vn_realtime::setReportHandler(nullptr);
    }

    void start() {
        std::lock_guard lock(startMutex_);
        if (thread_.joinable() || stopping_.load())
            return;
        thread_ = std::thread([this] { run(); });
    }

    void push(std::uint8_t level, std::string_view text, TlogRing::Kind kind) noexcept {
        ring_.push(level, text, kind);
        // Either the thread sees this count before it sleeps, or this sees it
        // asleep (both sides are sequentially consistent); one writer wakes it.
        posted_.fetch_add(1);
        if (asleep_.load() && asleep_.exchange(false)) {
            wakes_.fetch_add(1, std::memory_order_relaxed);
            posted_.notify_one();
        }
    }

    std::uint64_t wakes() const noexcept { return wakes_.load(std::memory_order_relaxed); }

    // Writes the waiting lines in order; whoever holds the lock writes, so that
    // a line of another thread never overtakes a line that waited before it. A
    // report is written after the lock is let go: it may wait for the user, and
    // the other threads' lines must not wait with it.
    void drain() {
        for (;;) {
            std::uint8_t level = 0;
            std::string report;
            {
                std::lock_guard lock(drainMutex_);
                if (!drainUntilReport(level, report))
                    return;
            }
            writeLine(level, report);
        }
    }

private:
    // Under the drain lock: writes lines up to the first report and gives it
    // back; false when the ring is empty.
    bool drainUntilReport(std::uint8_t& level, std::string& report) {
        TlogRing::Kind kind = TlogRing::Kind::line;
        while (ring_.pop(level, text_, kind)) {
            if (kind == TlogRing::Kind::report) {
                report = text_;
                return true;
            }
            if (kind == TlogRing::Kind::print)
                vn_stdout::writeNow(text_);
            else
                writeLine(level, text_);
        }
        if (const std::uint64_t dropped = ring_.takeDropped())
            writeLine(1, "log: " + std::to_string(dropped) +
                             " lines of the sound thread were dropped (the log did not keep up)");
        return false;
    }

    void run() {
        std::uint32_t before = posted_.load();
        std::int64_t quietPolls = 0;
        while (!stopping_.load()) {
            // Every line counted in seen is written by this drain.
            const std::uint32_t seen = posted_.load();
            try {
                drain();
            } catch (...) {
                // A sink that fails has lost its line; the next ones still go out.
            }
            quietPolls = seen == before ? quietPolls + 1 : 0;
            before = seen;
            if (quietPolls < QUIET_POLLS) {
                std::this_thread::sleep_for(POLL);
                continue;
            }
            asleep_.store(true);
            if (posted_.load() == seen && !stopping_.load())
                posted_.wait(seen);
            asleep_.store(false);
        }
    }

    TlogRing ring_;
    // Recursive: a sink may log while it writes a line of the ring.
    std::recursive_mutex drainMutex_;
    std::string text_;
    std::atomic<std::uint32_t> posted_{0}; // lines pushed (and the stop)
    std::atomic<bool> asleep_{false};
    std::atomic<std::uint64_t> wakes_{0};
    std::atomic<bool> stopping_{false};
    std::mutex startMutex_;
    std::thread thread_;
};

LogThread& logThread() {
    static LogThread instance;
    return instance;
}

} // namespace

RealtimeScope::RealtimeScope() noexcept {
    vn_realtime::enter();
}

RealtimeScope::~RealtimeScope() {
    vn_realtime::leave();
}

bool onRealtimeThread() noexcept {
    return vn_realtime::onRealtimeThread();
}

void startLogThread() {
    if (logThreadEnded.load())
        return;
    logThread().start();
    vn_stdout::setHandler(&printOut);
    vn_realtime::setReportHandler(&postReport);
}

std::uint64_t logThreadWakes() noexcept {
    return logThreadEnded.load() ? 0 : logThread().wakes();
}

void flushLog() {
    if (!logThreadEnded.load())
        logThread().drain();
}

void postReport(std::uint8_t level, std::string_view text) noexcept {
    if (!logThreadEnded.load())
        logThread().push(level, text, TlogRing::Kind::report);
}

void putFromAnyThread(std::uint8_t level, std::string_view text) noexcept {
    // Below 66 put itself queues the lines of a real-time thread.
    if (level >= 66 && onRealtimeThread()) {
        postReport(level, text);
        return;
    }
    try {
        put(level, text);
    } catch (...) {
        // A sink that fails has lost its line.
    }
}

void printOut(std::string_view text) {
    if (deferPrint(text))
        return;
    if (logThreadEnded.load()) {
        vn_stdout::writeNow(text);
        return;
    }
    if (onRealtimeThread()) {
        logThread().push(0, text, TlogRing::Kind::print);
        return;
    }
    logThread().drain();
    vn_stdout::writeNow(text);
}

std::uint16_t ioErrorCode(int error, std::uint16_t fallback) {
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
        return 5;
    case EBADF:
        return 6;
    default:
        return fallback;
    }
}

std::uint16_t ioErrorCode(int error, const std::string& path, std::uint16_t fallback) {
    if (error == ENOENT) {
        std::string folder = vn_path::extractFilePath(path);
        return folder.empty() || vn_path::directoryExistsAsWritten(folder) ? 2 : 3;
    }
    return ioErrorCode(error, fallback);
}

std::string LOGFILE_FILENAME() {
    std::lock_guard lock(fileMutex);
    return logFile.name();
}

std::string shownText(std::string_view text) {
    if (text.size() <= SHOWN_TEXT_SIZE)
        return std::string(text);
    return std::string(text.substr(0, SHOWN_TEXT_SIZE)) + "... (" +
           std::to_string(text.size() - SHOWN_TEXT_SIZE) + " more)";
}

void put(std::uint8_t level, std::string_view text) {
    level = HeldMessages::hold(level, text);
    if (deferLine(level, text))
        return;
    if (logThreadEnded.load()) {
        writeLine(level, text);
        return;
    }
    LogThread& thread = logThread();
    if (level < 66 && onRealtimeThread()) {
        thread.push(level, text, TlogRing::Kind::line);
        return;
    }
    thread.drain();
    writeLine(level, text);
}

void vn_utils_init() {
    startLogThread();
    NOTETXT = NOTETXT_US;
    std::string name = vn_path::programFolder() + LOGFILE_NAME;
    {
        std::lock_guard lock(fileMutex);
        logFile.rename(name);
    }
    vn_clock::DateTime now = vn_clock::localDateTime();
    // Days since 1899-12-30, from the civil date (proleptic Gregorian).
    int y = now.year - (now.month <= 2 ? 1 : 0);
    int era = (y >= 0 ? y : y - 399) / 400;
    int yearOfEra = y - era * 400;
    int dayOfYear = (153 * (now.month + (now.month > 2 ? -3 : 9)) + 2) / 5 + now.day - 1;
    int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    std::int64_t unixDays = std::int64_t{era} * 146097 + dayOfEra - 719468;
    std::int64_t stamp = (unixDays + 25569) * 86400000 +
                         ((now.hour * 60 + now.minute) * 60 + now.second) * std::int64_t{1000} +
                         now.millisecond;
    anchorMonotonic.store(vn_clock::monotonicMilliseconds(), std::memory_order_relaxed);
    anchorStamp.store(stamp, std::memory_order_relaxed);

    int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        int error = errno;
        LOGMODE.fetch_and(~LOGMODE_FILE, std::memory_order_relaxed);
        put(50, "vn_utils_init: cannot create the log file [" + name +
                    "]: " + ioErrorText(ioErrorCode(error, 5)) + "; logging to the file is off");
        return;
    }
    ::close(file);
}

TvariableBuffer resourceAsSamples(std::string_view name) {
    TvariableBuffer samples;
    if (std::optional<std::string> bytes = vn_resource::findResource(name, "RAW")) {
        samples.resize(bytes->size() / 2);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const auto high = static_cast<unsigned char>((*bytes)[2 * k]);
            const auto low = static_cast<unsigned char>((*bytes)[2 * k + 1]);
            samples[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
        }
    } else {
        put(66, "Resource [" + std::string(name) + "] not found!");
    }
    put(1, "done");
    return samples;
}

std::int64_t timeGetMilliseconds() {
    return anchorStamp.load(std::memory_order_relaxed) + vn_clock::monotonicMilliseconds() -
           anchorMonotonic.load(std::memory_order_relaxed);
}

double timeGetMSec() {
    return static_cast<double>(timeGetMilliseconds());
}

} // namespace vn_utils

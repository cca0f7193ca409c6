// The leveled log and the small text, number and timing helpers that the engine
// and the views share.
#pragma once

#include "vn_bounded_queue.h"
#include "vn_types.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace vn_utils {

// ---- Leveled log -------------------------------------------------------------

using Tvn_put_notify_event = void (*)(std::uint8_t level, const std::string& text);

inline const std::string ENGINE_ID = "Vantle engine v0.01 R78 2005-12-24-xmas";
inline const std::string LOGFILE_NAME = "vantle.log";

// LOGMODE bits: 1 console, 4 message boxes (read by the GUI sink), 128 log file.
inline constexpr std::int32_t LOGMODE_CONSOLE = 1;
inline constexpr std::int32_t LOGMODE_MESSAGEBOX = 4;
inline constexpr std::int32_t LOGMODE_FILE = 128;

extern std::atomic<Tvn_put_notify_event> onPut;
extern std::atomic<std::int32_t> LOGMODE;

// Program folder + LOGFILE_NAME, set by vn_utils_init.
std::string LOGFILE_FILENAME();

// Logs text at level: messages of level 60 and above are framed, every message
// goes to the sink (cut by shownText), and whole to the log file while LOGMODE
// has bit 128.
void put(std::uint8_t level, std::string_view text);

// The longest text the sink shows (boxes, consoles); the log file keeps all of it.
inline constexpr std::size_t SHOWN_TEXT_SIZE = 500;
// text, or its first SHOWN_TEXT_SIZE bytes followed by "... (n more)".
std::string shownText(std::string_view text);

// A fixed ring of log lines for threads that must not wait (the audio driver's):
// writing a line neither allocates nor blocks; one reader takes the lines out in
// the order they were written. A line that finds the ring full is dropped and
// counted; a text longer than LINE_SIZE bytes is cut there.
class TlogRing {
public:
    static constexpr std::size_t LINES = 256;
    static constexpr std::size_t LINE_SIZE = 1024;
    // Slots only reports may take: a report is still queued while lines of
    // the sound thread fill the ring behind one that waits for the user.
    static constexpr std::size_t REPORT_SLOTS = 32;
    // A log line, text for standard output as it is, or a report: a line that
    // may wait for the user, written outside the ring reader's lock.
    enum class Kind : std::uint8_t { line, print, report };

    TlogRing() = default;
    TlogRing(const TlogRing&) = delete;
    TlogRing& operator=(const TlogRing&) = delete;

    // Any thread; false when the ring is full (the line is counted as dropped):
    // for lines and printed text, when LINES - REPORT_SLOTS wait.
    bool push(std::uint8_t level, std::string_view text, Kind kind = Kind::line) noexcept;
    // The one reader: the oldest line, or false when none waits.
    bool pop(std::uint8_t& level, std::string& text);
    bool pop(std::uint8_t& level, std::string& text, Kind& kind);
    // The number of lines dropped since the last call.
    std::uint64_t takeDropped() noexcept;

private:
    struct Line {
        std::uint8_t level = 0;
        Kind kind = Kind::line;
        std::uint32_t length = 0;
        std::array<char, LINE_SIZE> text{};
    };
    Tvn_boundedQueue<Line, LINES> lines_;
    std::atomic<std::uint64_t> dropped_{0};
};

// ---- Real-time threads -------------------------------------------------------
// A thread that must never wait (the audio driver's, while it renders) marks
// itself for a scope. Its log lines below level 66 and its printed text then go
// into the program's log ring, which the logging thread writes out in order; the
// lines of every other thread are written at once, after the lines that wait in
// the ring. From level 66 on a line keeps its acknowledge behaviour on every
// thread: it is written (after the ring's lines) before put returns.
class RealtimeScope {
public:
    RealtimeScope() noexcept;
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;
};
bool onRealtimeThread() noexcept;

// ---- Lines kept for later ----------------------------------------------------
// While one is open on a thread (not a real-time one), the lines that thread
// puts (and the text it prints) are kept and put, in the same order, when the
// outermost one closes. A change that holds the song's lock opens one before
// taking it, so no log write or message waits while the driver's thread finds
// the lock busy.
class DeferredLines {
public:
    DeferredLines() noexcept;
    ~DeferredLines();
    DeferredLines(const DeferredLines&) = delete;
    DeferredLines& operator=(const DeferredLines&) = delete;
};
// Keeps the line when a DeferredLines is open on this thread; false otherwise.
bool deferLine(std::uint8_t level, std::string_view text);
// The same for text printed to standard output (printOut), kept in order with the lines.
bool deferPrint(std::string_view text);

// Starts the logging thread unless it runs; call it from a thread that may
// allocate before a real-time thread logs (the program's song does it). Lines
// logged before it runs wait in the ring for the next other put or flushLog.
void startLogThread();
// Writes every line waiting in the ring now, on the calling thread.
void flushLog();
// The logging thread looks at the ring every few milliseconds while lines come;
// once the ring has been empty this long it sleeps until the next line wakes it.
inline constexpr std::chrono::milliseconds LOG_QUIET_SPELL{100};
// How often a thread that logged has woken the sleeping logging thread: only
// the first line after a quiet spell does.
std::uint64_t logThreadWakes() noexcept;
// A report of any level (66 waits for the user) from a thread that must not wait:
// queued without allocating or waiting, in order with the ring's lines, and
// written by the logging thread (or the next flushLog) after the lines before it.
void postReport(std::uint8_t level, std::string_view text) noexcept;
// put for code that may run on a thread that must not wait (the render loop
// and what it calls): there a line of level 66 and up is posted (postReport)
// in order with the ring's lines instead of waiting; elsewhere, and below 66,
// it is put. Never throws.
void putFromAnyThread(std::uint8_t level, std::string_view text) noexcept;
// Text for standard output as it is (no line end added): written and flushed at
// once, or, on a real-time thread, through the ring in order with its log lines;
// kept while a DeferredLines is open on this thread.
void printOut(std::string_view text);

// Start-up of the unit, called once at the start of each program: fills NOTETXT,
// sets the log file's name and truncates the file. When the file cannot be created,
// bit 128 of LOGMODE is cleared.
void vn_utils_init();

// The note names that every view shows; a copy of NOTETXT_US after start-up,
// entries replaceable from the configuration.
extern std::array<std::string, 16> NOTETXT;

// The six GUI colours (Windows colour values, 0x00BBGGRR); new machines take their
// colour from entries 1 to 3. The configuration replaces them.
inline constexpr std::array<std::uint32_t, 6> COL_DEFAULT = {0x000000, 0x404040, 0x808080,
                                                             0xC0C0C0, 0xFFFFFF, 0x00B0FF};
extern std::array<std::uint32_t, 6> COL;

// ---- Timing ------------------------------------------------------------------

// Milliseconds on the date-time scale (days since 1899-12-30 x 86400000 +
// milliseconds of the day, local time), anchored once to the wall clock and then
// advanced by the monotonic clock, so that the value never steps back.
double timeGetMSec();
// The same in whole milliseconds, for the render loop's per-machine times.
std::int64_t timeGetMilliseconds();

// ---- Numbers and text --------------------------------------------------------

// value limited to min..max; NaN gives 0, infinities the limit. Inline: the
// WAV writer calls it per sample.
inline float clip(float value, float min, float max) {
    if (std::isnan(value))
        return 0.0f;
    if (std::isinf(value))
        return value > 0 ? max : min;
    // The exact value of (min + max + |value - min| - |value - max|) / 2, taken piece
    // by piece so that values far outside the limits lose no precision.
    if (min <= max) {
        if (value <= min)
            return min;
        if (value >= max)
            return max;
        return value;
    }
    if (min > max) {
        if (value >= min)
            return max;
        if (value <= max)
            return min;
        return static_cast<float>(static_cast<double>(min) + max - value);
    }
    // A NaN limit.
    return static_cast<float>((static_cast<double>(min) + max + std::fabs(static_cast<double>(value) - min) -
                               std::fabs(static_cast<double>(value) - max)) *
                              0.5);
}
std::int32_t maxInt(std::int32_t a, std::int32_t b);
// The integer of the hexadecimal digits s (leading blanks allowed, at most 32 bits,
// taken as signed: "FFFFFFFF" is -1); raises EConvertError on anything else.
std::int32_t hexToInt(std::string_view s);
// Upper-case hexadecimal with at least digits digits; negative values give the
// eight digits of their two's complement.
std::string intToHex(std::int64_t value, int digits);
// A new zero-terminated copy of s (length + 4 bytes, zero filled); free it with freePChar.
char* strToPChar(std::string_view s);
void freePChar(char* p);
// The input/output error number that our messages show ("IO-Error #2" is file not
// found) for an errno value; fallback for others.
std::uint16_t ioErrorCode(int error, std::uint16_t fallback);
// The same for a step on the file path: a missing folder is "path not found", a
// missing file in an existing one "file not found" (the path as written).
std::uint16_t ioErrorCode(int error, const std::string& path, std::uint16_t fallback);
// "IO-Error #" + code + " [" + text + "]".
std::string ioErrorText(std::uint16_t code);
// The text of a parameter value as the editors show it (at most 255 characters):
// a note (typ 0) as "...", ".0.", "off" or note name and octave digit; typ 1 to 4 as
// maxDigits dots for noVal, else hexadecimal with at least maxDigits digits.
std::string readable(std::uint8_t typ, std::int32_t val, std::int32_t noVal, std::int32_t maxVal);
// Number of hexadecimal digits of a parameter's values.
std::int32_t maxDigits(std::uint8_t typ, std::int32_t maxVal);
// Pads s with pd to len characters: pos 0 appends, 1 prepends, 2 alternates
// (appending first), anything else (or an empty pd) does not pad; the result is cut
// to its first len characters ("" for len <= 0).
std::string pad(std::string_view s, std::int32_t len, std::string_view pd, std::uint8_t pos);
// A to Z in lower case, without blanks, the characters - ~ _ . ' ( ) [ ] ! & % and
// characters below 32; lower-case umlauts (8-bit or UTF-8) become a, o, u, s.
std::string cleanString(std::string_view s);
// cleanString(sSeek) occurs in cleanString(sFull); an empty cleaned sSeek is never found.
bool contains(std::string_view sFull, std::string_view sSeek);
// Without the blanks and control characters (bytes up to 32) at both ends.
std::string_view trim(std::string_view s);
// Writes a fading sine click into both channels of the first samples frames (at most
// 16384): frame i is sin(t * 6.283184 / samplesPerIteration) * max(0, amplitude -
// t * amplitude / 2000) with t = pos + i; a period of 0 gives silence.
void fillBufferSine(TstaticFloatBuffer* buffer, std::int32_t samples, std::int32_t pos,
                    std::int32_t amplitude, std::int32_t samplesPerIteration);
// Characters below 32 or from 128 up become '.'.
std::string toPrintable(std::string_view s);
// The UTF-8 spelling of a Windows-1252 text (its five unassigned bytes stand
// for the control characters of the same number).
std::string windows1252ToUtf8(std::string_view s);

// Text built in a fixed buffer, for threads that must not allocate: what does
// not fit is cut.
class FixedText {
public:
    static constexpr std::size_t CAPACITY = 512;

    FixedText& operator<<(std::string_view text) noexcept;
    // As intToHex(value, digits).
    FixedText& hex(std::int64_t value, int digits) noexcept;
    // As std::to_string(value).
    FixedText& decimal(std::int64_t value) noexcept;
    // As pad(decimal digits, length, "0", 1): zeros in front, cut to length.
    FixedText& padded(std::uint64_t value, int length) noexcept;
    std::string_view view() const noexcept { return {text_.data(), length_}; }

private:
    std::array<char, CAPACITY> text_{};
    std::size_t length_ = 0;
};

// ---- Program resources -------------------------------------------------------

// The samples of the program's raw resource name (type "RAW"): big-endian signed
// 16-bit pairs, an odd last byte ignored. A missing resource is reported at level
// 66 and gives no samples.
TvariableBuffer resourceAsSamples(std::string_view name);

// ---- Diagnostics that the programs keep but do not call ---------------------

// Step profiler over steps 0..31 (others raise ERangeError): step n > 0 records the
// time of step n in the running cycle and returns ""; step 0 closes the cycle and
// starts the next one. The report of a closed cycle gives, in step order, each
// recorded step's milliseconds since the step before, then "0:" and the rest, then
// the whole cycle, e.g. "1:3 2:5 0:4 12 msec cycle = "; the first step 0 returns "".
std::string timerStep(int step);
// value with the locale's thousands separator ("," when it has none) between groups
// of three digits. At most 25 characters with a one-byte separator, except values of
// -10^18 and below; the digits are never cut.
std::string intToStrThousands(std::int64_t value);
// Volume curve x^3.5 * 3.1748 for x > 0 (else 0) and its inverse (x / 3.1748)^(1/3.5)
// for x > 0 (else 0).
double volumeCurve(double x);
double volumeCurveInverse(double x);
// 6 * log10(x) / log10(2) for x > 0; otherwise -1000, resp. 0.
double linearToDecibel(double x);
double linearToDecibelOrZero(double x);
// A text plot of frames interleaved stereo samples (full scale 32768): a line of
// cols dashes, then rows lines of cols characters, CR LF between lines. Column c shows
// the left channel of frame c * frames / cols as '*', the zero line as '.'.
std::string plotBuffer(const float* samples, std::int32_t frames, std::int32_t rows, std::int32_t cols);
// Hexadecimal dumps of a memory block to the log at level, one line of 16 bytes per
// message: the offset in 8 digits, ":" and the bytes in groups of four; the second
// adds the bytes as characters (below 32 or from 128 up as '.'). Memory that cannot
// be read shows as zeros.
void hexDump(std::uint8_t level, const void* address, std::size_t size);
void hexDumpWithText(std::uint8_t level, const void* address, std::size_t size);

} // namespace vn_utils

// Diagnostics kept in the unit: step profiler, number formatting, volume curves,
// a text plot of a sample buffer and hexadecimal memory dumps.
#include "vn_utils.h"

#include "vn_errors.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace vn_utils {

namespace {

// Step profiler table: the stamp of every step recorded in the running cycle.
constexpr int TIMERSTEPS = 32;
// One mutex guards the whole table, so any thread may record steps. The clock is read before the
// lock is taken, so waiting for the lock is not counted in the step.
std::mutex timerMutex;
std::array<double, TIMERSTEPS> timerStamps{};
// Marks the steps recorded since the last step 0; a step not recorded in the cycle is left out of
// its report.
std::array<bool, TIMERSTEPS> timerRecorded{};
// Stays false until the first step 0, which only starts a cycle and so reports nothing.
bool timerCycleStarted = false;

std::string millisecondsText(double milliseconds) {
    // Truncates toward zero: 12.9 ms shows as "12".
    return std::to_string(static_cast<std::int64_t>(milliseconds));
}

// Copies size bytes from address into target; bytes that cannot be read are zero.
// The kernel checks the source, so an unmapped or protected page fails cleanly.
void readMemory(std::uintptr_t address, std::uint8_t* target, size_t size) {
    size_t done = 0;
    while (done < size) {
        iovec local{target + done, size - done};
        iovec remote{reinterpret_cast<void*>(address + done), size - done};
        // Reads from this same process. n may be smaller than asked when a later page cannot be
        // read, so the loop goes on from where the copy stopped until a read copies nothing or
        // fails.
        ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Bytes that could not be read are zeroed, so the dump shows them as 00.
    for (size_t i = done; i < size; ++i)
        target[i] = 0;
}

void dump(std::uint8_t level, const void* address, size_t size, bool withText) {
    static const char hex[] = "0123456789ABCDEF";
    const auto base = reinterpret_cast<std::uintptr_t>(address);
    for (size_t offset = 0; offset < size; offset += 16) {
        std::uint8_t bytes[16];
        // The last line may hold fewer than 16 bytes.
        const size_t count = size - offset < 16 ? size - offset : 16;
        readMemory(base + offset, bytes, count);
        std::string line = intToHex(static_cast<std::int64_t>(offset), 8) + ":";
        for (size_t i = 0; i < 16; ++i) {
            // An extra blank opens each group of four, as in "00000010:  41 42 43 44  45 ...".
            // Without the text column, a short last line ends after its last byte. With it, the
            // missing bytes are filled with blanks so that the characters line up with those of
            // full lines.
            if (i % 4 == 0 && (i < count || withText))
                line += ' ';
            if (i < count) {
                line += ' ';
                line += hex[bytes[i] >> 4];
                line += hex[bytes[i] & 15];
            } else if (withText) {
                line += "   ";
            }
        }
        if (withText) {
            line += "  ";
            for (size_t i = 0; i < count; ++i)
                line += bytes[i] < 32 || bytes[i] >= 128 ? '.' : static_cast<char>(bytes[i]);
        }
        put(level, line);
    }
}

} // namespace

std::string timerStep(int step) {
    if (step < 0 || step >= TIMERSTEPS)
        throw ERangeError();
    const double now = timeGetMSec();
    std::lock_guard lock(timerMutex);
    if (step > 0) {
        // Recording a step again in the same cycle replaces its earlier stamp.
        timerStamps[static_cast<size_t>(step)] = now;
        timerRecorded[static_cast<size_t>(step)] = true;
        return "";
    }
    std::string report;
    if (timerCycleStarted) {
        double previous = timerStamps[0];
        // Recorded steps are reported in index order, not in call order, and each is measured from
        // the recorded step before it (step 0 for the first).
        for (size_t i = 1; i < TIMERSTEPS; ++i) {
            if (!timerRecorded[i])
                continue;
            report += std::to_string(i) + ":" + millisecondsText(timerStamps[i] - previous) + " ";
            previous = timerStamps[i];
        }
        report += "0:" + millisecondsText(now - previous) + " ";
        report += millisecondsText(now - timerStamps[0]) + " msec cycle = ";
    }
    // Clearing after the report limits each report to the steps recorded since the previous step
    // 0.
    timerRecorded.fill(false);
    timerStamps[0] = now;
    timerCycleStarted = true;
    return report;
}

std::string intToStrThousands(std::int64_t value) {
    const char* localeSeparator = std::localeconv()->thousands_sep;
    const std::string separator = localeSeparator && *localeSeparator ? localeSeparator : ",";
    // Negating in unsigned arithmetic also gives the magnitude of the smallest int64, which has no
    // positive int64 counterpart.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it, so
        // 1234567 becomes "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += separator;
        text += digits[i];
    }
    return value < 0 ? "-" + text : text;
}

double volumeCurve(double x) {
    // Written as !(x > 0) so that NaN also gives 0.
    if (!(x > 0))
        return 0;
    return std::pow(x, 3.5) * 3.1748;
}

double volumeCurveInverse(double x) {
    // The curve gives nothing below 0, so neither does its inverse.
    if (!(x > 0))
        return 0;
    // volumeCurveInverse(3.1748) gives 1, and volumeCurve(1) gives 3.1748.
    return std::pow(x / 3.1748, 1 / 3.5);
}

double linearToDecibel(double x) {
    if (!(x > 0))
        return -1000;
    // x = 2 gives 6, and x = 0.5 gives -6.
    return 6 * std::log10(x) / std::log10(2.0);
}

double linearToDecibelOrZero(double x) {
    if (!(x > 0))
        return 0;
    return 6 * std::log10(x) / std::log10(2.0);
}

std::string plotBuffer(const float* samples, std::int32_t frames, std::int32_t rows, std::int32_t cols) {
    if (rows <= 0 || cols <= 0)
        return "";
    const auto width = static_cast<size_t>(cols);
    const auto height = static_cast<size_t>(rows);
    std::vector<std::string> lines(height, std::string(width, ' '));
    // Row of a value in -1..1, 1 at the top.
    auto rowOf = [height](double value) {
        // With 5 rows, the value 1 maps to row 0, 0 to row 2 and -1 to row 4.
        return static_cast<size_t>(std::nearbyint((1 - value) * static_cast<double>(height - 1) / 2));
    };
    const size_t middle = rowOf(0);
    for (size_t c = 0; c < width; ++c) {
        double value = 0;
        if (samples && frames > 0) {
            // The left channel of the column's first frame, full scale 32768.
            const auto frame = static_cast<std::int64_t>(c) * frames / cols;
            value = samples[2 * static_cast<size_t>(frame)];
            if (!std::isfinite(value))
                value = 0;
            // A non-finite sample plots on the zero line, and an out-of-range one on the top or
            // bottom row.
            value = std::clamp(value / 32768.0, -1.0, 1.0);
        }
        lines[middle][c] = '.';
        // The star is drawn after the dot, so a silent column shows '*' on the zero line.
        lines[rowOf(value)][c] = '*';
    }
    // The dash line comes first and CR LF comes before each row, so no line end follows the last
    // row.
    std::string text(width, '-');
    for (const std::string& line : lines)
        text += "\r\n" + line;
    return text;
}

void hexDump(std::uint8_t level, const void* address, std::size_t size) {
    dump(level, address, size, false);
}

void hexDumpWithText(std::uint8_t level, const void* address, std::size_t size) {
    dump(level, address, size, true);
}

} // namespace vn_utils

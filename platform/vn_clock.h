// Clocks and sleeping, replaceable by tests.
#pragma once

#include <cstdint>

namespace vn_clock {

struct DateTime {
    int year;   // e.g. 2026
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute; // 0..59
    int second; // 0..59
    int millisecond;
};

struct Functions {
    std::int64_t (*monotonicMilliseconds)(); // never goes back
    DateTime (*localDateTime)();             // the wall clock in local time
    void (*sleepMilliseconds)(std::uint32_t milliseconds);
};

std::int64_t monotonicMilliseconds();
DateTime localDateTime();
void sleepMilliseconds(std::uint32_t milliseconds);

// Installs replacements; nullptr restores the system clock.
void setFunctions(const Functions* functions);

} // namespace vn_clock

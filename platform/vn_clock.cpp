/*
 * Routes each clock call through an atomically swappable table of function pointers. The default
 * table uses the steady clock, the local wall clock and a thread sleep. setFunctions publishes a
 * table with release order and each call reads it with acquire order. Only the pointer is stored,
 * so an installed table must outlive its use.
 */
#include "vn_clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace vn_clock {
namespace {

std::int64_t systemMonotonic() {
    using namespace std::chrono;
    // Milliseconds of std::chrono::steady_clock, whose epoch is unspecified, so only differences
    // between readings mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DateTime systemLocal() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // A leap second (tm_sec 60) is held to 59 to keep DateTime's 0..59 range. The milliseconds
    // come from the realtime nanoseconds of the same reading.
    return DateTime{local.tm_year + 1900,
                    local.tm_mon + 1,
                    local.tm_mday,
                    local.tm_hour,
                    local.tm_min,
                    local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(now.tv_nsec / 1000000)};
}

void systemSleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const Functions systemFunctions{systemMonotonic, systemLocal, systemSleep};
std::atomic<const Functions*> current{&systemFunctions};

} // namespace

// A replacement may leave some functions out (nullptr): the system's answer then.
std::int64_t monotonicMilliseconds() {
    auto function = current.load(std::memory_order_acquire)->monotonicMilliseconds;
    return (function ? function : systemMonotonic)();
}
DateTime localDateTime() {
    auto function = current.load(std::memory_order_acquire)->localDateTime;
    return (function ? function : systemLocal)();
}
void sleepMilliseconds(std::uint32_t milliseconds) {
    auto function = current.load(std::memory_order_acquire)->sleepMilliseconds;
    (function ? function : systemSleep)(milliseconds);
}

void setFunctions(const Functions* functions) {
    current.store(functions ? functions : &systemFunctions, std::memory_order_release);
}

} // namespace vn_clock

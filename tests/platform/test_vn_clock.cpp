/*
 * Tests vn_clock's replaceable time sources. setFunctions installs a table of monotonic,
 * local-date and sleep functions; a null entry falls back to the system's function, and
 * setFunctions(nullptr) restores the whole system clock. ClockReset puts the system back at the
 * end of each test. TimeZone switches TZ so that localDateTime can be compared with the wall clock
 * at a known offset. expectLocalTimeIsNow makes one localDateTime call between two system_clock
 * readings and converts the answer back to UTC before comparing.
 */
#include "vn_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Fixed answers that show a replacement is in use; the tests rely on the system's monotonic
// reading not being exactly 42.
std::int64_t fixedMonotonic() {
    return 42;
}
vn_clock::DateTime fixedLocal() {
    return {2001, 2, 3, 4, 5, 6, 7};
}
// Each sleep a replacement was asked for, in order. It is global and shared by both tests, so each
// test clears it before use.
std::vector<std::uint32_t> slept;
void recordSleep(std::uint32_t milliseconds) {
    slept.push_back(milliseconds);
}

// Declared first in a test so that its destructor restores the system clock even when a failure
// ends the test early.
struct ClockReset {
    ~ClockReset() { vn_clock::setFunctions(nullptr); }
};

// The process's time zone for the object's lifetime (a POSIX TZ value).
class TimeZone {
public:
    // Any existing TZ is saved before it is overwritten. tzset makes the C library reread TZ, so
    // that local time conversions use the new zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the saved value, or removes TZ if there was none, then calls tzset again so that
    // later code sees the original zone.
    ~TimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Not copyable, so no two objects can restore the same saved value.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Milliseconds since 1970 of a date and time taken as UTC.
std::int64_t asUtcMilliseconds(const vn_clock::DateTime& time) {
    using namespace std::chrono;
    // sys_days counts days since 1970-01-01. For example, 2001-02-03 is day 11356, which is
    // 981158400000 ms; adding 04:05:06.007 (14706007 ms) gives 981173106007.
    const sys_days date{year{time.year} / month{static_cast<unsigned>(time.month)} /
                        day{static_cast<unsigned>(time.day)}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() +
           ((time.hour * 60LL + time.minute) * 60 + time.second) * 1000 + time.millisecond;
}

std::int64_t wallClockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// localDateTime() read between two readings of the wall clock, in a zone
// offsetMinutes ahead of UTC.
void expectLocalTimeIsNow(int offsetMinutes) {
    // The readings before and after the call bound the true instant. The answer converted back to
    // UTC must fall between them, so a wrong zone offset fails by at least that many minutes.
    const std::int64_t earliest = wallClockMilliseconds();
    const vn_clock::DateTime now = vn_clock::localDateTime();
    const std::int64_t latest = wallClockMilliseconds();
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
    EXPECT_TRUE(now.second >= 0 && now.second <= 59);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
    // A zone ahead of UTC shows a later local time, so its offset is subtracted: at 330 minutes,
    // local 12:00 becomes 06:30 UTC.
    const std::int64_t utc = asUtcMilliseconds(now) - offsetMinutes * 60000LL;
    EXPECT_GE(utc, earliest) << now.year << '-' << now.month << '-' << now.day << ' ' << now.hour << ':'
                             << now.minute << ':' << now.second << '.' << now.millisecond;
    EXPECT_LE(utc, latest);
}

// The system's answers: the date and time is now's, the monotonic clock counts
// milliseconds, sleeping takes at least its time.
void expectSystemClock() {
    TimeZone utc("UTC0");
    expectLocalTimeIsNow(0);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t before = vn_clock::monotonicMilliseconds();
    vn_clock::sleepMilliseconds(3);
    // Both the real elapsed time and vn_clock's own monotonic reading must show at least the 3 ms
    // that was asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms);
    EXPECT_GE(vn_clock::monotonicMilliseconds() - before, 3);
}

TEST(ClockTest, ReplacementsAnswerUntilNullptrRestoresTheSystemClock) {
    ClockReset reset;
    expectSystemClock();

    // Static, so the table stays valid for as long as it may be installed.
    static const vn_clock::Functions fake{fixedMonotonic, fixedLocal, recordSleep};
    slept.clear();
    vn_clock::setFunctions(&fake);
    EXPECT_EQ(vn_clock::monotonicMilliseconds(), 42);
    vn_clock::DateTime now = vn_clock::localDateTime();
    EXPECT_EQ(
        (std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second, now.millisecond}),
        (std::vector<int>{2001, 2, 3, 4, 5, 6, 7}));
    vn_clock::sleepMilliseconds(250);
    // A zero-length sleep also reaches the replacement; it is not skipped.
    vn_clock::sleepMilliseconds(0);
    EXPECT_EQ(slept, (std::vector<std::uint32_t>{250, 0}));

    vn_clock::setFunctions(nullptr);
    expectSystemClock();
    // The real sleep inside expectSystemClock must not reach recordSleep once nullptr has restored
    // the system functions.
    EXPECT_EQ(slept.size(), 2u);
}

TEST(ClockTest, MissingReplacementsFallBackToTheSystemClock) {
    ClockReset reset;
    // The two null entries mean that local time and sleeping below use the system's functions.
    static const vn_clock::Functions onlyMonotonic{fixedMonotonic, nullptr, nullptr};
    vn_clock::setFunctions(&onlyMonotonic);
    EXPECT_EQ(vn_clock::monotonicMilliseconds(), 42);
    {
        TimeZone utc("UTC0");
        expectLocalTimeIsNow(0);
    }
    const auto start = std::chrono::steady_clock::now();
    vn_clock::sleepMilliseconds(2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2ms);

    static const vn_clock::Functions onlySleep{nullptr, nullptr, recordSleep};
    slept.clear();
    vn_clock::setFunctions(&onlySleep);
    vn_clock::sleepMilliseconds(5);
    EXPECT_EQ(slept, std::vector<std::uint32_t>{5});
    // With monotonic left null, the reading comes from the system clock instead of returning the
    // earlier 42.
    EXPECT_NE(vn_clock::monotonicMilliseconds(), 42);
}

TEST(ClockTest, TheLocalDateTimeIsTheWallClockInTheLocalTimeZone) {
    const struct {
        const char* zone;
        int offsetMinutes;
    } zones[] = {{"UTC0", 0}, {"VNA-5:30", 330}, {"VNB+11", -660}, {"VNC-13:45", 825}};
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.zone);
        TimeZone timeZone(zone.zone);
        expectLocalTimeIsNow(zone.offsetMinutes);
    }
}

TEST(ClockTest, TheMonotonicClockCountsMillisecondsAndNeverGoesBack) {
    std::int64_t last = vn_clock::monotonicMilliseconds();
    // Many back-to-back reads make a step backwards likely to be caught. ASSERT stops at the first
    // one instead of reporting thousands.
    for (int i = 0; i < 200000; ++i) {
        std::int64_t now = vn_clock::monotonicMilliseconds();
        ASSERT_GE(now, last) << "call " << i;
        last = now;
    }
    // Read inside and outside two readings of a reference clock, around a wait:
    // whatever the wait took, the clock moved by as many whole milliseconds.
    using std::chrono::steady_clock;
    const auto outerStart = steady_clock::now();
    const std::int64_t start = vn_clock::monotonicMilliseconds();
    const auto innerStart = steady_clock::now();
    std::this_thread::sleep_for(20ms);
    const auto innerEnd = steady_clock::now();
    const std::int64_t end = vn_clock::monotonicMilliseconds();
    const auto outerEnd = steady_clock::now();
    const auto wholeMilliseconds = [](steady_clock::duration elapsed) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    };
    // The inner steady_clock pair lies inside the vn_clock pair, so the vn_clock difference is at
    // least the inner whole milliseconds. For example, an inner 20.4 ms needs at least 20.
    EXPECT_GE(end - start, wholeMilliseconds(innerEnd - innerStart));
    // The outer pair encloses both vn_clock reads. One extra millisecond allows for truncation at
    // both ends: an outer 21.9 ms allows up to 22.
    EXPECT_LE(end - start, wholeMilliseconds(outerEnd - outerStart) + 1);
}

} // namespace

#include "vn_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::int64_t fixedMonotonic() {
    return 42;
}
vn_clock::DateTime fixedLocal() {
    return {2001, 2, 3, 4, 5, 6, 7};
}
std::vector<std::uint32_t> slept;
void recordSleep(std::uint32_t milliseconds) {
    slept.push_back(milliseconds);
}

struct ClockReset {
    ~ClockReset() { vn_clock::setFunctions(nullptr); }
};

void expectSystemClock() {
    std::int64_t before = vn_clock::monotonicMilliseconds();
    EXPECT_NE(before, 42);
    vn_clock::sleepMilliseconds(3);
    EXPECT_GE(vn_clock::monotonicMilliseconds() - before, 3);
    vn_clock::DateTime now = vn_clock::localDateTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
    EXPECT_TRUE(now.second >= 0 && now.second <= 59);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
}

TEST(ClockTest, ReplacementsAnswerUntilNullptrRestoresTheSystemClock) {
    ClockReset reset;
    expectSystemClock();

    static const vn_clock::Functions fake{fixedMonotonic, fixedLocal, recordSleep};
    slept.clear();
    vn_clock::setFunctions(&fake);
    EXPECT_EQ(vn_clock::monotonicMilliseconds(), 42);
    vn_clock::DateTime now = vn_clock::localDateTime();
    EXPECT_EQ(
        (std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second, now.millisecond}),
        (std::vector<int>{2001, 2, 3, 4, 5, 6, 7}));
    vn_clock::sleepMilliseconds(250);
    vn_clock::sleepMilliseconds(0);
    EXPECT_EQ(slept, (std::vector<std::uint32_t>{250, 0}));

    vn_clock::setFunctions(nullptr);
    expectSystemClock();
    EXPECT_EQ(slept.size(), 2u);
}

TEST(ClockTest, MissingReplacementsFallBackToTheSystemClock) {
    ClockReset reset;
    static const vn_clock::Functions onlyMonotonic{fixedMonotonic, nullptr, nullptr};
    vn_clock::setFunctions(&onlyMonotonic);
    EXPECT_EQ(vn_clock::monotonicMilliseconds(), 42);
    EXPECT_GE(vn_clock::localDateTime().year, 2024);
    vn_clock::sleepMilliseconds(1);

    static const vn_clock::Functions onlySleep{nullptr, nullptr, recordSleep};
    slept.clear();
    vn_clock::setFunctions(&onlySleep);
    vn_clock::sleepMilliseconds(5);
    EXPECT_EQ(slept, std::vector<std::uint32_t>{5});
    EXPECT_NE(vn_clock::monotonicMilliseconds(), 42);
}

TEST(ClockTest, TheSystemMonotonicClockNeverGoesBack) {
    std::int64_t last = vn_clock::monotonicMilliseconds();
    std::int64_t first = last;
    for (int i = 0; i < 200000; ++i) {
        std::int64_t now = vn_clock::monotonicMilliseconds();
        ASSERT_GE(now, last) << "call " << i;
        last = now;
    }
    vn_clock::sleepMilliseconds(2);
    EXPECT_GE(vn_clock::monotonicMilliseconds(), first + 2);
}

} // namespace

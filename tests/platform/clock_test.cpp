// The focus of this file is the clocks: the monotonic tick, the time left of a
// time-out, the override of Now, and conversions to and from broken-down time.
#include "Clock.h"
#include "Thread.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <time.h>

namespace
{
// Every test leaves the process's zone and clock as it found them.
class ClockTest : public ::testing::Test
{
protected:
    TimeZoneGuard m_Zone{nullptr};
};

const char* BERLIN = TimeZoneGuard::Berlin;
}

TEST_F(ClockTest, TickNeverGoesBackAndAdvancesWithTime)
{
    uint64_t a = Clock::TickMs();
    Thread::Sleep(20);
    uint64_t b = Clock::TickMs();
    EXPECT_GE(b - a, 19u);
    EXPECT_GE(Clock::TickMs(), b);
}

TEST_F(ClockTest, RemainingTime)
{
    uint64_t now = Clock::TickMs();
    EXPECT_EQ(-1, Clock::RemainingMs(now, -1));
    EXPECT_EQ(0, Clock::RemainingMs(now - 500, 100));
    int left = Clock::RemainingMs(now, 60000);
    EXPECT_GT(left, 59000);
    EXPECT_LE(left, 60000);
}

TEST_F(ClockTest, OverrideFixesNowUntilCleared)
{
    Clock::SetNowOverride(1000000000);
    EXPECT_EQ(1000000000, Clock::Now());
    Clock::ClearNowOverride();
    time_t real = std::time(nullptr);
    EXPECT_LE(std::abs(static_cast<long long>(Clock::Now() - real)), 2);
}

// The nanosecond clock is the calendar clock (not the override of Now), and
// the coarse clock's step is a scheduler tick's, never zero and never a
// second or more: the step the system gives for the coarse calendar clock,
// so that no time stamped from it a tick ago is taken for one clearly past.
TEST_F(ClockTest, RealTimeToTheNanosecondAndTheCoarseStep)
{
    Clock::SetNowOverride(1000000000);
    const long long ns = Clock::RealTimeNs();
    Clock::ClearNowOverride();
    EXPECT_LE(std::llabs(ns / 1000000000LL - static_cast<long long>(std::time(nullptr))), 2);
    EXPECT_NE(ns % 1000000000LL, 0) << "odds of a whole second: one in a billion";
    const long long step = Clock::CoarseResolutionNs();
    EXPECT_GT(step, 0);
    EXPECT_LT(step, 1000000000LL);
    // On Linux the coarse clock moves a tick at a time (1 to 10 ms), the fine
    // one reports a nanosecond: the two cannot be taken for each other.
    timespec coarse{};
    ASSERT_EQ(clock_getres(CLOCK_REALTIME_COARSE, &coarse), 0);
    EXPECT_EQ(step, coarse.tv_sec * 1000000000LL + coarse.tv_nsec);
}

TEST_F(ClockTest, UtcAndLocalBrokenDownTime)
{
    Clock::SetTimeZone(BERLIN);
    std::tm tm = {};
    // 2024-03-05 23:30:00 UTC is already the 6th in Berlin (winter time).
    const time_t t = 1709681400;
    ASSERT_TRUE(Clock::ToUtc(t, &tm));
    EXPECT_EQ(124, tm.tm_year);
    EXPECT_EQ(2, tm.tm_mon);
    EXPECT_EQ(5, tm.tm_mday);
    EXPECT_EQ(23, tm.tm_hour);
    ASSERT_TRUE(Clock::ToLocal(t, &tm));
    EXPECT_EQ(6, tm.tm_mday);
    EXPECT_EQ(0, tm.tm_hour);
    EXPECT_EQ(30, tm.tm_min);

    // Summer time: two hours ahead.
    ASSERT_TRUE(Clock::ToLocal(1720000000, &tm));   // 2024-07-03 09:46:40 UTC
    EXPECT_EQ(11, tm.tm_hour);
    EXPECT_GT(tm.tm_isdst, 0);
}

TEST_F(ClockTest, FromLocalNormalisesAndRoundTrips)
{
    Clock::SetTimeZone(BERLIN);
    std::tm tm = {};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 32;   // 1 February
    tm.tm_isdst = -1;
    time_t t = Clock::FromLocal(&tm);
    EXPECT_EQ(1, tm.tm_mon);
    EXPECT_EQ(1, tm.tm_mday);
    std::tm back = {};
    ASSERT_TRUE(Clock::ToLocal(t, &back));
    EXPECT_EQ(0, back.tm_hour);
    EXPECT_EQ(1, back.tm_mday);
    EXPECT_EQ(t, 1706742000);   // 2024-01-31 23:00 UTC
}

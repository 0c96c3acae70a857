// The clocks over clock_gettime and the C library's reentrant conversions (no
// shared result buffer between threads), and the tests' override of Now.
#include "Clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <time.h>

namespace
{
// Set only after g_NowOverride holds its value, so a reader that sees true also sees that time.
std::atomic<bool> g_bNowOverridden{false};
std::atomic<time_t> g_NowOverride{0};
}

uint64_t Clock::TickMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 2 s and 999999 ns give 2000.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int Clock::RemainingMs(uint64_t start, int timeoutMs)
{
    // Any negative time-out means no limit and comes back as -1.
    if (timeoutMs < 0)
        return -1;
    uint64_t elapsed = TickMs() - start;
    // With a time-out of 250, 100 ms elapsed leave 150, and 250 or more leave 0. The narrowing
    // cast fits because elapsed is below timeoutMs there.
    return elapsed >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(elapsed);
}

time_t Clock::Now()
{
    if (g_bNowOverridden.load(std::memory_order_acquire))
        return g_NowOverride.load(std::memory_order_relaxed);
    return std::time(nullptr);
}

long long Clock::RealTimeNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long Clock::CoarseResolutionNs()
{
    timespec ts;
    if (clock_getres(CLOCK_REALTIME_COARSE, &ts) != 0)
        return 1000000000LL;   // unknown: a step no kernel's tick exceeds
    const long long step = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return step > 0 ? step : 1;
}

bool Clock::ToUtc(time_t t, std::tm* out)
{
    return gmtime_r(&t, out) != nullptr;
}

bool Clock::ToLocal(time_t t, std::tm* out)
{
    return localtime_r(&t, out) != nullptr;
}

time_t Clock::FromLocal(std::tm* local)
{
    // mktime also normalizes the caller's fields in place; its -1 means failure but is also a
    // valid second.
    return std::mktime(local);
}

void Clock::SetTimeZone(const char* zone)
{
    if (zone)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
    // localtime_r need not reread TZ by itself, so the change is applied here.
    tzset();
}

void Clock::SetNowOverride(time_t t)
{
    g_NowOverride.store(t, std::memory_order_relaxed);
    g_bNowOverridden.store(true, std::memory_order_release);
}

void Clock::ClearNowOverride()
{
    // The old time stays stored but is not read while the flag is false.
    g_bNowOverridden.store(false, std::memory_order_release);
}

// Time sources: the monotonic millisecond tick and the calendar clock (to the
// second, or to the nanosecond with its coarse sibling's step), with
// conversions to broken-down UTC and local time.
#pragma once

#include <cstdint>
#include <ctime>

class Clock
{
public:
    // Milliseconds from an arbitrary start; never goes back, so it measures
    // time-outs and durations whatever happens to the wall clock.
    static uint64_t TickMs();

    // Time left of a time-out that began at the tick start: 0 once it has
    // run out; a negative time-out (no limit) gives -1.
    static int RemainingMs(uint64_t start, int timeoutMs);

    // Seconds since 1970 (UTC), or the time set with SetNowOverride.
    static time_t Now();

    // The calendar clock to the nanosecond: nanoseconds since 1970 (UTC),
    // never the override of Now. It can step back when the clock is set.
    static long long RealTimeNs();
    // The step of the coarse calendar clock from which the kernel stamps many
    // file times (a scheduler tick): a time stamped from it may lag the
    // calendar clock by that much. Nanoseconds, at least 1.
    static long long CoarseResolutionNs();

    // Broken-down time of t; false when t cannot be converted.
    static bool ToUtc(time_t t, std::tm* out);
    static bool ToLocal(time_t t, std::tm* out);

    // Local broken-down time back to seconds; out-of-range fields are
    // normalised (day 32 becomes the first of the next month). A negative
    // tm_isdst lets the zone rules decide whether summer time applies.
    static time_t FromLocal(std::tm* local);

    // Replaces the process's time zone (a TZ value such as "UTC0" or
    // "Europe/Berlin"; null returns to the system's). Call it before other
    // threads read local time: the zone is process-wide state.
    static void SetTimeZone(const char* zone);

    // Lets tests fix the time Now returns, to drive date-dependent code
    // such as the daily log across a midnight.
    static void SetNowOverride(time_t t);
    static void ClearNowOverride();
};

// Puts the process in a fixed time zone for one test and restores the zone
// and the real clock afterwards.
#pragma once

#include "Clock.h"

#include <cstdlib>
#include <string>

class TimeZoneGuard
{
public:
    // Central European time with its summer rule spelled out, so no zone
    // database is needed: clocks go forward on the last Sunday of March at
    // 02:00 and back on the last Sunday of October at 03:00.
    static constexpr const char* Berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

    // A null zone keeps the current one; it is still restored at the end.
    explicit TimeZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_bHadZone = old != nullptr;
        if (old)
            m_OldZone = old;
        if (zone)
            Clock::SetTimeZone(zone);
    }

    ~TimeZoneGuard()
    {
        Clock::ClearNowOverride();
        Clock::SetTimeZone(m_bHadZone ? m_OldZone.c_str() : nullptr);
    }

    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    bool m_bHadZone = false;
    std::string m_OldZone;
};

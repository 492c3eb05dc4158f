#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"

// Civil UTC calendar value; second 60 marks an inserted leap second.
class LxPeDateTime {
  public:
    LxPeDateTime() = default;
    LxPeDateTime(int32_t yearValue, uint8_t monthValue, uint8_t dayValue, uint8_t hourValue,
                 uint8_t minuteValue, double secondsValue);

    static LxPeDateTime FromUtcTime(const LxPeUtcTime& utc);
    LxPeTimePoint ToTimeline() const;
    double SecondsWithFraction() const;

    static bool IsLeapYear(int32_t year);
    // Days before each month, and the year's length at index 12.
    static const uint16_t* CumulativeDays(int32_t year);

    int32_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t fraction = 0;
};

// GLONASS calendar value in Moscow time (UTC + 3 h): the first year of the
// four-year period and the day number within it.
class LxPeGlnsDateTime {
  public:
    LxPeGlnsDateTime() = default;
    // From N4, Nt and the time of day in seconds.
    static LxPeGlnsDateTime FromPeriod(uint32_t N4, uint16_t Nt, double timeOfDayS);
    LxPeGlnsDateTime(uint32_t yearValue, uint16_t dayValue, uint8_t hourValue,
                     uint8_t minuteValue, double secondsValue);

    bool operator!=(const LxPeGlnsDateTime& other) const;
    LxPeTimePoint ToTimeline() const;
    static LxPeGlnsDateTime FromUtcTime(const LxPeUtcTime& utc);
    double SecondsWithFraction() const;

    uint32_t year = 0;
    uint16_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t fraction = 0;
};

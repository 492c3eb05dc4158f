/*
 * Converts timeline points to calendar values and back, in civil UTC and in the GLONASS four-year
 * form. Both FromUtcTime methods ask the time source for a leap value, let ToCalendar split the
 * point and then reshape its day of year. ToTimeline goes the other way by handing a day count to
 * FromCalendar. Time below one second is kept apart as an integer fraction.
 */
#include "engine/assistance/LxPeDateTime.h"

#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"

namespace {

constexpr const char* kModule = "lxpe_datetime";

constexpr uint16_t kCommonYear[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr uint16_t kLeapYear[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// Cuts towards zero, so 59.25 gives second 59 and the fraction of 0.25. The cast goes through
// int32_t because a double of -1 or less has no defined conversion to uint8_t; -1.0 is stored as
// 255, which SecondsWithFraction reads back as -1.
uint32_t FractionOf(double secondsValue, uint8_t& wholeSecond) {
    double whole = std::trunc(secondsValue);
    wholeSecond = static_cast<uint8_t>(static_cast<int32_t>(whole));
    double rest = secondsValue - whole;
    return rest > 0.0 ? LxPeTimePoint::SecondsToFraction(rest) : 0;
}

}  // namespace

LxPeDateTime::LxPeDateTime(int32_t yearValue, uint8_t monthValue, uint8_t dayValue,
                           uint8_t hourValue, uint8_t minuteValue, double secondsValue)
    : year(yearValue), month(monthValue), day(dayValue), hour(hourValue), minute(minuteValue) {
    fraction = FractionOf(secondsValue, second);
}

bool LxPeDateTime::IsLeapYear(int32_t y) {
    return (y % 400 == 0) || (y % 4 == 0 && y % 100 != 0);
}

const uint16_t* LxPeDateTime::CumulativeDays(int32_t y) {
    return IsLeapYear(y) ? kLeapYear : kCommonYear;
}

double LxPeDateTime::SecondsWithFraction() const {
    return static_cast<int8_t>(second) + LxPeTimePoint::FractionToSeconds(fraction);
}

LxPeTimePoint LxPeDateTime::ToTimeline() const {
    // Outside months 1 to 12 the table is not indexed and day alone counts as the day of year. 1
    // March of a leap year gives 1 + 60 = 61.
    int32_t dayOfYear = static_cast<int8_t>(day);
    if (month >= 1 && month <= 12) {
        dayOfYear += CumulativeDays(year)[month - 1];
    }
    return LxPeTimePoint::FromCalendar(year, dayOfYear, hour, minute, SecondsWithFraction());
}

LxPeDateTime LxPeDateTime::FromUtcTime(const LxPeUtcTime& utc) {
    LxPeTimePoint p = utc.point;
    int leap = utc.source != nullptr ? utc.source->ToUtc(p) : 0;
    LxPeTimePoint::Calendar c = LxPeTimePoint::ToCalendar(p, leap);
    LxPeDateTime d;
    d.year = c.year;
    const uint16_t* table = CumulativeDays(c.year);
    d.month = 0;
    d.day = static_cast<uint8_t>(c.dayOfYear);
    // The first month whose end reaches the day of year wins: day 60 of a common year passes 59
    // and stops at 90, giving month 3, day 60 - 59 = 1.
    for (uint8_t m = 1; m <= 12; ++m) {
        if (table[m] >= c.dayOfYear) {
            d.month = m;
            d.day = static_cast<uint8_t>(c.dayOfYear - table[m - 1]);
            break;
        }
    }
    d.hour = static_cast<uint8_t>(c.hour);
    d.minute = static_cast<uint8_t>(c.minute);
    d.second = static_cast<uint8_t>(c.second);
    d.fraction = p.fraction;
    return d;
}

LxPeGlnsDateTime LxPeGlnsDateTime::FromPeriod(uint32_t N4, uint16_t Nt, double timeOfDayS) {
    if (timeOfDayS < 0.0) {
        lxpe_Assert(kModule, __LINE__);
    }
    LxPeGlnsDateTime d;
    d.year = 4 * N4 + 1992;
    d.day = Nt;
    double whole = std::trunc(timeOfDayS);
    // 45296.5 s splits into 12 h, 34 min, 56 s and the fraction of 0.5.
    auto total = static_cast<int64_t>(whole);
    d.hour = static_cast<uint8_t>(total / 3600);
    int64_t rest = total % 3600;
    d.minute = static_cast<uint8_t>(rest / 60);
    d.second = static_cast<uint8_t>(rest % 60);
    double sub = timeOfDayS - whole;
    d.fraction = sub > 0.0 ? LxPeTimePoint::SecondsToFraction(sub) : 0;
    return d;
}

LxPeGlnsDateTime::LxPeGlnsDateTime(uint32_t yearValue, uint16_t dayValue, uint8_t hourValue,
                                   uint8_t minuteValue, double secondsValue)
    : year(yearValue), day(dayValue), hour(hourValue), minute(minuteValue) {
    if (secondsValue < 0.0) {
        lxpe_Assert(kModule, __LINE__);
    }
    fraction = FractionOf(secondsValue, second);
}

bool LxPeGlnsDateTime::operator!=(const LxPeGlnsDateTime& other) const {
    return year != other.year || day != other.day || hour != other.hour ||
           minute != other.minute || second != other.second || fraction != other.fraction;
}

double LxPeGlnsDateTime::SecondsWithFraction() const {
    return static_cast<int8_t>(second) + LxPeTimePoint::FractionToSeconds(fraction);
}

LxPeTimePoint LxPeGlnsDateTime::ToTimeline() const {
    // Moscow hours 0 to 2 arrive as -3 to -1, so FromCalendar has to take negative hours, and day
    // numbers beyond one year.
    return LxPeTimePoint::FromCalendar(static_cast<int32_t>(year), static_cast<int16_t>(day),
                                       hour - 3, minute, SecondsWithFraction());
}

LxPeGlnsDateTime LxPeGlnsDateTime::FromUtcTime(const LxPeUtcTime& utc) {
    LxPeTimePoint p = utc.point;
    int leap = utc.source != nullptr ? utc.source->ToUtc(p) : 0;
    // The three hours are added before the split so that the date rolls over too: 22:30 on 31
    // December becomes 01:30 on 1 January.
    p += LxPeTimePoint(10800);
    LxPeTimePoint::Calendar c = LxPeTimePoint::ToCalendar(p, leap);
    int32_t y = c.year;
    int32_t d = c.dayOfYear;
    // Days count from the first year of the block: day 10 of 2026 has r = 2 and becomes 10 + 730 +
    // 1 = 741 of 2024. The extra day needs the leap test because a block can start with a common
    // year, such as 2100.
    int32_t r = y & 3;
    if (r != 0) {
        y -= r;
        d += 365 * r;
        if (LxPeDateTime::IsLeapYear(y)) {
            d += 1;
        }
    }
    return LxPeGlnsDateTime(static_cast<uint32_t>(y), static_cast<uint16_t>(d),
                            static_cast<uint8_t>(c.hour), static_cast<uint8_t>(c.minute),
                            c.second + LxPeTimePoint::FractionToSeconds(p.fraction));
}

/*
 * Keeps a time as weeks, whole seconds and a 32-bit binary fraction, and converts it to and from
 * calendar fields, GPS week time and UTC. The fraction counts forward in time even for negative
 * values, which lets points be compared field by field. SetSeconds fills just the seconds and the
 * fraction, so its callers carry whole weeks out afterwards, while Raw and OfWeek carry nothing.
 * With a leap-second source, UTC objects hold their point on the GPS timeline: FromUtc adds the
 * leap seconds on the way in and ToUtc takes them off on the way out.
 */
#include "engine/assistance/LxPeTimePoint.h"

#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeDateTime.h"

namespace {

constexpr const char* kModule = "lxpe_timepoint";
constexpr double kTwoPow32 = 4294967296.0;
// Rests closer than half a fraction unit to a whole second round to it.
constexpr double kHalfFractionUnit = 1.0 / (2.0 * kTwoPow32);

// Counts the leap years from year 0 up to but not including the given one, for years from 0 on:
// year 5 gives 2 - 1 + 1 = 2, for years 0 and 4.
int32_t LeapDaysBefore(int32_t year) {
    return (year + 3) / 4 - (year + 99) / 100 + (year + 399) / 400;
}

bool IsCivilLeapYear(int32_t year) {
    return LxPeDateTime::IsLeapYear(year);
}

}  // namespace

LxPeTimePoint::LxPeTimePoint(int32_t wholeSeconds) : seconds(wholeSeconds) {
    CarryWeeks();
}

LxPeTimePoint::LxPeTimePoint(uint32_t wholeSeconds)
    : weeks(static_cast<int32_t>(wholeSeconds / kSecondsPerWeek)),
      seconds(static_cast<int32_t>(wholeSeconds % kSecondsPerWeek)) {}

LxPeTimePoint::LxPeTimePoint(double secondsValue) {
    SetSeconds(secondsValue);
    CarryWeeks();
}

LxPeTimePoint::LxPeTimePoint(int32_t weeksValue, double secondsValue) : weeks(weeksValue) {
    // Whole weeks first so that large second counts keep their precision in
    // the 32-bit seconds field.
    double wholeWeeks = std::trunc(secondsValue / kSecondsPerWeek);
    if (wholeWeeks != 0.0) {
        weeks += static_cast<int32_t>(wholeWeeks);
        secondsValue -= wholeWeeks * kSecondsPerWeek;
    }
    SetSeconds(secondsValue);
    CarryWeeks();
}

// Stores the fields exactly as given; the caller must pass values that are already carried.
LxPeTimePoint LxPeTimePoint::Raw(int32_t weeksValue, int32_t secondsValue,
                                 uint32_t fractionValue) {
    LxPeTimePoint p;
    p.weeks = weeksValue;
    p.seconds = secondsValue;
    p.fraction = fractionValue;
    return p;
}

// Splits by flooring: -1.25 becomes seconds -2 and a fraction of 0.75. The value must fit the
// 32-bit seconds. A rest that would round to a full second moves the seconds instead, because the
// fraction cannot express 1.0.
void LxPeTimePoint::SetSeconds(double value) {
    fraction = 0;
    double whole = std::trunc(value);
    seconds = static_cast<int32_t>(whole);
    if (value >= 0.0) {
        double rest = value - whole;
        if (rest >= 1.0 - kHalfFractionUnit) {
            seconds += 1;
        } else if (rest >= kHalfFractionUnit) {
            fraction = SecondsToFraction(rest);
        }
        return;
    }
    double rest = -value + whole;  // the magnitude's part below the second
    if (rest >= 1.0 - kHalfFractionUnit) {
        seconds -= 1;
    } else if (rest >= kHalfFractionUnit) {
        fraction = SecondsToFraction(1.0 - rest);
        seconds -= 1;
    }
}

uint32_t LxPeTimePoint::SecondsToFraction(double value) {
    if (!(value >= 0.0 && value < 1.0)) {
        lxpe_Assert(kModule, __LINE__);
    }
    double v = value * kTwoPow32 + 0.5;
    // Saturates just below one second; a plain cast would be out of range for 32 bits.
    if (v >= kTwoPow32) {
        return 0xFFFFFFFFu;
    }
    // Also catches NaN, which fails every comparison.
    if (!(v >= 0.0)) {
        return 0;
    }
    return static_cast<uint32_t>(v);
}

double LxPeTimePoint::FractionToSeconds(uint32_t value) {
    return static_cast<double>(value) / kTwoPow32;
}

double LxPeTimePoint::SecondsOfWeek() const {
    if (fraction == 0) {
        return static_cast<double>(seconds);
    }
    return static_cast<double>(seconds) + FractionToSeconds(fraction);
}

// Seconds below one week need 20 bits and the fraction 32, so a double's 53 bits hold both
// operands and their sum without rounding.
LxPeTimePoint LxPeTimePoint::operator+(const LxPeTimePoint& other) const {
    return LxPeTimePoint(weeks + other.weeks, SecondsOfWeek() + other.SecondsOfWeek());
}

LxPeTimePoint LxPeTimePoint::operator-(const LxPeTimePoint& other) const {
    return LxPeTimePoint(weeks - other.weeks, SecondsOfWeek() - other.SecondsOfWeek());
}

LxPeTimePoint& LxPeTimePoint::operator+=(const LxPeTimePoint& other) {
    *this = *this + other;
    return *this;
}

LxPeTimePoint& LxPeTimePoint::operator-=(const LxPeTimePoint& other) {
    *this = *this - other;
    return *this;
}

LxPeTimePoint LxPeTimePoint::operator-() const {
    return LxPeTimePoint(-weeks, -SecondsOfWeek());
}

LxPeTimePoint LxPeTimePoint::Abs() const {
    return *this < LxPeTimePoint() ? -*this : *this;
}

// The order holds only between points whose weeks are carried the same way, since a difference in
// weeks decides before the seconds are looked at.
bool LxPeTimePoint::operator<(const LxPeTimePoint& other) const {
    if (weeks != other.weeks) {
        return weeks < other.weeks;
    }
    if (seconds != other.seconds) {
        return seconds < other.seconds;
    }
    return fraction < other.fraction;
}

// Compares whole seconds only, ignoring weeks and fraction. The 64-bit difference cannot overflow
// for operands of opposite sign.
int LxPeTimePoint::CompareSeconds(const LxPeTimePoint& a, const LxPeTimePoint& b) {
    int64_t d = static_cast<int64_t>(a.seconds) - b.seconds;
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

// Moves whole multiples of modulus from low to high. kFloor leaves low in 0 to modulus - 1, while
// kSignConsistent keeps the two from having opposite signs. With modulus 60, (0, -5) becomes (-1,
// 55) under kFloor but stays under kSignConsistent, which turns (-1, 5) into (0, -55).
void LxPeTimePoint::Carry(int32_t& high, int32_t& low, int32_t modulus, CarryMode mode) {
    if (modulus == 0) {
        // No caller passes one; a zero modulus leaves the pair as it is.
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    int64_t hi = high;
    int64_t lo = low;
    int64_t m = modulus;
    int64_t q = lo / m;
    hi += q;
    lo -= q * m;
    if (mode == kSignConsistent) {
        if (hi < 0 && lo > 0) {
            hi += 1;
            lo -= m;
        } else if (hi > 0 && lo < 0) {
            hi -= 1;
            lo += m;
        }
    } else if (lo < 0) {
        hi -= 1;
        lo += m;
    }
    high = static_cast<int32_t>(hi);
    low = static_cast<int32_t>(lo);
}

LxPeTimePoint LxPeTimePoint::FromCalendar(int32_t year, int32_t dayOfYear, int32_t hour,
                                          int32_t minute, double secondsValue) {
    LxPeTimePoint p;
    p.SetSeconds(secondsValue);
    int32_t cycles = 0;
    int32_t y = year;
    // The Gregorian calendar repeats after 400 years, a whole number of weeks, so full cycles go
    // straight into weeks and the day count stays small. For 1980, day 6, y is 380 and days is
    // 138797, which leaves 1 day after 19828 weeks.
    Carry(cycles, y, 400, kSignConsistent);
    int32_t days = 365 * y + (y + 3) / 4 - (y + 99) / 100 + (y + 399) / 400 + dayOfYear - 1;
    p.weeks = cycles * kWeeksPer400Years;
    Carry(p.weeks, days, 7, kSignConsistent);
    p.seconds += ((days * 24 + hour) * 60 + minute) * 60;
    p.CarryWeeks();
    return p;
}

LxPeTimePoint::Calendar LxPeTimePoint::ToCalendar(const LxPeTimePoint& point, int32_t leapFlag) {
    Calendar c{};
    int32_t day = point.seconds / 86400;
    // During a leap second the point equals the start of the next minute. Taking the flag off
    // before the carries and adding it back after them turns 00:00:00 into 23:59:60 of the day
    // before.
    c.second = point.seconds - 86400 * day - leapFlag;
    c.minute = 0;
    Carry(c.minute, c.second, 60, kFloor);
    c.second += leapFlag;
    c.hour = 0;
    Carry(c.hour, c.minute, 60, kFloor);
    Carry(day, c.hour, 24, kFloor);

    int32_t cycles = 0;
    int32_t restWeeks = point.weeks;
    Carry(cycles, restWeeks, kWeeksPer400Years, kFloor);
    int32_t year = 400 * cycles;
    int32_t days = 7 * restWeeks + day;
    // Each pass moves whole years; at most a few passes are ever needed.
    for (int pass = 0; pass < 64; ++pass) {
        int32_t n = 0;
        if (days >= 366) {
            // Ignores leap days, so it can overshoot; a later pass then steps back. From year 0,
            // day 1460 first gives year 4, day -1, then year 3, day 364.
            n = days / 365;
        } else if (days < 0) {
            n = -((364 - days) / 365);
        } else if (days == 365) {
            // Day index 365 is the last day of a leap year but the first day of the year after a
            // common one.
            n = IsCivilLeapYear(year) ? 0 : 1;
        }
        if (n == 0) {
            break;
        }
        days -= 365 * n;
        days += LeapDaysBefore(year) - LeapDaysBefore(year + n);
        year += n;
    }
    c.year = year;
    c.dayOfYear = days + 1;
    return c;
}

// Expects seconds from 0 up to one week, as nothing is carried into the week. A rest just below
// one second saturates the fraction rather than rounding up as SetSeconds does.
LxPeGpsTime LxPeGpsTime::OfWeek(int32_t week, double secondsOfWeek) {
    if (secondsOfWeek < 0.0) {
        lxpe_Assert(kModule, __LINE__);
    }
    LxPeGpsTime t;
    t.weeks = week;
    double whole = std::trunc(secondsOfWeek);
    t.seconds = static_cast<int32_t>(whole);
    double rest = secondsOfWeek - whole;
    t.fraction = rest > 0.0 ? SecondsToFraction(rest) : 0;
    return t;
}

LxPeGpsTime LxPeGpsTime::FromUtcTime(const LxPeUtcTime& utc) {
    LxPeTimePoint d = utc.point - Epoch();
    return OfWeek(d.weeks, d.SecondsOfWeek());
}

// Returns 1 when the point is the inserted leap second, the value ToCalendar needs as leapFlag.
// With offset 18 and one second inserted at T, GPS T+17 gives T-1, T+18 gives T with 1, and T+19
// gives T with 0.
int LxPeLeapSecSource::ToUtc(LxPeTimePoint& point) const {
    point -= offset;
    if (insertedSeconds > 0 && point == insertionTime) {
        return 1;
    }
    point -= LxPeTimePoint(insertedSeconds);
    if (point < insertionTime) {
        // The point lies before the insertion, so the inserted seconds do not apply yet and are
        // put back.
        point += LxPeTimePoint(insertedSeconds);
    }
    return 0;
}

// Inverse of ToUtc. The leap second and the second after it share one point, so isLeapSecond must
// tell them apart.
void LxPeLeapSecSource::FromUtc(LxPeTimePoint& point, bool isLeapSecond) const {
    if (point > insertionTime || (point == insertionTime && !isLeapSecond)) {
        point += LxPeTimePoint(insertedSeconds);
    }
    point += offset;
}

LxPeUtcTime LxPeUtcTime::FromGpsTime(const LxPeGpsTime& gps, const LxPeLeapSecSource* leapSource) {
    return LxPeUtcTime(gps.ToTimeline(), leapSource);
}

// Without a leap source the point stays on the date's own timeline, unshifted.
LxPeUtcTime LxPeUtcTime::FromDateTime(const LxPeDateTime& date,
                                      const LxPeLeapSecSource* leapSource) {
    LxPeUtcTime u(date.ToTimeline(), leapSource);
    if (leapSource != nullptr) {
        leapSource->FromUtc(u.point, date.second == 60);
    }
    return u;
}

LxPeUtcTime LxPeUtcTime::FromGlnsDateTime(const LxPeGlnsDateTime& date,
                                          const LxPeLeapSecSource* leapSource) {
    LxPeUtcTime u(date.ToTimeline(), leapSource);
    if (leapSource != nullptr) {
        leapSource->FromUtc(u.point, date.second == 60);
    }
    return u;
}

void LxPeUtcTime::AssignGlnsDateTime(const LxPeGlnsDateTime& date) {
    *this = FromGlnsDateTime(date, source);
}

// Picks whichever of b, b + c and b - c lies closest to a, to resolve a time known only modulo c.
// It moves by one period at most. With c of one day, a at 600 s and b at 85800 s, it returns b -
// c, 1200 s away. A tie between b and b + c keeps b, and one between b and b - c takes b - c.
LxPeUtcTime LxPeUtcTime::Nearest(const LxPeUtcTime& a, const LxPeUtcTime& b,
                                 const LxPeTimePoint& c) {
    LxPeUtcTime plus = b + c;
    LxPeUtcTime minus = b - c;
    LxPeTimePoint m0 = (a - b).Abs();
    LxPeTimePoint mp = (a - plus).Abs();
    LxPeTimePoint mm = (a - minus).Abs();
    if (m0 <= mp && m0 < mm) {
        return b;
    }
    return mp < mm ? plus : minus;
}

// Converts b with a's leap source so that both points lie on the same timeline.
LxPeUtcTime LxPeUtcTime::NearestGlns(const LxPeUtcTime& a, const LxPeGlnsDateTime& b,
                                     const LxPeTimePoint& c) {
    return Nearest(a, FromGlnsDateTime(b, a.source), c);
}

LxPeTimePoint LxPeUtcTime::DiffGlns(const LxPeUtcTime& a, const LxPeGlnsDateTime& b) {
    return a - FromGlnsDateTime(b, a.source);
}

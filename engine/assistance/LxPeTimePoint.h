#pragma once

#include <cstdint>

// An exact time value: weeks * 604800 + seconds + fraction * 2^-32 seconds.
// After every operation (weeks, seconds) are carried so that their signs
// agree; the fraction is always the non-negative rest below the whole second.
// As an absolute time it counts either from the timeline zero
// (0000-01-01 00:00:00, proleptic Gregorian) or from the GPS epoch.
class LxPeTimePoint {
  public:
    static constexpr int32_t kSecondsPerWeek = 604800;
    static constexpr int32_t kWeeksPer400Years = 20871;
    enum CarryMode { kSignConsistent = 0, kFloor = 1 };

    LxPeTimePoint() = default;
    LxPeTimePoint(int32_t wholeSeconds);
    LxPeTimePoint(uint32_t wholeSeconds);
    LxPeTimePoint(double seconds);
    LxPeTimePoint(int32_t weeksValue, double secondsValue);
    static LxPeTimePoint Raw(int32_t weeksValue, int32_t secondsValue, uint32_t fractionValue);

    void SetSeconds(double value);
    static uint32_t SecondsToFraction(double value);
    static double FractionToSeconds(uint32_t value);
    double FractionSeconds() const { return FractionToSeconds(fraction); }
    double SecondsOfWeek() const;

    LxPeTimePoint operator+(const LxPeTimePoint& other) const;
    LxPeTimePoint operator-(const LxPeTimePoint& other) const;
    LxPeTimePoint& operator+=(const LxPeTimePoint& other);
    LxPeTimePoint& operator-=(const LxPeTimePoint& other);
    LxPeTimePoint operator-() const;
    LxPeTimePoint Abs() const;

    bool operator==(const LxPeTimePoint& other) const {
        return weeks == other.weeks && seconds == other.seconds && fraction == other.fraction;
    }
    bool operator!=(const LxPeTimePoint& other) const { return !(*this == other); }
    bool operator<(const LxPeTimePoint& other) const;
    bool operator<=(const LxPeTimePoint& other) const { return *this < other || *this == other; }
    bool operator>(const LxPeTimePoint& other) const { return other < *this; }

    static int CompareSeconds(const LxPeTimePoint& a, const LxPeTimePoint& b);

    static LxPeTimePoint FromCalendar(int32_t year, int32_t dayOfYear, int32_t hour,
                                      int32_t minute, double secondsValue);
    struct Calendar {
        int32_t year;
        int32_t dayOfYear;
        int32_t hour;
        int32_t minute;
        int32_t second;
    };
    static Calendar ToCalendar(const LxPeTimePoint& point, int32_t leapFlag);

    static void Carry(int32_t& high, int32_t& low, int32_t modulus, CarryMode mode);

    int32_t weeks = 0;
    int32_t seconds = 0;
    uint32_t fraction = 0;

  private:
    void CarryWeeks() { Carry(weeks, seconds, kSecondsPerWeek, kSignConsistent); }
};

// GPS time: a point counted from 1980-01-06 00:00:00.
class LxPeGpsTime : public LxPeTimePoint {
  public:
    // The GPS epoch on the timeline.
    static LxPeTimePoint Epoch() { return LxPeTimePoint::Raw(103312, 86400, 0); }

    LxPeGpsTime() = default;
    explicit LxPeGpsTime(const LxPeTimePoint& point) : LxPeTimePoint(point) {}
    // Carries the seconds into the week.
    LxPeGpsTime(int32_t week, double secondsValue) : LxPeTimePoint(week, secondsValue) {}
    // Keeps the week and the truncated seconds as given; negative seconds
    // raise the assertion.
    static LxPeGpsTime OfWeek(int32_t week, double secondsOfWeek);

    LxPeTimePoint ToTimeline() const { return *this + Epoch(); }
    static LxPeGpsTime FromUtcTime(const class LxPeUtcTime& utc);
};

// GPS - UTC in whole seconds, with an optional pending insertion.
class LxPeLeapSecSource {
  public:
    LxPeLeapSecSource() = default;
    explicit LxPeLeapSecSource(int32_t offsetSeconds) : offset(offsetSeconds) {}

    // Moves a continuous timeline point to UTC; 1 when it is an inserted second.
    int ToUtc(LxPeTimePoint& point) const;
    // Moves a UTC point back to the continuous timeline.
    void FromUtc(LxPeTimePoint& point, bool isLeapSecond) const;

    LxPeTimePoint offset;
    LxPeTimePoint insertionTime;
    int32_t insertedSeconds = 0;
};

class LxPeDateTime;
class LxPeGlnsDateTime;

// A continuous timeline point shown as UTC through its (unowned) source.
class LxPeUtcTime {
  public:
    explicit LxPeUtcTime(const LxPeLeapSecSource* leapSource = nullptr) : source(leapSource) {}
    LxPeUtcTime(const LxPeTimePoint& timeline, const LxPeLeapSecSource* leapSource)
        : point(timeline), source(leapSource) {}

    static LxPeUtcTime FromGpsTime(const LxPeGpsTime& gps, const LxPeLeapSecSource* leapSource);
    static LxPeUtcTime FromDateTime(const LxPeDateTime& date, const LxPeLeapSecSource* leapSource);
    static LxPeUtcTime FromGlnsDateTime(const LxPeGlnsDateTime& date,
                                        const LxPeLeapSecSource* leapSource);
    void AssignGlnsDateTime(const LxPeGlnsDateTime& date);

    LxPeUtcTime operator+(const LxPeTimePoint& duration) const {
        return LxPeUtcTime(point + duration, source);
    }
    LxPeUtcTime operator-(const LxPeTimePoint& duration) const {
        return LxPeUtcTime(point - duration, source);
    }
    LxPeUtcTime& operator+=(const LxPeTimePoint& duration) {
        point += duration;
        return *this;
    }
    LxPeUtcTime& operator-=(const LxPeTimePoint& duration) {
        point -= duration;
        return *this;
    }
    LxPeTimePoint operator-(const LxPeUtcTime& other) const { return point - other.point; }
    bool operator!=(const LxPeUtcTime& other) const { return point != other.point; }
    bool operator<(const LxPeUtcTime& other) const { return point < other.point; }
    bool operator<=(const LxPeUtcTime& other) const { return point <= other.point; }

    // b, b + c or b - c, whichever lies nearest to a.
    static LxPeUtcTime Nearest(const LxPeUtcTime& a, const LxPeUtcTime& b,
                               const LxPeTimePoint& c);
    static LxPeUtcTime NearestGlns(const LxPeUtcTime& a, const LxPeGlnsDateTime& b,
                                   const LxPeTimePoint& c);
    static LxPeTimePoint DiffGlns(const LxPeUtcTime& a, const LxPeGlnsDateTime& b);

    LxPeTimePoint point;
    const LxPeLeapSecSource* source = nullptr;
};

// The time manager's GPS result.
struct LxPeGpsTimeMs {
    uint16_t week = 0;
    uint32_t msOfWeek = 0;
    uint16_t usOfMs = 0;
    uint16_t nsOfUs = 0;
    uint32_t uncUs = 0xFFFFFFFF;
};

// The time manager's GLONASS result (Moscow day).
struct LxPeGlnsTimeMs {
    uint16_t N4 = 0;
    uint16_t Nt = 0;
    uint32_t msOfDay = 0;
    uint16_t usOfMs = 0;
    uint16_t nsOfUs = 0;
    uint32_t uncUs = 0xFFFFFFFF;
};

// GPS time with a week that may be truncated to a power-of-two modulus.
struct LxPeGpsWeekMs {
    uint32_t msOfWeek = 0;
    uint32_t week = 0;
    uint32_t weekModulus = 65536;
};

struct LxPeUtcDate {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
    uint16_t microsecond = 0;
    uint32_t uncUs = 0;
};

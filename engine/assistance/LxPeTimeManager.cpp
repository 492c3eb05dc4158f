/*
 * Converts between the receiver's local millisecond count (LMS), GPS time, GLONASS time and UTC.
 * Nearly all conversions start from one reference in record_, where refLms is paired with a GPS
 * week and millisecond, a GLONASS day and millisecond, or both, each with its own valid flag and
 * sharing one uncertainty in microseconds. The plain conversions step from that reference in whole
 * milliseconds; the corrected ones also subtract the measured clock error dtMs_ and the oscillator
 * drift since dtLms_. Changes to record_ are bracketed by BeginUpdate and EndUpdate, and the
 * reference leaves through the log record or through the measurement engine's save call.
 */
#include "engine/assistance/LxPeTimeManager.h"

#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeOscMgr.h"

namespace {

constexpr const char* kModule = "lxpe_timemgr";
constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kDayMs = 86400000;
// Days from 1970-01-01 of a Gregorian date, before it negative.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the last months of the year before, so a leap day falls at the
    // very end of the counted year and needs no special case.
    y -= m <= 2 ? 1 : 0;
    // Subtracting 399 first turns the truncating division into a floor for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before each month: 0 for March, 31
    // for April, 61 for May.
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146097 days; 719468 is the day count of 1970-01-01 on this scale, so
    // that date returns 0.
    return era * 146097 + dayOfEra - 719468;
}

// Days before each month in a common year; GpsToUtcDate adds the leap day from March on.
constexpr uint16_t kCumulativeDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

LxPeTimeManager::LxPeTimeManager() {
    Reset();
}

// Marks the time unknown by clearing the valid flags and setting the uncertainty to kNoTime, which
// is what the conversions test. The reference milliseconds and refLms keep their old values and
// mean nothing until a flag is set again.
void LxPeTimeManager::Reset() {
    lxpe_Log(14, "<LxPeTimeManager><Reset>\n");
    record_.gpsValid = 0;
    record_.glnsValid = 0;
    record_.utcOffsetValid = 0;
    record_.uncUs = kNoTime;
    record_.refWeek = 65535;
    record_.N4 = 65535;
    record_.Nt = 65535;
    // A valid GPS-GLONASS offset survives the reset, and its flag stays set.
    if (record_.tauGpsValid == 0) {
        record_.tauGpsS = 0.0;
    }
    unitId_ = 0;
    utcOffsetPriority_ = 0;
    glnsFromSatellite_ = 0;
    dtMs_ = 0.0;
    dtUncUs_ = kUnknownDtUncUs;
    dtLms_ = kNoTime;
    dtSource_ = 1;
    precisePending_ = 0;
    rtcValid_ = 0;
    timeSources_.Clear();
    rtcErrorMs_ = 0;
    snapshotTaken_ = 0;
    snapshotSleepS_ = 0;
    snapshotLms_ = 0;
    snapshotWeek_ = 0;
    snapshotMs_ = 0;
    snapshotUncUs_ = 0;
    snapshotDtMs_ = 0.0;
    snapshotDtUncUs_ = 0.0;
    quarterStartLms_ = kNoTime;
    blackoutStartLms_ = kNoTime;
    blackoutEndLms_ = kNoTime;
    inBlackout_ = 0;
    nextBlackoutLms_ = kNoTime;
    epochFlag_ = 0;
    firstSatTimeLms_ = 0;
    firstGlnsInitLms_ = 0;
    firstNav_ = FirstNavData();
    for (LxSet96& set : bookkeeping_.sets) {
        set.Clear();
    }
    for (uint32_t& word : bookkeeping_.words) {
        word = 0;
    }
    if (glnsTimeMgr_ != nullptr) {
        glnsTimeMgr_->Reset();
    }
    sourceKind_ = kKindNone;
}

// The reset comes first, so the save carries unit id 0 together with the invalid mark.
void LxPeTimeManager::ResetAndInvalidate() {
    Reset();
    SaveTimeToMe(1);
}

// Updates may nest: only the outermost one takes the snapshot, so EndUpdate compares against the
// state before the whole group of changes.
void LxPeTimeManager::BeginUpdate() {
    if (updateNesting_++ == 0) {
        snapshotRecord_ = record_;
    }
}

// Writes the record once, when the outermost update closes and only if record_ really changed. An
// end without a begin asserts and returns, which keeps the counter from wrapping below zero.
void LxPeTimeManager::EndUpdate() {
    if (updateNesting_ == 0) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    if (--updateNesting_ == 0 && record_ != snapshotRecord_) {
        record_.ToSlog(nullptr, 0);
    }
}


// Returns the uncertainty in microseconds, or kNoTime if no time is known. In that case the output
// still gets a placeholder in week 1669, e.g. LMS 4321 gives ms 19000, so callers must check the
// result before using the time.
uint32_t LxPeTimeManager::LmsToGps(uint32_t lms, LxPeGpsTimeMs* out) const {
    LxPeGpsTimeMs t;
    t.uncUs = record_.uncUs;
    if (record_.uncUs == kNoTime || (record_.gpsValid == 0 && record_.glnsValid == 0)) {
        t.week = 1669;
        t.msOfWeek = (lms / 1000) * 1000 + 15000;
        t.uncUs = kNoTime;
        if (out != nullptr) {
            *out = t;
        }
        return kNoTime;
    }
    // With GLONASS time alone the GPS reference fields hold nothing usable, so the way leads
    // through GLONASS time and the leap seconds.
    if (record_.gpsValid == 0) {
        LxPeGlnsTimeMs g;
        LmsToGlns(lms, &g);
        GlnsToGps(g.N4, g.Nt, g.msOfDay, &t.week, &t.msOfWeek);
        t.uncUs = g.uncUs;
        if (out != nullptr) {
            *out = t;
        }
        return t.uncUs;
    }
    int64_t refMs = record_.refMsOfWeek;
    int64_t week = record_.refWeek;
    int64_t ms = 0;
    if (lms > kLmsUsableEnd) {
        // Counts past the usable end are read as a signed distance, so a value that wrapped below
        // zero lies shortly before the reference: with refLms 1000, 4294967290 gives -1006.
        auto d = static_cast<int32_t>(lms - record_.refLms);
        int64_t x = 0;
        if (d >= 0) {
            x = d + refMs;
        } else {
            int64_t q = d / kWeekMs;
            // Borrows one week in advance to keep x positive, and the division below hands it back
            // if it was not needed. With d = -1006 and refMs = 5000, x is 604803994, which ends at
            // ms 3994 in the unchanged week.
            x = d - kWeekMs * q + kWeekMs + refMs;
            week += q - 1;
        }
        ms = x % kWeekMs;
        week += x / kWeekMs;
    } else if (lms >= record_.refLms) {
        int64_t d = lms - record_.refLms;
        int64_t x = d % kWeekMs + refMs;
        ms = x % kWeekMs;
        week += d / kWeekMs + x / kWeekMs;
    } else {
        int64_t b = record_.refLms - lms;
        int64_t w = b / kWeekMs;
        b %= kWeekMs;
        // A backward step of exactly the reference ms lands on ms 0 of the
        // same week, not on ms 604800000 of the week before.
        if (b <= refMs) {
            ms = refMs - b;
        } else {
            ms = refMs + kWeekMs - b;
            w += 1;
        }
        week -= w;
    }
    t.week = static_cast<uint16_t>(week);
    t.msOfWeek = static_cast<uint32_t>(ms);
    if (out != nullptr) {
        *out = t;
    }
    return t.uncUs;
}

// Works like LmsToGps but on days of 86400000 ms, and only from a valid GLONASS reference; there
// is no detour through GPS time. On failure the output holds a default time with uncertainty
// kNoTime.
uint32_t LxPeTimeManager::LmsToGlns(uint32_t lms, LxPeGlnsTimeMs* out) const {
    LxPeGlnsTimeMs g;
    g.uncUs = record_.uncUs;
    if (record_.uncUs == kNoTime || record_.glnsValid == 0) {
        g.uncUs = kNoTime;
        if (out != nullptr) {
            *out = g;
        }
        return kNoTime;
    }
    int64_t refMs = record_.glnsMsOfDay;
    int64_t nt = record_.Nt;
    int64_t n4 = record_.N4;
    int64_t ms = 0;
    int64_t d = 0;
    if (lms > kLmsUsableEnd) {
        d = static_cast<int32_t>(lms - record_.refLms);
    } else if (lms >= record_.refLms) {
        d = static_cast<int64_t>(lms - record_.refLms);
    } else {
        d = -static_cast<int64_t>(record_.refLms - lms);
    }
    if (d >= 0) {
        int64_t x = d % kDayMs + refMs;
        ms = x % kDayMs;
        nt += d / kDayMs + x / kDayMs;
    } else {
        int64_t b = -d;
        int64_t days = b / kDayMs;
        b %= kDayMs;
        if (b <= refMs) {
            ms = refMs - b;
        } else {
            ms = refMs + kDayMs - b;
            days += 1;
        }
        nt -= days;
    }
    // Any distance from the reference lands on a day 1-1461 of its own
    // four-year period.
    while (nt > 1461) {
        nt -= 1461;
        n4 += 1;
    }
    while (nt < 1) {
        nt += 1461;
        n4 -= 1;
    }
    g.N4 = static_cast<uint16_t>(n4);
    g.Nt = static_cast<uint16_t>(nt);
    g.msOfDay = static_cast<uint32_t>(ms);
    if (out != nullptr) {
        *out = g;
    }
    return g.uncUs;
}

void LxPeTimeManager::GlnsToGps(uint16_t N4, uint16_t Nt, uint32_t msOfDay, uint16_t* week,
                                uint32_t* msOfWeek) const {
    LxPeGlnsDateTime d = LxPeGlnsDateTime::FromPeriod(N4, Nt, msOfDay / 1000);
    LxPeUtcTime u = LxPeUtcTime::FromGlnsDateTime(d, &leapSource_);
    LxPeGpsTime g = LxPeGpsTime::FromUtcTime(u);
    int64_t w = g.weeks;
    // Only whole seconds pass through the date classes, so the milliseconds are added back here.
    int64_t ms = msOfDay % 1000 + 1000LL * g.seconds;
    if (ms > kWeekMs - 1) {
        ms -= kWeekMs;
        w += 1;
    }
    if (week != nullptr) {
        *week = static_cast<uint16_t>(w);
    }
    if (msOfWeek != nullptr) {
        *msOfWeek = static_cast<uint32_t>(ms);
    }
}

// Refines LmsToGps to nanosecond fields. If the correction does not apply, the output is the plain
// millisecond time, uncS its uncertainty, and dtMs is left untouched.
uint32_t LxPeTimeManager::LmsToCorrectedGps(double lms, LxPeGpsTimeMs* out, double* dtMs,
                                            double* uncS) const {
    if (out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return kNoTime;
    }
    auto i = static_cast<uint32_t>(std::trunc(lms));
    LxPeGpsTimeMs t;
    LmsToGps(i, &t);
    double s = t.uncUs * 1e-6;
    // The correction is used only where it improves the result: its uncertainty must be under half
    // a second and below that of the plain time.
    if (record_.gpsValid != 0 && t.uncUs <= 999999999u && dtUncUs_ < 500000.0 &&
        t.uncUs > dtUncUs_) {
        double dl = lms - static_cast<double>(dtLms_);
        double f = 0.0;
        double sf = 0.0;
        // Without an oscillator manager the drift and its uncertainty count as zero.
        if (oscMgr_ != nullptr) {
            oscMgr_->GetOscOff(&f, &sf);
        }
        // Adds the LMS fraction cut off above, then removes the clock error and the drift since it
        // was measured. With LMS 10000.25 at ms 5000, dtMs_ 0.1, dl 2000.25 and f 1e-6, x is
        // 5000.14799975, stored as 5000 ms, 147 us and 999 ns.
        double x = (lms - i) + (t.msOfWeek + t.usOfMs * 0.001 + t.nsOfUs * 1e-6) - dtMs_ - dl * f;
        int32_t week = t.week;
        if (x >= static_cast<double>(kWeekMs)) {
            week += 1;
            x -= static_cast<double>(kWeekMs);
        } else if (x < 0.0) {
            week -= 1;
            x += static_cast<double>(kWeekMs);
        }
        double whole = std::trunc(x);
        t.week = static_cast<uint16_t>(week);
        t.msOfWeek = static_cast<uint32_t>(whole);
        double us = (x - whole) * 1000.0;
        t.usOfMs = static_cast<uint16_t>(std::trunc(us));
        t.nsOfUs = static_cast<uint16_t>(std::trunc((us - t.usOfMs) * 1000.0));
        // The uncertainty grows with the distance from dtLms_ in either direction and is rounded
        // up so that it is not understated. With 2.0 us, dl 10000 ms and sf 1e-8 it is 2.15,
        // stored as 3.
        t.uncUs = static_cast<uint32_t>(std::ceil(dtUncUs_ + std::fabs(dl) * 1000.0 * (sf + 5e-9)));
        s = t.uncUs * 1e-6;
        if (dtMs != nullptr) {
            *dtMs = dtMs_;
        }
        lxpe_Log(175, "LmsToCorrectedGps LMS %lu %.9f (s) %.9f (muSec) %.9f (muSec)\n", i, s,
                 dtUncUs_, std::fabs(dl) * sf);
    }
    *out = t;
    if (uncS != nullptr) {
        *uncS = s;
    }
    return t.uncUs;
}

// Same correction as LmsToCorrectedGps, folded at the day instead of the week. Without GLONASS
// time uncS gets 4294967295.0.
uint32_t LxPeTimeManager::LmsToCorrectedGlns(double lms, LxPeGlnsTimeMs* out, double* dtMs,
                                             double* uncS) const {
    if (out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return kNoTime;
    }
    auto i = static_cast<uint32_t>(std::trunc(lms));
    LxPeGlnsTimeMs g;
    g.Nt = 1;
    LmsToGlns(i, &g);
    double s = record_.glnsValid != 0 ? g.uncUs * 1e-6 : 4294967295.0;
    if (record_.glnsValid != 0 && g.uncUs <= 999999999u && dtUncUs_ < 500000.0 &&
        g.uncUs > dtUncUs_) {
        double dl = lms - static_cast<double>(dtLms_);
        double f = 0.0;
        double sf = 0.0;
        if (oscMgr_ != nullptr) {
            oscMgr_->GetOscOff(&f, &sf);
        }
        double x = (lms - i) + (g.msOfDay + g.usOfMs * 0.001 + g.nsOfUs * 1e-6) - dtMs_ - dl * f;
        int32_t nt = g.Nt;
        int32_t n4 = g.N4;
        if (x >= static_cast<double>(kDayMs)) {
            x -= static_cast<double>(kDayMs);
            // Day 1462 becomes day 1 of the next four-year period; the branch below steps back
            // from day 1 to 1461 in the same way.
            if (++nt > 1461) {
                nt -= 1461;
                n4 += 1;
            }
        } else if (x < 0.0) {
            x += static_cast<double>(kDayMs);
            if (--nt < 1) {
                nt = 1461;
                n4 -= 1;
            }
        }
        double whole = std::trunc(x);
        g.N4 = static_cast<uint16_t>(n4);
        g.Nt = static_cast<uint16_t>(nt);
        g.msOfDay = static_cast<uint32_t>(whole);
        double us = (x - whole) * 1000.0;
        g.usOfMs = static_cast<uint16_t>(std::trunc(us));
        g.nsOfUs = static_cast<uint16_t>(std::trunc((us - g.usOfMs) * 1000.0));
        g.uncUs = static_cast<uint32_t>(std::ceil(dtUncUs_ + std::fabs(dl) * 1000.0 * (sf + 5e-9)));
        s = g.uncUs * 1e-6;
        if (dtMs != nullptr) {
            *dtMs = dtMs_;
        }
    }
    *out = g;
    if (uncS != nullptr) {
        *uncS = s;
    }
    return g.uncUs;
}

// Inverse of LmsToGps. If the time is not known, lms is left untouched, so the returned
// uncertainty has to be checked.
uint32_t LxPeTimeManager::GpsToLms(uint32_t* lms, const LxPeGpsWeekMs& gps) const {
    if (!IsTimeKnown()) {
        return record_.uncUs == kNoTime ? kNoTime : record_.uncUs;
    }
    // With only GLONASS time the GPS reference fields are stale: the
    // reference is first expressed in GPS time through GLONASS time.
    int64_t refMs = record_.refMsOfWeek;
    int64_t refWeek = record_.refWeek;
    if (record_.gpsValid == 0) {
        LxPeGpsTimeMs r;
        LmsToGps(record_.refLms, &r);
        refMs = r.msOfWeek;
        refWeek = r.week;
    }
    int64_t dms = static_cast<int64_t>(gps.msOfWeek) - refMs;
    int64_t dw = static_cast<int64_t>(gps.week) - refWeek;
    // Takes the shorter way round the week. From ms 604799000 of week 2200 to ms 1000 of week
    // 2201, dms becomes 2000 and dw becomes 0.
    if (dms > 302400000) {
        dw += 1;
        dms -= kWeekMs;
    } else if (dms < -302399999) {
        dw -= 1;
        dms += kWeekMs;
    }
    int64_t modulus = gps.weekModulus == 0 ? 65536 : gps.weekModulus;
    // Resolves a truncated week to the one nearest the reference; the mask needs a modulus that is
    // a power of two, and 0 stands for full 16-bit weeks. With modulus 1024 and reference week
    // 2200, week 152 gives 0 and week 151 gives 1023, folded to -1.
    int64_t w = dw & (modulus - 1);
    if (w > modulus / 2) {
        w -= modulus;
    }
    if (lms != nullptr) {
        *lms = static_cast<uint32_t>(dms + kWeekMs * w + record_.refLms);
    }
    return record_.uncUs;
}

void LxPeTimeManager::GpsToUtcDate(const LxPeGpsTimeMs& gps, LxPeUtcDate* out) const {
    if (out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    int64_t ms = static_cast<int64_t>(gps.msOfWeek) - utcOffsetMs_;
    int64_t week = gps.week;
    if (ms < 0) {
        ms += kWeekMs;
        // Exactly one full week may stay unfolded, because the date and the clock time are both
        // computed from week and ms together.
        week -= 1;
    } else if (ms > kWeekMs) {
        ms -= kWeekMs;
        week += 1;
    }
    // Days since 1980-01-01, hence the 5 for the GPS epoch on January 6. Each cycle of 1461 days
    // starts with a leap year, which matches the calendar through 2099.
    auto days = static_cast<int64_t>(std::trunc(7.0 * week + ms / 86400000.0)) + 5;
    int64_t cycles = days / 1461;
    int64_t r = days % 1461;
    int64_t y = (r - 1) / 365;
    int64_t year = 1980 + 4 * cycles + y;
    // The first year of a cycle has 366 days: r = 365 is still its day 366, and r = 366 is day 1
    // of the next year.
    int64_t dayOfYear = y < 1 ? r + 1 : (r - 366) % 365 + 1;
    auto seconds = static_cast<int64_t>(std::trunc(604800.0 * week + ms / 1000.0));
    out->year = static_cast<uint16_t>(year);
    out->hour = static_cast<uint16_t>((seconds / 3600) % 24);
    out->minute = static_cast<uint16_t>((seconds / 60) % 60);
    out->second = static_cast<uint16_t>(seconds % 60);
    for (int m = 11; m >= 0; --m) {
        int64_t entry = kCumulativeDays[m] + ((m >= 2 && year % 4 == 0) ? 1 : 0);
        // Searching down from December with a strict comparison keeps the day at 1 or more: day 60
        // of 1980 passes over March (60) and gives February 29.
        if (entry < dayOfYear) {
            out->month = static_cast<uint16_t>(m + 1);
            out->day = static_cast<uint16_t>(dayOfYear - entry);
            break;
        }
    }
    out->millisecond = static_cast<uint16_t>(ms % 1000);
    out->microsecond = gps.usOfMs;
    out->uncUs = gps.uncUs;
}

void LxPeTimeManager::UtcDateToGps(const LxPeUtcDate& date, LxPeGpsTimeMs* out) const {
    if (out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    // A two-digit year belongs to the 2000s, so 24 means 2024; a month outside 1-12 is taken as
    // January.
    int64_t year = date.year < 100 ? date.year + 2000 : date.year;
    int64_t month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    // Days from the GPS epoch, counted for dates before it too: the host
    // hands its time over as milliseconds after 1970-01-01, and a week
    // before the epoch wraps into the week the milliseconds then add up to.
    const int64_t d = DaysFromCivil(year, month, date.day) - DaysFromCivil(1980, 1, 6);
    // The millisecond field is read as signed, so 65535 takes one millisecond off.
    const int64_t totalMs =
        (d * 86400 + 3600LL * date.hour + 60LL * date.minute + date.second) * 1000 +
        static_cast<int16_t>(date.millisecond) + utcOffsetMs_;
    int64_t week = totalMs / kWeekMs;
    int64_t ms = totalMs % kWeekMs;
    if (ms < 0) {
        ms += kWeekMs;
        week -= 1;
    }
    out->week = static_cast<uint16_t>(week);
    out->msOfWeek = static_cast<uint32_t>(ms);
    out->usOfMs = date.microsecond;
    out->nsOfUs = 0;
    out->uncUs = date.uncUs;
}

// With unknown time the date is built from the placeholder of LmsToGps, so check the returned
// uncertainty.
uint32_t LxPeTimeManager::LmsToUtcDate(uint32_t lms, LxPeUtcDate* out) const {
    LxPeGpsTimeMs t;
    uint32_t unc = LmsToGps(lms, &t);
    GpsToUtcDate(t, out);
    return unc;
}

double LxPeTimeManager::GpsMsToGlnsTod(double gpsMs) const {
    double days = std::floor(gpsMs / 86400000.0);
    // GLONASS days run on Moscow time, three hours ahead of UTC. With an offset of 18000 ms and no
    // tau, ms 80000000 of a day gives 90782000, folded to 4382000.
    double tod = 10800000.0 - utcOffsetMs_ + (gpsMs - 86400000.0 * days) - record_.tauGpsS * 1000.0;
    if (tod >= 86400000.0) {
        tod -= 86400000.0;
    }
    return tod;
}

// Gives the signed distance from the reference to the LMS in rounded seconds plus a millisecond
// rest, both unset if the time is unknown.
uint32_t LxPeTimeManager::LmsToGpsSeconds(int32_t* seconds, uint32_t lms,
                                          const LxPeGpsWeekMs& reference,
                                          int32_t* msRemainder) const {
    LxPeGpsTimeMs t;
    uint32_t unc = LmsToGps(lms, &t);
    if (unc == kNoTime) {
        return unc;
    }
    int64_t dms = static_cast<int64_t>(t.msOfWeek) - reference.msOfWeek;
    int64_t dw = static_cast<int64_t>(t.week) - reference.week;
    if (dms > 302400000) {
        dms -= kWeekMs;
        dw += 1;
    } else if (dms < -302400000) {
        dms += kWeekMs;
        dw -= 1;
    }
    int64_t modulus = reference.weekModulus == 0 ? 65536 : reference.weekModulus;
    int64_t w = dw & (modulus - 1);
    if (w > modulus / 2) {
        w -= modulus;
    }
    // Rounds halves away from zero: 1500 ms gives 2 s with rest -500, and -1500 ms gives -2 s with
    // rest 500.
    int64_t s = dms >= 0 ? (dms + 500) / 1000 : (dms - 500) / 1000;
    if (seconds != nullptr) {
        *seconds = static_cast<int32_t>(s + 604800 * w);
    }
    if (msRemainder != nullptr) {
        *msRemainder = static_cast<int32_t>(dms - 1000 * s);
    }
    return unc;
}

// Steps back within the week modulus, which must be a power of two or 0. Taking 700000 s from week
// 10, ms 5000000 leaves week 8, ms 514600000.
void LxPeTimeManager::SubtractSeconds(uint32_t seconds, LxPeGpsWeekMs* time) {
    if (time == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    int64_t w = seconds / 604800;
    int64_t ms = static_cast<int64_t>(time->msOfWeek) - static_cast<int64_t>(seconds % 604800) * 1000;
    if (ms < 0) {
        ms += kWeekMs;
        w += 1;
    } else if (ms > kWeekMs - 1) {
        ms -= kWeekMs;
        w -= 1;
    }
    int64_t modulus = time->weekModulus == 0 ? 65536 : time->weekModulus;
    time->msOfWeek = static_cast<uint32_t>(ms);
    time->week = static_cast<uint32_t>((static_cast<int64_t>(time->week) - w) & (modulus - 1));
}

// Signed a - b by the shorter way round the week: 1000 against 604799000 gives 2000.
int32_t LxPeTimeManager::MsOfWeekDiff(int32_t a, int32_t b) {
    int64_t d = static_cast<int64_t>(a) - b;
    if (d > 302400000) {
        d -= kWeekMs;
    } else if (d < -302400000) {
        d += kWeekMs;
    }
    return static_cast<int32_t>(d);
}

LxPeTimePoint LxPeTimeManager::MsToGpsTime(uint32_t ms, int32_t* remainderMs) {
    // Adding 499 keeps the rest within -499 to 500: 1500 ms gives 1 s and 500, 1501 ms gives 2 s
    // and -499. The 64-bit sum cannot overflow near the top of the count.
    uint32_t s = static_cast<uint32_t>((static_cast<uint64_t>(ms) + 499) / 1000);
    if (remainderMs != nullptr) {
        *remainderMs = static_cast<int32_t>(static_cast<int64_t>(ms) - 1000LL * s);
    }
    return LxPeTimePoint(s);
}

namespace {

// Moves one second at most, which is enough because both callers combine fractions that stay
// within one second of the range -499 to 500.
void FoldRemainder(LxPeUtcTime& time, int32_t& remainder) {
    if (remainder > 500) {
        remainder -= 1000;
        time += LxPeTimePoint(1);
    } else if (remainder < -499) {
        remainder += 1000;
        time -= LxPeTimePoint(1);
    }
}

}  // namespace

// Finds the UTC at which the LMS was zero by taking refLms off the reference, GPS first, else
// GLONASS. With seconds 10, rest 200 and refLms 3700 it removes 4 s and adds 300 ms, giving 6 s
// and 500 ms. Without a reference known is false and the time is meaningless.
void LxPeTimeManager::UtcAtLmsZero(LxPeUtcTime* out, bool* known, int32_t* remainderMs) const {
    LxPeUtcTime u(&leapSource_);
    int32_t rest = 0;
    bool isKnown = true;
    if (record_.gpsValid != 0) {
        u = LxPeUtcTime::FromGpsTime(LxPeGpsTime(record_.refWeek, record_.refMsOfWeek / 1000),
                                     &leapSource_);
        rest = static_cast<int32_t>(record_.refMsOfWeek % 1000);
    } else if (record_.glnsValid != 0) {
        u = LxPeUtcTime::FromGlnsDateTime(
            LxPeGlnsDateTime::FromPeriod(record_.N4, record_.Nt, record_.glnsMsOfDay / 1000),
            &leapSource_);
        rest = static_cast<int32_t>(record_.glnsMsOfDay % 1000);
    } else {
        isKnown = false;
    }
    int32_t r = 0;
    u -= MsToGpsTime(record_.refLms, &r);
    rest -= r;
    FoldRemainder(u, rest);
    if (out != nullptr) {
        *out = u;
    }
    if (known != nullptr) {
        *known = isKnown;
    }
    if (remainderMs != nullptr) {
        *remainderMs = rest;
    }
}

void LxPeTimeManager::UtcAtCurrentLms(LxPeUtcTime* out, bool* known, int32_t* remainderMs) const {
    LxPeUtcTime u(&leapSource_);
    int32_t rest = 0;
    bool isKnown = false;
    UtcAtLmsZero(&u, &isKnown, &rest);
    int32_t r = 0;
    u += MsToGpsTime(currentLms_, &r);
    rest += r;
    FoldRemainder(u, rest);
    if (out != nullptr) {
        *out = u;
    }
    if (known != nullptr) {
        *known = isKnown;
    }
    if (remainderMs != nullptr) {
        *remainderMs = rest;
    }
}

// Uses the GLONASS reference alone and does not test its valid flag, so the caller must know that
// it is set.
void LxPeTimeManager::UtcOfLms(LxPeUtcTime* out, uint32_t lms, int32_t* remainderMs,
                               uint32_t* uncMs) const {
    // The reference's millisecond fraction goes into the remainder below,
    // so the base holds its whole seconds: the result plus the remainder is
    // the time of the LMS, where a base with the fraction would count it
    // twice and put the time up to a second off.
    LxPeUtcTime base = LxPeUtcTime::FromGlnsDateTime(
        LxPeGlnsDateTime::FromPeriod(record_.N4, record_.Nt, record_.glnsMsOfDay / 1000),
        &leapSource_);
    int64_t diff = 0;
    if (lms > kLmsUsableEnd) {
        diff = static_cast<int32_t>(lms - record_.refLms);
    } else if (lms >= record_.refLms) {
        diff = static_cast<int64_t>(lms - record_.refLms);
    } else {
        diff = -static_cast<int64_t>(record_.refLms - lms);
    }
    // Rounds down so that r lies in 0 to 999 before the reference too: -1500 ms gives -2 s and r =
    // 500.
    int64_t s = diff >= 0 ? diff / 1000 : -((-diff + 999) / 1000);
    int64_t r = diff - 1000 * s;
    int64_t rest = record_.glnsMsOfDay % 1000 + r;
    // Two fractions can add up to 1998 ms, which takes two steps to reach -2.
    for (int i = 0; i < 2 && rest > 500; ++i) {
        rest -= 1000;
        s += 1;
    }
    if (out != nullptr) {
        *out = base + LxPeTimePoint(static_cast<int32_t>(s / 604800),
                                    static_cast<double>(s % 604800));
    }
    if (remainderMs != nullptr) {
        *remainderMs = static_cast<int32_t>(rest);
    }
    if (uncMs != nullptr) {
        *uncMs = static_cast<uint32_t>((static_cast<uint64_t>(record_.uncUs) + 500) / 1000);
    }
}

uint32_t LxPeTimeManager::GetTimeTagError(double* dtMs, double* uncUs) const {
    if (dtMs != nullptr) {
        *dtMs = dtMs_;
    }
    if (uncUs != nullptr) {
        *uncUs = dtUncUs_;
    }
    return dtSource_;
}

// Writes the record whether or not it changed, unlike EndUpdate.
int LxPeTimeManager::WriteTimeRecord(LxSlogSink* destination) {
    lxpe_Log(14, "Write NVRAM Time([%u %lu],%lu) (%lu, %u) (%s,%s)\n", record_.refWeek,
             record_.refMsOfWeek, record_.uncUs, record_.rtcLow, record_.rtcHigh,
             record_.gpsValid != 0 ? "T" : "F", record_.glnsValid != 0 ? "T" : "F");
    return record_.ToSlog(destination, 0);
}

// Leaves the GPS reference and the shared uncertainty alone, so GPS conversions carry on.
void LxPeTimeManager::ClearGlnsTime() {
    LxPeTimeUpdateScope scope(*this);
    record_.glnsValid = 0;
    record_.utcOffsetValid = 0;
}

// Setting the valid flag is also what makes the value outlast Reset.
void LxPeTimeManager::SetTauGps(double tauGpsS) {
    LxPeTimeUpdateScope scope(*this);
    record_.tauGpsS = tauGpsS;
    record_.tauGpsValid = 1;
}

void LxPeTimeManager::SetUnitId(uint32_t unitId) {
    LxPeTimeUpdateScope scope(*this);
    unitId_ = unitId;
}

void LxPeTimeManager::SetRtcErrorMs(int32_t errorMs) {
    LxPeTimeUpdateScope scope(*this);
    rtcErrorMs_ = errorMs;
}

void LxPeTimeManager::SetEpochFlag() {
    LxPeTimeUpdateScope scope(*this);
    epochFlag_ = 1;
}

void LxPeTimeManager::SaveTimeToMe(uint8_t invalid) {
    if (measEng_ == nullptr) {
        return;
    }
    // The unit id shares the high word with rtcHigh, which must fit in the lower 16 bits or it
    // would alter the id.
    const uint32_t rtc[2] = {record_.rtcLow, record_.rtcHigh + (unitId_ << 16)};
    measEng_->SaveNvRamAndRtc(record_.refLms, rtc, invalid);
}

// The unit id is stored even if nothing is saved. An unknown time is skipped unless the write is
// forced or a reset is pending.
void LxPeTimeManager::OnNvWrite(uint32_t unitId, uint8_t force) {
    unitId_ = unitId;
    bool known = IsTimeKnown();
    if (!known && force == 0 && needReset_ == 0) {
        return;
    }
    uint8_t flag = 0;
    if (!known && force == 0) {
        flag = 1;
    } else {
        // A forced or known time is still marked invalid if a reset is pending or its uncertainty
        // exceeds 1000 seconds.
        flag = (needReset_ != 0 || record_.uncUs > 1000000000u) ? 1 : 0;
    }
    SaveTimeToMe(flag);
}

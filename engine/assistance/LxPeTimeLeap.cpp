// UTC offset by source priority, the GLONASS blackout around every possible
// leap-second insertion, LMS tracking and recovery after sleep.
#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeLeapSchedule.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"

namespace {

constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kDayMs = 86400000;
// Half of the blackout, which spans 180 s on either side of a quarter start. The 360000 ms used
// below is twice this value and must change with it.
constexpr int32_t kBlackoutHalfS = 180;

bool IsGlnsSv(uint16_t svId) {
    return svId >= 52 && svId <= 65;
}

int64_t WholeSeconds(const LxPeTimePoint& d) {
    // Widened before multiplying, because from 3551 weeks on the product no longer fits 32 signed
    // bits.
    return static_cast<int64_t>(d.weeks) * 604800 + d.seconds;
}

}  // namespace

// Takes an offset if its source ranks at least as high as the current one and the value lies in
// 10001 to 29999 ms. The result is the validity of the offset held, not whether this update was
// accepted: a refused value still returns nonzero when an earlier offset is valid.
uint8_t LxPeTimeManager::updateUtcOffsetMs(int32_t offsetMs, int32_t priority) {
    LxPeTimeUpdateScope scope(*this);
    // An equal value returns before the priority is touched, so a better source that confirms the
    // offset does not raise its rank.
    if (record_.utcOffsetValid != 0 && utcOffsetMs_ == offsetMs) {
        lxpe_Log(15, "UTC Offset updated with current value:%ld ms\n", offsetMs);
        return record_.utcOffsetValid;
    }
    // Recorded ahead of the checks below, so the first attempt counts here even if its value is
    // refused.
    if (firstUtcUpdateDone_ == 0) {
        firstUtcUpdateDone_ = 1;
        firstUtcUpdateLms_ = currentLms_;
        firstUtcUpdateSource_ = static_cast<uint32_t>(priority);
    }
    if (priority >= utcOffsetPriority_ && offsetMs >= 10001 && offsetMs < 30000) {
        utcOffsetMs_ = offsetMs;
        record_.utcOffsetMs = offsetMs;
        // Calendar conversions in this file read the leap seconds from leapSource_, so it must
        // follow the offset: 18000 ms gives 18.
        leapSource_ = LxPeLeapSecSource(offsetMs / 1000);
        // During a blackout the value is stored but neither made valid nor given a rank, so it can
        // still be replaced by any source. Outside it the blackout is planned anew, since its UTC
        // limits depend on the offset just set.
        if (inBlackout_ == 0) {
            utcOffsetPriority_ = priority;
            record_.utcOffsetValid = 1;
            ScheduleBlackout();
        }
        lxpe_Log(14,
                 "--LxPeTimeManager::updateUtcOffsetMs(%lu):UTC Offset updated with new value:%ld "
                 "ms\n",
                 currentLms_, offsetMs);
    } else {
        lxpe_Log(14,
                 "--LxPeTimeManager::updateUtcOffsetMs(%lu):UTC Offset NOT updated due to source.  "
                 "CurSrc:%d  UpdateSrc:%d, OR not in valid range %ld ms\n",
                 currentLms_, utcOffsetPriority_, priority, offsetMs);
    }
    return record_.utcOffsetValid;
}

int LxPeTimeManager::UpdateLeapSecFromHardcodedSchedule() {
    if (record_.utcOffsetValid != 0 && !IsTimeKnown()) {
        return 0;
    }
    // Zero stands for no schedule value. GPS time is preferred, and GLONASS time serves when GPS
    // time is missing.
    int32_t value = 0;
    if (record_.gpsValid != 0) {
        LxPeGpsTimeMs t;
        LmsToGps(currentLms_, &t);
        value = lxpe_LeapOffsetFromGpsTime(t.week, t.msOfWeek);
    } else if (record_.glnsValid != 0) {
        LxPeGlnsTimeMs g;
        LmsToGlns(currentLms_, &g);
        value = lxpe_LeapOffsetFromGlnsTime(g.N4, g.Nt, g.msOfDay);
    }
    if (value == 0) {
        return 0;
    }
    LxPeTimeUpdateScope scope(*this);
    bool wasValid = record_.utcOffsetValid != 0;
    int32_t before = utcOffsetMs_;
    // Priority 1 is the lowest rank used by the sources here, so the schedule gives way to an
    // offset from the others.
    updateUtcOffsetMs(value, 1);
    // Compares the stored value as well, because the return value of updateUtcOffsetMs alone does
    // not prove acceptance.
    bool accepted = record_.utcOffsetValid != 0 && utcOffsetMs_ == value;
    if (accepted && (!wasValid || before != value)) {
        // With the offset known, the missing system time can be derived from the one at hand.
        if (record_.gpsValid == 0) {
            GpsFromGlns();
        } else if (record_.glnsValid == 0) {
            InitGlnsTimeFromGps();
        }
        lxpe_Log(14, "--LxPeTimeManager::UpdateLeapSecFromHardcodedSchedule(%lu):  Set UtcOffset to %ldms\n",
                 currentLms_, value);
    }
    return accepted ? 1 : 0;
}

int LxPeTimeManager::UpdateLeapSecFromGlnsKp() {
    if (!IsTimeKnown() || record_.utcOffsetValid != 0) {
        return 0;
    }
    LxPeTimeUpdateScope scope(*this);
    // The announced step is added in whole seconds to the offset held: 18000 ms with a Kp of 1
    // becomes 19000. The sum is a candidate that still has to pass the range and rank checks.
    auto value = static_cast<int16_t>(utcOffsetMs_ + glnsKp_ * 1000);
    if (updateUtcOffsetMs(value, 2) != 0) {
        lxpe_Log(14, "--LxPeTimeManager::UpdateLeapSecFromGlnsKp(%lu):  Set UtcOffset to %hdms, Kp %d\n",
                 currentLms_, value, glnsKp_);
    }
    return 0;
}

// Returns 1 as soon as the model supplied a nonzero offset, even if the update was refused or only
// stored during a blackout. CheckLmsAndBlackout uses this to decide whether to try Kp.
int LxPeTimeManager::UpdateLeapSecFromUtcModel() {
    if (!IsTimeKnown() || record_.utcOffsetValid != 0 || utcMgr_ == nullptr) {
        return 0;
    }
    LxPeGpsTimeMs c;
    LmsToCorrectedGps(currentLms_, &c);
    int32_t seconds = 0;
    if (!utcMgr_->GetGpsUtcOffset(c, &seconds) || seconds == 0) {
        return 0;
    }
    LxPeTimeUpdateScope scope(*this);
    if (updateUtcOffsetMs(1000 * seconds, 3) != 0) {
        lxpe_Log(14, "--LxPeTimeManager::UpdateLeapSecFromUtcModel(%lu):  Set UtcOffset to %ldms\n",
                 currentLms_, 1000 * seconds);
        if (record_.glnsValid == 0) {
            InitGlnsTimeFromGps();
        }
    }
    return 1;
}

void LxPeTimeManager::UpdateLeapSecFromSigMeas() {
    if (record_.utcOffsetValid != 0 || msmtMgr_ == nullptr) {
        return;
    }
    // Per system: the time of a satellite confirmed by another one of the
    // same system within 0.1 s, or of the only satellite once the LMS is
    // past 60 s.
    struct SystemTime {
        uint16_t count = 0;
        bool found = false;
        double time = 0.0;
    };
    SystemTime gps;
    SystemTime glns;
    uint16_t measured = msmtMgr_->GetMeasuredCount();
    for (uint16_t i = 0; i < measured; ++i) {
        const LxMeSigMeas* m = msmtMgr_->GetMeasuredAt(i);
        if (m == nullptr || (m->statusFlags.GetWord(0) & 0x20u) == 0) {
            continue;
        }
        // Everything outside the GLONASS id range is counted as GPS.
        SystemTime& sys = IsGlnsSv(m->svId) ? glns : gps;
        sys.count += 1;
        // The first confirmed time of a system is kept; later satellites just raise the count.
        if (sys.found) {
            continue;
        }
        for (uint16_t j = 0; j < measured; ++j) {
            const LxMeSigMeas* other = msmtMgr_->GetMeasuredAt(j);
            if (j == i || other == nullptr || (other->statusFlags.GetWord(0) & 0x20u) == 0 ||
                IsGlnsSv(other->svId) != IsGlnsSv(m->svId)) {
                continue;
            }
            if (std::fabs(other->transmitTimeS - m->transmitTimeS) < 0.1) {
                sys.found = true;
                sys.time = m->transmitTimeS;
                break;
            }
        }
        // An unconfirmed time is kept provisionally. It is used below when it came from the
        // system's sole satellite.
        if (!sys.found) {
            sys.time = m->transmitTimeS;
        }
    }
    bool haveGps = gps.found || (gps.count == 1 && currentLms_ != kNoTime && currentLms_ > 60000);
    bool haveGlns =
        glns.found || (glns.count == 1 && currentLms_ != kNoTime && currentLms_ > 60000);
    if (!haveGps || !haveGlns) {
        return;
    }
    LxPeTimeUpdateScope scope(*this);
    double tg = gps.time;
    // Brings GPS time to a time of day, adds the 3 h by which GLONASS time leads UTC, and
    // subtracts GLONASS time. With GPS at 180018.07 s the time of day is 7218.07, plus 10800 is
    // 18018.07; less 18000.05 this rounds to 18, so 18000 ms. Rounding absorbs the different
    // signal travel times.
    double value = std::round(tg - std::floor(tg / 86400.0) * 86400.0 + 10800.0 - glns.time) * 1000.0;
    // GLONASS may already be in its next day. GPS at 80018 s and GLONASS at 4400 s give 86418 s,
    // which becomes 18 s after removing one day.
    if (value > 86400000.0) {
        value -= 86400000.0;
    }
    if (updateUtcOffsetMs(static_cast<int32_t>(value), 5) == 0) {
        return;
    }
    lxpe_Log(143, "Set timemgr UtcOffset %ldms in UpdateLeapSecFromSigMeas\n", utcOffsetMs_);
    if (inBlackout_ != 0) {
        record_.utcOffsetValid = 0;
        record_.glnsValid = 0;
    } else if (record_.gpsValid != 0 && record_.glnsValid == 0) {
        InitGlnsTimeFromGps();
    } else if (record_.glnsValid != 0 && record_.gpsValid == 0) {
        GpsFromGlns();
    }
}

void LxPeTimeManager::SetGlnsTimeParams(uint8_t N4, uint16_t Nt, int32_t tauC, int32_t tauGps,
                                        uint8_t kpValid, int8_t kp) {
    // Without a GLONASS time manager the parameters are dropped.
    if (glnsTimeMgr_ != nullptr) {
        glnsTimeMgr_->SetTimeParams(N4, Nt, tauC, tauGps, kpValid, kp);
    }
}

void LxPeTimeManager::SetCurrentAsicLms(uint32_t lms) {
    lxpe_Log(127, "--LxPeTimeManager::SetCurrentAsicLms(%lu)\n", lms);
    // Must come first, as both steps below work on currentLms_. The blackout check precedes the
    // measurements so that inBlackout_ is up to date when they offer an offset.
    currentLms_ = lms;
    CheckLmsAndBlackout();
    // Each epoch, until GPS - UTC is known: GPS and GLONASS satellites
    // measured together tell it.
    UpdateLeapSecFromSigMeas();
}

void LxPeTimeManager::ScheduleBlackout() {
    // The limits are counted from the present time, so nothing can be planned before it is known.
    if (IsTimeKnown()) {
        setGlnsBlackoutPeriod();
    }
}

// Gives the first quarter start strictly after the given time: 1 April at 00:00 yields 1 July.
// Times before 1 April 2012 yield that date, which is the earliest result.
LxPeUtcTime LxPeTimeManager::NextQuarterStart(const LxPeUtcTime& time) const {
    LxPeUtcTime first = LxPeUtcTime::FromDateTime(LxPeDateTime(2012, 4, 1, 0, 0, 0.0), &leapSource_);
    if (time < first) {
        return first;
    }
    static constexpr uint8_t kQuarterMonths[4] = {4, 7, 10, 1};
    LxPeDateTime d = LxPeDateTime::FromUtcTime(LxPeUtcTime(time.point, &leapSource_));
    // January to March is quarter 0 and leads to April. Quarter 3 leads to January, which is why
    // the year goes up there.
    int32_t quarter = d.month >= 1 ? (d.month - 1) / 3 : 0;
    int32_t year = d.year + (quarter == 3 ? 1 : 0);
    return LxPeUtcTime::FromDateTime(LxPeDateTime(year, kQuarterMonths[quarter], 1, 0, 0, 0.0),
                                     &leapSource_);
}

LxPeUtcTime LxPeTimeManager::UtcOfGpsTimeMs(const LxPeGpsTimeMs& t) const {
    // Integer division drops the milliseconds, so the quarter calculations run on whole seconds.
    return LxPeUtcTime::FromGpsTime(LxPeGpsTime(t.week, static_cast<double>(t.msOfWeek / 1000)),
                                    &leapSource_);
}

uint32_t LxPeTimeManager::LmsAfter(const LxPeUtcTime& now, const LxPeUtcTime& later) const {
    // The later time must not lie before now, since a negative difference would wrap in the
    // unsigned result.
    return currentLms_ + static_cast<uint32_t>(WholeSeconds(later - now) * 1000);
}

// Compares the present time with the quarter starts around it and sets the blackout limits as LMS
// values. There are four outcomes: already inside before the quarter start, already inside after
// it, still to come in this run, or none in this run.
void LxPeTimeManager::setGlnsBlackoutPeriod() {
    LxPeGpsTimeMs c;
    LmsToCorrectedGps(currentLms_, &c);
    LxPeUtcTime now = UtcOfGpsTimeMs(c);
    LxPeGpsTimeMs e;
    LmsToCorrectedGps(kLmsUsableEnd, &e);
    LxPeUtcTime end = UtcOfGpsTimeMs(e);
    LxPeUtcTime q = NextQuarterStart(now);
    // A quarter start beyond the usable LMS range cannot be expressed, so the earlier value stays.
    if (q < end) {
        quarterStartLms_ = LmsAfter(now, q);
    }
    LxPeTimePoint half(kBlackoutHalfS);
    LxPeUtcTime a = q - half;
    // Looking from 180 s earlier finds a quarter start that has just passed. At 00:01 on 1 July, q
    // is 1 October, but this search starts at 23:58 on 30 June and finds 1 July.
    LxPeUtcTime previous = NextQuarterStart(now - half) - half;
    // Before the quarter start: at 23:58 the blackout has run for 60 s since 23:57, so it ends 300
    // s from now, at 00:03.
    if (a <= now) {
        blackoutStartLms_ = currentLms_;
        blackoutEndLms_ =
            blackoutStartLms_ + 360000u - static_cast<uint32_t>(1000 * WholeSeconds(now - a));
        lxpe_Log(14,
                 "--LxPeTimeManager::setGlnsBlackoutPeriod(%lu):  Blackout starting now because "
                 "started just before the new quarter\n",
                 currentLms_);
        return;
    }
    // The two searches disagree just when a quarter start lies within the last 180 s. At 00:01 the
    // window opened 240 s ago, so 120 s remain.
    if (a != previous) {
        blackoutStartLms_ = currentLms_;
        blackoutEndLms_ = blackoutStartLms_ + 360000u -
                          static_cast<uint32_t>(1000 * WholeSeconds(now - previous));
        lxpe_Log(14,
                 "--LxPeTimeManager::setGlnsBlackoutPeriod(%lu):  Blackout starting now because "
                 "started just into the new quarter\n",
                 currentLms_);
        return;
    }
    if (a < end) {
        blackoutStartLms_ = LmsAfter(now, a);
        lxpe_Log(14,
                 "--LxPeTimeManager::setGlnsBlackoutPeriod(%lu):  End of quarter possible in this "
                 "run.  Blackout start in %lu sec\n",
                 currentLms_, static_cast<uint32_t>(WholeSeconds(a - now)));
        LxPeUtcTime blackoutEnd = a + LxPeTimePoint(2 * kBlackoutHalfS);
        // An end outside the usable range is stored as kNoTime, which CheckLmsAndBlackout treats
        // as a blackout without end.
        blackoutEndLms_ = blackoutEnd < end ? blackoutStartLms_ + 360000u : kNoTime;
        return;
    }
    blackoutStartLms_ = kNoTime;
    blackoutEndLms_ = kNoTime;
}

void LxPeTimeManager::CheckLmsAndBlackout() {
    if (currentLms_ >= kLmsUsableEnd) {
        lxpe_Log(10, "LxPeTimeManager::Error - LMS Rollover has occurred\n");
    } else if (currentLms_ > kLmsWarnStart) {
        lxpe_Log(10, "LxPeTimeManager::Warning - LMS Rollover condition in %ld seconds\n",
                 (kLmsUsableEnd - currentLms_) / 1000);
    }
    if (blackoutStartLms_ != kNoTime && currentLms_ >= blackoutStartLms_ &&
        (blackoutEndLms_ == kNoTime || currentLms_ < blackoutEndLms_)) {
        LxPeTimeUpdateScope scope(*this);
        inBlackout_ = 1;
        // Drops the rank so that any source can supply the offset for the new quarter.
        utcOffsetPriority_ = 0;
        bool nearQuarterStart = quarterStartLms_ != kNoTime && currentLms_ >= quarterStartLms_ &&
                                currentLms_ - quarterStartLms_ <= 1000;
        // The UTC model goes first. Kp is a fallback within the first second after the quarter
        // start, because it is a step added to the old offset rather than a full value.
        if (UpdateLeapSecFromUtcModel() == 0 && nearQuarterStart) {
            UpdateLeapSecFromGlnsKp();
        }
        // Cleared again each epoch: the offset learned stays in utcOffsetMs_, but neither it nor
        // GLONASS time may be used until the blackout ends. It also lets the helpers above run
        // next time, as they return early on a valid offset.
        record_.utcOffsetValid = 0;
        record_.glnsValid = 0;
    }
    if (blackoutEndLms_ == kNoTime || blackoutStartLms_ == kNoTime) {
        return;
    }
    if (currentLms_ >= blackoutEndLms_) {
        LxPeTimeUpdateScope scope(*this);
        // These three come before the model update. With inBlackout_ still set the offset would
        // not become valid, and clearing the limits afterwards would erase the next blackout that
        // the update may plan.
        inBlackout_ = 0;
        blackoutStartLms_ = kNoTime;
        blackoutEndLms_ = kNoTime;
        UpdateLeapSecFromUtcModel();
        lxpe_Log(14,
                 "--LxPeTimeManager::SetCurrentAsicLms(%lu):  Blackout Ended  LeapSec:%lu  "
                 "UtcOffsetSet:%c\n",
                 currentLms_, utcOffsetMs_ / 1000, record_.utcOffsetValid != 0 ? 'Y' : 'N');
        return;
    }
    if (inBlackout_ != 0) {
        lxpe_Log(14,
                 "--LxPeTimeManager::SetCurrentAsicLms(%lu):  In Blackout  TimeLeft:%lu  "
                 "LeapSec:%lu\n",
                 currentLms_, (blackoutEndLms_ - currentLms_) / 1000, utcOffsetMs_ / 1000);
    }
}

double LxPeTimeManager::computeAsicSleepTimeMs(const LxPeTimeRecord& record) {
    if (rtcValid_ == 0) {
        lxpe_Log(14, "RTC not valid\n");
        return 0.0;
    }
    // The chip's high word carries the unit id above the RTC's 16 high bits.
    const uint32_t rtcHigh = rtcHigh_ & 0xFFFFu;
    // Joins the 16 high bits and 32 low bits into one ms difference, which a double holds exactly.
    // From high 5, low 4294967000 to high 6, low 704 the result is 1000 ms.
    double s = (static_cast<double>(rtcLow_) - static_cast<double>(record.rtcLow)) +
               (static_cast<double>(rtcHigh) - static_cast<double>(record.rtcHigh)) * 4294967296.0;
    lxpe_Log(14, "--LxPeTimeManager::computeAsicSleepTimeMs[(%u-%u)*2^32+(%lu-%lu)] = %.1f ms\n",
             rtcHigh, record.rtcHigh, rtcLow_, record.rtcLow, s);
    if (s < 0.0) {
        lxpe_Log(14, "Sleep time negative! Will assume sleep time is 0!\n");
        return 0.0;
    }
    // The configured error is added to the measured time, so the sign has to be checked a second
    // time.
    if (rtcErrorMs_ != 0) {
        s += rtcErrorMs_;
        lxpe_Log(14, "RTC ERROR introduced %ld ms\n", rtcErrorMs_);
        if (s < 0.0) {
            lxpe_Log(14, "RTC ERROR introduced negative sleep time! Assume sleep time is 0!\n");
            return 0.0;
        }
    }
    return s;
}

double LxPeTimeManager::GpsSleepTimeMs(const LxPeTimeRecord& record) const {
    if (record_.gpsValid == 0 || record.gpsValid == 0) {
        return 0.0;
    }
    LxPeGpsTimeMs now;
    LmsToGps(currentLms_, &now);
    // The week difference makes up for the restart of the ms count: from week 2300 at 604799000 ms
    // to week 2301 at 500 ms is 1500 ms.
    double s = (static_cast<double>(now.week) - record.refWeek) * static_cast<double>(kWeekMs) +
               (static_cast<double>(now.msOfWeek) - record.refMsOfWeek);
    lxpe_Log(14, "GPS SleepTime %.1fms\n", s);
    return s < 0.0 ? 0.0 : s;
}

void LxPeTimeManager::RecoverFromSleep(const LxPeTimeRecord& record) {
    // The flag is set on success alone, so a failed recovery can be tried again by a later call.
    if (sleepRecoveryDone_ != 0) {
        return;
    }
    LxPeTimeUpdateScope scope(*this);
    double s = 0.0;
    double u = 0.0;
    if (!IsTimeKnown()) {
        s = computeAsicSleepTimeMs(record);
        if (s > 0.0) {
            // The new RTC reading and its LMS are kept together, so a later sleep can be measured
            // from this point.
            record_.rtcLow = rtcLow_;
            record_.rtcHigh = static_cast<uint16_t>(rtcHigh_);
            rtcStampLms_ = rtcLms_;
        }
        // Uncertainty grows by 100 ppm of the sleep: one hour adds 360000 us. It is held at 1 s or
        // more.
        u = record.uncUs + s * 1000.0 * 0.0001;
        if (u < 1000000.0) {
            u = 1000000.0;
        }
    } else {
        s = GpsSleepTimeMs(record);
        u = record_.uncUs;
    }
    // The stored UTC offset is kept only when no quarter start (a possible
    // insertion) lies within the sleep.
    auto takeStoredOffset = [&](double sleepMs) {
        LxPeUtcTime b(&leapSource_);
        if (record.gpsValid != 0) {
            b = LxPeUtcTime::FromGpsTime(LxPeGpsTime(record.refWeek, record.refMsOfWeek * 0.001),
                                         &leapSource_);
        } else {
            b = LxPeUtcTime::FromGlnsDateTime(
                LxPeGlnsDateTime::FromPeriod(record.N4, record.Nt, record.glnsMsOfDay * 0.001),
                &leapSource_);
        }
        LxPeUtcTime a = b + LxPeTimePoint(0, sleepMs * 0.001);
        // The wake time must fall more than a day before the next quarter start. For a sleep begun
        // on 20 June, waking on 25 June keeps the offset, while waking at noon on 30 June does
        // not.
        if (a < NextQuarterStart(b) - LxPeTimePoint(86400)) {
            updateUtcOffsetMs(record.utcOffsetMs, 4);
            if (record_.gpsValid == 0) {
                GpsFromGlns();
            } else {
                InitGlnsTimeFromGps();
            }
        }
    };
    // Time is restored for a sleep above zero and below one week, with an uncertainty under 600 s.
    bool recovered = s > 0.0 && s < static_cast<double>(kWeekMs) && u > 0.0 && u < 600000000.0;
    if (!recovered) {
        // A sleep too long for restoring time can still keep the offset: ten days within one
        // quarter cannot have passed a leap second.
        if (s > 0.0 && record.utcOffsetValid != 0 &&
            (record.gpsValid != 0 || record.glnsValid != 0) && record_.utcOffsetValid == 0) {
            takeStoredOffset(s);
        }
        record_.lastSleepS = 0;
        const char* prefix = "--LxPeTimeManager::RecoverFromSleep: could not recover due to ";
        if (s == 0.0) {
            lxpe_Log(14, "%ssleep time could not be determined\n", prefix);
        } else if (s < 0.0) {
            lxpe_Log(14, "%ssleep time was negative (%.0f ms)\n", prefix, s);
        } else if (s >= static_cast<double>(kWeekMs)) {
            lxpe_Log(14, "%ssleep time too long (%.2f days)\n", prefix, s / 86400000.0);
        } else if (u <= 0.0) {
            lxpe_Log(14, "%sinvalid time unc (%.1g us)\n", prefix, u);
        } else if (u < 600000000.0) {
            lxpe_Log(14, "%sunknown reason\n", prefix);
        } else {
            lxpe_Log(14, "%stime unc too big (%.1f sec)\n", prefix, u * 1e-6);
        }
        return;
    }
    sleepRecoveryDone_ = 1;
    sleepRecoveryUncS_ = static_cast<uint32_t>(u * 1e-6);
    record_.lastSleepS = static_cast<uint32_t>(s / 1000.0);
    auto sleepMs = static_cast<int64_t>(s);
    if (record.gpsValid != 0) {
        int64_t week = record.refWeek + sleepMs / kWeekMs;
        int64_t ms = record.refMsOfWeek + sleepMs % kWeekMs;
        // Both parts are below one week, so a single carry is enough: 604000000 + 1000000 ms
        // becomes 200000 ms of the next week.
        if (ms >= kWeekMs) {
            ms -= kWeekMs;
            week += 1;
        }
        record_.tauGpsS = record.tauGpsS;
        record_.tauGpsValid = record.tauGpsValid;
        lxpe_Log(14, "--LxPeTimeManager::RecoverFromSleep InitializeWithGpsTime [week:%u towMs:%lu uncUs:%.0f] OK\n",
                 static_cast<uint32_t>(week), static_cast<uint32_t>(ms), u);
        // With an RTC-measured sleep the sum is the time at the RTC reading, hence rtcLms_ and not
        // the current LMS.
        InitializeWithGpsTime(rtcLms_, static_cast<uint16_t>(week), static_cast<uint32_t>(ms),
                              static_cast<uint32_t>(u));
    } else if (record.glnsValid != 0) {
        int64_t nt = record.Nt + sleepMs / kDayMs;
        int64_t ms = record.glnsMsOfDay + sleepMs % kDayMs;
        int64_t n4 = record.N4;
        if (ms >= kDayMs) {
            ms -= kDayMs;
            nt += 1;
        }
        // Days are counted from 1 to 1461 within a four-year period, so day 1462 becomes day 1 of
        // the next N4.
        while (nt > 1461) {
            nt -= 1461;
            n4 += 1;
        }
        record_.tauGpsS = record.tauGpsS;
        record_.tauGpsValid = record.tauGpsValid;
        lxpe_Log(14, "--LxPeTimeManager::RecoverFromSleep InitializeWithGlnsTime [N4:%d Nt:%hu todMs:%lu uncUs:%.0f] OK\n",
                 static_cast<int32_t>(n4), static_cast<uint32_t>(nt), static_cast<uint32_t>(ms), u);
        InitializeWithGlnsTime(rtcLms_, static_cast<uint16_t>(n4), static_cast<uint16_t>(nt),
                               static_cast<uint32_t>(ms), static_cast<uint32_t>(u), record.tauGpsS);
    }
    timeSources_.Add(kSourceStored);
    // Runs after the clock is set, because the stored offset is then used to derive the other
    // system's time.
    if (record_.utcOffsetValid == 0 && record.utcOffsetValid != 0) {
        takeStoredOffset(s);
    }
    // A snapshot needs GPS time, which is at hand directly or through GLONASS time with a valid
    // offset.
    if (snapshotTaken_ == 0 &&
        (record_.gpsValid != 0 || (record_.glnsValid != 0 && record_.utcOffsetValid != 0))) {
        LxPeGpsTimeMs t;
        LmsToGps(currentLms_, &t);
        TakeSnapshot(currentLms_, t.week, t.msOfWeek, t.uncUs, 0.0, 0.0);
    }
    // Dopplers from before the sleep count as valid for less than 300 whole seconds, so 299.9 s
    // still passes.
    bool dopplersValid = record_.lastSleepS < 300;
    if (msmtMgr_ != nullptr) {
        msmtMgr_->SetInitialDopplersValid(dopplersValid);
    }
    lxpe_Log(175, "InitialDopplers: Sleep Time was %lu sec\n", record_.lastSleepS);
    lxpe_Log(175, "InitialDopplers: Setting validitiy to %s\n", dopplersValid ? "TRUE" : "FALSE");
    // Reached without an offset when none was stored or a quarter start was too near; the UTC
    // model is then the last resort.
    if (record_.utcOffsetValid == 0 && IsTimeKnown()) {
        UpdateLeapSecFromUtcModel();
    }
}

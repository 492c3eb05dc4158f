// How the time manager takes, checks and refines its reference.
#include <cmath>
#include <cstdlib>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxUtils.h"

namespace {

// Signed 64-bit, so that sums and differences with the unsigned millisecond fields can go negative
// or pass a week without wrapping.
constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kDayMs = 86400000;

// A converted time's milliseconds with their sub-millisecond part.
template <typename Time>
double MsOf(const Time& t, uint32_t ms) {
    // For example 12 ms, 345 us and 678 ns give 12.345678.
    return ms + t.usOfMs * 0.001 + t.nsOfUs * 1e-6;
}
double MsOf(const LxPeGpsTimeMs& t) {
    return MsOf(t, t.msOfWeek);
}
double MsOf(const LxPeGlnsTimeMs& t) {
    return MsOf(t, t.msOfDay);
}

// The four ranges from here on are disjoint and together cover 1 to 70. An id of 0 or above 70
// belongs to none of them and gets the fallback values in SubframeTimeUnc.
bool IsGpsSv(uint16_t svId) {
    return svId >= 1 && svId <= 32;
}
bool IsSbasSv(uint16_t svId) {
    return svId >= 33 && svId <= 51;
}
bool IsGlnsSv(uint16_t svId) {
    return svId >= 52 && svId <= 65;
}
bool IsQzssSv(uint16_t svId) {
    return svId >= 66 && svId <= 70;
}

}  // namespace

// Gives the week used to resolve truncated week numbers, taken from the manager's own time at the
// current LMS. Without a known time it returns the marker for no reference, so callers need no
// check of their own.
uint32_t LxPeTimeManager::ReferenceWeek() const {
    if (!IsTimeKnown()) {
        return kLxNoReferenceWeek;
    }
    LxPeGpsTimeMs now;
    if (LmsToGps(currentLms_, &now) == kNoTime) {
        return kLxNoReferenceWeek;
    }
    return now.week;
}

void LxPeTimeManager::SetAsstTimeApi(uint32_t msOfWeek, uint16_t week, uint32_t uncMs) {
    // Widened before the multiplication, since uncMs * 1000 can exceed 32 bits. The result is held
    // between 1 s and 0xFFFFFFFE, because 0xFFFFFFFF in the record means no time: 200 ms becomes
    // 1000000 us, and 5000000 ms becomes 4294967294 us.
    uint64_t unc = static_cast<uint64_t>(uncMs) * 1000;
    uint32_t uncUs =
        unc < 1000000 ? 1000000u : (unc > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(unc));
    SetAsstTime(currentLms_, msOfWeek, week, uncUs, kSourceAssist);
}

// The first time given becomes the reference and returns 1. Later ones do not replace it: they are
// ignored if their source has already contributed or if they agree within 100 s, and otherwise
// request a reset. All of these return 0.
int LxPeTimeManager::SetAsstTime(uint32_t lms, uint32_t msOfWeek, uint16_t week, uint32_t uncUs,
                                 uint32_t source) {
    LxPeTimeUpdateScope scope(*this);
    // RRLP and the location-service messages carry the week in 10 bits.
    week = static_cast<uint16_t>(lxtime_FullWeek(week, kLxGpsWeekModulus10, ReferenceWeek()));
    if (!IsTimeKnown()) {
        // UpdateIniInfo does not touch the uncertainty, so it is set here first.
        record_.uncUs = uncUs;
        UpdateIniInfo(lms, msOfWeek, week);
        timeSources_.Add(kSourceAssist);
        lxpe_Log(14,
                 "--LxPeTimeManager::SetAsstTime([%d, %lu]) = [lms=%lu tow=%lu wk=%u "
                 "unc=%lu(us)] OK\n",
                 week, msOfWeek, lms, msOfWeek, week, uncUs);
        SaveTimeToMe(needReset_);
        return 1;
    }
    if (timeSources_.IsNotMember(source) == 0) {
        lxpe_Log(14,
                 "--LxPeTimeManager::SetAsstTime([%d, %ld]) = [lms=%lu tow=%lu wk=%u] IGNORED\n",
                 week, msOfWeek, lms, msOfWeek, week);
        return 0;
    }
    LxPeGpsTimeMs c;
    LmsToGps(currentLms_, &c);
    // Starts one above the limit, so weeks more than one apart count as a gross error without
    // computing the distance. Neighbouring weeks are measured across the boundary: 604799000 ms in
    // week 100 against 1000 ms in week 101 is 1000 + 604800000 - 604799000 = 2000 ms.
    uint32_t error = 100001;
    if (c.week == week) {
        error = msOfWeek > c.msOfWeek ? msOfWeek - c.msOfWeek : c.msOfWeek - msOfWeek;
    } else if (c.week + 1 == week) {
        error = static_cast<uint32_t>(msOfWeek + kWeekMs - c.msOfWeek);
    } else if (week + 1 == c.week) {
        error = static_cast<uint32_t>(c.msOfWeek + kWeekMs - msOfWeek);
    }
    if (error <= 100000) {
        lxpe_Log(14,
                 "--LxPeTimeManager::SetAsstTime([%d, %ld]) = [lms=%lu tow=%lu wk=%u] IGNORED\n",
                 week, msOfWeek, lms, msOfWeek, week);
        return 0;
    }
    lxpe_Log(11,
             "--LxPeTimeManager:: intial time error of %lums detected by comparing with time from "
             "<%s>. PsfDerateFlagSet:%c\n",
             error,
             timeSources_.IsNotMember(kSourceSatellite) == 0 ? "Satellite" : "Fine Time Assist",
             (settingsFlags_ & 0x4000u) != 0 ? 'Y' : 'N');
    lxpe_Log(11, "--LxPeTimeManager::NeedReset Shutting down!\n");
    // Only the request is recorded. The reference in use stays as it was.
    needReset_ = 1;
    return 0;
}

// Takes a GPS reference only while no time is known. Once one is, the call can still fill in the
// GLONASS side, which may have been waiting for the UTC offset.
void LxPeTimeManager::InitializeWithGpsTime(uint32_t lms, uint16_t week, uint32_t msOfWeek,
                                            uint32_t uncUs) {
    LxPeTimeUpdateScope scope(*this);
    if (IsTimeKnown()) {
        if (record_.utcOffsetValid != 0 && record_.glnsValid == 0) {
            InitGlnsTimeFromGps();
        }
        lxpe_Log(14, "--LxPeTimeManager::InitializeWithGpsTime([%lu, %u, %lu %lu]) IGNORED\n", lms,
                 week, msOfWeek, uncUs);
        return;
    }
    currentLms_ = lms;
    record_.uncUs = uncUs;
    UpdateIniInfo(lms, msOfWeek, week);
    lxpe_Log(14, "--LxPeTimeManager::InitializeWithGpsTime([%lu, %u, %lu %lu]) OK\n", lms, week,
             msOfWeek, uncUs);
}

// Shifts the recorded RTC value by the LMS distance from its last stamp, so that it describes the
// instant of the given LMS. The RTC is a 48-bit count split into 32 low and 16 high bits,
// advancing one step per LMS.
void LxPeTimeManager::MoveRtcStampTo(uint32_t lms) {
    auto delta = static_cast<int64_t>(lms) - static_cast<int64_t>(rtcStampLms_);
    int64_t low = static_cast<int64_t>(record_.rtcLow) + delta;
    // One carry or borrow is enough, because the distance between two 32-bit LMS values is below
    // 2^32. For example 0xFFFFFFF0 moved by 32 gives 0x100000010, stored as low 0x10 with the high
    // part raised by one.
    if (low < 0) {
        low += 0x100000000LL;
        record_.rtcHigh = static_cast<uint16_t>(record_.rtcHigh - 1);
    } else if (low > 0xFFFFFFFFLL) {
        low -= 0x100000000LL;
        record_.rtcHigh = static_cast<uint16_t>(record_.rtcHigh + 1);
    }
    record_.rtcLow = static_cast<uint32_t>(low);
    rtcStampLms_ = lms;
}

// Stores a new GPS reference and brings everything that depends on it into step: leap seconds, the
// GLONASS fields, the blackout schedule and the RTC stamp. The caller must already have set the
// uncertainty.
void LxPeTimeManager::UpdateIniInfo(uint32_t lms, uint32_t msOfWeek, uint16_t week) {
    LxPeTimeUpdateScope scope(*this);
    record_.refLms = lms;
    record_.refMsOfWeek = msOfWeek;
    record_.refWeek = week;
    record_.gpsValid = 1;
    // Runs after the week and milliseconds are stored and before the GLONASS step, which needs a
    // valid UTC offset.
    UpdateLeapSecFromHardcodedSchedule();
    if (record_.utcOffsetValid != 0 && record_.glnsValid == 0) {
        InitGlnsTimeFromGps();
    } else {
        // InitGlnsTimeFromGps schedules the blackout itself, so it is done here only when that
        // step is skipped.
        ScheduleBlackout();
    }
    MoveRtcStampTo(lms);
    lxpe_Log(79, "--LxPeTimeManager::UpdateIniInfo(%lu, %lu, %u)[%lu, %u]\n", lms, msOfWeek, week,
             record_.rtcLow, record_.rtcHigh);
}

// Derives the GLONASS day and time from the GPS reference at the same reference LMS. It does
// nothing unless GPS and the UTC offset are valid and GLONASS is not, so an existing GLONASS time
// is not overwritten.
void LxPeTimeManager::InitGlnsTimeFromGps() {
    if (record_.gpsValid == 0 || record_.utcOffsetValid == 0 || record_.glnsValid != 0) {
        return;
    }
    LxPeTimeUpdateScope scope(*this);
    LxPeUtcTime u = LxPeUtcTime::FromGpsTime(
        LxPeGpsTime(record_.refWeek, record_.refMsOfWeek * 0.001), &leapSource_);
    LxPeGlnsDateTime g = LxPeGlnsDateTime::FromUtcTime(u);
    record_.glnsValid = 1;
    record_.Nt = g.day;
    // Integer division groups the years in fours: 2012 to 2015 all give 5.
    record_.N4 = static_cast<uint16_t>((g.year - 1992) / 4);
    // The calendar stops at whole seconds, so the milliseconds come from the GPS time of week.
    // That works because the GPS to UTC offset is a whole number of seconds.
    record_.glnsMsOfDay =
        60000u * g.minute + 3600000u * g.hour + 1000u * g.second + record_.refMsOfWeek % 1000;
    lxpe_Log(167, "LxPeTimeMgr: InitGlnsTimeFromGps(lms:%lu,todMs:%lu,Nt:%hu,N4Y:%ld,UncUs:%lu)\n",
             record_.refLms, record_.glnsMsOfDay, record_.Nt, record_.N4, record_.uncUs);
    ScheduleBlackout();
}

// The reverse of InitGlnsTimeFromGps. UpdateIniInfo does not convert back again, because glnsValid
// is already set, so the GLONASS fields keep the values they were given.
void LxPeTimeManager::GpsFromGlns() {
    if (record_.glnsValid == 0 || record_.utcOffsetValid == 0 || record_.gpsValid != 0) {
        return;
    }
    LxPeTimeUpdateScope scope(*this);
    uint16_t week = 0;
    uint32_t ms = 0;
    GlnsToGps(record_.N4, record_.Nt, record_.glnsMsOfDay, &week, &ms);
    UpdateIniInfo(record_.refLms, ms, week);
}

// Takes a GLONASS reference when neither system has one yet. With GPS time already known it only
// derives the GLONASS fields from that and drops the arguments. GPS time follows as soon as a UTC
// offset is available; until then the reference is GLONASS only.
void LxPeTimeManager::InitializeWithGlnsTime(uint32_t lms, uint16_t N4, uint16_t Nt,
                                             uint32_t msOfDay, uint32_t uncUs, double tauGpsS) {
    LxPeTimeUpdateScope scope(*this);
    if (IsTimeKnown() && record_.gpsValid != 0) {
        if (record_.utcOffsetValid != 0) {
            InitGlnsTimeFromGps();
        }
        return;
    }
    if (record_.glnsValid != 0) {
        return;
    }
    if (firstGlnsInitLms_ == 0) {
        firstGlnsInitLms_ = currentLms_;
    }
    record_.refLms = lms;
    record_.glnsMsOfDay = msOfDay;
    record_.N4 = N4;
    record_.Nt = Nt;
    record_.tauGpsS = tauGpsS;
    record_.uncUs = uncUs;
    lxpe_Log(143, "Set timemgr precisionUs %lu in InitializeWithGlnsTime\n", uncUs);
    record_.glnsValid = 1;
    UpdateLeapSecFromHardcodedSchedule();
    ScheduleBlackout();
    // The built-in schedule is tried first and the UTC model is the fallback. If neither gives an
    // offset, GPS time cannot be derived and UpdateIniInfo is not reached, so the RTC stamp has to
    // be moved here.
    if (record_.utcOffsetValid == 0) {
        UpdateLeapSecFromUtcModel();
        if (record_.utcOffsetValid == 0) {
            MoveRtcStampTo(lms);
            return;
        }
    }
    GpsFromGlns();
}

// Records when the first strings arrived, then feeds strings to the GLONASS time manager until it
// yields a time. That time starts the reference if none exists, or else is checked against it.
void LxPeTimeManager::OnGlnsString(const LxPeGlnsString& string) {
    if (currentLms_ != kNoTime) {
        const uint32_t n = string.StringNumber();
        // Zero means not yet recorded, so only the first string and the first string 4 leave their
        // LMS.
        if (firstNav_.glnsStringLms == 0) {
            firstNav_.glnsStringLms = currentLms_;
            firstNav_.glnsStringNumber = n;
        }
        if (firstNav_.glnsNavLms == 0 && n == 4) {
            firstNav_.glnsNavLms = currentLms_;
        }
    }
    if (glnsFromSatellite_ != 0 || glnsTimeMgr_ == nullptr) {
        return;
    }
    uint32_t number = string.StringNumber();
    if (!((number >= 1 && number <= 5) || number == 14)) {
        return;
    }
    LxPeTimeUpdateScope scope(*this);
    glnsTimeMgr_->OnString(string);
    uint32_t lms = 0;
    uint16_t N4 = 0;
    uint16_t Nt = 0;
    uint32_t msOfDay = 0;
    uint32_t uncUs = kNoTime;
    double tauGps = 0.0;
    if (glnsTimeMgr_->GetGlnsTime(&lms, &N4, &Nt, &msOfDay, &uncUs, &tauGps) == 0) {
        return;
    }
    // Read before the initialization, which can itself make the time known.
    bool wasKnown = IsTimeKnown();
    lxpe_Log(167,
             "TimeMgr: InitializeWithGlnsTime(lms:%lu,N4:%d,Nt:%hu,todMs:%lu,uncUs:%lu,"
             "TauGpsNs:%.3f)\n",
             lms, N4, Nt, msOfDay, uncUs, tauGps * 1e9);
    InitializeWithGlnsTime(lms, N4, Nt, msOfDay, uncUs, tauGps);
    timeSources_.Add(kSourceSatellite);
    // Ends the search: later strings return at the check near the top.
    glnsFromSatellite_ = 1;
    if (!wasKnown) {
        sourceKind_ = kKindGlns;
        return;
    }
    // A reference existed before this string, so the GLONASS time is converted to GPS terms and
    // compared with it. A gross difference can request a reset.
    uint16_t week = 0;
    uint32_t ms = 0;
    GlnsToGps(N4, Nt, msOfDay, &week, &ms);
    CheckTimeAgainstSource(lms, week, ms, uncUs, "Satellite");
}

// Records the first GPS subframes, then looks for satellite time until some source has supplied
// it. Time from GLONASS strings also ends the search, because OnGlnsString adds the same source.
void LxPeTimeManager::OnSubframe(const LxMeSubFrame& subframe) {
    if (currentLms_ != kNoTime && IsGpsSv(subframe.svId)) {
        if (firstNav_.gpsSubframeLms == 0) {
            firstNav_.gpsSubframeLms = currentLms_;
            firstNav_.gpsSubframeId = subframe.subframeId;
        }
        if (firstNav_.gpsNavLms == 0 && subframe.subframeId == 3) {
            firstNav_.gpsNavLms = currentLms_;
        }
    }
    if (timeSources_.IsNotMember(kSourceSatellite) == 0 || msmtMgr_ == nullptr) {
        return;
    }
    const LxMeSigMeas* meas = msmtMgr_->GetCurrMeas(subframe.svId);
    if (meas == nullptr || (meas->statusFlags.GetWord(0) & 0x20u) == 0) {
        return;
    }
    LxPeTimeUpdateScope scope(*this);
    bool wasKnown = IsTimeKnown();
    uint32_t lms = 0;
    uint16_t week = 0;
    uint32_t ms = 0;
    uint32_t uncUs = 0;
    // Succeeds only once two subframe samples agree, so the first usable subframe still returns
    // here.
    if (TimeFromSubframe1(subframe, &lms, &week, &ms, &uncUs) == 0) {
        return;
    }
    LxPeGpsTimeMs t;
    t.week = week;
    t.msOfWeek = ms;
    t.uncUs = uncUs;
    PreciseTimeTransfer(lms, t, 0);
    timeSources_.Add(kSourceSatellite);
    if (!wasKnown) {
        SaveTimeToMe(needReset_);
        if (IsGpsSv(subframe.svId)) {
            sourceKind_ = kKindGps;
        } else if (IsQzssSv(subframe.svId)) {
            sourceKind_ = kKindQzss;
        }
        if (firstSatTimeLms_ == 0) {
            firstSatTimeLms_ = currentLms_;
        }
    }
}

// Accepts only subframe 1 with the required flag bits clear. On success it resolves the 10-bit
// week near the reference week and returns the subframe time in milliseconds; either output
// pointer may be null.
bool LxPeTimeManager::CheckForValidSubframe1(const LxMeSubFrame& subframe, uint16_t* week,
                                             uint32_t* msOfWeek) const {
    uint32_t criterion = 0;
    for (int i = 0; i < 5; ++i) {
        // Combining the words lets one test catch a flag set in any of the five. The strict form
        // rejects on either of the top two bits, the relaxed form on the top bit alone.
        criterion |= subframe.words[i];
    }
    criterion &= relaxedSf1_ != 0 ? 0x80000000u : 0xC0000000u;
    lxpe_Log(175, "LxPeTimeManager::CheckForValidSubframe1 %s criterion [0x%lx]\n",
             relaxedSf1_ != 0 ? "Relaxed" : "Strict", criterion);
    // This word must have both top bits clear even in relaxed mode. The shift by 20 below then
    // leaves exactly the 10 week bits.
    uint32_t third = subframe.words[2];
    if (subframe.subframeId != 1 || criterion != 0 || (third & 0xC0002000u) != 0) {
        return false;
    }
    if (week != nullptr) {
        *week = static_cast<uint16_t>(
            lxtime_ResolveWeek(third >> 20, kLxGpsWeekModulus10, ReferenceWeek()));
    }
    if (msOfWeek != nullptr) {
        *msOfWeek = 1000u * subframe.towS;
    }
    return true;
}

// Gives the offset added to a transmit time to get receive time, and its uncertainty, both in
// milliseconds. Values per constellation are replaced by the satellite's own aid when bit 0x8 of
// its status is set. An unknown id gets offset 0 and 1000 ms of uncertainty.
void LxPeTimeManager::SubframeTimeUnc(uint16_t svId, int32_t* offsetMs, int32_t* uncMs) const {
    int32_t o = 0;
    int32_t u = 1000;
    if (IsGpsSv(svId)) {
        o = 77;
        u = 12;
    } else if (IsGlnsSv(svId)) {
        o = 73;
        u = 12;
    } else if (IsSbasSv(svId)) {
        o = 125;
        u = 12;
    } else if (IsQzssSv(svId)) {
        o = 129;
        u = 21;
    }
    const LxMeSatAid* aid = satAidList_ != nullptr ? satAidList_->Find(svId) : nullptr;
    if (aid != nullptr && (aid->statusFlags.GetWord(0) & 0x8u) != 0) {
        // The aid has the opposite sign and is in seconds: -0.0782 becomes 78 ms. The uncertainty
        // is rounded up so that it is not understated.
        o = static_cast<int32_t>(std::lround(-1000.0 * aid->rxTimeOffsetS));
        u = static_cast<int32_t>(std::ceil(1000.0 * aid->rxTimeOffsetUncS));
    }
    if (u < 2) {
        u = 2;
    }
    *offsetMs = o;
    *uncMs = u;
}

// Builds a receive-time sample from subframe 1 and the satellite's transmit time, and returns 1
// only when it agrees with the stored earlier sample. The outputs are written only in that case.
int LxPeTimeManager::TimeFromSubframe1(const LxMeSubFrame& subframe, uint32_t* lms, uint16_t* week,
                                       uint32_t* msOfWeek, uint32_t* uncUs) {
    uint16_t sfWeek = 0;
    uint32_t sfMs = 0;
    if (msmtMgr_ == nullptr || !CheckForValidSubframe1(subframe, &sfWeek, &sfMs)) {
        return 0;
    }
    const LxMeSigMeas* meas = msmtMgr_->GetCurrMeas(subframe.svId);
    if (meas == nullptr) {
        return 0;
    }
    uint32_t sampleLms = msmtMgr_->GetMsmtLms();
    auto m = static_cast<int64_t>(std::trunc(1000.0 * meas->transmitTimeS));
    int64_t w = sfWeek;
    // The week belongs to the subframe time, while the transmit time may lie across a week
    // boundary. A gap of over half a week shows this: subframe time 0 in week 101 with transmit
    // time 604799000 gives d = -604799000, so the week becomes 100.
    int64_t d = static_cast<int64_t>(subframe.towS) * 1000 - m;
    if (d < -302400000) {
        w -= 1;
    } else if (d > 302400000) {
        w += 1;
    }
    int32_t offset = 0;
    int32_t unc = 0;
    SubframeTimeUnc(subframe.svId, &offset, &unc);
    // The offset can push the sample over the week end: 604799950 + 77 = 604800027 becomes 27 ms
    // of the next week.
    int64_t ms = m + offset;
    if (ms >= kWeekMs) {
        ms -= kWeekMs;
        w += 1;
    } else if (ms < 0) {
        ms += kWeekMs;
        w -= 1;
    }
    uint32_t sampleUnc = 1000u * static_cast<uint32_t>(unc);
    auto sampleWeek = static_cast<uint16_t>(w);
    auto sampleMs = static_cast<uint32_t>(ms);

    // The first sample is only stored, but it is already checked against a known reference, so a
    // gross error can show before a second one arrives.
    if (sf1Stored_ == 0) {
        sf1Stored_ = 1;
        sf1Lms_ = sampleLms;
        sf1Week_ = sampleWeek;
        sf1Ms_ = sampleMs;
        sf1UncUs_ = sampleUnc;
        if (IsTimeKnown()) {
            CheckTimeAgainstSource(sampleLms, sampleWeek, sampleMs, sampleUnc, "Satellite");
        }
        return 0;
    }
    // GPS time elapsed between the samples minus LMS elapsed, in microseconds. The LMS difference
    // is taken in 32 bits, so it stays right when the counter wraps. With 30000 ms of GPS time
    // against 30010 LMS the mismatch is -10000 us, inside the 24000 us allowed by two 12 ms
    // uncertainties.
    int64_t mismatchUs = ((static_cast<int64_t>(sampleMs) - sf1Ms_) +
                          (static_cast<int64_t>(sampleWeek) - sf1Week_) * kWeekMs -
                          static_cast<int64_t>(static_cast<uint32_t>(sampleLms - sf1Lms_))) *
                         1000;
    // The pair must agree in magnitude: a large negative mismatch is as
    // inconsistent as a large positive one.
    int64_t limit = static_cast<int64_t>(sampleUnc) + sf1UncUs_;
    if (std::llabs(mismatchUs) > limit) {
        // Either sample could be the bad one, so the newer replaces the older and the next
        // subframe is compared with it.
        sf1Lms_ = sampleLms;
        sf1Week_ = sampleWeek;
        sf1Ms_ = sampleMs;
        sf1UncUs_ = sampleUnc;
        return 0;
    }
    if (IsTimeKnown()) {
        CheckTimeAgainstSource(sampleLms, sampleWeek, sampleMs, sampleUnc, "Satellite");
    }
    sf1Accepted_ = 1;
    *lms = sampleLms;
    *week = sampleWeek;
    *msOfWeek = sampleMs;
    *uncUs = sampleUnc;
    return 1;
}

// Keeps a copy of the reference and its time-tag error. PreciseTimeTransfer calls it only while
// none has been taken, so later transfers leave it unchanged.
void LxPeTimeManager::TakeSnapshot(uint32_t lms, uint16_t week, uint32_t msOfWeek, uint32_t uncUs,
                                   double dtMs, double dtUncUs) {
    snapshotTaken_ = 1;
    snapshotSleepS_ = record_.lastSleepS;
    snapshotLms_ = lms;
    snapshotWeek_ = week;
    snapshotMs_ = msOfWeek;
    snapshotUncUs_ = uncUs;
    snapshotDtMs_ = dtMs;
    snapshotDtUncUs_ = dtUncUs;
}

// Aligns a time at a fractional LMS to a whole one, sets the reference if there is none, and
// records how far the reference is off as the time-tag error. An existing reference is checked but
// not moved.
void LxPeTimeManager::PreciseTimeTransfer(double lms, const LxPeGpsTimeMs& time, uint8_t precise) {
    LxPeTimeUpdateScope scope(*this);
    preciseTimeReceived_ |= precise != 0 ? 1 : 0;
    double whole = std::trunc(lms);
    auto i = static_cast<uint32_t>(whole);
    double f = lms - whole;
    double x = time.msOfWeek + time.usOfMs * 0.001 + time.nsOfUs * 1e-6;
    // Moves the pair to the nearest whole LMS and shifts the time by the same amount: LMS 1000.75
    // with 5000.25 ms becomes LMS 1001 with 5000.5 ms.
    if (f >= 0.5) {
        i += 1;
        x += 1.0 - f;
    } else {
        x -= f;
    }
    double lmsUsed = i;
    // Adding half a millisecond to both sides makes the later truncation round to nearest: 5000.5
    // at 1001 becomes 5001.0 at 1001.5. The reference is then at most half a millisecond off.
    if (x - std::floor(x) >= 0.5) {
        lmsUsed = i + 0.5;
        x += 0.5;
    }
    int32_t week = time.week;
    // The shifts above can carry the time over either end of the week.
    if (x >= static_cast<double>(kWeekMs)) {
        x -= static_cast<double>(kWeekMs);
        week += 1;
    } else if (x < 0.0) {
        x += static_cast<double>(kWeekMs);
        week -= 1;
    }
    const char* name = precise != 0 ? "PreciseTime" : "Satellite";
    uint32_t source = precise != 0 ? kSourceAssist : kSourceSatellite;
    bool wasKnown = IsTimeKnown();
    if (!wasKnown) {
        // The reference keeps whole milliseconds, so its uncertainty is not set below the 500 us
        // that rounding can cost.
        SetAsstTime(i, static_cast<uint32_t>(std::trunc(x)), static_cast<uint16_t>(week),
                    time.uncUs > 500 ? time.uncUs : 500, source);
        UpdateLeapSecFromHardcodedSchedule();
    }
    LxPeGpsTimeMs c;
    LmsToGps(i, &c);
    // Reference minus given time, so a positive value means the reference is ahead. The first term
    // takes back the half LMS: in the example above, 0.5 + 5001 - 5001.0 = 0.5 ms.
    double dt = (lmsUsed - i) + (c.msOfWeek + c.usOfMs * 0.001 + c.nsOfUs * 1e-6) - x +
                (static_cast<double>(c.week) - week) * static_cast<double>(kWeekMs);
    // A reference just set from this same time would only be compared with itself.
    if (wasKnown) {
        CheckTimeAgainstSource(lmsUsed, static_cast<uint16_t>(week), x, time.uncUs, name);
    }
    SetTimeTagError(dt, time.uncUs, source, i);
    precisePending_ = 0;
    lxpe_Log(14,
             "--LxPeTimeManager::PreciseTimeTransfer performed. Src:%s  TimeManager: [lms:%lu "
             "wk:%hu towMs:%lu dts:%.6lf(ms) unc:%.0lf(us)]\n",
             name, record_.refLms, record_.refWeek, record_.refMsOfWeek, dtMs_, dtUncUs_);
    if (snapshotTaken_ == 0) {
        TakeSnapshot(record_.refLms, record_.refWeek, record_.refMsOfWeek, record_.uncUs, dtMs_,
                     dtUncUs_);
    }
}

void LxPeTimeManager::SetTimeTagError(double dtMs, double uncUs, uint32_t source, uint32_t lms) {
    LxPeTimeUpdateScope scope(*this);
    if (lms == kNoTime) {
        lms = currentLms_;
    }
    // An error replaces the kept one only if its uncertainty is strictly smaller; source 4
    // replaces it regardless. Written as a negation so that a NaN uncertainty is ignored too.
    bool ignored = source != 4 && !(uncUs < dtUncUs_);
    lxpe_Log(15,
             "--LxPeTimeManager::SetTimeTagError  TimeMgr Time=[lms:%lu wk:%hu tow:%lu(ms) "
             "unc:%lu(us)]  Dt=[lms:%lu  dt:%.6lf(ms)  unc:%.3lf(us)]%s\n",
             record_.refLms, record_.refWeek, record_.refMsOfWeek, record_.uncUs, lms, dtMs, uncUs,
             ignored ? " Set IGNORED" : "");
    if (ignored) {
        return;
    }
    dtMs_ = dtMs;
    dtUncUs_ = uncUs;
    dtLms_ = lms;
    dtSource_ = source;
    // An error known to better than 500 us reschedules the blackout, but no more than once per
    // 600000 LMS.
    if (uncUs < 500.0 && (nextBlackoutLms_ == kNoTime || currentLms_ >= nextBlackoutLms_)) {
        ScheduleBlackout();
        nextBlackoutLms_ = currentLms_ + 600000;
    }
}

// Compares in two stages and returns 1 only when both pass. The uncorrected reference must first
// lie within 100 s plus the source's uncertainty; then the corrected time must agree within the
// sum of both uncertainties. Failing the second stage is only logged, while failing the first can
// request a reset.
int LxPeTimeManager::CheckTimeAgainstSource(double lms, uint16_t week, double msOfWeek,
                                            uint32_t uncUs, const char* sourceName) {
    if (sourceName == nullptr) {
        sourceName = "<Unk>";
    }
    LxPeGpsTimeMs c;
    LmsToGps(static_cast<uint32_t>(std::trunc(lms)), &c);
    double cMs = c.msOfWeek + c.usOfMs * 0.001 + c.nsOfUs * 1e-6;
    double delta = (msOfWeek - cMs) * 0.001;
    if (week != c.week) {
        delta += (static_cast<double>(week) - c.week) * 604800.0;
    }
    // In seconds: an uncertainty of 12000 us gives a limit of 100.012 s.
    double limit = uncUs * 1e-6 + 100.0;
    if (std::fabs(delta) < limit) {
        lxpe_Log(14, "--LxPeTimeManager::Initial Time within Max error(%.3lf < %%.0lf sec)\n",
                 std::fabs(delta));
        LmsToCorrectedGps(lms, &c);
        cMs = c.msOfWeek + c.usOfMs * 0.001 + c.nsOfUs * 1e-6;
        if (week == 0) {
            week = c.week;
            if (msOfWeek - cMs > 302400000.0) {
                week = static_cast<uint16_t>(c.week - 1);
            } else if (msOfWeek - cMs <= -302400000.0) {
                week = static_cast<uint16_t>(c.week + 1);
            }
        }
        delta = (msOfWeek - cMs) * 0.001;
        if (week != c.week) {
            delta += (static_cast<double>(week) - c.week) * 604800.0;
        }
        // Summed in 64 bits, because two 32-bit uncertainties can overflow when the manager's own
        // is very large.
        bool good = static_cast<uint64_t>(std::trunc(std::fabs(delta) * 1e6)) <=
                    static_cast<uint64_t>(c.uncUs) + uncUs;
        if (good) {
            lxpe_Log(15,
                     "--LxPeTimeManager::Good: Time within unc. Lms:%.6lf  TimeMgr "
                     "Time=[%hu %.9lf %lu(unc us)]\n",
                     lms, c.week, cMs, c.uncUs);
        } else {
            lxpe_Log(12,
                     "--LxPeTimeManager::Warning! Time outside of unc. Lms:%.6lf  TimeMgr "
                     "Time=[%hu %.9lf %lu(unc us)]\n",
                     lms, c.week, cMs, c.uncUs);
        }
        lxpe_Log(good ? 15 : 12, "        %s Time=[%hu %.9lf %lu(unc us)]  Delta:%.9lf sec\n",
                 sourceName, week, msOfWeek, uncUs, delta);
        return good ? 1 : 0;
    }
    lxpe_Log(11,
             "--LxPeTimeManager::Gross difference between initial time and %s time (%.3lf > %.0lf "
             "sec)\n",
             sourceName, std::fabs(delta), limit);
    lxpe_Log(11,
             "--LxPeTimeManager:: At Lms:%.6lf  UncorrectedTimeMgr Time=[%hu %.9lf %lu(unc us)]  "
             "%s Time=[%hu %.9lf %lu(unc us)]  Delta:%.9lf sec\n",
             lms, c.week, cMs, c.uncUs, sourceName, week, msOfWeek, uncUs, delta);
    // Only a source better than 100 ms can put the blame on the reference. A 12 ms subframe sample
    // qualifies, while the 1000 ms fallback of SubframeTimeUnc does not. The source's time is kept
    // along with the reset request.
    if (uncUs < 100000) {
        lxpe_Log(11, "--LxPeTimeManager::Error is in initial time. Reset required!\n");
        timeErrorSet_ = 1;
        timeErrorWeek_ = week;
        timeErrorMs_ = static_cast<uint32_t>(std::trunc(msOfWeek));
        timeErrorLms_ = static_cast<uint32_t>(std::trunc(lms));
        LxUtils* utils = LxUtils::Instance();
        timeErrorValue_ = utils != nullptr ? utils->GetTickMs() : 0;
        needReset_ = 1;
    } else {
        lxpe_Log(11, "--LxPeTimeManager::Not sure if error is initial time or subframe time\n");
    }
    return 0;
}

// The corrected time applies the kept error only while the reference is
// less certain than that error. A fold at the error's own epoch (nothing
// drifted since) would give the reference the error's uncertainty exactly,
// and every later corrected time would then leave out what is left of the
// error below the millisecond while claiming its microseconds.
uint32_t LxPeTimeManager::UncAboveKeptError(uint32_t uncUs) const {
    // The next whole number strictly above the kept error's uncertainty: both 12.0 and 12.5 give
    // 13. If that does not fit in 32 bits, the given value is returned, since the conversion would
    // be undefined.
    const double floorUs = std::floor(dtUncUs_) + 1.0;
    return static_cast<double>(uncUs) > dtUncUs_ || floorUs > 4294967295.0
               ? uncUs
               : static_cast<uint32_t>(floorUs);
}

void LxPeTimeManager::RebaseToCurrentLms() {
    LxPeTimeUpdateScope scope(*this);
    // The measured time-tag error is kept against the reference it was
    // measured on. Once the corrected time becomes the reference, the error
    // is what is left of it against the new one (the part below the whole
    // millisecond the reference keeps); left as it was, every corrected
    // conversion and the next rebase would take it off a second time.
    if (record_.gpsValid != 0) {
        // Before and after are both read uncorrected at the same LMS, so their difference is
        // exactly how far the reference moved.
        LxPeGpsTimeMs before;
        LmsToGps(currentLms_, &before);
        LxPeGpsTimeMs c;
        LmsToCorrectedGps(currentLms_, &c);
        // Both are cleared so that InitializeWithGpsTime accepts the new reference instead of
        // ignoring it, and the GLONASS fields are derived again from it.
        record_.glnsValid = 0;
        record_.uncUs = kNoTime;
        InitializeWithGpsTime(currentLms_, c.week, c.msOfWeek, UncAboveKeptError(c.uncUs));
        LxPeGpsTimeMs after;
        LmsToGps(currentLms_, &after);
        const double moveMs =
            (static_cast<double>(after.week) - before.week) * static_cast<double>(kWeekMs) +
            (MsOf(after) - MsOf(before));
        // With the reference at 5000 ms and an error of 2.3 ms, the corrected time is 4997.7 and
        // the new reference 4997. The move is -3, which leaves -0.7: the reference is now 0.7 ms
        // behind.
        dtMs_ += moveMs;
        rebaseMovesMs_ += moveMs;
        return;
    }
    if (record_.glnsValid != 0) {
        LxPeGlnsTimeMs before;
        LmsToGlns(currentLms_, &before);
        LxPeGlnsTimeMs g;
        LmsToCorrectedGlns(currentLms_, &g);
        // Reached only without valid GPS time, so clearing this flag is enough for
        // InitializeWithGlnsTime to take the new values.
        record_.glnsValid = 0;
        InitializeWithGlnsTime(currentLms_, g.N4, g.Nt, g.msOfDay, UncAboveKeptError(g.uncUs),
                               record_.tauGpsS);
        LxPeGlnsTimeMs after;
        LmsToGlns(currentLms_, &after);
        // A four-year interval has 1461 days, so going from day 1461 of one interval to day 1 of
        // the next counts as 1461 - 1460 = 1 day.
        const double days = (static_cast<double>(after.N4) - before.N4) * 1461.0 +
                            (static_cast<double>(after.Nt) - before.Nt);
        const double moveMs = days * static_cast<double>(kDayMs) + (MsOf(after) - MsOf(before));
        dtMs_ += moveMs;
        rebaseMovesMs_ += moveMs;
    }
}

// Takes the LMS and RTC pair reported at start. The second RTC word holds the top 16 bits of the
// count in its lower half and the unit id in bits 16 to 23.
void LxPeTimeManager::OnMeStart(uint32_t lms, const uint32_t rtc[2], uint8_t rtcValid,
                                double addMs) {
    uint32_t low = rtc[0];
    uint32_t high = rtc[1];
    if (rtcValid != 0) {
        uint64_t value = (static_cast<uint64_t>(high & 0xFFFFu) << 32) | low;
        // Adds in 48 bits so that a carry reaches the high part: low 0xFFFFFFFF with 1.6 ms adds 2
        // and gives low 1 and high plus one. A negative value subtracts through unsigned wrapping.
        value += static_cast<uint64_t>(std::llround(addMs));
        low = static_cast<uint32_t>(value);
        // Puts back the upper half, which is not part of the count, and drops a carry beyond 48
        // bits.
        high = (high & 0xFFFF0000u) | static_cast<uint32_t>((value >> 32) & 0xFFFFu);
    }
    SetUnitId((rtc[1] >> 16) & 0xFFu);
    SetCurrentAsicLms(lms);
    SetMeStartupTimeInfo(lms, low, high, rtcValid);
}

// The values are stored even when valid is 0, so readers must check rtcValid_ first. The high word
// is kept whole, including the bits above the count.
void LxPeTimeManager::SetMeStartupTimeInfo(uint32_t lms, uint32_t rtcLow, uint32_t rtcHigh,
                                           uint8_t valid) {
    lxpe_Log(127, "--LxPeTimeManager::SetMeStartupTimeInfo(%lu, %lu, %u)\n", lms, rtcLow, rtcHigh);
    rtcValid_ = valid;
    rtcLms_ = lms;
    rtcLow_ = rtcLow;
    rtcHigh_ = rtcHigh;
}

/*
 * Keeps one oscillator offset with its uncertainty and the GPS time at which it was set. At start
 * a stored record is read and Update then widens its uncertainty by the time that has passed; from
 * the first SetOscOff on, live values take over and Update does nothing. The LMS of the last set
 * is the state that tells the two phases apart. A second, separately stored value, the CNTIN
 * correction, is learned from the current offset and a CNTIN measurement, and SetOscOff adds it on
 * request.
 */
#include "engine/assistance/LxPeOscMgr.h"

#include <cmath>
#include <cstdlib>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_oscmgr";
constexpr uint32_t kNoLms = 0xFFFFFFFFu;
constexpr int64_t kWeekMs = 604800000;

// Turns a ratio in seconds per second into whole ppb, rounded to nearest: 1.5e-7 becomes 150. The
// result is unsigned, so it serves uncertainties, not offsets.
uint16_t ToPpb(double valueSS) {
    return static_cast<uint16_t>(std::lround(valueSS * 1e9));
}

}  // namespace

int LxPeOscRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 asks for the current layout; any other value must match it.
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutS16(offsetPpb);
    entry.PutS16(uncPpb);
    entry.PutS16(defaultUncPpb);
    entry.PutU16(week);
    entry.PutU32(msOfWeek);
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeOscRecord::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    // The fields carry no tags, so they must be read in the order and widths in which ToSlog puts
    // them.
    offsetPpb = entry.GetS16();
    uncPpb = entry.GetS16();
    defaultUncPpb = entry.GetS16();
    week = entry.GetU16();
    msOfWeek = entry.GetU32();
    return entry.CheckFullyRead(static_cast<int>(kType));
}

int LxPeCntinRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutS16(correctionPpb);
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeCntinRecord::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    correctionPpb = entry.GetS16();
    return entry.CheckFullyRead(static_cast<int>(kType));
}

LxPeOscMgr::LxPeOscMgr(double defaultUncSS, LxPeTimeManager* timeManager)
    : uncPpb_(ToPpb(defaultUncSS)), defaultUncPpb_(ToPpb(defaultUncSS)),
      timeManager_(timeManager) {
    stamp_.week = 0;
    stamp_.msOfWeek = 0;
}

// Goes back to the default uncertainty with no time stamp. The CNTIN values and the copy of the
// stored estimate are kept.
void LxPeOscMgr::Reset() {
    offsetPpb_ = 0;
    uncPpb_ = defaultUncPpb_;
    lastSetLms_ = kNoLms;
    stamp_ = LxPeGpsTimeMs();
    stamp_.week = 0;
    stamp_.msOfWeek = 0;
}

void LxPeOscMgr::SetOscOff(double offsetSS, double uncSS, uint8_t applyCntin) {
    offsetPpb_ = static_cast<int16_t>(std::lround(offsetSS * 1e9));
    // The correction is the offset minus the CNTIN measurement, so adding it carries a CNTIN-based
    // value over to the offset's scale. It waits for precise time.
    if (applyCntin != 0 && timeManager_ != nullptr && timeManager_->PreciseTimeReceived()) {
        lxpe_Log(14, "CntinDebug Apply %d %d\n", offsetPpb_, cntinCorrectionPpb_);
        offsetPpb_ = static_cast<int16_t>(offsetPpb_ + cntinCorrectionPpb_);
    }
    uint16_t unc = ToPpb(uncSS);
    // A rounded uncertainty of 0 is raised to 1 ppb, so the offset does not claim to be exact.
    uncPpb_ = unc < 1 ? 1 : unc;
    uint32_t lms = timeManager_ != nullptr ? timeManager_->GetCurrentLms() : kNoLms;
    // Without a valid LMS the new offset and uncertainty still count, but the time stamp and the
    // LMS of the last set stay as they were.
    if (lms != kNoLms) {
        lastSetLms_ = lms;
        timeManager_->LmsToGps(lms, &stamp_);
    } else {
        lxpe_Log(14, "LxPeOscMgr::SetOscOff( Last Asic Lms is not valid\n");
    }
    lxpe_Log(111, "LxPeOscMgr::SetOscOff( %d +- %d ppb [%d %lu])\n", offsetPpb_, uncPpb_,
             stamp_.week, stamp_.msOfWeek);
}

uint32_t LxPeOscMgr::GetOscOff(double* offsetSS, double* uncSS) {
    if (offsetSS != nullptr) {
        *offsetSS = offsetPpb_ / 1e9;
    }
    if (uncSS != nullptr) {
        *uncSS = uncPpb_ / 1e9;
    }
    uint32_t lms = timeManager_ != nullptr ? timeManager_->GetCurrentLms() : kNoLms;
    // Logs once per LMS value, since several callers may ask within the same epoch.
    if (lms != lastLogLms_) {
        lastLogLms_ = lms;
        lxpe_Log(111, "LxPeOscMgr::GetOscOff( %.0f +- %.0f ppb [%d %lu])\n",
                 static_cast<double>(offsetPpb_), static_cast<double>(uncPpb_), stamp_.week,
                 stamp_.msOfWeek);
    }
    return lastSetLms_;
}

// Gives the age of the offset in ms, or 0x7FFFFFFF when it can't be told. The result is negative
// if the stamp lies ahead of the current time.
int32_t LxPeOscMgr::GetOscOffAge() {
    if (timeManager_ == nullptr || timeManager_->GetCurrentLms() == kNoLms) {
        return 0x7FFFFFFF;
    }
    LxPeGpsTimeMs t;
    timeManager_->LmsToGps(timeManager_->GetCurrentLms(), &t);
    auto dw = static_cast<int16_t>(t.week - stamp_.week);
    int64_t dms = static_cast<int64_t>(t.msOfWeek) - stamp_.msOfWeek;
    int32_t age = 0x7FFFFFFF;
    // Weeks more than one apart count as unknown. Across a week's end, a stamp of 604799000 ms and
    // a current 1000 ms in the next week give -604798000 + 604800000 = 2000 ms.
    if (std::abs(dw) < 2 && std::llabs(dms) <= kWeekMs) {
        int64_t a = dms + kWeekMs * dw;
        if (a <= 0x7FFFFFFF && a >= -0x7FFFFFFF) {
            age = static_cast<int32_t>(a);
        }
    }
    lxpe_Log(111, "LxPeOscMgr::GetOscOffAge([%d %lu] - [%d %lu] = %ld)\n", t.week, t.msOfWeek,
             stamp_.week, stamp_.msOfWeek, age);
    return age;
}

int LxPeOscMgr::Store(LxSlogSink* destination) {
    LxPeOscRecord record;
    record.offsetPpb = offsetPpb_;
    record.uncPpb = static_cast<int16_t>(uncPpb_);
    record.defaultUncPpb = static_cast<int16_t>(defaultUncPpb_);
    record.week = stamp_.week;
    record.msOfWeek = stamp_.msOfWeek;
    // An offset set in this run but stamped with week 0 is dated again from its LMS, if the time
    // is known by now. Otherwise the record goes out with time 0, which Update will not use for
    // ageing.
    if (lastSetLms_ != kNoLms && stamp_.week == 0) {
        if (timeManager_ != nullptr && timeManager_->IsTimeKnown()) {
            LxPeGpsTimeMs t;
            timeManager_->LmsToGps(lastSetLms_, &t);
            record.week = t.week;
            record.msOfWeek = t.msOfWeek;
        } else {
            record.week = 0;
            record.msOfWeek = 0;
        }
    }
    if (destination != nullptr) {
        lxpe_Log(14, "OSC_STORE stored %d ppb (%d, %d) [%lu, %u]\n", record.offsetPpb,
                 record.uncPpb, record.defaultUncPpb, record.msOfWeek, record.week);
    }
    return record.ToSlog(destination, 0);
}

void LxPeOscMgr::ReadOscRecord(const LxPeOscRecord& record, int32_t offsetDeltaPpb,
                               int32_t ageS) {
    uncPpb_ = static_cast<uint16_t>(record.uncPpb);
    defaultUncPpb_ = static_cast<uint16_t>(record.defaultUncPpb);
    offsetPpb_ = static_cast<int16_t>(record.offsetPpb + offsetDeltaPpb);
    stamp_.week = record.week;
    stamp_.msOfWeek = record.msOfWeek;
    // An age from 1 s up to 40 weeks moves the stamp back; outside that range the stamp is used as
    // stored. The offset delta is added in both cases.
    bool applied = ageS >= 1 && ageS <= 24192000;
    if (applied) {
        // Week 2000 at 50000000 ms less 700000 s: the part within a week is 95200 s, which leaves
        // -45200000 ms. One week is borrowed, giving 559600000 ms in week 2000 - 1 - 1 = 1998.
        int64_t ms = static_cast<int64_t>(record.msOfWeek) - static_cast<int64_t>(ageS % 604800) * 1000;
        int64_t borrow = 0;
        if (ms < 0) {
            ms += kWeekMs;
            borrow = 1;
        }
        stamp_.msOfWeek = static_cast<uint32_t>(ms);
        stamp_.week = static_cast<uint16_t>(record.week - ageS / 604800 - borrow);
    }
    lxpe_Log(14,
             "OSC_STORE read %hdppb(%hdunc)[%lu,%hu] + API %ldppb(0unc)[%s-%lu,0] = "
             "%hdppb(%hdunc)[%lu,%hu]\n",
             record.offsetPpb, record.uncPpb, record.msOfWeek, record.week, offsetDeltaPpb,
             applied ? "" : "IGNORED: ", ageS, offsetPpb_, uncPpb_, stamp_.msOfWeek, stamp_.week);
    // This copy is what GetStoredEstimate reports, so later sets and ageing must not touch it.
    readFlag_ = 1;
    readOffsetPpb_ = offsetPpb_;
    readUncPpb_ = uncPpb_;
    readDefaultUncPpb_ = defaultUncPpb_;
    readWeek_ = stamp_.week;
    readMsOfWeek_ = stamp_.msOfWeek;
}

// Ages the stored uncertainty once, before any live offset is set. Writing the LMS at the end
// makes later calls return at once, provided that LMS was valid.
void LxPeOscMgr::Update() {
    if (lastSetLms_ != kNoLms || timeManager_ == nullptr) {
        return;
    }
    uint32_t u = uncPpb_;
    uint32_t sleep = timeManager_->GetLastSleepS();
    bool timeKnown = timeManager_->IsTimeKnown();
    lxpe_Log(79, "LxPeOscMgr::Update() UncPpb %lu, AsicSleepTime %lus TimeValid %c\n", u, sleep,
             timeKnown ? 'Y' : 'N');
    bool valid = false;
    bool aged = false;
    // Ageing by clock needs a known time, a complete stamp and a stored uncertainty below 100 ppb;
    // a poorer estimate is handled by the fallback below.
    if (timeKnown && stamp_.week != 0 && stamp_.msOfWeek != 0 && u < 100) {
        LxPeGpsTimeMs t;
        uint32_t unc = timeManager_->LmsToGps(timeManager_->GetCurrentLms(), &t);
        bool notBefore = t.week > stamp_.week ||
                         (t.week == stamp_.week && t.msOfWeek >= stamp_.msOfWeek);
        if (unc != LxPeTimeManager::kNoTime && notBefore) {
            int64_t delta = 604800LL * (t.week - stamp_.week) +
                            (static_cast<int64_t>(t.msOfWeek) - stamp_.msOfWeek) / 1000;
            if (delta > 7200) {
                // After two free hours the uncertainty grows by 1 ppb per second up to 301, plus
                // 20 ppb per week, rounded to whole weeks. A stored 50 ppb becomes 150 after 7300
                // s; after 864000 s it is 301 + 20 = 321.
                int64_t capped = u + delta - 7200;
                if (capped > 301) {
                    capped = 301;
                }
                u = static_cast<uint32_t>(capped + 20 * ((delta + 302399) / 604800));
            } else {
                // Within two hours the result is 98 ppb, whatever was stored.
                u = 98;
            }
            lxpe_Log(79, "LxPeOscMgr::Update(ulDeltaS (%lu),-UncPpb %lu)\n",
                     static_cast<uint32_t>(delta), u);
            if (u < 98) {
                u = 98;
            }
            valid = true;
            aged = true;
        }
    }
    if (!aged) {
        // With no usable stamp, a sleep of under two hours vouches for the estimate and keeps it
        // at 98 or 99 ppb. Otherwise it is raised to at least 301, and a larger value stays.
        if (sleep > 0 && sleep < 7200 && u <= 99) {
            lxpe_Log(79, "LxPeOscMgr::Update after validating AsicSleepTime UncPpb (%lu)\n", u);
            if (u < 98) {
                u = 98;
            }
            valid = true;
        } else if (u < 301) {
            u = 301;
        }
    }
    uncPpb_ = static_cast<uint16_t>(u > 0xFFFF ? 0xFFFF : u);
    readAgedUncPpb_ = uncPpb_;
    lastSetLms_ = timeManager_->GetCurrentLms();
    lxpe_Log(14, "OSC_UPDATE read %hdppb (%hd)(%lu) TimeValid %c\n", offsetPpb_, uncPpb_,
             lastSetLms_, valid ? 'Y' : 'N');
}

void LxPeOscMgr::ReadCntinRecord(const LxPeCntinRecord& record) {
    cntinCorrectionPpb_ = record.correctionPpb;
    cntinCorrectionLoaded_ = 1;
    lxpe_Log(14, "CntinDebug FromSlog %d\n", cntinCorrectionPpb_);
}

int LxPeOscMgr::WriteCntinRecord(LxSlogSink* destination) {
    // A correction is stored only once precise time has been received, the same condition under
    // which SetOscOff applies it.
    if (timeManager_ == nullptr || !timeManager_->PreciseTimeReceived()) {
        return 0;
    }
    LxPeCntinRecord record;
    record.correctionPpb = cntinCorrectionPpb_;
    lxpe_Log(14, "CntinDebug Write %d\n", cntinCorrectionPpb_);
    return record.ToSlog(destination, 0);
}

void LxPeOscMgr::SetCntinMeasPpb(int16_t ppb) {
    cntinMeasPpb_ = ppb;
    lxpe_Log(14, "CntinDebug Meas %d\n", ppb);
}

void LxPeOscMgr::UpdateCntinCorrection() {
    // A measurement of 0 means none has arrived.
    if (cntinMeasPpb_ == 0) {
        return;
    }
    int32_t d = offsetPpb_ - cntinMeasPpb_;
    // Until a stored correction has been read, the difference is taken whole; after that it counts
    // for a quarter. With offset 120, measurement 100 and correction 8, the new one is 0.25 * 20 +
    // 0.75 * 8 = 11 ppb. The limit of 50 ppb is applied afterwards.
    int32_t c = cntinCorrectionLoaded_ == 0
                    ? d
                    : static_cast<int32_t>(std::trunc(0.25 * d + 0.75 * cntinCorrectionPpb_));
    if (c > kCorrectionLimitPpb) {
        c = kCorrectionLimitPpb;
    } else if (c < -kCorrectionLimitPpb) {
        c = -kCorrectionLimitPpb;
    }
    cntinCorrectionPpb_ = static_cast<int16_t>(c);
}

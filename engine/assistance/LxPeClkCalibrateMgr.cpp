/*
 * Keeps the latest broadcast clock correction of each GPS satellite and copies it over the clock
 * terms of a predicted orbit when the ages allow. Records enter through SetCalibration or ReadNv
 * and sit in records_ at number - 1. The set held_ tells which slots hold data, and applied_ tells
 * which satellites have had a correction written into an orbit. Ages and full weeks are worked out
 * on demand from the time manager, so their results follow its current time.
 */
#include "engine/assistance/LxPeClkCalibrateMgr.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/asstmgr/clkcalibrate";
constexpr uint8_t kZoneCal = 111;
constexpr uint8_t kZoneInfo = 14;
// This and kTimeUnknown are both -1, so the result of GetCalibrationAge does not tell a missing
// record from an unknown time.
constexpr int32_t kNoAge = -1;
constexpr int32_t kTimeUnknown = -1;  // all ones: the time manager has no time
constexpr int64_t kMaxCorrectionAgeS = 604800;
constexpr int64_t kMinFileAgeS = 259200;
constexpr int64_t kFutureTocS = 7200;
constexpr uint32_t kMaxUra = 14;

// Every index into records_ relies on this check: numbers 1 to 32 map to slots 0 to 31, and
// constellations other than 0 have no slot.
bool SvOk(uint32_t constellation, uint32_t number) {
    return constellation == 0 && number >= 1 && number <= LxPeClkCalibrateMgr::kSats;
}

}  // namespace

int LxPeClkCalibration::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version != 1 && version != 2) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    // Version 1 has no constellation field, and its reader assumes 0, so other constellations
    // cannot be written in it.
    if (version == 1 && constellation != 0) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    if (version == 1) {
        entry.PutU16(number);
    } else {
        entry.PutU8(static_cast<uint8_t>(constellation));
        entry.PutU8(number);
    }
    entry.PutU16(static_cast<uint16_t>(week));
    entry.PutU32(tocS);
    entry.PutS32(af0);
    entry.PutS32(af1);
    return entry.Write(destination);
}

// Fields are stored as they are read, before the final length check, so a failed read can leave
// this object partly overwritten. ReadNv therefore reads into a local record.
int LxPeClkCalibration::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > 2) {
        return 0;
    }
    if (version == 1) {
        constellation = 0;
        number = static_cast<uint8_t>(entry.GetU16());
    } else {
        constellation = entry.GetU8();
        number = entry.GetU8();
    }
    week = entry.GetU16();
    tocS = entry.GetU32();
    af0 = entry.GetS32();
    af1 = entry.GetS32();
    return entry.CheckFullyRead(__LINE__);
}

LxPeClkCalibrateMgr::LxPeClkCalibrateMgr(LxPeTimeManager* time, uint32_t features)
    : AidMask("CAL"), time_(time), features_(features) {
    Reset();
}

void LxPeClkCalibrateMgr::Reset() {
    SetAll(0xFFFFFFFFu);
    Set(nullptr);
    for (LxPeClkCalibration& r : records_) {
        r = LxPeClkCalibration();
    }
    held_.Clear();
    applied_.Clear();
}

void LxPeClkCalibrateMgr::SetAidMask(const uint32_t masks[4], bool valid) {
    // An invalid or missing mask is passed on as null, the same call Reset makes.
    Set(valid && masks != nullptr ? reinterpret_cast<const uint8_t*>(masks) : nullptr);
}

// A new record replaces the satellite's previous one without comparing their times, so the last
// call wins.
void LxPeClkCalibrateMgr::SetCalibration(const LxPeClkCalibration& record) {
    if (!SvOk(record.constellation, record.number)) {
        return;
    }
    if ((features_ & kFeatureBit) == 0) {
        lxpe_Log(kZoneInfo, "XeoCalibrate(%s,%d) disabled\n", LxGnssToString(record.constellation),
                 record.number);
        return;
    }
    records_[record.number - 1] = record;
    held_.Add({record.constellation, record.number});
    lxpe_Log(kZoneCal, "XeoCalibrate(%s,%d) [%ld %ld %lu]\n", LxGnssToString(record.constellation),
             record.number, static_cast<long>(record.af1), static_cast<long>(record.af0),
             static_cast<unsigned long>(record.tocS));
}

const LxPeClkCalibration* LxPeClkCalibrateMgr::GetCalibration(uint32_t constellation,
                                                              uint8_t number) const {
    // The held_ test matters because an unused slot still contains a default record.
    if (!SvOk(constellation, number) || !held_.IsMember({constellation, number})) {
        return nullptr;
    }
    return &records_[number - 1];
}

uint32_t LxPeClkCalibration::FullWeek(uint32_t referenceWeek) const {
    return lxtime_FullWeek(week, kLxGpsWeekModulus10, referenceWeek);
}

uint32_t LxPeClkCalibrateMgr::ReferenceWeek() const {
    return time_ != nullptr ? time_->ReferenceWeek() : kLxNoReferenceWeek;
}

// Gives whole GPS seconds counted from week 0, dropping the milliseconds. The week is widened to
// 64 bits before the multiplication, and nowS is left untouched on failure.
bool LxPeClkCalibrateMgr::NowGpsS(int64_t* nowS) const {
    if (time_ == nullptr || !time_->IsGpsValid()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    if (time_->LmsToGps(time_->GetCurrentLms(), &gps) == LxPeTimeManager::kNoTime) {
        return false;
    }
    *nowS = static_cast<int64_t>(gps.week) * kWeekS + gps.msOfWeek / 1000;
    return true;
}

int32_t LxPeClkCalibrateMgr::GetCalibrationAge(uint32_t constellation, uint8_t number) const {
    const LxPeClkCalibration* r = GetCalibration(constellation, number);
    if (r == nullptr) {
        return kNoAge;
    }
    if (time_ == nullptr || !time_->IsTimeKnown()) {
        return kTimeUnknown;
    }
    int64_t now = 0;
    if (!NowGpsS(&now)) {
        return kNoAge;
    }
    // Age is now minus toc, both as seconds from week 0, so a toc still ahead of now gives a
    // negative age.
    return static_cast<int32_t>(now -
                                (static_cast<int64_t>(r->tocS) +
                                 static_cast<int64_t>(r->FullWeek(ReferenceWeek())) * kWeekS));
}

// All checks come before the first write, so a false return leaves the orbit as it was. Both nowS
// and the record's toc count in seconds from GPS week 0.
bool LxPeClkCalibrateMgr::ApplyCalibrationParameters(uint32_t constellation, LxGpsEphRaw* orbit,
                                                     uint32_t nowS, uint32_t fileAgeS) {
    if (orbit == nullptr || orbit->svIndex >= kSats) {
        return false;
    }
    const auto number = static_cast<uint8_t>(orbit->svIndex + 1);
    const LxPeClkCalibration* r = GetCalibration(constellation, number);
    if (r == nullptr) {
        return false;
    }
    const int64_t d =
        static_cast<int64_t>(nowS) - r->tocS -
        static_cast<int64_t>(kWeekS) * static_cast<int64_t>(r->FullWeek(ReferenceWeek()));
    // The clock must be younger than the orbit file as well as at most 7 days old. With a file 4
    // days old (345600 s), a clock aged 1 day passes, and one aged 5 days is refused because it
    // predates the file.
    if (d > static_cast<int64_t>(fileAgeS) || d > kMaxCorrectionAgeS) {
        return false;
    }
    // Files younger than 3 days keep their own clock prediction. A toc may lie up to 2 hours ahead
    // of now.
    if (static_cast<int64_t>(fileAgeS) < kMinFileAgeS || d < -kFutureTocS) {
        return false;
    }
    // Index 15 means that no accuracy prediction exists, so such an orbit is not given the better
    // accuracy index set below.
    if (orbit->ura > kMaxUra) {
        return false;
    }
    orbit->af1 = r->af1;
    orbit->af0 = r->af0;
    // The broadcast field counts in units of 16 s, so a toc of 7200 s is stored as 450.
    orbit->toc = r->tocS / 16;
    orbit->ura = 2;
    applied_.Add({constellation, number});
    lxpe_Log(kZoneInfo, "ApplyCalibrationParameters Xeo (%s,%d)(%lu,%lu)\n",
             LxGnssToString(constellation), number,
             static_cast<unsigned long>(r->FullWeek(ReferenceWeek())),
             static_cast<unsigned long>(r->tocS));
    return true;
}

uint32_t LxPeClkCalibrateMgr::GetCalibrationWeek(uint32_t constellation, uint8_t number) const {
    // Tests applied_ rather than held_, so a correction that is stored but not yet used reports 0.
    if (!SvOk(constellation, number) || !applied_.IsMember({constellation, number})) {
        return 0;
    }
    return records_[number - 1].FullWeek(ReferenceWeek());
}

void LxPeClkCalibrateMgr::WriteNv(LxSlogSink* destination) {
    for (uint8_t number = 1; number <= kSats; ++number) {
        if (held_.IsMember({0, number})) {
            records_[number - 1].ToSlog(destination, 0);
        }
    }
}

// Takes one stored record back. The result is 1 even when the record is then dropped as too old,
// since it was still read correctly.
int LxPeClkCalibrateMgr::ReadNv(SysLogEntry& entry) {
    LxPeClkCalibration r;
    if (r.FromSlog(entry) == 0 || !SvOk(r.constellation, r.number)) {
        return 0;
    }
    // While an aid mask is in force, satellites it leaves out are not restored.
    if (IsValid() && Check(r.constellation, r.number) == 0) {
        return 0;
    }
    records_[r.number - 1] = r;
    held_.Add({r.constellation, r.number});
    // GetCalibrationAge looks the record up through held_, so it has to be added before its age
    // can be tested. With time unknown the age is -1 and the record stays.
    if (GetCalibrationAge(r.constellation, r.number) > kMaxCorrectionAgeS) {
        held_.Remove({r.constellation, r.number});
    }
    return 1;
}

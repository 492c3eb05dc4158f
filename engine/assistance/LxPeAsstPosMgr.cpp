/*
 * Holds one reference position with its uncertainty, age, source and user dynamics, and decides
 * whether it may seed the position filter. SetPos and Deserialize both feed ProcessAssistance,
 * which stores the position first and then applies the rules for passing it on, so a position
 * withheld from the filter can still be read back. Validity rests on source_ alone, with INVALID
 * meaning that nothing is held. SetPos and Serialize turn the stored state into records through
 * BuildRecord, so the state must be in place before they write.
 */
#include "engine/assistance/LxPeAsstPosMgr.h"

#include <cmath>
#include <cstdlib>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_asstposmgr";
constexpr double kDefaultHorizontalUncM = 3000.0;
constexpr double kDefaultVerticalUncM = 300.0;
// Age limits in seconds for a FROM_NVRAM position while flying: up to 360 may seed the filter, 361
// to 3600 is stored but not passed on, and above 3600 is dropped.
constexpr uint32_t kFlightDropAgeS = 3600;
constexpr uint32_t kFlightPassAgeS = 361;
constexpr uint32_t kKeepFilterAgeS = 601;
constexpr uint32_t kKeepFilterShortAgeS = 121;

// Must agree with ReadFields, because the list loop in Deserialize uses it to tell whether another
// whole position is left. Versions 1 and 2 take 52 bytes, version 3 takes 54, versions 4 and 5
// take 56.
uint32_t FieldBytes(uint32_t version) {
    return 5 * 8 + 3 * 4 + (version >= 3 ? 2 : 0) + (version >= 4 ? 2 : 0);
}

}  // namespace

// ---------------------------------------------------------------- records

int LxPeAsstPosRecord::ToSlog(LxSlogSink* destination, uint32_t requested) {
    if (requested == 0) {
        requested = kDefaultVersion;
    }
    if (requested > kDefaultVersion) {
        lxpe_Assert(kModule, 548);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    // Type() is derived from source, so source must be final before this call.
    entry.Open(Type(), requested);
    entry.PutF64(position.latDeg);
    entry.PutF64(position.lonDeg);
    entry.PutF64(position.altM);
    entry.PutF64(position.horizontalUncM);
    entry.PutF64(position.verticalUncM);
    entry.PutU32(gpsWeek);
    entry.PutU32(gpsMs);
    entry.PutU32(weekModulus);
    if (requested >= 3) {
        entry.PutU16(userDyn);
    }
    if (requested >= 4) {
        entry.PutU16(source);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Fields missing from older versions become 0, which reads as STATIC and FROM_NVRAM. Nothing is
// checked here: FromSlog checks the entry afterwards, and the list loop checks the length
// beforehand.
void LxPeAsstPosRecord::ReadFields(SysLogEntry& entry, uint32_t readVersion) {
    version = readVersion;
    position.latDeg = entry.GetF64();
    position.lonDeg = entry.GetF64();
    position.altM = entry.GetF64();
    position.horizontalUncM = entry.GetF64();
    position.verticalUncM = entry.GetF64();
    gpsWeek = entry.GetU32();
    gpsMs = entry.GetU32();
    weekModulus = entry.GetU32();
    userDyn = readVersion >= 3 ? entry.GetU16() : 0;
    source = readVersion >= 4 ? entry.GetU16() : 0;
}

// The members are overwritten before the last check, so after a result of 0 the record must not be
// used.
int LxPeAsstPosRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t v = entry.GetVersion();
    if ((entry.GetType() != kTypePos && entry.GetType() != kTypeRecent) || v < 1 || v > 5) {
        return 0;
    }
    ReadFields(entry, v);
    // A stored record that does not read whole is refused, never applied.
    if (entry.CheckFullyRead(182) == 0) {
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- manager

LxPeAsstPosMgr::LxPeAsstPosMgr(LxPeKFAsstView* kf, LxPeTimeManager* time) : kf_(kf), time_(time) {}

const char* LxPeAsstPosMgr::SourceName(uint32_t source) {
    // The order follows the Source enum. Numbers beyond it get the INVALID name instead of
    // indexing past the table.
    static constexpr const char* kNames[] = {"FROM_NVRAM", "FROM_KF",   "FROM_AGPS",
                                             "UNITTEST",   "KF_ASSIST", "INVALID"};
    return source <= INVALID ? kNames[source] : "INVALID";
}

const char* LxPeAsstPosMgr::UserDynName(uint32_t userDyn) {
    static constexpr const char* kNames[] = {"STATIC", "MOVING", "HIGH_SPEED", "FLYING"};
    return userDyn <= FLYING ? kNames[userDyn] : "STATIC";
}

// A missing time manager and an unset clock both give 0, so the kNoTime marker does not enter a
// stamp or an age calculation.
uint32_t LxPeAsstPosMgr::NowLms() const {
    if (time_ == nullptr) {
        return 0;
    }
    const uint32_t now = time_->GetCurrentLms();
    return now == LxPeTimeManager::kNoTime ? 0 : now;
}

// Coordinates, stamps and GPS time keep their old values, which is why readers must go by source_.
void LxPeAsstPosMgr::Clear(bool tellFilter) {
    source_ = INVALID;
    userDyn_ = STATIC;
    if (tellFilter && kf_ != nullptr) {
        kf_->ClearInitPos();
    }
}

// Copies the position even when it is invalid, so the caller must compare the returned source with
// INVALID.
uint32_t LxPeAsstPosMgr::GetPos(LxPeAsstPosLla* out) const {
    *out = position_;
    return source_;
}

int LxPeAsstPosMgr::GetPosIfValid(LxPeAsstPosLla* out) const {
    if (source_ == INVALID) {
        return 0;
    }
    *out = position_;
    return 1;
}

// Returns the coordinates cached by ProcessAssistance. On failure the output is zeroed, not left
// untouched.
int LxPeAsstPosMgr::GetPosEcef(double out[3]) const {
    if (source_ == INVALID) {
        out[0] = out[1] = out[2] = 0.0;
        return 0;
    }
    out[0] = ecef_[0];
    out[1] = ecef_[1];
    out[2] = ecef_[2];
    return 1;
}

int LxPeAsstPosMgr::GetPosLla(double out[3]) const {
    if (source_ == INVALID) {
        out[0] = out[1] = out[2] = 0.0;
        return 0;
    }
    out[0] = lla_[0];
    out[1] = lla_[1];
    out[2] = lla_[2];
    return 1;
}

bool LxPeAsstPosMgr::GetPosAgeSec(int32_t* ageS) const {
    *ageS = -1;
    if (source_ == INVALID) {
        return false;
    }
    // The local stamp takes priority over GPS time. The unsigned subtraction also holds across a
    // wrap of the counter. With ageAtStamp_ 30, a stamp of 10000 and 25500 now, the age is 30 + 15
    // = 45 s.
    if (lmsStamp_ != kNoStamp) {
        *ageS = static_cast<int32_t>(ageAtStamp_ + (NowLms() - lmsStamp_) / 1000);
        return true;
    }
    if (time_ == nullptr || !time_->IsTimeKnown() || timeKind_ != 1) {
        return false;
    }
    // A position dated later than now gives a negative difference, which is reported as age 0.
    int32_t seconds = 0;
    if (time_->LmsToGpsSeconds(&seconds, NowLms(), gpsTime_, nullptr) == LxPeTimeManager::kNoTime) {
        return false;
    }
    *ageS = seconds > 0 ? seconds : 0;
    return true;
}

void LxPeAsstPosMgr::SetUserDyn(uint32_t userDyn) {
    lxpe_Log(78, "LxPeAsstPosMgr::SetUserDyn(from:%s to:%s)\n", UserDynName(userDyn_),
             UserDynName(userDyn));
    userDyn_ = userDyn;
}

void LxPeAsstPosMgr::SetPos(const LxPeAsstPosLla& position, uint32_t source, uint32_t userDyn,
                            const LxPeGpsWeekMs* gpsTime, const uint32_t* ageS, bool noRecord) {
    // For a position from the filter the caller's dynamics argument is ignored and the current
    // class stays.
    if (source == FROM_KF) {
        userDyn = userDyn_;
    }
    LxPeGpsWeekMs time;
    if (gpsTime != nullptr) {
        time = *gpsTime;
        // The caller's modulus is overridden, so weeks given here count modulo 1024.
        time.weekModulus = 1024;
    }
    // Must come before BuildRecord, which reads the members set here. If the flight rule drops the
    // position, BuildRecord returns false and no record is written.
    ProcessAssistance(position, userDyn, source, gpsTime != nullptr ? &time : nullptr, NowLms(),
                      ageS != nullptr ? *ageS : 0, nullptr, false);
    if (source != FROM_KF && !noRecord) {
        LxPeAsstPosRecord record;
        if (BuildRecord(&record, false)) {
            record.ToSlog(nullptr, 0);
        }
    }
}

void LxPeAsstPosMgr::ProcessAssistance(const LxPeAsstPosLla& position, uint32_t userDyn,
                                       uint32_t source, const LxPeGpsWeekMs* gpsTime,
                                       uint32_t stampLms, uint32_t stampAgeS,
                                       const uint32_t* newAgeS, bool noFilter) {
    position_ = position;
    // An uncertainty of zero or less counts as not given. The default is put in before the filter,
    // the getters or a record can see it.
    if (position_.horizontalUncM <= 0.0) {
        position_.horizontalUncM = kDefaultHorizontalUncM;
        lxpe_Log(12, "Warning: Using default horizontal accuracy (%f)\n", position_.horizontalUncM);
    }
    if (position_.verticalUncM <= 0.0) {
        position_.verticalUncM = kDefaultVerticalUncM;
        lxpe_Log(12, "Warning: Using default vertical accuracy (%f)\n", position_.verticalUncM);
    }
    // The ECEF and LLA copies serve the getters, so they must be renewed whenever position_
    // changes.
    LxPeEcef ecef;
    lxpe_LlaToEcef(&ecef, LxPeLla{position_.latDeg, position_.lonDeg, position_.altM});
    ecef_[0] = ecef.x;
    ecef_[1] = ecef.y;
    ecef_[2] = ecef.z;
    lla_[0] = position_.latDeg;
    lla_[1] = position_.lonDeg;
    lla_[2] = position_.altM;

    // With a GPS time of its own the position needs no local stamp. Clearing the stamp is what
    // sends GetPosAgeSec to the GPS time.
    if (gpsTime != nullptr) {
        gpsTime_ = *gpsTime;
        timeKind_ = 1;
        lmsStamp_ = kNoStamp;
        ageAtStamp_ = 0;
    } else {
        lmsStamp_ = stampLms;
        ageAtStamp_ = stampAgeS;
        timeKind_ = 2;
        // Once time is known, the position's GPS time is the stamp minus its age: stamped at
        // second 100 of the week with age 40, it dates from second 60. The local stamp stays set
        // and still drives the age.
        if (time_ != nullptr && time_->IsTimeKnown()) {
            LxPeGpsTimeMs at;
            time_->LmsToGps(stampLms, &at);
            gpsTime_ = LxPeGpsWeekMs{at.msOfWeek, at.week, 1024};
            LxPeTimeManager::SubtractSeconds(stampAgeS, &gpsTime_);
            timeKind_ = 1;
        }
    }

    // The previous values are needed by the rule below. The new source must be set before
    // GetPosAgeSec runs, since that fails while source_ is INVALID.
    const uint32_t previousSource = source_;
    const uint32_t previousUserDyn = userDyn_;
    userDyn_ = userDyn;
    source_ = source;
    int32_t age = -1;
    bool ageKnown = GetPosAgeSec(&age);
    // The override affects the decisions of this call and the age given to the filter; the stored
    // stamp is unchanged.
    if (newAgeS != nullptr) {
        lxpe_Log(174, "LxPeAsstPosMgr::ProcessAssistance - update age from %lu to %lu\n",
                 static_cast<uint32_t>(age), *newAgeS);
        age = static_cast<int32_t>(*newAgeS);
        ageKnown = true;
    }

    // A position that came from the filter is not fed back to it.
    bool pass = source != FROM_KF;
    const bool flying = userDyn == FLYING || (kf_ != nullptr && kf_->IsFlightMode());
    if (flying && source == FROM_NVRAM) {
        lxpe_Log(14,
                 "LxPeAsstPosMgr::ProcessAsstPos: flight mode %d. user dyn:%d->%d, pos age: %lu\n",
                 kf_ != nullptr && kf_->IsFlightMode() ? 1 : 0, previousUserDyn, userDyn,
                 static_cast<uint32_t>(age));
        // An unknown age leaves the decision as it was. A drop invalidates the position here
        // without telling the filter, and the earlier position is already overwritten by then.
        if (ageKnown) {
            if (static_cast<uint32_t>(age) > kFlightDropAgeS) {
                Clear(false);
                return;
            }
            pass = pass && static_cast<uint32_t>(age) < kFlightPassAgeS;
        }
    }
    // After a STATIC or MOVING filter position, a new one aged up to 600 s is withheld; after
    // other dynamics the limit is 120 s. At 300 s it is withheld after MOVING but passed after
    // HIGH_SPEED. Setting noFilter turns this rule off.
    if (pass && !noFilter && previousSource == FROM_KF && ageKnown &&
        static_cast<uint32_t>(age) < kKeepFilterAgeS &&
        (previousUserDyn == STATIC || previousUserDyn == MOVING ||
         static_cast<uint32_t>(age) < kKeepFilterShortAgeS)) {
        pass = false;  // the filter's own recent position is better
    }
    if (pass && kf_ != nullptr) {
        const LxPeKFAsstView::Position p{position_.latDeg, position_.lonDeg, position_.altM,
                                         position_.horizontalUncM, position_.verticalUncM};
        // The filter receives an unknown age as 0.
        kf_->SetInitPos(p, ageKnown ? static_cast<uint32_t>(age) : 0, source);
    }
    lxpe_Log(14,
             "LxPeAsstPosMgr::ProcessAssistance(lla: [%.5f %.5f %.1f] acc: [%.0f %.0f] UserDyn:%s, "
             "Src:%s, AgeS:%lu%s)\n",
             position_.latDeg, position_.lonDeg, position_.altM, position_.horizontalUncM,
             position_.verticalUncM, UserDynName(userDyn_), SourceName(source_),
             ageKnown ? static_cast<uint32_t>(age) : 0u, ageKnown ? "" : "<unknown>");
}

bool LxPeAsstPosMgr::BuildRecord(LxPeAsstPosRecord* record, bool toStore) const {
    if (source_ == INVALID) {
        return false;
    }
    record->position = position_;
    // Zero week, time and modulus remain in the record when no GPS time can be worked out.
    record->gpsWeek = 0;
    record->gpsMs = 0;
    record->weekModulus = 0;
    if (timeKind_ == 1) {
        record->gpsWeek = gpsTime_.week;
        record->gpsMs = gpsTime_.msOfWeek;
        record->weekModulus = gpsTime_.weekModulus;
    } else if (timeKind_ == 2 && time_ != nullptr) {
        // Kind 2 was stamped while GPS time was unknown, so the conversion is made now, with the
        // age at the stamp taken off.
        LxPeGpsTimeMs at;
        time_->LmsToGps(lmsStamp_, &at);
        LxPeGpsWeekMs t{at.msOfWeek, at.week, 65536};
        LxPeTimeManager::SubtractSeconds(ageAtStamp_, &t);
        record->gpsWeek = t.week;
        record->gpsMs = t.msOfWeek;
        record->weekModulus = 65536;
    }
    record->userDyn = static_cast<uint16_t>(userDyn_);
    // A stored copy is marked FROM_NVRAM, so after reading it back the flight age limits apply to
    // it.
    record->source = static_cast<uint16_t>(toStore ? FROM_NVRAM : source_);
    return true;
}

void LxPeAsstPosMgr::Serialize(LxSlogSink* destination) {
    LxPeAsstPosRecord record;
    if (!BuildRecord(&record, destination != nullptr)) {
        lxpe_Log(14, "LxPeAsstPosMgr::Serialize  returning because asst pos is invalid\n");
        return;
    }
    record.ToSlog(destination, 0);
    if (kf_ == nullptr) {
        return;
    }
    // The recent positions carry no dynamics of their own and take the current class. KF_ASSIST
    // makes Type() choose 74.
    const uint32_t count = kf_->GetRecentPosCount();
    for (uint32_t i = 0; i < count; ++i) {
        LxPeAsstPosRecord recent;
        LxPeKFAsstView::Position p{};
        if (!kf_->GetRecentPos(i, &p, &recent.gpsWeek, &recent.gpsMs)) {
            continue;
        }
        recent.position = {p.latDeg, p.lonDeg, p.altM, p.horizontalUncM, p.verticalUncM};
        recent.weekModulus = 65536;
        recent.userDyn = static_cast<uint16_t>(userDyn_);
        recent.source = KF_ASSIST;
        recent.ToSlog(destination, 0);
    }
}

// Moves the position by a pseudo-random amount and its time back by one week, changing both
// arguments in place.
void LxPeAsstPosMgr::Displace(LxPeAsstPosLla* position, LxPeGpsWeekMs* gpsTime) const {
    const LxPeLla before{position->latDeg, position->lonDeg, position->altM};
    const double seed = std::fmod(
        std::trunc((before.latDeg + before.lonDeg + before.heightM) * 1000000007.0), 32749.0);
    // Seeding from the coordinates makes the same input give the same displacement, as long as the
    // order of the draws below stays the same. The generator state is shared by the whole process.
    srand48(static_cast<long>(seed));
    auto next = [] { return static_cast<double>(lrand48()); };
    constexpr double kTwo31 = 2147483648.0;
    // lrand48 stays below 2^31, so k is 0, 1 or 2.
    const int k = static_cast<int>(std::floor(next() * 3.0 / kTwo31));
    LxPeLla after = before;
    if (k == 0 || k == 1) {
        // The distance d is 1 to 150000 m or 150001 to 800000 m. The east part e lies within d,
        // and n completes the right triangle: d = 5 and e = 3 give n = 4.
        const double start = k == 0 ? 1.0 : 150001.0;
        const double range = k == 0 ? 150000.0 : 650000.0;
        const double d = std::floor(next() * range / kTwo31) + start;
        const double e = (next() / kTwo31 * 2.0 - 1.0) * d;
        const double n = std::sqrt(d * d - e * e);
        lxpe_LlaAddOffset(&after, before, LxPeNed{n, e, 0.0});
    } else {
        // The third case ignores the start point and picks a latitude and longitude over the whole
        // globe.
        after.latDeg = next() / kTwo31 * 180.0 - 90.0;
        after.lonDeg = next() / kTwo31 * 360.0 - 180.0;
    }
    LxPeEcef a;
    LxPeEcef b;
    lxpe_LlaToEcef(&a, before);
    lxpe_LlaToEcef(&b, after);
    const double distance = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                      (a.z - b.z) * (a.z - b.z));
    // The label follows the measured straight-line distance, not k, so a global pick that lands
    // close by is logged as Near.
    const char* kind = distance < 150000.0 ? "Near" : distance < 800000.0 ? "Med" : "Far";
    double km = distance / 1000.0;
    // Rounding gets coarser with distance: 2640 km logs as 3000, 347 km as 300, and 57.4 km as 57.
    if (km >= 2000.0) {
        km = std::round(km / 1000.0) * 1000.0;
    } else if (km >= 200.0) {
        km = std::round(km / 100.0) * 100.0;
    } else {
        km = std::round(km);
    }
    const int32_t wholeKm = static_cast<int32_t>(km);
    if (wholeKm >= 1000) {
        lxpe_Log(14, "\t%s %ld,%03ldkm\n", kind, wholeKm / 1000, wholeKm % 1000);
    } else {
        lxpe_Log(14, "\t%s %ldkm\n", kind, wholeKm);
    }
    lxpe_Log(13, "PosError: %s %ldkm\n", kind, wholeKm);
    // The altitude is left as it was.
    position->latDeg = after.latDeg;
    position->lonDeg = after.lonDeg;
    // Week 0 wraps to the top of its range: 1023 for modulus 1024, and 65535 when the modulus is
    // 0.
    const uint32_t modulus = gpsTime->weekModulus == 0 ? 65536 : gpsTime->weekModulus;
    gpsTime->week = gpsTime->week == 0 ? modulus - 1 : gpsTime->week - 1;
}

void LxPeAsstPosMgr::Deserialize(SysLogEntry* entry, bool positionError,
                                 const uint32_t* ageOverrideS, bool secondSlot, bool list) {
    if (entry == nullptr) {
        lxpe_Assert(kModule, 193);
        return;
    }
    const uint32_t version = entry->GetVersion();
    if (version > 5 || version < 1) {
        return;
    }
    // A list entry only feeds the filter's recent positions; the reference position is not
    // touched. With 130 bytes left at version 4, two positions of 56 bytes are read and 18 bytes
    // remain.
    if (list) {
        const uint32_t bytes = FieldBytes(version);
        while (static_cast<uint32_t>(entry->GetLength() - entry->GetCursor()) >= bytes) {
            LxPeAsstPosRecord record;
            record.ReadFields(*entry, version);
            if (kf_ != nullptr) {
                const LxPeAsstPosLla& p = record.position;
                kf_->AddRecentPos({p.latDeg, p.lonDeg, p.altM, p.horizontalUncM, p.verticalUncM},
                                  record.gpsWeek, record.gpsMs);
            }
        }
        if (entry->GetCursor() != entry->GetLength()) {
            // The whole positions before the rest are kept; the rest is counted.
            entry->CheckFullyRead(211);
        }
        return;
    }
    // A position already held wins over a stored one, unless the second slot is being read.
    if (source_ != INVALID && !secondSlot) {
        return;
    }
    LxPeAsstPosRecord record;
    if (record.FromSlog(*entry) == 0) {
        return;
    }
    uint32_t source = record.source;
    if (version < 4) {
        lxpe_Log(60, "~>>> Warning: AsstPos source not derivable.  Assuming FROMNVRAM.\n");
        source = FROM_NVRAM;
    }
    LxPeGpsWeekMs gpsTime{record.gpsMs, record.gpsWeek, record.weekModulus};
    lxpe_Log(14, "LxPeAsstPosMgr::Deserialize(LLA: [%.6f, %.6f, %.0f]  Acc: [%.0f %.0f]\n",
             record.position.latDeg, record.position.lonDeg, record.position.altM,
             record.position.horizontalUncM, record.position.verticalUncM);
    lxpe_Log(14, "        GpsTime: [Mod:0x%lx Wk:%ld Ms:%ld]  UserDyn:%s  Src:%s)\n",
             record.weekModulus, record.gpsWeek, record.gpsMs, UserDynName(record.userDyn),
             SourceName(source));
    LxPeAsstPosLla position = record.position;
    if (positionError) {
        Displace(&position, &gpsTime);
    }
    // Assistance positions and those with an age override are stamped now instead of using the
    // recorded time. For them the week shift made by Displace has no effect.
    const bool stampNow = source == FROM_AGPS || ageOverrideS != nullptr;
    const uint32_t stampAge = ageOverrideS != nullptr ? *ageOverrideS : 0;
    ProcessAssistance(position, record.userDyn, source, stampNow ? nullptr : &gpsTime, NowLms(),
                      stampAge, nullptr, false);
}

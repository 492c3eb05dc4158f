#include "engine/requests/LxPeMsmtMgr.h"

#include <cmath>
#include <cstring>

#include "engine/frame/LxQuickSort.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/instance/lxpe_msmtmgr";
constexpr uint8_t kZoneDoppler = 175;
constexpr uint8_t kZoneSignalEnv = 167;
constexpr uint8_t kNoIndex = 0xFF;
// Below this power a dropped GPS measurement is not worth keeping.
constexpr float kWeakestStoredDbm = -153.0f;

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

bool IsSvId(uint32_t svId) {
    return svId >= 1 && svId <= LxPeMsmtMgr::kSvIds;
}

bool IsGps(uint32_t svId) {
    return svId >= 1 && svId <= 32;
}

bool IsGlns(uint32_t svId) {
    return svId >= 52 && svId <= 65;
}

bool InSet(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}

// Descending order of floats for the quicksort.
int CompareFloatDesc(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a);
    const float y = *static_cast<const float*>(b);
    if (x < y) {
        return 1;
    }
    return x > y ? -1 : 0;
}

uint32_t AcceptedVersion(uint32_t version, uint32_t current, int line) {
    if (version == 0) {
        return current;
    }
    if (version != current) {
        AssertAt(line);
        return 0;
    }
    return version;
}

}  // namespace

// ---- Doppler list, record 48

void LxPeDopplerList::Clear() {
    std::memset(entries, 0, sizeof(entries));
    svSet.Clear();
    offset = 0.0;
    spare = 0;
}

const LxPeDopplerEntry* LxPeDopplerList::Find(uint16_t svId) const {
    for (const LxPeDopplerEntry& e : entries) {
        if (e.svId == svId && svId != 0) {
            return &e;
        }
    }
    return nullptr;
}

int LxPeDopplerList::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (AcceptedVersion(version, kCurrentVersion, __LINE__) == 0) {
        return 0;
    }
    uint8_t count = 0;
    for (uint32_t sv = 1; sv <= LxPeMsmtMgr::kSvIds; ++sv) {
        if (InSet(svSet, sv) && Find(static_cast<uint16_t>(sv)) != nullptr) {
            ++count;
        }
    }
    SysLogEntry entry;
    entry.Open(kType, kCurrentVersion);
    entry.PutU8(count);
    for (uint32_t sv = 1; sv <= LxPeMsmtMgr::kSvIds; ++sv) {
        const LxPeDopplerEntry* e = InSet(svSet, sv) ? Find(static_cast<uint16_t>(sv)) : nullptr;
        if (e == nullptr) {
            continue;
        }
        entry.PutU8(static_cast<uint8_t>(sv));
        entry.PutF64(e->value + offset);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxPeDopplerList::ToSlogIfEnabled(LxSlogSink* destination, uint32_t version) {
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    return ToSlog(destination, version);
}

int LxPeDopplerList::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    Clear();
    const uint8_t count = entry.GetU8();
    if (count > kEntries) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t svId = entry.GetU8();
        const double value = entry.GetF64();
        if (!IsSvId(svId)) {
            entry.RefuseValue(__LINE__);
            Clear();
            return 0;
        }
        // The stored value already carries the offset of its time.
        entries[i] = {svId, 0xFFFF, value, 0};
        svSet.Add(svId);
    }
    // A list that does not read whole is refused, never half applied.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        Clear();
        return 0;
    }
    return 1;
}

// ---- signal environment, record 52

int LxPeSignalEnv::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (AcceptedVersion(version, kCurrentVersion, __LINE__) == 0) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, kCurrentVersion);
    entry.PutF32(parameter);
    entry.PutF32(averageLevel);
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxPeSignalEnv::ToSlogIfEnabled(LxSlogSink* destination, uint32_t version) {
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    return ToSlog(destination, version);
}

int LxPeSignalEnv::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    parameter = entry.GetF32();
    averageLevel = entry.GetF32();
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}

// ---- manager

LxPeMsmtMgr::LxPeMsmtMgr(LxPeOscMgr* oscMgr) : oscMgr_(oscMgr) {
    std::memset(stamps_, 0, sizeof(stamps_));
    std::memset(index_, kNoIndex, sizeof(index_));
    std::memset(validIndex_, 0, sizeof(validIndex_));
    Reset();
}

void LxPeMsmtMgr::Reset() {
    reserved_ = 0;
    Previous().Clear();
    spareSet_.Clear();
    storedDoppler_.svSet.Clear();
    currentDoppler_.svSet.Clear();
    stored_.storedSet.Clear();
    for (uint32_t i = 0; i < kSvIds; ++i) {
        records_[i].Reset();
        stored_.agesMs[i] = 0.0;
    }
}

double LxPeMsmtMgr::CurrentOscOffset() const {
    if (oscMgr_ == nullptr) {
        return 0.0;
    }
    double offset = 0.0;
    double uncertainty = 0.0;
    oscMgr_->GetOscOff(&offset, &uncertainty);
    return offset;
}

void LxPeMsmtMgr::Propagate(LxMeSigMeas& meas, double dtS) {
    if (meas.transmitTimeS > 1.0) {
        meas.transmitTimeS += dtS;
    }
    meas.transmitTimeS += dtS * meas.doppler;
    meas.meTerms[0] += dtS * meas.meTerms[1];
}

void LxPeMsmtMgr::SetMsmtSet(const LxMeMsmtSet& set, uint32_t limit, const LxMeMsmtSetInfo* info) {
    // The epoch just ended, as it stands, becomes the previous one in place;
    // the new one is copied over the one before it.
    currentSlot_ ^= 1;
    Current() = set;
    const uint32_t lms = Current().lms;

    epochSet_.Clear();
    std::memset(index_, kNoIndex, sizeof(index_));
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        const uint16_t svId = Current().meas[i].svId;
        if (svId == LX_ME_NO_SV) {
            break;
        }
        // An id outside the engine's range is not a measurement we can keep.
        if (!IsSvId(svId) || index_[svId - 1] != kNoIndex) {
            continue;
        }
        epochSet_.Add(svId);
        index_[svId - 1] = static_cast<uint8_t>(i);
    }

    validSet_.Clear();
    validCount_ = 0;
    uint32_t gps = 0;
    uint32_t glns = 0;
    float powers[LxMeMsmtSet::kMaxMeas];
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas && validCount_ < limit; ++i) {
        const LxMeSigMeas& m = Current().meas[i];
        if (m.svId == LX_ME_NO_SV) {
            break;
        }
        if (!IsSvId(m.svId) || index_[m.svId - 1] != i) {
            continue;
        }
        const uint32_t flags = m.statusFlags.GetWord(0);
        const bool valid =
            (flags & kFlagValid) != 0 || (powerOnly_ != 0 && (flags & kFlagPowerOnly) != 0);
        if (!valid) {
            continue;
        }
        gps += IsGps(m.svId) ? 1 : 0;
        glns += IsGlns(m.svId) ? 1 : 0;
        validSet_.Add(m.svId);
        powers[validCount_] = m.signalStrengthDbm;
        validIndex_[validCount_++] = static_cast<uint8_t>(i);
        currentDoppler_.entries[m.svId] = {m.svId, m.secondId, m.doppler, lms};
        currentDoppler_.svSet.Add(m.svId);
        Log(kZoneDoppler, "CurrentDoppler: SvId %d DoppPpb %f Time %lu ArrayIndex %d\n",
            static_cast<int32_t>(m.svId), m.doppler * 1e9, lms, static_cast<int32_t>(i));
    }

    const uint32_t total = validCount_;
    const bool reached[kStamps] = {gps >= 3,  glns >= 3,  gps >= 4,
                                   glns >= 4, total >= 3, total >= 4};
    for (uint32_t s = 0; s < kStamps; ++s) {
        if (stamps_[s] == 0 && reached[s]) {
            stamps_[s] = lms;
        }
    }

    SignalEnvParameter(powers, validCount_);

    for (uint32_t sv = 1; sv <= kSvIds; ++sv) {
        if (!InSet(currentDoppler_.svSet, sv) || InSet(validSet_, sv)) {
            continue;
        }
        const uint32_t age = lms - currentDoppler_.entries[sv].lms;
        Log(kZoneDoppler,
            "CurrentDoppler: SvId %d (%d) is not in currmeas but in curr dopp age = %lu ms\n",
            static_cast<int32_t>(sv), static_cast<int32_t>(currentDoppler_.entries[sv].svId), age);
        if (static_cast<double>(age) > kDopplerAgeLimitMs) {
            currentDoppler_.svSet.Remove(sv);
        }
    }
    currentDoppler_.offset = CurrentOscOffset();

    AgeStoredMeasurements(lms - Previous().lms);
    StoreDroppedGps(lms - stored_.previousSet.lms);

    stored_.previousValidSet = validSet_;
    stored_.previousSet = Current();
    if (info != nullptr) {
        setInfo_.Assign(*info);
    } else {
        setInfo_.Clear();
    }
}

void LxPeMsmtMgr::AgeStoredMeasurements(uint32_t stepMs) {
    for (uint32_t sv = 1; sv <= kSvIds; ++sv) {
        if (!InSet(stored_.storedSet, sv)) {
            continue;
        }
        double& age = stored_.agesMs[sv - 1];
        if (InSet(validSet_, sv)) {
            stored_.storedSet.Remove(sv);
            age = 0.0;
            continue;
        }
        age += static_cast<double>(stepMs);
        if (age >= kStoredAgeLimitMs) {
            stored_.storedSet.Remove(sv);
            age = 0.0;
            continue;
        }
        Propagate(stored_.meas[sv - 1], stepMs / 1000.0);
    }
}

void LxPeMsmtMgr::StoreDroppedGps(uint32_t stepMs) {
    for (const LxMeSigMeas& m : stored_.previousSet.meas) {
        if (m.svId == LX_ME_NO_SV) {
            break;
        }
        if (!IsGps(m.svId)) {
            continue;
        }
        const uint32_t sv = m.svId;
        double& age = stored_.agesMs[sv - 1];
        if (InSet(validSet_, sv) || !InSet(stored_.previousValidSet, sv) ||
            m.signalStrengthDbm <= kWeakestStoredDbm) {
            age = 0.0;
            stored_.storedSet.Remove(sv);
            continue;
        }
        age = static_cast<double>(stepMs);
        if (age >= kStoredAgeLimitMs) {
            age = 0.0;
            stored_.storedSet.Remove(sv);
            continue;
        }
        LxMeSigMeas copy = m;
        Propagate(copy, stepMs / 1000.0);
        stored_.meas[sv - 1] = copy;
        stored_.storedSet.Add(sv);
    }
}

void LxPeMsmtMgr::SignalEnvParameter(const float* powersDbm, uint32_t count) {
    if (count <= 3 || powersDbm == nullptr) {
        return;
    }
    float sorted[LxMeMsmtSet::kMaxMeas];
    const uint32_t n = count < LxMeMsmtSet::kMaxMeas ? count : LxMeMsmtSet::kMaxMeas;
    std::memcpy(sorted, powersDbm, n * sizeof(float));
    lxutl_QuickSort(sorted, n, sizeof(float), CompareFloatDesc);
    const float sum = sorted[0] + sorted[1] + sorted[2] + sorted[3];
    if (std::fabs(sum) <= 0.1f) {
        return;
    }
    const float m = sum * 0.25f;
    if (signalEnv_.averageLevel == 0.0f) {
        signalEnv_.averageLevel = m;
    } else {
        signalEnv_.averageLevel = signalEnv_.averageLevel * 0.9833333f + m * 0.0166667f;
    }
    const float target = signalEnv_.averageLevel + 130.0f;
    if (signalEnv_.parameter == 0.0f || std::fabs(signalEnv_.parameter - target) >= 1.0f) {
        signalEnv_.parameter = target;
        signalEnv_.ToSlogIfEnabled(nullptr, LxPeSignalEnv::kCurrentVersion);
    }
    Log(kZoneSignalEnv, "SignalEnvParameter: %+6.2f  cur:%.2f  avg:%.2f  meas:%.2f\n",
        static_cast<double>(signalEnv_.parameter), static_cast<double>(target),
        static_cast<double>(signalEnv_.averageLevel), static_cast<double>(m));
}

const LxMeSigMeas* LxPeMsmtMgr::GetCurrMeas(uint16_t svId) const {
    if (!IsSvId(svId) || !InSet(validSet_, svId)) {
        return nullptr;
    }
    return &Current().meas[index_[svId - 1]];
}

const LxMeSigMeas* LxPeMsmtMgr::GetMeas(uint16_t svId, bool allowStored,
                                        bool allowAnyCurrent) const {
    if (!IsSvId(svId)) {
        AssertAt(__LINE__);
        return nullptr;
    }
    const LxMeSigMeas* found = nullptr;
    if (InSet(validSet_, svId) || (allowAnyCurrent && InSet(epochSet_, svId))) {
        found = &Current().meas[index_[svId - 1]];
    } else {
        if (!allowStored) {
            AssertAt(__LINE__);
        }
        if (!InSet(stored_.storedSet, svId)) {
            AssertAt(__LINE__);
            return nullptr;
        }
        found = &stored_.meas[svId - 1];
    }
    if (found->svId != svId) {
        AssertAt(__LINE__);
    }
    return found;
}

void LxPeMsmtMgr::UpdateCurrMeas(const LxMeSigMeas& meas) {
    if (!IsSvId(meas.svId) || !InSet(validSet_, meas.svId)) {
        return;
    }
    Current().meas[index_[meas.svId - 1]] = meas;
}

LxPeSvMsmtRec* LxPeMsmtMgr::GetSvMsmtRec(uint16_t svId) {
    if (!IsSvId(svId)) {
        AssertAt(__LINE__);
        return nullptr;
    }
    return &records_[svId - 1];
}

double LxPeMsmtMgr::GetStoredDoppler(uint16_t svId) const {
    if (!InSet(storedDoppler_.svSet, svId)) {
        AssertAt(__LINE__);
    }
    const LxPeDopplerEntry* e = storedDoppler_.Find(svId);
    return e != nullptr ? e->value : 0.0;
}

double LxPeMsmtMgr::GetStoredDopplerCorrected(uint16_t svId) const {
    return GetStoredDoppler(svId) - CurrentOscOffset();
}

bool LxPeMsmtMgr::IsStoredDopplerUsable() const {
    return storedDopplerUsable_ != 0 && !storedDoppler_.svSet.IsEmpty() &&
           Current().lms < kStoredDopplerWindowMs;
}

void LxPeMsmtMgr::SetStoredDopplerList(const LxPeDopplerList& list) {
    storedDoppler_ = list;
    storedDopplerUsable_ = storedDoppler_.svSet.IsEmpty() ? 0 : 1;
}

void LxPeMsmtMgr::SetSignalEnv(const LxPeSignalEnv& record) {
    signalEnv_.parameter = record.parameter;
    signalEnv_.averageLevel = record.averageLevel;
}

const LxMeSigMeas* LxPeMsmtMgr::GetMeasuredAt(uint16_t index) const {
    if (index >= validCount_) {
        return nullptr;
    }
    return &Current().meas[validIndex_[index]];
}

double LxPeMsmtMgr::GetStoredAgeMs(uint16_t svId) const {
    return IsSvId(svId) ? stored_.agesMs[svId - 1] : 0.0;
}

/*
 * Takes in measurement epochs and answers lookups by SV id from the current epoch or from GPS
 * measurements that recently dropped out. Each new epoch is indexed, its valid measurements are
 * picked, and these feed the Doppler list, the first-epoch stamps and the signal average. Lost GPS
 * measurements are then carried forward from the epoch before. Membership sets decide what counts
 * as present, so array entries outside their set may be stale. Two of the structures also read and
 * write themselves as serial-log records.
 */
#include "engine/requests/LxPeMsmtMgr.h"

#include <cmath>
#include <cstring>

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

// Visits the SV ids 1-70 of the set that are not in the excluded words, in
// rising order. The words are read first, so the visit may remove the
// member it is given.
template <typename Visit>
void ForEachSv(const LxSet& set, const uint32_t (&excluded)[3], Visit visit) {
    // Bit 0 is no SV id; ids above 70 are none of the engine's.
    constexpr uint32_t kIdWords[3] = {0xFFFFFFFEu, 0xFFFFFFFFu, 0x7Fu};
    for (uint32_t w = 0; w < 3; ++w) {
        for (uint32_t bits = set.GetWord(w) & ~excluded[w] & kIdWords[w]; bits != 0;
             bits &= bits - 1) {
            // Clearing the lowest bit each round gives rising ids; bit 3 of word 1 is visited as
            // SV 35.
            visit(w * 32 + static_cast<uint32_t>(__builtin_ctz(bits)));
        }
    }
}

// Copies an epoch's header and its measurements up to and with the first
// empty slot. Every reader of an epoch stops at that slot, so the slots after
// it are left as they were.
void CopyEpoch(LxMeMsmtSet& to, const LxMeMsmtSet& from) {
    to.lms = from.lms;
    to.rfValue = from.rfValue;
    to.rValue = from.rValue;
    to.value = from.value;
    to.sValue = from.sValue;
    to.measValue = from.measValue;
    to.pwrValue = from.pwrValue;
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        to.meas[i] = from.meas[i];
        if (from.meas[i].svId == LX_ME_NO_SV) {
            return;
        }
    }
}

// Version 0 asks for the current one. A mismatch asserts and yields 0, which the callers take as a
// refusal to write.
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
        // Cleared entries carry id 0, so without the second test a search for 0 would return an
        // empty entry.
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
    // The count precedes the entries in the record, so it is taken first, with the same test as
    // the writing loop. If the two tests differed, a reader would run past the entries or stop
    // short.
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
        // The offset is folded into the written value, so the record needs no field for it.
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
    // This also zeroes the offset, so writing a list that was read back does not add an offset a
    // second time.
    Clear();
    const uint8_t count = entry.GetU8();
    // Checked before the loop because the count comes from the record and indexes the fixed
    // entries array.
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
    // A zero stamp means not reached yet. The stamps are set up here and not in Reset, so a reset
    // keeps the times of the first epochs.
    std::memset(stamps_, 0, sizeof(stamps_));
    std::memset(index_, kNoIndex, sizeof(index_));
    std::memset(validIndex_, 0, sizeof(validIndex_));
    Reset();
}

void LxPeMsmtMgr::Reset() {
    reserved_ = 0;
    // The current epoch and its sets stay as they are; only the epoch before it is emptied. For
    // the Doppler lists and stored measurements, clearing the set is enough to make the entries
    // count as absent.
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
    CopyEpoch(Current(), set);
    const uint32_t lms = Current().lms;

    // One pass: the first measurement of each SV id names its slot, and the
    // first `limit` valid ones of those are the epoch's valid measurements.
    // The sets are built in words and stored once.
    uint32_t epochWords[3] = {};
    uint32_t validWords[3] = {};
    std::memset(index_, kNoIndex, sizeof(index_));
    validCount_ = 0;
    uint32_t gps = 0;
    uint32_t glns = 0;
    float powers[LxMeMsmtSet::kMaxMeas];
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        const LxMeSigMeas& m = Current().meas[i];
        const uint16_t svId = m.svId;
        if (svId == LX_ME_NO_SV) {
            break;
        }
        // An id outside the engine's range is not a measurement we can keep.
        if (!IsSvId(svId) || index_[svId - 1] != kNoIndex) {
            continue;
        }
        // SV 70 lands in word 2, bit 6.
        epochWords[svId / 32] |= 1u << (svId % 32);
        // The first slot wins even when its measurement turns out not to be valid; a later
        // duplicate of the same SV is then skipped.
        index_[svId - 1] = static_cast<uint8_t>(i);
        // The limit only caps the valid measurements. Later SVs still enter the epoch set and the
        // index, where GetMeas can reach them with allowAnyCurrent.
        if (validCount_ >= limit) {
            continue;
        }
        const uint32_t flags = m.statusFlags.GetWord(0);
        // Power-only measurements count as valid only while that option is on.
        const bool valid =
            (flags & kFlagValid) != 0 || (powerOnly_ != 0 && (flags & kFlagPowerOnly) != 0);
        if (!valid) {
            continue;
        }
        gps += IsGps(svId) ? 1 : 0;
        glns += IsGlns(svId) ? 1 : 0;
        validWords[svId / 32] |= 1u << (svId % 32);
        powers[validCount_] = m.signalStrengthDbm;
        validIndex_[validCount_++] = static_cast<uint8_t>(i);
        currentDoppler_.entries[svId] = {svId, m.secondId, m.doppler, lms};
        Log(kZoneDoppler, "CurrentDoppler: SvId %d DoppPpb %f Time %lu ArrayIndex %d\n",
            static_cast<int32_t>(svId), m.doppler * 1e9, lms, static_cast<int32_t>(i));
    }
    // The highest word goes first.
    epochSet_ = LxSet96::LxSet96Words(epochWords[2], epochWords[1], epochWords[0]);
    validSet_ = LxSet96::LxSet96Words(validWords[2], validWords[1], validWords[0]);
    // Merged, not replaced: an SV missing from this epoch keeps its last Doppler until it is too
    // old.
    currentDoppler_.svSet.Merge(validSet_);

    const uint32_t total = validCount_;
    // The order must match the Stamp enum. An epoch with three GPS and one GLONASS measurement
    // reaches kStampGps3, kStampAny3 and kStampAny4.
    const bool reached[kStamps] = {gps >= 3,  glns >= 3,  gps >= 4,
                                   glns >= 4, total >= 3, total >= 4};
    for (uint32_t s = 0; s < kStamps; ++s) {
        if (stamps_[s] == 0 && reached[s]) {
            stamps_[s] = lms;
        }
    }

    SignalEnvParameter(powers, validCount_);

    ForEachSv(currentDoppler_.svSet, validWords, [&](uint32_t sv) {
        // The unsigned difference stays right when the millisecond count wraps: 5 minus 4294967291
        // gives 10.
        const uint32_t age = lms - currentDoppler_.entries[sv].lms;
        Log(kZoneDoppler,
            "CurrentDoppler: SvId %d (%d) is not in currmeas but in curr dopp age = %lu ms\n",
            static_cast<int32_t>(sv), static_cast<int32_t>(currentDoppler_.entries[sv].svId), age);
        if (static_cast<double>(age) > kDopplerAgeLimitMs) {
            currentDoppler_.svSet.Remove(sv);
        }
    });
    currentDoppler_.offset = CurrentOscOffset();

    // Ageing has to come before storing. A measurement stored first would be aged and propagated a
    // second time for the same step.
    AgeStoredMeasurements(lms - Previous().lms);
    StoreDroppedGps(lms - Previous().lms);

    // From here on the notes describe the new epoch. StoreDroppedGps above still needed them for
    // the previous one, so moving these lines up would make it compare the new epoch with itself.
    stored_.previousValidSet = validSet_;
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas && Current().meas[i].svId != LX_ME_NO_SV; ++i) {
        stored_.arrivedTracking[i] = Current().meas[i].trackingState;
    }
    stored_.replacedSlots = 0;
    if (info != nullptr) {
        setInfo_.Assign(*info);
    } else {
        setInfo_.Clear();
    }
}

void LxPeMsmtMgr::AgeStoredMeasurements(uint32_t stepMs) {
    const uint32_t none[3] = {};
    ForEachSv(stored_.storedSet, none, [&](uint32_t sv) {
        double& age = stored_.agesMs[sv - 1];
        if (InSet(validSet_, sv)) {
            stored_.storedSet.Remove(sv);
            age = 0.0;
            return;
        }
        age += static_cast<double>(stepMs);
        // With epochs 1000 ms apart, a measurement is stored at age 1000, kept at 2000 and removed
        // at 3000.
        if (age >= kStoredAgeLimitMs) {
            stored_.storedSet.Remove(sv);
            age = 0.0;
            return;
        }
        Propagate(stored_.meas[sv - 1], stepMs / 1000.0);
    });
}

void LxPeMsmtMgr::StoreDroppedGps(uint32_t stepMs) {
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        // A slot replaced through UpdateCurrMeas is read from its kept copy, so what is carried
        // forward is the measurement as it arrived.
        const bool replaced = (stored_.replacedSlots & (1u << i)) != 0;
        const LxMeSigMeas& m = replaced ? stored_.arrivedMeas[i] : Previous().meas[i];
        if (m.svId == LX_ME_NO_SV) {
            break;
        }
        if (!IsGps(m.svId)) {
            continue;
        }
        const uint32_t sv = m.svId;
        double& age = stored_.agesMs[sv - 1];
        // Only a GPS SV that was valid in the previous epoch, is not valid now and was strong
        // enough is carried over. Failing one of these tests also removes a copy stored earlier;
        // an SV absent from the previous epoch is not visited, and its copy lives on by ageing.
        if (InSet(validSet_, sv) || !InSet(stored_.previousValidSet, sv) ||
            m.signalStrengthDbm <= kWeakestStoredDbm) {
            age = 0.0;
            if (InSet(stored_.storedSet, sv)) {
                stored_.storedSet.Remove(sv);
            }
            continue;
        }
        // The age starts at the step since the previous epoch, not at zero, so after a gap of 3000
        // ms or more nothing is stored.
        age = static_cast<double>(stepMs);
        if (age >= kStoredAgeLimitMs) {
            age = 0.0;
            stored_.storedSet.Remove(sv);
            continue;
        }
        LxMeSigMeas copy = m;
        copy.trackingState = stored_.arrivedTracking[i];
        // Brings the copy to the time of the new epoch; later epochs move it on in
        // AgeStoredMeasurements.
        Propagate(copy, stepMs / 1000.0);
        stored_.meas[sv - 1] = copy;
        stored_.storedSet.Add(sv);
    }
}

void LxPeMsmtMgr::SignalEnvParameter(const float* powersDbm, uint32_t count) {
    // With fewer than four powers the average and the parameter stay unchanged.
    if (count <= 3 || powersDbm == nullptr) {
        return;
    }
    // Only the four strongest count: they are picked, strongest first,
    // without sorting the rest.
    float top[4];
    uint32_t kept = 0;
    const uint32_t n = count < LxMeMsmtSet::kMaxMeas ? count : LxMeMsmtSet::kMaxMeas;
    for (uint32_t i = 0; i < n; ++i) {
        const float value = powersDbm[i];
        // Slot 4 stands for the value that falls off the end. With -120, -130, -140, -150 held, a
        // new -125 pushes out -150 and leaves -120, -125, -130, -140.
        uint32_t slot = kept < 4 ? kept++ : 4;
        for (; slot > 0 && top[slot - 1] < value; --slot) {
            if (slot < 4) {
                top[slot] = top[slot - 1];
            }
        }
        if (slot < 4) {
            top[slot] = value;
        }
    }
    const float sum = top[0] + top[1] + top[2] + top[3];
    if (std::fabs(sum) <= 0.1f) {
        return;
    }
    const float m = sum * 0.25f;
    // Zero means no average yet, so the first mean is taken whole. After that each call moves it
    // by about a sixtieth: -130 with a new mean of -124 becomes about -129.9.
    if (signalEnv_.averageLevel == 0.0f) {
        signalEnv_.averageLevel = m;
    } else {
        signalEnv_.averageLevel = signalEnv_.averageLevel * 0.9833333f + m * 0.0166667f;
    }
    const float target = signalEnv_.averageLevel + 130.0f;
    // The parameter holds still until the target is 1 dB away, which keeps small drifts from
    // writing records. At a parameter of 2 it changes once the average reaches -127 or -129.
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
    // Membership in the valid set guarantees a real slot in index_. The pointer refers to the
    // epoch's own storage, which is overwritten when the second epoch after this one arrives.
    return &Current().meas[index_[svId - 1]];
}

const LxMeSigMeas* LxPeMsmtMgr::GetMeas(uint16_t svId, bool allowStored,
                                        bool allowAnyCurrent) const {
    if (!IsSvId(svId)) {
        AssertAt(__LINE__);
        return nullptr;
    }
    const LxMeSigMeas* found = nullptr;
    // The current epoch is preferred; the propagated copy is looked up only when the SV has no
    // usable measurement there.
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

static_assert(LxMeMsmtSet::kMaxMeas <= 32, "one bit of replacedSlots per slot");

void LxPeMsmtMgr::UpdateCurrMeas(const LxMeSigMeas& meas) {
    if (!IsSvId(meas.svId) || !InSet(validSet_, meas.svId)) {
        return;
    }
    const uint8_t slot = index_[meas.svId - 1];
    // Only the first replacement in an epoch saves the slot. Saving again would overwrite the
    // arrived measurement with an already changed one, and StoreDroppedGps would carry that
    // forward.
    if ((stored_.replacedSlots & (1u << slot)) == 0) {
        stored_.arrivedMeas[slot] = Current().meas[slot];
        stored_.replacedSlots |= 1u << slot;
    }
    Current().meas[slot] = meas;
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
    // Values read from a record include the oscillator offset of their time, so the present offset
    // is taken off: 2.5e-6 with an offset of 0.5e-6 gives 2.0e-6.
    return GetStoredDoppler(svId) - CurrentOscOffset();
}

bool LxPeMsmtMgr::IsStoredDopplerUsable() const {
    // Stored Dopplers serve only while the epoch's millisecond count is below 20000, and a Reset
    // ends their use by emptying the set.
    return storedDopplerUsable_ != 0 && !storedDoppler_.svSet.IsEmpty() &&
           Current().lms < kStoredDopplerWindowMs;
}

void LxPeMsmtMgr::SetStoredDopplerList(const LxPeDopplerList& list) {
    storedDoppler_ = list;
    storedDopplerUsable_ = storedDoppler_.svSet.IsEmpty() ? 0 : 1;
}

void LxPeMsmtMgr::SetSignalEnv(const LxPeSignalEnv& record) {
    // Nothing is averaged or logged here; the next SignalEnvParameter call continues from this
    // level.
    signalEnv_.parameter = record.parameter;
    signalEnv_.averageLevel = record.averageLevel;
}

const LxMeSigMeas* LxPeMsmtMgr::GetMeasuredAt(uint16_t index) const {
    if (index >= validCount_) {
        return nullptr;
    }
    // The index counts valid measurements, not slots: with slots 0, 2 and 3 valid, index 1 gives
    // slot 2.
    return &Current().meas[validIndex_[index]];
}

double LxPeMsmtMgr::GetStoredAgeMs(uint16_t svId) const {
    // Zero also stands for an SV that is not held, so the stored set tells whether there is a
    // measurement.
    return IsSvId(svId) ? stored_.agesMs[svId - 1] : 0.0;
}

#pragma once

#include <cstdint>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/navigation/LxPeFirstFix.h"
#include "engine/navigation/LxPeKfMsmtView.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"
#include "engine/navigation/LxPeNavMsmtView.h"

class LxPeKF;

// The navigation filter's per-SV measurement record. What the fields mean
// beyond their initial values is the filter's business.
struct LxPeSvMsmtRec {
    void Reset() { *this = LxPeSvMsmtRec(); }

    double rangeMs = 0.0;
    double rangeM = 0.0;
    double rangeRate = 0.0;
    double rangeSigmaM = 1000.0;
    uint32_t lms = 0;
    uint32_t prIntMs = 0xFFFFFFFFu;  // unknown again after InvalidateSvRecords
    uint32_t bitTimingMs = 0xFFFFFFFFu;
    LxSet32 epochSet;
    uint16_t weight = 1;
    uint16_t elevation = 0;
    uint32_t status = 0;
    uint32_t knownModuloMs = 0;
    uint32_t auxiliary = 0;
    LxPeMatrix4 lineOfSight;
};

struct LxPeDopplerEntry {
    uint16_t svId;
    uint16_t secondId;
    double value;  // fraction of the carrier
    uint32_t lms;
};

// Dopplers by SV. The live list keeps entry n for SV n; a list read back from
// the store holds its entries in record order, so lookups go by SV id.
// Serial-log record 48.
class LxPeDopplerList : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 48;
    static constexpr uint32_t kCurrentVersion = 1;
    static constexpr uint32_t kEntries = 71;

    LxPeDopplerList() { Clear(); }
    void Clear();
    // The entry that carries the SV id, or null.
    const LxPeDopplerEntry* Find(uint16_t svId) const;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int ToSlogIfEnabled(LxSlogSink* destination, uint32_t version);
    int FromSlog(SysLogEntry& entry) override;

    LxPeDopplerEntry entries[kEntries];
    LxSet96 svSet;
    double offset;  // oscillator offset when the list was last written
    uint32_t spare;
};

// The signal environment: a slow average of the four strongest signals.
// Serial-log record 52.
class LxPeSignalEnv : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 52;
    static constexpr uint32_t kCurrentVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int ToSlogIfEnabled(LxSlogSink* destination, uint32_t version);
    int FromSlog(SysLogEntry& entry) override;

    float parameter = 0.0f;
    float averageLevel = 0.0f;
};

// GPS measurements that dropped out, kept propagated for a short while.
struct LxPeStoredMeas {
    static constexpr uint32_t kSvIds = 70;

    LxMeSigMeas meas[kSvIds];  // by SV id - 1
    double agesMs[kSvIds];     // by SV id - 1
    LxSet96 storedSet;
    LxSet96 previousValidSet;
    // The previous epoch as it arrived is the manager's previous epoch but
    // for what changed in it since: the filter's tracking states, kept here
    // by slot, and records replaced whole, kept here before their first
    // replacement (bit n of replacedSlots: slot n is kept).
    int32_t arrivedTracking[LxMeMsmtSet::kMaxMeas] = {};
    LxMeSigMeas arrivedMeas[LxMeMsmtSet::kMaxMeas];
    uint32_t replacedSlots = 0;
};

// The position engine's one place to look up measurements: the current and
// previous epochs, briefly lost GPS measurements propagated forward, the
// Dopplers kept across restarts and the signal environment. The time manager,
// the navigation filters and the measurement model read it through their own
// views, one library down.
class LxPeMsmtMgr final : public LxPeTimeMsmtView,
                          public LxPeNavMsmtView,
                          public LxPeEpochSvsView,
                          public LxPeKfMsmtView,
                          public LxPeKfQaMsmtView {
  public:
    static constexpr uint32_t kSvIds = 70;
    static constexpr uint32_t kStamps = 6;
    static constexpr double kStoredAgeLimitMs = 3000.0;
    static constexpr double kDopplerAgeLimitMs = 600000.0;
    static constexpr uint32_t kStoredDopplerWindowMs = 20000;
    // Status bits of a measurement.
    static constexpr uint32_t kFlagValid = 0x2;
    static constexpr uint32_t kFlagPowerOnly = 0x200;

    // Order of the first-epoch stamps.
    enum Stamp : uint32_t {
        kStampGps3 = 0,
        kStampGlns3,
        kStampGps4,
        kStampGlns4,
        kStampAny3,
        kStampAny4,
    };

    explicit LxPeMsmtMgr(LxPeOscMgr* oscMgr);
    LxPeMsmtMgr(const LxPeMsmtMgr&) = delete;
    LxPeMsmtMgr& operator=(const LxPeMsmtMgr&) = delete;

    void Reset();
    // A new epoch; at most limit valid measurements are taken. The info block
    // may be null (then it is cleared).
    void SetMsmtSet(const LxMeMsmtSet& set, uint32_t limit, const LxMeMsmtSetInfo* info = nullptr);

    uint32_t GetMsmtLms() const override { return Current().lms; }
    const LxMeSigMeas* GetCurrMeas(uint16_t svId) const override;
    // The current measurement, or with allowAnyCurrent one of the epoch that is
    // not valid, else the propagated stored one; null when there is none.
    const LxMeSigMeas* GetMeas(uint16_t svId, bool allowStored,
                               bool allowAnyCurrent) const override;
    void UpdateCurrMeas(const LxMeSigMeas& meas);
    LxPeSvMsmtRec* GetSvMsmtRec(uint16_t svId);
    // The whole milliseconds of every record are unknown again, in the
    // filter's own copy of the records too.
    void InvalidateSvRecords() override;

    double GetStoredDoppler(uint16_t svId) const;
    double GetStoredDopplerCorrected(uint16_t svId) const;
    bool IsStoredDopplerUsable() const;
    void SetStoredDopplerList(const LxPeDopplerList& list);
    const LxSet96& GetStoredDopplerSet() const { return storedDoppler_.svSet; }
    void SetSignalEnv(const LxPeSignalEnv& record);

    // The valid measurements of the epoch, in array order.
    uint16_t GetMeasuredCount() const override { return validCount_; }
    const LxMeSigMeas* GetMeasuredAt(uint16_t index) const override;
    void SetInitialDopplersValid(bool valid) override { initialDopplersValid_ = valid ? 1 : 0; }
    bool AreInitialDopplersValid() const { return initialDopplersValid_ != 0; }

    void SetPowerOnlyOption(bool on) { powerOnly_ = on ? 1 : 0; }
    const LxSet96& GetEpochSet() const { return epochSet_; }
    const LxSet96& GetValidSet() const { return validSet_; }
    const LxSet96& GetStoredSet() const { return stored_.storedSet; }
    const LxMeMsmtSet& GetPreviousSet() const { return Previous(); }
    const LxPeDopplerList& GetCurrentDopplerList() const { return currentDoppler_; }
    LxPeDopplerList& CurrentDopplerList() { return currentDoppler_; }
    const LxPeSignalEnv& GetSignalEnv() const { return signalEnv_; }
    LxPeSignalEnv& SignalEnv() { return signalEnv_; }
    const LxMeMsmtSetInfo& GetMsmtSetInfo() const { return setInfo_; }
    uint32_t GetFirstEpochStamp(Stamp stamp) const { return stamps_[stamp]; }
    double GetStoredAgeMs(uint16_t svId) const;

    // Averages the four strongest of the powers (dBm) into the signal
    // environment; writes record 52 when the parameter moved by 1 dB or more.
    void SignalEnvParameter(const float* powersDbm, uint32_t count);

    // ---- what the navigation filter and the measurement model read. The
    // filter keeps its own copy of the per-SV records: whole milliseconds
    // resolved or forgotten here reach it too.
    void SetFilter(LxPeKF* kf) { kf_ = kf; }
    // The per-SV range record of the measurement model and the first fix.
    bool GetSvRange(uint16_t svId, LxPeNavSvRange* out) const override;
    void SetSvIntMs(uint16_t svId, int32_t intMs) override;
    void GetEpochSvs(LxSet& out) const override { out.Assign(validSet_); }
    // The epoch in the filter's records, the epoch's time-usable byte and the
    // SVs the filter took into its epoch.
    void GetEpochSvSet(LxSet96* out) const override { out->Assign(validSet_); }
    bool GetCurrMeas(uint16_t svId, LxPeKfMeas* out) const override;
    void UpdateCurrMeas(const LxPeKfMeas& meas) override;
    void SetTimeUsable(bool usable) override { timeUsable_ = usable ? 1 : 0; }
    bool IsTimeUsable() const override { return timeUsable_ != 0; }
    void ClearKfEpochSet() override { kfEpochSet_.Clear(); }
    void AddToKfEpochSet(uint16_t svId) override;
    void StoreSvRecord(uint16_t svId, const LxPeKfSvTrack& record) override;
    const LxSet96& GetKfEpochSet() const { return kfEpochSet_; }
    // The records as the filter's checks read them, with the elevation
    // (whole degrees, negative below the horizon) of the SV's last evaluation.
    bool GetSvMsmtRec(uint16_t svId, LxPeKfQaSvRecord* out) const override;
    bool GetMeas(uint16_t svId, int32_t* mpIdx, float* sigDbm) const override;
    void GetCurrentSvs(LxSet96* out) const override { out->Assign(validSet_); }
    // The measurements held over from SVs that dropped out.
    void GetSecondSvs(LxSet96* out) const override { out->Assign(stored_.storedSet); }
    void SetElevation(uint16_t svId, int16_t elevationDeg);

  private:
    static void Propagate(LxMeSigMeas& meas, double dtS);
    double CurrentOscOffset() const;
    void AgeStoredMeasurements(uint32_t stepMs);
    void StoreDroppedGps(uint32_t stepMs);

    uint32_t stamps_[kStamps];
    // The current and the previous epoch; a new epoch takes the slot of the
    // one before the previous, so the current one needs no copy to become the
    // previous one.
    LxMeMsmtSet epochs_[2];
    uint8_t currentSlot_ = 0;
    LxMeMsmtSet& Current() { return epochs_[currentSlot_]; }
    const LxMeMsmtSet& Current() const { return epochs_[currentSlot_]; }
    LxMeMsmtSet& Previous() { return epochs_[currentSlot_ ^ 1]; }
    const LxMeMsmtSet& Previous() const { return epochs_[currentSlot_ ^ 1]; }
    LxSet96 epochSet_;
    LxSet96 validSet_;
    uint8_t index_[kSvIds];
    LxPeStoredMeas stored_;
    LxPeOscMgr* oscMgr_;
    LxPeSvMsmtRec records_[kSvIds];
    uint32_t reserved_ = 0;
    LxSet96 spareSet_;
    LxPeDopplerList storedDoppler_;
    uint32_t storedDopplerUsable_ = 0;
    LxPeDopplerList currentDoppler_;
    LxPeSignalEnv signalEnv_;
    LxMeMsmtSetInfo setInfo_;
    uint8_t powerOnly_ = 0;
    uint8_t initialDopplersValid_ = 0;
    uint8_t validIndex_[LxMeMsmtSet::kMaxMeas];
    uint16_t validCount_ = 0;
    LxPeKF* kf_ = nullptr;
    uint8_t timeUsable_ = 0;
    LxSet96 kfEpochSet_;
    int16_t elevationDeg_[kSvIds] = {};
    uint8_t elevationKnown_[kSvIds] = {};
};

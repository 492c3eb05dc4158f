#pragma once

#include <cstdint>
#include <new>

#include "engine/frame/LxArray.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeCodeSmoother.h"
#include "engine/requests/LxPeCpuReport.h"
#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrCollectEph.h"
#include "engine/requests/LxPeRqHdlrFactTest.h"
#include "engine/requests/LxPeRqHdlrGeofence.h"
#include "engine/requests/LxPeRqHdlrLinks.h"
#include "engine/requests/LxPeRqHdlrMeas.h"
#include "engine/requests/LxPeRqHdlrQuery.h"
#include "engine/requests/LxPeRqHdlrSingleShot.h"
#include "engine/requests/LxPeRqHdlrSyncin.h"
#include "engine/requests/LxPeRqHdlrTimer.h"

class LxRequest;
class LxSettings;
class LxPePfmStats;

// What the bag needs of the request state machine.
class LxPeReqBagOwner {
  public:
    virtual void StartWarmStandbyTimers() = 0;

  protected:
    ~LxPeReqBagOwner() = default;
};

// The size of the largest of the types.
template <typename... T>
constexpr size_t lxpe_LargestOf() {
    size_t most = 0;
    ((most = sizeof(T) > most ? sizeof(T) : most), ...);
    return most;
}

// One on-chip geofence update: the fix position and the state of each
// listed fence (1 inside).
struct LxPeGeofenceUpdate {
    static constexpr uint32_t kMaxFences = 16;
    uint32_t lms = 0;
    double ecef[3] = {0.0, 0.0, 0.0};
    uint32_t count = 0;
    uint16_t ids[kMaxFences] = {};
    uint8_t states[kMaxFences] = {};
};

// The active requests, one handler each in its slot's block; every engine
// event is fanned out to them in slot order.
class LxPeReqBag {
  public:
    static constexpr int32_t kSlots = 16;
    static constexpr int32_t kNoPrimary = -1;
    static constexpr int32_t kRestoredPrimary = -2;
    static constexpr uint32_t kNoOffset = 0xFFFFFFFFu;
    // Kinds whose requests can be primary before any other kind.
    static constexpr uint32_t kPrimaryKinds = 0x10f;

    static constexpr uint32_t kSmoothers = 10;
    static constexpr uint32_t kSmootherIds = 71;

    LxPeReqBag(const LxSettings* settings, LxPeReqBagOwner* owner, uint8_t recovery);
    ~LxPeReqBag();
    // What the handler kinds keep of the position engine; the handlers built
    // afterwards get these.
    void SetHandlerLinks(const LxPeRqHdlrLinks& links);
    LxPeReqBag(const LxPeReqBag&) = delete;
    LxPeReqBag& operator=(const LxPeReqBag&) = delete;

    // 1 on success; a refused request gets its start code and stays the
    // caller's to destroy.
    int AddNewRequest(LxRequest* request, uint32_t now, LxPeKF* kf, uint16_t* outId,
                      uint8_t* outTimedOut);
    void Cleanup();
    LxRequest* RemoveFirst();

    void UpdateTimeouts(uint32_t now);
    void SetLms2Os(uint32_t offset);
    // The chip's first millisecond count. Requests that started before it
    // took the offset from a count of 0; it is taken again from this one,
    // so that their elapsed times and time-outs count from their start.
    void OnFirstLms(uint32_t lms);
    void SetFixReport(const LxPeFixReport* report, uint32_t flag);
    void EvaluateFix();
    void SetCntinMeas(int32_t status, double frequency, double uncertainty);
    void SetSyncinEvent(int32_t event, double captureLms);
    void SetPreciseTime(const void* time, uint32_t kind);
    void SetPfmStats(const LxPePfmStats* stats);
    // The host's CPU probe as the bag reports it at each experiment phase.
    LxPeCpuReport& CpuReport() { return cpuReport_; }
    const LxPeCpuReport& CpuReport() const { return cpuReport_; }
    void SetAsstStatus(const void* status);
    void SetCwTestResult(int16_t present, int16_t final, double powerDbm, double relativeFrequency,
                         double frequencyUnc, uint32_t selector);
    // Centre (latitude, longitude, radius) of each geofence, its handler id
    // and state byte, at most max, in slot order; returns the count.
    uint32_t GetGeofences(uint32_t max, double (*out)[3], uint16_t* ids, uint8_t* states) const;
    // Hands each listed fence its state; an update whose position cannot be
    // converted is dropped (false).
    bool SetGeofenceUpdate(const LxPeGeofenceUpdate& update);
    // Smooths the code phase of every measured SV (while measurement requests
    // want it), then runs every handler's epoch step.
    void ProcessMeasurements(LxPeMsmtMgr* msmtMgr);
    // The smoothed sub-millisecond code phase (ms); 0 when none.
    double GetSmoothedMs(uint16_t svId) const;
    void FailAll();
    void TerminateAll();
    void Terminate(const LxRequest* request);
    // What an epoch's NMEA output adds to the standard sentences and the
    // fix's STA, SAT and LSQ: the statistics sentences when statistics are
    // given (PFM only when forced or while the link is not passing), TVQ
    // and PPS when their flags are set.
    struct NmeaExtras {
        const LxPePfmStats* stats = nullptr;
        bool force = false;
        bool tvq = false;
        bool pps = false;
    };
    // The sentences of every reporting handler's fix.
    void OutputNmea(const NmeaExtras& extras);
    void OutputNmea() { OutputNmea(NmeaExtras{}); }
    void OnEpoch(LxPeMsmtMgr* msmtMgr);

    int32_t GetRequestOfSlotKind(int32_t slot) const;
    LxRequest* GetRequestOfSlot(int32_t slot) const;
    const LxPeHdlrFixState* GetHandlerFixState(int32_t slot) const;
    LxPeRqHdlr* GetHandler(int32_t slot) const;
    int32_t GetFactoryTestMode() const;
    bool GetRareFixMode() const;
    int32_t GetAccuracyMaskForKf() const;
    int32_t GetResponseTimeMs() const;
    uint32_t GetTimeoutMs() const;

    uint32_t ActiveKinds() const { return activeKinds_; }
    bool HasKind(uint32_t kind) const { return (activeKinds_ & (1u << kind)) != 0; }
    bool AnySlotUsed() const { return !usedSlots_.IsEmpty(); }
    int32_t PrimarySlot() const { return primary_; }
    uint32_t Lms2Os() const { return lms2Os_; }

  private:
    class WalkGuard {
      public:
        explicit WalkGuard(LxPeReqBag& bag) : bag_(bag), saved_(bag.cleanupAllowed_) {
            bag_.cleanupAllowed_ = 0;
        }
        ~WalkGuard() { bag_.cleanupAllowed_ = saved_; }

      private:
        LxPeReqBag& bag_;
        uint8_t saved_;
    };

    static constexpr size_t kHandlerBytes =
        lxpe_LargestOf<LxPeRqHdlrPeriodic, LxPeRqHdlrCommon, LxPeRqHdlrSingleShot,
                       LxPeRqHdlrMeasSingleShot, LxPeRqHdlrMeasPeriodic, LxPeRqHdlrCollectEph,
                       LxPeRqHdlrQueryCntin, LxPeRqHdlrSyncin, LxPeRqHdlrTimer, LxPeRqHdlrFactTest,
                       LxPeRqHdlrQueryRqdAsst, LxPeRqHdlrQueryGpsData, LxPeRqHdlrPlatformTest,
                       LxPeRqHdlrGeofence, LxPeRqHdlrBreadcrumb>();

    LxPeRqHdlr* Build(LxRequest* request, uint32_t now, int32_t slot, LxPeKF* kf);
    bool SmoothingWanted() const;

    // The lowest used slot from the given one on, or kSlots. The walks ask
    // again after each handler: one freed or filled meanwhile is seen as a
    // walk through every slot sees it.
    int32_t NextUsed(int32_t from) const {
        const uint32_t used = usedSlots_.GetWord(0) & ((1u << kSlots) - 1u) & (~0u << from);
        return used != 0 ? static_cast<int32_t>(__builtin_ctz(used)) : kSlots;
    }
    void RecomputePrimary();
    void FreeSlot(int32_t slot);
    int64_t RemainingMs(const LxPeRqHdlr& handler) const;

    alignas(std::max_align_t) uint8_t blocks_[kSlots][kHandlerBytes];
    LxPeRqHdlr* handlers_[kSlots] = {};
    LxPeCodeSmoother smootherStorage_[kSmoothers];
    uint8_t smootherIndex_[kSmootherIds] = {};
    uint8_t smootherSlots_[kSmoothers] = {};
    LxArray smoothers_;
    LxPeRqHdlrLinks links_;
    LxPeCpuReport cpuReport_;
    LxSet96 usedSlots_;
    uint32_t activeKinds_ = 0;
    int32_t primary_ = kNoPrimary;
    LxPeNmeaGen nmea_;
    uint16_t nextId_ = 0;
    uint8_t cleanupAllowed_ = 1;
    uint8_t recovery_;
    uint8_t rareFixMode_ = 0;
    int16_t savedTimeoutS_ = 0;
    uint32_t savedElapsedMs_ = 0;
    int32_t savedAccuracy_ = 0;
    uint32_t lms2Os_ = kNoOffset;
    const LxSettings* settings_;
    LxPeReqBagOwner* owner_;
};

#pragma once

#include <cstdint>
#include <new>

#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/LxPeRqHdlr.h"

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

    LxPeReqBag(const LxSettings* settings, LxPeReqBagOwner* owner, uint8_t recovery);
    ~LxPeReqBag();
    LxPeReqBag(const LxPeReqBag&) = delete;
    LxPeReqBag& operator=(const LxPeReqBag&) = delete;

    // 1 on success; a refused request gets its start code and stays the
    // caller's to destroy.
    int AddNewRequest(LxRequest* request, uint32_t now, LxPeKfMaskView* kf, uint16_t* outId,
                      uint8_t* outTimedOut);
    void Cleanup();
    LxRequest* RemoveFirst();

    void UpdateTimeouts(uint32_t now);
    void SetLms2Os(uint32_t offset);
    void SetFixReport(const LxPeFixReport* report, uint32_t flag);
    void EvaluateFix();
    void SetCntinMeas(int32_t status, double frequency, double uncertainty);
    void SetSyncinEvent(int32_t event, double captureLms);
    void SetPreciseTime(const void* time, uint32_t kind);
    void SetPfmStats(const LxPePfmStats* stats);
    void FailAll();
    void TerminateAll();
    void Terminate(const LxRequest* request);
    // Standard sentences of every reporting handler's fix.
    void OutputNmea();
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

    static constexpr size_t kHandlerBytes = sizeof(LxPeRqHdlrPeriodic) > sizeof(LxPeRqHdlrCommon)
                                                ? sizeof(LxPeRqHdlrPeriodic)
                                                : sizeof(LxPeRqHdlrCommon);

    void RecomputePrimary();
    void FreeSlot(int32_t slot);
    int64_t RemainingMs(const LxPeRqHdlr& handler) const;

    alignas(std::max_align_t) uint8_t blocks_[kSlots][kHandlerBytes];
    LxPeRqHdlr* handlers_[kSlots] = {};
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

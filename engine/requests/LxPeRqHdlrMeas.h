#pragma once

#include <cstdint>

#include "engine/frame/LxArray.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// The bag holds the handlers and smooths the code phases they report.
class LxPeReqBag;

// The measurement requests of MS-assisted positioning: instead of a position
// the client gets up to 12 GPS satellite measurements in the RRLP units
// (C/N0, Doppler in 0.2 Hz, whole and fractional chips, multipath indicator,
// pseudorange RMS-error index) with a GPS time of week.
class LxPeRqHdlrMeas : public LxPeRqHdlr {
  public:
    static constexpr double kSpeedOfLight = 299792458.0;
    static constexpr double kGpsCarrierHz = 1575.42e6;
    static constexpr uint32_t kSvIds = 71;
    static constexpr uint32_t kCnoSlots = 12;
    static constexpr uint32_t kNoAnswerBeforeMs = 5000;
    static constexpr uint32_t kMultipathHoldMs = 2000;
    static constexpr double kForcedRmsM = 50.0;
    static constexpr double kMaxMeasuredRmsM = 90.0;
    static constexpr uint32_t kTimeConfirmed = 12;
    static constexpr uint32_t kTimeOneSource = 13;
    static constexpr uint32_t kTimeUnconfirmed = 14;

    LxPeRqHdlrMeas(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                   const LxPeRqHdlrLinks& links, const LxPeReqBag* smoothed);

    void SetFixStatus(const LxPeFixReport* report) override;
    void OnEpoch(LxPeMsmtMgr* msmtMgr) override;

    void SetSIGMeasuement(const LxPeMsmtMgr& msmtMgr);
    // The report of the epoch; wantMeas and fineTime as the answer asks.
    void GetMeas(const LxPeMsmtMgr& msmtMgr, LxMsaMeasReport* report, bool wantMeas, bool fineTime);
    // The SVs to report, by quality.
    void MeasQa(const LxPeMsmtMgr& msmtMgr, LxSet96* out);
    void SetTimeOfWeekMs(const LxPeMsmtMgr& msmtMgr);
    // The time of week that the bit matching recovered for one SV.
    void TowFromBits(const LxMeSigMeas& m, uint32_t lms);
    // Hands the time-of-week recovery each SV's LMS and epoch count.
    void FeedTowRecovery(const LxPeMsmtMgr& msmtMgr);

    // The 6-bit pseudorange RMS-error index of an error in metres.
    static uint32_t RmsIndex(double errorM);
    // A code phase (fraction of a millisecond) as whole (0-1022) and
    // fractional (0-1023) chips.
    static void PhaseToChips(double phase, uint32_t* whole, uint32_t* fraction);
    // The horizontal dilution assumed for n measured SVs.
    static int32_t HdopOfCount(uint32_t n);
    // The quality metric of one measurement (lower is better; -1 when it
    // was propagated).
    static double Metric(const LxMeSigMeas& m);

    bool GoodValidMeas() const { return goodValidMeas_ != 0; }
    bool PeriodExpired() const { return periodExpired_ != 0; }
    bool MultipathDetected() const { return mpDetected_ != 0; }
    uint32_t TimeUncMs() const { return timeUncMs_; }
    uint32_t TimeGpsTowMs() const { return timeGpsTowMs_; }
    uint32_t AnswerCount() const { return answers_; }

  protected:
    struct StoreEntry {
        uint16_t svId = 0;
        double doppler = 0.0;
        double dopplerUnc = 1e-6;
        double codePhaseS = 0.0;
        double sigmaS = 86400.0;
        float powerDbm = -174.0f;
        int32_t multipath = 0;
        uint32_t lms = 0;
        uint32_t holdStartLms = 0xFFFFFFFFu;
    };

    uint8_t goodValidMeas_ = 0;
    uint8_t periodExpired_ = 0;

  private:
    bool TimeoutExpired() const { return ResponseTimeReached(); }
    void Answer(const LxPeMsmtMgr& msmtMgr, uint16_t estimatedAccuracy, bool posAsked);
    // Adds the entry of one SV; false when it does not qualify.
    bool AddEntry(LxMsaMeasReport* report, const LxMeSigMeas& m, double commonBiasMs,
                  double oscOffset, uint32_t gpsMeasured, float maxPower, float floorDbm,
                  bool propagated);

    uint32_t startLms_;
    uint32_t startTowMs_ = 0;
    uint32_t startUncMs_ = 0xFFFFFFFFu;
    uint32_t timeAsicLms_ = 0;
    uint32_t timeGpsTowMs_ = 0;
    uint32_t timeUncMs_ = 0xFFFFFFFFu;
    uint8_t earlyDate_ = 0;
    LxPeTimeManager* time_;
    // The time-of-week recovery from navigation bits lives in the hub.
    LxPeAsstMgr* hub_;
    LxPeOscMgr* osc_;
    LxPeRangeAidGen* rangeAid_;
    const LxPeKF* kf_;
    const LxPeAsstPosMgr* refPos_;
    const LxPeReqBag* smoothed_;
    uint8_t posValid_ = 0;
    uint8_t cnoStorage_[kCnoSlots] = {};
    uint8_t cnoIndex_[kSvIds] = {};
    uint8_t cnoSlots_[kCnoSlots] = {};
    LxArray cnoTable_;
    uint8_t mpDetected_ = 0;
    uint8_t mpClearCount_ = 0;
    LxSet96 reportedSvs_;
    StoreEntry store_[kSvIds];
    uint32_t platformFlags_;
    uint32_t answers_ = 0;
};

// A single measurement answer.
class LxPeRqHdlrMeasSingleShot : public LxPeRqHdlrMeas {
  public:
    using LxPeRqHdlrMeas::LxPeRqHdlrMeas;
    void Cleanup() override;
};

// One measurement answer per period.
class LxPeRqHdlrMeasPeriodic : public LxPeRqHdlrMeas {
  public:
    LxPeRqHdlrMeasPeriodic(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                           const LxPeRqHdlrLinks& links, const LxPeReqBag* smoothed);
    void OnEpoch(LxPeMsmtMgr* msmtMgr) override;
    void Cleanup() override;
    bool IsPeriodExpired() const;

  private:
    uint8_t firstPeriod_ = 1;
    uint32_t lastFixLms_;
};

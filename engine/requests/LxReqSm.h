#pragma once

#include <cstdint>

#include "engine/assistance/LxPeCntinMgr.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPePfmStats.h"
#include "engine/requests/LxPePmm.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/LxPeReqStack.h"
#include "engine/requests/LxPeSvPolynomial.h"

class LxPeCallbacks;
class LxPeKF;
class LxPePpsAid;
class LxPosEng;
class LxPeReqSmAiding;
class LxSettings;

// Assistance items the request state machine hands to the hub's managers.
enum class LxPeAsstItem : uint8_t {
    kGpsEph,
    kGlnsEph,
    kGpsAlm,
    kGlnsAlm,
    kIono,
    kUtc,
    kGlnsUtc,
    kIntegrity,
    kAcquisition,
    kPosition,
    kExternalFix,
};

// Values of the request state machine that the settings do not carry yet;
// the position engine fills them from its configuration. Zero disables the
// matching timer.
struct LxReqSmConfig {
    uint32_t waitForUserMs = 0;
    uint32_t nvWritePeriodMs = 0;
    uint32_t nvAfterFixDelayMs = 0;
    uint16_t cntinDurationMs = 1000;
    uint8_t burstEnabled = 0;
    uint8_t burstBytes[2] = {0, 0};
    // The engine runs without a measurement engine and makes its own epochs.
    uint8_t noMeasEngine = 0;
};

// The active object that owns the life of every positioning request: it
// admits requests, keeps what arrives while the receiver sleeps, wakes and
// puts to sleep the measurement engine and runs one step per epoch.
class LxReqSm : public LxHsmActive, public LxPeCntinReport, public LxPeReqBagOwner {
  public:
    static constexpr uint8_t kPriority = 49;
    static constexpr uint16_t kQueueLength = 64;
    static constexpr uint32_t kMaxPeriodMs = 100000000;
    static constexpr uint16_t kChipChunkBytes = 268;
    static constexpr uint16_t kChipChunks = 16;
    static constexpr uint32_t kWatchdogStandbyMs = 5000;
    static constexpr uint32_t kWatchdogWakeMs = 10000;
    static constexpr uint32_t kWatchdogMarginMs = 10000;
    static constexpr uint32_t kXeoRefreshMs = 1800000;
    static constexpr uint32_t kWeekMs = 604800000;

    // Start-callback codes.
    static constexpr int32_t kAccepted = 0;
    static constexpr int32_t kDenied = 2;
    static constexpr int32_t kBusy = 3;
    static constexpr int32_t kPeriodTooLong = 5;

    LxReqSm(uint8_t zone, LxHsmEventPump* pump, LxSettings* settings, LxPosEng* posEng,
            LxMeasEng* measEng, LxPeKF* kf, LxPeCallbacks* callbacks, const LxReqSmConfig& config,
            uint8_t recovery);
    ~LxReqSm() override;

    void StartRequest(LxRequest* request);
    void StopRequest(LxRequest* request);
    void StopAllRequests(bool immediate);
    void AbortAll();

    int SetAsstAlm(const LxAsstAlmRecord& record);
    int SetAsstEph(const LxAsstEphRecord& record);
    int SetAsstGlnsEph(const LxGlnsEphRecord& record);
    int SetAsstIono(const LxIonoRecord& record);
    int SetAsstUtc(const LxUtcRecord& record);
    int SetAsstAcq(const LxAcqRecord& record);
    int SetAsstPos(const LxAsstPosRecord& record, int32_t word);
    int SetAsstTime(const LxAsstTimeRecord& record, uint32_t uncertaintyMs);
    int SetAsstDateTime(const LxCalendarTime& date, uint64_t ms, uint32_t uncertaintyMs);
    void DispatchFreqUpdate(const LxFreqStatus& record) override;
    int SetAsstGlnsAlm(const LxGlnsAlmRecord& record);
    int SetAsstGlnsUtc(const LxGlnsUtcRecord& record);
    int SetRealTimeIntegrity(const LxRtiRecord& record);
    int SetFixStatus(const LxPeFixReport* report, uint32_t flag);
    void SetAsstPreciseTime(const LxPreciseTime& time, uint32_t kind);
    // A sync-in event for every handler; COMPLETE also disarms the capture.
    virtual void SetSyncinEvent(int32_t event, double captureLms);
    // The views the request handlers keep; the machine adds its pump and
    // itself.
    void SetHandlerLinks(const LxPeRqHdlrLinks& links);
    void SetCntinMeas(int32_t status, double offset, double uncertainty) override;

    void NewMeasurement(uint8_t param);
    // Chip bytes for the measurement engine: queued in chunks, each handed on
    // by the pump in arrival order.
    void PassToMe(const uint8_t* bytes, uint32_t length);
    void RequestGeofenceUpdate();
    void RestorePending(const LxPeReqStack& saved);
    void EnablePowerSave(uint8_t on) { pmm_.EnablePowerSave(on); }

    LxPeReqStack& GetReqStack() { return pending_; }
    bool IsFactoryTestActive() const { return bag_.HasKind(LX_REQ_FACTORY_TEST); }
    bool RestartNeeded() const { return restartNeeded_ != 0; }
    bool InStandby() const { return standby_ != 0; }
    LxPeReqBag& Bag() { return bag_; }
    // The CPU probe's count and label, for the bag's CPU report.
    void SetCpuReport(uint32_t mode, const char* label) {
        bag_.CpuReport().Set(callbacks_, mode, label);
    }
    LxPePmm& Pmm() { return pmm_; }
    LxPePfmStats& PfmStats() { return pfmStats_; }
    // The measurement engine's status block: for the statistics and the
    // link-error words of the next fix reports.
    void SetMeStatus(const LxMeStatus& status) { pfmStats_.SetMeStatus(status); }
    uint32_t WarmStandbyIgnoreMask() const { return warmIgnoreMask_; }
    // The host's acquisition assistance was applied: far start and the
    // underground search give way to it.
    bool AcqAsstReceived() const { return acqAsstReceived_ != 0; }
    // The next epoch sends the oscillator aiding again, changed or not.
    void ResendOscAiding() { lastOscStamp_ = 0; }
    bool IsTimerArmed(uint8_t signal) const;
    const char* StateName() const;
    uint16_t QueuedChipChunks() const { return chipCount_; }

    void StartWarmStandbyTimers() override;
    // Tells the power-mode manager of the epoch; public for the filter step.
    void UpdateFixStatus(const LxPeFixReport& report, uint32_t ephGoodCount, uint32_t selEphCount);
    void SetEngineMode(uint8_t mode) { engineMode_ = mode; }
    // The aiding of the measurement engine and the PPS aiding; either may be
    // null, and then that aiding is not sent.
    void SetAiding(LxPeReqSmAiding* aiding, LxPePpsAid* pps);
    // The PPS aiding's result of the last epoch, for the next NMEA output.
    uint8_t PpsFlag() const { return ppsFlag_; }

    // One GPS SV's polynomial for on-chip positioning; false, leaving the
    // record untouched, for any other SV or when no orbit covers the span.
    static bool ComputeSvPolynomial(LxPeSatServices* sats, const LxPeUserState& user,
                                    uint32_t t0Lms, uint8_t svId, bool withClock,
                                    LxPeSvPolynomial* record);
    static bool ComputeSvPolynomialNoClock(LxPeSatServices* sats, uint32_t t0Lms, double latDeg,
                                           double lonDeg, double heightM, uint8_t svId,
                                           LxPeSvPolynomial* record);

    static QState Initial(LxReqSm& me, const LxHsmEvent* e);
    static QState Idle(LxReqSm& me, const LxHsmEvent* e);
    static QState Standby(LxReqSm& me, const LxHsmEvent* e);
    static QState On(LxReqSm& me, const LxHsmEvent* e);
    static QState Wait4me(LxReqSm& me, const LxHsmEvent* e);
    static QState Wait4nullme(LxReqSm& me, const LxHsmEvent* e);
    static QState Processing(LxReqSm& me, const LxHsmEvent* e);
    static QState Onchippositioning(LxReqSm& me, const LxHsmEvent* e);

  private:
    void Deliver(uint8_t signal, uint8_t parameter = 0);
    void Refuse(LxRequest* request, int32_t code);
    void RemovePendingRequest();
    void DestroyAllPending();
    void ApplyPendingAsst(bool withTime);
    void ActivatePendingRequests();
    void ArmWaitForUserTimer();
    // How long the receiver stays awake for the user after a request that
    // asks for no fix: the configuration's wait-for-user time, which the
    // daemon puts in the settings.
    uint32_t WaitForUserMs() const;
    bool PendingHasPositionKinds() const;
    bool NothingKeepsAwake() const;
    void CommonWatchdog();
    void HandleChipChunk();
    bool CheckTimeFault();
    bool NoMeasEngine() const;
    bool WaitCommon(const LxHsmEvent* e);
    bool TimersKeepAwake() const;
    void FailAndRestart();
    void QueueAsst(uint32_t bit);
    bool IsInOnChip() const;

    // Receiver start and epoch processing.
    void ConfigureMe();
    void BeginProcessing();
    void ProcessEpoch(uint8_t param);
    void AnalyseFirstData();
    void SyntheticEpoch(uint8_t signal);
    void OutputNmea(bool force);
    // The chip link's counters of the last status block in the report's
    // link-error words.
    void FillLinkErrors(LxPeFixReport* report) const;
    void UpdateMeOscAiding(bool force);
    // The chip's own positioning: time, reference position, the GPS SVs'
    // polynomials and the geofences, handed to the measurement engine.
    void SendOnChipGeofenceData();
    // The active factory test's request, null when none.
    const LxRequest* FactoryTestRequest() const;
    void AidFactoryTest(const LxRequest& request);
    // The reference position's age against the filter's last fix: whether
    // the range aiding must fall back to its normal windows.
    void CheckPositionAge(bool seededNow);
    // Measurement requests: the oscillator offset from the epoch's Dopplers
    // against their aiding, averaged over the epochs.
    void UpdateOscOsffetAid(const LxPeMsmtMgr& msmtMgr);
    // A factory test: the oscillator from the drift of the first good SV.
    void SetOscFromMeas(const LxPeMsmtMgr& msmtMgr);
    void Set1HzPhase(const LxPeFixReport& report);
    bool HasCntin() const;

    // Aiding of the measurement engine.
    void BeginAiding(uint32_t lms);
    void RunAiding(uint32_t lms);
    void RunPpsAiding();
    void SelectionCounts(uint32_t* ephGood, uint32_t* selEph);
    // Tells the host which assistance the engine needs, once a request has
    // become active.
    void ReportAsstNeeds();
    // Hands a fix report to the host's fix-status callback.
    void ReportFixToHost(const LxPeFixReport& report);

    LxHsmEventPump* pump_;
    LxSettings* settings_;
    LxPosEng* posEng_;
    LxMeasEng* measEng_;
    // The navigation filter the handlers and the power-mode manager ask.
    LxPeKF* kf_;
    LxPeCallbacks* callbacks_;
    LxReqSmConfig config_;
    uint8_t restartNeeded_ = 0;
    uint8_t recovery_;
    LxMeSigAid sigAid_;
    LxPeReqStack pending_;
    LxPeReqBag bag_;
    LxRequest* toStop_ = nullptr;
    LxHsmTimer waitForUser_;
    LxHsmTimer warmStandby1_;
    LxHsmTimer warmStandby2_;
    LxHsmTimer postEntry_;
    LxHsmTimer engineTick_;
    LxHsmTimer watchdog_;
    LxHsmTimer xeoRefresh_;
    LxHsmTimer nvWrite_;
    LxPePmm pmm_;
    LxPePfmStats pfmStats_;
    uint16_t sigAidFlags_ = 14;
    uint32_t oscAidCount_ = 0;
    double oscAidSum_ = 0.0;
    uint8_t standby_ = 0;
    uint8_t burstRunning_ = 0;
    uint8_t burstRequested_ = 0;
    uint8_t nvWrittenAfterFix_ = 0;
    uint8_t positionSeeded_ = 0;
    uint32_t warmIgnoreMask_ = 0;
    uint32_t lastOscStamp_ = 0xFFFFFFFFu;
    uint8_t acqAsstReceived_ = 0;
    uint32_t eventCounter_ = 0;
    uint32_t noEngineClockMs_ = 0;
    uint8_t engineMode_ = 0;
    double cntinAccuracy_ = 0.0;
    uint16_t cntinDurationMs_ = 1000;
    LxPeFixReport epochReport_;
    LxPeReqSmAiding* aiding_ = nullptr;
    LxPePpsAid* pps_ = nullptr;
    uint8_t ppsFlag_ = 0;
    uint8_t chipChunks_[kChipChunks][kChipChunkBytes] = {};
    uint16_t chipLengths_[kChipChunks] = {};
    uint16_t chipHead_ = 0;
    uint16_t chipCount_ = 0;
    LxHsmEvent ring_[kQueueLength] = {};
};

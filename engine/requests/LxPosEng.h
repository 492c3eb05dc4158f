#pragma once

#include <cstdint>

#include "engine/assistance/LxPeCntinMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/requests/LxPeKfMsmtAdapter.h"
#include "engine/requests/LxPeKfTimeAdapter.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeNmeaContext.h"
#include "engine/requests/LxReqSm.h"
#include "engine/requests/LxReqSmLinks.h"

class LxEngine;
class LxPeCallbacks;
class LxSettings;
class LxPosEng;

// The components the position engine does not build itself. The factory is
// the one place where they are plugged in: the measurement-engine controller
// and the navigation filter with its views. Any of them may stay null.
struct LxPosEngParts {
    LxPelsaCtrl* measEng = nullptr;
    // The navigation filter; the factory builds it over the views the
    // position engine offers (KfMsmtView, KfTimeView, KfFixOutView).
    LxPeKF* kf = nullptr;
    LxPeKfMaskView* kfMask = nullptr;
    LxPePmmKfView* pmmKf = nullptr;
    // The measurement engine as the time and CNTIN managers use it.
    LxMeasEng* timeLink = nullptr;
    // Replaces the position engine's own links when set (tests, replay).
    LxReqSmLinks* links = nullptr;
    LxReqSmConfig config;
};
using LxPosEngPartsFactory = void (*)(LxPosEng* posEng, uint8_t reload, LxPosEngParts* parts);

// The last GPS time the position engine knew, for a reload.
struct LxPeLastGpsTime {
    uint8_t valid = 0;
    uint16_t week = 0;
    uint32_t msOfWeek = 0;
    uint32_t tickMs = 0;
};

// The position engine as one object in its pool block: it builds its
// components, wires them together and is the one way in for the engine
// implementation and for the measurement engine.
class LxPosEng : public LxPatchBase, public LxPeIf, public LxReqSmLinks {
  public:
    static constexpr uint8_t kZone = 127;
    static constexpr uint8_t kZoneCall = 14;

    // Stop causes.
    static constexpr uint32_t kCauseChipFailure = 1;
    static constexpr uint32_t kCauseBadTime = 2;
    static constexpr uint32_t kCauseUserAbort = 3;
    static constexpr uint32_t kCauseChipMismatch = 5;

    LxPosEng(LxEngine* engine, LxSettings* settings, LxHsmEventPump* pump, LxPeCallbacks* callbacks,
             uint8_t reload);
    ~LxPosEng() override;
    LxPosEng(const LxPosEng&) = delete;
    LxPosEng& operator=(const LxPosEng&) = delete;

    static void SetPartsFactory(LxPosEngPartsFactory factory);

    // Before the block returns to its pool.
    void Dispose();

    // ---- operations of the engine implementation
    void StartRequest(LxRequest* request);
    void StopRequest(LxRequest* request);
    void StopAllRequests(bool immediate);
    void EnablePowerSave(uint8_t on);
    void SetCpuUsage(uint32_t mode) { cpuUsageMode_ = mode; }
    void SetDeathCause(uint32_t cause) override;
    uint32_t SetAsstTime(const LxAsstTimeRecord& time, uint32_t uncertaintyMs);
    uint32_t SetAsstDateTime(const LxCalendarTime& date, uint64_t ms, uint32_t uncertaintyMs);
    uint32_t SetAsstPreciseTime(const LxPreciseTime& time, uint32_t kind);
    uint32_t SetAsstPos(const LxAsstPosRecord& position, int32_t word);
    uint32_t SetAsstEph(const LxAsstEphRecord& eph);
    uint32_t SetAsstGlnsEph(const LxGlnsEphRecord& eph);
    uint32_t SetAsstAlm(const LxAsstAlmRecord& alm);
    uint32_t SetAsstGlnsAlm(const LxGlnsAlmRecord& alm);
    uint32_t SetAsstIono(const LxIonoRecord& iono);
    uint32_t SetAsstUtc(const LxUtcRecord& utc);
    uint32_t SetAsstGlnsUtc(const LxGlnsUtcRecord& utc);
    uint32_t SetAsstAcq(const LxAcqRecord& acq);
    uint32_t SetRealTimeIntegrity(const LxRtiRecord& rti);
    void RefClkUncChange(const LxFreqStatus& status);
    uint32_t SetFixStatus(const LxPeFixReport* report);
    void WriteNvMem() override;
    uint32_t ReadNvMem();
    uint32_t ReadXeoFile() override;
    void ChipData(const uint8_t* bytes, uint32_t length);
    const char* StageName() const;
    void SetPumpTicks(uint32_t startTick, uint32_t endTick);

    // NMEA pull contexts.
    int32_t AllocateNmeaContext(const LxPeFixReport* report);
    int32_t HasNextNmeaSentence(int32_t context);
    int32_t GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size);
    void FreeNmeaContext(int32_t context);

    // ---- read by the engine implementation
    uint32_t GetStopCause() const { return stopCause_; }
    uint8_t GetTimerId() const { return timerId_; }
    void ClearTimerId() { timerId_ = 0; }
    bool ResetRequested() const { return resetRequest_ != 0; }
    bool RestartRequested() const { return reqSm_.RestartNeeded(); }
    const LxPeLastGpsTime& GetLastGpsTime() const { return lastGpsTime_; }
    LxReqSm& ReqSm() { return reqSm_; }
    LxPelsaCtrl* MeasEng() const { return measEng_; }
    bool HasAssistance() const { return assistanceReceived_ != 0; }
    // The stored ephemeris (140 bytes) or almanac (36 bytes) of an SV 1..32.
    bool GetEphRecord(uint16_t sv, LxAsstEphRecord* out) const;
    bool GetAlmRecord(uint16_t sv, LxAsstAlmRecord* out) const;

    // ---- LxPeIf
    void SetMeasurements(LxMeMsmtSet* set) override;
    void SetSubFrame(const LxMeSubFrame& subframe) override;
    void SetSbasMsg(const LxMeSbasMsg& message) override;
    void SetGlnsString(const LxMeTmDecodeInfo& string) override;
    void SetLtsBit(const LxMeMsmtFlags& bits) override;
    void AsicStarted(uint32_t chipMs, uint8_t nvRamValid, uint32_t nvFirst, uint32_t nvSecond,
                     uint8_t rtcValid, double rtcTime) override;
    void SetMeCaps(const LxMeCaps& caps) override;
    void AsicStopped() override;
    void SendToAsic(const uint8_t* bytes, int16_t length) override;
    void SendBinaryOut(const uint8_t* bytes, int16_t length) override;
    void OnSyncInStatus(uint32_t status, uint32_t timeLow, uint32_t timeHigh) override;
    void ChipCommunicationFailure() override;
    void ChipMismatch() override;
    void FreqUpdate(uint32_t code) override;
    uint32_t PeCheck(LxMeMsmtSet* set);
    // The rate the measurement manager was last driven at.
    uint32_t GetLastMsmtRate() const { return lastMsmtRate_; }
    LxPeMsmtMgr& MsmtMgr() { return msmtMgr_; }
    // What the navigation filter reads and where its position goes; valid
    // from the parts factory on.
    LxPeKfMsmtView* KfMsmtView() { return &kfMsmt_; }
    const LxPeKfTimeView* KfTimeView() const { return &kfTime_; }
    LxPeKfFixOutView* KfFixOutView() { return &kfFixOut_; }
    // The filter's position of the last epoch, null before the first.
    const LxPePosSolution* LastKfSolution() const {
        return kfFixOut_.count != 0 ? &kfFixOut_.last : nullptr;
    }
    uint32_t GetCheckWord() const { return checkWord_; }

    // ---- LxReqSmLinks over the position engine's own members
    bool GetCurrentLms(uint32_t* lms) override;
    bool HasTime() override;
    void ApplyGpsTime(uint16_t week, uint32_t msOfWeek, uint32_t uncertaintyMs) override;
    void UtcDateToGps(const LxCalendarTime& date, uint64_t extraMs, uint16_t* week,
                      uint32_t* msOfWeek) override;
    bool InitialTimeWasWrong() override { return false; }
    void TimeStandby() override {}
    void SetPreciseTime(const LxPreciseTime& time, uint32_t kind) override;
    void ApplyAsst(LxPeAsstItem item, const LxPeReqStack& block) override;
    void StartupEvent(uint32_t) override {}
    void RegenerateAiding(uint32_t) override {}
    uint32_t GetOscOff(double* offset, double* uncertainty) override;
    void SetOscOff(uint32_t source, double offset, double uncertainty) override;
    void StartCntin() override { cntinMgr_.StartCntin(); }
    void StopCntin() override { cntinMgr_.StopCntin(); }
    uint32_t GetNvIgnoreMask() override { return nvIgnoreMask_; }
    void NvInvalidate(uint32_t mask) override { nvIgnoreMask_ |= mask; }
    void OnTimeKnown() override;
    void FactoryTestHook() override {}
    void KfSetRequestParams(int32_t accuracyMask, int32_t responseTimeMs, bool rareFix) override;
    void KfInitSKF() override;
    void RunFilter(bool withKf, LxPeFixReport* report) override;
    bool OnChipPositioningPossible() override { return false; }
    bool LmsToGps(uint32_t lms, uint32_t* msOfWeek, uint32_t* subMsUs,
                  uint32_t* uncertaintyField) override;
    void OnFixReport(const LxPeFixReport& report) override;
    void GetSelectionCounts(uint32_t* ephGood, uint32_t* selEph) override;
    void InjectEmptyEpoch(uint32_t lms) override;

  private:
    class MeasEngView : public LxMeasEng {
      public:
        void SaveNvRamAndRtc(uint32_t, const uint32_t[2], uint8_t) override {}
        void MeasureCNTIN(uint8_t) override {}
    };
    // Keeps the filter's position of the epoch.
    class KfFixOut : public LxPeKfFixOutView {
      public:
        uint32_t GetRequestElapsedMs() const override { return 0; }
        void SetPosition(const LxPePosSolution& fix) override {
            last = fix;
            ++count;
        }
        void SetFixType(uint32_t type) override { fixType = type; }
        void ReportFixToHandlers() override {}

        LxPePosSolution last;
        uint32_t count = 0;
        uint32_t fixType = 0;
    };

    void Startup();
    LxReqSmLinks* Links() { return links_ != nullptr ? links_ : this; }

    LxEngine* engine_;
    LxSettings* settings_;
    LxHsmEventPump* pump_;
    LxPeCallbacks* callbacks_;
    LxPosEngParts parts_;
    LxPelsaCtrl* measEng_;
    LxReqSmLinks* links_;
    LxPeTimeManager timeManager_;
    LxPeOscMgr oscMgr_;
    LxPeMsmtMgr msmtMgr_;
    MeasEngView meView_;
    LxPeCntinMgr cntinMgr_;
    LxReqSm reqSm_;
    LxPeNmeaContext nmea_;
    LxPeKfMsmtAdapter kfMsmt_;
    LxPeKfTimeAdapter kfTime_;
    KfFixOut kfFixOut_;
    uint32_t stopCause_ = 0;
    uint8_t reload_;
    uint8_t resetRequest_ = 0;
    uint8_t startupReadsDone_ = 0;
    uint8_t xeoReading_ = 0;
    uint32_t cpuUsageMode_ = 10;
    uint8_t chipDataSeen_ = 0;
    uint8_t chipStarted_ = 0;
    uint8_t assistanceReceived_ = 0;
    uint32_t checkWord_ = 0;
    uint8_t timerId_ = 0;
    uint32_t nvIgnoreMask_ = 0;
    LxPeLastGpsTime lastGpsTime_;
    uint8_t haveLms_ = 0;
    uint32_t lastMsmtRate_ = 0;
    LxAsstEphRecord ephs_[32] = {};
    LxSet96 ephSvs_;
    LxAsstAlmRecord alms_[32] = {};
    LxSet96 almSvs_;
};

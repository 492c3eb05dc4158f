#pragma once

#include <cstdint>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeCntinMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxGeoBoxTable.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeFirstFix.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfDrLink.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/LxPeSensMgr.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeSkfRaim.h"
#include "engine/navigation/LxPeVetter.h"
#include "engine/navigation/LxPeZrhCalc.h"
#include "engine/requests/LxPeFixStatus.h"
#include "engine/requests/LxPeKfAidAdapter.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeNmeaContext.h"
#include "engine/requests/LxPeRqHdlrLinks.h"
#include "engine/requests/LxPeSelfTest.h"
#include "engine/requests/LxReqSm.h"

class LxEngine;
class LxPeCallbacks;
class LxSettings;
class LxPosEng;

// The components the position engine does not build itself. The factory is
// the one place where they are plugged in: the measurement-engine controller
// and the navigation filter with its views. Any of them may stay null.
struct LxPosEngParts {
    LxMeasEng* measEng = nullptr;
    // A replacement for the position engine's own navigation filter (tests);
    // the factory builds it over the views the position engine offers
    // (KfMsmtView, KfFixOutView, the time manager and the NV store).
    LxPeKF* kf = nullptr;
    // The measurement engine as the time and CNTIN managers use it; the
    // controller itself when not set.
    LxMeasEng* timeLink = nullptr;
    // The aiding of the measurement engine and the PPS aiding, with the views
    // they were built over.
    LxPeReqSmAiding* aiding = nullptr;
    LxPePpsAid* pps = nullptr;
    // The position engine as the measurement engine it builds is to reach
    // it: set by a recorder that stands between the two before the factory
    // runs; null means the position engine itself.
    LxPeIf* peIf = nullptr;
    // Destroys the measurement engine the factory made; run by Dispose while
    // the event pump it is registered with still exists.
    void (*destroyMeasEng)() = nullptr;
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
class LxPosEng : public LxPatchBase, public LxPeIf, public LxPeKfFixOutView {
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
    static LxPosEngPartsFactory GetPartsFactory();

    // Before the block returns to its pool.
    void Dispose();

    // ---- operations of the engine implementation
    void StartRequest(LxRequest* request);
    void StopRequest(LxRequest* request);
    void StopAllRequests(bool immediate);
    void EnablePowerSave(uint8_t on);
    void SetCpuUsage(uint32_t mode) { cpuUsageMode_ = mode; }
    virtual void SetDeathCause(uint32_t cause);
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
    virtual void WriteNvMem();
    uint32_t ReadNvMem();
    virtual uint32_t ReadXeoFile();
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
    LxMeasEng* MeasEng() const { return measEng_; }
    // What the parts factory builds the measurement engine with.
    LxHsmEventPump* Pump() const { return pump_; }
    LxSettings* Settings() const { return settings_; }
    LxPeCallbacks* Callbacks() const { return callbacks_; }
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
    void OnMeStatus(const LxMeStatus& status) override { reqSm_.SetMeStatus(status); }
    // The measurement engine's CW measurement goes unchanged to the request
    // handlers; only a factory test acts on it.
    void OnCwTestResult(uint8_t valid, uint8_t complete, double signalDbm, double frequency,
                        double secondValue, uint8_t gps) override;
    uint32_t PeCheck(LxMeMsmtSet* set);
    // The rate the measurement manager was last driven at.
    uint32_t GetLastMsmtRate() const { return lastMsmtRate_; }
    LxPeMsmtMgr& MsmtMgr() { return msmtMgr_; }
    // What the navigation filter reads and where its position goes; valid
    // from the parts factory on.
    LxPeKfMsmtView* KfMsmtView() { return &msmtMgr_; }
    const LxPeTimeManager* TimeManager() const { return &timeManager_; }
    LxPeTimeManager* TimeManager() { return &timeManager_; }
    LxPeKfFixOutView* KfFixOutView() { return this; }
    // The filter's position of the last epoch, null before the first.
    const LxPePosSolution* LastKfSolution() const {
        return kfFixCount_ != 0 ? &lastKfFix_ : nullptr;
    }

    // ---- LxPeKfFixOutView: the filter's position goes to the fix status at
    // once; the request state machine hands the fix status to the handlers
    // after the filter step. The fix status keeps no fix type of the filter's
    // own yet, and the bag no time of a current request.
    uint32_t GetRequestElapsedMs() const override { return 0; }
    void SetPosition(const LxPePosSolution& fix) override;
    void SetFixType(uint32_t) override {}
    void ReportFixToHandlers() override {}

    uint32_t GetCheckWord() const { return checkWord_; }
    static LxMeMsmtSetInfo PowerRecordOf(const LxMeMsmtSet& set);

    // ---- what the request state machine reaches of the position engine.
    // Virtual so that the machine's tests can stand in for the rest of the
    // engine. The time-was-wrong check, the time standby, the start-up events,
    // the factory-test hook and on-chip positioning have nothing behind them
    // in this engine and do the least: nothing, or "no".
    virtual bool GetCurrentLms(uint32_t* lms);
    // The chip's count of its start report in this run, before its first
    // measurement set; false before the report.
    virtual bool GetChipStartLms(uint32_t* lms);
    virtual bool HasTime();
    virtual void ApplyGpsTime(uint16_t week, uint32_t msOfWeek, uint32_t uncertaintyMs);
    virtual void UtcDateToGps(const LxCalendarTime& date, uint64_t extraMs, uint16_t* week,
                              uint32_t* msOfWeek);
    // The time manager found the initial time wrong; with the settings'
    // recover-jobs flag the engine asks for the reload that restarts the
    // running jobs on a fresh time.
    virtual bool InitialTimeWasWrong();
    // Before the chip sleeps: the time's refinements folded into its
    // reference, which the RTC then carries over the sleep.
    virtual void TimeStandby();
    virtual void SetPreciseTime(const LxPreciseTime& time, uint32_t kind);
    virtual void ApplyAsst(LxPeAsstItem item, const LxPeReqStack& block);
    // The TLM and HOW bits that came with a time, to the bit-aiding manager.
    virtual void ApplyTimeBitAid(const LxAsstTimeRecord& time);
    // Host settings that reach their components: the PPS output, the host's
    // answer to a pulse, the flight mode (from the settings at load or from
    // the host) and the aid mask.
    void ApplyPpsSettings(uint8_t enable, int32_t offset, uint32_t width, uint32_t maxUncertainty,
                          uint32_t drift);
    void ApplyPpsPlatformTime(const LxPpsPlatformTime& time);
    void ApplyFlightMode(bool on, bool fromSettings);
    void ApplyAidMask(const uint8_t* block, uint32_t length);
    // The GPS time of an external fix: its own, or its UTC date converted
    // when week and time are zero; false when it carries neither.
    bool ExternalFixGpsTime(const LxPeFixReport& fix, uint16_t* week, uint32_t* msOfWeek);
    virtual void StartupEvent(uint32_t event);
    virtual void RegenerateAiding(uint32_t lms) { rangeAid_.Regenerate(lms, false); }
    virtual uint32_t GetOscOff(double* offset, double* uncertainty);
    virtual void SetOscOff(uint32_t source, double offset, double uncertainty);
    virtual void StartCntin() { cntinMgr_.StartCntin(); }
    virtual void StopCntin() { cntinMgr_.StopCntin(); }
    virtual uint32_t GetNvIgnoreMask() { return nvMem_.GetIgnoreMask(); }
    virtual void NvInvalidate(uint32_t mask) { nvMem_.SetDataToIgnore(mask, false); }
    LxNvMem& NvMem() { return nvMem_; }
    LxPeOscMgr& OscMgr() { return oscMgr_; }
    LxPeXeoMgr& XeoMgr() { return xeoMgr_; }
    LxPeClkCalibrateMgr& ClkCalibrateMgr() { return clkCal_; }
    LxPeRangeAidGen& RangeAidGen() { return rangeAid_; }
    // The GLONASS inter-channel biases the store keeps for the filter.
    const GlnsIcBiasMgr& IcBiasMgr() const { return icBias_; }
    // The assistance hub and the navigation components built over it.
    LxPeAsstMgr& Hub() { return hub_; }
    LxPeSatPosMgr& SatPosMgr() { return satPos_; }
    // The navigation filter in use: the factory's when it gave one.
    LxPeKF* Kf() { return parts_.kf != nullptr ? parts_.kf : &kf_; }
    LxPe_FixStatus& FixStatus() { return fixStatus_; }
    virtual void OnTimeKnown();
    // A factory test became active: the settings' factory-test flag.
    virtual void FactoryTestHook();
    virtual void KfSetRequestParams(int32_t accuracyMask, int32_t responseTimeMs, bool rareFix);
    virtual void KfInitSKF();
    virtual void RunFilter(bool withKf, LxPeFixReport* report);
    // Whether the chip can go on positioning on its own: only geofence or
    // breadcrumb requests, a recent valid fix on a known time and reference
    // position, and enough satellites with orbits now.
    virtual bool OnChipPositioningPossible();
    virtual bool LmsToGps(uint32_t lms, uint32_t* msOfWeek, uint32_t* subMsUs,
                          uint32_t* uncertaintyField);
    virtual void OnFixReport(const LxPeFixReport& report);
    // Every epoch's fix report, valid or not, after the filter step.
    void OnEpochReport(const LxPeFixReport& report) { selfTest_.OnPosition(report); }
    LxPeSelfTest& SelfTest() { return selfTest_; }
    virtual void GetSelectionCounts(uint32_t* ephGood, uint32_t* selEph);
    virtual void InjectEmptyEpoch(uint32_t lms);
    virtual LxPeMsmtMgr* GetMsmtMgr() { return &msmtMgr_; }

  private:
    // What the sequential filter reaches outside itself: the receiver time,
    // the filter's per-SV records (with their mirror in the measurement
    // manager), dead reckoning and the SBAS grid's gate.
    class SkfNeighbours : public LxPeSkfNeighbours {
      public:
        SkfNeighbours(const LxPeTimeManager* time, LxPosEng* owner) : time_(time), owner_(owner) {}
        bool IsTimeKnown() const override { return time_->IsTimeKnown(); }
        void ClearTimeKnown() override {}
        void ClearSvBits(uint16_t svId, uint32_t bits) override;
        void SetSvIntMs(uint16_t svId, int32_t intMs) override {
            owner_->msmtMgr_.SetSvIntMs(svId, intMs);
        }
        void SetSvAngles(uint16_t svId, int16_t elevationDeg, int16_t) override {
            owner_->msmtMgr_.SetElevation(svId, elevationDeg);
        }
        bool DrFarFrom(const double* lla, double factor, int mode, int flag) const override {
            return owner_->dr_.IsFarFrom(lla, factor, mode, flag != 0);
        }
        bool DrAltitude(double* altitudeM, double* sigmaM) const override {
            return owner_->DrAltitude(altitudeM, sigmaM);
        }
        void AllowIonoGridLookup() override { owner_->waas_.SetIonoGate(); }

      private:
        const LxPeTimeManager* time_;
        LxPosEng* owner_;
    };

    // The measurement manager's records 48 and 52 in the NV store.
    class MsmtNvView : public LxNvMsmtRecords {
      public:
        explicit MsmtNvView(LxPeMsmtMgr* msmt) : msmt_(msmt) {}
        void ReadNvRecord(SysLogEntry& entry) override;
        void WriteNvRecords(LxSlogSink* destination) override;

      private:
        LxPeMsmtMgr* msmt_;
    };

    LxNvMemLinks NvLinks();
    LxPeAsstMgrLinks HubLinks();
    LxPeKfLinks KfLinks();
    void ApplyAsstToHub(LxPeAsstItem item, const LxPeReqStack& block);
    // The host's byte-image records, each into its manager.
    void ApplyAsstGpsAlm(const LxAsstAlmRecord& record);
    void ApplyAsstGlnsAlm(const LxGlnsAlmRecord& record);
    void ApplyAsstGlnsEph(const LxGlnsEphRecord& record);
    void ApplyAsstGlnsTime(const LxGlnsUtcRecord& record);
    void ApplyAsstAcq(const LxAcqRecord& record);
    void ApplyAsstExternalFix(const LxPeFixReport& fix);
    void DateAsstHeldWithoutTime();
    void FeedFixStatus(LxPeFixReport* report);
    void Startup();
    // Hands the request handlers what the position engine owns of their links.
    void WireHandlerLinks();
    LxMeasEng* TimeLink() const {
        return parts_.timeLink != nullptr ? parts_.timeLink : parts_.measEng;
    }

    // The engine it runs in; no step calls it yet.
    [[maybe_unused]] LxEngine* engine_;
    LxSettings* settings_;
    LxHsmEventPump* pump_;
    LxPeCallbacks* callbacks_;
    LxPosEngParts parts_;
    LxMeasEng* measEng_;
    LxPeTimeManager timeManager_;
    LxPeOscMgr oscMgr_;
    LxPeMsmtMgr msmtMgr_;
    // Stands in for a missing measurement engine: does nothing.
    LxMeasEng meView_;
    LxPeCntinMgr cntinMgr_;
    LxPeXeoMgr xeoMgr_;
    LxPeClkCalibrateMgr clkCal_;
    MsmtNvView msmtNv_;
    LxPeRangeAidGen rangeAid_;
    LxPeAsstMgr hub_;
    LxPeSatPosMgr satPos_{&hub_};
    GlnsIcBiasMgr icBias_;
    LxNvMem nvMem_;
    LxReqSm reqSm_;
    LxPeNmeaContext nmea_;
    // The filter's position of the last epoch and how many it gave.
    LxPePosSolution lastKfFix_;
    uint32_t kfFixCount_ = 0;
    // The navigation filter and what it computes through.
    LxGeoAltTable terrain_;
    LxPeZrhCalc zrh_{&msmtMgr_, &satPos_, &hub_};
    LxPeFirstFixRefPos firstFixRefPos_;
    LxPeZrhMeas firstFixAltAid_;
    LxPeFirstFix firstFix_{&msmtMgr_, &msmtMgr_,        &zrh_,           &satPos_, &hub_,
                           &terrain_, &firstFixRefPos_, &firstFixAltAid_};
    // The least squares of the filter's accuracy estimate and cross-check.
    LxPeLsq lsq_{&msmtMgr_, &hub_, &zrh_, &firstFixAltAid_};
    // The sequential filter the navigation filter runs every epoch after its
    // first fix, and the position manager's links around it.
    SkfNeighbours skfNeighbours_{&timeManager_, this};
    LxPeSkfSettings skfSettings_;
    LxPeVetter vetter_;
    LxPeSeqSkf seqSkf_{&msmtMgr_, &skfNeighbours_, &skfSettings_, &hub_,
                       &zrh_,     &vetter_,        &terrain_};
    LxPeSkfRaim raim_{&terrain_, &dr_};
    LxPeKfAidAdapter kfAid_{&oscMgr_, &satPos_, &hub_, &msmtMgr_, &rangeAid_};
    LxPeKF kf_;
    LxPe_FixStatus fixStatus_;
    uint32_t stopCause_ = 0;
    uint8_t reload_;
    uint8_t resetRequest_ = 0;
    // The LMS of the last valid fix, 0 before one.
    uint32_t lastValidFixLms_ = 0;
    uint8_t startupReadsDone_ = 0;
    uint8_t xeoReading_ = 0;
    uint32_t cpuUsageMode_ = 10;
    uint8_t chipDataSeen_ = 0;
    uint8_t chipStarted_ = 0;
    uint8_t assistanceReceived_ = 0;
    uint32_t checkWord_ = 0;
    uint8_t timerId_ = 0;
    LxPeLastGpsTime lastGpsTime_;
    uint8_t haveLms_ = 0;
    uint32_t lastMsmtRate_ = 0;
    LxAsstEphRecord ephs_[32] = {};
    LxSet96 ephSvs_;
    LxAsstAlmRecord alms_[32] = {};
    LxSet96 almSvs_;
    // ==== begin fix output steps and position-manager neighbours (wout)
    // ==== end fix output steps and position-manager neighbours (wout)
    // ==== begin dead reckoning and sensors (wdr)
  public:
    // The host's external-sensor records: every record to dead reckoning
    // and into the serial log (record 42); a playback list (type 20) is
    // decoded first. The host's raw samples and sensor configuration go to
    // the sensor manager, the configuration also to the filter.
    uint32_t SetExtSensInfo(const LxExtSensList* list);
    uint32_t SetSensRawInfo(const LxSensRawInfo* info);
    uint32_t SetSensConfig(const LxSensConfig* config);
    // Once an epoch after the filter: the sensor manager takes the fix and,
    // once a second, builds the records dead reckoning takes here.
    virtual void SensorsEpoch(const LxPeFixReport& report);
    LxPeDr& Dr() { return dr_; }
    LxPeSensMgr& SensMgr() { return sensMgr_; }

  private:
    // The sequential filter's questions to dead reckoning.
    bool DrAltitude(double* altitudeM, double* sigmaM) const;

    LxPeDr dr_{&timeManager_};
    LxPeKfDrLink drLink_{dr_};
    LxPeSensMgr sensMgr_{HostServicesOf(callbacks_)};
    // The manager runs once the host passed raw samples: until then it has
    // nothing to derive, and its idle records would tell dead reckoning of
    // sensors the phone does not have.
    uint8_t sensSamplesSeen_ = 0;
    // The host's raw samples in the manager's form, one call's worth.
    static constexpr int16_t kSensRawBatch = 100;
    LxPeSensRawSample rawSamples_[kSensRawBatch] = {};
    LxExtSensData playback_[lxsens::kMaxPlaybackRecords];
    // ==== end dead reckoning and sensors (wdr)
    // ==== begin assistance-side links (wasst)
    // The satellite health the filter's checks report to and read, and the
    // integrity requester it is built with. No host is given to the requester
    // yet: it never asks for a report.
    LxPeRtiRequestor rtiReq_{&svHealth_, nullptr};

  public:
    // Once per epoch: the integrity report ages and the health manager's
    // quarantines count down.
    virtual void OnIntegrityEpoch(uint32_t lms);
    const GlnsTimeMgr& GlnsTime() const { return glnsTime_; }

  private:
    void ApplyIntegrity(const LxPeReqStack& block);
    static uint32_t PlatformFlagsOf(const LxSettings* settings);
    void FeedSbasMgr(const LxMeSbasMsg& message);
    LxPeSvHealthMgr svHealth_{&rtiReq_, PlatformFlagsOf(settings_)};
    // The SBAS satellites' navigation records, network time and the
    // ionospheric grid around the user, with the gate the measurement model
    // keeps fresh grid lookups to one per filter update with.
    LxPeWaasMgr waas_{&timeManager_, &svHealth_};
    // The GLONASS channel-to-slot map, the GLONASS ephemerides and system
    // time, fed with the strings the channels decode.
    LxPeEphMgrLinks GlnEphLinks();
    // False when the string's channel has no table entry.
    bool FeedGlnsSlotMap(const LxPeGlnsString& string);
    void FeedGlnsString(const LxPeGlnsString& string);
    LxPeGlnSvStatusMgr glnSvStatus_;
    LxPeGlnEphMgr glnEph_{GlnEphLinks(), LxPeGlnEphLinks{&glnSvStatus_, &hub_.GetAlmMgr()}};
    // GLONASS system time assembled from the strings, for the time manager.
    GlnsTimeMgr glnsTime_{&msmtMgr_, &timeManager_, &glnSvStatus_};
    // ==== end assistance-side links (wasst)
    // ==== begin views over built components (w40)
    // The statistics self-test: sees the navigation data, the measurements
    // and every epoch's fix; quiet while the host takes no lines.
    static LxHostServices* HostServicesOf(LxPeCallbacks* callbacks);
    LxPeSelfTest selfTest_{
        this,          HostServicesOf(callbacks_), &satPos_, &hub_, &hub_.GetPosMgr(),
        &timeManager_, &rangeAid_.GetList(),       settings_};
    // ==== end views over built components (w40)
    // ==== begin start-up analysis (wttff)
  public:
    // The filter's start-up report with the first periodic request's fix
    // statistics; what the receiver knew at start comes from the managers.
    void InitialDataAnalysis(const LxPeHdlrFixState& stats, LxPeKfTtffResult* result = nullptr);
    // What that report reads; 'fixes' takes the listed fixes.
    void FillTtffInputs(const LxPeHdlrFixState& stats, LxPeKfTtffInputs* in,
                        LxPeKfTtffFix fixes[LxPeHdlrFixState::kHistory]);
    // ==== end start-up analysis (wttff)
};

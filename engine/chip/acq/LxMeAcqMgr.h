#pragma once

#include <cstdint>

#include "engine/chip/acq/LxMeAcqMgrAsst.h"
#include "engine/chip/acq/LxMeAcqMgrBlnd.h"
#include "engine/chip/acq/LxMeChanMgr.h"
#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/chip/acq/LxMeSoMeasAidFilter.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"
#include "engine/chip/bringup/LxMeAsicInitAcqMgr.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/pmm/mePMM.h"
#include "engine/chip/search/LxMeSoAcqMgr.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/syncin/LxMeSyncIn.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSvIdList.h"
#include "engine/measurement/LxMeClkModMgr.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/LxMeUserDynamic.h"
#include "engine/measurement/frames/LxMeFrameObserver.h"

class LxHsmEventPump;
class LxMeGroupMgr;
class LxMeMeasAidFilter;
class LxPeIf;
struct LxMeAsicCfg;

// The measurement engine's chip-control active object: it owns the chip
// link and every machine that talks to the chip, brings the chip up, runs
// one measurement epoch per heartbeat, decides which strategy owns which
// satellite, steers the chip's heartbeat and PPS, and takes the chip to
// standby. Its API is called by the measurement-engine controller; its
// events come from its own queue and from synchronous dispatches of the
// event router.
class LxMeAcqMgr;

// What the aid filter reports to the acquisition manager: the parity result
// of every GPS word and every signal level to its statistics, so that the
// word errors count by the level of their satellite, and the clock model's
// deferred events and the user-dynamics changes to the manager itself.
class LxMeAcqMgrListener final : public LxMeFrameObserver,
                                 public LxMeLevelObserver,
                                 public LxMeClkEventObserver,
                                 public LxMeUserDynObserver {
  public:
    LxMeAcqMgrListener(LxMeLinkStats* stats, LxMeAcqMgr* owner) : stats_(stats), owner_(owner) {}
    void OnWord(uint16_t svId, bool good) override;
    // Nothing to do: the track leaves post-frame mode on its own alignment
    // check.
    void EndPostFrameMode(uint16_t /*svId*/) override {}
    void OnLevel(float level, uint8_t channel, uint8_t svId) override;
    void OnClockEvent(int code, const LxSet32& events) override;
    void OnUserDynamics(int code, uint32_t state) override;

  private:
    LxMeLinkStats* stats_;
    LxMeAcqMgr* owner_;
};

class LxMeAcqMgr : public LxHsmActive, public LxMeAsicInitAcqMgr, public LxMeSoAcqMgr {
  public:
    static constexpr const char* kMachineName = "mesmAcqMgr";
    static constexpr uint8_t kPriority = 48;
    static constexpr uint16_t kQueueLength = 76;
    static constexpr uint16_t kMaxChipBytes = 268;
    static constexpr uint32_t kFirstFixMs = 60000;
    static constexpr uint32_t kWatchdogReadyMs = 10000;
    static constexpr uint32_t kWatchdogHeartbeatMs = 20000;
    static constexpr uint32_t kWatchdogStandbyMs = 3000;
    static constexpr uint32_t kWatchdogTestMs = 5000;

    LxMeAcqMgr(LxHsmEventPump* pump, uint8_t zone, uint8_t priority, LxMeAsicCfg* cfg,
               LxPeIf* posEng, LxMeGroupMgr* groupMgr, LxMeMeasAidFilter* aidFilter,
               uint16_t measPeriodMs, uint32_t featureFlags);
    ~LxMeAcqMgr() override;
    LxMeAcqMgr(const LxMeAcqMgr&) = delete;
    LxMeAcqMgr& operator=(const LxMeAcqMgr&) = delete;

    // ---- API of the controller
    void TurnAsicOn();
    void AsicToStandby();
    void MeasureCntin(bool enable);
    void ArmSyncIn(bool arm);
    void EcpuFeaturesChanged();
    void MeasureRefTime();
    void SetSatAiding();
    virtual void SetSignalAiding(const LxMeSigAid& aiding);
    virtual void SetBitAiding(const LxMeBitAid& aiding);
    virtual void SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs);
    void DataBurstCtrl(uint8_t enable, uint8_t first, uint8_t second);
    void SetMeasConfig(uint16_t periodMs);
    void SetMeasPeriodCorrection(int16_t ms) { measPeriodCorrectionMs_ = ms; }
    void SetPowerState(int32_t state);
    // Frequencies in Hz; channel codes 52..65 sweep around a GLONASS
    // carrier, every other code around the GPS one.
    void CwTest(int32_t startHz, int32_t endHz, uint32_t stepHz, uint32_t dwell,
                uint8_t channelCode, uint8_t reportEach);
    void PlatformTest(const uint32_t (&words)[7]);
    // The chip's NVRAM record rebuilt from a stored time and the record's
    // first two words; `invalidate` spoils its check byte on purpose.
    void SetNvmem(uint32_t timeMs, const uint32_t words[2], bool invalidate);
    void SetFirstFixLms();
    void LogFirstFixState();
    void ClearPendingReset() { pendingReset_ = 0; }
    // Bytes from the chip: the ROM-mode parser until the firmware runs, the
    // packet router after.
    void OnChipData(const uint8_t* bytes, uint16_t count);

    // ---- the aid filter's listener
    // Clock-model events k (bits 1..14 of `bits`) reach the running state as
    // events 128 + k; kind 2 sends the collected ones at once.
    void OnClockModelEvents(uint32_t kind, uint32_t bits);
    void OnUserDynamicsChanged(uint8_t flag);

    // ---- running-state work
    virtual void DispatchChannels();
    virtual void ProcessHeartbeat(const LxMeRspPacket& packet);
    virtual void ProcessPpsCapture(const LxMeRspPacket& packet);
    virtual void SendPpsCtrl();
    virtual void StopPps();
    virtual void PollAgc();
    virtual void DispatchChannel(uint8_t channel);
    virtual void OnSrchObjGotEnergy(uint8_t index);
    virtual void OnSrchObjNoEnergy(uint8_t index);
    virtual void OnSrchObjStopped(uint8_t index);
    virtual void ComputePwrMeas(LxMeMsmtSetInfo& record);
    // The power (µW) the search objects of both strategies report.
    uint32_t SearchObjectsPowerUw();
    virtual void BroadcastTrackMode(bool powerSave);
    virtual void OkToSearchAgain();
    virtual void BroadcastToSrchObjs(const LxHsmEvent& e);
    virtual void DispatchChannelSbasLow(uint8_t channel);
    virtual void DispatchToGpsAsstSrchObjs(const LxHsmEvent& e);
    virtual void DispatchToGlnsAsstSrchObjs(const LxHsmEvent& e);
    // Subsets of a set of search-object indices.
    virtual LxSet32 SrchObjsOfSvs(const LxSet32& indices, const LxSet96& svs) const;
    virtual LxSet32 TrackingSrchObjs(const LxSet32& indices) const;
    virtual LxSet32 NonScanSrchObjs(const LxSet32& indices) const;
    LxSet96 SvsOfSrchObjs(const LxSet32& indices) const;
    virtual int IsAsstMgrIn(QStateHandler state);
    virtual uint16_t GetExtraChanNeeded() const;
    bool IsSingleSvAiding() const;
    void UpdateVlss(const LxMeMsmtSet& set);
    void LogSearchSets();
    virtual uint32_t GetChanAvailParam();
    virtual bool IsPpsLocked() const { return ppsLocked_ != 0; }

    // ---- LxMeAsicInitAcqMgr
    void UpdateChipConfig() override;
    void LogRegDump(const LxMeRspPacket& packet) override;
    void RequestRegDumps() override;
    void SetDividerMs(uint16_t ms) override;
    uint16_t GetHeartbeatPeriodMs() const override { return heartbeatPeriodMs_; }
    uint16_t GetHeartbeatDividerMs() const override { return dividerMs_; }
    bool IsSyncInActive() const override { return syncInActive_ != 0; }
    void SetSyncInActive(bool on) override { syncInActive_ = on ? 1 : 0; }

    // ---- LxMeSoAcqMgr
    bool IsFirstFix() override;
    bool GetMsecStatus() override;
    bool IsVlssEnabled() override { return vlssEnabled_ != 0; }
    uint32_t GetTargetTimeLms() override;
    bool IsSyncInCaptured() override { return syncInCaptured_ != 0; }
    bool IsSyncInArmed() override { return syncInArmed_ != 0; }
    bool GetSearchLimitFlag(uint32_t) override { return false; }
    bool IsPeForcedFastReacq() override { return fastReacqHold_ != 0; }
    bool IsFactoryTestRunning() override;
    bool IsFactoryKillSent() override { return factoryKillSent_ != 0; }
    void SetFactoryKillSent(bool sent) override { factoryKillSent_ = sent ? 1 : 0; }
    bool IsStopSetNonEmpty() override { return !flag13Svs_.IsEmpty(); }
    bool IsOkToStartDualSearch() override;
    bool IsAsstMgrInFineClass() override;
    uint32_t GetConfigFlags() override { return featureFlags_; }
    bool IsQzssAided() override { return qzssAided_ != 0; }
    uint16_t GetPmmReportIntervalMs() override { return measPeriodMs_; }
    uint16_t GetOnTimeMs() override;
    bool Is2dBitSyncAllowed() override { return true; }
    void AddSvDiag(uint8_t svId, int16_t value) override {
        stats_.AddSvDiag(svId, static_cast<uint16_t>(value));
    }
    LxMeCwTestStep GetCwTestParams() override;
    void ReportCwMeas(uint32_t flags, float signalDbm, double frequency,
                      double secondValue) override;
    float GetAsstScanEntry(const LxSet32& constellation) override {
        return asst_->GetScanEntry(constellation);
    }
    void CopyDspMeas(const LxMeDspMeas& meas) override { dspMeas_ = meas; }
    const LxMeDspMeas& DspMeasRecord() const { return dspMeas_; }

    // ---- the CW test's result
    void CwComplete();

    // ---- read by the controller and the tests
    LxMeAsicIf& AsicIf() { return asicIf_; }
    LxMeEvtRouter& Router() { return events_; }
    LxMeLinkStats& Stats() { return stats_; }
    LxMeAcqMgrAsicInit& AsicInit() { return asicInit_; }
    LxMeChanMgr& ChanMgr() { return chanMgr_; }
    LxMeSoCont& SoCont() { return soCont_; }
    LxMeAcqMgrAsst& Asst() { return asstMgr_; }
    LxMeAcqMgrBlnd& Blnd() { return blndMgr_; }
    bool IsScanEnabled() const { return scanEnabledSent_ != 0; }
    const LxSet96& FarSvs() const { return farSvs_; }
    bool IsPlatformTestRunning() const { return platformTest_ != 0; }
    const LxMeStatus& Status() const { return status_; }
    uint16_t GetMeasPeriodMs() const { return measPeriodMs_; }
    bool IsPowerSave() const { return powerSave_ != 0; }
    const LxSvIdList& AssistedQueue() const { return aq_; }
    const LxSvIdList& BlindQueue() const { return bq_; }
    const LxSet32& AssistedSos() const { return setA_; }
    // A test that builds a search object of its own gives it to the
    // assisted strategy here, as the strategy's own creation would.
    LxSet32& AssistedSos() { return setA_; }
    const LxSet32& BlindSos() const { return setB_; }
    const LxSet32& WaitToKillSos() const { return setW_; }
    const LxMeSigAid& LastSignalAiding() const { return sigAid_; }
    bool HasSignalAiding() const { return haveSigAid_ != 0; }
    double GetPpsPeriodMs() const { return ppsPeriodMs_; }
    double GetPpsTimeMs() const { return ppsTimeMs_; }

    static QState Initial(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState Off(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState Standby(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState AcqReady(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState FullPower(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState PowerSave(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState SteadyPowerSave(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState WaitToStopPowerSave(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState WaitToStartPowerSave(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState Test(LxMeAcqMgr& me, const LxHsmEvent* e);
    static QState PlatformTestState(LxMeAcqMgr& me, const LxHsmEvent* e);

  private:
    void Post(uint8_t signal, uint8_t parameter = 0);
    void DispatchToAsst(uint8_t signal, uint8_t parameter = 0);
    void DispatchToBlnd(uint8_t signal, uint8_t parameter = 0);
    void DispatchToSo(uint8_t index, uint8_t signal, uint8_t parameter = 0);
    void HeartbeatEpoch(const LxMeRspPacket& packet);
    void OnReadyPacket(const LxMeRspPacket& packet);
    void OnStandbyPacket(const LxMeRspPacket& packet);
    void OnRefTimeReport(const LxMeRspPacket& packet);
    void CwEntry();
    void CwExit();
    void CwChannelBack(uint8_t channel);
    bool CwCreateOn(int16_t channel, int line);
    void PftStep();
    uint32_t SendPftTriggers(uint32_t count, uint32_t latencyMode);
    void CheckMiscRegRead(const LxMeRspPacket& packet);
    void OnPftPacket(const LxMeRspPacket& packet);
    void PftHeartbeat(const LxMeRspPacket& packet);
    void OnSearchReport(uint8_t signal, uint8_t index);
    void EndSrchObj(uint8_t index, bool stopped);
    void QueueByElevation(const LxSet96& svs, uint32_t now);
    void FillSingleSv(LxSet96& candidates, LxSet96& aided);
    void OnCntinResult(const LxMeRspPacket& packet);
    void SendHeartbeatCommand(uint16_t periodMs, uint16_t phaseMs);
    void ReportCommBreakdown(bool withStatus);
    void OnDeferredClockEvent(uint8_t signal, uint8_t parameter);
    // A clock-model event (1..14) the next send hands to the assisted search objects.
    void NoteClockAdjust(uint32_t event);
    void UpdateGlnsRfCtl(const LxMeSigAid& aiding);
    void UpdateGlnsMiscReg();
    void SendStandby();
    void LogAgc(char radio, bool glonass, const LxMeRspPacket& packet);
    void LogGlobalRegDump(const LxMeRspPacket& packet);
    uint8_t SvOfSo(uint8_t index) const;
    bool IsScanSo(uint8_t index) const;
    void CheckDisjoint(int line) const;
    double ClockHz() const;
    uint8_t SingleSvLimit() const;

    LxMeLscvMetric lscv_;
    LxSet32 featureHold_;
    uint16_t extraKeepAlives_ = 0;
    LxMeDspMeas dspMeas_;
    LxSet96 glnsQzssSvs_;
    LxSet32 clockAdjust_;
    uint32_t deferredEvents_ = 0;
    LxSet32 setA_;
    LxSet32 setB_;
    LxSet32 setW_;
    LxSet32 setP_;
    LxSvIdList aq_;
    LxSvIdList bq_;
    LxSvIdList pairs_;
    LxSvIdList pairs2_;
    LxSet96 farSvs_;
    uint8_t singleSvLatch_ = 0;
    LxSet96 flag13Svs_;
    LxSet96 bitNeededSvs_;
    // Satellites whose bit a search object measured since the position
    // engine asked for it.
    LxSet96 bitMeasuredSvs_;
    LxSet96 dataBitSvs_;
    LxSet96 powerSaveSvs_;
    LxSet96 belowHorizonSvs_;
    // The last signal aiding, copied: the caller's record is its own.
    LxMeSigAid sigAid_;
    uint8_t haveSigAid_ = 0;
    uint32_t powerSave_ = 0;
    uint8_t firstFix_ = 1;
    uint32_t firstFixLms_ = 0;
    uint8_t syncInCaptured_ = 0;
    uint8_t syncInArmed_ = 0;
    uint8_t aidFlag15_ = 0;
    uint8_t newSigAid_ = 0;
    uint8_t newSigAidForBlind_ = 0;
    uint8_t qzssAided_ = 0;
    uint8_t extraChannel_ = 0;
    uint8_t scanEnabledSent_ = 0;
    uint8_t pendingReset_ = 0;
    uint8_t factoryKillSent_ = 0;
    uint8_t fastReacqHold_ = 0;
    uint8_t vlssEnabled_ = 1;
    uint16_t vlssScore_ = 0;
    uint8_t vlssSvs_[LxMeMsmtSet::kMaxMeas] = {};
    int16_t vlssLevels_[LxMeMsmtSet::kMaxMeas] = {};

    LxMeGroupMgr* groupMgr_;
    LxPeIf* posEng_;
    LxMeMeasAidFilter* aidFilter_;
    LxMeAsicCfg* cfg_;

    LxMeEvtRouter events_;
    LxMeLinkStats stats_;
    LxMeAcqMgrListener listener_{&stats_, this};
    LxMeAsicPcktSender sender_;
    LxMeAsicPktRouter router_;
    LxMeAsicIf asicIf_;
    LxMeAcqMgrAsicInit asicInit_;
    LxMeSyncIn syncIn_;
    mePMM pmm_;
    LxMeChanMgr chanMgr_;
    // The search objects' view of the aid filter; built before the
    // container that hands it to every search object.
    LxMeSoMeasAidFilter soAidFilter_;
    LxMeSoCont soCont_;
    LxMeAcqMgrAsst asstMgr_;
    LxMeAcqMgrBlnd blndMgr_;
    LxMeAcqMgrAsst* const asst_ = &asstMgr_;
    LxMeAcqMgrBlnd* const blnd_ = &blndMgr_;

    LxHsmEvent ring_[kQueueLength] = {};
    LxHsmTimer watchdog_;
    LxHsmTimer refTimeTimeout_;
    LxHsmTimer refTimeRepeat_;
    LxHsmTimer cntinTimeout_;
    LxHsmTimer fastReacqTimer_;
    double ppsPeriodMs_ = 0.0;
    double ppsTimeMs_ = 0.0;
    uint8_t ppsLocked_ = 0;
    uint8_t ppsCountdown_ = 0;
    uint8_t syncInActive_ = 0;
    uint32_t lastTick_ = 0;
    uint32_t lastEpochTick_ = 0;
    uint32_t featureFlags_;
    uint16_t measPeriodMs_;
    uint16_t heartbeatPeriodMs_;
    uint16_t dividerMs_ = 1000;
    uint16_t decimCount_ = 0;
    uint16_t decimRatio_ = 1;
    uint8_t hbChangePending_ = 0;
    uint16_t pendingHeartbeatMs_ = 0;
    uint32_t ignoreUntilMs_ = 0;
    uint8_t phaseAppliedCountdown_ = 0;
    uint8_t trackModeCountdown_ = 0;
    uint8_t agcSkip_ = 0;
    uint32_t firstFixCounterMs_ = 0;
    uint8_t refTimeFirst_ = 1;
    double refTimeHsMs_ = 0.0;
    double refTimeRtcMs_ = 0.0;
    uint8_t cntinPending_ = 0;
    uint8_t cntinCfgFlag_ = 0;
    // The CW sweep: frequencies are fractions of the test's carrier.
    struct CwTestParams {
        float startFreq = 0.0f;
        float endFreq = 0.0f;
        float stepFreq = 0.0f;
        float currentFreq = 0.0f;
        uint8_t channelCode = 0;
        uint32_t dwell = 0;
        uint8_t reportEach = 0;
        uint8_t saturated = 0;
        // -1 after an early stop, -100 after saturation.
        int32_t validCount = 0;
        float bestDbm = -1000000.0f;
        float bestFreq = 0.0f;
        float bestSecond = 0.0f;
        float secondValue = 0.0f;
        uint8_t started = 0;
        LxSet96 channels;
        bool IsGps() const { return channelCode < 52 || channelCode > 65; }
    };
    CwTestParams cw_;
    uint32_t pftRequest_[7] = {};
    uint8_t platformTest_ = 0;
    uint8_t miscRegKept_ = 0;
    uint32_t miscRegValue_ = 0;
    float agcGain_[2][2] = {};
    uint32_t agcCode_[2][2] = {};
    uint32_t miscRegShadow_ = 0;
    uint32_t miscRegRead_ = 0;
    uint8_t drDumpDone_ = 0;
    uint16_t globalDumps_ = 0;
    int16_t measPeriodCorrectionMs_ = 0;
    uint8_t glnsRfEnabled_ = 0;
    uint8_t glnsRfState_ = 1;
    LxMeStatus status_;
};

#pragma once

#include <cstdint>

#include "engine/frame/LxArray.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasSlot.h"
#include "engine/measurement/frames/LxMeFrameAidMgr.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"
#include "engine/measurement/frames/LxMeWaasFrameMgr.h"

class LxMeMkf;
class LxMeWinMgr;

// Told of every signal level the manager receives.
class LxMeLevelObserver {
  public:
    virtual void OnLevel(float level, uint8_t channel, uint8_t svId) = 0;

  protected:
    ~LxMeLevelObserver() = default;
};

// Keeps, per satellite in track, the latest merged measurement report with
// its navigation-frame manager; propagates a satellite's measurement to any
// time; feeds the clock estimators at the end of each epoch; routes the data
// bits to the frame managers; and runs the quality checks (cross-correlation
// threshold, duplicate channels, tunnel detector, low bit-transition count).
class LxMeMsmtMgr : public LxPatchBase {
  public:
    static constexpr uint8_t kSlots = 24;
    static constexpr uint8_t kSbasSlots = 3;
    static constexpr uint8_t kDuplicates = 9;
    static constexpr float kNoLevelDbm = -170.0f;
    static constexpr uint32_t kLowerThresholdsFlag = 1u << 6;
    static constexpr uint32_t kNoTunnelDetectionFlag = 1u << 20;
    static constexpr uint32_t kTunnelGapMs = 14000;
    static constexpr int16_t kTunnelExitEpochs = 4;

    LxMeMsmtMgr(LxMeMkf* mkf, LxPeIf* sink, LxMeWinMgr* winMgr, uint8_t slotByte,
                uint32_t configFlags);
    ~LxMeMsmtMgr() override;
    LxMeMsmtMgr(const LxMeMsmtMgr&) = delete;
    LxMeMsmtMgr& operator=(const LxMeMsmtMgr&) = delete;

    virtual LxMeMeasSlot* GetMeasSlot(uint8_t svId, bool findOnly);
    virtual void SetDSPMeas(LxMeDspMeas& report);
    // -1 before the first epoch end.
    virtual int32_t GetMsSinceComplete(uint32_t timeMs) const;
    virtual void SetNavBits(const LxMeNavBitBlock& first, const LxMeNavBitBlock& second);
    virtual int IsSbasFrameSynced(uint8_t svId);
    virtual void GetGlnsWipeOffAiding(uint8_t svId, uint32_t epoch, uint32_t symbolCount,
                                      GlonassFrameMgr::WipeOffAiding* aiding);
    virtual int GetGlnsBitAndTMInfoFromMeas(uint8_t svId, uint32_t timeMs);
    virtual int GetGlnsStrPhsInSym(uint8_t svId, const LxMeAcqWindow& window, uint8_t* phase);
    virtual uint32_t GetLatestMeasTimeMs() const;
    virtual const LxMeSigMeas& GetSigMeas(uint8_t svId, double timeMs, bool needNav,
                                          bool reconstructEpoch, bool glnsTimeMark);
    virtual int IsBitSyncedWithNav(uint8_t svId);
    virtual const LxMeDspMeas* GetDspMeas(uint8_t svId);
    virtual void Init();
    virtual void ReleaseSlot(uint8_t svId);
    virtual void Reset(uint8_t svId);
    virtual void DumpSlots(uint8_t zone);
    virtual LxMeFrameAidMgr* SetUserDynamics(uint16_t maxVelocity, float maxAcceleration);

    const LxMeSigMeas& GetSigMeasWithEpoch(uint8_t svId, double timeMs) {
        return GetSigMeas(svId, timeMs, false, true, false);
    }
    void SetExternalTimes(uint32_t counter, double timeS, double secondTimeS);

    // Duplicate-channel buffer.
    int CreateDup(uint8_t svId);
    LxSet32 SetDSPMeasDup(LxMeDspMeas& report);
    LxMeDspMeas* FindDup(uint8_t svId);
    int ReplayDup(uint8_t svId);
    void ReleaseDup(uint8_t svId);

    // The string of a GLONASS satellite started phase symbols before the
    // epoch: its frame manager takes that as its string timing.
    void DecodeTimeMark(uint8_t svId, uint32_t epoch, uint8_t phase);

    float GetXCorrThreshold();
    void MsmtsComplete(uint32_t timeMs, uint32_t maxPropagationMs, bool keepPrevious, bool update);
    void UpdateTunnelDetector(const LxMeMsmtSet& set);
    const LxMeSigMeas& GetSigMeasForClockModel(uint8_t svId, uint32_t timeMs);
    void LogDspMeas(const LxMeDspMeas& report, const char* tag) const;
    // False, after the assertion, for a block longer than its system allows.
    bool CheckFrameBlock(uint16_t svId, uint32_t bitCount) const;
    // The value changes between neighbouring bits; logs blocks with few.
    int CheckLowTransitions(const LxMeNavBitBlock& block, int16_t level) const;

    // Turns 10-ms GLONASS symbols into 20-ms data bits; the symbol of an odd
    // position waits in the carry byte for its partner of the next block.
    // Whether a GLONASS receive time (s of day, plus a day) agrees with the
    // aiding's time of day; always with an aiding time of half a day or more
    // of uncertainty.
    static bool GlnsTimeAgreesWithAiding(double baseS, double measTimeS, double doppler,
                                         double dopplerUnc, const LxMeSatAidSet& aid);
    static void ConvertGlnsSymbols(const LxMeNavBitBlock& symbols, LxMeNavBitBlock* bits,
                                   uint8_t* carry, uint8_t stringPosition);

    void SetSignalStrengthOffset(float offsetDb) { signalStrengthOffsetDb_ = offsetDb; }
    float GetSignalStrengthOffset() const { return signalStrengthOffsetDb_; }
    void SetLevelObserver(LxMeLevelObserver* observer) { levelObserver_ = observer; }
    // Given to the frame managers of every slot, those made later too.
    void SetFrameObserver(LxMeFrameObserver* observer);
    uint8_t IsInTunnel() const { return inTunnel_; }
    int16_t GetTunnelCount() const { return tunnelCount_; }
    uint8_t GetLowerThresholdsFlag() const { return lowerThresholds_; }
    float GetEpochMaxSignalStrength() const { return epochMaxValid_ != 0 ? epochMaxSs_ : 0.0f; }
    uint16_t GetMaxVelocity() const { return maxVelocity_; }
    float GetMaxAcceleration() const { return maxAcceleration_; }
    const LxSet96& GetNewReports() const { return newReports_; }
    LxMeFrameAidMgr& GetFrameAidMgr() { return frameAid_; }
    LxMeWaasFrameMgr* FindSbasFrameMgr(uint8_t svId);

  private:
    void Merge(LxMeDspMeas& report, LxMeDspMeas& stored, LxMeMeasSlot* slot);
    void DestroySlots();
    void DestroySbas();
    LxMeMeasSlot* SlotAt(uint8_t svId) const;

    LxSet96 newReports_;
    LxSet96 previousReports_;
    LxPeIf* sink_;
    LxMeMkf* mkf_;
    LxMeWinMgr* winMgr_;
    uint32_t lastEpochEndMs_ = 0;
    uint32_t externalTime_ = 0;
    double externalTimesS_[2] = {};
    double latestReportTimeS_ = 0.0;
    LxMeSigMeas sigMeas_;

    alignas(LxMeWaasFrameMgr) unsigned char sbasStorage_[kSbasSlots * sizeof(LxMeWaasFrameMgr)];
    uint8_t sbasIndex_[19];
    uint8_t sbasSlots_[kSbasSlots];
    LxArray sbas_;
    alignas(LxMeDspMeas) unsigned char dupStorage_[kDuplicates * sizeof(LxMeDspMeas)];
    uint8_t dupIndex_[70];
    uint8_t dupSlots_[kDuplicates];
    LxArray dups_;
    alignas(LxMeMeasSlot) unsigned char slotStorage_[kSlots * sizeof(LxMeMeasSlot)];
    uint8_t slotIndex_[70];
    uint8_t slotSlots_[kSlots];
    LxArray slots_;

    float signalStrengthOffsetDb_ = 0.0f;
    LxMeFrameAidMgr frameAid_;
    LxMeLevelObserver* levelObserver_ = nullptr;
    LxMeFrameObserver* frameObserver_ = nullptr;
    float history_[5];
    float epochMaxSs_ = kNoLevelDbm;
    uint8_t epochMaxValid_ = 0;
    uint8_t historyMaxIndex_ = 0;
    uint8_t thresholdComputed_ = 0;
    uint16_t maxVelocity_ = 0;
    float maxAcceleration_ = 0.0f;
    uint8_t slotByte_;
    uint32_t lastValidMs_ = 0;
    uint8_t lastValidKnown_ = 0;
    int16_t tunnelCount_ = 0;
    uint8_t inTunnel_ = 0;
    uint32_t configFlags_;
    uint8_t lowerThresholds_ = 0;
};

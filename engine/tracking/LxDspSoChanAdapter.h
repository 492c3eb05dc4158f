#pragma once

#include <cstddef>

#include "engine/tracking/LxDspChanAdapter.h"

class LxMeSrchObj;

// The channel adapter a search object embeds for its tasks: every operation
// reads a field of the search object or forwards to it, adding the channel's
// own SV id where the neighbour wants one. It keeps no state of its own
// beyond the search object it answers for.
class LxDspSoChanAdapter final : public LxDspChanAdapter {
  public:
    explicit LxDspSoChanAdapter(LxMeSrchObj& so) : so_(&so) {}
    LxDspSoChanAdapter(const LxDspSoChanAdapter&) = delete;
    LxDspSoChanAdapter& operator=(const LxDspSoChanAdapter&) = delete;

    // Builds the adapter in the search object's memory; null when it does
    // not fit.
    static LxDspChanAdapter* Build(LxMeSrchObj& so, void* memory, size_t size);

    uint8_t GetSvId() override;
    uint8_t GetChannel() override;
    int16_t GetSoIndex() override;
    int16_t GetPartnerSoIndex() override;
    bool IsSecondaryInstance() override;
    uint8_t GetOptionByte() override;
    uint8_t IsSyncInArmed() override;
    uint8_t GetAcqMgrFlag() override;
    void ClearGroupMgrFlag() override;
    uint8_t GetGroupMgrFlag() override;
    bool IsFirstFix() override;
    bool GetMsecStatus() override;
    uint8_t Is1HzPhaseSet() override;
    LxMeAsicIf* GetAsicIf() override;
    LxMeAsicCfg* GetAsicCfg() override;
    LxMeEvtRouter* GetEvtRouter() override;
    uint8_t GetFactoryTestSvId() override;
    uint8_t GetLowLevelSwitch() override;
    LxDspGlnsEpoch GetGlnsEpoch(double timeMs) override;
    uint16_t SetNavBitBlocks(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) override;
    double GetMeAcqWindowTime(double targetTimeMs) override;
    double GetTargetTimeLms() override;
    void NotifyChannelAlgorithm(uint32_t algorithm, const LxDspStartParams* params) override;
    int SetDSPMeas(const LxMeDspMeas& meas) override;
    void SetAcqMgrDspMeas(const LxMeDspMeas& meas) override;
    void SetSecondaryMeas(const LxMeDspMeas& meas) override;
    const LxMeDspMeas* GetSecondaryMeas() override;
    int16_t GetSniffedDoppler() override;
    void SetSniffedDoppler(int16_t ppb) override;
    void AddSvDiag(uint8_t svId, int16_t value) override;
    bool IsAidingGood() override;
    bool GetAidFilterFlag() override;
    const LxMeLscvMetric* GetLscvMetric() override;
    bool GetMeAcqWindow(double targetTimeMs, const LxSet32& flags, LxMeAcqWindow* out) override;
    uint8_t IsUserStatic() override;
    uint8_t IsHighSpeed() override;
    uint8_t WasMovingRecently() override;
    bool GetSatAidAtTime(LxMeAcqWindow* out, double timeMs) override;
    bool HasFineTimeAid(uint8_t svId, uint32_t timeMs) override;
    bool IsSbasFrameSynced() override;
    int SetFrameData(uint32_t epochCount, uint8_t level, uint32_t* out) override;
    bool LatchWinFlagA() override;
    LxSet96 GetWinSvSet() override;
    bool GetAcqMgrTestFlag() override;
    LxDspCwTestParams GetCwTestParams() override;
    void ReportCwMeas(const LxMeDspMeas& meas) override;
    double GetAsstScanEntry(const LxSet32& request) override;
    uint8_t GetTrackGearIndex(uint8_t mode) override;
    uint8_t GetContinuousTrackFlag() override;
    bool GetSatAidDoppler(double targetTimeMs, double* doppler) override;
    LxDspClockDrift GetDriftEstimator() override;
    LxDspDopplerResidual GetDopplerResidualEst() override;

  private:
    LxMeSrchObj* so_;
};

static_assert(sizeof(LxDspSoChanAdapter) <= 32, "the search object holds its adapter in 32 bytes");

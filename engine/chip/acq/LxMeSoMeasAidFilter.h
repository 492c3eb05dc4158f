#pragma once

#include <cstdint>

#include "engine/chip/search/LxMeSoAidFilter.h"

class LxMeMeasAidFilter;
class LxMeSoAcqMgr;

// The measurement aid filter as the search objects and their tasks reach it:
// every answer comes from the acquisition manager's aid filter, asked at the
// manager's target time where the caller gives none. The acquisition manager
// owns one and hands it to the search-object container.
class LxMeSoMeasAidFilter final : public LxMeSoAidFilter {
  public:
    // Aiding whose code is known within a chip and whose Doppler within
    // 20 ppb (32 Hz) lets a track start without a search.
    static constexpr double kAidingGoodCodeChips = 1.0;
    static constexpr double kAidingGoodDopplerPpb = 20.0;

    LxMeSoMeasAidFilter(LxMeMeasAidFilter* filter, LxMeSoAcqMgr* acqMgr)
        : filter_(filter), acqMgr_(acqMgr) {}
    LxMeSoMeasAidFilter(const LxMeSoMeasAidFilter&) = delete;
    LxMeSoMeasAidFilter& operator=(const LxMeSoMeasAidFilter&) = delete;
    ~LxMeSoMeasAidFilter() = default;

    bool GetAcqWindow(uint8_t svId, LxMeSoWindowInfo* out) override;
    bool IsAidingGood(uint8_t svId) override;
    bool GetSvSignalLevel(uint8_t svId, float* dbm) override;
    bool AllocDupMeas(uint8_t svId) override;
    void FreeDupMeas(uint8_t svId) override;
    bool HasDupMeas(uint8_t svId) override;
    bool TransferMeasToParent(uint8_t svId) override;
    void SelectFactoryGlonassSv() override;

    int SetDSPMeas(const LxMeDspMeas& meas) override;
    const LxMeClkDriftEst* GetDriftEstimator() override;
    uint16_t SetNavBitBlocks(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) override;
    bool GetMeAcqWindow(uint8_t svId, double targetTimeMs, const LxSet32& flags,
                        LxMeAcqWindow* out) override;
    bool IsUserStatic() override;
    bool IsHighSpeed() override;
    bool GetSatAidAtTime(uint8_t svId, LxMeAcqWindow* out, double timeMs) override;
    bool HasFineTimeAid(uint8_t svId, uint32_t timeMs) override;
    bool IsSbasFrameSynced(uint8_t svId) override;
    int SetFrameData(uint8_t svId, uint32_t epochCount, uint8_t level, uint32_t* out) override;
    bool LatchWinFlagA() override;
    LxSet96 GetWinSvSet() override;
    uint8_t GetModeFlag() override;
    uint8_t GetFactoryTestSvId() override;
    bool GetGlnsEpoch(uint8_t svId, double timeMs, uint32_t* epochCount) override;
    void SetSecondaryMeas(const LxMeDspMeas& meas) override;
    const LxMeDspMeas* GetSecondaryMeas(uint8_t svId) override;
    void SetChannelAlgorithm(uint8_t channel, uint8_t svId, uint32_t algorithm,
                             double startTimeMs) override;

  private:
    double TargetTimeMs();

    LxMeMeasAidFilter* filter_;
    LxMeSoAcqMgr* acqMgr_;
};

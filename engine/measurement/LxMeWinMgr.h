#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/frames/LxMeFrameLinks.h"

class LxMeClkDriftEst;
class LxMeClkMod;
class LxMeClkModMgr;
class LxMeMkf;
class LxMeSatAidMgr;

// The window manager as the aid filter, the measurement holder and the
// measurement manager reach it: acquisition windows, the satellite aiding,
// the factory test and the clock estimators it holds.
class LxMeWinMgr : public LxMeWinMgrIf {
  public:
    // Window option members.
    static constexpr uint32_t kOptionPreferAiding = 0;
    static constexpr uint32_t kOptionDriftEstimator = 2;
    static constexpr uint32_t kOptionAidingOnly = 3;

    // 1 when the SV has aiding.
    virtual int GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, double targetTimeMs,
                               const LxSet32& options) = 0;
    virtual bool IsFactoryTestActive() = 0;
    virtual uint8_t GetTestSvId() = 0;
    virtual void SetFactoryTest(const LxMeSigAid& list) = 0;
    virtual void SetSatAidInfo(const LxMeSatAidSet& set) = 0;
    virtual void SetSharedSetting(uint32_t value) = 0;
    // The clock model propagated to the time (ms).
    virtual int GetClockModel(LxMeClkMod* model, uint32_t timeMs) = 0;
    // Hands the clock-model manager a model set from outside.
    virtual void SetClockModel(const LxMeClkMod& model) = 0;
    virtual int SetOscOffsAiding(uint32_t timeMs, float offset, float uncertainty) = 0;
    virtual int GetAidOnlyWindow(uint16_t svId, double targetTimeMs, LxMeAcqWindow* window) = 0;
    virtual int IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                     double dopplerLimitPpb) = 0;
    virtual int IsTMDecodeInfoUsable(uint16_t svId, double timeMs) = 0;
    virtual const LxSet96& GetAidedSvSet() = 0;
    virtual void GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask) = 0;
    virtual void SetTestValue1(uint8_t value) = 0;
    virtual uint8_t GetTestValue1() = 0;
    virtual uint8_t GetTestValue3() = 0;
    virtual uint8_t GetUserDynInitFlag() = 0;
    virtual LxMeClkDriftEst* GetDriftEstimator() = 0;
    // The user-dynamics classifier's step of the epoch; its result.
    virtual int UpdateUserDynamics() = 0;

    virtual LxMeSatAidMgr* GetSatAidMgr() = 0;
    virtual LxMeMkf* GetMkf() = 0;
    virtual LxMeClkModMgr* GetClkModMgr() = 0;

  protected:
    ~LxMeWinMgr() = default;
};

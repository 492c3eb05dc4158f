#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeAcqWindow.h"

#include "engine/measurement/LxMeClkDriftEst.h"
#include "engine/measurement/LxMeClkMod.h"
#include "engine/measurement/LxMeClkModMgr.h"
#include "engine/measurement/LxMeMkf.h"
#include "engine/measurement/LxMeSatAidMgr.h"
#include "engine/measurement/LxMeUserDynamic.h"

class LxMeMsmtMgr;

// Combines the satellite aiding, the latest measurement, the clock model, the
// measurement Kalman filter and the user-dynamics class into acquisition
// windows; holds the clock estimators and the factory-test state.
class LxMeWinMgr {
  public:
    // Window option members.
    static constexpr uint32_t kOptionPreferAiding = 0;
    static constexpr uint32_t kOptionDriftEstimator = 2;
    static constexpr uint32_t kOptionAidingOnly = 3;
    // Configuration flag: the platform's oscillator aiding is trusted.
    static constexpr uint32_t kPlatformOscTrust = 1u << 7;

    explicit LxMeWinMgr(LxMeMsmtMgr* msmtMgr = nullptr, uint32_t configFlags = 0);
    virtual ~LxMeWinMgr() = default;
    LxMeWinMgr(const LxMeWinMgr&) = delete;
    LxMeWinMgr& operator=(const LxMeWinMgr&) = delete;

    // Header of the current satellite-aiding set: the frame managers read
    // weekTimeS, weekTimeUncS (604800.0 without a time) and refLms.
    virtual const LxMeSatAidSet& GetSatAidSet() const { return satAid_.GetSet(); }
    // The GLONASS time-mark decode information of a string start.
    virtual void SetTMDecodeInfo(uint16_t svId, double startOfStringS, uint8_t infoSet);

    // 1 when the SV has aiding.
    virtual int GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, double targetTimeMs,
                               const LxSet32& options);
    virtual bool IsFactoryTestActive();
    virtual uint8_t GetTestSvId();
    virtual void SetFactoryTest(const LxMeSigAid& list);
    virtual void SetSatAidInfo(const LxMeSatAidSet& set);
    virtual void SetSharedSetting(uint32_t value);
    // The clock model propagated to the time (ms).
    virtual int GetClockModel(LxMeClkMod* model, uint32_t timeMs);
    // Hands the clock-model manager a model set from outside.
    virtual void SetClockModel(const LxMeClkMod& model);
    virtual int SetOscOffsAiding(uint32_t timeMs, float offset, float uncertainty);
    virtual int GetAidOnlyWindow(uint16_t svId, double targetTimeMs, LxMeAcqWindow* window);
    virtual int IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                     double dopplerLimitPpb);
    virtual int IsTMDecodeInfoUsable(uint16_t svId, double timeMs);
    virtual const LxSet96& GetAidedSvSet();
    virtual void GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask);
    virtual void SetTestValue1(uint8_t value);
    virtual uint8_t GetTestValue1();
    virtual uint8_t GetTestValue3();
    virtual uint8_t GetUserDynInitFlag();
    virtual LxMeClkDriftEst* GetDriftEstimator();
    // The user-dynamics classifier's step of the epoch; its result.
    virtual int UpdateUserDynamics();

    virtual LxMeSatAidMgr* GetSatAidMgr();
    virtual LxMeMkf* GetMkf();
    virtual LxMeClkModMgr* GetClkModMgr();

    // The factory-test record: test type, test SV id and the third value.
    void SetFactoryTestRecord(uint16_t testType, uint8_t testSvId, uint8_t value3);
    const LxMeSatAid* GetSatAid(uint16_t svId, double timeMs) {
        return satAid_.GetSatAid(svId, timeMs);
    }
    const LxMeUserDynamic& GetUserDynamic() const { return userDyn_; }
    LxMeUserDynamic& MutableUserDynamic() { return userDyn_; }

  private:
    int ComputeWindow(uint16_t svId, double targetTimeMs, const LxSet32& options,
                      LxMeAcqWindow* window);

    LxMeMsmtMgr* msmtMgr_;
    LxMeUserDynamic userDyn_;
    LxMeClkDriftEst drift_;
    LxMeClkModMgr clkModMgr_;
    LxMeSatAidMgr satAid_;
    LxMeMkf mkf_;
    uint8_t tmRefSvId_ = 0;
    double tmStartOfStringMs_ = 0.0;
    uint8_t tmInfoSet_ = 0;
    uint16_t testType_ = 0;
    uint8_t aidedSvCount_ = 0;
    uint8_t testActive_ = 0;
    uint8_t testValue1_ = 0;
    uint8_t testSvId_ = 0;
    uint8_t testValue3_ = 0;
    uint32_t configFlags_;
};

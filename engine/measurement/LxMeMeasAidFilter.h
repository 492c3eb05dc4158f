#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMsmtHolder.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/LxMeWinMgr.h"
#include "engine/measurement/frames/GlonassFrameMgr.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"

class LxMeClkDriftEst;
class LxMeClkMod;
class LxMeMeasAidFilter;
class LxMeWinMgr;

// Takes the static block of a destroyed singleton back.
using LxMeFreeCallback = void (*)(void* block);

// What the signal-processing tasks hand to the aid filter.
class LxMeAidFilterAdaptorA {
  public:
    explicit LxMeAidFilterAdaptorA(LxMeMeasAidFilter* filter) : filter_(filter) {}
    virtual ~LxMeAidFilterAdaptorA() = default;
    virtual void SetDSPMeas(LxMeDspMeas& report);
    virtual int UpdateFrameManagerSync(uint8_t svId, double timeStampS, uint32_t epochCount);
    virtual void SetNavBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll);

  private:
    LxMeMeasAidFilter* filter_;
};

// What the search objects and tasks read of the aiding and the windows.
class LxMeAidFilterAdaptorB {
  public:
    explicit LxMeAidFilterAdaptorB(LxMeMeasAidFilter* filter) : filter_(filter) {}
    virtual ~LxMeAidFilterAdaptorB() = default;
    virtual int GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, const LxSet32& options,
                               double timeMs);
    virtual int GetAidOnlyWindow(uint16_t svId, double timeMs, LxMeAcqWindow* window);
    virtual int IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                     double dopplerLimitPpb);
    virtual double GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass);
    virtual double GetAidSysTm(double timeMs, bool glonass);
    virtual const LxSet96* GetAidedSvSet();
    virtual void GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask);
    virtual const LxMeDspMeas* GetSvMeasState(uint8_t svId);
    virtual const LxMeSatAid* GetSatAid(uint16_t svId, double timeMs);
    virtual int GetClockModel(LxMeClkMod* model, uint32_t timeMs);
    virtual LxMeClkDriftEst* GetDriftEstimator();
    virtual int IsTMDecodeInfoUsable(uint16_t svId, double timeMs);
    virtual int GetGlnsBitAndTMInfoFromMeas(uint8_t svId, uint32_t timeMs);
    virtual const LxMeSigMeas& GetSigMeas(uint8_t svId, double timeMs, bool needNav,
                                          bool reconstructEpoch, bool glnsTimeMark);

  private:
    LxMeMeasAidFilter* filter_;
};

// Whether only one or two satellites are aided for a factory test.
class LxMeAidFilterAdaptorC {
  public:
    explicit LxMeAidFilterAdaptorC(LxMeMeasAidFilter* filter) : filter_(filter) {}
    virtual ~LxMeAidFilterAdaptorC() = default;
    virtual bool IsSingleSvAiding();

  private:
    LxMeMeasAidFilter* filter_;
};

// The measurement engine's single access point to its measurement and aiding
// state: the measurement manager and holder it owns, and the window manager
// with the clock estimators. One instance, in a static block.
class LxMeMeasAidFilter {
  public:
    // The singleton, made on the first call; storage from outside is refused
    // (the assertion) and nothing is made.
    static LxMeMeasAidFilter* Create(LxPeIf* chipIf, void* externalStorage, uint8_t option,
                                     uint32_t engineFlags, LxMeWinMgr* winMgr);
    static void Destroy(LxMeFreeCallback freeCallback);
    static LxMeMeasAidFilter* Instance();

    LxMeMeasAidFilter(const LxMeMeasAidFilter&) = delete;
    LxMeMeasAidFilter& operator=(const LxMeMeasAidFilter&) = delete;

    virtual void SetAcqMgrListener(uint32_t value);
    // 0: every satellite; otherwise that one.
    virtual int Reset(uint8_t svId);
    virtual int SetRefClockParams(uint16_t ppbA, uint16_t ppbB);
    virtual int SetCntInClockParams(uint32_t ppb);
    virtual void SetRfReport(float offsetDb);
    virtual uint8_t GetMsmtMgrFlagB() const;
    virtual void SetSignalAiding(const LxMeSigAid& list);
    virtual void SetSatAidInfo(const LxMeSatAidSet& set);
    virtual int SetOscOffsAiding(uint32_t timeMs, float offset, float uncertainty);
    virtual int SetCntinResult(uint32_t timeStampMs, double offset, uint16_t value);
    virtual int SetUserDynamicLimits(uint32_t speed, float acceleration);
    virtual void SetFrameAiding(const LxMeBitAid& record);
    virtual void SetFactoryTestParam(uint8_t value);
    virtual uint8_t GetTestValue3();
    virtual int GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, const LxSet32& options,
                               double timeMs);
    virtual int GetAidOnlyWindow(uint16_t svId, double timeMs, LxMeAcqWindow* window);
    virtual int IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                     double dopplerLimitPpb);
    virtual const LxSet96* GetAidedSvSet();
    virtual void GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask);
    virtual const LxMeSatAid* GetSatAid(uint16_t svId, double timeMs);
    // Time 0: the latest measurement time.
    virtual int GetClockModel(LxMeClkMod* model, uint32_t timeMs);
    virtual LxMeClkDriftEst* GetDriftEstimator();
    virtual const LxMeMsmtSet& GetMsmtSet() const;
    virtual const LxMeDspMeas* GetSvMeasState(uint8_t svId);
    virtual uint32_t GetCurrentLms() const;
    virtual int IsSbasFrameSynced(uint8_t svId);
    virtual uint8_t GetMsmtMgrFlagA() const;
    virtual uint8_t GetUserDynInitFlag();
    // The user-dynamics classifier's state (STATIONARY .. UNKNOWN).
    virtual uint32_t GetUserDynamicsState();
    virtual void ReleaseDup(uint8_t svId);
    virtual int CreateDup(uint8_t svId);
    virtual LxSet32 SetDSPMeasDup(LxMeDspMeas& report);
    virtual LxMeDspMeas* FindDup(uint8_t svId);
    virtual int ReplayDup(uint8_t svId);
    virtual const LxMeSigMeas& GetSigMeasWithEpoch(uint8_t svId, double timeMs);
    virtual bool HasMeasSlot(uint8_t svId);
    virtual const LxMeSigMeas& GetSigMeas(uint8_t svId, double timeMs, bool needNav,
                                          bool reconstructEpoch, bool glnsTimeMark);
    virtual void SetChannelInfo(uint8_t channel, uint8_t svId, uint16_t value,
                                const LxMeAcqWindow* window);
    virtual void SetDSPMeas(LxMeDspMeas& report);
    virtual void SetNavBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll);
    virtual void SetPowerMeas(const LxMeMsmtSetInfo& record);
    // The epoch's end; the user-dynamics classifier's result.
    virtual int MsmtsComplete(uint32_t tickMs, uint32_t periodMs, bool epochDue, bool discontinuity,
                              bool update, float threshold, bool firstFixOver);
    virtual void SetHeartbeatTime(uint32_t counter, double timeS, double secondTimeS);
    virtual int UpdateOscFromDoppler(uint16_t svId, float doppler, float dopplerUnc, float timeS);
    virtual bool IsSingleSvAiding();
    virtual uint8_t GetTestValue1();
    virtual const LxMeSatAidSet* GetSatAidSet();
    virtual void SetClockModel(const LxMeClkMod& model);
    virtual void GetGlnsWipeOffAiding(uint8_t svId, uint32_t epoch, uint32_t symbolCount,
                                      GlonassFrameMgr::WipeOffAiding* aiding);
    virtual int IsTMDecodeInfoUsable(uint16_t svId, double timeMs);
    virtual LxMeAidFilterAdaptorA* GetAdaptorA() { return &adaptorA_; }
    virtual LxMeAidFilterAdaptorB* GetAdaptorB() { return &adaptorB_; }
    virtual LxMeAidFilterAdaptorC* GetAdaptorC() { return &adaptorC_; }

    // Imposes the string timing of a GLONASS satellite from its acquisition
    // window when its frame manager has none; 1 when the timing is known.
    int UpdateFrameManagerSync(uint8_t svId, double timeStampS, uint32_t epochCount);
    int GetGlnsBitAndTMInfoFromMeas(uint8_t svId, uint32_t timeMs);
    double GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass);
    double GetAidSysTm(double timeMs, bool glonass) {
        return GetAidSysTm(timeMs, nullptr, glonass);
    }

    // The user-dynamics classifier whose flags the tracking tasks read.
    const LxMeUserDynamic* GetUserDynamic() const {
        return winMgr_ != nullptr ? &winMgr_->GetUserDynamic() : nullptr;
    }
    LxMeMsmtMgr& GetMsmtMgr() { return msmtMgr_; }
    // The statistics' listener: every GPS word of the frame managers and
    // every signal level the measurement manager takes; null for none.
    void SetObservers(LxMeFrameObserver* frames, LxMeLevelObserver* levels) {
        msmtMgr_.SetFrameObserver(frames);
        msmtMgr_.SetLevelObserver(levels);
    }
    // The acquisition manager's listener of the clock model's deferred events
    // and of the user-dynamics changes; null for none.
    void SetClockObservers(LxMeClkEventObserver* clock, LxMeUserDynObserver* dynamics) {
        if (winMgr_ != nullptr) {
            winMgr_->GetClkModMgr()->SetObserver(clock);
            winMgr_->MutableUserDynamic().SetObserver(dynamics);
        }
    }
    LxMeMsmtHolder& GetHolder() { return holder_; }
    uint32_t GetAcqMgrListener() const { return acqMgrListener_; }

  private:
    LxMeMeasAidFilter(LxPeIf* chipIf, uint8_t option, uint32_t engineFlags, LxMeWinMgr* winMgr);
    virtual ~LxMeMeasAidFilter();

    // The filter's own window manager; a caller's one takes its place.
    LxMeWinMgr ownWinMgr_;
    LxMeWinMgr* winMgr_;
    LxMeMsmtMgr msmtMgr_;
    LxMeMsmtHolder holder_;
    LxMeMsmtSet set_;
    LxMeAidFilterAdaptorA adaptorA_{this};
    LxMeAidFilterAdaptorB adaptorB_{this};
    LxMeAidFilterAdaptorC adaptorC_{this};
    uint32_t acqMgrListener_ = 0;
};

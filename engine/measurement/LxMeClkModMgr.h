#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeClkMod.h"

class LxMeClkDriftEst;
class LxMeMkf;
class LxMeWinMgr;

// Told of changes of the clock model: code 1 with the events of a merge,
// code 2 (empty set) when deferred events are due.
class LxMeClkEventObserver {
  public:
    virtual void OnClockEvent(int code, const LxSet32& events) = 0;

  protected:
    ~LxMeClkEventObserver() = default;
};

// Owns the receiver clock model, propagates it to any receiver time and
// merges the estimates of the position engine, the measurement Kalman filter,
// measurement-less epochs and an externally set model into it.
class LxMeClkModMgr {
  public:
    // Clock events.
    static constexpr uint32_t kEvtCorAdjust = 1;
    static constexpr uint32_t kEvtCorLost = 2;
    static constexpr uint32_t kEvtCorSync = 3;
    static constexpr uint32_t kEvtOscAdjust = 4;
    static constexpr uint32_t kEvtOscUncAdjust = 5;
    static constexpr uint32_t kEvtGpsBitSync = 6;
    static constexpr uint32_t kEvtBitLost = 7;
    static constexpr uint32_t kEvtGlnsCorAdjust = 8;
    static constexpr uint32_t kEvtGlnsEpochSync = 10;
    static constexpr uint32_t kEvtOscJump = 11;
    static constexpr uint32_t kEvtUncStep = 12;
    static constexpr uint32_t kEvtGlnsBitSync = 13;

    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    explicit LxMeClkModMgr(LxMeClkDriftEst* drift = nullptr, LxMeWinMgr* winMgr = nullptr,
                           LxMeMkf* mkf = nullptr);
    virtual ~LxMeClkModMgr() = default;

    // INPUTmk.
    virtual void SetClkModFromMkf(const LxMeClkMod& model);
    // The current model propagated to the time (ms).
    virtual void GetClkMod(LxMeClkMod* out, uint32_t timeMs);
    // INPUTnomsmt.
    virtual void SetClkModFromNoMsmt(const LxMeClkMod& model);
    virtual double GetOscUncThreshold() const { return oscUncThreshold_; }
    virtual double GetMaxOscOffset() const { return maxOscOffset_; }
    virtual double GetOscUncCap() const { return oscUncCap_; }

    // INPUTrst: a model set from outside.
    void SetClkModFromRst(const LxMeClkMod& model);
    // INPUTpe: from the position engine.
    void SetClkModFromPe(uint32_t timeMs, const LxMeClkMod& model);
    // Time of the last epoch that fed the measurement Kalman filter.
    virtual void SetMeasTime(uint32_t timeMs) { lastMeasTimeMs_ = timeMs; }
    // An epoch ended: deferred clock events go to the observer.
    virtual void NotifyDeferred();
    virtual void SetOscUncThreshold(uint32_t ppb) { oscUncThreshold_ = ppb * 1e-9; }
    // The reference clock's stability as fractions (the aid filter's
    // (ppb + 0.5) x 1e-9): maximum oscillator uncertainty, maximum offset
    // and cap from the first value, the uncertainty threshold from the
    // second.
    virtual void SetRefClockParams(double uncertaintyA, double uncertaintyB);

    void SetObserver(LxMeClkEventObserver* observer) { observer_ = observer; }
    void SetMkf(LxMeMkf* mkf) { mkf_ = mkf; }
    void SetWinMgr(LxMeWinMgr* winMgr) { winMgr_ = winMgr; }
    void SetSharedSetting(uint32_t value) { sharedSetting_ = value; }
    uint32_t GetSharedSetting() const { return sharedSetting_; }

    const LxMeClkMod& GetCurrent() const { return model_; }
    uint32_t GetLastMeasTimeMs() const { return lastMeasTimeMs_; }
    uint32_t GetGpsBitTimeS() const { return gpsBitTimeS_; }
    uint32_t GetGlnsBitTimeS() const { return glnsBitTimeS_; }
    // Marks when the bit knowledge was last confirmed (whole seconds).
    void SetBitTimes(uint32_t gpsS, uint32_t glnsS) {
        gpsBitTimeS_ = gpsS;
        glnsBitTimeS_ = glnsS;
    }
    bool IsTrustingPe() const { return trustPe_ != 0; }

    void LogClkMod(const char* tag, const LxMeClkMod& model) const;

  private:
    bool FactoryTestActive() const;
    void CheckOffset(const LxMeClkMod& model) const;
    void Merge(const LxMeClkMod& model, bool force);

    LxMeClkMod model_;
    uint16_t lastUncStep_ = 100;  // the fresh uncertainty in 50-ppb steps
    double maxOscOffset_ = 5e-6;
    double oscUncThreshold_ = 5e-6;
    double oscUncCap_ = 5e-6;
    uint8_t trustPe_ = 0;
    uint32_t trustTimeMs_ = 0;
    uint32_t lastMeasTimeMs_ = kNever;
    uint32_t gpsBitTimeS_ = kNever;
    uint32_t glnsBitTimeS_ = kNever;
    uint32_t lastTrustAge_ = 0;
    uint32_t sharedSetting_ = 0;
    LxMeClkDriftEst* drift_;
    LxMeMkf* mkf_;
    LxMeClkEventObserver* observer_ = nullptr;
    LxMeWinMgr* winMgr_;
};

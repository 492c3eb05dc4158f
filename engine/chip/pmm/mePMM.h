#pragma once

#include <cstdint>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxSet.h"

class LxMeAsicIf;
class LxMeEvtRouter;
class LxMeMeasAidFilter;

// Decides when the measurement engine may track in its low-power mode: enough
// strong, clean satellites for a confirmation period, and the position
// engine's consent. Its decision goes to the acquisition manager as
// ME2AM_NEW_PWR_STATE (0 normal, 1 power save).
class mePMM : public LxHsmActive {
  public:
    static constexpr uint8_t kPriority = 69;
    static constexpr uint8_t kZone = 127;
    static constexpr uint16_t kQueueLength = 16;
    static constexpr float kThresholdDbm = -142.0f;
    // Low power starts above 6 satellites and ends below 5.
    static constexpr int16_t kEntryMinSvs = 7;
    static constexpr int16_t kExitBelowSvs = 5;
    static constexpr uint32_t kConfirmMs = 6000;

    mePMM(uint8_t zone, uint8_t priority, LxMeEvtRouter* router, LxMeMeasAidFilter* aidFilter,
          LxMeAsicIf* asicIf);
    ~mePMM() override;
    mePMM(const mePMM&) = delete;
    mePMM& operator=(const mePMM&) = delete;

    void Start();

    int16_t PmmSvCounter(float thresholdDbm);
    virtual int LpEntry();
    virtual int LpExit();

    bool PeAllowsLowPower() const { return peAllowsLowPower_ != 0; }

    static QState Initial(mePMM& me, const LxHsmEvent* e);
    static QState NormalMode(mePMM& me, const LxHsmEvent* e);
    static QState SteadyNormalMode(mePMM& me, const LxHsmEvent* e);
    static QState Wait2confirm(mePMM& me, const LxHsmEvent* e);
    static QState PowerSaveMode(mePMM& me, const LxHsmEvent* e);
    static QState SteadyPowerSave(mePMM& me, const LxHsmEvent* e);

  private:
    void PostPowerState(uint8_t state);

    LxMeEvtRouter* router_;
    LxHsmTimer confirmTimer_;
    uint8_t peAllowsLowPower_ = 0;
    LxMeMeasAidFilter* aidFilter_;
    uint8_t priority_;
    LxSet96 requiredFlags_;
    bool registered_ = false;
    LxHsmEvent ring_[kQueueLength] = {};
};

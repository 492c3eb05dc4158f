#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeSatAidList.h"

// Result codes reported to the request state machine.
enum LxCntinResult : int32_t {
    LX_CNTIN_OK = 1,
    LX_CNTIN_NO_INPUT = 3,
    LX_CNTIN_USER_DEAD = 4,
    LX_CNTIN_USER_CANCEL = 5,
};

// The request state machine as the CNTIN machine reports to it. The machine
// itself (LxReqSm) lives with the requests, above this library, and
// implements this view; the CNTIN machine must not link upwards.
class LxPeCntinReport {
  public:
    virtual void SetCntinMeas(int32_t status, double offset, double uncertainty) = 0;
    virtual void DispatchFreqUpdate(const LxFreqStatus& record) = 0;

  protected:
    ~LxPeCntinReport() = default;
};

// The active object that runs one CNTIN measurement on request: it asks the
// host for the reference frequency, has the measurement engine count the chip
// clock against it and reports one result per run.
class LxPeCntinMgr : public LxHsmActive {
  public:
    static constexpr uint8_t kPriority = 67;
    static constexpr uint16_t kQueueLength = 20;
    static constexpr uint32_t kStartTimeoutMs = 2000;
    static constexpr uint32_t kMeasTimeoutMs = 4500;
    static constexpr uint32_t kStopTimeoutMs = 2000;

    LxPeCntinMgr(LxHsmEventPump* pump, LxMeasEng* measEng, LxPeCntinReport* reqSm,
                 LxHostServices* callbacks);
    ~LxPeCntinMgr() override;

    void StartCntin();
    void StopCntin();
    void OnFreqStatus(const LxFreqStatus* record);
    void SetCntinMeas(int32_t status, double offset, double uncertainty);

    int32_t GetStoredStatus() const { return measStatus_; }

    static QState Initial(LxPeCntinMgr& me, const LxHsmEvent* e);
    static QState On(LxPeCntinMgr& me, const LxHsmEvent* e);
    static QState Idle(LxPeCntinMgr& me, const LxHsmEvent* e);
    static QState Wai4cntinStart(LxPeCntinMgr& me, const LxHsmEvent* e);
    static QState Wai4cntinMeas(LxPeCntinMgr& me, const LxHsmEvent* e);
    static QState Wai4cntinStop(LxPeCntinMgr& me, const LxHsmEvent* e);

  private:
    void Deliver(uint8_t signal);
    int FreqUpdate(int32_t code);
    void Report(int32_t status, double offset = 0.0, double uncertainty = 0.0);
    const LxFreqStatus& Status() const { return freqStatus_ != nullptr ? *freqStatus_ : kNoStatus; }

    static const LxFreqStatus kNoStatus;

    LxHsmEventPump* pump_;
    LxMeasEng* measEng_;
    LxPeCntinReport* reqSm_;
    LxHostServices* callbacks_;
    const LxFreqStatus* freqStatus_ = nullptr;
    int32_t measStatus_ = 0;
    double measOffset_ = 0.0;
    double measUnc_ = 0.0;
    LxHsmTimer timer_;
    LxHsmEvent ring_[kQueueLength] = {};
};

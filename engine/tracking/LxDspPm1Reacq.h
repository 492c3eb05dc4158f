#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

// Finds a satellite again while the measurement engine runs in its reduced
// power mode: one zoom correlation per report interval around the window's
// aiding, reported as soon as the SNR is good enough.
class LxDspPm1Reacq : public LxDspBase {
  public:
    static constexpr uint32_t kAlgorithm = 13;
    static constexpr uint16_t kMaxResults = 12;

    LxDspPm1Reacq(LxDspChanAdapter* adapter, const LxSet32& options, uint16_t reportIntervalMs,
                  uint16_t corrTimeMs);
    void StartTask();

    uint16_t GetNumBlocksPerMsmtIntvl() override;
    void StartReacq(double triggerTimeS, double doppler, uint8_t* coherentLength);
    void SendReacqPeriod(uint8_t coherentLength);
    void ReportIfStrong();

    uint16_t reportIntervalMs_ = 0;
    uint16_t reportIntervalCopyMs_ = 0;
    uint16_t corrTimeMs_ = 0;
    uint16_t alignedCorrTimeMs_ = 0;
    uint8_t coherentLength_ = 5;
    uint16_t coherentBlocks_ = 0;
    uint16_t resultCounter_ = 0;
    bool bitSynchronised_ = false;

  private:
    void EvaluateResult();
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Running(LxDspPm1Reacq& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDspPm1Reacq& me, const LxHsmEvent* e);

  public:
    static constexpr QStateHandler kRunning = LxState<LxDspPm1Reacq, &LxDspPm1Reacq::Running>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDspPm1Reacq, &LxDspPm1Reacq::WaitHereToBeKilled>;
};

// The correlation time raised to the next multiple of 20 ms.
uint16_t lxdsp_AlignTo20Ms(uint16_t ms);
// Blocks per measurement interval of a power-mode task.
uint16_t lxdsp_PmmBlocksPerInterval(uint16_t corrTimeMs, uint16_t reportIntervalMs, int32_t rfType);

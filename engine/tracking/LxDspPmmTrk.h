#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/LxDspCodeCarrSmoother.h"

// Tracks a satellite in the reduced power mode: one mode-3 correlation per
// report interval placed by the aiding, each result turned into a
// measurement with a carrier phase accumulated from the Doppler.
class LxDspPmmTrk : public LxDspBase {
  public:
    static constexpr uint32_t kAlgorithm = 20;
    static constexpr float kRangeDbm = -147.0f;
    static constexpr float kDopplerDbm = -150.0f;
    static constexpr float kZeroMagnitudeDbm = -174.0f;
    static constexpr uint16_t kWeakLimit = 3;

    LxDspPmmTrk(LxDspChanAdapter* adapter, const LxSet32& options, uint16_t reportIntervalMs,
                uint16_t corrTimeMs);
    void StartTask();

    uint16_t GetNumBlocksPerMsmtIntvl() override;
    virtual void StartPmmTrack(uint8_t* coherentLength, double triggerTimeS, double doppler);
    virtual void SendPmmSetup(uint8_t coherentLength);
    // One result; true when the task gives up.
    virtual bool ProcessTrack();
    // The measurement the last result made, whether handed over or not.
    const LxMeDspMeas& LastMeas() const { return lastMeas_; }

    uint16_t reportIntervalMs_ = 0;
    uint16_t reportIntervalCopyMs_ = 0;
    uint16_t corrTimeMs_ = 0;
    uint16_t alignedCorrTimeMs_ = 0;
    uint8_t coherentLength_ = 5;
    uint8_t bitWordByte_ = 0;
    uint16_t coherentBlocks_ = 0;
    uint8_t dataBitFlag_ = 0;
    uint16_t weakCount_ = 0;
    uint32_t peakFitStatus_ = 4;
    uint8_t newVector_ = 0;
    float fitValue_ = 0.0f;
    double carrierPhaseM_ = 0.0;
    double carrierPhaseTimeS_ = 0.0;
    uint32_t reportTimeMs_ = 0;
    bool bitSynchronised_ = false;
    bool windowBit1_ = false;
    uint8_t noiseTable_ = 1;
    // The correlation magnitude of the result being processed.
    float magnitude_ = 0.0f;

  private:
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Running(LxDspPmmTrk& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDspPmmTrk& me, const LxHsmEvent* e);

    LxDspMultipathDet multipath_;
    LxMeDspMeas lastMeas_;
    bool firstResult_ = true;

  public:
    static constexpr QStateHandler kRunning = LxState<LxDspPmmTrk, &LxDspPmmTrk::Running>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDspPmmTrk, &LxDspPmmTrk::WaitHereToBeKilled>;
};

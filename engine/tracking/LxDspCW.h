#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

class LxMeDspMeas;

// Measures a continuous-wave tone on one channel for the acquisition
// manager's CW test: programs one test frequency, turns the chip's results
// into a signal strength and a frequency and hands them over.
class LxDspCW : public LxDspBase {
  public:
    static constexpr uint32_t kProgressFreq = 1u << 1;
    static constexpr uint32_t kProgressRegs = 1u << 2;
    static constexpr uint32_t kProgressIq = 1u << 3;
    static constexpr uint32_t kProgressDone = 0xE;
    static constexpr float kSaturatedDbm = 2000.0f;

    // The measurement's shape for a length in ms.
    struct Shape {
        uint8_t count;
        uint8_t coherentLength;
        uint16_t remainderMs;
        float scale;
    };
    static Shape ShapeFor(uint32_t lengthMs, bool notGlonass);

    LxDspCW(LxDspChanAdapter* adapter, const LxSet32& options);
    void StartTask();

    // The adjusted signal strength of a raw one in dBm.
    virtual float CwSigStrAdj(float rawDbm);

    // The signal strength of a mode-3 SNR m, and whether it is too weak.
    float StrengthOf(float m, bool* weak) const;
    // Fills the record's strength and validity for strength s.
    void ApplyStrength(float s, bool weak, LxMeDspMeas* meas);

    uint8_t count_ = 1;
    uint8_t coherentLength_ = 23;
    uint16_t remainderMs_ = 400;
    float cwScale_ = 1.0f;
    uint8_t firstResult_ = 0;
    uint8_t powerSumMode_ = 0;
    uint8_t adjustLatch_ = 0;
    uint32_t progress_ = 0;
    uint8_t notGlonass_ = 1;
    LxSet32 options_;

  private:
    void StartMeasurement();
    void HandleFrequency(const LxMeRspPacket& packet);
    bool HandlePacket();
    bool HandleIqDump();
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Running(LxDspCW& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDspCW& me, const LxHsmEvent* e);

  public:
    static constexpr QStateHandler kRunning = LxState<LxDspCW, &LxDspCW::Running>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDspCW, &LxDspCW::WaitHereToBeKilled>;
};

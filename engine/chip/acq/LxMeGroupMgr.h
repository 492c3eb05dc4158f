#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

// The measurement engine's 1 Hz phase and heartbeat time base: it learns the
// phase from the first chip heartbeat, tells whether the chip's heartbeat has
// drifted off it, and rounds times to the next phase-aligned tick.
class LxMeGroupMgr : public LxPatchBase {
  public:
    // The chip's heartbeat comes this long after the 1 Hz epoch.
    static constexpr uint32_t kHeartbeatOffsetMs = 100;
    static constexpr int16_t kAllowedDriftMs = 10;

    explicit LxMeGroupMgr(uint16_t periodMs);

    void Set1HzPhaseMs(double phaseMs);
    // 1 when the chip should move its heartbeat to newPhase.
    int rcvdHeartbeat(uint32_t heartbeatLms, uint16_t periodMs, uint16_t* newPhase);
    uint32_t getTargetTimeLms(uint32_t timeLms, bool useLastHeartbeat);
    uint32_t getTargetTimeLms(uint32_t timeLms) { return getTargetTimeLms(timeLms, false); }
    void ClearHeartbeatSeen() { heartbeatSeen_ = 0; }
    // The acquisition manager makes the next heartbeat set the phase again.
    void ClearPhaseInitialised() { phaseInitialised_ = 0; }

    double Get1HzPhaseMs() const { return phaseMs_; }
    bool IsPhaseInitialised() const { return phaseInitialised_ != 0; }
    bool IsHeartbeatSeen() const { return heartbeatSeen_ != 0; }
    bool Is1HzPhaseSet() const { return phaseSet_ != 0; }
    uint32_t GetLastHeartbeat() const { return lastHeartbeat_; }

  private:
    double phaseMs_ = 0.0;
    uint8_t phaseInitialised_ = 0;
    uint16_t periodMs_;
    uint32_t lastHeartbeat_ = 0;
    uint8_t heartbeatSeen_ = 0;
    uint8_t phaseSet_ = 0;
    uint32_t lastTarget_ = 0;
};

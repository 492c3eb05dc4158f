#pragma once

#include <cstdint>

#include "engine/navigation/LxPeKfTrackSpeed.h"

class LxPeDr;

// The track-and-speed steps' view of dead reckoning over LxPeDr: the motion
// state and the heading (the gyro heading filter's) are read from it on
// every access, the checks and the heading update are its own; what LxPeDr
// does not keep (the turn rate, the motion class, the speed, the smoothing
// factor) stays at what the owner of the link last set.
class LxPeKfDrLink : public LxPeKfTsDrView {
  public:
    explicit LxPeKfDrLink(LxPeDr& dr) : dr_(dr) {}

    LxPeKfDrState& State() override;
    // Withdraws a not-moving or frozen motion state the speed contradicts.
    void CheckStationary(uint8_t speedValid, double speed, double speedVar, int rrCount) override;
    void CheckGyro(const LxPeTsSample& sample, int rrCount, int strongRrCount, uint8_t multipath,
                   uint32_t lms) override;
    int StchVeto() const override { return 0; }
    void UpdateHeading(const LxPeSkfRt& rt, const LxPeTsSample& sample, double trackRad,
                       uint8_t usable) override;
    bool IsGyroFresh(uint32_t lms, int limitS) const override;
    bool UseGyroHeading(uint8_t* withdraw) override;
    void WithdrawHeading() override;

  private:
    LxPeDr& dr_;
    LxPeKfDrState state_;
    // The heading withdrawn in the epoch of this time.
    uint32_t epochLms_ = 0;
    uint32_t withdrawnLms_ = 0;
    uint8_t withdrawn_ = 0;
};

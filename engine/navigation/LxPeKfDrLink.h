#pragma once

#include <cstdint>

#include "engine/navigation/LxPeKfTrackSpeed.h"

class LxPeDr;

// The track-and-speed steps' view of dead reckoning over LxPeDr: what LxPeDr
// keeps (the motion state from the sensor records) is read from it on every
// access; the rest stays at what the owner of the link last set, and the
// operations LxPeDr does not offer yet do nothing.
class LxPeKfDrLink : public LxPeKfTsDrView {
  public:
    explicit LxPeKfDrLink(const LxPeDr& dr) : dr_(dr) {}

    LxPeKfDrState& State() override;
    void CheckStationary(uint8_t, double, double, int) override {}
    void CheckGyro(const LxPeTsSample&, int, int, uint8_t, uint32_t) override {}
    int StchVeto() const override { return 0; }
    void UpdateHeading(const LxPeSkfRt&, const LxPeTsSample&, double, uint8_t) override {}
    bool IsGyroFresh(uint32_t, int) const override { return false; }
    bool UseGyroHeading(uint8_t* withdraw) override;
    void WithdrawHeading() override;

  private:
    const LxPeDr& dr_;
    LxPeKfDrState state_;
};

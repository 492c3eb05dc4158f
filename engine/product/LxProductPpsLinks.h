#pragma once

#include <cstdint>

#include "engine/requests/LxPePpsAid.h"

class LxPosEng;

// The PPS aiding's view of the position engine it serves: the host's pulse
// time through the engine's callbacks, the range-aiding generator's list and
// aided set, the epoch's measurements and the oscillator.
class LxProductPpsLinks : public LxPePpsLinks {
  public:
    explicit LxProductPpsLinks(LxPosEng* posEng) : posEng_(posEng) {}
    virtual ~LxProductPpsLinks() = default;
    LxProductPpsLinks(const LxProductPpsLinks&) = delete;
    LxProductPpsLinks& operator=(const LxProductPpsLinks&) = delete;

    void RequestPlatformTime() override;
    const LxMeSatAid* RangeAid(uint16_t svId) override;
    bool RangeAidGenerated(uint16_t svId) override;
    void RangeAidRegenerate(uint32_t lms) override;
    LxSet96 MeasuredSvs() override;
    const LxMeSigMeas* CurrMeas(uint16_t svId) override;
    void GetOscOff(double* offset, double* uncertainty) override;

  private:
    LxPosEng* posEng_;
};

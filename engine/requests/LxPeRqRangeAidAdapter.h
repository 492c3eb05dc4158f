#pragma once

#include <cstdint>

#include "engine/requests/LxPeRqHdlrLinks.h"

class LxPeRangeAidGen;

// The handlers' view of the range-aiding generator and its satellite aiding
// list.
class LxPeRqRangeAidAdapter : public LxPeRqRangeAidView {
  public:
    // An aid-list entry answers the horizon test when it is this fresh.
    static constexpr uint32_t kFreshEntryMs = 30000;

    explicit LxPeRqRangeAidAdapter(LxPeRangeAidGen* generator) : generator_(generator) {}

    void GetAidedSvs(LxSet96* out) const override;
    bool IsSvAboveHorizon(uint16_t svId, uint32_t lms, uint32_t sources) const override;
    uint32_t GetAidSourceKind(uint16_t svId) const override;
    // An SV aided from its ephemeris (source 1 or 2) has one usable now.
    bool HasUsableEph(uint16_t svId, uint32_t lms) const override;

  private:
    LxPeRangeAidGen* generator_;
};

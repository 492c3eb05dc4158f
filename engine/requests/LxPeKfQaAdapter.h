#pragma once

#include <cstdint>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaLinks.h"

class LxPeSeqSkf;
class LxPeZrhCalc;

// The filter's own pseudorange packer and the measurement model at the
// sequential filter's state, as the residual checks use them.
class LxPeKfQaFilterAdapter : public LxPeKfQaFilterView {
  public:
    LxPeKfQaFilterAdapter(LxPeZrhCalc* zrh, LxPeSeqSkf* skf) : zrh_(zrh), skf_(skf) {}
    void SetFilter(LxPeKF* kf) { kf_ = kf; }

    uint32_t EvalPr(uint16_t svId, bool allowPrevious, bool firstEpoch, LxPeKfPrEval* out) override;
    // Dead reckoning is not a member of the engine: no external location is
    // ever packed.
    bool EvalExtLoc(int, double*) override { return false; }
    int EvalRangeRates(const double* lla, double oscMps, double oscVarMps2, int32_t dtsMs,
                       LxPeKfRrEval* out, int max) override;
    void OnPositionReset() override {}
    bool IsAirborne() const override { return kf_ != nullptr && kf_->IsAirborne(); }
    bool IsExtLocUsable() const override { return kf_ != nullptr && kf_->IsExtLocUsable(); }

  private:
    LxPeZrhCalc* zrh_;
    LxPeSeqSkf* skf_;
    LxPeKF* kf_ = nullptr;
};

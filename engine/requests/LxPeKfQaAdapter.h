#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaLinks.h"
#include "engine/requests/LxPeMsmtMgr.h"

class LxPeSeqSkf;
class LxPeZrhCalc;

// The measurement manager as the filter's integrity checks, accuracy
// estimate and satellite checks read it: the per-SV records the filter keeps
// there, with the elevation of the SV's last evaluation by the sequential
// filter.
class LxPeKfQaMsmtAdapter : public LxPeKfQaMsmtView {
  public:
    explicit LxPeKfQaMsmtAdapter(LxPeMsmtMgr* mgr) : mgr_(mgr) {}
    // The filter whose own records the invalidation also reaches.
    void SetFilter(LxPeKF* kf) { kf_ = kf; }
    // The elevation (whole degrees, negative below the horizon) of the SV's
    // last evaluation.
    void SetElevation(uint16_t svId, int16_t elevationDeg);

    uint32_t GetMsmtLms() const override { return mgr_->GetMsmtLms(); }
    bool GetSvMsmtRec(uint16_t svId, LxPeKfQaSvRecord* out) const override;
    void InvalidateSvRecords() override;
    bool GetMeas(uint16_t svId, int32_t* mpIdx, float* sigDbm) const override;
    void GetCurrentSvs(LxSet96* out) const override { out->Assign(mgr_->GetValidSet()); }
    // The measurements held over from SVs that dropped out.
    void GetSecondSvs(LxSet96* out) const override { out->Assign(mgr_->GetStoredSet()); }

  private:
    // Before an SV's first evaluation its elevation is taken as overhead, as
    // for an SV without aiding.
    static constexpr int16_t kUnknownElevationDeg = 90;

    LxPeMsmtMgr* mgr_;
    LxPeKF* kf_ = nullptr;
    int16_t elevationDeg_[LxPeMsmtMgr::kSvIds] = {};
    uint8_t elevationKnown_[LxPeMsmtMgr::kSvIds] = {};
};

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

#pragma once

#include <cstdint>

#include "engine/navigation/LxPeFirstFix.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeNavLinks.h"
#include "engine/requests/LxPeMsmtMgr.h"

// The measurement manager as the measurement model, the first fix and the
// sequential filter read it: the epoch's measurements and the per-SV range
// records the Kalman filter keeps in the manager.
class LxPeNavMsmtAdapter : public LxPeNavMsmtView, public LxPeEpochSvsView {
  public:
    explicit LxPeNavMsmtAdapter(LxPeMsmtMgr* mgr) : mgr_(mgr) {}
    // The Kalman filter whose per-SV records the manager mirrors: the whole
    // milliseconds that the measurement model resolves go into both, so the
    // filter carries them on to the next epoch and packs them for its
    // residual checks.
    void SetFilter(LxPeKF* kf) { kf_ = kf; }

    uint32_t GetMsmtLms() const override { return mgr_->GetMsmtLms(); }
    const LxMeSigMeas* GetCurrMeas(uint16_t svId) const override { return mgr_->GetCurrMeas(svId); }
    const LxMeSigMeas* GetMeas(uint16_t svId, bool allowStored,
                               bool allowAnyCurrent) const override {
        return mgr_->GetMeas(svId, allowStored, allowAnyCurrent);
    }
    bool GetSvRange(uint16_t svId, LxPeNavSvRange* out) const override;
    void SetSvIntMs(uint16_t svId, int32_t intMs) override;

    void GetEpochSvs(LxSet& out) const override { out.Assign(mgr_->GetValidSet()); }

  private:
    LxPeMsmtMgr* mgr_;
    LxPeKF* kf_ = nullptr;
};

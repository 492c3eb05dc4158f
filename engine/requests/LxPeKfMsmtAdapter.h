#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfLinks.h"
#include "engine/requests/LxPeMsmtMgr.h"

// The measurement manager as the navigation filter reads it: the epoch's
// valid measurements in the filter's records, the filter's per-SV records
// mirrored where the measurement model finds them, and the epoch's
// time-usable byte and filter SV set.
class LxPeKfMsmtAdapter : public LxPeKfMsmtView {
  public:
    explicit LxPeKfMsmtAdapter(LxPeMsmtMgr* mgr) : mgr_(mgr) {}

    uint32_t GetMsmtLms() const override { return mgr_->GetMsmtLms(); }
    void GetEpochSvSet(LxSet96* out) const override { out->Assign(mgr_->GetValidSet()); }
    bool GetCurrMeas(uint16_t svId, LxPeKfMeas* out) const override;
    void UpdateCurrMeas(const LxPeKfMeas& meas) override;
    void SetTimeUsable(bool usable) override { timeUsable_ = usable ? 1 : 0; }
    bool IsTimeUsable() const override { return timeUsable_ != 0; }
    void ClearKfEpochSet() override { kfEpochSet_.Clear(); }
    void AddToKfEpochSet(uint16_t svId) override;
    void StoreSvRecord(uint16_t svId, const LxPeKfSvTrack& record) override;

    const LxSet96& GetKfEpochSet() const { return kfEpochSet_; }

  private:
    LxPeMsmtMgr* mgr_;
    uint8_t timeUsable_ = 0;
    LxSet96 kfEpochSet_;
};

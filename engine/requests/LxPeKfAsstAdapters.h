#pragma once

#include <cstdint>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/navigation/LxPeKfLinks.h"

// The Kalman filter's views of the NV store and of the range-aid generator,
// over the real components.

class LxPeKfNvAdapter : public LxPeKfNvView {
  public:
    LxPeKfNvAdapter(const LxNvMem* nv, const GlnsIcBiasMgr* icBias) : nv_(nv), icBias_(icBias) {}
    uint32_t GetStateWord() const override {
        return nv_ != nullptr ? nv_->GetState() : LxNvMem::kIdle;
    }
    bool GetGlnsBias(int channel, uint32_t* t0GpsS, double* bias, double* variance) const override {
        if (icBias_ == nullptr || channel < 0 ||
            channel >= static_cast<int>(GlnsIcBiasMgr::kEntries)) {
            return false;
        }
        return icBias_->Get(static_cast<uint32_t>(channel), t0GpsS, bias, variance);
    }

  private:
    const LxNvMem* nv_;
    const GlnsIcBiasMgr* icBias_;
};

class LxPeKfRangeAidAdapter : public LxPeKfRangeAidView {
  public:
    explicit LxPeKfRangeAidAdapter(LxPeRangeAidGen* gen) : gen_(gen) {}
    void Reset(int full) override {
        if (gen_ != nullptr) {
            gen_->Reset(full != 0);
        }
    }

  private:
    LxPeRangeAidGen* gen_;
};

/*
 * Gives the Kalman filter read-only access to the NV state word and the GLONASS channel biases,
 * reporting idle or failure when the backing component is null.
 */
#pragma once

#include <cstdint>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/navigation/LxPeKfLinks.h"

// The Kalman filter's view of the NV store, over the real components.

class LxPeKfNvAdapter : public LxPeKfNvView {
  public:
    LxPeKfNvAdapter(const LxNvMem* nv, const GlnsIcBiasMgr* icBias) : nv_(nv), icBias_(icBias) {}
    uint32_t GetStateWord() const override {
        return nv_ != nullptr ? nv_->GetState() : LxNvMem::kIdle;
    }
    bool GetGlnsBias(int channel, uint32_t* t0GpsS, double* bias, double* variance) const override {
        // The negative test must precede the unsigned cast, which would turn -1 into 4294967295. A
        // rejected channel leaves the outputs unwritten.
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

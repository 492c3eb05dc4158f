#include "engine/requests/LxPeKfMsmtAdapter.h"

bool LxPeKfMsmtAdapter::GetCurrMeas(uint16_t svId, LxPeKfMeas* out) const {
    const LxMeSigMeas* m = mgr_->GetCurrMeas(svId);
    if (m == nullptr || out == nullptr) {
        return false;
    }
    out->svId = m->svId;
    out->trackingState = m->trackingState;
    out->accumulationCount = m->accumulationCount;
    // The filter tests the status flags by their bit positions, which are
    // the measurement engine's but one: at bit 8 the engine reports a valid
    // epoch count, and the filter's carrier-valid bit there must say that
    // the carrier phase itself is valid, or an epoch without a usable carrier
    // would be smoothed with it and its Doppler judged inconsistent.
    uint32_t flags = m->statusFlags.GetWord(0) & ~LxPeKfMeas::kCarrierValid;
    if (m->Has(LxMeSigMeas::kCarrierValid)) {
        flags |= LxPeKfMeas::kCarrierValid;
    }
    out->flags = flags;
    out->signalDbm = m->signalStrengthDbm;
    out->transmitTimeS = m->transmitTimeS;
    out->prSigmaS = m->prSigmaS;
    out->carrierM = m->carrierPhaseM;
    out->doppler = m->doppler;
    out->dopplerSigma = m->dopplerSigma;
    return true;
}

void LxPeKfMsmtAdapter::UpdateCurrMeas(const LxPeKfMeas& meas) {
    const LxMeSigMeas* current = mgr_->GetCurrMeas(meas.svId);
    if (current == nullptr) {
        return;
    }
    LxMeSigMeas changed = *current;
    changed.trackingState = meas.trackingState;
    mgr_->UpdateCurrMeas(changed);
}

void LxPeKfMsmtAdapter::AddToKfEpochSet(uint16_t svId) {
    if (svId >= 1 && svId <= LxPeMsmtMgr::kSvIds) {
        kfEpochSet_.Add(svId);
    }
}

void LxPeKfMsmtAdapter::StoreSvRecord(uint16_t svId, const LxPeKfSvTrack& record) {
    if (svId < 1 || svId > LxPeMsmtMgr::kSvIds) {
        return;
    }
    LxPeSvMsmtRec& r = *mgr_->GetSvMsmtRec(svId);
    r.rangeMs = record.rangeMs;
    r.rangeM = record.rangeM;
    r.rangeSigmaM = record.sigmaM;
    r.lms = record.lms;
    r.prIntMs = static_cast<uint32_t>(record.prIntMs);
    r.bitTimingMs = static_cast<uint32_t>(record.bitTiming);
    r.status = record.status;
}

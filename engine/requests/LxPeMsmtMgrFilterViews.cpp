// What the navigation filter and the measurement model read of the
// measurement manager.

#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeMsmtMgr.h"

namespace {

constexpr double kLightMsM = 299792.458;
constexpr double kLightMps = 299792458.0;
// A record's range sigma until the filter smooths the range.
constexpr double kUnsmoothedSigmaM = 1000.0;
// Before an SV's first evaluation its elevation is taken as overhead, as for
// an SV without aiding.
constexpr int16_t kUnknownElevationDeg = 90;

bool IsSvId(uint16_t svId) {
    return svId >= 1 && svId <= LxPeMsmtMgr::kSvIds;
}

}  // namespace

bool LxPeMsmtMgr::GetSvRange(uint16_t svId, LxPeNavSvRange* out) const {
    if (!IsSvId(svId) || out == nullptr) {
        return false;
    }
    const LxPeSvMsmtRec& r = records_[svId - 1];
    // The filter keeps the part of the range below one millisecond in ms and
    // the whole milliseconds apart; -1 and -2 stay "unknown" and "rejected".
    const int32_t intMs = static_cast<int32_t>(r.prIntMs);
    *out = LxPeNavSvRange();
    // The carrier-smoothed range once the filter keeps one for the SV (its
    // sigma below the initial one); before that the raw code range with the
    // code phase's own sigma.
    const LxMeSigMeas* current = GetCurrMeas(svId);
    if (r.rangeSigmaM < kUnsmoothedSigmaM || current == nullptr) {
        out->subMsRangeM = r.rangeM;
        out->sigmaM = r.rangeSigmaM;
    } else {
        out->subMsRangeM = r.rangeMs * kLightMsM;
        out->sigmaM = current->prSigmaS * kLightMps;
    }
    out->rangeMs = r.rangeMs + (intMs >= 0 ? intMs : 0);
    out->lms = r.lms;
    out->intMs = intMs;
    out->status = r.status;
    return true;
}

void LxPeMsmtMgr::SetSvIntMs(uint16_t svId, int32_t intMs) {
    if (!IsSvId(svId)) {
        return;
    }
    records_[svId - 1].prIntMs = static_cast<uint32_t>(intMs);
    LxPeKfSvTrack* record = kf_ != nullptr ? kf_->SvRecord(svId) : nullptr;
    if (record != nullptr) {
        record->prIntMs = intMs;
    }
}

bool LxPeMsmtMgr::GetCurrMeas(uint16_t svId, LxPeKfMeas* out) const {
    const LxMeSigMeas* m = GetCurrMeas(svId);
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

void LxPeMsmtMgr::UpdateCurrMeas(const LxPeKfMeas& meas) {
    // The filter changes only the tracking state; the rest of the record
    // stays as the epoch brought it.
    if (!IsSvId(meas.svId) || validSet_.IsNotMember(meas.svId) != 0) {
        return;
    }
    Current().meas[index_[meas.svId - 1]].trackingState = meas.trackingState;
}

void LxPeMsmtMgr::AddToKfEpochSet(uint16_t svId) {
    if (IsSvId(svId)) {
        kfEpochSet_.Add(svId);
    }
}

void LxPeMsmtMgr::StoreSvRecord(uint16_t svId, const LxPeKfSvTrack& record) {
    if (!IsSvId(svId)) {
        return;
    }
    LxPeSvMsmtRec& r = records_[svId - 1];
    r.rangeMs = record.rangeMs;
    r.rangeM = record.rangeM;
    r.rangeSigmaM = record.sigmaM;
    r.lms = record.lms;
    r.prIntMs = static_cast<uint32_t>(record.prIntMs);
    r.bitTimingMs = static_cast<uint32_t>(record.bitTiming);
    r.status = record.status;
}

void LxPeMsmtMgr::SetElevation(uint16_t svId, int16_t elevationDeg) {
    if (IsSvId(svId)) {
        elevationDeg_[svId - 1] = elevationDeg;
        elevationKnown_[svId - 1] = 1;
    }
}

bool LxPeMsmtMgr::GetSvMsmtRec(uint16_t svId, LxPeKfQaSvRecord* out) const {
    if (!IsSvId(svId) || out == nullptr) {
        return false;
    }
    const LxPeSvMsmtRec& r = records_[svId - 1];
    out->status = r.status;
    out->elevation =
        elevationKnown_[svId - 1] != 0 ? elevationDeg_[svId - 1] : kUnknownElevationDeg;
    out->time = r.lms != 0 ? static_cast<int32_t>(r.lms) : -1;
    return true;
}

void LxPeMsmtMgr::InvalidateSvRecords() {
    for (LxPeSvMsmtRec& r : records_) {
        r.prIntMs = 0xFFFFFFFFu;
    }
    // The filter keeps its own copy of the records: its whole milliseconds
    // are unknown again too, or the next epoch would store them back.
    if (kf_ != nullptr) {
        for (uint16_t sv = 1; sv <= kSvIds; ++sv) {
            kf_->SvRecord(sv)->prIntMs = -1;
        }
    }
}

bool LxPeMsmtMgr::GetMeas(uint16_t svId, int32_t* mpIdx, float* sigDbm) const {
    // The filter asks about the satellites of its last fix; one of them may
    // have left the epoch and the store since (a GLONASS one, a weak one, or
    // one gone longer than the store keeps it). That is no measurement, not a
    // lookup fault.
    if (!IsSvId(svId) ||
        (validSet_.IsNotMember(svId) != 0 && stored_.storedSet.IsNotMember(svId) != 0)) {
        return false;
    }
    const LxMeSigMeas* m = GetMeas(svId, true, false);
    if (m == nullptr) {
        return false;
    }
    // The tracking state carries the multipath status.
    *mpIdx = m->trackingState;
    *sigDbm = m->signalStrengthDbm;
    return true;
}

#include "engine/requests/LxPeNavMsmtAdapter.h"

namespace {

constexpr double kLightMsM = 299792.458;
constexpr double kLightMps = 299792458.0;
// A record's range sigma until the filter smooths the range.
constexpr double kUnsmoothedSigmaM = 1000.0;

}  // namespace

bool LxPeNavMsmtAdapter::GetSvRange(uint16_t svId, LxPeNavSvRange* out) const {
    if (svId < 1 || svId > LxPeMsmtMgr::kSvIds || out == nullptr) {
        return false;
    }
    const LxPeSvMsmtRec& r = *mgr_->GetSvMsmtRec(svId);
    // The filter keeps the part of the range below one millisecond in ms and
    // the whole milliseconds apart; -1 and -2 stay "unknown" and "rejected".
    const int32_t intMs = static_cast<int32_t>(r.prIntMs);
    *out = LxPeNavSvRange();
    // The carrier-smoothed range once the filter keeps one for the SV (its
    // sigma below the initial one); before that the raw code range with the
    // code phase's own sigma.
    const LxMeSigMeas* current = mgr_->GetCurrMeas(svId);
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

void LxPeNavMsmtAdapter::SetSvIntMs(uint16_t svId, int32_t intMs) {
    if (svId < 1 || svId > LxPeMsmtMgr::kSvIds) {
        return;
    }
    mgr_->GetSvMsmtRec(svId)->prIntMs = static_cast<uint32_t>(intMs);
    LxPeKfSvTrack* record = kf_ != nullptr ? kf_->SvRecord(svId) : nullptr;
    if (record != nullptr) {
        record->prIntMs = intMs;
    }
}

#include "engine/requests/LxPeNavMsmtAdapter.h"

namespace {

constexpr double kLightMsM = 299792.458;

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
    out->subMsRangeM = r.rangeMs * kLightMsM;
    out->rangeMs = r.rangeMs + (intMs >= 0 ? intMs : 0);
    out->sigmaM = r.rangeSigmaM;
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
}

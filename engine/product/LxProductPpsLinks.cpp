/*
 * Passes the PPS aiding's requests on to the position engine it was built with and stores nothing
 * of its own, so that engine must outlive it.
 */
#include "engine/product/LxProductPpsLinks.h"

#include "engine/frame/LxPeCallbacks.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"

void LxProductPpsLinks::RequestPlatformTime() {
    if (posEng_->Callbacks() != nullptr) {
        posEng_->Callbacks()->OnPPSPlatformTime();
    }
}

const LxMeSatAid* LxProductPpsLinks::RangeAid(uint16_t svId) {
    return posEng_->RangeAidGen().GetList().Find(svId);
}

// Asks the generator's aided set, not the list that RangeAid searches. IsNotMember gives 0 for a
// member.
bool LxProductPpsLinks::RangeAidGenerated(uint16_t svId) {
    LxSet96 aided;
    posEng_->RangeAidGen().GetAidedSvs(&aided);
    return aided.IsNotMember(svId) == 0;
}

void LxProductPpsLinks::RangeAidRegenerate(uint32_t lms) {
    posEng_->RegenerateAiding(lms);
}

LxSet96 LxProductPpsLinks::MeasuredSvs() {
    return posEng_->MsmtMgr().GetEpochSet();
}

const LxMeSigMeas* LxProductPpsLinks::CurrMeas(uint16_t svId) {
    return posEng_->MsmtMgr().GetCurrMeas(svId);
}

void LxProductPpsLinks::GetOscOff(double* offset, double* uncertainty) {
    posEng_->GetOscOff(offset, uncertainty);
}

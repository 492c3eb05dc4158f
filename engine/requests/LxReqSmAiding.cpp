#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPePpsAid.h"
#include "engine/requests/LxPeReqSmAiding.h"
#include "engine/requests/LxReqSm.h"

// Where the request state machine hands over to the aiding of the measurement
// engine and to the PPS aiding.

void LxReqSm::SetAiding(LxPeReqSmAiding* aiding, LxPePpsAid* pps) {
    aiding_ = aiding;
    pps_ = pps;
}

void LxReqSm::BeginAiding(uint32_t lms) {
    if (aiding_ == nullptr) {
        return;
    }
    aiding_->SigAidList().count = 0;
    aiding_->SetSigAidBase(sigAidFlags_);
    aiding_->GenerateInitialDopplerBasedAiding();
    aiding_->GenerateAiding(lms, LxSet96(), nullptr, true);
}

void LxReqSm::RunAiding(uint32_t lms) {
    if (aiding_ == nullptr) {
        return;
    }
    aiding_->SetSigAidBase(sigAidFlags_);
    aiding_->GenerateAiding(lms, aiding_->MeasuredSvs(), &epochReport_, true);
}

void LxReqSm::RunPpsAiding() {
    if (pps_ == nullptr) {
        ppsFlag_ = 0;
        return;
    }
    if (settings_ != nullptr) {
        const LxSettings::PpsSettings& s = settings_->GetPpsSettings();
        pps_->SetSettings(s.enable, s.offset, s.width, s.maxUncertainty, s.drift);
    }
    ppsFlag_ = pps_->Update(&epochReport_);
}

void LxReqSm::SelectionCounts(uint32_t* ephGood, uint32_t* selEph) {
    if (aiding_ == nullptr) {
        links_->GetSelectionCounts(ephGood, selEph);
        return;
    }
    *ephGood = aiding_->EphGoodCount();
    *selEph = aiding_->SelEphCount();
}

#include "engine/product/LxProductAidingLinks.h"

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"

uint32_t LxProductAidingLinks::CurrentLms() {
    uint32_t lms = 0;
    return posEng_->GetCurrentLms(&lms) ? lms : 0;
}

bool LxProductAidingLinks::HasGpsTime() {
    return posEng_->HasTime();
}

bool LxProductAidingLinks::LmsToGpsMs(uint32_t lms, uint32_t* msOfWeek) {
    uint32_t subMsUs = 0;
    uint32_t uncertainty = 0;
    return posEng_->LmsToGps(lms, msOfWeek, &subMsUs, &uncertainty);
}

bool LxProductAidingLinks::CorrectedTimes(uint32_t, double*, double*, double*, double*) {
    // The position engine keeps no GLONASS time apart from GPS time yet, and
    // the step wants both.
    return false;
}

uint32_t LxProductAidingLinks::KfFixCount() {
    return posEng_->LastKfSolution() != nullptr ? 1u : 0u;
}

LxSet96 LxProductAidingLinks::MeasuredSvs() {
    return posEng_->MsmtMgr().GetEpochSet();
}

const LxMeSigMeas* LxProductAidingLinks::CurrMeas(uint16_t svId) {
    return posEng_->MsmtMgr().GetCurrMeas(svId);
}

LxSet96 LxProductAidingLinks::TrackedSvs() {
    return posEng_->MsmtMgr().GetValidSet();
}

bool LxProductAidingLinks::HasRefPos() {
    double xyz[3] = {};
    return RefPosEcef(xyz);
}

bool LxProductAidingLinks::RefPosEcef(double xyz[3]) {
    return posEng_->Hub().GetPosMgr().GetPosEcef(xyz) != 0;
}

void LxProductAidingLinks::BuildAlmSearchList(uint32_t lms, uint16_t flags, bool gps, bool glonass,
                                              LxMeSigAid* list) {
    list->lms = lms;
    list->count = 0;
    const auto add = [&](uint16_t first, uint16_t last) {
        for (uint16_t sv = first; sv <= last && list->count < LxMeSigAid::kMaxEntries; ++sv) {
            list->entries[list->count].svId = sv;
            list->entries[list->count].flags = flags;
            ++list->count;
        }
    };
    if (gps) {
        add(kFirstGps, kLastGps);
    }
    if (glonass) {
        add(kFirstGlonass, kLastGlonass);
    }
}

bool LxProductAidingLinks::RangeAidHolds() {
    return posEng_->RangeAidGen().HasAiding();
}

const LxMeSatAidSet& LxProductAidingLinks::RangeAidSet() {
    return posEng_->RangeAidGen().GetList().GetSatAidSet();
}

void LxProductAidingLinks::RangeAidRegenerate(uint32_t lms, const LxSet96& measured) {
    // The epoch's step: a regeneration from scratch would drop the filter's
    // aiding of this epoch along with the rest of the list.
    posEng_->RangeAidGen().Generate(lms, measured);
}

void LxProductAidingLinks::RangeAidReset() {
    posEng_->RangeAidGen().Reset(false);
}

uint32_t LxProductAidingLinks::ActiveKinds() {
    return posEng_->ReqSm().Bag().ActiveKinds();
}

bool LxProductAidingLinks::GpsAidingAvailable() {
    return posEng_->RangeAidGen().IsGpsAidingAvailable();
}

#include "engine/product/LxProductAidingLinks.h"

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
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

bool LxProductAidingLinks::HasFineTime() {
    return posEng_->TimeManager()->PreciseTimeReceived();
}

bool LxProductAidingLinks::IsEarlyDate(uint32_t lms) {
    const LxPeTimeManager& time = *posEng_->TimeManager();
    if (!time.IsTimeKnown()) {
        return false;
    }
    LxPeUtcDate date;
    time.LmsToUtcDate(lms, &date);
    return date.year < kEarlyYear;
}

bool LxProductAidingLinks::TimeStatusMember1() {
    return posEng_->TimeManager()->HasTimeSource(1);
}

bool LxProductAidingLinks::CorrectedTimes(uint32_t lms, double* gpsS, double* gpsUncS,
                                          double* glnsS, double* glnsUncS) {
    const LxPeTimeManager& time = *posEng_->TimeManager();
    if (!time.IsGpsValid() || !time.IsGlnsValid()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    time.LmsToCorrectedGps(lms, &gps);
    LxPeGlnsTimeMs glns;
    time.LmsToCorrectedGlns(lms, &glns);
    *gpsS = gps.msOfWeek * 1e-3 + gps.usOfMs * 1e-6 + gps.nsOfUs * 1e-9;
    *gpsUncS = gps.uncUs * 1e-6;
    *glnsS = glns.msOfDay * 1e-3 + glns.usOfMs * 1e-6 + glns.nsOfUs * 1e-9;
    *glnsUncS = glns.uncUs * 1e-6;
    return true;
}

LxSet96 LxProductAidingLinks::KfBitsNeeded() {
    return posEng_->Kf()->BitsNeeded();
}

uint32_t LxProductAidingLinks::KfFixCount() {
    return posEng_->Kf()->FixCount();
}

bool LxProductAidingLinks::InitialDopplersValid() {
    return posEng_->MsmtMgr().AreInitialDopplersValid();
}

void LxProductAidingLinks::SetInitialDopplersValid(bool valid) {
    posEng_->MsmtMgr().SetInitialDopplersValid(valid);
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

bool LxProductAidingLinks::RefPosAgeS(uint32_t* ageS) {
    int32_t age = -1;
    if (!posEng_->Hub().GetPosMgr().GetPosAgeSec(&age) || age < 0) {
        return false;
    }
    *ageS = static_cast<uint32_t>(age);
    return true;
}

bool LxProductAidingLinks::RefPosEcef(double xyz[3]) {
    return posEng_->Hub().GetPosMgr().GetPosEcef(xyz) != 0;
}

void LxProductAidingLinks::ClearRefPos() {
    posEng_->Hub().GetPosMgr().Clear(true);
}

uint32_t LxProductAidingLinks::NvIgnoreWord() {
    return posEng_->NvMem().GetIgnoreMask();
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

uint32_t LxProductAidingLinks::PowerModeWord() {
    return posEng_->ReqSm().Pmm().PowerModeSet().GetWord(0);
}

bool LxProductAidingLinks::PmmEnabled() {
    return posEng_->ReqSm().Pmm().IsEnabled();
}

bool LxProductAidingLinks::PmmLowPower() {
    return posEng_->ReqSm().Pmm().IsLowPower();
}

bool LxProductAidingLinks::PmmTracking() {
    return posEng_->ReqSm().Pmm().Tracking() != 0;
}

uint32_t LxProductAidingLinks::ActiveKinds() {
    return posEng_->ReqSm().Bag().ActiveKinds();
}

bool LxProductAidingLinks::GpsAidingAvailable() {
    return posEng_->RangeAidGen().IsGpsAidingAvailable();
}

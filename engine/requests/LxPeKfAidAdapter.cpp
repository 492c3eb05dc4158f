/*
 * Answers the navigation filter's aiding queries by forwarding them to engine components held as
 * raw pointers, with a fixed fallback where a pointer is null. SetFilter has to run before
 * measurements, ephemeris ids or candidates become available, since these depend on the filter
 * itself. Results flow back through SetOscOff and KfUpdate, which do nothing when their target is
 * absent.
 */
#include "engine/requests/LxPeKfAidAdapter.h"

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeMsmtMgr.h"

namespace {

// Nominal GPS signal flight time: the SV state is taken when the signal left.
constexpr double kFlightS = 0.077;

}  // namespace

int32_t LxPeKfAidAdapter::OscOffAgeMs() {
    return osc_ != nullptr ? osc_->GetOscOffAge() : 0;
}

// Without an oscillator manager the uncertainty stays at its initial 1.0; the offset is fetched
// only because the call returns both.
double LxPeKfAidAdapter::OscOffUnc() {
    double offset = 0.0;
    double unc = 1.0;
    if (osc_ != nullptr) {
        osc_->GetOscOff(&offset, &unc);
    }
    return unc;
}

void LxPeKfAidAdapter::SetOscOff(double offset, double unc) {
    if (osc_ != nullptr) {
        osc_->SetOscOff(offset, unc, 0);
    }
}

bool LxPeKfAidAdapter::SatState(uint8_t svId, uint32_t lms, double clockBiasMs,
                                LxPeKfSatState* out) {
    if (satPos_ == nullptr) {
        return false;
    }
    // Rounds bias plus flight time to whole milliseconds: a bias of 0.6 gives 77.6, so T is lms -
    // 78. The signed step lets a bias below -77 ms move T forward through unsigned wraparound.
    const uint32_t T = lms - static_cast<uint32_t>(
                                 static_cast<int32_t>(std::lround(clockBiasMs + kFlightS * 1e3)));
    double tau = kFlightS;
    LxPeSatState s;
    // Broadcast or assisted ephemeris only: an almanac orbit is too coarse to
    // aid a code phase.
    const LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
    if (!satPos_->GetSatPos(svId, T, &tau, &options, &s)) {
        return false;
    }
    out->position = {s.x, s.y, s.z};
    out->velocity = {s.vx, s.vy, s.vz};
    out->clockBiasS = s.clockBiasS;
    out->clockDrift = s.clockDriftSps;
    out->source = s.sourceKind;
    return true;
}

bool LxPeKfAidAdapter::Measurement(uint8_t svId, LxPeKfAidMeas* out) {
    if (msmt_ == nullptr || svId < 1 || svId > LxPeMsmtMgr::kSvIds) {
        return false;
    }
    const LxPeSvMsmtRec* rec = msmt_->GetSvMsmtRec(svId);
    // Only a range of this very epoch confirms the aid computed for it.
    const uint32_t epochLms = kf_ != nullptr ? kf_->LastPrLms() : 0;
    // Zero is rejected separately because epochLms is also 0 without a filter, and an unset record
    // would otherwise match.
    if (rec == nullptr || rec->lms == 0 || rec->lms != epochLms) {
        return false;
    }
    // The chip's own Doppler of the epoch; the filter's record holds ranges.
    const LxMeSigMeas* meas = msmt_->GetCurrMeas(svId);
    if (meas == nullptr) {
        return false;
    }
    out->doppler = meas->doppler;
    out->dopplerUnc = meas->dopplerSigma;
    out->recordLms = rec->lms;
    // Keeps the fraction in [0, 1): 77.25 gives 0.25, and floor turns -0.25 into 0.75.
    out->subMs = rec->rangeMs - std::floor(rec->rangeMs);
    return true;
}

// Without a filter both ids keep the caller's values.
void LxPeKfAidAdapter::EphIds(uint8_t svId, int32_t* id1, int32_t* id2) {
    if (kf_ != nullptr) {
        kf_->GetEphIds(svId, id1, id2);
    }
}

const LxSet& LxPeKfAidAdapter::Candidates() {
    return kf_ != nullptr ? static_cast<const LxSet&>(kf_->KfSvs()) : empty_;
}

// Returns -1 when the id maps to no GNSS satellite, 1 with a valid ephemeris, otherwise 0.
int LxPeKfAidAdapter::Aidable(uint8_t svId) {
    LxPeGnssSvId id;
    if (hub_ == nullptr || !hub_->SvIdToGnss(svId, &id)) {
        return -1;
    }
    return satPos_ != nullptr && satPos_->IsEphValid(svId) ? 1 : 0;
}

void LxPeKfAidAdapter::KfUpdate(const LxPeAidList& list, uint32_t lms, int, double, double,
                                bool moving) {
    if (gen_ != nullptr) {
        gen_->KfUpdate(lms, list, moving);
    }
}

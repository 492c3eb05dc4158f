/*
 * Hands the request state machine's signal flags and the epoch's report on to two optional
 * helpers, the measurement aiding and the PPS aiding, and works out which assistance is still
 * needed. BeginAiding starts from an empty signal list when processing begins; RunAiding then
 * renews the aiding from the satellites measured. ReportAsstNeeds collects the needs through the
 * aiding's links and gives them to a waiting query, to the host's callback, or to both. Without
 * the aiding helper these steps do nothing, and the selection counts come from the position
 * engine.
 */
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPePpsAid.h"
#include "engine/requests/LxPeReqSmAiding.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/LxReqSm.h"

// Where the request state machine hands over to the aiding of the measurement
// engine and to the PPS aiding, and its report of the assistance it needs.

namespace {

constexpr uint8_t kZoneInfo = 14;
// Warm-standby ignore bits and the need bits they raise.
constexpr uint32_t kIgnorePosition = 0x1;
constexpr uint32_t kIgnoreEphemeris = 0x2;
constexpr uint32_t kIgnoreTime = 0x4;
// Each of the three needs below is its ignore bit shifted left by one: ephemeris is 0x2 ignored
// but 0x4 needed. The masks therefore can't be mixed directly.
constexpr uint32_t kNeedAcquisition = 0x1;
constexpr uint32_t kNeedPosition = 0x2;
constexpr uint32_t kNeedNavModel = 0x4;
constexpr uint32_t kNeedTime = 0x8;

}  // namespace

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
    // Nothing has been measured at this point, hence the default set and the null report.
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
        // OutputNmea reads this flag, so it must not keep an old value once the helper is gone.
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
        posEng_->GetSelectionCounts(ephGood, selEph);
        return;
    }
    *ephGood = aiding_->EphGoodCount();
    *selEph = aiding_->SelEphCount();
}

void LxReqSm::ReportAsstNeeds() {
    if (aiding_ == nullptr) {
        return;
    }
    LxPeAidingLinks* hub = aiding_->Links();
    const bool query = bag_.HasKind(LX_REQ_QUERY_RQD_ASST_DATA);
    // A pending regeneration counts as a host's request only if the host has a callback to receive
    // the answer.
    const bool hostWants =
        (pending_.pendingMask & LX_PEND_REGEN_AIDING) != 0 && hub->HostHasAsstCallback();
    uint32_t need = hub->FillAsstNeeds(query || hostWants);
    if (warmIgnoreMask_ != 0) {
        if ((warmIgnoreMask_ & kIgnorePosition) != 0) {
            need |= kNeedPosition;
        }
        if ((warmIgnoreMask_ & kIgnoreEphemeris) != 0) {
            need |= kNeedNavModel;
        }
        if ((warmIgnoreMask_ & kIgnoreTime) != 0) {
            need |= kNeedTime;
        }
        // The test covers needs from FillAsstNeeds as well as those just raised. An ignore mask of
        // 0x4 with no other need gives 0x8, then 0x9.
        if ((need & (kNeedPosition | kNeedNavModel | kNeedTime)) != 0) {
            need |= kNeedAcquisition;
        }
        if (LxUtils::IsLogEnabled(kZoneInfo)) {
            LxUtils::Log(
                LxUtils::Instance(), kZoneInfo, "lxAid WarmStart(need 0x%lx) ulAidMask 0x%lx\n",
                static_cast<unsigned long>(warmIgnoreMask_), static_cast<unsigned long>(need));
        }
        // The ignore mask works for one report; later reports depend on what the links find.
        warmIgnoreMask_ = 0;
    }
    if (query || hostWants) {
        if ((need & kNeedAcquisition) != 0 && hub->GpsAidingAvailable()) {
            need &= ~kNeedAcquisition;
        }
        hub->SetAsstNeedWord(need);
        const LxPeRqHdlr* served = bag_.GetHandler(bag_.PrimarySlot());
        uint16_t remainingS = 0;
        if (served != nullptr && served->Request() != nullptr) {
            // Signed 64-bit arithmetic lets an overrun go negative and end as 0 rather than wrap.
            // A 20 s timeout with 4500 ms elapsed leaves 15500 ms, reported as 15 s.
            const int64_t left = static_cast<int64_t>(served->Request()->timeoutSec) * 1000 -
                                 static_cast<int64_t>(served->GetReqElapsedTimeMs());
            remainingS =
                left > 0 ? static_cast<uint16_t>(left / 1000 > 0xFFFF ? 0xFFFF : left / 1000) : 0;
        }
        hub->SetAsstNeedRequest(served != nullptr ? served->Request() : nullptr, remainingS);
        if (query) {
            // A host's answer may stop requests (a SUPL session that ends on
            // it): the bag's walk keeps their handlers until the walk ends.
            bag_.SetAsstStatus(hub->AsstNeedRecord());
        }
    } else {
        hub->SetAsstNeedWord(need);
    }
    const bool callback = hub->HostHasAsstCallback();
    if (callback) {
        hub->SendAsstNeeds();
    }
    hub->LogAsstNeeds(query ? "REQ" : "!req", callback ? "CB" : "!cb");
}

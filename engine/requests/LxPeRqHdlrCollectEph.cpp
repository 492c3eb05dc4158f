/*
 * Decides, epoch by epoch, when a request that runs the receiver to gather ephemerides may end. A
 * valid fix is latched as reports arrive; each epoch then counts the satellites whose ephemeris
 * lasts long enough and checks the elapsed time. Either test can mark the request complete, after
 * which Cleanup reports the stop.
 */
#include "engine/requests/LxPeRqHdlrCollectEph.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeMsmtMgr.h"

namespace {

constexpr uint8_t kZone = 79;
// Source set of the horizon test: member 1, the ephemeris.
constexpr uint32_t kEphemerisOnly = 1u << 1;

}  // namespace

// The target time is fixed here and does not move with later epochs: a start at 100000 ms asks for
// ephemerides that hold at 3800000 ms.
LxPeRqHdlrCollectEph::LxPeRqHdlrCollectEph(LxRequest* request, uint32_t now, uint16_t id,
                                           LxPeNmeaGen* nmea, const LxPeRqHdlrLinks& links)
    : LxPeRqHdlr(request, now, id, nmea),
      validityLms_(now + kValidityMs),
      rangeAid_(links.rangeAid) {}

void LxPeRqHdlrCollectEph::SetFixStatus(const LxPeFixReport* report) {
    if (done_ != 0 || report == nullptr || report->fixValid == 0) {
        return;
    }
    lxpe_Log(kZone, "LxPeRqHdlrCollectEph::SetFixStatus(valid)\n");
    fixSeen_ = 1;
}

void LxPeRqHdlrCollectEph::OnEpoch(LxPeMsmtMgr* msmtMgr) {
    if (done_ != 0) {
        return;
    }
    // Rebuilt from nothing each epoch, so an empty set means no strong signal now, not none since
    // the start.
    svDecoding_.Clear();
    if (msmtMgr != nullptr) {
        for (uint16_t i = 0; i < msmtMgr->GetMeasuredCount(); ++i) {
            const LxMeSigMeas* m = msmtMgr->GetMeasuredAt(i);
            if (m == nullptr) {
                continue;
            }
            const bool strong =
                (m->Has(LxMeSigMeas::kSignalStrengthValid) &&
                 m->signalStrengthDbm >= kDecodePowerDbm) ||
                (m->Has(LxMeSigMeas::kCnoValid) && m->rawSignalLevel >= kDecodeCn0DbHz);
            if (strong) {
                lxpe_Log(kZone, "LxPeRqHdlrCollectEph::m_otSvDecoding.Add(%d)\n", m->svId);
                svDecoding_.Add(m->svId);
            }
        }
    }
    LxSet96 ephValid;
    if (rangeAid_ != nullptr) {
        LxSet96 aided;
        rangeAid_->GetAidedSvs(&aided);
        for (uint32_t sv = 1; sv <= LxPeFixReport::kSvIds; ++sv) {
            // IsNotMember gives 0 for a member, so only aided satellites go on to the horizon
            // test.
            if (aided.IsNotMember(sv) == 0 &&
                rangeAid_->IsSvAboveHorizon(static_cast<uint16_t>(sv), validityLms_,
                                            kEphemerisOnly)) {
                lxpe_Log(kZone, "LxPeRqHdlrCollectEph::otEphValidSet.Add(%d)\n", sv);
                ephValid.Add(sv);
            }
        }
    }
    const uint8_t count = ephValid.Count();
    lxpe_Log(kZone, "LxPeRqHdlrCollectEph::otEphValidSet.Cnt():%d\n", count);
    if (fixSeen_ != 0 && count >= kEnoughSvs) {
        complete_ = 1;
    }
    const uint32_t e = GetReqElapsedTimeMs();
    lxpe_Log(kZone, "LxPeRqHdlrCollectEph::GetReqElapsedTimeMs():%lu\n", e);
    // With no strong signal in this epoch the run ends from 10 s on; with one present at 12 s it
    // may go on up to 60 s.
    if (e >= kMaxRunMs || (e >= kNoSignalRunMs && svDecoding_.IsEmpty())) {
        complete_ = 1;
    }
}

// Only done_ or complete_ ends this kind; the time-out flags are not looked at here.
void LxPeRqHdlrCollectEph::Cleanup() {
    if (done_ == 0 && complete_ == 0) {
        return;
    }
    complete_ = 1;
    lxpe_Log(kZone, "LxPeRqHdlrCollectEph::Cleanup():\n");
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}

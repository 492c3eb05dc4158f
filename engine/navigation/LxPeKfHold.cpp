// The stillness hold: while sensors say the receiver stands still, the
// filter holds its position through weak signals and once it is accurate.

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

// Decides each epoch whether a receiver that stands still should have its position held. CheckHold
// weighs signal strength, range count and estimated error against time stamps and flags kept from
// earlier epochs, so its result depends on being called regularly. MovedSinceConvergence
// separately compares the present position with the one stored in tightLla_.
constexpr uint32_t kNavSkfRunning = 1u << 3;

bool Within(uint32_t now, uint32_t then, uint32_t ms) {
    // A stamp of 0 means the event has not happened. The unsigned difference stays right when the
    // millisecond counter wraps.
    return then != 0 && now - then <= ms;
}

}  // namespace

bool LxPeKF::CheckHold(uint8_t* speedAccurate, uint8_t* headingSmall, uint32_t* word,
                       float* bestSignal) {
    *speedAccurate = 0;
    *headingSmall = 0;
    *word = 0;
    *bestSignal = -200.0f;
    // Leaves before any hold state is touched, so stamps and flags survive a phase of motion.
    if (static_ == 0 || (navFlags_ & kNavSkfRunning) == 0) {
        return false;
    }
    const bool holding = holdFlag_ != 0;
    float best = -200.0f;
    for (int id = 1; id <= kSvIds; ++id) {
        const LxPeKfMeas* m = CurrMeas(id);
        if (kfSvs_.IsNotMember(id) == 0 && m != nullptr && m->signalDbm > best) {
            best = m->signalDbm;
        }
    }
    *bestSignal = best;
    CountNewValidMeas(kfSvs_, false);
    const double ea = skf_.estPosErrM;

    bool weakConfirmed = false;
    // One weak epoch does not confirm a hold: the previous stamp must be at most 2 s old, which is
    // why it is tested before being renewed.
    if (counts_.nPr < 4 || best < -144.0f) {
        weakConfirmed = Within(lmsNow_, holdWeakLms_, 2000);
        if (weakConfirmed) {
            holdConfirmedLms_ = lmsNow_;
        }
        holdWeakLms_ = lmsNow_;
    }
    if (ea < 10.0) {
        holdAccurateOnce_ = 1;
    }
    // Hysteresis: an epoch held by count lowers the next threshold from 20 to 5, so the state does
    // not flicker.
    const uint32_t countThreshold = holdByCount_ != 0 ? 5 : 20;
    // The best error so far, rounded up to whole metres and frozen while holding: 4.2 m is kept as
    // 5.
    if (!holding && ea < holdBestEa_) {
        holdBestEa_ = static_cast<int32_t>(std::ceil(ea));
    }
    // The floor of 3 keeps the limit L below from dropping under 15 m.
    if (holdBestEa_ < 3) {
        holdBestEa_ = 3;
    }
    const uint32_t skfCount = links_.seqSkf != nullptr ? links_.seqSkf->updateCount : 0;
    int limit = 50;
    if (!(fixCount_ - m_fnReset < 60) && counts_.nPr < 11) {
        limit = 30;
    }
    // L is five times the best error, capped by limit: a best of 4 gives 20 m, a best of 12 gives
    // 50 m, or 30 m under the tighter cap.
    const double L = limit < 5.0 * holdBestEa_ ? limit : 5.0 * holdBestEa_;

    bool byCount = false;
    if (holdAccurateOnce_ != 0) {
        if (ea >= L && !Within(lmsNow_, holdLastLms_, 2000)) {
            byCount = true;
        } else if (dyn_.vetter >= static_cast<int32_t>(countThreshold)) {
            byCount = true;
        }
        // A running hold is not prolonged by this path once the error estimate exceeds 20 m.
        if (byCount && holding && ea > 20.0) {
            byCount = false;
        }
        if (byCount) {
            holdWeakLms_ = lmsNow_;
        }
    }
    holdByCount_ = byCount ? 1 : 0;

    bool engage = false;
    if (holdAccurateOnce_ != 0 && holding &&
        (counts_.nPr - static_cast<int>(skfCount) < 10 || skfCount >= 3)) {
        engage = true;
        holdEngageLms_ = lmsNow_;
    }
    engage = (engage || byCount) && holdAllowed_ != 0;

    bool hold = false;
    if ((weakConfirmed && !engage) || (engage && holdEngageLms_ >= 1000)) {
        hold = true;
        holdConfirmedLms_ = lmsNow_;
    } else if (engage) {
        if (holdAccurateOnce_ != 0 && L <= ea && !holding) {
            hold = true;
            holdConfirmedLms_ = lmsNow_;
        } else {
            // A request without grounds uses up the permission; nothing in this function grants it
            // again.
            holdAllowed_ = 0;
            holdConsumedLms_ = lmsNow_;
        }
    }
    if (!hold) {
        *speedAccurate = !holding && skf_.rt.bSpeedValid != 0 && ea < 20.0 ? 1 : 0;
    }
    // A confirmed hold outlives its cause by 5 s, which bridges single epochs without grounds.
    if (Within(lmsNow_, holdConfirmedLms_, 5000) ||
        (holdAllowed_ != 0 &&
         (Within(lmsNow_, holdWeakLms_, 1000) || Within(lmsNow_, holdEngageLms_, 1000)))) {
        hold = true;
    }
    if (hold) {
        holdLastLms_ = lmsNow_;
    }
    return hold;
}

void LxPeKF::MovedSinceConvergence(uint32_t* out) const {
    // The output is written in the one case below and otherwise left alone, so the caller must set
    // it beforehand.
    if (skfStartLms_ > 300000 || convergedOnce_ == 0 || ExtHeadingValid()) {
        return;
    }
    const double d = lxpe_LlaDistance2d(LxPeLla{tightLla_[0], tightLla_[1], 0.0},
                                        LxPeLla{skf_.latDeg, skf_.lonDeg, 0.0});
    // More than 40 m of displacement at under 6.67 m/s, about 24 km/h.
    if (d > 40.0 && skf_.rtSpeedMps < 6.67) {
        *out = 30000;
    }
}

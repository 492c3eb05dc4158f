// The filter's state decisions: start by initialisation mode, the external
// location's role, the fix confidence, tight convergence, the ground or
// airborne state, the speed and altitude limits, the fix quality and the
// reported accuracy.

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneConv = 167;
constexpr uint32_t kNavSkfRunning = 1u << 3;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The reported accuracy steps, and the band edges that keep a reported step
// while the accuracy stays near it.
constexpr double kLadder[] = {0.5, 0.75, 1,  1.5, 2,   3,   4,   6,   8,   12,  16, 24,
                              32,  48,   64, 96,  128, 192, 200, 250, 300, 350, 400};
// Each edge is the midpoint of two neighbouring reported values, with 3000 and 10000 continuing
// the ladder: 5 lies between 4 and 6, 1700 between 400 and 3000. A change to the ladder needs the
// matching change here.
constexpr double kEdges[] = {0.625, 0.875, 1.25, 1.75, 2.5, 3.5, 5,   7,   10,  14,  20,   28,
                             40,    56,    80,   112,  160, 196, 225, 275, 325, 375, 1700, 6500};

}  // namespace

// Widens the filter's covariance when more pseudoranges arrive than it has had so far. Going from
// 3 to 5 does it at once; going from 5 to 6 needs an HDOP above 5 and m_bMpath clear; from 6
// upwards nothing happens. A static epoch does not widen.
bool LxPeKF::BumpCovariance() {
    const int p = prevMaxPr_;
    const int n = counts_.nPr;
    const float h = skf_.fHdop;
    bool bump = false;
    if (static_ == 0) {
        bump = (p < 4 && n >= 4) || (p <= 5 && n >= 4 && n > p && h > 5.0f && m_bMpath == 0);
    }
    if (bump) {
        Log(kZone, "<SKFNAV> Bumped kF.P x,y,x,bc because %d %d %.1f\n", p, n,
            static_cast<double>(h));
        ReinitPosSpdCov();
        // With no start position the next epochs would neither restart the
        // filter (that needs one) nor update it (that needs fixes): the
        // filter's own position becomes the start, as after every fix.
        if (fixCount_ != 0 && config_.workingInitPos.mode == SKF_AUTO) {
            InitPosFromRt();
        }
        // Cleared after the start position is set, because the test above reads it. From here Ndof
        // and SetMinPrForFirstFix treat the filter as one before its first fix.
        fixCount_ = 0;
    }
    // Keeps the highest count rather than the last one, so a drop from 6 to 3 and back does not
    // widen again.
    prevMaxPr_ = static_cast<uint8_t>(p > n ? p : n);
    return bump;
}

void LxPeKF::UpdateSpeedClass() {
    const LxPeSkfRt& rt = skf_.rt;
    // Written as a negated comparison so that a NaN variance is refused too. On refusal both
    // classes keep their last values.
    if (rt.bSpeedValid == 0 || !(rt.speedVar < 7.7)) {
        return;
    }
    const uint8_t flying = rt.speed > 83.3f && skf_.rtAltM > 3000.0 ? 1 : 0;
    const uint8_t high = rt.speed > 44.4f ? 1 : 0;
    if (flying != flyingConfirmed_) {
        Log(kZone, "<SKFNAV> bFlyingConfirmed changed to %d\n", static_cast<int>(flying));
    }
    if (high != highSpeedConfirmed_) {
        Log(kZone, "<SKFNAV> bHighSpeedConfirmed changed to %d\n", static_cast<int>(high));
    }
    flyingConfirmed_ = flying;
    highSpeedConfirmed_ = high;
    // The configuration carries its own copies, which have to change together with the members.
    config_.flyingConfirmed = flying;
    config_.highSpeedConfirmed = high;
}

// Two levels of response: an altitude violation withdraws the fix and restarts the filter, a speed
// above 600 m/s alone withdraws the fix and keeps the filter. At 20000 m, 300 m/s passes if the
// filter is tightly converged and 520 m/s does not; at 10000 m, 520 m/s passes. UpdateFixQuality
// writes rtFixValid_ too, so running it afterwards would undo the withdrawal.
void LxPeKF::CheckLimits() {
    if ((navFlags_ & kNavSkfRunning) == 0) {
        return;
    }
    const double alt = skf_.rtAltM;
    const double speed = skf_.rt.speed;
    const int nPr = usedPr_.Count();
    rtSpeedLimit_ = 0;
    if (alt < -1000.0 ||
        (alt > 18288.0 && ((bTightConvergeFlag == 0 && nPr <= 5) || speed > 514.0))) {
        rtFixValid_ = 0;
        Log(kZone,
            "<SKFNAV> Altitude limit exceeded. Alt=%em, bTightConvergeFlag=%d, "
            "tSSpeed=%1.0fm/s, Num Pr=%d. No output & KF reset!\n",
            alt, static_cast<int>(bTightConvergeFlag), speed, nPr);
        InitSKF();
    } else if (speed > 600.0) {
        rtFixValid_ = 0;
        rtSpeedLimit_ = 1;
        Log(kZone, "<SKFNAV> <SKFNAV> Speed limit exceeded. Speed=%1.0f m/s No output \n", speed);
    }
}

int LxPeKF::UpdateFixQuality() {
    const double hSigma = std::sqrt(skf_.horizontalVarM2[0] + skf_.horizontalVarM2[1]);
    // A static filter passes on its horizontal sigma alone, without a used pseudorange or a valid
    // sequential solution.
    const bool staticGood = static_ != 0 && hSigma <= 400.0;
    const bool haveSolution =
        !usedPr_.IsEmpty() || (links_.seqSkf != nullptr && links_.seqSkf->IsValid() != 0);
    const bool valid = (skf_.estPosErrM <= 400.0 && haveSolution) || staticGood;
    // Passing the accuracy test is not enough: the result takes the value of solutionPresent_,
    // which may still be 0.
    rtFixValid_ = valid ? solutionPresent_ : 0;
    rtAccurate_ = rtFixValid_ != 0 && skf_.estPosErrM <= 50.0 ? 1 : 0;
    if (rtAccurate_ != 0) {
        // Latched: it records that an accurate fix was reached and is not cleared here when
        // accuracy is lost.
        rtHadAccurate_ = 1;
    }
    return 1;
}

// Rounds an accuracy to a reported step and holds the previous step for a while, so the output
// does not flicker between neighbours. Changes lastEstAcc_ and estAccRepeat_, so it should run
// once per report.
double LxPeKF::QuantizeEstAcc(double a) {
    double q = 0.0;
    if (a > 3000.0) {
        q = 10000.0;
    } else if (a > 400.0) {
        q = 3000.0;
    } else {
        constexpr int n = sizeof(kLadder) / sizeof(kLadder[0]);
        q = kLadder[n - 1];
        for (int i = 0; i < n - 1; ++i) {
            // Picks the nearest step, with a tie going to the smaller one: 5.0 gives 4 and 5.1
            // gives 6.
            if (a <= 0.5 * (kLadder[i] + kLadder[i + 1])) {
                q = kLadder[i];
                break;
            }
        }
    }
    const double p = lastEstAcc_;
    // A negative lastEstAcc_ means no previous step, and 10000 is not held. After three repeats in
    // a row the new step is taken whatever the band says.
    if (p >= 0.0 && p < 10000.0 && estAccRepeat_ < 3) {
        constexpr int n = sizeof(kEdges) / sizeof(kEdges[0]);
        double lower = 0.0;
        double upper = 0.0;
        for (int i = 0; i < n; ++i) {
            if (p <= kEdges[i]) {
                // The band is stretched by a tenth at both ends. A previous 4 lies between edges
                // 3.5 and 5, so 3.15 to 5.5 keeps it: an accuracy of 5.3 reports 4 three times and
                // then 6.
                lower = i == 0 ? 0.0 : 0.9 * kEdges[i - 1];
                upper = 1.1 * kEdges[i];
                break;
            }
        }
        if (lower <= a && a <= upper) {
            ++estAccRepeat_;
            return p;
        }
    }
    lastEstAcc_ = q;
    estAccRepeat_ = 0;
    return q;
}

double LxPeKF::GetReportedEstAcc(double a) {
    double r = QuantizeEstAcc(a);
    // The floor of 64 is applied after the rounding, so the step remembered for the next call is
    // the unraised one.
    if (dyn_.mode == 0 && bRemoveAll_ != 0) {
        const bool exempt = ignoreRomAlm_ != 0 || (sensorAidingPresent_ != 0 && holdFlag_ != 0);
        if (!exempt && r < 64.0) {
            r = 64.0;
        }
    }
    return r;
}

// Start by initialisation mode.

void LxPeKF::CheckSkfInitMode() {
    // Nothing is restarted once the integers are resolved, nor within a second of an integer check
    // restart.
    if (intResolved_ != 0 || (m_bIntQaFailed != 0 && lmsNow_ - intQaRestartLms_ < 1000)) {
        return;
    }
    // Must come first, as it supplies the counts the decisions below use.
    CountNewValidMeas(kfSvs_, false);
    LxPeKfInitPos& init = config_.workingInitPos;
    // A usable external location becomes the start, at rest and with at least 100 m of
    // uncertainty. Since init refers to the working start itself, the switch below already sees
    // the new mode.
    if (counts_.cLoc > 0 && !ShouldReplaceByExtLoc() && links_.dr != nullptr) {
        const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
        init.latDeg = e.latitudeDeg;
        init.lonDeg = e.longitudeDeg;
        init.altM = e.heightM;
        init.velocity[0] = init.velocity[1] = init.velocity[2] = 0.0;
        init.horizontalUncM = static_cast<float>(e.uncertaintyM > 100.0 ? e.uncertaintyM : 100.0);
        init.mode = SKF_NVRAM;
        config_.initPos = init;
    }
    switch (init.mode) {
        case 1:
            dnavRequested_ = 0;
            dnavTried_ = 0;
            Log(kZone, "<SKFNAV> SKF_EST!!!\n");
            break;
        case 3:
            dnavRequested_ = 0;
            dnavTried_ = counts_.nPr < 4 ? 1 : 0;
            Log(kZone, "<SKFNAV> SKF_NVRAM!!!\n");
            break;
        case 2:
            break;
        default: {
            // Without any start (a first start with no position known) the
            // filter starts from Doppler navigation over this epoch's full
            // pseudoranges and range rates.
            dnavTried_ = 1;
            Log(kZone, "<SKFNAV> SKF_AUTO!!!\n");
            UpdateDNavGoodBits();
            LxPeZrhMeas fpr[8];
            const int nFpr = PackSkfMeas_FPR(fpr, 8);
            LxPeZrhMeas rr[24];
            const int nRr =
                PackSkfMeas_RR(rr, 24, true, false, nullptr, nullptr, 0, nullptr, false);
            // On success the solution becomes the start and the filter is initialised from it. On
            // failure the mode is unchanged, so the next call tries again.
            if (PosManagerDN(fpr, nFpr, rr, nRr)) {
                init.latDeg = dn_.lla[0];
                init.lonDeg = dn_.lla[1];
                init.altM = dn_.lla[2];
                init.velocity[0] = init.velocity[1] = init.velocity[2] = 0.0;
                init.horizontalUncM = static_cast<float>(dn_.uncM);
                init.lms = lmsNow_;
                init.mode = SKF_EST;
                InitSKF();
            }
            break;
        }
    }
}

// The external location.

bool LxPeKF::IsExtLocHighConf() const {
    if (links_.dr == nullptr || !links_.dr->ExtPosValid()) {
        return false;
    }
    const uint32_t c = links_.dr->GetExtPos().confidence;
    // Values 0 and 3 count as high here, 1 and 2 are the ones ShouldReplaceByExtLoc acts on; the
    // two tests do not overlap.
    return c == 0 || c == 3;
}

bool LxPeKF::ShouldReplaceByExtLoc() const {
    if (replaceAllowed_ == 0 || links_.dr == nullptr || !links_.dr->ExtPosValid()) {
        return false;
    }
    const bool solution = links_.seqSkf != nullptr && links_.seqSkf->IsValid() != 0;
    // A running solution with a fix less than 14 s old is kept in preference to the external
    // location.
    if (solution && fixCount_ > 0 && lmsNow_ - lastFixLms_ < 14000) {
        return false;
    }
    const uint32_t c = links_.dr->GetExtPos().confidence;
    return c == 1 || c == 2;
}

// Usable and replacing exclude each other: a valid external location that should replace the
// solution is not reported as usable.
bool LxPeKF::IsExtLocUsable() const {
    return links_.dr != nullptr && links_.dr->ExtPosValid() && !ShouldReplaceByExtLoc();
}

bool LxPeKF::IsNavigating() const {
    return intResolved_ != 0 || IsExtLocUsable();
}

// The external location is used only while there is no pseudorange. With neither a valid location
// nor a pseudorange the flag keeps its last value.
void LxPeKF::UpdateExtLocUse(int nPr) {
    if (ShouldReplaceByExtLoc() || extLocBlocked_ != 0) {
        m_bExtLocUsed = 0;
    } else if (links_.dr != nullptr && links_.dr->ExtPosValid()) {
        m_bExtLocUsed = nPr < 1 ? 1 : 0;
    } else if (nPr >= 1) {
        m_bExtLocUsed = 0;
    }
    if (extLocCountdown_ > 0) {
        --extLocCountdown_;
    }
}

bool LxPeKF::ReinjectExtLoc() {
    if (reinjectOff_ != 0 || ShouldReplaceByExtLoc() || extLocPacked_ == 0 || m_bExtLocUsed != 0 ||
        m_bMpath == 0 || links_.dr == nullptr || !links_.dr->ExtPosValid()) {
        return false;
    }
    const LxPeLla kf{skf_.latDeg, skf_.lonDeg, 0.0};
    // Heights are zero because only the horizontal distance counts. The filter and reported
    // positions must be more than 15 m apart before the external location is brought back.
    if (!(lxpe_LlaDistance2d(kf, LxPeLla{skf_.rtLatDeg, skf_.rtLonDeg, 0.0}) > 15.0)) {
        return false;
    }
    const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
    const double u = e.uncertaintyM;
    if (!(u <= 35.0 || (fixCount_ == 0 && m_bIntQaFailed != 0))) {
        return false;
    }
    // The location must also differ from the filter by more than half its own uncertainty: at 30
    // m, by more than 15 m. Closer than that it would add nothing.
    if (!(lxpe_LlaDistance2d(kf, LxPeLla{e.latitudeDeg, e.longitudeDeg, 0.0}) > 0.5 * u)) {
        return false;
    }
    // Set before skfMgr runs the filter again, as this flag is what makes a further call here
    // return false.
    m_bExtLocUsed = 1;
    extLocCountdown_ = 2;
    MarkAllPacked();
    skfMgr();
    return true;
}

// Confidence.

int LxPeKF::Ndof() const {
    // The altitude measurement is left out before the second fix because firstFixMin_ is already
    // lowered by it. With fine time and one altitude, firstFixMin_ is 5 - 1 - 1 = 3, so five
    // pseudoranges leave 2.
    if (fixCount_ > 1) {
        return counts_.cLoc + counts_.nPr + counts_.cAl - (minPr_ - 1);
    }
    return counts_.cLoc + counts_.nPr - firstFixMin_;
}

// Grades the fix from 0, unknown, to 3 by its redundancy. A nonzero fdiState_ with fewer than 2
// degrees of freedom gives 0 before anything else is looked at.
uint8_t LxPeKF::ComputeConfidence() {
    const int ndof = Ndof();
    Log(kZone, "<SKFNAV> CONF: ndof %d state %d, Pr %d cLoc %d cAl %d fn %lu\n", ndof,
        static_cast<int>(fdiState_), counts_.nPr, static_cast<int>(counts_.cLoc),
        static_cast<int>(counts_.cAl), static_cast<unsigned long>(fixCount_));
    if (ndof < 2 && fdiState_ != 0) {
        Log(kZone, "<SKFNAV> CONF: ndof %d < 2 state %d. Set Unknown\n", ndof,
            static_cast<int>(fdiState_));
        return 0;
    }
    uint8_t base = 0;
    if (rtFixValid_ != 0 && firstFixWritten_ != 0 && firstFixRecLms_ == lmsNow_ &&
        !(extLocPacked_ != 0 && IsExtLocHighConf())) {
        // This matters only when the degrees of freedom are negative, since the other cases return
        // a value of their own below.
        base = 1;
    }
    if (ndof >= 4) {
        return bTightConvergeFlag != 0 ? 3 : 2;
    }
    if (ndof >= 2) {
        return 2;
    }
    if (ndof >= 0) {
        return 1;
    }
    Log(kZone, "<SKFNAV> CONF neg: ndof %d\n", ndof);
    return base;
}

// Tight convergence.

void LxPeKF::SetTight(bool tight) {
    // bTightConvergeFlag is the one flag; the measurement steps' copy follows.
    bTightConvergeFlag = tight ? 1 : 0;
    tightConverged_ = bTightConvergeFlag;
}

void LxPeKF::SetTightConverge() {
    convergedLostInTunnel_ = 0;
    SetTight(true);
    convergedOnce_ = 1;
    tightSetLms_ = lmsNow_;
    tightLla_[0] = skf_.rtLatDeg;
    tightLla_[1] = skf_.rtLonDeg;
    tightLla_[2] = skf_.rtAltM;
    if (LxUtils* utils = LxUtils::Instance()) {
        utils->NextExperimentPhase("tightlyConverged");
    }
    Log(kZone, "<SKFNAV> bTightConvergeFlag = true\n");
}

void LxPeKF::UpdateTightConverge() {
    // Ranges from 2 to 4, and the count must exceed it: with time worse than 12 ms and m_bMpath
    // set, five good SVs are needed.
    const int threshold = (timeUncUs_ > 12000 ? 3 : 2) + (m_bMpath != 0 ? 1 : 0);
    int good = 0;
    LxSetIter members(kfSvs_);
    for (int id = members.First(); !members.IsEnd() && id <= kSvIds; id = members.Next()) {
        if (id < 1) {
            continue;
        }
        const LxPeKfSvTrack& r = tracks_[id - 1];
        if (usedPr_.IsNotMember(id) == 0 && (r.status & LxPeKfSvTrack::kPrAvailable) != 0 &&
            (r.status & LxPeKfSvTrack::kPrWeak) == 0 && r.trackingState == 1) {
            ++good;
        }
    }
    uint32_t elapsed = 0;
    if (good > threshold) {
        // Restarts the countdown to losing convergence, so a short gap in good SVs does no harm;
        // the flag falls after 5001 ms without enough of them.
        lastGoodSvLms_ = lmsNow_;
    } else {
        elapsed = lmsNow_ - lastGoodSvLms_;
    }
    // While holdFlag_ is set the branch that drops the flag is not reached, and meeting the
    // conditions again refreshes the recorded time and position.
    if (bTightConvergeFlag == 0 || holdFlag_ != 0) {
        const double eaLimit = 40.0;
        const bool over = usedPr_.Count() >= minPr_;
        const bool fineTime = ignoreRomAlm_ != 0 || timeUncUs_ <= 12000;
        const bool raimGood = m_bIntQaFailed == 0;
        const bool eaSmall = skf_.estPosErrM <= eaLimit;
        const bool hdopSmall = skf_.fHdop < 10.0f;
        if (over && fineTime && raimGood && eaSmall && hdopSmall) {
            SetTightConverge();
        }
        auto tf = [](bool b) { return b ? 'T' : 'F'; };
        Log(kZoneConv,
            "<SKFNAV> TightConvergeFlag=%c Overdetermined:%c  Finetime:%c  Raimgood:%c  "
            "EaSmall:%c  HdopSmall:%c\n",
            tf(bTightConvergeFlag != 0), tf(over), tf(timeUncUs_ <= 12000), tf(raimGood),
            tf(eaSmall), tf(hdopSmall));
    } else if (elapsed >= 5001) {
        SetTight(false);
        Log(kZone, "<SKFNAV> bTightConvergeFlag = false\n");
        if (bInTunnel != 0) {
            convergedLostInTunnel_ = 1;
            Log(kZone, "<SKFNAV> bInTunnel and bTightConvergeFlag = false\n");
        }
    }
    if (bTightConvergeFlag == 0 && m_bExtLocUsed == 0) {
        // Until convergence each horizontal variance is held at 400 m2 or more, a sigma of 20 m,
        // so the filter stays open to new measurements.
        skf_.horizontalVarM2[0] = skf_.horizontalVarM2[0] < 400.0 ? 400.0 : skf_.horizontalVarM2[0];
        skf_.horizontalVarM2[1] = skf_.horizontalVarM2[1] < 400.0 ? 400.0 : skf_.horizontalVarM2[1];
    }
}

// Ground or airborne.

void LxPeKF::UpdateAirborneState() {
    const bool validFix = rtFixValid_ != 0;
    const double speed = skf_.rt.speed;
    const double alt = skf_.rtAltM;
    // State 1 is ground, 2 is airborne and 0 undecided. Ground holds while the last fix is at most
    // 60 s old and no valid fix confirms flying. It falls back to 0 first, so airborne is reached
    // on a later call at the earliest.
    if (autoState_ == 1) {
        if (!(lmsNow_ - lastFixLms_ < 60001 && !(flyingConfirmed_ != 0 && validFix))) {
            autoState_ = 0;
        }
        return;
    }
    // The gap between the ground and airborne limits is deliberate room for hysteresis: at 60 m/s
    // neither condition holds and the state stays as it is.
    if (bTightConvergeFlag != 0 && validFix && skf_.estPosErrM < 50.0 && m_bIntQaFailed == 0 &&
        speed < 44.4 && alt < 3000.0) {
        autoState_ = 1;
    } else if (autoState_ == 0 && validFix && skf_.estPosErrM < 400.0 && m_bIntQaFailed == 0 &&
               alt > 3000.0 && speed > 83.3) {
        autoState_ = 2;
    }
}

bool LxPeKF::IsAirborne() const {
    // The flight mode setting decides only while the state is undecided; a detected ground state
    // overrides it.
    return (flightMode_ != 0 && autoState_ == 0) || autoState_ == 2;
}

// Minimum pseudoranges.

void LxPeKF::SetMinPrForFirstFix(uint8_t* cAl) {
    const uint32_t t = timeUncUs_;
    int k = 0;
    if (t <= 12000) {
        // Fine time saves one pseudorange and time worse than 121 s before any fix costs one more.
        // Without an altitude the minimum is 4, 5 or 6; with one it is 3, 4 or 5.
        k = -1;
    } else if (fixCount_ == 0 && t >= 121000000u) {
        k = 1;
    }
    // The caller's count is corrected in place, which keeps the minimum from dropping further.
    if (*cAl > 1) {
        *cAl = 1;
        Log(kZone,
            "<SKFNAV> Warning cNumAlMeas>1 in SetMinPrForFirstFix(SkfMgr), this should not "
            "happen - check CountNewValidMeas\n");
    }
    firstFixMin_ = (5 - *cAl) + k;
}

bool LxPeKF::ResetEpochSkf() {
    fdiRemoved_.Clear();
    prRemoved_.Clear();
    crossCorr_.Clear();
    m_cNbExtMeas = 0;
    // Only a filter restarted after fixes (a nonzero reference fix count)
    // widens again after 10 s without one: a filter that never had a fix
    // would otherwise lose every solution it is converging on.
    if (rareFixMode_ == 0 && fixCount_ == 0 && lmsNow_ - lastFixLms_ > 10000 && m_fnReset != 0) {
        ReinitPosSpdCov();
    }
    // ShouldReplaceByExtLoc and IsExtLocUsable split the valid external locations between them, so
    // this is true for any valid one and for a static epoch.
    return ShouldReplaceByExtLoc() || static_ != 0 || IsExtLocUsable();
}

uint32_t LxPeKF::GetTimeSinceFix() const {
    // Without a fix, or after BumpCovariance has zeroed the count, the epoch time itself is
    // returned in place of an age.
    return fixCount_ > 0 ? lmsNow_ - lastFixLms_ : lmsNow_;
}

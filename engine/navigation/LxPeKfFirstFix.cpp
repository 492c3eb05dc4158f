// The first-fix branch of the filter's epoch, taken while it has no state.

#include <cmath>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeFirstFix.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint32_t kCoarseTimeUs = 12000;
// The first-fix minimum replaces the all-in-view one only once more ranges
// than this were counted: with fewer the wait is for the ranges, not for
// the minimum.
constexpr int kRelaxMinPrCount = 4;
// The first fix's solver appends its altitude only when good to better than
// this.
constexpr double kSolverAltMaxSigmaM = 100.0;
// An altitude measurement worse than this is no help to a first fix.
constexpr double kAltMeasMaxSigmaM = 400.0;
// With this few pseudoranges and no almanac of its own the receiver does not
// call its first fix converged.
constexpr int kTightMinPrWithoutAlmanac = 5;
// A first fix good to better than this starts a converged filter.
constexpr float kConvergedFirstFixM = 50.0f;
// AAPTAE records the first fix only when it is good to this.
constexpr float kFirstFixReportMaxM = 400.0f;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// An all-in-view fix from a small set needs at least this many SVs; one
// more in coarse time, where the time-tag correction is one more unknown.
constexpr uint8_t kFirstFixMinSvs = 5;
constexpr uint8_t kFirstFixMinSvsCoarseTime = 6;
constexpr float kFirstFixStartUncM = 3000.0f;
// The farthest first fix takes a solution from its reference position.
constexpr double kRefPosGateM = 225.0;

// The reference's kind is where it came from: a stored position (0) and an
// assisted one (2) hold for as long as the receiver stays where it was; the
// filter's own (1) and any other only briefly.
uint32_t FirstFixRefPosKind(const LxPeKfAltAsst& reference) {
    return reference.source;
}

// First fix takes a small set's solution only within a couple of hundred
// metres of its reference and blends it toward the reference as though the
// reference were good to some tens of metres. An assisted position from the
// serving cell is good to kilometres: as a check it would hold back every
// right solution until its time-out, and then pull the one it took toward
// the cell. It stays the filter's start and the sky's viewpoint, but first
// fix does not check against it.
void KeepCoarseAssistedPositionOutOfFirstFix(uint32_t kind, const LxPeAsstPosMgr* asstPos,
                                             LxPeFirstFixRefPos* ref) {
    if (kind != LxPeAsstPosMgr::FROM_AGPS || asstPos == nullptr || ref == nullptr ||
        ref->valid == 0) {
        return;
    }
    LxPeAsstPosLla own;
    if (asstPos->GetPos(&own) != LxPeAsstPosMgr::FROM_AGPS) {
        return;
    }
    if (own.horizontalUncM > kRefPosGateM) {
        ref->valid = 0;
    }
}

// The altitude measurement of the first fix's least-squares solver, for one
// attempt: the altitude pseudo-measurement when it is good to 400 m. What
// the solver held before comes back afterwards unless the attempt replaced
// it (first fix sets a terrain altitude of its own when it finds one), so
// that the assisted altitude does not stay in the solver's later checks.
class FirstFixAltitude {
  public:
    FirstFixAltitude(LxPeZrhMeas* aid, const LxPeKfAltMeas& alt, uint32_t lms) : aid_(aid) {
        if (aid_ == nullptr || alt.present == 0 || !(alt.sigmaM <= kAltMeasMaxSigmaM)) {
            aid_ = nullptr;
            return;
        }
        saved_ = *aid_;
        aid_->Clear();
        aid_->kind = ZRH_MEAS_ALT;
        aid_->value = alt.altM;
        aid_->sigma = alt.sigmaM;
        aid_->lms = lms;
        aid_->knownMs = -1;
        aid_->ss = -130.0;
        aid_->used = aid_->used2 = 1;
        ours_ = *aid_;
    }
    FirstFixAltitude(const FirstFixAltitude&) = delete;
    FirstFixAltitude& operator=(const FirstFixAltitude&) = delete;
    ~FirstFixAltitude() {
        if (aid_ != nullptr && aid_->kind == ours_.kind && aid_->value == ours_.value &&
            aid_->sigma == ours_.sigma) {
            *aid_ = saved_;
        }
    }

  private:
    LxPeZrhMeas* aid_;
    LxPeZrhMeas saved_;
    LxPeZrhMeas ours_;
};

// The altitude assistance holds a position (its record is all zero until a
// reference position or the NV store gives one, and again after a clear).
bool HoldsAltAsst(const LxPeKfAltAsst& a) {
    return a.latDeg != 0.0 || a.lonDeg != 0.0 || a.altM != 0.0;
}

}  // namespace

void LxPeKF::RelaxMinPrForFirstFix(int* minPr) {
    const uint32_t t = GetTimeSinceFix();
    const uint32_t limitMs = fixCount_ != 0 ? 10000u : ignoreRomAlm_ != 0 ? 12000u : 13000u;
    if (firstFixMinLatched_ == 0 && t > limitMs &&
        (counts_.nPr > kRelaxMinPrCount || fixCount_ != 0)) {
        firstFixMinLatched_ = 1;
        Log(kZone, "<SKFNAV> First fix minimum %d -> %d (nPr %d, %lu ms)\n", *minPr, firstFixMin_,
            counts_.nPr, static_cast<unsigned long>(t));
    }
    if (firstFixMinLatched_ != 0) {
        *minPr = firstFixMin_;
    }
}

int LxPeKF::SetMsmtFirstFix(LxPePosSolution* fix) {
    if (links_.firstFix == nullptr) {
        return 0;
    }
    const LxPeKfInitPos& w = config_.workingInitPos;
    // The altitude pseudo-measurement: an assisted altitude is one more
    // range, and with it a first fix needs one SV fewer.
    if (HoldsAltAsst(config_.altAsst) || altMeas_.sigmaM > kAltMeasMaxSigmaM) {
        MakeAltAsstMeas(w.latDeg, w.lonDeg);
    }
    CountNewValidMeas(kfSvs_, true);
    uint8_t cAl = counts_.cAl;
    SetMinPrForFirstFix(&cAl);
    counts_.cAl = cAl;
    minPr_ = timeUncUs_ > kCoarseTimeUs ? kFirstFixMinSvsCoarseTime : kFirstFixMinSvs;
    int minPr = minPr_;
    RelaxMinPrForFirstFix(&minPr);
    // First fix has no check on a set without a spare range: an all-in-view
    // solution from as many ranges as unknowns (four SVs in fine time, five
    // in coarse time) takes any range error whole, and the receiver's later
    // fixes start from it. The relaxed minimum leaves one range to spare,
    // and the altitude the solver appends is one.
    const int unknowns = timeUncUs_ >= kCoarseTimeUs ? 5 : 4;
    const bool altRow = altMeas_.present != 0 && altMeas_.sigmaM < kSolverAltMaxSigmaM;
    const int spare = unknowns + 1 - (altRow ? 1 : 0);
    minPr = minPr > spare ? minPr : spare;

    const double prior[3] = {w.latDeg, w.lonDeg, w.altM};
    LxSet96 extEph = LxSet96::LxSet96Words(extEphSvs_[2], extEphSvs_[1], extEphSvs_[0]);
    LxPeGlnsBiasRecord glns;
    for (int i = 0; i < LxPeKfGlnsBiasState::kChannels; ++i) {
        glns.biasM[i] = glns_.dhw[i];
        glns.varianceM2[i] = glns_.phw[i];
    }

    LxPeFirstFixRequest r;
    r.priorLla = prior;
    r.extEphSvs = &extEph;
    r.timeShiftMs = dts_;
    r.biasBaseM = skf_.clockBiasM;
    r.nowMs = lmsNow_;
    r.cacheRefLms = lmsNow_;
    r.minSvs = static_cast<uint8_t>(minPr < 1 ? 1 : minPr);
    r.coarseTime = timeUncUs_ >= kCoarseTimeUs ? 1 : 0;
    r.refPosKind = FirstFixRefPosKind(config_.altAsst);
    KeepCoarseAssistedPositionOutOfFirstFix(r.refPosKind, links_.asstPos, links_.firstFixRefPos);
    r.terrainAidOff = dnIn_.terrainAidOff;
    r.glnsBias = &glns;
    r.isb = glns_.commonBias;
    r.maskAngleDeg = config_.params.maskAngleDeg;

    LxPeFirstFixResult result;
    {
        const FirstFixAltitude altitude(links_.firstFixAltAid, altMeas_, lmsNow_);
        if (!links_.firstFix->Compute(r, &result)) {
            return 0;
        }
    }
    using C = LxPeFirstFixCandidate;
    const C& c = result.fix;
    // The solver resolved the whole milliseconds of the ranges it used; a
    // fix whose ranges are not all whole only starts the filter, which then
    // tries again from it.
    const bool whole = links_.firstFix->RangesWhole(c.svs);
    LxPeKfInitPos& start = config_.workingInitPos;
    start.latDeg = c.latDeg;
    start.lonDeg = c.lonDeg;
    start.altM = c.heightM;
    // The filter starts loose around the fix: a first fix from a handful of
    // SVs is no measure of the filter's own accuracy, and a tight start
    // holds a still receiver at the first fix's error.
    start.horizontalUncM = kFirstFixStartUncM;
    start.lms = lmsNow_;
    start.mode = whole ? SKF_AUTO : SKF_EST;
    skf_.latDeg = c.latDeg;
    skf_.lonDeg = c.lonDeg;
    skf_.altM = c.heightM;
    skf_.clockBiasM = c.clockBiasM;
    InitSKF();
    // A single fix ends at this epoch; what the next start finds is this.
    LxPeKfInitPos stored = start;
    stored.horizontalUncM = std::fmax(stored.horizontalUncM, c.unc[C::kHorizontal]);
    StoreStartAsRefPos(stored);
    if (!whole) {
        Log(kZone, "<SKFNAV> First fix with ranges of unknown whole ms: filter started\n");
        return 0;
    }
    // The fix counts as the filter's first: the next epochs run the update
    // from it.
    intResolved_ = 1;
    ++fixCount_;
    skf_.rtLatDeg = c.latDeg;
    skf_.rtLonDeg = c.lonDeg;
    skf_.rtAltM = c.heightM;
    // A fix good to some tens of metres is a converged filter's start; a
    // looser one (a small set whose subsets disagree) is not, and the
    // filter has to converge from it on its own.
    if (c.unc[C::kHorizontal] < kConvergedFirstFixM &&
        !(ignoreRomAlm_ != 0 && counts_.nPr <= kTightMinPrWithoutAlmanac)) {
        SetTightConverge();
        lastFixLms_ = lmsNow_;
    }
    // The fix's SVs are what the filter starts from: the next epoch's count
    // is no rise from a handful that would bump the covariance again.
    prevMaxPr_ = static_cast<uint8_t>(c.svs.Count());
    // In coarse time the fix also solved the time-tag correction; the
    // filter's offset takes it over from the restored one.
    if (r.coarseTime != 0) {
        dts_ = static_cast<int32_t>(std::lround(c.timeCorrS * 1000.0f));
    }

    if (fix != nullptr) {
        fix->fixValid = 1;
        fix->solutionLms = lmsNow_;
        fix->latitudeDeg = c.latDeg;
        fix->longitudeDeg = c.lonDeg;
        fix->altitudeM = c.heightM;
        fix->hdop = c.hdop;
        fix->vdop = c.vdop;
        fix->estimatedAccuracyM = c.unc[C::kHorizontal];
        fix->altitudeAccuracyM = c.unc[C::kVertical];
        fix->usedSvs = c.svs;
        fix->svsUsed = c.svs.Count();
        fix->clockBiasS = c.clockBiasM / kLightM;
        fix->timeOffsetMs = dts_;
        fix->headingValid = result.velocityValid;
        fix->headingRad = result.headingRad;
        fix->headingVariance = result.headingNormalVar;
        fix->speedValid = result.velocityValid2;
        fix->speedMps = result.speedMps;
        fix->speedVariance = result.horizontalVelVarSum;
        // The first fix's report gives the height above sea level with its
        // geoid separation, as every later one does.
        CheckGeoBox(fix);
        if (fix->estimatedAccuracyM < kFirstFixReportMaxM) {
            AAPTAE(*fix, smDecision_, bTightConvergeFlag);
        }
    }
    return 1;
}

// The first-fix branch of the filter's epoch, taken while it has no state.

#include <cmath>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeFirstFix.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"

namespace {

constexpr uint32_t kCoarseTimeUs = 12000;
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

}  // namespace

int LxPeKF::SetMsmtFirstFix(LxPePosSolution* fix) {
    if (links_.firstFix == nullptr) {
        return 0;
    }
    const LxPeKfInitPos& w = config_.workingInitPos;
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
    r.minSvs = timeUncUs_ > kCoarseTimeUs ? kFirstFixMinSvsCoarseTime : kFirstFixMinSvs;
    r.coarseTime = timeUncUs_ >= kCoarseTimeUs ? 1 : 0;
    r.refPosKind = FirstFixRefPosKind(config_.altAsst);
    KeepCoarseAssistedPositionOutOfFirstFix(r.refPosKind, links_.asstPos, links_.firstFixRefPos);
    r.terrainAidOff = dnIn_.terrainAidOff;
    r.glnsBias = &glns;
    r.isb = glns_.commonBias;
    r.maskAngleDeg = config_.params.maskAngleDeg;

    LxPeFirstFixResult result;
    if (!links_.firstFix->Compute(r, &result)) {
        return 0;
    }
    using C = LxPeFirstFixCandidate;
    const C& c = result.fix;
    LxPeKfInitPos& start = config_.workingInitPos;
    start.latDeg = c.latDeg;
    start.lonDeg = c.lonDeg;
    start.altM = c.heightM;
    // The filter starts loose around the fix: a first fix from a handful of
    // SVs is no measure of the filter's own accuracy, and a tight start
    // holds a still receiver at the first fix's error.
    start.horizontalUncM = kFirstFixStartUncM;
    start.lms = lmsNow_;
    start.mode = SKF_AUTO;
    skf_.latDeg = c.latDeg;
    skf_.lonDeg = c.lonDeg;
    skf_.altM = c.heightM;
    skf_.clockBiasM = c.clockBiasM;
    InitSKF();
    // A single fix ends at this epoch; what the next start finds is this.
    LxPeKfInitPos stored = start;
    stored.horizontalUncM = std::fmax(stored.horizontalUncM, c.unc[C::kHorizontal]);
    StoreStartAsRefPos(stored);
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
    }
    return 1;
}

/*
 * Turns one epoch's pseudoranges into a first position, clock bias and velocity, and tries to
 * leave out one or two SVs whose ranges disagree with the rest. Compute filters the SVs by range
 * sigma and elevation, then either accepts a solution close to a reference position or solves many
 * subsets and judges how far their positions scatter. The candidate buffer and the sky view live
 * on Compute's stack, and the helpers reach them through buffer_ and sky_, so those helpers work
 * only while Compute runs. They also share prior_, count_ and request_, which makes the order of
 * the steps matter.
 */
#include "engine/navigation/LxPeFirstFix.h"

#include <cmath>
#include <initializer_list>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxGeoBoxTable.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr const char* kTag = "<NAV2012>";
constexpr const char* kModule = "lxposeng/poscomp/lxpe_firstfix";
constexpr double kLightMps = 299792458.0;
// Compared with the range sigma in metres; 600 m corresponds to a prSigmaS of about 2
// microseconds.
constexpr double kMaxSvRangeUncM = 600.0;
// Used twice: Compute takes a spread up to this as agreement among the subsets, and IsolateFaults
// gives up looking for a bad SV when even the widest exclusion group stays below it.
constexpr double kNoIsolationSpreadM = 400.0;
constexpr float kHdopLimit = 15.0f;
// The settings' elevation mask keeps the ranges with the largest atmosphere
// error and the worst multipath out of the first position while the SVs
// above it can make one. A sky with too few SVs above it would otherwise
// wait for more of them to rise or to send their ephemerides, a minute and
// more; it then fixes from the SVs down to this elevation, below which the
// measurement model itself gives a range 50 m of sigma and where the
// troposphere's mapping alone grows by metres per degree.
constexpr double kLowSkyMaskDeg = 5.0;
// The least-squares solver appends its stored altitude only when it is good
// to better than this.
constexpr double kSolverAltMaxSigmaM = 100.0;

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

double Distance2d(double lat1, double lon1, double lat2, double lon2) {
    return lxpe_LlaDistance2d(LxPeLla{lat1, lon1, 0.0}, LxPeLla{lat2, lon2, 0.0});
}

bool Shares(const LxSet& a, const LxSet& b) {
    LxSet96 both = LxSet96::And(a, b);
    return !both.IsEmpty();
}

}  // namespace

// altAid goes to lsq_ as well as to altAid_, so an altitude that Compute writes through altAid_ is
// in the solver's hands at its next call.
LxPeFirstFix::LxPeFirstFix(LxPeNavMsmtView* msmt, const LxPeEpochSvsView* epochSvs,
                           LxPeZrhCalc* zrh, LxPeSatPosMgr* satPos, LxPeAsstMgr* hub,
                           LxGeoAltTable* terrain, LxPeFirstFixRefPos* refPos, LxPeZrhMeas* altAid)
    : msmt_(msmt),
      epochSvs_(epochSvs),
      zrh_(zrh),
      satPos_(satPos),
      hub_(hub),
      terrain_(terrain),
      refPos_(refPos),
      altAid_(altAid),
      lsq_(msmt, hub, zrh, altAid) {}

void LxPeFirstFix::LogSet(const char* label, const LxSet& set) const {
    if (!LxUtils::IsLogEnabled(kZone)) {
        return;
    }
    Log("%s %s", kTag, label);
    set.Print(kZone);
    Log("\n");
}

// A reference position serves for a limited time after firstCallMs_ and not while the request
// works from an almanac. It reads request_, so Compute has to store the request first.
bool LxPeFirstFix::IsRefPosUsable() {
    if (refPos_ == nullptr || refPos_->valid == 0) {
        return false;
    }
    const uint32_t kind = request_.refPosKind;
    // Kinds 0 and 2 last 95 s, the others 25 s; for those 25000 ms still passes and 25001 ms does
    // not.
    const uint32_t limitMs = (kind == 0 || kind == 2) ? 95000 : 25000;
    const uint32_t elapsed = request_.nowMs - firstCallMs_;
    if (elapsed > limitMs) {
        Log("%s PA timeout %ld\n", kTag, static_cast<long>(firstCallMs_));
        return false;
    }
    if (request_.almanac != 0) {
        Log("%s PA !rom alm\n", kTag);
        return false;
    }
    return true;
}

// Iterates over a copy because SVs are removed from svs on the way.
void LxPeFirstFix::RejectUncertainSvs(LxSet& svs) const {
    LxSet96 all = LxSet96::LxSet96Copy(svs);
    LxSetIter it(all);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        const LxMeSigMeas* cur = msmt_ != nullptr ? msmt_->GetCurrMeas(sv) : nullptr;
        // An SV without a current measurement gets a sigma no limit admits, and the negated test
        // below drops NaN too. A prSigmaS of 1e-6 gives 300 m and stays; 3e-6 gives 899 m and
        // goes.
        const double m = cur != nullptr ? cur->prSigmaS * kLightMps : 1e30;
        if (!(m < kMaxSvRangeUncM)) {
            Log("%s Rejecting SV %02d, %.0f\n", kTag, static_cast<int>(sv), m);
            svs.Remove(sv);
        }
    }
}

// Returns false with out untouched when the SV has no current measurement or no range record. The
// value is the part of the range below one millisecond; the whole milliseconds travel beside it in
// intMs and knownMs.
bool LxPeFirstFix::BuildRangeMsmt(uint16_t svId, LxPeZrhMeas* out) const {
    const LxMeSigMeas* cur = msmt_ != nullptr ? msmt_->GetCurrMeas(svId) : nullptr;
    LxPeNavSvRange rec;
    if (cur == nullptr || !msmt_->GetSvRange(svId, &rec)) {
        return false;
    }
    out->Clear();
    out->value = rec.subMsRangeM;
    out->sigma = cur->prSigmaS * kLightMps;
    out->kind = ZRH_MEAS_PR;
    out->lms = msmt_->GetMsmtLms();
    out->intMs = rec.intMs;
    out->knownMs = rec.knownMs;
    out->used = out->used2 = 1;
    out->ss = cur->signalStrengthDbm;
    out->svId = static_cast<int16_t>(svId);
    return true;
}

// An intMs of -1 marks a range whose whole milliseconds are not known, and one such SV makes the
// answer false. An empty set gives true.
bool LxPeFirstFix::RangesWhole(const LxSet& svs) const {
    if (msmt_ == nullptr) {
        return false;
    }
    LxSet96 all = LxSet96::LxSet96Copy(svs);
    LxSetIter it(all);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        LxPeNavSvRange rec;
        if (!msmt_->GetSvRange(sv, &rec) || rec.intMs == -1) {
            return false;
        }
    }
    return true;
}

// Finds the SV's azimuth and elevation as seen from prior_, runs its range through the model if
// the milliseconds or the clock bias are still open, and records the SV in the sky view. A false
// return makes BuildSkyView drop the SV. It can change request_.biasBaseM, so the SVs checked
// earlier affect those checked later.
bool LxPeFirstFix::CheckSv(uint16_t svId) {
    if (zrh_ == nullptr || satPos_ == nullptr || msmt_ == nullptr) {
        return false;
    }
    // The set holds 32 members per word, so the number is checked against its size before
    // membership is asked.
    const bool ext = request_.extEphSvs != nullptr && svId < 32 * request_.extEphSvs->WordCount() &&
                     request_.extEphSvs->IsNotMember(svId) == 0;
    LxPeZrhState at;
    at.lla[0] = prior_[0];
    at.lla[1] = prior_[1];
    at.lla[2] = prior_[2];
    LxPeEcef e;
    lxpe_LlaToEcef(&e, LxPeLla{prior_[0], prior_[1], prior_[2]});
    at.ecef[0] = e.x;
    at.ecef[1] = e.y;
    at.ecef[2] = e.z;
    at.bc = request_.biasBaseM;
    at.dts = request_.timeShiftMs * 0.001;
    const uint32_t lms = msmt_->GetMsmtLms();
    LxPeSatState sat;
    if (zrh_->GetSatPos(svId, lms, request_.cacheRefLms, 0, at, &sat, ext ? 1 : 0, 0) != 0) {
        Log("<SKFNAV> AzEl GetSatPos failed\n");
        return false;
    }
    double az = 0.0;
    double el = 0.0;
    satPos_->GetRangeAzEl(sat, at.ecef, at.lla, nullptr, nullptr, &az, &el, nullptr);

    LxPeNavSvRange rec;
    const bool haveRec = msmt_->GetSvRange(svId, &rec);
    // A bias of less than 1 m in magnitude counts as not set. The test is made anew for each SV,
    // so once one SV has supplied a larger bias the next ones use it.
    const bool biasKnown = std::fabs(request_.biasBaseM) >= 1.0;
    if (!(haveRec && rec.intMs != -1 && biasKnown)) {
        Log("<SKFNAV> Int for SvId %d\n", static_cast<int>(svId));
        LxPeZrhMeas m;
        if (!BuildRangeMsmt(svId, &m)) {
            Log("<SKFNAV> Int fail 1 SvId %d\n", static_cast<int>(svId));
            return false;
        }
        // The state is an offset from in.position, so all zeros evaluates the model at prior_
        // itself.
        double state[8] = {};
        const double bias = request_.biasBaseM;
        const int32_t shift = request_.timeShiftMs;
        LxPeZrhInput in;
        in.state = state;
        in.position = prior_;
        in.biasBase = &bias;
        in.timeMs = &shift;
        in.callingFunction = CALLING_FROMKF;
        in.cacheRefLms = request_.cacheRefLms;
        in.glnsBias = request_.glnsBias;
        in.isb = request_.isb;
        in.extEphSvs = request_.extEphSvs;
        LxPeZrhOutput out;
        const uint32_t status = zrh_->computeZRHSingle(in, out, &m, 1);
        if (status != 0) {
            Log("<SKFNAV> Int fail 2 err from ComputeZRH(SvId:%d stat:%d)\n",
                static_cast<int>(svId), static_cast<int>(status));
            return false;
        }
        if (!biasKnown) {
            // Measured minus predicted range at the prior becomes the clock bias: 1500 m measured
            // against 1200 m predicted sets 300 m.
            request_.biasBaseM = out.z.values[0] - out.predicted.values[0];
            Log("<SKFNAV> Int: set bc %.3f\n", request_.biasBaseM);
        }
    }
    // A slot with svOf 0 is free. When none is left the SV is refused, although its position was
    // found, so that no SV stays in the set without a sky entry.
    for (int slot = 0; slot < kSkySlots; ++slot) {
        if (sky_->svOf[slot] == 0) {
            sky_->svOf[slot] = static_cast<uint8_t>(svId);
            sky_->azimuthDeg[slot] = static_cast<float>(az);
            sky_->elevationDeg[slot] = static_cast<float>(el);
            if (svId < kSkyIds) {
                sky_->slotOf[svId] = static_cast<uint8_t>(slot);
            }
            return true;
        }
    }
    return false;
}

// Has to run before anything that asks ElevationOf, since it fills the slots that method reads.
// SVs that CheckSv refuses leave the set here.
void LxPeFirstFix::BuildSkyView(LxSet& svs) {
    LxSet96 all = LxSet96::LxSet96Copy(svs);
    LxSetIter it(all);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        if (!CheckSv(sv)) {
            Log("%s Removing %02d\n", kTag, static_cast<int>(sv));
            svs.Remove(sv);
        }
    }
    if (LxUtils::IsLogEnabled(kZone)) {
        Log("%s Report: ", kTag);
        for (int slot = 0; slot < kSkySlots; ++slot) {
            if (sky_->svOf[slot] != 0) {
                Log("%02d@%3d,%2d ", static_cast<int>(sky_->svOf[slot]),
                    static_cast<int>(sky_->azimuthDeg[slot]),
                    static_cast<int>(sky_->elevationDeg[slot]));
            }
        }
        Log("\n");
    }
}

// With coarse time and an altitude in use at 30 m sigma this is 5 - 1 = 4; a minSvs of 5 would
// raise it to 5 again.
int LxPeFirstFix::SmallestFixSet() const {
    // The solver needs one range more than its unknowns, counting the
    // altitude it appends as one.
    int ranges = request_.coarseTime != 0 ? 5 : 4;
    if (altAid_ != nullptr && altAid_->used != 0 && altAid_->sigma < kSolverAltMaxSigmaM) {
        --ranges;
    }
    return ranges > request_.minSvs ? ranges : request_.minSvs;
}

// Returns the configured mask if enough SVs reach it, otherwise the lower one. With a mask of 10
// degrees, a need of four and SVs at 40, 25, 12, 7 and 4 degrees, three reach the mask, so 5
// degrees applies and the SV at 7 joins them. A mask already at or below 5 degrees is never
// changed.
double LxPeFirstFix::FirstFixMaskDeg(const LxSet& svs) const {
    const double mask = request_.maskAngleDeg;
    if (!(mask > kLowSkyMaskDeg)) {
        return mask;
    }
    LxSet96 all = LxSet96::LxSet96Copy(svs);
    LxSetIter it(all);
    int above = 0;
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        if (!(ElevationOf(sv) < mask)) {
            ++above;
        }
    }
    if (above >= SmallestFixSet()) {
        return mask;
    }
    Log("%s Low sky: %d above %.0f, mask %.0f\n", kTag, above, mask, kLowSkyMaskDeg);
    return kLowSkyMaskDeg;
}

void LxPeFirstFix::RemoveBelowMask(LxSet& svs) const {
    // A mask of -90 degrees or lower, or NaN, switches the masking off.
    if (!(request_.maskAngleDeg > -90.0)) {
        return;
    }
    // Taken once, before the loop: the choice depends on how many SVs the set holds, and the loop
    // shrinks it.
    const double mask = FirstFixMaskDeg(svs);
    LxSet96 all = LxSet96::LxSet96Copy(svs);
    LxSetIter it(all);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        const float el = ElevationOf(sv);
        if (el < mask) {
            Log("%s Below mask %02d, %.1f\n", kTag, static_cast<int>(sv), static_cast<double>(el));
            svs.Remove(sv);
        }
    }
}

// An SV without a sky entry is reported by the assertion and gets -90 degrees, which puts it below
// any mask that RemoveBelowMask applies and last in SelectHighest.
float LxPeFirstFix::ElevationOf(uint16_t svId) const {
    if (svId >= kSkyIds || sky_->slotOf[svId] == kNoSlot) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 560);
        return -90.0f;
    }
    return sky_->elevationDeg[sky_->slotOf[svId]];
}

// Adds the count highest SVs of from to into by repeated search, leaving from unchanged. The
// caller must ask for fewer than from holds; otherwise the assertion fires and the whole set is
// merged. On equal elevation the SV met first wins.
void LxPeFirstFix::SelectHighest(const LxSet& from, int count, LxSet& into) const {
    if (count >= from.Count()) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 600);
        into.Merge(from);
        return;
    }
    LxSet96 left = LxSet96::LxSet96Copy(from);
    for (int k = 0; k < count; ++k) {
        int best = -1;
        float bestEl = 0.0f;
        LxSetIter it(left);
        for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
            const float el = ElevationOf(sv);
            if (best < 0 || el > bestEl) {
                best = sv;
                bestEl = el;
            }
        }
        if (best < 0) {
            return;
        }
        into.Add(static_cast<uint32_t>(best));
        left.Remove(static_cast<uint32_t>(best));
    }
}

// Fills selected with up to nine SVs, the low multipath class first, then the unmeasured, then the
// high one. With 4 low, 3 unmeasured and 5 high, the first two classes go in whole and the two
// highest SVs of the last fill the remaining places. An SV without a measurement, or with a state
// outside 0 to 3, is left out.
void LxPeFirstFix::SelectByMultipath(const LxSet& svs, LxSet& selected) const {
    LxSet96 notMeasured;
    LxSet96 low;
    LxSet96 high;
    LxSetIter it(svs);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        const LxMeSigMeas* cur = msmt_ != nullptr ? msmt_->GetCurrMeas(sv) : nullptr;
        const int32_t mp = cur != nullptr ? cur->trackingState : -1;
        if (mp == 0) {
            notMeasured.Add(sv);
        } else if (mp == 1) {
            low.Add(sv);
        } else if (mp == 2 || mp == 3) {
            high.Add(sv);
        }
    }
    LogSet("MP_NM ", notMeasured);
    LogSet("MP_LOW ", low);
    LogSet("MP_HIGH ", high);
    selected.Clear();
    for (const LxSet* cls :
         {static_cast<const LxSet*>(&low), static_cast<const LxSet*>(&notMeasured),
          static_cast<const LxSet*>(&high)}) {
        // Nine is also the largest count IsolationThreshold has a column for, so a larger limit
        // here would need a larger table and more candidate space there.
        const int room = 9 - selected.Count();
        if (room <= 0) {
            break;
        }
        if (cls->Count() <= room) {
            selected.Merge(*cls);
        } else {
            SelectHighest(*cls, room, selected);
        }
    }
    LogSet("Select ", selected);
}

// Solves one set of SVs from prior_ and appends the result to buffer_ if it is valid. With
// hdopLimit an HDOP of 15 or more, or NaN, is refused as well. The caller relies on count_ to know
// where the candidate went.
bool LxPeFirstFix::SolveCandidate(const LxSet& svs, uint8_t iterations, bool hdopLimit,
                                  bool allInView) {
    LxPeLsqRequest r;
    r.svs = &svs;
    r.extEphSvs = request_.extEphSvs;
    r.priorPosition = prior_;
    r.biasBase = request_.biasBaseM;
    r.timeShiftMs = request_.timeShiftMs;
    r.passThrough = request_.nowMs;
    r.cacheRefLms = request_.cacheRefLms;
    r.iterations = iterations;
    r.altAided = 0;
    r.estimateDts = request_.coarseTime;
    r.altMode2D = request_.altMode2D;
    r.altOnlyFew = request_.altOnlyFew;
    r.wantResiduals = 0;
    r.altAllowed = 1;
    r.glnsBias = request_.glnsBias;
    r.isb = request_.isb;
    LxPeLsqResult out;
    if (lsq_.LsPos(r, &out) == 0) {
        return false;
    }
    // Stored before the validity and HDOP checks, so the caller can see the all-in-view solution
    // even when it does not become a candidate or Compute returns false.
    if (allInView && result_ != nullptr) {
        LxPeFirstFixResult::AllInView& a = result_->allInView;
        a.svs = LxSet96::LxSet96Copy(svs);
        a.latDeg = out.latDeg;
        a.lonDeg = out.lonDeg;
        a.heightM = out.heightM;
        a.clockBiasM = out.clockBiasM;
        a.timeCorrS = out.timeShiftS;
        double largest = 0.0;
        for (double v : out.residuals) {
            // The sign is dropped so that a large negative residual counts, and fmax passes over a
            // NaN.
            largest = std::fmax(largest, std::fabs(v));
        }
        a.maxResidualM = largest;
        a.converged = out.converged;
        a.valid = 1;
    }
    if (out.valid == 0 || (hdopLimit && !(out.dops.hdop < kHdopLimit))) {
        return false;
    }
    if (count_ >= kCandidates) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 700);
        return false;
    }
    LxPeFirstFixCandidate& c = buffer_[count_++];
    c.latDeg = out.latDeg;
    c.lonDeg = out.lonDeg;
    c.heightM = out.heightM;
    c.svs = LxSet96::LxSet96Copy(svs);
    c.hdop = out.dops.hdop;
    c.vdop = out.dops.vdop;
    c.timeCorrS = static_cast<float>(out.timeShiftS);
    c.clockBiasM = static_cast<float>(out.clockBiasM);
    // Scales the unitless DOPs into uncertainties: an HDOP of 1.2 with r = 10 gives 12 m.
    const double r0 = out.r;
    c.unc[LxPeFirstFixCandidate::kHorizontal] = static_cast<float>(out.dops.hdop * r0);
    c.unc[LxPeFirstFixCandidate::kVertical] = static_cast<float>(out.dops.vdop * r0);
    c.unc[LxPeFirstFixCandidate::kNorth] = static_cast<float>(out.dops.ndop * r0);
    c.unc[LxPeFirstFixCandidate::kEast] = static_cast<float>(out.dops.edop * r0);
    c.unc[LxPeFirstFixCandidate::kClockBias] = static_cast<float>(out.dops.tdop * r0);
    c.unc[LxPeFirstFixCandidate::kTimeCorr] = static_cast<float>(out.dops.tsdop * r0);
    return true;
}

// Solves the whole set, then the sets with one, two and three SVs left out. If the whole set
// fails, nothing else is tried and 0 comes back; otherwise buffer_[0] is the all-in-view solution,
// on which Compute depends. A subset that fails is simply absent from the buffer.
int LxPeFirstFix::GenerateCandidates(const LxSet& svs, bool hdopLimitOnAllInView) {
    count_ = 0;
    // An earlier run in the same epoch may have moved prior_ to its own solution, so a new run
    // starts from the request's prior again.
    for (int i = 0; i < 3; ++i) {
        prior_[i] = request_.priorLla[i];
    }
    if (!SolveCandidate(svs, 3, hdopLimitOnAllInView, true)) {
        LogSet("AIV Fail: ", svs);
        return 0;
    }
    allInViewCand_ = buffer_[0];
    allInViewCount_ = svs.Count();
    // The subsets start from the all-in-view position, which is why they are given one iteration
    // where the whole set had three.
    prior_[0] = buffer_[0].latDeg;
    prior_[1] = buffer_[0].lonDeg;
    prior_[2] = buffer_[0].heightM;
    // Taking sa < sb < sc visits each combination once. Nine SVs give 9 + 36 + 84 = 129 subsets,
    // 130 candidates at most with the full set.
    const LxSet96 all = LxSet96::LxSet96Copy(svs);
    LxSetIter a(all);
    for (uint16_t sa = a.First(); !a.IsEnd(); sa = a.Next()) {
        LxSet96 one = all;
        one.Remove(sa);
        SolveCandidate(one, 1, true, false);
        LxSetIter b(all);
        for (uint16_t sb = b.First(); !b.IsEnd(); sb = b.Next()) {
            if (sb <= sa) {
                continue;
            }
            LxSet96 two = one;
            two.Remove(sb);
            SolveCandidate(two, 1, true, false);
            LxSetIter c(all);
            for (uint16_t sc = c.First(); !c.IsEnd(); sc = c.Next()) {
                if (sc <= sb) {
                    continue;
                }
                LxSet96 three = two;
                three.Remove(sc);
                SolveCandidate(three, 1, true, false);
            }
        }
    }
    return count_;
}

// Measures the diagonal of the latitude and longitude box around the candidates. A leftOut of 0
// takes them all; 1 takes those with one SV fewer than the all-in-view set.
double LxPeFirstFix::CandidateSpread(int leftOut) const {
    int n = 0;
    double minLat = 0.0, maxLat = 0.0, minLon = 0.0, maxLon = 0.0;
    for (int i = 0; i < count_; ++i) {
        const LxPeFirstFixCandidate& c = buffer_[i];
        if (leftOut != 0 && c.svs.Count() + leftOut != allInViewCount_) {
            continue;
        }
        if (n++ == 0) {
            minLat = maxLat = c.latDeg;
            minLon = maxLon = c.lonDeg;
            continue;
        }
        minLat = std::fmin(minLat, c.latDeg);
        maxLat = std::fmax(maxLat, c.latDeg);
        minLon = std::fmin(minLon, c.lonDeg);
        maxLon = std::fmax(maxLon, c.lonDeg);
    }
    if (n < 2) {
        // With fewer than two positions there is nothing to compare, so the answer is wide rather
        // than zero: it fails the 400 m test, and half of it gives an uncertainty of 2000 m.
        return 4000.0;
    }
    return Distance2d(minLat, minLon, maxLat, maxLon);
}

// Summarises the candidates that use none of the excluded SVs. If the excluded SV is the faulty
// one, these positions lie close together; if it is a good one, the faulty SV is still in most of
// them and they scatter.
LxPeFirstFix::Stats LxPeFirstFix::ExclusionStats(const LxSet& excluded) const {
    Stats s;
    double minLat = 0.0, maxLat = 0.0, minLon = 0.0, maxLon = 0.0, minH = 0.0, maxH = 0.0;
    double hdopSum = 0.0;
    double heightSum = 0.0;
    for (int i = 0; i < count_; ++i) {
        const LxPeFirstFixCandidate& c = buffer_[i];
        if (Shares(c.svs, excluded)) {
            continue;
        }
        if (s.count++ == 0) {
            minLat = maxLat = c.latDeg;
            minLon = maxLon = c.lonDeg;
            minH = maxH = c.heightM;
        } else {
            minLat = std::fmin(minLat, c.latDeg);
            maxLat = std::fmax(maxLat, c.latDeg);
            minLon = std::fmin(minLon, c.lonDeg);
            maxLon = std::fmax(maxLon, c.lonDeg);
            minH = std::fmin(minH, c.heightM);
            maxH = std::fmax(maxH, c.heightM);
        }
        hdopSum += c.hdop;
        heightSum += c.heightM;
    }
    if (s.count > 0) {
        s.meanHdop = hdopSum / s.count;
        s.meanHeightM = heightSum / s.count;
        s.heightSpanM = maxH - minH;
    }
    // One position has no spread, so spreadM keeps its default; the count tells the caller how
    // much the figures rest on.
    if (s.count >= 2) {
        s.spreadM = Distance2d(minLat, minLon, maxLat, maxLon);
    }
    return s;
}

LxPeFirstFixCandidate LxPeFirstFix::WeightedMeanPosition(const LxSet& excluded) const {
    using C = LxPeFirstFixCandidate;
    double sums[5] = {};
    double weights[5] = {};
    for (int i = 0; i < count_; ++i) {
        const C& c = buffer_[i];
        if (!excluded.IsEmpty() && Shares(c.svs, excluded)) {
            continue;
        }
        const double values[5] = {c.latDeg, c.lonDeg, c.heightM, c.clockBiasM, c.timeCorrS};
        const float uncs[5] = {c.unc[C::kNorth], c.unc[C::kEast], c.unc[C::kVertical],
                               c.unc[C::kClockBias], c.unc[C::kTimeCorr]};
        for (int k = 0; k < 5; ++k) {
            // A component without a positive uncertainty is skipped, which avoids a division by
            // zero; if no candidate has one, the mean is 0.0.
            if (uncs[k] > 0.0f) {
                sums[k] += values[k] / uncs[k];
                weights[k] += 1.0 / uncs[k];
            }
        }
    }
    C out;
    double mean[5] = {};
    for (int k = 0; k < 5; ++k) {
        mean[k] = weights[k] > 0.0 ? sums[k] / weights[k] : 0.0;
    }
    out.latDeg = mean[0];
    out.lonDeg = mean[1];
    out.heightM = mean[2];
    out.clockBiasM = static_cast<float>(mean[3]);
    out.timeCorrS = static_cast<float>(mean[4]);
    return out;
}

// Gives the count of solved subsets an exclusion must exceed to be judged, or -1 when isolation is
// not possible.
int LxPeFirstFix::IsolationThreshold(int svCount, int excluded) {
    // These are the numbers of subsets that can exist without the excluded SVs, for 7, 8 and 9
    // SVs. With nine and one excluded, the other eight give 1 + 8 + 28 = 37; with two excluded,
    // the other seven give 1 + 7 = 8. Changing how many SVs GenerateCandidates leaves out would
    // change them.
    static constexpr int kTable[2][3] = {{22, 29, 37}, {6, 7, 8}};
    if (excluded < 1 || excluded > 2 || svCount > 9) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 820);
        return -1;
    }
    // Fewer SVs than the table knows leave too few subsets to tell a faulty
    // one apart: no isolation.
    if (svCount < 7) {
        return -1;
    }
    // Two thirds in integer arithmetic: 37 gives 24, so at least 25 solutions are needed, and 8
    // gives 5.
    return 2 * kTable[excluded - 1][svCount - 7] / 3;
}

// Looks for the candidate solved from exactly this set and raises its horizontal uncertainty in
// buffer_ to half the spread, 60 m for 120 m, never lowering it. Returns -1 if that set had no
// accepted solution.
int LxPeFirstFix::FindCandidate(const LxSet& svs, double smallestSpreadM) {
    for (int i = 0; i < count_; ++i) {
        LxPeFirstFixCandidate& c = buffer_[i];
        if (c.svs.Equals(svs)) {
            float& h = c.unc[LxPeFirstFixCandidate::kHorizontal];
            h = std::fmax(h, static_cast<float>(smallestSpreadM / 2.0));
            return i;
        }
    }
    return -1;
}

// Returns the index in buffer_ of the candidate to trust, or -1. It first looks for a single SV
// whose exclusion narrows the spread clearly, then accepts the full set if no exclusion group is
// wide, and last tries pairs. GenerateCandidates must have run on the same selected set.
int LxPeFirstFix::IsolateFaults(const LxSet& selected, const LxPeFirstFixRefPos* ref,
                                bool pairsAllowed) {
    // Limits for the mean height of an isolated group. Terrain data, where available, narrows them
    // from 2000 m either side of zero to 200 m either side of the ground.
    double low = -2000.0;
    double high = 2000.0;
    if (terrain_ != nullptr) {
        LxGeoAltAid aid;
        if (terrain_->GetTerrainAltitude(&aid, request_.priorLla, request_.terrainAidOff,
                                         request_.nowMs)) {
            low = aid.altitudeM - 200.0;
            high = aid.altitudeM + 200.0;
        }
    }
    const int n = selected.Count();
    const int t1 = IsolationThreshold(n, 1);
    const int t2 = IsolationThreshold(n, 2);
    if (t1 < 0 || t2 < 0) {
        return -1;
    }
    struct Best {
        double spread = 0.0;
        int count = 0;
        double height = 0.0;
        LxSet96 svs;
        bool set = false;
    };
    // Keeps the two narrowest groups seen. A new best pushes the old one into second place:
    // spreads of 90, 300 and 50 leave 50 and 90.
    auto consider = [](Best& first, Best& second, double spread, int count, double height,
                       const LxSet& svs) {
        if (!first.set || spread < first.spread) {
            second = first;
            first = Best{spread, count, height, LxSet96::LxSet96Copy(svs), true};
        } else if (!second.set || spread < second.spread) {
            second = Best{spread, count, height, LxSet96::LxSet96Copy(svs), true};
        }
    };
    auto inside = [low, high](double h) { return h > low && h < high; };

    Best first;
    Best second;
    double largest = 0.0;
    bool haveLargest = false;
    const LxSet96 all = LxSet96::LxSet96Copy(selected);
    LxSetIter it(all);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        LxSet96 one;
        one.Add(sv);
        const Stats s = ExclusionStats(one);
        Log("%s %02d (%d) %.1f %.1f %.1f +- %.1f\n", kTag, static_cast<int>(sv), s.count, s.spreadM,
            s.meanHdop, s.meanHeightM, s.count > 0 ? s.heightSpanM : 0.0);
        if (s.count > t1) {
            consider(first, second, s.spreadM, s.count, s.meanHeightM, one);
            if (!haveLargest || s.spreadM > largest) {
                largest = s.spreadM;
                haveLargest = true;
            }
        }
    }
    // The best exclusion must be more than twice as narrow as the runner-up: 80 m against 170 m
    // isolates the SV, against 150 m it does not. Two similar spreads would not show which SV is
    // at fault.
    if (first.set && second.set && second.spread > 2.0 * first.spread && inside(first.height)) {
        LogSet("Isolate width SVs ", first.svs);
        LxSet96 rest = all;
        rest.Remove(static_cast<uint32_t>(first.svs.First()));
        return FindCandidate(rest, first.spread);
    }
    // No SV stands out and even the widest group is under 400 m, so the full set is used with at
    // least half that width as its uncertainty.
    if (haveLargest && largest < kNoIsolationSpreadM) {
        Log("%s No isolation", kTag);
        const int i = FindCandidate(all, 0.0);
        if (i >= 0) {
            float& h = buffer_[i].unc[LxPeFirstFixCandidate::kHorizontal];
            h = std::fmax(h, static_cast<float>(largest / 2.0));
            if (ref != nullptr) {
                const double d =
                    Distance2d(buffer_[i].latDeg, buffer_[i].lonDeg, ref->latDeg, ref->lonDeg);
                Log(" %.0f %.0f", d, static_cast<double>(h));
                // Closeness to the reference position caps the uncertainty: 150 m becomes 50 m
                // when the two lie 100 m apart.
                h = std::fmin(h, static_cast<float>(d / 2.0));
            }
        }
        Log("\n");
        return i;
    }
    if (!pairsAllowed) {
        return -1;
    }
    // Both places start with a 10000 m placeholder, so unlike the search above a lone qualifying
    // pair can win, provided its spread is under 5000 m. The count of 0 marks that no pair was
    // found.
    first = Best{10000.0, 0, 0.0, LxSet96(), true};
    second = Best{10000.0, 0, 0.0, LxSet96(), true};
    LxSetIter a(all);
    for (uint16_t sa = a.First(); !a.IsEnd(); sa = a.Next()) {
        LxSetIter b(all);
        for (uint16_t sb = b.First(); !b.IsEnd(); sb = b.Next()) {
            if (sb <= sa) {
                continue;
            }
            LxSet96 pair;
            pair.Add(sa);
            pair.Add(sb);
            const Stats s = ExclusionStats(pair);
            Log("%s %02d %02d (%d) %.1f %.1f +- %.1f\n", kTag, static_cast<int>(sa),
                static_cast<int>(sb), s.count, s.spreadM, s.meanHeightM,
                s.count > 0 ? s.heightSpanM : 0.0);
            if (s.count > t2) {
                consider(first, second, s.spreadM, s.count, s.meanHeightM, pair);
            }
        }
    }
    if (first.count > 0 && second.spread > 2.0 * first.spread && inside(first.height)) {
        LogSet("Isolate width SVs ", first.svs);
        LxSet96 rest = all;
        LxSetIter p(first.svs);
        for (uint16_t sv = p.First(); !p.IsEnd(); sv = p.Next()) {
            rest.Remove(sv);
        }
        return FindCandidate(rest, first.spread);
    }
    return -1;
}

// Moves the candidate towards the reference position, weighting each by the inverse of its
// uncertainty. For a distance of 100 m, a radius of 25 m and an uncertainty of 30 m, the latter is
// first raised to 50 m; the weights are then 0.04 and 0.02, and the result lies about two thirds
// of the way to the reference.
void LxPeFirstFix::BlendWithRefPos(LxPeFirstFixCandidate& c, double distanceM,
                                   double radiusM) const {
    using C = LxPeFirstFixCandidate;
    const float half = static_cast<float>(distanceM / 2.0);
    for (int k : {C::kHorizontal, C::kNorth, C::kEast}) {
        c.unc[k] = std::fmax(c.unc[k], half);
    }
    const double un = c.unc[C::kNorth] > 0.0f ? c.unc[C::kNorth] : 1.0;
    const double ue = c.unc[C::kEast] > 0.0f ? c.unc[C::kEast] : 1.0;
    c.latDeg = (refPos_->latDeg / radiusM + c.latDeg / un) / (1.0 / radiusM + 1.0 / un);
    c.lonDeg = (refPos_->lonDeg / radiusM + c.lonDeg / ue) / (1.0 / radiusM + 1.0 / ue);
    // The distance left after the move becomes the horizontal uncertainty, about 33 m in that
    // example.
    c.unc[C::kHorizontal] =
        static_cast<float>(Distance2d(c.latDeg, c.lonDeg, refPos_->latDeg, refPos_->lonDeg));
    Log("%s R:%.6f %.6f %.1f\n", kTag, c.latDeg, c.lonDeg, c.heightM);
}

// Works from result->fix, so that has to be complete before the call. If the solver fails, the
// velocity fields stay as they were and Compute still reports the position.
void LxPeFirstFix::SolveVelocity(LxPeFirstFixResult* result) {
    const LxPeFirstFixCandidate& fix = result->fix;
    const double position[3] = {fix.latDeg, fix.lonDeg, fix.heightM};
    LxPeLsqVelRequest r;
    r.extEphSvs = request_.extEphSvs;
    r.position = position;
    r.biasBase = fix.clockBiasM;
    r.timeShiftMs = static_cast<int32_t>(fix.timeCorrS * 1000.0f);
    r.driftVariance = 1.0;
    r.rrMode = 3;
    r.cacheMode = 0;
    r.cacheRefLms = request_.cacheRefLms;
    r.maxRr = 8;
    r.keepVertical = 0;
    r.fixedDrift = 0;
    r.glnsBias = request_.glnsBias;
    r.isb = request_.isb;
    LxPeLsqVelResult v;
    if (lsq_.LsVel(r, fix.svs, &v) == 0) {
        Log("%s LsVel fail\n", kTag);
        return;
    }
    result->velocityValid = 1;
    result->velocityValid2 = 1;
    const double vn = v.velNorth;
    const double ve = v.velEast;
    const double wn = v.velNorthVariance;
    const double we = v.velEastVariance;
    const double speed2 = vn * vn + ve * ve;
    result->speedMps = static_cast<float>(std::sqrt(speed2));
    result->headingRad = static_cast<float>(lxdebug_atan2(ve, vn));
    result->horizontalVelVarSum = static_cast<float>(wn + we);
    // Velocity variance across the direction of travel. Heading due north, ve is 0 and the east
    // variance remains; at zero speed there is no direction and 0 is stored.
    result->headingNormalVar =
        speed2 > 0.0 ? static_cast<float>((wn * ve * ve + we * vn * vn) / speed2) : 0.0f;

    if (hub_ == nullptr) {
        return;
    }
    double offset = 0.0;
    double unc = 0.0;
    hub_->GetOscMgr().GetOscOff(&offset, &unc);
    // Dividing by the speed of light turns a drift in m/s into a relative frequency: 30 m/s is
    // about 1e-7, or 100 ppb. The fmax keeps a negative variance out of the square root.
    const double sd = std::sqrt(std::fmax(v.driftVariance, 0.0)) / kLightMps;
    // The oscillator model is replaced only while it is itself uncertain by more than 97 ppb and
    // the new drift is better known. The new value is handed over with 98 ppb, not with its own
    // smaller sigma.
    if (unc * 1e9 > 97.0 && sd < unc) {
        Log("%s LsVel update the clock model %0.2f (%.0f) ppb -> %.2f (%.0f) ppb\n", kTag,
            offset * 1e9, unc * 1e9, v.drift / kLightMps * 1e9, sd * 1e9);
        hub_->GetOscMgr().SetOscOff(v.drift / kLightMps, 9.8e-8, 0);
    }
}

// Returns true with result->fix filled, and the velocity if it could be solved. On false the fix
// is not written, though allInView may be. It can also invalidate the reference position and fill
// the altitude aid, both of which outlast the call.
bool LxPeFirstFix::Compute(const LxPeFirstFixRequest& request, LxPeFirstFixResult* result) {
    using C = LxPeFirstFixCandidate;
    if (result == nullptr || request.priorLla == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 100);
        return false;
    }
    request_ = request;
    count_ = 0;
    allInViewCount_ = 0;
    for (int i = 0; i < 3; ++i) {
        prior_[i] = request.priorLla[i];
    }
    const bool refUsable = IsRefPosUsable();
    const uint32_t kind = request.refPosKind;
    const bool longLived = kind == 0 || kind == 2;
    const int32_t ageS = refPos_ != nullptr ? refPos_->ageS : 0;
    const double M = ageS / 60.0;
    // Radius given to the reference position in the blend: 25 m up to 20 minutes of age. At 30
    // minutes it is 25 + 30 = 55 m for kinds 0 and 2 and 25 + 150 = 175 m for the others.
    const double R = ageS <= 1200 ? 25.0 : 25.0 + M * (longLived ? 1.0 : 5.0);
    double D = 0.0;
    // D is the distance within which the solution is accepted, E the one beyond which it counts as
    // far. For kinds 0 and 2, E falls from 750 m at 15 minutes to 225 m at 20; for the others, D
    // falls from 150 m at 10 minutes to 75 m at 20.
    double E = 750.0;
    if (longLived) {
        D = 225.0;
        E = M <= 15.0 ? 750.0 : M <= 20.0 ? 750.0 - (M - 15.0) * 105.0 : 225.0;
    } else {
        D = M <= 10.0 ? 150.0 : M <= 20.0 ? 150.0 - (M - 10.0) * 7.5 : 75.0;
    }

    LxSet96 svs;
    if (epochSvs_ != nullptr) {
        epochSvs_->GetEpochSvs(svs);
    }
    RejectUncertainSvs(svs);
    if (svs.IsEmpty()) {
        return false;
    }
    if (firstCallSet_ == 0) {
        firstCallSet_ = 1;
        firstCallMs_ = request.nowMs;
    }
    LxPeFirstFixCandidate candidates[kCandidates];
    SkyView sky;
    for (uint8_t& s : sky.slotOf) {
        s = kNoSlot;
    }
    for (int i = 0; i < kSkySlots; ++i) {
        sky.svOf[i] = 0;
        sky.azimuthDeg[i] = 0.0f;
        sky.elevationDeg[i] = 0.0f;
    }
    buffer_ = candidates;
    sky_ = &sky;
    result_ = result;
    // Clears the pointers to this call's locals on every return path, so none of them outlives the
    // stack frame it points into.
    struct Release {
        LxPeFirstFix* self;
        ~Release() {
            self->buffer_ = nullptr;
            self->sky_ = nullptr;
            self->result_ = nullptr;
        }
    } release{this};

    BuildSkyView(svs);
    // Kept for the retry further down, which needs the SVs that the mask takes away.
    const LxSet96 unmasked = svs;
    // A low SV's range carries the largest atmosphere error and the worst
    // multipath; the first position is better without it.
    RemoveBelowMask(svs);
    const int n9 = request.coarseTime != 0 ? 9 : 8;

    bool accepted = false;
    bool far = false;
    C chosen;
    if (refUsable) {
        Log("%s PA:%.6f %.6f %.0f %.0f\n", kTag, refPos_->latDeg, refPos_->lonDeg, D, R);
        // count_ is still 0 here, so a solution lands in buffer_[0]. The HDOP limit is off because
        // the distance to the reference is the check.
        if (SolveCandidate(svs, 3, false, true)) {
            C& aiv = buffer_[0];
            const double d = Distance2d(aiv.latDeg, aiv.lonDeg, refPos_->latDeg, refPos_->lonDeg);
            Log("%s D:%.1f\n", kTag, d);
            if (d < D) {
                accepted = true;
                // A reference of kind 0 or 2 older than 20 minutes can still confirm the solution
                // but no longer pulls on it.
                if (!(longLived && ageS > 1200)) {
                    BlendWithRefPos(aiv, d, R);
                }
                chosen = aiv;
            } else {
                far = d > E;
            }
        }
    }

    if (!accepted && svs.Count() >= n9) {
        LxSet96 selected;
        SelectByMultipath(svs, selected);
        const int made = GenerateCandidates(selected, false);
        if (made == 0) {
            return false;
        }
        const C aiv = buffer_[0];
        const double s0 = CandidateSpread(0);
        if (s0 <= kNoIsolationSpreadM) {
            Log("%s Subset:%.6f %.6f %.1f (%.1f)\n", kTag, aiv.latDeg, aiv.lonDeg, aiv.heightM, s0);
            chosen = WeightedMeanPosition(LxSet96());
            // The mean carries no set, DOPs or overall uncertainty of its own, so these come from
            // the all-in-view solution, with the horizontal one raised to half the spread of the
            // leave-one-out subsets.
            chosen.svs = selected;
            chosen.hdop = aiv.hdop;
            chosen.vdop = aiv.vdop;
            chosen.unc[C::kVertical] = aiv.unc[C::kVertical];
            chosen.unc[C::kTimeCorr] = aiv.unc[C::kTimeCorr];
            chosen.unc[C::kHorizontal] =
                std::fmax(aiv.unc[C::kHorizontal], static_cast<float>(CandidateSpread(1) / 2.0));
            Log("%s WMP:%.6f %.6f %.1f (%.1f)\n", kTag, chosen.latDeg, chosen.lonDeg,
                chosen.heightM, static_cast<double>(chosen.unc[C::kHorizontal]));
        } else {
            const int i =
                IsolateFaults(selected, refUsable ? refPos_ : nullptr, request.coarseTime == 0);
            if (i < 0) {
                return false;
            }
            const C found = buffer_[i];
            Log("%s Subset:%.6f %.6f %.1f\n", kTag, found.latDeg, found.lonDeg, found.heightM);
            // What remains after removing the found candidate's SVs are the isolated ones, and the
            // mean then skips subsets using them. If the full set was found, nothing remains and
            // all candidates are averaged.
            LxSet96 isolated = selected;
            LxSetIter it(found.svs);
            for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
                isolated.Remove(sv);
            }
            chosen = WeightedMeanPosition(isolated);
            chosen.svs = found.svs;
            chosen.hdop = found.hdop;
            chosen.vdop = found.vdop;
            for (int k : {C::kHorizontal, C::kVertical, C::kTimeCorr}) {
                chosen.unc[k] = found.unc[k];
            }
            Log("%s WMP:%.6f %.6f %.1f\n", kTag, chosen.latDeg, chosen.lonDeg, chosen.heightM);
        }
        if (refUsable) {
            const double d =
                Distance2d(chosen.latDeg, chosen.lonDeg, refPos_->latDeg, refPos_->lonDeg);
            // The solution contradicts the reference at more than twice the spread, taken as at
            // least 400 m, so never nearer than 800 m. The reference is then marked invalid for
            // later calls too.
            const double s = std::fmax(400.0, s0);
            if (d > 2.0 * s) {
                refPos_->valid = 0;
            } else if (d < D) {
                chosen.unc[C::kHorizontal] =
                    std::fmax(chosen.unc[C::kHorizontal], static_cast<float>(d));
            }
        }
    } else if (!accepted) {
        // With too few SVs to test subsets, a usable reference that did not confirm the solution
        // stops the fix for this epoch. The exception is an old reference of kind 0 or 2 that lies
        // far away: it is disregarded.
        if (refUsable && !(longLived && ageS > 1200 && far)) {
            return false;
        }
        int made = GenerateCandidates(svs, request.almanac == 0);
        if (made < 1) {
            // Enough SVs above the mask can still lie in one part of the sky
            // (their HDOP past the limit), and they stay so for many minutes:
            // the lower SVs are what gives the fix its geometry.
            LxSet96 low = unmasked;
            LxSetIter it(unmasked);
            for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
                if (ElevationOf(sv) < kLowSkyMaskDeg) {
                    low.Remove(sv);
                }
            }
            // Retries only if lowering the mask really adds SVs; the same set would fail the same
            // way.
            if (low.Count() > svs.Count()) {
                Log("%s Low sky: no fix from %d above the mask, mask %.0f\n", kTag,
                    static_cast<int>(svs.Count()), kLowSkyMaskDeg);
                svs = low;
                made = GenerateCandidates(svs, request.almanac == 0);
            }
        }
        // One candidate means that no subset could be solved. GenerateCandidates has left prior_
        // at the all-in-view position, so the terrain height is looked up there and the set is
        // solved again with it as an altitude aid.
        if (made == 1) {
            LxGeoAltAid aid;
            if (terrain_ != nullptr && altAid_ != nullptr &&
                terrain_->GetTerrainAltitude(&aid, prior_, request.terrainAidOff, request.nowMs)) {
                altAid_->Clear();
                altAid_->kind = ZRH_MEAS_ALT;
                altAid_->value = aid.altitudeM;
                altAid_->sigma = aid.uncertaintyM;
                altAid_->used = altAid_->used2 = 1;
                altAidSource_ = kAltSourceTerrain;
                made = GenerateCandidates(svs, false);
            }
        }
        // A lone solution has no subset to check it, so it must at least rest on minSvs SVs.
        if (made < 1 || (made == 1 && svs.Count() < request.minSvs)) {
            return false;
        }
        chosen = buffer_[0];
        if (made >= 2) {
            chosen.unc[C::kHorizontal] =
                std::fmax(chosen.unc[C::kHorizontal], static_cast<float>(CandidateSpread(1) / 2.0));
        }
        Log("%s AIV:%.6f %.6f %.1f\n", kTag, chosen.latDeg, chosen.lonDeg, chosen.heightM);
    }

    // Read before the fix is overwritten: without coarse time the time correction was not
    // estimated, and the uncertainty the caller put there is carried over.
    const float timeUnc = result->fix.unc[C::kTimeCorr];
    result->fix = chosen;
    // Floor of 5 m times HDOP, 7 m for an HDOP of 1.4, however small the solver's own figure is.
    result->fix.unc[C::kHorizontal] =
        std::fmax(result->fix.unc[C::kHorizontal], 5.0f * result->fix.hdop);
    result->fix.unc[C::kTimeCorr] =
        request.coarseTime != 0 ? std::fmax(chosen.unc[C::kTimeCorr], 0.5f) : timeUnc;
    SolveVelocity(result);
    return true;
}

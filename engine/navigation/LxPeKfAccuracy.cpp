// The estimated horizontal accuracy of the fix: the filter's covariance,
// corrected upward by least-squares solutions over satellite subsets, the
// first-fix multipath override, satellite-count and HDOP heuristics and the
// distance to the position-aiding point.

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneWarn = 107;
constexpr uint8_t kZoneEals = 0x0D;
// At or above this m_dtsLs the subset solutions also estimate the time shift, and ComputeEAfromLS
// no longer revalidates a subset.
constexpr uint32_t kCoarseDts = 12000;
// A gate, not a clamp: above it the subset, heuristic and position-aiding steps leave the estimate
// as it is, but their results may exceed it.
constexpr double kEaMaxM = 400.0;

// The zone check saves the formatting only. The arguments are evaluated by the caller even when
// the zone is off, so keep them cheap and free of side effects.
template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The pointer must reach three values in the order latitude, longitude, height. Callers that need
// only a 2D distance pass 0 as the height.
LxPeLla Lla(const double* p) {
    return LxPeLla{p[0], p[1], p[2]};
}

}  // namespace

// Collects what all subset solves share: the current fix as prior, the filter's clock bias and
// time shift, and a single iteration. The satellite set and the prior are handed over by pointer,
// so both must stay alive until LsPos returns. Altitude handling is left to the caller.
LxPeLsqRequest LxPeKF::LsqRequestAtFix(LxSet96* svs, const double fix[3]) const {
    LxPeLsqRequest request;
    request.svs = svs;
    request.priorPosition = fix;
    request.biasBase = skf_.clockBiasM;
    request.timeShiftMs = skf_.dts;
    request.cacheRefLms = m_lmsMsmt;
    request.iterations = 1;
    request.estimateDts = m_dtsLs >= kCoarseDts ? 1 : 0;
    return request;
}

// The switch comes at the third fix: fixCount_ 0 and 1 use m_cNbStates, later ones
// m_cNbStatesLater less one.
int LxPeKF::GetNbUnknowns() const {
    return fixCount_ < 2 ? m_cNbStates : m_cNbStatesLater - 1;
}

// Can be zero or negative when measurements are few. It counts m_cNbExtMeas, whereas
// ComputeEAfromLS, ComputeEALS and UpdatePoorEaFlag count m_cNbRrMeas in its place, so the two
// results are not interchangeable.
int LxPeKF::GetNdof() const {
    return m_cNbPrMeas + m_cNbExtMeas + (fixCount_ >= 2 ? m_cNbAuxMeas : 0) - GetNbUnknowns();
}

// The settings bit can only force the bypass on. When it is clear, or there are no settings, the
// member decides.
int LxPeKF::GetQaBypass() const {
    if (links_.settings != nullptr && links_.settings->GetPsfBit12()) {
        return 1;
    }
    return m_bQaBypass;
}

// The box is 0.001 degrees each way, about 111 m in latitude and less in longitude away from the
// equator. Height is not compared.
int LxPeKF::IsLsqAtPosAid(const double* lla) const {
    return m_stPosAid.bValid != 0 && std::fabs(lla[0] - m_stPosAid.lla[0]) < 0.001 &&
                   std::fabs(lla[1] - m_stPosAid.lla[1]) < 0.001
               ? 1
               : 0;
}

// Takes 1.5 times the larger of the covariance's horizontal sigma and the post-fit sigma. With
// north and east variances of 50 each, the sigma is 10 and the result 15 unless dPostSigma is
// larger. Without a covariance matrix dPostSigma alone decides.
double LxPeKF::ComputeKfEA(double prev) {
    const LxPeMatrix12* P = links_.kfP;
    const double pNorth = P != nullptr ? P->At1(1, 1) : 0.0;
    const double pEast = P != nullptr ? P->At1(3, 3) : 0.0;
    const double hpe = std::sqrt(pNorth + pEast);
    int strong = 0;
    LxSetIter it(m_setUsedSvs);
    for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        // The range test must come first because the satellite number less one is the array index.
        if (sv >= 1 && sv <= static_cast<uint32_t>(kSvIds) && m_aSvSigDbm[sv - 1] >= -142) {
            ++strong;
        }
    }
    const bool timeShiftLoose = P != nullptr && P->At1(8, 8) > 1e-06;
    const bool rangeRatesOnly = m_cNbRrMeas > 0 && m_cNbPrMeas <= 0;

    double ea = prev;
    // On the very first fix, with only an external location or only range rates, the previous
    // estimate is kept; later fixes are computed in every case.
    if ((m_bExtLocOnly == 0 && !rangeRatesOnly) || fixCount_ != 0) {
        ea = std::fmax(1.5 * hpe, 1.5 * skf_.dPostSigma);
    }
    // A positive m_cEaGate blocks the increase below unless the external location is usable.
    const bool gate = m_cEaGate <= 0 || IsExtLocUsable();
    if (timeShiftLoose && gate) {
        ea += 10.0;
        // Few strong signals with an unsettled time shift: the covariance is
        // too optimistic below 30 m.
        if (strong <= 6 && ea < 30.0) {
            // An estimate of 12 has become 22 by now and ends at 22 / 10 + 30 = 32.2. Keeping a
            // tenth preserves the order among the small values.
            ea = ea / 10.0 + 30.0;
        }
    }
    return ea;
}

// Returns half the diagonal of the box the solutions span, or the distance from its middle to the
// rt position if that is larger. A half diagonal of 20 m with the middle 60 m away gives 60 and
// sets the flag. The flag is only set here, never cleared, so the caller must initialise it.
double LxPeKF::LsqKfDiff(uint8_t* atPosAid, const double* cornerA, const double* cornerB,
                         int stored) {
    const double s = lxpe_LlaDistance2d(Lla(cornerA), Lla(cornerB)) / 2.0;
    // A lone solution has coinciding corners and s is 0. It is compared with the filter only while
    // there are no good fixes; after that two or more solutions are needed.
    if (s < 75.0 && (m_cGoodFixes == 0 || stored > 1)) {
        const double mid[3] = {(cornerA[0] + cornerB[0]) / 2.0, (cornerA[1] + cornerB[1]) / 2.0,
                               0.0};
        const double rt[3] = {skf_.rtLatDeg, skf_.rtLonDeg, 0.0};
        const double d = lxpe_LlaDistance2d(Lla(mid), Lla(rt));
        if (s < d) {
            Log(kZone,
                "<SKFNAV> ComputeEA: LSQ and KF diff by %5.1f. Increase eals from %5.1f raim %d\n",
                d, s, static_cast<int>(skf_.raim));
            *atPosAid = 1;
            return d;
        }
    }
    return s;
}

// Measures the spread again without the solutions that have the largest errM. The comparison is
// strict, so ties for the largest all drop out; if every error is equal nothing remains and the
// result is 0. It reads the list that ComputeEAfromLS fills.
double LxPeKF::ReduceEals() {
    float largest = 0.0f;
    for (int i = 0; i < ealsCount_; ++i) {
        largest = std::fmax(largest, ealsSolutions_[i].errM);
    }
    bool any = false;
    double lo[3] = {0.0, 0.0, 0.0};
    double hi[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < ealsCount_; ++i) {
        const EalsSolution& s = ealsSolutions_[i];
        if (!(s.errM < largest)) {
            continue;
        }
        // The first kept solution seeds both corners. Starting from the zeros would stretch the
        // box to latitude 0, longitude 0.
        if (!any) {
            lo[0] = hi[0] = s.lla[0];
            lo[1] = hi[1] = s.lla[1];
            any = true;
        }
        lo[0] = std::fmin(lo[0], s.lla[0]);
        lo[1] = std::fmin(lo[1], s.lla[1]);
        hi[0] = std::fmax(hi[0], s.lla[0]);
        hi[1] = std::fmax(hi[1], s.lla[1]);
    }
    if (!any) {
        return 0.0;
    }
    // A local flag, so this second measurement cannot change the caller's result.
    uint8_t atPosAid = 0;
    return LsqKfDiff(&atPosAid, lo, hi, ealsCount_);
}

// Solves once with all used satellites and once with each one left out, then measures how far the
// stored solutions spread. Without redundancy it returns 50, and with nothing stored HDOP times
// the post-fit residual.
double LxPeKF::ComputeEAfromLS(uint8_t* atPosAid, uint8_t* revalidated) {
    *revalidated = 0;
    // Cleared before the early returns so that solutions of an earlier fix cannot be taken for
    // current ones.
    ealsCount_ = 0;
    const int ndof =
        m_cNbPrMeas + m_cNbRrMeas + (fixCount_ >= 2 ? m_cNbAuxMeas : 0) - GetNbUnknowns();
    if (ndof < 1) {
        return 50.0;
    }
    double result = skf_.fHdop * skf_.dPostResid;

    bool largeJump = false;
    if (m_bColdStart == 0 && m_eDyn == 0 && fixCount_ > 90 && fixCount_ - m_fnReset >= 4) {
        double d = 0.0;
        // A jump above 100 m makes every subset that solves a candidate for storing, even when
        // none is revalidated.
        largeJump = isPosJumpDetected(&d, 0) != 0 && d > 100.0;
    }
    if (links_.lsPos == nullptr) {
        return result;
    }

    uint32_t ids[kSvIds];
    int n = 0;
    LxSetIter it(m_setUsedSvs);
    for (uint32_t sv = it.First(); !it.IsEnd() && n < kSvIds; sv = it.Next()) {
        ids[n++] = sv;
    }
    const double fix[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    bool decided = false;
    // Pass 0 keeps the full set and pass k drops ids[k - 1], so 7 satellites take 8 solves. Each
    // pass starts from a fresh copy, so removals do not add up.
    for (int k = 0; k <= n; ++k) {
        LxSet96 svs = m_setUsedSvs;
        if (k >= 1) {
            svs.Remove(ids[k - 1]);
        }
        LxPeLsqRequest request = LsqRequestAtFix(&svs, fix);
        request.altAided = 0;
        request.altMode2D = IsAirborne() ? 1 : 0;
        request.altAllowed = 1;
        request.altOnlyFew = m_cNbAuxMeas > 0 ? 1 : 0;
        LxPeLsqResult solution;
        if (links_.lsPos->LsPos(request, &solution) == 0) {
            continue;
        }
        const double lla[3] = {solution.latDeg, solution.lonDeg, solution.heightM};
        const auto errM = static_cast<float>(solution.dops.hdop * solution.r);
        // The first pass that solves settles the flag. That is the full set unless its solve
        // fails, and later subsets do not change it here.
        if (!decided) {
            *atPosAid = static_cast<uint8_t>(IsLsqAtPosAid(lla));
            decided = true;
        }
        // Once set, revalidated stays set for the remaining passes. If the third of 7 satellites
        // triggers it, passes 3 to 7 can be stored, but passes 0 to 2 are not, unless there is
        // also a large jump.
        if (*revalidated == 0 && k >= 1 && m_dtsLs < kCoarseDts && m_bNoRevalidate == 0) {
            // A subset without a weak multipath satellite, or without one
            // the tracking flags as doubtful, is worth more than the filter.
            const uint32_t sv = ids[k - 1];
            int32_t mpIdx = 1;
            float sigDbm = 0.0f;
            LxPeKfQaSvRecord rec;
            const bool meas = links_.qaMsmt != nullptr &&
                              links_.qaMsmt->GetMeas(static_cast<uint16_t>(sv), &mpIdx, &sigDbm);
            const bool hasRec = links_.qaMsmt != nullptr &&
                                links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(sv), &rec);
            if ((meas && mpIdx != 1 && sigDbm < -148.0f) ||
                (hasRec && (rec.status & LxPeKfQaSvRecord::kM1) != 0)) {
                *revalidated = 1;
                Log(kZone,
                    "<SKFNAV> ComputeEA: Re-validate LSQ LLA %.6f, %.6f, %.1f  err %.1f because "
                    "MpIdx %d fSigStrDbm[%d] %5.1f.\n",
                    lla[0], lla[1], lla[2], static_cast<double>(errM), static_cast<int>(mpIdx),
                    static_cast<int>(sv), static_cast<double>(sigDbm));
            }
        }
        // The bound protects the fixed array. Once it is full, later passes still solve but their
        // solutions are dropped.
        if ((*revalidated != 0 || largeJump) && ealsCount_ < kEalsSolutions) {
            EalsSolution& s = ealsSolutions_[ealsCount_++];
            s.lla[0] = lla[0];
            s.lla[1] = lla[1];
            s.lla[2] = lla[2];
            s.errM = errM;
            if (ealsCount_ == kEalsSolutions) {
                Log(kZoneEals, "ComputeEAfromLS: remove[%d] meas[%d] > %d\n", k, n, kEalsSolutions);
            }
        }
    }
    if (ealsCount_ == 0) {
        return result;
    }

    double lo[3] = {ealsSolutions_[0].lla[0], ealsSolutions_[0].lla[1], 0.0};
    double hi[3] = {lo[0], lo[1], 0.0};
    double wSum = 0.0;
    double mean[3] = {0.0, 0.0, 0.0};
    int worst = 0;
    int large = 0;
    for (int i = 0; i < ealsCount_; ++i) {
        const EalsSolution& s = ealsSolutions_[i];
        lo[0] = std::fmin(lo[0], s.lla[0]);
        lo[1] = std::fmin(lo[1], s.lla[1]);
        hi[0] = std::fmax(hi[0], s.lla[0]);
        hi[1] = std::fmax(hi[1], s.lla[1]);
        if (s.errM > 0.1f) {
            const double w = 10000.0 / (static_cast<double>(s.errM) * s.errM);
            wSum += w;
            mean[0] += w * s.lla[0];
            mean[1] += w * s.lla[1];
        }
        if (s.errM > ealsSolutions_[worst].errM) {
            worst = i;
        }
        if (s.errM > 350.0f) {
            ++large;
        }
    }
    // May raise atPosAid even though the first solved pass left it at 0.
    double e = LsqKfDiff(atPosAid, lo, hi, ealsCount_);
    if (m_bColdStart == 0 && e > 50.0 && *revalidated == 0 && !largeJump && wSum > 0.1 &&
        large == 1 && ealsCount_ > 3) {
        mean[0] /= wSum;
        mean[1] /= wSum;
        const double w[3] = {ealsSolutions_[worst].lla[0], ealsSolutions_[worst].lla[1], 0.0};
        if (lxpe_LlaDistance2d(Lla(mean), Lla(w)) > 50.0) {
            const double reduced = ReduceEals();
            if (reduced > 0.0 && reduced < e) {
                Log(kZone, "<SKFNAV> ComputeEA: Reduce eals err from %5.1f to %5.1f.\n", e,
                    reduced);
                e = reduced;
            }
        }
    }
    return e;
}

// Leaves out every pair of satellites and stops at the first solution near the aiding point. Six
// satellites are the minimum, so at least four remain in each subset.
int LxPeKF::CheckPosAidBySubsets() {
    if (m_stPosAid.bValid == 0 || links_.lsPos == nullptr || m_setUsedSvs.Count() < 6) {
        return 0;
    }
    uint32_t ids[kSvIds];
    int n = 0;
    LxSetIter it(m_setUsedSvs);
    for (uint32_t sv = it.First(); !it.IsEnd() && n < kSvIds; sv = it.Next()) {
        ids[n++] = sv;
    }
    const double fix[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    for (int i = 0; i < n; ++i) {
        // Starting at i + 1 tries each pair once: 6 satellites give up to 15 solves, 12 give up to
        // 66. The cost grows with the square of the count.
        for (int j = i + 1; j < n; ++j) {
            LxSet96 svs = m_setUsedSvs;
            svs.Remove(ids[i]);
            svs.Remove(ids[j]);
            LxPeLsqRequest request = LsqRequestAtFix(&svs, fix);
            request.altAllowed = 1;
            LxPeLsqResult solution;
            if (links_.lsPos->LsPos(request, &solution) == 0) {
                continue;
            }
            const double lla[3] = {solution.latDeg, solution.lonDeg, solution.heightM};
            if (IsLsqAtPosAid(lla) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

// Raises the estimate to the subset result when that is large enough, and otherwise returns it
// unchanged. Both outputs are cleared first because the skip path below returns without setting
// them.
double LxPeKF::ComputeEALS(double ea, uint8_t* jump, uint8_t* atPosAid) {
    *jump = 0;
    *atPosAid = 0;
    const int ndof =
        m_cNbPrMeas + m_cNbRrMeas + (fixCount_ >= 2 ? m_cNbAuxMeas : 0) - GetNbUnknowns();
    const bool airborne = IsAirborne();
    const long dts = static_cast<long>(m_dtsLs);
    // On this path jump stays 0, so ComputeEA handles the fix as one without a jump.
    if (bTightConvergeFlag != 0 || ea > kEaMaxM || !m_setExcludedSvs.IsEmpty() ||
        m_bExtLocUsed != 0 || airborne || m_bExtLocOnly != 0) {
        Log(kZone,
            "<SKFNAV> ComputeEA: Skip EALS. dts %ld. ndof %d. KFErr %5.1f (%d %d %d %d) raim %d\n",
            dts, ndof, ea, static_cast<int>(bTightConvergeFlag),
            static_cast<int>(!m_setExcludedSvs.IsEmpty()), static_cast<int>(m_bExtLocUsed),
            static_cast<int>(airborne), static_cast<int>(skf_.raim));
        return ea;
    }
    uint8_t revalidated = 0;
    double eals = ComputeEAfromLS(atPosAid, &revalidated);
    const double hdop = skf_.fHdop;

    // With this bit set only a candidate above 500 counts, and the function returns before the
    // jump test, so jump stays 0.
    if ((m_featureWord & (1u << 6)) != 0) {
        double candidate = eals;
        // ComputeEAfromLS has just returned its fixed 50 for this case, so one full-set solve
        // stands in, compared directly with the rt position.
        if (ndof == 0 && links_.lsPos != nullptr) {
            const double fix[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
            LxSet96 svs = m_setUsedSvs;
            LxPeLsqRequest request = LsqRequestAtFix(&svs, fix);
            request.altAllowed = 1;
            LxPeLsqResult solution;
            if (links_.lsPos->LsPos(request, &solution) != 0) {
                const double rt[3] = {skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM};
                const double d = lxpe_LlaDistance2d(
                    LxPeLla{solution.latDeg, solution.lonDeg, solution.heightM}, Lla(rt));
                if (d > 500.0) {
                    candidate = d;
                }
            }
        }
        // The estimate is at most 400 here, so a candidate above 500 always raises it.
        if (candidate > 500.0) {
            Log(kZone,
                "<SKFNAV> ComputeEA: increase estPosErr sim from %5.1f to %.1f. dts %ld. ndof %d "
                "Hdop %.1f, clamped %d. colds %d fn %lu fu %d raim %d\n",
                ea, candidate, dts, ndof, hdop, static_cast<int>(m_bClamped),
                static_cast<int>(m_bColdStart), static_cast<unsigned long>(fixCount_),
                static_cast<int>(m_bKfUpdated), static_cast<int>(skf_.raim));
            ea = candidate;
        } else {
            Log(kZone,
                "<SKFNAV> ComputeEA: DO NOT increase estPosErr sim from %5.1f to lsq  %.1f. dts "
                "%ld. ndof %d Hdop %.1f. clamped %d raim %d\n",
                ea, candidate, dts, ndof, hdop, static_cast<int>(m_bClamped),
                static_cast<int>(skf_.raim));
        }
        return ea;
    }

    double threshold = 0.0;
    if (m_bColdStart != 0) {
        threshold = 0.0;
    } else if (fixCount_ > 90 && fixCount_ - m_fnReset > 3) {
        double d = 0.0;
        *jump = static_cast<uint8_t>(isPosJumpDetected(&d, 0));
        // The order matters: revalidated or unclamped solutions get no threshold even after a
        // jump. For the others, a jump of 80 m gives 50 and one of 30 m gives 200.
        if (revalidated != 0 || m_bClamped == 0) {
            threshold = 0.0;
        } else if (d > 50.0) {
            threshold = 50.0;
            Log(kZoneWarn,
                "<SKFNAV> ComputeEA: lower EALS threshholds due to large jump:%.1fm limit %.1fm\n",
                d, threshold);
        } else {
            threshold = 200.0;
        }
    } else if (recentCount_ > 0) {
        threshold = 200.0;
    } else if (fixCount_ == 0 && eals > 100.0 && eals < 251.0) {
        // On a first fix a middling result is lifted, so 120 becomes 251, while the fixed 50
        // returned without redundancy is left alone.
        eals = 251.0;
    }

    // Both limits must be exceeded. With an estimate of 20 and a subset result of 150, a threshold
    // of 200 keeps 20 and one of 50 gives 150.
    if (eals > threshold && eals > ea) {
        Log(kZone,
            "<SKFNAV> ComputeEA: increase estPosErr from %5.1f to %.1f. dts %ld. ndof %d Hdop "
            "%.1f, clamped %d. thresh %5.1f, colds %d fn %lu fu %d raim %d\n",
            ea, eals, dts, ndof, hdop, static_cast<int>(m_bClamped), threshold,
            static_cast<int>(m_bColdStart), static_cast<unsigned long>(fixCount_),
            static_cast<int>(m_bKfUpdated), static_cast<int>(skf_.raim));
        ea = eals;
    } else {
        Log(kZone,
            "<SKFNAV> ComputeEA: DO NOT increase estPosErr from %5.1f to lsq  %.1f. dts %ld. ndof "
            "%d Hdop %.1f. clamped %d raim %d\n",
            ea, eals, dts, ndof, hdop, static_cast<int>(m_bClamped), static_cast<int>(skf_.raim));
    }
    return ea;
}

// Sets a floor of 65 when a used satellite is flagged kM1 on a poorly supported first fix, and
// holds it on later fixes through m_bEaOverride until the position settles.
double LxPeKF::EaFirstFixOverride(double ea) {
    // Its own count of unknowns, with the time shift as a fifth when time is coarse: 8
    // measurements then leave 3 degrees of freedom, just enough to pass below.
    const int p = m_dtsLs > kCoarseDts ? 5 : 4;
    const int ndof = m_cNbPrMeas + m_cNbRrMeas - p;
    const double rt[3] = {skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM};
    bool good = ndof >= 3 && skf_.dPostSigma * skf_.fHdop < 35.0;
    if (!good && m_cGoodFixes == 0 && m_stPosAid.bValid != 0) {
        // Before any good fix, lying within 35 m of the aiding point also counts as support.
        good = lxpe_LlaDistance2d(Lla(rt), Lla(m_stPosAid.lla)) < 35.0;
    }
    if (fixCount_ == 0 && !good && links_.qaMsmt != nullptr) {
        LxSet96 current;
        links_.qaMsmt->GetCurrentSvs(&current);
        LxSetIter it(current);
        for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
            LxPeKfQaSvRecord rec;
            // The satellite must have a valid full pseudorange, be used in the fix and carry the
            // flag. One is enough, hence the break.
            if (!links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(sv), &rec) ||
                (rec.status & LxPeKfQaSvRecord::kFullPrValid) == 0 ||
                m_setUsedSvs.IsNotMember(sv) != 0 || (rec.status & LxPeKfQaSvRecord::kM1) == 0) {
                continue;
            }
            const double before = ea;
            m_bEaOverride = 1;
            ea = std::fmax(ea, 65.0);
            Log(kZone,
                "<SKFNAV> ComputeEA: M1 at FF SV%02d - EA override %.0f to %.0f (%d %.1f %.1f)\n",
                static_cast<int>(sv), before, ea, ndof, skf_.dPostSigma,
                static_cast<double>(skf_.fHdop));
            break;
        }
    }
    // When the receiver is not known to be nearly still, neither the flag nor the estimate
    // changes, so the override can resume on a later fix.
    if (m_bEaOverride != 0 && fixCount_ > 0 && m_stStaticTs.bValid != 0 &&
        m_stStaticTs.dSpeed < 2.0) {
        const double fix[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
        // ComputeEA updates m_lastGoodLla only after this call, so the distance is to an earlier
        // stored position. It is 3D, so a height change counts too.
        double d = lxpe_LlaDistance3d(Lla(m_lastGoodLla), Lla(fix));
        bool carryOn = false;
        // A move of 120 m raises the floor to 251 here. During a cold start or with recentCount_
        // above 0 it stays 120, and a move of 40 m gives 65.
        if (m_bColdStart == 0 && recentCount_ == 0 && d > 100.0 && d < 251.0) {
            d = 251.0;
            carryOn = true;
        } else {
            carryOn = d > 30.0;
        }
        if (carryOn) {
            ea = std::fmax(std::fmax(65.0, d), ea);
            Log(kZone, "<SKFNAV> ComputeEA: EA override cont %d\n", static_cast<int>(d));
        } else {
            Log(kZone, "<SKFNAV> ComputeEA: EA override comp %d\n", static_cast<int>(d));
            m_bEaOverride = 0;
        }
    }
    return ea;
}

// Builds a floor from satellite count and HDOP and returns the larger of it and the estimate.
double LxPeKF::EaHeuristic(double ea) {
    if (m_bKfUpdated == 0 || ea > kEaMaxM || m_bExtLocOnly != 0) {
        return ea;
    }
    // The 48 stays below the 50 m limit in UpdatePoorEaFlag, whereas 50 reaches it.
    const double cap = m_cGoodFixes > 0 && bTightConvergeFlag != 0 ? 48.0 : 50.0;
    // Larger than the terms it is compared with, so without an external position it limits
    // nothing. An external uncertainty of 20 and 35 sets it to 35, which then limits both terms.
    double x = 3000.0;
    uint32_t k = 0;
    if (m_bExtLocUsed != 0 && links_.dr != nullptr) {
        const LxPeDr::ExtPos& ext = links_.dr->GetExtPos();
        x = std::fmax(ext.uncertaintyM, ext.secondUncertaintyM);
        k = ext.confidence;
    }
    double easat = 0.0;
    // With four or more measurements this term stays 0 and HDOP alone sets the floor.
    if (m_cNbPrMeas < 3) {
        easat = std::fmin(cap, x);
    } else if (m_cNbPrMeas == 3) {
        easat = std::fmin(30.0, x);
    }
    const double hdop = skf_.fHdop;
    // An HDOP of 4 gives 20 and one of 10 gives 50; beyond that the cap applies.
    double eahdop = hdop <= 10.0 ? std::fmin(5.0 * hdop, x) : std::fmin(cap, x);
    // Applied after the limits, so it overrides them. Without an external position k is 0 and the
    // last test holds.
    if (bTightConvergeFlag == 0 && m_cNbPrMeas < 4 && hdop > 5.0 && (k < 3 || x > 150.0)) {
        eahdop = std::fmax(150.0, eahdop);
    }
    const double h = std::fmax(easat, eahdop);
    if (ea < h) {
        Log(kZone, "<SKFNAV> ComputeEA: Heur increase ea %.1f to %.1f, easat %.1f eahdop %.1f\n",
            ea, h, easat, eahdop);
    } else {
        Log(kZone,
            "<SKFNAV> ComputeEA: Heur do not increase ea %.1f to %.1f, easat %.1f eahdop %.1f\n",
            ea, h, easat, eahdop);
    }
    return std::fmax(ea, h);
}

double LxPeKF::EaPosAidIncrease(double ea) {
    if ((m_stPosAid.bValid == 0 || m_bKfUpdated != 0) && ea <= kEaMaxM && m_cGoodFixes == 0 &&
        m_bColdStart != 0) {
        const double rt[3] = {skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM};
        const double d = lxpe_LlaDistance2d(Lla(m_stPosAid.lla), Lla(rt));
        // Distances outside 150 to 1000 m are ignored. An estimate of 40 with a distance of 300
        // becomes 300, and the result can reach 1000 because the 400 limit applies only to the
        // incoming estimate.
        if (ea < d && d >= 150.0 && d <= 1000.0) {
            Log(kZone, "<SKFNAV> ComputeEA: PA increase ea %.1f to %.1f, dist %.1f\n", ea, d, d);
            ea = d;
        }
    }
    return ea;
}

// Reads skf_.estPosErrM, so the new estimate must be stored before this runs.
void LxPeKF::UpdatePoorEaFlag() {
    const int ndof =
        m_cNbPrMeas + m_cNbRrMeas + (fixCount_ >= 2 ? m_cNbAuxMeas : 0) - GetNbUnknowns();
    // The latch is only released here, and only by an updated filter with at least two spare
    // measurements.
    if (m_bLowDofLatch != 0 && m_bKfUpdated != 0 && ndof > 1 && (skf_.flags & 0x2) == 0) {
        m_bLowDofLatch = 0;
    }
    // Excluded measurements reduce the redundancy: an ndof of 3 with 2 excluded leaves 1, which is
    // poor if m_bMpath is set.
    m_bPoorEa = (skf_.estPosErrM >= 50.0 || (ndof - m_cNbPrExcluded < 2 && m_bMpath != 0)) ? 1 : 0;
}

// ComputeEA does not call this, so it must run beforehand for the subset solves and the first-fix
// check to see the current value.
void LxPeKF::TakeDtsLs() {
    // A coarse time makes the subset solutions carry the time shift as a
    // fifth unknown; the estimate must see the uncertainty the filter holds
    // now, not the one it started with.
    m_dtsLs = timeUncUs_;
}

// Each step takes the estimate of the one before and returns it unchanged or larger, so the result
// is not below the filter's own figure. A nonzero query returns that figure without storing the
// estimate, the last good position or the flags.
double LxPeKF::ComputeEA(uint8_t query) {
    double ea = ComputeKfEA(skf_.estPosErrM);
    if (query != 0) {
        return ea;
    }
    uint8_t jump = 0;
    uint8_t atPosAid = 0;
    if (m_bTsFromKf == 0) {
        ea = ComputeEALS(ea, &jump, &atPosAid);
        // The pair search is costly, so it runs only in a cold start and only if the subset step
        // has not already set the flag.
        if (m_bColdStart != 0 && atPosAid == 0) {
            atPosAid = static_cast<uint8_t>(CheckPosAidBySubsets());
        }
        ea = EaFirstFixOverride(ea);
        ea = EaHeuristic(ea);
        if (atPosAid != 0 && m_bColdStart != 0) {
            ea = EaPosAidIncrease(ea);
        }
    }
    skf_.estPosErrM = ea;

    if (m_bKfUpdated != 0) {
        const LxPeMatrix12* P = links_.kfP;
        // The limit of 10000 below is a horizontal sigma of 100. A missing matrix counts as 0 and
        // passes.
        const double hVar = P != nullptr ? P->At1(1, 1) + P->At1(3, 3) : 0.0;
        const bool first = fixCount_ == 0;
        const bool covOk = skf_.raim == 0 && hVar < 10000.0;
        // A jump is believed once the filter has earned it: good fixes, a
        // small estimate and some time since the last good position.
        const bool store = first || (covOk && jump == 0) ||
                           (covOk && jump != 0 && m_cGoodFixes > 1 && ea <= 50.0 &&
                            lmsNow_ - m_lmsLastGood > 10000);
        // A fix that is not stored leaves the old position and time in place, so the next jump is
        // still judged against them.
        if (store) {
            m_lastGoodLla[0] = skf_.llaFix[0] = skf_.latDeg;
            m_lastGoodLla[1] = skf_.llaFix[1] = skf_.lonDeg;
            m_lastGoodLla[2] = skf_.llaFix[2] = skf_.altM;
            m_lmsLastGood = lmsNow_;
        }
    }
    UpdatePoorEaFlag();
    return ea;
}

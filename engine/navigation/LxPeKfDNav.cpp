// Direct navigation: an iterated weighted least-squares solution from the
// centre of the Earth, its quality check and the leave-one-out isolation of a
// faulty measurement.

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxGeoBoxTable.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneWarn = 108;
constexpr const char* kModule = "lxposeng/poscomp/lxpe_dnav";
constexpr int kMaxRows = 12;
constexpr int kStates = 7;
constexpr double kPpbToMps = 0.299792458;
// The start lies 6378037 m below the ellipsoid, deeper than this, so a step that leaves the
// solution near the centre of the Earth is rejected just like one that throws it far out.
constexpr double kDivergedHeightM = 6367426.734;
// The square of 12 ms of light travel: 12 * 299792.458 = 3597509.5 m.
constexpr double kBiasRowVariance = 12942074573810.176;
// Squared step lengths that end the three passes: about 12735 km (twice kDivergedHeightM), 30 km
// and 3 km. A step from the centre to the surface is already inside the first.
constexpr double kFirstLimitM2 = 162176492851431.62;
constexpr double kSecondLimitM2 = 9e8;
constexpr double kThirdLimitM2 = 9e6;
constexpr float kOscVarianceLimit = 250000.0f;  // (500 ppb)^2
constexpr uint32_t kCoarseTimeUs = 12000;
constexpr uint32_t kSourceDNav = 4;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

void CountKinds(const LxPeZrhMeas* list, int n, int* fpr, int* rr) {
    *fpr = 0;
    *rr = 0;
    for (int i = 0; i < n; ++i) {
        if (list[i].kind == ZRH_MEAS_PR) {
            ++*fpr;
        } else if (list[i].kind == ZRH_MEAS_RR) {
            ++*rr;
        }
    }
}

// Drops the range rates of the list in place; the new count.
int DropRangeRates(LxPeZrhMeas* list, int n) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (list[i].kind != ZRH_MEAS_RR) {
            list[kept++] = list[i];
        }
    }
    return kept;
}

// Appends a pseudo-row on one state column; false when the system is full.
bool AddPseudoRow(LxPeZrhOutput& out, int column, double residual, double variance) {
    // H, z, predicted and R must keep the same number of rows. The residual goes straight into z
    // because the caller has already subtracted the predictions, and R takes a variance, not a
    // sigma.
    const int r = out.H.Rows();
    if (r >= kMaxRows) {
        return false;
    }
    out.H.AddRow();
    for (int c = 0; c < out.H.Cols(); ++c) {
        out.H.Set(r, c, c == column ? 1.0 : 0.0);
    }
    out.z.values[r] = residual;
    out.predicted.values[r] = 0.0;
    out.R.values[r] = variance;
    out.z.count = out.predicted.count = out.R.count = static_cast<int16_t>(r + 1);
    return true;
}

}  // namespace

// Puts dn_ back to the start of a search. ecef and lla describe the same point, 100 m from the
// centre on the x axis: 100 - 6378137 = -6378037 m. The reset time also feeds the spacing test in
// PosManagerDN.
void LxPeKF::DNavReset() {
    dn_.ecef[0] = 100.0;
    dn_.ecef[1] = 0.0;
    dn_.ecef[2] = 0.0;
    dn_.lla[0] = 0.0;
    dn_.lla[1] = 0.0;
    dn_.lla[2] = -6378037.0;
    dn_.clockBiasM = 0.0;
    dn_.velNorth = 0.0;
    dn_.velEast = 0.0;
    double offset = 0.0;
    double unc = 0.0;
    if (links_.hub != nullptr) {
        links_.hub->GetOscMgr().GetOscOff(&offset, &unc);
    }
    // The offset is a plain ratio: 1e-7 is 100 ppb, or 29.98 m/s. It is kept twice, since the
    // state moves with the iterations while the prior must stay fixed for the pseudo-row in DNav.
    const double ppb = offset * 1e9;
    const double varPpb2 = (unc * 1e9) * (unc * 1e9);
    dn_.driftMps = ppb * kPpbToMps;
    dn_.driftPriorMps = dn_.driftMps;
    dn_.states = kStates;
    dn_.driftPriorVar = varPpb2 * kPpbToMps * kPpbToMps;
    dn_.uncM = 6000000;
    dn_.checkMs = 0;
    dn_.resetMs = lmsNow_;
    dn_.fprSet.Clear();
    dn_.rrSet.Clear();
    dn_.fprSum = 0.0;
    dn_.rrSum = 0.0;
    dn_.elevationOk = 0;
    dn_.altRowSigmaM = 0.0;
}

// True when no last position is stored and the ephemeris found first among satellites 1 to 24
// comes from XEO. That first one decides; later satellites are not looked at.
bool LxPeKF::IsXeoOnlyStart() const {
    LxPeAsstMgr* hub = links_.hub;
    if (hub == nullptr) {
        return false;
    }
    double ecef[3];
    if (hub->GetLastNavPos(ecef) != 0) {
        return false;
    }
    for (uint32_t sv = 1; sv <= 24; ++sv) {
        LxGpsEphRaw raw;
        uint32_t source = 0;
        if (hub->GetGpsEphMgr().GetEph(sv, &raw, &source) != 0) {
            return source == LX_EPH_SOURCE_XEO;
        }
    }
    return false;
}

bool LxPeKF::DNavGoodMsmtCheck(int fprCount) const {
    return dnIn_.goodBitSvs >= 3 || fprCount >= 5;
}

// Fills list, which needs room for 12 entries, and leaves rows free for what DNavRun and DNav add.
// Ten range rates plus the altitude and clock-bias rows make 12; with the two velocity rows of a
// constrained start, eight fit.
int LxPeKF::DNavCollectMsmts(const LxPeZrhMeas* fpr, int fprCount, const LxPeZrhMeas* rr,
                             int rrCount, bool rrOnly, LxPeZrhMeas* list) {
    int n = 0;
    if (rrOnly) {
        const int most = dnIn_.constrained != 0 ? 8 : 10;
        for (int i = 0; i < rrCount && n < most; ++i) {
            list[n++] = rr[i];
        }
        return n;
    }
    for (int i = 0; i < fprCount && n < 8; ++i) {
        list[n++] = fpr[i];
    }
    if (n >= 5) {
        return n;
    }
    // reserved counts the pseudoranges themselves as well: three give 5, so up to 7 range rates
    // follow, and the altitude and clock-bias rows fill the system to 12. With four pseudoranges
    // neither of those rows is added.
    int reserved = n == 4 ? 4 : n + 2;
    if (dnIn_.constrained != 0) {
        reserved += 2;
    }
    for (int i = 0, taken = 0; i < rrCount && taken < kMaxRows - reserved && n < kMaxRows; ++i) {
        list[n++] = rr[i];
        ++taken;
    }
    return n;
}

// Iterates on the state in dn_, which is both start and result. It stops when the squared position
// step is below limitM2 and gives up after ten rounds. After false, dn_ may hold a partly moved
// state, which is why DNavRun resets it.
bool LxPeKF::DNav(LxPeZrhMeas* list, int n, double limitM2) {
    if (list == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 300);
        return false;
    }
    if (n < 1 || n > kMaxRows) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 301);
        return false;
    }
    int fpr = 0;
    int rr = 0;
    CountKinds(list, n, &fpr, &rr);
    // Fewer than five pseudoranges need at least two range rates, fewer than two need three, and a
    // mix needs four in all. So 2 + 2 and 0 + 3 pass, while 1 + 2 and 4 + 0 do not.
    if ((fpr > 0 && rr > 0 && fpr + rr < 4) || (fpr < 2 && rr < 3) || (fpr < 5 && rr < 2)) {
        Log(kZoneWarn, "<SKFNAV> DNAV WARNING! too few measurements!\n");
        return false;
    }
    if (links_.zrh == nullptr) {
        return false;
    }
    // The range rates stay in the caller's list; a four-state solution
    // leaves them out of its own copy.
    LxPeZrhMeas work[kMaxRows];
    for (int i = 0; i < n; ++i) {
        work[i] = list[i];
    }
    int count = n;
    int states = kStates;
    // A single range rate cannot fix two velocity components and the drift, so it is dropped and
    // only position and clock bias are solved.
    if (rr < 2) {
        count = DropRangeRates(work, n);
        states = 4;
    }
    dn_.states = states;

    LxSet96 indices;
    for (int i = 0; i < count; ++i) {
        indices.Add(static_cast<uint32_t>(i));
    }
    LxPeZrhOutput out;
    for (int iteration = 0; iteration < 10; ++iteration) {
        const double x[kStates] = {dn_.ecef[0],  dn_.ecef[1], dn_.ecef[2], dn_.clockBiasM,
                                   dn_.velNorth, dn_.velEast, dn_.driftMps};
        const int32_t shift = dts_;
        LxPeZrhInput in;
        in.state = x;
        in.position = dn_.lla;
        in.timeMs = &shift;
        in.callingFunction = CALLING_FROMDN;
        in.cacheRefLms = lmsNow_;
        if (links_.zrh->computeZRH(in, out, work, indices, 0) != LxPeZrhCalc::kDone) {
            Log(kZone, "<SKFNAV> DNAV did not converge. DN.lla = [%9.5f, %10.5f, %3.0f]\n",
                dn_.lla[0], dn_.lla[1], dn_.lla[2]);
            return false;
        }
        // Residuals replace z; the pseudo-rows carry theirs directly.
        for (int r = 0; r < out.H.Rows(); ++r) {
            out.z.values[r] -= out.predicted.values[r];
            out.predicted.values[r] = 0.0;
        }
        if (out.H.Cols() != states) {
            LxPeMatrix12 H = out.H;
            out.H.ResizeZero(H.Rows(), states);
            for (int r = 0; r < H.Rows(); ++r) {
                for (int c = 0; c < states; ++c) {
                    out.H.Set(r, c, H.Get(r, c));
                }
            }
        }
        // Ties the clock bias loosely to zero, with a sigma of 12 ms of light travel, so that its
        // column stays determined when pseudoranges are few or absent.
        if (fpr < 4) {
            AddPseudoRow(out, 3, -dn_.clockBiasM, kBiasRowVariance);
        }
        // Two to five range rates get the oscillator's drift as an extra observation. Column 6
        // exists here because two range rates already mean seven states, and the variance floor
        // keeps the weight finite.
        if (rr >= 2 && rr <= 5) {
            const double variance = dn_.driftPriorVar > 1e-12 ? dn_.driftPriorVar : 1e-12;
            AddPseudoRow(out, 6, dn_.driftPriorMps - dn_.driftMps, variance);
        }
        // Pulls the speed towards zero with a sigma of 1 m/s. The row limit makes sure that both
        // rows fit or neither is added.
        if (dnIn_.constrained != 0 && rr >= 2 && out.H.Rows() <= 10) {
            AddPseudoRow(out, 4, -dn_.velNorth, 1.0);
            AddPseudoRow(out, 5, -dn_.velEast, 1.0);
        }
        const int rows = out.H.Rows();
        if (rows < states) {
            Log(kZone, "<SKFNAV> DNAV failed, H is rank deficient\n");
            return false;
        }
        LxPeMatrix12 WH(rows, states);
        LxPeMatrix12 y(rows, 1);
        for (int r = 0; r < rows; ++r) {
            const double R = out.R.values[r] > 1e-12 ? out.R.values[r] : 1e-12;
            y.Set(r, 0, out.z.values[r]);
            for (int c = 0; c < states; ++c) {
                WH.Set(r, c, out.H.Get(r, c) / R);
            }
        }
        // Normal equations: N is H' R^-1 H and b is H' R^-1 y. WH already carries the weights, so
        // H and y go in unweighted.
        LxPeMatrix12 N;
        LxPeMatrix12 b;
        N.TMul(WH, out.H);
        b.TMul(WH, y);
        LxPeMatrix12 dx(states, 1);
        if (N.CholeskySolve(b, dx) == 0) {
            Log(kZone, "<SKFNAV> DNAV failed, H''H not invertible.\n");
            return false;
        }
        // The step is tried on a local copy first, so a diverged position does not reach dn_.
        LxPeEcef e{dn_.ecef[0] + dx.Get(0, 0), dn_.ecef[1] + dx.Get(1, 0),
                   dn_.ecef[2] + dx.Get(2, 0)};
        LxPeLla lla;
        lxpe_EcefToLla(e, &lla);
        if (std::fabs(lla.heightM) > kDivergedHeightM) {
            Log(kZone, "<SKFNAV> DNAV failed, solution diverged\n");
            return false;
        }
        dn_.ecef[0] = e.x;
        dn_.ecef[1] = e.y;
        dn_.ecef[2] = e.z;
        dn_.lla[0] = lla.latDeg;
        dn_.lla[1] = lla.lonDeg;
        dn_.lla[2] = lla.heightM;
        // Without pseudoranges the bias keeps its value. dx has rows 4 to 6 only in the
        // seven-state solution, hence the test on rr below.
        if (fpr > 0) {
            dn_.clockBiasM += dx.Get(3, 0);
        }
        if (rr >= 2) {
            dn_.velNorth += dx.Get(4, 0);
            dn_.velEast += dx.Get(5, 0);
            dn_.driftMps += dx.Get(6, 0);
        }
        const double step2 =
            dx.Get(0, 0) * dx.Get(0, 0) + dx.Get(1, 0) * dx.Get(1, 0) + dx.Get(2, 0) * dx.Get(2, 0);
        Log(kZone,
            "<SKFNAV> DNAV DN.lla = [%7.4f, %8.4f, %1.0f] %.1fms %.1fppb, speed %3.0fm/s, dxyz "
            "%5.0fkm\n",
            dn_.lla[0], dn_.lla[1], dn_.lla[2], dn_.clockBiasM / 299792.458,
            dn_.driftMps / kPpbToMps, std::hypot(dn_.velNorth, dn_.velEast),
            std::sqrt(step2) / 1000.0);
        if (step2 < limitM2) {
            // The height is clamped only after convergence, and ecef is recomputed so that both
            // forms of the position still agree for the next pass.
            if (dn_.lla[2] > 18288.0 || dn_.lla[2] < -1000.0) {
                dn_.lla[2] = dn_.lla[2] > 18288.0 ? 18288.0 : -1000.0;
                LxPeEcef clamped;
                lxpe_LlaToEcef(&clamped, LxPeLla{dn_.lla[0], dn_.lla[1], dn_.lla[2]});
                dn_.ecef[0] = clamped.x;
                dn_.ecef[1] = clamped.y;
                dn_.ecef[2] = clamped.z;
            }
            return true;
        }
    }
    Log(kZone, "<SKFNAV> DNAV did not converge. DN.lla = [%9.5f, %10.5f, %3.0f]\n", dn_.lla[0],
        dn_.lla[1], dn_.lla[2]);
    return false;
}

// Solves in three passes with tighter limits, then checks the result. Returns 2 for a solution
// that passed, 1 for one that failed with acceptable elevations, and 0 for none or one with a
// satellite too low. With fewer than four pseudoranges an altitude row is written at list[n], so
// the array must have that slot when n is below 12.
int LxPeKF::DNavRun(LxPeZrhMeas* list, int n) {
    Log(kZone, "<SKFNAV> DNAV Calling with %d FPR+RR\n", n);
    DNavReset();
    if (!DNav(list, n, kFirstLimitM2)) {
        DNavReset();
        return 0;
    }
    int fpr = 0;
    int rr = 0;
    CountKinds(list, n, &fpr, &rr);
    int m = n;
    int altRow = -1;
    // The altitude row waits until the first pass has moved the position away from the centre. It
    // starts as 0 m with a sigma of 2000 m and makes up for a missing pseudorange.
    if (fpr < 4 && m < kMaxRows) {
        LxPeZrhMeas& a = list[m];
        a.Clear();
        a.kind = ZRH_MEAS_ALT;
        a.value = 0.0;
        a.sigma = 2000.0;
        a.lms = lmsNow_;
        a.used = a.used2 = 1;
        altRow = m++;
        dn_.altRowSigmaM = a.sigma;
    }
    if (!DNav(list, m, kSecondLimitM2)) {
        DNavReset();
        return 0;
    }
    // The table needs a rough position, which the second pass provides. If it finds no height
    // there, 0 m and 2000 m stay in force for the last pass.
    if (altRow >= 0 && dnIn_.terrainAidOff == 0 && links_.terrain != nullptr) {
        LxGeoAltAid aid;
        if (links_.terrain->GetNearestAltitude(&aid, dn_.lla[0], dn_.lla[1], 160000)) {
            list[altRow].value = aid.altitudeM;
            list[altRow].sigma = aid.uncertaintyM;
            dn_.altRowSigmaM = aid.uncertaintyM;
        }
    }
    if (!DNav(list, m, kThirdLimitM2)) {
        DNavReset();
        return 0;
    }
    const bool passed = DNavQA(list, m);
    if (dn_.elevationOk == 0) {
        return 0;
    }
    return passed ? 2 : 1;
}

// Recomputes the residuals at the final state and fills the satellite sets, sums, uncM and
// elevationOk that later steps read. elevationOk is 1 from the start, so a failure before the
// elevation loop makes DNavRun return 1 and not 0.
bool LxPeKF::DNavQA(LxPeZrhMeas* list, int n) {
    dn_.checkMs = lmsNow_;
    dn_.elevationOk = 1;
    dn_.fprSet.Clear();
    dn_.rrSet.Clear();
    dn_.fprSum = 0.0;
    dn_.rrSum = 0.0;
    if (links_.zrh == nullptr || n < 1 || n > kMaxRows) {
        return false;
    }
    const double x[kStates] = {dn_.ecef[0],  dn_.ecef[1], dn_.ecef[2], dn_.clockBiasM,
                               dn_.velNorth, dn_.velEast, dn_.driftMps};
    const int32_t shift = dts_;
    LxPeZrhInput in;
    in.state = x;
    in.position = dn_.lla;
    in.timeMs = &shift;
    in.callingFunction = CALLING_FROMDN;
    in.cacheRefLms = lmsNow_;
    LxPeZrhOutput out;
    // Elevations are indexed from one, measurement i at i + 1, hence the extra element.
    double elevations[kMaxRows + 1] = {};
    out.elevations = elevations;
    LxSet96 indices;
    for (int i = 0; i < n; ++i) {
        indices.Add(static_cast<uint32_t>(i));
    }
    if (links_.zrh->computeZRH(in, out, list, indices, 0) != LxPeZrhCalc::kDone) {
        return false;
    }
    int fprCount = 0;
    for (int i = 0; i < n; ++i) {
        const LxPeZrhMeas& m = list[i];
        if (m.kind != ZRH_MEAS_PR && m.kind != ZRH_MEAS_RR) {
            continue;
        }
        const double r = out.z.values[i] - out.predicted.values[i];
        if (m.kind == ZRH_MEAS_PR) {
            ++fprCount;
            dn_.fprSet.Add(static_cast<uint32_t>(m.svId));
            dn_.fprSum += r * r;
        } else {
            dn_.rrSet.Add(static_cast<uint32_t>(m.svId));
            dn_.rrSum += r * r;
        }
        Log(kZone, "<SKFNAV> DNAV DNavQA Elev %02d %.1f\n", static_cast<int>(m.svId),
            elevations[i + 1]);
        if (elevations[i + 1] < -2.0) {
            dn_.elevationOk = 0;
        }
    }
    // A kind with fewer than two satellites loses its set and sum, so a lone residual cannot fail
    // the limits below.
    if (dn_.fprSet.Count() < 2) {
        dn_.fprSet.Clear();
        dn_.fprSum = 0.0;
    }
    if (dn_.rrSet.Count() < 2) {
        dn_.rrSet.Clear();
        dn_.rrSum = 0.0;
    }
    // The sums are of squares, not means: the limits on their roots are 50 km for pseudoranges and
    // 29.98 m/s, which is 100 ppb, for range rates.
    bool fail = dn_.fprSum > 50000.0 * 50000.0 || dn_.rrSum > 29.9792458 * 29.9792458 ||
                dn_.elevationOk == 0;
    const uint32_t s = static_cast<uint32_t>(std::sqrt(dn_.fprSum));
    uint32_t u = 0;
    // Four or more pseudoranges give at least 500 m. Three take the altitude sigma, so 800 gives
    // 800 and 30 gives 500, or 3000 without an altitude row. Fewer give 100000, or 10000 once the
    // list has eight rows. A larger residual root raises the result.
    if (fprCount > 3) {
        u = s > 500 ? s : 500;
    } else if (fprCount == 3) {
        const uint32_t a = static_cast<uint32_t>(dn_.altRowSigmaM);
        u = dn_.altRowSigmaM > 0.0 ? (a > 500 ? a : 500) : 3000;
    } else {
        u = n < 8 ? 100000 : 10000;
    }
    u = s > u ? s : u;
    dn_.uncM = u;
    fail = fail || u > 100000;

    int rrCount = 0;
    for (int i = 0; i < n; ++i) {
        rrCount += list[i].kind == ZRH_MEAS_RR ? 1 : 0;
    }
    const double speed = std::hypot(dn_.velNorth, dn_.velEast);
    bool speedOk = speed < 500.0;
    if (fprCount == 2 && rrCount == 4) {
        speedOk = speed < 3.0;
        Log(kZone, "<DNAV> 2 Full PR and 4 Dopplers in DNav, %s, speed %.1f ms^-1\n",
            speedOk ? "passed" : "failed", speed);
    }
    return !fail && speedOk;
}

// Looks for one faulty measurement after a run that did not pass. It leaves out one at a time from
// the mixed list, then tries range rates alone, then leaves out one of those. After true, dn_
// holds the accepted solution.
bool LxPeKF::DNavFdi(LxPeZrhMeas* list, int n, const LxPeZrhMeas* rrList, int rrListCount) {
    struct Run {
        int result = 0;
        DNavState state;
    };
    int fpr = 0;
    int rr = 0;
    CountKinds(list, n, &fpr, &rr);

    // Leave-one-out over the first `searched` of `count` measurements; the
    // index of the isolated one, or -1.
    auto leaveOneOut = [this](LxPeZrhMeas* from, int count, int searched, bool rrOnly) -> int {
        Run runs[kMaxRows];
        int passes = 0;
        int lastPass = -1;
        for (int i = 0; i < searched; ++i) {
            // A fresh list for each run, as DNavRun may append an altitude row; leaving one
            // measurement out guarantees the free slot.
            LxPeZrhMeas rest[kMaxRows];
            int m = 0;
            for (int j = 0; j < count; ++j) {
                if (j != i) {
                    rest[m++] = from[j];
                }
            }
            runs[i].result = DNavRun(rest, m);
            runs[i].state = dn_;
            if (runs[i].result == 2) {
                ++passes;
                lastPass = i;
            }
            Log(kZone, "<SKFNAV> DNAV FDI isolating SV%02d type %d %.0f %.0f\n",
                static_cast<int>(from[i].svId), static_cast<int>(from[i].kind), dn_.fprSum,
                dn_.rrSum);
            DNavReset();
        }
        if (passes == 0) {
            return -1;
        }
        // One passing run names the faulty measurement. With several, the smallest residual sum is
        // sought for each kind, and if pseudoranges and range rates point to different candidates
        // there is no isolation.
        int chosen = lastPass;
        if (passes > 1) {
            int a = -1;
            int b = -1;
            bool anyFpr = false;
            bool anyRr = false;
            for (int i = 0; i < searched; ++i) {
                anyFpr = anyFpr || from[i].kind == ZRH_MEAS_PR;
                anyRr = anyRr || from[i].kind == ZRH_MEAS_RR;
            }
            // Only runs that passed compete: a run without a solution has
            // no residuals to compare.
            for (int i = 0; i < searched; ++i) {
                if (runs[i].result != 2) {
                    continue;
                }
                if (anyFpr && !rrOnly && (a < 0 || runs[i].state.fprSum < runs[a].state.fprSum)) {
                    a = i;
                }
                if (anyRr && (b < 0 || runs[i].state.rrSum < runs[b].state.rrSum)) {
                    b = i;
                }
            }
            if (a >= 0 && b >= 0 && a != b) {
                Log(kZone, "<SKFNAV> DNAV FDI isolation failed SV%02d type %d SV%02d type %d\n",
                    static_cast<int>(from[a].svId), static_cast<int>(from[a].kind),
                    static_cast<int>(from[b].svId), static_cast<int>(from[b].kind));
                return -1;
            }
            chosen = a >= 0 ? a : b;
            if (chosen < 0) {
                Log(kZone, "<SKFNAV> DNAV FDI index fail %d\n", passes);
                return -1;
            }
        }
        Log(kZone, "<SKFNAV> DNAV FDI isolated SV%02d type %d num ok %d\n",
            static_cast<int>(from[chosen].svId), static_cast<int>(from[chosen].kind), passes);
        dn_ = runs[chosen].state;
        // DNavQA empties a set with fewer than two satellites. The sets are rebuilt here from the
        // measurements kept, so that they match what went into the solution.
        dn_.fprSet.Clear();
        dn_.rrSet.Clear();
        for (int j = 0; j < count; ++j) {
            if (j == chosen) {
                continue;
            }
            if (from[j].kind == ZRH_MEAS_PR) {
                dn_.fprSet.Add(static_cast<uint32_t>(from[j].svId));
            } else if (from[j].kind == ZRH_MEAS_RR) {
                dn_.rrSet.Add(static_cast<uint32_t>(from[j].svId));
            }
        }
        return chosen;
    };

    // The mixed search needs 8 range rates, 7 pseudoranges or 9 together. With four pseudoranges
    // the last entry is not tried for exclusion, though it takes part in the runs.
    if (!(rr < 8 && fpr < 7 && fpr + rr < 9)) {
        const int searched = fpr == 4 ? n - 1 : n;
        if (leaveOneOut(list, n, searched, false) >= 0) {
            return true;
        }
    }

    LxPeZrhMeas rrOnly[kMaxRows];
    const int m = DNavCollectMsmts(nullptr, 0, rrList, rrListCount, true, rrOnly);
    // Six range rates allow a plain run; the search further down needs eight, so that seven remain
    // with one left out.
    if (m > 5) {
        if (DNavRun(rrOnly, m) == 2) {
            Log(kZone, "<SKFNAV> DNAV FDI succeeds with RR only\n");
            return true;
        }
    }
    if (m > 7 && leaveOneOut(rrOnly, m, m, true) >= 0) {
        dn_.fprSet.Clear();
        dn_.fprSum = 0.0;
        return true;
    }
    return false;
}

// Publishes the solution in dn_ as current and last known position, then, if it meets the test
// below, passes it to the position assistance with an aged time stamp.
void LxPeKF::DNavHandOver() {
    curPos_.lla[0] = dn_.lla[0];
    curPos_.lla[1] = dn_.lla[1];
    curPos_.lla[2] = dn_.lla[2];
    curPos_.lms = dn_.checkMs;
    curPos_.source = kSourceDNav;
    curPos_.uncM = static_cast<float>(dn_.uncM);
    if (links_.hub != nullptr) {
        links_.hub->SetLastNavPos(dn_.lla[0], dn_.lla[1], dn_.lla[2]);
    }
    const double speed2 = dn_.velNorth * dn_.velNorth + dn_.velEast * dn_.velEast;
    // Four pseudorange satellites suffice at any speed; with fewer, the speed has to be below 6.67
    // m/s, whose square is the constant.
    if (links_.asstPos == nullptr || links_.hub == nullptr ||
        links_.hub->GetTimeManager() == nullptr ||
        !(dn_.fprSet.Count() >= 4 || speed2 < 44.488901017761236)) {
        return;
    }
    LxPeGpsTimeMs now;
    if (links_.hub->GetTimeManager()->LmsToGps(dn_.checkMs, &now) == LxPeTimeManager::kNoTime) {
        return;
    }
    // Stamped an hour and a second before the check, so that it is taken as
    // an old position and never preferred over a fresh one.
    constexpr int64_t kAgeMs = 3601000;
    constexpr int64_t kWeekMs = 604800000;
    // Signed arithmetic lets the subtraction go below zero early in a week: 1000000 - 3601000 =
    // -2601000 becomes 602199000 of the week before.
    int64_t ms = static_cast<int64_t>(now.msOfWeek) - kAgeMs;
    uint32_t week = now.week;
    if (ms < 0) {
        ms += kWeekMs;
        --week;
    }
    LxPeGpsWeekMs stamp;
    stamp.week = week;
    stamp.msOfWeek = static_cast<uint32_t>(ms);
    LxPeAsstPosLla position;
    position.latDeg = dn_.lla[0];
    position.lonDeg = dn_.lla[1];
    position.altM = dn_.lla[2];
    position.horizontalUncM = dn_.uncM;
    position.verticalUncM = 2000.0;
    links_.asstPos->SetPos(position, LxPeAsstPosMgr::FROM_KF, links_.asstPos->GetUserDyn(), &stamp,
                           nullptr, false);
}

// Decides whether direct navigation may run, then collects, solves, isolates a fault if needed and
// hands over. Returns true only after a hand-over; an XEO-only start returns false even with a
// solution.
bool LxPeKF::PosManagerDN(const LxPeZrhMeas* fpr, int fprCount, const LxPeZrhMeas* rr,
                          int rrCount) {
    if (timeUncUs_ > kCoarseTimeUs) {
        return false;
    }
    // Read once up front: storing a last position further down can change the answer, and the rest
    // of the run has to follow the state it began with.
    const bool xeo = IsXeoOnlyStart();
    if (xeo) {
        dnIn_.constrained = 1;
    }
    double offset = 0.0;
    double unc = 0.0;
    if (links_.hub != nullptr) {
        links_.hub->GetOscMgr().GetOscOff(&offset, &unc);
    }
    const float oscVar = static_cast<float>((unc * 1e9) * (unc * 1e9));
    // With an oscillator sigma of 500 ppb or more, a single pseudorange beside five range rates is
    // ignored. That leaves five in all, so the run goes on only if constrained. The negated test
    // also catches NaN.
    if (!(oscVar < kOscVarianceLimit) && rrCount == 5 && fprCount == 1) {
        Log(kZone, "<DNAV> 5RR+1FPR %.1f >= %.1f\n", std::sqrt(static_cast<double>(oscVar)),
            std::sqrt(static_cast<double>(kOscVarianceLimit)));
        fprCount = 0;
    }
    const int total = fprCount + rrCount;
    if (!xeo && (total >= 8 || rrCount >= 8 || fprCount >= 5)) {
        dnIn_.constrained = 0;
    }
    const bool proceed = total >= 6 || (dnIn_.constrained != 0 && (total >= 4 || rrCount >= 3));
    if (!proceed) {
        Log(kZone,
            dnIn_.constrained != 0 ? "<SKFNAV> DNAV AS return! NumFPR:%d NumRr:%d\n"
                                   : "<SKFNAV> DNAV return! NumFPR:%d NumRr:%d\n",
            fprCount, rrCount);
        return false;
    }
    const LxPeTimeManager* time = links_.hub != nullptr ? links_.hub->GetTimeManager() : nullptr;
    if (time == nullptr || !time->IsTimeKnown()) {
        Log(kZoneWarn, "<SKFNAV> DNAV WARNING! time not valid in posManagerDN!\n");
        return false;
    }
    dnModelContext_ = 0.067;

    const uint32_t L = dnIn_.extendedInterval != 0 ? 2000 : 500;
    // Attempts are spaced from the last reset, more than 500 or 2000 ms apart. Before the first
    // run there is no reset to measure from, so dnRunOnce_ bypasses the test.
    if (dnRunOnce_ != 0 && !(lmsNow_ - dn_.resetMs > L)) {
        return false;
    }
    uint32_t W = L;
    if (dnIn_.extendedInterval != 0 ||
        (curPos_.source == kSourceDNav && lmsNow_ - curPos_.lms < 60000)) {
        W = 60000;
    }
    // Equal counts within W pass for the same data, so the run is skipped; the satellites
    // themselves are not compared. The window is 60 s while a direct-navigation position less than
    // 60 s old is in use.
    if (dnRunOnce_ != 0 && lmsNow_ - dn_.checkMs < W && fprCount == dn_.fprSet.Count() &&
        rrCount == dn_.rrSet.Count()) {
        Log(kZone, "<SKFNAV> DNAV not repeated %lu:%lu FPR %d:%d RR %d:%d\n",
            static_cast<unsigned long>(lmsNow_), static_cast<unsigned long>(dn_.checkMs), fprCount,
            static_cast<int>(dn_.fprSet.Count()), rrCount, static_cast<int>(dn_.rrSet.Count()));
        return false;
    }
    const bool good = DNavGoodMsmtCheck(fprCount);
    if (!xeo && !good) {
        Log(kZone, "<SKFNAV> DNAV %d Good bits,%d pr, returning\n",
            static_cast<int>(dnIn_.goodBitSvs), fprCount);
        return false;
    }

    LxPeZrhMeas list[kMaxRows];
    const int n = DNavCollectMsmts(fpr, fprCount, rr, rrCount, false, list);
    int taken = 0;
    int rrTaken = 0;
    CountKinds(list, n, &taken, &rrTaken);
    Log(kZone, "<SKFNAV> DNAV Calling DNav with %d Fpr and %d RR\n", taken, rrTaken);
    dnRunOnce_ = 1;
    int result = n > 0 ? DNavRun(list, n) : 0;
    // For an XEO-only start even a solution with result 1 is stored as the last position, and the
    // constraint is then lifted.
    if (xeo && result != 0 && links_.hub != nullptr) {
        Log(kZone, "<SKFNAV> DNAV calling SetRefPos4GLONASS with %.6f %.6f %.1f\n", dn_.lla[0],
            dn_.lla[1], dn_.lla[2]);
        links_.hub->SetLastNavPos(dn_.lla[0], dn_.lla[1], dn_.lla[2]);
        dnIn_.constrained = 0;
    }
    // n excludes the altitude row that DNavRun may have left in list[n], so isolation works on
    // real measurements. The test on good matters for an XEO-only start, which can get here
    // without it.
    if (good && result < 2 && n > 0 && DNavFdi(list, n, rr, rrCount)) {
        result = 2;
    }
    if (!xeo && result == 2) {
        DNavHandOver();
        Log(kZone, "<SKFNAV> DNAV passed\n");
        if (dn_.fprSet.Count() > 2 && dnIn_.useBit != 0) {
            dnIn_.useBit = 0;
            Log(kZone, " - bUseBit = false");
        }
        return true;
    }
    if (xeo && result != 0 && links_.hub != nullptr) {
        Log(kZone, "<SKFNAV> DNAV post-FDI calling SetRefPos4GLONASS with %.6f %.6f %.1f\n",
            dn_.lla[0], dn_.lla[1], dn_.lla[2]);
        links_.hub->SetLastNavPos(dn_.lla[0], dn_.lla[1], dn_.lla[2]);
        dnIn_.constrained = 0;
    }
    Log(kZone, "<SKFNAV> DNAV failed\n");
    return false;
}

/*
 * Judges a Kalman position solution from its measurement residuals, and widens the covariance when
 * residuals or geometry call for more uncertainty than it admits. SkfRAIM condenses the residuals,
 * tests them against limits, lets terrain height and the jump flags overrule a good verdict, then
 * runs UpdateRelaxedLimits and last InflateP. The verdict, mean residual and run of bad epochs
 * persist in the state object between calls, while the relaxed flag and its hold counter are
 * reached through the caller's pointers. A flag set in one call loosens the limits of the next.
 */
#include "engine/navigation/LxPeSkfRaim.h"

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxGeoBoxTable.h"
#include "engine/navigation/LxPeDr.h"

namespace {

constexpr uint8_t kZoneNav = 111;
constexpr uint8_t kZoneWarn = 107;
constexpr double kMsToPpb = 3.33564095198152;  // m/s of clock drift in ppb
constexpr double kHeightLimitM = 500.0;
constexpr float kWeakDbm = -152.0f;
// A variance, not a sigma: it keeps the drift sigma at about 0.12 or more.
constexpr float kDriftFloor = 0.01438f;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// A missing P reads as zero, so sigmaH becomes 0 and still passes the below-30 m test in SkfRAIM.
double Element(const LxPeMatrix12* P, int i, int j) {
    return P != nullptr ? P->At1(i, j) : 0.0;
}

// On false the height is left unwritten. True also guarantees that in.lla is not null, which the
// height check in SkfRAIM relies on.
bool TerrainHeight(LxGeoAltTable* terrain, const LxPeSkfRaimInput& in, double* heightM) {
    if (terrain == nullptr || in.lla == nullptr) {
        return false;
    }
    LxGeoAltAid aid;
    if (!terrain->GetTerrainAltitude(&aid, in.lla, in.terrainNoAltitude, in.terrainLms)) {
        return false;
    }
    *heightM = aid.altitudeM;
    return true;
}

}  // namespace

LxPeSkfRaim::LxPeSkfRaim(LxGeoAltTable* terrainTable, const LxPeDr* drView)
    : terrain(terrainTable), dr(drView) {}

// Starting from bad matters: an epoch without residuals turns only a good verdict into not judged,
// so a new filter stays bad until something has been judged.
void LxPeSkfRaim::Reset() {
    result = kBad;
    consecutiveBad = 0;
    maxAbsResid = 0.0;
    meanAbsResid = 0.0;
    nbPrResid = 0;
    heightFailed = 1;
    extLocUsed = 0;
    extLocUsed2 = 0;
}

// Reads nbPrResid, so SkfRAIM must store this epoch's count first.
bool LxPeSkfRaim::DrAllowsRelax(uint8_t relaxOff2) const {
    double unc = 0.0;
    return dr != nullptr && dr->GetPositionUnc(&unc) && relaxOff2 == 0 && nbPrResid <= 2 &&
           unc < 35.0;
}

// Only the two off flags clear the relaxed flag here; otherwise it is set or left as it was. Null
// pointers in the filter side fall back to locals, so the result is then dropped.
void LxPeSkfRaim::UpdateRelaxedLimits(const LxPeSkfRaimInput& in, const LxPeSkfRaimFilter& f) {
    uint8_t scratchFlag = 0;
    int16_t scratchHold = 0;
    uint8_t& relaxed = f.relaxed != nullptr ? *f.relaxed : scratchFlag;
    int16_t& hold = f.relaxHold != nullptr ? *f.relaxHold : scratchHold;
    if (in.relaxOff1 != 0 || in.relaxOff2 != 0) {
        relaxed = 0;
        return;
    }
    if (in.drCheck != 0 && nbPrResid < 6) {
        // Before the first update a judgement of bad lets a dead-reckoning
        // position of any uncertainty vouch for the motion.
        const bool badFlag = in.updateCount == 0 && result != kGood;
        if (dr != nullptr && in.lla != nullptr && dr->IsFarFrom(in.lla, 1.0, 1, badFlag)) {
            relaxed = 1;
            hold = 2;
        } else if (hold > 0 && DrAllowsRelax(in.relaxOff2)) {
            // The hold is tested before it is counted down, so a hold of 2 covers two further
            // epochs on this path. The path below counts down first, so there a hold of 2 covers
            // only one.
            --hold;
            relaxed = 1;
        }
        return;
    }
    if (hold > 0) {
        --hold;
    }
    if (hold > 0 && DrAllowsRelax(in.relaxOff2)) {
        relaxed = 1;
    }
}

void InflateP(LxPeSkfRaim& state, const LxPeSkfRaimInput& in, LxPeMatrix12& P) {
    // Half the mean residual is the least sigma P should admit: a mean of 80 m asks for 40 m.
    double target = state.meanAbsResid * 0.5;
    if (in.noTarget1 == 0 && in.noTarget2 == 0 && in.noTarget3 == 0) {
        double k = 5.0;
        double terrainM = 0.0;
        const bool plain =
            in.multipath == 0 && (in.updateCount != 0 || in.dop <= 2.0f || in.target5 != 0);
        // The terrain height itself is not used; the lookup only has to succeed. Multipath skips
        // it.
        if (!plain && (in.multipath != 0 || TerrainHeight(state.terrain, in, &terrainM))) {
            // Weak signals in a poor geometry are what makes a large error
            // likely where there is terrain or multipath.
            int used = 0;
            int weak = 0;
            if (in.usedSvs != nullptr) {
                LxSetIter it(*in.usedSvs);
                for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
                    ++used;
                    if (in.svSigDbm != nullptr && sv >= 1 && sv <= 70 &&
                        in.svSigDbm[sv - 1] < kWeakDbm) {
                        ++weak;
                    }
                }
            }
            k = 10.0;
            // Example: 3 weak of 7 used is 0.43, so at a DOP of 6 the target becomes 180 m instead
            // of 60 m.
            if (used > 0 && in.dop > 5.0f && static_cast<double>(weak) / used > 0.4) {
                k = 30.0;
                Log(kZoneNav,
                    "<SKFNAV> UpdateP: mp %d fms %5.1f dop %5.1f. cNumWeakPr %d (%d) sigma %5.1f\n",
                    static_cast<int>(in.multipath), 30.0, static_cast<double>(in.dop), weak, used,
                    in.dop * 30.0);
            }
        }
        target = std::fmax(target, in.dop * k);
    }

    // North, east, clock bias and down are pooled into one sigma. Raising it to at least 1 bounds
    // the factor and avoids a division by zero.
    double s = std::sqrt(P.At1(1, 1) + P.At1(3, 3) + P.At1(5, 5) + P.At1(7, 7));
    if (!(s >= 1.0)) {
        s = 1.0;
    }
    if (s < target) {
        const double f = target / s;
        static constexpr int kBlock[4] = {1, 3, 5, 7};
        // Scaling rows and then columns multiplies the position and clock block by f squared but
        // its covariances with the other states by f, which keeps P symmetric and the correlations
        // unchanged. With s 10 and target 40, f is 4: variances grow 16 times, cross terms 4
        // times. At1 counts from 1, Set from 0.
        for (int i : kBlock) {
            for (int j = 1; j <= 8; ++j) {
                P.Set(i - 1, j - 1, P.At1(i, j) * f);
            }
        }
        for (int j : kBlock) {
            for (int i = 1; i <= 8; ++i) {
                P.Set(i - 1, j - 1, P.At1(i, j) * f);
            }
        }
        if (state.result == LxPeSkfRaim::kBad) {
            Log(kZoneNav, "<SKFNAV> inflated P by %3.1f, Pxx=%1.0f^2, Pyy=%1.0f^2 \n", f,
                std::sqrt(P.At1(1, 1)), std::sqrt(P.At1(3, 3)));
        }
    }
    if (P.At1(6, 6) < static_cast<double>(kDriftFloor)) {
        P.Set(5, 5, static_cast<double>(kDriftFloor));
    }
    // During the first ten updates the down sigma may not fall below 10 m.
    if (in.updateCount < 10 && P.At1(7, 7) < 100.0) {
        P.Set(6, 6, 100.0);
    }
}

void SkfRAIM(LxPeSkfRaim& state, const LxPeSkfRaimInput& in, const LxPeSkfRaimFilter& f) {
    if (in.extLocValid != 0) {
        state.result = LxPeSkfRaim::kGood;
    }
    const int n = in.residualsM != nullptr && in.nbResid > 0 ? in.nbResid : 0;
    double sum = 0.0;
    double largest = 0.0;
    double smallest = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = in.residualsM[i];
        sum += std::fabs(r);
        largest = std::fmax(largest, std::fabs(r));
        // The signed minimum starts from the first residual, not from 0, so an all-positive set
        // keeps a positive minimum.
        smallest = i == 0 ? r : std::fmin(smallest, r);
    }

    bool strong = false;
    if (in.extLocValid != 0 && in.extLoc != nullptr) {
        const double e =
            std::sqrt(in.extLoc->north * in.extLoc->north + in.extLoc->east * in.extLoc->east);
        state.extLocUsed = state.extLocUsed2 = 1;
        sum += e;
        if (e > largest) {
            // Must be read before largest is overwritten: it compares the range residuals alone
            // with the external location's distance.
            strong = largest > 0.1 && in.dop > 45.0f;
            largest = e;
        }
        Log(kZoneNav, "ExtLoc: Resid:%f Max %f\n", e, largest);
    } else {
        Log(kZoneNav, "ExtLoc: none\n");
        state.extLocUsed = state.extLocUsed2 = 0;
    }
    state.nbPrResid = static_cast<int8_t>(n);
    state.maxAbsResid = largest;
    const int total = n + (state.extLocUsed != 0 ? 1 : 0);

    const double sigmaH = std::sqrt(Element(f.P, 1, 1) + Element(f.P, 3, 3));
    // This is the flag left by the previous call; it is updated only after the verdict.
    const bool relaxed = f.relaxed != nullptr && *f.relaxed != 0;
    const double meanLimit = relaxed ? 300.0 : 100.0;
    const double largestLimit = relaxed ? 400.0 : 200.0;
    // Guards against large negative residuals once the filter has settled. At -150 m a residual
    // passes the 200 m limit but fails here, while +150 m passes both. The relaxed flag does not
    // loosen this test.
    const int minimum = (n > 0 && in.updateCount > 10 && sigmaH < 30.0)
                            ? static_cast<int>(std::lround(smallest))
                            : 0;

    if (total <= 0) {
        // Without residuals a bad verdict stands, and meanAbsResid keeps its earlier value, which
        // InflateP will still use.
        if (state.result == LxPeSkfRaim::kGood && in.noTarget3 == 0) {
            state.result = LxPeSkfRaim::kNotJudged;
        }
    } else {
        const double mean = sum / total;
        state.meanAbsResid = mean;
        if (mean > meanLimit || largest > largestLimit || minimum < -100) {
            // Used for the log only; the divisor stays at 1 or more when there are five residuals
            // or fewer.
            const double estErr = std::fmax(sigmaH, sum / std::fmax(n - 4, 1));
            Log(kZoneWarn, "LX009 KF Large residuals, est pos err %.0f m\n", estErr);
            Log(kZoneWarn, "KFRAIM resids. Min %d. |Ave| %e, |Max| %e.\n", minimum, mean, largest);
            Log(kZoneWarn, "KF internal state: ");
            if (in.lla != nullptr) {
                Log(kZoneWarn, "lla=[%10.5f, %11.5f, %3.0f] dts=%5.3fs, bcDot=%3.0fppb\n",
                    in.lla[0], in.lla[1], in.lla[2], in.timeShiftMs * 0.001,
                    in.clockDriftMps * kMsToPpb);
                if (in.initLla != nullptr) {
                    LxPeNed d;
                    lxpe_LlaDiffLocal(&d, LxPeLla{in.lla[0], in.lla[1], in.lla[2]},
                                      LxPeLla{in.initLla[0], in.initLla[1], in.initLla[2]}, 0);
                    Log(kZoneNav, "<SKFNAV> KF Distance from initial position %4.1fkm\n",
                        std::sqrt(d.north * d.north + d.east * d.east) / 1000.0);
                }
            }
            state.result = LxPeSkfRaim::kBad;
        } else {
            state.result = LxPeSkfRaim::kGood;
            double terrainM = 0.0;
            // With few satellites the residuals can be small around a wrong position, so the
            // terrain gives an independent check. The lookup must come before the read of in.lla,
            // since it rejects a null pointer.
            if (n <= in.fewSvLimit && in.skipHeightCheck == 0 &&
                TerrainHeight(state.terrain, in, &terrainM) &&
                std::fabs(terrainM - in.lla[2]) > kHeightLimitM) {
                state.result = LxPeSkfRaim::kBad;
                state.heightFailed = 1;
                Log(kZoneWarn, "<SKFNAV> SkfRAIM altitude residual %.1fm\n", terrainM - in.lla[2]);
            }
        }
    }

    if (in.positionPresent == 0) {
        state.result = LxPeSkfRaim::kBad;
    } else if (strong && state.result == LxPeSkfRaim::kGood && n <= in.fewSvLimit) {
        state.result = LxPeSkfRaim::kBad;
    }

    // Runs after the verdict because it reads result before the first update, and before the jump
    // test, which needs the refreshed flag.
    state.UpdateRelaxedLimits(in, f);

    const bool relaxedNow = f.relaxed != nullptr && *f.relaxed != 0;
    if (state.result == LxPeSkfRaim::kGood && !relaxedNow && n < in.fewSvLimit &&
        in.updateCount > 10 && in.jump1 == 0 && in.jump2 == 0 && in.jump3 != 0) {
        state.result = LxPeSkfRaim::kBad;
        Log(kZoneWarn, "<SKFNAV> SkfRAIM set BAD due to large jump\n");
    }

    if (in.countConsecutive != 0) {
        // A not-judged epoch, or a bad one without residuals, leaves the count as it is.
        if (total > 0 && state.result == LxPeSkfRaim::kBad) {
            ++state.consecutiveBad;
        } else if (state.result == LxPeSkfRaim::kGood) {
            state.consecutiveBad = 0;
        }
    }

    // Comes last so that sigmaH above was taken from P before any inflation.
    if (f.P != nullptr) {
        InflateP(state, in, *f.P);
    }
}

/*
 * Blends a position predicted from speed and track with the measured fix, in a frame turned along
 * and across the direction of travel. PrepareAlongCross expresses the fix as an offset from
 * rt.lla, AccIndicatesZeroSpeed predicts the offset covered in dt, and FuseAlongCross weighs the
 * two and writes position and covariance back to rt. Both offsets are relative to rt as it stands,
 * so the write-back must come last. On the moving path LlcCheck compares the offsets, keeps up to
 * three past differences in ts_, and may adjust either offset or withdraw the sensor heading.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneDr = 0x0E;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
// Large enough for the fusion to take the measured offset almost whole: against a measured
// variance of 25 the gain is 1000000 / 1000025.
constexpr double kUnknownVar = 1000000.0;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

double WrapTwoPi(double a) {
    return lxpe_Remainder(a, kTwoPi, LXPE_REM_FLOOR);
}

// Sets a variance and keeps the correlation: the covariance follows the
// square root of the change.
void SetVar(double& var, double& cov, double value) {
    // Lowering a variance from 16 to 4 halves the covariance, say from 2 to 1. With either value
    // at zero or below there is no ratio to take, and the covariance stays as it is.
    if (value > 0.0 && var > 0.0) {
        cov /= std::sqrt(var / value);
    }
    var = value;
}

void CapVar(double& var, double& cov, double cap) {
    if (var > cap) {
        SetVar(var, cov, cap);
    }
}

void FloorVar(double& var, double& cov, double floor) {
    if (var < floor) {
        SetVar(var, cov, floor);
    }
}

}  // namespace

// Sign 1 turns north/east into along/cross and -1 turns back; both sides are ordered first
// variance, second variance, covariance. With the track due east (cosine 0, sine 1), {4, 9, 1}
// becomes {9, 4, -1}.
void LxPeKF::RotateCov(int sign, const double in[3], double out[3]) const {
    const double c = skf_.rt.cosTrack;
    const double a = sign * skf_.rt.sinTrack;
    const double p11 = in[0];
    const double p33 = in[1];
    const double p13 = in[2];
    out[0] = a * a * p33 + c * c * p11 + 2.0 * p13 * c * a;
    out[1] = c * c * p33 + a * a * p11 - 2.0 * p13 * c * a;
    out[2] = c * a * p33 - p11 * c * a + (c * c - a * a) * p13;
}

void LxPeKF::PrepareAlongCross(LxPeAlongCross* out) {
    const LxPeSkfRt& rt = skf_.rt;
    *out = LxPeAlongCross();
    const LxPeLla fix = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    const LxPeLla at = {rt.lla[0], rt.lla[1], rt.lla[2]};
    LxPeNed d;
    lxpe_LlaDiffLocal(&d, fix, at, 0);
    out->dN = d.north;
    out->dE = d.east;
    const double in[3] = {rt.covN, rt.covE, rt.covNE};
    double cov[3];
    RotateCov(1, in, cov);
    out->varAlong = cov[0];
    out->varCross = cov[1];
    out->covAlongCross = cov[2];
    // Positive cross is to the right of travel: heading east, a fix 5 east and 2 north of rt.lla
    // gives along 5 and cross -2.
    out->along = rt.cosTrack * d.north + rt.sinTrack * d.east;
    out->cross = rt.cosTrack * d.east - rt.sinTrack * d.north;
    out->time = ts_.m_lmsMsmt;
}

// A Kalman update in which z measures the offset x directly, so the gain is Px times the inverse
// of the summed covariances. With no cross terms, x at 0 with variance 4 and z at 10 with variance
// 1 give a gain of 0.8, position 8 and variance 0.8.
void LxPeKF::Fuse2D(const LxPeAlongCross& x, const LxPeAlongCross& z, double cov[3],
                    double pos[2]) {
    const double px[2][2] = {{x.varAlong, x.covAlongCross}, {x.covAlongCross, x.varCross}};
    const double s00 = x.varAlong + z.varAlong;
    const double s11 = x.varCross + z.varCross;
    const double s01 = x.covAlongCross + z.covAlongCross;
    const double det = s00 * s11 - s01 * s01;
    // The summed covariance cannot be inverted, so the prediction passes through and the
    // measurement is ignored.
    if (det == 0.0) {
        pos[0] = x.along;
        pos[1] = x.cross;
        cov[0] = x.varAlong;
        cov[1] = x.varCross;
        cov[2] = x.covAlongCross;
        return;
    }
    const double inv[2][2] = {{s11 / det, -s01 / det}, {-s01 / det, s00 / det}};
    double k[2][2];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            k[i][j] = px[i][0] * inv[0][j] + px[i][1] * inv[1][j];
        }
    }
    const double r0 = z.along - x.along;
    const double r1 = z.cross - x.cross;
    pos[0] = x.along + k[0][0] * r0 + k[0][1] * r1;
    pos[1] = x.cross + k[1][0] * r0 + k[1][1] * r1;
    double p[2][2];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const double ik0 = (i == 0 ? 1.0 : 0.0) - k[i][0];
            const double ik1 = (i == 1 ? 1.0 : 0.0) - k[i][1];
            p[i][j] = ik0 * px[0][j] + ik1 * px[1][j];
        }
    }
    cov[0] = p[0][0];
    cov[1] = p[1][1];
    // Rounding can leave the two off-diagonal terms slightly different; their mean keeps the
    // covariance symmetric.
    cov[2] = (p[0][1] + p[1][0]) / 2.0;
}

// Takes the measurement first and the prediction second, the reverse of Fuse2D.
void LxPeKF::FuseAlongCross(const LxPeAlongCross& z, const LxPeAlongCross& x) {
    LxPeSkfRt& rt = skf_.rt;
    double cov[3];
    double pos[2];
    Fuse2D(x, z, cov, pos);
    double ne[3];
    RotateCov(-1, cov, ne);
    const double c = rt.cosTrack;
    const double s = rt.sinTrack;
    const LxPeLla from = {rt.lla[0], rt.lla[1], rt.lla[2]};
    // Undoes the projection of PrepareAlongCross, so the track sine and cosine must not change
    // between that call and this one.
    const LxPeNed offset = {c * pos[0] - s * pos[1], c * pos[1] + s * pos[0], 0.0};
    LxPeLla to;
    lxpe_LlaAddOffset(&to, from, offset);
    rt.lla[0] = to.latDeg;
    rt.lla[1] = to.lonDeg;
    rt.lla[2] = to.heightM;
    rt.tt = ts_.m_lmsMsmt;
    rt.covN = ne[0];
    rt.covE = ne[1];
    rt.covNE = ne[2];
    rt.varN = rt.covN;
    rt.varE = rt.covE;
    // A combined sigma above 20000 is only logged; the new position and covariance are kept.
    if (std::sqrt(rt.varN + rt.varE) > 20000.0) {
        Log(kZone, "<SKFNAV>Bad sigma2 %e, %e, %e, %e\n", rt.varN, rt.varE, rt.covNE, cov[0]);
    }
}

// Gives the noise to add along and across the track, chosen from the sensor's motion class. T is
// both input and output: the caller must fill it with the squared sine of the track sigma before
// the call.
void LxPeKF::GetMotionNoise(uint32_t limit, uint8_t slowExtLoc, uint8_t fastDriving, double* nA,
                            double* nC, double* T) const {
    const LxPeKfTsState& s = ts_;
    const LxPeKfDrState* dr = links_.tsDr != nullptr ? &links_.tsDr->State() : nullptr;
    if (slowExtLoc != 0) {
        *nA = *nC = 10.0;
    } else {
        *nA = *nC = 0.2;
        if (dr != nullptr && dr->motionFlag != 0) {
            switch (dr->motionClass) {
                case 1:
                    *nA = *nC = 0.04;
                    break;
                case 3:
                case 6:
                    *nA = *nC = s.m_eDyn == 0 && s.m_bMpath != 0 && fixCount_ > limit ? 0.25 : 0.08;
                    break;
                case 5:
                    *nA = *nC = 1.0;
                    break;
                default:
                    *nA = *nC = 0.25;
                    break;
            }
        }
    }
    if (fastDriving != 0) {
        *nC *= 8.0;
    }
    const bool heading = dr != nullptr && dr->headingAvailable != 0;
    // With a sensor heading and fewer than four usable ranges, the prediction is trusted more:
    // less track uncertainty and a quarter of the noise.
    if (heading && s.m_cNbPrMeas - s.m_cNbPrExcluded < 4 && fastDriving == 0) {
        *T /= 10.0;
        *nA *= 0.25;
        *nC *= 0.25;
    }
    // Replaces whatever was chosen above while the filter is young. With a limit of 30, fixes 0 to
    // 29 always get 1000, and fixes 30 to 49 get it unless the tight-converge flag is set.
    if (!(s.bTightConvergeFlag != 0 && fixCount_ >= limit) && fixCount_ < 50) {
        *nA = *nC = 1000.0;
    }
}

// The steps that decide zero run in order of rising priority: sensor evidence, then a valid speed
// above 1.0 denying it, then a very low raw speed asserting it, then the conditions that forbid it
// altogether.
void LxPeKF::AccIndicatesZeroSpeed(LxPeSkfRt& rt, double dt, LxPeAlongCross* out,
                                   LxPeAlongCross& gnss, uint8_t flag) {
    const LxPeKfTsState& s = ts_;
    const LxPeKfDrState* dr = links_.tsDr != nullptr ? &links_.tsDr->State() : nullptr;
    out->along = 0.0;
    out->cross = 0.0;
    out->varAlong = kUnknownVar;
    out->varCross = kUnknownVar;
    out->covAlongCross = 0.0;

    const bool settled = fixCount_ - s.m_fnReset > 3 && s.m_cGnssSettle >= 91;
    bool zero = false;
    if (dr != nullptr) {
        if ((dr->motionState == 1 || dr->motionState == 6) && dr->motionStateValid != 0 &&
            settled) {
            zero = true;
        } else {
            zero = dr->accZeroSpeed != 0;
        }
        if (dr->accZeroSpeed != 0) {
            Log(kZone, "<DRDEBUG> AccIndicatesZeroSpeed() %lu\n",
                static_cast<unsigned long>(fixCount_));
        }
    }
    const bool speedValid = rt.bSpeedValid != 0;
    if (speedValid && rt.speed > 1.0) {
        zero = false;
    }
    if (fixCount_ > 30 && fixCount_ - s.m_fnReset > 3 && speedValid &&
        rt.speedRaw < (s.m_bMpath != 0 ? 0.554 : 0.277)) {
        zero = true;
    }
    if (fixCount_ < 30 || (s.m_eDyn == 0 && s.m_bMpath == 0) || s.m_bLlcHold != 0) {
        zero = false;
    }
    const bool fastDriving = s.m_eDyn >= 2 && (!speedValid || rt.speed >= 6.67);
    const bool slowExtLoc = s.m_bExtLocOnly != 0 && speedValid && rt.speed < 2.77;
    const bool strictWalk = s.m_bStrictWalk != 0 && s.m_eDyn == 0;
    // Neither a speed nor a standstill is known, so the zero offset goes out with the unknown
    // variances set above and the fix decides.
    if (!speedValid && !zero) {
        return;
    }
    const double in[3] = {rt.covN, rt.covE, rt.covNE};
    double rot[3];
    RotateCov(1, in, rot);
    if (zero) {
        if (strictWalk) {
            out->varAlong = rot[0];
            out->varCross = rot[1];
            out->covAlongCross = rot[2];
        } else if (slowExtLoc && !settled) {
            out->varAlong = rot[0] + 0.0001;
            out->varCross = rot[1] + 0.0001;
            out->covAlongCross = rot[2];
        } else {
            // Standing still, the old position is held hard. A variance of 4 shrinks to 0.04,
            // which against a measured variance of 4 gives a gain of about 0.01. The small
            // constant keeps the variance above zero.
            out->varAlong = rot[0] / 100.0 + 1e-12;
            out->varCross = rot[1] / 100.0 + 1e-12;
            out->covAlongCross = rot[2] / 100.0;
        }
        return;
    }

    out->along = rt.speed * dt;
    out->cross = 0.0;
    // A track error moves the point mostly sideways, so its squared sine enters the cross variance
    // once and the along variance squared. For 10 travelled and T of 0.01, cross gains 1 and along
    // gains 0.01.
    const double st = lxdebug_sin(std::sqrt(rt.trackVar));
    double T = st * st;
    double nA = 0.0;
    double nC = 0.0;
    GetMotionNoise(30, slowExtLoc ? 1 : 0, fastDriving ? 1 : 0, &nA, &nC, &T);
    const double a2 = out->along * out->along;
    out->varAlong = dt * dt * rt.speedVar + a2 * T * T + rot[0] + nA;
    out->varCross = a2 * T + dt * dt * rt.speedVar * T + rot[1] + nC;
    out->covAlongCross = rot[2];

    const bool heading = dr != nullptr && dr->headingAvailable != 0;
    double& va = out->varAlong;
    double& vc = out->varCross;
    double& cv = out->covAlongCross;
    if (rt.speed <= 1.0) {
        if (s.m_eDyn == 0) {
            CapVar(va, cv, 4.0);
            CapVar(vc, cv, 0.16);
        }
    } else {
        // A minimum along variance keeps the fix from being shut out at speed; a usable sensor
        // heading lowers that minimum to almost nothing.
        double floor = 9.0;
        if (s.m_bMpath != 0 && (s.m_eDyn == 0 || s.m_eDyn == 1)) {
            floor = 1.0;
        }
        if (heading && !fastDriving) {
            floor = 0.0001;
        }
        FloorVar(va, cv, floor);
    }
    bool done = false;
    if (s.m_eDyn == 0 && s.m_bMpath != 0 && rt.speed < 2.0 && !heading) {
        if (fastDriving || strictWalk) {
            done = true;
        } else {
            const double cap = rt.speed < 1.0 ? 1.0 : 4.0;
            if (va > cap) {
                SetVar(va, cv, cap);
                Log(kZone,
                    "<DRDEBUG> maxPxx cap applied for walking mode with multipath Pxx = %lf\n", va);
            }
        }
    }
    if (!done && heading && !fastDriving) {
        double capA = 4.0;
        double capC = 0.5;
        // Enough good ranges widen the caps so that the fix can pull harder. The slow multipath
        // case below comes last and overrides this with a tight 0.09.
        if (s.m_cNbPrExcluded < 3 && s.m_cNbPrMeas - s.m_cNbPrExcluded >= 4) {
            capA = 16.0;
            capC = 9.0;
        }
        if (s.m_bMpath != 0 && out->along < 2.0) {
            capA = capC = 0.09;
        }
        CapVar(va, cv, capA);
        CapVar(vc, cv, capC);
    }
    // Runs last because it compares and alters the finished prediction; the standstill and
    // unknown-speed exits above never reach it.
    LlcCheck(*out, gnss, flag);
}

// Looks for a lasting disagreement between fix and prediction. Each call stores the along and
// cross differences and their angle, and the tests below work on the last three.
void LxPeKF::LlcCheck(LxPeAlongCross& x, LxPeAlongCross& z, uint8_t flag) {
    LxPeKfTsState& s = ts_;
    const LxPeSkfRt& rt = skf_.rt;
    if (fixCount_ < 121 || fixCount_ - s.m_fnReset < 4 || s.m_eDyn == 0) {
        return;
    }
    const double d = z.along - x.along;
    const double e = z.cross - x.cross;
    const double angle = lxdebug_atan2(e, d);
    // Differences count as consecutive only up to 1500 apart; a longer gap restarts the history. A
    // full history drops its oldest entry first, so the write index below stays within 0 to 2.
    if (s.llcCount > 0 && static_cast<int32_t>(rt.lms - s.llcTime) <= 1500) {
        if (s.llcCount == 3) {
            for (int i = 0; i < 2; ++i) {
                s.llcAlong[i] = s.llcAlong[i + 1];
                s.llcCross[i] = s.llcCross[i + 1];
                s.llcAngle[i] = s.llcAngle[i + 1];
            }
            s.llcCount = 2;
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            s.llcAlong[i] = s.llcCross[i] = s.llcAngle[i] = LxPeKfTsState::kLlcEmpty;
        }
        s.llcCount = 0;
    }
    s.llcAlong[s.llcCount] = d;
    s.llcCross[s.llcCount] = e;
    s.llcAngle[s.llcCount] = angle;
    ++s.llcCount;
    s.llcTime = rt.lms;

    LxPeKfDrState* dr = links_.tsDr != nullptr ? &links_.tsDr->State() : nullptr;
    const bool heading = dr != nullptr && dr->headingAvailable != 0;
    if (flag != 0) {
        s.llcLowSpeedLms = x.along < 2.0 ? rt.lms : 0;
    }
    const uint8_t lowSpeed =
        static_cast<int32_t>(rt.lms - s.llcLowSpeedLms) <= 6000 && x.along < 3.0 ? 1 : 0;
    bool shift = s.m_dMotionTrend >= -0.1;
    uint8_t turn = 0;
    // Two recent turns in the same direction count as turning, and the state lasts 30000 after the
    // latest one. Meeting the condition again within 3500 also cancels the along shift.
    if (heading && std::fabs(dr->latestTurn[0]) > 6.0 && std::fabs(dr->latestTurn[1]) > 1.0 &&
        (dr->latestTurn[0] > 0.0) == (dr->latestTurn[1] > 0.0)) {
        turn = 1;
        if (static_cast<int32_t>(rt.lms - s.llcTurnLms) < 3500) {
            shift = false;
        }
        s.llcTurnLms = rt.lms;
    } else {
        turn = static_cast<int32_t>(rt.lms - s.llcTurnLms) <= 30000 ? 1 : 0;
    }
    // The least along difference worth correcting. Under multipath it is 3 up to a predicted move
    // of 5, then the move itself, so a move of 8 needs a difference above 8.
    const double t = s.m_bMpath != 0 ? (x.along <= 5.0 ? 3.0 : x.along) : 5.0;
    bool steady = s.llcCount == 3;
    double turning = 0.0;
    for (int i = 0; steady && i < 3; ++i) {
        steady = s.llcAlong[i] >= 0.0;
    }
    if (steady) {
        turning = std::fabs(AngleDiff(WrapTwoPi(s.llcAngle[2]), WrapTwoPi(s.llcAngle[1]))) +
                  std::fabs(AngleDiff(WrapTwoPi(s.llcAngle[1]), WrapTwoPi(s.llcAngle[0])));
        // Angle steps of 100 and 60 degrees add up to 160 and fail: differences that swing around
        // like that are treated as scatter, not as a lag.
        steady = turning * 180.0 / kPi <= 150.0;
    }
    if (d <= t || static_cast<int32_t>(rt.lms - s.llcAlongCorrLms) <= 5000 ||
        z.varAlong + z.varCross >= 225.0 ||
        x.varAlong >= (s.m_bMpath != 0 ? 1.0 : 0.2) * z.varAlong || !steady ||
        (rt.speed > 10.0 && d > 10.0)) {
        shift = false;
    }
    bool bias = false;
    if (s.llcCount == 3) {
        bool below = true;
        bool above = true;
        for (int i = 0; i < 3; ++i) {
            below = below && s.llcCross[i] < -5.0;
            above = above && s.llcCross[i] > 5.0;
        }
        // All three cross differences must exceed 5 on the same side; one smaller or opposite
        // entry clears the bias.
        bias = below || above;
    }
    if (dr != nullptr && dr->lastGnssInputLms != 0 &&
        static_cast<int32_t>(rt.lms - dr->lastGnssInputLms) < 10000) {
        // Raising the predicted variance hands weight to the fix. With a bias and a last cross
        // difference of -8, the cross variance becomes 64.
        FloorVar(x.varAlong, x.covAlongCross, 16.0);
        if (bias && x.varCross < 16.0) {
            const double last = s.llcCross[s.llcCount - 1];
            SetVar(x.varCross, x.covAlongCross, std::fmax(16.0, last * last));
        }
    }
    if (heading && s.m_bMpath != 0) {
        uint8_t roadFlag = 0;
        const int r = LlcRoadAdjust(d, x, z, shift ? 1 : 0, bias ? 1 : 0, &roadFlag);
        if (roadFlag == 0 && !bias && (lowSpeed != 0 || turn != 0)) {
            CapVar(x.varCross, x.covAlongCross, 0.09);
        }
        if (r != 0 && shift) {
            double m = 0.0;
            for (int i = 0; i < s.llcCount; ++i) {
                m += s.llcAlong[i];
            }
            // Shift requires steady, which requires three entries, so this never divides by zero.
            m /= s.llcCount;
            const bool small = z.varAlong < 3.0 * x.varAlong;
            // Limits the step when the mean lag is more than twice the predicted move. With a move
            // of 4 and lags of 11, 12 and 13, the mean 12 is cut to 10, or to 5 when the fix is
            // not clearly noisier than the prediction.
            if (m > 2.0 * x.along) {
                if (m < 10.0) {
                    m = small ? x.along / 2.0 : x.along;
                } else {
                    m = small ? 5.0 : 10.0;
                }
            } else if (small) {
                m /= 2.0;
            }
            const double applied = m <= 0.001 ? 3.0 : m;
            x.along += applied;
            // The stored differences were taken against the unshifted prediction, so a large step
            // discards them. LlcGyroCheck then returns early for lack of three entries.
            if (applied > 10.0) {
                s.llcCount = 0;
                for (int i = 0; i < 3; ++i) {
                    s.llcAlong[i] = s.llcCross[i] = s.llcAngle[i] = LxPeKfTsState::kLlcEmpty;
                }
            }
        }
    }
    LlcGyroCheck(lowSpeed, turn);
}

// Returns 0 when a road rule applied, which stops the caller's along shift, and 1 otherwise. Here
// a is the caller's shift and b its bias. The early return leaves *out untouched, so the caller
// must initialize it.
int LxPeKF::LlcRoadAdjust(double d, LxPeAlongCross& x, LxPeAlongCross& z, uint8_t a, uint8_t b,
                          uint8_t* out) {
    const LxPeKfTsState& s = ts_;
    const LxPeSkfRt& rt = skf_.rt;
    if (s.m_bLlc == 0 || links_.tsDr == nullptr || links_.tsDr->State().headingAvailable == 0) {
        return 1;
    }
    const bool strict = b != 0 && !links_.tsDr->IsGyroFresh(rt.lms, 15);
    int result = 1;
    const int32_t link = s.m_iRoadLink;
    const uint8_t type = s.m_cRoadType;
    const double lat = rt.lla[0];
    const double lon = rt.lla[1];
    if (link >= 0 && ((type == 1 && lat < 47.60656) || (type == 7 && lat < 47.61052)) &&
        rt.speed < 3.0 && s.m_bMpath != 0) {
        // A fix behind the prediction is weakened, its sigmas growing twentyfold with the
        // correlation kept; a fix level or ahead pulls the predicted along offset onto itself.
        if (d < 0.0) {
            z.varAlong *= 400.0;
            z.varCross *= 400.0;
            z.covAlongCross *= 400.0;
        } else {
            x.along = z.along;
        }
        result = 0;
    }
    const bool inBox = lat >= 37.497938 && lat <= 37.499212 && lon >= 127.0283 && lon <= 127.031575;
    if ((link >= 1 && type == 3) ||
        (link == 0 && lon > 127.0593 && rt.track > 3.6651914291880883) ||
        (inBox && (link < 1 || type != 3))) {
        if (!strict) {
            CapVar(x.varCross, x.covAlongCross, 0.09);
        }
        if (a == 0) {
            CapVar(x.varAlong, x.covAlongCross, 0.09);
        }
        result = 0;
    }
    // Must follow the caps above, since it lifts a cross variance just capped at 0.09 back to
    // 0.25.
    if (link >= 0 && type == 5) {
        FloorVar(x.varCross, x.covAlongCross, 0.25);
    }
    *out = link >= 0 && s.m_bRoadLinkFlag != 0 ? 1 : 0;
    return result;
}

// Withdraws the sensor heading once the track has drifted sideways for long enough. The reference
// time and place are those of the last call with three small cross differences; here a means low
// speed and b a recent turn.
void LxPeKF::LlcGyroCheck(uint8_t a, uint8_t b) {
    LxPeKfTsState& s = ts_;
    const LxPeSkfRt& rt = skf_.rt;
    double inner = 10.0;
    double distanceLimit = 50.0;
    double crossLimit = 30.0;
    if (s.m_bLlc != 0 && s.m_iRoadLink >= 1 && s.m_cRoadType == 3) {
        inner = 12.0;
        distanceLimit = 100.0;
        crossLimit = 50.0;
    }
    if (s.llcCount < 3) {
        return;
    }
    bool small = true;
    bool above = true;
    bool below = true;
    for (int i = 0; i < 3; ++i) {
        small = small && std::fabs(s.llcCross[i]) < inner;
        above = above && s.llcCross[i] > crossLimit;
        below = below && s.llcCross[i] < -crossLimit;
    }
    const LxPeLla here = {rt.lla[0], rt.lla[1], rt.lla[2]};
    if (small) {
        s.llcRefLms = rt.lms;
        s.llcRefLla = here;
        return;
    }
    if (!above && !below) {
        return;
    }
    // Cross differences of 31, 35 and 40 pass the normal limit of 30, but the heading goes only
    // after 5000 and a distance of 50 from the reference, so a brief excursion does not cost it.
    if (static_cast<int32_t>(rt.lms - s.llcRefLms) >= 5000 &&
        lxpe_LlaDistance2d(here, s.llcRefLla) >= distanceLimit && a == 0 && b == 0 &&
        links_.tsDr != nullptr) {
        links_.tsDr->State().headingAvailable = 0;
        Log(kZoneDr,
            "<LLC> Reset Gyro validity due to consistent cross track error of %.1f m at %ld "
            "observed\n",
            s.llcCross[2], static_cast<long>(rt.lms));
    }
}

// Returns the tight-converge flag only while the raw speed is valid and below 0.5, and otherwise
// 0. The moving time is refreshed before it is tested, so a moving fix counts at once.
uint8_t LxPeKF::StationaryMode() {
    LxPeKfTsState& s = ts_;
    const LxPeSkfRt& rt = skf_.rt;
    const bool still = s.m_dSmVar[0] < 0.5 && s.m_dSmVar[1] < 0.5 && s.m_dSmVar[2] < 0.5;
    bool slow = false;
    if (rt.bSpeedValid != 0) {
        if (!still) {
            s.m_lmsMoving = s.m_lmsFix;
        }
        slow = rt.speedRaw < 0.5;
    }
    // Refused when the stationary reference is over 30000 old and movement was seen in the last
    // 30000, for example a reference 40000 old with movement 10000 ago.
    const bool ok = !(static_cast<int32_t>(s.m_lmsFix - s.m_lmsStationaryRef) > 30000 &&
                      static_cast<int32_t>(s.m_lmsFix - s.m_lmsMoving) <= 30000);
    Log(kZone, "<SKFNAV> SM %d %d %d (%ld, %ld)\n", slow ? 1 : 0, ok ? 1 : 0, s.bTightConvergeFlag,
        static_cast<long>(s.m_lmsFix), static_cast<long>(s.m_lmsMoving));
    return slow && ok ? s.bTightConvergeFlag : 0;
}

// The comparison track of the least-squares object: three two-state filters
// that follow the Kalman fix with gates against jumps, and the epoch's
// pseudorange residuals at the track beside those of the fix.

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeLsq.h"

namespace {

constexpr uint8_t kZone = 111;
// Used as the velocity variance when the fix has no valid velocity: 400 (m/s)^2 is a sigma of 20
// m/s, so such a velocity pulls far less than one known to a few m/s.
constexpr double kMissingVelVar = 400.0;
// Written over a diagonal term of R to shut out a measurement without a separate update path: with
// P at 100 the gain falls to 100 / 1000100, about 0.0001.
constexpr double kSuppressedVar = 1.0e6;
constexpr double kVelGate = 96.2;  // (m/s^2)^2
constexpr double kPi = 3.14159265358979323846;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

LxPeMatrix4 Diag(double a, double b) {
    return LxPeMatrix4::LxPeMatrix4By2(a, 0.0, 0.0, b);
}

double Sq(double x) {
    return x * x;
}

// One filter's working data. P points at the track's own covariance, so prediction and update
// write straight into the track, while R, the innovation y and the correction x last for one call.
// Index 0 is position, 1 velocity.
struct Axis {
    LxPeMatrix4* P;
    LxPeMatrix4 R;
    double y[2];
    double x[2];
};

}  // namespace

// A determinant that is zero, infinite or NaN yields an all-zero matrix. In FiltLsqNav that makes
// the gain zero, so the axis keeps its predicted state and covariance.
void LxPeLsq::Inverse2x2(LxPeMatrix4* out, const LxPeMatrix4& m) {
    const double a = m.Get(0, 0);
    const double b = m.Get(0, 1);
    const double c = m.Get(1, 0);
    const double d = m.Get(1, 1);
    const double det = a * d - b * c;
    if (det == 0.0 || !std::isfinite(det)) {
        *out = LxPeMatrix4::LxPeMatrix4By2(0.0, 0.0, 0.0, 0.0);
        return;
    }
    *out = LxPeMatrix4::LxPeMatrix4By2(d / det, -b / det, -c / det, a / det);
}

// The first call copies the fix into the track. Later calls predict the track to the request's
// time, gate its difference from the fix, correct the three axes and turn the result back into
// speed and heading. Both paths then go on to the residuals and the two log lines.
void LxPeLsq::FiltLsqNav(const LxPeFiltLsqRequest& request, LxPeFiltLsqFix* fix) {
    LxPeFiltLsqTrack& t = fix->track;
    const double fixVelVar = fix->velocityValid != 0 ? Sq(fix->speedSigmaMps) : kMissingVelVar;
    const double fixVertVar =
        fix->verticalVelValid != 0 ? Sq(fix->verticalVelSigmaMps) : kMissingVelVar;

    if (t.lmsLastUpdate == 0) {
        t.latDeg = fix->latDeg;
        t.lonDeg = fix->lonDeg;
        t.horizontalSigmaM = fix->horizontalSigmaM;
        t.heightM = fix->heightM;
        t.verticalSigmaM = fix->verticalSigmaM;
        t.headingRad = fix->headingRad;
        t.speedMps = fix->speedMps;
        t.speedSigmaMps = fix->speedSigmaMps;
        t.verticalVelMps = fix->verticalVelMps;
        t.verticalVelSigmaMps = fix->verticalVelSigmaMps;
        t.lmsLastUpdate = request.lms;
        t.covNorth = Diag(Sq(fix->horizontalSigmaM), fixVelVar);
        t.covEast = Diag(Sq(fix->horizontalSigmaM), fixVelVar);
        t.covUp = Diag(Sq(fix->verticalSigmaM), fixVertVar);
    } else {
        // The subtraction is unsigned, so it stays right when the millisecond count wraps; 200 ms
        // gives 0.2 s.
        const auto dt = static_cast<float>((request.lms - t.lmsLastUpdate) * 0.001);
        const LxPeMatrix4 F = LxPeMatrix4::LxPeMatrix4By2(1.0, dt, 0.0, 1.0);
        // Added once per call whatever dt is: 0.5 m^2 on the position variance and 2.0 (m/s)^2 on
        // the velocity variance, which keeps the gains from dying out.
        const LxPeMatrix4 Q = Diag(0.5, 2.0);

        Axis axes[3] = {
            {&t.covNorth, Diag(Sq(fix->horizontalSigmaM), fixVelVar), {}, {}},
            {&t.covEast, Diag(Sq(fix->horizontalSigmaM), fixVelVar), {}, {}},
            {&t.covUp, Diag(Sq(fix->verticalSigmaM), fixVertVar), {}, {}},
        };

        const double vn = t.speedMps * lxdebug_cosf(t.headingRad);
        const double ve = t.speedMps * lxdebug_sinf(t.headingRad);
        const double vv = t.verticalVelMps;
        LxPeLla predicted;
        lxpe_LlaAddOffset(&predicted, LxPeLla{t.latDeg, t.lonDeg, t.heightM},
                          LxPeNed{dt * vn, dt * ve, dt * vv});
        // P becomes F P F' + Q. With P = diag(4, 1) and dt = 1 the diagonal becomes 5.5 and 3 and
        // the cross term 1; that cross term lets a position difference correct the velocity as
        // well.
        for (Axis& a : axes) {
            LxPeMatrix4 fp;
            fp.Mul(F, *a.P);
            a.P->MulT(fp, F);
            a.P->Add(Q);
        }

        LxPeNed d;
        lxpe_LlaDiffLocal(&d, LxPeLla{fix->latDeg, fix->lonDeg, fix->heightM}, predicted, 0);
        const double fixVn = fix->speedMps * lxdebug_cosf(fix->headingRad);
        const double fixVe = fix->speedMps * lxdebug_sinf(fix->headingRad);
        axes[0].y[0] = d.north;
        axes[1].y[0] = d.east;
        axes[2].y[0] = d.down;
        axes[0].y[1] = fixVn - vn;
        axes[1].y[1] = fixVe - ve;
        axes[2].y[1] = fix->verticalVelMps - vv;

        // An axis passes within 10 m or within three sigma: s = 36 m^2 allows 18 m, and s = 4 m^2
        // still allows 10 m. The height takes no part in the decision. The negated test also fails
        // on NaN.
        bool positionOk = true;
        for (int i = 0; i < 2; ++i) {
            const double s = axes[i].P->Get(0, 0) + axes[i].R.Get(0, 0);
            const double y = axes[i].y[0];
            if (!(std::fabs(y) <= 10.0 || y * y <= 9.0 * s)) {
                positionOk = false;
            }
        }
        if (!positionOk) {
            Log(kZone, "<FILTLSQNAV> Update Failure %.1f %.1f %.1f\n",
                axes[0].y[0] / std::sqrt(axes[0].P->Get(0, 0) + axes[0].R.Get(0, 0)),
                axes[1].y[0] / std::sqrt(axes[1].P->Get(0, 0) + axes[1].R.Get(0, 0)),
                axes[2].y[0] / std::sqrt(axes[2].P->Get(0, 0) + axes[2].R.Get(0, 0)));
            ++t.failures;
            // One bad horizontal axis suppresses the position of all three, height included. The
            // velocity terms of R are untouched here and can still correct the track.
            for (Axis& a : axes) {
                a.R.Set(0, 0, kSuppressedVar);
            }
        }
        // Two calls within one millisecond give no acceleration to judge: the
        // velocity is not corrected rather than divided by zero.
        const double dv2 = Sq(axes[0].y[1]) + Sq(axes[1].y[1]);
        // With dt = 1 s a horizontal change of 9 m/s gives 81 and passes, while 10 m/s gives 100
        // and fails; over 2 s the same 10 m/s gives 25 and passes.
        if (!(dt > 0.0f) || dv2 / Sq(dt) > kVelGate) {
            Log(kZone, "<FILTLSQNAV> Update Failure v %.1f %.1f %.1f %.1f\n",
                static_cast<double>(dt), axes[0].y[1], axes[1].y[1], axes[2].y[1]);
            for (Axis& a : axes) {
                a.R.Set(1, 1, kSuppressedVar);
            }
        } else {
            t.lmsLastUpdate = request.lms;
            // The count returns to zero only when both gates pass in one call; a good position
            // with a rejected velocity leaves it standing.
            if (positionOk) {
                t.failures = 0;
            }
        }
        // The eleventh counted failure gets here. The present call still finishes its update
        // below; the zero time makes the next one copy the fix afresh.
        if (t.failures > 10) {
            Log(kZone, "<FILTLSQNAV> Reset %d\n", static_cast<int>(t.failures));
            t.lmsLastUpdate = 0;
            t.failures = 0;
        }

        for (Axis& a : axes) {
            // The gain is P times the inverse of P + R. For uncoupled position terms of 6 and 4 it
            // is 0.6, so a 5 m difference moves the track 3 m and the variance drops to 2.4.
            LxPeMatrix4 s = *a.P;
            s.Add(a.R);
            LxPeMatrix4 inv;
            Inverse2x2(&inv, s);
            LxPeMatrix4 K;
            K.Mul(*a.P, inv);
            a.x[0] = K.Get(0, 0) * a.y[0] + K.Get(0, 1) * a.y[1];
            a.x[1] = K.Get(1, 0) * a.y[0] + K.Get(1, 1) * a.y[1];
            LxPeMatrix4 ImK = LxPeMatrix4::LxPeMatrix4By2(1.0 - K.Get(0, 0), -K.Get(0, 1),
                                                          -K.Get(1, 0), 1.0 - K.Get(1, 1));
            LxPeMatrix4 updated;
            updated.Mul(ImK, *a.P);
            *a.P = updated;
        }

        LxPeLla moved;
        lxpe_LlaAddOffset(&moved, predicted, LxPeNed{axes[0].x[0], axes[1].x[0], axes[2].x[0]});
        t.latDeg = moved.latDeg;
        t.lonDeg = moved.lonDeg;
        t.heightM = static_cast<float>(moved.heightM);
        t.horizontalSigmaM =
            static_cast<float>(std::sqrt(t.covNorth.Get(0, 0) + t.covEast.Get(0, 0)));
        t.verticalSigmaM = static_cast<float>(std::sqrt(t.covUp.Get(0, 0)));
        const double newVn = vn + axes[0].x[1];
        const double newVe = ve + axes[1].x[1];
        t.speedMps = static_cast<float>(std::sqrt(newVn * newVn + newVe * newVe));
        t.headingRad = static_cast<float>(lxdebug_atan2(newVe, newVn));
        t.verticalVelMps = static_cast<float>(vv + axes[2].x[1]);
        t.speedSigmaMps = static_cast<float>(std::sqrt(t.covNorth.Get(1, 1) + t.covEast.Get(1, 1)));
        t.verticalVelSigmaMps = static_cast<float>(std::sqrt(t.covUp.Get(1, 1)));
        t.startValue = 0.0f;
    }

    // The epoch's pseudoranges at the track.
    LxPeLsqRequest lr;
    lr.svs = request.svs;
    lr.altAided = 1;
    lr.altAllowed = request.altAllowed;
    lr.altOnlyFew = 1;
    lr.estimateDts = 0;
    LxSet96 used;
    const int n = BuildPrFromMeas(lr, meas_, used);
    double rss = 0.0;
    int rows = 0;
    if (n > 0 && zrh_ != nullptr && request.basePosition != nullptr) {
        LxPeNed offset;
        lxpe_LlaDiffLocal(
            &offset, LxPeLla{t.latDeg, t.lonDeg, t.heightM},
            LxPeLla{request.basePosition[0], request.basePosition[1], request.basePosition[2]}, 0);
        // The model is evaluated around basePosition, so the track enters as a north, east and
        // down offset in slots 0, 2 and 6; the other slots stay zero.
        double state[8] = {};
        state[0] = offset.north;
        state[2] = offset.east;
        state[6] = offset.down;
        const double biasBase = request.biasBase;
        const int32_t timeMs = request.timeShiftMs;
        LxPeZrhInput in;
        in.state = state;
        in.position = request.basePosition;
        in.biasBase = &biasBase;
        in.timeMs = &timeMs;
        in.callingFunction = CALLING_FROMKF;
        in.cacheRefLms = request.cacheRefLms;
        in.glnsBias = request.glnsBias;
        in.isb = request.isb;
        in.extEphSvs = request.extEphSvs;
        in.rrMode = 3;
        // model_ outlives this call, so pointers left in it by an earlier use are cleared before
        // computeZRH receives it.
        model_.elevations = nullptr;
        model_.azimuths = nullptr;
        model_.lineOfSight = nullptr;
        LxSet96 indices;
        rows = n < LxPeVector12::kCapacity ? n : LxPeVector12::kCapacity;
        for (int i = 0; i < rows; ++i) {
            indices.Add(static_cast<uint32_t>(i));
        }
        if (zrh_->computeZRH(in, model_, meas_, indices, 0) == LxPeZrhCalc::kDone) {
            double sum = 0.0;
            for (int i = 0; i < rows; ++i) {
                sum += Sq(model_.z.values[i] - model_.predicted.values[i]);
            }
            rss = std::sqrt(sum);
        } else {
            // With no model result the stored root sum stays 0.0, the same as with no
            // pseudoranges; the logged row count is 0 in both cases.
            rows = 0;
        }
    }
    t.prResidualRssM = rss;

    LxPeUtcDate date;
    if (hub_ != nullptr && hub_->GetTimeManager() != nullptr) {
        hub_->GetTimeManager()->LmsToUtcDate(request.lms, &date);
    }
    const int yy = date.year % 100;
    // Prints a line's fixed part without a newline, so the residuals can follow it. The format in
    // head must match these arguments in number, order and type.
    auto line = [&](const char* head, double lat, double lon, double h, double headingRad,
                    double speed) {
        Log(kZone, head, yy, static_cast<int>(date.month), static_cast<int>(date.day),
            static_cast<int>(date.hour), static_cast<int>(date.minute),
            static_cast<int>(date.second), static_cast<unsigned long>(request.lms), lat, lon, h,
            headingRad * 180.0 / kPi, speed);
    };
    line("<FILTLSQNAV1> %02d:%02d:%02d %02d:%02d:%02d %lu %.6f %.6f %.1f %.1f %.1f", t.latDeg,
         t.lonDeg, t.heightM, t.headingRad, t.speedMps);
    Log(kZone, ",%d,%.1f,", rows, rss);
    for (int i = 0; i < rows; ++i) {
        Log(kZone, "%.1f,", model_.z.values[i] - model_.predicted.values[i]);
    }
    Log(kZone, "\n");

    double fixSum = 0.0;
    // The count comes from the caller and bounds the reads of values below, so it is first clamped
    // to 0..kCapacity.
    const int fixCount = fix->residuals.count < 0                         ? 0
                         : fix->residuals.count > LxPeVector12::kCapacity ? LxPeVector12::kCapacity
                                                                          : fix->residuals.count;
    for (int i = 0; i < fixCount; ++i) {
        fixSum += Sq(fix->residuals.values[i]);
    }
    line("<FILTLSQNAV2> %02d:%02d:%02d %02d:%02d:%02d %lu %.6f %.6f %.1f %.1f %.1f", fix->latDeg,
         fix->lonDeg, fix->heightM, fix->headingRad, fix->speedMps);
    Log(kZone, ",%d,%.1f,", fixCount, std::sqrt(fixSum));
    for (int i = 0; i < fixCount; ++i) {
        Log(kZone, "%.1f,", fix->residuals.values[i]);
    }
    Log(kZone, "\n");
}

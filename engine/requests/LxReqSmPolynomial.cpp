/*
 * Fits a cubic in time to each ECEF axis of a GPS satellite's apparent position, as seen from a
 * given user position. Four samples are taken, each moved along the line of sight so that its
 * distance from the user equals the modelled pseudorange, and are then turned into coefficients.
 * The record is written only after every sample has succeeded, so a failure leaves it untouched.
 */
#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/requests/LxReqSm.h"

// The satellite polynomials the chip evaluates on its own while the position
// engine sleeps (geofence and breadcrumb requests).

namespace {

constexpr double kC = 299792458.0;
constexpr double kGpsTransitS = 0.077;
constexpr uint32_t kStepMs = 200000;
constexpr int kSamples = 4;

}  // namespace

bool LxReqSm::ComputeSvPolynomial(LxPeSatServices* sats, const LxPeUserState& user, uint32_t t0Lms,
                                  uint8_t svId, bool withClock, LxPeSvPolynomial* record) {
    if (sats == nullptr || record == nullptr || svId < 1 || svId > 32) {
        return false;
    }
    LxPeEcef u = {0.0, 0.0, 0.0};
    lxpe_LlaToEcef(&u, LxPeLla{user.latDeg, user.lonDeg, user.heightM});
    const double userXyz[3] = {u.x, u.y, u.z};

    double p[kSamples][3] = {};
    for (int k = 0; k < kSamples; ++k) {
        // Unsigned arithmetic keeps the later difference to t0Lms right even if the LMS wraps
        // between samples.
        const uint32_t tk = t0Lms + static_cast<uint32_t>(k) * kStepMs;
        LxPeSatState sat;
        if (!sats->GetSatPos(svId, tk, kGpsTransitS, &sat)) {
            return false;
        }
        double d[3] = {sat.x - userXyz[0], sat.y - userXyz[1], sat.z - userXyz[2]};
        const double first = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The second query replaces the nominal 77 ms by the transit time from the first range;
        // 23983397 m, for example, gives about 80 ms.
        if (!sats->GetSatPos(svId, tk, first / kC, &sat)) {
            return false;
        }
        d[0] = sat.x - userXyz[0];
        d[1] = sat.y - userXyz[1];
        d[2] = sat.z - userXyz[2];
        const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Written as a negation so that a NaN range is refused along with zero, before the
        // division by it below.
        if (!(range > 0.0)) {
            return false;
        }
        const double dt = static_cast<double>(tk - t0Lms) / 1000.0;
        const double b = withClock ? (user.clockBiasS + dt * user.clockDrift) * kC : 0.0;
        // The satellite clock is taken out with or without the user clock; a bias of 1 us shortens
        // the distance by about 300 m.
        const double rho = b + range - (sat.clockBiasS + dt * sat.clockDriftSps) * kC;
        for (int axis = 0; axis < 3; ++axis) {
            p[k][axis] = userXyz[axis] + rho * d[axis] / range;
        }
    }
    // Forward differences over four samples 200 s apart.
    double c[12];
    for (int axis = 0; axis < 3; ++axis) {
        const double p0 = p[0][axis];
        const double p1 = p[1][axis];
        const double p2 = p[2][axis];
        const double p3 = p[3][axis];
        c[axis] = p0;
        // Coefficients apply to seconds since t0Lms. Samples of 0, 200, 400 and 600 m give a
        // linear term of 3600 - 3600 + 1200 over 1200, so 1 m/s, and zero for the two higher
        // terms.
        c[3 + axis] = -(11.0 * p0 - 18.0 * p1 + 9.0 * p2 - 2.0 * p3) / 1200.0;
        c[6 + axis] = 9.0 * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) / 720000.0;
        c[9 + axis] = -9.0 * (p0 - 3.0 * p1 + 3.0 * p2 - p3) / 432000000.0;
    }
    record->t0Lms = t0Lms;
    record->spanS = LxPeSvPolynomial::kSpanS;
    for (int i = 0; i < 12; ++i) {
        record->coefficients[i] = c[i];
    }
    return true;
}

bool LxReqSm::ComputeSvPolynomialNoClock(LxPeSatServices* sats, uint32_t t0Lms, double latDeg,
                                         double lonDeg, double heightM, uint8_t svId,
                                         LxPeSvPolynomial* record) {
    LxPeUserState user;
    user.latDeg = latDeg;
    user.lonDeg = lonDeg;
    user.heightM = heightM;
    // The user's clock fields can stay at their defaults, since withClock is false and they are
    // not read.
    return ComputeSvPolynomial(sats, user, t0Lms, svId, false, record);
}

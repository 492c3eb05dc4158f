#include "testsupport/chipsim/GlonassAlmanac.h"

#include <cmath>
#include <vector>

namespace testsupport {
namespace {

// The Earth's gravitational constant and rotation rate (PZ-90).
constexpr double kMu = 398600.4418e9;
constexpr double kEarthRate = 7.2921150e-5;
constexpr double kPi = 3.1415926535898;
constexpr double kReferenceInclinationRad = 63.0 * kPi / 180.0;
constexpr double kReferencePeriodS = 43200.0;
// The passages are looked for over a little more than a revolution either
// side of a state vector (the lunisolar acceleration it gives, held that
// long, moves the orbit by a few hundred metres), in steps of this length,
// then refined.
constexpr double kSearchHalfS = 1.2 * 40544.0;
constexpr double kSearchStepS = 60.0;

struct Passage {
    SimGpsTime utc;
    double pos[3] = {};
    double vel[3] = {};
};

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double WrapSemicircles(double sc) {
    double r = std::remainder(sc, 2.0);
    if (r <= -1.0) {
        r += 2.0;
    }
    return r;
}

// The ascending node passages around one state vector, in time order.
std::vector<Passage> Passages(const GlonassEph& e) {
    std::vector<Passage> out;
    double p[3], v[3];
    GlonassModel::Integrate(e.pos, e.vel, e.acc, -kSearchHalfS, p, v);
    for (double t = -kSearchHalfS; t < kSearchHalfS; t += kSearchStepS) {
        double p2[3], v2[3];
        GlonassModel::Integrate(p, v, e.acc, kSearchStepS, p2, v2);
        if (p[2] < 0.0 && p2[2] >= 0.0) {
            // Down to the node by the vertical speed, twice over.
            double at = t;
            double q[3] = {p[0], p[1], p[2]};
            double w[3] = {v[0], v[1], v[2]};
            for (int i = 0; i < 2; ++i) {
                const double dt = -q[2] / w[2];
                double q2[3], w2[3];
                GlonassModel::Integrate(q, w, e.acc, dt, q2, w2);
                at += dt;
                for (int k = 0; k < 3; ++k) {
                    q[k] = q2[k];
                    w[k] = w2[k];
                }
            }
            Passage n;
            n.utc = e.utc.Plus(at);
            for (int k = 0; k < 3; ++k) {
                n.pos[k] = q[k];
                n.vel[k] = w[k];
            }
            out.push_back(n);
        }
        for (int k = 0; k < 3; ++k) {
            p[k] = p2[k];
            v[k] = v2[k];
        }
    }
    return out;
}

double Longitude(const Passage& p) {
    return std::atan2(p.pos[1], p.pos[0]) / kPi;
}

}  // namespace

GlonassAlmanac MakeGlonassAlmanac(const GlonassNavFile& nav, uint8_t slot,
                                  const SimGpsTime& dayStartUtc) {
    GlonassAlmanac a;
    a.slot = slot;
    const GlonassEph* nearest = nullptr;
    for (const GlonassEph& e : nav.ephs) {
        if (e.slot == slot &&
            (nearest == nullptr ||
             std::fabs(e.utc.Minus(dayStartUtc)) < std::fabs(nearest->utc.Minus(dayStartUtc)))) {
            nearest = &e;
        }
    }
    if (nearest == nullptr) {
        return a;
    }
    const std::vector<Passage> passages = Passages(*nearest);
    if (passages.size() < 2) {
        return a;
    }
    a.present = true;
    a.healthy = nearest->health == 0.0;
    a.frequencyNumber = nearest->frequencyNumber;
    a.clockTauS = -nearest->clockBiasS;
    // Two passages in a row give the period and the node's westward step a
    // revolution; the day's first passage lies a whole number of
    // revolutions from them.
    const Passage& first = passages[0];
    const double periodS = passages[1].utc.Minus(first.utc);
    const double stepSc = WrapSemicircles(Longitude(passages[1]) - Longitude(first));
    const double revolutions = std::ceil(dayStartUtc.Minus(first.utc) / periodS);
    a.nodeTimeS = first.utc.Plus(revolutions * periodS).Minus(dayStartUtc);
    a.nodeLongitudeSc = WrapSemicircles(Longitude(first) + revolutions * stepSc);
    a.periodCorrS = periodS - kReferencePeriodS;
    // The orbit's shape from the state at the node, in the inertial frame
    // that coincides with the Earth-fixed one there.
    const double omega[3] = {0.0, 0.0, kEarthRate};
    double spin[3];
    Cross(omega, first.pos, spin);
    const double v[3] = {first.vel[0] + spin[0], first.vel[1] + spin[1], first.vel[2] + spin[2]};
    double h[3];
    Cross(first.pos, v, h);
    const double hLength = std::sqrt(Dot(h, h));
    const double r = std::sqrt(Dot(first.pos, first.pos));
    a.inclinationCorrSc = (std::acos(h[2] / hLength) - kReferenceInclinationRad) / kPi;
    double vh[3];
    Cross(v, h, vh);
    double e[3];
    for (int k = 0; k < 3; ++k) {
        e[k] = vh[k] / kMu - first.pos[k] / r;
    }
    a.eccentricity = std::sqrt(Dot(e, e));
    // The perigee counted from the node (the position at the passage) along
    // the motion.
    const double node[3] = {first.pos[0] / r, first.pos[1] / r, first.pos[2] / r};
    double along[3];
    Cross(h, node, along);
    a.perigeeSc = std::atan2(Dot(e, along) / hLength, Dot(e, node)) / kPi;
    return a;
}

}  // namespace testsupport

/*
 * Turns two command-line option values into a receiver track and a satellite clock fault, and
 * evaluates both at a number of seconds after an origin. The parsers split their text at commas,
 * check the fields' ranges and write the result last, so a refused value leaves the caller's
 * struct as it was. Evaluation is in closed form and keeps nothing between calls, so times may be
 * asked for in any order. Clock faults naming the same satellite add up.
 */
#include "testsupport/chipsim/ReceiverMotion.h"

#include <cmath>

#include "testsupport/chipsim/NumberText.h"

namespace testsupport {
namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;

// A bad field clears ok but still puts 0.0 in the list, so the size counts the fields either way
// and the values mean nothing until ok is checked. Empty text, a doubled comma and a trailing
// comma each yield an empty field, which fails.
std::vector<double> Numbers(const std::string& text, bool* ok) {
    std::vector<double> numbers;
    size_t from = 0;
    *ok = true;
    for (;;) {
        const size_t comma = text.find(',', from);
        double v = 0.0;
        if (!ParseFiniteDouble(text.substr(from, comma == std::string::npos ? comma : comma - from),
                         &v)) {
            *ok = false;
        }
        numbers.push_back(v);
        if (comma == std::string::npos) {
            return numbers;
        }
        from = comma + 1;
    }
}

}  // namespace

void ReceiverMotion::At(double lat0Deg, double lon0Deg, double heightM, double secondsFromOrigin,
                        double* latDeg, double* lonDeg, double* eastMps, double* northMps) const {
    double east = 0.0;
    double north = 0.0;
    double speed = 0.0;
    double heading = headingDeg * kPi / 180.0;
    const double t = secondsFromOrigin - fromS;
    // Up to and including fromS the speed stays 0, so position and velocity are those of the start
    // whatever the heading.
    if (moving && t > 0.0) {
        const double rampS = speedMps / kAccelerationMps2;
        // Splits the time into a ramp and a cruise: for 20 m/s the ramp takes 10 s and covers 0.5
        // * 2 * 10 * 10 = 100 m, and later time counts as cruise.
        const double straight = std::fmin(t, rampS);
        double along = 0.5 * kAccelerationMps2 * straight * straight;
        speed = kAccelerationMps2 * straight;
        const double h0 = heading;
        east = along * std::sin(h0);
        north = along * std::cos(h0);
        const double cruise = t - straight;
        if (cruise > 0.0) {
            const double turn = turnDegPerS * kPi / 180.0;
            // The arc below divides by the turn rate, so a straight road needs its own case.
            if (turn == 0.0) {
                east += speedMps * cruise * std::sin(h0);
                north += speedMps * cruise * std::cos(h0);
            } else {
                heading = h0 + turn * cruise;
                // Integral of the velocity along a circle of radius speed / turn, with heading
                // clockwise from north. At 20 m/s and 9 degrees/s from north, 10 s turn it to
                // east, adding 127.3 m both east and north.
                east += speedMps / turn * (std::cos(h0) - std::cos(heading));
                north += speedMps / turn * (std::sin(heading) - std::sin(h0));
            }
            speed = speedMps;
        }
    }
    // Metres on the ground to degrees, by the ellipsoid's radii of
    // curvature at the start: a few kilometres of track stay well within a
    // centimetre of the exact geodesic.
    const double lat0 = lat0Deg * kPi / 180.0;
    const double e2 = kWgsF * (2.0 - kWgsF);
    const double w = std::sqrt(1.0 - e2 * std::sin(lat0) * std::sin(lat0));
    const double meridian = kWgsA * (1.0 - e2) / (w * w * w) + heightM;
    const double normal = kWgsA / w + heightM;
    *latDeg = lat0Deg + north / meridian * 180.0 / kPi;
    *lonDeg = lon0Deg + east / (normal * std::cos(lat0)) * 180.0 / kPi;
    *eastMps = speed * std::sin(heading);
    *northMps = speed * std::cos(heading);
}

double SatClockFaults::RangeErrorM(uint8_t prn, double secondsFromOrigin) const {
    double error = 0.0;
    for (const SatClockFault& f : faults) {
        if (f.prn == prn && secondsFromOrigin >= f.fromS) {
            // With a 30 m bias and a 0.5 m/s ramp from 100 s, the error at 160 s is 30 + 0.5 * 60
            // = 60 m.
            error += f.biasM + f.rampMps * (secondsFromOrigin - f.fromS);
        }
    }
    return error;
}

double SatClockFaults::StepM(uint8_t prn, double secondsFromOrigin) const {
    double step = 0.0;
    for (const SatClockFault& f : faults) {
        if (f.prn == prn && secondsFromOrigin >= f.fromS) {
            step += f.biasM;
        }
    }
    return step;
}

// The slope of RangeErrorM between fault starts; the jump at a start has no rate and is left to
// StepM.
double SatClockFaults::RateErrorMps(uint8_t prn, double secondsFromOrigin) const {
    double rate = 0.0;
    for (const SatClockFault& f : faults) {
        if (f.prn == prn && secondsFromOrigin >= f.fromS) {
            rate += f.rampMps;
        }
    }
    return rate;
}

bool ParseReceiverMotion(const std::string& value, ReceiverMotion* out, std::string* error) {
    bool ok = false;
    const std::vector<double> n = Numbers(value, &ok);
    // The order matters: the size tests come before any index, and n[3] is read when there are
    // four fields.
    if (!ok || n.size() < 3 || n.size() > 4 || n[0] < 0.0 || n[1] <= 0.0 || n[1] > 100.0 ||
        n[2] < 0.0 || n[2] >= 360.0 || (n.size() == 4 && std::fabs(n[3]) > 45.0)) {
        *error =
            "--move wants FROM_S,SPEED_MPS,HEADING_DEG[,TURN_DEG_PER_S] (FROM_S >= 0, "
            "0 < speed <= 100, 0 <= heading < 360, |turn| <= 45), not '" +
            value + "'";
        return false;
    }
    ReceiverMotion m;
    m.moving = true;
    m.fromS = n[0];
    m.speedMps = n[1];
    m.headingDeg = n[2];
    m.turnDegPerS = n.size() == 4 ? n[3] : 0.0;
    *out = m;
    return true;
}

bool ParseSatClockFault(const std::string& value, SatClockFault* out, std::string* error) {
    bool ok = false;
    const std::vector<double> n = Numbers(value, &ok);
    if (!ok || n.size() < 3 || n.size() > 4 || n[0] < 1.0 || n[0] > 32.0 ||
        n[0] != std::floor(n[0]) || n[1] < 0.0 || std::fabs(n[2]) > 1e6 ||
        (n.size() == 4 && std::fabs(n[3]) > 1e3)) {
        *error =
            "--sat-clock wants PRN,FROM_S,BIAS_M[,RAMP_MPS] (PRN 1-32, FROM_S >= 0, "
            "|bias| <= 1000 km, |ramp| <= 1 km/s), not '" +
            value + "'";
        return false;
    }
    SatClockFault f;
    f.prn = static_cast<uint8_t>(n[0]);
    f.fromS = n[1];
    f.biasM = n[2];
    f.rampMps = n.size() == 4 ? n[3] : 0.0;
    *out = f;
    return true;
}

}  // namespace testsupport

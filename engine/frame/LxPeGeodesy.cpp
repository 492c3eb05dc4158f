/*
 * Converts between latitude/longitude/height and earth-centred coordinates, and derives local
 * offsets, distances, bearings, ionospheric delay and an elevation-dependent weight. Positions are
 * in degrees and metres; angles become radians or semicircles inside the functions. The local
 * difference is the hub: the distance functions use its flat form, while its exact form goes
 * through earth-centred coordinates, back to a midpoint position and through the rotation matrix.
 * The functions keep no state between calls.
 */
#include "engine/frame/LxPeGeodesy.h"

#include <cmath>

#include "engine/frame/LxDebugMath.h"

namespace {

constexpr double kDegToRad = 0.017453292519943278;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kSemiMajor = 6378137.0;
constexpr double kE2 = 0.00669438;
// Squared semi-axes rounded to float precision: 6378137 squared is 40680631590769, slightly more
// than kA2. Deriving them from kSemiMajor would change computed heights.
constexpr double kA2 = 40680629993472.0;
constexpr double kB2 = 40408298029056.0;
constexpr float kSecondE2 = 0.006739506f;
constexpr double kE2TimesA = 42697.672770059995;
constexpr double kMeanRadius = 6367426.734;
constexpr double kSpeedOfLight = 299792458.0;
constexpr double kToSemicircles = 0.005555555555555556;

// The first four are amplitude coefficients, the last four period coefficients, in rising powers
// of magnetic latitude.
constexpr float kDefaultIono[8] = {1.211e-8f, 1.49e-8f, -5.96e-8f,  -1.192e-7f,
                                   96260.0f,  81920.0f, -196600.0f, -393200.0f};

double SemiMinor() {
    return static_cast<double>(lxdebug_sqrtf(static_cast<float>(kB2)));
}

// 190 becomes -170; exactly 180 and -180 are left as they are.
double Wrap180(double lonDeg) {
    if (lonDeg < -180.0 || lonDeg > 180.0) {
        return lxpe_Remainder(lonDeg, 360.0, LXPE_REM_NEAREST);
    }
    return lonDeg;
}

double Clamp1(double x) {
    if (x > 1.0) {
        return 1.0;
    }
    if (x < -1.0) {
        return -1.0;
    }
    return x;
}

}  // namespace

void lxpe_LlaToEcef(LxPeEcef* ecef, const LxPeLla& lla) {
    double lat = lla.latDeg * kDegToRad;
    double lon = lla.lonDeg * kDegToRad;
    double sinLat = lxdebug_sin(lat);
    double cosLat = lxdebug_cos(lat);
    // Radius of curvature in the prime vertical: 6378137 m at the equator, growing towards the
    // poles. The factor 1 - kE2 in z accounts for the flattening.
    double n = kSemiMajor / lxdebug_sqrt(1.0 - kE2 * sinLat * sinLat);
    ecef->x = (n + lla.heightM) * cosLat * lxdebug_cos(lon);
    ecef->y = (n + lla.heightM) * cosLat * lxdebug_sin(lon);
    ecef->z = (n * (1.0 - kE2) + lla.heightM) * sinLat;
}

// Bowring's closed formula, without iteration. Returns 0 and leaves lla untouched on the earth's
// axis, poles included, where longitude is undefined and the height formula would divide by a zero
// cosine.
int lxpe_EcefToLla(const LxPeEcef& ecef, LxPeLla* lla) {
    if (ecef.x == 0.0 && ecef.y == 0.0) {
        return 0;
    }
    double b = SemiMinor();
    double p = lxdebug_sqrt(ecef.x * ecef.x + ecef.y * ecef.y);
    double u = p * b;
    double v = ecef.z * kSemiMajor;
    double r = lxdebug_sqrt(u * u + v * v);
    // Cosine and sine of the parametric latitude, taken as side ratios so that no arctangent is
    // needed.
    double c = u / r;
    double s = v / r;
    double numerator = ecef.z + static_cast<double>(kSecondE2) * b * s * s * s;
    double denominator = p - kE2TimesA * c * c * c;
    double hypot = lxdebug_sqrt(numerator * numerator + denominator * denominator);
    double sinLat = numerator / hypot;
    double cosLat = denominator / hypot;
    double lon = lxdebug_atan2(ecef.y, ecef.x);
    // Goes through 0 to 360 and back: -90 degrees becomes 270, then -90 again.
    if (lon < 0.0) {
        lon += kTwoPi;
    }
    double lonDeg = lon * kRadToDeg;
    if (lonDeg > 180.0) {
        lonDeg -= 360.0;
    }
    lla->latDeg = lxdebug_atan(numerator / denominator) * kRadToDeg;
    lla->lonDeg = lonDeg;
    // Distance from the axis over cosLat reaches down to the minor axis; subtracting the prime
    // vertical radius leaves the height.
    lla->heightM = p / cosLat - kA2 / lxdebug_sqrt(kB2 * sinLat * sinLat + kA2 * cosLat * cosLat);
    return 1;
}

// The rows are the north, east and down unit vectors in earth-centred axes. At latitude 0,
// longitude 0 they are (0,0,1), (0,1,0) and (-1,0,0).
void lxpe_NedRotation(LxPeMatrix4* rotation, double latDeg, double lonDeg) {
    double lat = latDeg * kDegToRad;
    double lon = lonDeg * kDegToRad;
    double sinLat = lxdebug_sin(lat);
    double cosLat = lxdebug_cos(lat);
    double sinLon = lxdebug_sin(lon);
    double cosLon = lxdebug_cos(lon);
    const double values[9] = {
        -sinLat * cosLon, -sinLat * sinLon, cosLat,   //
        -sinLon,          cosLon,           0.0,      //
        -cosLat * cosLon, -cosLat * sinLon, -sinLat,  //
    };
    *rotation = LxPeMatrix4::LxPeMatrix4By3(values);
}

void lxpe_LlaAddOffset(LxPeLla* out, const LxPeLla& in, const LxPeNed& offset) {
    // Spherical approximation, about 111133 m per degree at height 0. Both angles are computed
    // before out is written, so out may be the same object as in.
    double metresPerDegree = (in.heightM + kMeanRadius) * kPi / 180.0;
    double lat = in.latDeg + offset.north / metresPerDegree;
    double cosLat = lxdebug_cos(in.latDeg * kDegToRad);
    double lon = in.lonDeg + offset.east / (cosLat * metresPerDegree);
    // An offset past a pole stops at the pole; it does not continue down the other side.
    if (lat > 90.0) {
        lat = 90.0;
    } else if (lat < -90.0) {
        lat = -90.0;
    }
    out->latDeg = lat;
    out->lonDeg = Wrap180(lon);
    out->heightM = in.heightM - offset.down;
}

// Gives a minus b, so north is positive when a lies north of b. In both forms down is the plain
// height difference.
void lxpe_LlaDiffLocal(LxPeNed* out, const LxPeLla& a, const LxPeLla& b, int exact) {
    if (exact == 0) {
        double radius = kMeanRadius + (a.heightM + b.heightM) / 2.0;
        double metresPerDegree = radius * kPi / 180.0;
        double meanLat = (a.latDeg + b.latDeg) / 2.0;
        out->north = (a.latDeg - b.latDeg) * metresPerDegree;
        // Wrapping the difference keeps pairs across the date line close: 179.9 minus -179.9 is
        // 359.8, which becomes -0.2 degrees.
        out->east =
            lxdebug_cos(meanLat * kDegToRad) * metresPerDegree * Wrap180(a.lonDeg - b.lonDeg);
        out->down = b.heightM - a.heightM;
        return;
    }
    LxPeEcef ea;
    LxPeEcef eb;
    lxpe_LlaToEcef(&ea, a);
    lxpe_LlaToEcef(&eb, b);
    LxPeEcef mid = {(ea.x + eb.x) / 2.0, (ea.y + eb.y) / 2.0, (ea.z + eb.z) / 2.0};
    LxPeLla midLla;
    out->north = 0.0;
    out->east = 0.0;
    out->down = b.heightM - a.heightM;
    // A midpoint on the earth's axis has no usable north or east direction, so both stay at the 0
    // set above.
    if (lxpe_EcefToLla(mid, &midLla) == 0) {
        return;
    }
    LxPeMatrix4 rotation;
    lxpe_NedRotation(&rotation, midLla.latDeg, midLla.lonDeg);
    double d[3] = {ea.x - eb.x, ea.y - eb.y, ea.z - eb.z};
    out->north = rotation.Get(0, 0) * d[0] + rotation.Get(0, 1) * d[1] + rotation.Get(0, 2) * d[2];
    out->east = rotation.Get(1, 0) * d[0] + rotation.Get(1, 1) * d[1] + rotation.Get(1, 2) * d[2];
}

// Leaves out the square root, which is enough for comparing distances.
double lxpe_LlaDistance2dSq(const LxPeLla& a, const LxPeLla& b) {
    LxPeNed d;
    lxpe_LlaDiffLocal(&d, a, b, 0);
    return d.north * d.north + d.east * d.east;
}

double lxpe_LlaDistance2d(const LxPeLla& a, const LxPeLla& b) {
    return lxdebug_sqrt(lxpe_LlaDistance2dSq(a, b));
}

double lxpe_LlaDistance3d(const LxPeLla& a, const LxPeLla& b) {
    LxPeNed d;
    lxpe_LlaDiffLocal(&d, a, b, 0);
    return lxdebug_sqrt(d.north * d.north + d.east * d.east + d.down * d.down);
}

// Both results are in radians and either pointer may be null. The azimuth runs clockwise from
// north at a; for b due north on the same meridian it comes out near two pi, not 0.
void lxpe_GreatCircle(const LxPeLatLon& a, const LxPeLatLon& b, double* angle, double* azimuth) {
    double latA = a.latDeg * kDegToRad;
    double latB = b.latDeg * kDegToRad;
    double sinA = lxdebug_sin(latA);
    double cosA = lxdebug_cos(latA);
    double sinB = lxdebug_sin(latB);
    double cosB = lxdebug_cos(latB);
    // Rounding can carry the cosine just past 1 for nearby points.
    double central = lxdebug_acos(
        Clamp1(sinA * sinB + cosA * cosB * lxdebug_cos((a.lonDeg - b.lonDeg) * kDegToRad)));
    double bearing = 0.0;
    // So close to a pole the cosine in the divisor nearly vanishes, so the bearing is fixed: due
    // south from the north pole, due north from the south pole.
    if (a.latDeg > 89.99) {
        bearing = kPi;
    } else if (a.latDeg < -89.99) {
        bearing = 0.0;
    } else {
        double denominator = lxdebug_sin(central) * cosA;
        double course =
            denominator != 0.0
                ? lxdebug_acos(Clamp1((sinB - sinA * lxdebug_cos(central)) / denominator))
                : 0.0;
        // The arccosine covers just 0 to pi, so the sign of the longitude difference picks the
        // side: a course of 90 degrees stays 90 for b to the east and becomes 270 to the west.
        bearing = lxdebug_sin((b.lonDeg - a.lonDeg) * kDegToRad) > 0.0 ? course : kTwoPi - course;
    }
    if (angle != nullptr) {
        *angle = central;
    }
    if (azimuth != nullptr) {
        *azimuth = bearing;
    }
}

// The mode decides which multiple is removed. For -90 and 360, truncation keeps -90 while floor
// gives 270; for 190, nearest gives -170. A zero divisor returns the dividend unchanged.
double lxpe_Remainder(double dividend, double divisor, int mode) {
    if (divisor == 0.0) {
        return dividend;
    }
    double quotient = dividend / divisor;
    double k = 0.0;
    switch (mode) {
        case LXPE_REM_TRUNC:
            k = std::trunc(quotient);
            break;
        case LXPE_REM_FLOOR:
            k = std::floor(quotient);
            break;
        case LXPE_REM_CEIL:
            k = std::ceil(quotient);
            break;
        default:
            k = std::floor(quotient + 0.5);
            break;
    }
    return dividend - k * divisor;
}

// Klobuchar broadcast model for the GPS L1 delay, returned in metres along the line of sight. Its
// angles are in semicircles, where 1 is 180 degrees, hence the kPi factors in the trigonometric
// calls.
double lxpe_IonoDelay(uint32_t gpsMsOfWeek, const LxPeLla& user, const float* parameters,
                      double azimuthDeg, double elevationDeg) {
    const float* p = parameters != nullptr ? parameters : kDefaultIono;
    if (azimuthDeg < 0.0) {
        azimuthDeg += 360.0;
    }
    if (elevationDeg < 0.1) {
        elevationDeg = 0.1;
    }
    double azimuth = azimuthDeg * kDegToRad;
    double elevation = elevationDeg * kToSemicircles;
    double userLat = user.latDeg * kToSemicircles;
    double userLon = user.lonDeg * kToSemicircles;
    double earthAngle = 0.0137 / (elevation + 0.11) - 0.022;
    double pierceLat = userLat + earthAngle * lxdebug_cos(azimuth);
    if (pierceLat > 0.416) {
        pierceLat = 0.416;
    } else if (pierceLat < -0.416) {
        pierceLat = -0.416;
    }
    double pierceLon = userLon + earthAngle * lxdebug_sin(azimuth) / lxdebug_cos(pierceLat * kPi);
    double magneticLat = pierceLat + 0.064 * lxdebug_cos((pierceLon - 1.617) * kPi);
    double localTime = 43200.0 * pierceLon + gpsMsOfWeek * 0.001;
    // Floor, not truncation, so that times before midnight west of Greenwich stay within the day:
    // -3600 s becomes 82800 s.
    localTime -= 86400.0 * std::floor(localTime / 86400.0);
    double slant = 1.0 + 16.0 * lxdebug_pow(0.53 - elevation, 3.0);
    double amplitude = 0.0;
    double period = 0.0;
    // Horner evaluation from the highest power down, for both cubics at once.
    for (int n = 3; n >= 0; --n) {
        amplitude = amplitude * magneticLat + static_cast<double>(p[n]);
        period = period * magneticLat + static_cast<double>(p[4 + n]);
    }
    if (amplitude < 0.0) {
        amplitude = 0.0;
    }
    if (period < 72000.0) {
        period = 72000.0;
    }
    double x = kTwoPi * (localTime - 50400.0) / period;
    double delayS = 5e-9;
    // The cosine peaks at 50400 s, 14:00 local time, and is replaced by its fourth-order series.
    // Outside about a quarter period either side, the constant 5 ns applies, roughly 1.5 m before
    // the slant factor.
    if (std::fabs(x) < 1.57) {
        double x2 = x * x;
        delayS = 5e-9 + amplitude * (1.0 - x2 / 2.0 + x2 * x2 / 24.0);
    }
    return slant * delayS * kSpeedOfLight;
}

double lxpe_ElevationWeight(double elevationDeg, float quantity) {
    float q = quantity / 1000.0f;
    if (q < 0.0f) {
        q = 0.0f;
    }
    auto e = static_cast<float>(elevationDeg);
    float factor = 1.0f;
    if (!(e >= 90.0f)) {
        if (e < 0.0f) {
            e = 0.0f;
        }
        if (e <= 9.0f) {
            factor = 31.869577f - 8.101421f * e + 0.9580525f * e * e - 0.04186994f * e * e * e;
        } else if (e <= 20.0f) {
            factor = 12.05355f - 0.8417584f * e + 0.019328156f * e * e;
        } else if (e <= 30.0f) {
            factor = 6.879824f - 0.27307174f * e + 0.0036755612f * e * e;
        } else {
            factor = 3.3285992f - 0.058354728f * e + 0.0003663317f * e * e;
        }
    }
    // Stays 0 when q is 100 or more, which makes the whole result 0. For q = 0 the term is about
    // 2.464, and the pieces nearly meet at 1 and 9.
    float term = 0.0f;
    if (q <= 1.0f) {
        term = 1.43f + (302.404f - 324.8f * q + 22.3975f * q * q) * 0.001f + 0.732f;
    } else if (q <= 9.0f) {
        term = (-856.391f + 2283.7805f * lxdebug_expf(0.12260742f * (1.0f - q))) * 0.001f + 0.732f;
    } else if (q < 100.0f) {
        term = 737.35956f * lxdebug_expf(-0.1424f * (q - 9.0f)) * 0.001f;
    }
    return static_cast<double>(factor * term);
}

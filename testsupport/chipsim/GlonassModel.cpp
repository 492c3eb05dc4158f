/*
 * Reads a RINEX 2 GLONASS navigation file into state vectors and works out from them what a fixed
 * receiver observes of each satellite. ReadGlonassNav fills the file structure, ShiftGlonassDays
 * can move it to another day, and GlonassModel then keeps a reference to it. Visible calls View
 * for each slot; View picks a state vector with EphemerisFor and calls Orbit repeatedly to solve
 * for the signal's flight time. Orbit runs Integrate, whose steps evaluate Derivative. Callers
 * pass GPS time while the state vectors are stamped in UTC, so the leap seconds are taken off
 * wherever the two meet.
 */
#include "testsupport/chipsim/GlonassModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testsupport {
namespace {

// The system's Earth model (PZ-90): gravitational constant, equatorial
// radius, second zonal harmonic and rotation rate.
constexpr double kGloMu = 398600.4418e9;
constexpr double kGloAe = 6378136.0;
constexpr double kGloJ2 = 1082625.75e-9;
constexpr double kGloOmega = 7.2921150e-5;
constexpr double kPi = 3.1415926535898;
// Integration step: a few millimetres of error over the half hour between
// two broadcast state vectors.
constexpr double kStepS = 10.0;
// A state vector is broadcast every 30 minutes for use around its time.
constexpr double kFitHalfS = 15.0 * 60.0 + 60.0;
constexpr int32_t kHighestSlot = GlonassModel::kSlots;
// The FDMA channels of the L1 band.
constexpr double kLowestFrequencyNumber = -7.0;
constexpr double kHighestFrequencyNumber = 13.0;

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Reads one fixed-column number. It fails on a line too short to hold the whole column, on a blank
// column and on a value that is not finite, and leaves *out untouched then.
bool Field(const std::string& line, size_t from, size_t width, double* out) {
    if (line.size() < from + width) {
        return false;
    }
    std::string f = line.substr(from, width);
    // RINEX writes Fortran exponents such as 1.5D-05, and strtod would stop at the D.
    for (char& c : f) {
        if (c == 'D' || c == 'd') {
            c = 'E';
        }
    }
    const size_t first = f.find_first_not_of(' ');
    if (first == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(f.c_str() + first, &end);
    if (end == f.c_str() + first || !std::isfinite(v)) {
        return false;
    }
    // Only blanks may follow the number, so a column that has slipped and holds parts of two
    // values is refused instead of being read as the first.
    for (const char* p = end; *p != '\0'; ++p) {
        if (*p != ' ') {
            return false;
        }
    }
    *out = v;
    return true;
}

// The range is checked on the double before the cast, so the conversion to int cannot overflow.
// Both limits are inclusive.
bool IntField(const std::string& line, size_t from, size_t width, int lo, int hi, int* out) {
    double v = 0.0;
    if (!Field(line, from, width, &v) || v != std::floor(v) || v < lo || v > hi) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// The equations of motion: s holds position then velocity, d their time derivatives. The frame
// turns with the Earth, so x and y get the centrifugal term (w2) and the Coriolis term (2 omega
// times the other axis's speed).
void Derivative(const double s[6], const double acc[3], double d[6]) {
    const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    const double r = std::sqrt(r2);
    const double mur3 = kGloMu / (r2 * r);
    const double j2 = 1.5 * kGloJ2 * kGloMu * kGloAe * kGloAe / (r2 * r2 * r);
    const double z2 = s[2] * s[2] / r2;
    const double w2 = kGloOmega * kGloOmega;
    d[0] = s[3];
    d[1] = s[4];
    d[2] = s[5];
    d[3] =
        -mur3 * s[0] - j2 * s[0] * (1.0 - 5.0 * z2) + w2 * s[0] + 2.0 * kGloOmega * s[4] + acc[0];
    d[4] =
        -mur3 * s[1] - j2 * s[1] * (1.0 - 5.0 * z2) + w2 * s[1] - 2.0 * kGloOmega * s[3] + acc[1];
    // The z axis is the rotation axis, so no frame terms appear here, and the J2 factor has 3
    // where x and y have 1.
    d[5] = -mur3 * s[2] - j2 * s[2] * (3.0 - 5.0 * z2) + acc[2];
}

}  // namespace

// Goes through the header by its labels, then through records of four lines each. *out is assigned
// only at the very end, so a failed read leaves the caller's structure as it was; n counts lines
// for the error text.
bool ReadGlonassNav(std::istream& in, GlonassNavFile* out, std::string* error) {
    GlonassNavFile f;
    std::string line;
    size_t n = 0;
    auto fail = [&](const std::string& what) {
        *error = "line " + std::to_string(n) + ": " + what;
        return false;
    };
    bool header = true;
    bool sawType = false;
    while (header && std::getline(in, line)) {
        ++n;
        // Header labels begin at column 61; a shorter line gets an empty label, matches nothing
        // and is passed over.
        const std::string label = line.size() > 60 ? line.substr(60) : "";
        if (label.rfind("RINEX VERSION / TYPE", 0) == 0) {
            if (line.size() < 21 || line[20] != 'G') {
                return fail("not a GLONASS navigation file");
            }
            sawType = true;
        } else if (label.rfind("CORR TO SYSTEM TIME", 0) == 0) {
            if (!Field(line, 21, 19, &f.systemTimeCorrS) || std::fabs(f.systemTimeCorrS) > 1.0) {
                return fail("bad correction to system time");
            }
        } else if (label.rfind("LEAP SECONDS", 0) == 0) {
            int leap = 0;
            if (!IntField(line, 0, 6, 0, 100, &leap)) {
                return fail("bad leap seconds");
            }
            f.leapSeconds = leap;
            f.hasLeap = true;
        } else if (label.rfind("END OF HEADER", 0) == 0) {
            header = false;
        }
    }
    if (!sawType) {
        return fail("no RINEX VERSION / TYPE line");
    }
    if (header) {
        return fail("no END OF HEADER");
    }
    while (std::getline(in, line)) {
        ++n;
        if (line.find_first_not_of(' ') == std::string::npos) {
            continue;
        }
        GlonassEph e;
        int slot = 0, yy = 0, mo = 0, dd = 0, hh = 0, mi = 0;
        double sec = 0.0;
        // The first line of a record: slot, UTC epoch and clock terms. Seconds may run up to just
        // below 61 to admit a leap second.
        if (!IntField(line, 0, 2, 1, kHighestSlot, &slot) || !IntField(line, 3, 2, 0, 99, &yy) ||
            !IntField(line, 6, 2, 1, 12, &mo) || !IntField(line, 9, 2, 1, 31, &dd) ||
            !IntField(line, 12, 2, 0, 23, &hh) || !IntField(line, 15, 2, 0, 59, &mi) ||
            !Field(line, 17, 5, &sec) || sec < 0.0 || sec >= 61.0) {
            return fail("bad satellite and epoch");
        }
        if (!Field(line, 22, 19, &e.clockBiasS) || !Field(line, 41, 19, &e.relFrequency) ||
            !Field(line, 60, 19, &e.frameTimeS) || std::fabs(e.clockBiasS) > 1.0 ||
            std::fabs(e.relFrequency) > 1e-6) {
            return fail("bad clock terms");
        }
        e.slot = static_cast<uint8_t>(slot);
        if (!RinexGpsTime(yy, mo, dd, hh, mi, sec, &e.utc.week, &e.utc.towS)) {
            return fail("bad epoch");
        }
        // The fourth column of the three orbit lines, in order: health, frequency number and age
        // in days.
        double extra[3] = {};
        for (int k = 0; k < 3; ++k) {
            if (!std::getline(in, line)) {
                ++n;
                return fail("ephemeris cut short");
            }
            ++n;
            double p = 0.0, v = 0.0, a = 0.0;
            if (!Field(line, 3, 19, &p) || !Field(line, 22, 19, &v) || !Field(line, 41, 19, &a) ||
                !Field(line, 60, 19, &extra[k]) || std::fabs(p) > 1e5 || std::fabs(v) > 20.0 ||
                std::fabs(a) > 1e-3) {
                return fail("bad orbit line");
            }
            // The file is in kilometres; everything after this point is in metres and seconds.
            e.pos[k] = p * 1000.0;
            e.vel[k] = v * 1000.0;
            e.acc[k] = a * 1000.0;
        }
        // The radius must lie between 20000 and 30000 km, which catches a damaged coordinate that
        // still passed the limit on its single column.
        const double r = std::sqrt(Dot(e.pos, e.pos));
        if (r < 2.0e7 || r > 3.0e7) {
            return fail("state vector off any GLONASS orbit");
        }
        // A fraction is an error of the whole file, whereas a whole number outside the band,
        // tested next, only drops its record.
        if (extra[1] != std::floor(extra[1])) {
            return fail("bad frequency number");
        }
        // Some recorders write a negative frequency number as its unsigned
        // byte: such a record is left out rather than guessed at.
        if (extra[1] < kLowestFrequencyNumber || extra[1] > kHighestFrequencyNumber) {
            // All four lines of the record have been consumed by now, so the loop goes on at the
            // next record's first line. A -7 written as 249 ends up here.
            ++f.recordsLeftOut;
            continue;
        }
        e.health = extra[0];
        e.frequencyNumber = static_cast<int8_t>(extra[1]);
        e.ageDays = extra[2];
        f.ephs.push_back(e);
    }
    *out = f;
    return true;
}

// Only the reference times move, and days may be negative; frameTimeS keeps the file's value.
void ShiftGlonassDays(GlonassNavFile* file, int days) {
    for (GlonassEph& e : file->ephs) {
        e.utc = e.utc.Plus(days * 86400.0);
    }
}

// nav and gpsNav are kept by reference and pointer, not copied, so both must outlive the model.
// The receiver position is copied and its geodetic form computed once.
GlonassModel::GlonassModel(const GlonassNavFile& nav, const RinexNavFile* gpsNav,
                           const double receiverEcef[3], int32_t gpsMinusUtcS)
    : nav_(nav), gpsNav_(gpsNav), gpsMinusUtcS_(gpsMinusUtcS) {
    for (int k = 0; k < 3; ++k) {
        receiver_[k] = receiverEcef[k];
    }
    EcefToLla(receiver_, &receiverLatDeg_, &receiverLonDeg_, &receiverHeightM_);
}

// Returns a pointer into nav_.ephs, which stays valid only while that vector is not resized or
// replaced.
const GlonassEph* GlonassModel::EphemerisFor(uint8_t slot, const SimGpsTime& t) const {
    const SimGpsTime utc = t.Plus(-gpsMinusUtcS_);
    const GlonassEph* best = nullptr;
    double bestDt = kFitHalfS;
    for (const GlonassEph& e : nav_.ephs) {
        const double dt = std::fabs(utc.Minus(e.utc));
        // bestDt starts at the 960 s limit and shrinks with each match. An unhealthy record is
        // skipped, so an older healthy one still within the limit can be chosen; at equal distance
        // the later one in the file wins.
        if (e.slot == slot && e.health == 0.0 && dt <= bestDt) {
            best = &e;
            bestDt = dt;
        }
    }
    return best;
}

void GlonassModel::Integrate(const double pos0[3], const double vel0[3], const double acc[3],
                             double dtS, double pos[3], double vel[3]) {
    double s[6] = {pos0[0], pos0[1], pos0[2], vel0[0], vel0[1], vel0[2]};
    // Whole steps of at most 10 s, with the sign carried by h: -25 s becomes three steps of -8.33
    // s. A zero interval still makes one step, of zero length, and returns the input state.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(dtS) / kStepS)));
    const double h = dtS / steps;
    for (int i = 0; i < steps; ++i) {
        double k1[6], k2[6], k3[6], k4[6], t[6];
        Derivative(s, acc, k1);
        for (int j = 0; j < 6; ++j) t[j] = s[j] + 0.5 * h * k1[j];
        Derivative(t, acc, k2);
        for (int j = 0; j < 6; ++j) t[j] = s[j] + 0.5 * h * k2[j];
        Derivative(t, acc, k3);
        for (int j = 0; j < 6; ++j) t[j] = s[j] + h * k3[j];
        Derivative(t, acc, k4);
        for (int j = 0; j < 6; ++j) s[j] += h / 6.0 * (k1[j] + 2.0 * k2[j] + 2.0 * k3[j] + k4[j]);
    }
    for (int k = 0; k < 3; ++k) {
        pos[k] = s[k];
        vel[k] = s[k + 3];
    }
}

void GlonassModel::Orbit(const GlonassEph& eph, const SimGpsTime& t, double pos[3],
                         double vel[3]) const {
    const double dt = t.Plus(-gpsMinusUtcS_).Minus(eph.utc);
    Integrate(eph.pos, eph.vel, eph.acc, dt, pos, vel);
}

// *out is written only when the slot has a usable ephemeris. The view's eph points into the
// navigation file's records.
bool GlonassModel::View(uint8_t slot, const SimGpsTime& receiveTime, GlonassView* out) const {
    const GlonassEph* eph = EphemerisFor(slot, receiveTime);
    if (eph == nullptr) {
        return false;
    }
    // The flight time depends on the range and the range on where the satellite was at
    // transmission, so the two are iterated from a typical 70 ms.
    double flight = 0.07;
    double sat[3] = {};
    double vel[3] = {};
    double range = 0.0;
    for (int iteration = 0; iteration < 5; ++iteration) {
        Orbit(*eph, receiveTime.Plus(-flight), sat, vel);
        // Into the Earth-fixed frame of the reception time.
        const double angle = kGloOmega * flight;
        // The Earth turns about 5.1e-6 rad in 70 ms, which at a GLONASS orbit's radius shifts the
        // satellite by some 130 m; without this rotation the range would be wrong by part of that.
        const double x = std::cos(angle) * sat[0] + std::sin(angle) * sat[1];
        const double y = -std::sin(angle) * sat[0] + std::cos(angle) * sat[1];
        sat[0] = x;
        sat[1] = y;
        const double d[3] = {sat[0] - receiver_[0], sat[1] - receiver_[1], sat[2] - receiver_[2]};
        range = std::sqrt(Dot(d, d));
        flight = range / SatModel::kSpeedOfLight;
    }
    const double los[3] = {(sat[0] - receiver_[0]) / range, (sat[1] - receiver_[1]) / range,
                           (sat[2] - receiver_[2]) / range};
    const double lat = receiverLatDeg_ * kPi / 180.0;
    const double lon = receiverLonDeg_ * kPi / 180.0;
    // The unit line of sight projected on the receiver's local east, north and up axes, from which
    // azimuth and elevation follow.
    const double east = -std::sin(lon) * los[0] + std::cos(lon) * los[1];
    const double north = -std::sin(lat) * std::cos(lon) * los[0] -
                         std::sin(lat) * std::sin(lon) * los[1] + std::cos(lat) * los[2];
    const double up = std::cos(lat) * std::cos(lon) * los[0] +
                      std::cos(lat) * std::sin(lon) * los[1] + std::sin(lat) * los[2];

    GlonassView v;
    v.slot = slot;
    v.eph = eph;
    v.frequencyNumber = eph->frequencyNumber;
    v.carrierHz = kL1BaseHz + kL1StepHz * eph->frequencyNumber;
    v.elevationDeg = std::asin(up) * 180.0 / kPi;
    v.azimuthDeg = std::atan2(east, north) * 180.0 / kPi;
    if (v.azimuthDeg < 0.0) {
        v.azimuthDeg += 360.0;
    }
    v.rangeM = range;
    v.rangeRateMps = Dot(vel, los);
    // The satellite's time less the system's, and the system's less UTC
    // (its three hours apart).
    const double dt = receiveTime.Plus(-gpsMinusUtcS_).Minus(eph->utc);
    v.satClockS = eph->clockBiasS + eph->relFrequency * dt + nav_.systemTimeCorrS;
    if (gpsNav_ != nullptr && gpsNav_->hasIono) {
        // Ionospheric delay goes with the inverse square of the frequency, so the GPS L1 figure
        // shrinks to about 0.967 of itself on channel 0. Without a GPS file or its coefficients
        // the delay stays zero.
        const double scale = (SatModel::kL1Hz / v.carrierHz) * (SatModel::kL1Hz / v.carrierHz);
        v.ionoDelayM = scale * SatModel::IonoDelayM(gpsNav_->ionAlpha, gpsNav_->ionBeta,
                                                    receiverLatDeg_, receiverLonDeg_, v.azimuthDeg,
                                                    v.elevationDeg, receiveTime.towS);
    }
    v.tropoDelayM = SatModel::TropoDelayM(v.elevationDeg, receiverHeightM_);
    v.pseudorangeM = range - SatModel::kSpeedOfLight * v.satClockS + v.ionoDelayM + v.tropoDelayM;
    // An approaching satellite has a negative range rate and so a positive Doppler: -500 m/s on
    // 1602 MHz gives about +2672 Hz. A satellite oscillator running fast raises it further.
    v.dopplerHz = -(v.rangeRateMps - SatModel::kSpeedOfLight * eph->relFrequency) * v.carrierHz /
                  SatModel::kSpeedOfLight;
    v.transmitTime = receiveTime.Plus(-(v.pseudorangeM / SatModel::kSpeedOfLight));
    // Strings start on the even seconds of the system's day (UTC plus three
    // hours, itself a whole number of strings and frames).
    const double utcMs = v.transmitTime.Plus(-gpsMinusUtcS_).towS * 1000.0;
    // All phases come from the transmit time, so clock offset and delays shift them as they shift
    // the pseudorange. At utcMs 31725.5 the code phase is 255.5 chips, the string phase 1725.5 ms
    // (inside the time mark, which begins at 1700), the bit phase 5.5 ms and the string number 1.
    // Seconds of the week suffice because a week is a whole number of 30 s frames.
    v.codePhaseChips = (utcMs - std::floor(utcMs)) * kChipsPerMs;
    v.stringPhaseMs = std::fmod(utcMs, kStringMs);
    v.inTimeMark = v.stringPhaseMs >= kStringMs - kTimeMarkMs;
    v.bitPhaseMs = std::fmod(utcMs, 20.0);
    v.stringNumber = static_cast<uint8_t>(std::fmod(utcMs, 30000.0) / kStringMs) + 1;
    v.cn0DbHz = SatModel::Cn0ForElevation(v.elevationDeg);
    *out = v;
    return true;
}

// Slots without a usable ephemeris are left out just like those below the mask.
std::vector<GlonassView> GlonassModel::Visible(const SimGpsTime& receiveTime,
                                               double maskDeg) const {
    std::vector<GlonassView> out;
    for (uint8_t slot = 1; slot <= kHighestSlot; ++slot) {
        GlonassView v;
        if (View(slot, receiveTime, &v) && v.elevationDeg >= maskDeg) {
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace testsupport

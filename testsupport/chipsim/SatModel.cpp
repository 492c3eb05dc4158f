/*
 * Predicts what one receiver measures from GPS satellites. View picks a broadcast ephemeris,
 * iterates Orbit with the signal's flight time, then adds clock, atmosphere and fault terms to the
 * geometric range to get pseudorange, Doppler and code phase; Visible runs it over PRN 1 to 32.
 * The setters store signal levels, receiver clock, motion and satellite faults, each with its own
 * origin from which View counts. The navigation file is held by reference and each view points to
 * an ephemeris inside it, so the file must outlive both and its list must not change meanwhile.
 */
#include "testsupport/chipsim/SatModel.h"

#include <algorithm>
#include <cmath>

namespace testsupport {
namespace {

constexpr double kSecondsPerWeek = 604800.0;
constexpr double kMu = 3.986005e14;
constexpr double kEarthRate = 7.2921151467e-5;
constexpr double kRelativityF = -4.442807633e-10;
constexpr double kPi = 3.1415926535898;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;
// An ephemeris is used up to this far from its reference time (the
// standard four-hour fit interval).
constexpr double kFitHalfS = 2.0 * 3600.0 + 60.0;

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

SimGpsTime SimGpsTime::Plus(double seconds) const {
    return SimGpsTime{week, towS + seconds}.Normalised();
}

// Folds in both directions: week 10 at 604800.05 s becomes week 11 at 0.05 s. Week 0 is the floor,
// since the unsigned week would wrap below it; a time before it keeps negative seconds.
SimGpsTime SimGpsTime::Normalised() const {
    SimGpsTime t = *this;
    while (t.towS >= kSecondsPerWeek) {
        t.towS -= kSecondsPerWeek;
        ++t.week;
    }
    while (t.towS < 0.0 && t.week > 0) {
        t.towS += kSecondsPerWeek;
        --t.week;
    }
    return t;
}

double SimGpsTime::Minus(const SimGpsTime& other) const {
    // The weeks become doubles before the subtraction, because an unsigned difference would wrap
    // when other is later.
    return (static_cast<double>(week) - static_cast<double>(other.week)) * kSecondsPerWeek +
           (towS - other.towS);
}

void LlaToEcef(double latDeg, double lonDeg, double heightM, double ecef[3]) {
    const double lat = latDeg * kPi / 180.0;
    const double lon = lonDeg * kPi / 180.0;
    const double e2 = kWgsF * (2.0 - kWgsF);
    const double n = kWgsA / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    ecef[0] = (n + heightM) * std::cos(lat) * std::cos(lon);
    ecef[1] = (n + heightM) * std::cos(lat) * std::sin(lon);
    ecef[2] = (n * (1.0 - e2) + heightM) * std::sin(lat);
}

void EcefToLla(const double ecef[3], double* latDeg, double* lonDeg, double* heightM) {
    const double e2 = kWgsF * (2.0 - kWgsF);
    const double p = std::hypot(ecef[0], ecef[1]);
    // This first latitude is exact at height 0; the loop then refines height and latitude from
    // each other for a fixed number of passes.
    double lat = std::atan2(ecef[2], p * (1.0 - e2));
    double h = 0.0;
    for (int i = 0; i < 8; ++i) {
        const double n = kWgsA / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(ecef[2], p * (1.0 - e2 * n / (n + h)));
    }
    *latDeg = lat * 180.0 / kPi;
    *lonDeg = std::atan2(ecef[1], ecef[0]) * 180.0 / kPi;
    *heightM = h;
}

SatModel::SatModel(const RinexNavFile& nav, const double receiverEcef[3]) : nav_(nav) {
    SetReceiverEcef(receiverEcef);
}

// Sets the Cartesian and geodetic forms together. The other methods read both, so receiver_ must
// not change without the three cached values.
void SatModel::SetReceiverEcef(const double ecef[3]) {
    for (int k = 0; k < 3; ++k) {
        receiver_[k] = ecef[k];
    }
    double h = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    EcefToLla(receiver_, &lat, &lon, &h);
    receiverLatRad_ = lat * kPi / 180.0;
    receiverLonRad_ = lon * kPi / 180.0;
    receiverHeightM_ = h;
}

const RinexEph* SatModel::EphemerisFor(uint8_t prn, const SimGpsTime& t) const {
    const RinexEph* best = nullptr;
    double bestAge = 0.0;
    for (const RinexEph& eph : nav_.ephs) {
        // Orbit divides by the cube of sqrtA squared, so an ephemeris without a positive sqrtA
        // must not reach it.
        if (eph.prn != prn || eph.health != 0.0 || eph.sqrtA <= 0.0) {
            continue;
        }
        // The difference includes the weeks, so a set from before the rollover still fits: second
        // 100 of week 11 is 900 s from toe 604000 of week 10.
        const double age = std::fabs(t.Minus(SimGpsTime{eph.week, eph.toe}));
        if (age > kFitHalfS) {
            continue;
        }
        // On equal ages the strict comparison keeps the ephemeris that comes first in the file.
        if (best == nullptr || age < bestAge) {
            best = &eph;
            bestAge = age;
        }
    }
    return best;
}

void SatModel::Orbit(const RinexEph& eph, const SimGpsTime& t, double pos[3], double vel[3],
                     double* clockS, double* clockDrift) {
    auto position = [&eph](double tk, double out[3], double* eccentricAnomaly) {
        const double a = eph.sqrtA * eph.sqrtA;
        const double n = std::sqrt(kMu / (a * a * a)) + eph.deltaN;
        const double m = eph.m0 + n * tk;
        double e = m;
        // Solves Kepler's equation by fixed-point iteration. The error shrinks by about the
        // eccentricity each pass, two digits at 0.01, and the limit of 30 ends the loop if the
        // tolerance is not met.
        for (int i = 0; i < 30; ++i) {
            const double next = m + eph.e * std::sin(e);
            if (std::fabs(next - e) < 1e-14) {
                e = next;
                break;
            }
            e = next;
        }
        *eccentricAnomaly = e;
        const double v =
            std::atan2(std::sqrt(1.0 - eph.e * eph.e) * std::sin(e), std::cos(e) - eph.e);
        const double phi = v + eph.omega;
        const double s2 = std::sin(2.0 * phi);
        const double c2 = std::cos(2.0 * phi);
        const double u = phi + eph.cus * s2 + eph.cuc * c2;
        const double r = a * (1.0 - eph.e * std::cos(e)) + eph.crs * s2 + eph.crc * c2;
        const double i = eph.i0 + eph.idot * tk + eph.cis * s2 + eph.cic * c2;
        const double x = r * std::cos(u);
        const double y = r * std::sin(u);
        // The node is taken in the Earth-fixed frame, so the Earth's turning is subtracted both
        // since toe and, as omega0 refers to the start of the week, for toe itself.
        const double node = eph.omega0 + (eph.omegaDot - kEarthRate) * tk - kEarthRate * eph.toe;
        out[0] = x * std::cos(node) - y * std::cos(i) * std::sin(node);
        out[1] = x * std::sin(node) + y * std::cos(i) * std::cos(node);
        out[2] = y * std::sin(i);
    };
    const double tk = t.Minus(SimGpsTime{eph.week, eph.toe});
    double e = 0.0;
    position(tk, pos, &e);
    double before[3];
    double after[3];
    double unused = 0.0;
    // Central difference over exactly one second, so after minus before is already in metres per
    // second. Changing the half-second offsets calls for a division. The positions are
    // Earth-fixed, and so is the velocity.
    position(tk - 0.5, before, &unused);
    position(tk + 0.5, after, &unused);
    for (int k = 0; k < 3; ++k) {
        vel[k] = after[k] - before[k];
    }
    // The clock polynomial counts from toc, not from the orbit's toe, so tk cannot stand in for
    // dt.
    const double dt = t.Minus(SimGpsTime{eph.week, eph.toc});
    const double relativity = kRelativityF * eph.e * eph.sqrtA * std::sin(e);
    *clockS = eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + relativity - eph.tgd;
    *clockDrift = eph.af1 + 2.0 * eph.af2 * dt;
}

double SatModel::Cn0ForElevation(double elevationDeg) {
    // Open sky with a patch antenna: about 34 dB-Hz near the horizon, 49 at
    // the zenith.
    const double el = elevationDeg < 0.0 ? 0.0 : elevationDeg;
    // At 30 degrees this gives 34 + 15 * 0.5 = 41.5 dB-Hz.
    return 34.0 + 15.0 * std::sin(el * kPi / 180.0);
}

double SatModel::IonoDelayM(const double alpha[4], const double beta[4], double latDeg,
                            double lonDeg, double azimuthDeg, double elevationDeg, double towS) {
    // The model works in semicircles: the ionosphere's pierce point at
    // 350 km, its geomagnetic latitude, and a half-cosine of local time
    // peaking at 14:00 over a night-time floor of 5 ns.
    const double el = std::max(elevationDeg, 0.0) / 180.0;
    const double az = azimuthDeg * kPi / 180.0;
    // Angle at the Earth's centre between receiver and pierce point, in semicircles: about 0.103
    // (18.5 degrees) at the horizon and under 0.0005 at the zenith.
    const double earthAngle = 0.0137 / (el + 0.11) - 0.022;
    // The limit of 0.416 semicircles, about 75 degrees, also keeps the cosine that the next line
    // divides by well away from zero.
    const double pierceLat = std::clamp(latDeg / 180.0 + earthAngle * std::cos(az), -0.416, 0.416);
    const double pierceLon = lonDeg / 180.0 + earthAngle * std::sin(az) / std::cos(pierceLat * kPi);
    const double magneticLat = pierceLat + 0.064 * std::cos((pierceLon - 1.617) * kPi);
    // A semicircle of longitude is 43200 s of local time. fmod keeps the sign, so a negative
    // result needs a day added: longitude -0.5 at second 10000 gives -11600, hence 74800.
    double localS = std::fmod(43200.0 * pierceLon + towS, 86400.0);
    if (localS < 0.0) {
        localS += 86400.0;
    }
    // Slant factor over the vertical delay: about 1.0004 at the zenith and 3.38 at the horizon.
    const double obliquity = 1.0 + 16.0 * std::pow(0.53 - el, 3.0);
    double amplitude = 0.0;
    double period = 0.0;
    // Horner's scheme from the highest power down, evaluating both cubics in magnetic latitude
    // together.
    for (int n = 3; n >= 0; --n) {
        amplitude = amplitude * magneticLat + alpha[n];
        period = period * magneticLat + beta[n];
    }
    amplitude = std::max(amplitude, 0.0);
    period = std::max(period, 72000.0);
    const double x = 2.0 * kPi * (localS - 50400.0) / period;
    double delayS = 5e-9;
    // Inside a quarter period either side of the peak the cosine is replaced by its series to the
    // fourth power; outside it the night-time floor stands alone.
    if (std::fabs(x) < 1.57) {
        delayS += amplitude * (1.0 - x * x / 2.0 + x * x * x * x / 24.0);
    }
    return obliquity * delayS * kSpeedOfLight;
}

double SatModel::VerticalIonoDelayM(double latDeg, double lonDeg, double towS) const {
    if (!nav_.hasIono) {
        return 0.0;
    }
    // Looking straight up, the model's pierce point is the point itself.
    return ionoScale_ * IonoDelayM(nav_.ionAlpha, nav_.ionBeta, latDeg, lonDeg, 0.0, 90.0, towS);
}

double SatModel::TropoDelayM(double elevationDeg, double heightM) {
    // Saastamoinen's zenith delay over the standard atmosphere at the
    // receiver's height, mapped down to the elevation.
    const double h = std::clamp(heightM, 0.0, 11000.0);
    // The height limits above keep the base of this power between about 0.75 and 1.
    const double pressureHpa = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    const double temperatureK = 288.15 - 6.5e-3 * h;
    const double humidity = 0.5 * std::exp(-6.396e-4 * h);
    const double vapourHpa =
        6.108 * humidity * std::exp((17.15 * temperatureK - 4684.0) / (temperatureK - 38.45));
    const double zenithM = 0.002277 * (pressureHpa + (1255.0 / temperatureK + 0.05) * vapourHpa);
    const double s = std::sin(std::max(elevationDeg, 0.0) * kPi / 180.0);
    // The constants make the factor exactly 1 at the zenith, as 1.001 squared is 1.002001, and
    // hold it to about 22.4 at the horizon, where a plain 1 / sin would be infinite.
    return zenithM * 1.001 / std::sqrt(0.002001 + s * s);
}

void SatModel::SetSignalLevels(const SignalLevels& levels, const SimGpsTime& origin) {
    levels_ = levels;
    levelsOrigin_ = origin;
}

void SatModel::SetReceiverClock(const ReceiverClock& clock, const SimGpsTime& origin) {
    clock_ = clock;
    clockOrigin_ = origin;
}

bool SatModel::View(uint8_t prn, const SimGpsTime& clockTime, SatView* out) const {
    // The sky moves on GPS time; the receiver stamps what it sees with its
    // own clock.
    const double clockBiasS = clock_.BiasAt(clockTime.Minus(clockOrigin_));
    // A clock that runs 1 ms ahead reads clockTime 1 ms before GPS time gets there, so the bias is
    // subtracted.
    const SimGpsTime receiveTime = clockTime.Plus(-clockBiasS);
    const RinexEph* eph = EphemerisFor(prn, receiveTime);
    // With no usable ephemeris the caller's view is left unwritten.
    if (eph == nullptr) {
        return false;
    }
    // A moving receiver is where its track has it at the reception; its
    // own velocity adds to every range rate.
    double receiver[3] = {receiver_[0], receiver_[1], receiver_[2]};
    double receiverVel[3] = {};
    double latRad = receiverLatRad_;
    double lonRad = receiverLonRad_;
    if (motion_.moving) {
        ReceiverAt(receiveTime, receiver, receiverVel);
        double lat = 0.0;
        double lon = 0.0;
        double h = 0.0;
        EcefToLla(receiver, &lat, &lon, &h);
        latRad = lat * kPi / 180.0;
        lonRad = lon * kPi / 180.0;
    }
    // A first guess near a GPS satellite's flight time. Flight time and satellite position depend
    // on each other; as the range changes far more slowly than light travels, each pass cuts the
    // error by a factor of a hundred thousand or more.
    double flight = 0.075;
    double sat[3] = {};
    double vel[3] = {};
    double clock = 0.0;
    double drift = 0.0;
    double range = 0.0;
    for (int iteration = 0; iteration < 6; ++iteration) {
        SatModel::Orbit(*eph, receiveTime.Plus(-flight), sat, vel, &clock, &drift);
        // The Earth turns while the signal flies: express the satellite in
        // the frame of the reception time.
        const double angle = kEarthRate * flight;
        const double x = std::cos(angle) * sat[0] + std::sin(angle) * sat[1];
        const double y = -std::sin(angle) * sat[0] + std::cos(angle) * sat[1];
        sat[0] = x;
        sat[1] = y;
        const double d[3] = {sat[0] - receiver[0], sat[1] - receiver[1], sat[2] - receiver[2]};
        range = std::sqrt(Dot(d, d));
        flight = range / kSpeedOfLight;
    }
    // Formed again from the last pass's satellite position, the one range was measured to, so that
    // los has unit length.
    const double d[3] = {sat[0] - receiver[0], sat[1] - receiver[1], sat[2] - receiver[2]};
    const double los[3] = {d[0] / range, d[1] / range, d[2] / range};

    const double sl = std::sin(latRad);
    const double cl = std::cos(latRad);
    const double so = std::sin(lonRad);
    const double co = std::cos(lonRad);
    // Rotates the line of sight into east, north and up at the receiver; ReceiverAt applies the
    // transposed rotation to its velocity.
    const double east = -so * los[0] + co * los[1];
    const double north = -sl * co * los[0] - sl * so * los[1] + cl * los[2];
    const double up = cl * co * los[0] + cl * so * los[1] + sl * los[2];

    SatView v;
    v.prn = prn;
    v.eph = eph;
    v.elevationDeg = std::asin(up) * 180.0 / kPi;
    v.azimuthDeg = std::atan2(east, north) * 180.0 / kPi;
    if (v.azimuthDeg < 0.0) {
        v.azimuthDeg += 360.0;
    }
    v.rangeM = range;
    const double relative[3] = {vel[0] - receiverVel[0], vel[1] - receiverVel[1],
                                vel[2] - receiverVel[2]};
    // A satellite clock off its broadcast one lengthens the range the
    // receiver measures, and its drift the range rate.
    const double faultS = receiveTime.Minus(satFaultsOrigin_);
    const double clockFaultM = satFaults_.RangeErrorM(prn, faultS);
    v.rangeRateMps = Dot(relative, los) + satFaults_.RateErrorMps(prn, faultS);
    v.clockStepM = satFaults_.StepM(prn, faultS);
    v.satClockS = clock;
    v.satClockDrift = drift;
    if (nav_.hasIono) {
        v.ionoDelayM = ionoScale_ * IonoDelayM(nav_.ionAlpha, nav_.ionBeta,
                                               latRad * 180.0 / kPi, lonRad * 180.0 / kPi,
                                               v.azimuthDeg,
                                               v.elevationDeg, receiveTime.towS);
    }
    // The start's height also serves a moving receiver, because its track keeps that height.
    v.tropoDelayM = TropoDelayM(v.elevationDeg, receiverHeightM_);
    // A satellite clock that is ahead shortens the measured range, 1 microsecond by about 300 m,
    // while a receiver clock that is ahead lengthens it.
    v.pseudorangeM = range - kSpeedOfLight * clock + v.ionoDelayM + v.tropoDelayM +
                     kSpeedOfLight * clockBiasS + clockFaultM;
    // A fast local oscillator sees every carrier lower by its share of L1.
    v.dopplerHz =
        -(v.rangeRateMps - kSpeedOfLight * drift) * kL1Hz / kSpeedOfLight - clock_.Drift() * kL1Hz;
    // clockTime and the pseudorange both contain the receiver's clock bias, so it cancels here and
    // the satellite's own clock reading is left.
    v.transmitTime = clockTime.Plus(-(v.pseudorangeM / kSpeedOfLight));
    // Codes start on whole milliseconds and data bits on multiples of 20 ms of the satellite's
    // week. At 0.0123456 s the code phase is 0.3456 * 1023 = 353.5 chips and the bit phase 12.3456
    // ms.
    const double ms = v.transmitTime.towS * 1000.0;
    v.codePhaseChips = (ms - std::floor(ms)) * kChipsPerMs;
    v.bitPhaseMs = std::fmod(ms, 20.0);
    v.cn0DbHz = levels_.Cn0(prn, Cn0ForElevation(v.elevationDeg), clockTime.Minus(levelsOrigin_));
    *out = v;
    return true;
}

// The start of the track is not stored here: it is the position SetReceiverEcef last set, so
// setting a new one shifts the whole track.
void SatModel::SetReceiverMotion(const ReceiverMotion& motion, const SimGpsTime& origin) {
    motion_ = motion;
    motionOrigin_ = origin;
}

void SatModel::SetSatClockFaults(const SatClockFaults& faults, const SimGpsTime& origin) {
    satFaults_ = faults;
    satFaultsOrigin_ = origin;
}

// Takes GPS time, not the receiver clock's reading; View removes the clock bias before calling it.
void SatModel::ReceiverAt(const SimGpsTime& t, double ecef[3], double velocity[3]) const {
    for (int k = 0; k < 3; ++k) {
        ecef[k] = receiver_[k];
        velocity[k] = 0.0;
    }
    if (!motion_.moving) {
        return;
    }
    double lat = 0.0;
    double lon = 0.0;
    double east = 0.0;
    double north = 0.0;
    motion_.At(receiverLatRad_ * 180.0 / kPi, receiverLonRad_ * 180.0 / kPi, receiverHeightM_,
               t.Minus(motionOrigin_), &lat, &lon, &east, &north);
    LlaToEcef(lat, lon, receiverHeightM_, ecef);
    // East and north are taken where the receiver is now, not at its start, since those directions
    // turn along the track. With no vertical speed, the up axis contributes nothing.
    const double sl = std::sin(lat * kPi / 180.0);
    const double cl = std::cos(lat * kPi / 180.0);
    const double so = std::sin(lon * kPi / 180.0);
    const double co = std::cos(lon * kPi / 180.0);
    velocity[0] = -so * east - sl * co * north;
    velocity[1] = co * east - sl * so * north;
    velocity[2] = cl * north;
}

std::vector<SatView> SatModel::Visible(const SimGpsTime& receiveTime, double maskDeg) const {
    std::vector<SatView> out;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        SatView v;
        // View must succeed before the elevation is read; a satellite without an ephemeris would
        // otherwise show the default 0 degrees and pass a mask of 0.
        if (View(prn, receiveTime, &v) && v.elevationDeg >= maskDeg) {
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace testsupport

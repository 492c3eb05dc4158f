/*
 * Turns the observations of a still receiver into those of one that moves, and can add a fault to
 * one satellite's code. BlockWalk gives a position for a time by walking a table of corners and
 * laying the metres east and north onto the ellipsoid. MoveObservations asks such a path for the
 * position at each epoch, has the satellite model compute the range from there and from the still
 * point, and adds only the difference to what was measured. One satellite model serves the whole
 * run, and its receiver position is set anew before each range.
 */
#include "testsupport/obsreplay/MovingReceiver.h"

#include <cmath>

#include "testsupport/chipsim/SatModel.h"

namespace testsupport {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;
constexpr double kLightMps = 299792458.0;
constexpr double kL1Hz = 1575.42e6;
constexpr double kSecondsPerWeek = 604800.0;
// The range rate is the change of range over this span, centred on the
// epoch (s).
constexpr double kRateSpanS = 1.0;

// The walk's corners east and north of the start (m); the last leg comes
// back to the start. 782 m a round.
struct Corner {
    double east;
    double north;
};
constexpr Corner kCorners[] = {
    {0.0, 0.0}, {200.0, 0.0}, {200.0, 120.0}, {80.0, 220.0}, {-60.0, 120.0}};
constexpr size_t kCornerCount = sizeof(kCorners) / sizeof(kCorners[0]);

// The leg after the last corner leads to corner 0 through the modulo, which closes the loop.
double LegLength(size_t leg) {
    const Corner& a = kCorners[leg];
    const Corner& b = kCorners[(leg + 1) % kCornerCount];
    return std::hypot(b.east - a.east, b.north - a.north);
}

double RoundLength() {
    double total = 0.0;
    for (size_t leg = 0; leg < kCornerCount; ++leg) {
        total += LegLength(leg);
    }
    return total;
}

// Range (m) from the satellite to a receiver at ecef at a receive time.
bool RangeAt(SatModel* sky, uint8_t prn, const SimGpsTime& t, const double ecef[3],
             double* rangeM) {
    // The receiver position is state of the model and still holds the point of the previous call,
    // so it has to be set before the view is taken.
    sky->SetReceiverEcef(ecef);
    SatView view;
    if (!sky->View(prn, t, &view)) {
        return false;
    }
    *rangeM = view.rangeM;
    return true;
}

}  // namespace

BlockWalk::BlockWalk(const double originEcef[3], double stillS, double speedMps)
    : stillS_(stillS), speedMps_(speedMps) {
    for (int k = 0; k < 3; ++k) {
        origin_[k] = originEcef[k];
    }
    double lat = 0.0;
    double lon = 0.0;
    // The angles come out in degrees and are kept in radians for Position.
    EcefToLla(origin_, &lat, &lon, &heightM_);
    latRad_ = lat * kPi / 180.0;
    lonRad_ = lon * kPi / 180.0;
}

void BlockWalk::EastNorth(double secondsFromStart, double* eastM, double* northM) const {
    *eastM = 0.0;
    *northM = 0.0;
    if (secondsFromStart <= stillS_) {
        return;
    }
    // With the default values, 500 s after the start gives 200 s * 1.4 m/s = 280 m. The first leg
    // takes 200 m, and the remaining 80 m of the second end at 200 m east, 80 m north.
    double along = std::fmod((secondsFromStart - stillS_) * speedMps_, RoundLength());
    for (size_t leg = 0; leg < kCornerCount; ++leg) {
        const double length = LegLength(leg);
        // The last leg takes whatever is left, even if rounding makes it a little longer than the
        // leg, so the loop ends with a position.
        if (along > length && leg + 1 < kCornerCount) {
            along -= length;
            continue;
        }
        const Corner& a = kCorners[leg];
        const Corner& b = kCorners[(leg + 1) % kCornerCount];
        const double share = length > 0.0 ? along / length : 0.0;
        *eastM = a.east + share * (b.east - a.east);
        *northM = a.north + share * (b.north - a.north);
        return;
    }
}

void BlockWalk::Position(double secondsFromStart, double ecef[3]) const {
    double east = 0.0;
    double north = 0.0;
    EastNorth(secondsFromStart, &east, &north);
    // At the start point the given coordinates are returned as they are, without the rounding of a
    // conversion to angles and back.
    if (east == 0.0 && north == 0.0) {
        for (int k = 0; k < 3; ++k) {
            ecef[k] = origin_[k];
        }
        return;
    }
    // Along the ellipsoid: the radii of curvature in the meridian and in
    // the prime vertical turn metres into angles.
    const double e2 = kWgsF * (2.0 - kWgsF);
    const double s = std::sin(latRad_);
    const double w = std::sqrt(1.0 - e2 * s * s);
    // Both radii are taken at the start point's latitude, which suits a loop of a few hundred
    // metres. The height is added because the receiver moves above the ellipsoid, not on it.
    const double primeVertical = kWgsA / w;
    const double meridian = kWgsA * (1.0 - e2) / (w * w * w);
    const double lat = latRad_ + north / (meridian + heightM_);
    const double lon = lonRad_ + east / ((primeVertical + heightM_) * std::cos(latRad_));
    LlaToEcef(lat * 180.0 / kPi, lon * 180.0 / kPi, heightM_, ecef);
}

ReceiverPath BlockWalk::Path() const {
    // The function holds its own copy, so it may outlive this object.
    const BlockWalk walk = *this;
    return [walk](double t, double ecef[3]) { walk.Position(t, ecef); };
}

bool MoveObservations(const RinexObsFile& still, const RinexNavFile& nav, const double stillEcef[3],
                      const ReceiverPath& path, RinexObsFile* out, size_t* dropped,
                      std::string* error) {
    // In this case out and dropped are left untouched.
    if (still.epochs.empty() || nav.ephs.empty() || !path) {
        *error = still.epochs.empty() ? "no epochs"
                 : nav.ephs.empty()   ? "no ephemerides"
                                      : "no path";
        return false;
    }
    *out = still;
    *dropped = 0;
    SatModel sky(nav, stillEcef);
    const RinexEpoch& first = still.epochs.front();
    for (RinexEpoch& epoch : out->epochs) {
        // The week difference keeps the time running over a week end: from 604790 s to 10 s of the
        // next week is 20 s.
        const double sinceStart =
            (static_cast<double>(epoch.gpsWeek) - first.gpsWeek) * kSecondsPerWeek +
            (epoch.towS - first.towS);
        const SimGpsTime t{epoch.gpsWeek, epoch.towS};
        double here[3];
        double before[3];
        double after[3];
        path(sinceStart, here);
        path(sinceStart - kRateSpanS / 2.0, before);
        path(sinceStart + kRateSpanS / 2.0, after);
        const SimGpsTime tBefore = t.Plus(-kRateSpanS / 2.0);
        const SimGpsTime tAfter = t.Plus(kRateSpanS / 2.0);
        size_t kept = 0;
        for (size_t i = 0; i < epoch.sats.size(); ++i) {
            // The changes go into a copy, so a satellite dropped further down leaves no
            // half-changed observation behind.
            RinexSatObs sat = epoch.sats[i];
            double movedM = 0.0;
            double stillM = 0.0;
            if (!RangeAt(&sky, sat.prn, t, here, &movedM) ||
                !RangeAt(&sky, sat.prn, t, stillEcef, &stillM)) {
                ++*dropped;
                continue;
            }
            if (sat.hasC1) {
                sat.c1M += movedM - stillM;
            }
            if (sat.hasL1) {
                // One metre more of range is about 5.255 cycles of L1.
                sat.l1Cycles += (movedM - stillM) * kL1Hz / kLightMps;
            }
            if (sat.hasD1) {
                double r[4] = {};
                if (!RangeAt(&sky, sat.prn, tBefore, before, &r[0]) ||
                    !RangeAt(&sky, sat.prn, tAfter, after, &r[1]) ||
                    !RangeAt(&sky, sat.prn, tBefore, stillEcef, &r[2]) ||
                    !RangeAt(&sky, sat.prn, tAfter, stillEcef, &r[3])) {
                    ++*dropped;
                    continue;
                }
                // The still receiver's change of range is taken off, so the satellite's own motion
                // cancels and only the walker's part remains. Moving away at 1.4 m/s lowers the
                // Doppler by about 7.36 Hz.
                const double rateChangeMps = ((r[1] - r[0]) - (r[3] - r[2])) / kRateSpanS;
                // The Doppler is positive when the range shrinks.
                sat.d1Hz -= rateChangeMps * kL1Hz / kLightMps;
            }
            // kept never passes i, so closing the gaps in place overwrites no satellite that is
            // still to be read.
            epoch.sats[kept++] = sat;
        }
        epoch.sats.resize(kept);
    }
    return true;
}

// Only the code is changed; carrier phase and Doppler stay and so contradict it. A range past the
// end of the file stops at the last epoch.
size_t AddCodeFault(const CodeFault& fault, RinexObsFile* obs) {
    size_t changed = 0;
    for (size_t i = fault.firstEpoch; i < fault.endEpoch && i < obs->epochs.size(); ++i) {
        for (RinexSatObs& sat : obs->epochs[i].sats) {
            if (sat.prn == fault.prn && sat.hasC1) {
                sat.c1M += fault.addM;
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace testsupport

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

// A receiver's path: its ECEF position (m) at a time given in seconds from
// the file's first epoch.
using ReceiverPath = std::function<void(double secondsFromStart, double ecef[3])>;

// A walker around a city block, starting from a surveyed point: still for
// the first stillS seconds, then at a pedestrian's pace along a closed loop
// of five straight legs (turns of 90 degrees and sharper and gentler ones),
// round and round, at the start point's height above the ellipsoid.
class BlockWalk {
  public:
    static constexpr double kStillS = 300.0;
    static constexpr double kSpeedMps = 1.4;

    BlockWalk(const double originEcef[3], double stillS = kStillS, double speedMps = kSpeedMps);
    void Position(double secondsFromStart, double ecef[3]) const;
    // East and north of the start point (m) at a time.
    void EastNorth(double secondsFromStart, double* eastM, double* northM) const;
    ReceiverPath Path() const;

  private:
    double origin_[3] = {};
    double latRad_ = 0.0;
    double lonRad_ = 0.0;
    double heightM_ = 0.0;
    double stillS_ = 0.0;
    double speedMps_ = 0.0;
};

// Turns the observations of a still receiver at stillEcef into those of one
// moving along path: each satellite's code (and Doppler, where the file has
// it) and carrier phase gain the change of geometric range between the still position and
// the path's position at the epoch, with the light time and the Earth's
// rotation during the flight included, from the navigation file's orbits.
// What the still receiver measured otherwise (noise, multipath, clock,
// atmosphere) stays. A satellite without a usable ephemeris at an epoch is
// dropped from it; dropped counts them. False with error when the files give
// nothing to move.
bool MoveObservations(const RinexObsFile& still, const RinexNavFile& nav, const double stillEcef[3],
                      const ReceiverPath& path, RinexObsFile* out, size_t* dropped,
                      std::string* error);

// A fault in one satellite's code: addM metres added to its pseudorange in
// the epochs [firstEpoch, endEpoch).
struct CodeFault {
    uint8_t prn = 0;
    double addM = 0.0;
    size_t firstEpoch = 0;
    size_t endEpoch = 0;
};
// Returns how many observations it changed.
size_t AddCodeFault(const CodeFault& fault, RinexObsFile* obs);

}  // namespace testsupport

#pragma once

#include <memory>

#include "engine/frame/LxPeGeodesy.h"

class LxPosEng;

namespace testsupport {

// The engine's own single-epoch least squares over the epoch the engine has
// just taken in (its measurements and ephemerides), with no memory of the
// epochs before but its last answer as the starting point: the yardstick
// the navigation filter is measured against. Every SV of the epoch takes
// part, with the weights of its measurement sigmas. As the first fix does, an SV
// whose whole milliseconds of range are not known yet gets them from its
// predicted range first.
class ObsReplayLsq {
  public:
    // start: latitude and longitude (deg) and height (m) to begin from.
    ObsReplayLsq(LxPosEng* posEng, const double start[3]);
    ~ObsReplayLsq();
    ObsReplayLsq(const ObsReplayLsq&) = delete;
    ObsReplayLsq& operator=(const ObsReplayLsq&) = delete;

    // True when the solution of the current epoch was valid; it is then the
    // next epoch's starting point.
    bool Solve();
    const LxPeLla& Position() const { return position_; }

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    LxPeLla position_{};
};

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A receiver that drives off: standing at its start position until fromS
// after the origin, then speeding up straight along headingDeg at a car's
// acceleration to speedMps, and from then on turning turnDegPerS (positive
// to the right, 0: on along a straight road). The track keeps the start's
// height.
struct ReceiverMotion {
    static constexpr double kAccelerationMps2 = 2.0;

    bool moving = false;
    double fromS = 0.0;
    double speedMps = 0.0;
    double headingDeg = 0.0;
    double turnDegPerS = 0.0;

    // Where the receiver is secondsFromOrigin after the origin, from the
    // start at (lat0Deg, lon0Deg, heightM), and its velocity east and north.
    void At(double lat0Deg, double lon0Deg, double heightM, double secondsFromOrigin,
            double* latDeg, double* lonDeg, double* eastMps, double* northMps) const;
};

// A satellite whose clock runs off its broadcast one from fromS after the
// origin on: every range from it reads biasM long at once, and rampMps
// longer each second after.
struct SatClockFault {
    uint8_t prn = 0;
    double fromS = 0.0;
    double biasM = 0.0;
    double rampMps = 0.0;
};

struct SatClockFaults {
    std::vector<SatClockFault> faults;

    // The range error and its rate of a satellite, secondsFromOrigin after
    // the origin.
    double RangeErrorM(uint8_t prn, double secondsFromOrigin) const;
    double RateErrorMps(uint8_t prn, double secondsFromOrigin) const;
    // The steps alone: the part of the range error that arrives at once
    // rather than through the range rate.
    double StepM(uint8_t prn, double secondsFromOrigin) const;
};

// The command line's "--move FROM_S,SPEED_MPS,HEADING_DEG[,TURN_DEG_PER_S]"
// and "--sat-clock PRN,FROM_S,BIAS_M[,RAMP_MPS]"; false with a one-line
// reason in error.
bool ParseReceiverMotion(const std::string& value, ReceiverMotion* out, std::string* error);
bool ParseSatClockFault(const std::string& value, SatClockFault* out, std::string* error);

}  // namespace testsupport

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "harlind/CompassTypes.h"

namespace harlind {

// Tilt of the phone from its gravity vector: roll about the y axis, pitch
// about the x axis.
struct TiltAngles {
    double roll_rad = 0;   // the formulas' theta
    double pitch_rad = 0;  // the formulas' phi
    double cos_roll = 1;
    double sin_roll = 0;
};

TiltAngles ComputeTilt(const Vec3& gravity);

// Heading in degrees, 0 to 360, of a field vector with the tilt taken out.
double TiltCompensatedHeading(const Vec3& field, const TiltAngles& tilt);

// Averages the last 20 headings, unwrapping them across north.
class HeadingSmoother {
public:
    static constexpr size_t kHistory = 20;
    double Add(double heading_deg);
    void Reset() { count_ = 0; }

private:
    std::array<double, kHistory> history_ {};
    size_t count_ = 0;
};

// Degrees to the 16-bit angle scale (65536 per turn), rounded half up and
// truncated toward zero.
int32_t ToAngle16(double degrees);

// Orientation on the 16-bit scale as the driver wants it: yaw 0..65535,
// pitch and roll signed.
struct Angles16 {
    uint16_t yaw = 0;
    int16_t pitch = 0;
    int16_t roll = 0;
};

// Turns heading and tilt into the driver's yaw, pitch and roll, folding by
// which way the screen faces (a2) and how far the phone stands on its side
// (a0).
Angles16 DriverAngles(double heading_deg, const TiltAngles& tilt, int16_t a0, int16_t a2);

// The driver's record scales: field in gauss to its integer units, and a
// 16-bit angle to degrees x 64.
int32_t DriverFieldUnits(double gauss);
int32_t DriverAngleUnits(int32_t angle16);

}  // namespace harlind

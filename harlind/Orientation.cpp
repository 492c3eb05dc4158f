/*
 * Turns gravity and field vectors into heading, pitch and roll, and scales them for the driver.
 * ComputeTilt yields the angles with which TiltCompensatedHeading levels the field, and
 * DriverAngles folds heading and tilt into 16-bit words. HeadingSmoother holds the only state kept
 * between calls.
 */
#include "harlind/Orientation.h"

#include <cmath>

namespace harlind {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;
constexpr double kFlat = 0.01;
constexpr double kSteep = 0.2;

}  // namespace

TiltAngles ComputeTilt(const Vec3& gravity) {
    const double gx = gravity.x;
    const double gy = gravity.y;
    const double gz = gravity.z;
    TiltAngles tilt;
    double theta = 0;
    if (gz > kFlat) {
        theta = std::atan(-gx / gz);
    } else if (gz < -kFlat) {
        // atan covers half a turn, so the other half is reached by adding or taking off pi: gx =
        // 0.5, gz = -0.5 gives pi/4 - pi = -3pi/4.
        theta = std::atan(-gx / gz) + (gx > 0 ? -kPi : kPi);
    } else if (gx > kFlat) {
        theta = -kPi / 2;
    } else if (gx < -kFlat) {
        theta = kPi / 2;
    } else {
        // Standing on its top or bottom edge: no roll to speak of.
        tilt.roll_rad = 0;
        // The cosine and sine of roll keep their defaults of 1 and 0, which match the zero roll.
        tilt.pitch_rad = gy >= 0 ? kPi / 2 : -kPi / 2;
        return tilt;
    }
    double cos_theta = std::cos(theta);
    const double r = std::sqrt(gx * gx + gz * gz);
    if (r < kSteep) {
        // Near vertical the quotient is ill-conditioned; the sine is not.
        double s = std::asin(std::fmax(-1.0, std::fmin(1.0, -gx)));
        double root = std::sqrt(std::fmax(0.0, 1.0 - gx * gx));
        // The sign of gz picks the half turn: for gx = 0.1, s is about -0.1, so theta is -0.1 when
        // gz is positive and -pi + 0.1 otherwise, with a negative cosine to match.
        if (gz > 0) {
            theta = s;
            cos_theta = root;
        } else {
            theta = (-gx >= 0 ? kPi : -kPi) - s;
            cos_theta = -root;
        }
    }
    double phi;
    if (r > kFlat) {
        phi = std::atan(gy / r);
    } else {
        phi = gy >= 0 ? kPi / 2 : -kPi / 2;
        theta = 0;
        cos_theta = 1;
    }
    tilt.roll_rad = theta;
    tilt.pitch_rad = phi;
    tilt.cos_roll = cos_theta;
    tilt.sin_roll = std::sin(theta);
    return tilt;
}

// With no tilt the field's x and y are used as they are: (0, 1) gives 0 degrees, (-1, 0) gives 90
// and (1, 0) gives 270.
double TiltCompensatedHeading(const Vec3& field, const TiltAngles& tilt) {
    const double sin_phi = std::sin(tilt.pitch_rad);
    const double cos_phi = std::cos(tilt.pitch_rad);
    const double x = field.x * tilt.cos_roll + field.z * tilt.sin_roll;
    const double y = field.x * tilt.sin_roll * sin_phi + field.y * cos_phi -
                     field.z * tilt.cos_roll * sin_phi;
    double heading = -std::atan2(x, y) * kDegreesPerRadian;
    if (heading < 0) {
        heading += 360.0;
    }
    // A tiny negative heading plus 360 can round to exactly 360, which is folded to 0 here.
    if (heading >= 360.0) {
        heading -= 360.0;
    }
    return heading;
}

double HeadingSmoother::Add(double heading_deg) {
    history_[count_++] = heading_deg;
    if (count_ < kHistory) {
        return heading_deg;
    }
    size_t high = 0;
    size_t low = 0;
    for (double h : history_) {
        high += h > 300.0 ? 1 : 0;
        low += h < 60.0 ? 1 : 0;
    }
    // When the window straddles north, the smaller group moves next to the larger, and a tie moves
    // the low one. Twelve at 350 and eight at 10 give (4200 + 2960) / 20 = 358. The mean can leave
    // the range, as ten of each give 360; the 16-bit cast in DriverAngles wraps that to 0.
    double sum = 0;
    for (double h : history_) {
        if (high > 0 && low > 0) {
            if (high < low && h > 300.0) {
                h -= 360.0;
            } else if (high >= low && h < 60.0) {
                h += 360.0;
            }
        }
        sum += h;
    }
    for (size_t i = 1; i < kHistory; ++i) {
        history_[i - 1] = history_[i];
    }
    // The next heading lands in the last slot, so from the twentieth on each call averages a full
    // window.
    count_ = kHistory - 1;
    return sum / static_cast<double>(kHistory);
}

int32_t ToAngle16(double degrees) {
    return static_cast<int32_t>(degrees * 65536.0 / 360.0 + 0.5);
}

Angles16 DriverAngles(double heading_deg, const TiltAngles& tilt, int16_t a0, int16_t a2) {
    auto yaw = static_cast<uint16_t>(ToAngle16(heading_deg));
    auto pitch = static_cast<uint16_t>(ToAngle16(tilt.pitch_rad * kDegreesPerRadian));
    auto roll = static_cast<uint16_t>(ToAngle16(-tilt.roll_rad * kDegreesPerRadian));
    auto negate = [](uint16_t v) { return static_cast<uint16_t>(-v); };
    // Half a turn minus v, modulo a turn: 0 becomes 0x8000 and 0x4000 stays.
    auto flip = [](uint16_t v) { return static_cast<uint16_t>(-v - 0x8000); };
    if (a2 <= 0) {
        yaw = negate(yaw);
        if (a2 == 0) {
            pitch = flip(pitch);
        }
    } else {
        pitch = flip(pitch);
        yaw = std::fabs(a0 / 32768.0) < 0.5 ? negate(yaw) : flip(yaw);
    }
    // Rolls from 0x4000 to 0xBFFF turn by half a circle, the rest change sign, which keeps the
    // result within a quarter turn either way: 0x6000 becomes 0xE000, or -45 degrees.
    if (static_cast<int16_t>(roll) < -0x4000 || (roll > 0x3FFF && roll < 0xC000)) {
        roll = static_cast<uint16_t>(roll - 0x8000);
    } else {
        roll = negate(roll);
    }
    Angles16 angles;
    angles.yaw = yaw;
    angles.pitch = static_cast<int16_t>(pitch);
    angles.roll = static_cast<int16_t>(roll);
    return angles;
}

int32_t DriverFieldUnits(double gauss) { return static_cast<int32_t>(gauss * 10000.0 / 6.0); }

// The factor is 360 * 64 / 65536: 16384, a quarter turn, gives 5760 = 90 * 64.
int32_t DriverAngleUnits(int32_t angle16) { return static_cast<int32_t>(angle16 * 0.3515625); }

}  // namespace harlind

#include "harlind/CompassTypes.h"

namespace harlind {
namespace {

uint16_t FieldWord(double gauss) {
    // Truncated to 16 bits first, then scaled by 8 in 16-bit arithmetic, as
    // the algorithm's words are defined. The counts behind a field span the
    // driver's whole 32-bit range, shifted by the zero offset: 64 bits hold
    // them before the truncation.
    auto counts = static_cast<uint16_t>(static_cast<int64_t>(kFieldZeroCounts + gauss * kFieldCountsPerGauss));
    return static_cast<uint16_t>(counts * 8U);
}

int16_t AccelWord(double g) {
    if (g >= 1.0) {
        return 32767;
    }
    if (g <= -1.0) {
        return -32768;
    }
    return static_cast<int16_t>(g * 32768.0);
}

}  // namespace

Sample MakeSample(const Vec3& accel_g, const Vec3& field_gauss) {
    Sample sample;
    sample.m = {FieldWord(field_gauss.x), FieldWord(field_gauss.y), FieldWord(field_gauss.z)};
    sample.a = {AccelWord(accel_g.x), AccelWord(accel_g.y), AccelWord(accel_g.z)};
    return sample;
}

FieldPoint FieldPointOf(const Sample& sample) {
    FieldPoint point;
    point.x = static_cast<int16_t>((sample.m[1] >> 3) & 0x1FFF);
    point.y = static_cast<int16_t>(sample.m[0] >> 3);
    point.z = static_cast<int16_t>(((sample.m[2] >> 3) & 0x1FFF) ^ 0x1FFF);
    return point;
}

}  // namespace harlind

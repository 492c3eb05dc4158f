#pragma once

#include <array>
#include <cstdint>

namespace harlind {

struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;
};

// What the daemon hands the algorithm per loop: three field words and three
// acceleration words.
struct Sample {
    std::array<uint16_t, 3> m {};
    std::array<int16_t, 3> a {};
};

// A magnetometer reading on the algorithm's 13-bit scale (4096 = zero field,
// 512 counts per gauss).
struct FieldPoint {
    int16_t x = 0;
    int16_t y = 0;
    int16_t z = 0;
};

inline constexpr int kFieldZeroCounts = 4096;
inline constexpr int kFieldCountsPerGauss = 512;

// Builds the algorithm's sample from the accelerometer vector in g and the
// magnetometer vector in gauss, both after their axis layouts.
Sample MakeSample(const Vec3& accel_g, const Vec3& field_gauss);

// The field point a sample carries.
FieldPoint FieldPointOf(const Sample& sample);

}  // namespace harlind

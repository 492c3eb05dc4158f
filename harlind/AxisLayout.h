#pragma once

#include "harlind/CompassTypes.h"

namespace harlind {

// The two families of axis mappings selected by a layout number. The first
// maps the vectors the algorithm gets; the second is the board's other
// mounting, kept for completeness of the table.
enum class AxisFamily { kFirst, kSecond };

inline constexpr int kAccelLayout = 1;
inline constexpr int kMagLayout = 6;

// Layout numbers outside 0..7 leave the vector unchanged.
Vec3 ApplyAxisLayout(AxisFamily family, int layout, const Vec3& v);

}  // namespace harlind

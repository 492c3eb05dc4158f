/*
 * Maps a vector through one of eight axis-aligned rotations per family, picked by layout number,
 * by exchanging and negating components.
 */
#include "harlind/AxisLayout.h"

namespace harlind {

Vec3 ApplyAxisLayout(AxisFamily family, int layout, const Vec3& v) {
    const double x = v.x;
    const double y = v.y;
    const double z = v.z;
    if (family == AxisFamily::kFirst) {
        switch (layout) {
        case 0: return {x, -y, -z};
        case 1: return {y, x, -z};
        case 2: return {-x, y, -z};
        case 3: return {-y, -x, -z};
        case 4: return {x, y, z};
        case 5: return {-y, x, z};
        case 6: return {-x, -y, z};
        case 7: return {y, -x, z};
        default: return v;
        }
    }
    // Holds the same eight rotations as the first family under other numbers: z is negated by 4..7
    // here, by 0..3 there.
    switch (layout) {
    case 0: return {-y, x, z};
    case 1: return {x, y, z};
    case 2: return {y, -x, z};
    case 3: return {-x, -y, z};
    case 4: return {y, x, -z};
    case 5: return {x, -y, -z};
    case 6: return {-y, -x, -z};
    case 7: return {-x, y, -z};
    default: return v;
    }
}

}  // namespace harlind

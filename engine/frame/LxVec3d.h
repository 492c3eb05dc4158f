#pragma once

// Three doubles: an ECEF position or velocity. Equality is exact, for the
// managers that compare stored positions to tell whether one changed.
struct LxVec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    bool operator==(const LxVec3d& other) const {
        return x == other.x && y == other.y && z == other.z;
    }
    bool operator!=(const LxVec3d& other) const { return !(*this == other); }
};

#pragma once

#include <cstdint>

#include "engine/frame/LxPeMatrix.h"

// Coordinate work of the position engine on WGS-84 with the engine's own
// constants (some of them single precision, which makes a round trip through
// ECEF come back about 0.13 m higher).

struct LxPeLla {
    double latDeg;
    double lonDeg;
    double heightM;  // above the ellipsoid
};

struct LxPeEcef {
    double x;
    double y;
    double z;
};

struct LxPeNed {
    double north;
    double east;
    double down;
};

struct LxPeLatLon {
    double latDeg;
    double lonDeg;
};

enum LxPeRemainderMode : int {
    LXPE_REM_NEAREST = 1,  // halves rounded up
    LXPE_REM_TRUNC = 2,
    LXPE_REM_FLOOR = 3,
    LXPE_REM_CEIL = 4,
};

void lxpe_LlaToEcef(LxPeEcef* ecef, const LxPeLla& lla);
// 1 on success; 0, with the output untouched, on the polar axis.
int lxpe_EcefToLla(const LxPeEcef& ecef, LxPeLla* lla);
// Rotation from ECEF to north/east/down, 3 x 3.
void lxpe_NedRotation(LxPeMatrix4* rotation, double latDeg, double lonDeg);
void lxpe_LlaAddOffset(LxPeLla* out, const LxPeLla& in, const LxPeNed& offset);
// Offset of a relative to b: on the sphere, or through ECEF when exact.
void lxpe_LlaDiffLocal(LxPeNed* out, const LxPeLla& a, const LxPeLla& b, int exact);
double lxpe_LlaDistance3d(const LxPeLla& a, const LxPeLla& b);
double lxpe_LlaDistance2d(const LxPeLla& a, const LxPeLla& b);
double lxpe_LlaDistance2dSq(const LxPeLla& a, const LxPeLla& b);
// Central angle and azimuth from a to b, radians.
void lxpe_GreatCircle(const LxPeLatLon& a, const LxPeLatLon& b, double* angle, double* azimuth);
double lxpe_Remainder(double dividend, double divisor, int mode);

// The broadcast ionosphere model: the delay on L1 in metres for a user at a
// GPS millisecond of week, with the eight broadcast parameters (alpha 0-3,
// beta 0-3), or the built-in set when null.
double lxpe_IonoDelay(uint32_t gpsMsOfWeek, const LxPeLla& user, const float* parameters,
                      double azimuthDeg, double elevationDeg);
// Error factor from the elevation (degrees) and a quantity in thousandths.
double lxpe_ElevationWeight(double elevationDeg, float quantity);

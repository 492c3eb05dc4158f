#pragma once

#include <cmath>
#include <cstdint>

#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeSatAidList.h"

// Real GLONASS broadcast records of 2009-04-01 (day 457 of the four-year
// period N4 = 4), tb 00:15 UTC = 03:15 Moscow time, with the precise orbits
// of the same satellites (km, GPS time; GPS - UTC = 15 s that day).
namespace glns {

struct Record {
    uint8_t slot;
    int8_t fcn;
    double tauN;  // s (the file holds -tauN)
    double gammaN;
    double pos[3];  // km
    double vel[3];  // km/s
    double acc[3];  // km/s^2
};

constexpr uint32_t kN4 = 4;
constexpr uint16_t kNt = 457;
constexpr uint32_t kTb = 13;            // 15-minute units: 03:15
constexpr uint32_t kTbMoscowS = 11700;  // 03:15:00
constexpr uint32_t kGpsMinusUtcS = 15;

constexpr Record kR02 = {2,
                         1,
                         -0.206762924790E-04,
                         -0.272848410532E-11,
                         {0.936473925781E+04, -0.159087973633E+05, -0.176143896484E+05},
                         {-0.267867088318E+00, 0.239853191376E+01, -0.230765628815E+01},
                         {0.0, 0.186264514923E-08, 0.186264514923E-08}};
constexpr Record kR03 = {3,
                         5,
                         0.342596322298E-04,
                         -0.272848410532E-11,
                         {0.256211230469E+04, -0.253048676758E+05, -0.194164404297E+04},
                         {-0.189046859741E+00, 0.253620147705E+00, -0.356233310700E+01},
                         {-0.186264514923E-08, -0.931322574616E-09, 0.279396772385E-08}};

// Precise positions: seconds after 00:00 GPS time and km.
struct PreciseEpoch {
    uint32_t gpsS;
    double r02[3];
    double r03[3];
};
constexpr PreciseEpoch kPrecise[] = {
    {0, {9675.793281, -17954.197593, -15333.306358}, {2720.762649, -25327.488047, 1326.450755}},
    {900, {9368.778117, -15944.739619, -17579.727654}, {2564.954164, -25308.614768, -1888.222599}},
    {1800, {9202.065639, -13662.928005, -19485.006754}, {2399.353792, -24885.189282, -5066.211943}},
    {2700, {9210.343019, -11163.997126, -21012.160209}, {2279.073883, -24065.997809, -8145.785787}},
};

inline int32_t Scaled(double value, int exponent) {
    return static_cast<int32_t>(std::lround(std::ldexp(value, -exponent)));
}

// Writes width bits of a string, counted from its first (idle) bit.
inline void PutBits(uint32_t words[3], uint32_t first, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + width - 1 - i;
        const uint32_t mask = 1u << (31 - b % 32);
        words[b / 32] = ((value >> i) & 1u) != 0 ? words[b / 32] | mask : words[b / 32] & ~mask;
    }
}

inline void PutSm(uint32_t words[3], uint32_t first, uint32_t width, int32_t value) {
    const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    PutBits(words, first, width, (value < 0 ? 1u << (width - 1) : 0u) | magnitude);
}

// What the strings carry besides the record.
struct StringOptions {
    uint32_t tkHours = 3;
    uint32_t tkMinutes = 15;
    uint32_t bn = 0;
    uint32_t ln = 0;
    uint32_t ft = 2;
    uint32_t M = 1;
    double positionScale = 1.0;
};

// Strings 1-4 of a record laid out as the interface document places them.
inline void MakeStrings(const Record& r, const StringOptions& o, LxPeGlnsString out[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = LxPeGlnsString();
        out[i].svId = static_cast<uint16_t>(r.fcn + 59);
        out[i].fcn = r.fcn;
        PutBits(out[i].words, 1, 4, static_cast<uint32_t>(i + 1));
    }
    const uint32_t vFirst = 21;
    for (int axis = 0; axis < 3; ++axis) {
        uint32_t* w = out[axis].words;
        PutSm(w, vFirst, 24, Scaled(r.vel[axis], -20));
        PutSm(w, vFirst + 24, 5, Scaled(r.acc[axis], -30));
        PutSm(w, vFirst + 29, 27, Scaled(r.pos[axis] * o.positionScale, -11));
    }
    PutBits(out[0].words, 9, 5, o.tkHours);
    PutBits(out[0].words, 14, 6, o.tkMinutes);
    PutBits(out[1].words, 5, 3, o.bn);
    PutBits(out[1].words, 9, 7, kTb);
    PutSm(out[2].words, 6, 11, Scaled(r.gammaN, -40));
    PutBits(out[2].words, 18, 2, kTb & 1u);
    PutBits(out[2].words, 20, 1, o.ln);
    PutSm(out[3].words, 5, 22, Scaled(r.tauN, -30));
    PutBits(out[3].words, 52, 4, o.ft);
    PutBits(out[3].words, 59, 11, kNt);
    PutBits(out[3].words, 70, 5, r.slot);
    PutBits(out[3].words, 75, 2, o.M);
}

}  // namespace glns

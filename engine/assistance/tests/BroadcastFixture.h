/*
 * Turns printed RINEX navigation records into the forms the engine works with. Parse cuts the text
 * into doubles through Field, ToRaw scales those to navigation-message integers, and Unpacked runs
 * the integers through the engine's own pack and unpack functions. SetTimeAtToe supplies a
 * matching clock, so a test can place "now" relative to the time the ephemerides refer to. The
 * records and constants belong together: changing the week or toe in one place makes records and
 * clock disagree.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeTimeManager.h"

// Three GPS ephemerides of 2010-07-01 00:00 GPS time (week 1590, toe 345600 s)
// as a public RINEX 2 broadcast file lists them. PRN 1 was set unhealthy (63)
// that day.
namespace broadcast {

constexpr uint32_t kWeek = 1590;
// Four whole days of 86400 s after the start of the GPS week on Sunday, which is Thursday 00:00.
constexpr uint32_t kToeS = 345600;

// One record: eight lines of the file, values as printed.
struct RinexRecord {
    // Column positions matter, since fields are cut out by offset; a minus sign may touch the
    // previous number.
    const char* lines[8];
};

constexpr RinexRecord kPrn1 = {{
    " 1 10  7  1  0  0  0.0-0.136290676892D-03-0.397903932026D-11 0.000000000000D+00",
    "    0.630000000000D+02-0.897500000000D+02 0.468055210664D-08-0.307674634178D+01",
    "   -0.476092100143D-05 0.483528291807D-02 0.545941293240D-05 0.515480139732D+04",
    "    0.345600000000D+06 0.558793544769D-08 0.292603518708D+01-0.931322574615D-07",
    "    0.965451250348D+00 0.278437500000D+03 0.884778937154D+00-0.813998192006D-08",
    "   -0.171792870148D-09 0.100000000000D+01 0.159000000000D+04 0.000000000000D+00",
    "    0.200000000000D+01 0.630000000000D+02-0.190921127796D-07 0.630000000000D+02",
    "    0.341670000000D+06 0.000000000000D+00 0.000000000000D+00 0.000000000000D+00",
}};

constexpr RinexRecord kPrn3 = {{
    " 3 10  7  1  0  0  0.0 0.575506128371D-03 0.500222085975D-11 0.000000000000D+00",
    "    0.104000000000D+03-0.604687500000D+02 0.522307470488D-08 0.157167576585D+01",
    "   -0.311806797981D-05 0.132494390709D-01 0.109523534775D-04 0.515372566032D+04",
    "    0.345600000000D+06-0.344589352608D-06-0.242775621333D+01-0.745058059692D-07",
    "    0.927468231129D+00 0.155968750000D+03 0.100494248983D+01-0.836963434315D-08",
    "    0.528593446610D-10 0.100000000000D+01 0.159000000000D+04 0.000000000000D+00",
    "    0.400000000000D+01 0.000000000000D+00-0.465661287308D-08 0.104000000000D+03",
    "    0.338418000000D+06 0.400000000000D+01 0.000000000000D+00 0.000000000000D+00",
}};

constexpr RinexRecord kPrn6 = {{
    " 6 10  7  1  0  0  0.0 0.589444767684D-03-0.135287336889D-10 0.000000000000D+00",
    "    0.860000000000D+02-0.390312500000D+02 0.499592238594D-08-0.250053621515D+01",
    "   -0.190362334251D-05 0.629742490128D-02 0.108499079943D-04 0.515366546059D+04",
    "    0.345600000000D+06-0.558793544769D-08-0.235687051488D+01 0.104308128357D-06",
    "    0.934730283748D+00 0.154500000000D+03-0.102882660241D+01-0.804676375144D-08",
    "    0.132505519387D-09 0.100000000000D+01 0.159000000000D+04 0.000000000000D+00",
    "    0.200000000000D+01 0.000000000000D+00-0.512227416039D-08 0.860000000000D+02",
    "    0.341280000000D+06 0.000000000000D+00 0.000000000000D+00 0.000000000000D+00",
}};

// The values of a record in the file's units (s, m, rad).
struct Values {
    int prn = 0;
    // The doubles have no initial value; Parse fills all of them.
    double af0, af1, af2;
    double iode, crs, deltaN, m0;
    double cuc, e, cus, sqrtA;
    double toe, cic, omega0, cis;
    double i0, crc, omega, omegaDot;
    double idot, codesL2, week, l2p;
    double accuracy, health, tgd, iodc;
};

// Index 0 starts at column 3 and index 1 at column 22. On a record's first line the date takes up
// the space of index 0, so its clock values start at index 1.
inline double Field(const std::string& line, int index) {
    // Four 19-character fields after a 3-character lead; D exponents.
    std::string text = line.substr(3 + 19 * index, 19);
    // strtod stops at a D, so "0.63D+02" would read as 0.63 instead of 63.
    for (char& c : text) {
        if (c == 'D') {
            c = 'E';
        }
    }
    return std::strtod(text.c_str(), nullptr);
}

inline Values Parse(const RinexRecord& record) {
    Values v;
    const std::string first = record.lines[0];
    v.prn = std::atoi(first.substr(0, 2).c_str());
    v.af0 = Field(first, 1);
    v.af1 = Field(first, 2);
    v.af2 = Field(first, 3);
    // Lists the members in the order the file prints them, row by row. Swapping two entries would
    // still compile and silently exchange two orbit values.
    double* rows[6][4] = {
        {&v.iode, &v.crs, &v.deltaN, &v.m0},    {&v.cuc, &v.e, &v.cus, &v.sqrtA},
        {&v.toe, &v.cic, &v.omega0, &v.cis},    {&v.i0, &v.crc, &v.omega, &v.omegaDot},
        {&v.idot, &v.codesL2, &v.week, &v.l2p}, {&v.accuracy, &v.health, &v.tgd, &v.iodc},
    };
    for (int r = 0; r < 6; ++r) {
        const std::string line = record.lines[r + 1];
        for (int i = 0; i < 4; ++i) {
            *rows[r][i] = Field(line, i);
        }
    }
    return v;
}

inline int32_t Scaled(double value, int exponent) {
    return static_cast<int32_t>(std::llround(std::ldexp(value, -exponent)));
}

// Navigation messages carry angles in semicircles, and the divisor is the value of pi that the GPS
// interface defines. Half of it with exponent -31 gives 0.5 * 2^31 = 1073741824.
inline int32_t Semicircles(double radians, int exponent) {
    return Scaled(radians / 3.1415926535898, exponent);
}

// The navigation-message integers of a record.
inline LxGpsEphRaw ToRaw(const Values& v) {
    LxGpsEphRaw raw;
    // The index is zero-based, so PRN 6 becomes 5.
    raw.svIndex = static_cast<uint32_t>(v.prn - 1);
    raw.codesOnL2 = static_cast<uint32_t>(v.codesL2);
    // Picks the index by the upper limit of each accuracy step: 2.0 m gives 0 and the 4.0 m of PRN
    // 3 gives 2. Anything above 4.85 m ends up as 3.
    raw.ura = v.accuracy <= 2.4 ? 0 : v.accuracy <= 3.4 ? 1 : v.accuracy <= 4.85 ? 2 : 3;
    raw.health = static_cast<uint32_t>(v.health);
    raw.iodc = static_cast<uint32_t>(v.iodc);
    raw.l2PData = static_cast<uint32_t>(v.l2p);
    raw.tgd = Scaled(v.tgd, -31);
    // Counted in units of 16 s: 345600 / 16 = 21600.
    raw.toc = static_cast<uint32_t>(v.toe) / 16;  // every record here has toc = toe
    raw.af2 = Scaled(v.af2, -55);
    raw.af1 = Scaled(v.af1, -43);
    raw.af0 = Scaled(v.af0, -31);
    raw.crs = Scaled(v.crs, -5);
    raw.deltaN = Semicircles(v.deltaN, -43);
    raw.m0 = Semicircles(v.m0, -31);
    raw.cuc = Scaled(v.cuc, -29);
    raw.e = static_cast<uint32_t>(std::llround(std::ldexp(v.e, 33)));
    raw.cus = Scaled(v.cus, -29);
    // Unsigned and not through Scaled: 5154.8 * 2^19 is about 2.7e9, which is beyond a signed
    // 32-bit integer but fits an unsigned one.
    raw.sqrtA = static_cast<uint32_t>(std::llround(std::ldexp(v.sqrtA, 19)));
    raw.toe = static_cast<uint32_t>(v.toe) / 16;
    raw.fitFlag = 0;
    raw.cic = Scaled(v.cic, -29);
    raw.omega0 = Semicircles(v.omega0, -31);
    raw.cis = Scaled(v.cis, -29);
    raw.i0 = Semicircles(v.i0, -31);
    raw.crc = Scaled(v.crc, -5);
    raw.omega = Semicircles(v.omega, -31);
    raw.omegaDot = Semicircles(v.omegaDot, -43);
    raw.idot = Semicircles(v.idot, -43);
    return raw;
}

inline LxGpsEphRaw Raw(const RinexRecord& record) {
    return ToRaw(Parse(record));
}

// The unpacked form of a record as the engine holds it, week set.
inline LxPeEph Unpacked(const RinexRecord& record, uint32_t constellation = 0,
                        uint32_t source = LX_EPH_SOURCE_BROADCAST) {
    LxPeEphPacked packed;
    // Source and week go in when packing, the constellation only when unpacking, since the raw
    // integers carry none of them.
    lxpe_PackEph(Raw(record), source, kWeek, &packed);
    LxPeEph eph;
    lxpe_UnpackEph(packed, constellation, &eph);
    return eph;
}

// LMS at which GPS time is the record's toe, once the time manager below has
// been set.
constexpr uint32_t kToeLms = 10000000;

// A time manager that knows GPS time: LMS kToeLms is toe, plus offsetMs now.
inline void SetTimeAtToe(LxPeTimeManager& time, int32_t offsetMs = 0) {
    // The reference has to be set before the current count is moved. A negative offset wraps in
    // unsigned arithmetic to the intended earlier count: -5000 gives 9995000.
    time.InitializeWithGpsTime(kToeLms, kWeek, kToeS * 1000, 1000);
    time.SetCurrentAsicLms(static_cast<uint32_t>(kToeLms + offsetMs));
}

}  // namespace broadcast

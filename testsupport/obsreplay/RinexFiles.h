#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace testsupport {

// One GPS satellite's observations of an epoch; a missing value stays 0.
struct RinexSatObs {
    uint8_t prn = 0;
    double c1M = 0.0;
    double d1Hz = 0.0;
    double s1 = 0.0;
    double l1Cycles = 0.0;  // carrier phase, of the same sign as the code
    bool hasC1 = false;
    bool hasD1 = false;
    bool hasS1 = false;
    bool hasL1 = false;
    bool l1LostLock = false;  // the loss-of-lock flag (bit 0) of the phase
};

struct RinexEpoch {
    uint32_t gpsWeek = 0;
    double towS = 0.0;
    std::vector<RinexSatObs> sats;
};

// A RINEX 2.10/2.11 observation file of GPS satellites: the header's
// approximate position and the epochs with C1, D1, S1 and L1 where present.
// Other constellations' satellites are skipped.
struct RinexObsFile {
    double approxXyz[3] = {};
    bool hasApprox = false;
    std::vector<RinexEpoch> epochs;
};

// One broadcast ephemeris as the navigation file gives it (SI units,
// radians, seconds of the GPS week).
struct RinexEph {
    uint8_t prn = 0;
    uint32_t week = 0;
    double toc = 0.0;
    double af0 = 0.0, af1 = 0.0, af2 = 0.0;
    double iode = 0.0, crs = 0.0, deltaN = 0.0, m0 = 0.0;
    double cuc = 0.0, e = 0.0, cus = 0.0, sqrtA = 0.0;
    double toe = 0.0, cic = 0.0, omega0 = 0.0, cis = 0.0;
    double i0 = 0.0, crc = 0.0, omega = 0.0, omegaDot = 0.0;
    double idot = 0.0, codesOnL2 = 0.0, l2PFlag = 0.0;
    double accuracyM = 0.0, health = 0.0, tgd = 0.0, iodc = 0.0;
    double fitHours = 0.0;
};

struct RinexNavFile {
    double ionAlpha[4] = {};
    double ionBeta[4] = {};
    bool hasIono = false;
    double utcA0 = 0.0, utcA1 = 0.0;
    uint32_t utcTot = 0, utcWeek = 0;
    bool hasUtc = false;
    int32_t leapSeconds = 0;
    bool hasLeap = false;
    std::vector<RinexEph> ephs;
};

// GPS week and seconds of week of a calendar time (two-digit years as
// RINEX 2 writes them: 80-99 are 19xx).
bool RinexGpsTime(int year, int month, int day, int hour, int minute, double second, uint32_t* week,
                  double* tow);

// Both readers return false with "line N: what" in error on a malformed
// file; they never read past a line's end.
bool ReadRinexObs(std::istream& in, RinexObsFile* out, std::string* error);
bool ReadRinexNav(std::istream& in, RinexNavFile* out, std::string* error);

// Gives each L1 observation without a D1 the Doppler its carrier phase
// shows: the phase change from the epoch before to the epoch after, over
// their time apart (at most maxSpanS), when the satellite kept lock
// through both. Returns how many Dopplers it made.
size_t DopplerFromCarrier(RinexObsFile* obs, double maxSpanS = 61.0);

}  // namespace testsupport

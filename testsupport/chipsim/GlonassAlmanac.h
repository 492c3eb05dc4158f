#pragma once

#include <cstdint>

#include "testsupport/chipsim/GlonassModel.h"

namespace testsupport {

// One slot's almanac for one Moscow day, in the message's own terms, made
// from the broadcast file's state vectors: the satellite's orbit is
// integrated a revolution either side of the vector nearest to the day's
// start, its ascending node passages found, and the first passage of the
// day with its Earth-fixed longitude, the time between passages (the
// draconic period) and the orbit's shape at the node make the almanac.
struct GlonassAlmanac {
    bool present = false;  // the file holds the slot
    bool healthy = false;
    uint8_t slot = 0;
    int8_t frequencyNumber = 0;
    // The satellite clock's coarse offset from the system time (tau_n).
    double clockTauS = 0.0;
    // The first ascending node of the day: its longitude (semicircles, -1
    // .. 1) and its Moscow time of day (s).
    double nodeLongitudeSc = 0.0;
    double nodeTimeS = 0.0;
    // Inclination less 63 degrees (semicircles), the draconic period less
    // 43200 s, eccentricity and argument of perigee (semicircles).
    double inclinationCorrSc = 0.0;
    double periodCorrS = 0.0;
    double eccentricity = 0.0;
    double perigeeSc = 0.0;
};

// The almanac of a slot (1 .. 24) for the Moscow day that starts at
// dayStartUtc (a UTC time; Moscow midnight is 21:00 UTC).
GlonassAlmanac MakeGlonassAlmanac(const GlonassNavFile& nav, uint8_t slot,
                                  const SimGpsTime& dayStartUtc);

}  // namespace testsupport

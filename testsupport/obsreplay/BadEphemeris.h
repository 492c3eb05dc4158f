#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frame/LxMePeIfTypes.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

// A satellite handed in with a wrong ephemeris: the orbit of another
// satellite under its number, as a mislabelled assistance record brings
// it. From epoch `broadcastFrom` on the receiver reads the satellite's own
// ephemeris from its signal: subframes 1 to 3 of the frame before the
// epoch, at that epoch and the next.
struct BadEphemeris {
    uint8_t prn = 0;
    uint8_t orbitOf = 0;
    size_t broadcastFrom = 0;
};

// The navigation file with prn's ephemerides replaced by orbitOf's under
// prn's number; false when either satellite has none.
bool WithWrongEphemeris(const RinexNavFile& nav, const BadEphemeris& bad, RinexNavFile* out);

// The satellite's subframes 1 to 3 of the last whole frame sent before
// (week, towS), with the data bits upright as the frame manager hands them
// over; empty without an ephemeris within four hours.
std::vector<LxMeSubFrame> BroadcastEphemerisSubframes(const RinexNavFile& nav, uint8_t prn,
                                                      uint32_t week, double towS);

// Sets options->subframesAt to hand over bad.prn's broadcast subframes from
// the real navigation file at the epochs named above. obs and nav must
// outlive the replay.
void AddBroadcastEphemeris(const RinexObsFile& obs, const RinexNavFile& nav,
                           const BadEphemeris& bad, ObsReplayOptions* options);

}  // namespace testsupport

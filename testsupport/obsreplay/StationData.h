#pragma once

#include <string>

#include "engine/frame/LxPeGeodesy.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

// The project's station: its observation and navigation files and its
// surveyed position as latitude, longitude and height.
struct StationData {
    RinexObsFile obs;
    RinexNavFile nav;
    LxPeLla truth{};
    std::string error;  // empty when both files were read
    bool ok() const { return error.empty(); }
};

// Reads dir/30400920.05o and dir/30400920.05n; the observations get the
// Dopplers of their carrier phase (DopplerFromCarrier).
StationData ReadStation(const std::string& dir);

// A reference position as a location server would give it: some 4 km off
// the station with a 30 km uncertainty, at the given height.
ObsReplayOptions CoarseStart(const StationData& station, double heightM);

}  // namespace testsupport

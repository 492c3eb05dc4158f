#include "testsupport/obsreplay/StationData.h"

#include <fstream>

namespace testsupport {

StationData ReadStation(const std::string& dir) {
    StationData s;
    std::ifstream obsIn(dir + "/30400920.05o");
    std::ifstream navIn(dir + "/30400920.05n");
    if (!ReadRinexObs(obsIn, &s.obs, &s.error) || !ReadRinexNav(navIn, &s.nav, &s.error)) {
        if (s.error.empty()) {
            s.error = "station files not readable in " + dir;
        }
        return s;
    }
    s.error.clear();
    // The file carries no Doppler: its carrier phase gives it, as a chip
    // tracking the carrier reports one with every measurement.
    DopplerFromCarrier(&s.obs);
    lxpe_EcefToLla(LxPeEcef{s.obs.approxXyz[0], s.obs.approxXyz[1], s.obs.approxXyz[2]}, &s.truth);
    return s;
}

ObsReplayOptions CoarseStart(const StationData& station, double heightM) {
    ObsReplayOptions options;
    options.haveRefPos = true;
    options.refLla[0] = station.truth.latDeg + 0.03;
    options.refLla[1] = station.truth.lonDeg - 0.03;
    options.refLla[2] = heightM;
    options.refUncM = 30000.0;
    return options;
}

}  // namespace testsupport

#pragma once

#include <fstream>
#include <string>

#include "testsupport/obsreplay/RinexFiles.h"

// The station's day of 2 April 2005: its broadcast ephemerides and its own
// observations, read once for all tests of the simulator.
struct StationDay {
    testsupport::RinexNavFile nav;
    testsupport::RinexObsFile obs;
    std::string error;
    bool ok = false;
};

inline const StationDay& Station() {
    static const StationDay day = [] {
        StationDay d;
        std::ifstream navIn(std::string(CHIPSIM_DATA_DIR) + "/30400920.05n");
        std::ifstream obsIn(std::string(CHIPSIM_DATA_DIR) + "/30400920.05o");
        d.ok = testsupport::ReadRinexNav(navIn, &d.nav, &d.error) &&
               testsupport::ReadRinexObs(obsIn, &d.obs, &d.error);
        return d;
    }();
    return day;
}

/*
 * Keeps one process-wide record of the location-service settings and changes it from key and value
 * texts. A key is compared first with the names of the start-up switches, then with the other
 * settings; an unknown one returns -1 and changes nothing. Reset restores the defaults, and the
 * constructor goes through it.
 */
#include "gpsd/LbsConfig.h"

#include <cstdlib>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalCfgValue.h"

namespace velmora {
namespace {

// Exact, case-sensitive match: "true" gives 1, while "TRUE", "1" and an empty text give 0.
uint8_t Flag(const char* value) {
    return strcmp(value, "true") == 0 ? 1 : 0;
}

}  // namespace

LbsConfig::LbsConfig() {
    Reset();
}

LbsConfig& LbsConfig::Instance() {
    static LbsConfig config;
    return config;
}

void LbsConfig::Reset() {
    values = Values{};
    // Values{} leaves the server name empty, so the default is copied in after it.
    HalCopyText(values.LbsServer, sizeof(values.LbsServer), kDefaultServer);
}

int LbsConfig::SetCfgValue(bool initialised, const char* key, const char* value) {
    Values& v = values;
    uint8_t* start_up_switch = nullptr;
    if (strcmp(key, "LbsEnable") == 0) {
        start_up_switch = &v.LbsEnable;
    } else if (strcmp(key, "LbsCellEnable") == 0 || strcmp(key, "CellEnable") == 0) {
        start_up_switch = &v.LbsCellEnable;
    } else if (strcmp(key, "LbsWlanEnable") == 0 || strcmp(key, "WlanEnable") == 0) {
        start_up_switch = &v.LbsWlanEnable;
    }
    if (start_up_switch != nullptr) {
        // A start-up switch is written only before initialisation. Later the value is dropped with
        // an error line, yet 0 is returned because the key itself is known.
        if (!initialised) {
            *start_up_switch = Flag(value);
            return 0;
        }
        static constexpr const char* kRuntime =
            "LbsConfig: The configuration parameter %s cannot be changed at runtime.\n";
        GpsHalPlatfLog(kGpsHalLogLevelError, kRuntime, key);
        if (!GpsHalLogBackendIsLogcat()) {
            GpsHalSysLog(kGpsHalLogLevelError, kRuntime, key);
        }
        return 0;
    }
    if (strcmp(key, "LbsServer") == 0) {
        HalCopyText(v.LbsServer, sizeof(v.LbsServer), value);
    } else if (strcmp(key, "LbsPort") == 0) {
        // atoi stops at the first non-digit and reports no error: "7276x" gives 7276 and "abc"
        // gives 0.
        v.LbsPort = atoi(value);
    } else if (strcmp(key, "LbsWlScanIntervalSec") == 0) {
        v.LbsWlScanIntervalSec = static_cast<int32_t>(atol(value));
    } else if (strcmp(key, "LbsTAC") == 0) {
        HalCopyText(v.LbsTAC, sizeof(v.LbsTAC), value);
    } else if (strcmp(key, "LbsIMEIPropName") == 0) {
        HalCopyText(v.LbsIMEIPropName, sizeof(v.LbsIMEIPropName), value);
    } else if (strcmp(key, "LbsLog") == 0) {
        v.LbsLog = Flag(value);
    } else if (strcmp(key, "LbsLocal") == 0) {
        v.LbsLocal = Flag(value);
    } else if (strcmp(key, "LbsConfig") == 0) {
        HalCopyText(v.LbsConfig, sizeof(v.LbsConfig), value);
    } else {
        return -1;
    }
    return 0;
}

}  // namespace velmora

#pragma once

#include <cstdint>

namespace velmora {

// The daemon-side configuration of the location service: the keys of the
// daemon's configuration file that begin with Lbs. (The location library has
// its own settings, filled from a text; this record supplies that text.)
class LbsConfig {
  public:
    static constexpr uint32_t kServerSize = 128;
    static constexpr uint32_t kTacSize = 9;
    static constexpr uint32_t kImeiPropSize = 33;
    static constexpr uint32_t kLibraryConfigSize = 200;
    // Used until the configuration names the location server.
    static constexpr const char* kDefaultServer = "lbs.velmora-gnss.example";

    struct Values {
        char LbsServer[kServerSize] = "";
        int32_t LbsPort = 7275;
        int32_t LbsWlScanIntervalSec = 5;
        char LbsTAC[kTacSize] = "";
        char LbsIMEIPropName[kImeiPropSize] = "";
        uint8_t LbsLog = 1;
        uint8_t LbsEnable = 1;
        uint8_t LbsLocal = 0;
        uint8_t LbsCellEnable = 1;
        uint8_t LbsWlanEnable = 1;
        uint8_t spare[3] = {};
        char LbsConfig[kLibraryConfigSize] = "";
    };

    static LbsConfig& Instance();

    // 0 accepted, -1 not a location-service key. After initialisation the
    // switches of the service as a whole are accepted and ignored.
    int SetCfgValue(bool initialised, const char* key, const char* value);

    // Start-up and tests: the defaults again.
    void Reset();

    Values values;

  private:
    LbsConfig();
};

}  // namespace velmora

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gpsd/HalCfgValue.h"

namespace velmora {

// Log back ends selected by the "Log" key.
inline constexpr int kGpsHalLogFile = 0;
inline constexpr int kGpsHalLogLogcat = 1;
inline constexpr int kGpsHalLogDaemon = 2;
inline constexpr int kGpsHalLogJava = 3;

// A customer layer's own configuration keys; offered every key that no
// other owner took.
class IOnCustomConfig {
  public:
    virtual ~IOnCustomConfig() = default;
    // 0 when the key was taken.
    virtual int OnCustomConfig(bool initialised, const char* name, const char* value) = 0;
};

// A further owner of configuration keys (the sensors context): 0 when it
// took the key.
using HalPlatfKeyParser = int (*)(bool initialised, const char* name, const char* value);

// The values of the HalPlatf record that its key table names.
struct HalPlatfValues {
    static constexpr uint32_t kShortText = 64;
    static constexpr uint32_t kPathText = 256;

    char acPortName[kShortText] = "UART";
    HalCfgValue<int32_t> lBaudRate{115200};
    char acNmeaOutName[kShortText] = "/cache/gpspipe";
    HalCfgValue<bool> cLogEnabled{false};
    char acLogDirectory[kPathText] = "/var/log/lx";
    char acLogFileName[kPathText] = "lxlog.txt";
    char acXeoDir[kPathText] = "";
    char xeoFileName[kPathText] = "";
    char acNvStoDir[kPathText] = "/data/gps/";
    char acNvStoName[kPathText] = "lxdata.sto";
    char acEEDir[kPathText] = "/data/gps/";
    char acEEFileName[kPathText] = "ruxe.ruxe";
    char acAlmFile[kPathText] = "";
    char acSuplLogFullName[kPathText] = "";
    HalCfgValue<bool> cSuppressNvmemWrite{false};
};

// The daemon's platform settings: ports, paths and logging. Filled from the
// configuration file at start-up; SetCfgValue is the one entry through which
// a named key reaches its owner, at start-up and at run time.
class HalPlatf : public HalPlatfValues {
  public:
    static HalPlatf& Instance();

    // Offers the key to the platform keys, then to the SUPL, location-service,
    // sensors and customer owners; 0 when one took it, -1 (and a critical
    // error line) when none did.
    static int SetCfgValue(const char* name, const char* value);

    // Bracket a period of positioning: the save keeps the whole configuration
    // (engine block, startup block, both platform records, SUPL and location
    // service); the restore puts it back, except that logging stays as it is now.
    static void SaveConfigState();
    static void RestoreConfigState();
    static bool HasSavedState();

    // The key table; null past the all-zero last row.
    static const HalPlatfKeyRow* KeyRow(size_t index);
    // The whole table, ending with the all-zero row.
    static const HalPlatfKeyRow* KeyTable();

    // Start-up and tests: every configuration record back to its defaults,
    // nothing saved, the handlers kept.
    static void ResetConfig();

    // Set at the end of start-up.
    HalCfgValue<bool> initialised{false};
    IOnCustomConfig* custom_config = nullptr;
    HalPlatfKeyParser sensors_keys = nullptr;
    // The engine host installs or removes the engine's log-line callback
    // when logging is switched.
    void (*log_switch_hook)(bool on) = nullptr;

  private:
    HalPlatf() = default;
};

}  // namespace velmora

#pragma once

#include <atomic>
#include <string>

namespace velmora {

// Log back ends selected by the "Log" key.
inline constexpr int kGpsHalLogFile = 0;
inline constexpr int kGpsHalLogLogcat = 1;
inline constexpr int kGpsHalLogDaemon = 2;
inline constexpr int kGpsHalLogJava = 3;

// The platform configuration values that the log front end, the assertion
// and the platform initialisation read, with their defaults. The
// configuration records fill them from the daemon's configuration file;
// values read by other threads at any time are atomic.
struct GpsHalPlatfSettings {
    std::atomic<bool> log_enabled{false};            // "cLogEnabled"
    std::atomic<int> log_level{4};                   // "HalLogLevel"
    std::atomic<int> log_backend{kGpsHalLogDaemon};  // "Log"
    std::atomic<bool> assert_enabled{true};   // "AssertEnabled"
    bool print_to_console = false;            // "bPrintToConsole"
    int log_line_threshold = 0;               // "ulLogLineThreshold"
    std::string log_directory = "/var/log/lx";  // "acLogDirectory"
    std::string xeo_directory;                // "acXeoDir"
    std::string nv_directory = "/data/gps/";  // "acNvStoDir"
    std::string nv_name = "lxdata.sto";       // "acNvStoName"
    std::string ee_directory = "/data/gps/";  // "acEEDir"
    // Log back ends.
    std::string satlogd_pipe_path = "/data/gps/.satlogd.pipe";  // "satlogdPipePath"
    int logcat_buffer = 0;                    // "LogCatBufferName": 0 main, 1 radio, 3 system
    std::string gps_config_path;              // "GpsConfigPath"
};

// The process-wide values.
GpsHalPlatfSettings& GpsHalSettings();

// Puts every value back to its default (start-up and tests).
void GpsHalResetSettings();

}  // namespace velmora

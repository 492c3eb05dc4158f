/*
 * Holds the one settings object of the process and, on a reset, copies a freshly built default
 * object over it field by field.
 */
#include "gpsd/GpsHalPlatfSettings.h"

namespace velmora {

GpsHalPlatfSettings& GpsHalSettings() {
    // Built on the first call; later calls return the same object.
    static GpsHalPlatfSettings settings;
    return settings;
}

void GpsHalResetSettings() {
    GpsHalPlatfSettings& settings = GpsHalSettings();
    const GpsHalPlatfSettings defaults;
    // Atomic members make the struct unassignable as a whole, so a new field has to be added here
    // by hand or it keeps its old value.
    settings.log_enabled = defaults.log_enabled.load();
    settings.log_level = defaults.log_level.load();
    settings.log_backend = defaults.log_backend.load();
    settings.assert_enabled = defaults.assert_enabled.load();
    settings.print_to_console = defaults.print_to_console;
    settings.log_line_threshold = defaults.log_line_threshold;
    settings.log_directory = defaults.log_directory;
    settings.xeo_directory = defaults.xeo_directory;
    settings.nv_directory = defaults.nv_directory;
    settings.nv_name = defaults.nv_name;
    settings.ee_directory = defaults.ee_directory;
    settings.satlogd_pipe_path = defaults.satlogd_pipe_path;
    settings.logcat_buffer = defaults.logcat_buffer;
    settings.gps_config_path = defaults.gps_config_path;
}

}  // namespace velmora

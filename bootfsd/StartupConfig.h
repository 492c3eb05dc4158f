#pragma once

#include <cstdint>
#include <string>

namespace velmora {

enum HifScheme : int { kHifUart = 0, kHifHsi = 1, kHifSharedMemory = 2 };

// What the command line and the properties configure; handed to the boot
// server and the file-system server.
struct StartupConfig {
    std::string primary_channel;
    std::string secondary_channel;
    std::string fs_channel;

    std::string root_dir;
    std::string coredump_dir;
    bool coredump_enabled = true;

    int hif = kHifHsi;
    int baud_rate = 3500000;
    bool flow_control = true;

    int block_size = 65528;
    int dbg_block_size = 32768;
    int max_frame_size = -1;

    int max_coredump = 3;
    int max_crashdump = 10;

    std::string shm_priv;
    std::string shm_ipc;
    std::string shm_sysfs;
    uint32_t shm_reserved = 0;
    uint32_t shm_secured = 0x1020;

    bool boot_only = false;
    bool fs_only = false;
    bool with_bt3 = false;
    uint32_t cmdline_version = 0;
    int verbosity = 0;

    // Filled by the file check before the boot.
    std::string bt2_path;
    std::string bt3_path;
    std::string app_path;
    std::string platform_config;
    bool ift_boot = false;
    bool ril_allowed = true;

    // modem.powercontrol as read at start; restored after a boot.
    std::string power_control_at_start = "enabled";

    bool has_secondary_channel() const { return !secondary_channel.empty(); }
};

}  // namespace velmora

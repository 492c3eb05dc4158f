#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootfsd/BootServer.h"
#include "bootfsd/DaemonState.h"
#include "bootfsd/FileSystemServer.h"
#include "bootfsd/ObrinUtil.h"
#include "bootfsd/Options.h"
#include "bootfsd/ShmBoot.h"
#include "bootfsd/StartupConfig.h"

namespace velmora {

// Names of the files checked before a boot, below the root directory.
inline constexpr const char* kBt2File = "/app/secondary_boot.wrapped";
inline constexpr const char* kBt3File = "/app/tertiary_boot.wrapped";
inline constexpr const char* kModemAppFile = "/app/modem.wrapped";
inline constexpr const char* kFactoryTestAppFile = "/app/factory_tests.wrapped";
inline constexpr const char* kPlatformConfigFile = "/data/factory/platformConfig.xml";
inline constexpr const char* kCalibration0File = "/data/factory/calibration_0.bin";
inline constexpr const char* kCalibration1File = "/data/factory/calibration_1.bin";
inline constexpr const char* kDeviceConfigFile = "/data/factory/deviceConfig.bin";
inline constexpr const char* kProductConfigFile = "/data/config/productConfig.bin";
inline constexpr const char* kAudioConfigFile = "/data/config/audioConfig.bin";
inline constexpr const char* kImeiFile = "/data/factory/imei.bin";
inline constexpr size_t kMaxPlatformConfigLength = 128;
// The platform configuration file is small; more than this is not read.
inline constexpr size_t kMaxPlatformConfigFileSize = 65536;

inline constexpr const char* kModeProperty = "modem.bootfsd.mode";
inline constexpr const char* kForceIftProperty = "modem.bootfsd.forceiftapp";
inline constexpr const char* kRilEnabledProperty = "modem.ril.enabled";
inline constexpr const char* kWakeLockName = "bootfsdLock";

// Checks the boot files under the root directory, chooses the application and
// fills the image paths of `config`. Returns whether a boot is possible.
bool FileSystemVerify(StartupConfig* config, uint32_t* compatibility_version);

// The daemon's process: options, file check, threads, power and RIL state.
class BootDaemon {
  public:
    explicit BootDaemon(WallClock clock = SystemWallClock(), BootTimings timings = {},
                        ShmBootServer::StatusWait status_wait = ShmBootServer::PriorityPollWait);
    ~BootDaemon();
    BootDaemon(const BootDaemon&) = delete;
    BootDaemon& operator=(const BootDaemon&) = delete;

    // Steps up to the check of the boot files: kStartOk, kStartUsage or
    // kStartNoBootableFiles.
    int Prepare(const std::vector<std::string>& arguments);
    // Starts the threads and the boot, then waits for the fatal semaphore.
    // Returns a start failure (3, 4) or kStartBootServerStopped.
    int Start();
    // Prepare and Start.
    int ParseOptions(const std::vector<std::string>& arguments);
    // Stops and joins the threads.
    void Shutdown();

    const StartupConfig& config() const { return config_; }
    DaemonState& state() { return state_; }
    ObrinUtil& util() { return util_; }

  private:
    void BootThread();
    void SecondaryThread();

    StartupConfig config_;
    DaemonState state_;
    ObrinUtil util_;
    std::unique_ptr<FileSystemServer> fs_server_;
    std::unique_ptr<ShmBootServer> shm_boot_;
    std::unique_ptr<BootServer> boot_server_;
    std::thread boot_thread_;
    std::thread secondary_thread_;
};

}  // namespace velmora

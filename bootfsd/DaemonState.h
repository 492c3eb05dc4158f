#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "bootfsd/FileOps.h"

namespace velmora {

enum ServerMode : uint32_t {
    kModeFileSystem = 0,
    kModeBootInProgress = 1,
    kModeSecondaryBoot = 2,
};

// What the daemon's threads share: they meet only through the semaphores,
// the server mode and the compatibility version.
struct DaemonState {
    std::atomic<uint32_t> server_mode{kModeFileSystem};
    std::atomic<uint32_t> compatibility_version{0};
    BootfsdSemaphore boot_go;
    BootfsdSemaphore secondary_go;
    BootfsdSemaphore fatal;
    std::atomic<bool> stopping{false};
};

// The modem's file-system server as the boot servers and the start-up see it.
class IFileSystemServer {
  public:
    virtual ~IFileSystemServer() = default;

    struct Config {
        std::string channel;
        std::string root_dir;
        int max_frame_size = -1;
        bool serial = false;  // UART: configure the channel like the boot channel
        int baud_rate = 0;
        bool flow_control = false;
    };
    virtual int FileSystemServerInit(const Config& config) = 0;
    virtual void FileSystemServerRun() = 0;
    // Called at a boot request: closes the channel and drops the connection.
    virtual void DisconnectFsServer() = 0;
    virtual bool IsConnected() const = 0;
    // Marks the file-system service off (boot-only mode).
    virtual void DisableService() = 0;
    // Ends a running server for the daemon's shutdown.
    virtual void Stop() = 0;
};

}  // namespace velmora

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "bootfsd/BootServer.h"
#include "bootfsd/Channel.h"
#include "bootfsd/DaemonState.h"
#include "bootfsd/FileOps.h"
#include "bootfsd/StartupConfig.h"

namespace velmora {

// Codes exchanged through the shared-memory driver's status file.
enum ShmIpcCode : int {
    kIpcColdBoot = 1,
    kIpcStartBoot = 2,
    kIpcCoredump = 3,
    kIpcFirmwareReady = 4,
    kIpcBootSuccessful = 5,
    kIpcBt2HeaderInvalid = 0x1000,
    kIpcBt2AuthFailed = 0x1001,
    kIpcHwIdInvalid = 0x1002,
    kIpcAppHeaderInvalid = 0x1003,
    kIpcAppAuthFailed = 0x1004,
    kIpcAppInflateFailed = 0x1005,
};

// Boots the modem by copying its images into the private memory window that
// it shares with the host, driven by the status codes of the driver.
class ShmBootServer : public IShmBoot {
  public:
    // Waits until the status file (open as `fd`) signals a change; false to
    // end the poll thread. The driver signals with a priority event; tests
    // replace the wait, because a regular file never signals one.
    using StatusWait = std::function<bool(int fd, int cancel_fd)>;
    static bool PriorityPollWait(int fd, int cancel_fd);

    struct ShmRecord {
        uint8_t* private_base = nullptr;
        uint32_t private_size = 0;
        uint8_t* ipc_base = nullptr;
        uint32_t ipc_size = 0;
        uint32_t reserved = 0;
        uint32_t secured = 0;
    };

    ShmBootServer(DaemonState& state, IFileSystemServer* fs_server,
                  StatusWait wait = PriorityPollWait);
    ~ShmBootServer() override;
    ShmBootServer(const ShmBootServer&) = delete;
    ShmBootServer& operator=(const ShmBootServer&) = delete;

    int bootfsd_ShmBootInit(const StartupConfig& config) override;
    void ShmBoot() override;
    void Stop() override;

    // Next code from the poll thread; -1 when stopping.
    int bootfsd_ShmIpcWait();
    void bootfsd_ShmIpcPost(int code);
    // Reads a decimal integer ended by a line feed from `path`, or from `fd`
    // when it is not -1: 0 on success, 1 on failure.
    static int GetSysFsIntEntry(const std::string& path, int fd, int* value);
    // Offset of the application in the private window, -1 when unreadable.
    int64_t ShmGetAppOffset(const std::string& path) const;
    // Copies a whole file to `destination`; -1 when it cannot be read or is
    // larger than `capacity`. Returns the file size.
    static int64_t CopyFileInMemory(const std::string& path, uint8_t* destination, size_t capacity);

    const ShmRecord& record() const { return record_; }

  private:
    void IpcPollRoutine();
    bool PushData();
    void RestorePowerControl();

    DaemonState& state_;
    IFileSystemServer* fs_server_;
    StatusWait wait_;
    StartupConfig config_;
    ShmRecord record_;
    std::string status_path_;
    int private_fd_ = -1;
    int ipc_fd_ = -1;
    std::atomic<int> last_code_{0};
    BootfsdSemaphore ipc_semaphore_;
    CancelPipe cancel_;
    std::thread poll_thread_;
};

}  // namespace velmora

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bootfsd/Channel.h"
#include "bootfsd/DaemonState.h"
#include "bootfsd/DatedFiles.h"
#include "bootfsd/ObrinUtil.h"
#include "bootfsd/StartupConfig.h"

namespace velmora {

// The shared-memory boot as the boot server hands over to it.
class IShmBoot {
  public:
    virtual ~IShmBoot() = default;
    // 0 on success, 1 on failure.
    virtual int bootfsd_ShmBootInit(const StartupConfig& config) = 0;
    // The boot loop; returns after it posted the fatal semaphore or on stop.
    virtual void ShmBoot() = 0;
    virtual void Stop() = 0;
};

// Protocol codes of the serial boot; a word is 0xAA | (code << shift).
enum BootCode : uint32_t {
    kCodeBootRequest = 0x7F,
    kCodeImageRequest = 0x7C,
    kCodeCoredumpRequest = 0x7B,
    kCodeRespOpenStandard = 0x73,
    kCodeRespOpenExtended = 0x74,
    kCodeRespOpenVersion = 0x75,
    kCodeRespBlock = 0x00,
    kCodeReqBlockAccept = 0x01,
    kCodeReqBlockReject = 0x09,
    kCodeRespDebugAccept = 0x61,
    kCodeRespDebugRefuse = 0x69,
    kCodeReqDebugSize = 0x76,
    kCodeReqDebugBlock = 0x02,
    kCodeDebugBlockAccept = 0x51,
    kCodeDebugBlockReject = 0x59,
};
inline constexpr uint32_t kWordMarker = 0xAA;

// Versions from which the boot behaves differently.
inline constexpr uint32_t kVersionTypedFilesBuffer = 0x10100;
inline constexpr uint32_t kVersionNoCrashArchiveRename = 0x10200;
inline constexpr uint32_t kFilesEntryPlatformConfig = 1;

// The files buffer handed to the modem with its image: the platform
// configuration text alone before the typed-entry version, else typed
// entries; padded with zeros to `alignment`. Empty without a text.
std::vector<uint8_t> PrepareFilesBuffer(const std::string& platform_config, uint32_t version,
                                        size_t alignment);

// Waits of the protocol; tests may lengthen them for slow sanitizer builds.
struct BootTimings {
    int req_block_timeout_ms = 1000;
    int debug_size_timeout_ms = 100;
    int debug_block_timeout_ms = 2000;
    std::chrono::milliseconds resp_block_stuck{2000};
    std::chrono::milliseconds open_retry{20};
};

class BootServer {
  public:
    enum WaitResult : int { kBlockAccepted = 0, kBlockRejected = 1, kBlockFailure = 2 };

    BootServer(DaemonState& state, ObrinUtil& util, IFileSystemServer* fs_server,
               IShmBoot* shm_boot = nullptr, WallClock clock = SystemWallClock(),
               BootTimings timings = {});
    ~BootServer();
    BootServer(const BootServer&) = delete;
    BootServer& operator=(const BootServer&) = delete;

    // 0 on success, 1 on failure.
    int bootfsd_BootServerInit(const StartupConfig& config);
    // The boot loop on the primary (0) or secondary (1) channel.
    void SerialBoot(int channel);
    // The boot thread's work: the serial loop or the shared-memory loop.
    void RunPrimary();

    bool TransmitArchive(int channel, const std::string& path, int block_size, bool with_files);
    int WaitForREQBLOCK(int channel);
    void ReceiveCoredump(int channel);
    // Asks the thread that owns the channel to close it; safe from any thread.
    void CloseBootChannel(int channel);
    std::vector<uint8_t> PrepareFilesBuffer(uint32_t version) const;

    // Interrupts blocked channel reads and writes for the daemon's shutdown.
    void Stop();

    uint32_t Word(uint32_t code) const { return kWordMarker | (code << code_shift_); }
    size_t word_width() const { return word_width_; }
    int block_size() const { return block_size_; }
    int dbg_block_size() const { return dbg_block_size_; }
    size_t Align(size_t length) const;

  private:
    struct ChannelRecord {
        std::atomic<int> fd{-1};
        std::string path;
        bool configure = false;
        int baud_rate = 0;
        bool flow_control = false;
        std::atomic<bool> close_requested{false};
        CancelPipe cancel;
    };

    bool OpenChannel(int channel);
    void ReleaseChannel(int channel);
    bool ReadWord(int channel, int timeout_ms, uint32_t* word);
    bool WriteAll(int channel, const void* data, size_t length);
    void EncodeWord(uint32_t value, uint8_t* out) const;
    uint32_t DecodeWord(const uint8_t* in) const;
    uint32_t Checksum(const uint8_t* data, size_t length) const;
    bool SendBlockWithRetries(int channel, const std::vector<uint8_t>& packet, const char* what);
    void HandleBootRequest(int channel);
    void HandleImageRequest(int channel);
    void RenameCrashArchive();
    int ChannelFd(int channel) const { return channels_[channel].fd.load(); }
    int CancelFd(int channel) const { return channels_[channel].cancel.fd(); }

    DaemonState& state_;
    ObrinUtil& util_;
    IFileSystemServer* fs_server_;
    IShmBoot* shm_boot_;
    WallClock clock_;
    BootTimings timings_;

    StartupConfig config_;
    int scheme_ = kHifHsi;
    uint32_t bt2_tag_ = 0;
    size_t word_width_ = 4;
    unsigned code_shift_ = 16;
    size_t alignment_ = 4;
    int block_size_ = 0;
    int dbg_block_size_ = 0;
    int block_counter_ = 0;
    std::atomic<bool> last_block_{false};
    ChannelRecord channels_[2];
};

}  // namespace velmora

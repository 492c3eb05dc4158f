/*
 * Serves boot images to a client over a serial channel and stores the coredumps it sends back.
 * bootfsd_BootServerInit must run first, as it picks the word width, alignment and block sizes
 * that the transfers rely on. SerialBoot then opens a channel, reads one request word at a time
 * and hands it to a handler, which sends an archive with TransmitArchive or takes a dump with
 * ReceiveCoredump. The handlers move state_.server_mode along, and that mode decides whether the
 * secondary channel may open and whether the configuration text goes out with an image. A channel
 * is closed by the loop that reads it; others ask through CloseBootChannel or Stop. With shared
 * memory, the work passes to the IShmBoot object instead.
 */
#include "bootfsd/BootServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bootfsd/BootfsdLog.h"
#include "bootfsd/WrappedFile.h"
#include "platform/Properties.h"

namespace velmora {
namespace {

// Shared limit for reads of a block answer, for sends of one rejected block and for bad debug
// blocks in a row.
constexpr int kMaxConsecutiveFailures = 3;
// Clears the low three bits and everything above bit 15, so the largest size that can result is
// 65528.
constexpr int kBlockSizeMask = 0xFFF8;
constexpr const char* kCrashArchiveName = "/crash_dump00001.zip";
constexpr const char* kDebugSubdirectory = "/data/debug";
// Read and write for owner and group, nothing for others; the process umask can take away more.
constexpr mode_t kCoredumpFileMode = 0660;

// Closes a descriptor on every way out of a scope; -1 stands for no file. A copy would close the
// same descriptor twice, so keep one per descriptor.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

}  // namespace

// Keeps references and plain pointers without owning them, so the objects passed in must outlive
// the server. fs_server and shm_boot may be null; they are tested before each use.
BootServer::BootServer(DaemonState& state, ObrinUtil& util, IFileSystemServer* fs_server,
                       IShmBoot* shm_boot, WallClock clock, BootTimings timings)
    : state_(state),
      util_(util),
      fs_server_(fs_server),
      shm_boot_(shm_boot),
      clock_(std::move(clock)),
      timings_(timings) {}

// Closes whatever is still open. ReleaseChannel ignores a channel that is already closed, but the
// loops that use the channels must have ended by now.
BootServer::~BootServer() {
    ReleaseChannel(0);
    ReleaseChannel(1);
}

// Rounds up to the next multiple of alignment_: 5 becomes 6 with alignment 2 and 8 with alignment
// 4, while 0 stays 0.
size_t BootServer::Align(size_t length) const {
    return (length + alignment_ - 1) / alignment_ * alignment_;
}

// Returns 0 when the server can run and 1 on a bad setup; for shared memory the result is that of
// bootfsd_ShmBootInit.
int BootServer::bootfsd_BootServerInit(const StartupConfig& config) {
    static constexpr const char* kWho = "bootfsd_BootServerInit";
    state_.server_mode = kModeFileSystem;
    config_ = config;
    scheme_ = config.hif;
    if (config.coredump_enabled) {
        BootLog(kLogInfo, "Coredump dir: %s\n", config.coredump_dir.c_str());
    } else {
        BootLog(kLogInfo, "Coredump disabled.\n");
    }
    // The first four bytes of the file later decide whether HandleBootRequest expects a product
    // type. A file that can't be opened or is too short isn't an error here: the tag stays 0, and
    // TransmitArchive reports the problem when the image is requested.
    bt2_tag_ = 0;
    int bt2 = open(config.bt2_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (bt2 >= 0) {
        uint8_t tag[4];
        if (pread(bt2, tag, sizeof(tag), 0) == static_cast<ssize_t>(sizeof(tag))) {
            bt2_tag_ = ReadLe32(tag);
        }
        close(bt2);
    }

    switch (scheme_) {
        case kHifUart:
            BootLog(kLogInfo, "UART boot channel.\n");
            BootLog(kLogInfo, "UART baudrate: %d\n", config.baud_rate);
            if (config.flow_control) {
                BootLog(kLogInfo, "H/W flow control enabled.\n");
            }
            // Both records get the line settings, because OpenChannel configures either channel
            // from its own record each time it opens one.
            for (ChannelRecord& record : channels_) {
                record.configure = true;
                record.baud_rate = config.baud_rate;
                record.flow_control = config.flow_control;
            }
            word_width_ = 2;
            code_shift_ = 8;
            alignment_ = 2;
            break;
        case kHifHsi:
            BootLog(kLogInfo, "HSI boot channel.\n");
            word_width_ = 4;
            code_shift_ = 16;
            alignment_ = 4;
            break;
        case kHifSharedMemory:
            if (shm_boot_ == nullptr) {
                BootLog(kLogError, "%s: shared memory boot not available.", kWho);
                return 1;
            }
            // Leaves before the channel paths and block sizes are set, so nothing below applies to
            // shared memory.
            return shm_boot_->bootfsd_ShmBootInit(config);
        default:
            BootLog(kLogError, "%s: unknown HIF scheme.", kWho);
            return 1;
    }

    channels_[0].path = config.primary_channel;
    channels_[1].path = config.secondary_channel;
    BootLog(kLogInfo, "Primary boot channel: %s\n", config.primary_channel.c_str());
    if (config.has_secondary_channel()) {
        BootLog(kLogInfo, "Secondary boot channel: %s\n", config.secondary_channel.c_str());
    }

    // Block sizes are aligned and kept to multiples of 8 that fit the
    // protocol's 16-bit field.
    auto aligned_size = [this](int requested) {
        return static_cast<int>(Align(static_cast<size_t>(requested))) & kBlockSizeMask;
    };
    // With alignment 4, a request of 1001 is first rounded up to 1004, then masked down to 1000. A
    // request of 65536 becomes 0 because its only bit lies above the mask; the zero check below
    // refuses it.
    block_size_ = aligned_size(config.block_size);
    if (block_size_ != config.block_size) {
        BootLog(kLogInfo, "Required block size (%d) aligned to %d\n", config.block_size,
                block_size_);
    }
    BootLog(kLogInfo, "Block size: %d\n", block_size_);
    dbg_block_size_ = aligned_size(config.dbg_block_size);
    if (dbg_block_size_ != config.dbg_block_size) {
        BootLog(kLogInfo, "Required dbg block size (%d) aligned to %d\n", config.dbg_block_size,
                dbg_block_size_);
    }
    BootLog(kLogInfo, "Debug block size: %d\n", dbg_block_size_);
    // A zero block size would never move the transfer forward.
    if (block_size_ == 0 || dbg_block_size_ == 0) {
        BootLog(kLogError, "%s: block sizes must leave at least 8 bytes (%d, %d).", kWho,
                block_size_, dbg_block_size_);
        return 1;
    }
    return 0;
}

// The flag is set before the cancels are raised, so a loop woken by its cancel already sees that
// it must end. It also covers a channel about to open: OpenChannel clears the cancel first and
// tests the flag afterwards, so a stop can't get lost between the two.
void BootServer::Stop() {
    state_.stopping = true;
    if (shm_boot_ != nullptr) {
        shm_boot_->Stop();
    }
    channels_[0].cancel.Raise();
    channels_[1].cancel.Raise();
}

// Blocks for as long as the primary channel is served. An unusable scheme, or shared memory
// without its object, posts the fatal semaphore instead of returning quietly.
void BootServer::RunPrimary() {
    if (scheme_ == kHifSharedMemory && shm_boot_ != nullptr) {
        shm_boot_->ShmBoot();
        return;
    }
    if (scheme_ != kHifUart && scheme_ != kHifHsi) {
        BootLog(kLogError, "%s: BOOTFSD FATAL should never get there...", "bootfsd_BootServer");
        state_.fatal.Post();
        return;
    }
    SerialBoot(0);
}

// Writes the low word_width_ bytes, least significant first: 0x1234 goes out as 34 12 when the
// width is 2. Higher bits are dropped, and `out` needs room for up to four bytes.
void BootServer::EncodeWord(uint32_t value, uint8_t* out) const {
    for (size_t i = 0; i < word_width_; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t BootServer::DecodeWord(const uint8_t* in) const {
    uint32_t value = 0;
    for (size_t i = 0; i < word_width_; ++i) {
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

// XORs the data as little-endian words without needing a whole number of them. With width 2, the
// bytes 01 02 03 give 0x0201 ^ 0x0003 = 0x0202. No data gives 0.
uint32_t BootServer::Checksum(const uint8_t* data, size_t length) const {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum ^= static_cast<uint32_t>(data[i]) << (8 * (i % word_width_));
    }
    return sum;
}

// Keeps trying until the channel is open and configured, pausing open_retry between attempts, so a
// device node that appears late is still found. Returns false when the daemon is stopping or, for
// channel 1, when the mode no longer calls for a secondary boot.
bool BootServer::OpenChannel(int channel) {
    ChannelRecord& record = channels_[channel];
    record.close_requested = false;
    record.cancel.Clear();
    while (!state_.stopping) {
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_NONBLOCK
        // keeps the open from waiting for a carrier.
        int fd = open(record.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            BootLog(kLogInfo, "%s %d: %s channel opened.\n", "SerialBoot", channel,
                    record.path.c_str());
            bool ok = true;
            if (record.configure) {
                BootLog(kLogInfo, "%s %d: Configuring %s at %d\n", "SerialBoot", channel,
                        record.path.c_str(), record.baud_rate);
                if (int rc = ConfigureSerialChannel(fd, record.baud_rate, record.flow_control);
                    rc != 0) {
                    BootLog(kLogError, "%s %d: Fail to config channel %s. %s.\n", "SerialBoot",
                            channel, record.path.c_str(), strerror(-rc));
                    // record.fd isn't set yet, so the descriptor must be closed here. The loop
                    // then opens and configures the channel again after the pause.
                    close(fd);
                    ok = false;
                }
            }
            if (ok) {
                record.fd = fd;
            }
        }
        // The mode is tested after record.fd is stored, while HandleBootRequest changes the mode
        // before it calls CloseBootChannel(1). If that call came too early to see the descriptor,
        // this test sees the new mode and gives the channel up. Swapping either pair of steps
        // could leave a stale secondary channel open.
        if (channel == 1 && state_.server_mode != kModeSecondaryBoot) {
            ReleaseChannel(1);
            return false;
        }
        if (record.fd >= 0) {
            return true;
        }
        std::this_thread::sleep_for(timings_.open_retry);
    }
    return false;
}

void BootServer::ReleaseChannel(int channel) {
    ChannelRecord& record = channels_[channel];
    // The exchange hands the descriptor to a single caller, so two releases can't close it twice.
    int fd = record.fd.exchange(-1);
    record.close_requested = false;
    if (fd < 0) {
        return;
    }
    BootLog(kLogInfo, "%s : Closing %s\n", "CloseBootChannel", record.path.c_str());
    close(fd);
    BootLog(kLogInfo, "%s: %s closed.\n", "CloseBootChannel", record.path.c_str());
}

// Only asks for the close; the SerialBoot loop that reads the channel does it through
// ReleaseChannel. This keeps the descriptor from being closed, and its number reused, while
// another thread is still reading or writing it.
void BootServer::CloseBootChannel(int channel) {
    ChannelRecord& record = channels_[channel];
    if (record.fd < 0) {
        return;
    }
    // Set before the cancel is raised, so that the woken reader takes the failed read for a
    // requested close and not for an error.
    record.close_requested = true;
    record.cancel.Raise();
}

// Fills `word` only on success; a timeout, a cancel or a short read returns false and leaves it as
// it was.
bool BootServer::ReadWord(int channel, int timeout_ms, uint32_t* word) {
    uint8_t bytes[4] = {};
    ssize_t n =
        bootfsd_PollFull(ChannelFd(channel), bytes, word_width_, timeout_ms, CancelFd(channel));
    if (n != static_cast<ssize_t>(word_width_)) {
        return false;
    }
    *word = DecodeWord(bytes);
    return true;
}

bool BootServer::WriteAll(int channel, const void* data, size_t length) {
    return bootfsd_WriteOnChannel(ChannelFd(channel), data, length, CancelFd(channel)) ==
           static_cast<ssize_t>(length);
}

// Runs one channel from open to close. Channel 0 keeps serving requests until a read fails or a
// close is requested. Channel 1 ends after one request, even an unknown one, except that after a
// coredump it waits for the next.
void BootServer::SerialBoot(int channel) {
    ChannelRecord& record = channels_[channel];
    BootLog(kLogInfo, "%s %d: Opening channel %s\n", "SerialBoot", channel, record.path.c_str());
    if (!OpenChannel(channel)) {
        return;
    }
    BootLog(kLogInfo, "\n[boot%d]:Will loop waiting for client request...\n", channel);
    while (!record.close_requested && !state_.stopping) {
        uint32_t word = 0;
        if (!ReadWord(channel, -1, &word)) {
            if (!record.close_requested && !state_.stopping) {
                BootLog(kLogError, "%s: read error", "HandleClientRequest");
            }
            break;
        }
        BootLog(kLogInfo, "[boot%d]:Got request: 0x%x\n", channel, word);
        bool coredump = false;
        if (word == Word(kCodeBootRequest)) {
            HandleBootRequest(channel);
        } else if (word == Word(kCodeImageRequest)) {
            HandleImageRequest(channel);
        } else if (word == Word(kCodeCoredumpRequest)) {
            coredump = true;
            ReceiveCoredump(channel);
        } else {
            BootLog(kLogWarn, "[boot%d]:Unknown boot daemon request: 0x%x\n", channel, word);
        }
        if (channel == 1 && !coredump) {
            break;
        }
    }
    BootLog(kLogInfo, "[boot%d]: Stop boot channel polling.\n", channel);
    // Must be taken before ReleaseChannel, which clears both the request flag and the descriptor.
    bool closed = record.close_requested || record.fd < 0;
    ReleaseChannel(channel);
    // Ending is normal for channel 1, on a stop and after a requested close. When the stuck timer
    // asked for the close, it has posted the fatal semaphore itself. What remains is a read
    // failure on the primary channel, which the daemon can't go on from.
    if (channel == 1 || closed || state_.stopping) {
        return;
    }
    BootLog(kLogError, "%s: BOOTFSD FATAL: boot server stopped.\n", "SerialBoot");
    state_.fatal.Post();
}

// Gives the fixed-name crash archive a dated name, so that a later archive doesn't overwrite it.
// Without an archive there is nothing to do, and a failed rename is logged but doesn't hold up the
// boot.
void BootServer::RenameCrashArchive() {
    std::string directory = config_.root_dir + kDebugSubdirectory;
    std::string archive = directory + kCrashArchiveName;
    struct stat status;
    if (stat(archive.c_str(), &status) != 0) {
        return;
    }
    bootfsd_CheckDatedFilesDir(directory, kCrashDumpPrefix, kCrashDumpSuffix, kCrashDumpPattern,
                               config_.max_crashdump);
    std::string target = directory + "/" + kCrashDumpPrefix + DateText(clock_()) + kCrashDumpSuffix;
    if (rename(archive.c_str(), target.c_str()) != 0) {
        BootLog(kLogError, "%s: fail to rename %s. %s", "SerialBoot", archive.c_str(),
                strerror(errno));
    }
}

// Starts a boot: sets up power, USB and connection state, then sends the bt2 image. The order
// matters in two places: the mode changes before channel 1 is asked to close, and the product type
// is read before anything is sent.
void BootServer::HandleBootRequest(int channel) {
    state_.server_mode = kModeBootInProgress;
    BootLog(kLogInfo, "[boot%d]:Start [%s] transmission.\n", channel, config_.bt2_path.c_str());
    // HandleImageRequest puts the value back once the application image has gone out.
    if (config_.power_control_at_start == "enabled") {
        platform::PropertySet(ObrinUtil::kPowerControlProperty, "bootfs_disabled");
    }
    // Held beyond this method: the release comes in HandleImageRequest after the application
    // image, so that the lock spans all stages of the boot.
    util_.ObrinWakeLockAcquire();
    // On UART, unless the bt2 file carries the boot map tag, four more bytes follow the request.
    // The value is only logged, but it has to be consumed, or SerialBoot would take it for the
    // next request words.
    if (scheme_ == kHifUart && bt2_tag_ != kBt2BootMapTag) {
        uint8_t product[4];
        if (bootfsd_PollFull(ChannelFd(channel), product, sizeof(product), -1, CancelFd(channel)) !=
            static_cast<ssize_t>(sizeof(product))) {
            BootLog(kLogError, "[boot%d]:Fail to read product type.\n", channel);
            return;
        }
        BootLog(kLogInfo, "[boot%d]: Product type - 0x%x .\n", channel, ReadLe32(product));
    }
    if (scheme_ == kHifUart) {
        util_.ObrinUnloadUsbStack();
    }
    if (state_.compatibility_version < kVersionNoCrashArchiveRename) {
        RenameCrashArchive();
    }
    // A file system connection made before this boot request belongs to the previous session of
    // the client.
    if (fs_server_ != nullptr && fs_server_->IsConnected()) {
        fs_server_->DisconnectFsServer();
    }
    // The secondary channel may still be open from an earlier boot. Its loop sees the request and
    // closes it.
    if (config_.has_secondary_channel()) {
        CloseBootChannel(1);
    }
    // The first image goes out without the configuration text; that is left to the next one, sent
    // by HandleImageRequest.
    if (TransmitArchive(channel, config_.bt2_path, block_size_, false)) {
        BootLog(kLogInfo, "[boot%d]:%s transmitted successfully.\n", channel,
                config_.bt2_path.c_str());
    } else {
        BootLog(kLogError, "[boot%d]:%s transmission failure.\n", channel,
                config_.bt2_path.c_str());
    }
}

void BootServer::HandleImageRequest(int channel) {
    // With bt3 configured, channel 0 sends the tertiary boot and channel 1 the application.
    // Without it, the application goes out directly on channel 0.
    bool tertiary = channel == 0 && config_.with_bt3;
    const std::string& path = tertiary ? config_.bt3_path : config_.app_path;
    if (tertiary) {
        util_.ObrinReloadUsbStack();
        BootLog(kLogInfo, "[boot%d]:Start [%s] transmission.\n", channel, path.c_str());
    } else {
        BootLog(kLogInfo, "[boot%d]:Start %s transmission.\n", channel, path.c_str());
    }
    if (!TransmitArchive(channel, path, block_size_, true)) {
        BootLog(kLogError, "[boot%d]:%s transmission failure.\n", channel, path.c_str());
        // Mode, power property, wake lock and semaphore stay as they are, so on channel 0 the
        // client can send the request again.
        return;
    }
    BootLog(kLogInfo, "[boot%d]:%s transmitted successfully.\n", channel, path.c_str());
    if (tertiary) {
        // This mode lets OpenChannel keep channel 1. It also makes the application image that
        // follows go out with a standard RESPOPEN, as the configuration text has already been sent
        // with bt3.
        state_.server_mode = kModeSecondaryBoot;
    } else {
        const std::string& start = config_.power_control_at_start;
        // bootfs_disabled is the value HandleBootRequest sets for the time of a boot, so finding
        // it at start-up doesn't count as a setting to restore; enabled is written instead. Other
        // values go back unchanged.
        platform::PropertySet(ObrinUtil::kPowerControlProperty,
                              start == "bootfs_disabled" ? "enabled" : start);
        util_.ObrinWakeLockRelease();
        state_.server_mode = kModeFileSystem;
    }
    // Posted after the mode is set, so that whoever wakes up finds the new mode.
    state_.secondary_go.Post();
}

// Builds the padded configuration text sent with RESPOPEN; empty text gives an empty buffer. From
// kVersionTypedFilesBuffer on, an entry type and the text length come first, four bytes each. With
// alignment 4, a text of 10 bytes takes 12 bytes in the old form and 8 + 10 = 18, padded to 20, in
// the typed one. The length field still says 10, so the reader can tell text from padding.
std::vector<uint8_t> PrepareFilesBuffer(const std::string& text, uint32_t version,
                                        size_t alignment) {
    std::vector<uint8_t> buffer;
    if (text.empty()) {
        return buffer;
    }
    if (version < kVersionTypedFilesBuffer) {
        buffer.assign(text.begin(), text.end());
    } else {
        buffer.resize(8);
        WriteLe32(buffer.data(), kFilesEntryPlatformConfig);
        WriteLe32(buffer.data() + 4, static_cast<uint32_t>(text.size()));
        buffer.insert(buffer.end(), text.begin(), text.end());
    }
    buffer.resize((buffer.size() + alignment - 1) / alignment * alignment, 0);
    return buffer;
}

std::vector<uint8_t> BootServer::PrepareFilesBuffer(uint32_t version) const {
    return velmora::PrepareFilesBuffer(config_.platform_config, version, alignment_);
}

// Waits for the client's answer to a block. Timeouts and other read errors are tried again, so a
// silent client costs up to three times req_block_timeout_ms. End of file, a cancel or an
// unexpected word gives kBlockFailure at once.
int BootServer::WaitForREQBLOCK(int channel) {
    BootLog(kLogDebug, "%s (%d)\n", "WaitForREQBLOCK", channel);
    for (int attempt = 0; attempt < kMaxConsecutiveFailures; ++attempt) {
        uint8_t bytes[4] = {};
        ssize_t n = bootfsd_PollFull(ChannelFd(channel), bytes, word_width_,
                                     timings_.req_block_timeout_ms, CancelFd(channel));
        if (n == static_cast<ssize_t>(word_width_)) {
            uint32_t word = DecodeWord(bytes);
            BootLog(kLogDebug, "%s %d:Got REQ_BLOCK 0x%x\n", "WaitForREQBLOCK", channel, word);
            if (word == Word(kCodeReqBlockAccept)) {
                return kBlockAccepted;
            }
            if (word == Word(kCodeReqBlockReject)) {
                BootLog(kLogWarn, "%s %d: REQ_BLOCK_REJECT\n", "WaitForREQBLOCK", channel);
                return kBlockRejected;
            }
            // The client may go on to its next stage after the final block and answer with
            // something else. last_block_ is set by TransmitArchive just around the sending of a
            // short final block, so other blocks still need a proper accept.
            if (channel == 0 && last_block_) {
                BootLog(kLogWarn, "%s: invalid ACK on last block considered as BLOCK ACCEPT...",
                        "WaitForREQBLOCK");
                return kBlockAccepted;
            }
            return kBlockFailure;
        }
        if (n == 0) {
            BootLog(kLogError, "%s: EOF on boot channel", "WaitForREQBLOCK");
            return kBlockFailure;
        }
        // errno still belongs to the read above; a log call placed in between could change it.
        if (errno == ECANCELED) {
            return kBlockFailure;
        }
    }
    BootLog(kLogError, "%s %d: read failure 3 consecutive times\n", "WaitForREQBLOCK", channel);
    return kBlockFailure;
}

// Sends a complete packet and waits for its answer. A rejected packet is sent up to three times in
// all; a write error or kBlockFailure ends the transfer without another try.
bool BootServer::SendBlockWithRetries(int channel, const std::vector<uint8_t>& packet,
                                      const char* what) {
    static constexpr const char* kWho = "SendRESPBLOCK";
    int rejects = 0;
    OneShotTimer timer;
    bool timer_ok = false;
    // The timer guards channel 0 alone. On expiry it cancels the blocked write by asking for the
    // channel to close, then posts the fatal semaphore. If it can't be created, the block is sent
    // without this guard.
    if (channel == 0) {
        timer_ok = timer.Create([this] {
            BootLog(kLogError, "%s: stuck sending RESPBLOCK.\n", "RespBlockTimer");
            CloseBootChannel(0);
            state_.fatal.Post();
        });
        if (!timer_ok) {
            BootLog(kLogError, "%s: Fail to create timer. %s\n", kWho, strerror(errno));
        }
    }
    while (true) {
        // Runs during the write and is stopped before the wait for the answer, which has its own
        // timeout.
        if (timer_ok && !timer.Start(timings_.resp_block_stuck)) {
            BootLog(kLogError, "%s: Fail to start timer. %s\n", kWho, strerror(errno));
        }
        bool written = WriteAll(channel, packet.data(), packet.size());
        if (timer_ok && !timer.Stop()) {
            BootLog(kLogError, "%s: Fail to stop timer. %s\n", kWho, strerror(errno));
        }
        if (!written) {
            BootLog(kLogError, "%s %d: %s send failure: %d.\n", kWho, channel, what, -1);
            return false;
        }
        int answer = WaitForREQBLOCK(channel);
        if (answer == kBlockAccepted) {
            return true;
        }
        if (answer == kBlockRejected && ++rejects < kMaxConsecutiveFailures) {
            continue;
        }
        if (answer == kBlockRejected) {
            BootLog(kLogError, "%s %d: 3 consecutive failures.\n", kWho, channel);
        }
        return false;
    }
}

// Sends one wrapped file: RESPOPEN with the standard header, then the extended header as a block,
// except for the secondary boot image, and then the payload. Returns true once each block has been
// accepted. A failure can leave the client in the middle of a transfer, as nothing is sent to end
// it.
bool BootServer::TransmitArchive(int channel, const std::string& path, int block_size,
                                 bool with_files) {
    static constexpr const char* kWho = "TransmitArchive";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BootLog(kLogError, "%s %d: Fail to open file [%s]\n", kWho, channel, path.c_str());
        return false;
    }
    FileCloser closer{fd};
    WrappedHeader header;
    if (int rc = ReadWrappedHeader(fd, &header); rc != 0) {
        BootLog(kLogError, "%s: tag/length read error: %s\n", kWho, strerror(-rc));
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        BootLog(kLogError, "%s: read error: %s\n", kWho, strerror(errno));
        return false;
    }
    // The file is checked at start-up, but it may have changed since: never
    // trust its header further than the file itself reaches.
    uint64_t file_length = static_cast<uint64_t>(status.st_size);
    // The sum is made in 64 bits because it can overflow 32: a header of 512 and a payload of
    // 4294966784 would add up to 0 and pass. The lower bound keeps the later subtraction of
    // kStandardHeaderSize from wrapping around.
    if (header.header_length < kStandardHeaderSize || header.header_length > kMaxHeaderLength ||
        uint64_t{header.header_length} + header.payload_size > file_length) {
        BootLog(kLogError,
                "%s: [%s] header length %u and payload size %u do not fit the file (%llu).\n", kWho,
                path.c_str(), header.header_length, header.payload_size,
                static_cast<unsigned long long>(file_length));
        return false;
    }
    std::vector<uint8_t> full_header(header.header_length);
    if (!ReadFileAt(fd, 0, full_header.data(), full_header.size())) {
        BootLog(kLogError, "%s: read error: %s\n", kWho, strerror(errno));
        return false;
    }
    BootLog(kLogDebug, "Archive header, TAG      : 0x%x\n", header.tag);
    BootLog(kLogDebug, "Archive header, LENGTH   : %d bytes\n",
            static_cast<int>(header.header_length));
    BootLog(kLogDebug, "Archive header, FILE SIZE: %d bytes\n",
            static_cast<int>(header.payload_size));
    BootLog(kLogDebug, "Archive header, FILE ID:   %d\n", static_cast<int>(header.file_id()));

    const size_t payload = header.payload_size;
    const size_t block = std::min<size_t>(static_cast<size_t>(block_size), payload);
    BootLog(kLogDebug, "File size is [%d] bytes\n", static_cast<int>(payload));
    BootLog(kLogDebug, "Transmitted as this:\n");
    BootLog(kLogDebug, "  - %d bytes of standard header in a RESPOPEN msg\n",
            static_cast<int>(kStandardHeaderSize));
    if (header.file_id() != kFileIdSecondaryBoot) {
        BootLog(kLogDebug, "  - %d bytes of extended header in a RESPBLOCK\n",
                static_cast<int>(header.header_length - kStandardHeaderSize));
    }
    // block is 0 when the payload is empty, and then the divisions must be skipped. The payload
    // loop below doesn't run in that case either.
    if (block > 0) {
        BootLog(kLogDebug, "  - %d RESPBLOCK of %dbytes \n", static_cast<int>(payload / block),
                static_cast<int>(block));
        if (payload % block > 0) {
            BootLog(kLogDebug, "  - 1 last RESPBLOCK of %dbytes \n",
                    static_cast<int>(payload % block));
        }
    }
    // Used for the log. The extended header counts too, once per attempt, while a payload block
    // counts once however often it is resent.
    block_counter_ = 0;

    // RESPOPEN: code, block size, standard header and the optional files buffer.
    uint32_t version = state_.compatibility_version;
    std::vector<uint8_t> files;
    uint32_t open_code = kCodeRespOpenStandard;
    // The text goes with the first image after the boot request, as HandleImageRequest leaves
    // kModeBootInProgress after a successful send. The open code tells the client which optional
    // parts follow, so it must match what is written below: none, the files buffer, or the buffer
    // and the version.
    if (with_files && !config_.platform_config.empty() &&
        state_.server_mode == kModeBootInProgress) {
        files = PrepareFilesBuffer(version);
        if (version != 0) {
            open_code = kCodeRespOpenVersion;
            BootLog(kLogDebug, "%s %d: extended RESPOPEN with compatibility version 0x%x.\n", kWho,
                    channel, version);
        } else {
            open_code = kCodeRespOpenExtended;
            BootLog(kLogDebug, "%s %d: extended RESPOPEN.\n", kWho, channel);
        }
    } else {
        BootLog(kLogDebug, "%s %d: standard RESPOPEN.\n", kWho, channel);
    }
    uint8_t word[4];
    EncodeWord(Word(open_code), word);
    if (!WriteAll(channel, word, word_width_)) {
        BootLog(kLogError, "%s %d: conf send failure: %d.\n", kWho, channel, -1);
        return false;
    }
    // The block size is given in bytes on UART and in 4-byte units on HSI: a block of 4096 is sent
    // as 4096 or as 1024.
    uint32_t size_word =
        scheme_ == kHifUart ? static_cast<uint32_t>(block) : static_cast<uint32_t>(block / 4);
    EncodeWord(size_word, word);
    if (!WriteAll(channel, word, word_width_)) {
        BootLog(kLogError, "%s %d: size send failure: %d.\n", kWho, channel, -1);
        return false;
    }
    if (!WriteAll(channel, full_header.data(), kStandardHeaderSize)) {
        BootLog(kLogError, "%s %d: header send failure: %d\n", kWho, channel, -1);
        return false;
    }
    // Sent as length word, buffer and, for kCodeRespOpenVersion, the version. The length includes
    // the padding, so the client knows how much to read before the next part.
    if (!files.empty()) {
        EncodeWord(static_cast<uint32_t>(files.size()), word);
        if (!WriteAll(channel, word, word_width_)) {
            BootLog(kLogError, "%s %d: files buffer len send failure: %d %d %d\n", kWho, channel,
                    -1, static_cast<int>(files.size()), static_cast<int>(word_width_));
            return false;
        }
        if (!WriteAll(channel, files.data(), files.size())) {
            BootLog(kLogError, "%s %d: files buffer send failure: %d %d\n", kWho, channel, -1,
                    static_cast<int>(files.size()));
            return false;
        }
        if (open_code == kCodeRespOpenVersion) {
            uint8_t version_bytes[4];
            // The version takes four bytes whatever the word width, so EncodeWord, which writes
            // two on UART, doesn't fit here.
            WriteLe32(version_bytes, version);
            if (!WriteAll(channel, version_bytes, sizeof(version_bytes))) {
                BootLog(kLogError, "%s %d: version compatibility send failure: %d.\n", kWho,
                        channel, -1);
                return false;
            }
        }
    }

    // Extended header: its own block, sent even when empty.
    if (header.file_id() != kFileIdSecondaryBoot) {
        size_t extended = header.header_length - kStandardHeaderSize;
        BootLog(kLogDebug, "%s %d: Sending extended header: %dbytes\n", kWho, channel,
                static_cast<int>(extended));
        // The tail stays zero, and the checksum covers it as well because the client receives the
        // padded data. An empty extended header gives no data and checksum 0, but the block word,
        // the checksum and the wait for an answer remain.
        std::vector<uint8_t> data(Align(extended), 0);
        std::copy(full_header.begin() + kStandardHeaderSize, full_header.end(), data.begin());
        uint8_t sum[4];
        EncodeWord(Checksum(data.data(), data.size()), sum);
        int rejects = 0;
        // Resends the whole block, from its code word on, after a reject. It gives up after the
        // third reject or at once on any other failure.
        while (true) {
            ++block_counter_;
            BootLog(kLogDebug, "%s %d: %d %d\n", kWho, channel, block_counter_,
                    static_cast<int>(data.size()));
            BootLog(kLogDebug, "%s %d: block checksum: %d\n", kWho, channel,
                    static_cast<int>(Checksum(data.data(), data.size())));
            EncodeWord(Word(kCodeRespBlock), word);
            if (!WriteAll(channel, word, word_width_)) {
                BootLog(kLogError, "%s %d: conf send failure: %d\n", kWho, channel, -1);
                return false;
            }
            if (!data.empty() && !WriteAll(channel, data.data(), data.size())) {
                BootLog(kLogError, "%s %d: data failure: %d\n", kWho, channel, -1);
                return false;
            }
            if (!WriteAll(channel, sum, word_width_)) {
                BootLog(kLogError, "%s %d: checksum send failure: %d\n", kWho, channel, -1);
                return false;
            }
            int answer = WaitForREQBLOCK(channel);
            if (answer == kBlockAccepted) {
                break;
            }
            if (answer == kBlockRejected && ++rejects < kMaxConsecutiveFailures) {
                continue;
            }
            if (answer == kBlockRejected) {
                BootLog(kLogError, "%s %d: 3 consecutive failures.\n", kWho, channel);
            }
            BootLog(kLogError, "%s %d: Incomplete transmission.\n", kWho, channel);
            return false;
        }
    }

    // Payload in checksummed blocks: [RESPBLOCK word][data, aligned][checksum word].
    std::vector<uint8_t> packet(word_width_ + Align(block) + word_width_);
    size_t remaining = payload;
    // With a payload of 10001, a block of 4096 and alignment 4, two full blocks leave 1809 bytes.
    // The last block then has length 1812: 1809 bytes from the file and 3 zeros.
    while (remaining > 0) {
        size_t length = block;
        bool last = false;
        if (remaining < block) {
            length = Align(remaining);
            last = true;
        }
        // The padded length can exceed what is left in the file, so reading and counting go by the
        // real bytes.
        size_t data_bytes = std::min(remaining, length);
        uint64_t at = uint64_t{header.header_length} + (payload - remaining);
        if (!ReadFileAt(fd, at, packet.data() + word_width_, data_bytes)) {
            BootLog(kLogError, "%s: read error: %s\n", kWho, strerror(errno));
            BootLog(kLogError, "%s %d: Incomplete transmission.\n", kWho, channel);
            return false;
        }
        // packet is reused, so without this the padding would hold bytes of the previous block. It
        // has to come before the checksum, which covers the padding too.
        std::fill(packet.begin() + static_cast<long>(word_width_ + data_bytes),
                  packet.begin() + static_cast<long>(word_width_ + length), 0);
        EncodeWord(Word(kCodeRespBlock), packet.data());
        uint32_t checksum = Checksum(packet.data() + word_width_, length);
        // The checksum directly follows this block's data, so in a shorter last block it sits
        // further forward in the buffer.
        EncodeWord(checksum, packet.data() + word_width_ + length);
        ++block_counter_;
        BootLog(kLogDebug, "%s %d: %d %d\n", kWho, channel, block_counter_,
                static_cast<int>(length));
        BootLog(kLogDebug, "%s %d: block checksum: 0x%x\n", kWho, channel, checksum);
        // Copies just the bytes of this block; packet itself is sized for a full one.
        std::vector<uint8_t> one(packet.begin(),
                                 packet.begin() + static_cast<long>(length + 2 * word_width_));
        last_block_ = last;
        bool sent = SendBlockWithRetries(channel, one, "data");
        // Reset whether or not the block got through, so that the lenient answer check doesn't
        // carry over to the next archive.
        last_block_ = false;
        if (!sent) {
            BootLog(kLogError, "%s %d: Incomplete transmission.\n", kWho, channel);
            return false;
        }
        remaining -= data_bytes;
    }
    return true;
}

// Takes one dump from the client into a dated file. The client gets an answer even when dumps are
// refused.
void BootServer::ReceiveCoredump(int channel) {
    static constexpr const char* kWho = "ReceiveCoredump";
    bool accept = config_.coredump_enabled;
    // An unset property counts as enabled; any other value refuses dumps on the primary UART
    // channel. Channel 1 and HSI depend on coredump_enabled alone.
    if (channel == 0 && scheme_ == kHifUart &&
        platform::PropertyGet("persist.bootfsd.uartcoredump", "enabled") != "enabled") {
        BootLog(kLogInfo, "[boot%d]:Coredump reception over UART disabled\n", channel);
        accept = false;
    } else if (accept) {
        BootLog(kLogInfo, "[boot%d]:Start coredump reception.\n", channel);
    } else {
        BootLog(kLogInfo, "[boot%d]:Indicates coredump is disabled.\n", channel);
    }

    int file = -1;
    std::string path;
    // The file is opened before the answer goes out, so that a failure to create it can still be
    // reported to the client as a refusal.
    if (accept) {
        bootfsd_CheckDatedFilesDir(config_.coredump_dir, kCoredumpPrefix, kCoredumpSuffix,
                                   kCoredumpPattern, config_.max_coredump - 1);
        path = config_.coredump_dir + "/" + kCoredumpPrefix + DateText(clock_()) + kCoredumpSuffix;
        // Truncated, so that the file holds exactly this dump.
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCoredumpFileMode);
        if (file < 0) {
            BootLog(kLogError, "%s: fail to open %s [%s].\n", kWho, path.c_str(), strerror(errno));
            accept = false;
        }
    }
    FileCloser closer{file};

    // RESPDEBUG: the answer and the debug block size.
    uint8_t word[4];
    uint32_t answer = Word(accept ? kCodeRespDebugAccept : kCodeRespDebugRefuse);
    BootLog(kLogDebug, "%s: 0x%x.\n", "SendRESPDEBUG", answer);
    EncodeWord(answer, word);
    if (!WriteAll(channel, word, word_width_)) {
        BootLog(kLogError, "%s: answer send failure: %d\n", "SendRESPDEBUG", -1);
        accept = false;
    } else {
        // This size goes out in bytes on HSI as well, unlike the one in RESPOPEN, and it follows a
        // refusal too.
        EncodeWord(static_cast<uint32_t>(dbg_block_size_), word);
        if (!WriteAll(channel, word, word_width_)) {
            BootLog(kLogError, "%s: block size send failure: %d\n", "SendRESPDEBUG", -1);
            accept = false;
        }
    }
    if (!accept) {
        BootLog(kLogWarn, "%s: Coredump not allowed/possible.\n", kWho);
        return;
    }

    bool ok = false;
    // Runs once; the loop form lets each failed step break out to the result log at the end.
    do {
        uint32_t message = 0;
        if (!ReadWord(channel, timings_.debug_size_timeout_ms, &message)) {
            BootLog(kLogError, "%s: msg read failure: %d\n", "ReadREQDEBUGSIZE", -1);
            break;
        }
        uint8_t size_bytes[4];
        // The dump size takes four bytes whatever the word width. It is read before the message
        // word is checked.
        if (bootfsd_PollFull(ChannelFd(channel), size_bytes, sizeof(size_bytes),
                             timings_.debug_size_timeout_ms, CancelFd(channel)) != 4) {
            BootLog(kLogError, "%s: dump size read failure: %d\n", "ReadREQDEBUGSIZE", -1);
            break;
        }
        if (message != Word(kCodeReqDebugSize)) {
            BootLog(kLogError, "%s: invalid msg [0x%x].\n", "ReadREQDEBUGSIZE", message);
            break;
        }
        uint32_t dump_size = ReadLe32(size_bytes);
        BootLog(kLogDebug, "%s: Got 0x%x message.\n", "ReadREQDEBUGSIZE", message);
        BootLog(kLogInfo, "%s: Coredump size: 0x%x bytes\n", "ReadREQDEBUGSIZE", dump_size);

        std::vector<uint8_t> block(static_cast<size_t>(dbg_block_size_));
        uint64_t remaining = dump_size;
        int block_number = 0;
        int failures = 0;
        // Holds unless a step below fails, so a dump size of 0 counts as success and leaves an
        // empty file.
        ok = true;
        while (remaining > 0) {
            BootLog(kLogDebug, "%s: Read dbg block %d\n", kWho, block_number);
            size_t length = static_cast<size_t>(dbg_block_size_);
            // For a dump of 10001 bytes, blocks of 4096 and alignment 4, the last block is read as
            // 1812 bytes, of which 1809 are stored. dbg_block_size_ is a multiple of 8, so
            // rounding up can't go past the buffer: 4095 becomes 4096 at most.
            if (remaining < length) {
                length = Align(static_cast<size_t>(remaining));
            }
            bool received = false;
            uint32_t start = 0;
            if (!ReadWord(channel, timings_.debug_block_timeout_ms, &start)) {
                BootLog(kLogError, "%s: start msg read failure. %d\n", "ReadREQDEBUGBLOCK", -1);
            } else if (start != Word(kCodeReqDebugBlock)) {
                BootLog(kLogError, "%s: invalid msg: 0x%x\n", "ReadREQDEBUGBLOCK", start);
            } else if (bootfsd_PollFull(ChannelFd(channel), block.data(), length,
                                        timings_.debug_block_timeout_ms,
                                        CancelFd(channel)) != static_cast<ssize_t>(length)) {
                BootLog(kLogError, "%s: data read failure\n", "ReadREQDEBUGBLOCK");
            } else {
                received = true;
            }
            if (received) {
                EncodeWord(Word(kCodeDebugBlockAccept), word);
                if (!WriteAll(channel, word, word_width_)) {
                    BootLog(kLogError, "%s: send failure %d.\n", "SendDEBUGBLOCKACCEPT", -1);
                    ok = false;
                    break;
                }
                // Pad bytes of the last block are not part of the dump.
                size_t dump_bytes = static_cast<size_t>(std::min<uint64_t>(remaining, length));
                size_t written = 0;
                // write may store less than asked or be interrupted by a signal, so it is repeated
                // until the block is complete or an error stops it.
                while (written < dump_bytes) {
                    ssize_t n = write(file, block.data() + written, dump_bytes - written);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        break;
                    }
                    written += static_cast<size_t>(n);
                }
                if (written != dump_bytes) {
                    BootLog(kLogError, "%s: fail to write %s. %s\n", kWho, path.c_str(),
                            strerror(errno));
                    ok = false;
                    break;
                }
                remaining -= dump_bytes;
                // The limit is on failures in a row, so a good block starts the count again.
                failures = 0;
                ++block_number;
                continue;
            }
            // A stop cancels the read, which then looks like a bad block. Leaving here avoids
            // asking the client to resend.
            if (state_.stopping) {
                ok = false;
                break;
            }
            // The reject asks for the same block again; remaining hasn't changed, so the next
            // round expects the same length.
            EncodeWord(Word(kCodeDebugBlockReject), word);
            if (!WriteAll(channel, word, word_width_)) {
                BootLog(kLogError, "%s: send failure %d.\n", "SendDEBUGBLOCKREJECT", -1);
                ok = false;
                break;
            }
            if (++failures >= kMaxConsecutiveFailures) {
                BootLog(kLogError, "%s: 3 read failures: %d %d\n", kWho, block_number, failures);
                ok = false;
                break;
            }
        }
    } while (false);

    if (ok) {
        BootLog(kLogInfo, "[boot%d]:Coredump received successfully.\n", channel);
    } else {
        BootLog(kLogError, "[boot%d]:Coredump reception failure.\n", channel);
    }
}

}  // namespace velmora

/*
 * Boots a modem by placing its images in a shared-memory window and exchanging numeric codes
 * through a sysfs status file. bootfsd_ShmBootInit reads the window sizes, maps both windows and
 * starts a thread that runs IpcPollRoutine; it must succeed before ShmBoot is run. The poll thread
 * stores each code it reads in last_code_ and posts a semaphore, and ShmBoot takes the codes from
 * there and acts on them. A boot request makes PushData fill the private window, after which the
 * firmware-ready code is written back. Stop wakes both loops, and fatal conditions are passed on
 * through the shared DaemonState.
 */
#include "bootfsd/ShmBoot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "bootfsd/BootfsdLog.h"
#include "bootfsd/ObrinUtil.h"
#include "bootfsd/WrappedFile.h"
#include "platform/Properties.h"

namespace velmora {
namespace {

constexpr const char* kShm = "ShmBoot";
constexpr size_t kCopyBufferSize = 16384;
// Enough for the longest 32-bit decimal number, "-2147483648", which has 11 characters.
constexpr size_t kMaxSysFsDigits = 11;
// Three 32-bit words, as PushData writes them: version, application offset and length of the files
// buffer.
constexpr size_t kBootConfigHeaderSize = 12;
constexpr size_t kFilesBufferAlignment = 4;

// Maps `size` bytes of the device at `path`; nullptr on failure (logged).
uint8_t* MapDevice(const std::string& path, uint32_t size, int* fd_out) {
    // On success the caller owns both the mapping and the descriptor in fd_out. On failure the
    // descriptor is closed here and fd_out is left untouched.
    static constexpr const char* kWho = "bootfsd_ShmBootInit";
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        BootLog(kLogError, "%s: Fail to open [%s]. %s", kWho, path.c_str(), strerror(errno));
        return nullptr;
    }
    // A window reaching past the end of a regular file would fault on first
    // touch; a device reports no size and is trusted.
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<uint64_t>(status.st_size) < size) {
        BootLog(kLogError, "%s: [%s] holds %lld bytes, less than its window of %u.", kWho,
                path.c_str(), static_cast<long long>(status.st_size), size);
        close(fd);
        return nullptr;
    }
    // mmap rejects a length of zero, so that case skips the call and gets its own text in the log,
    // as errno would say nothing about it.
    void* base =
        size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        BootLog(kLogError, "%s: Fail to map [%s] (%u bytes). %s", kWho, path.c_str(), size,
                size == 0 ? "empty window" : strerror(errno));
        close(fd);
        return nullptr;
    }
    *fd_out = fd;
    BootLog(kLogDebug, "%s: [%s] mapped at 0x%lx.", kWho, path.c_str(),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(base)));
    return static_cast<uint8_t*>(base);
}

}  // namespace

// Returns true when the status should be read again and false when the wait was cancelled. sysfs
// reports a changed attribute as POLLPRI and POLLERR, and only after the attribute has been read
// through the same descriptor.
bool ShmBootServer::PriorityPollWait(int fd, int cancel_fd) {
    pollfd fds[2] = {{fd, POLLPRI | POLLERR, 0}, {cancel_fd, POLLIN, 0}};
    while (true) {
        // There is no timeout, so without a status change cancel_fd is what ends the wait.
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            BootLog(kLogError, "%s: poll error. %s", "IpcPollRoutine", strerror(errno));
            return true;
        }
        // Cancelling wins if both descriptors are ready at once.
        return (fds[1].revents & POLLIN) == 0;
    }
}

// The wait function gets the status descriptor and the cancel descriptor, and its false result
// ends the poll thread. fs_server may be null and is not deleted here.
ShmBootServer::ShmBootServer(DaemonState& state, IFileSystemServer* fs_server, StatusWait wait)
    : state_(state), fs_server_(fs_server), wait_(std::move(wait)) {}

// Also cleans up after an initialisation that stopped halfway, which is why each resource is
// tested first. The thread must be joined, because destroying a joinable std::thread ends the
// process. Only the poll thread is waited for, so a thread running ShmBoot must have returned
// before.
ShmBootServer::~ShmBootServer() {
    Stop();
    if (poll_thread_.joinable()) {
        poll_thread_.join();
    }
    if (record_.private_base != nullptr) {
        munmap(record_.private_base, record_.private_size);
    }
    if (record_.ipc_base != nullptr) {
        munmap(record_.ipc_base, record_.ipc_size);
    }
    if (private_fd_ >= 0) {
        close(private_fd_);
    }
    if (ipc_fd_ >= 0) {
        close(ipc_fd_);
    }
}

void ShmBootServer::Stop() {
    // The flag is set before the two wake-ups, so that a loop woken by them finds it set and
    // leaves. cancel_ reaches the poll thread and the semaphore reaches bootfsd_ShmIpcWait.
    state_.stopping = true;
    cancel_.Raise();
    ipc_semaphore_.Post();
}

// Returns 0 on success and 1 on failure, when value is left as it was. A negative fd makes it open
// and close path itself; a given fd is read from its current position and stays open, which
// IpcPollRoutine needs for its wait.
int ShmBootServer::GetSysFsIntEntry(const std::string& path, int fd, int* value) {
    static constexpr const char* kWho = "GetSysFsIntEntry";
    bool own = fd < 0;
    if (own) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            BootLog(kLogError, "%s: Fail to open [%s]. %s", kWho, path.c_str(), strerror(errno));
            return 1;
        }
    }
    // One byte more than can be read, zero-filled, so the text is terminated for strtol.
    char text[kMaxSysFsDigits + 1] = {};
    size_t count = 0;
    int result = 0;
    // Reads up to a newline or 11 characters: "42\n" gives 42, while "42" followed by end of file
    // is an error.
    while (count < kMaxSysFsDigits) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            BootLog(kLogError, "%s: Fail to read. %s", kWho,
                    n < 0 ? strerror(errno) : "end of file");
            result = 1;
            break;
        }
        if (c == '\n') {
            break;
        }
        text[count++] = c;
    }
    if (own) {
        close(fd);
    }
    if (result == 0) {
        *value = static_cast<int>(strtol(text, nullptr, 10));
    }
    return result;
}

// Returns 0 on success and 1 on failure. What was mapped or opened before a failure stays in the
// members for the destructor to release.
int ShmBootServer::bootfsd_ShmBootInit(const StartupConfig& config) {
    static constexpr const char* kWho = "bootfsd_ShmBootInit";
    config_ = config;
    struct stat status;
    if (stat(config.shm_sysfs.c_str(), &status) != 0) {
        BootLog(kLogError, "%s: cannot find shm sysfs interface [%s]. %s", kWho,
                config.shm_sysfs.c_str(), strerror(errno));
        return 1;
    }
    if (stat(config.shm_priv.c_str(), &status) != 0) {
        BootLog(kLogError, "%s: cannot find shm private interface [%s]. %s", kWho,
                config.shm_priv.c_str(), strerror(errno));
        return 1;
    }
    if (stat(config.shm_ipc.c_str(), &status) != 0) {
        BootLog(kLogError, "%s: cannot find shm ipc interface [%s]. %s", kWho,
                config.shm_ipc.c_str(), strerror(errno));
        return 1;
    }
    // Must be set before the thread starts, since IpcPollRoutine opens this path straight away.
    status_path_ = config.shm_sysfs + "/status";
    std::string private_size_path = config.shm_sysfs + "/priv_size";
    std::string ipc_size_path = config.shm_sysfs + "/ipc_size";
    int private_size = 0;
    int ipc_size = 0;
    if (GetSysFsIntEntry(private_size_path, -1, &private_size) != 0 ||
        GetSysFsIntEntry(ipc_size_path, -1, &ipc_size) != 0) {
        return 1;
    }
    BootLog(kLogDebug, "%s: shm private size [%s] is %d (0x%x) bytes", kWho,
            private_size_path.c_str(), private_size, static_cast<unsigned>(private_size));
    BootLog(kLogDebug, "%s: shm ipc size [%s] is %d (0x%x) bytes", kWho, ipc_size_path.c_str(),
            ipc_size, static_cast<unsigned>(ipc_size));
    // Refuses zero and negative sizes before the casts below, where -1 would become a window of
    // almost 4 GiB.
    if (private_size <= 0 || ipc_size <= 0) {
        BootLog(kLogError, "%s: shm window sizes must be positive (%d, %d).", kWho, private_size,
                ipc_size);
        return 1;
    }
    record_.private_size = static_cast<uint32_t>(private_size);
    record_.ipc_size = static_cast<uint32_t>(ipc_size);
    record_.reserved = config.shm_reserved;
    record_.secured = config.shm_secured;
    record_.private_base = MapDevice(config.shm_priv, record_.private_size, &private_fd_);
    if (record_.private_base == nullptr) {
        return 1;
    }
    BootLog(kLogDebug, "%s: 0x%x bytes in secured area", kWho, record_.secured);
    BootLog(kLogDebug, "%s: 0x%x bytes reserved in private window.", kWho, record_.reserved);
    record_.ipc_base = MapDevice(config.shm_ipc, record_.ipc_size, &ipc_fd_);
    if (record_.ipc_base == nullptr) {
        return 1;
    }
    // Done before the thread starts, so that a cancel raised earlier does not end its first wait.
    cancel_.Clear();
    try {
        // The thread comes last, when the paths and windows are in place, so no later step can
        // fail while it runs.
        poll_thread_ = std::thread([this] { IpcPollRoutine(); });
    } catch (const std::system_error&) {
        BootLog(kLogError, "%s: Fail to start the IPC poll thread.", kWho);
        return 1;
    }
    return 0;
}

// Each round opens the status file, reads it, posts the code and then waits on the same
// descriptor. The first round posts the current status without waiting for a change. Reopening
// makes the next read start at the beginning of the file.
void ShmBootServer::IpcPollRoutine() {
    static constexpr const char* kWho = "IpcPollRoutine";
    while (!state_.stopping) {
        int fd = open(status_path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            BootLog(kLogError, "%s: fail to open [%s]. %s", kWho, status_path_.c_str(),
                    strerror(errno));
            return;
        }
        int value = 0;
        if (GetSysFsIntEntry(status_path_, fd, &value) != 0) {
            BootLog(kLogError, "%s: IPC 1st read error.", kWho);
            close(fd);
            // Do not spin on a status file that keeps failing.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Stored before the post, so that the waiter it wakes finds this code and not the previous
        // one.
        last_code_ = value;
        BootLog(kLogDebug, "%s: Got IPC (%d): 0x%x", kWho, value, static_cast<unsigned>(value));
        ipc_semaphore_.Post();
        bool go_on = wait_(fd, cancel_.fd());
        close(fd);
        if (!go_on) {
            return;
        }
    }
}

// Blocks until a code or Stop arrives. After Stop it returns -1, and ShmBoot takes a negative
// result as the signal to end.
int ShmBootServer::bootfsd_ShmIpcWait() {
    BootLog(kLogDebug, "%s: wait for next IPC msg", "bootfsd_ShmIpcWait");
    ipc_semaphore_.Wait();
    if (state_.stopping) {
        return -1;
    }
    return last_code_;
}

// Writes the code as decimal text with a newline, the form GetSysFsIntEntry reads. Failures are
// only logged, so the caller does not learn of them.
void ShmBootServer::bootfsd_ShmIpcPost(int code) {
    static constexpr const char* kWho = "bootfsd_ShmIpcPost";
    // The longest text, "-2147483648\n", needs 12 characters and a terminator.
    char text[16];
    int length = snprintf(text, sizeof(text), "%d\n", code);
    BootLog(kLogDebug, "%s: posting [0x%x] IPC. %s", kWho, static_cast<unsigned>(code), text);
    int fd = open(status_path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        BootLog(kLogError, "%s: fail to open [%s]. %s", kWho, status_path_.c_str(),
                strerror(errno));
        return;
    }
    // The text goes out in a single write, because sysfs treats each write as a complete value.
    ssize_t n = write(fd, text, static_cast<size_t>(length));
    if (n < 0) {
        BootLog(kLogError, "%s: fail to write in [%s]. %s", kWho, status_path_.c_str(),
                strerror(errno));
    } else if (n != length) {
        BootLog(kLogError, "%s: fail to write entire IPC. %d instead of %d", kWho,
                static_cast<int>(n), length);
    }
    close(fd);
}

// Gives the place in the private window where the whole application file, header included, has to
// start. The result is -1 if the file cannot be opened or its header cannot be read, and other
// negative values mean that a compressed file is larger than the window allows.
int64_t ShmBootServer::ShmGetAppOffset(const std::string& path) const {
    static constexpr const char* kWho = "ShmGetAppOffset";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    WrappedHeader header;
    int rc = ReadWrappedHeader(fd, &header);
    close(fd);
    if (rc != 0) {
        return -1;
    }
    int64_t offset;
    if (!header.compressed()) {
        // Starting earlier by the header length puts the payload exactly at its load offset:
        // 0x100000 with a header of 0x400 gives 0xFFC00.
        offset = static_cast<int64_t>(header.load_offset()) - header.header_length;
    } else {
        BootLog(kLogDebug, "%s: compressed archive. 0x%x", kWho, header.id_word);
        BootLog(kLogDebug, "%s: 0x%x, 0x%x, 0x%x, 0x%x", kWho, record_.private_size,
                header.payload_size, header.header_length, record_.reserved);
        // A compressed file is placed against the reserved area at the top. A window of 1000 bytes
        // with payload 301, header 40 and reserved 100 gives 559, rounded down to 556. Rounding
        // down keeps the end of the file below the reserved area.
        offset = static_cast<int64_t>(record_.private_size) - header.payload_size -
                 header.header_length - record_.reserved;
        if (offset >= 0) {
            offset &= ~int64_t{3};  // a negative offset is refused by the caller
        }
    }
    BootLog(kLogDebug, "%s: offset: 0x%llx", kWho, static_cast<long long>(offset));
    return offset;
}

// Copies a whole file and returns its size, or -1 on failure. destination must have capacity
// writable bytes. An empty file gives 0, and a failure midway leaves the chunks already copied in
// place.
int64_t ShmBootServer::CopyFileInMemory(const std::string& path, uint8_t* destination,
                                        size_t capacity) {
    static constexpr const char* kWho = "CopyFileInMemory";
    BootLog(kLogDebug, "%s: copying %s at 0x%lx", kWho, path.c_str(),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(destination)));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BootLog(kLogError, "%s: fail to open [%s]. %s", kWho, path.c_str(), strerror(errno));
        return -1;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        BootLog(kLogError, "%s: fail to get file [%s] size. %s", kWho, path.c_str(),
                strerror(errno));
        close(fd);
        return -1;
    }
    // Checked before the first byte is written, so a file that is too large leaves the window
    // unchanged.
    if (static_cast<uint64_t>(size) > capacity) {
        BootLog(kLogError, "%s: [%s] (%lld bytes) does not fit its %zu bytes of window.", kWho,
                path.c_str(), static_cast<long long>(size), capacity);
        close(fd);
        return -1;
    }
    std::vector<uint8_t> buffer(kCopyBufferSize);
    off_t done = 0;
    while (done < size) {
        // The last chunk holds the remainder: 40000 bytes are read as 16384, 16384 and 7232.
        size_t wanted = static_cast<size_t>(std::min<off_t>(size - done, kCopyBufferSize));
        ssize_t got = read(fd, buffer.data(), wanted);
        // A short read counts as failure, for instance when the file shrank after its size was
        // taken.
        if (got != static_cast<ssize_t>(wanted)) {
            BootLog(kLogError, "%s: fail to read %dbytes (read %d) in [%s]. %s", kWho,
                    static_cast<int>(wanted), static_cast<int>(got), path.c_str(),
                    got < 0 ? strerror(errno) : "short read");
            close(fd);
            return -1;
        }
        memcpy(destination + done, buffer.data(), wanted);
        done += static_cast<off_t>(wanted);
    }
    close(fd);
    return size;
}

// Puts back the value found at start. If that was "bootfs_disabled", the word ShmBoot itself
// writes during a boot, restoring it would keep power control blocked, so "enabled" is written
// instead.
void ShmBootServer::RestorePowerControl() {
    const std::string& start = config_.power_control_at_start;
    platform::PropertySet(ObrinUtil::kPowerControlProperty,
                          start == "bootfs_disabled" ? "enabled" : start);
}

// Lays out the private window from the bottom as secured area, BT2 image, 12-byte header and files
// buffer, then the application at its own offset, with the reserved area at the top. Returns false
// on the first failure, possibly with part of the window already written; ShmBoot then does not
// announce the firmware.
bool ShmBootServer::PushData() {
    static constexpr const char* kWho = "ShmPushData";
    // The usable part of the window lies between the secured area at the
    // bottom and the reserved area at the top; nothing is written outside it.
    uint64_t lower = record_.secured;
    // A reserved size above the window size would wrap in unsigned arithmetic, so the upper limit
    // becomes 0 in that case.
    uint64_t upper = record_.private_size >= record_.reserved
                         ? uint64_t{record_.private_size} - record_.reserved
                         : 0;
    if (lower > upper) {
        BootLog(kLogError, "%s: secured (0x%x) and reserved (0x%x) areas leave no room in 0x%x.",
                kWho, record_.secured, record_.reserved, record_.private_size);
        return false;
    }
    int64_t bt2 = CopyFileInMemory(config_.bt2_path, record_.private_base + lower,
                                   static_cast<size_t>(upper - lower));
    if (bt2 < 0) {
        return false;
    }
    uint32_t version = state_.compatibility_version;
    std::vector<uint8_t> files =
        PrepareFilesBuffer(config_.platform_config, version, kFilesBufferAlignment);
    // The block follows the image directly. With secured 0x1020 and an image of 0x5000 bytes it
    // starts at 0x6020, and with 0x200 bytes of files it ends at 0x622C. The sums use 64 bits, so
    // they cannot wrap past the check below.
    uint64_t config_at = lower + static_cast<uint64_t>(bt2);
    uint64_t config_end = config_at + kBootConfigHeaderSize + files.size();
    BootLog(kLogDebug, "%s: pushing boot config at 0x%llx", "ShmPushBootConfig",
            static_cast<unsigned long long>(config_at));
    if (config_end > upper) {
        BootLog(kLogError, "%s: boot config (0x%llx to 0x%llx) does not fit the window (0x%llx).",
                "ShmPushBootConfig", static_cast<unsigned long long>(config_at),
                static_cast<unsigned long long>(config_end),
                static_cast<unsigned long long>(upper));
        return false;
    }
    int64_t app_offset = ShmGetAppOffset(config_.app_path);
    uint8_t header[kBootConfigHeaderSize];
    WriteLe32(header, version);
    WriteLe32(header + 4, static_cast<uint32_t>(app_offset));
    WriteLe32(header + 8, static_cast<uint32_t>(files.size()));
    memcpy(record_.private_base + config_at, header, sizeof(header));
    BootLog(
        kLogDebug,
        "%s: boot config header:\n     version:    0x%x\n     app offset: 0x%x\n     buf len:    "
        "0x%x",
        "ShmPushBootConfig", version, static_cast<uint32_t>(app_offset),
        static_cast<uint32_t>(files.size()));
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!files.empty()) {
        memcpy(record_.private_base + config_at + sizeof(header), files.data(), files.size());
    }
    if (app_offset < 0) {
        BootLog(kLogError, "%s: invalid app offset: %lld", kWho,
                static_cast<long long>(app_offset));
        return false;
    }
    // The application must not overwrite the image and block in front of it.
    if (static_cast<uint64_t>(app_offset) < config_end ||
        static_cast<uint64_t>(app_offset) > upper) {
        BootLog(kLogError, "%s: app offset 0x%llx outside the free window (0x%llx to 0x%llx).",
                kWho, static_cast<unsigned long long>(app_offset),
                static_cast<unsigned long long>(config_end),
                static_cast<unsigned long long>(upper));
        return false;
    }
    // The offset was found to be no greater than upper, so the remaining capacity cannot wrap. An
    // empty application file counts as a failure, unlike an empty BT2 image.
    int64_t app = CopyFileInMemory(config_.app_path, record_.private_base + app_offset,
                                   static_cast<size_t>(upper - static_cast<uint64_t>(app_offset)));
    return app > 0;
}

// Runs on the caller's thread until Stop, a failed push or an error code from the modem. A
// successful boot does not end it, so a later request starts the next boot in the same loop.
void ShmBootServer::ShmBoot() {
    while (!state_.stopping) {
        int code = bootfsd_ShmIpcWait();
        if (code < 0) {
            return;
        }
        switch (code) {
            case kIpcColdBoot:
                BootLog(kLogInfo, "%s: Cold boot indication...", kShm);
                break;
            // Followed by the same steps as a plain boot request.
            case kIpcCoredump:
                BootLog(kLogInfo, "%s: Get coredump.", kShm);
                [[fallthrough]];
            case kIpcStartBoot:
                BootLog(kLogInfo, "%s: Start boot.", kShm);
                state_.server_mode = kModeBootInProgress;
                BootLog(kLogDebug, "%s: disable modem power control.", kShm);
                // Only "enabled" is replaced, so a user's "disabled" stays. While the new value
                // stands, ObrinModemPowerControl refuses commands that are not forced.
                if (config_.power_control_at_start == "enabled") {
                    platform::PropertySet(ObrinUtil::kPowerControlProperty, "bootfs_disabled");
                }
                if (fs_server_ != nullptr && fs_server_->IsConnected()) {
                    BootLog(kLogDebug, "%s: disconnect FS server.", kShm);
                    fs_server_->DisconnectFsServer();
                }
                // The images must be complete in the window before the firmware-ready code is
                // posted below. If they are not, the fatal semaphore is posted and the loop ends.
                if (!PushData()) {
                    BootLog(kLogError, "%s: fail to push BB data in shm.", kShm);
                    state_.fatal.Post();
                    return;
                }
                BootLog(kLogInfo, "%s: Firmware ready", kShm);
                bootfsd_ShmIpcPost(kIpcFirmwareReady);
                BootLog(kLogInfo, "%s: End boot.", kShm);
                break;
            case kIpcFirmwareReady:
                BootLog(kLogDebug, "%s: Boot on going...", kShm);
                break;
            case kIpcBootSuccessful:
                BootLog(kLogInfo, "%s: boot successfull.", kShm);
                // Mode and power control are set before the post, so a thread waiting on
                // secondary_go continues with both in place.
                state_.server_mode = kModeFileSystem;
                RestorePowerControl();
                state_.secondary_go.Post();
                break;
            case kIpcBt2HeaderInvalid:
            case kIpcBt2AuthFailed:
            case kIpcHwIdInvalid:
            case kIpcAppHeaderInvalid:
            case kIpcAppAuthFailed:
            case kIpcAppInflateFailed: {
                // Indexed by the distance from kIpcBt2HeaderInvalid, so the six codes must be
                // consecutive and in the order of these texts. kIpcHwIdInvalid, for example, is
                // third and selects index 2.
                static constexpr const char* kErrors[] = {
                    "%s: Invalid BT2 header.",
                    "%s: Fail to authenticate BT2.",
                    "%s: Invalid HWID.",
                    "%s: Invalid APP header.",
                    "%s: Fail to authenticate APP.",
                    "%s: Fail to inflate APP.",
                };
                BootLog(kLogError, kErrors[code - kIpcBt2HeaderInvalid], kShm);
                state_.fatal.Post();
                return;
            }
            // An unknown code is logged and the loop waits for the next one.
            default:
                BootLog(kLogInfo, "%s: Unknown IPC: 0x%x", kShm, static_cast<unsigned>(code));
                break;
        }
    }
}

}  // namespace velmora

/*
 * Wraps POSIX file and directory calls for the file-system server and supplies a semaphore and a
 * one-shot timer. The forwarding functions repeat open, read and write calls that a signal
 * interrupts, and two constant tables hand them out as plain function pointers. Copying builds a
 * temporary file and renames it over the destination. Semaphore and timer each guard their state
 * with their own mutex and condition variable; the timer's thread sleeps until its deadline, or
 * until Start, Stop or Delete wakes it.
 */
#include "bootfsd/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "bootfsd/BootfsdLog.h"

namespace velmora {
namespace {

constexpr size_t kCopyPieceSize = 8192;
constexpr mode_t kCreatedFileMode = 0660;

// Adds close-on-exec, so a program started by the daemon does not inherit the descriptor. The mode
// matters only when the flags include O_CREAT.
int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenForward(const char* path, int flags, mode_t mode) {
    return OpenRetrying(path, flags, mode);
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
int CloseForward(int fd) {
    return ::close(fd);
}

ssize_t ReadForward(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t WriteForward(int fd, const void* data, size_t count) {
    ssize_t n;
    do {
        n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

off_t SeekForward(int fd, off_t offset, int origin) {
    return ::lseek(fd, offset, origin);
}
int RemoveForward(const char* path) {
    return ::unlink(path);
}
int RenameForward(const char* old_path, const char* new_path) {
    return ::rename(old_path, new_path);
}
int StatForward(const char* path, struct stat* status) {
    return ::stat(path, status);
}
DIR* OpenDirForward(const char* path) {
    return ::opendir(path);
}
int CloseDirForward(DIR* handle) {
    return ::closedir(handle);
}
struct dirent* ReadDirForward(DIR* handle) {
    return ::readdir(handle);
}

// Reads exactly `count` bytes unless the file ends or fails first.
ssize_t ReadWhole(int fd, char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ReadForward(fd, buffer + done, count - done);
        // End of file gives the short count and an error gives -1; the caller compares with the
        // wanted count, so both end the copy.
        if (n <= 0) {
            return n < 0 ? -1 : static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t WriteWhole(int fd, const char* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = WriteForward(fd, data + done, count - done);
        // A write that makes no progress is a failure too; otherwise the loop could spin forever.
        if (n <= 0) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

const FileOperations& BootfsdFileOperations() {
    // Filled by position, so the order must match the members of FileOperations. Built on first
    // use and shared from then on.
    static const FileOperations operations{
        OpenForward,      CloseForward,  ReadForward,  WriteForward,  SeekForward, bootfsd_Truncate,
        bootfsd_FileSize, RemoveForward, bootfsd_Copy, RenameForward, StatForward,
    };
    return operations;
}

const DirOperations& BootfsdDirOperations() {
    static const DirOperations operations{OpenDirForward, CloseDirForward, ReadDirForward};
    return operations;
}

int bootfsd_Copy(const char* source, const char* destination) {
    BootLog(kLogDebug, "%s: %s to %s\n", "bootfsd_Copy", source, destination);
    int src = OpenRetrying(source, O_RDONLY, 0);
    if (src < 0) {
        BootLog(kLogError, "%s: cannot open src file: %s\n", "bootfsd_Copy", source);
        return -1;
    }
    // The size is fixed here: bytes appended to the source later are not copied, and a source that
    // shrinks makes the copy fail.
    off_t size = ::lseek(src, 0, SEEK_END);
    if (size < 0 || ::lseek(src, 0, SEEK_SET) != 0) {
        BootLog(kLogError, "%s: cannot get size of %s. %s\n", "bootfsd_Copy", source,
                strerror(errno));
        ::close(src);
        return -1;
    }
    // The copy goes to a temporary file beside the destination and replaces
    // it in one rename, so the destination is never left half-written.
    std::string temporary = std::string(destination) + ".bootfsd-copy-XXXXXX";
    int dst = mkostemp(temporary.data(), O_CLOEXEC);
    if (dst < 0) {
        BootLog(kLogError, "%s: cannot open dst: %s\n", "bootfsd_Copy", destination);
        ::close(src);
        return -1;
    }
    // mkostemp creates the file with owner-only access, so the mode is set explicitly: that of the
    // regular file being replaced, else the default. fchmod is not subject to the umask.
    mode_t mode = kCreatedFileMode;
    struct stat existing;
    if (::stat(destination, &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    }
    fchmod(dst, mode);

    std::vector<char> buffer(kCopyPieceSize);
    off_t copied = 0;
    bool ok = true;
    while (copied < size) {
        // A source of 20000 bytes goes in pieces of 8192, 8192 and 3616.
        size_t piece = static_cast<size_t>(std::min<off_t>(size - copied, kCopyPieceSize));
        if (ReadWhole(src, buffer.data(), piece) != static_cast<ssize_t>(piece) ||
            WriteWhole(dst, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
            ok = false;
            break;
        }
        copied += static_cast<off_t>(piece);
    }
    ::close(src);
    // Closing can report a write error that was held back, so it has to succeed before the rename.
    if (::close(dst) != 0) {
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), destination) != 0) {
        BootLog(kLogError, "%s: cannot open dst: %s\n", "bootfsd_Copy", destination);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

int bootfsd_Truncate(const char* path, off_t length) {
    int fd = OpenRetrying(path, O_RDWR, 0);
    if (fd < 0) {
        BootLog(kLogError, "%s: fail to open %s. %s", "bootfsd_Truncate", path, strerror(errno));
        return -1;
    }
    int result = ::ftruncate(fd, length);
    ::close(fd);
    return result == 0 ? 0 : -1;
}

// Seeking moves the descriptor's position, so it is saved first and put back. Pipes and other
// unseekable descriptors give -1.
off_t bootfsd_FileSize(int fd) {
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        return -1;
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (::lseek(fd, position, SEEK_SET) != position) {
        return -1;
    }
    return size;
}

int bootfsd_FileExists(const char* path) {
    int fd = OpenRetrying(path, O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);
    return fd;
}

off_t bootfsd_FileSizeByPath(const char* path) {
    int fd = OpenRetrying(path, O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size;
}

std::string bootfsd_ErrorText() {
    return strerror(errno);
}

void bootfsd_Sleep(unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void bootfsd_USleep(unsigned microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void BootfsdSemaphore::Post() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

void BootfsdSemaphore::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool BootfsdSemaphore::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; })) {
        return false;
    }
    --count_;
    return true;
}

bool BootfsdSemaphore::TryWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) {
        return false;
    }
    --count_;
    return true;
}

OneShotTimer::~OneShotTimer() {
    Delete();
}

bool OneShotTimer::Create(std::function<void()> callback) {
    // Ends an earlier thread first: assigning to a joinable std::thread would terminate the
    // program. Delete locks the mutex itself, so it has to run before the lock below.
    Delete();
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
    armed_ = false;
    quit_ = false;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        return false;
    }
    created_ = true;
    return true;
}

// Starting an armed timer again replaces its deadline; the wake-up makes Loop wait for the new
// one.
bool OneShotTimer::Start(std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!created_) {
            return false;
        }
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + delay;
    }
    cv_.notify_all();
    return true;
}

bool OneShotTimer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!created_) {
            return false;
        }
        armed_ = false;
    }
    cv_.notify_all();
    return true;
}

// The join happens without the lock, because Loop needs it to see quit_. Must not be called from
// the callback, as a thread cannot join itself.
void OneShotTimer::Delete() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!created_) {
            return;
        }
        quit_ = true;
        armed_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    created_ = false;
}

void OneShotTimer::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!armed_) {
            cv_.wait(lock);
            continue;
        }
        // Start or Stop may have run while the lock was being taken back after the time-out, so
        // armed state and deadline are checked again.
        if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !quit_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            // Disarmed before the call and run on a copy without the lock, so the callback may
            // call Start or Stop itself.
            armed_ = false;
            std::function<void()> callback = callback_;
            lock.unlock();
            if (callback) {
                callback();
            }
            lock.lock();
        }
    }
}

}  // namespace velmora

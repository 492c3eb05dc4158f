/*
 * Creates and opens FIFOs and wraps the descriptor calls around them, logging each system call
 * that fails for good. CreateAndOpenNamedPipe first makes the FIFO, then opens it, retrying both
 * steps with short pauses, and uses the flag helpers on the descriptor before handing it to the
 * caller, who then owns it.
 */
#include "ipc/IpcFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ipc/IpcHost.h"

namespace velmora {
namespace {

constexpr mode_t kFifoMode = 0660;
constexpr int kMakeAttempts = 3;
constexpr useconds_t kMakeRetryUs = 10;
constexpr int kOpenAttempts = 10;
constexpr useconds_t kOpenRetryUs = 50 * 1000;

}  // namespace

int CreateAndOpenNamedPipe(const char* path, int flags) {
    bool made = false;
    int make_errno = 0;
    int chmod_errno = 0;
    for (int attempt = 0; attempt < kMakeAttempts && !made; ++attempt) {
        if (attempt > 0) {
            usleep(kMakeRetryUs);
        }
        make_errno = 0;
        chmod_errno = 0;
        // An existing path counts as made, so a FIFO left by an earlier run or by the peer is used
        // again.
        if (mknod(path, S_IFIFO | kFifoMode, 0) != 0 && errno != EEXIST) {
            make_errno = errno;
        }
        // The umask can strip bits from the mode given to mknod, so the mode is set again here.
        if (chmod(path, kFifoMode) != 0) {
            chmod_errno = errno;
        }
        made = make_errno == 0 && chmod_errno == 0;
    }
    if (made) {
        // EEXIST is also what mknod reports for a regular file or a directory, so the type has to
        // be checked. Setting make_errno only gives the log line below a cause.
        struct stat info {};
        if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
            make_errno = EEXIST;
            made = false;
        }
    }
    if (!made) {
        IpcLogError("mkfifo(%s, %d) returned error, errno = %d(%s), %d\n", path,
                    static_cast<int>(kFifoMode), make_errno, strerror(make_errno), chmod_errno);
        IpcAssertFail(__FILE__, __LINE__, "mkfifo(%s) failed", path);
    }
    const bool for_reading = (flags & O_ACCMODE) == O_RDONLY;
    int open_errno = 0;
    // Ten attempts have nine pauses of 50 ms between them, so an open that fails at once each time
    // is given up after about 450 ms.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) {
            usleep(kOpenRetryUs);
        }
        // Without access-time updates, a read of a FIFO on a disk file system
        // does not write its inode; only the FIFO's owner may ask for that.
        int fd = for_reading ? open(path, flags | O_CLOEXEC | O_NOATIME) : -1;
        // For a write end this is the first open. A read end comes here only after EPERM; its
        // other errors go to the next attempt.
        if (fd < 0 && (!for_reading || errno == EPERM)) {
            fd = open(path, flags | O_CLOEXEC);
        }
        if (fd < 0) {
            open_errno = errno;
            continue;
        }
        if (SetCloexecFlag(fd) != 0 || (for_reading && SetNonBlock(fd, true) != 0)) {
            CloseFd(fd);
            return -1;
        }
        return fd;
    }
    IpcLogError("Can't open named pipe %s for %s, errno = %d (%s)\n", path,
                for_reading ? "read" : "write", open_errno, strerror(open_errno));
    IpcAssertFail(__FILE__, __LINE__, "Can't open named pipe %s", path);
}

int SetNonBlock(int fd, bool on) {
    if (fd == -1) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        IpcLogError("Can not get the file descriptor's flags, errno=%d.\n", errno);
        return -1;
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) < 0) {
        IpcLogError("Can not set O_NONBLOCK option, errno=%d.\n", errno);
        return -1;
    }
    return 0;
}

int SetCloexecFlag(int fd) {
    if (fd == -1) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        IpcLogError("Can not get the file descriptor's flags, errno=%d.\n", errno);
        return -1;
    }
    if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        IpcLogError("Can not set FD_CLOEXEC option, errno=%d.\n", errno);
        return -1;
    }
    return 0;
}

int CloseFd(int fd) {
    if (fd == -1) {
        return 0;
    }
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit one that another thread has just opened.
    const int result = close(fd);
    if (result != 0) {
        IpcLogError("close(fd%d) returned error %d, errno = %d\n", fd, result, errno);
        return -1;
    }
    return 0;
}

}  // namespace velmora

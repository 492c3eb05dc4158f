/*
 * Gives the daemon its log output and its helpers for named pipes, descriptor flags, directories
 * and assertions. GpsHalOpenFifo ties the pipe helpers together: it makes the fifo when needed,
 * opens it, settles its flags, and closes it again if that last step fails. The helpers that
 * return a status log through SatlogdLog and give -1 on failure. The fifo functions use their path
 * as given, so the caller resolves it first, while GpsHalMakeDirectory resolves its own.
 */
#include "satlogd/SatlogdPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/PlatformLog.h"
#include "platform/PlatformPath.h"

namespace satlogd {
namespace {

// Applies to the path before it is resolved: 254 characters pass, 255 are refused.
constexpr size_t kPathLimit = 255;
constexpr size_t kAssertMessageSize = 256;

}  // namespace

void SatlogdLogV(int level, const char* format, va_list args) {
    const platform::LogPriority priority =
        level <= 1 ? platform::LogPriority::kError : platform::LogPriority::kDebug;
    platform::LogPrintV(priority, kLogTag, format, args);
}

void SatlogdLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SatlogdLogV(level, format, args);
    va_end(args);
}

int GpsHalCreateFifo(const char* path, unsigned mode) {
    struct stat st {};
    if (stat(path, &st) == 0) {
        // An existing fifo is kept as it is; `mode` matters only for a new one, where the umask
        // still cuts it down.
        if (S_ISFIFO(st.st_mode)) {
            return 0;
        }
        SatlogdLog(0, "%s: Couldn't create fifo. Existing file \"%s\" is not fifo.\n",
                   "GpsHalCreateFifo", path);
        return -1;
    }
    const int result = mknod(path, S_IFIFO | static_cast<mode_t>(mode), 0);
    // EEXIST means the name appeared after the stat above, as when the other end of the pipe
    // creates it at the same moment, so it counts as success.
    if (result != 0 && errno != EEXIST) {
        SatlogdLog(0, "%s: mkfifo(%s, %d) returned %d\n", "GpsHalCreateFifo", path,
                   static_cast<int>(mode), result);
        return -1;
    }
    return 0;
}

int GpsHalOpenFifo(const char* path, bool for_writing, bool non_blocking_open,
                   bool non_blocking_after, unsigned mode) {
    if (GpsHalCreateFifo(path, mode) != 0) {
        return -1;
    }
    int flags = (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    // Without this flag the open waits until the other end is opened too. With it, a read end
    // opens at once, but a write end with no reader fails with ENXIO.
    if (non_blocking_open) {
        flags |= O_NONBLOCK;
    }
    int fd;
    // A signal handler can interrupt an open that is waiting for the other end, so it is simply
    // tried again.
    do {
        fd = open(path, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SatlogdLog(0, "%s: Can't open named pipe %s for %s, errno = %d\n", "GpsHalOpenFifo", path,
                   for_writing ? "write" : "read", errno);
        return -1;
    }
    // The two non-blocking choices are separate so that a caller can open without waiting and
    // still get blocking reads afterwards: true then false clears O_NONBLOCK here.
    if (GpsHalSetCloexec(fd) != 0 || (non_blocking_open != non_blocking_after &&
                                      GpsHalSetNonBlock(fd, non_blocking_after) != 0)) {
        GpsHalCloseFd(fd);
        return -1;
    }
    return fd;
}

int GpsHalSetNonBlock(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        SatlogdLog(0, "%s: Cannot get the file descriptor's flags, errno=%d.\n",
                   "GpsHalSetNonBlock", errno);
        return -1;
    }
    // F_SETFL replaces the whole set of status flags, so the new value is built from the current
    // one.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) != 0) {
        SatlogdLog(0, "%s: Cannot set O_NONBLOCK option, errno=%d.\n", "GpsHalSetNonBlock", errno);
        return -1;
    }
    return 0;
}

int GpsHalSetCloexec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        SatlogdLog(0, "Cannot get the file descriptor's flags, errno=%d.\n", errno);
        return -1;
    }
    if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
        SatlogdLog(0, "Cannot set FD_CLOEXEC option, errno=%d.\n", errno);
        return -1;
    }
    return 0;
}

void GpsHalCloseFd(int fd) {
    if (fd == -1) {
        return;
    }
    // A failed close is logged but not retried: Linux has usually released the number by then, and
    // another thread may already have it.
    if (close(fd) != 0) {
        SatlogdLog(0, "%s: close(fd%d) returned error %d, errno = %d\n", "GpsHalCloseFd", fd, -1,
                   errno);
    }
}

int GpsHalMakeDirectory(const char* path, bool log_errors) {
    if (strlen(path) >= kPathLimit) {
        if (log_errors) {
            SatlogdLog(0, "%s: mkdir(%s) failed: name is too long\n", "GpsHalMakeDirectory", path);
        }
        // Set after the logging, which could change errno itself.
        errno = ENAMETOOLONG;
        return -1;
    }
    const std::string resolved = platform::ResolvePath(path);
    std::string partial;
    // Runs one step past the end so that the last component is handled without a trailing slash:
    // "/data/gps" is tried as "/data", then as "/data/gps".
    for (size_t i = 0; i <= resolved.size(); ++i) {
        if (i < resolved.size() && resolved[i] != '/') {
            partial.push_back(resolved[i]);
            continue;
        }
        // A directory that is there is only looked at: a mkdir waits for
        // the lock of the directory above it, which a rename into it holds
        // while the disk is busy, and the log's directories are made
        // before every new file.
        struct stat st {};
        const bool there = !partial.empty() && stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // EEXIST is accepted because another process or thread may make the directory between the
        // stat and the mkdir.
        if (!there && !partial.empty() && partial != "/" && mkdir(partial.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            if (log_errors) {
                SatlogdLog(0, "%s: mkdir(%s) failed: errno = %d\n", "GpsHalMakeDirectory",
                           partial.c_str(), errno);
            }
            return -1;
        }
        if (i < resolved.size()) {
            partial.push_back('/');
        }
    }
    return 0;
}

void SatlogdAssertFail(const char* file, int line, const char* condition) {
    char message[kAssertMessageSize];
    // A long condition is cut to fit the buffer.
    snprintf(message, sizeof(message), "ASSERT(%s)", condition);
    SatlogdLog(0, "ASSERT in %s:%d: %s", file, line, message);
    abort();
}

}  // namespace satlogd

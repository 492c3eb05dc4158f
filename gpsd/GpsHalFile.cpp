#include "gpsd/GpsHalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "gpsd/GpsHalLog.h"

namespace velmora {
namespace {

std::atomic<bool> g_reader_hint_printed{false};

}  // namespace

int GpsHalSetCloexec(int fd) {
    if (fd == -1) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "Cannot get the file descriptor's flags, errno=%d.\n",
                       errno);
        return -1;
    }
    if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "Cannot set FD_CLOEXEC option, errno=%d.\n", errno);
        return -1;
    }
    return 0;
}

int GpsHalLockFile(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kGpsHalLockFileMode);
    if (fd < 0) {
        return -1;
    }
    GpsHalSetCloexec(fd);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    // The descriptor stays open: the lock lasts as long as the process.
    return 0;
}

int OpenFifo(const char* path, int flags, mode_t mode) {
    struct stat status {};
    if (lstat(path, &status) != 0) {
        if (mknod(path, S_IFIFO | mode, 0) != 0) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug,
                           "OpenFifo: Cannot create new fifo [%s]. Error [%s]\n", path,
                           strerror(errno));
            GpsHalPlatfLog(kGpsHalLogLevelDebug,
                           "Try to adjust path value of [acNmeaOutName] and/or [ctrlPipe] in "
                           "gpsconfig.xml <hal>\n");
            return -1;
        }
        // The umask may only take rights away; keep exactly the intended ones.
        chmod(path, mode);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "OpenFifo: Created new fifo [%s].\n", path);
    } else if (!S_ISFIFO(status.st_mode)) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "OpenFifo: Existing file \"%s\" is not fifo.\n", path);
        return -1;
    }
    const int fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (!g_reader_hint_printed.exchange(true)) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug,
                           "OpenFifo: \"%s\" need a reader before open will succeed\n", path);
        }
        return -1;
    }
    GpsHalSetCloexec(fd);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "OpenFifo: Opened \"%s\"\n", path);
    return fd;
}

void GpsHalResetFifoHintForTest() {
    g_reader_hint_printed.store(false);
}

}  // namespace velmora

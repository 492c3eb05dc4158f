#include "satlogd/SatlogdMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalSignal.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "platform/PlatformPath.h"
#include "satlogd/FastThread.h"
#include "satlogd/SatlogdPlatform.h"
#include "satlogd/SlowThread.h"
#include "platform/CoverageFlush.h"

namespace satlogd {
namespace {

constexpr const char* kAlreadyRunning =
    "Process is already running, the second instance will not be started!";
constexpr const char* kUsage = "Usage: satlogd <pipe>";

SlowThread* g_slow_thread = nullptr;

// The signal registry's lines go to this program's own log. From the signal
// handler the line is written with write(2) alone.
class SignalLogBackend : public velmora::IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override {
        if (!in_signal_handler) {
            SatlogdLogV(level, format, args);
            return;
        }
        char line[256];
        const int prefix = snprintf(line, sizeof(line), "%c/%s: ", level <= 1 ? 'E' : 'D', kLogTag);
        const int text =
            vsnprintf(line + prefix, sizeof(line) - static_cast<size_t>(prefix), format, args);
        if (text < 0) {
            return;
        }
        const size_t length = std::min(sizeof(line) - 1, static_cast<size_t>(prefix + text));
        if (write(STDERR_FILENO, line, length) < 0) {
            // Nowhere else to report it.
        }
    }
};

void OnTermination(int /*sig*/) {
    if (g_slow_thread != nullptr) {
        g_slow_thread->RequestExit();
        return;
    }
    platform::FlushCoverageCounters();
    _exit(0);
}

// 0 when the lock is ours, 1 when another process holds it, -1 when the
// lock file cannot be opened.
int TakeLock() {
    const std::string path = platform::ResolvePath(kLockFilePath);
    // The lock file is private to the log daemon's user.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SatlogdLog(0, "Cannot open lock file [%s], errno=%d\n", path.c_str(), errno);
        return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return 1;
    }
    // The descriptor stays open: the lock lasts as long as the process.
    return 0;
}

}  // namespace

int SatlogdMain(int argc, char** argv) {
    const int lock = TakeLock();
    if (lock != 0) {
        if (lock > 0) {
            fprintf(stderr, "%s\n", kAlreadyRunning);
            SatlogdLog(0, "%s", kAlreadyRunning);
        }
        return 1;
    }
    if (argc != 2) {
        fprintf(stderr, "%s\n", kUsage);
        SatlogdLog(0, "%s", kUsage);
        return 1;
    }
    if (setsid() < 0) {
        SatlogdLog(0, "setsid() returned -1, errno = %d", errno);
    }

    static SignalLogBackend signal_log;
    velmora::HalPlatf::Instance().cLogEnabled = true;
    velmora::HalPlatfConfig::Instance().HalLogLevel = velmora::kGpsHalLogLevelVerbose;
    velmora::GpsHalSetLogBackend(&signal_log);

    // Both live until the process ends through the writing thread.
    static SlowThread slow;
    g_slow_thread = &slow;
    velmora::GpsHalSetTerminationHook(&OnTermination);
    velmora::GpsHalInstallSignalHandlers();
    slow.Start();

    static FastThread fast(slow, platform::ResolvePath(argv[1]));
    fast.Run();
}

}  // namespace satlogd

/*
 * Runs the daemon from start to exit: it prepares the process, reads the configuration, waits for
 * the log directory, starts the captures and then either serves the control socket or just waits
 * for the children. One LogCapture, owned by LogRelayMain, is shared by these steps, since it
 * holds the recorded children that the shutdown must stop and wait for. SIGTERM is only noted by
 * TerminationSignal; StopAndWait does the actual shutdown from normal code.
 */
#include "logrelay/LogRelayDaemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "logrelay/ControlServer.h"
#include "logrelay/LogCapture.h"
#include "logrelay/RelayLog.h"
#include "logrelay/TerminationSignal.h"
#include "platform/PlatformPath.h"
#include "platform/service_socket/ServiceSocket.h"

namespace logrelay {
namespace {

void LowerOomAdjustment() {
    const std::string path =
        platform::ResolvePath("/proc/" + std::to_string(getpid()) + "/oom_adj");
    RELAY_LOGD("logrelay set adj:%s\n", path.c_str());
    // Never created: outside the phone the file is simply not there.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("unable to set adj:%s\n", path.c_str());
        fflush(stdout);
        return;
    }
    [[maybe_unused]] ssize_t ignored = write(fd, "-17", 3);
    close(fd);
}

// The mkdir is repeated on each attempt, so it can still succeed once a missing parent appears;
// its result is ignored and opendir decides. After 80 failures of 2 seconds each, 160 in all, the
// daemon goes on without the directory.
void WaitForLogDirectory(const LogCapture& capture) {
    const std::string dir = capture.ResolvedLogDirectory();
    if (dir.empty()) {
        return;
    }
    int failed = 0;
    for (int attempt = 0; attempt < kDirectoryWaitAttempts; ++attempt) {
        mkdir(dir.c_str(), 0755);
        if (DIR* handle = opendir(dir.c_str())) {
            closedir(handle);
            break;
        }
        ++failed;
        sleep(kDirectoryWaitSeconds);
    }
    RELAY_LOGI("waited about %d second for '%s' ready",
               failed * static_cast<int>(kDirectoryWaitSeconds), dir.c_str());
}

void StopAndWait(LogCapture& capture) {
    RELAY_LOGI("catch signal %d\n", TerminationSignal::Caught());
    // The stop must come before the wait, which would otherwise block on tools that run until they
    // are told to end.
    capture.stop_redirect_log();
    capture.WaitAllChildren();
}

int RunPlainMode(LogCapture& capture) {
    if (capture.LoggingCount() > 0) {
        TerminationSignal::Install();
        RELAY_LOGI("enter daemon mode to wait all children finish.\n");
        // False means that SIGTERM cut the wait short with children still recorded, so they are
        // stopped and waited for here.
        if (!capture.WaitAllChildren(true)) {
            StopAndWait(capture);
            return 0;
        }
    }
    RELAY_LOGI("end logrelay gracefully.\n");
    return 0;
}

int RunSocketMode(LogCapture& capture) {
    const int fd = platform::GetServiceSocket(kSocketName);
    if (fd < 0) {
        RELAY_LOGE("can not open logrelay socket: %s\n", strerror(errno));
        return 1;
    }
    if (listen(fd, kListenBacklog) < 0) {
        RELAY_LOGE("listen failed:  %s\n", strerror(errno));
        return 1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    TerminationSignal::Install();
    RELAY_LOGI("waiting for control command\n");
    ControlServer server(capture);
    server.Run(fd);
    StopAndWait(capture);
    close(fd);
    return 0;
}

}  // namespace

int LogRelayMain(int argc, char** argv) {
    RELAY_LOGI("start logrelay daemon (%s)\n", kVersion);
    LowerOomAdjustment();
    LogCapture capture(argc > 0 && argv[0] != nullptr ? argv[0] : "logrelay");
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    // Files the tools create stay with the owner and the group.
    umask(027);

    const bool socket_mode = argc == 2 && strcmp(argv[1], "-s") == 0;
    if (socket_mode) {
        RELAY_LOGI("run in socket daemon mode.\n");
        // The captures start before the socket is served: the tools must not
        // inherit the control socket and take over its clients.
        const int fd = platform::GetServiceSocket(kSocketName);
        // A missing socket is passed over here; RunSocketMode asks for it again and turns the
        // failure into exit code 1.
        if (fd >= 0) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (getpid() <= kEarlyBootPidMax) {
        sleep(kEarlyBootDelaySeconds);
    }
    capture.ReadConfiguration();
    WaitForLogDirectory(capture);
    // A failed start is not fatal: socket mode goes on to its socket, and plain mode ends with 0
    // when no child is recorded.
    if (capture.StartRedirect() < 0) {
        RELAY_LOGE("can not start redirect log\n");
    }
    return socket_mode ? RunSocketMode(capture) : RunPlainMode(capture);
}

}  // namespace logrelay

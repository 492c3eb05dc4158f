#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "harlind/DaemonClock.h"
#include "harlind/EcompassDaemon.h"
#include "harlind/EcsLog.h"

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// Only records the signal: syncing the file and logging happen on the main
// thread, where they are safe.
void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }

void InstallStopHandlers() {
    // SIGKILL and SIGSTOP cannot be caught; asking anyway is harmless.
    const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT,
                           SIGKILL, SIGPIPE, SIGSTOP, SIGTSTP, SIGURG};
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a sleep ends at once
    for (int signal_number : signals) {
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

int main() {
    harlind::EcsLog log;
    pid_t pid = ::fork();
    if (pid < 0) {
        log.Print("can't fork self\n");
        return EXIT_FAILURE;
    }
    if (pid > 0) {
        return EXIT_SUCCESS;
    }
    ::setsid();
    ::umask(0);
    log.Print("harlind started. version: %.2f\n", harlind::kVersion);
    InstallStopHandlers();

    harlind::SystemClock clock;
    harlind::EcompassDaemon daemon(clock, log, stdout);
    if (daemon.Start() != 0) {
        return -1;
    }
    daemon.Run(&g_stop_signal);
    daemon.SyncCalibration();
    log.Print("harlind abort\n");
    log.Print("signal: %d\n", static_cast<int>(g_stop_signal));
    log.Print("harlind stopped\n");
    return 0;
}

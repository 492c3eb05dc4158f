/*
 * Turns SIGTERM into a flag and a byte in a pipe, so that loops can test the one or poll the
 * other.
 */
#include "logrelay/TerminationSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace logrelay {
namespace {

volatile sig_atomic_t g_caught = 0;
int g_wake_read = -1;
int g_wake_write = -1;

void OnTerminate(int signal_number) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    g_caught = signal_number;
    if (g_wake_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(g_wake_write, &byte, 1);
    }
    errno = saved;
}

}  // namespace

bool TerminationSignal::Install() {
    if (g_wake_read < 0) {
        int fds[2];
        // Non-blocking, so a full pipe cannot hang the handler; close-on-exec keeps it from the
        // tools.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        g_wake_read = fds[0];
        g_wake_write = fds[1];
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGTERM, &action, nullptr) == 0;
}

bool TerminationSignal::Requested() {
    return g_caught != 0;
}

int TerminationSignal::Caught() {
    return g_caught;
}

int TerminationSignal::WakeFd() {
    return g_wake_read;
}

}  // namespace logrelay

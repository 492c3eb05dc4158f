#include "gpsd/GpsHalSignal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "platform/CoverageFlush.h"

namespace velmora {
namespace {

struct Registration {
    int sig;
    struct sigaction previous;
};

Registration g_registry[MAX_SIGNAL_HANDLERS];
std::atomic<int> g_registry_count{0};
volatile sig_atomic_t g_in_handler = 0;
std::atomic<GpsHalTerminationHook> g_termination_hook{nullptr};

void Dispatch(int sig, siginfo_t* info, void* context);

bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &Dispatch;
}

bool IsFunction(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        return action.sa_sigaction != nullptr;
    }
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
           action.sa_handler != nullptr;
}

const void* HandlerAddress(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        return reinterpret_cast<const void*>(action.sa_sigaction);
    }
    return reinterpret_cast<const void*>(action.sa_handler);
}

void LogSignal(int sig) {
    fflush(nullptr);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SIGNAL: %s (%d) received.\n", GpsHalSignalName(sig), sig);
    fflush(nullptr);
}

// Passes the signal on, in registration order, to every earlier handler that
// is a function. Returns whether one was called.
bool Chain(int sig, siginfo_t* info, void* context) {
    bool called = false;
    const int count = g_registry_count.load();
    for (int i = 0; i < count; ++i) {
        const struct sigaction& previous = g_registry[i].previous;
        if (g_registry[i].sig != sig || !IsFunction(previous)) {
            continue;
        }
        called = true;
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            previous.sa_sigaction(sig, info, context);
        } else {
            previous.sa_handler(sig);
        }
    }
    return called;
}

// A fault with nobody to pass it to would re-run the faulting instruction
// for ever on return; it ends the process with the default action instead.
void EndOnUnhandledFault(int sig, bool chained) {
    if (chained || (sig != SIGSEGV && sig != SIGILL && sig != SIGFPE && sig != SIGBUS)) {
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void Dispatch(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    g_in_handler = 1;
    switch (sig) {
        case SIGHUP:
        case SIGPIPE:
        case SIGALRM:
            LogSignal(sig);
            break;
        case SIGINT:
        case SIGTERM: {
            LogSignal(sig);
            const GpsHalTerminationHook hook = g_termination_hook.load();
            if (hook != nullptr) {
                hook(sig);
                break;
            }
            // The daemon is already ending (its module went away, an
            // assertion): that ending puts the chip to standby, closes the
            // log, writes what it must and exits 0. Ended here, in the
            // middle of it, it would do none of that.
            if (GpsdShutdownBegun()) {
                break;
            }
            GpsdOneTimeShutdown();
            platform::FlushCoverageCounters();
            _exit(0);
        }
        case SIGQUIT:
        case SIGILL:
        case SIGFPE:
        case SIGTSTP:
        case SIGXCPU:
        case SIGXFSZ:
        case SIGSYS:
            LogSignal(sig);
            GpsdOneTimeShutdown();
            EndOnUnhandledFault(sig, Chain(sig, info, context));
            break;
        case SIGABRT:
        case SIGSEGV:
            // Inside the daemon's own assertion the line and the shutdown are done.
            if (!GpsHalIsAsserting()) {
                LogSignal(sig);
                GpsdOneTimeShutdown();
            }
            EndOnUnhandledFault(sig, Chain(sig, info, context));
            break;
        case SIGCHLD: {
            // Ends that arrive together raise one signal: reap them all.
            int status = 0;
            while (waitpid(-1, &status, WNOHANG) > 0) {
            }
            break;
        }
        default:
            LogSignal(sig);
            Chain(sig, info, context);
            break;
    }
    g_in_handler = 0;
    errno = saved_errno;
}

}  // namespace

const char* GpsHalSignalName(int sig) {
    switch (sig) {
        case 1:
            return "SIGHUP";
        case 2:
            return "SIGINT";
        case 3:
            return "SIGQUIT";
        case 4:
            return "SIGILL";
        case 6:
            return "SIGABRT";
        case 8:
            return "SIGFPE";
        case 11:
            return "SIGSEGV";
        case 13:
            return "SIGPIPE";
        case 14:
            return "SIGALRM";
        case 15:
            return "SIGTERM";
        case 17:
            return "SIGCHLD";
        case 20:
            return "SIGTSTP";
        case 24:
            return "SIGXCPU";
        case 25:
            return "SIGXFSZ";
        case 31:
            return "SIGSYS";
        default:
            return "UNKNOWN";
    }
}

bool GpsHalInSignalHandler() {
    return g_in_handler != 0;
}

void GpsHalSignalHandler(int sig) {
    Dispatch(sig, nullptr, nullptr);
}

void GpsHalSignalRegister(int sig) {
    struct sigaction action {};
    action.sa_sigaction = &Dispatch;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (sigaction(sig, &action, &previous) != 0) {
        GpsHalLogError("signal(%s(%d)) returned SIG_ERR.\n", GpsHalSignalName(sig), sig);
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "signal(%s(%d)) returned %p.\n", GpsHalSignalName(sig),
                   sig, HandlerAddress(previous));
    const int count = g_registry_count.load();
    if (count >= MAX_SIGNAL_HANDLERS) {
        GpsHalLogError("MAX_SIGNAL_HANDLERS exceeded.\n");
        return;
    }
    // Registering a signal again must not chain the handler to itself.
    if (IsOurs(previous)) {
        return;
    }
    g_registry[count] = Registration{sig, previous};
    g_registry_count.store(count + 1);
}

void GpsHalInstallSignalHandlers() {
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGQUIT, SIGILL, SIGALRM, SIGSEGV,
                    SIGABRT, SIGFPE, SIGTSTP, SIGSYS, SIGXCPU, SIGXFSZ}) {
        GpsHalSignalRegister(sig);
    }
}

void GpsHalSetTerminationHook(GpsHalTerminationHook hook) { g_termination_hook.store(hook); }

void GpsHalResetSignalRegistryForTest() { g_registry_count.store(0); }

}  // namespace velmora

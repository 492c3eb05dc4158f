/*
 * Checks how signals and failed assertions end the daemon or leave it running. Apart from the
 * plain name lookup at the end, a test runs its scenario in a child process: StartDaemonSide sets
 * up logging, shutdown steps and handlers there, a signal or assertion is provoked, and the parent
 * judges the exit status and the text the child left on standard error. A handler that is meant to
 * count as an earlier one has to be in place before the daemon's handler for that signal is
 * registered. Where the expected text is matched as one string, the order of the steps is checked
 * along with their presence.
 */
#include "gpsd/GpsHalSignal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/CallSentry.h"
#include "ipc/IpcHost.h"

namespace velmora {
namespace {

using testing::ChildResult;
using testing::Occurrences;
using testing::RunInChild;
using testing::WriteStderr;

// The daemon's logging, shutdown and signal handlers, as in a started
// daemon, with every line written to standard error.
void StartDaemonSide() {
    // Both objects are handed over by address and are used after this function has returned, also
    // from inside signal handlers, so they have to be static.
    static testing::StderrBackend backend;
    static testing::StderrShutdownSteps steps;
    HalPlatf::ResetConfig();
    HalPlatf::Instance().cLogEnabled = true;
    // The signal lines the tests look for carry level 4, so the level set here has to let them
    // through.
    HalPlatfConfig::Instance().HalLogLevel = 5;
    GpsHalSetLogBackend(&backend);
    GpsdSetShutdownSteps(&steps);
    GpsHalInstallIpcHooks();
    // The registry is emptied before the handlers go in, so that what is chained afterwards is
    // just what this installation found in place.
    GpsHalResetSignalRegistryForTest();
    GpsHalInstallSignalHandlers();
}

void PreviousHandlerA(int) {
    WriteStderr("previous A\n");
}
void PreviousHandlerB(int) {
    WriteStderr("previous B\n");
}
// Ends the process itself with a status used nowhere else here, so a 42 in the parent proves that
// the chain got as far as this handler.
void PreviousSegv(int) {
    WriteStderr("previous segv\n");
    _exit(42);
}
// Returns on purpose. When a SIGABRT handler returns, abort() restores the default action and
// raises the signal again, so the process still ends by SIGABRT after this line is written.
void PreviousAbort(int) {
    WriteStderr("previous abort\n");
}

TEST(GpsHalSignal, sigterm_and_sigint_log_shut_down_once_and_exit_0) {
    for (int sig : {SIGTERM, SIGINT}) {
        // The signal ends the process that receives it, so it is raised in a child; the loop can
        // then go on to the next signal with a fresh process.
        const ChildResult child = RunInChild([sig] {
            StartDaemonSide();
            raise(sig);
            WriteStderr("not reached\n");
            // Reached only if the handler returns. The 3 keeps that case apart from the 0 of an
            // orderly shutdown.
            _exit(3);
        });
        ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
        EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
        const std::string line = std::string("[sig] 4 SIGNAL: ") + GpsHalSignalName(sig) + " (" +
                                 std::to_string(sig) + ") received.\n";
        EXPECT_EQ(Occurrences(child.output, line), 1) << child.output;
        // The expected line already ends in a newline, so the text has an empty line before "chip
        // standby". Matching it all in one piece also proves that nothing else was written between
        // the shutdown steps.
        EXPECT_NE(child.output.find(line + "\nchip standby\nwake lock released\nbackend closed\n"),
                  std::string::npos)
            << child.output;
        EXPECT_EQ(Occurrences(child.output, "not reached"), 0);
    }
}

// A stop signal that comes while the daemon is already ending, as when
// init stops it just after its module went away: the ending goes on to its
// end instead of being cut short with the chip still on.
class SignalledDuringStandby : public testing::StderrShutdownSteps {
  public:
    explicit SignalledDuringStandby(int sig) : sig_(sig) {}
    void StandbyChip() override {
        // The signal comes before the base class writes its line. "chip standby" can therefore
        // follow the signal's line only if the handler returns here and does not start a second
        // shutdown or exit by itself.
        raise(sig_);
        testing::StderrShutdownSteps::StandbyChip();
    }

  private:
    int sig_;
};

TEST(GpsHalSignal, a_stop_signal_while_the_daemon_ends_lets_the_ending_finish) {
    for (int sig : {SIGTERM, SIGINT}) {
        const ChildResult child = RunInChild([sig] {
            StartDaemonSide();
            // Built when the child first gets here, so it takes that child's signal. The parent
            // never runs this line, and the next round of the loop starts with the object unbuilt.
            static SignalledDuringStandby steps(sig);
            GpsdSetShutdownSteps(&steps);
            GpsdShutdownAndExit();
        });
        ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
        EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
        const std::string line = std::string("[sig] 4 SIGNAL: ") + GpsHalSignalName(sig) + " (" +
                                 std::to_string(sig) + ") received.\n";
        EXPECT_NE(child.output.find(line + "\nchip standby\nwake lock released\nbackend closed\n"),
                  std::string::npos)
            << child.output;
        // A shutdown started again from the handler would show up as a second standby line.
        EXPECT_EQ(Occurrences(child.output, "chip standby"), 1) << child.output;
    }
}

TEST(GpsHalSignal, signals_that_are_only_logged_leave_the_daemon_running) {
    for (int sig : {SIGPIPE, SIGHUP, SIGALRM}) {
        const ChildResult child = RunInChild([sig] {
            StartDaemonSide();
            raise(sig);
            // Shows that raise() came back. The child then ends by returning from its function,
            // which the parent sees as status 0.
            WriteStderr("still running\n");
        });
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
        EXPECT_EQ(Occurrences(child.output, std::string("SIGNAL: ") + GpsHalSignalName(sig)), 1)
            << child.output;
        EXPECT_EQ(Occurrences(child.output, "still running"), 1);
        EXPECT_EQ(Occurrences(child.output, "chip standby"), 0);
    }
}

TEST(GpsHalSignal, a_crash_shuts_down_once_then_reaches_the_earlier_crash_handler) {
    const ChildResult child = RunInChild([] {
        // Has to come before StartDaemonSide: installing the daemon's handler is the moment when
        // the one already there is noted for chaining.
        signal(SIGSEGV, &PreviousSegv);
        StartDaemonSide();
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 42);
    // The earlier handler's line stands last in the matched text, so the chip is in standby and
    // the wake lock released before foreign code gets control, which may never return, as
    // PreviousSegv does not.
    EXPECT_NE(
        child.output.find(
            "SIGNAL: SIGSEGV (11) received.\n\nchip standby\nwake lock released\nbackend closed\n"
            "previous segv\n"),
        std::string::npos)
        << child.output;
}

TEST(GpsHalSignal, a_crash_with_no_earlier_handler_ends_the_process_by_the_signal) {
    const ChildResult child = RunInChild([] {
        // A forked child inherits the signal handlers of its parent. Setting the default first
        // makes sure there is no handler to chain to.
        signal(SIGSEGV, SIG_DFL);
        StartDaemonSide();
        raise(SIGSEGV);
        WriteStderr("survived\n");
    });
    // The process must die by the signal and not by exit(), so that whoever waits for the daemon
    // still sees a crash.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.output;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_EQ(Occurrences(child.output, "chip standby"), 1);
    EXPECT_EQ(Occurrences(child.output, "survived"), 0);
}

TEST(GpsHalSignal, earlier_handlers_are_chained_in_registry_order) {
    const ChildResult child = RunInChild([] {
        StartDaemonSide();
        // Each signal() call puts a foreign handler in place of the current one, and the
        // registration after it records that handler. The first records A, the second B, and the
        // third finds the daemon's own handler. One SIGUSR1 therefore runs A, then B, once each.
        signal(SIGUSR1, &PreviousHandlerA);
        GpsHalSignalRegister(SIGUSR1);
        signal(SIGUSR1, &PreviousHandlerB);
        GpsHalSignalRegister(SIGUSR1);
        GpsHalSignalRegister(SIGUSR1);  // replaces only itself: nothing more to chain
        raise(SIGUSR1);
        WriteStderr("after\n");
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    // SIGUSR1 is 10 here and is not among the named signals, hence UNKNOWN in the line.
    EXPECT_NE(
        child.output.find("SIGNAL: UNKNOWN (10) received.\n\nprevious A\nprevious B\nafter\n"),
        std::string::npos)
        << child.output;
    EXPECT_EQ(Occurrences(child.output, "previous A"), 1);
    EXPECT_EQ(Occurrences(child.output, "previous B"), 1);
}

TEST(GpsHalSignal, the_21st_registration_is_logged_and_not_recorded) {
    const ChildResult child = RunInChild([] {
        StartDaemonSide();
        // Empties the registry a second time, so the entries made by StartDaemonSide do not use up
        // places the loop is about to count.
        GpsHalResetSignalRegistryForTest();
        // The bound is inclusive: with room for 20, i runs from 0 to 20 and makes 21
        // registrations, the last of which finds the registry full. Real-time signals supply
        // enough distinct numbers.
        for (int i = 0; i <= MAX_SIGNAL_HANDLERS; ++i) {
            GpsHalSignalRegister(SIGRTMIN + i);
        }
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(Occurrences(child.output, "0 MAX_SIGNAL_HANDLERS exceeded.\n"), 1) << child.output;
    // Rules out that a registration failed because signal() refused the number, which would be a
    // different reason from a full registry.
    EXPECT_EQ(Occurrences(child.output, "returned SIG_ERR"), 0);
}

TEST(GpsHalSignal, sigchld_reaps_a_finished_child_without_a_log_line) {
    const ChildResult child = RunInChild([] {
        StartDaemonSide();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            _exit(0);
        }
        // The handler reaps it; waiting ourselves then finds no child.
        for (int i = 0; i < 15000; ++i) {
            // Signal 0 only tests whether the process exists. A child that has ended but was not
            // waited for still exists, so ESRCH appears only after the handler has reaped it. The
            // loop allows 15000 waits of 1 ms, about 15 seconds, for a slow machine.
            if (kill(grandchild, 0) != 0 && errno == ESRCH) {
                break;
            }
            usleep(1000);
        }
        const pid_t waited = waitpid(grandchild, nullptr, WNOHANG);
        WriteStderr(waited == -1 && errno == ECHILD ? "reaped\n" : "not reaped\n");
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(Occurrences(child.output, "reaped\n"), 1) << child.output;
    // "not reaped" contains "reaped" as well, so the count above would also be 1 on failure; this
    // check tells the two apart.
    EXPECT_EQ(Occurrences(child.output, "not reaped"), 0);
    EXPECT_EQ(Occurrences(child.output, "SIGNAL: SIGCHLD"), 0) << child.output;
}

TEST(GpsHalSignal, one_sigchld_reaps_every_child_that_ended_before_it) {
    const ChildResult child = RunInChild([] {
        StartDaemonSide();
        // Both children end while SIGCHLD is held back, so the two ends
        // arrive as a single signal.
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, nullptr);
        pid_t children[2];
        for (pid_t& pid : children) {
            pid = fork();
            if (pid == 0) {
                _exit(0);
            }
        }
        for (const pid_t pid : children) {
            siginfo_t info{};
            // WNOWAIT waits for the end but leaves the child to be reaped. After this loop both
            // children have ended and both are still there for the handler to collect.
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        }
        // A pending signal that becomes unblocked is delivered before sigprocmask returns, so the
        // checks below need no polling. Standard signals do not queue: a handler that reaped one
        // child per signal would leave the second behind.
        sigprocmask(SIG_UNBLOCK, &chld, nullptr);
        for (const pid_t pid : children) {
            const pid_t waited = waitpid(pid, nullptr, WNOHANG);
            WriteStderr(waited == -1 && errno == ECHILD ? "reaped\n" : "not reaped\n");
        }
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(Occurrences(child.output, "reaped\n"), 2) << child.output;
    EXPECT_EQ(Occurrences(child.output, "not reaped"), 0) << child.output;
}

TEST(GpsHalAssert, logs_shuts_down_once_and_aborts_past_the_signal_handler) {
    const ChildResult child = RunInChild([] {
        // Installed ahead of the daemon's handlers so that it is chained; its line shows that the
        // abort really passed through signal handling.
        signal(SIGABRT, &PreviousAbort);
        StartDaemonSide();
        GpsHalAssert("engine.cpp", 77, "bad value %d", 5);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.output;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_NE(child.output.find("0 ASSERT in engine.cpp:77: bad value 5\n"), std::string::npos)
        << child.output;
    // The same line on the platform log, then the shutdown, then the abort's
    // signal handler, which neither logs nor shuts down again.
    EXPECT_NE(
        child.output.find("ASSERT in engine.cpp:77: bad value 5\nchip standby\nwake lock released\n"
                          "backend closed\nprevious abort\n"),
        std::string::npos)
        << child.output;
    EXPECT_EQ(Occurrences(child.output, "chip standby"), 1);
    EXPECT_EQ(Occurrences(child.output, "SIGNAL:"), 0);
}

TEST(GpsHalAssert, without_assert_enabled_the_process_exits_with_status_1) {
    const ChildResult child = RunInChild([] {
        StartDaemonSide();
        // With this switch off a failed assertion still logs and shuts down, but ends in an exit
        // with status 1 where the test above ends in SIGABRT.
        HalPlatfConfig::Instance().AssertEnabled = false;
        GPS_HAL_ASSERT(1 + 1 == 3);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 1);
    EXPECT_EQ(Occurrences(child.output, "ASSERT in "), 3)
        << "back end, platform log and standard error: " << child.output;
    // The failed condition is reported as its source text, once on each of the three outputs.
    EXPECT_EQ(Occurrences(child.output, ": 1 + 1 == 3"), 3);
    EXPECT_EQ(Occurrences(child.output, "chip standby"), 1);
}

TEST(GpsHalAssert, library_assertions_and_fatal_call_sentries_go_through_the_daemon) {
    const ChildResult child = RunInChild([] {
        StartDaemonSide();
        HalPlatfConfig::Instance().AssertEnabled = false;
        // Each reading of this clock is 2500 ms after the one before: the first gives 2500, the
        // second 5000. A sentry that reads it at its start and at its end thus measures 2500 ms
        // without any waiting, which is above both limits given below, 50 and 2000.
        IpcSetClockForTest([] {
            static uint32_t now = 0;
            return now += 2500;
        });
        // The sentry measures until it goes out of scope, so the report and the failed assertion
        // come at the closing brace.
        CallSentry sentry("OnNvStgRead", 50, 2000);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 1);
    EXPECT_NE(child.output.find("0 CALL_SENTRY: OnNvStgRead took 2500 ms"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("ASSERT in "), std::string::npos) << child.output;
    EXPECT_EQ(Occurrences(child.output, "chip standby"), 1);
}

TEST(GpsHalSignal, names_of_the_listed_signals) {
    struct Case {
        int sig;
        const char* name;
    };
    // The numbers are written out because they are what the log shows, next to the name. 10 is a
    // real signal outside the list and 0 is no signal at all; both give the same fallback and not
    // a null pointer.
    for (const Case& c :
         {Case{1, "SIGHUP"}, Case{6, "SIGABRT"}, Case{15, "SIGTERM"}, Case{17, "SIGCHLD"},
          Case{31, "SIGSYS"}, Case{10, "UNKNOWN"}, Case{0, "UNKNOWN"}}) {
        EXPECT_STREQ(GpsHalSignalName(c.sig), c.name) << c.sig;
    }
}

}  // namespace
}  // namespace velmora

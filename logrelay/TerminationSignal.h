#pragma once

namespace logrelay {

// SIGTERM ends the daemon, but stopping the captures and waiting for the
// children is far more than a signal handler may do. The handler only
// records the signal and wakes the daemon through a pipe; the daemon's loops
// see it and run the shutdown themselves.
class TerminationSignal {
  public:
    // Installs the SIGTERM handler (without SA_RESTART, so that blocking
    // waits return). Safe to call more than once.
    static bool Install();
    // True once SIGTERM arrived.
    static bool Requested();
    // The signal number that arrived, 0 when none.
    static int Caught();
    // Readable once SIGTERM arrived; -1 before Install().
    static int WakeFd();
};

}  // namespace logrelay

#pragma once

namespace satlogd {

// The program: takes the lock, checks the command line, installs the signal
// handlers and runs the two threads. Returns only on a start-up failure.
int SatlogdMain(int argc, char** argv);

inline constexpr const char* kLockFilePath = "/data/gps/.satlogd.lock";

}  // namespace satlogd

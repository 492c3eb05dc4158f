#pragma once

namespace logrelay {

inline constexpr const char* kVersion = "v4.86_1228_02";
inline constexpr const char* kSocketName = "logrelay";
inline constexpr int kListenBacklog = 8;
// Process ids up to this one mean the phone is still booting.
inline constexpr int kEarlyBootPidMax = 99;
inline constexpr unsigned kEarlyBootDelaySeconds = 10;
inline constexpr int kDirectoryWaitAttempts = 80;
inline constexpr unsigned kDirectoryWaitSeconds = 2;

// The whole program: start-up, then plain or socket mode. Returns the exit code.
int LogRelayMain(int argc, char** argv);

}  // namespace logrelay

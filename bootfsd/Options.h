#pragma once

#include <string>
#include <vector>

#include "bootfsd/StartupConfig.h"

namespace velmora {

// Results of the daemon's start, also its exit codes.
enum StartResult : int {
    kStartOk = 0,
    kStartUsage = 1,
    kStartNoBootableFiles = 2,
    kStartBootServerInitFailure = 3,
    kStartThreadFailure = 4,
    kStartBootServerStopped = 5,
};

// Longest values the daemon takes for its directories, channels and
// shared-memory paths (as given, before resolution against the platform root).
inline constexpr size_t kMaxDirectoryLength = 91;
inline constexpr size_t kMaxChannelPathLength = 255;
inline constexpr size_t kMaxShmPathLength = 127;

// Parses the command line, reads the properties and validates the result.
// Returns kStartOk or kStartUsage (the usage has then been printed).
// Directory and device paths in `config` are resolved against the platform root.
int ParseCommandLine(const std::vector<std::string>& arguments, StartupConfig* config);

// Printed on -h, an unknown option and every validation failure.
std::string UsageText();

}  // namespace velmora

#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace velmora {

// Source of the wall-clock time used in dump file names; tests inject one.
using WallClock = std::function<time_t()>;
WallClock SystemWallClock();

// Local time as "YYYYMMDD_hhmmss".
std::string DateText(time_t when);

inline constexpr const char* kCoredumpPrefix = "coredump_";
inline constexpr const char* kCoredumpSuffix = ".bin";
inline constexpr const char* kCoredumpPattern = "coredump_%08d_%06d.bin";
inline constexpr const char* kCrashDumpPrefix = "crash_dump_";
inline constexpr const char* kCrashDumpSuffix = ".zip";
inline constexpr const char* kCrashDumpPattern = "crash_dump_%08d_%06d.zip";

// Counts the files in `directory` whose names start with `prefix` and read
// back with `pattern` as (date, time); when there are more than `keep`,
// removes the oldest one. An unreadable directory is left alone.
void bootfsd_CheckDatedFilesDir(const std::string& directory, const std::string& prefix,
                                const std::string& suffix, const char* pattern, int keep);

}  // namespace velmora

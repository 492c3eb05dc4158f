#pragma once

#include <string>
#include <string_view>

namespace platform {

// Environment variable naming the directory that stands in for the phone's
// root file system. Unset or empty: paths are used as they are.
inline constexpr const char* kPlatformRootVariable = "PLATFORM_ROOT";

// Returns the directory named by PLATFORM_ROOT, or an empty string.
std::string PlatformRoot();

// Resolves one of the phone's fixed absolute paths ("/data/...", "/dev/...",
// "/sys/...", ...) against the platform root. Relative paths and paths that
// already lie under the root are returned unchanged.
std::string ResolvePath(std::string_view path);

}  // namespace platform

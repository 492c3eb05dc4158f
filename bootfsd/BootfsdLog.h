/*
 * Gives the daemon two printf-style log calls, one per tag, and short names for the platform's log
 * priorities.
 */
#pragma once

#include "platform/PlatformLog.h"

namespace velmora {

inline constexpr const char* kBootfsdTag = "BOOTFSD";
// The modem power, USB-stack and wake-lock helpers log under their own tag.
inline constexpr const char* kObrinUtilTag = "OBRINUTIL";

inline constexpr platform::LogPriority kLogDebug = platform::LogPriority::kDebug;
inline constexpr platform::LogPriority kLogInfo = platform::LogPriority::kInfo;
inline constexpr platform::LogPriority kLogWarn = platform::LogPriority::kWarn;
inline constexpr platform::LogPriority kLogError = platform::LogPriority::kError;

// The attribute lets the compiler check the arguments against the format: 2 is the position of
// `format`, 3 that of the first variable argument.
void BootLog(platform::LogPriority priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void UtilLog(platform::LogPriority priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace velmora

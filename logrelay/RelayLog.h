/*
 * Gives the daemon one logging macro per level, each passing a format and its arguments to
 * platform::LogPrint under the shared tag; the leading colons make them work inside any namespace.
 */
#pragma once

#include "platform/PlatformLog.h"

namespace logrelay {

inline constexpr const char* kLogTag = "logrelay";

}  // namespace logrelay

#define RELAY_LOGD(...) \
    ::platform::LogPrint(::platform::LogPriority::kDebug, ::logrelay::kLogTag, __VA_ARGS__)
#define RELAY_LOGI(...) \
    ::platform::LogPrint(::platform::LogPriority::kInfo, ::logrelay::kLogTag, __VA_ARGS__)
#define RELAY_LOGW(...) \
    ::platform::LogPrint(::platform::LogPriority::kWarn, ::logrelay::kLogTag, __VA_ARGS__)
#define RELAY_LOGE(...) \
    ::platform::LogPrint(::platform::LogPriority::kError, ::logrelay::kLogTag, __VA_ARGS__)

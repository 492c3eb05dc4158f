#pragma once

#include <functional>
#include <string_view>

#include "platform/PlatformLog.h"

namespace platform {

// Buffers of the phone's system log.
enum class LogBufferId : int {
    kMain = 0,
    kRadio = 1,
    kEvents = 2,
    kSystem = 3,
};

// Writes one line into the named buffer of the system log. Without a sink
// every buffer ends in LogWrite; the radio and system buffers mark their
// lines by prefixing the tag with "radio:" or "system:".
void LogBufWrite(LogBufferId buffer, LogPriority priority, std::string_view tag,
                 std::string_view text);

// Test hook: while a sink is set, lines go to it instead.
using LogBufSink =
    std::function<void(LogBufferId, LogPriority, std::string_view tag, std::string_view text)>;
void SetLogBufSink(LogBufSink sink);

}  // namespace platform

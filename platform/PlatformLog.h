#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

namespace platform {

// Priorities of the phone's system log, in its order.
enum class LogPriority : int {
    kVerbose = 2,
    kDebug = 3,
    kInfo = 4,
    kWarn = 5,
    kError = 6,
    kFatal = 7,
};

// Writes one line to the system log (here: standard error, "P/tag(pid): text").
void LogWrite(LogPriority priority, std::string_view tag, std::string_view text);

// printf-style front end of LogWrite.
void LogPrint(LogPriority priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogPrintV(LogPriority priority, const char* tag, const char* format, va_list args);

// Test hook: while a sink is set, lines go to it instead of standard error.
using LogSink = std::function<void(LogPriority, std::string_view tag, std::string_view text)>;
void SetLogSink(LogSink sink);

}  // namespace platform

/*
 * Formats log messages and hands them to the installed sink or to standard error. LogPrint and
 * LogPrintV both end in LogWrite, where one mutex guards the sink and the output.
 */
#include "platform/PlatformLog.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold SinkMutex while they use the returned reference.
LogSink& Sink() {
    static LogSink sink;
    return sink;
}

char PriorityLetter(LogPriority priority) {
    switch (priority) {
        case LogPriority::kVerbose:
            return 'V';
        case LogPriority::kDebug:
            return 'D';
        case LogPriority::kInfo:
            return 'I';
        case LogPriority::kWarn:
            return 'W';
        case LogPriority::kError:
            return 'E';
        case LogPriority::kFatal:
            return 'F';
    }
    // Reached only by a value cast from outside the enumerators.
    return '?';
}

}  // namespace

void LogWrite(LogPriority priority, std::string_view tag, std::string_view text) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
        // The sink runs with the mutex held, so it must not log or call SetLogSink itself.
        Sink()(priority, tag, text);
        return;
    }
    std::string line;
    line.reserve(text.size() + tag.size() + 16);
    line.push_back(PriorityLetter(priority));
    line.push_back('/');
    line.append(tag);
    line.append("(" + std::to_string(getpid()) + "): ");
    line.append(text);
    // Text that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    fwrite(line.data(), 1, line.size(), stderr);
}

void LogPrintV(LogPriority priority, const char* tag, const char* format, va_list args) {
    va_list copy;
    // Measuring consumes an argument list, so it works on a copy and leaves args for the real
    // formatting.
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        LogWrite(priority, tag != nullptr ? tag : "", format);
        return;
    }
    // The measured length leaves out the terminator: "x=%d" with 42 measures 4 and needs 5 bytes.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    LogWrite(priority, tag != nullptr ? tag : "", std::string_view(buffer.data(), needed));
}

void LogPrint(LogPriority priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPrintV(priority, tag, format, args);
    va_end(args);
}

// An empty sink brings back standard error.
void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace platform

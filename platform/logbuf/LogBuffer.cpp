/*
 * Routes each log line to the installed sink, or to LogWrite when there is none. The sink and its
 * mutex are function statics, built on first use.
 */
#include "platform/logbuf/LogBuffer.h"

#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogBufSink& Sink() {
    static LogBufSink sink;
    return sink;
}

}  // namespace

void LogBufWrite(LogBufferId buffer, LogPriority priority, std::string_view tag,
                 std::string_view text) {
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        if (Sink()) {
            // Runs under the lock, so a sink must not call LogBufWrite or SetLogBufSink itself. In
            // return, no call into the old sink is still running once SetLogBufSink has replaced
            // it.
            Sink()(buffer, priority, tag, text);
            return;
        }
    }
    switch (buffer) {
        case LogBufferId::kRadio:
            LogWrite(priority, "radio:" + std::string(tag), text);
            return;
        case LogBufferId::kSystem:
            LogWrite(priority, "system:" + std::string(tag), text);
            return;
        case LogBufferId::kMain:
        case LogBufferId::kEvents:
            LogWrite(priority, tag, text);
            return;
    }
}

void SetLogBufSink(LogBufSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace platform

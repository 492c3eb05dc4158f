/*
 * Sends formatted lines to one process-wide host pointer and drops them while it is null. Binary
 * dumps are cut into text lines that take the same path.
 */
#include "supl/engine/LxSuplLog.h"

#include <cstdarg>
#include <cstdio>

#include "supl/engine/LxSuplHal.h"

namespace velmora {

namespace {
LxSuplHal* g_sink = nullptr;
}

void LxSuplLog::SetSink(LxSuplHal* host) {
    g_sink = host;
}

LxSuplHal* LxSuplLog::Sink() {
    return g_sink;
}

void LxSuplLog::Log(int severity, uint32_t zone, const char* format, ...) {
    if (g_sink == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    g_sink->Log(severity, zone, format, args);
    va_end(args);
}

void LxSuplLog::LogBinary(int severity, uint32_t zone, const uint8_t* bytes, size_t length,
                          size_t perLine) {
    if (bytes == nullptr || perLine == 0) {
        return;
    }
    // Each byte takes three characters, so 64 bytes need 192 plus the NUL; the cap on perLine
    // below keeps to that.
    char line[3 * 64 + 1];
    if (perLine > 64) {
        perLine = 64;
    }
    // With the default 20, 45 bytes give lines of 20, 20 and 5; length 0 gives none.
    for (size_t start = 0; start < length; start += perLine) {
        size_t used = 0;
        for (size_t i = start; i < length && i < start + perLine; ++i) {
            used += static_cast<size_t>(
                std::snprintf(line + used, sizeof(line) - used, "%02X ", bytes[i]));
        }
        line[used] = '\0';
        Log(severity, zone, "BIN: %s", line);
    }
}

}  // namespace velmora

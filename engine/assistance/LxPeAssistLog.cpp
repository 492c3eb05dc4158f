/*
 * Wraps the engine's utility singleton: a log line's zone is tested before its variable arguments
 * are touched, so a disabled zone costs no formatting.
 */
#include "engine/assistance/LxPeAssistLog.h"

#include <cstdarg>

#include "engine/frame/LxUtils.h"

void lxpe_Assert(const char* module, int line) {
    LxUtils::Assert(LxUtils::Instance(), module, line);
}

void lxpe_Log(uint8_t zone, const char* format, ...) {
    LxUtils* utils = LxUtils::Instance();
    if (utils == nullptr || !LxUtils::IsLogEnabled(zone)) {
        return;
    }
    va_list args;
    va_start(args, format);
    LxUtils::VLog(utils, zone, format, args);
    va_end(args);
}

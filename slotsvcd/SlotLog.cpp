/*
 * Forwards printf-style messages to the platform log under the single tag kLogTag; the two
 * functions differ only in the priority they pass on.
 */
#include "slotsvcd/SlotLog.h"

#include <cstdarg>

#include "platform/PlatformLog.h"

namespace slotsvcd {

void SlotLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::LogPrintV(platform::LogPriority::kWarn, kLogTag, format, args);
    va_end(args);
}

void SlotLogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::LogPrintV(platform::LogPriority::kError, kLogTag, format, args);
    va_end(args);
}

}  // namespace slotsvcd

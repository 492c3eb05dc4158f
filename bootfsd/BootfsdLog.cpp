/*
 * Both loggers pass their variable arguments on as a va_list to platform::LogPrintV and differ
 * only in the tag, so callers choose just priority and format.
 */
#include "bootfsd/BootfsdLog.h"

#include <cstdarg>

namespace velmora {

void BootLog(platform::LogPriority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::LogPrintV(priority, kBootfsdTag, format, args);
    va_end(args);
}

void UtilLog(platform::LogPriority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::LogPrintV(priority, kObrinUtilTag, format, args);
    va_end(args);
}

}  // namespace velmora

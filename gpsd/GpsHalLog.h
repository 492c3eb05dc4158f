#pragma once

#include <cstdarg>
#include <cstdio>

#include "gpsd/IVlmrGpsHalLog.h"
#include "ipc/CallSentry.h"

namespace velmora {

// Daemon log levels.
inline constexpr int kGpsHalLogLevelError = 0;
inline constexpr int kGpsHalLogLevelCritical = 1;
inline constexpr int kGpsHalLogLevelWarning = 2;
inline constexpr int kGpsHalLogLevelInfo = 3;
inline constexpr int kGpsHalLogLevelDebug = 4;
inline constexpr int kGpsHalLogLevelVerbose = 5;

// Tag of the daemon's lines in the platform log.
inline constexpr const char* kGpsHalSysLogTag = "satlogd";

// The daemon's levelled log call to the configured back end.
void GpsHalPlatfLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void GpsHalPlatfLogV(int level, const char* format, va_list args);
void GpsHalPlatfLogString(int level, const char* text);

// Straight to the platform log.
void GpsHalSysLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void GpsHalSysLogV(int level, const char* format, va_list args);

// An error line: the back end at level 0 and, unless the back end is the
// platform log itself, the platform log too.
void GpsHalLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Print functions for diagnostics of linked-in runtimes: level 4, text cut
// at 499 characters; the stream is ignored.
int GpsHalPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int GpsHalFprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

using GpsHalThreadLogStats = CallSentryLogStats;
GpsHalThreadLogStats* GpsHalGetThreadLogStats();
void GpsHalSetThreadLogStats(GpsHalThreadLogStats* stats);

IVlmrGpsHalLog* GpsHalGetLogBackend();
// Null restores the do-nothing back end. Until GpsHalLogBackendRunning
// names its kind, the back end counts as none of the kinds.
void GpsHalSetLogBackend(IVlmrGpsHalLog* backend);
// The current back end is open and of the kind `log` ("Log" value).
void GpsHalLogBackendRunning(int log);
// Whether an error line given to GpsHalPlatfLog now reaches the system log
// through the logcat back end, so that writing it there again would double
// it. Not before that back end runs, nor while logging is off: what the
// configuration asks for does not yet write anything.
bool GpsHalLogBackendIsLogcat();
// The same for a line of `level`.
bool GpsHalLogReachesLogcat(int level);

// Routes the messaging library's log lines and assertions to the daemon's.
void GpsHalInstallIpcHooks();

}  // namespace velmora

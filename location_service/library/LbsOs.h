#pragma once

#include <cstdint>

#include "location_service/library/LbsOsCallbacks.h"

// The library's only way to its host. Every wrapper checks for a missing
// entry (a warning, and the result 0) and traces the call.

// Copies the host's table; it stays until the next install.
void LbsOsInstallCallbacks(const LbsOsCallbacks& callbacks);
const LbsOsCallbacks& LbsOsInstalledCallbacks();

void LbsOsConnectionRequest(int32_t flag, int32_t requestNumber);
int32_t LbsOsConnectionWrite(int32_t handle, const uint8_t* bytes, int32_t length);
void LbsOsConnectionClose(int32_t handle);
int32_t LbsOsNvsFileOpen(int32_t fileId, int32_t index, int32_t mode);
void LbsOsNvsFileClose(int32_t fileId, int32_t index);
// A host answer outside 0..length counts as an error (0).
int32_t LbsOsNvsFileRead(int32_t fileId, int32_t index, uint8_t* buffer, int32_t length);
int32_t LbsOsNvsFileWrite(int32_t fileId, int32_t index, const uint8_t* buffer, int32_t length);
uint32_t LbsOsGetMsTime();
// The new block is filled with zeros.
void* LbsOsMemAlloc(int32_t size);
// A null block is ignored.
void LbsOsMemDeAlloc(void* block);
int32_t LbsOsTimerCreate();
void LbsOsTimerDestroy(int32_t timer);
int32_t LbsOsTimerArm(int32_t timer, int32_t milliseconds);
void LbsOsTimerDisarm(int32_t timer);

// Levels of the debug print.
enum LbsDebugLevel : int32_t {
    kLbsLevelError = 0,
    kLbsLevelWarning = 1,
    kLbsLevelInfo = 2,
    kLbsLevelDebug = 3,
};

// Levels of the API trace (letters "???EW?ID").
enum LbsTraceLevel : int32_t {
    kLbsTraceError = 3,
    kLbsTraceWarning = 4,
    kLbsTraceInfo = 6,
    kLbsTraceDebug = 7,
};

// Trace flags; they choose the kind letter of a trace line.
inline constexpr int32_t kLbsTraceFlagApi = 1;       // 'A': entry points
inline constexpr int32_t kLbsTraceFlagCallback = 2;  // 'R': host callbacks
inline constexpr int32_t kLbsTraceFlagMemory = 4;    // 'M': memory callbacks

// The library's ordinary log lines: "L<ms%1000000><E|W|I|D> <format>".
void LbsDebugPrint(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Lines of entry points and callbacks: "<A|R|M|D><ms%1000000><letter> <format>\n".
void LbsApiTrace(int32_t level, int32_t flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The bytes as upper-case hexadecimal, 35 bytes per "BIN: " line, at a
// debug-print level.
void LbsHexDump(int32_t level, const uint8_t* bytes, uint32_t length);

#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The network session reporter: collects the time stamps and event flags of
// one assisted session and, once its outcome is known, sums it up in one
// "$PLXOR,NET" sentence for the sink. Main thread only.

// Report flags that matter to the reporter.
inline constexpr uint32_t kGpsHalNrSuccess = 0x1;
inline constexpr uint32_t kGpsHalNrFixHasPosition = 0x80;
inline constexpr uint32_t kGpsHalNrFailure = 0x20000;
inline constexpr uint32_t kGpsHalNrNoPosition = 0x40000;
inline constexpr uint32_t kGpsHalNrForce = 0x80000;
inline constexpr uint32_t kGpsHalNrMark = 0x10000000;
inline constexpr uint32_t kGpsHalNrEvents = 0x1F100;

// The longest sentence, checksum and line end included.
inline constexpr size_t kGpsHalNetSentenceMax = 80;

using GpsHalNetSink = void (*)(const char* sentence, int length);

// Stores the sink and resets the state.
void GpsHalNrInit(GpsHalNetSink sink);
// One report of the SUPL client; a report carrying both the success and
// the failure flag stops the process.
void GpsHalNrProtocol(uint32_t flags, uint32_t timeMs);
void GpsHalNrFixStart(uint32_t flags);
void GpsHalNrFixEnd(uint32_t flags);
void GpsHalNrSessionStart(int clear);
void GpsHalNrSessionEnd(uint32_t flags, uint32_t timeMs);
void GpsHalNrSetSessionType(int type);
void GpsHalNrSetPosSource(int source);
void GpsHalNrClear();
uint32_t GpsHalNrGetSessionStartTime();
uint32_t GpsHalNrGetFixStartTime();
int GpsHalNrGetSessionType();
int GpsHalNrGetPosSource();

// Appends "*hh\r\n" (the XOR of the characters behind the leading "$") and
// a terminating zero. Nothing is appended to a text shorter than 5
// characters or when fewer than 6 bytes of room remain. Returns the length
// of the text afterwards.
int GpsHalNmeaAppendChecksum(char* buffer, size_t capacity);

// A calendar UTC time.
struct GpsHalUtcTime {
    uint16_t year = 0;
    uint16_t month = 0;  // 1 to 12
    uint16_t day = 0;    // from 1
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    int16_t millisecond = 0;
};

// Milliseconds since 1970-01-01 00:00:00 UTC; 0 for a month outside 1 to 12.
int64_t GpsHalUtcToMs(const GpsHalUtcTime& time);

}  // namespace velmora

#pragma once

#include <cstdint>

// Time functions of the modem tools. The tick is milliseconds since the
// epoch truncated to 32 bits; differences are taken modulo 2^32.
class KcTime {
public:
    static uint32_t GetMsTickTime();
    static uint32_t DiffMsTime(uint32_t first, uint32_t second) { return second - first; }
    // Sleeps the whole seconds, then the remaining milliseconds.
    static void Sleep(uint32_t milliseconds);
    static uint64_t UsSinceEpoch();
    static uint64_t UsSinceEpoch(int year, int month, int day, int hour, int minute, int second,
                                 uint32_t microseconds);
    static uint64_t UsSinceMidnight();
    static uint64_t UsSinceMidnight(uint64_t us_since_epoch);
    // Each returns a text in a buffer of its own that the next call from the
    // same thread overwrites; "unknown_time" when the local time cannot be formed.
    static const char* GetReverseTimeString();
    static const char* GetReverseTimeStringText();
    static const char* GetNormalTimeString();
};

#pragma once

#include <cstdint>

// The records the host hands to the engine's assistance and sensor
// operations. The engine copies them; the host keeps its own.

// The TLM and HOW bits the network gives for one listed SV.
struct LxAsstTowAssist {
    uint16_t tlmWord;
    uint8_t antiSpoof;
    uint8_t alert;
    uint8_t tlmRsvdBits;
    uint8_t present;  // 1 when the four fields above are given
};

// GPS time assistance: week, millisecond of week and the SVs whose time the
// host vouches for, the first kMaxTowAssist of them with their TLM and HOW
// bits.
struct LxAsstTimeRecord {
    static constexpr uint32_t kMaxSvs = 16;
    static constexpr uint32_t kMaxTowAssist = 12;
    uint16_t week;
    uint32_t msOfWeek;
    uint32_t subMsNs;
    int32_t svCount;
    uint16_t svs[kMaxSvs];
    LxAsstTowAssist towAssist[kMaxTowAssist];
    uint8_t reserved[16];
};
static_assert(sizeof(LxAsstTimeRecord) == 136);

// A calendar date and time of UTC.
struct LxCalendarTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};
static_assert(sizeof(LxCalendarTime) == 12);

// Precise time, GPS or UTC form.
struct LxPreciseTime {
    uint16_t week;
    uint32_t msOfWeek;
    uint32_t subMsNs;
    LxCalendarTime utc;
    uint32_t utcMs;
};

struct LxAsstPosRecord {
    double latitudeDeg;
    double longitudeDeg;
    double altitudeM;
    double horizontalAccuracyM;
    double verticalAccuracyM;
};
static_assert(sizeof(LxAsstPosRecord) == 40);

// Broadcast-form records, carried as the words the host gives.
struct LxAsstEphRecord {
    uint32_t words[35];  // word 0: SV index (0-based)
};
static_assert(sizeof(LxAsstEphRecord) == 140);
struct LxGlnsEphRecord {
    uint8_t bytes[80];  // byte 60: slot
};
struct LxAsstAlmRecord {
    uint8_t bytes[36];  // byte 0: SV id
};
struct LxGlnsAlmRecord {
    uint8_t bytes[32];  // byte 2: slot
};
struct LxIonoRecord {
    uint8_t bytes[8];
};
struct LxUtcRecord {
    uint8_t bytes[16];
};
struct LxGlnsUtcRecord {
    uint8_t bytes[20];
};
struct LxAcqRecord {
    uint8_t bytes[344];
};
struct LxRtiRecord {
    uint8_t bytes[32];
};

// The reference-frequency status record from the host.
struct LxFreqStatus {
    int32_t offset = 0;        // ppb
    uint32_t uncertainty = 0;  // ppb
    uint32_t status = 0;       // kind: 4 offset and uncertainty known, 5 uncertainty only
    // Kind 4: the age of the offset in s, which the drift rate turns into
    // uncertainty. The host's answers to the CNTIN manager carry their stop
    // and refusal bits here instead.
    uint32_t flags = 0;
    uint32_t driftPpbPerYear = 0;
};
static_assert(sizeof(LxFreqStatus) == 20);

// The platform time that answers OnPPSPlatformTime.
struct LxPpsPlatformTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
    uint16_t microsecond;
};

// The sensor records pass the engine's interface unread by it; their
// consumers own their layout.
struct LxExtSensData {
    uint8_t bytes[1312];  // byte 0: sensor type
};
struct LxExtSensList {
    uint32_t count;
    const LxExtSensData* records;
};
// The host's raw motion-sensor samples: a count, the capacity of the host's
// array (the count is trusted no further) and the array.
struct LxSensRawSample {
    uint32_t type;    // 0 accelerometer, 1 magnetometer, 2 gyroscope,
                      // 3 orientation, 4 barometer (hPa), 5 altitude (m)
    uint32_t timeMs;  // host ms
    float values[3];
};
struct LxSensRawInfo {
    int16_t count;
    int16_t capacity;
    const LxSensRawSample* samples;
};
struct LxSensConfig {
    uint8_t bytes[16];
};

// A measurement request's report, handed to its client callback.
struct LxMsaMeasReport {
    static constexpr uint32_t kMaxEntries = 12;
    struct Entry {
        uint32_t satelliteId;  // SV id - 1
        uint32_t cn0DbHz;
        int32_t doppler;           // units of 0.2 Hz
        uint32_t wholeChips;       // 0..1022
        uint32_t fractionalChips;  // 0..1023
        uint32_t multipath;        // 0 not measured, 1 low, 2 medium, 3 high
        uint32_t rmsErrorIndex;    // 0..63
        uint32_t zero;
    };
    uint32_t timeUncertaintyMs;
    uint32_t msOfWeekMod14400000;
    uint32_t msOfWeek;
    uint16_t estimatedAccuracyM;  // 65535: unknown
    uint32_t count;
    Entry entries[kMaxEntries];
};
static_assert(sizeof(LxMsaMeasReport) == 404);

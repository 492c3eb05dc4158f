#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"

// One row of an aiding list: a satellite and how long its data has been held
// and stays valid. 0x7FFFFFFF in a time field means invalid.
struct LxAidEntry {
    static constexpr uint32_t kInvalid = 0x7FFFFFFF;
    uint8_t constellation = 5;  // 0 GPS, 1 SBAS, 2 GLONASS, 3 QZSS, 5 empty
    uint8_t id = 0;
    uint32_t expiresSec = kInvalid;
    int32_t ageSec = static_cast<int32_t>(kInvalid);
    uint32_t calibSec = kInvalid;  // long-term orbits only
};

// One aiding source's rows: 0 "BE", 1 "ALM", 2 "XEO", 3 "RUXE", 4 "<calMASK>".
struct LxAidList {
    static constexpr uint32_t kMaxEntries = 78;
    uint32_t source = 0;
    uint8_t count = 0;
    LxAidEntry entries[kMaxEntries];
};

// What the engine holds and needs, as the host's assistance-status callback
// receives it.
struct LxAsstStatus {
    static constexpr uint32_t kFlagA = 1;  // some assistance is needed
    static constexpr uint32_t kFlagP = 2;  // position
    static constexpr uint32_t kFlagN = 4;  // navigation data
    static constexpr uint32_t kFlagT = 8;  // time
    static constexpr uint32_t kFlagM = 16;
    static constexpr uint32_t kLists = 5;
    static constexpr double kNoUncM = 99999999.9;

    uint32_t flags = 0;
    uint32_t requestWords[2] = {};
    uint32_t spare0 = 0;
    int32_t posAgeSec = -1;
    uint32_t spare1 = 0;
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    double horizontalUncM = kNoUncM;
    double verticalUncM = kNoUncM;
    uint16_t newestEphWeek = 0;
    uint8_t newestEphToe16 = 0;
    uint8_t two = 2;
    uint8_t gpsIode[32] = {};
    LxPeGpsTimeMs time;
    uint32_t needMask[4] = {0xFFFFFFFFu, 0x7FFFFu, 0xFFFFFFu, 0x7u};
    int32_t oscOffsetPpb = 0;
    uint16_t oscUncPpb = 0;
    LxAidList lists[kLists];
};

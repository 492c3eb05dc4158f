#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"
#include "engine/navigation/LxPeSolutionBlocks.h"

// The fix report of one epoch: the single record from which every output of a
// fix is made. Hosts, the record stream and the self-test read it by layout, so
// field order and widths are fixed (1488 bytes in all).

// Constellation codes inside the report.
enum : uint8_t {
    LX_PE_GNSS_GPS = 0,
    LX_PE_GNSS_SBAS = 1,
    LX_PE_GNSS_GLONASS = 2,
    LX_PE_GNSS_QZSS = 3,
    LX_PE_GNSS_UNKNOWN = 5,
};

// One entry of the report's satellite list.
struct LxPeFixSv {
    uint8_t tracked;
    uint8_t spare;
    uint16_t svId;  // engine SV id 1-70
    uint8_t constellation;
    uint8_t svNumber;  // number within the constellation
    int16_t elevationDeg;
    int16_t azimuthDeg;
    int16_t snrDbHz;
    int16_t signalLevelDbm;
    int16_t currentLevelDbm;  // -200 without a current measurement
    int16_t currentCn0x10;
    int16_t currentLevelx10;
};
static_assert(sizeof(LxPeFixSv) == 20);

// The UTC date and the GPS time are the time manager's own records; hosts
// read them by layout like the rest of the report.
static_assert(sizeof(LxPeUtcDate) == 20);
static_assert(offsetof(LxPeUtcDate, millisecond) == 12);
static_assert(offsetof(LxPeUtcDate, uncUs) == 16);
static_assert(sizeof(LxPeGpsTimeMs) == 16);
static_assert(offsetof(LxPeGpsTimeMs, msOfWeek) == 4);
static_assert(offsetof(LxPeGpsTimeMs, usOfMs) == 8);
static_assert(offsetof(LxPeGpsTimeMs, uncUs) == 12);

struct LxPePpsState {
    uint32_t uncertaintyNs;
    uint8_t timeFromFix;
    uint8_t timeFromSv;
    uint8_t platformTimeRequested;
};
static_assert(sizeof(LxPePpsState) == 8);

struct LxPeFixReport {
    static constexpr int kMaxSvs = 28;
    static constexpr int kSvIds = 70;
    static constexpr int kConstellations = 4;

    // The initial values of a report before any solution.
    void Clear();

    uint32_t lms;
    LxPeUtcDate utc;
    LxPeGpsTimeMs gpsTime;
    uint32_t timeSource;  // 0 none, 1, 2 or 5
    int16_t svCount;
    LxPeFixSv svs[kMaxSvs];
    uint8_t fixValid;
    uint32_t fixType;
    uint32_t userDynamicsMode;
    uint32_t fixFlags;
    double latitudeDeg;
    double longitudeDeg;
    double altitudeM;
    double seaLevelAltitudeM;
    float geoidSeparationM;
    double hdop;
    double vdop;
    double pdop;
    double estimatedAccuracyM;
    double secondAccuracyM;
    double altitudeAccuracyM;
    int32_t timeOffsetMs;
    uint32_t timeUncertaintyUs;
    double clockBiasS;
    uint8_t speedValid;
    double speedKnots;
    uint8_t courseValid;
    double courseDeg;
    int32_t oscOffsetPpb;
    uint16_t oscUncertaintyPpb;
    uint8_t firstWindowStable;
    uint32_t firstWindowRangePpb;
    uint8_t windowStable;
    uint32_t windowRangePpb;
    uint8_t windowComplete;
    int16_t svsUsed;
    uint32_t usedMasks[kConstellations];
    uint32_t measuredMasks[kConstellations];
    uint32_t usedPrMasks[kConstellations];
    uint32_t fineTimeMasks[kConstellations];
    uint32_t secondMasks[kConstellations];
    uint32_t ephAvailability[kSvIds];  // by SV id - 1
    uint16_t clockBiasUs;
    // Words the record stream carries here; nothing in the engine fills them.
    uint32_t reservedA;
    float reservedB;
    uint32_t reservedC;
    double solutionScale;
    uint32_t fixState;
    uint32_t reservedWords[9];
    double ellipseSemiMajorM;
    double ellipseSemiMinorM;
    double ellipseOrientationDeg;
    double courseUncertaintyDeg;
    double speedMps;
    double speedUncertaintyMps;
    double combinedTimeValue;
    double combinedTimeFloor;
    uint32_t tavoPosSrc;
    uint32_t confidence;
    float travelledDistanceM;
    LxPeQualityBlock qualityBlock;
    uint32_t positionSourceWord;
    LxPeLsqBlock lsq;
    LxPeUtcDate ppsPlatformTime;
    LxPePpsState ppsState;
    uint8_t assistanceFlags[3];
    uint32_t aidedSvCount;
    uint8_t headingHeld;
    uint8_t straightTrackConfirmed;
    float straightTrackHeadingDeg;
};
static_assert(sizeof(LxPeFixReport) == 1488);

// Fix-flag bits.
enum : uint32_t {
    LX_PE_FIX_FLAG_SPEED_UPDATED = 0x01,
    LX_PE_FIX_FLAG_HEADING_LATCH = 0x02,
    LX_PE_FIX_FLAG_LOW_ACCURACY = 0x04,
    LX_PE_FIX_FLAG_WITHHELD = 0x08,  // the sentences show no position
    LX_PE_FIX_FLAG_KF_CONFIG = 0x10,
    LX_PE_FIX_FLAG_SLOW_MOTION_HOLD = 0x20,
    LX_PE_FIX_FLAG_ALT_CALIBRATION = 0x40,
};

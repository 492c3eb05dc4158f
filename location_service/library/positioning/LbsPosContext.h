#pragma once

#include <cstdint>

#include "location_service/library/LbsCellTypes.h"
#include "location_service/library/LbsPositionTypes.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/LbsWlanTypes.h"

struct LbsWlanMeasRecord;

// A transmitter of known position: a cell tower or an access point.
struct LbsTower {
    static constexpr uint16_t kUnknownRadio = 65535;
    static constexpr int16_t kDefaultTxPowerDbm = 40;
    static constexpr uint32_t kSourceGsm = 0;
    static constexpr uint32_t kSourceWcdma = 1;
    static constexpr uint32_t kSourceWlan = 2;

    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint16_t lac = 0;
    uint32_t ci = 0;                 // or the WCDMA cell identity
    uint16_t arfcn = kUnknownRadio;  // or uarfcn_DL
    uint16_t bsic = kUnknownRadio;   // or psc
    int16_t signalDbm = 0;
    uint16_t uncertaintyM = 0;  // 0: unknown
    uint16_t azimuth = 0;
    uint16_t beamWidth = 0;
    int16_t txPowerDbm = kDefaultTxPowerDbm;
    float longitude = 0.0f;
    float latitude = 0.0f;
    float altitude = 0.0f;
    float antennaHeight = 0.0f;
    uint32_t source = kSourceGsm;
    uint8_t mac[6] = {};
};

// What the position algorithms ask of the library engine: the cell-match
// search of the cell databases, the access-point lookup, the engine's
// minimum number of access points and its last known position.
class LbsPosSource {
  public:
    virtual int32_t FirstCellMatch(const LbsRilCell& cell, LbsCellMeas& out) = 0;
    virtual int32_t NextCellMatch(const LbsRilCell& cell, LbsCellMeas& out) = 0;
    virtual int32_t FindAp(const uint8_t mac[6], LbsWlanApFix& out) = 0;
    virtual int32_t MinAccessPoints() const = 0;
    // Null when the engine knows no position.
    virtual const LbsPosition* LastKnownPosition() const = 0;

  protected:
    ~LbsPosSource() = default;
};

// The estimate of one access point's position.
struct LbsApEstimate {
    static constexpr uint8_t kAltitudeValid = 1u << 0;
    static constexpr uint8_t kUncertaintyValid = 1u << 1;
    uint8_t flags = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    int16_t altitude = 0;
    uint16_t uncertainty = 0;
};

// The positioning context of the library: the tower table shared by the cell
// and the WLAN algorithms, and what the last computations found.
struct LbsPosContext {
    static constexpr uint32_t kMaxTowers = 50;
    static constexpr int32_t kAveragingMethod = 1;

    explicit LbsPosContext(LbsPosSource& source) : source(source) {}

    LbsPosSource& source;
    LbsTower towers[kMaxTowers];
    uint32_t towerCount = 0;
    int32_t cellMethod = kAveragingMethod;
    int32_t wlanMethod = kAveragingMethod;
    // Set by the last computation that found no tower at all.
    uint8_t noCellKnown = 0;
    uint8_t noApKnown = 0;
};

inline constexpr int32_t kLbsPosNotComputed = -6;
inline constexpr int32_t kLbsPosBadArgument = -2;

// The mean of the known serving and neighbour cells of a radio report.
int32_t ComputeCellPosition(LbsPosContext* context, const LbsRilRecord* record, LbsPosition* out);
// The RSSI-weighted mean of the known access points of a scan.
int32_t ComputeWlanPosition(LbsPosContext& context, const LbsWlanScanList& scan, LbsPosition& out);
// One access point's position from its (fix, RSSI) samples.
int32_t ComputeApPosition(LbsPosContext& context, const LbsWlanMeasRecord& record,
                          LbsApEstimate& out, int32_t& strongestRssi);
// The access-point uncertainty of the path-loss rule plus the mean fix
// uncertainty.
uint16_t LbsWlanComputePosUncertainty(int32_t rssi, double meanFixUncertaintyM, int32_t samples);

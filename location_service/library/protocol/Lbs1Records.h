#pragma once

#include <cstdint>

// The LBS1 records that the cell and WLAN databases and their managers read
// and write, in the codec's record form: a presence mask per SEQUENCE with
// optional components (bit 0 the first optional component), the alternative
// number (1-based) beside a CHOICE, integers in the smallest type that holds
// their range. Lists are a count and a chain of elements.
namespace lbs1 {

struct Location {
    static constexpr uint8_t kAltitudePresent = 1u << 0;
    static constexpr uint8_t kUncertaintyPresent = 1u << 1;
    uint8_t present = 0;
    int32_t latitude = 0;
    int32_t longitude = 0;
    int16_t altitude = 0;
    uint8_t uncertainty = 0;
};

struct ReferenceTime {
    uint16_t gpsWeekNumber = 0;
    uint32_t gpsTimeOfWeekMs = 0;
};

struct PositionRecord {
    static constexpr uint8_t kAvrgFactorPresent = 1u << 0;
    static constexpr uint8_t kUploadStatePresent = 1u << 1;
    uint8_t present = 0;
    ReferenceTime time;
    uint32_t method = 0;
    Location location;
    uint8_t avrgFactor = 0;
    uint32_t uploadState = 0;
};

// Serving-cell description.

struct NMRelement {
    NMRelement* next = nullptr;
    uint16_t aRFCN = 0;
    uint8_t bSIC = 0;
    uint8_t rxLev = 0;
};

struct NMRList {
    uint32_t count = 0;
    NMRelement* first = nullptr;
};

struct GsmCellInformation {
    static constexpr uint8_t kNmrPresent = 1u << 0;
    static constexpr uint8_t kTaPresent = 1u << 1;
    uint8_t present = 0;
    uint16_t refMCC = 0;
    uint16_t refMNC = 0;
    uint16_t refLAC = 0;
    uint16_t refCI = 0;
    NMRList nMR;
    uint8_t tA = 0;
};

struct FrequencyInfo {
    static constexpr uint32_t kFdd = 1;
    static constexpr uint32_t kTdd = 2;
    static constexpr uint8_t kUarfcnUlPresent = 1u << 0;
    uint32_t t = 0;
    uint8_t fddPresent = 0;
    uint16_t uarfcn_UL = 0;
    uint16_t uarfcn_DL = 0;
    uint16_t uarfcn_Nt = 0;
};

struct CellMeasuredResults {
    static constexpr uint8_t kCellIdentityPresent = 1u << 0;
    static constexpr uint32_t kFdd = 1;
    static constexpr uint32_t kTdd = 2;
    // FDD presence.
    static constexpr uint8_t kEcN0Present = 1u << 0;
    static constexpr uint8_t kRscpPresent = 1u << 1;
    static constexpr uint8_t kPathlossPresent = 1u << 2;
    // TDD presence.
    static constexpr uint8_t kTgsnPresent = 1u << 0;
    static constexpr uint8_t kTddRscpPresent = 1u << 1;
    static constexpr uint8_t kTddPathlossPresent = 1u << 2;
    static constexpr uint8_t kIscpPresent = 1u << 3;
    static constexpr uint32_t kMaxIscp = 14;

    CellMeasuredResults* next = nullptr;
    uint8_t present = 0;
    uint32_t cellIdentity = 0;
    uint32_t mode = 0;
    uint8_t modePresent = 0;
    // FDD
    uint16_t primaryScramblingCode = 0;
    uint8_t cpich_Ec_N0 = 0;
    uint8_t cpich_RSCP = 0;
    uint8_t pathloss = 0;
    // TDD
    uint8_t cellParametersID = 0;
    uint8_t proposedTGSN = 0;
    uint8_t primaryCCPCH_RSCP = 0;
    uint8_t timeslotIscpCount = 0;
    uint8_t timeslotIscp[kMaxIscp] = {};
};

struct CellMeasuredResultsList {
    uint32_t count = 0;
    CellMeasuredResults* first = nullptr;
};

struct MeasuredResults {
    static constexpr uint8_t kFrequencyInfoPresent = 1u << 0;
    static constexpr uint8_t kCarrierRssiPresent = 1u << 1;
    static constexpr uint8_t kCellListPresent = 1u << 2;
    MeasuredResults* next = nullptr;
    uint8_t present = 0;
    FrequencyInfo frequencyInfo;
    uint8_t utra_CarrierRSSI = 0;
    CellMeasuredResultsList cellMeasuredResultsList;
};

struct MeasuredResultsList {
    uint32_t count = 0;
    MeasuredResults* first = nullptr;
};

struct WcdmaCellInformation {
    static constexpr uint8_t kFrequencyInfoPresent = 1u << 0;
    static constexpr uint8_t kPscPresent = 1u << 1;
    static constexpr uint8_t kMeasuredResultsPresent = 1u << 2;
    uint8_t present = 0;
    uint16_t refMCC = 0;
    uint16_t refMNC = 0;
    uint32_t refUC = 0;
    FrequencyInfo frequencyInfo;
    uint16_t primaryScramblingCode = 0;
    MeasuredResultsList measuredResultsList;
};

struct CellInfo {
    static constexpr uint32_t kGsmCell = 1;
    static constexpr uint32_t kWcdmaCell = 2;
    uint32_t t = 0;
    GsmCellInformation gsmCell;
    WcdmaCellInformation wcdmaCell;
};

struct LearnedCell {
    CellInfo cell;
    PositionRecord position;
};

// Downloaded cells.

struct AntennaInfo {
    uint8_t present = 0;
    uint8_t azimuth = 0;
    uint8_t beam_width = 0;
    uint8_t ant_agl = 0;
    uint8_t antennaExtra = 0;
};

struct GsmGlobalCellId {
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint16_t lac = 0;
    uint16_t ci = 0;
};

struct GsmRadio {
    uint16_t aRFCN = 0;
    uint8_t bSIC = 0;
};

struct GsmCellId {
    static constexpr uint8_t kGlobalIdPresent = 1u << 0;
    static constexpr uint8_t kRadioPresent = 1u << 1;
    uint8_t present = 0;
    GsmGlobalCellId gsmGlobalId;
    GsmRadio gsmRadio;
};

struct GsmCellParams {
    static constexpr uint8_t kAntennaPresent = 1u << 0;
    static constexpr uint8_t kRxLevPresent = 1u << 1;
    static constexpr uint8_t kTxPowerPresent = 1u << 2;
    uint8_t present = 0;
    AntennaInfo antenna;
    uint8_t rxLev = 0;
    int8_t txPower = 0;
};

struct GsmCellRecord {
    static constexpr uint8_t kParamsPresent = 1u << 0;
    uint8_t present = 0;
    GsmCellId cellId;
    GsmCellParams gsmCellParams;
    Location location;
};

struct WcdmaGlobalCellId {
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint32_t refUC = 0;
};

struct WcdmaCellId {
    static constexpr uint8_t kGlobalIdPresent = 1u << 0;
    static constexpr uint8_t kPscPresent = 1u << 1;
    uint8_t present = 0;
    WcdmaGlobalCellId wcdmaGlobalId;
    uint16_t primaryScramblingCode = 0;
};

struct WcdmaCellParams {
    static constexpr uint8_t kAntennaPresent = 1u << 0;
    static constexpr uint8_t kUarfcnDlPresent = 1u << 1;
    static constexpr uint8_t kRscpPresent = 1u << 2;
    static constexpr uint8_t kTxPowerPresent = 1u << 3;
    uint8_t present = 0;
    AntennaInfo antenna;
    uint16_t uarfcn_DL = 0;
    uint8_t rscp = 0;
    int8_t txPower = 0;
};

struct WcdmaCellRecord {
    static constexpr uint8_t kParamsPresent = 1u << 0;
    uint8_t present = 0;
    WcdmaCellId cellId;
    WcdmaCellParams wcdmaCellParams;
    Location location;
};

struct CellRecord {
    static constexpr uint32_t kGsmCellRecord = 1;
    static constexpr uint32_t kWcdmaCellRecord = 2;
    uint32_t t = 0;
    GsmCellRecord gsmCellRecord;
    WcdmaCellRecord wcdmaCellRecord;
};

// WLAN access points.

struct WlanAp {
    static constexpr uint8_t kApRssiPresent = 1u << 0;
    static constexpr uint32_t kMacBits = 48;
    uint8_t present = 0;
    // The BIT STRING (SIZE (48)): its bit count and the six octets.
    uint32_t macBits = kMacBits;
    uint8_t mac[6] = {};
    int8_t apRssi = 0;
};

struct WlanRecord {
    WlanAp ap;
    Location location;
};

}  // namespace lbs1

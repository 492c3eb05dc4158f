#pragma once

#include <cstdint>

// Cells as the library exchanges them between the host's reports, the cell
// databases and the cell-position algorithm.

inline constexpr int32_t kLbsRadioGsm = 1;
inline constexpr int32_t kLbsRadioWcdma = 2;

// A cell as the host reports it.
struct LbsRilCell {
    // GSM optional fields.
    static constexpr uint8_t kArfcnPresent = 1u << 0;
    static constexpr uint8_t kBsicPresent = 1u << 1;
    static constexpr uint8_t kRxLevPresent = 1u << 2;
    // WCDMA frequency information and measurement modes.
    static constexpr uint8_t kModeNone = 0;
    static constexpr uint8_t kModeFdd = 1;
    static constexpr uint8_t kModeTdd = 2;
    // WCDMA FDD measurement fields.
    static constexpr uint8_t kEcN0Present = 1u << 0;
    static constexpr uint8_t kRscpPresent = 1u << 1;

    int32_t type = 0;
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    // GSM.
    uint16_t lac = 0;
    uint16_t ci = 0;
    uint8_t gsmPresent = 0;
    uint16_t arfcn = 0;
    uint8_t bsic = 0;
    uint8_t rxLev = 0;
    // WCDMA.
    uint32_t ucid = 0;
    uint8_t frequencyMode = kModeNone;
    uint8_t uarfcnUlPresent = 0;
    uint16_t uarfcnUl = 0;
    uint16_t uarfcnDl = 0;
    uint16_t uarfcnTdd = 0;
    uint8_t measurementMode = kModeNone;
    uint8_t fddPresent = 0;
    uint16_t psc = 0;
    uint8_t ecN0 = 0;
    uint8_t rscp = 0;
};

struct LbsFix {
    static constexpr uint8_t kAltitudeValid = 1u << 0;
    static constexpr uint8_t kUncertaintyValid = 1u << 1;
    uint16_t gpsWeek = 0;
    uint32_t msOfWeek = 0;
    uint8_t flags = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    int16_t altitude = 0;
    uint16_t uncertainty = 0;
};

struct LbsCellFix {
    LbsRilCell cell;
    LbsFix fix;
};

// A cell prepared for the cell-position algorithm.
struct LbsCellMeas {
    static constexpr uint32_t kIdentityPresent = 1u << 0;
    static constexpr uint32_t kArfcnBsicPresent = 1u << 1;
    static constexpr uint32_t kPscPresent = 1u << 2;
    static constexpr uint32_t kRxLevPresent = 1u << 3;
    static constexpr uint32_t kUarfcnDlPresent = 1u << 4;
    static constexpr uint32_t kRscpPresent = 1u << 5;

    int32_t type = 0;
    uint32_t present = 0;
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint16_t lac = 0;
    uint16_t ci = 0;
    uint32_t ucid = 0;
    uint16_t arfcn = 0;
    uint8_t bsic = 0;
    uint16_t psc = 0;
    uint8_t rxLev = 0;
    uint16_t uarfcnDl = 0;
    uint8_t rscp = 0;
    // The cell's position; flags as in LbsFix.
    uint8_t positionFlags = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    int16_t altitude = 0;
    uint16_t uncertainty = 0;
};

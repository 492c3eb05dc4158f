/*
 * Plain data for one radio report, passed around without methods of its own. Each array has a
 * fixed size and a count beside it, and only the entries below that count are part of the report.
 * Presence bits at three levels, the record, a measured result and a cell, mark optional parts. A
 * default record has its counts and presence at zero, so it reads as an empty report.
 */
#pragma once

#include <cstdint>

#include "location_service/library/LbsCellTypes.h"

// A radio report of the host: the serving cells, the GSM network measurement
// report and the WCDMA measured results.
struct LbsRilRecord {
    static constexpr int32_t kTypeServingCell = 0;
    static constexpr uint32_t kNmrPresent = 1u << 0;
    static constexpr uint32_t kMeasuredResultsPresent = 1u << 2;
    static constexpr int32_t kMaxServingCells = 8;
    static constexpr uint8_t kMaxNmr = 15;
    static constexpr uint8_t kMaxMeasuredResults = 8;
    static constexpr uint8_t kMaxMeasuredCells = 32;
    static constexpr uint8_t kMaxIscp = 14;

    struct NmrElement {
        uint16_t arfcn = 0;
        uint8_t bsic = 0;
        uint8_t rxLev = 0;
    };

    // The bits of present and fddPresent are numbered separately: bit 0 is kCellIdentityPresent in
    // the first and kEcN0Present in the second, so test a constant only against its own field.
    struct CellMeasuredResults {
        static constexpr uint8_t kCellIdentityPresent = 1u << 0;
        // FDD presence.
        static constexpr uint8_t kEcN0Present = 1u << 0;
        static constexpr uint8_t kRscpPresent = 1u << 1;
        static constexpr uint8_t kPathlossPresent = 1u << 2;
        uint8_t present = 0;
        uint32_t cellIdentity = 0;
        uint8_t mode = 0;  // 1 FDD, 2 TDD
        uint8_t fddPresent = 0;
        uint16_t primaryScramblingCode = 0;
        uint8_t ecN0 = 0;
        uint8_t rscp = 0;
        uint8_t pathloss = 0;
        uint8_t cellParametersId = 0;
        uint8_t tgsn = 0;
        uint8_t tddRscp = 0;
        uint8_t tddPathloss = 0;
        uint8_t iscpCount = 0;
        uint8_t iscp[kMaxIscp] = {};
    };

    struct MeasuredResults {
        static constexpr uint8_t kFrequencyInfoPresent = 1u << 0;
        static constexpr uint8_t kCellListPresent = 1u << 2;
        uint8_t present = 0;
        uint8_t frequencyMode = 0;  // 1 FDD, 2 TDD
        uint8_t uarfcnUlPresent = 0;
        uint16_t uarfcnUl = 0;
        uint16_t uarfcnDl = 0;
        uint16_t uarfcnNt = 0;
        uint8_t carrierRssi = 0;
        uint8_t cellCount = 0;
        CellMeasuredResults cells[kMaxMeasuredCells];
    };

    // Zero equals kTypeServingCell, so a default record already carries that type; look at
    // servingCellCount to learn whether it holds cells.
    int32_t type = 0;
    int32_t status = 0;
    uint32_t presence = 0;
    int32_t servingCellCount = 0;
    LbsRilCell servingCells[kMaxServingCells];
    uint8_t nmrCount = 0;
    NmrElement nmr[kMaxNmr];
    uint8_t measuredResultsCount = 0;
    MeasuredResults measuredResults[kMaxMeasuredResults];
};

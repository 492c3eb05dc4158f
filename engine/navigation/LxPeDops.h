#pragma once

#include <cstdint>

#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"

// One SV's Kalman-layout H row as the filter keeps it: row[c] is column c
// (north 1, east 3, clock bias 5, down 7, time shift 8); row[0] is unused.
struct LxPeDopHRow {
    double row[10] = {};
    int8_t svId = 0;
};

struct LxPeDopRequest {
    const LxSet* svs = nullptr;
    const LxPeDopHRow* rows = nullptr;
    uint8_t rowCount = 0;
    double priorHeightUncM = 2000.0;
    uint32_t passThrough = 0;
    uint8_t fiveState = 0;
    uint8_t useHeightPrior = 0;
    uint8_t reuse = 0;
    uint8_t heightRow = 0;
    uint8_t heightTight = 0;
    // Columns north, east, down, clock bias and, with five states, time shift.
    const LxPeMatrix12* geometry = nullptr;
};

struct LxPeDops {
    static constexpr float kNoDop = 99.0f;
    static constexpr float kLooseHeightUncM = 2000.0f;

    LxPeDops() : G(1, 1), N(1, 1) {}

    uint32_t passThrough = 0;
    LxSet96 svs;
    float heightUncM = kLooseHeightUncM;
    float hdop = kNoDop;
    float ndop = kNoDop;
    float edop = kNoDop;
    float vdop = kNoDop;
    float tdop = kNoDop;
    float tsdop = kNoDop;
    LxPeMatrix12 G;
    LxPeVector12 v1, v2, v3;
    LxPeMatrix12 N;
};

// Dilution of precision of the SVs' geometry, with an optional height row
// weighted by the height's uncertainty. The working record carries the last
// values (for reuse); the result receives a copy of it.
LxPeDops* ComputeNewDops(LxPeDops* result, LxPeDops* working, const LxPeDopRequest& request);

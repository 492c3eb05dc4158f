#pragma once

#include <cstdint>

#include "engine/requests/LxPeSvPolynomial.h"

// What the chip needs to position on its own for a while: the time, the
// reference position, the GPS satellites' polynomials and, for geofence
// requests, the fences around the reference position.
struct LxPeOnChipData {
    static constexpr uint32_t kMaxSvs = 16;
    static constexpr uint32_t kMaxFences = 16;
    static constexpr uint32_t kValidityMs = 600000;
    static constexpr uint32_t kBreadcrumbIntervalMs = 1000;

    struct Sv {
        uint8_t svId = 0;
        LxPeSvPolynomial polynomial;
    };
    struct Fence {
        // North, east and up of the fence's centre from the reference
        // position (m), and its radius.
        double offsetM[3] = {};
        double radiusM = 0.0;
        uint16_t handlerId = 0;
        uint8_t state = 0;
    };

    uint32_t lms = 0;
    uint32_t validUntilLms = 0;
    double referenceEcef[3] = {};
    double referenceLla[3] = {};  // degrees, degrees, m
    uint32_t svCount = 0;
    Sv svs[kMaxSvs];
    uint32_t breadcrumbIntervalMs = 0;  // 0: no breadcrumb request
    uint32_t fenceCount = 0;
    Fence fences[kMaxFences];
};

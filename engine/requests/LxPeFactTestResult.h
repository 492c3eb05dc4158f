#pragma once

#include <cstdint>

// One factory-test result: the record of one tested signal, filled by the
// factory-test handler and printed as the FTS and SPA sentences.
struct LxPeFactTestResult {
    // Result kinds.
    static constexpr int32_t kKindCw = 0;
    static constexpr int32_t kKindNone = 5;

    int32_t resultKind = kKindNone;
    int32_t itemCopy = 5;
    int32_t modeCopy = 2;
    int16_t svId = 255;  // 255: no signal to test
    int16_t signalPresent = 0;
    int16_t averageReady = 0;
    double currentLevel = 0.0;  // dBm
    double averageLevel = 0.0;
    double currentCn0 = 0.0;  // dB-Hz
    double averageCn0 = 0.0;
    double levelBase = 0.0;
    int16_t frequencyValid = 0;
    double frequencyOffset = 0.0;  // fraction
    double frequencyUncertainty = 0.0;
    int16_t wordStatisticsValid = 0;
    int32_t wordErrors = 0;
    int32_t words = 0;
    int32_t cntinStatus = 0;
    int16_t cntinOk = 0;
    double cntinOffset = 0.0;  // fraction
    int16_t statusByteFlag = 0;
    double rtcValue = 0.0;
    uint8_t countByte = 0;
    float countValue = 0.0f;
    uint32_t lostEpochs = 0;
    int16_t cwPresent = 0;
    double cwFrequency = 0.0;  // fraction of the carrier
    double cwFrequencyUncertainty = 0.0;
    double cwPowerDbm = -200.0;
    int16_t tracked = 0;
    uint32_t constellation = 5;
    uint32_t svNumber = 255;
    int32_t windowCount = 0;
    uint8_t signalSeen = 0;
    uint8_t reported = 0;
    uint32_t windowEndLms = 0;
};

#pragma once

#include <cstdint>

// The part of the chip and RF configuration that the packet link, the
// commands and the response packets read. The configuration proper fills
// these from the chip's revision and the RF set-up.
struct LxMeAsicCfg {
    // Set by the bring-up when the chip runs its ECPU firmware.
    uint8_t ecpuMode = 0;
    // Chip-wide commands and responses use type 0x3F instead of 0x2F.
    uint8_t alternateType = 0;
    // Register access uses base 62 instead of 48.
    uint8_t registerBase = 0;
    // Integer scale of the chip's power and frequency words.
    int32_t integerScale = 1;
    // Chip options read by the track program and the ECPU features.
    uint8_t chipOption1 = 0;
    uint8_t chipOption2 = 0;
    uint8_t rfKind = 0;
    // CNTIN clock for the CNTIN interval command.
    double cntinClockHz = 0.0;
    // Frequency plans.
    double sampleClockHz = 0.0;
    double gpsIfHz = 0.0;
    double glonassIfHz[14] = {};
    double clockRateTerm = 0.0;
    int32_t clockRateK = 0;
    uint8_t planFlag = 0;
    // ECPU features.
    uint8_t hahmMode = 0;
    uint8_t featureOption = 0;
    uint8_t lowPowerExtension = 0;
    uint8_t lowPowerAllowed = 0;
    uint8_t extOption12 = 0;
    uint8_t extOption14 = 0;
    uint8_t blankingType = 0;
    uint8_t blankingMonEnabled = 0;
    uint8_t blankingMonType = 0;
    uint8_t blankingPolarity = 0;
    uint8_t syncInMode = 0;
    uint8_t ppsMode = 0;
};

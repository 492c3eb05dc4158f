#pragma once

#include <cstddef>
#include <cstdint>

#include "gpsd/HalCfgValue.h"

namespace lxtools {

inline constexpr uint32_t kLxToolsFeatureCount = 13;
inline constexpr int32_t kLxToolsFeatureUnset = 2;
inline constexpr int32_t kLxToolsFeatureOn = 0;
inline constexpr int32_t kLxToolsFeatureOff = 1;
inline constexpr uint32_t kLxToolsRemapMax = 16;
inline constexpr uint32_t kLxToolsNotchMax = 4;
inline constexpr uint32_t kLxToolsAidLists = 5;
inline constexpr uint32_t kLxToolsAidEntries = 78;
inline constexpr uint32_t kLxToolsGlonassBiases = 14;
inline constexpr uint32_t LX_MAX_DBG_NAME_VALUE_PAIRS = 32;
inline constexpr uint32_t LX_MAX_DBG_NAME_LEN = 16;
inline constexpr uint32_t LX_MAX_DBG_VALUE_LEN = 16;
inline constexpr uint32_t kLxToolsConfigNameChars = 80;

// Feature words of the block, by the names that configure them.
enum LxToolsFeature : uint32_t {
    kFeatureLowPowerPmm = 0,
    kFeatureLowPowerEls = 1,
    kFeatureStitching = 2,
    kFeatureFalseAlarms = 3,
    kFeatureHahmMode = 4,
    kFeaturePropagate1s = 5,
    kFeatureLowPowerExt = 6,
    kFeatureHighestElevation = 7,
    kFeatureLowPowerTestMode = 8,
    kFeatureFlightMode = 9,
    kFeatureXeoUpdateCalibration = 10,
    kFeatureLowPowerGlolp = 11,
    kFeatureLowPowerDriving = 12,
};

struct LxToolsRemapPair {
    int32_t in;
    int32_t out;
};

// Notch filter kinds.
inline constexpr uint8_t kNotchOff = 0;
inline constexpr uint8_t kNotchGps = 1;
inline constexpr uint8_t kNotchGlonass = 2;

struct LxToolsNotch {
    uint8_t kind = kNotchOff;
    uint8_t glonass = 0;
    uint32_t frequency = 0;
    uint32_t loopCoefficient = 3;
};

// One aid mask: its kind (the list's index: BE, ALM, Xeo, Ruxe, CAL), the
// entry count and entries of {constellation code, satellite number}.
struct LxToolsAidList {
    uint32_t kind = 0;
    uint16_t count = 0;
    uint8_t entries[kLxToolsAidEntries][2] = {};
};

struct LxToolsAidMaskArea {
    uint32_t head = 0;
    LxToolsAidList lists[kLxToolsAidLists];
    bool HasEntries() const;
};

struct LxToolsDbgPair {
    char name[LX_MAX_DBG_NAME_LEN] = "";
    char value[LX_MAX_DBG_VALUE_LEN] = "";
};

// The daemon's one copy of what the configuration says about the engine.
struct LxToolsConfig {
    uint32_t rfType = 13;
    uint32_t freqPlan = 9;
    uint32_t rfAttenuationDb = 0;
    uint32_t dynMode = 0;
    uint8_t padNum = 0;
    uint32_t logPriMask = 0;
    uint32_t logFacMask = 5;
    uint16_t pmmPercentX10 = 700;
    uint8_t ppsEnable = 0;
    int32_t ppsOffsetNs = 0;
    uint32_t ppsWidthNs = 100;
    uint32_t ppsMaxUncertaintyNs = 0;
    uint32_t ppsOscDriftPpb = 0;
    uint32_t nvmemWritePeriodMs = 0;
    int32_t countInOffsetPpb = 0;
    uint8_t burstFlag = 0;
    uint8_t burstFirst = 0;
    uint8_t burstSecond = 0;
    uint16_t periodicTimeOutSec = 65535;
    uint32_t wait4UserTimeoutMs = 16000;
    uint32_t warmStandbyMs[2] = {0, 0};
    uint16_t remapCount = 0;
    LxToolsRemapPair remap[kLxToolsRemapMax] = {};
    char configName[kLxToolsConfigNameChars + 1] = "";
    uint8_t xeoRuxeQaTest = 0;
    uint32_t psf = 0;
    int32_t features[kLxToolsFeatureCount] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    // Flag (enabled unless 1), trust s, clear s, test period s, test duration s.
    uint32_t farStart[5] = {2, 10800, 180, 45, 4};
    LxToolsAidMaskArea aidMask;
    float extGlnsBias[kLxToolsGlonassBiases] = {};
    uint8_t extGlnsBiasSet = 0;
    uint32_t ignoreFlags = 0;
    uint32_t asstFlags = 0;
    uint8_t notchCount = 0;
    LxToolsNotch notch[kLxToolsNotchMax];
    uint8_t agcFreezeEnable = 0;
    uint8_t agcFreezeEnableAgain = 0;
    uint32_t agcFreezeValue = 0;
    // The chip link's flow control: the platform keys "eFlowControl",
    // "ucSwFlowControlXon" and "ucSwFlowControlXoff" name these.
    velmora::HalCfgValue<int32_t> flowControlMode{1};  // 0 none, 1 hardware, 2 software
    velmora::HalCfgValue<uint8_t> flowControlXon{17};
    velmora::HalCfgValue<uint8_t> flowControlXoff{19};
    uint8_t debugStrict = 0;
    uint8_t asicDacEnabled = 0;
    uint8_t precTimerEnabled = 0;
    uint32_t dbgCount = 0;
    LxToolsDbgPair dbg[LX_MAX_DBG_NAME_VALUE_PAIRS];
};

// The start-up aiding overrides of a task or an IRM startup command.
struct LxToolsStartupAiding {
    uint32_t startupFlags = 0;  // ignore/delete bits of the flag-name table
    uint32_t reserved = 0;
    uint32_t rtcErrorMs = 0;
    uint8_t posError = 0;
    uint32_t posAgeSec = 0;
    int32_t oscOffsetPpb = 0;
    uint32_t oscAgeSec = 0;
    uint32_t oscUncertaintyPpb = 0;
};

// The block, filled from the built-in default on first use.
LxToolsConfig& LxToolsGetConfig();
// The startup aiding block, cleared on first use.
LxToolsStartupAiding& LxToolsGetStartupAiding();
// Both blocks back to their first-use state (start-up and tests).
void LxToolsResetConfig();

// The periodic-accuracy remap: the "out" of the first pair whose "in" is the
// accuracy, else the accuracy itself.
int32_t LxToolsRemapAccuracy(const LxToolsConfig& config, int32_t accuracyM);

}  // namespace lxtools

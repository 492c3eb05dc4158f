/*
 * Carries the daemon's configuration block over to the engine at a start. LxToolsApplyConfig walks
 * the block once in a fixed order and calls two interfaces, one for settings and one for
 * operations on the engine itself. Many fields are passed on only when nonzero or configured,
 * which leaves the engine's own value in place otherwise; others are sent at each apply. The
 * adapter at the end implements the settings interface by forwarding each call to LxSettings,
 * narrowing or converting a few values on the way.
 */
#include "gpsd/tools/LxToolsApply.h"

#include <cstring>

#include "engine/frame/LxSettings.h"
#include "gpsd/tools/LxToolsCallbacks.h"

namespace lxtools {
namespace {

// Sent at each apply, not read from the block; the adapter hands it on as the signal offset in dB.
constexpr double kDoubleParamDb = 4.0;
constexpr uint32_t kMeParamEntryBytes = 8;

// A feature word has three states: unset, on, and anything else, which counts as off. The index is
// not range-checked, so pass only the feature constants of the configuration.
bool Configured(const LxToolsConfig& config, uint32_t feature) {
    return config.features[feature] != kLxToolsFeatureUnset;
}

bool On(const LxToolsConfig& config, uint32_t feature) {
    return config.features[feature] == kLxToolsFeatureOn;
}

// Feature words of the block and the engine's feature index for each.
void ApplyFeature(const LxToolsConfig& config, ILxToolsSettings& settings, uint32_t feature,
                  uint32_t engineIndex) {
    // An unset feature makes no call at all, which differs from switching it off: off calls
    // SetFeature with false and overrides the engine's own choice.
    if (Configured(config, feature)) {
        settings.SetFeature(engineIndex, On(config, feature));
    }
}

// Writes the lowest byte first whatever the byte order of the host: 0x12345678 becomes 78 56 34
// 12.
void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

void LxToolsApplyConfig(const LxToolsConfig& config, ILxToolsEngine& engine,
                        ILxToolsSettings& settings, LxToolsCallbacks* log) {
    settings.SetRfType(config.rfType);
    settings.SetFreqPlan(config.freqPlan);
    settings.SetPmmPercent(config.pmmPercentX10);

    // Zero stands for "not given" here and in the similar checks below, so a zero cannot be forced
    // on the engine through these fields.
    if (config.rfAttenuationDb != 0) {
        settings.SetRfAttenuation(config.rfAttenuationDb);
    }
    if (config.padNum != 0) {
        settings.SetPadNum(config.padNum);
    }

    // The masks go out without a zero check, because a mask of zero is a value in its own right.
    settings.SetLogPriMask(config.logPriMask);
    settings.SetLogFacMask(config.logFacMask);
    if (config.dynMode != 0) {
        settings.SetDynMode(config.dynMode);
    }

    // This feature is an operation of the engine, not an indexed settings flag, so it bypasses
    // ApplyFeature but keeps the same rule for unset.
    if (Configured(config, kFeatureLowPowerPmm)) {
        engine.EnablePowerSave(On(config, kFeatureLowPowerPmm) ? 1 : 0);
    }
    ApplyFeature(config, settings, kFeatureLowPowerEls, 10);
    ApplyFeature(config, settings, kFeatureLowPowerTestMode, 7);
    ApplyFeature(config, settings, kFeatureLowPowerExt, 5);
    ApplyFeature(config, settings, kFeatureLowPowerGlolp, 9);
    ApplyFeature(config, settings, kFeatureLowPowerDriving, 11);
    ApplyFeature(config, settings, kFeaturePropagate1s, 4);

    // One nonzero timeout is enough to send the pair. With 0 and 5000 the engine receives both
    // numbers, the zero included.
    if (config.warmStandbyMs[0] != 0 || config.warmStandbyMs[1] != 0) {
        if (log != nullptr) {
            LxToolsLogTo(*log, "LxSettings::SetWarmStandbyTimeoutsMs(%d, %d)\n",
                         static_cast<int>(config.warmStandbyMs[0]),
                         static_cast<int>(config.warmStandbyMs[1]));
        }
        settings.SetWarmStandbyTimeoutsMs(config.warmStandbyMs[0], config.warmStandbyMs[1]);
    }

    ApplyFeature(config, settings, kFeatureStitching, 1);
    ApplyFeature(config, settings, kFeatureFalseAlarms, 2);
    ApplyFeature(config, settings, kFeatureHahmMode, 3);
    ApplyFeature(config, settings, kFeatureHighestElevation, 6);

    if (config.nvmemWritePeriodMs != 0) {
        settings.SetNvmemWritePeriodMs(config.nvmemWritePeriodMs);
    }
    if (config.asstFlags != 0) {
        if (log != nullptr) {
            LxToolsLogTo(*log, "LxSettings::SetAsstFlags(0x%08X)\n", config.asstFlags);
        }
        settings.SetAsstFlags(config.asstFlags);
    }
    if (config.countInOffsetPpb != 0) {
        settings.SetCountInOffsetPpb(static_cast<int16_t>(config.countInOffsetPpb));
    }
    // The flag only decides whether the call is made; the engine is given 1 for any nonzero value.
    if (config.burstFlag != 0) {
        settings.SetBurstMode(1, config.burstFirst, config.burstSecond);
    }
    if (config.configName[0] != '\0') {
        settings.SetName(config.configName);
    }
    if (config.xeoRuxeQaTest != 0) {
        settings.SetXeoRuxeQaTest();
    }

    // There is no call for a zero enable, so this step can turn the pulse on but does not turn it
    // off.
    if (config.ppsEnable != 0) {
        engine.SetPpsSettings(1, config.ppsOffsetNs, config.ppsWidthNs, config.ppsMaxUncertaintyNs,
                              config.ppsOscDriftPpb);
    }

    if (Configured(config, kFeatureFlightMode)) {
        engine.SetFlightMode(On(config, kFeatureFlightMode) ? 1 : 0);
    }

    // The first word works as a disable switch: 1 passes false, while 0 or any other value passes
    // true. The call is made at each apply, so a block left at zero enables the function with four
    // zero times.
    settings.SetFarStart(config.farStart[0] != 1, config.farStart[1], config.farStart[2],
                         config.farStart[3], config.farStart[4]);

    if (config.psf != 0) {
        settings.SetPlatformSpecificFlag(config.psf);
    }
    ApplyFeature(config, settings, kFeatureXeoUpdateCalibration, 8);
    // A separate flag marks the table as given, since a bias of zero is a legitimate entry. The
    // common bias is fixed at zero.
    if (config.extGlnsBiasSet != 0) {
        settings.SetExtGlnsBias(config.extGlnsBias, 0.0f);
    }

    settings.SetWait4UserTimeoutMs(config.wait4UserTimeoutMs);
    settings.SetDoubleParam(kDoubleParamDb);
    if (config.configName[0] != '\0') {
        settings.SetName(config.configName);
    }

    if (config.aidMask.HasEntries()) {
        engine.SetAidMask(config.aidMask);
    }

    // Zeroed first, because bytes 2 and 3 of each entry are not written below and have to be zero.
    // The array lives on this stack frame, so the pointer handed over is valid only during the
    // call.
    uint8_t block[kLxToolsNotchMax * kMeParamEntryBytes] = {};
    for (uint32_t i = 0; i < kLxToolsNotchMax; ++i) {
        const LxToolsNotch& notch = config.notch[i];
        uint8_t* entry = block + i * kMeParamEntryBytes;
        // Off wins over the constellation: an entry that is off gets kNotchOff even if its glonass
        // flag is set. Any other kind is reduced to GLONASS or GPS by that flag alone.
        entry[0] =
            notch.kind == kNotchOff ? kNotchOff : (notch.glonass ? kNotchGlonass : kNotchGps);
        entry[1] = static_cast<uint8_t>(notch.loopCoefficient);
        // The frequency fills bytes 4 to 7, so entry 1 has its kind at offset 8 and its frequency
        // at offsets 12 to 15.
        PutU32(entry + 4, notch.frequency);
    }
    settings.SetMeParamBlock(block);
    settings.SetMeParamA(config.agcFreezeEnable);
    settings.SetMeParamB(config.agcFreezeEnableAgain, config.agcFreezeValue);
    settings.SetMode3(static_cast<uint32_t>(config.flowControlMode.load()),
                      config.flowControlXon.load(), config.flowControlXoff.load());
}

// The engine's settings carry several of these values under the names of
// their slots; the daemon's names map onto them one to one.
void LxToolsSettingsAdapter::SetRfType(uint32_t type) {
    settings_.SetRfType(type);
}
void LxToolsSettingsAdapter::SetFreqPlan(uint32_t plan) {
    settings_.SetFreqPlan(plan);
}
void LxToolsSettingsAdapter::SetPmmPercent(uint16_t percentX10) {
    settings_.SetLimitA(percentX10);
}
void LxToolsSettingsAdapter::SetRfAttenuation(uint32_t db) {
    settings_.SetRfGainDb(static_cast<int32_t>(db));
}
void LxToolsSettingsAdapter::SetPadNum(uint8_t pad) {
    settings_.SetOptionA(pad);
}
void LxToolsSettingsAdapter::SetLogPriMask(uint32_t mask) {
    settings_.SetLogPriMask(mask);
}
void LxToolsSettingsAdapter::SetLogFacMask(uint32_t mask) {
    settings_.SetLogFacMask(mask);
}
void LxToolsSettingsAdapter::SetDynMode(uint32_t mode) {
    settings_.SetDynMode(mode);
}
void LxToolsSettingsAdapter::SetFeature(uint32_t index, bool on) {
    settings_.SetFeature(index, on);
}
void LxToolsSettingsAdapter::SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second) {
    settings_.SetWarmStandbyTimeoutsMs(first, second);
}
void LxToolsSettingsAdapter::SetNvmemWritePeriodMs(uint32_t ms) {
    settings_.SetOptionB(ms);
}
void LxToolsSettingsAdapter::SetAsstFlags(uint32_t flags) {
    settings_.SetAsstFlags(flags);
}
// A negative offset survives as its two's complement byte: -3 is handed over as 253.
void LxToolsSettingsAdapter::SetCountInOffsetPpb(int16_t ppb) {
    // The engine keeps this value in one byte.
    settings_.SetOptionC(static_cast<uint8_t>(ppb));
}
void LxToolsSettingsAdapter::SetBurstMode(uint8_t flag, uint8_t first, uint8_t second) {
    settings_.SetOptionTriple(flag, first, second);
}
void LxToolsSettingsAdapter::SetName(const char* name) {
    settings_.SetName(name);
}
void LxToolsSettingsAdapter::SetXeoRuxeQaTest() {
    settings_.SetOptionFlag();
}
void LxToolsSettingsAdapter::SetFarStart(bool enabled, uint32_t trustSec, uint32_t clearSec,
                                         uint32_t periodSec, uint32_t durationSec) {
    // LxSettings takes a number for the switch, so the bool is spelled out as 1 or 0.
    settings_.SetFarStart(enabled ? 1 : 0, trustSec, clearSec, periodSec, durationSec);
}
void LxToolsSettingsAdapter::SetPlatformSpecificFlag(uint32_t flags) {
    settings_.SetPlatformSpecificFlag(flags);
}
void LxToolsSettingsAdapter::SetExtGlnsBias(const float* table, float common) {
    settings_.SetExtGlnsBias(table, common);
}
void LxToolsSettingsAdapter::SetWait4UserTimeoutMs(uint32_t ms) {
    settings_.SetOptionD(ms);
}
void LxToolsSettingsAdapter::SetDoubleParam(double db) {
    settings_.SetSignalOffsetDb(db);
}
void LxToolsSettingsAdapter::SetMeParamBlock(const uint8_t* block) {
    settings_.SetMeParamBlock(block);
}
void LxToolsSettingsAdapter::SetMeParamA(uint8_t agcEnable) {
    settings_.SetMeParamA(agcEnable);
}
void LxToolsSettingsAdapter::SetMeParamB(uint8_t agcEnable, uint32_t agcValue) {
    // Only the low 16 bits of the value are kept, so it has to stay at or below 65535 to arrive
    // unchanged.
    settings_.SetMeParamB(agcEnable, static_cast<uint16_t>(agcValue));
}
void LxToolsSettingsAdapter::SetMode3(uint32_t flowControl, uint8_t xon, uint8_t xoff) {
    settings_.SetMode3(flowControl, xon, xoff);
}

}  // namespace lxtools

/*
 * Declares the step that copies a configuration block into the engine, together with the two
 * interfaces it writes through. LxToolsApplyConfig knows only these interfaces, so it can run
 * against any implementation of them. LxToolsSettingsAdapter is the implementation that ends in
 * the real LxSettings object; the engine operations have only their interface here. The caller
 * supplies both objects and keeps them alive for the duration of the call.
 */
#pragma once

#include <cstdint>

#include "gpsd/tools/LxToolsConfig.h"

// Declared outside the namespace on purpose: inside lxtools the name would denote a different
// type. A reference is all this header needs, so the full definition is included only by the
// source file.
class LxSettings;

namespace lxtools {

// Used only through a pointer below, so a declaration is enough.
class LxToolsCallbacks;

// The engine settings operations that the configuration block is applied
// through, named as the daemon knows them.
class ILxToolsSettings {
  public:
    virtual ~ILxToolsSettings() = default;
    virtual void SetRfType(uint32_t type) = 0;
    virtual void SetFreqPlan(uint32_t plan) = 0;
    virtual void SetPmmPercent(uint16_t percentX10) = 0;
    virtual void SetRfAttenuation(uint32_t db) = 0;
    virtual void SetPadNum(uint8_t pad) = 0;
    virtual void SetLogPriMask(uint32_t mask) = 0;
    virtual void SetLogFacMask(uint32_t mask) = 0;
    virtual void SetDynMode(uint32_t mode) = 0;
    // The index is the engine's own feature number, not the position of the word in the
    // configuration block; the apply step translates between the two.
    virtual void SetFeature(uint32_t index, bool on) = 0;
    virtual void SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second) = 0;
    virtual void SetNvmemWritePeriodMs(uint32_t ms) = 0;
    virtual void SetAsstFlags(uint32_t flags) = 0;
    // Signed here, although the adapter narrows it to a single byte before it reaches LxSettings.
    virtual void SetCountInOffsetPpb(int16_t ppb) = 0;
    virtual void SetBurstMode(uint8_t flag, uint8_t first, uint8_t second) = 0;
    virtual void SetName(const char* name) = 0;
    virtual void SetXeoRuxeQaTest() = 0;
    // The switch is positive here, the reverse of the configuration word, where 1 means disabled.
    virtual void SetFarStart(bool enabled, uint32_t trustSec, uint32_t clearSec, uint32_t periodSec,
                             uint32_t durationSec) = 0;
    virtual void SetPlatformSpecificFlag(uint32_t flags) = 0;
    // The apply step passes a pointer into the configuration block, so the table belongs to the
    // caller.
    virtual void SetExtGlnsBias(const float* table, float common) = 0;
    virtual void SetWait4UserTimeoutMs(uint32_t ms) = 0;
    virtual void SetDoubleParam(double db) = 0;
    // Four entries of 8 bytes: kind, loop coefficient, two zero bytes,
    // 32-bit frequency (little-endian).
    virtual void SetMeParamBlock(const uint8_t* block) = 0;
    virtual void SetMeParamA(uint8_t agcEnable) = 0;
    // The value is 32 bits wide in this interface, but the adapter passes on only its low 16 bits.
    virtual void SetMeParamB(uint8_t agcEnable, uint32_t agcValue) = 0;
    virtual void SetMode3(uint32_t flowControl, uint8_t xon, uint8_t xoff) = 0;
};

// The engine operations of the apply.
class ILxToolsEngine {
  public:
    virtual ~ILxToolsEngine() = default;
    virtual void EnablePowerSave(uint8_t on) = 0;
    // Only the offset is signed, so the pulse can be moved either way; width, uncertainty and
    // drift cannot be negative.
    virtual void SetPpsSettings(uint8_t enable, int32_t offsetNs, uint32_t widthNs,
                                uint32_t maxUncertaintyNs, uint32_t oscDriftPpb) = 0;
    virtual void SetFlightMode(uint8_t on) = 0;
    // Called only when the area has entries, so an empty area does not replace a mask the engine
    // already holds.
    virtual void SetAidMask(const LxToolsAidMaskArea& area) = 0;
};

// The engine's own settings object behind the daemon's names.
class LxToolsSettingsAdapter : public ILxToolsSettings {
  public:
    // Explicit, so that a settings object does not turn into an adapter unnoticed in a call.
    explicit LxToolsSettingsAdapter(LxSettings& settings) : settings_(settings) {}
    void SetRfType(uint32_t type) override;
    void SetFreqPlan(uint32_t plan) override;
    void SetPmmPercent(uint16_t percentX10) override;
    void SetRfAttenuation(uint32_t db) override;
    void SetPadNum(uint8_t pad) override;
    void SetLogPriMask(uint32_t mask) override;
    void SetLogFacMask(uint32_t mask) override;
    void SetDynMode(uint32_t mode) override;
    void SetFeature(uint32_t index, bool on) override;
    void SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second) override;
    void SetNvmemWritePeriodMs(uint32_t ms) override;
    void SetAsstFlags(uint32_t flags) override;
    void SetCountInOffsetPpb(int16_t ppb) override;
    void SetBurstMode(uint8_t flag, uint8_t first, uint8_t second) override;
    void SetName(const char* name) override;
    void SetXeoRuxeQaTest() override;
    void SetFarStart(bool enabled, uint32_t trustSec, uint32_t clearSec, uint32_t periodSec,
                     uint32_t durationSec) override;
    void SetPlatformSpecificFlag(uint32_t flags) override;
    void SetExtGlnsBias(const float* table, float common) override;
    void SetWait4UserTimeoutMs(uint32_t ms) override;
    void SetDoubleParam(double db) override;
    void SetMeParamBlock(const uint8_t* block) override;
    void SetMeParamA(uint8_t agcEnable) override;
    void SetMeParamB(uint8_t agcEnable, uint32_t agcValue) override;
    void SetMode3(uint32_t flowControl, uint8_t xon, uint8_t xoff) override;

  private:
    // Borrowed, not owned: the settings object has to outlive the adapter.
    LxSettings& settings_;
};

// Applies the block at an engine start, in the engine's order; a feature
// never configured is not passed on. Log lines go to `log` when given.
void LxToolsApplyConfig(const LxToolsConfig& config, ILxToolsEngine& engine,
                        ILxToolsSettings& settings, LxToolsCallbacks* log);

}  // namespace lxtools

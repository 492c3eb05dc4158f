/*
 * Declares a forwarding measurement engine that can take the place of the real one because it
 * implements the same interface. The proxy's BindMeasurementEngine first binds the real engine and
 * then swaps this object into the position engine's parts, so later commands run through it. It
 * holds two plain pointers and owns neither the proxy nor the engine behind it.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxMeasEng.h"

class LxDebugProxy;

// The measurement-engine controller as the position engine reaches it. Every
// command passes unchanged; the chip power-on is recorded (0x1006) and, in
// both replay modes, waits for its record, so that a replay stays in step
// with the point where the recorded engine started its chip.
class LxDebugMeasEng : public LxMeasEng {
  public:
    // Outside the ranges that LxDebugProxy::IsInboundId accepts (the nearest starts at 0x1201), so
    // a tolerant replay does not class this record as inbound; TurnAsicOn waits for it explicitly.
    static constexpr uint16_t kIdTurnAsicOn = 0x1006;

    // The proxy is fixed for the object's life; the real engine is supplied later through Bind.
    explicit LxDebugMeasEng(LxDebugProxy* proxy) : proxy_(proxy) {}
    // Replaces the target without releasing the old one. It must be called again whenever the
    // position engine gets a new measurement engine, or commands would keep going to the former
    // one.
    void Bind(LxMeasEng* real) { real_ = real; }
    LxMeasEng* Real() const { return real_; }

    void SetRfAtt(uint32_t attenuation) override;
    void SetPadNum(uint32_t pad) override;
    void SetEcpuRefClockParams(uint32_t hz) override;
    int SetCntInClockParams(uint32_t hz, uint16_t ppb, uint16_t durationMs) override;
    int SetRefClockParams(uint32_t hz, uint16_t ppbA, uint16_t ppbB) override;
    void SetRfType(int32_t type) override;
    int SetUserDynamicLimits(uint32_t speedMs, float acceleration) override;
    void SetConfigParameters(const void* block) override;
    void SetBlankingConfig(uint32_t mode, int32_t polarity) override;
    void SetPpsConfig(uint32_t mode, uint32_t value) override;
    void SetSyncInConfig(uint32_t mode) override;
    void SetPMMSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
    void SpareConfig15(uint8_t a, uint8_t b, uint32_t word) override;
    void SpareConfig16() override;
    void OnChipData(const uint8_t* bytes, uint16_t count) override;
    void TurnAsicOn() override;
    void AsicToStandby() override;
    void SetSignalAiding(const LxMeSigAid& aiding) override;
    void SetSatAidingGps(const LxMeSatAidSet& set) override;
    void SetBitAiding(const LxMeBitAid& aiding) override;
    void SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs) override;
    void DataBurstCtrl(uint32_t enable, uint32_t first, uint32_t second) override;
    void Set1HzPhaseMs(double phaseMs) override;
    void SetMeasurementPeriodCorrection(int16_t ms) override;
    void SetMeasConfig(const uint16_t* periodMs) override;
    int SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) override;
    void SaveNvRamAndRtc(uint32_t lms, const uint32_t rtc[2], uint8_t invalid) override;
    void MeasureCNTIN(uint8_t on) override;
    void armSYNCIN(uint8_t on) override;
    void MeasureRefTime() override;
    void SetPowerState(int32_t state) override;
    void EnableHahmMode(uint8_t on) override;
    void CWTest(int32_t startHz, int32_t endHz, uint32_t stepHz, uint32_t dwell,
                uint8_t channelCode, uint8_t reportEach) override;
    void EnableLowPowerExt(uint8_t on) override;
    uint8_t GetChipOptionByte() override;
    bool IsFirstFix() override;
    void SetAuxBlock(const uint8_t* block32) override;
    void SetAuxFlag(uint8_t value) override;
    void SetAuxFlagValue(uint8_t flag, uint32_t value) override;
    void PlatformTest(const LxPlatformTestParams& params) override;
    void EnableOnChipPositioning(uint8_t on) override;
    void SetOnChipPositioningData(const void* data) override;

  private:
    LxDebugProxy* proxy_;
    // Null until Bind; the forwarding methods use it directly, so no command may come before the
    // binding.
    LxMeasEng* real_ = nullptr;
};

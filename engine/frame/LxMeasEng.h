#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxRequest.h"

// The measurement engine as the position engine, its time and CNTIN managers
// and the engine's interface layer drive it. The measurement-engine
// controller implements it; every operation is a virtual slot so that the
// record-and-replay pass-through can stand in front of it. An operation not
// overridden does nothing, which lets a test double answer only what it
// checks. Results are those of the aid filter where one is returned.
class LxMeasEng : public LxPatchBase {
  public:
    static constexpr int32_t kPowerFull = 0;
    static constexpr int32_t kPowerSave = 1;

    virtual void SetRfAtt(uint32_t attenuation) { (void)attenuation; }
    virtual void SetPadNum(uint32_t pad) { (void)pad; }
    virtual void SetEcpuRefClockParams(uint32_t hz) { (void)hz; }
    virtual int SetCntInClockParams(uint32_t hz, uint16_t ppb, uint16_t durationMs) {
        (void)hz;
        (void)ppb;
        (void)durationMs;
        return 0;
    }
    virtual int SetRefClockParams(uint32_t hz, uint16_t ppbA, uint16_t ppbB) {
        (void)hz;
        (void)ppbA;
        (void)ppbB;
        return 0;
    }
    virtual void SetRfType(int32_t type) { (void)type; }
    // Also the navigation filter's speed report (acceleration 0).
    virtual int SetUserDynamicLimits(uint32_t speedMs, float acceleration) {
        (void)speedMs;
        (void)acceleration;
        return 0;
    }
    virtual void SetConfigParameters(const void* block) { (void)block; }
    virtual void SetBlankingConfig(uint32_t mode, int32_t polarity) {
        (void)mode;
        (void)polarity;
    }
    virtual void SetPpsConfig(uint32_t mode, uint32_t value) {
        (void)mode;
        (void)value;
    }
    virtual void SetSyncInConfig(uint32_t mode) { (void)mode; }
    virtual void SetPMMSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        (void)a;
        (void)b;
        (void)c;
        (void)d;
    }
    // The engine's spare configuration slot: two bytes and a word of the
    // settings; this controller keeps nothing of them.
    virtual void SpareConfig15(uint8_t a, uint8_t b, uint32_t word) {
        (void)a;
        (void)b;
        (void)word;
    }
    virtual void SpareConfig16() {}
    // Bytes read from the chip, at most 268 a call.
    virtual void OnChipData(const uint8_t* bytes, uint16_t count) {
        (void)bytes;
        (void)count;
    }
    virtual void TurnAsicOn() {}
    virtual void AsicToStandby() {}
    virtual void SetSignalAiding(const LxMeSigAid& aiding) { (void)aiding; }
    virtual void SetSatAidingGps(const LxMeSatAidSet& set) { (void)set; }
    virtual void SetBitAiding(const LxMeBitAid& aiding) { (void)aiding; }
    virtual void SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs) {
        (void)enable;
        (void)timeMs;
        (void)offsetMs;
        (void)periodMs;
    }
    virtual void DataBurstCtrl(uint32_t enable, uint32_t first, uint32_t second) {
        (void)enable;
        (void)first;
        (void)second;
    }
    virtual void Set1HzPhaseMs(double phaseMs) { (void)phaseMs; }
    virtual void SetMeasurementPeriodCorrection(int16_t ms) { (void)ms; }
    virtual void SetMeasConfig(const uint16_t* periodMs) { (void)periodMs; }
    virtual int SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) {
        (void)lms;
        (void)offset;
        (void)uncertainty;
        return 0;
    }
    // The time reference with its two-word RTC stamp for the chip's NVRAM.
    virtual void SaveNvRamAndRtc(uint32_t lms, const uint32_t rtc[2], uint8_t invalid) {
        (void)lms;
        (void)rtc;
        (void)invalid;
    }
    virtual void MeasureCNTIN(uint8_t on) { (void)on; }
    virtual void armSYNCIN(uint8_t on) { (void)on; }
    virtual void MeasureRefTime() {}
    virtual void SetPowerState(int32_t state) { (void)state; }
    virtual void EnableHahmMode(uint8_t on) { (void)on; }
    // Frequencies in Hz; the channel code 52..65 selects a GLONASS carrier.
    virtual void CWTest(int32_t startHz, int32_t endHz, uint32_t stepHz, uint32_t dwell,
                        uint8_t channelCode, uint8_t reportEach) {
        (void)startHz;
        (void)endHz;
        (void)stepHz;
        (void)dwell;
        (void)channelCode;
        (void)reportEach;
    }
    virtual void EnableLowPowerExt(uint8_t on) { (void)on; }
    virtual uint8_t GetChipOptionByte() { return 0; }
    virtual bool IsFirstFix() { return false; }
    // Four entries of eight bytes: u8, u8, two spare bytes, u32 little-endian.
    virtual void SetAuxBlock(const uint8_t* block32) { (void)block32; }
    virtual void SetAuxFlag(uint8_t value) { (void)value; }
    virtual void SetAuxFlagValue(uint8_t flag, uint32_t value) {
        (void)flag;
        (void)value;
    }
    virtual void PlatformTest(const LxPlatformTestParams& params) { (void)params; }
    // On-chip positioning is not offered by this engine.
    virtual void EnableOnChipPositioning(uint8_t on) { (void)on; }
    virtual void SetOnChipPositioningData(const void* data) { (void)data; }
};

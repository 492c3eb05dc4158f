/*
 * Declares the controller through which the engine interface LxMeasEng is served. The receiver
 * parameters, chip configuration, group manager and acquisition manager are held by value, so they
 * live and die with the object, while the aid filter is a separate object held by pointer. Calls
 * come in through the overridden methods and are passed on to these members. Creation and
 * destruction go through the static functions, as the constructor and destructor are private.
 */
#pragma once

#include <cstdint>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/LxMePelsaReceiverParams.h"

class LxHsmEventPump;
class LxPeIf;

// The measurement engine's single entry object: the position engine and the
// engine's interface layer reach the chip, the acquisition machinery and the
// aid filter only through it. One instance, in a static block of its own.
class LxPelsaCtrl : public LxMeasEng {
  public:
    // Log zone of the construction messages, also given to the acquisition manager.
    static constexpr uint8_t kZone = 127;
    static constexpr uint8_t kZoneCall = 14;
    static constexpr uint8_t kZoneAiding = 79;
    static constexpr uint32_t kBuildNumber = 156647;

    // The singleton, made on the first call with the event pump and the
    // position engine's chip interface; storage from outside is refused (the
    // assertion) and nothing is made.
    static LxPelsaCtrl* Create(LxHsmEventPump* pump, LxPeIf* chipIf, void* externalStorage,
                               uint32_t reserved, uint8_t option, uint32_t engineFlags);
    // Does nothing without an instance. Afterwards Instance returns null and Create can build a
    // new controller.
    static void Destroy(LxMeFreeCallback freeCallback);
    // Null before Create and after Destroy.
    static LxPelsaCtrl* Instance();

    LxPelsaCtrl(const LxPelsaCtrl&) = delete;
    LxPelsaCtrl& operator=(const LxPelsaCtrl&) = delete;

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
    uint8_t GetChipOptionByte() override { return cfg_.GetChipOptionByte(); }
    bool IsFirstFix() override { return acqMgr_.IsFirstFix(); }
    void SetAuxBlock(const uint8_t* block32) override;
    void SetAuxFlag(uint8_t value) override;
    void SetAuxFlagValue(uint8_t flag, uint32_t value) override;
    void PlatformTest(const LxPlatformTestParams& params) override;

    LxMeAsicCfg& Cfg() { return cfg_; }
    LxMeAcqMgr& AcqMgr() { return acqMgr_; }
    LxMeGroupMgr& GroupMgr() { return groupMgr_; }
    LxMeMeasAidFilter* AidFilter() { return aidFilter_; }
    uint32_t GetReservedWord() const { return reserved_; }
    // The last enable value that DataBurstCtrl accepted; a refused request does not show here.
    uint32_t GetDataBurstState() const { return dataBurst_; }

  private:
    LxPelsaCtrl(LxHsmEventPump* pump, LxPeIf* chipIf, LxMeMeasAidFilter* aidFilter,
                uint32_t reserved, uint32_t engineFlags);
    // Private, so that the object in the static block cannot be deleted from outside; Destroy
    // calls it directly.
    ~LxPelsaCtrl() override;

    // The chip's NVRAM record from a stored time, rebuilt by the
    // acquisition manager.
    void SetNvmem(uint32_t lms, const uint32_t rtc[2], uint8_t invalid);

    // May be null, which the setters check. The destructor does not release it; Destroy does so
    // afterwards.
    LxMeMeasAidFilter* aidFilter_;
    // cfg_.receiverParams points at this member.
    LxMePelsaReceiverParams params_;
    // Must stay declared before acqMgr_, which receives its address during construction.
    LxMeAsicCfg cfg_;
    // Also passed to acqMgr_ by address, so the same order rule holds.
    LxMeGroupMgr groupMgr_;
    LxMeAcqMgr acqMgr_;
    uint32_t reserved_;
    // Compared with the raw enable argument, so 1 and 2 count as different states.
    uint32_t dataBurst_ = 0;
    // The option bits are applied in the constructor; the word itself is kept unchanged.
    uint32_t engineFlags_;
};

#pragma once

#include <cstdint>

#include "engine/requests/LxReqSmLinks.h"

class LxDebugProxy;

// The measurement-engine controller as the position engine reaches it. Every
// command passes unchanged; the chip power-on is recorded (0x1006) and, in
// both replay modes, waits for its record, so that a replay stays in step
// with the point where the recorded engine started its chip.
class LxDebugMeasEng : public LxPelsaCtrl {
  public:
    static constexpr uint16_t kIdTurnAsicOn = 0x1006;

    explicit LxDebugMeasEng(LxDebugProxy* proxy) : proxy_(proxy) {}
    void Bind(LxPelsaCtrl* real) { real_ = real; }
    LxPelsaCtrl* Real() const { return real_; }

    void ChipData(const uint8_t* bytes, uint16_t length) override;
    void TurnAsicOn() override;
    void AsicToStandby() override;
    void DataBurstCtrl(uint8_t on, uint8_t first, uint8_t second) override;
    void Set1HzPhaseMs(double lms) override;
    void SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) override;
    void armSYNCIN(uint8_t on) override;
    void MeasureRefTime() override;
    void CWTest(int32_t start, int32_t stop, int32_t step, int32_t dwell, uint16_t channel,
                int32_t zero) override;
    void PlatformTest(const LxPlatformTestParams& params) override;
    void SetRefClockParams(uint32_t frequencyHz, uint16_t driftPpb,
                           uint16_t uncertaintyPpb) override;
    void SetRfType(uint32_t type) override;
    void SetPMMSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
    void SetCntInClockParams(uint32_t frequencyHz, uint16_t accuracyPpb,
                             uint16_t durationMs) override;
    void EnableHahmMode(uint8_t on) override;
    void EnableLowPowerExt(uint8_t on) override;
    void SetAuxBlock(uint8_t value) override;
    void SetAuxFlag(uint16_t value) override;
    void SetAuxFlagValue(uint16_t value) override;
    void SetSignalAiding(const LxMeSigAid& aiding) override;
    void EnableOnChipPositioning(uint8_t on) override;

  private:
    LxDebugProxy* proxy_;
    LxPelsaCtrl* real_ = nullptr;
};

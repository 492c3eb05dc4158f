#include "engine/replay/LxDebugMeasEng.h"

#include "engine/replay/LxDebugProxy.h"

void LxDebugMeasEng::TurnAsicOn() {
    LxDebugProxy& p = *proxy_;
    if (!p.Replaying()) {
        p.BeginRecord(kIdTurnAsicOn);
        p.EndWriteRecord(true);
        real_->TurnAsicOn();
        p.BeginReply(kIdTurnAsicOn);
        p.EndWriteRecord(true);
        return;
    }
    // Awaited in both replay modes: it is the engine's own call, yet not
    // one that a tolerant replay may skip.
    const bool found = !p.AtEnd() && p.ServeInbound(kIdTurnAsicOn, true) == 1;
    real_->TurnAsicOn();
    if (found) {
        p.AwaitReply(kIdTurnAsicOn);
    }
}

void LxDebugMeasEng::ChipData(const uint8_t* bytes, uint16_t length) {
    real_->ChipData(bytes, length);
}
void LxDebugMeasEng::AsicToStandby() {
    real_->AsicToStandby();
}
void LxDebugMeasEng::DataBurstCtrl(uint8_t on, uint8_t first, uint8_t second) {
    real_->DataBurstCtrl(on, first, second);
}
void LxDebugMeasEng::Set1HzPhaseMs(double lms) {
    real_->Set1HzPhaseMs(lms);
}
void LxDebugMeasEng::SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) {
    real_->SetOscOffsAiding(lms, offset, uncertainty);
}
void LxDebugMeasEng::armSYNCIN(uint8_t on) {
    real_->armSYNCIN(on);
}
void LxDebugMeasEng::MeasureRefTime() {
    real_->MeasureRefTime();
}
void LxDebugMeasEng::CWTest(int32_t start, int32_t stop, int32_t step, int32_t dwell,
                            uint16_t channel, int32_t zero) {
    real_->CWTest(start, stop, step, dwell, channel, zero);
}
void LxDebugMeasEng::PlatformTest(const LxPlatformTestParams& params) {
    real_->PlatformTest(params);
}
void LxDebugMeasEng::SetRefClockParams(uint32_t frequencyHz, uint16_t driftPpb,
                                       uint16_t uncertaintyPpb) {
    real_->SetRefClockParams(frequencyHz, driftPpb, uncertaintyPpb);
}
void LxDebugMeasEng::SetRfType(uint32_t type) {
    real_->SetRfType(type);
}
void LxDebugMeasEng::SetPMMSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    real_->SetPMMSettings(a, b, c, d);
}
void LxDebugMeasEng::SetCntInClockParams(uint32_t frequencyHz, uint16_t accuracyPpb,
                                         uint16_t durationMs) {
    real_->SetCntInClockParams(frequencyHz, accuracyPpb, durationMs);
}
void LxDebugMeasEng::EnableHahmMode(uint8_t on) {
    real_->EnableHahmMode(on);
}
void LxDebugMeasEng::EnableLowPowerExt(uint8_t on) {
    real_->EnableLowPowerExt(on);
}
void LxDebugMeasEng::SetAuxBlock(uint8_t value) {
    real_->SetAuxBlock(value);
}
void LxDebugMeasEng::SetAuxFlag(uint16_t value) {
    real_->SetAuxFlag(value);
}
void LxDebugMeasEng::SetAuxFlagValue(uint16_t value) {
    real_->SetAuxFlagValue(value);
}
void LxDebugMeasEng::SetSignalAiding(const LxMeSigAid& aiding) {
    real_->SetSignalAiding(aiding);
}
void LxDebugMeasEng::EnableOnChipPositioning(uint8_t on) {
    real_->EnableOnChipPositioning(on);
}

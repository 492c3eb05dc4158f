/*
 * Stands in front of the real measurement engine and hands each command on to real_ with its
 * arguments and result untouched. Power-on alone takes part in recording and replay, through the
 * proxy's record calls. The forwarding methods do not look at the replay state, so during a replay
 * the real engine is still driven live and its answers are live too. real_ has to be bound before
 * the first command arrives.
 */
#include "engine/replay/LxDebugMeasEng.h"

#include "engine/replay/LxDebugProxy.h"

// Records the power-on as an empty call record, the real call, and an empty reply record. In a
// replay it first looks for the recorded call, then starts the real engine whether or not the
// record was found, and waits for the reply only if it was. A recording that has run out or lacks
// the record thus does not keep the chip from being started.
void LxDebugMeasEng::TurnAsicOn() {
    LxDebugProxy& p = *proxy_;
    if (!p.Replaying()) {
        p.BeginRecord(kIdTurnAsicOn);
        // The call record is closed before the real engine runs, so records written while the chip
        // starts lie between this call and its reply, and a replay meets them in that order.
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
    // Without its call record there is no reply to wait for; waiting anyway would run the replay
    // on past records that belong to later calls.
    if (found) {
        p.AwaitReply(kIdTurnAsicOn);
    }
}

void LxDebugMeasEng::SetRfAtt(uint32_t attenuation) {
    real_->SetRfAtt(attenuation);
}

void LxDebugMeasEng::SetPadNum(uint32_t pad) {
    real_->SetPadNum(pad);
}

void LxDebugMeasEng::SetEcpuRefClockParams(uint32_t hz) {
    real_->SetEcpuRefClockParams(hz);
}

int LxDebugMeasEng::SetCntInClockParams(uint32_t hz, uint16_t ppb, uint16_t durationMs) {
    return real_->SetCntInClockParams(hz, ppb, durationMs);
}

int LxDebugMeasEng::SetRefClockParams(uint32_t hz, uint16_t ppbA, uint16_t ppbB) {
    return real_->SetRefClockParams(hz, ppbA, ppbB);
}

void LxDebugMeasEng::SetRfType(int32_t type) {
    real_->SetRfType(type);
}

int LxDebugMeasEng::SetUserDynamicLimits(uint32_t speedMs, float acceleration) {
    return real_->SetUserDynamicLimits(speedMs, acceleration);
}

void LxDebugMeasEng::SetConfigParameters(const void* block) {
    real_->SetConfigParameters(block);
}

void LxDebugMeasEng::SetBlankingConfig(uint32_t mode, int32_t polarity) {
    real_->SetBlankingConfig(mode, polarity);
}

void LxDebugMeasEng::SetPpsConfig(uint32_t mode, uint32_t value) {
    real_->SetPpsConfig(mode, value);
}

void LxDebugMeasEng::SetSyncInConfig(uint32_t mode) {
    real_->SetSyncInConfig(mode);
}

void LxDebugMeasEng::SetPMMSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    real_->SetPMMSettings(a, b, c, d);
}

void LxDebugMeasEng::SpareConfig15(uint8_t a, uint8_t b, uint32_t word) {
    real_->SpareConfig15(a, b, word);
}

void LxDebugMeasEng::SpareConfig16() {
    real_->SpareConfig16();
}

void LxDebugMeasEng::OnChipData(const uint8_t* bytes, uint16_t count) {
    real_->OnChipData(bytes, count);
}

void LxDebugMeasEng::AsicToStandby() {
    real_->AsicToStandby();
}

void LxDebugMeasEng::SetSignalAiding(const LxMeSigAid& aiding) {
    real_->SetSignalAiding(aiding);
}

void LxDebugMeasEng::SetSatAidingGps(const LxMeSatAidSet& set) {
    real_->SetSatAidingGps(set);
}

void LxDebugMeasEng::SetBitAiding(const LxMeBitAid& aiding) {
    real_->SetBitAiding(aiding);
}

void LxDebugMeasEng::SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs) {
    real_->SetPpsAiding(enable, timeMs, offsetMs, periodMs);
}

void LxDebugMeasEng::DataBurstCtrl(uint32_t enable, uint32_t first, uint32_t second) {
    real_->DataBurstCtrl(enable, first, second);
}

void LxDebugMeasEng::Set1HzPhaseMs(double phaseMs) {
    real_->Set1HzPhaseMs(phaseMs);
}

void LxDebugMeasEng::SetMeasurementPeriodCorrection(int16_t ms) {
    real_->SetMeasurementPeriodCorrection(ms);
}

void LxDebugMeasEng::SetMeasConfig(const uint16_t* periodMs) {
    real_->SetMeasConfig(periodMs);
}

// The status returned is the real engine's own, in a replay as well; it is not taken from a
// record.
int LxDebugMeasEng::SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) {
    return real_->SetOscOffsAiding(lms, offset, uncertainty);
}

void LxDebugMeasEng::SaveNvRamAndRtc(uint32_t lms, const uint32_t rtc[2], uint8_t invalid) {
    real_->SaveNvRamAndRtc(lms, rtc, invalid);
}

void LxDebugMeasEng::MeasureCNTIN(uint8_t on) {
    real_->MeasureCNTIN(on);
}

void LxDebugMeasEng::armSYNCIN(uint8_t on) {
    real_->armSYNCIN(on);
}

void LxDebugMeasEng::MeasureRefTime() {
    real_->MeasureRefTime();
}

void LxDebugMeasEng::SetPowerState(int32_t state) {
    real_->SetPowerState(state);
}

void LxDebugMeasEng::EnableHahmMode(uint8_t on) {
    real_->EnableHahmMode(on);
}

void LxDebugMeasEng::CWTest(int32_t startHz, int32_t endHz, uint32_t stepHz, uint32_t dwell,
                            uint8_t channelCode, uint8_t reportEach) {
    real_->CWTest(startHz, endHz, stepHz, dwell, channelCode, reportEach);
}

void LxDebugMeasEng::EnableLowPowerExt(uint8_t on) {
    real_->EnableLowPowerExt(on);
}

// Asked of the bound engine on each call, in a replay too, so the answer may differ from what the
// recorded engine saw.
uint8_t LxDebugMeasEng::GetChipOptionByte() {
    return real_->GetChipOptionByte();
}

bool LxDebugMeasEng::IsFirstFix() {
    return real_->IsFirstFix();
}

void LxDebugMeasEng::SetAuxBlock(const uint8_t* block32) {
    real_->SetAuxBlock(block32);
}

void LxDebugMeasEng::SetAuxFlag(uint8_t value) {
    real_->SetAuxFlag(value);
}

void LxDebugMeasEng::SetAuxFlagValue(uint8_t flag, uint32_t value) {
    real_->SetAuxFlagValue(flag, value);
}

void LxDebugMeasEng::PlatformTest(const LxPlatformTestParams& params) {
    real_->PlatformTest(params);
}

void LxDebugMeasEng::EnableOnChipPositioning(uint8_t on) {
    real_->EnableOnChipPositioning(on);
}

void LxDebugMeasEng::SetOnChipPositioningData(const void* data) {
    real_->SetOnChipPositioningData(data);
}

/*
 * Small chip-facing helpers of the base channel: they send trigger and start commands, fetch the
 * current response packet, log a channel start and turn signal ratios into dBm. The senders and
 * the packet getter fetch the chip interface from the adapter on each call and do nothing, or
 * return null, when there is none.
 */
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/lxdsp_fixed.h"

// Answers true once per completion: reading 1 resets pendingWork_ to 0, so a second call returns
// false. Other values are left as they are.
bool LxDspBase::AllPacketsReceived() {
    if (pendingWork_ != 1) {
        return false;
    }
    pendingWork_ = 0;
    return true;
}

bool LxDspBase::ReadAcqWindow(double targetTimeMs, const LxSet32& flags, LxMeAcqWindow* out) {
    return adapter_->GetMeAcqWindow(targetTimeMs, flags, out);
}

double LxDspBase::TriggerTimeOf(const LxMeAcqWindow& window) {
    return window.trigTimeStampS;
}

void LxDspBase::RecordStart(const LxMeAcqWindow& window) {
    LxDspStartParams params;
    params.startTimeS = TriggerTimeOf(window);
    params.secondTimeS = window.timeS;
    LogChannelStart(params);
    LxMeAcqWindow copy = window;
    copy.ToSlog(nullptr, 0);
}

void LxDspBase::SendTrigger(double timeS, uint32_t mode, bool secondForm, uint32_t msInBit) {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    LxMeCmdTrigger trigger(timeS, mode, secondForm, msInBit, asicIf);
    trigger.Send(static_cast<uint8_t>(channel_));
}

void LxDspBase::SendGlonassChannel() {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (!IsGlonass() || asicIf == nullptr) {
        return;
    }
    // The satellite number is sent relative to 59 and cut to eight bits, so 66 goes out as 7.
    LxMeCmdTaskStart command(static_cast<uint32_t>(svId_ - 59) & 0xFFu, 0, 0, asicIf);
    command.Send(static_cast<uint8_t>(channel_));
}

const LxMeRspPacket* LxDspBase::CurrentPacket() {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    return asicIf != nullptr ? asicIf->GetRspPacket() : nullptr;
}

float LxDspBase::M3SnrToDbm(float snr, uint32_t coherentMs) {
    // An SNR of 1 over one millisecond is -140 dBm: 170 dB below the
    // carrier-to-noise density the measurement reports carry.
    return lxdsp_FloatToDbm(snr, coherentMs == 0 ? 1u : coherentMs);
}

float LxDspBase::CwEnergyToDbm(float energy, float scale) {
    // The floor keeps the logarithm finite: zero energy at scale 1 gives -260 dBm, while a ratio
    // of 100 gives -120.
    const double e = energy > 1e-12f ? energy : 1e-12;
    const double s = scale > 0.0f ? scale : 1.0;
    return static_cast<float>(10.0 * std::log10(e / s) - 140.0);
}

uint16_t LxDspBase::GetNumBlocksPerMsmtIntvl() {
    return Cfg().rfType == 3 ? 5200 : 4160;
}

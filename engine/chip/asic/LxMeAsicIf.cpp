/*
 * Forwards response lookups to the router, giving null without one, and sends the CNTIN interval
 * command, with a clock of 0.0 when no configuration exists.
 */
#include "engine/chip/asic/LxMeAsicIf.h"

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeCmdPackets.h"

LxMeRspPacket* LxMeAsicIf::GetRspPacket() {
    return router_ != nullptr ? router_->GetRspPacket() : nullptr;
}

void LxMeAsicIf::SendCntinInterval(uint32_t intervalMs) {
    double clockHz = cfg_ != nullptr ? cfg_->cntinClockHz : 0.0;
    LxMeCmdCntinInterval command(clockHz, intervalMs, this);
    command.SendChipWide();
}

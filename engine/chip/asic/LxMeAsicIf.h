#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

class LxMeAsicPcktSender;
class LxMeAsicPktRouter;
class LxMeRspPacket;
struct LxMeAsicCfg;

// The chip-interface bundle handed to every command packet and task.
class LxMeAsicIf : public LxPatchBase {
  public:
    LxMeAsicIf(LxMeAsicPcktSender* sender, LxMeAsicPktRouter* router, LxMeAsicCfg* cfg)
        : sender_(sender), router_(router), cfg_(cfg) {}

    virtual LxMeRspPacket* GetRspPacket();
    // Chip-wide command 45 with the CNTIN clock periods in the interval.
    virtual void SendCntinInterval(uint32_t intervalMs);

    LxMeAsicPcktSender* Sender() const { return sender_; }
    LxMeAsicPktRouter* Router() const { return router_; }
    LxMeAsicCfg* Cfg() const { return cfg_; }

  private:
    LxMeAsicPcktSender* sender_;
    LxMeAsicPktRouter* router_;
    LxMeAsicCfg* cfg_;
};

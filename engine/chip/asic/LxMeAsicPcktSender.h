#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

class LxMeLinkStats;
class LxPeIf;

// Sequence index of a type byte, the same rule on both sides of the link.
uint8_t lxme_SeqIndex(uint8_t type, bool alternateType);

// Owner of the link's single transmit buffer: a command takes it when built
// and gives it back when sent.
class LxMeAsicPcktSender : public LxPatchBase {
  public:
    static constexpr uint16_t kTxBufferSize = 504;
    static constexpr uint8_t kSeqIndices = 32;

    LxMeAsicPcktSender(LxMeLinkStats* stats, LxPeIf* posEng) : stats_(stats), posEng_(posEng) {}

    virtual void ResetSeqCounters();
    virtual void Enable() { enabled_ = 1; }
    virtual void Disable() { enabled_ = 0; }
    virtual uint8_t* GetTxBuffer(uint16_t bytes);
    virtual void SendPacket(uint16_t bytes) { SendPacketStamped(bytes, false); }
    virtual void SendPacketStamped(uint16_t bytes, bool stamp);

    // The counter of a sequence index, then incremented (255 wraps to 0).
    uint8_t TakeSeqNumber(uint8_t index);
    void ReleaseTxBuffer() { inUse_ = 0; }
    bool IsEnabled() const { return enabled_ != 0; }
    bool IsBufferInUse() const { return inUse_ != 0; }
    uint8_t* Buffer() { return buffer_; }

  private:
    LxMeLinkStats* stats_;
    uint8_t txSeq_[kSeqIndices] = {};
    alignas(4) uint8_t buffer_[kTxBufferSize] = {};
    uint8_t inUse_ = 0;
    uint8_t enabled_ = 1;
    LxPeIf* posEng_;
};

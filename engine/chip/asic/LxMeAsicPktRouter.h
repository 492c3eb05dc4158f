#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/frame/LxPatchBase.h"

class LxMeEvtRouter;
class LxMeLinkStats;
class LxMeAsicPcktSender;
struct LxMeAsicCfg;

// The receive side of the chip link: assembles frames from the byte stream,
// checks them, names each good packet with its code and dispatches it to the
// acquisition manager or to the task of its channel.
class LxMeAsicPktRouter : public LxPatchBase {
  public:
    static constexpr uint16_t kMaxWords = 67;
    static constexpr uint16_t kRxBufferSize = 280;
    static constexpr uint8_t kSeqIndices = 32;

    // The receive path sends nothing itself: the sender is taken with the
    // other links but not kept.
    LxMeAsicPktRouter(LxMeEvtRouter* events, LxMeLinkStats* stats, LxMeAsicPcktSender* /*sender*/,
                      LxMeAsicCfg* cfg)
        : events_(events), stats_(stats), cfg_(cfg) {}

    // 1 when a frame end was reached during the call.
    virtual int ParseChipData(const uint8_t* bytes, uint16_t count);
    virtual void ResetParser();
    virtual LxMeRspPacket* GetRspPacket() { return &rsp_; }
    virtual uint32_t GetCode() const { return rsp_.GetCode(); }
    virtual uint8_t GetChannel() const { return static_cast<uint8_t>(rxType_ & 31); }
    virtual uint16_t GetWordCount() const { return rxWords_; }
    virtual void MarkAlgoChange(uint8_t type);
    virtual void SetZeroTolerance(bool on) { zeroTolerance_ = on ? 1 : 0; }
    virtual uint8_t GetSeqIndex(uint8_t type) const;

    int FlushRxBuffer();

    void Enable() { enabled_ = 1; }
    void Disable() { enabled_ = 0; }
    void EmptyBuffer() { rxLen_ = 0; }
    void SetDspDispatchSuspended(bool on) { dspSuspended_ = on ? 1 : 0; }
    bool IsReady() const { return ready_ != 0; }
    bool IsAlgoChangePending(uint8_t index) const {
        return index < kSeqIndices && algoChange_[index] != 0;
    }
    uint8_t GetExpectedSeq(uint8_t index) const {
        return index < kSeqIndices ? expectedSeq_[index] : 0;
    }
    uint8_t GetParseState() const { return state_; }

  private:
    enum State : uint8_t {
        kHunt = 0,
        kLength,
        kHeaderEnd,
        kType,
        kId,
        kSeq,
        kPayload,
        kCrc,
        kEnd,
    };

    bool Alternate() const;
    void Append(uint8_t byte) {
        if (rxLen_ < kRxBufferSize) {
            rxBuf_[rxLen_++] = byte;
        }
    }
    // Handles a complete frame: sequence check, algorithm-change drop, parse,
    // routing.
    void OnFrame(const uint8_t* rest, uint16_t restCount);
    // 0 when no start-up report was seen yet, or the frame is not a packet.
    int Parse(bool* malformed);
    // Routes the parsed packet; a packet that always counts as in sequence
    // sets `seqOk`.
    void Route(bool& seqOk);
    void Dump(const char* label, const uint8_t* bytes, uint16_t count, bool oneLine) const;
    void PrintEcpuDebug() const;

    uint8_t state_ = kHunt;
    uint8_t rxType_ = 0;
    uint8_t rxRawType_ = 0;
    uint8_t rxId_ = 0;
    uint16_t rxWords_ = 0;
    uint8_t expectedSeq_[kSeqIndices] = {};
    uint8_t algoChange_[kSeqIndices] = {};
    uint8_t rxSeq_ = 0;
    uint16_t awaited_ = 0;
    uint8_t enabled_ = 0;
    uint8_t dspSuspended_ = 0;
    uint8_t garbageReported_ = 0;
    uint8_t zeroSeen_ = 0;
    uint8_t zeroTolerance_ = 0;
    uint16_t skipped_ = 0;
    bool lookingBack_ = false;
    LxMeEvtRouter* events_;
    LxMeLinkStats* stats_;
    uint8_t rxBuf_[kRxBufferSize] = {};
    uint16_t rxLen_ = 0;
    uint8_t crc_ = 0;
    uint32_t payload_[kMaxWords] = {};
    LxMeRspPacket rsp_;
    uint8_t ready_ = 0;
    LxMeAsicCfg* cfg_;
};

#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

class LxMeAsicIf;

// A command for the chip's ECPU firmware, built in the link's single transmit
// buffer: the constructor takes the buffer, the payload words are filled, and
// a send frames the command in place and gives the buffer back. Only one
// command may exist unsent at a time.
class LxMeCmdPacket : public LxPatchBase {
  public:
    static constexpr uint16_t kMaxWords = 123;
    static constexpr uint8_t kBaseRaw = 0;
    static constexpr uint8_t kBaseDsp = 1;
    static constexpr uint8_t kBaseChannel = 33;
    static constexpr uint8_t kBaseChipWide = 47;
    static constexpr uint8_t kBaseChipWideAlt = 63;
    static constexpr uint8_t kBaseRegister = 48;
    static constexpr uint8_t kBaseRegisterAlt = 62;
    static constexpr uint8_t kBaseRadio = 56;

    // The standard form sets the channel flag.
    LxMeCmdPacket(uint8_t id, uint8_t base, uint16_t words, LxMeAsicIf* asicIf);
    LxMeCmdPacket(uint8_t id, uint8_t base, uint16_t words, bool channelFlag, LxMeAsicIf* asicIf);
    // A command dropped unsent gives the buffer back, so the link is not left
    // without one.
    ~LxMeCmdPacket() override;
    LxMeCmdPacket(const LxMeCmdPacket&) = delete;
    LxMeCmdPacket& operator=(const LxMeCmdPacket&) = delete;

    virtual uint8_t GetSeqIndex(uint8_t type) const;
    virtual void SetWordCount(uint16_t n);
    virtual uint16_t GetWordCount() const { return wordCount_; }
    virtual void Send(uint8_t channel) { FrameAndSend(channel, false); }
    virtual void FrameAndSend(uint8_t channel, bool stamp);
    virtual void SendHeaderOnly(uint8_t channel);
    virtual void SendAutobaud();
    virtual void SendZeros(uint8_t n);
    virtual void setField(uint32_t value, uint16_t word, uint32_t shift, uint32_t mask);
    virtual void setIndexedField(uint32_t value, uint16_t word, uint8_t index, uint8_t stride,
                                 uint8_t offset, uint32_t mask);
    virtual void MarkAlgoChange(uint8_t type);

    void SendChipWide() { FrameAndSend(0, false); }
    void SetWord(uint16_t n, uint32_t value) { setField(value, n, 0, 0xFFFFFFFFu); }
    void SetWordPair(uint16_t n, uint32_t a, uint32_t b) {
        SetWord(n, a);
        SetWord(static_cast<uint16_t>(n + 1), b);
    }
    void SetWord0Bit31(bool on) { setField(on ? 1u : 0u, 0, 31, 1); }

    uint8_t GetId() const { return id_; }
    uint8_t GetTypeBase() const { return base_; }
    uint32_t GetPayloadWord(uint16_t n) const { return n < allocated_ ? payload_[n] : 0; }
    bool IsSent() const { return sent_ != 0; }

  protected:
    // The kill-class commands: the router drops the channel's packets until
    // the chip restarts its sequence at 0.
    void SendWithAlgoChange(uint8_t channel);
    void SetId(uint8_t id) { id_ = id; }

    LxMeAsicIf* asicIf_;

  private:
    LxMeCmdPacket(uint8_t id, uint8_t base, uint16_t words, bool channelFlag, LxMeAsicIf* asicIf,
                  int wordCountLine);
    // Frames the header into bytes 0-5 and returns the CRC over them.
    void WriteHeader(uint8_t startByte, uint8_t channel);
    void Release(uint16_t bytes, bool stamp);

    uint16_t wordCount_;
    uint16_t allocated_;
    uint8_t id_;
    uint8_t base_;
    uint8_t channelFlag_;
    uint8_t crc_ = 0;
    uint32_t* payload_;
    uint8_t* buffer_;
    uint8_t sent_ = 0;
};

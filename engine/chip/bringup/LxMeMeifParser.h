#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

class LxPeIf;
class QHsm;

// The host end of the boot ROM's message protocol: frames and sends host
// messages, parses the chip's messages out of the received bytes and spots
// the firmware's answer to the autobaud burst. Everything it learns goes to
// the bring-up machine as an event, inside the call that fed the bytes.
class LxMeMeifParser : public LxPatchBase {
  public:
    static constexpr uint16_t kRxBufferSize = 104;
    static constexpr uint16_t kMaxPayload = 2042;
    static constexpr uint16_t kTxFrameSize = 2251;
    static constexpr uint16_t kTxPiece = 160;
    static constexpr uint8_t kZone = 79;

    static constexpr uint16_t kIdAck = 0;
    static constexpr uint16_t kIdNack = 1;
    static constexpr uint16_t kIdError = 2;
    static constexpr uint16_t kIdStateRequest = 3;
    static constexpr uint16_t kIdStateReport = 4;
    static constexpr uint16_t kIdConfigValues = 8;
    static constexpr uint16_t kIdPatchRecord = 16;
    static constexpr uint16_t kIdRegisterWrite = 0x8100;

    LxMeMeifParser(QHsm* machine, LxPeIf* link) : machine_(machine), link_(link) {}

    void Feed(const uint8_t* bytes, uint16_t count);
    void SendMessage(uint16_t id, const uint8_t* payload, uint16_t payloadLength);
    // record: u16 id, u16 length field (payload + 6), payload.
    void SendRecord(const uint8_t* record);
    // 1 when record `index` of `image` went out as message 16.
    int SendPatchMsg(uint32_t image, uint32_t index);
    void SendStateRequest();

    // Valid only while a received message is being delivered.
    uint16_t GetId() const;
    uint16_t GetSerial() const;
    const uint8_t* GetMessage() const;
    // Payload bytes of the message being delivered.
    uint16_t GetPayloadLength() const;

    void SetTxSerial(uint8_t serial) { txSerial_ = serial; }
    uint8_t GetTxSerial() const { return txSerial_; }
    uint32_t GetRxState() const { return rxState_; }

  private:
    bool MatchAutobaud(uint8_t byte);
    void Store(uint8_t byte);
    void EndOfMessage();
    void ReportGarbage();
    void Deliver();
    void Dispatch(uint8_t signal, uint8_t parameter);
    bool CheckDelivering(int line) const;

    uint8_t rxBuffer_[kRxBufferSize] = {};
    uint32_t rxState_ = 0;
    uint32_t rxCount_ = 0;
    uint8_t garbage_ = 0;
    uint8_t delivering_ = 0;
    uint8_t txSerial_ = 0;
    uint8_t rxSerial_ = 0;
    uint32_t autobaudPos_ = 0;
    uint8_t autobaudSeq_ = 0;
    uint8_t autobaudCrc_ = 0;
    // The revision bytes of the reply being matched, which may arrive over
    // two chunks.
    uint8_t autobaudRevision_[4] = {};
    QHsm* machine_;
    LxPeIf* link_;
};

/*
 * Carries a framed byte protocol in both directions. SendMessage builds each outgoing frame as A5
 * 93, a body with its A5 bytes doubled, then A5 68, and sends it in pieces; the other send methods
 * all end there. Feed runs each received chunk through MatchAutobaud and then through a four-state
 * frame parser, which collects the unstuffed body in rxBuffer_ until EndOfMessage checks it and
 * Deliver announces it. Results reach the machine as events raised inside Feed, and the message
 * getters work only during such a delivery. Parser state lives in members, so a frame may be split
 * over several calls.
 */
#include "engine/chip/bringup/LxMeMeifParser.h"

#include <cstring>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxHsm.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeIf.h"

namespace {

constexpr const char* kModule = "lxme_meifparser";
constexpr uint8_t kStart1 = 0xA5;
constexpr uint8_t kStart2 = 0x93;
constexpr uint8_t kEnd2 = 0x68;
// Length word included. A record of 2044 gives a length field of 2048 in SendPatchMsg and so 2042
// payload bytes, exactly kMaxPayload.
constexpr uint16_t kMaxRecordLength = 2044;
// Smallest record length accepted, length word included. Refusing less, zero above all, keeps the
// walk over an image moving forward.
constexpr uint16_t kRecordHeader = 8;
// id, length, serial, acknowledged serial before the payload; checksum after.
constexpr uint16_t kBodyHeader = 6;
constexpr uint16_t kChecksumBytes = 2;

constexpr uint8_t kAutobaudFixed[5] = {0xFE, 0x00, 0xFD, 0x40, 0x00};
constexpr uint8_t kAutobaudEnd = 0xFC;
constexpr uint32_t kKnownRevisions[3] = {0x2012B1F1u, 0x2016F1F1u, 0x2017F1F1u};

// Low byte first and read bytewise, so p needs no alignment: 0C 01 gives 0x010C.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

const char* MessageName(uint16_t id) {
    switch (id) {
        case LxMeMeifParser::kIdAck:
            return "MEIF_ACK_MSG";
        case LxMeMeifParser::kIdNack:
            return "MEIF_NACK_MSG";
        case LxMeMeifParser::kIdError:
            return "MEIF_ERROR_MSG";
        case LxMeMeifParser::kIdStateReport:
            return "MEIF_STATE_REPORT_MSG";
        case LxMeMeifParser::kIdConfigValues:
            return "MEIF_CONFIG_VALUES_MSG";
        default:
            return "Unknown";
    }
}

const char* NackReasonName(uint8_t reason) {
    static constexpr const char* kNames[4] = {
        "MEIF_NACK_UNEXPECTED_SERIAL", "MEIF_NACK_ILLEGAL_LENGTH", "MEIF_NACK_CHECKSUM_ERROR",
        "MEIF_NACK_GARBAGE_RECEIVED"};
    return reason < 4 ? kNames[reason] : "Unknown";
}

// Builds the stuffed frame; a byte that would not fit is refused.
class FrameWriter {
  public:
    bool PutRaw(uint8_t b) {
        if (length_ >= LxMeMeifParser::kTxFrameSize) {
            return false;
        }
        bytes_[length_++] = b;
        return true;
    }
    // Doubles A5 so that the receiver can tell data from a marker. On false one of the two bytes
    // may already be stored, so the frame must then be given up.
    bool Put(uint8_t b) { return PutRaw(b) && (b != kStart1 || PutRaw(b)); }
    const uint8_t* Bytes() const { return bytes_; }
    uint16_t Length() const { return length_; }

  private:
    // Not initialised; only the first length_ bytes hold data.
    uint8_t bytes_[LxMeMeifParser::kTxFrameSize];
    uint16_t length_ = 0;
};

}  // namespace

// The event lives on this stack frame, so it is valid only until the machine's handlers return.
// Without a machine, events are dropped.
void LxMeMeifParser::Dispatch(uint8_t signal, uint8_t parameter) {
    if (machine_ == nullptr) {
        return;
    }
    const LxHsmEvent e{signal, parameter};
    machine_->Dispatch(&e);
}

// Guards the getters: outside a delivery rxBuffer_ may be empty or half filled, so they assert and
// return 0 or null. The caller passes its own line so that the assert points at the getter used.
bool LxMeMeifParser::CheckDelivering(int line) const {
    if (delivering_ == 0) {
        lxme_Assert(kModule, line);
        return false;
    }
    return true;
}

uint16_t LxMeMeifParser::GetId() const {
    return CheckDelivering(__LINE__) ? Le16(rxBuffer_) : 0;
}

// The low byte is the message's serial, the high byte the acknowledged one.
uint16_t LxMeMeifParser::GetSerial() const {
    return CheckDelivering(__LINE__) ? Le16(rxBuffer_ + 4) : 0;
}

const uint8_t* LxMeMeifParser::GetMessage() const {
    return CheckDelivering(__LINE__) ? rxBuffer_ : nullptr;
}

uint16_t LxMeMeifParser::GetPayloadLength() const {
    if (!CheckDelivering(__LINE__)) {
        return 0;
    }
    // Ten body bytes leave 10 - 6 - 2 = 2. This cannot go negative, since EndOfMessage delivers no
    // body shorter than 8.
    return static_cast<uint16_t>(rxCount_ - kBodyHeader - kChecksumBytes);
}

void LxMeMeifParser::SendMessage(uint16_t id, const uint8_t* payload, uint16_t payloadLength) {
    // The payload must be of even length and at most kMaxPayload; a null pointer is accepted only
    // with length 0.
    if ((payloadLength & 1u) != 0 || payloadLength > kMaxPayload ||
        (payload == nullptr && payloadLength != 0)) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // Stepped before use, so after SetTxSerial(0) the next message carries 1; 255 is followed by
    // 0.
    ++txSerial_;
    const auto lengthField = static_cast<uint16_t>(payloadLength + kBodyHeader);
    const uint8_t header[kBodyHeader] = {static_cast<uint8_t>(id),
                                         static_cast<uint8_t>(id >> 8),
                                         static_cast<uint8_t>(lengthField),
                                         static_cast<uint8_t>(lengthField >> 8),
                                         txSerial_,
                                         0};
    FrameWriter frame;
    bool fits = frame.PutRaw(kStart1) && frame.PutRaw(kStart2);
    uint16_t checksum = 0;
    for (uint8_t b : header) {
        // Sums the bytes before stuffing, as the receiving side does after unstuffing. State
        // request 3 with serial 1 and two zero bytes sums to 3 + 8 + 1 = 12 and goes out as A5 93
        // 03 00 08 00 01 00 00 00 0C 00 A5 68.
        checksum = static_cast<uint16_t>(checksum + b);
        fits = fits && frame.Put(b);
    }
    for (uint16_t i = 0; i < payloadLength; ++i) {
        checksum = static_cast<uint16_t>(checksum + payload[i]);
        fits = fits && frame.Put(payload[i]);
    }
    // The checksum is stuffed like the rest of the body, while the end marker goes in raw, because
    // a doubled A5 would read as data.
    fits = fits && frame.Put(static_cast<uint8_t>(checksum)) &&
           frame.Put(static_cast<uint8_t>(checksum >> 8)) && frame.PutRaw(kStart1) &&
           frame.PutRaw(kEnd2);
    // An unstuffed frame needs at most 2054 bytes, which leaves 197 for doubled A5s. A payload
    // with more of them is refused whole, before anything is sent.
    if (!fits) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // A full 2251-byte frame goes out as 14 pieces of 160 and one of 11. Each piece is logged even
    // when there is no link.
    for (uint16_t at = 0; at < frame.Length(); at = static_cast<uint16_t>(at + kTxPiece)) {
        const uint16_t left = static_cast<uint16_t>(frame.Length() - at);
        const uint16_t piece = left > kTxPiece ? kTxPiece : left;
        LxMeChipTxRec record(frame.Bytes() + at, piece);
        record.ToSlog(nullptr, 0);
        if (link_ != nullptr) {
            link_->SendToAsic(frame.Bytes() + at, static_cast<int16_t>(piece));
        }
    }
}

void LxMeMeifParser::SendRecord(const uint8_t* record) {
    if (record == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    const uint16_t lengthField = Le16(record + 2);
    // The field counts the serial and acknowledge bytes, which the record itself lacks and
    // SendMessage adds. Below 6 the subtraction further down would wrap to a huge length.
    if (lengthField < kBodyHeader) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    SendMessage(Le16(record), record + 4, static_cast<uint16_t>(lengthField - kBodyHeader));
}

void LxMeMeifParser::SendStateRequest() {
    const uint8_t payload[2] = {0, 0};
    SendMessage(kIdStateRequest, payload, sizeof(payload));
}

int LxMeMeifParser::SendPatchMsg(uint32_t image, uint32_t index) {
    const LxMeChipImage patch = lxme_RomPatchImage(image);
    if (patch.bytes == nullptr) {
        return 0;
    }
    // Walks the whole image before sending anything, so that a broken record chain is found
    // whichever index is asked for.
    uint32_t walked = 0;
    while (walked < patch.size) {
        // A single byte left at the end cannot hold a length word; it counts as 0 and fails the
        // range check.
        const uint16_t length =
            walked + 2u <= patch.size ? Le16(patch.bytes + walked) : static_cast<uint16_t>(0);
        if (length < kRecordHeader || length > kMaxRecordLength) {
            lxme_Assert(kModule, __LINE__);
            return 0;
        }
        walked += length;
    }
    lxme_Log(kZone, "SendPatchMsg(%u)\n", static_cast<unsigned>(index));
    // The last record must end exactly at the image's end; otherwise it would reach past the data.
    if (walked != patch.size) {
        return 0;
    }
    uint32_t offset = 0;
    // Steps over index records. Reaching the end means there is no such record, and the 0 returned
    // tells the caller so.
    for (uint32_t i = 0; i < index; ++i) {
        offset += Le16(patch.bytes + offset);
        if (offset >= patch.size) {
            return 0;
        }
    }
    const uint16_t length = Le16(patch.bytes + offset);
    // Message 16 carries the record without its length word, padded to a
    // length field that is a multiple of 4.
    uint8_t message[4 + kMaxRecordLength + 4] = {};
    auto lengthField = static_cast<uint16_t>(length + 4);
    // The payload starts at message + 4. A 10-byte record copies 8 bytes, its field of 14 is
    // rounded up to 16, and the payload becomes those 8 bytes plus 2 zeros from the cleared array.
    std::memcpy(message + 4, patch.bytes + offset + 2, length - 2u);
    while ((lengthField & 3u) != 0) {
        ++lengthField;
    }
    message[0] = static_cast<uint8_t>(kIdPatchRecord);
    message[1] = 0;
    message[2] = static_cast<uint8_t>(lengthField);
    message[3] = static_cast<uint8_t>(lengthField >> 8);
    SendRecord(message);
    return 1;
}

// Matches a 12-byte reply one byte per call: positions 0 to 4 fixed, 5 sequence, 6 to 9 revision,
// 10 CRC, 11 end byte. Returns true only on the end byte of a reply whose CRC agrees.
bool LxMeMeifParser::MatchAutobaud(uint8_t byte) {
    if (autobaudPos_ < 5) {
        autobaudPos_ = byte == kAutobaudFixed[autobaudPos_] ? autobaudPos_ + 1 : 0;
        return false;
    }
    if (autobaudPos_ == 5) {
        autobaudSeq_ = byte;
        autobaudPos_ = 6;
        return false;
    }
    if (autobaudPos_ < 10) {
        autobaudRevision_[autobaudPos_ - 6] = byte;
        ++autobaudPos_;
        if (autobaudPos_ == 10) {
            // Low byte first. The top byte is widened to unsigned before its shift, as it could
            // otherwise reach the sign bit of an int.
            const uint32_t revision = static_cast<uint32_t>(autobaudRevision_[0]) |
                                      (autobaudRevision_[1] << 8) | (autobaudRevision_[2] << 16) |
                                      (static_cast<uint32_t>(autobaudRevision_[3]) << 24);
            bool known = false;
            for (uint32_t r : kKnownRevisions) {
                known = known || r == revision;
            }
            if (!known) {
                autobaudPos_ = 0;
            }
        }
        return false;
    }
    if (autobaudPos_ == 10) {
        autobaudCrc_ = byte;
        autobaudPos_ = 11;
        return false;
    }
    // Start over whatever the outcome, so the next reply is matched from its first byte.
    autobaudPos_ = 0;
    if (byte != kAutobaudEnd) {
        return false;
    }
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    // The CRC covers the ten bytes before it, in the order received.
    lxutl_Crc8Update(&crc, kAutobaudFixed, sizeof(kAutobaudFixed));
    lxutl_Crc8Update(&crc, &autobaudSeq_, 1);
    lxutl_Crc8Update(&crc, autobaudRevision_, sizeof(autobaudRevision_));
    return lxutl_Crc8Get(&crc) == autobaudCrc_;
}

void LxMeMeifParser::Store(uint8_t byte) {
    if (rxCount_ < kRxBufferSize) {
        rxBuffer_[rxCount_] = byte;
    }
    // Counted on, so that an overlong body is recognised at its end.
    if (rxCount_ < 0xFFFFFFFFu) {
        ++rxCount_;
    }
}

void LxMeMeifParser::ReportGarbage() {
    garbage_ = 0;
    Dispatch(AI2AI_MEIF_GARBAGE, 0);
}

void LxMeMeifParser::EndOfMessage() {
    // A body beyond the buffer cannot be checked and is dropped; so is one
    // whose length field disagrees with the bytes that came.
    bool good = rxCount_ > 7 && rxCount_ <= kRxBufferSize;
    // Eight bytes is the smallest body: header and checksum with no payload.
    if (good) {
        uint16_t sum = 0;
        for (uint32_t i = 0; i + kChecksumBytes < rxCount_; ++i) {
            sum = static_cast<uint16_t>(sum + rxBuffer_[i]);
        }
        // The length field counts all but the checksum: a body of 10 bytes must say 8.
        good = sum == Le16(rxBuffer_ + rxCount_ - kChecksumBytes) &&
               Le16(rxBuffer_ + 2) == rxCount_ - kChecksumBytes;
    }
    if (!good) {
        ReportGarbage();
    } else {
        // Garbage seen ahead of a good message is reported first, so the machine hears of things
        // in the order they arrived.
        if (garbage_ != 0) {
            ReportGarbage();
        }
        Deliver();
    }
    rxState_ = 0;
    rxCount_ = 0;
    garbage_ = 0;
}

void LxMeMeifParser::Deliver() {
    // Opens the getters for the handlers, and for GetPayloadLength below.
    delivering_ = 1;
    const uint8_t serial = rxBuffer_[4];
    // The cast makes 0 follow 255.
    const auto expected = static_cast<uint8_t>(rxSerial_ + 1);
    if (serial != expected) {
        Dispatch(AI2AI_MEIF_MESSAGE_LOST, expected);
    }
    // Takes over the received serial even after a gap, so one loss is reported once, and the
    // message is still delivered.
    rxSerial_ = serial;
    const uint16_t id = Le16(rxBuffer_);
    lxme_Log(kZone, "MeifMessage(0x%04x, 0x%04x) %s\n", static_cast<unsigned>(id),
             static_cast<unsigned>(Le16(rxBuffer_ + 4)), MessageName(id));
    if (id == kIdNack && GetPayloadLength() >= 2) {
        const uint16_t reason = Le16(rxBuffer_ + kBodyHeader);
        lxme_Log(kZone, "Nack reason(0x%04x)(%s) %u\n", static_cast<unsigned>(Le16(rxBuffer_ + 4)),
                 NackReasonName(static_cast<uint8_t>(reason)), static_cast<unsigned>(reason >> 8));
    }
    Dispatch(AI2AI_MEIF_MESSAGE, 0);
    delivering_ = 0;
}

void LxMeMeifParser::Feed(const uint8_t* bytes, uint16_t count) {
    if (bytes == nullptr) {
        count = 0;
    }
    bool recognised = false;
    for (uint16_t i = 0; i < count; ++i) {
        // The call stands left of the || so that the matcher sees every byte; the other way round
        // it would be skipped once a reply was recognised.
        recognised = MatchAutobaud(bytes[i]) || recognised;
    }
    if (recognised) {
        Dispatch(AI2AI_ECPU_VERSION_DETECTED, 0);
    }
    // The same bytes go through the frame parser too, so an autobaud reply arriving between frames
    // also raises the garbage event.
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (rxState_) {
            case 0:
                if (b == kStart1) {
                    rxState_ = 1;
                    rxCount_ = 0;
                } else {
                    garbage_ = 1;
                }
                break;
            // A repeated A5 stays here, so A5 A5 93 still opens a message.
            case 1:
                if (b == kStart2) {
                    rxState_ = 2;
                } else if (b != kStart1) {
                    garbage_ = 1;
                    rxState_ = 0;
                }
                break;
            case 2:
                if (b == kStart1) {
                    rxState_ = 3;
                } else {
                    Store(b);
                }
                break;
            // State 3, the byte after an A5 within a body: 68 ends the message, A5 is one data
            // byte, and 93 means a new message began before the old one ended.
            default:
                if (b == kEnd2) {
                    EndOfMessage();
                } else if (b == kStart1) {
                    Store(b);
                    rxState_ = 2;
                } else if (b == kStart2) {
                    garbage_ = 1;
                    rxCount_ = 0;
                    rxState_ = 2;
                } else {
                    // No valid pair, so the body is abandoned and the parser waits for the next
                    // A5.
                    garbage_ = 1;
                    rxState_ = 0;
                    rxCount_ = 0;
                }
                break;
        }
    }
    // Many stray bytes in one chunk make a single event here.
    if (garbage_ != 0) {
        ReportGarbage();
    }
}

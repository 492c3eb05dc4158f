/*
 * Builds a command in the sender's transmit buffer and frames it in place. The constructor takes
 * the buffer and leaves room in front of the payload; setField and its variants fill the words; a
 * send writes the header, closes the gap, adds the checksum and end byte, and hands the bytes to
 * the sender. The sent_ flag ties this together: it refuses a second send and tells the destructor
 * whether the buffer still has to be given back. Without a sender, the same steps run on a static
 * scratch buffer.
 */
#include "engine/chip/asic/LxMeCmdPacket.h"

#include <cstring>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxCrc8.h"

namespace {

constexpr const char* kModule = "lxme_cmdpckt";

constexpr uint8_t kAutobaud[36] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                   0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFE, 0x00,
                                   0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Scratch space for a command built without a sender: it frames into this
// and nothing leaves.
alignas(4) uint8_t g_detached[LxMeAsicPcktSender::kTxBufferSize];

}  // namespace

// The word-count assertion names the constructor that ran: 73 for the
// standard form, 48 for the raw-payload form, whatever its channel flag.
LxMeCmdPacket::LxMeCmdPacket(uint8_t id, uint8_t base, uint16_t words, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(id, base, words, true, asicIf, 73) {}

LxMeCmdPacket::LxMeCmdPacket(uint8_t id, uint8_t base, uint16_t words, bool channelFlag,
                             LxMeAsicIf* asicIf)
    : LxMeCmdPacket(id, base, words, channelFlag, asicIf, 48) {}

LxMeCmdPacket::LxMeCmdPacket(uint8_t id, uint8_t base, uint16_t words, bool channelFlag,
                             LxMeAsicIf* asicIf, int wordCountLine)
    : asicIf_(asicIf), id_(id), base_(base), channelFlag_(channelFlag ? 1 : 0) {
    // The count is forced into range because the assertion returns: 0 becomes 1 and 200 becomes
    // 123. The buffer size and the one-byte length in the header both depend on it.
    if (words < 1 || words > kMaxWords) {
        lxme_Assert(kModule, wordCountLine);
        words = words < 1 ? 1 : kMaxWords;
    }
    wordCount_ = words;
    allocated_ = words;
    LxMeAsicCfg* cfg = asicIf_ != nullptr ? asicIf_->Cfg() : nullptr;
    // Just the chip-wide base changes with the configuration, from 47 to 63; other bases stay as
    // given.
    if (base_ == kBaseChipWide && cfg != nullptr && cfg->alternateType != 0) {
        base_ = kBaseChipWideAlt;
    }
    // Twelve bytes of front room plus the payload. The framed command needs 8 + 4n bytes, so it
    // fits: one word takes 16 bytes here and goes out as 12.
    auto bytes = static_cast<uint16_t>((words + 3) * 4);
    LxMeAsicPcktSender* sender = asicIf_ != nullptr ? asicIf_->Sender() : nullptr;
    if (sender != nullptr) {
        buffer_ = sender->GetTxBuffer(bytes);
    } else {
        lxme_Assert(kModule, __LINE__);
        buffer_ = g_detached;
        // The scratch is shared by the commands built without a sender, so words left by an
        // earlier one are cleared.
        std::memset(buffer_, 0, bytes);
    }
    // An offset of 12 keeps the words aligned to four bytes in an aligned buffer; their place in
    // the frame, from byte 6, would not.
    payload_ = reinterpret_cast<uint32_t*>(buffer_ + 12);
}

LxMeCmdPacket::~LxMeCmdPacket() {
    LxMeAsicPcktSender* sender = asicIf_ != nullptr ? asicIf_->Sender() : nullptr;
    // After a send the buffer may already belong to another command, so it must not be released
    // again. The pointer comparison keeps the scratch buffer from being given to the sender.
    if (sent_ == 0 && sender != nullptr && buffer_ == sender->Buffer()) {
        sender->ReleaseTxBuffer();
    }
}

uint8_t LxMeCmdPacket::GetSeqIndex(uint8_t type) const {
    LxMeAsicCfg* cfg = asicIf_ != nullptr ? asicIf_->Cfg() : nullptr;
    return lxme_SeqIndex(type, cfg != nullptr && cfg->alternateType != 0);
}

// The count may shrink and grow again up to the size taken at construction. A value outside that
// range leaves the old count in place.
void LxMeCmdPacket::SetWordCount(uint16_t n) {
    if (n < 1 || n > allocated_) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    wordCount_ = n;
}

void LxMeCmdPacket::WriteHeader(uint8_t startByte, uint8_t channel) {
    if (channel > 64) {
        lxme_Assert(kModule, __LINE__);
    }
    // Channel 3 with base 33 and the channel flag gives 3 + 33 + 64 = 100. A channel above 64 is
    // reported but still used, cut to its low six bits.
    auto type =
        static_cast<uint8_t>(((channel & 63) + base_ + (channelFlag_ != 0 ? 0x40 : 0)) & 0xFF);
    LxMeAsicPcktSender* sender = asicIf_ != nullptr ? asicIf_->Sender() : nullptr;
    uint8_t seq = sender != nullptr ? sender->TakeSeqNumber(GetSeqIndex(type)) : 0;
    buffer_[0] = startByte;
    // The length byte holds the count minus one, so 1 word gives 0 and 123 words give 122.
    buffer_[1] = static_cast<uint8_t>(wordCount_ - 1);
    buffer_[2] = kLxMeHeaderEndByte;
    buffer_[3] = type;
    buffer_[4] = id_;
    buffer_[5] = seq;
    // The checksum starts with the start byte and stays in crc_, where FrameAndSend extends it
    // over the payload.
    lxutl_Crc8Init(&crc_);
    lxutl_Crc8Update(&crc_, buffer_, 6);
}

// Marks the command as sent before the sender gets the buffer, so the destructor leaves it alone.
// Without a sender the command still counts as sent.
void LxMeCmdPacket::Release(uint16_t bytes, bool stamp) {
    sent_ = 1;
    LxMeAsicPcktSender* sender = asicIf_ != nullptr ? asicIf_->Sender() : nullptr;
    if (sender != nullptr) {
        sender->SendPacketStamped(bytes, stamp);
    }
}

void LxMeCmdPacket::FrameAndSend(uint8_t channel, bool stamp) {
    // Tested before WriteHeader, so a refused second send takes no sequence number.
    if (sent_ != 0) {
        // The buffer went back to the sender with the first send.
        lxme_Assert(kModule, __LINE__);
        return;
    }
    WriteHeader(kLxMeStartByte, channel);
    // Moving each word down from byte 12 + 4k to 6 + 4k only overwrites words
    // already moved.
    for (uint16_t k = 0; k < wordCount_; ++k) {
        // The word is read whole before its bytes are written low byte first, whatever the host's
        // byte order. From two words up, the move overwrites part of the payload area, so
        // GetPayloadWord no longer returns the values that were set.
        uint32_t word = payload_[k];
        uint8_t* out = buffer_ + 6 + 4 * k;
        out[0] = static_cast<uint8_t>(word);
        out[1] = static_cast<uint8_t>(word >> 8);
        out[2] = static_cast<uint8_t>(word >> 16);
        out[3] = static_cast<uint8_t>(word >> 24);
        lxutl_Crc8Update(&crc_, out, 4);
    }
    // With two words the checksum is byte 14 and the end byte is 15, 16 bytes in total. The end
    // byte is not covered by the checksum.
    buffer_[6 + 4 * wordCount_] = crc_;
    buffer_[7 + 4 * wordCount_] = kLxMeEndByte;
    Release(static_cast<uint16_t>(8 + 4 * wordCount_), stamp);
}

// Sends eight bytes whatever the payload holds. The length byte still carries the word count minus
// one, although no words follow; the start byte is what differs.
void LxMeCmdPacket::SendHeaderOnly(uint8_t channel) {
    if (sent_ != 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    WriteHeader(kLxMeHeaderOnlyStartByte, channel);
    buffer_[6] = crc_;
    buffer_[7] = kLxMeEndByte;
    Release(8, false);
}

void LxMeCmdPacket::SendAutobaud() {
    // The 36 bytes need a command built with at least 6 words, since (6 + 3) * 4 = 36. They go out
    // as stored, with no header written and no sequence number taken.
    if (sent_ != 0 || (allocated_ + 3) * 4 < static_cast<int>(sizeof(kAutobaud))) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    std::memcpy(buffer_, kAutobaud, sizeof(kAutobaud));
    Release(sizeof(kAutobaud), false);
}

void LxMeCmdPacket::SendZeros(uint8_t n) {
    // The limit is the whole buffer, front room included: 100 zeros need a command of 22 words or
    // more.
    if (sent_ != 0 || (allocated_ + 3) * 4 < n) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    std::memset(buffer_, 0, n);
    Release(n, false);
}

void LxMeCmdPacket::setField(uint32_t value, uint16_t word, uint32_t shift, uint32_t mask) {
    if (word >= wordCount_) {
        lxme_Assert(kModule, 227);
        return;
    }
    // A value passes if it fits the mask or if the bits above the mask are all ones, as in a
    // sign-extended negative number. With mask 0xFF, -3 passes and is stored as 0xFD; 0x1FF is
    // reported and then stored as 0xFF.
    if ((value & ~mask) != 0 && (value | mask) != 0xFFFFFFFFu) {
        lxme_Log(11,
                 "LxMeCmdPacket::setField(0x%lx, %d, %u, 0x%lx)/%d  val&~msk = 0x%lx  ~(val|msk) "
                 "= 0x%lx\n",
                 static_cast<unsigned long>(value), static_cast<int>(word),
                 static_cast<unsigned>(shift), static_cast<unsigned long>(mask), 236,
                 static_cast<unsigned long>(value & ~mask),
                 static_cast<unsigned long>(~(value | mask)));
        lxme_Assert(kModule, 237);
    }
    // Shifting a 32-bit value by 32 or more is undefined, so the word is left unchanged.
    if (shift >= 32) {
        return;
    }
    // The field is cleared first, so the addition cannot carry into its neighbours. Putting 5 at
    // shift 8 with mask 0xF turns 0xABCD into 0xA5CD.
    payload_[word] = (payload_[word] & ~(mask << shift)) + ((value & mask) << shift);
}

void LxMeCmdPacket::setIndexedField(uint32_t value, uint16_t word, uint8_t index, uint8_t stride,
                                    uint8_t offset, uint32_t mask) {
    // Index 3 with stride 8 and offset 0 gives shift 24. Index 4 gives 32, which is reported here
    // and then leaves the word unchanged in setField.
    auto step = static_cast<uint8_t>(index * stride);
    if (step > 31) {
        lxme_Assert(kModule, __LINE__);
    }
    setField(value, word, static_cast<uint32_t>(offset + step), mask);
}

void LxMeCmdPacket::MarkAlgoChange(uint8_t type) {
    LxMeAsicPktRouter* router = asicIf_ != nullptr ? asicIf_->Router() : nullptr;
    if (router != nullptr) {
        router->MarkAlgoChange(type);
    }
}

void LxMeCmdPacket::SendWithAlgoChange(uint8_t channel) {
    // The router is told before the command leaves, so the mark is in place by the time the chip
    // can react to it.
    MarkAlgoChange(static_cast<uint8_t>(channel + 1));
    FrameAndSend(channel, false);
}

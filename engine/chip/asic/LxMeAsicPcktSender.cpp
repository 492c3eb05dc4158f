/*
 * Lends out the link's one transmit buffer, sends it and keeps the 32 transmit sequence counters.
 * GetTxBuffer() marks the buffer as taken and clears the requested bytes; the caller fills it, and
 * SendPacketStamped() sends, counts and releases it. While disabled, a send is logged and recorded
 * but does not reach the link.
 */
#include "engine/chip/asic/LxMeAsicPcktSender.h"

#include <cstring>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/frame/LxPeIf.h"

namespace {
constexpr const char* kModule = "lxme_asicpcktsender";
}

uint8_t lxme_SeqIndex(uint8_t type, bool alternateType) {
    uint8_t t = type & 63;
    if (t == 56) {
        return 0;
    }
    if (t == 48) {
        return alternateType ? 16 : 0;
    }
    if (t == 62) {
        return alternateType ? 0 : 30;
    }
    // Types 32 apart share an index: 5 and 37 both give 5.
    return t & 31;
}

void LxMeAsicPcktSender::ResetSeqCounters() {
    std::memset(txSeq_, 0, sizeof(txSeq_));
}

uint8_t* LxMeAsicPcktSender::GetTxBuffer(uint16_t bytes) {
    if (bytes > kTxBufferSize) {
        lxme_Assert(kModule, __LINE__);
        bytes = kTxBufferSize;
    }
    if (inUse_ != 0) {
        lxme_Assert(kModule, __LINE__);
    }
    inUse_ = 1;
    std::memset(buffer_, 0, bytes);
    return buffer_;
}

uint8_t LxMeAsicPcktSender::TakeSeqNumber(uint8_t index) {
    index &= kSeqIndices - 1;
    return txSeq_[index]++;
}

void LxMeAsicPcktSender::SendPacketStamped(uint16_t bytes, bool stamp) {
    if (bytes > kTxBufferSize) {
        lxme_Assert(kModule, __LINE__);
        bytes = kTxBufferSize;
    }
    if (enabled_ != 0) {
        if (posEng_ != nullptr) {
            // A frame never exceeds the transmit buffer, well inside the
            // interface's signed length.
            posEng_->SendToAsic(buffer_, static_cast<int16_t>(bytes));
        }
        if (stats_ != nullptr) {
            stats_->OnTxPacket(bytes);
            // Byte 3 holds the channel field, counted from 1: field 5 stamps slot 4, and 0 stamps
            // nothing.
            uint8_t channelField = bytes > 3 ? (buffer_[3] & 31) : 0;
            if (stamp && channelField != 0) {
                stats_->StampTx(channelField - 1u);
            }
        }
    } else {
        lxme_Log(39, "LxMeAsicPcktSender::SendPacket() - DISABLED, would have sent:\n");
    }
    // Released even while disabled, or the next GetTxBuffer() would assert.
    inUse_ = 0;
    LxMeChipTxRec record(buffer_, bytes);
    record.ToSlog(nullptr, 0);
}

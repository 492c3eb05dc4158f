/*
 * Builds small log records and passes them to SendMsg, which a derived class supplies. Open, close
 * and flush are records without a body for processors 0 and 1, while the host time goes to
 * processor 1 alone. SetOpenChannelId derives the other ids from the open id, so one call changes
 * all four.
 */
#include "obrin_log_serial/KluSendMessages.h"

#include "obrin_log_serial/PvZolRecord.h"
#include "obrin_log_serial/common/KcTime.h"

namespace {

// Equals kKlbsDefaultOpenChannelId, which is a separate constant, so the two must change together.
constexpr uint32_t kDefaultOpenChannelId = 53;

// The high word comes first, but each word is little-endian: 0x0000000100000002 becomes 01 00 00
// 00 02 00 00 00.
void PutWordsHighFirst(uint8_t* out, uint64_t value) {
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    const uint32_t low = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(high >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(low >> (8 * i));
    }
}

}  // namespace

uint32_t KluSendMessages::EffectiveOpenChannelId(uint32_t id) {
    return id == 0 ? kDefaultOpenChannelId : id;
}

// Id 53 gives 54 for close, 59 for flush and 64 for host time.
uint32_t KluSendMessages::SetOpenChannelId(uint32_t id) {
    id = EffectiveOpenChannelId(id);
    m_openChannelId = id;
    m_closeChannelId = id + 1;
    m_flushId = id + 6;
    m_hostTimeId = id + 11;
    return id;
}

void KluSendMessages::SendEmptyToBoth(uint32_t id) {
    for (uint32_t processor : {0u, 1u}) {
        uint8_t record[kZolHeaderSize];
        uint32_t total = 0;
        PvZolWrite::EncodeZol(record, sizeof(record), 0, processor, id, 0, total);
        SendMsg(processor, record, total);
    }
}

void KluSendMessages::SendOpenChannel() {
    SendEmptyToBoth(m_openChannelId);
}

void KluSendMessages::SendCloseChannel() {
    SendEmptyToBoth(m_closeChannelId);
}

void KluSendMessages::SendFlushBuffer() {
    SendEmptyToBoth(m_flushId);
}

void KluSendMessages::EncodeHostTimeBody(uint8_t* body, uint64_t us_since_epoch,
                                         uint64_t us_since_midnight) {
    PutWordsHighFirst(body, us_since_epoch);
    PutWordsHighFirst(body + 8, us_since_midnight);
}

void KluSendMessages::SendHostTime() {
    uint8_t record[kZolHeaderSize + kHostTimeBodySize];
    uint32_t total = 0;
    uint8_t* body =
        PvZolWrite::EncodeZol(record, sizeof(record), kHostTimeBodySize, 1, m_hostTimeId, 0, total);
    // One clock reading serves both values, so they describe the same instant.
    const uint64_t now = KcTime::UsSinceEpoch();
    EncodeHostTimeBody(body, now, KcTime::UsSinceMidnight(now));
    SendMsg(1, record, total);
}

#include "obrin_log_serial/KlTgtDb.h"

#include <cstring>

#include "obrin_log_serial/PvZolRecord.h"

namespace {

constexpr uint32_t kRequestIdOffset = 9;
constexpr uint32_t kRequestBufferMinimum = 16;

}  // namespace

bool KlTgtDb::Configure(const char*, uint32_t open_channel_id) {
    m_requestId = open_channel_id + kRequestIdOffset;
    m_lastError = "Target database extraction is not available in this build.";
    m_configured = false;
    return false;
}

uint32_t KlTgtDb::EncodeFileDataReq(uint8_t* buffer, uint32_t size) const {
    if (buffer == nullptr || size < kRequestBufferMinimum) {
        return 0;
    }
    uint32_t total = 0;
    PvZolWrite::EncodeZol(buffer, size, 0, 1, m_requestId, 0, total);
    memset(buffer + kZolHeaderSize, 0, 4);
    return total;
}

void KlTgtDb::OnNewData(const uint8_t*, uint32_t) {}

#pragma once

#include <cstdint>

#include "obrin_log_serial/common/KcAString.h"

// Extraction of the modem's embedded database (-e). Only the request message
// is built here; the extraction itself comes with its own change, and until
// then Configure refuses, so -e ends with a configuration error.
class KlTgtDb {
public:
    bool Configure(const char* database_path, uint32_t open_channel_id);
    bool IsConfigured() const { return m_configured; }
    // Encodes OS_LOG_FILE_DATA_REQ; 0 when the buffer is below 16 bytes.
    uint32_t EncodeFileDataReq(uint8_t* buffer, uint32_t size) const;
    void OnNewData(const uint8_t* data, uint32_t length);
    bool CheckForTimeout() const { return false; }
    bool IsFinished() const { return false; }
    void Close() {}
    const KcAString& GetLastError() const { return m_lastError; }

private:
    bool m_configured = false;
    uint32_t m_requestId = 0;
    KcAString m_lastError;
};

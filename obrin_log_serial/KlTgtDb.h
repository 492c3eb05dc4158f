#pragma once

#include <atomic>
#include <cstdint>

#include "obrin_log_serial/PvZolRead.h"
#include "obrin_log_serial/PvZolRecord.h"
#include "obrin_log_serial/common/KcAString.h"
#include "obrin_log_serial/common/KcFile.h"

// Extraction of the modem's embedded database (-e): one request, then file
// data records on the log port, parsed from a temporary copy of the stream
// as it grows.
class KlTgtDb {
public:
    static constexpr uint32_t kRequestIdOffset = 9;
    static constexpr uint32_t kResponseIdOffset = 10;
    static constexpr uint32_t kRecordCapacity = 14000;
    // The status and continuation words in front of each piece of the file.
    static constexpr uint32_t kResponseHeaderSize = 8;
    static constexpr uint32_t kFirstRecordTimeoutMs = 500;
    static constexpr uint32_t kTotalTimeoutMs = 1000;

    enum State : uint32_t { kWaiting = 0, kReceiving = 1, kFinished = 2 };

    KlTgtDb();
    ~KlTgtDb();
    KlTgtDb(const KlTgtDb&) = delete;
    KlTgtDb& operator=(const KlTgtDb&) = delete;

    bool Configure(const char* database_path, uint32_t open_channel_id);
    bool IsConfigured() const { return m_configured; }
    // Encodes OS_LOG_FILE_DATA_REQ; 0 when the buffer is below 16 bytes.
    uint32_t EncodeFileDataReq(uint8_t* buffer, uint32_t size) const;
    // One block from the log port; runs on the serial read thread.
    void OnNewData(const uint8_t* data, uint32_t length);
    // Polled from the main thread.
    bool CheckForTimeout() const;
    bool IsFinished() const { return m_state.load() == kFinished; }
    uint32_t GetState() const { return m_state.load(); }
    void Close();
    const KcAString& GetLastError() const { return m_lastError; }
    // errno of the first failed write of the database file, 0 when all went
    // through: a finished extraction with a failed write is no success.
    int GetWriteErrno() const { return m_writeErrno.load(); }

private:
    void RecordWriteFailure();
    void RemoveTempFile();

    bool m_configured = false;
    KcAString m_databasePath;
    KcFile m_databaseFile;
    uint32_t m_requestId = 0;
    uint32_t m_responseId = 0;
    KcAString m_tempPath;
    KcFile m_tempWriter;
    PvZolSyncCheck m_syncCheck{
        {kZolSyncCurrent, 0xffffffffu}, {kZolSync24Qrx1B, 0xffffffu}, {kZolSync24Qrx1A, 0xffffffu}};
    PvZolReadLive m_reader;
    PvZolLiveRecord m_live;
    PvZolRecordTag* m_record = nullptr;
    std::atomic<uint32_t> m_startTick{0};
    KcAString m_lastError;
    std::atomic<int> m_writeErrno{0};
    std::atomic<uint32_t> m_state{kWaiting};
};

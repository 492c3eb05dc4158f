/*
 * Rebuilds a database file from response records found in a raw log stream. Configure opens three
 * handles: a writer and a reader on one temporary file, and the target. OnNewData appends incoming
 * bytes to the temporary file, reads records back from it and copies the payload of matching ones
 * to the target until a record announces no continuation. EncodeFileDataReq builds the request,
 * with an id derived from the same channel as the expected response id. CheckForTimeout judges
 * progress by the state and start tick that Configure sets, so Configure must succeed first.
 */
#include "obrin_log_serial/KlTgtDb.h"

#include <cerrno>
#include <cstring>

#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/common/KcTime.h"

namespace {

constexpr uint32_t kRequestBufferMinimum = 16;
constexpr uint32_t kRequestProcessor = 1;
constexpr const char* kTempPrefix = "kc-db";

// Putting the value together byte by byte works at any alignment and on any host: 01 02 00 00
// gives 1 + 2 * 256 = 513.
uint32_t LittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

KlTgtDb::KlTgtDb() {
    m_record = PvZolRecordTag::Create(kRecordCapacity, kZolSyncCurrent);
    // The live record only borrows this buffer; the destructor frees it through m_record.
    m_live.m_record = m_record;
    m_reader.SetSyncCheck(&m_syncCheck);
}

KlTgtDb::~KlTgtDb() {
    Close();
    PvZolRecordTag::Destroy(m_record);
}

// Only the first failure is kept. EIO stands in when errno is 0, because a zero m_writeErrno means
// that no write has failed.
void KlTgtDb::RecordWriteFailure() {
    if (m_writeErrno.load() != 0) {
        return;
    }
    m_lastError.Printf("Failed to write to '%s' file.", m_databasePath.c_str());
    m_writeErrno = errno != 0 ? errno : EIO;
}

void KlTgtDb::RemoveTempFile() {
    if (!m_tempPath.empty() && KcFile::Exists(m_tempPath.c_str())) {
        KcFileUtil::DelFile(m_tempPath.c_str());
    }
}

// An existing target is deleted early. Each later step that fails closes what was opened before it
// and removes the temporary file.
bool KlTgtDb::Configure(const char* database_path, uint32_t open_channel_id) {
    m_lastError.clear();
    m_writeErrno = 0;
    m_databaseFile.Close();
    if (database_path == nullptr || *database_path == '\0') {
        m_lastError = "No database file name given.";
        return false;
    }
    if (m_record == nullptr) {
        m_lastError = "Failed to allocate the record buffer.";
        return false;
    }
    if (KcFile::Exists(database_path) && !KcFileUtil::DelFile(database_path)) {
        m_lastError.Printf("Failed to delete existing '%s' file.", database_path);
        return false;
    }
    KcAString directory;
    if (!KcFileUtil::RelativeToAbsolutePath(database_path, directory, false)) {
        directory = database_path;
    }
    KcFileUtil::StripFullName(directory, true);
    // If no directory is left after stripping, the root is used. The temporary file is created in
    // the directory of the target.
    if (directory.empty()) {
        directory = "/";
    }
    if (!KcFileUtil::GetTempFileName(directory.c_str(), kTempPrefix, "", m_tempPath)) {
        m_lastError.Printf("Failed to generate temp ZOM file name in '%s' dir.", directory.c_str());
        return false;
    }
    // Nothing of a failed configuration stays behind: the program ends right after.
    if (!m_tempWriter.Open(m_tempPath.c_str(), "wb")) {
        m_lastError.Printf("Failed to open temp ZOM '%s' file for writing.", m_tempPath.c_str());
        RemoveTempFile();
        return false;
    }
    // The writer has to come first, since its "wb" mode creates the file that is opened here.
    if (!m_reader.OpenRead(m_tempPath.c_str())) {
        m_lastError.Printf("Failed to open temp ZOM '%s' file for reading.", m_tempPath.c_str());
        m_tempWriter.Close();
        RemoveTempFile();
        return false;
    }
    if (!m_databaseFile.Open(database_path, "wb")) {
        m_lastError.Printf("Failed to open '%s' file for writing.", database_path);
        m_reader.Close();
        m_tempWriter.Close();
        RemoveTempFile();
        return false;
    }
    m_databasePath = database_path;
    m_configured = true;
    m_requestId = open_channel_id + kRequestIdOffset;
    m_responseId = open_channel_id + kResponseIdOffset;
    // A fresh live record drops reading progress from an earlier run, so the shared buffer must be
    // attached again.
    m_live = PvZolLiveRecord();
    m_live.m_record = m_record;
    m_state = kWaiting;
    m_startTick = KcTime::GetMsTickTime();
    return true;
}

uint32_t KlTgtDb::EncodeFileDataReq(uint8_t* buffer, uint32_t size) const {
    if (buffer == nullptr || size < kRequestBufferMinimum) {
        return 0;
    }
    uint32_t total = 0;
    PvZolWrite::EncodeZol(buffer, size, 0, kRequestProcessor, m_requestId, 0, total);
    // Clears the four bytes after the header, so nothing left over in the caller's buffer is sent.
    memset(buffer + kZolHeaderSize, 0, 4);
    return total;
}

// A chunk may end in the middle of a record or hold several, so the bytes go through the temporary
// file and the loop takes what the reader yields.
void KlTgtDb::OnNewData(const uint8_t* data, uint32_t length) {
    if (!m_configured || m_state.load() == kFinished || !m_tempWriter.IsOpen()) {
        return;
    }
    if (length != 0 && data != nullptr) {
        if (m_tempWriter.Write(data, length) != length) {
            m_lastError.Printf("Failed to write to temp ZOM '%s' file.", m_tempPath.c_str());
        }
        // The reader uses its own handle and can't see bytes still held in the writer's buffer.
        m_tempWriter.Flush();
    }
    while (m_reader.ReadLiveRecord(m_live)) {
        const PvZolRecordTag* record = m_live.m_record;
        // A body too short for its status and continuation words carries no
        // piece of the file.
        if (record->m_id != m_responseId || record->m_bodySize < kResponseHeaderSize) {
            continue;
        }
        const uint32_t status = LittleEndian32(record->m_body);
        const uint32_t continuation = LittleEndian32(record->m_body + 4);
        // A response with a non-zero status is skipped and does not end the transfer.
        if (status != 0) {
            continue;
        }
        m_state = kReceiving;
        // A body with just the two header words gives a piece of 0: nothing is written, but it can
        // still end the transfer.
        const uint32_t piece = record->m_bodySize - kResponseHeaderSize;
        if (piece != 0 &&
            m_databaseFile.Write(record->m_body + kResponseHeaderSize, piece) != piece) {
            RecordWriteFailure();
        }
        if (continuation == 0) {
            // Flushing before Close brings out errors of buffered writes while they can still be
            // recorded.
            if (!m_databaseFile.Flush() || m_databaseFile.IsError()) {
                RecordWriteFailure();
            }
            Close();
            // Set last, so that whoever sees kFinished finds the target closed and any write error
            // recorded.
            m_state = kFinished;
            return;
        }
    }
}

// Both limits count from Configure, not from the latest piece. Once finished, there is no timeout.
bool KlTgtDb::CheckForTimeout() const {
    const uint32_t elapsed = KcTime::DiffMsTime(m_startTick.load(), KcTime::GetMsTickTime());
    switch (m_state.load()) {
        case kWaiting:
            return elapsed > kFirstRecordTimeoutMs;
        case kReceiving:
            return elapsed > kTotalTimeoutMs;
        default:
            return false;
    }
}

// Runs at the end of the transfer and again in the destructor. The handles are closed before the
// temporary file is deleted; the target stays on disk.
void KlTgtDb::Close() {
    m_databaseFile.Close();
    m_tempWriter.Close();
    m_reader.Close();
    RemoveTempFile();
}

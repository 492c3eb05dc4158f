#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "obrin_log_serial/PvZolRecord.h"
#include "obrin_log_serial/common/KcFile.h"

// The sync words a reader accepts: a word w matches {value, mask} when
// w AND mask equals value. The pair that matched last moves to the front.
class PvZolSyncCheck {
public:
    struct SyncWord {
        uint32_t value;
        uint32_t mask;
    };

    PvZolSyncCheck() = default;
    PvZolSyncCheck(std::initializer_list<SyncWord> words) : m_words(words) {}
    void Add(uint32_t value, uint32_t mask) { m_words.push_back({value, mask}); }
    bool Match(uint32_t word);
    const std::vector<SyncWord>& Words() const { return m_words; }

private:
    std::vector<SyncWord> m_words;
};

// Header bytes gathered across reads.
struct PvZolReadHeader {
    uint8_t m_data[kZolHeaderSize] = {};
    uint32_t m_held = 0;
    uint32_t m_consumed = 0;

    void Reset() {
        m_held = 0;
        m_consumed = 0;
    }
    void DropFirst();
    uint32_t Word0() const;
};

// Resumable state of the live reader.
struct PvZolLiveRecord {
    enum State : uint32_t { kSeekSync = 0, kHeader = 1, kBody = 2, kPadding = 3 };

    uint32_t m_state = kSeekSync;
    uint32_t m_bodyRead = 0;
    uint32_t m_bodyLeft = 0;
    bool m_inResync = false;
    PvZolReadHeader m_header;
    uint32_t m_paddingLeft = 0;
    PvZolRecordTag* m_record = nullptr;
};

class PvZolWrite;

// Statistics and resync bookkeeping shared by the readers.
class PvZolReadBase {
public:
    PvZolReadBase() = default;
    PvZolReadBase(const PvZolReadBase&) = delete;
    PvZolReadBase& operator=(const PvZolReadBase&) = delete;

    virtual void ResetStats();
    virtual size_t DoRead(void* buffer, size_t length) = 0;
    virtual ~PvZolReadBase() = default;
    virtual bool OpenRead(const char* path) = 0;
    virtual void Close() = 0;

    void SetSyncCheck(PvZolSyncCheck* check) { m_syncCheck = check; }
    bool CheckForResync(uint64_t& offset, uint64_t& skipped);

    // A text record about a pending resync (null when none is pending, the id
    // is 0xffffffff or nothing was skipped); the caller destroys it.
    static PvZolRecordTag* CheckAndHandleResyncErrors(PvZolReadBase& reader, uint32_t id,
                                                      const PvZolRecordTag* record);
    static PvZolRecordTag* CheckAndHandleResyncErrors(const char* name, PvZolReadBase& reader,
                                                      uint32_t id, const PvZolRecordTag* record);
    static bool CheckAndHandleResyncErrors(PvZolReadBase& reader, PvZolWrite& writer, uint32_t id,
                                           const PvZolRecordTag* record);
    static PvZolRecordTag* GenerateSyncErrorMessage(const char* name, uint64_t offset,
                                                    uint64_t skipped, uint32_t id,
                                                    const PvZolRecordTag* record);

    uint64_t m_offset = 0;
    uint64_t m_skipped = 0;
    uint64_t m_records = 0;
    uint32_t m_resyncs = 0;
    bool m_endOfData = true;
    bool m_resyncPending = false;
    uint64_t m_resyncOffset = 0;
    uint64_t m_resyncSkipped = 0;
    uint64_t m_lastRecordEnd = 0;
    uint64_t m_skippedAtLastRecord = 0;

protected:
    bool MatchesSync(uint32_t word);
    // Completes a record's bookkeeping: count, pending resync, end offset.
    void RecordCompleted();

    PvZolSyncCheck* m_syncCheck = nullptr;
    PvZolReadHeader m_accumulator;
};

// Reader of complete files.
class PvZolReadFileBase : public PvZolReadBase {
public:
    void ResetStats() override;
    bool OpenRead(const char* path) override;
    void Close() override;
    virtual int64_t DoFtell() = 0;
    virtual void DoClose() = 0;
    virtual bool DoOpen(KcFile& file) = 0;

    // The next valid record; false at the end of the data, for a null record
    // or a closed file.
    bool ReadRecord(PvZolRecordTag* record);

    uint64_t m_fileSize = 0;

protected:
    bool IsOpen() const { return m_open; }
    bool Fill(uint32_t count);
    bool GetSync(uint64_t& skipped);
    bool GetHeader(PvZolRecordTag* record);

    bool m_open = false;
};

class PvZolReadFile : public PvZolReadFileBase {
public:
    ~PvZolReadFile() override { Close(); }
    size_t DoRead(void* buffer, size_t length) override;
    int64_t DoFtell() override;
    void DoClose() override;
    bool DoOpen(KcFile& file) override;
    // Back to the start of the file, with the end-of-data state cleared.
    bool Rewind();

protected:
    FILE* m_stream = nullptr;
};

// Reader of a file that another writer is still extending.
class PvZolReadLive : public PvZolReadBase {
public:
    ~PvZolReadLive() override { Close(); }
    size_t DoRead(void* buffer, size_t length) override;
    bool OpenRead(const char* path) override;
    void Close() override;
    // Advances as far as the data allows; true when a record was just completed.
    bool ReadLiveRecord(PvZolLiveRecord& live);

private:
    bool FillLive(PvZolReadHeader& header, uint32_t count);
    KcFile m_file;
};

// Summary of a whole file, read header by header.
class PvZolInfo : public PvZolReadFile {
public:
    struct Info {
        uint64_t fileSize = 0;
        uint64_t records = 0;
        uint64_t skipped = 0;
        uint32_t resyncs = 0;
        uint32_t firstTime = 0;
        uint32_t lastTime = 0;
        uint32_t timeJumpsBack = 0;
    };
    virtual void OnProgress(const Info& info);
    bool GetInfo(const char* path, Info& info);
};

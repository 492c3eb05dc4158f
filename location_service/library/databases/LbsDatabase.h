#pragma once

#include <cstdint>

#include "location_service/library/databases/LbsRecordRef.h"
#include "location_service/library/databases/LbsXxtea.h"

// The base of the four location databases: one memory image in a buffer the
// host owns, stored whole as an enciphered host file.
//
// Image: magic (no terminator), version (u8), record count (u32 LE), the
// concrete database's header words, then the records back to back.
class LbsDatabase {
  public:
    // Results.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNotFound = -2;
    static constexpr int32_t kNoSpace = -3;
    static constexpr int32_t kBadMagic = -5;
    static constexpr int32_t kFailed = -6;

    LbsDatabase(const char* magic, uint8_t version, int32_t fileId, uint32_t recordSize,
                const LbsDbKey& key);
    virtual ~LbsDatabase();

    LbsDatabase(const LbsDatabase&) = delete;
    LbsDatabase& operator=(const LbsDatabase&) = delete;

    virtual int32_t Reset();
    virtual int32_t Load();
    virtual int32_t Load(int32_t index);
    virtual int32_t Save();
    virtual int32_t Save(int32_t index);
    // Appends a copy of the referenced record.
    virtual int32_t Store(const LbsRecordRef& record);
    virtual int32_t Remove(const LbsRecordRef& key);
    virtual int32_t Update(const LbsRecordRef& key);
    virtual void Clear();
    virtual void SetReplacePending(bool pending) { m_replacePending = pending ? 1 : 0; }
    virtual bool IsReplacePending() const { return m_replacePending != 0; }
    // Iteration; each returns &ref pointed at the record, or null.
    virtual LbsRecordRef* First(LbsRecordRef& ref);
    virtual LbsRecordRef* Prev(LbsRecordRef& ref);
    virtual LbsRecordRef* Next(LbsRecordRef& ref);
    virtual LbsRecordRef* Last(LbsRecordRef& ref);
    virtual LbsRecordRef* Find(const LbsRecordRef& key, LbsRecordRef& ref);
    virtual uint32_t Count() const { return m_count; }
    // Writes the header into the own buffer and reports the image length;
    // copies the image to dest when dest is another buffer.
    virtual int32_t Serialise(uint8_t* dest, uint32_t destSize, uint32_t* outLength);
    // Takes an image that is already in memory (plain).
    virtual int32_t Attach(uint8_t* buffer, uint32_t length);
    virtual LbsRecordRef* Add(LbsRecordRef& ref);
    // Finds nothing while there are unsaved changes.
    virtual LbsRecordRef* BinarySearch(const LbsRecordRef& key, LbsRecordRef& ref);
    virtual void SetBuffer(uint8_t* buffer, uint32_t capacity);
    virtual uint32_t HeaderLength() const;
    virtual void Sort();
    virtual uint8_t* Allocate();
    virtual uint8_t* RecordAt(int32_t index) const;

    uint32_t CapacityInRecords() const;

    bool IsModified() const { return m_modified != 0; }
    bool IsSorted() const { return m_sorted != 0; }
    uint8_t Version() const { return m_version; }
    uint8_t ReadVersion() const { return m_readVersion; }
    int32_t FileId() const { return m_fileId; }
    uint32_t RecordSize() const { return m_recordSize; }
    const uint8_t* Buffer() const { return m_buffer; }
    uint32_t BufferCapacity() const { return m_bufferCapacity; }
    // The name of the database in log lines.
    const char* LogName() const;

  protected:
    // Index of the record a pointer names, or -1 when it names none.
    int32_t IndexOf(const uint8_t* record) const;
    // Checks magic, version and count of an image of `length` plain bytes in
    // the own buffer and takes its records; `badMagic` is the result for a
    // wrong magic.
    int32_t TakeImage(uint32_t length, int32_t badMagic);
    // An empty database over the attached buffer.
    void MakeEmpty();

    uint16_t ReadHeaderU16(uint32_t offset) const;
    void WriteHeaderU16(uint32_t offset, uint16_t value);

    uint8_t m_modified = 0;
    uint8_t m_replacePending = 0;
    uint8_t m_version;
    int32_t m_fileId;
    uint8_t* m_buffer = nullptr;
    uint32_t m_bufferCapacity = 0;
    uint32_t m_count = 0;
    uint32_t m_recordSize;
    uint8_t* m_first = nullptr;
    uint8_t m_sorted = 0;
    const char* m_magic;
    uint16_t m_magicLength;
    uint8_t m_readVersion = 0;
    LbsDbKey m_key;
};

// Names of the host file ids in log lines.
const char* LbsFileIdName(int32_t fileId);

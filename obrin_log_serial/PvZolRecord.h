#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "obrin_log_serial/common/KcFile.h"

// Zol records: a 12-byte little-endian header (sync word, time, length in
// 32-bit words, id word) followed by a body padded to a multiple of 4 bytes.
inline constexpr uint32_t kZolHeaderSize = 12;
inline constexpr uint32_t kZolMaxBodySize = 14000;
inline constexpr uint32_t kZolSyncCurrent = 0x807f807f;
inline constexpr uint32_t kZolSyncOld = 0x28c63fd7;
inline constexpr uint32_t kZolSync24Qrx1A = 0x30cf29;
inline constexpr uint32_t kZolSync24Qrx1B = 0x78dae4;
inline constexpr uint32_t kZolSync24Qrx2 = 0xc426b9;
inline constexpr uint32_t kZolSync24Qrx0A = 0xf2e05f;
inline constexpr uint32_t kZolSync24Qrx0B = 0xfb3e98;

// The bytes of the current generation's sync word.
extern const uint8_t zolSyncPattern[4];

// The 12 header bytes as they stand in the stream.
struct PvZolHeaderBytesTag {
    uint8_t bytes[kZolHeaderSize];
};

// One record in one allocation: this descriptor, the header bytes and the
// body, contiguous, so the record size bytes from m_header are the whole
// encoded record.
struct PvZolRecordTag {
    uint32_t m_capacity;
    uint32_t m_bodySize;
    uint32_t m_recordSize;
    uint8_t* m_header;
    uint8_t* m_body;
    uint32_t m_generation;
    uint32_t m_sync;
    uint32_t m_id;
    uint32_t m_processor;
    uint32_t m_padding;
    uint64_t m_time;

    static PvZolRecordTag* Create(uint32_t capacity, uint32_t sync);
    static void Destroy(PvZolRecordTag*& record);
    PvZolRecordTag* CreateOptimalCopy() const;

    bool SetBodySize(uint32_t size);
    void SetId(uint32_t id);
    void SetTime(uint64_t time);
    void SetQrx(uint32_t processor);
    bool SetHeader(const uint8_t* header);

    // The generation a sync word belongs to (0 when unknown); 24-bit words are
    // given without their top byte.
    static uint32_t GenerationOf(uint32_t sync);

private:
    uint16_t IdWord() const;
    void SetIdWord(uint16_t word);
    void StoreSync(uint32_t sync);
};

// Encodes generation-1 headers and writes records to a file.
class PvZolWrite {
public:
    PvZolWrite() = default;
    ~PvZolWrite() { Close(); }
    PvZolWrite(const PvZolWrite&) = delete;
    PvZolWrite& operator=(const PvZolWrite&) = delete;

    // Writes a generation-1 header and returns the body pointer (buffer + 12);
    // null when the buffer is null or too small. `total` is set in every case.
    static uint8_t* EncodeZol(uint8_t* buffer, uint32_t buffer_size, uint32_t body_size,
                              uint32_t processor, uint32_t id, uint32_t time, uint32_t& total);

    bool OpenWrite(const char* path);
    void Close() { m_file.Close(); }
    bool WriteRecord(const PvZolRecordTag* record);
    static bool WriteRecord(FILE* file, const PvZolRecordTag* record, uint64_t& bytes_written);
    bool WriteData(uint32_t length, const void* data);
    void ResetStats();

    uint64_t GetBytesWritten() const { return m_bytesWritten; }
    uint64_t GetRecordsWritten() const { return m_recordsWritten; }

private:
    KcFile m_file;
    uint64_t m_bytesWritten = 0;
    uint64_t m_recordsWritten = 0;
};

/*
 * Builds, decodes and writes records whose descriptor, header bytes and body sit in one
 * allocation. The setters keep two views in step, the decoded fields and the 12 header bytes, so
 * WriteRecord can send the bytes from m_header unchanged. SetHeader goes the other way and fills
 * the fields from raw bytes. The generation picks the layout of the id word, so it has to be
 * settled, by Create or SetHeader, before a setter runs. EncodeZol builds a generation-1 header
 * straight into a caller's buffer without a record.
 */
#include "obrin_log_serial/PvZolRecord.h"

#include <cstring>
#include <new>

#include "obrin_log_serial/common/KcLog.h"

// Must stay equal to kZolSyncCurrent in little-endian order: EncodeZol writes these bytes, while
// SetHeader compares against the constant.
const uint8_t zolSyncPattern[4] = {0x7f, 0x80, 0x7f, 0x80};

namespace {

// Assembling the value byte by byte makes the result independent of the host's byte order and of
// the alignment of p.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutLe32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

void PutLe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Expects the top byte already cleared. In a generation-2 stream that byte carries time bits, so a
// raw first word matches no case here unless those bits are zero.
bool Is24BitSync(uint32_t sync) {
    switch (sync) {
        case kZolSync24Qrx1A:
        case kZolSync24Qrx1B:
        case kZolSync24Qrx2:
        case kZolSync24Qrx0A:
        case kZolSync24Qrx0B:
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t PvZolRecordTag::GenerationOf(uint32_t sync) {
    if (sync == kZolSyncCurrent) {
        return 1;
    }
    if (Is24BitSync(sync)) {
        return 2;
    }
    if (sync == kZolSyncOld) {
        return 3;
    }
    return 0;
}

// Capacity is rounded up to whole words so that a body of any accepted size still has room for its
// padding: 10 becomes 12. Returns null when memory runs out or the rounding would overflow.
PvZolRecordTag* PvZolRecordTag::Create(uint32_t capacity, uint32_t sync) {
    if (capacity > 0xffffffffu - 3) {
        return nullptr;
    }
    const uint32_t rounded = (capacity + 3) & ~3u;
    // Raw storage without constructors, which is why every field is assigned below and Destroy
    // releases it with the plain operator delete.
    void* memory = ::operator new(sizeof(PvZolRecordTag) + kZolHeaderSize + rounded, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* record = static_cast<PvZolRecordTag*>(memory);
    uint8_t* bytes = static_cast<uint8_t*>(memory) + sizeof(PvZolRecordTag);
    memset(bytes, 0, kZolHeaderSize + rounded);
    record->m_capacity = rounded;
    record->m_bodySize = 0;
    record->m_recordSize = kZolHeaderSize;
    record->m_header = bytes;
    record->m_body = bytes + kZolHeaderSize;
    record->m_id = 0;
    record->m_processor = 0;
    record->m_padding = 0;
    record->m_time = 0;
    if (sync == kZolSyncCurrent) {
        record->m_generation = 1;
    } else if (Is24BitSync(sync)) {
        record->m_generation = 2;
    } else {
        // Any other word, kZolSyncOld included, is only logged. The record is still returned, with
        // generation 0, and the setters then treat it through their non-generation-1 branches.
        KcLog::Warning("%s:%d, Unknown sync word 0x%08X.", "Create", 136, sync);
        record->m_generation = 0;
    }
    record->m_sync = sync;
    PutLe32(record->m_header, sync);
    // An empty record is 3 words long, the header alone.
    PutLe16(record->m_header + 8, kZolHeaderSize / 4);
    return record;
}

// Takes the pointer by reference and nulls it, so a second call through the same variable does
// nothing. Serves records from both Create and CreateOptimalCopy.
void PvZolRecordTag::Destroy(PvZolRecordTag*& record) {
    if (record == nullptr) {
        return;
    }
    ::operator delete(static_cast<void*>(record));
    record = nullptr;
}

// Allocates just the body and its padding instead of the full capacity. The copy therefore cannot
// grow: a later SetBodySize beyond that size returns false.
PvZolRecordTag* PvZolRecordTag::CreateOptimalCopy() const {
    const uint32_t capacity = m_bodySize + m_padding;
    void* memory = ::operator new(sizeof(PvZolRecordTag) + kZolHeaderSize + capacity, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<PvZolRecordTag*>(memory);
    *copy = *this;
    // The assignment above also copied the source's pointers and capacity, so these must be
    // redirected to the new allocation before any bytes are copied.
    uint8_t* bytes = static_cast<uint8_t*>(memory) + sizeof(PvZolRecordTag);
    copy->m_capacity = capacity;
    copy->m_header = bytes;
    copy->m_body = bytes + kZolHeaderSize;
    memcpy(copy->m_header, m_header, kZolHeaderSize);
    memcpy(copy->m_body, m_body, capacity);
    return copy;
}

uint16_t PvZolRecordTag::IdWord() const {
    return Le16(m_header + 10);
}

void PvZolRecordTag::SetIdWord(uint16_t word) {
    PutLe16(m_header + 10, word);
}

// Updates size, padding, length word and padding bits together. A size of 10 gives padding 2, a
// record size of 24 and a length word of 6. A size above the capacity changes nothing.
bool PvZolRecordTag::SetBodySize(uint32_t size) {
    if (size > m_capacity) {
        return false;
    }
    m_bodySize = size;
    m_padding = (4 - size % 4) % 4;
    m_recordSize = size + m_padding + kZolHeaderSize;
    PutLe16(m_header + 8, static_cast<uint16_t>(m_recordSize / 4));
    uint16_t word = IdWord();
    // Generation 1 keeps padding in bits 13 and 14, below the processor bit. The other branch uses
    // bits 14 and 15, because generation 2 has a 14-bit id and tells the processor by its sync
    // word.
    if (m_generation == 1) {
        word = static_cast<uint16_t>((word & ~0x6000u) | (m_padding << 13));
    } else {
        word = static_cast<uint16_t>((word & ~0xc000u) | (m_padding << 14));
    }
    SetIdWord(word);
    return true;
}

// Extra high bits are dropped from the field and the header alike: in generation 1, id 0x2005 is
// stored as 5. The padding and processor bits survive.
void PvZolRecordTag::SetId(uint32_t id) {
    uint16_t word = IdWord();
    if (m_generation == 1) {
        m_id = id & 0x1fff;
        word = static_cast<uint16_t>((word & ~0x1fffu) | m_id);
    } else {
        m_id = id & 0x3fff;
        word = static_cast<uint16_t>((word & ~0x3fffu) | m_id);
    }
    SetIdWord(word);
}

void PvZolRecordTag::SetTime(uint64_t time) {
    PutLe32(m_header + 4, static_cast<uint32_t>(time));
    // Generation 2 has a 40-bit time whose top byte shares the first header word with the 24-bit
    // sync. Time 0x1234567890 puts 0x12 in byte 3 and 0x34567890 in bytes 4 to 7.
    if (m_generation == 2) {
        m_header[3] = static_cast<uint8_t>(time >> 32);
        m_time = time & 0xffffffffffull;
    } else {
        m_time = time & 0xffffffffull;
    }
}

// Byte 3 is left alone because in generation 2 it holds the top time byte, so SetTime and SetQrx
// may run in either order.
void PvZolRecordTag::StoreSync(uint32_t sync) {
    m_sync = sync;
    m_header[0] = static_cast<uint8_t>(sync);
    m_header[1] = static_cast<uint8_t>(sync >> 8);
    m_header[2] = static_cast<uint8_t>(sync >> 16);
}

void PvZolRecordTag::SetQrx(uint32_t processor) {
    if (m_generation == 1) {
        m_processor = processor & 1;
        uint16_t word = static_cast<uint16_t>((IdWord() & 0x7fffu) | (m_processor << 15));
        SetIdWord(word);
        return;
    }
    switch (processor) {
        case 1:
            // Processors 0 and 1 each have two valid sync words. One that already fits is kept, so
            // setting the same processor again does not change the header.
            if (m_sync != kZolSync24Qrx1A && m_sync != kZolSync24Qrx1B) {
                StoreSync(kZolSync24Qrx1A);
            }
            break;
        case 2:
            StoreSync(kZolSync24Qrx2);
            break;
        case 0:
            if (m_sync != kZolSync24Qrx0B && m_sync != kZolSync24Qrx0A) {
                StoreSync(kZolSync24Qrx0B);
            }
            break;
        default:
            KcLog::Warning("%s:%d, Invalid QRX number %u.", "SetQrx", 278, processor);
            return;
    }
    m_processor = processor;
}

// Decodes a raw header into a record that already has its buffer. On false the header bytes and
// most fields have already been overwritten, so only a true result leaves a usable record.
bool PvZolRecordTag::SetHeader(const uint8_t* header) {
    if (header == nullptr) {
        return false;
    }
    memcpy(m_header, header, kZolHeaderSize);
    const uint32_t word0 = Le32(m_header);
    const uint16_t id_word = IdWord();
    // The two full 32-bit words are tested first. Everything else is read as generation 2, where
    // the top byte is time and has to be masked off.
    if (word0 == kZolSyncCurrent) {
        m_generation = 1;
        m_sync = word0;
        m_time = Le32(m_header + 4);
        m_id = id_word & 0x1fffu;
        m_padding = (id_word >> 13) & 3u;
        m_processor = id_word >> 15;
    } else if (word0 == kZolSyncOld) {
        m_generation = 3;
        m_sync = word0;
        // In this generation the id word also carries the time: 12 bits of time, 2 of id and 2 of
        // processor, with no padding count.
        m_time = id_word & 0xfffu;
        m_id = (id_word >> 12) & 3u;
        m_processor = (id_word >> 14) & 3u;
        m_padding = 0;
    } else {
        m_generation = 2;
        m_sync = word0 & 0xffffffu;
        m_time = Le32(m_header + 4) | (static_cast<uint64_t>(m_header[3]) << 32);
        m_id = id_word & 0x3fffu;
        m_padding = id_word >> 14;
        switch (m_sync) {
            case kZolSync24Qrx1A:
            case kZolSync24Qrx1B:
                m_processor = 1;
                break;
            case kZolSync24Qrx2:
                m_processor = 2;
                break;
            case kZolSync24Qrx0A:
            case kZolSync24Qrx0B:
                m_processor = 0;
                break;
            default:
                // An unknown sync is logged but does not fail the call, and m_processor keeps its
                // earlier value.
                KcLog::Warning("%s:%d, Invalid sync number 0x%08X.", "SetHeader", 373, m_sync);
                break;
        }
    }
    const uint64_t length_bytes = static_cast<uint64_t>(Le16(m_header + 8)) * 4;
    // Guards the body buffer: a caller that reads the rest of the record after a true result stays
    // within the capacity.
    if (length_bytes > static_cast<uint64_t>(m_capacity) + kZolHeaderSize) {
        m_bodySize = 0;
        return false;
    }
    m_recordSize = static_cast<uint32_t>(length_bytes);
    // Signed 64-bit arithmetic lets a length shorter than the header show up as negative instead
    // of wrapping. A length word of 6 with padding 2 gives 24 - 2 - 12 = 10.
    const int64_t body = static_cast<int64_t>(m_recordSize) - m_padding - kZolHeaderSize;
    if (body < 0 || body > static_cast<int64_t>(kZolMaxBodySize)) {
        m_bodySize = 0;
        return false;
    }
    m_bodySize = static_cast<uint32_t>(body);
    return true;
}

// Body and padding bytes are left for the caller to fill. For body size 10, processor 1 and id
// 0x123, total is 24, the length word 6, and bytes 10 and 11 become 0x23 and 0xc1.
uint8_t* PvZolWrite::EncodeZol(uint8_t* buffer, uint32_t buffer_size, uint32_t body_size,
                               uint32_t processor, uint32_t id, uint32_t time, uint32_t& total) {
    const uint32_t padding = (4 - body_size % 4) % 4;
    total = body_size + padding + kZolHeaderSize;
    if (buffer == nullptr || buffer_size < total) {
        return nullptr;
    }
    memcpy(buffer, zolSyncPattern, sizeof(zolSyncPattern));
    PutLe32(buffer + 4, time);
    PutLe16(buffer + 8, static_cast<uint16_t>(total / 4));
    buffer[10] = static_cast<uint8_t>(id);
    // Ids are 13 bits and the processor one: wider values must not spill into
    // the padding count or the processor bit.
    buffer[11] = static_cast<uint8_t>(((processor & 1u) << 7) | ((id >> 8) & 0x1fu) |
                                      (padding << 5));
    return buffer + kZolHeaderSize;
}

// Counters restart even when the open fails.
bool PvZolWrite::OpenWrite(const char* path) {
    Close();
    ResetStats();
    return m_file.Open(path, "wb");
}

// The count advances only after a complete write, so a short write may leave bytes in the file
// that are not counted.
bool PvZolWrite::WriteRecord(FILE* file, const PvZolRecordTag* record, uint64_t& bytes_written) {
    if (file == nullptr || record == nullptr) {
        return false;
    }
    if (fwrite(record->m_header, 1, record->m_recordSize, file) != record->m_recordSize) {
        return false;
    }
    bytes_written += record->m_recordSize;
    return true;
}

bool PvZolWrite::WriteRecord(const PvZolRecordTag* record) {
    if (!WriteRecord(m_file.GetStream(), record, m_bytesWritten)) {
        return false;
    }
    ++m_recordsWritten;
    return true;
}

// Appends raw bytes, which count towards the byte total but not as a record.
bool PvZolWrite::WriteData(uint32_t length, const void* data) {
    if (data == nullptr || m_file.Write(data, length) != length) {
        return false;
    }
    m_bytesWritten += length;
    return true;
}

void PvZolWrite::ResetStats() {
    m_bytesWritten = 0;
    m_recordsWritten = 0;
}

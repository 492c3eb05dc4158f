/*
 * Keeps fixed-size records back to back in a caller-supplied buffer, laid out like the stored
 * image, so loading and saving convert no records. SetBuffer or Attach has to come first; until
 * then m_first is null and nothing can be added or found. Load reads and deciphers an image,
 * Attach takes a plain one, and both leave the checks to TakeImage. Add and Store grow the data
 * through Allocate, which marks it modified and unsorted; Save then sorts, writes the header,
 * enciphers and writes out. BinarySearch works only once such changes are saved.
 */
#include "location_service/library/databases/LbsDatabase.h"

#include <cstring>

#include "location_service/library/LbsOs.h"

namespace {

constexpr uint32_t kVersionOffsetFromMagic = 0;
constexpr uint32_t kCountFieldLength = 4;

uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

int32_t ClampToInt32(uint32_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

const char* LbsFileIdName(int32_t fileId) {
    static constexpr const char* kNames[] = {"Xeo", "LBS", "NVS", "NMR", "WLAN", "WNMR"};
    if (fileId < 0 || fileId >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) {
        return "UNKNOWN";
    }
    return kNames[fileId];
}

// A record size of 0 becomes 1 because the capacity and index sums divide by it. The magic is kept
// as a pointer, so its string must outlive the database, as a literal does.
LbsDatabase::LbsDatabase(const char* magic, uint8_t version, int32_t fileId, uint32_t recordSize,
                         const LbsDbKey& key)
    : m_version(version),
      m_fileId(fileId),
      m_recordSize(recordSize == 0 ? 1 : recordSize),
      m_magic(magic),
      m_magicLength(static_cast<uint16_t>(std::strlen(magic))),
      m_key(key) {}

LbsDatabase::~LbsDatabase() = default;

const char* LbsDatabase::LogName() const {
    return LbsFileIdName(m_fileId);
}

// Rounds magic, version byte and count up to a multiple of 4: a 7-character magic gives 7 + 1 + 4
// = 12, an 8-character one 13, rounded to 16. The first record starts here, so an override moves
// the records too.
uint32_t LbsDatabase::HeaderLength() const {
    return (m_magicLength + 1u + kCountFieldLength + 3u) & ~3u;
}

uint32_t LbsDatabase::CapacityInRecords() const {
    if (!m_buffer || !m_first)
        return 0;
    const uint32_t header = HeaderLength();
    // Without this test the unsigned subtraction below would wrap to a huge capacity.
    if (m_bufferCapacity < header)
        return 0;
    return (m_bufferCapacity - header) / m_recordSize;
}

// Leaves m_first null when the buffer is missing or cannot hold the header; Allocate, RecordAt and
// Serialise refuse to work while it is null.
void LbsDatabase::MakeEmpty() {
    m_count = 0;
    m_modified = 0;
    m_first =
        (m_buffer && m_bufferCapacity >= HeaderLength()) ? m_buffer + HeaderLength() : nullptr;
}

int32_t LbsDatabase::Reset() {
    m_count = 0;
    m_first = nullptr;
    m_bufferCapacity = 0;
    m_readVersion = 0;
    m_sorted = 0;
    return kOk;
}

void LbsDatabase::SetBuffer(uint8_t* buffer, uint32_t capacity) {
    m_buffer = buffer;
    m_bufferCapacity = buffer ? capacity : 0;
    MakeEmpty();
}

uint16_t LbsDatabase::ReadHeaderU16(uint32_t offset) const {
    if (!m_buffer || offset + 2 > m_bufferCapacity)
        return 0;
    return static_cast<uint16_t>(m_buffer[offset] | m_buffer[offset + 1] << 8);
}

void LbsDatabase::WriteHeaderU16(uint32_t offset, uint16_t value) {
    if (!m_buffer || offset + 2 > m_bufferCapacity)
        return;
    m_buffer[offset] = static_cast<uint8_t>(value);
    m_buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
}

int32_t LbsDatabase::Load() {
    return Load(0);
}

int32_t LbsDatabase::Load(int32_t index) {
    if (!m_buffer)
        return kNoSpace;
    if (LbsOsNvsFileOpen(m_fileId, index, kLbsNvsModeRead) != 1) {
        // Nothing was read: the records in memory stay as they are.
        LbsDebugPrint(kLbsLevelWarning, "Open %s for read failed\n", LogName());
        return kFailed;
    }
    // The host may hand the file over in pieces.
    const uint32_t capacity = m_bufferCapacity > INT32_MAX ? INT32_MAX : m_bufferCapacity;
    uint32_t bytesRead = 0;
    while (bytesRead < capacity) {
        const int32_t got = LbsOsNvsFileRead(m_fileId, index, m_buffer + bytesRead,
                                             static_cast<int32_t>(capacity - bytesRead));
        if (got <= 0)
            break;
        bytesRead += static_cast<uint32_t>(got);
    }
    LbsOsNvsFileClose(m_fileId, index);
    if (bytesRead < HeaderLength()) {
        LbsDebugPrint(kLbsLevelError, "Invalid %s header\n", LogName());
        MakeEmpty();
        return kFailed;
    }
    // Magic, version and count are enciphered too, so they can be checked only after this step.
    LbsXxteaDecipherImage(m_buffer, bytesRead, m_key);
    return TakeImage(bytesRead, kBadMagic);
}

// Needs at least HeaderLength() bytes, which both callers check first; a shorter length would wrap
// the subtraction that counts the fitting records.
int32_t LbsDatabase::TakeImage(uint32_t length, int32_t badMagic) {
    if (std::memcmp(m_buffer, m_magic, m_magicLength) != 0) {
        LbsDebugPrint(kLbsLevelError, "Incorrect %s DB magic number\n", LogName());
        MakeEmpty();
        return badMagic;
    }
    m_readVersion = m_buffer[m_magicLength + kVersionOffsetFromMagic];
    if (m_readVersion != m_version) {
        LbsDebugPrint(kLbsLevelError, "Incorrect %s DB version number %d vs. %d\n", LogName(),
                      m_readVersion, m_version);
        MakeEmpty();
        return kFailed;
    }
    uint32_t count = LoadU32(m_buffer + m_magicLength + 1);
    // The stored count holds only as far as whole records are present: 100 bytes with a 12-byte
    // header and 32-byte records hold 88 / 32 = 2, so a count of 5 becomes 2.
    const uint32_t fitting = (length - HeaderLength()) / m_recordSize;
    if (fitting < count) {
        LbsDebugPrint(kLbsLevelWarning, "Mismatched record count %d != %d(exp) \n",
                      ClampToInt32(fitting), ClampToInt32(count));
        count = fitting;
    }
    m_first = m_buffer + HeaderLength();
    m_count = count;
    m_modified = 0;
    LbsDebugPrint(kLbsLevelInfo, "Read %d bytes of %s (count=%d)\n", ClampToInt32(m_bufferCapacity),
                  LogName(), ClampToInt32(m_count));
    return kOk;
}

int32_t LbsDatabase::Attach(uint8_t* buffer, uint32_t length) {
    SetBuffer(buffer, length);
    if (!m_buffer || length < HeaderLength()) {
        LbsDebugPrint(kLbsLevelError, "Invalid %s header\n", LogName());
        return kFailed;
    }
    return TakeImage(length, kFailed);
}

int32_t LbsDatabase::Save() {
    return Save(0);
}

int32_t LbsDatabase::Save(int32_t index) {
    if (!m_modified)
        return kOk;
    if (!m_sorted)
        Sort();
    if (LbsOsNvsFileOpen(m_fileId, index, kLbsNvsModeWrite) != 1) {
        LbsDebugPrint(kLbsLevelError, "Open %s for write failed\n", LogName());
        return kFailed;
    }
    uint32_t length = 0;
    const int32_t result = Serialise(m_buffer, m_bufferCapacity, &length);
    if (result != kOk) {
        LbsOsNvsFileClose(m_fileId, index);
        return result;
    }
    // Enciphers the live records in place, so no second buffer is needed; until the decipher call
    // below they are unreadable, and no path may return in between.
    LbsXxteaEncipherImage(m_buffer, length, m_key);
    uint32_t written = 0;
    while (written < length) {
        const int32_t put = LbsOsNvsFileWrite(m_fileId, index, m_buffer + written,
                                              static_cast<int32_t>(length - written));
        if (put <= 0)
            break;
        written += static_cast<uint32_t>(put);
    }
    LbsOsNvsFileClose(m_fileId, index);
    LbsXxteaDecipherImage(m_buffer, length, m_key);
    if (written != length) {
        LbsDebugPrint(kLbsLevelError, "Write %s failed\n", LogName());
        return kFailed;
    }
    // Cleared only after a complete write, so a failed Save can be repeated, and BinarySearch
    // finds nothing until one succeeds.
    m_modified = 0;
    LbsDebugPrint(kLbsLevelInfo, "Saved %d records/%d bytes of %s\n", ClampToInt32(m_count),
                  ClampToInt32(length), LogName());
    return kOk;
}

// The records already sit behind the header, so only the header is filled in. outLength is set
// before the size test, so a caller refused for a short dest still learns the size needed.
int32_t LbsDatabase::Serialise(uint8_t* dest, uint32_t destSize, uint32_t* outLength) {
    if (!m_buffer || !m_first)
        return kNoSpace;
    std::memcpy(m_buffer, m_magic, m_magicLength);
    m_buffer[m_magicLength] = m_version;
    StoreU32(m_buffer + m_magicLength + 1, m_count);
    const uint32_t length = HeaderLength() + m_count * m_recordSize;
    if (outLength)
        *outLength = length;
    if (dest && dest != m_buffer) {
        // A short destination gets nothing rather than part of an image.
        if (destSize < length)
            return kNoSpace;
        std::memcpy(dest, m_buffer, length);
    }
    return kOk;
}

uint8_t* LbsDatabase::Allocate() {
    if (!m_buffer || !m_first)
        return nullptr;
    // Computed in 64 bits so that a large count cannot wrap past the test. With a 12-byte header,
    // 32-byte records and 100 bytes, the second record ends at 76 and fits; a third would end at
    // 108.
    const uint64_t end = HeaderLength() + static_cast<uint64_t>(m_count + 1) * m_recordSize;
    if (end > m_bufferCapacity)
        return nullptr;
    uint8_t* record = m_first + static_cast<size_t>(m_count) * m_recordSize;
    std::memset(record, 0, m_recordSize);
    ++m_count;
    m_modified = 1;
    m_sorted = 0;
    return record;
}

uint8_t* LbsDatabase::RecordAt(int32_t index) const {
    if (index < 0 || !m_buffer || !m_first || static_cast<uint32_t>(index) >= m_count) {
        return nullptr;
    }
    return m_first + static_cast<size_t>(index) * m_recordSize;
}

// Works on addresses as integers, since ordering pointers into unrelated buffers has no guaranteed
// result. With 32-byte records offset 64 is index 2, while 40 lies inside a record and gives -1.
int32_t LbsDatabase::IndexOf(const uint8_t* record) const {
    if (!record || !m_first || m_count == 0)
        return -1;
    const auto base = reinterpret_cast<uintptr_t>(m_first);
    const auto address = reinterpret_cast<uintptr_t>(record);
    if (address < base)
        return -1;
    const uintptr_t offset = address - base;
    if (offset % m_recordSize != 0 || offset / m_recordSize >= m_count)
        return -1;
    return static_cast<int32_t>(offset / m_recordSize);
}

LbsRecordRef* LbsDatabase::Add(LbsRecordRef& ref) {
    uint8_t* record = Allocate();
    if (!record)
        return nullptr;
    ref.Attach(record);
    return &ref;
}

int32_t LbsDatabase::Store(const LbsRecordRef& record) {
    if (record.IsNull() || record.Size() != m_recordSize)
        return kNotFound;
    uint8_t* slot = Allocate();
    if (!slot)
        return kNoSpace;
    std::memcpy(slot, record.Record(), m_recordSize);
    return kOk;
}

// Returns the first match. After a miss ref is left on the last record tested, so only the return
// value tells whether the key was found.
LbsRecordRef* LbsDatabase::Find(const LbsRecordRef& key, LbsRecordRef& ref) {
    for (uint32_t i = 0; i < m_count; ++i) {
        ref.Attach(RecordAt(static_cast<int32_t>(i)));
        if (key.Equals(&ref))
            return &ref;
    }
    return nullptr;
}

// Removes the first match only. Later records slide down one place, which keeps their order, so
// m_sorted still holds; with 5 records and index 1, three are moved.
int32_t LbsDatabase::Remove(const LbsRecordRef& key) {
    LbsRecordRef ref;
    if (!Find(key, ref))
        return kFailed;
    const int32_t index = IndexOf(ref.Record());
    uint8_t* record = ref.Record();
    const size_t later =
        static_cast<size_t>(m_count - 1 - static_cast<uint32_t>(index)) * m_recordSize;
    std::memmove(record, record + m_recordSize, later);
    --m_count;
    m_modified = 1;
    return kOk;
}

int32_t LbsDatabase::Update(const LbsRecordRef& key) {
    if (key.IsNull() || key.Size() != m_recordSize)
        return kNotFound;
    LbsRecordRef ref;
    if (!Find(key, ref))
        return kNotFound;
    // The key may refer to the stored record itself, edited in place; then there is nothing to
    // copy, but the change still has to be marked.
    if (ref.Record() != key.Record())
        std::memmove(ref.Record(), key.Record(), m_recordSize);
    m_modified = 1;
    return kOk;
}

void LbsDatabase::Clear() {
    if (m_count != 0)
        m_modified = 1;
    m_count = 0;
    m_replacePending = 0;
}

LbsRecordRef* LbsDatabase::First(LbsRecordRef& ref) {
    if (m_count == 0)
        return nullptr;
    ref.Attach(RecordAt(0));
    return &ref;
}

LbsRecordRef* LbsDatabase::Last(LbsRecordRef& ref) {
    if (m_count == 0)
        return nullptr;
    ref.Attach(RecordAt(static_cast<int32_t>(m_count - 1)));
    return &ref;
}

// The position comes from the pointer in ref, not from a cursor in the database, so several walks
// can run side by side.
LbsRecordRef* LbsDatabase::Prev(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index <= 0)
        return nullptr;
    ref.Attach(RecordAt(index - 1));
    return &ref;
}

LbsRecordRef* LbsDatabase::Next(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index < 0)
        return nullptr;
    uint8_t* next = RecordAt(index + 1);
    if (!next)
        return nullptr;
    ref.Attach(next);
    return &ref;
}

// The base moves nothing and only sets the flag; a database that uses BinarySearch has to override
// this to order records as their Compare does.
void LbsDatabase::Sort() {
    m_sorted = 1;
}

// Narrows down to the first record not below the key, so of equal records the first is found. For
// 20 among 10, 20, 30: mid 1 is not below, so high becomes 1; mid 0 is below, so low becomes 1;
// record 1 matches.
LbsRecordRef* LbsDatabase::BinarySearch(const LbsRecordRef& key, LbsRecordRef& ref) {
    if (m_modified)
        return nullptr;
    if (!m_sorted)
        Sort();
    uint32_t low = 0;
    uint32_t high = m_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        ref.Attach(RecordAt(static_cast<int32_t>(mid)));
        if (ref.Compare(key) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // Every record may sort before the key; there is no record at the end.
    if (low >= m_count)
        return nullptr;
    ref.Attach(RecordAt(static_cast<int32_t>(low)));
    return ref.Compare(key) == 0 ? &ref : nullptr;
}

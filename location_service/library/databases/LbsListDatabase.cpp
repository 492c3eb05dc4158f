/*
 * Keeps fixed-size records in an array and threads a doubly linked use order through them, from
 * the least recently used at m_head to the most recently used at m_tail. The links are record
 * indexes held in the records themselves, with -1 for none, and the two ends travel in four extra
 * header bytes. Loading or attaching an image therefore ends in a check of the whole chain before
 * it is accepted. Adding appends at the tail and, once no space is left, recycles the head.
 * Removing closes the gap in the array, so an index or reference kept across a removal may name
 * another record.
 */
#include "location_service/library/databases/LbsListDatabase.h"

#include <cstring>

#include "location_service/library/LbsOs.h"

namespace {

// Each record starts with its previous link at byte 0 and its next link at byte 2. Payload copies
// start after these bytes so that a record keeps its own place in the chain.
constexpr uint32_t kLinkBytes = 4;
// Indexes are 16-bit; a list never holds more records than they can name.
constexpr uint32_t kMaxListRecords = 32767;

// Low byte first, whatever the host order: 2C 01 gives 300, and FF FF gives -1, the "none" link.
int16_t LoadI16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

void StoreI16(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

uint32_t LbsListDatabase::HeaderLength() const {
    return LbsDatabase::HeaderLength() + 4;
}

// Gives -1 both at the head of the chain and for an index without a record, so callers need only
// one test.
int32_t LbsListDatabase::PrevOf(int32_t index) const {
    const uint8_t* record = RecordAt(index);
    return record ? LoadI16(record) : -1;
}

int32_t LbsListDatabase::NextOf(int32_t index) const {
    const uint8_t* record = RecordAt(index);
    return record ? LoadI16(record + 2) : -1;
}

void LbsListDatabase::SetPrevOf(int32_t index, int32_t prev) {
    if (uint8_t* record = RecordAt(index))
        StoreI16(record, prev);
}

void LbsListDatabase::SetNextOf(int32_t index, int32_t next) {
    if (uint8_t* record = RecordAt(index))
        StoreI16(record + 2, next);
}

// On failure ref is left as it was, still on its former record.
LbsRecordRef* LbsListDatabase::Point(LbsRecordRef& ref, int32_t index) {
    uint8_t* record = RecordAt(index);
    if (!record)
        return nullptr;
    ref.Attach(record);
    ref.SetIndex(index);
    return &ref;
}

int32_t LbsListDatabase::Reset() {
    m_head = m_tail = -1;
    return LbsDatabase::Reset();
}

void LbsListDatabase::SetBuffer(uint8_t* buffer, uint32_t capacity) {
    LbsDatabase::SetBuffer(buffer, capacity);
    m_head = m_tail = -1;
}

void LbsListDatabase::Clear() {
    LbsDatabase::Clear();
    m_head = m_tail = -1;
}

bool LbsListDatabase::LinksAreSound() const {
    if (m_count == 0)
        return m_head == -1 && m_tail == -1;
    if (m_count > kMaxListRecords)
        return false;
    // One chain from head to tail through every record, each previous link
    // naming the record before: then no record is visited twice.
    int32_t previous = -1;
    // For example, with three records, head 2, tail 1 and the chain 2, 0, 1, previous runs through
    // -1, 2, 0, 1 and current ends at -1. A chain that ends early fails the range test, and one
    // that runs on fails the final test.
    int32_t current = m_head;
    for (uint32_t visited = 0; visited < m_count; ++visited) {
        if (current < 0 || static_cast<uint32_t>(current) >= m_count)
            return false;
        if (PrevOf(current) != previous)
            return false;
        previous = current;
        current = NextOf(current);
    }
    return current == -1 && previous == m_tail;
}

int32_t LbsListDatabase::TakeLinks() {
    const uint32_t offset = LbsDatabase::HeaderLength();
    // The cast to a signed type matters: a stored 0xFFFF has to come back as -1, not 65535.
    m_head = static_cast<int16_t>(ReadHeaderU16(offset));
    m_tail = static_cast<int16_t>(ReadHeaderU16(offset + 2));
    if (LinksAreSound())
        return kOk;
    LbsDebugPrint(kLbsLevelError, "Corrupted %s DB use order: head=%d, tail=%d, count=%d\n",
                  LogName(), m_head, m_tail, static_cast<int32_t>(m_count));
    // A damaged chain costs the whole content; no part of it is kept, and the caller sees kFailed.
    MakeEmpty();
    m_head = m_tail = -1;
    return kFailed;
}

int32_t LbsListDatabase::Load(int32_t index) {
    const int16_t head = m_head;
    const int16_t tail = m_tail;
    const int32_t result = LbsDatabase::Load(index);
    if (result != kOk) {
        // An empty result has no chain; an unread file left the old one.
        if (m_count == 0) {
            m_head = m_tail = -1;
        } else {
            m_head = head;
            m_tail = tail;
        }
        return result;
    }
    return TakeLinks();
}

int32_t LbsListDatabase::Attach(uint8_t* buffer, uint32_t length) {
    const int32_t result = LbsDatabase::Attach(buffer, length);
    if (result != kOk) {
        m_head = m_tail = -1;
        return result;
    }
    return TakeLinks();
}

int32_t LbsListDatabase::Save() {
    return Save(0);
}

int32_t LbsListDatabase::Save(int32_t index) {
    // An empty list is not written; the caller gets kNoSpace instead.
    if (m_head < 0)
        return kNoSpace;
    return LbsDatabase::Save(index);
}

int32_t LbsListDatabase::Serialise(uint8_t* dest, uint32_t destSize, uint32_t* outLength) {
    if (!m_buffer || !m_first)
        return kNoSpace;
    const uint32_t offset = LbsDatabase::HeaderLength();
    // The ends live in members while the list is in use, so they must reach the header before the
    // base class copies the image out.
    WriteHeaderU16(offset, static_cast<uint16_t>(m_head));
    WriteHeaderU16(offset + 2, static_cast<uint16_t>(m_tail));
    return LbsDatabase::Serialise(dest, destSize, outLength);
}

LbsRecordRef* LbsListDatabase::First(LbsRecordRef& ref) {
    return Point(ref, m_head);
}

LbsRecordRef* LbsListDatabase::Last(LbsRecordRef& ref) {
    return Point(ref, m_tail);
}

LbsRecordRef* LbsListDatabase::Prev(LbsRecordRef& ref) {
    // The position comes from the record's address, not from the index stored in ref.
    const int32_t index = IndexOf(ref.Record());
    if (index < 0)
        return nullptr;
    return Point(ref, PrevOf(index));
}

LbsRecordRef* LbsListDatabase::Next(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index < 0)
        return nullptr;
    return Point(ref, NextOf(index));
}

LbsRecordRef* LbsListDatabase::Find(const LbsRecordRef& key, LbsRecordRef& ref) {
    // Searches from the most recently used record back. A hit doesn't change the use order;
    // callers that want that call MoveToTail. After a miss ref may be left on the last record
    // compared.
    int32_t current = m_tail;
    for (uint32_t visited = 0; visited < m_count && current >= 0; ++visited) {
        if (!Point(ref, current))
            return nullptr;
        if (key.Equals(&ref))
            return &ref;
        current = PrevOf(current);
    }
    return nullptr;
}

// Takes the record out of the chain only: it still occupies its slot and counts in m_count, so the
// caller must link it again or remove it. The ends move only if they named this record.
void LbsListDatabase::UnlinkIndex(int32_t index) {
    const int32_t prev = PrevOf(index);
    const int32_t next = NextOf(index);
    if (prev >= 0) {
        SetNextOf(prev, next);
    } else if (m_head == index) {
        m_head = static_cast<int16_t>(next);
    }
    if (next >= 0) {
        SetPrevOf(next, prev);
    } else if (m_tail == index) {
        m_tail = static_cast<int16_t>(prev);
    }
    SetPrevOf(index, -1);
    SetNextOf(index, -1);
    m_modified = 1;
}

void LbsListDatabase::Unlink(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index >= 0)
        UnlinkIndex(index);
}

int32_t LbsListDatabase::MoveToTail(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index < 0 || index == m_tail || m_count < 2)
        return 0;
    // With the chain 0, 1, 2, moving 0 first makes 1 the head, then links 0 behind 2, giving 1, 2,
    // 0. The old tail is still valid here because the record being moved is not the tail.
    UnlinkIndex(index);
    SetPrevOf(index, m_tail);
    SetNextOf(index, -1);
    SetNextOf(m_tail, index);
    m_tail = static_cast<int16_t>(index);
    if (m_head < 0)
        m_head = static_cast<int16_t>(index);
    m_modified = 1;
    return 1;
}

LbsRecordRef* LbsListDatabase::Add(LbsRecordRef& ref) {
    uint8_t* record = m_count < kMaxListRecords ? Allocate() : nullptr;
    if (record) {
        // Allocate has already counted the new record, so its index is the count less one.
        const auto index = static_cast<int32_t>(m_count - 1);
        ref.Attach(record);
        ref.SetIndex(index);
        StoreI16(record, m_tail);
        StoreI16(record + 2, -1);
        if (m_tail >= 0)
            SetNextOf(m_tail, index);
        m_tail = static_cast<int16_t>(index);
        if (m_head < 0)
            m_head = static_cast<int16_t>(index);
        return &ref;
    }
    // Full: the least recently used record comes back, empty, as the most
    // recently used one.
    if (!Point(ref, m_head))
        return nullptr;
    MoveToTail(ref);
    const int32_t index = IndexOf(ref.Record());
    // The links must survive the wipe: zeros there would name record 0 as both neighbours instead
    // of the old tail and none.
    const int32_t prev = PrevOf(index);
    const int32_t next = NextOf(index);
    std::memset(ref.Record(), 0, m_recordSize);
    StoreI16(ref.Record(), prev);
    StoreI16(ref.Record() + 2, next);
    m_modified = 1;
    m_sorted = 0;
    return &ref;
}

int32_t LbsListDatabase::Store(const LbsRecordRef& record) {
    if (record.IsNull() || record.Size() != m_recordSize)
        return kNoSpace;
    // A store takes free space only, as in every database: a full list
    // refuses it and keeps its least recently used record. Add alone recycles.
    if (m_count >= kMaxListRecords || m_count >= CapacityInRecords())
        return kNoSpace;
    // The source may be a record of this very database.
    uint8_t copy[256];
    if (m_recordSize > sizeof(copy))
        return kNoSpace;
    std::memcpy(copy, record.Record(), m_recordSize);
    LbsRecordRef slot;
    if (!Add(slot))
        return kNoSpace;
    // Add has already linked the slot, so the links of the source are left out.
    std::memcpy(slot.Record() + kLinkBytes, copy + kLinkBytes, m_recordSize - kLinkBytes);
    return kOk;
}

int32_t LbsListDatabase::Update(const LbsRecordRef& key) {
    if (key.IsNull() || key.Size() != m_recordSize)
        return kNotFound;
    LbsRecordRef ref;
    if (!Find(key, ref))
        return kNotFound;
    if (ref.Record() != key.Record()) {
        // Replaces the payload of the matching record but keeps its links, so an update doesn't
        // count as a use.
        std::memmove(ref.Record() + kLinkBytes, key.Record() + kLinkBytes,
                     m_recordSize - kLinkBytes);
    }
    m_modified = 1;
    return kOk;
}

int32_t LbsListDatabase::Remove(const LbsRecordRef& key) {
    LbsRecordRef ref;
    if (!Find(key, ref))
        return kFailed;
    const int32_t index = IndexOf(ref.Record());
    // Unlinking comes before the move, so that the last record's links no longer name the removed
    // one when they are copied.
    UnlinkIndex(index);
    // The last record fills the gap, so that indexes stay 0..count-1.
    const auto last = static_cast<int32_t>(m_count - 1);
    if (index != last) {
        std::memcpy(RecordAt(index), RecordAt(last), m_recordSize);
        // The neighbours of the moved record still name its old index. Removing 1 from the chain
        // 0, 1, 2, 3 leaves 0, 2, 3; record 3 moves to slot 1, the next link of 2 becomes 1 and so
        // does m_tail.
        const int32_t prev = PrevOf(index);
        const int32_t next = NextOf(index);
        if (prev >= 0) {
            SetNextOf(prev, index);
        } else {
            m_head = static_cast<int16_t>(index);
        }
        if (next >= 0) {
            SetPrevOf(next, index);
        } else {
            m_tail = static_cast<int16_t>(index);
        }
    }
    --m_count;
    if (m_count == 0)
        m_head = m_tail = -1;
    m_modified = 1;
    return kOk;
}

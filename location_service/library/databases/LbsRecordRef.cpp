/*
 * Gives each record type its identity test and link access over raw bytes in a database buffer. A
 * reference is little more than a pointer, so comparing and linking work directly on the stored
 * record. The base class supplies neutral answers, which lets code handle different record types
 * through LbsRecordRef. The learned types override the link methods, and the downloaded WLAN type
 * adds a sort order. The field offsets below must match the stored layout.
 */
#include "location_service/library/databases/LbsRecordRef.h"

#include <cstring>

namespace {

uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr size_t kMacLength = 6;

// Learned cell record fields.
constexpr size_t kLcPrev = 0;
constexpr size_t kLcNext = 2;
constexpr size_t kLcFlags = 19;
constexpr size_t kLcMcc = 24;
constexpr size_t kLcMnc = 26;
constexpr size_t kLcCellIdentity = 28;  // lac and ci, or ucid: four bytes
constexpr size_t kLcRadioWord = 32;     // GSM arfcn + bsic x 1024
constexpr size_t kLcPsc = 34;           // WCDMA

// Downloaded cell record fields.
constexpr size_t kDcFlags = 11;
constexpr size_t kDcMcc = 16;
constexpr size_t kDcMnc = 18;
constexpr size_t kDcCellIdentity = 20;
constexpr size_t kDcRadioWord = 24;  // GSM arfcn + bsic x 1024, WCDMA psc

constexpr size_t kLwMac = 8;
constexpr size_t kLwPrev = 16;
constexpr size_t kLwNext = 18;

constexpr size_t kDwMac = 10;

bool BothPresent(const LbsRecordRef* self, const LbsRecordRef* other) {
    return other && !self->IsNull() && !other->IsNull();
}

}  // namespace

bool LbsRecordRef::Equals(const LbsRecordRef* other) const {
    return BothPresent(this, other) && other->Record() == m_record;
}

int32_t LbsRecordRef::Compare(const LbsRecordRef&) const {
    return 0;
}

// Repoints this reference without touching record bytes. A null source leaves it where it was, and
// an index kept by a learned cell reference is not taken over.
void LbsRecordRef::CopyRef(const LbsRecordRef& other) {
    if (other.IsNull())
        return;
    m_record = other.Record();
}

// Copies as many bytes as this type's Size(), link fields included, so a caller that wants the
// record to keep its place in a list must preserve them. A shorter source is refused: a 36-byte
// learned cell takes nothing from a 32-byte downloaded one.
void LbsRecordRef::CopyContents(const LbsRecordRef& other) {
    if (IsNull() || other.IsNull() || other.Record() == m_record)
        return;
    const uint32_t size = Size();
    if (other.Size() < size)
        return;
    std::memmove(m_record, other.Record(), size);
}

int32_t LbsRecordRef::Attach(uint8_t* record) {
    m_record = record;
    return 0;
}

// Record types without links or a kept index inherit these empty setters, and the getters below
// answer -1 for them.
void LbsRecordRef::SetIndex(int32_t) {}
void LbsRecordRef::SetPrev(int32_t) {}
void LbsRecordRef::SetNext(int32_t) {}
void LbsRecordRef::SetPrevOn(uint8_t*, int32_t) {}
void LbsRecordRef::SetNextOn(uint8_t*, int32_t) {}
int32_t LbsRecordRef::GetPrev() const {
    return -1;
}
int32_t LbsRecordRef::GetNext() const {
    return -1;
}
int32_t LbsRecordRef::GetIndex() const {
    return -1;
}

int32_t LbsTypedRecordRef::Attach(uint8_t* record) {
    if (!record)
        return -2;
    m_record = record;
    return 0;
}

bool LbsLearnedCellRef::Equals(const LbsRecordRef* other) const {
    if (!BothPresent(this, other))
        return false;
    const uint8_t* a = m_record;
    const uint8_t* b = other->Record();
    if ((a[kLcFlags] & 1) != (b[kLcFlags] & 1))
        return false;
    // Network identity decides only when both records carry an mcc; if either has 0, the radio
    // fields are compared instead.
    if (LoadU16(a + kLcMcc) != 0 && LoadU16(b + kLcMcc) != 0) {
        return LoadU16(a + kLcMcc) == LoadU16(b + kLcMcc) &&
               LoadU16(a + kLcMnc) == LoadU16(b + kLcMnc) &&
               std::memcmp(a + kLcCellIdentity, b + kLcCellIdentity, 4) == 0;
    }
    // Both flags agree here, so one offset serves both records. For GSM the word joins two values:
    // arfcn 62 with bsic 10 is 62 + 10 x 1024 = 10302.
    const size_t radio = (a[kLcFlags] & 1) ? kLcPsc : kLcRadioWord;
    return LoadU16(a + radio) == LoadU16(b + radio);
}

// An index of -1 is stored as FF FF, and the signed read in GetPrev turns it back into -1.
void LbsLearnedCellRef::SetPrevOn(uint8_t* record, int32_t index) {
    if (record)
        StoreU16(record + kLcPrev, static_cast<uint16_t>(static_cast<int16_t>(index)));
}

void LbsLearnedCellRef::SetNextOn(uint8_t* record, int32_t index) {
    if (record)
        StoreU16(record + kLcNext, static_cast<uint16_t>(static_cast<int16_t>(index)));
}

int32_t LbsLearnedCellRef::GetPrev() const {
    return m_record ? static_cast<int16_t>(LoadU16(m_record + kLcPrev)) : -1;
}

int32_t LbsLearnedCellRef::GetNext() const {
    return m_record ? static_cast<int16_t>(LoadU16(m_record + kLcNext)) : -1;
}

bool LbsDownloadedCellRef::Equals(const LbsRecordRef* other) const {
    if (!BothPresent(this, other))
        return false;
    const uint8_t* a = m_record;
    const uint8_t* b = other->Record();
    if ((a[kDcFlags] & 1) != (b[kDcFlags] & 1))
        return false;
    // Only the other record's mcc is tested, so the order of the operands matters: with 0 here and
    // a set mcc there the records are unequal, while the reverse call compares radio words.
    if (LoadU16(b + kDcMcc) != 0) {
        return LoadU16(a + kDcMcc) == LoadU16(b + kDcMcc) &&
               LoadU16(a + kDcMnc) == LoadU16(b + kDcMnc) &&
               std::memcmp(a + kDcCellIdentity, b + kDcCellIdentity, 4) == 0;
    }
    return LoadU16(a + kDcRadioWord) == LoadU16(b + kDcRadioWord);
}

bool LbsLearnedWlanRef::Equals(const LbsRecordRef* other) const {
    return BothPresent(this, other) &&
           std::memcmp(m_record + kLwMac, other->Record() + kLwMac, kMacLength) == 0;
}

void LbsLearnedWlanRef::SetPrevOn(uint8_t* record, int32_t index) {
    if (record)
        StoreU16(record + kLwPrev, static_cast<uint16_t>(index));
}

void LbsLearnedWlanRef::SetNextOn(uint8_t* record, int32_t index) {
    if (record)
        StoreU16(record + kLwNext, static_cast<uint16_t>(index));
}

// Links are unsigned here, unlike the learned cell's: 40000 reads back as 40000, and a null
// reference answers 0, this type's value for none.
int32_t LbsLearnedWlanRef::GetPrev() const {
    return m_record ? LoadU16(m_record + kLwPrev) : 0;
}

int32_t LbsLearnedWlanRef::GetNext() const {
    return m_record ? LoadU16(m_record + kLwNext) : 0;
}

bool LbsDownloadedWlanRef::Equals(const LbsRecordRef* other) const {
    return BothPresent(this, other) &&
           std::memcmp(m_record + kDwMac, other->Record() + kDwMac, kMacLength) == 0;
}

int32_t LbsDownloadedWlanRef::Compare(const LbsRecordRef& other) const {
    // A null reference sorts before a real record, and two nulls rank equal.
    if (IsNull() || other.IsNull())
        return IsNull() == other.IsNull() ? 0 : (IsNull() ? -1 : 1);
    return std::memcmp(m_record + kDwMac, other.Record() + kDwMac, kMacLength);
}

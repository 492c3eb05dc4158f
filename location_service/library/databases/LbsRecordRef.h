#pragma once

#include <cstdint>

// A reference to one record inside a database buffer (or a record-sized
// scratch area). It knows the record type's size, key and links; the
// record's bytes never leave the buffer.
class LbsRecordRef {
  public:
    LbsRecordRef() = default;
    explicit LbsRecordRef(uint8_t* record) : m_record(record) {}
    virtual ~LbsRecordRef() = default;

    LbsRecordRef(const LbsRecordRef&) = default;
    LbsRecordRef& operator=(const LbsRecordRef&) = default;

    virtual uint32_t Size() const { return 0; }
    // The base compares record identity; a null or missing other is unequal.
    virtual bool Equals(const LbsRecordRef* other) const;
    // Sort order of the record type: negative, 0 or positive.
    virtual int32_t Compare(const LbsRecordRef& other) const;
    virtual void CopyRef(const LbsRecordRef& other);
    virtual void CopyContents(const LbsRecordRef& other);
    // The base takes any pointer; typed references refuse null with -2.
    virtual int32_t Attach(uint8_t* record);
    virtual void SetIndex(int32_t index);
    virtual void SetPrev(int32_t index);
    virtual void SetNext(int32_t index);
    virtual void SetPrevOn(uint8_t* record, int32_t index);
    virtual void SetNextOn(uint8_t* record, int32_t index);
    virtual int32_t GetPrev() const;
    virtual int32_t GetNext() const;
    virtual int32_t GetIndex() const;
    virtual bool IsNull() const { return m_record == nullptr; }

    uint8_t* Record() const { return m_record; }

  protected:
    uint8_t* m_record = nullptr;
};

// Record sizes of the four databases.
inline constexpr uint32_t kLbsLearnedCellRecordSize = 36;
inline constexpr uint32_t kLbsDownloadedCellRecordSize = 32;
inline constexpr uint32_t kLbsLearnedWlanRecordSize = 28;
inline constexpr uint32_t kLbsDownloadedWlanRecordSize = 20;

// Typed references refuse to point at nothing.
class LbsTypedRecordRef : public LbsRecordRef {
  public:
    using LbsRecordRef::LbsRecordRef;
    int32_t Attach(uint8_t* record) override;
};

// Learned cell: i16 previous and next use-order links at offsets 0 and 2, and
// the record's index in its database kept in the reference.
class LbsLearnedCellRef : public LbsTypedRecordRef {
  public:
    using LbsTypedRecordRef::LbsTypedRecordRef;
    uint32_t Size() const override { return kLbsLearnedCellRecordSize; }
    bool Equals(const LbsRecordRef* other) const override;
    void SetIndex(int32_t index) override { m_index = index; }
    void SetPrev(int32_t index) override { SetPrevOn(m_record, index); }
    void SetNext(int32_t index) override { SetNextOn(m_record, index); }
    void SetPrevOn(uint8_t* record, int32_t index) override;
    void SetNextOn(uint8_t* record, int32_t index) override;
    int32_t GetPrev() const override;
    int32_t GetNext() const override;
    int32_t GetIndex() const override { return m_index; }

  private:
    int32_t m_index = -1;
};

class LbsDownloadedCellRef : public LbsTypedRecordRef {
  public:
    using LbsTypedRecordRef::LbsTypedRecordRef;
    uint32_t Size() const override { return kLbsDownloadedCellRecordSize; }
    // The stored (other) record's mcc decides whether identity or radio word
    // is compared.
    bool Equals(const LbsRecordRef* other) const override;
};

// Learned WLAN: u16 use-list links at offsets 16 and 18, 0 for none.
class LbsLearnedWlanRef : public LbsTypedRecordRef {
  public:
    using LbsTypedRecordRef::LbsTypedRecordRef;
    uint32_t Size() const override { return kLbsLearnedWlanRecordSize; }
    bool Equals(const LbsRecordRef* other) const override;
    void SetPrev(int32_t index) override { SetPrevOn(m_record, index); }
    void SetNext(int32_t index) override { SetNextOn(m_record, index); }
    void SetPrevOn(uint8_t* record, int32_t index) override;
    void SetNextOn(uint8_t* record, int32_t index) override;
    int32_t GetPrev() const override;
    int32_t GetNext() const override;
};

class LbsDownloadedWlanRef : public LbsTypedRecordRef {
  public:
    using LbsTypedRecordRef::LbsTypedRecordRef;
    uint32_t Size() const override { return kLbsDownloadedWlanRecordSize; }
    bool Equals(const LbsRecordRef* other) const override;
    // Bytewise order of the MAC addresses.
    int32_t Compare(const LbsRecordRef& other) const override;
};

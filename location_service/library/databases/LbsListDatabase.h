#pragma once

#include <cstdint>

#include "location_service/library/databases/LbsDatabase.h"

// A database whose records also form a doubly linked use order, from the
// least recently used (head) to the most recently used (tail). The first
// four bytes of every record are its previous and next index (i16, -1 for
// none); head and tail follow the record count in the image header.
//
// A full list recycles its least recently used record. Every walk along the
// links visits at most as many records as the database holds, and an image
// whose links do not form one chain over all its records is refused.
class LbsListDatabase : public LbsDatabase {
  public:
    using LbsDatabase::LbsDatabase;
    using LbsDatabase::Load;
    using LbsDatabase::Save;

    int32_t Reset() override;
    int32_t Load(int32_t index) override;
    int32_t Save() override;
    int32_t Save(int32_t index) override;
    // Adds a copy of the record as the most recently used one (recycling the
    // least recently used when full); the links stay the list's own.
    int32_t Store(const LbsRecordRef& record) override;
    int32_t Remove(const LbsRecordRef& key) override;
    // Takes the record out of the chain; it stays in storage.
    void Unlink(LbsRecordRef& ref);
    // Copies the key's contents into the equal record; its links stay.
    int32_t Update(const LbsRecordRef& key) override;
    void Clear() override;
    LbsRecordRef* First(LbsRecordRef& ref) override;
    LbsRecordRef* Prev(LbsRecordRef& ref) override;
    LbsRecordRef* Next(LbsRecordRef& ref) override;
    LbsRecordRef* Last(LbsRecordRef& ref) override;
    // From the most recently used towards the least.
    LbsRecordRef* Find(const LbsRecordRef& key, LbsRecordRef& ref) override;
    int32_t Serialise(uint8_t* dest, uint32_t destSize, uint32_t* outLength) override;
    int32_t Attach(uint8_t* buffer, uint32_t length) override;
    LbsRecordRef* Add(LbsRecordRef& ref) override;
    void SetBuffer(uint8_t* buffer, uint32_t capacity) override;
    uint32_t HeaderLength() const override;
    // Makes the record the most recently used; 1 when it moved.
    virtual int32_t MoveToTail(LbsRecordRef& ref);

    int16_t Head() const { return m_head; }
    int16_t Tail() const { return m_tail; }

    // Link fields of a record by index; -1 for an index that names none.
    int32_t PrevOf(int32_t index) const;
    int32_t NextOf(int32_t index) const;

  private:
    void SetPrevOf(int32_t index, int32_t prev);
    void SetNextOf(int32_t index, int32_t next);
    void UnlinkIndex(int32_t index);
    LbsRecordRef* Point(LbsRecordRef& ref, int32_t index);
    // Reads head and tail from the image and checks the chain.
    int32_t TakeLinks();
    bool LinksAreSound() const;

    int16_t m_head = -1;
    int16_t m_tail = -1;
};

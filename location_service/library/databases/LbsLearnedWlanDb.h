#pragma once

#include <cstdint>

#include "location_service/library/LbsWlanTypes.h"
#include "location_service/library/databases/LbsDatabase.h"
#include "location_service/library/protocol/Lbs1Records.h"

// Access points whose positions the device computed itself: a left-leaning
// red-black tree by MAC inside the image, a use list from the most recently
// used (idxFirst) to the least (idxLast), and a free list. Every slot of the
// buffer is in the tree or on the free list, so the record count is always
// the capacity. Records are numbered from 1; 0 means none.
//
// Record (28 bytes): latitude, longitude (i32), MAC (6 bytes), altitude
// (i16), use-list previous and next (u16; both the next free record in a free
// one), tree left and right (u16), colour (1 red), uncertainty code, upload
// state (bits 0-1), a zero byte.
class LbsLearnedWlanDb : public LbsDatabase {
  public:
    static constexpr uint8_t kStateNew = 0;
    static constexpr uint8_t kStatePrepared = 1;
    static constexpr uint8_t kStateUploaded = 2;
    // The deepest a sound tree of 16-bit indexes gets.
    static constexpr int32_t kDepthBudget = 36;

    explicit LbsLearnedWlanDb(const LbsDbKey& key);

    using LbsDatabase::Load;
    using LbsDatabase::Save;
    int32_t Reset() override;
    int32_t Load() override;
    int32_t Save() override;
    int32_t Attach(uint8_t* buffer, uint32_t length) override;
    void SetBuffer(uint8_t* buffer, uint32_t capacity) override;
    void Clear() override;
    uint32_t HeaderLength() const override;
    int32_t Serialise(uint8_t* dest, uint32_t destSize, uint32_t* outLength) override;
    LbsRecordRef* First(LbsRecordRef& ref) override;
    LbsRecordRef* Last(LbsRecordRef& ref) override;
    LbsRecordRef* Prev(LbsRecordRef& ref) override;
    LbsRecordRef* Next(LbsRecordRef& ref) override;
    // The tree keeps its own order: records enter through Put and leave
    // through Delete; these forward to them.
    LbsRecordRef* Find(const LbsRecordRef& key, LbsRecordRef& ref) override;
    int32_t Store(const LbsRecordRef& record) override;
    int32_t Remove(const LbsRecordRef& key) override;
    int32_t Update(const LbsRecordRef& key) override;
    LbsRecordRef* Add(LbsRecordRef& ref) override;

    // Makes a found record the most recently used.
    LbsRecordRef* Find(const uint8_t mac[6], LbsRecordRef& ref);
    // Inserts or overwrites by MAC; a full database first drops its least
    // recently used record.
    int32_t Put(const LbsLearnedWlanRef& record);
    int32_t Delete(const uint8_t mac[6]);
    // The structure of the image; false (logged) when it is damaged.
    bool Check();
    // From the least recently used on, at most `limit` records (-1: all).
    void SetUploadState(uint8_t state, int32_t limit);
    uint32_t UnsentCount();
    // Records in the tree.
    uint32_t UsedCount() const;

    uint16_t IdxFirst() const { return m_idxFirst; }
    uint16_t IdxLast() const { return m_idxLast; }
    uint16_t IdxRoot() const { return m_idxRoot; }
    uint16_t IdxFirstFreeRecord() const { return m_idxFirstFree; }

    static void FillFromEntry(LbsLearnedWlanRef& ref, const lbs1::WlanRecord& entry);
    static void FillFromApFix(LbsLearnedWlanRef& ref, const LbsWlanApFix& apFix);
    static void ToApFix(const LbsLearnedWlanRef& ref, LbsWlanApFix& out);
    static void ToWlanRecord(const LbsLearnedWlanRef& ref, lbs1::WlanRecord& out);
    static uint8_t UploadState(const uint8_t* record);
    static const uint8_t* Mac(const uint8_t* record);
    static uint8_t UncertaintyCode(const uint8_t* record);

  private:
    uint8_t* Node(uint32_t index) const;
    uint16_t Left(uint32_t i) const;
    uint16_t Right(uint32_t i) const;
    uint16_t UsePrev(uint32_t i) const;
    uint16_t UseNext(uint32_t i) const;
    void SetLeft(uint32_t i, uint16_t v);
    void SetRight(uint32_t i, uint16_t v);
    void SetUsePrev(uint32_t i, uint16_t v);
    void SetUseNext(uint32_t i, uint16_t v);
    bool IsRed(uint32_t i) const;
    void SetRed(uint32_t i, bool red);
    int Compare(const uint8_t mac[6], uint32_t i) const;

    uint16_t RotateLeft(uint16_t h);
    uint16_t RotateRight(uint16_t h);
    void FlipColours(uint16_t h);
    uint16_t Balance(uint16_t h);
    uint16_t MoveRedLeft(uint16_t h);
    uint16_t MoveRedRight(uint16_t h);
    uint16_t Insert(uint16_t h, const uint8_t* source, int32_t depth);
    uint16_t DeleteNode(uint16_t h, const uint8_t mac[6], int32_t depth);
    uint16_t DeleteMin(uint16_t h, int32_t depth);
    uint16_t Lookup(const uint8_t mac[6]) const;

    void MoveToFront(uint16_t i);
    void UnlinkUse(uint16_t i);
    void LinkFront(uint16_t i);
    void SwapUsePlaces(uint16_t a, uint16_t b);
    void FreeRecord(uint16_t i);
    LbsRecordRef* Point(LbsRecordRef& ref, uint32_t index);
    void ReadHeaderWords();
    void WriteHeaderWords();
    int32_t AfterImage(int32_t result);
    void LogState(const char* format);
    // In-order walk with a depth budget; false when the tree is damaged.
    bool CheckTree(uint16_t node, int32_t depth, const uint8_t*& previousMac, uint32_t& nodes);

    uint16_t m_idxFirst = 0;
    uint16_t m_idxLast = 0;
    uint16_t m_idxRoot = 0;
    uint16_t m_idxFirstFree = 0;
};

#pragma once

#include <cstdint>

// A fixed number of element slots mapped from a range of small ids, without
// heap use: all tables belong to the owner. The slot table doubles as the free
// stack (entries 0..free-top) and the list of allocated relative ids (above
// free-top), so allocation, release and iteration need no search over ids.
class LxArray {
  public:
    static constexpr uint8_t kNone = 255;

    LxArray(void* storage, uint32_t elementSize, uint32_t firstId, uint8_t* indexTable,
            uint32_t idCount, uint8_t* slotTable, uint32_t capacity);

    void Reset();
    // True for first id <= id < first id + id count.
    bool CheckId(uint32_t id) const;
    void* Find(uint32_t id) const;
    // The id's element, taking and zeroing a free slot when it has none; null
    // when the array is full.
    void* GetOrAlloc(uint32_t id);
    void Release(uint32_t id);

    uint8_t GetFirstId() const { return firstId_; }
    uint8_t GetCapacity() const { return capacity_; }
    uint8_t GetFreeTop() const { return freeTop_; }

  private:
    friend class LxArrayIter;

    uint8_t* ElementAt(uint8_t slot) const {
        return storage_ + static_cast<uint32_t>(slot) * elementSize_;
    }

    uint8_t* storage_;
    uint32_t elementSize_;
    uint8_t firstId_;
    uint8_t idCount_;
    uint8_t* index_;
    uint8_t* slots_;
    uint8_t capacity_;
    uint8_t freeTop_;
};

// Visits the allocated ids from the most recently allocated one upward
// through the allocated part of the slot table.
class LxArrayIter {
  public:
    void Begin(const LxArray* array);
    bool HasNext() const;
    // The next id; -1 (after the assertion) when the table is inconsistent.
    int Next();

  private:
    const LxArray* array_ = nullptr;
    uint8_t position_ = 0;
};

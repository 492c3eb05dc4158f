#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

// An ordered list of engine satellite numbers with its membership set, used
// as a queue of satellites handled in turn. A number is listed at most once.
// The list never asserts: a full list ignores additions.
class LxSvIdList {
  public:
    static constexpr int16_t kCapacity = 70;

    LxSvIdList() = default;
    void Assign(const LxSvIdList& other);
    // Appends n unless it is listed or the list is full.
    void Add(uint32_t n);
    // Appends the unlisted members 1..70 of the set in ascending order while
    // room remains.
    void AddSet(const LxSet& set);
    void Remove(uint32_t n);
    void RemoveSet(const LxSet& set);
    // Puts the unlisted members 1..70 of the set in front, ascending; changes
    // nothing unless all of them fit.
    void PushFrontSet(const LxSet& set);
    void PushFront(uint32_t n);
    // The first number, removed; -1 when empty.
    int PopFront();
    int Front() const;
    // Logs the numbers in list order as "%02d " when the zone is enabled.
    void Print(uint8_t zone) const;

    int16_t Count() const { return count_; }
    uint8_t At(int16_t position) const {
        return position >= 0 && position < count_ ? ids_[position] : 0;
    }
    const LxSet96& Members() const { return members_; }

  private:
    static bool IsListable(uint32_t n) { return n >= 1 && n <= 95; }

    uint8_t ids_[kCapacity] = {};
    int16_t count_ = 0;
    LxSet96 members_;
};

/*
 * Maps a contiguous range of ids to element slots in storage supplied by the owner. The index
 * table gives an id's slot, and one boundary, freeTop_, splits the slot table: allocation lowers
 * it, release raises it, and the iterator walks the entries above it. An inconsistent table is
 * reported through Fail, after which the call returns null or -1 or leaves the tables as they are.
 */
#include "engine/frame/LxArray.h"

#include <cstring>

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxutl_array";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

uint8_t Fit8(uint32_t value, int line) {
    if (value > 255) {
        Fail(line);
        return 255;
    }
    return static_cast<uint8_t>(value);
}

}  // namespace

LxArray::LxArray(void* storage, uint32_t elementSize, uint32_t firstId, uint8_t* indexTable,
                 uint32_t idCount, uint8_t* slotTable, uint32_t capacity)
    : storage_(static_cast<uint8_t*>(storage)),
      elementSize_(elementSize),
      firstId_(Fit8(firstId, __LINE__)),
      idCount_(Fit8(idCount, __LINE__)),
      index_(indexTable),
      slots_(slotTable),
      capacity_(Fit8(capacity, __LINE__)),
      freeTop_(kNone) {
    if (storage_ == nullptr || index_ == nullptr || slots_ == nullptr) {
        Fail(__LINE__);
        // With no ids and no slots, CheckId rejects every id and iteration ends at once, so the
        // null tables are never read.
        idCount_ = 0;
        capacity_ = 0;
        return;
    }
    Reset();
}

void LxArray::Reset() {
    for (uint32_t i = 0; i < idCount_; ++i) {
        index_[i] = kNone;
    }
    for (uint32_t j = 0; j < capacity_; ++j) {
        slots_[j] = static_cast<uint8_t>(j);
    }
    freeTop_ = static_cast<uint8_t>(capacity_ - 1);  // 255 for no slot at all
}

bool LxArray::CheckId(uint32_t id) const {
    // One unsigned comparison covers both ends: with first id 10, id 9 wraps to 4294967295 and
    // fails like an id that is too large.
    if (id - firstId_ >= idCount_) {
        Fail(__LINE__);
        return false;
    }
    return true;
}

void* LxArray::Find(uint32_t id) const {
    if (!CheckId(id)) {
        return nullptr;
    }
    uint8_t slot = index_[id - firstId_];
    if (slot == kNone) {
        return nullptr;
    }
    if (slot >= capacity_) {
        Fail(__LINE__);
        return nullptr;
    }
    return ElementAt(slot);
}

void* LxArray::GetOrAlloc(uint32_t id) {
    if (!CheckId(id)) {
        return nullptr;
    }
    auto relative = static_cast<uint8_t>(id - firstId_);
    uint8_t slot = index_[relative];
    if (slot != kNone) {
        if (slot >= capacity_) {
            Fail(__LINE__);
            return nullptr;
        }
        return ElementAt(slot);
    }
    if (freeTop_ == kNone) {
        return nullptr;
    }
    if (freeTop_ >= capacity_ || slots_[freeTop_] >= capacity_) {
        Fail(__LINE__);
        return nullptr;
    }
    // The popped entry changes meaning from free slot to allocated relative id. With capacity 4,
    // allocating relative id 2 first takes slot 3, sets slots_[3] to 2 and lowers freeTop_ to 2.
    slot = slots_[freeTop_];
    index_[relative] = slot;
    slots_[freeTop_] = relative;
    --freeTop_;  // from 0 to 255: no slot left
    uint8_t* element = ElementAt(slot);
    std::memset(element, 0, elementSize_);
    return element;
}

void LxArray::Release(uint32_t id) {
    if (!CheckId(id)) {
        return;
    }
    auto relative = static_cast<uint8_t>(id - firstId_);
    uint8_t slot = index_[relative];
    if (slot == kNone) {
        return;
    }
    auto boundary = static_cast<uint8_t>(freeTop_ + 1);  // 255 + 1 wraps to 0
    if (boundary >= capacity_ || slot >= capacity_) {
        Fail(__LINE__);
        return;
    }
    // The entry at the boundary fills the gap, and the boundary entry becomes the freed slot. From
    // {0, 1, 5, 2} with freeTop_ 1, releasing relative id 2 in slot 3 gives {0, 1, 3, 5} and
    // freeTop_ 2. Releasing the id an iterator has just returned skips nothing, since the id moved
    // into its place was already visited.
    for (uint32_t k = boundary; k < capacity_; ++k) {
        if (slots_[k] == relative) {
            slots_[k] = slots_[boundary];
            slots_[boundary] = slot;
            freeTop_ = boundary;
            index_[relative] = kNone;
            return;
        }
    }
    Fail(__LINE__);  // allocated id missing from the slot table
}

void LxArrayIter::Begin(const LxArray* array) {
    array_ = array;
    // For a full array 255 + 1 wraps to 0, the first entry; for an empty one the start equals the
    // capacity, so there is no next.
    position_ = array != nullptr ? static_cast<uint8_t>(array->freeTop_ + 1) : 0;
}

bool LxArrayIter::HasNext() const {
    return array_ != nullptr && position_ < array_->capacity_;
}

int LxArrayIter::Next() {
    if (!HasNext()) {
        Fail(__LINE__);
        return -1;
    }
    // The position advances before the check, so a loop on HasNext still ends when an entry is
    // bad.
    uint8_t relative = array_->slots_[position_++];
    if (relative >= array_->idCount_ || array_->index_[relative] == LxArray::kNone) {
        Fail(__LINE__);
        return -1;
    }
    return array_->firstId_ + relative;
}

/*
 * Keeps satellite numbers in order in ids_ and mirrors them in members_, which tells whether a
 * number is listed without a search. The two must change together: Add and Remove update both,
 * AddSet, RemoveSet and PopFront work through them, and PushFrontSet updates both itself.
 */
#include "engine/frame/LxSvIdList.h"

#include <cstring>

#include "engine/frame/LxUtils.h"

void LxSvIdList::Assign(const LxSvIdList& other) {
    count_ = other.count_;
    members_ = other.members_;
    std::memcpy(ids_, other.ids_, sizeof(ids_));
}

void LxSvIdList::Add(uint32_t n) {
    // IsNotMember gives 0 for a member, so a number already listed is refused here.
    if (!IsListable(n) || members_.IsNotMember(n) == 0 || count_ >= kCapacity) {
        return;
    }
    ids_[count_++] = static_cast<uint8_t>(n);
    members_.Add(n);
}

void LxSvIdList::AddSet(const LxSet& set) {
    for (uint32_t n = 1; n <= 70 && count_ < kCapacity; ++n) {
        if (set.IsNotMember(n) == 0) {
            Add(n);
        }
    }
}

void LxSvIdList::Remove(uint32_t n) {
    if (!IsListable(n) || members_.IsNotMember(n) != 0) {
        return;
    }
    for (int16_t i = 0; i < count_; ++i) {
        if (ids_[i] != n) {
            continue;
        }
        // Closes the gap so that the order stays: removing 7 from 4, 7, 9 moves 9 down, and the
        // freed slot is cleared.
        std::memmove(ids_ + i, ids_ + i + 1, static_cast<size_t>(count_ - i - 1));
        --count_;
        ids_[count_] = 0;
        break;
    }
    members_.Remove(n);
}

void LxSvIdList::RemoveSet(const LxSet& set) {
    for (uint32_t n = 1; n <= 95; ++n) {
        if (set.IsNotMember(n) == 0) {
            Remove(n);
        }
    }
}

void LxSvIdList::PushFrontSet(const LxSet& set) {
    // New numbers are gathered first, so the list stays untouched until they are known to fit.
    // Example: 5, 9 with the set 3, 5, 12 becomes 3, 12, 5, 9.
    uint8_t fresh[kCapacity];
    int16_t freshCount = 0;
    for (uint32_t n = 1; n <= 70; ++n) {
        if (set.IsNotMember(n) != 0 || members_.IsNotMember(n) == 0) {
            continue;
        }
        if (count_ + freshCount >= kCapacity) {
            return;  // they do not all fit: nothing changes
        }
        fresh[freshCount++] = static_cast<uint8_t>(n);
    }
    if (freshCount == 0) {
        return;
    }
    std::memmove(ids_ + freshCount, ids_, static_cast<size_t>(count_));
    std::memcpy(ids_, fresh, static_cast<size_t>(freshCount));
    count_ = static_cast<int16_t>(count_ + freshCount);
    for (int16_t i = 0; i < freshCount; ++i) {
        members_.Add(fresh[i]);
    }
}

void LxSvIdList::PushFront(uint32_t n) {
    if (n > 70) {
        return;
    }
    LxSet96 single;
    single.Add(n);
    PushFrontSet(single);
}

int LxSvIdList::PopFront() {
    if (count_ == 0) {
        return -1;
    }
    int first = ids_[0];
    Remove(static_cast<uint32_t>(first));
    return first;
}

int LxSvIdList::Front() const {
    return count_ == 0 ? -1 : ids_[0];
}

void LxSvIdList::Print(uint8_t zone) const {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    for (int16_t i = 0; i < count_; ++i) {
        LxUtils::Log(LxUtils::Instance(), zone, "%02d ", ids_[i]);
    }
}

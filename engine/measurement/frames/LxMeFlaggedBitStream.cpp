/*
 * Stores a bit stream in a ring of 32-bit cells, each with three flag bits on top that apply to
 * all data bits of that cell. Write appends at length_ and drops the oldest cell when full, while
 * ReadWithMasks consumes from cursor_, which never passes length_. The buffer belongs to the
 * caller and must be set with Init before bits can be stored.
 */
#include "engine/measurement/frames/LxMeFlaggedBitStream.h"

#include <algorithm>

namespace {

uintptr_t KeyFunction(uintptr_t argument) {
    return argument;
}

// The flags are stored inverted: a set bit means not present, not confident or no data flag, so a
// zeroed cell counts as good.
constexpr uint32_t kPresenceFlag = 1u << 31;
constexpr uint32_t kConfidenceFlag = 1u << 30;
constexpr uint32_t kDataFlag = 1u << 29;

}  // namespace

LxMeFlaggedBitStream::LxMeFlaggedBitStream() {
    CheckPatch(reinterpret_cast<uintptr_t>(&KeyFunction));
}

// With 3 flag and 29 data bits per cell, data bit 30 lands at 1 * 32 + 3 + 1 = 36.
uint32_t LxMeFlaggedBitStream::DataToCell(uint32_t dataBit) {
    return (dataBit / kDataBitsPerCell) * 32 + kFlagBits + dataBit % kDataBitsPerCell;
}

// A position inside the flag bits maps to the first data bit of its cell: 33 gives 29, and 36
// gives 30.
uint32_t LxMeFlaggedBitStream::CellToData(uint32_t cellBit) {
    uint32_t within = cellBit % 32;
    return (cellBit / 32) * kDataBitsPerCell + (within > kFlagBits ? within - kFlagBits : 0);
}

void LxMeFlaggedBitStream::SetLength(uint32_t bits) {
    length_ = std::min(bits, DataCapacity());
    cursor_ = std::min(cursor_, length_);
}

void LxMeFlaggedBitStream::Seek(uint32_t bits) {
    cursor_ = std::min(bits, length_);
}

void LxMeFlaggedBitStream::Reset() {
    firstCell_ = 0;
    length_ = 0;
    cursor_ = 0;
}

// Cuts the stream at the cursor and rewinds. Write does not move the cursor, so seek to the end
// first to keep freshly written bits.
void LxMeFlaggedBitStream::Flip() {
    length_ = cursor_;
    cursor_ = 0;
}

void LxMeFlaggedBitStream::Init(uint32_t* storage, uint32_t sizeBytes) {
    storage_ = storage;
    cellCount_ = storage != nullptr ? sizeBytes / 4 : 0;
    for (uint32_t i = 0; i < cellCount_; ++i) {
        storage_[i] = 0;
    }
    Reset();
}

// The new buffer needs room for cellCount_ cells. Cells keep their index, so firstCell_ and both
// positions stay valid.
void LxMeFlaggedBitStream::Relocate(uint32_t* storage) {
    if (storage == nullptr || storage == storage_) {
        return;
    }
    for (uint32_t i = 0; i < cellCount_; ++i) {
        storage[i] = storage_[i];
    }
    storage_ = storage;
}

void LxMeFlaggedBitStream::CopyFrom(const LxMeFlaggedBitStream& other) {
    uint32_t cells = std::min(cellCount_, other.cellCount_);
    for (uint32_t i = 0; i < cells; ++i) {
        storage_[i] = other.storage_[i];
    }
    // The fallback to 1 avoids a modulo by zero when this stream has no storage.
    firstCell_ = other.firstCell_ % (cellCount_ == 0 ? 1 : cellCount_);
    length_ = std::min(other.length_, DataCapacity());
    cursor_ = std::min(other.cursor_, length_);
}

// Callers must rule out cellCount_ == 0 first, since it is the divisor here.
uint32_t& LxMeFlaggedBitStream::Cell(uint32_t dataBit) const {
    return storage_[(firstCell_ + dataBit / kDataBitsPerCell) % cellCount_];
}

// Positions count from the oldest cell, so both shrink by one cell; a cursor inside the dropped
// cell ends at 0 and its unread bits are lost.
void LxMeFlaggedBitStream::DropOldestCell() {
    firstCell_ = (firstCell_ + 1) % cellCount_;
    length_ -= std::min(length_, kDataBitsPerCell);
    cursor_ -= std::min(cursor_, kDataBitsPerCell);
}

uint32_t LxMeFlaggedBitStream::ReadWithMasks(uint32_t n, Masks* masks) {
    Masks result;
    uint32_t value = 0;
    n = std::min(n, 32u);
    for (uint32_t i = 0; i < n; ++i) {
        value <<= 1;
        result.presence <<= 1;
        result.confidence <<= 1;
        result.dataFlag <<= 1;
        // Past the end, zeros fill value and masks and the cursor stays: reading 8 bits with 5
        // left gives three low zeros, with presence at most 0xF8.
        if (cursor_ >= length_ || cellCount_ == 0) {
            continue;
        }
        uint32_t cell = Cell(cursor_);
        value |= (cell >> (31 - kFlagBits - cursor_ % kDataBitsPerCell)) & 1u;
        result.presence |= (cell & kPresenceFlag) == 0 ? 1u : 0u;
        result.confidence |= (cell & kConfidenceFlag) == 0 ? 1u : 0u;
        result.dataFlag |= (cell & kDataFlag) == 0 ? 1u : 0u;
        ++cursor_;
    }
    if (masks != nullptr) {
        *masks = result;
    }
    return value;
}

void LxMeFlaggedBitStream::Write(uint32_t value, uint32_t n, bool presence, bool confidence,
                                 bool dataFlag) {
    if (cellCount_ == 0) {
        return;
    }
    uint32_t flags = (presence ? 0 : kPresenceFlag) | (confidence ? 0 : kConfidenceFlag) |
                     (dataFlag ? 0 : kDataFlag);
    n = std::min(n, 32u);
    for (uint32_t i = 0; i < n; ++i) {
        if (length_ >= DataCapacity()) {
            DropOldestCell();
        }
        uint32_t& cell = Cell(length_);
        // The first bit of a cell overwrites what the ring held before; later bits only add flags,
        // so one bad bit marks the whole cell.
        if (length_ % kDataBitsPerCell == 0) {
            cell = flags;
        } else {
            cell |= flags;
        }
        uint32_t bitMask = 1u << (31 - kFlagBits - length_ % kDataBitsPerCell);
        uint32_t bit = (value >> (n - 1 - i)) & 1u;
        // Clearing matters too, because old bits can remain in the cell after SetLength or Flip
        // shortened the stream.
        cell = bit != 0 ? cell | bitMask : cell & ~bitMask;
        ++length_;
    }
}

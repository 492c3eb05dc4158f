#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

// A bit stream over caller storage whose 32-bit cells each hold three flags
// (presence, confidence, data flag; most significant first) and 29 data bits.
// A flag bit reads 0 while every bit written into its cell had the condition
// true. Writing into a full stream drops its oldest cell, so the stream keeps
// the newest bits of a satellite's data.
class LxMeFlaggedBitStream : public LxPatchBase {
  public:
    static constexpr uint32_t kDataBitsPerCell = 29;
    static constexpr uint32_t kFlagBits = 3;

    struct Masks {
        uint32_t presence = 0;
        uint32_t confidence = 0;
        uint32_t dataFlag = 0;
    };

    LxMeFlaggedBitStream();

    virtual uint32_t DataLength() const { return length_; }
    virtual uint32_t DataCursor() const { return cursor_; }
    virtual uint32_t DataCapacity() const { return cellCount_ * kDataBitsPerCell; }
    virtual uint32_t DataBitsLeft() const { return length_ - cursor_; }
    virtual void SetLength(uint32_t bits);
    virtual void Seek(uint32_t bits);
    virtual bool HasDataLeft() const { return cursor_ < length_; }
    virtual void Reset();
    virtual void Flip();
    // Storage of the given size in bytes (whole cells), emptied.
    virtual void Init(uint32_t* storage, uint32_t sizeBytes);
    // Copies the contents into new storage of the same size and uses it.
    virtual void Relocate(uint32_t* storage);
    // n <= 32 data bits at the cursor, first bit most significant; the masks
    // have a bit set where the cell's flag reads 0. Reading past the length
    // gives what remains and leaves the rest 0.
    virtual uint32_t ReadWithMasks(uint32_t n, Masks* masks);
    virtual void Write(uint32_t value, uint32_t n, bool presence, bool confidence, bool dataFlag);
    static uint32_t DataToCell(uint32_t dataBit);
    static uint32_t CellToData(uint32_t cellBit);

    // Copies contents and positions of another stream of the same size into
    // this stream's own storage.
    void CopyFrom(const LxMeFlaggedBitStream& other);

  private:
    uint32_t& Cell(uint32_t dataBit) const;
    void DropOldestCell();

    uint32_t* storage_ = nullptr;
    uint32_t cellCount_ = 0;
    uint32_t firstCell_ = 0;
    uint32_t length_ = 0;
    uint32_t cursor_ = 0;
};

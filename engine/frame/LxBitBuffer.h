#pragma once

#include <cstdint>

// A bit stream over 32-bit words, most significant bit first, used circularly:
// stream bit k lies at physical position start + k (wrapping at the
// capacity). Written from cursor 0 up to the length; Flip turns what was
// written into the readable length, and Discard drops what was read so that a
// fixed array serves as an endless sliding window. Every limit is checked:
// no access leaves the words.
class LxBitBuffer {
  public:
    // Largest size in bytes: the capacity in bits must fit 16 bits.
    static constexpr uint32_t kMaxSizeBytes = 8188;

    LxBitBuffer() = default;
    LxBitBuffer(uint32_t* words, uint32_t sizeBytes) { Init(words, sizeBytes); }
    static LxBitBuffer LxBitBufferReadOnly(const uint32_t* words, uint32_t sizeBytes);

    void Init(uint32_t* words, uint32_t sizeBytes);
    void InitReadOnly(const uint32_t* words, uint32_t sizeBytes);
    void Reset();
    void Flip();
    void Discard();
    void SetLength(uint32_t bits);
    void Seek(uint32_t position);
    void Rewind();

    // n 0..32; a read past the length fails (0, cursor unchanged).
    uint32_t Read(uint32_t n);
    int32_t ReadSigned(uint32_t n);
    int32_t ReadSignMagnitude(uint32_t n);
    // Writes the low n bits; refused on a read-only buffer or past the length.
    void Write(uint32_t value, uint32_t n);
    void WriteSigned(int32_t value, uint32_t n);
    void WriteSignMagnitude(int32_t value, uint32_t n);

    // Field operations: both buffers are positioned before each field; fields
    // of any length are handled in pieces of at most 32 bits.
    static int FieldsEqual(LxBitBuffer& a, LxBitBuffer& b, const uint16_t* positionsA,
                           const uint16_t* positionsB, const uint16_t* bits, int count);
    static uint32_t FieldsDiffMask(LxBitBuffer& a, LxBitBuffer& b, const uint16_t* positionsA,
                                   const uint16_t* positionsB, const uint16_t* bits, int count);
    static void CopyFields(LxBitBuffer& destination, LxBitBuffer& source,
                           const uint16_t* positionsDestination, const uint16_t* positionsSource,
                           const uint16_t* bits, int count);

    // Hex dump to the engine log when the zone is enabled.
    void Dump(uint8_t zone, const char* header, uint32_t firstOffset, bool whole,
              uint32_t wordsPerLine, const char* separator, const char* lineBreak);

    uint16_t GetCapacity() const { return capacity_; }
    uint16_t GetLength() const { return length_; }
    uint16_t GetCursor() const { return cursor_; }
    uint16_t GetStart() const { return start_; }
    bool IsReadOnly() const { return readOnly_ != 0; }

  private:
    void Setup(uint32_t* writable, const uint32_t* readOnly, uint32_t sizeBytes);
    const uint32_t* Words() const { return readOnly_ != 0 ? readOnlyWords_ : writableWords_; }
    uint32_t Position(uint32_t offset) const;
    void ClearSavedIfBeyondCursor();

    uint32_t* writableWords_ = nullptr;
    const uint32_t* readOnlyWords_ = nullptr;
    uint8_t readOnly_ = 0;
    uint16_t capacity_ = 0;
    uint16_t length_ = 0;
    uint16_t cursor_ = 0;
    uint16_t saved_ = 0;
    uint16_t start_ = 0;
    uint8_t savedFlag_ = 0;
};

// Read-only cursor over a byte image of 32-bit words in big-endian (mode 0)
// or little-endian (mode 1) byte order. It has no bound of its own: the caller
// must not read past the data it handed over.
class LxPeBitReader {
  public:
    enum Mode : uint32_t { kBigEndian = 0, kLittleEndian = 1 };

    void Init(const uint8_t* data, uint32_t mode);
    uint32_t LoadWord();
    uint32_t Read(uint32_t n);
    int32_t ReadSigned(uint32_t n);
    void Align();
    void Skip(uint32_t n);

  private:
    uint32_t mode_ = kBigEndian;
    const uint8_t* next_ = nullptr;
    uint32_t current_ = 0;
    uint32_t bitsLeft_ = 0;
};

/*
 * Packs and unpacks bit fields of up to 32 bits in word arrays, through a circular read/write
 * buffer and a forward reader of byte images. A producer fills the buffer with Write, calls Flip
 * to make that content readable, takes fields with Read, then calls Discard to free the part it
 * has read and append more. The cursor never passes the length, nor the length the capacity; the
 * unsigned subtractions in Discard and Dump rely on that.
 */
#include "engine/frame/LxBitBuffer.h"

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModuleBuffer = "lxutl_bitbuffer";
constexpr const char* kModuleReader = "lxpe_bitreader";

void Fail(const char* module, int line) {
    LxUtils::Assert(LxUtils::Instance(), module, line);
}

// A 32-bit shift by 32 is undefined in C++, so the full-width mask needs its own case.
uint32_t LowMask(uint32_t n) {
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

// The k bits at offset b (0 = most significant) of a word.
uint32_t TakeBits(uint32_t word, uint32_t b, uint32_t k) {
    // k must be 1 to 32 - b, or the shift count leaves its range. With b = 4 and k = 8 the shift
    // is 20.
    return (word >> (32 - b - k)) & LowMask(k);
}

void PutBits(uint32_t& word, uint32_t b, uint32_t k, uint32_t value) {
    uint32_t shift = 32 - b - k;
    uint32_t mask = LowMask(k) << shift;
    word = (word & ~mask) | ((value << shift) & mask);
}

int32_t SignExtend(uint32_t value, uint32_t n) {
    if (n == 0 || n >= 32) {
        return static_cast<int32_t>(value);
    }
    // Flipping the sign bit and subtracting it extends it upwards: for n = 4, 0xF becomes 7, then
    // 7 - 8 = -1. Bits above n must already be 0.
    uint32_t sign = 1u << (n - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

}  // namespace

// ---- LxBitBuffer

LxBitBuffer LxBitBuffer::LxBitBufferReadOnly(const uint32_t* words, uint32_t sizeBytes) {
    LxBitBuffer buffer;
    buffer.InitReadOnly(words, sizeBytes);
    return buffer;
}

void LxBitBuffer::Setup(uint32_t* writable, const uint32_t* readOnly, uint32_t sizeBytes) {
    if (sizeBytes % 4 != 0 || sizeBytes > kMaxSizeBytes) {
        Fail(kModuleBuffer, __LINE__);
        // A size that is not whole words is cut down, 10 bytes to 8, because wrapping works on
        // whole words.
        sizeBytes = sizeBytes > kMaxSizeBytes ? kMaxSizeBytes : sizeBytes - sizeBytes % 4;
    }
    if (writable == nullptr && readOnly == nullptr) {
        sizeBytes = 0;
    }
    writableWords_ = writable;
    readOnlyWords_ = readOnly;
    readOnly_ = readOnly != nullptr ? 1 : 0;
    capacity_ = static_cast<uint16_t>(8 * sizeBytes);
    length_ = capacity_;
    cursor_ = 0;
    start_ = 0;
    savedFlag_ = 0;
}

void LxBitBuffer::Init(uint32_t* words, uint32_t sizeBytes) {
    Setup(words, nullptr, sizeBytes);
}

void LxBitBuffer::InitReadOnly(const uint32_t* words, uint32_t sizeBytes) {
    Setup(nullptr, words, sizeBytes);
}

void LxBitBuffer::Reset() {
    start_ = 0;
    cursor_ = 0;
    length_ = capacity_;
    savedFlag_ = 0;
}

void LxBitBuffer::Flip() {
    length_ = cursor_;
    cursor_ = 0;
    savedFlag_ = 0;
}

// The unread rest becomes the already written part, so the next Write appends behind it. With
// capacity 64, length 40 and cursor 24, start moves from 0 to 24, the cursor becomes 16 and the
// length 64; writing goes on at physical bit 40. Start and cursor must be computed before the
// length is overwritten.
void LxBitBuffer::Discard() {
    uint32_t start = static_cast<uint32_t>(start_) + cursor_;
    if (start >= capacity_) {
        start -= capacity_;
    }
    start_ = static_cast<uint16_t>(start);
    cursor_ = static_cast<uint16_t>(length_ - cursor_);
    length_ = capacity_;
    savedFlag_ = 0;
}

void LxBitBuffer::ClearSavedIfBeyondCursor() {
    if (savedFlag_ != 0 && saved_ > cursor_) {
        savedFlag_ = 0;
    }
}

void LxBitBuffer::SetLength(uint32_t bits) {
    if (bits > capacity_) {
        Fail(kModuleBuffer, __LINE__);
        return;
    }
    length_ = static_cast<uint16_t>(bits);
    if (cursor_ > length_) {
        cursor_ = length_;
    }
    ClearSavedIfBeyondCursor();
}

void LxBitBuffer::Seek(uint32_t position) {
    if (position > length_) {
        Fail(kModuleBuffer, __LINE__);
        return;
    }
    cursor_ = static_cast<uint16_t>(position);
    ClearSavedIfBeyondCursor();
}

void LxBitBuffer::Rewind() {
    cursor_ = 0;
    savedFlag_ = 0;
}

// One subtraction is enough to wrap, since start_ stays below a nonzero capacity and offsets do
// not exceed it.
uint32_t LxBitBuffer::Position(uint32_t offset) const {
    uint32_t p = static_cast<uint32_t>(start_) + offset;
    return p >= capacity_ ? p - capacity_ : p;
}

uint32_t LxBitBuffer::Read(uint32_t n) {
    if (n > 32) {
        Fail(kModuleBuffer, __LINE__);
        return 0;
    }
    if (n == 0) {
        return 0;
    }
    if (static_cast<uint32_t>(cursor_) + n > length_) {
        Fail(kModuleBuffer, __LINE__);
        return 0;
    }
    const uint32_t* words = Words();
    uint32_t p = Position(cursor_);
    cursor_ = static_cast<uint16_t>(cursor_ + n);
    uint32_t w = p / 32;
    uint32_t b = p % 32;
    if (n <= 32 - b) {
        return TakeBits(words[w], b, n);
    }
    uint32_t high = 32 - b;
    uint32_t low = n - high;
    // The field crosses a word boundary, and after the last word it continues in word 0. At p = 28
    // with n = 8, the last 4 bits of this word become the upper half of the result and the first 4
    // of the next the lower.
    uint32_t next = w + 1 == capacity_ / 32u ? 0 : w + 1;
    return (TakeBits(words[w], b, high) << low) | TakeBits(words[next], 0, low);
}

int32_t LxBitBuffer::ReadSigned(uint32_t n) {
    return SignExtend(Read(n), n);
}

int32_t LxBitBuffer::ReadSignMagnitude(uint32_t n) {
    uint32_t raw = Read(n);
    if (n == 0 || n > 32) {
        return 0;
    }
    // The top bit is the sign and the rest the magnitude: with n = 4, binary 1011 gives -3, and
    // 1000 gives 0.
    uint32_t magnitude = raw & LowMask(n - 1);
    bool negative = ((raw >> (n - 1)) & 1u) != 0;
    return negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

void LxBitBuffer::Write(uint32_t value, uint32_t n) {
    if (readOnly_ != 0 || writableWords_ == nullptr || n > 32) {
        Fail(kModuleBuffer, __LINE__);
        return;
    }
    if (n == 0) {
        return;
    }
    if (static_cast<uint32_t>(cursor_) + n > length_) {
        Fail(kModuleBuffer, __LINE__);
        return;
    }
    uint32_t p = Position(cursor_);
    cursor_ = static_cast<uint16_t>(cursor_ + n);
    uint32_t w = p / 32;
    uint32_t b = p % 32;
    value &= LowMask(n);
    if (n <= 32 - b) {
        PutBits(writableWords_[w], b, n, value);
        return;
    }
    uint32_t high = 32 - b;
    uint32_t low = n - high;
    uint32_t next = w + 1 == capacity_ / 32u ? 0 : w + 1;
    PutBits(writableWords_[w], b, high, value >> low);
    PutBits(writableWords_[next], 0, low, value & LowMask(low));
}

void LxBitBuffer::WriteSigned(int32_t value, uint32_t n) {
    Write(static_cast<uint32_t>(value), n);
}

void LxBitBuffer::WriteSignMagnitude(int32_t value, uint32_t n) {
    if (n == 0) {
        Write(0, 0);
        return;
    }
    if (value >= 0) {
        Write(static_cast<uint32_t>(value), n);
        return;
    }
    // Negating in unsigned arithmetic avoids the signed overflow that -value would cause for the
    // smallest int32_t.
    uint32_t magnitude = 0u - static_cast<uint32_t>(value);
    Write((1u << (n - 1)) | (magnitude & LowMask(n - 1)), n);
}

// Stops at the first differing piece, which leaves both cursors just behind it and not at the end
// of the field. No fields count as equal.
int LxBitBuffer::FieldsEqual(LxBitBuffer& a, LxBitBuffer& b, const uint16_t* positionsA,
                             const uint16_t* positionsB, const uint16_t* bits, int count) {
    for (int i = 0; i < count; ++i) {
        a.Seek(positionsA[i]);
        b.Seek(positionsB[i]);
        for (uint32_t left = bits[i]; left > 0;) {
            uint32_t piece = left < 32 ? left : 32;
            if (a.Read(piece) != b.Read(piece)) {
                return 0;
            }
            left -= piece;
        }
    }
    return 1;
}

uint32_t LxBitBuffer::FieldsDiffMask(LxBitBuffer& a, LxBitBuffer& b, const uint16_t* positionsA,
                                     const uint16_t* positionsB, const uint16_t* bits, int count) {
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        a.Seek(positionsA[i]);
        b.Seek(positionsB[i]);
        bool differs = false;
        for (uint32_t left = bits[i]; left > 0;) {
            uint32_t piece = left < 32 ? left : 32;
            // The reads stand left of the ||, so both cursors cross the whole field even after a
            // difference was found.
            differs = (a.Read(piece) != b.Read(piece)) || differs;
            left -= piece;
        }
        if (differs && i < 32) {
            mask |= 1u << i;
        }
    }
    return mask;
}

void LxBitBuffer::CopyFields(LxBitBuffer& destination, LxBitBuffer& source,
                             const uint16_t* positionsDestination, const uint16_t* positionsSource,
                             const uint16_t* bits, int count) {
    for (int i = 0; i < count; ++i) {
        destination.Seek(positionsDestination[i]);
        source.Seek(positionsSource[i]);
        for (uint32_t left = bits[i]; left > 0;) {
            uint32_t piece = left < 32 ? left : 32;
            destination.Write(source.Read(piece), piece);
            left -= piece;
        }
    }
}

// Reading moves the cursor, so cursor and length are saved and put back at the end. With whole
// set, the range is 0 up to the cursor, otherwise cursor to length.
void LxBitBuffer::Dump(uint8_t zone, const char* header, uint32_t firstOffset, bool whole,
                       uint32_t wordsPerLine, const char* separator, const char* lineBreak) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    LxUtils* u = LxUtils::Instance();
    uint16_t savedCursor = cursor_;
    uint16_t savedLength = length_;
    if (whole) {
        length_ = cursor_;
        cursor_ = 0;
    }
    LxUtils::Log(u, zone, "%s", header != nullptr ? header : "");
    uint32_t left = length_ - cursor_;
    uint32_t offset = firstOffset % 32;
    // The first word is shortened so that the later ones fall on word boundaries of the outer
    // stream. With an offset of 8 and 40 bits left, it shows 24 bits behind two zero digits, and
    // the last 16 bits follow left-aligned.
    uint32_t first = 32 - offset < left ? 32 - offset : left;
    if (first > 0) {
        LxUtils::Log(u, zone, "%08lx", Read(first) << (32 - offset - first));
        left -= first;
    }
    for (uint32_t piece = 1; left > 0; ++piece) {
        uint32_t bits = left < 32 ? left : 32;
        uint32_t value = Read(bits) << (32 - bits);
        bool lineEnd = wordsPerLine > 0 && piece % wordsPerLine == 0;
        const char* gap = lineEnd ? lineBreak : separator;
        LxUtils::Log(u, zone, "%s%08lx", gap != nullptr ? gap : "", value);
        left -= bits;
    }
    LxUtils::Log(u, zone, "\n");
    cursor_ = savedCursor;
    length_ = savedLength;
}

// ---- LxPeBitReader

void LxPeBitReader::Init(const uint8_t* data, uint32_t mode) {
    next_ = data;
    mode_ = mode;
    current_ = 0;
    bitsLeft_ = 0;
}

// Does not advance next_; Read and Skip do that after the call, and only for a non-null pointer.
uint32_t LxPeBitReader::LoadWord() {
    if (next_ == nullptr) {
        Fail(kModuleReader, __LINE__);
        return 0;
    }
    const uint8_t* p = next_;
    if (mode_ == kBigEndian) {
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    }
    if (mode_ == kLittleEndian) {
        return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[1]) << 8) | p[0];
    }
    Fail(kModuleReader, __LINE__);
    return 0;
}

uint32_t LxPeBitReader::Read(uint32_t n) {
    if (n == 0 || n > 32) {
        Fail(kModuleReader, __LINE__);
        return 0;
    }
    if (bitsLeft_ >= n) {
        bitsLeft_ -= n;
        return (current_ >> bitsLeft_) & LowMask(n);
    }
    // The rest of the current word supplies the upper bits and a new word the others. With 4 bits
    // left and n = 12, 8 are missing, so 24 stay unread in the new word.
    uint32_t missing = n - bitsLeft_;
    uint32_t high = current_ & LowMask(bitsLeft_);
    current_ = LoadWord();
    if (next_ != nullptr) {
        next_ += 4;
    }
    bitsLeft_ = 32 - missing;
    uint32_t low = (current_ >> bitsLeft_) & LowMask(missing);
    return missing >= 32 ? low : (high << missing) | low;
}

int32_t LxPeBitReader::ReadSigned(uint32_t n) {
    return SignExtend(Read(n), n);
}

void LxPeBitReader::Align() {
    if (bitsLeft_ != 32) {
        bitsLeft_ = 0;
    }
}

// Whole words are skipped without changing bitsLeft_, because moving 32 bits keeps the place
// within a word. For n = 70, one word is passed over, the second is loaded as the current one, and
// Read consumes the remaining 6 bits.
void LxPeBitReader::Skip(uint32_t n) {
    uint32_t words = n / 32;
    if (words > 0) {
        if (next_ != nullptr) {
            next_ += 4 * (words - 1);
        }
        current_ = LoadWord();
        if (next_ != nullptr) {
            next_ += 4;
        }
    }
    if (n % 32 != 0) {
        Read(n % 32);
    }
}

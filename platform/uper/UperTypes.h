#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::uper {

// Why a PER encoding or decoding stopped. The first failure of a run is kept;
// everything after it is a no-op, so callers check once at the end.
enum class UperError {
    none,
    valueOutOfRange,  // an integer, enumeration index or choice index outside its constraint
    sizeOutOfRange,   // a string or list length outside its SIZE constraint
    badCharacter,     // a character outside the permitted alphabet
    truncated,        // the input ended inside a field
    invalidEncoding,  // bits that no valid encoding produces (bad open type, bad length form)
    unsupported,      // a form this runtime does not handle (fragmented lengths of 16K and more)
};

const char* uperErrorText(UperError error);

// Bits of a constrained whole number that takes `count` distinct values.
constexpr unsigned bitsForCount(uint64_t count) {
    unsigned bits = 0;
    while (bits < 64 && (count - 1) >> bits != 0) {
        ++bits;
    }
    return bits;
}

inline constexpr size_t kUnbounded = SIZE_MAX;

// Decoded enumeration values whose index lies beyond the extension additions
// we know are stored as this base plus the index, so that they re-encode unchanged.
inline constexpr int kUnknownEnumeration = 0x40000000;
// The largest extension addition number a decoded enumeration may carry.
inline constexpr size_t kMaxEnumerationAdditions = 65535;

// BIT STRING value: bitCount bits, first bit in the most significant bit of bytes[0].
struct BitString {
    std::vector<uint8_t> bytes;
    size_t bitCount = 0;

    static BitString fromBytes(std::vector<uint8_t> bytes, size_t bitCount);
    // The value in the last min(64, bitCount) bits, most significant first.
    static BitString fromValue(uint64_t value, size_t bitCount);
    bool bit(size_t index) const;
    void setBit(size_t index, bool value);
    uint64_t toValue() const;  // the first min(64, bitCount) bits as a number
    bool operator==(const BitString& other) const;
};

// An extension alternative of a CHOICE that this build does not know: kept as
// its index and the bytes of its open type so that it can be passed on or re-encoded.
struct UnknownAlternative {
    size_t index = 0;
    std::vector<uint8_t> encoding;
    bool operator==(const UnknownAlternative&) const = default;
};

}  // namespace velmora::uper

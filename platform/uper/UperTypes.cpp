/*
 * Supplies the error texts and the bit-level operations of BitString. Bit index 0 is the top bit
 * of the first octet throughout, matching the order in which the encoder writes. The accessors
 * check indices against bitCount alone, so code that fills the fields directly must keep bytes
 * long enough for it.
 */
#include "platform/uper/UperTypes.h"

namespace velmora::uper {

const char* uperErrorText(UperError error) {
    switch (error) {
        case UperError::none:
            return "no error";
        case UperError::valueOutOfRange:
            return "value outside its constraint";
        case UperError::sizeOutOfRange:
            return "size outside its constraint";
        case UperError::badCharacter:
            return "character outside the permitted alphabet";
        case UperError::truncated:
            return "input ends inside a field";
        case UperError::invalidEncoding:
            return "invalid encoding";
        case UperError::unsupported:
            return "unsupported encoding form";
    }
    // Reached only by a number cast to UperError that matches no enumerator.
    return "unknown error";
}

BitString BitString::fromBytes(std::vector<uint8_t> bytes, size_t bitCount) {
    BitString result;
    result.bytes = std::move(bytes);
    // Cuts surplus octets or appends zero ones, so that the size always fits bitCount.
    result.bytes.resize((bitCount + 7) / 8, 0);
    result.bitCount = bitCount;
    // Clears the unused low bits: for 12 bits the mask is 0xF0. Whole octets must skip this, as
    // the mask would be 0 and wipe the last one, and an empty vector has no back().
    if (bitCount % 8 != 0) {
        result.bytes.back() &= static_cast<uint8_t>(0xFF00u >> (bitCount % 8));
    }
    return result;
}

BitString BitString::fromValue(uint64_t value, size_t bitCount) {
    BitString result;
    result.bitCount = bitCount;
    result.bytes.assign((bitCount + 7) / 8, 0);
    // The value fills the last bits; wider strings start with zero bits.
    for (size_t i = 0; i < bitCount; ++i) {
        const size_t shift = bitCount - 1 - i;
        // Shifting by 64 or more is undefined, hence the test first. Value 5 in 4 bits gives 0101,
        // stored as 0x50.
        result.setBit(i, shift < 64 && ((value >> shift) & 1u) != 0);
    }
    return result;
}

bool BitString::bit(size_t index) const {
    if (index >= bitCount) {
        return false;
    }
    return (bytes[index / 8] & (0x80u >> (index % 8))) != 0;
}

void BitString::setBit(size_t index, bool value) {
    if (index >= bitCount) {
        return;
    }
    const auto mask = static_cast<uint8_t>(0x80u >> (index % 8));
    if (value) {
        bytes[index / 8] |= mask;
    } else {
        bytes[index / 8] &= static_cast<uint8_t>(~mask);
    }
}

uint64_t BitString::toValue() const {
    uint64_t value = 0;
    // Inverts fromValue() only up to 64 bits. fromValue(5, 72) yields 0 here, since the 5 lies in
    // the last octet.
    const size_t count = bitCount < 64 ? bitCount : 64;
    for (size_t i = 0; i < count; ++i) {
        value = (value << 1) | (bit(i) ? 1u : 0u);
    }
    return value;
}

bool BitString::operator==(const BitString& other) const {
    if (bitCount != other.bitCount) {
        return false;
    }
    // Compares bit by bit so that padding does not count: 0xF0 and 0xFF are equal as 4-bit
    // strings.
    for (size_t i = 0; i < bitCount; ++i) {
        if (bit(i) != other.bit(i)) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora::uper

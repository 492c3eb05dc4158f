/*
 * Packs values into octets, most significant bit first, with no alignment between fields.
 * Everything ends in writeBits(), which appends to the shared byte vector and does nothing once an
 * error is set. Higher forms build on lower ones: enumerations and choices on constrained numbers,
 * strings on length(), open types on octet strings. A failure leaves the bits already written in
 * place, so the result is usable only if ok() still holds at the end.
 */
#include "platform/uper/UperEncoder.h"

#include <algorithm>

namespace velmora::uper {

void UperEncoder::fail(UperError error) {
    // Keeps the first cause, since later failures are often consequences of it.
    if (error_ != UperError::none) {
        return;
    }
    error_ = error;
    failedElement_ = currentElement_;
}

// Takes the low count bits of value and ignores higher ones; count must not exceed 64, and 0
// writes nothing. Writing 5 in 3 bits to an empty encoder gives the octet 10100000.
void UperEncoder::writeBits(uint64_t value, unsigned count) {
    if (!ok()) {
        return;
    }
    for (unsigned i = count; i > 0; --i) {
        // An octet is added only when a bit needs it, so the vector holds bitCount_ / 8 octets
        // rounded up and unused bits stay zero.
        if (bitCount_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if ((value >> (i - 1)) & 1u) {
            bytes_.back() |= static_cast<uint8_t>(0x80u >> (bitCount_ % 8));
        }
        ++bitCount_;
    }
}

void UperEncoder::boolean(bool& value) {
    writeBits(value ? 1 : 0, 1);
}

void UperEncoder::constrainedWholeNumber(int64_t value, int64_t lowerBound, int64_t upperBound) {
    if (value < lowerBound || value > upperBound) {
        fail(UperError::valueOutOfRange);
        return;
    }
    // Subtracting as unsigned avoids signed overflow for bounds such as INT64_MIN and INT64_MAX.
    // For that full span range + 1 would wrap to 0, so 64 bits are chosen directly.
    const uint64_t range = static_cast<uint64_t>(upperBound) - static_cast<uint64_t>(lowerBound);
    writeBits(static_cast<uint64_t>(value) - static_cast<uint64_t>(lowerBound),
              range == UINT64_MAX ? 64 : bitsForCount(range + 1));
}

namespace {

// Octets of an unsigned value in as few octets as hold it (at least one).
unsigned unsignedOctets(uint64_t value) {
    unsigned octets = 1;
    // Testing octets first keeps the shift below 64. 255 needs one octet, 256 needs two.
    while (octets < 8 && (value >> (8 * octets)) != 0) {
        ++octets;
    }
    return octets;
}

// Octets of a two's-complement value in as few octets as hold it.
unsigned signedOctets(int64_t value) {
    unsigned octets = 1;
    // One octet holds -128..127, so 128 needs two to keep its sign bit clear. Stopping at 8 keeps
    // the shift for limit from reaching the sign bit.
    while (octets < 8) {
        const int64_t limit = int64_t{1} << (8 * octets - 1);
        if (value >= -limit && value < limit) {
            break;
        }
        ++octets;
    }
    return octets;
}

}  // namespace

// Writes an octet count and then the offset. 300 with lower bound 0 becomes the count 2 followed
// by 0x012C.
void UperEncoder::semiConstrainedWholeNumber(int64_t value, int64_t lowerBound) {
    if (value < lowerBound) {
        fail(UperError::valueOutOfRange);
        return;
    }
    const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(lowerBound);
    size_t octets = unsignedOctets(offset);
    length(octets, 0, kUnbounded);
    writeBits(offset, static_cast<unsigned>(octets * 8));
}

void UperEncoder::unconstrainedWholeNumber(int64_t value) {
    size_t octets = signedOctets(value);
    length(octets, 0, kUnbounded);
    // The low octets of the two's-complement form suffice, as signedOctets() made room for the
    // sign: -1 is the count 1 and then 0xFF.
    writeBits(static_cast<uint64_t>(value), static_cast<unsigned>(octets * 8));
}

// With 3 extensible root values, index 1 is written as 0 and then 01. Index 4 is addition 1,
// written as 1 and then 0000001.
void UperEncoder::enumeratedIndex(int64_t index, size_t rootCount, bool extensible) {
    if (index < 0) {
        fail(UperError::valueOutOfRange);
        return;
    }
    const auto position = static_cast<size_t>(index);
    if (position < rootCount) {
        if (extensible) {
            writeBits(0, 1);
        }
        constrainedWholeNumber(index, 0, static_cast<int64_t>(rootCount) - 1);
        return;
    }
    if (!extensible) {
        fail(UperError::valueOutOfRange);
        return;
    }
    writeBits(1, 1);
    size_t addition = position - rootCount;
    normallySmall(addition);
}

void UperEncoder::enumeratedMapped(int value, std::span<const int> rootValues,
                                   std::span<const int> extensionValues, bool extensible) {
    // Tested before the tables, so no listed value may reach kUnknownEnumeration. What remains
    // after subtracting the base is an index counted from the first root value, not from the first
    // addition.
    if (value >= kUnknownEnumeration) {
        enumeratedIndex(value - kUnknownEnumeration, rootValues.size(), extensible);
        return;
    }
    const auto root = std::find(rootValues.begin(), rootValues.end(), value);
    if (root != rootValues.end()) {
        enumeratedIndex(root - rootValues.begin(), rootValues.size(), extensible);
        return;
    }
    const auto addition = std::find(extensionValues.begin(), extensionValues.end(), value);
    if (!extensible || addition == extensionValues.end()) {
        fail(UperError::valueOutOfRange);
        return;
    }
    // Additions are numbered by their place in extensionValues, so reordering that list changes
    // the encoding.
    enumeratedIndex(static_cast<int64_t>(rootValues.size()) + (addition - extensionValues.begin()),
                    rootValues.size(), extensible);
}

void UperEncoder::length(size_t& count, size_t lowerBound, size_t upperBound) {
    if (count < lowerBound || count > upperBound) {
        fail(UperError::sizeOutOfRange);
        return;
    }
    // A bounded count is written as an offset, or not at all if the size is fixed. For 1..20, a
    // count of 5 becomes 4 in 5 bits.
    if (upperBound < 65536) {
        if (lowerBound != upperBound) {
            writeBits(count - lowerBound, bitsForCount(upperBound - lowerBound + 1));
        }
        return;
    }
    // Here the count itself is written, without subtracting lowerBound. The top bits tell the
    // forms apart: 100 is 0x64, 200 is 0x80C8.
    if (count < 128) {
        writeBits(count, 8);
    } else if (count < 16384) {
        writeBits(0x8000u | count, 16);
    } else {
        fail(UperError::unsupported);
    }
}

void UperEncoder::normallySmall(size_t& value) {
    // Seven bits cover the leading 0 flag and a six-bit value. 64 takes the long form: a 1, the
    // octet count 1, then 0x40.
    if (value < 64) {
        writeBits(value, 7);
        return;
    }
    writeBits(1, 1);
    semiConstrainedWholeNumber(static_cast<int64_t>(value), 0);
}

void UperEncoder::normallySmallLength(size_t& count) {
    if (count == 0) {
        fail(UperError::sizeOutOfRange);
        return;
    }
    // Stored less one, so six bits reach 64. The long form stores the count unchanged.
    if (count <= 64) {
        writeBits(count - 1, 7);
        return;
    }
    writeBits(1, 1);
    length(count, 0, kUnbounded);
}

void UperEncoder::bitString(BitString& value, size_t lowerBound, size_t upperBound) {
    // BitString::bit() checks only bitCount before indexing bytes, so a vector too short for its
    // count must be stopped here.
    if (value.bytes.size() * 8 < value.bitCount) {
        fail(UperError::invalidEncoding);
        return;
    }
    size_t count = value.bitCount;
    length(count, lowerBound, upperBound);
    for (size_t i = 0; i < count && ok(); ++i) {
        writeBits(value.bit(i) ? 1 : 0, 1);
    }
}

void UperEncoder::octetString(std::vector<uint8_t>& value, size_t lowerBound, size_t upperBound) {
    size_t count = value.size();
    length(count, lowerBound, upperBound);
    for (size_t i = 0; i < count && ok(); ++i) {
        writeBits(value[i], 8);
    }
}

void UperEncoder::characterString(std::string& value, size_t lowerBound, size_t upperBound,
                                  std::string_view sortedAlphabet, int firstCode, int lastCode) {
    size_t count = value.size();
    length(count, lowerBound, upperBound);
    const size_t alphabetSize = sortedAlphabet.empty()
                                    ? static_cast<size_t>(lastCode - firstCode + 1)
                                    : sortedAlphabet.size();
    const int largest =
        sortedAlphabet.empty() ? lastCode : static_cast<unsigned char>(sortedAlphabet.back());
    const unsigned bits = bitsForCount(alphabetSize);
    // Characters go out as their own codes if the largest fits the width, else as positions in the
    // alphabet. The full IA5 set needs 7 bits and ends at 127, so codes are used. Ten digits need
    // 4 bits but '9' is 57, so '7' is written as 0111.
    const bool byValue = static_cast<uint64_t>(largest) < (uint64_t{1} << bits);
    for (size_t i = 0; i < count && ok(); ++i) {
        const int code = static_cast<unsigned char>(value[i]);
        int64_t index = 0;
        if (sortedAlphabet.empty()) {
            if (code < firstCode || code > lastCode) {
                fail(UperError::badCharacter);
                return;
            }
            index = code - firstCode;
        } else {
            const size_t found = sortedAlphabet.find(value[i]);
            if (found == std::string_view::npos) {
                fail(UperError::badCharacter);
                return;
            }
            index = static_cast<int64_t>(found);
        }
        writeBits(static_cast<uint64_t>(byValue ? code : index), bits);
    }
}

void UperEncoder::ia5String(std::string& value, size_t lowerBound, size_t upperBound,
                            std::string_view sortedAlphabet) {
    characterString(value, lowerBound, upperBound, sortedAlphabet, 0, 127);
}

void UperEncoder::visibleString(std::string& value, size_t lowerBound, size_t upperBound,
                                std::string_view sortedAlphabet) {
    characterString(value, lowerBound, upperBound, sortedAlphabet, 32, 126);
}

void UperEncoder::choiceIndex(size_t& index, size_t rootCount) {
    // A single alternative takes no bits. An index at or past rootCount fails, as extension
    // alternatives are not handled here.
    if (rootCount > 0) {
        constrainedWholeNumber(static_cast<int64_t>(index), 0, static_cast<int64_t>(rootCount) - 1);
    }
}

void UperEncoder::openTypeBytes(std::vector<uint8_t>& encoding) {
    // An empty value still takes one octet, so that the open type is never empty.
    if (encoding.empty()) {
        encoding.push_back(0);
    }
    // The leading length lets a receiver step over contents it does not know.
    octetString(encoding, 0, kUnbounded);
}

}  // namespace velmora::uper

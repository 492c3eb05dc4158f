/*
 * Reads values in ASN.1 unaligned PER from a byte buffer, bit by bit and without padding between
 * fields. Everything goes through readBits, which moves one shared position; the number, length,
 * string and choice readers are layered on top of it. The first error sticks: from then on
 * readBits returns 0 without moving, so callers may finish a step and test ok() afterwards.
 * Elements must be read in the order they were encoded, since nothing in the data marks where one
 * starts.
 */
#include "platform/uper/UperDecoder.h"

#include <algorithm>

namespace velmora::uper {

void UperDecoder::fail(UperError error) {
    // Later errors are mostly consequences of the first, so only that one and the element it
    // happened in are kept.
    if (error_ != UperError::none) {
        return;
    }
    error_ = error;
    failedElement_ = currentElement_;
}

void UperDecoder::element(const char* name) {
    // Has to be called before the element's bits are read, or fail() would blame the one before
    // it.
    currentElement_ = name;
    if (observer_) {
        observer_(name);
    }
}

uint64_t UperDecoder::readBits(unsigned count) {
    if (!ok()) {
        return 0;
    }
    // Checked before anything is consumed, so a truncated read leaves the position where it was.
    if (count > remainingBits()) {
        fail(UperError::truncated);
        return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t octet = data_[positionBits_ / 8];
        // The most significant bit comes first: three bits from an octet 0xA0 give 1, 0, 1, which
        // is 5. The result has 64 bits, so count must not exceed 64.
        value = (value << 1) | ((octet >> (7 - positionBits_ % 8)) & 1u);
        ++positionBits_;
    }
    return value;
}

int64_t UperDecoder::constrainedWholeNumber(int64_t lowerBound, int64_t upperBound) {
    // Unsigned subtraction stays defined even when the bounds span the full 64-bit range; that
    // range gets its own case below because range + 1 would wrap to 0.
    const uint64_t range = static_cast<uint64_t>(upperBound) - static_cast<uint64_t>(lowerBound);
    const uint64_t offset = readBits(range == UINT64_MAX ? 64 : bitsForCount(range + 1));
    // The field can hold more than the range does: 0..4 takes 3 bits, so offsets 5 to 7 are
    // refused.
    if (offset > range) {
        fail(UperError::valueOutOfRange);
        return lowerBound;
    }
    return static_cast<int64_t>(static_cast<uint64_t>(lowerBound) + offset);
}

int64_t UperDecoder::semiConstrainedWholeNumber(int64_t lowerBound) {
    size_t octets = 0;
    length(octets, 0, kUnbounded);
    if (!ok()) {
        return lowerBound;
    }
    if (octets == 0 || octets > 8) {
        fail(octets == 0 ? UperError::invalidEncoding : UperError::valueOutOfRange);
        return lowerBound;
    }
    const uint64_t offset = readBits(static_cast<unsigned>(octets * 8));
    const uint64_t value = static_cast<uint64_t>(lowerBound) + offset;
    // Values beyond what a signed 64-bit number holds are outside every constraint we use.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(lowerBound);
    if (offset > limit) {
        fail(UperError::valueOutOfRange);
        return lowerBound;
    }
    return static_cast<int64_t>(value);
}

int64_t UperDecoder::unconstrainedWholeNumber() {
    size_t octets = 0;
    length(octets, 0, kUnbounded);
    if (!ok()) {
        return 0;
    }
    if (octets == 0 || octets > 8) {
        fail(octets == 0 ? UperError::invalidEncoding : UperError::valueOutOfRange);
        return 0;
    }
    const unsigned bits = static_cast<unsigned>(octets * 8);
    uint64_t raw = readBits(bits);
    // Extends the sign of a two's complement number: one octet 0xFE reads as 254, its top bit is
    // set, and filling the upper bits gives -2. Eight octets are already complete, and shifting by
    // 64 would be undefined.
    if (bits < 64 && (raw >> (bits - 1)) != 0) {
        raw |= ~uint64_t{0} << bits;
    }
    return static_cast<int64_t>(raw);
}

int64_t UperDecoder::enumeratedIndex(size_t rootCount, bool extensible) {
    if (extensible && readBits(1) != 0) {
        size_t addition = 0;
        normallySmall(addition);
        // No enumeration grows by that many additions; refusing keeps every
        // decoded index inside the range an enumeration value can hold.
        if (addition > kMaxEnumerationAdditions) {
            fail(UperError::valueOutOfRange);
            return 0;
        }
        // Additions are numbered on from the root, so with 4 root values addition 2 becomes index
        // 6.
        return static_cast<int64_t>(rootCount + addition);
    }
    return constrainedWholeNumber(0, static_cast<int64_t>(rootCount) - 1);
}

int UperDecoder::enumeratedMapped(std::span<const int> rootValues,
                                  std::span<const int> extensionValues, bool extensible) {
    const int64_t index = enumeratedIndex(rootValues.size(), extensible);
    if (!ok()) {
        return rootValues.empty() ? 0 : rootValues[0];
    }
    const auto position = static_cast<size_t>(index);
    if (position < rootValues.size()) {
        return rootValues[position];
    }
    const size_t addition = position - rootValues.size();
    if (addition < extensionValues.size()) {
        return extensionValues[addition];
    }
    // Keeps an unknown addition distinguishable instead of failing. With 3 root and 2 extension
    // values, index 4 gives extensionValues[1], while index 5 gives kUnknownEnumeration + 5.
    return kUnknownEnumeration + static_cast<int>(index);
}

void UperDecoder::length(size_t& count, size_t lowerBound, size_t upperBound) {
    // On an error count stays at the lower bound, so callers have to test ok() before they rely on
    // it.
    count = lowerBound;
    if (upperBound < 65536) {
        // A fixed size is not transmitted at all.
        if (lowerBound == upperBound) {
            return;
        }
        const uint64_t offset = readBits(bitsForCount(upperBound - lowerBound + 1));
        if (offset > upperBound - lowerBound) {
            fail(UperError::sizeOutOfRange);
            return;
        }
        count = lowerBound + static_cast<size_t>(offset);
        return;
    }
    size_t value = 0;
    // A leading 0 is followed by 7 bits, a leading 10 by 14 bits. The octets 0x81 0x2C therefore
    // give 300. The bounds play no part in this form and are checked afterwards.
    if (readBits(1) == 0) {
        value = static_cast<size_t>(readBits(7));
    } else if (readBits(1) == 0) {
        value = static_cast<size_t>(readBits(14));
    } else {
        // Fragmented lengths (16K items and more) never occur in the messages we carry.
        fail(UperError::unsupported);
        return;
    }
    if (!ok()) {
        return;
    }
    if (value < lowerBound || value > upperBound) {
        fail(UperError::sizeOutOfRange);
        return;
    }
    count = value;
}

void UperDecoder::normallySmall(size_t& value) {
    value = 0;
    // A leading 0 and 6 bits cover 0 to 63; larger values follow as a number with its own octet
    // count.
    if (readBits(1) == 0) {
        value = static_cast<size_t>(readBits(6));
        return;
    }
    const int64_t large = semiConstrainedWholeNumber(0);
    value = static_cast<size_t>(large);
}

void UperDecoder::normallySmallLength(size_t& count) {
    count = 1;
    if (readBits(1) == 0) {
        // The short form carries the length less one, as a length of 0 cannot occur: the bits 0
        // 000010 mean 3.
        count = static_cast<size_t>(readBits(6)) + 1;
        return;
    }
    length(count, 1, kUnbounded);
}

void UperDecoder::bitString(BitString& value, size_t lowerBound, size_t upperBound) {
    size_t count = 0;
    length(count, lowerBound, upperBound);
    // Tested before the buffer is sized, so a large count in a short input cannot cause a large
    // allocation. A failure here or in length() ends in the same reset below.
    if (count > remainingBits()) {
        fail(UperError::truncated);
    }
    if (!ok()) {
        value = BitString{};
        return;
    }
    value.bitCount = count;
    // Rounds up to whole octets: 12 bits need 2.
    value.bytes.assign((count + 7) / 8, 0);
    for (size_t i = 0; i < count; ++i) {
        value.setBit(i, readBits(1) != 0);
    }
}

void UperDecoder::octetString(std::vector<uint8_t>& value, size_t lowerBound, size_t upperBound) {
    size_t count = 0;
    length(count, lowerBound, upperBound);
    if (count > remainingBits() / 8) {
        fail(UperError::truncated);
    }
    if (!ok()) {
        value.clear();
        return;
    }
    value.resize(count);
    for (uint8_t& octet : value) {
        octet = static_cast<uint8_t>(readBits(8));
    }
}

void UperDecoder::characterString(std::string& value, size_t lowerBound, size_t upperBound,
                                  std::string_view sortedAlphabet, int firstCode, int lastCode) {
    value.clear();
    size_t count = 0;
    length(count, lowerBound, upperBound);
    const size_t alphabetSize = sortedAlphabet.empty()
                                    ? static_cast<size_t>(lastCode - firstCode + 1)
                                    : sortedAlphabet.size();
    const int largest =
        sortedAlphabet.empty() ? lastCode : static_cast<unsigned char>(sortedAlphabet.back());
    const unsigned bits = bitsForCount(alphabetSize);
    // PER sends the character code itself when the largest one fits the field, and otherwise the
    // position in the alphabet. The ten digits need 4 bits, but '9' is 57, so they go by position;
    // IA5 codes up to 127 fit their 7 bits and go as they are. Taking back() as the largest is why
    // the alphabet must be sorted.
    const bool byValue = static_cast<uint64_t>(largest) < (uint64_t{1} << bits);
    // An alphabet of one character takes 0 bits per character, which would otherwise divide by
    // zero.
    if (bits > 0 && count > remainingBits() / bits) {
        fail(UperError::truncated);
    }
    if (!ok()) {
        return;
    }
    value.reserve(count);
    for (size_t i = 0; i < count && ok(); ++i) {
        const auto raw = static_cast<int64_t>(readBits(bits));
        if (sortedAlphabet.empty()) {
            const int64_t code = byValue ? raw : raw + firstCode;
            // For a visible string 7 bits can also hold 0 to 31 and 127, which lie outside
            // 32..126. Characters decoded before the bad one remain in value.
            if (code < firstCode || code > lastCode) {
                fail(UperError::badCharacter);
                return;
            }
            value.push_back(static_cast<char>(code));
            continue;
        }
        if (byValue) {
            const char character = static_cast<char>(raw);
            // An alphabet may have gaps, so a code that fits the field need not belong to it.
            if (sortedAlphabet.find(character) == std::string_view::npos) {
                fail(UperError::badCharacter);
                return;
            }
            value.push_back(character);
            continue;
        }
        // Ten digits in 4 bits leave positions 10 to 15 unused.
        if (static_cast<size_t>(raw) >= sortedAlphabet.size()) {
            fail(UperError::badCharacter);
            return;
        }
        value.push_back(sortedAlphabet[static_cast<size_t>(raw)]);
    }
}

void UperDecoder::ia5String(std::string& value, size_t lowerBound, size_t upperBound,
                            std::string_view sortedAlphabet) {
    characterString(value, lowerBound, upperBound, sortedAlphabet, 0, 127);
}

void UperDecoder::visibleString(std::string& value, size_t lowerBound, size_t upperBound,
                                std::string_view sortedAlphabet) {
    characterString(value, lowerBound, upperBound, sortedAlphabet, 32, 126);
}

void UperDecoder::choiceIndex(size_t& index, size_t rootCount) {
    index = 0;
    // With no root alternatives the upper bound would be -1, which constrainedWholeNumber would
    // take for the full 64-bit range.
    if (rootCount > 0) {
        index = static_cast<size_t>(constrainedWholeNumber(0, static_cast<int64_t>(rootCount) - 1));
    }
}

void UperDecoder::openTypeBytes(std::vector<uint8_t>& encoding) {
    octetString(encoding, 0, kUnbounded);
    // An open type holds at least one octet, even when its value encodes to no bits; the encoding
    // side of ExtensionAdditions adds a zero octet for that case.
    if (ok() && encoding.empty()) {
        fail(UperError::invalidEncoding);
    }
}

}  // namespace velmora::uper

#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uper/UperTypes.h"

namespace velmora::uper {

// Writes the unaligned variant of PER. The member functions mirror those of
// UperDecoder one for one, so that a type's codec is written once as a template
// over the two. Values are taken by reference for that symmetry and never changed.
class UperEncoder {
  public:
    static constexpr bool kDecoding = false;

    bool ok() const { return error_ == UperError::none; }
    UperError error() const { return error_; }
    // The element being coded when the first failure happened (empty when unnamed).
    const std::string& failedElement() const { return failedElement_; }
    void fail(UperError error);

    size_t bitCount() const { return bitCount_; }
    // The encoding so far, the last octet padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Names the element that follows, for error reports.
    void element(const char* name) { currentElement_ = name; }

    void writeBits(uint64_t value, unsigned count);

    void boolean(bool& value);
    void null() {}

    template <std::integral T>
    void integer(T& value, int64_t lowerBound, int64_t upperBound) {
        constrainedWholeNumber(static_cast<int64_t>(value), lowerBound, upperBound);
    }
    template <std::integral T>
    void semiConstrained(T& value, int64_t lowerBound) {
        semiConstrainedWholeNumber(static_cast<int64_t>(value), lowerBound);
    }
    template <std::integral T>
    void unconstrained(T& value) {
        unconstrainedWholeNumber(static_cast<int64_t>(value));
    }

    // ENUMERATED whose values are their indices: root 0..rootCount-1, additions after.
    template <class E>
    void enumerated(E& value, size_t rootCount, bool extensible) {
        enumeratedIndex(static_cast<int64_t>(value), rootCount, extensible);
    }
    // ENUMERATED with explicit values; rootValues sorted ascending (their index order).
    template <class E>
    void enumerated(E& value, std::span<const int> rootValues, std::span<const int> extensionValues,
                    bool extensible) {
        enumeratedMapped(static_cast<int>(value), rootValues, extensionValues, extensible);
    }

    void length(size_t& count, size_t lowerBound, size_t upperBound);
    void normallySmall(size_t& value);
    void normallySmallLength(size_t& count);

    void bitString(BitString& value, size_t lowerBound, size_t upperBound);
    void octetString(std::vector<uint8_t>& value, size_t lowerBound, size_t upperBound);
    template <size_t N>
    void octetString(std::array<uint8_t, N>& value) {
        for (uint8_t octet : value) {
            writeBits(octet, 8);
        }
    }
    // Known-multiplier strings. sortedAlphabet lists the permitted characters in
    // ascending order; an empty one means the type's whole character set.
    void ia5String(std::string& value, size_t lowerBound, size_t upperBound,
                   std::string_view sortedAlphabet = {});
    void visibleString(std::string& value, size_t lowerBound, size_t upperBound,
                       std::string_view sortedAlphabet = {});
    void utcTime(std::string& value) { visibleString(value, 0, kUnbounded); }

    void extensionBit(bool& present) { writeBits(present ? 1 : 0, 1); }
    void presence(bool& present) { writeBits(present ? 1 : 0, 1); }
    template <class T>
    void optional(std::optional<T>& field) {
        writeBits(field.has_value() ? 1 : 0, 1);
    }
    void choiceIndex(size_t& index, size_t rootCount);

    // An open type holding what `code` encodes into a fresh encoder.
    template <class Fn>
    void openType(Fn&& code) {
        UperEncoder inner;
        code(inner);
        if (!inner.ok()) {
            error_ = inner.error_;
            failedElement_ = inner.failedElement_;
            return;
        }
        std::vector<uint8_t> encoding = inner.bytes_;
        openTypeBytes(encoding);
    }
    void openTypeBytes(std::vector<uint8_t>& encoding);

  private:
    void constrainedWholeNumber(int64_t value, int64_t lowerBound, int64_t upperBound);
    void semiConstrainedWholeNumber(int64_t value, int64_t lowerBound);
    void unconstrainedWholeNumber(int64_t value);
    void enumeratedIndex(int64_t index, size_t rootCount, bool extensible);
    void enumeratedMapped(int value, std::span<const int> rootValues,
                          std::span<const int> extensionValues, bool extensible);
    void characterString(std::string& value, size_t lowerBound, size_t upperBound,
                         std::string_view sortedAlphabet, int firstCode, int lastCode);

    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
    UperError error_ = UperError::none;
    const char* currentElement_ = "";
    std::string failedElement_;
};

}  // namespace velmora::uper

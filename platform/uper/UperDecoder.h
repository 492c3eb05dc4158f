/*
 * Turns a stream of bits into typed C++ values for codecs that are written once for both
 * directions. The public templates pass bounds to non-template workers and convert the plain
 * integer that comes back to the caller's type. All reads move one cursor, and fields carry no
 * tags, so calls must come in exactly the order and with the bounds used for encoding. Open types
 * are taken out as octets first and then decoded by a nested decoder, whose failure is copied back
 * to the outer one.
 */
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/uper/UperTypes.h"

namespace velmora::uper {

// Reads the unaligned variant of PER from a byte buffer it does not own. Every
// read checks the remaining bits first; after the first failure every read
// returns zero values and the failure stays.
class UperDecoder {
  public:
    // Lets a codec template shared with UperEncoder branch at compile time on the direction.
    static constexpr bool kDecoding = true;
    using ElementObserver = std::function<void(std::string_view)>;

    // Only the pointer is kept, so the buffer must outlive the decoder and stay unchanged.
    UperDecoder(const uint8_t* data, size_t size) : data_(data), sizeBits_(size * 8) {}
    explicit UperDecoder(std::span<const uint8_t> data) : UperDecoder(data.data(), data.size()) {}

    bool ok() const { return error_ == UperError::none; }
    UperError error() const { return error_; }
    const std::string& failedElement() const { return failedElement_; }
    void fail(UperError error);

    size_t bitPosition() const { return positionBits_; }
    // positionBits_ must never pass sizeBits_, or this unsigned subtraction wraps to a huge count
    // and length checks such as the one in octetString() pass.
    size_t remainingBits() const { return sizeBits_ - positionBits_; }

    // Told the name of every element the codec announces, also inside open types.
    void setElementObserver(ElementObserver observer) { observer_ = std::move(observer); }
    void element(const char* name);

    uint64_t readBits(unsigned count);

    void boolean(bool& value) { value = readBits(1) != 0; }
    void null() {}

    template <std::integral T>
    void integer(T& value, int64_t lowerBound, int64_t upperBound) {
        store(value, constrainedWholeNumber(lowerBound, upperBound));
    }
    template <std::integral T>
    void semiConstrained(T& value, int64_t lowerBound) {
        store(value, semiConstrainedWholeNumber(lowerBound));
    }
    template <std::integral T>
    void unconstrained(T& value) {
        store(value, unconstrainedWholeNumber());
    }

    template <class E>
    void enumerated(E& value, size_t rootCount, bool extensible) {
        value = static_cast<E>(enumeratedIndex(rootCount, extensible));
    }
    template <class E>
    void enumerated(E& value, std::span<const int> rootValues, std::span<const int> extensionValues,
                    bool extensible) {
        value = static_cast<E>(enumeratedMapped(rootValues, extensionValues, extensible));
    }

    void length(size_t& count, size_t lowerBound, size_t upperBound);
    void normallySmall(size_t& value);
    void normallySmallLength(size_t& count);

    void bitString(BitString& value, size_t lowerBound, size_t upperBound);
    void octetString(std::vector<uint8_t>& value, size_t lowerBound, size_t upperBound);
    template <size_t N>
    void octetString(std::array<uint8_t, N>& value) {
        // Checked for the whole array up front, so short input gives all zeros rather than a
        // partly filled array. With N = 4 and 20 bits left, nothing is consumed and all four
        // octets become 0.
        if (N * 8 > remainingBits()) {
            fail(UperError::truncated);
        }
        for (uint8_t& octet : value) {
            octet = static_cast<uint8_t>(readBits(8));
        }
    }
    void ia5String(std::string& value, size_t lowerBound, size_t upperBound,
                   std::string_view sortedAlphabet = {});
    void visibleString(std::string& value, size_t lowerBound, size_t upperBound,
                       std::string_view sortedAlphabet = {});
    void utcTime(std::string& value) { visibleString(value, 0, kUnbounded); }

    void extensionBit(bool& present) { present = readBits(1) != 0; }
    void presence(bool& present) { present = readBits(1) != 0; }
    template <class T>
    void optional(std::optional<T>& field) {
        // Consumes only the presence bit. A present field gets a default-constructed T, which the
        // codec must fill later, because the presence bits of a SEQUENCE come before its
        // components. After a failure the bit reads as 0 and the field is cleared.
        if (readBits(1) != 0) {
            field.emplace();
        } else {
            field.reset();
        }
    }
    void choiceIndex(size_t& index, size_t rootCount);

    // Decodes an open type's contents with `code` on a decoder limited to them.
    template <class Fn>
    void openType(Fn&& code) {
        // Owns the octets that inner points into, so code must not keep the inner decoder after it
        // returns.
        std::vector<uint8_t> encoding;
        openTypeBytes(encoding);
        if (!ok()) {
            return;
        }
        UperDecoder inner(encoding.data(), encoding.size());
        // This copies the std::function, so an observer that gathers names must capture its
        // storage by reference to see those from nested contents.
        inner.observer_ = observer_;
        code(inner);
        // Unread bits at the end are not an error here: contents are whole octets, so padding may
        // follow the last field.
        if (!inner.ok()) {
            error_ = inner.error_;
            failedElement_ = inner.failedElement_;
        }
    }
    void openTypeBytes(std::vector<uint8_t>& encoding);

  private:
    template <class T>
    void store(T& target, int64_t value) {
        // The workers deliver int64_t, which may not fit T even when the encoding is well formed.
        // For a uint8_t target, 300 fails and stores 0 instead of the truncated 44.
        if (!std::in_range<T>(value)) {
            fail(UperError::valueOutOfRange);
            value = 0;
        }
        target = static_cast<T>(value);
    }
    int64_t constrainedWholeNumber(int64_t lowerBound, int64_t upperBound);
    int64_t semiConstrainedWholeNumber(int64_t lowerBound);
    int64_t unconstrainedWholeNumber();
    int64_t enumeratedIndex(size_t rootCount, bool extensible);
    int enumeratedMapped(std::span<const int> rootValues, std::span<const int> extensionValues,
                         bool extensible);
    void characterString(std::string& value, size_t lowerBound, size_t upperBound,
                         std::string_view sortedAlphabet, int firstCode, int lastCode);

    const uint8_t* data_;
    size_t sizeBits_;
    size_t positionBits_ = 0;
    UperError error_ = UperError::none;
    // Borrowed pointer: the name must stay valid while it may still be reported, as a string
    // literal does.
    const char* currentElement_ = "";
    std::string failedElement_;
    ElementObserver observer_;
};

}  // namespace velmora::uper

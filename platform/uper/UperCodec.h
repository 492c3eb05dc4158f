#pragma once

// Structure helpers shared by every typed codec: lists, choices and the
// extension additions of sequences. Each works with UperEncoder and UperDecoder.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "platform/uper/UperDecoder.h"
#include "platform/uper/UperEncoder.h"
#include "platform/uper/UperTypes.h"

namespace velmora::uper {

// SEQUENCE (SIZE (lowerBound..upperBound)) OF: `code(io, element)` for each element.
// A decoded count is believed only as far as the input could hold that many
// elements of at least `minimumElementBits` each, so that a few bytes never
// make the decoder allocate a list of the type's maximum size.
template <class Io, class T, class Fn>
void sequenceOf(Io& io, std::vector<T>& list, size_t lowerBound, size_t upperBound, Fn&& code,
                size_t minimumElementBits = 1) {
    size_t count = list.size();
    io.length(count, lowerBound, upperBound);
    if (!io.ok()) {
        return;
    }
    if constexpr (Io::kDecoding) {
        if (minimumElementBits > 0 && count > io.remainingBits() / minimumElementBits) {
            io.fail(UperError::truncated);
            return;
        }
        list.assign(count, T{});
    }
    for (T& element : list) {
        code(io, element);
        if (!io.ok()) {
            return;
        }
    }
}

// CHOICE. `index` is the alternative: 0..rootCount-1 the root, then the known
// extension additions; index rootCount + knownAdditions stands for an unknown
// addition kept in `unknown`. `code(io)` codes the value of alternative `index`
// (inside an open type for additions).
template <class Io, class Fn>
void choice(Io& io, size_t& index, size_t rootCount, bool extensible, size_t knownAdditions,
            UnknownAlternative& unknown, Fn&& code) {
    const size_t unknownIndex = rootCount + knownAdditions;
    if constexpr (Io::kDecoding) {
        bool addition = false;
        if (extensible) {
            io.extensionBit(addition);
        }
        if (!addition) {
            io.choiceIndex(index, rootCount);
            if (io.ok()) {
                code(io);
            }
            return;
        }
        size_t number = 0;
        io.normallySmall(number);
        if (!io.ok()) {
            return;
        }
        if (number < knownAdditions) {
            index = rootCount + number;
            io.openType(code);
            return;
        }
        index = unknownIndex;
        unknown.index = rootCount + number;
        io.openTypeBytes(unknown.encoding);
    } else {
        if (index < rootCount) {
            if (extensible) {
                bool addition = false;
                io.extensionBit(addition);
            }
            io.choiceIndex(index, rootCount);
            code(io);
            return;
        }
        if (!extensible || index > unknownIndex ||
            (index == unknownIndex && unknown.index < unknownIndex)) {
            io.fail(UperError::valueOutOfRange);
            return;
        }
        bool addition = true;
        io.extensionBit(addition);
        if (index == unknownIndex) {
            size_t number = unknown.index - rootCount;
            io.normallySmall(number);
            io.openTypeBytes(unknown.encoding);
            return;
        }
        size_t number = index - rootCount;
        io.normallySmall(number);
        io.openType(code);
    }
}

// The extension additions of a SEQUENCE, after its root components, when its
// extension bit is set. Additions are declared in order with `addition`; the
// decoder skips the ones beyond those it knows.
template <class Io>
class ExtensionAdditions {
  public:
    ExtensionAdditions(Io& io, size_t knownCount) : io_(io), knownCount_(knownCount) {
        if constexpr (Io::kDecoding) {
            size_t count = 0;
            io_.normallySmallLength(count);
            if (count > io_.remainingBits()) {
                io_.fail(UperError::truncated);
            }
            if (!io_.ok()) {
                return;
            }
            present_.resize(count);
            for (size_t i = 0; i < count; ++i) {
                present_[i] = io_.readBits(1) != 0;
            }
        }
    }

    template <class T, class Fn>
    void addition(std::optional<T>& field, Fn&& code) {
        const size_t position = next_++;
        if constexpr (Io::kDecoding) {
            field.reset();
            if (!io_.ok() || position >= present_.size() || !present_[position]) {
                return;
            }
            field.emplace();
            io_.openType([&](auto& inner) { code(inner, *field); });
        } else {
            present_.push_back(field.has_value());
            encoded_.emplace_back();
            if (!field.has_value() || !io_.ok()) {
                return;
            }
            UperEncoder inner;
            code(inner, *field);
            if (!inner.ok()) {
                io_.fail(inner.error());
                return;
            }
            encoded_.back() = inner.bytes();
            if (encoded_.back().empty()) {
                encoded_.back().push_back(0);
            }
        }
    }

    void finish() {
        if constexpr (Io::kDecoding) {
            for (size_t i = knownCount_; i < present_.size() && io_.ok(); ++i) {
                if (present_[i]) {
                    std::vector<uint8_t> skipped;
                    io_.openTypeBytes(skipped);
                }
            }
        } else {
            if (!io_.ok()) {
                return;
            }
            size_t count = present_.size();
            io_.normallySmallLength(count);
            for (bool present : present_) {
                io_.writeBits(present ? 1 : 0, 1);
            }
            for (size_t i = 0; i < encoded_.size(); ++i) {
                if (present_[i]) {
                    io_.openTypeBytes(encoded_[i]);
                }
            }
        }
    }

  private:
    Io& io_;
    size_t knownCount_;
    size_t next_ = 0;
    std::vector<bool> present_;
    std::vector<std::vector<uint8_t>> encoded_;
};

// Whether any of the given optional extension additions is present: the
// extension bit an encoder writes.
template <class... T>
bool anyPresent(const std::optional<T>&... fields) {
    return (fields.has_value() || ...);
}

}  // namespace velmora::uper

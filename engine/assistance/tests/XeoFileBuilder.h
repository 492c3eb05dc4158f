/*
 * Builds orbit files in memory from the inside out. Bits packs fields into 32-bit words, the set
 * functions turn orbits or deltas into data sets, and OrbitBlock puts an epoch table before them.
 * Block then adds tag and length, and File puts the header with the digest in front of the joined
 * blocks. Since the digest covers the finished blocks, File has to come last.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "engine/frame/LxMd5.h"

// Writes long-term orbit files for the tests: bit streams, blocks and the
// header with the digest of everything after it.
namespace xeofile {

// Fills each 32-bit word from its top bit down; the constructor flag affects only the byte order
// on output. Putting 2 in 5 bits gives the word 0x10000000, which comes out as 00 00 00 10 with
// little-endian words and as 10 00 00 00 otherwise.
class Bits {
  public:
    explicit Bits(bool littleEndianWords) : little_(littleEndianWords) {}
    void Put(int64_t value, unsigned width) {
        // Takes the low width bits, highest first, so negative values go in as two's complement
        // and values too large for the field lose their upper bits.
        for (unsigned i = width; i-- > 0;) {
            PutBit(static_cast<uint32_t>((static_cast<uint64_t>(value) >> i) & 1u));
        }
    }
    void Align() {
        while (count_ % 32 != 0) {
            PutBit(0);
        }
    }
    std::vector<uint8_t> Bytes() {
        // Pads the stream itself, so anything put after this call starts on a new word.
        Align();
        std::vector<uint8_t> out;
        for (uint32_t w : words_) {
            for (int b = 0; b < 4; ++b) {
                const int shift = little_ ? 8 * b : 24 - 8 * b;
                out.push_back(static_cast<uint8_t>(w >> shift));
            }
        }
        return out;
    }

  private:
    void PutBit(uint32_t bit) {
        if (count_ % 32 == 0) {
            words_.push_back(0);
        }
        words_.back() |= bit << (31 - count_ % 32);
        ++count_;
    }
    bool little_;
    std::vector<uint32_t> words_;
    uint32_t count_ = 0;
};

// Lowest byte first: 0x00DECAFF is written as FF CA DE 00.
inline void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

inline void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
    out->insert(out->end(), more.begin(), more.end());
}

inline std::vector<uint8_t> Block(uint32_t tag, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> b;
    PutU32(&b, tag);
    // The length counts the content only, not the eight bytes of tag and length.
    PutU32(&b, static_cast<uint32_t>(content.size()));
    Append(&b, content);
    return b;
}

// Widths of the 36 orbit record fields.
constexpr unsigned kOrbitWidths[36] = {6,  1,  2, 2,  4,  6,  10, 1,  23, 24, 24, 16,
                                       8,  16, 8, 16, 22, 16, 16, 32, 16, 32, 16, 32,
                                       16, 1,  5, 16, 32, 16, 32, 16, 32, 24, 14, 10};

struct Orbit {
    int64_t fields[36] = {};
};

inline Orbit MakeOrbit(uint32_t slotIndex) {
    Orbit o;
    o.fields[0] = slotIndex;
    o.fields[4] = 1;         // URA index
    // In its 22-bit field this is stored as 4194304 - 12345 = 4181959.
    o.fields[16] = -12345;   // af0, signed
    o.fields[21] = 5000000;  // e
    o.fields[24] = 1000;     // toe
    o.fields[35] = 700;      // week
    return o;
}

// A complete data set of format 1.
inline std::vector<uint8_t> OrbitSet(const std::vector<Orbit>& orbits) {
    Bits bits(true);
    // The count is stored less one in 5 bits, so a set holds 1 to 32 orbits; an empty list would
    // be written as 32.
    bits.Put(static_cast<int64_t>(orbits.size()) - 1, 5);
    bits.Align();
    for (const Orbit& o : orbits) {
        for (int i = 0; i < 36; ++i) {
            bits.Put(o.fields[i], kOrbitWidths[i]);
        }
        // The 36 widths add up to 563 bits, so each record is padded to 576 bits, or 72 bytes, and
        // starts on a word boundary.
        bits.Align();
    }
    return bits.Bytes();
}

// The first data set of a format-2 block: its records without align, then,
// when given, the descriptors of the delta sets (present, additive, signed,
// width of each field).
struct Descriptor {
    int field;
    bool additive;
    bool isSigned;
    unsigned width;
};
inline std::vector<uint8_t> BaseSet(const std::vector<Orbit>& orbits,
                                    const std::vector<Descriptor>& descriptors) {
    Bits bits(true);
    bits.Put(static_cast<int64_t>(orbits.size()) - 1, 5);
    bits.Align();
    for (const Orbit& o : orbits) {
        for (int i = 0; i < 36; ++i) {
            bits.Put(o.fields[i], kOrbitWidths[i]);
        }
    }
    if (!descriptors.empty()) {
        bits.Align();
        for (int i = 0; i < 36; ++i) {
            const Descriptor* d = nullptr;
            for (const Descriptor& x : descriptors) {
                // If a field is described twice, the later descriptor wins.
                d = x.field == i ? &x : d;
            }
            bits.Put(d != nullptr ? 1 : 0, 1);
            bits.Put(d != nullptr && d->additive ? 1 : 0, 1);
            bits.Put(d != nullptr && d->isSigned ? 1 : 0, 1);
            // Width less one fits 1 to 32 into 5 bits, so a width of 8 is written as 7. With the
            // three flags a field takes 8 bits, and absent fields still take theirs.
            bits.Put(d != nullptr ? d->width - 1 : 0, 5);
        }
    }
    return bits.Bytes();
}

// A delta set: for each record the values of the described fields in order.
inline std::vector<uint8_t> DeltaSet(const std::vector<std::vector<int64_t>>& records,
                                     const std::vector<Descriptor>& descriptors) {
    Bits bits(true);
    bits.Put(static_cast<int64_t>(records.size()) - 1, 5);
    bits.Align();
    for (const auto& values : records) {
        // Values follow the order of the descriptor list, while BaseSet writes descriptors by
        // rising field number. Listing them in rising order keeps the two in step, and each record
        // needs a value for each descriptor.
        for (size_t i = 0; i < descriptors.size(); ++i) {
            bits.Put(values[i], descriptors[i].width);
        }
    }
    return bits.Bytes();
}

// An orbit block with one data set per epoch.
inline std::vector<uint8_t> OrbitBlock(const std::vector<uint32_t>& epochs,
                                       const std::vector<std::vector<uint8_t>>& sets,
                                       uint32_t format = 1) {
    std::vector<uint8_t> c;
    PutU32(&c, format);
    PutU32(&c, 0);
    PutU32(&c, 0);
    PutU32(&c, static_cast<uint32_t>(epochs.size()));
    // Offsets count from the start of the content and point at a set's length word. With two
    // epochs the first is 16 + 2 * 8 = 32; if that set has 76 bytes, the second is 32 + 4 + 76 =
    // 112. Pass one set per epoch, as sets is indexed by epoch.
    uint32_t offset = 16 + 8 * static_cast<uint32_t>(epochs.size());
    for (size_t i = 0; i < epochs.size(); ++i) {
        PutU32(&c, epochs[i]);
        PutU32(&c, offset);
        offset += 4 + static_cast<uint32_t>(sets[i].size());
    }
    for (const auto& s : sets) {
        PutU32(&c, static_cast<uint32_t>(s.size()));
        Append(&c, s);
    }
    return c;
}

inline std::vector<uint8_t> ResetCommand(uint32_t timeS, uint32_t resetMask, uint32_t request) {
    // Big-endian words here, unlike the orbit sets.
    Bits bits(false);
    bits.Put(timeS, 32);
    bits.Put(resetMask, 32);
    bits.Put(request, 32);
    return bits.Bytes();
}

inline std::vector<uint8_t> U32Content(uint32_t v) {
    std::vector<uint8_t> c;
    PutU32(&c, v);
    return c;
}

// The header (magic, reserved, version 1, digest) before the blocks.
inline std::vector<uint8_t> File(const std::vector<uint8_t>& blocks, bool goodDigest = true) {
    LxMd5Context md5 = {};
    lxutl_Md5Init(&md5);
    lxutl_Md5Update(&md5, blocks.data(), static_cast<uint32_t>(blocks.size()));
    lxutl_Md5Final(&md5);
    std::vector<uint8_t> f;
    PutU32(&f, 0x00DECAFF);
    PutU32(&f, 0);
    PutU32(&f, 1);
    for (uint8_t b : md5.digest) {
        // XOR with a nonzero constant changes each digest byte, so the bad digest can't match by
        // chance while the blocks stay intact.
        f.push_back(goodDigest ? b : static_cast<uint8_t>(b ^ 0x5A));
    }
    Append(&f, blocks);
    return f;
}

}  // namespace xeofile

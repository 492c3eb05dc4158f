/*
 * Implements the field forms that need more than one primitive: narrowed enumerations, counts,
 * byte blocks, sets and length-prefixed bytes. Where a count or length must be known before going
 * on, mode_ is switched to kRead for that one field and then restored. Sets and length-prefixed
 * bytes consume all that was recorded, even on a mismatch, so that the next field starts in the
 * right place.
 */
#include "engine/replay/LxDebugCodec.h"

void LxDebugCodec::E8(uint32_t& v) {
    // The narrow copy selects the one-byte F. A value of 0x123 is written as 0x23, and check mode
    // compares just the low byte.
    uint8_t low = static_cast<uint8_t>(v);
    F(low);
    if (mode_ == kRead) {
        v = low;
    }
}

void LxDebugCodec::E16(uint32_t& v) {
    uint16_t low = static_cast<uint16_t>(v);
    F(low);
    if (mode_ == kRead) {
        v = low;
    }
}

void LxDebugCodec::Count(uint32_t n) {
    uint32_t count = n;
    if (mode_ == kWrite) {
        F(count);
        return;
    }
    // In check mode F would report a difference itself; reading the count instead leaves one
    // comparison for both modes. After a mismatch the caller still walks its own n elements.
    const Mode mode = mode_;
    mode_ = kRead;
    F(count);
    mode_ = mode;
    if (count != n) {
        ReportFault(0, kModuleCodec, kLineU32);
    }
}

void LxDebugCodec::Block(uint8_t* bytes, uint32_t n) {
    Count(n);
    if (mode_ == kWrite) {
        WriteBytes(bytes, n);
        return;
    }
    if (mode_ == kRead) {
        ReadBytes(bytes, n);
        return;
    }
    // Compared in pieces, one fault per differing piece.
    uint8_t piece[256];
    // 600 bytes are compared as 256, 256 and 88, so such a block can raise up to three faults.
    for (uint32_t done = 0; done < n;) {
        const uint32_t take = n - done < sizeof(piece) ? n - done : sizeof(piece);
        ReadBytes(piece, take);
        if (std::memcmp(piece, bytes + done, take) != 0) {
            ReportFault(0, kModuleCodec, kLineBytesDiffer);
        }
        done += take;
    }
}

void LxDebugCodec::Set(LxSet& set) {
    uint8_t words = set.WordCount();
    const Mode mode = mode_;
    if (mode_ != kWrite) {
        mode_ = kRead;
    }
    F(words);
    mode_ = mode;
    if (mode_ != kWrite && words != set.WordCount()) {
        ReportFault(0, kModuleCodec, kLineSetSize);
    }
    // Runs over the recorded number of words. Words past the live set's size are not stored, and
    // check mode compares them with 0; if fewer were recorded, the remaining live words stay as
    // they are.
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t word = i < set.WordCount() ? set.GetWord(i) : 0;
        F(word);
        if (mode_ == kRead && i < set.WordCount()) {
            set.SetWord(i, word);
        }
    }
}

void LxDebugCodec::Bytes32(uint8_t* bytes, uint32_t* length, uint32_t capacity, int lineTooLong) {
    if (mode_ == kWrite) {
        uint32_t n = *length;
        F(n);
        WriteBytes(bytes, n);
        return;
    }
    const Mode mode = mode_;
    mode_ = kRead;
    uint32_t n = 0;
    F(n);
    mode_ = mode;
    uint32_t keep = n;
    if (n > capacity) {
        ReportFault(0, kModuleCodec, lineTooLong);
        keep = capacity;
    }
    if (mode == kRead) {
        ReadBytes(bytes, keep);
        *length = keep;
    } else {
        uint8_t piece[256];
        // A length mismatch sets differ at once, which also keeps memcmp away from live bytes
        // beyond *length. Reading goes on to use up the recorded bytes.
        bool differ = keep != *length;
        for (uint32_t done = 0; done < keep;) {
            const uint32_t take = keep - done < sizeof(piece) ? keep - done : sizeof(piece);
            ReadBytes(piece, take);
            if (!differ && std::memcmp(piece, bytes + done, take) != 0) {
                differ = true;
            }
            done += take;
        }
        if (differ) {
            ReportFault(0, kModuleCodec, kLineBytesDiffer);
        }
    }
    // With capacity 16 and 20 recorded bytes, keep is 16 and the last 4 are skipped here.
    if (n > keep) {
        SkipBytes(n - keep);
    }
}

void LxDebugCodec::Bytes16(uint8_t* bytes, int16_t* length, uint32_t capacity, int lineTooLong) {
    if (mode_ == kWrite) {
        // A negative length is written as 0 and also counts as 0 when read or compared.
        int16_t n = *length < 0 ? 0 : *length;
        F(n);
        WriteBytes(bytes, static_cast<uint32_t>(n));
        return;
    }
    const Mode mode = mode_;
    mode_ = kRead;
    int16_t n = 0;
    F(n);
    mode_ = mode;
    uint32_t total = n < 0 ? 0u : static_cast<uint32_t>(n);
    uint32_t live = *length < 0 ? 0u : static_cast<uint32_t>(*length);
    uint32_t converted = live;
    // The shared u32 form does the bounding and the comparison.
    uint32_t keep = total;
    if (total > capacity) {
        ReportFault(0, kModuleCodec, lineTooLong);
        keep = capacity;
    }
    if (mode == kRead) {
        ReadBytes(bytes, keep);
        *length = static_cast<int16_t>(keep);
    } else {
        uint8_t piece[256];
        bool differ = keep != converted;
        for (uint32_t done = 0; done < keep;) {
            const uint32_t take = keep - done < sizeof(piece) ? keep - done : sizeof(piece);
            ReadBytes(piece, take);
            if (!differ && std::memcmp(piece, bytes + done, take) != 0) {
                differ = true;
            }
            done += take;
        }
        if (differ) {
            ReportFault(0, kModuleCodec, kLineBytesDiffer);
        }
    }
    if (total > keep) {
        SkipBytes(total - keep);
    }
}

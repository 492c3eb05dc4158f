/*
 * Turns record bytes into base-85 text and back. One object serves one direction at a time, since
 * group_, count_ and crc_ are shared by both. Encoding gathers four bytes and writes five digits;
 * decoding gathers five digits and passes the bytes to the caller through a small ring. After an
 * error or the closing brace, Feed ignores everything until Reset.
 */
#include "engine/replay/LxDebugArmour.h"

#include <array>

namespace {

// 0xE9 with its bits in reverse order, because the register shifts right.
constexpr uint8_t kReflectedPoly = 0x97;
constexpr uint32_t kMissingDigit = 85;
constexpr uint32_t kRing = 8;

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1u) != 0 ? (r >> 1) ^ kReflectedPoly : r >> 1;
        }
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();

}  // namespace

uint8_t LxDebugArmour::CrcUpdate(uint8_t crc, uint8_t byte) {
    return kTable[crc ^ byte];
}

int LxDebugArmour::DigitValue(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= '!' && u <= '?') {
        return u - '!';
    }
    if (u == '|') {
        return 31;
    }
    if (u >= 'A' && u <= 'u') {
        return u - 'A' + 32;
    }
    return -1;
}

char LxDebugArmour::DigitChar(uint32_t value) {
    return value == 31 ? '|' : static_cast<char>('!' + value);
}

bool LxDebugArmour::IsSpace(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

void LxDebugArmour::Reset() {
    *this = LxDebugArmour();
}

// ---- encoding

void LxDebugArmour::Open(Sink& sink) {
    Reset();
    brace_ = 1;
    sink.PutChar('{');
}

void LxDebugArmour::Put(const uint8_t* bytes, uint32_t count, Sink& sink) {
    for (uint32_t i = 0; i < count; ++i) {
        crc_ = CrcUpdate(crc_, bytes[i]);
        group_[count_++] = bytes[i];
        if (count_ == 4) {
            EmitGroup(sink);
        }
    }
}

void LxDebugArmour::Close(Sink& sink) {
    // With the complement as last byte, crc ^ byte is 0xFF whatever the record held, so the
    // register ends at kTable[0xFF], which is 0x7D.
    group_[count_++] = static_cast<uint8_t>(~crc_);
    if (count_ == 4) {
        EmitGroup(sink);
    }
    if (count_ > 0) {
        EmitGroup(sink);
    }
    sink.PutChar('}');
    brace_ = 2;
    status_ |= kStatusComplete;
}

void LxDebugArmour::EmitGroup(Sink& sink) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        value = (value << 8) | (i < count_ ? group_[i] : 0u);
    }
    // Only a full group may shrink to 'z', which the decoder reads as exactly four bytes; a short
    // group of zeros keeps its count_ + 1 digits.
    if (count_ == 4 && value == 0) {
        sink.PutChar('z');
    } else {
        char digits[5];
        for (int i = 4; i >= 0; --i) {
            digits[i] = DigitChar(value % 85);
            value /= 85;
        }
        for (uint32_t i = 0; i <= count_; ++i) {
            sink.PutChar(digits[i]);
        }
    }
    count_ = 0;
}

// ---- decoding

void LxDebugArmour::Feed(char c) {
    if (status_ != 0 || IsSpace(c)) {
        return;
    }
    if (brace_ == 0) {
        if (c == '{') {
            brace_ = 1;
        } else {
            status_ = kStatusError;
        }
        return;
    }
    if (brace_ != 1) {
        status_ = kStatusError;
        return;
    }
    const int digit = DigitValue(c);
    if (digit >= 0) {
        group_[count_++] = static_cast<uint8_t>(digit);
        if (count_ == 5) {
            ConvertGroup();
        }
        return;
    }
    if (c == 'z' && count_ == 0) {
        for (int i = 0; i < 4; ++i) {
            Push(0);
        }
        return;
    }
    // n bytes take n + 1 digits, so a single leftover digit cannot stand for a byte and falls
    // through to the error.
    if (c == '}' && count_ != 1) {
        if (count_ > 0) {
            ConvertGroup();
        }
        if (status_ != 0) {
            return;
        }
        brace_ = 2;
        // The held-back byte is the check byte; it is never delivered.
        if (ringWrite_ == ringRead_ || crc_ != kCheckResidue) {
            status_ = kStatusError;
            return;
        }
        --ringWrite_;
        status_ = kStatusComplete;
        return;
    }
    status_ = kStatusError;
}

void LxDebugArmour::ConvertGroup() {
    const uint32_t digits = count_;
    uint64_t value = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        // The encoder drops the low digits of a short group, which lowers the value; padding with
        // 85 makes up for more than was lost without disturbing the kept bytes. The byte 0x01 is
        // sent as digits 0 and 27, which pad to 17202810, and shifting right by 24 gives 1 again.
        value = value * 85 + (i < digits ? group_[i] : kMissingDigit);
    }
    count_ = 0;
    // Five digits reach 85^5 - 1 = 4437053124, which is beyond 32 bits.
    if (value > 0xFFFFFFFFull) {
        status_ = kStatusError;
        return;
    }
    for (uint32_t i = 0; i + 1 < digits; ++i) {
        Push(static_cast<uint8_t>(value >> (24 - 8 * i)));
    }
}

void LxDebugArmour::Push(uint8_t byte) {
    crc_ = CrcUpdate(crc_, byte);
    // The caller has to drain the ring between calls to Feed: one held-back byte and the four of a
    // new group fit in the eight places.
    ring_[ringWrite_ % kRing] = byte;
    ++ringWrite_;
}

bool LxDebugArmour::HasByte() const {
    const uint32_t held = ringWrite_ - ringRead_;
    return brace_ == 2 ? held > 0 : held > 1;
}

uint8_t LxDebugArmour::Take() {
    return ring_[ringRead_++ % kRing];
}

/*
 * Decodes the 32-bit words of one chip packet into flags, scaled numbers, vectors and times. Set
 * or FromSlog binds the object to a payload that it neither copies nor frees, so the buffer must
 * outlive its use. Simple fields go through GetWord and GetBits, which return 0 for a missing word
 * and count the short read in a counter shared by all packets. Decoders that walk many words check
 * the word count themselves and then index the payload directly. ToSlog and FromSlog store and
 * restore a packet, and must agree on the field order.
 */
#include "engine/chip/asic/LxMeRspPacket.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {
constexpr const char* kModule = "lxme_rsppacket";
constexpr uint8_t kZoneErrors = 11;

// A packet shorter than its code promises comes from the chip, not from the
// engine: the missing words read as 0, the packet is counted and the engine
// goes on.
uint32_t g_shortReads = 0;
}

void LxMeRspPacket::NoteShortRead(uint16_t word) const {
    ++g_shortReads;
    if (LxUtils::IsLogEnabled(kZoneErrors)) {
        LxUtils::Log(LxUtils::Instance(), kZoneErrors,
                     "RspPacket %04lx: word %u read of %u\n", static_cast<unsigned long>(code_),
                     static_cast<unsigned>(word), static_cast<unsigned>(wordCount_));
    }
}

uint32_t LxMeRspPacket::ShortReads() {
    return g_shortReads;
}

// Drops n words from the front, so later word indexes count from the new start. The first and last
// ids stay as they were set.
void LxMeRspPacket::Advance(uint16_t n) {
    if (n > wordCount_) {
        lxme_Assert(kModule, __LINE__);
        n = wordCount_;
    }
    wordCount_ = static_cast<uint16_t>(wordCount_ - n);
    if (payload_ != nullptr) {
        payload_ += n;
    }
}

// The mask applies after the shift: shift 24 and mask 0x7F on 0x85000000 give 0x85 and then 5.
uint32_t LxMeRspPacket::GetBits(uint16_t word, uint32_t shift, uint32_t mask) const {
    if (payload_ == nullptr) {
        lxme_Assert(kModule, 71);
        return 0;
    }
    if (word >= wordCount_) {
        NoteShortRead(word);
        return 0;
    }
    // Shifting a 32-bit value by 32 or more is undefined in C++.
    if (shift >= 32) {
        return 0;
    }
    return (payload_[word] >> shift) & mask;
}

uint32_t LxMeRspPacket::GetWord(uint16_t i) const {
    if (payload_ == nullptr) {
        lxme_Assert(kModule, 78);
        return 0;
    }
    if (i >= wordCount_) {
        NoteShortRead(i);
        return 0;
    }
    return payload_[i];
}

void LxMeRspPacket::Set(uint32_t code, uint16_t wordCount, uint8_t channel,
                        const uint32_t* payload) {
    code_ = code;
    wordCount_ = wordCount;
    payload_ = payload;
    channel_ = channel;
    firstId_ = static_cast<uint8_t>(code & 0xFF);
    // The low byte of the code is the id of word 0 and later words follow in order: first id 0x10
    // with 4 words ends at 0x13. The sum is cut to 8 bits.
    lastId_ = static_cast<uint8_t>((code & 0xFF) - 1 + wordCount);
}

// Small floating format: the upper 11 of 16 bits are placed at the top of a 32-bit word, then
// shifted right by the low 5 bits. 0x8010 becomes 0x80000000 >> 16 = 32768.
uint32_t LxMeRspPacket::DecodeFloat16(uint32_t v) {
    return ((v & 0xFFE0u) << 16) >> (v & 31u);
}

// Bit 11 is the sign, bits 8 to 10 the exponent, bits 0 to 7 the mantissa. 0x980 has exponent 1
// and mantissa 128: (0.5 + 0.25) / 2, negated to -0.375. Exponent 7 drops the fixed 0.5, so that
// values down to zero can be expressed.
float LxMeRspPacket::DecodeScale12(uint32_t v) {
    uint32_t m = v & 0xFF;
    uint32_t e = (v >> 8) & 7;
    float value = e == 7 ? static_cast<float>(m) / 256.0f / 128.0f
                         : (0.5f + static_cast<float>(m) / 512.0f) / static_cast<float>(1u << e);
    return (v & 0x800u) != 0 ? -value : value;
}

int LxMeRspPacket::ToSlog(LxSlogSink* destination, uint32_t version) const {
    if (payload_ == nullptr) {
        lxme_Assert(kModule, 1898);
        return 0;
    }
    // Version 0 asks for the current version, as LogToSlog does.
    if (version == 0) {
        version = kSlogVersion;
    }
    if (version != kSlogVersion) {
        lxme_Assert(kModule, 1903);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kSlogType, version);
    // Only the low 16 bits of the code are stored, so FromSlog cannot restore the upper ones.
    entry.PutU16(static_cast<uint16_t>(code_));
    entry.PutU16(wordCount_);
    entry.PutU8(firstId_);
    entry.PutU8(lastId_);
    entry.PutU8(channel_);
    for (uint16_t i = 0; i < wordCount_; ++i) {
        entry.PutU32(payload_[i]);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxMeRspPacket::FromSlog(SysLogEntry& entry, uint32_t* payloadBuffer, uint16_t capacityWords) {
    if (entry.GetType() != kSlogType || entry.GetVersion() != kSlogVersion) {
        return 0;
    }
    if (payloadBuffer == nullptr) {
        lxme_Assert(kModule, 1951);
        return 0;
    }
    if (entry.GetLength() < 8) {
        return 0;
    }
    const uint8_t* p = entry.Payload();
    // The count is read ahead, low byte first, before any member changes, so a refused record
    // leaves the packet as it was. It sits behind one lead byte and the two code bytes.
    auto words = static_cast<uint16_t>(p[3] | (p[4] << 8));
    // The length must match exactly: 8 fixed bytes plus 4 per word, so 3 words need 20 bytes. This
    // keeps the loop below inside both the record and the buffer.
    if (words > capacityWords || entry.GetLength() != 8u + 4u * words) {
        return 0;
    }
    code_ = entry.GetU16();
    wordCount_ = entry.GetU16();
    firstId_ = entry.GetU8();
    lastId_ = entry.GetU8();
    channel_ = entry.GetU8();
    for (uint16_t i = 0; i < wordCount_; ++i) {
        payloadBuffer[i] = entry.GetU32();
    }
    // The packet now refers to the caller's buffer, which has to stay alive as long as the packet
    // is read.
    payload_ = payloadBuffer;
    entry.CheckFullyRead(1964);
    return 1;
}

// Copies at most 20 energies and finds the largest, keeping the first on a tie. The record is
// cleared first, so a missing payload leaves zeros.
void LxMeRspPacket::GetBitEdgeEnergies(LxMeBitEdgeRecord& record) const {
    record = {};
    uint32_t n =
        wordCount_ < LxMeBitEdgeRecord::kMaxEnergies ? wordCount_ : LxMeBitEdgeRecord::kMaxEnergies;
    if (payload_ == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    record.count = n;
    for (uint32_t i = 0; i < n; ++i) {
        record.energies[i] = payload_[i];
        if (payload_[i] > record.peak) {
            record.peak = payload_[i];
            record.peakIndex = i;
        }
    }
    if (n == 0) {
        return;
    }
    // The bins are treated as a ring, and the peak is compared with the bin half a turn away: with
    // n = 20 and the peak at 15, that is (15 + 10) % 20 = 5. A zero there gives a ratio of 0
    // instead of a division by zero.
    uint32_t opposite = record.energies[(record.peakIndex + n / 2) % n];
    record.ratio = opposite == 0 ? 0.0 : static_cast<double>(record.peak) / opposite;
}

void LxMeRspPacket::GetBitHistPeak(LxMeBitHistPeak& out, uint32_t svId) const {
    out = {};
    // Ids 52 to 65 use a histogram of 10 bins, the others one of 20.
    uint32_t n = (svId >= 52 && svId <= 65) ? 10 : 20;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto count = static_cast<uint16_t>(GetWord(static_cast<uint16_t>(i)));
        sum = static_cast<uint16_t>(sum + count);
        if (count > out.count) {
            out.count = count;
            out.index = i;
        }
    }
    // True when all counts fell into one bin, and also for an all-zero histogram.
    out.sumEqualsPeak = sum == out.count;
}

uint32_t LxMeRspPacket::GetFloat16Pairs(uint32_t* out, uint32_t capacity) const {
    if (!Has(0)) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    uint32_t n = 0;
    for (uint16_t i = 0; i < wordCount_ && n < capacity; ++i) {
        out[n++] = DecodeFloat16(payload_[i] & 0xFFFF);
        // The upper half of the last word is left out, so 3 words yield 5 values.
        if (i + 1 < wordCount_ && n < capacity) {
            out[n++] = DecodeFloat16(payload_[i] >> 16);
        }
    }
    return n;
}

void LxMeRspPacket::GetM3SnrRecord(LxMeM3SnrRecord& record, const LxMeAsicCfg& cfg) const {
    record = {};
    record.flag = static_cast<uint8_t>(GetBits(3, 8, 1));
    // Both magnitudes share this exponent, so their ratio does not depend on it.
    int e = static_cast<int>(GetBits(3, 0, 7));
    // The chip word is outside input: a large word times the scale must not
    // overflow, so the product saturates at the field's range.
    int64_t value0 = static_cast<int64_t>(static_cast<int32_t>(GetWord(0))) * cfg.m_lIDP;
    value0 = std::clamp<int64_t>(value0, INT32_MIN, INT32_MAX);
    record.value0 = static_cast<int32_t>(value0);
    record.a = std::ldexp(static_cast<float>(GetWord(1)), e);
    record.b = std::ldexp(static_cast<float>(GetWord(2)), e);
    // Without b above a the ratio stays 0, which avoids a zero or negative divisor. With a = 30
    // and b = 40 it is 30 / 10 = 3; large results stop at 255.
    if (record.b > record.a) {
        float ratio = record.a / (record.b - record.a);
        record.ratio = ratio > 255.0f ? 255.0f : ratio;
    }
}

// Bit 18 of word 1 tells whether the byte is present. A result of 0 can mean an absent byte or a
// real zero.
uint32_t LxMeRspPacket::GetTrigEpochByte() const {
    return GetBits(1, 18, 1) != 0 ? GetBits(3, 24, 0xFF) : 0;
}

// Word 2 counts sixteenths of a second and the byte adds 1/4096 s steps: 160 and 128 give 41088 /
// 4096 = 10.03125. The product is formed as a double because 32 bits could overflow.
double LxMeRspPacket::GetHbSecondTime() const {
    return (static_cast<double>(GetWord(2)) * 256.0 + GetBits(4, 16, 0xFF)) / 4096.0;
}

int LxMeRspPacket::GetHbWord5(uint32_t* out, bool asked, bool secondOption) const {
    // The second option needs a seventh word although word 5 is the one returned. On failure the
    // output is left untouched.
    if (!asked || wordCount_ < (secondOption ? 7 : 6) || payload_ == nullptr) {
        return 0;
    }
    *out = payload_[5];
    return 1;
}

// Takes eight nibbles from word 3 and four from word 4, lowest first; the upper half of word 4
// holds fields that other getters read. The extended form adds six more, from word 6 if alternate
// is set and from word 5 otherwise, so the caller needs room for 18 bytes.
uint32_t LxMeRspPacket::GetHbNibbles(uint8_t* out, bool alternate, bool extended) const {
    uint32_t n = 0;
    for (uint16_t word = 3; word <= 4; ++word) {
        for (uint32_t k = 0; k < 8 && n < 12; ++k) {
            out[n++] = static_cast<uint8_t>(GetBits(word, 4 * k, 0xF));
        }
    }
    if (extended) {
        auto word = static_cast<uint16_t>(alternate ? 6 : 5);
        for (uint32_t k = 0; k < 6; ++k) {
            out[n++] = static_cast<uint8_t>(GetBits(word, 4 * k, 0xF));
        }
    }
    return n;
}

uint32_t LxMeRspPacket::GetMaxTap12() const {
    if (payload_ == nullptr || wordCount_ < 6) {
        return 0;
    }
    uint32_t best = 0;
    // The taps start at word 5, two 12-bit values per word at bits 0 and 16.
    for (uint16_t i = 5; i < wordCount_; ++i) {
        uint32_t lo = payload_[i] & 0xFFF;
        uint32_t hi = (payload_[i] >> 16) & 0xFFF;
        best = lo > best ? lo : best;
        best = hi > best ? hi : best;
    }
    return best;
}

int32_t LxMeRspPacket::GetTopHssFreq(const LxMeAsicCfg& cfg) const {
    // The cast to 16 bits restores the sign before scaling: 0xFFFE becomes -2. GetTopFreqA and
    // GetTopFreqB do the same with the halves of word 5.
    return static_cast<int16_t>(GetBits(2, 0, 0xFFFF)) * cfg.m_lIDP;
}

int32_t LxMeRspPacket::GetTopFreqA(const LxMeAsicCfg& cfg) const {
    return static_cast<int16_t>(GetBits(5, 16, 0xFFFF)) * cfg.m_lIDP;
}

int32_t LxMeRspPacket::GetTopFreqB(const LxMeAsicCfg& cfg) const {
    return static_cast<int16_t>(GetBits(5, 0, 0xFFFF)) * cfg.m_lIDP;
}

// Unpacks n values, low half first, or none if the packet is too short. The result is the number
// of words used, so 5 values return 3; out needs room for n entries.
uint32_t LxMeRspPacket::GetFloat16Run(uint16_t startWord, uint32_t n, uint32_t* out) const {
    uint32_t words = (n + 1) / 2;
    if (payload_ == nullptr || startWord + words > wordCount_) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t w = payload_[startWord + k / 2];
        out[k] = DecodeFloat16((k % 2) == 0 ? (w & 0xFFFF) : (w >> 16));
    }
    return words;
}

// Rebuilds four values from a common magnitude and four 12-bit relative offsets, handing them out
// in reverse order. The count is the low five bits of word 4 plus one, so 1 to 32. On failure no
// output is written.
uint32_t LxMeRspPacket::GetLssCorrelations(uint16_t word, int32_t* out1, int32_t* out2,
                                           int32_t* out3, int32_t* out4,
                                           uint32_t* coherentCount) const {
    if (payload_ == nullptr || word + 1u >= wordCount_ || wordCount_ < 5) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    uint32_t m = DecodeFloat16(payload_[word] & 0xFFFF);
    int32_t values[4];
    for (uint32_t i = 0; i < 4; ++i) {
        // Each 12-bit code is split: sign and exponent sit in the upper half of the first word,
        // the mantissa byte in the next word. With a magnitude of 32768, code 0x980 (-0.375) gives
        // 32768 * 0.625 = 20480.
        uint32_t high = (payload_[word] >> (16 + 4 * i)) & 0xF;
        uint32_t low = (payload_[word + 1] >> (8 * i)) & 0xFF;
        uint32_t code = (high << 8) | low;
        double value =
            std::trunc(static_cast<double>(m) * (1.0 + static_cast<double>(DecodeScale12(code))));
        // A mantissa from bit 31 down reaches past the signed range: the
        // value is held at its top rather than converted undefined.
        values[i] = value >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(value);
    }
    *out1 = values[3];
    *out2 = values[2];
    *out3 = values[1];
    *out4 = values[0];
    *coherentCount = (payload_[4] & 0x1F) + 1;
    return m;
}

uint32_t LxMeRspPacket::GetBitRun(uint16_t startWord, uint32_t n, uint32_t* out,
                                  uint32_t capacity) const {
    uint32_t words = (n + 31) / 32;
    if (payload_ == nullptr || startWord + words > wordCount_ || words > capacity) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    for (uint32_t k = 0; k < words; ++k) {
        out[k] = payload_[startWord + k];
    }
    if (n % 32 != 0 && words > 0) {
        // Moves the valid bits of a partly filled last word to the top: n = 40 copies two words
        // and shifts the second left by 24.
        out[words - 1] <<= (32 - n % 32);
    }
    return words;
}

uint32_t LxMeRspPacket::GetByteVector(int32_t* out, uint32_t capacity) const {
    uint32_t count = GetByteCount();
    // The scale byte sets a common shift for all values: 17 gives k = 3, turning 5 into 40, while
    // 22 gives k = -2, turning 20 into 5.
    int k = 20 - static_cast<int>(GetBits(0, 8, 0xFF));
    // The count comes from the chip: never read past the payload words.
    uint32_t available = wordCount_ > 0 ? (wordCount_ - 1u) * 4u : 0u;
    uint32_t limit = available < capacity ? available : capacity;
    if (count > limit) {
        lxme_Assert(kModule, __LINE__);
        count = limit;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Word 0 is the header, so the data begins in word 1, lowest byte first: byte 5 is bits 8
        // to 15 of word 2.
        auto byte = static_cast<int32_t>((payload_[1 + i / 4] >> (8 * (i % 4))) & 0xFF);
        // The limits keep each shift below the width of the type; a right shift of 32 or more
        // simply yields 0.
        out[i] = k >= 0 ? (k < 31 ? byte << k : 0) : (-k < 32 ? byte >> -k : 0);
    }
    return count;
}

int LxMeRspPacket::GetRegister(uint32_t reg, uint32_t* out) const {
    // The id range maps onto payload words: with first id 0x10, register 0x12 is word 2. The Has
    // check also covers a packet shortened by Advance. A register outside the packet returns 0
    // quietly and leaves out unchanged.
    if (reg < firstId_ || reg > lastId_ || !Has(reg - firstId_)) {
        return 0;
    }
    *out = payload_[reg - firstId_];
    return 1;
}

uint32_t LxMeRspPacket::GetCorrVector12(uint32_t count, uint32_t* out) const {
    if (payload_ == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    // Each word holds two values, so a larger request is cut to what the packet has, without
    // counting a short read.
    uint32_t n = count < 2u * wordCount_ ? count : 2u * wordCount_;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = payload_[i / 2];
        out[i] = (i % 2) == 0 ? (w & 0xFFF) : ((w >> 16) & 0xFFF);
    }
    return n;
}

double LxMeRspPacket::GetRatioW2W0() const {
    uint32_t w0 = GetWord(0);
    return w0 == 0 ? 0.0 : static_cast<double>(GetWord(2)) / w0;
}

double LxMeRspPacket::GetScaledW4(const LxMeClockRateRecord& clock) const {
    uint32_t w4 = GetWord(4);
    // All ones is a marker rather than a measurement, and is passed on as -1.
    if (w4 == 0xFFFFFFFFu) {
        return -1.0;
    }
    // Bit 28 of word 0 selects a fixed scale of 32768. Otherwise bits 26 and 27 pick the factor
    // for the clock rate: with a rate of 256 and selector 0 the divisor is 1, so the word comes
    // back unchanged.
    if (GetBits(0, 28, 1) != 0) {
        return static_cast<double>(w4) / 32768.0;
    }
    static constexpr double kFactors[4] = {1.0 / 256.0, 1.0 / 65536.0, 1.0 / 8.0, 1.0 / 262144.0};
    double divisor = clock.rateWord * kFactors[GetBits(0, 26, 3)];
    return divisor == 0.0 ? 0.0 : static_cast<double>(w4) / divisor;
}

// Joins whole seconds from word 2, steps of 1/10000 s from word 3 and a 32-bit fraction of one
// step from word 1.
double LxMeRspPacket::GetCaptureTime() const {
    uint32_t s = GetWord(2);
    uint32_t c = GetWord(3);
    uint32_t n;
    if ((c & 0x10000u) != 0) {
        n = (c & 0xFFFF) + 1;
        // The added step can complete a second: 9999 + 1 carries into s and restarts n at 0, so 12
        // s becomes 13.0 s plus the fraction.
        if (n > 9999) {
            ++s;
            n = 0;
        }
    } else {
        n = c & 0xFFFF;
        // Without bit 16, a set bit 17 or 18 adds one second and leaves the step count as it is.
        if (((c >> 16) & 6) != 0) {
            ++s;
        }
    }
    return static_cast<double>(s) +
           (static_cast<double>(n) + static_cast<double>(GetWord(1)) * std::ldexp(1.0, -32)) /
               10000.0;
}

int LxMeRspPacket::CheckDumpMarker() const {
    // A mismatch raises the assertion only; the result is 1 either way.
    if (GetWord(0) != kLxMeDumpMarker) {
        lxme_Assert(kModule, __LINE__);
    }
    return 1;
}

/*
 * Builds the payloads of the commands sent to the chip: each constructor hands id, base and word
 * count to LxMeCmdPacket, then places its arguments with setField and SetWord. Sending is a
 * separate step on the finished object, so configuration values are read once, at construction.
 * Frequencies and times become fixed-point words through R(), and many counts are stored minus
 * one. Input that fails a check goes to lxme_Assert, after which the code carries on with a
 * clamped, masked or partly filled payload. LxMeCmdTrackProgram and LxMeCmdCcrn also keep a word
 * cursor, so the order of calls on them matters.
 */
#include "engine/chip/asic/LxMeCmdPackets.h"

#include <cmath>
#include <cstring>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"

namespace {

constexpr const char* kModule = "lxme_cmdpckt";

// Round half up, kept as the low 32 bits of the integer (a phase increment
// past 2^31 wraps as the chip's 32-bit register does).
uint32_t R(double x) {
    double rounded = std::floor(x + 0.5);
    // The bounds keep the cast to int64_t defined. Written as a negated "inside" test, it also
    // catches NaN, for which both comparisons are false.
    if (!(rounded > -9.2e18 && rounded < 9.2e18)) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(rounded));
}

// Yields null for a null interface, so callers must test the result before reading a field.
LxMeAsicCfg* CfgOf(LxMeAsicIf* asicIf) {
    return asicIf != nullptr ? asicIf->Cfg() : nullptr;
}

}  // namespace

// Storing v - 1 lets 16 bits cover 1 to 65536 (65536 becomes 0xFFFF). Zero has no code in that
// scheme, so it is signalled by bit 16 instead, and the low field is then not written.
void LxMeDspCmd::SetB0x16Minus1OrB16(uint16_t n, uint32_t v) {
    if (v == 0) {
        setField(1, n, 16, 1);
        return;
    }
    setField(v - 1, n, 0, 0xFFFF);
}

// Counts 1 to 256 are stored as 0 to 255, and bit 14 marks the field as present. Zero writes
// neither, so it does not clear a count set earlier on the same word.
void LxMeDspCmd::SetB0x8Minus1AndB14(uint16_t n, uint32_t v) {
    if (v == 0) {
        return;
    }
    setField(v - 1, n, 0, 0xFF);
    setField(1, n, 14, 1);
}

// Same scheme as SetB0x8Minus1AndB14, with the count in bits 16 to 23 and the presence mark in bit
// 15. Zero again leaves the word as it was.
void LxMeDspCmd::SetB16x8Minus1AndB15(uint16_t n, uint32_t v) {
    if (v == 0) {
        return;
    }
    setField(v - 1, n, 16, 0xFF);
    setField(1, n, 15, 1);
}

// The base has to be chosen inside the initializer because the base class takes it at
// construction. Without an interface or configuration the choice falls back to kBaseRegister.
LxMeRegCmd::LxMeRegCmd(uint8_t firstRegister, uint16_t registers, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(firstRegister,
                    CfgOf(asicIf) != nullptr && CfgOf(asicIf)->alternateType != 0 ? kBaseRegisterAlt
                                                                                  : kBaseRegister,
                    registers, asicIf) {}

LxMeCmdHeartbeatCtrl::LxMeCmdHeartbeatCtrl(uint32_t a, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(2, kBaseChipWide, 1, asicIf) {
    setField(a, 0, 0, 0x1F);
    setField(65535, 0, 8, 0xFFFF);
}

LxMeCmdHeartbeatCtrl::LxMeCmdHeartbeatCtrl(uint32_t a, uint32_t b, uint32_t c, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(2, kBaseChipWide, 1, asicIf) {
    setField(a, 0, 0, 0x1F);
    setField(b, 0, 8, 0xFFFF);
    setField(c, 0, 24, 0x3F);
}

// Word 1 has two layouts. Ids 52 to 65 set bit 2 and carry a signed number in bits 8 to 15; the
// other ids carry a code in bits 16 to 21, with bit 23 telling GPS (0) from the rest (1).
LxMeCmdSvSelect::LxMeCmdSvSelect(const LxMeSvSelection& s, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(3, kBaseChannel, 2, asicIf) {
    setField(s.flagA, 1, 22, 1);
    if (s.svId >= 52 && s.svId <= 65) {
        setField(1, 1, 2, 1);
        // Signed offset from 59, cut to 8 bits: id 52 gives -7 (0xF9), 59 gives 0 and 65 gives 6.
        setField(static_cast<uint32_t>(static_cast<int32_t>(s.svId) - 59) & 0xFF, 1, 8, 0xFF);
    } else {
        // Codes restart at 1 for the non-GPS ids: 33 to 51 become 1 to 19, and 66 to 70 continue
        // with 20 to 24. Code 5 can thus mean id 5 or id 37, and bit 23 separates them. An id
        // outside the ranges asserts and keeps code 0 with bit 23 set.
        uint32_t code = 0;
        bool gps = s.svId >= 1 && s.svId <= 32;
        if (gps) {
            code = s.svId;
        } else if (s.svId >= 33 && s.svId <= 51) {
            code = s.svId - 32u;
        } else if (s.svId >= 66 && s.svId <= 70) {
            code = s.svId - 46u;
        } else {
            lxme_Assert(kModule, __LINE__);
        }
        setField(code, 1, 16, 0x3F);
        setField(gps ? 0 : 1, 1, 23, 1);
    }
    setField(s.high4, 1, 28, 0xF);
    setField(s.mid4, 1, 24, 0xF);
    SetWord(0, s.word0);
    // Bit 2 is left out of the table because it selects the layout for ids 52 to 65 above.
    static constexpr uint32_t kFlagBits[5] = {0, 1, 3, 4, 5};
    for (uint32_t k = 0; k < 5; ++k) {
        setField(s.flags[k], 1, kFlagBits[k], 1);
    }
}

// The record is spread over words 0 to 5 in index order. Entries 8, 9 and 12 are counts stored
// minus one and must be at least 1, since 0 - 1 wraps to 0xFFFFFFFF before it reaches the field.
LxMeCmdBinSlot::LxMeCmdBinSlot(const uint32_t (&r)[17], LxMeAsicIf* asicIf)
    : LxMeCmdPacket(4, kBaseChipWide, 6, asicIf) {
    setField(r[0], 0, 28, 0xF);
    setField(r[1], 1, 28, 3);
    setField(r[2], 1, 22, 0x3F);
    setField(r[3], 1, 16, 0x3F);
    setField(r[4], 1, 8, 0xFF);
    setField(r[5], 1, 3, 0x1F);
    setField(r[6], 1, 0, 7);
    setField(r[7], 2, 24, 0xFF);
    setField(r[8] - 1, 2, 16, 0xFF);
    setField(r[9] - 1, 2, 0, 0xFFFF);
    SetWord(3, r[10]);
    setField(r[11], 4, 28, 0xF);
    setField(r[12] - 1, 4, 25, 7);
    setField(r[13], 4, 0, 0xFFFFFF);
    setField(r[14], 5, 24, 0x1F);
    setField(r[15], 5, 16, 7);
    setField(r[16], 5, 0, 0xFF);
}

LxMeCmdBinSearch::LxMeCmdBinSearch(uint32_t count, uint32_t value12a, uint32_t value2,
                                   uint32_t value12b, uint32_t word1, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(5, kBaseChannel, 2, asicIf) {
    // The count is an 8-bit field whose upper half the next field covers.
    setField(count - 1, 0, 0, 0xFF);
    // This field starts at bit 4, so counts of 1 to 16, stored as 0 to 15, stay clear of it in
    // bits 0 to 3.
    setField(value12a, 0, 4, 0xFFF);
    setField(value2, 0, 16, 3);
    setField(value12b - 1, 0, 18, 0xFFF);
    SetWord(1, word1);
}

LxMeCmdBitSync::LxMeCmdBitSync(uint32_t v3, uint32_t v5, uint32_t v8, uint32_t v11, uint32_t w1lo,
                               uint32_t w1hi, uint32_t w2, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(6, kBaseChannel, 3, asicIf) {
    setField(v3, 0, 5, 7);
    setField(v5, 0, 0, 0x1F);
    setField(v8, 0, 8, 0xFF);
    setField(v11, 0, 16, 0x7FF);
    SetWord(2, w2);
    setField(w1lo, 1, 0, 0xFFFF);
    setField(w1hi, 1, 16, 0xFFFF);
}

// Words 0 to 2 are phase increments, frequency / sample clock * 2^32. The two fixed rates are 2
// and 5 times the 1.023 MHz GPS C/A chip rate. A sample clock that is not positive asserts and
// leaves the payload unfilled, as it is the divisor throughout.
LxMeCmdGpsFreqPlan::LxMeCmdGpsFreqPlan(const LxMeAsicCfg& cfg, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(8, kBaseChipWide, 5, asicIf) {
    const double fs = cfg.sampleClockHz;
    if (fs <= 0.0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    const double two32 = 4294967296.0;
    SetWord(0, R(cfg.m_dIfFreqHz / fs * two32));
    SetWord(1, R(2.046e6 / fs * two32));
    SetWord(2, R(5.115e6 / fs * two32));
    // The exponent s is the shift that brings the increment for 5 ppm of the 1575.42 MHz carrier
    // down to at most 2^15. At a 16.368 MHz sample clock that increment is about 2066953, just
    // under 2^21, so s = 21 - 15 = 6.
    auto s = static_cast<int32_t>(
        std::ceil(std::log(1.57542e9 * 5e-6 * two32 / fs) / std::log(2.0)) - 15);
    setField(static_cast<uint32_t>(s), 3, 8, 0xF);
    // The factor is scaled by 2^(s + 2), so it must use the same s as the field above. For 16.368
    // MHz and s = 6 it is 16.368e6 * 10000 * 256 / 1.57542e9, rounded to 26597, which fits the 16
    // bits.
    setField(R(fs * 10000.0 * std::ldexp(1.0, s + 2) / 1.57542e9), 3, 16, 0xFFFF);
    setField(cfg.m_bIDP, 3, 0, 1);
    SetWord(4, R(cfg.clockRateTerm * 250.0 * -cfg.m_lIDP));
}

// Channels 0 to 15 take bits 16 to 31 of word 0, and higher ones the same bits of word 1. A
// channel from 16 up therefore needs a packet built with twoWords; otherwise it asserts and is not
// added.
void LxMeCmdChannelMask::AddChannel(uint8_t channel) {
    if (channel < 16) {
        setField(1, 0, 16u + channel, 1);
        return;
    }
    if (GetWordCount() < 2 || channel >= MAX_ECPU_CHANNELS) {
        lxme_Assert(kModule, 1171);
        return;
    }
    // The sum comes to the channel number itself: channel 20 sets bit 20 of word 1.
    setField(1, 1, 16u + channel - 16u, 1);
}

LxMeCmdCodeNco::LxMeCmdCodeNco(uint32_t value8, float delay_chips, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(10, kBaseChannel, 1, asicIf) {
    setField(value8, 0, 24, 0xFF);
    // The clamp to 7.99 chips either way keeps the scaled value within about 523633 in magnitude,
    // well inside a signed 24-bit field.
    float limited = delay_chips > 7.99f ? 7.99f : (delay_chips < -7.99f ? -7.99f : delay_chips);
    // 16 fractional bits, rounded half up: a delay of -0.5 chips becomes -32768, whose low 24 bits
    // are 0xFF8000.
    auto fixed = static_cast<int32_t>(std::floor(limited * 65536.0f + 0.5f));
    setField(static_cast<uint32_t>(fixed), 0, 0, 0xFFFFFF);
}

LxMeCmdCarrierNco::LxMeCmdCarrierNco(uint32_t increment, uint32_t flag, uint32_t value7,
                                     LxMeAsicIf* asicIf)
    : LxMeCmdPacket(11, kBaseChannel, 2, asicIf) {
    SetWord(0, increment);
    setField(flag, 1, 7, 1);
    setField(value7, 1, 0, 0x7F);
}

// Fills words 0 to 5 and works out the control word, but only stores that in control_: its place
// depends on how many optional words follow, which is not known until Send.
LxMeCmdTrackProgram::LxMeCmdTrackProgram(const LxMeTrackProgram& p, bool alternateId,
                                         LxMeAsicIf* asicIf)
    : LxMeCmdPacket(12, kBaseChannel, 9, asicIf) {
    LxMeAsicCfg* cfg = CfgOf(asicIf);
    if (alternateId && cfg != nullptr && cfg->flagE != 0 && cfg->trackVariant != 0) {
        SetId(57);
    }
    setField(p.w0b30, 0, 30, 3);
    setField(p.w0b28, 0, 28, 3);
    setField(p.w0b16x12, 0, 16, 0xFFF);
    setField(p.w0b8x8, 0, 8, 0xFF);
    setField(p.w0b5x3, 0, 5, 7);
    setField(p.w0b0x5, 0, 0, 0x1F);
    setField(p.count - 1, 1, 27, 0x1F);
    setField(p.flag26, 1, 26, 1);
    setField(p.flag25, 1, 25, 1);
    setField(p.value25, 1, 0, 0x1FFFFFF);
    setField(p.w2hi, 2, 16, 0xFFFF);
    setField(p.w2lo, 2, 0, 0xFFFF);
    SetWord(3, p.word3);
    setField(p.w4lo, 4, 0, 0xFFFF);
    setField(p.w4hi, 4, 16, 0xFFFF);
    setField(p.w5lo, 5, 0, 0xFFFF);
    setField(p.w5hi, 5, 16, 0xFFFF);
    // The control word is put together from ctrl16 in the upper half, six single flags in bits 5
    // to 7 and 13 to 15, and two 5-bit values at bits 8 and 0. Together they fill all 32 bits
    // without overlap.
    uint32_t c = (p.ctrl16 & 0xFFFF) << 16;
    static constexpr uint32_t kCtrlBits[6] = {15, 7, 13, 14, 6, 5};
    for (uint32_t k = 0; k < 6; ++k) {
        c |= static_cast<uint32_t>(p.ctrlFlags[k] & 1) << kCtrlBits[k];
    }
    // Oversized values are reported here but still cut to their field widths, so they cannot spill
    // into neighbouring bits.
    if ((p.ctrl16 >> 16) != 0 || p.ctrlB8x5 > 0x1F || p.ctrlB0x5 > 0x1F) {
        lxme_Assert(kModule, __LINE__);
    }
    c |= (p.ctrlB8x5 & 0x1F) << 8;
    c |= p.ctrlB0x5 & 0x1F;
    control_ = c;
}

void LxMeCmdTrackProgram::AddOptionalWord(uint32_t value) {
    // Of the nine words, six are fixed and the last must stay free for the control word, which
    // leaves room for two optional words, at 6 and 7. A third asserts and is dropped.
    if (cursor_ >= 8) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    SetWord(cursor_++, value);
}

// The control word goes right behind the last optional word, and the length is cut to match: 7
// words with no optional word, 9 with two. The cursor does not move, so sending again puts the
// control word in the same place, and a word added later takes over that place.
void LxMeCmdTrackProgram::Send(uint8_t channel) {
    SetWord(cursor_, control_);
    SetWordCount(static_cast<uint16_t>(cursor_ + 1));
    SendWithAlgoChange(channel);
}

LxMeCmdLoopInit::LxMeCmdLoopInit(uint32_t flag0, uint32_t flag1, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(13, kBaseChannel, 1, asicIf) {
    setField(flag0, 0, 0, 1);
    setField(flag1, 0, 1, 1);
}

LxMeCmdStartupParams::LxMeCmdStartupParams(uint32_t value8, uint32_t value3,
                                           const LxMeStartupGroup (&groups)[3], uint32_t w4lo,
                                           uint32_t w4hi, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(14, kBaseChipWide, 5, asicIf) {
    setField(value8, 0, 8, 0xFF);
    setField(value3, 0, 0, 7);
    for (uint16_t g = 0; g < 3; ++g) {
        // Word 0 holds the two leading values, so group g goes into word g + 1.
        auto w = static_cast<uint16_t>(g + 1);
        setField(groups[g].flag29, w, 29, 1);
        setField(groups[g].value5, w, 24, 0x1F);
        setField(groups[g].b16, w, 16, 0xFF);
        setField(groups[g].b0, w, 0, 0xFF);
        setField(groups[g].b8, w, 8, 0xFF);
    }
    setField(w4lo, 4, 0, 0xFFFF);
    setField(w4hi, 4, 16, 0xFFFF);
}

LxMeCmdCcrn::LxMeCmdCcrn(LxMeAsicIf* asicIf) : LxMeCmdPacket(15, kBaseChannel, 2, asicIf) {
    // The packet is built with room for two words but starts with a length of one; NextWord raises
    // it.
    SetWordCount(1);
}

// The first call moves the existing word to position 1 and puts the new value in front of it.
// Starting from A, NextWord(B) gives B, A, and a further NextWord(C) gives C, A. From the first
// call on, the field setters act on word 1, the older word, because they follow cursor_.
void LxMeCmdCcrn::NextWord(uint32_t value) {
    if (cursor_ == 0) {
        cursor_ = 1;
        SetWordCount(2);
        SetWord(1, GetPayloadWord(0));
    }
    SetWord(0, value);
}

LxMeCmdBitSync2::LxMeCmdBitSync2(uint32_t f0x16, uint32_t f16x5, uint32_t f21x3, uint32_t f24x7,
                                 int32_t value25, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(16, kBaseChannel, 2, asicIf) {
    setField(f0x16, 0, 0, 0xFFFF);
    setField(f16x5, 0, 16, 0x1F);
    setField(f21x3, 0, 21, 7);
    setField(f24x7, 0, 24, 0x7F);
    // 25 bits, sign-extended from bit 24 into the whole word.
    auto v = static_cast<uint32_t>(value25) & 0x1FFFFFFu;
    // For example 0x1000000, the most negative 25-bit value, becomes 0xFF000000, while 0x0FFFFFF
    // stays as it is.
    if ((v & 0x1000000u) != 0) {
        v |= 0xFE000000u;
    }
    SetWord(1, v);
}

LxMeCmdPair16::LxMeCmdPair16(uint32_t lo, uint32_t hi, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(19, kBaseChannel, 1, asicIf) {
    setField(lo, 0, 0, 0xFFFF);
    setField(hi, 0, 16, 0xFFFF);
}

LxMeCmdPmmTrack::LxMeCmdPmmTrack(uint32_t v16, uint32_t v5, uint32_t w1hi, uint32_t w1lo,
                                 uint32_t w2, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(20, kBaseChannel, 3, asicIf) {
    setField(v16, 0, 0, 0xFFFF);
    setField(v5, 0, 16, 0x1F);
    setField(w1hi, 1, 16, 0xFFFF);
    setField(w1lo, 1, 0, 0xFFFF);
    SetWord(2, w2);
}

LxMeCmdPatchCtrl::LxMeCmdPatchCtrl(bool enable, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(22, kBaseChipWide, 1, asicIf) {
    // Enabling takes the full guard word; disabling sends zero.
    SetWord(0, enable ? kLxMePatchGuard : 0);
}

// The word count has to be limited in the initializer as well, because the base class is built
// before the body can clamp n. It rounds the bytes up to whole words and adds the index word: 5
// bytes give (5 + 3) / 4 + 1 = 3 words.
LxMeCmdPatchData::LxMeCmdPatchData(uint16_t index, const uint8_t* data, uint16_t n,
                                   LxMeAsicIf* asicIf)
    : LxMeCmdPacket(23, kBaseChipWide,
                    static_cast<uint16_t>((n > kMaxBytes ? kMaxBytes : n) + 3) / 4 + 1, asicIf) {
    if (n > kMaxBytes || (data == nullptr && n > 0)) {
        lxme_Assert(kModule, __LINE__);
        // Null data leaves the loop nothing to copy, though the packet keeps the length worked out
        // from the original n.
        n = data == nullptr ? 0 : kMaxBytes;
    }
    // The index takes the low half of the word and the guard the high half.
    SetWord(0, index | (static_cast<uint32_t>(kLxMePatchDataGuard) << 16));
    for (uint16_t i = 0; i < n; ++i) {
        // Bytes fill each word from its low end, whatever the host's byte order: byte 5 lands in
        // word 2 at bits 8 to 15.
        auto w = static_cast<uint16_t>(1 + i / 4);
        setField(data[i], w, 8u * (i % 4), 0xFF);
    }
}

LxMeCmdChecksum::LxMeCmdChecksum(uint32_t lo, uint32_t hi, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(24, kBaseChipWide, 1, asicIf) {
    setField(lo, 0, 0, 0xFFFF);
    setField(hi, 0, 16, 0xFFFF);
}

LxMeCmdSvTime::LxMeCmdSvTime(uint32_t flag6, double time_s, uint8_t gpsSvId, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(25, kBaseChannel, 3, asicIf) {
    setField(flag6, 0, 6, 1);
    // Time is split into whole milliseconds and an 18-bit fraction of one. 0.03125 s is 31.25 ms,
    // giving 31 in word 1 and 0.25 * 262144 = 65536 in word 0. The fraction is below 1, so it
    // cannot reach 2^18.
    double ms = std::floor(time_s * 1000.0);
    SetWord(1, R(ms));
    setField(static_cast<uint32_t>(std::floor((time_s * 1000.0 - ms) * 262144.0)), 0, 8, 0x3FFFF);
    // The 6-bit field holds GPS ids only.
    if (gpsSvId < 1 || gpsSvId > 32) {
        lxme_Assert(kModule, __LINE__);
    } else {
        setField(gpsSvId, 0, 0, 0x3F);
    }
    // Two of the three words the packet was built with are in use, so the length is cut before
    // sending.
    SetWordCount(2);
}

LxMeCmdClockRatio::LxMeCmdClockRatio(bool enable, double ecpuClockHz, double refClockHz,
                                     LxMeAsicIf* asicIf)
    : LxMeCmdPacket(26, kBaseChipWide, 1, asicIf) {
    // The clocks are checked before the enable flag, so bad values assert even when the ratio is
    // being switched off.
    if (ecpuClockHz <= 0.0 || refClockHz <= 0.0) {
        lxme_Assert(kModule, 2426);
        return;
    }
    if (!enable) {
        return;
    }
    // The ratio is a pure 16-bit fraction: a quarter becomes 16384. An ECPU clock equal to or
    // above the reference gives 65536 or more, does not fit, and leaves the enable bit unset, as
    // if enable were false.
    double ratio = std::floor(ecpuClockHz * 65536.0 / refClockHz + 0.5);
    if (ratio < 0.0 || ratio > 65535.0) {
        return;
    }
    setField(1, 0, 0, 1);
    setField(static_cast<uint32_t>(ratio), 0, 16, 0xFFFF);
}

LxMeCmdStandby::LxMeCmdStandby(LxMeAsicIf* asicIf) : LxMeCmdPacket(27, kBaseChipWide, 1, asicIf) {
    SetWord(0, kLxMeStandbyGuard);
}

LxMeCmdTrigger::LxMeCmdTrigger(double t_s, uint32_t mode, bool secondForm, uint32_t value5,
                               LxMeAsicIf* asicIf)
    : LxMeCmdPacket(29, kBaseChannel, 2, asicIf) {
    double ms = std::floor(t_s * 1000.0);
    SetWord(0, R(ms));
    // With 0.25 ms left over, the first form stores 65536 and the second floor(65535.75) = 65535.
    double scale = secondForm ? 262143.0 : 262144.0;
    setField(static_cast<uint32_t>(std::floor((t_s * 1000.0 - ms) * scale)) & 0x3FFFF, 1, 0,
             0x3FFFF);
    // Modes are translated to the chip's own codes. Modes 0, 1 and 3 map alike in both forms; mode
    // 4 exists only in the first and mode 2 only in the second. An unsupported mode asserts and
    // keeps code 0, the same code as mode 3.
    uint32_t code = 0;
    if (!secondForm) {
        switch (mode) {
            case 0:
                code = 1;
                break;
            case 1:
                code = 3;
                break;
            case 3:
                code = 0;
                break;
            case 4:
                code = 2;
                break;
            default:
                lxme_Assert(kModule, 2566);
                break;
        }
    } else {
        switch (mode) {
            case 0:
                code = 1;
                break;
            case 1:
                code = 3;
                break;
            case 2:
                code = 5;
                // value5 is used in this case alone; the other modes ignore it.
                setField(value5, 1, 18, 0x1F);
                break;
            case 3:
                code = 0;
                break;
            default:
                lxme_Assert(kModule, 2599);
                break;
        }
    }
    setField(code, 1, 29, 7);
}

LxMeCmdPpsCapture::LxMeCmdPpsCapture(uint32_t w0, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(31, kBaseChannel, 1, asicIf) {
    SetWord(0, w0);
}

LxMeCmdPpsCapture::LxMeCmdPpsCapture(uint32_t w0, uint32_t w1, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(31, kBaseChannel, 2, asicIf) {
    SetWordPair(0, w0, w1);
}

LxMeCmdTaskFlag::LxMeCmdTaskFlag(uint32_t flag, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(32, kBaseChannel, 1, asicIf) {
    setField(flag, 0, 0, 1);
    setField(14, 0, 8, 0xF);
    setField(14, 0, 12, 0xF);
}

// The bank selects the command id, and only its low two bits count, so bank 5 gives id 39 just as
// bank 1 does. The packet stays four words long even when n is smaller or words is null; the
// remaining words are then not written here.
LxMeCmdNvramWrite::LxMeCmdNvramWrite(uint8_t bank, const uint32_t* words, uint32_t n,
                                     LxMeAsicIf* asicIf)
    : LxMeCmdPacket(static_cast<uint8_t>(38 + (bank & 3)), kBaseChipWide, 4, asicIf) {
    if (n > 4) {
        lxme_Assert(kModule, 2778);
        n = 4;
    }
    for (uint16_t i = 0; words != nullptr && i < n; ++i) {
        SetWord(i, words[i]);
    }
}

LxMeCmdTwoBits::LxMeCmdTwoBits(uint32_t a, uint32_t b, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(42, kBaseChipWide, 1, asicIf) {
    // b is stored minus one in bits 8 and 9, so 1 to 4 become 0 to 3. A b of 0 wraps to 3, the
    // same code as 4.
    SetWord(0, (a & 3) | (((b - 1) & 3) << 8));
}

LxMeCmdCntinInterval::LxMeCmdCntinInterval(double clockHz, uint32_t intervalMs, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(45, kBaseChipWide, 1, asicIf) {
    // Periods are clock * milliseconds / 1000: 1 MHz over 100 ms gives 100000. The rounding is
    // done in float, so counts above 2^24 are not exact to the last unit.
    float periods = std::floor(static_cast<float>(clockHz * intervalMs / 1000.0) + 0.5f);
    // The upper limit is 2^32 - 256, the largest float below 2^32, which keeps the cast to
    // uint32_t in range.
    if (periods < 0.0f || periods > 4294967040.0f) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    SetWord(0, static_cast<uint32_t>(periods));
}

// Uses the same bit layout as word 1 of LxMeCmdTrackProgram, including the count stored minus one,
// so the two must be changed together.
LxMeCmdTrackWord::LxMeCmdTrackWord(uint32_t count, uint32_t flag26, uint32_t flag25,
                                   uint32_t value25, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(46, kBaseChannel, 1, asicIf) {
    setField(count - 1, 0, 27, 0x1F);
    setField(flag26, 0, 26, 1);
    setField(flag25, 0, 25, 1);
    setField(value25, 0, 0, 0x1FFFFFF);
}

LxMeCmdDataBurst::LxMeCmdDataBurst(uint32_t enable, uint32_t a, uint32_t b, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(49, kBaseChannel, 1, asicIf) {
    // The values are combined without masks, so enable and a must each stay below 256 and b below
    // 65536, or they run into the next field or are cut off.
    SetWord(0, enable | (a << 8) | (b << 16));
}

// First logs the blanking settings, then packs the feature word. Each value is checked before it
// indexes a name table; one out of range asserts and prints no name, yet still reaches the word
// cut to its field width, so a blankingType of 4 is packed as 0.
LxMeEcpuFeaturesCtrl::LxMeEcpuFeaturesCtrl(const LxMeAsicCfg& cfg, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(50, kBaseChipWide, 1, asicIf) {
    static constexpr const char* kTypes[4] = {"disabled", "internal", "conditional", "external"};
    static constexpr const char* kMonTypes[4] = {"any", "internal", "conditional", "external"};
    static constexpr const char* kPolarity[2] = {"lowToBlank", "highToBlank"};
    constexpr uint8_t kZone = 151;
    lxme_Log(kZone, "LxMeEcpuFeaturesCtrl: BlankingType=");
    if (cfg.blankingType > 3) {
        lxme_Assert(kModule, 3163);
    } else {
        lxme_Log(kZone, "%s", kTypes[cfg.blankingType]);
    }
    lxme_Log(kZone, " BlankingMonEnabled=");
    if (cfg.blankingMonEnabled > 1) {
        lxme_Assert(kModule, 3178);
    } else {
        lxme_Log(kZone, "%s", cfg.blankingMonEnabled != 0 ? "true" : "false");
    }
    lxme_Log(kZone, " BlankingMonType=");
    if (cfg.blankingMonType > 3) {
        lxme_Assert(kModule, 3199);
    } else {
        lxme_Log(kZone, "%s", kMonTypes[cfg.blankingMonType]);
    }
    lxme_Log(kZone, " BlankingExtPol=");
    if (cfg.blankingPolarity > 1) {
        lxme_Assert(kModule, 3214);
    } else {
        lxme_Log(kZone, "%s", kPolarity[cfg.blankingPolarity]);
    }
    lxme_Log(kZone, "\n");

    uint32_t w = 0;
    w |= (cfg.hahmMode & 1u) << 0;
    w |= (cfg.m_bSSB & 1u) << 1;
    // The extension bit counts only while low power is allowed; otherwise bit 2 stays 0 whatever
    // the extension setting is.
    if (cfg.lowPowerAllowed != 0) {
        w |= (cfg.lowPowerExtension & 1u) << 2;
    }
    const int32_t rf = cfg.rfKind;
    // Some bits are filled in for certain radio kinds only. Kind 5 gets bits 12 and 14 here but is
    // left out of the second test, so its bits 10 and 11 stay 0.
    if (rf == 5 || rf == 6 || rf == 7 || rf == 10) {
        w |= (cfg.externalLna & 1u) << 12;
        w |= (cfg.featureBit14 & 1u) << 14;
    }
    w |= (cfg.blankingType & 3u) << 3;
    w |= (cfg.blankingMonEnabled & 1u) << 7;
    w |= (cfg.blankingMonType & 3u) << 5;
    w |= (cfg.blankingPolarity & 1u) << 8;
    if (rf == 6 || rf == 7 || rf == 10) {
        w |= (cfg.syncInMode & 1u) << 10;
        w |= (cfg.ppsMode & 1u) << 11;
    }
    SetWord(0, w);
}

// Carries the same increments, shift and scale as LxMeCmdGpsFreqPlan, computed for the carrier of
// channel n and placed in other words. The fixed rates are 2 and 5 times the 511 kHz GLONASS chip
// rate. A bad clock or channel asserts before any word is written, which also guards the table
// index below.
LxMeCmdGlonassFreqPlan::LxMeCmdGlonassFreqPlan(const LxMeAsicCfg& cfg, int n, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(54, kBaseChipWide, 6, asicIf) {
    const double fs = cfg.sampleClockHz;
    if (fs <= 0.0 || n < -8 || n > 6) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    const double two32 = 4294967296.0;
    // Carriers are 562.5 kHz apart, counted down from channel 6 at 1605.375 MHz, so n = 0 gives
    // 1602 MHz.
    double f = 1.605375e9 - (6 - n) * 562500.0;
    // The table starts at channel -7, so indexes run from 0 to 13. Channel -8 would index -1 and
    // takes the GPS intermediate frequency instead.
    double ifHz = n == -8 ? cfg.m_dIfFreqHz : cfg.glonassIfHz[n + 7];
    SetWord(1, R(ifHz / fs * two32));
    SetWord(2, R(1.022e6 / fs * two32));
    SetWord(3, R(2.555e6 / fs * two32));
    SetWord(5, R(std::floor(f)));
    auto s = static_cast<int32_t>(std::ceil(std::log(f * 5e-6 * two32 / fs) / std::log(2.0)) - 15);
    setField(static_cast<uint32_t>(s), 4, 8, 0xF);
    setField(R(fs * 10000.0 * std::ldexp(1.0, s + 2) / f), 4, 16, 0xFFFF);
    setField(cfg.m_bIDP, 4, 0, 1);
    // Unlike the GPS plan, which gives this correction a whole word, here it shares word 0 with
    // the channel and keeps just its low 16 bits.
    setField(R(cfg.clockRateTerm * 250.0 * -cfg.m_lIDP) & 0xFFFF, 0, 0, 0xFFFF);
    // The channel is stored as a signed byte: -7 becomes 0xF9.
    setField(static_cast<uint32_t>(n) & 0xFF, 0, 16, 0xFF);
}

LxMeCmdTaskStart::LxMeCmdTaskStart(uint32_t value0, uint32_t flag16, uint32_t value8,
                                   LxMeAsicIf* asicIf)
    : LxMeCmdPacket(55, kBaseChannel, 1, asicIf) {
    setField(value0, 0, 0, 0xFF);
    setField(flag16, 0, 16, 1);
    setField(value8, 0, 8, 0xFF);
}

LxMeCmdBlock::LxMeCmdBlock(const uint8_t (&block)[16], LxMeAsicIf* asicIf)
    : LxMeCmdPacket(56, kBaseChipWide, 4, asicIf) {
    for (uint16_t i = 0; i < 4; ++i) {
        uint32_t w = 0;
        // memcpy puts no alignment demand on the block, but the words take the host's byte order:
        // on a little-endian host block[0] ends up in the low byte of word 0.
        std::memcpy(&w, block + 4 * i, 4);
        SetWord(i, w);
    }
}

// Overwrites bit 0 of all four words, so the value that bit had in the source block is lost.
void LxMeCmdBlock::SetBit0(bool on) {
    for (uint16_t i = 0; i < 4; ++i) {
        setField(on ? 1 : 0, i, 0, 1);
    }
}

LxMeCmdRegRmw::LxMeCmdRegRmw(uint32_t reg, uint32_t b, uint32_t clearMask, uint32_t setBits,
                             LxMeAsicIf* asicIf)
    : LxMeCmdPacket(59, kBaseChipWide, 3, asicIf) {
    // reg is not masked and must fit 16 bits, or it mixes with b in the upper half.
    SetWord(0, reg | (b << 16));
    SetWord(1, clearMask);
    SetWord(2, setBits);
}

LxMeCmdRunFlag::LxMeCmdRunFlag(uint32_t flag, LxMeAsicIf* asicIf)
    : LxMeCmdPacket(170, kBaseChipWide, 1, asicIf) {
    setField(flag, 0, 2, 1);
}

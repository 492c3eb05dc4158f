/*
 * Keeps a sliding window over the bit stream of consecutive 250-bit blocks and looks for a
 * complete message at each bit offset. Each accepted block is logged, placed behind the bits left
 * from earlier blocks and shifted through the window one bit at a time. A preamble match backed by
 * a zero CRC yields the message, which is turned to normal polarity, dated and passed to the sink
 * if one is set. At most one message is taken per block.
 */
#include "engine/measurement/frames/LxMeWaasFrameMgr.h"

#include <cmath>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_waasframemgr";
constexpr uint8_t kZone = 95;

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

uintptr_t KeyFunction(uintptr_t argument) {
    return argument;
}

struct PreamblePair {
    uint16_t value;
    bool inverted;
};

// The preamble bytes 53, 9A and C6 follow one another in a cycle, so each value is one byte and
// its successor. The second row is the first complemented, in another order, for data received
// upside down: 0x539A becomes 0xAC65.
constexpr PreamblePair kPreamblePairs[] = {
    {0x539A, false}, {0x9AC6, false}, {0xC653, false},
    {0x6539, true},  {0xAC65, true},  {0x39AC, true},
};

}  // namespace

uint16_t LxMeWaasBlock::PrnOfSv(uint16_t svId) {
    if (svId >= 1 && svId <= 32) {
        return svId;
    }
    if (svId >= 33 && svId <= 51) {
        return static_cast<uint16_t>(svId + 87);
    }
    // SV 66 gives 193 and SV 70 gives 197.
    if (svId >= 66 && svId <= 70) {
        return static_cast<uint16_t>(svId + 127);
    }
    return 255;
}

int LxMeWaasBlock::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version < 1 || version > kCurrentVersion) {
        Fail(__LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(prn);
    entry.PutU16(bitCount);
    for (uint32_t word : words) {
        entry.PutU32(word);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxMeWaasBlock::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() < 1 ||
        entry.GetVersion() > kCurrentVersion) {
        return 0;
    }
    if (entry.GetLength() < 1 + 2 + 2 + 32) {
        Fail(__LINE__);
        return 0;
    }
    prn = entry.GetU16();
    bitCount = entry.GetU16();
    for (uint32_t& word : words) {
        word = entry.GetU32();
    }
    // The members are already overwritten here, so a 0 from this check does not mean the object
    // kept its old contents.
    return entry.CheckFullyRead(static_cast<int>(kType));
}

LxMeWaasFrameMgr::LxMeWaasFrameMgr() {
    CheckPatch(reinterpret_cast<uintptr_t>(&KeyFunction));
}

int LxMeWaasFrameMgr::Update(const LxMeNavBitBlock& block) {
    svId_ = static_cast<uint8_t>(block.m_usSvId);
    if (block.m_ucNumBits != kBlockBits) {
        return 0;
    }
    LxMeWaasBlock logged;
    logged.prn = LxMeWaasBlock::PrnOfSv(block.m_usSvId);
    logged.bitCount = block.m_ucNumBits;
    for (uint32_t i = 0; i < 8; ++i) {
        logged.words[i] = block.m_aulData[i];
    }
    logged.ToSlog(nullptr, 0);

    found_ = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        // The new bits go behind the window and its 8 look-ahead bits, which still hold the end of
        // the previous block; a message split across blocks is joined this way.
        register_[9 + i] = block.m_aulData[i];
    }
    // Bits past the 250th are not data; keep them out of the register.
    register_[16] &= ~0x3Fu;
    // Must be set before the search, which subtracts the message's age from it.
    messageTimeMs_ = static_cast<uint32_t>(std::floor(block.m_dTimeStamp * 1000.0));
    SearchPreamble();
    if (found_ == 0) {
        return 0;
    }
    // The 6-bit type follows the 8-bit preamble, hence the shift by 32 - 8 - 6 = 18. A first word
    // of 0x53240000 gives type 9.
    uint8_t type = static_cast<uint8_t>((messageWords_[0] >> 18) & 0x3F);
    LxMeSbasMsg message;
    message.svId = svId_;
    message.messageId = type;
    message.value0 = block.m_ulSecondEpochCnt;
    message.value1 = 0;
    message.value2 = messageTimeMs_;
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t b = 0; b < 4; ++b) {
            message.bytes[4 * i + b] = static_cast<uint8_t>(messageWords_[i] >> (24 - 8 * b));
        }
    }
    lastType_ = type;
    if (sink_ != nullptr) {
        sink_->SetSbasMsg(message);
    }
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, "Send WAASDATA SvId%02d:%d\n", svId_, type);
    }
    // A 0 covers both no message and a message of another type; the last type is updated only when
    // a message was found.
    return type == kGeoNavigationType ? 1 : 0;
}

void LxMeWaasFrameMgr::SearchPreamble() {
    // The loop runs all 250 rounds even after a hit, because the shifts also move this block into
    // the place where the next one must join it.
    for (uint32_t r = 1; r <= kBlockBits; ++r) {
        if (found_ == 0) {
            // Pairs the window's first byte with the first byte after the window, so the following
            // message's preamble has to fit as well before the costlier CRC is run.
            uint16_t pair =
                static_cast<uint16_t>(((register_[0] >> 24) << 8) | (register_[8] & 0xFF));
            for (const PreamblePair& candidate : kPreamblePairs) {
                if (candidate.value != pair || CheckCrc(candidate.inverted) == 0) {
                    continue;
                }
                // At round r, 509 - r bits of 4 ms lie from the window's first bit to the block's
                // end. Round 1 takes off 2032 ms and round 250 takes off 1036 ms.
                messageTimeMs_ -= 4 * (509 - r);
                found_ = 1;
                uint32_t mask = candidate.inverted ? 0xFFFFFFFFu : 0u;
                for (uint32_t i = 0; i < 8; ++i) {
                    messageWords_[i] = register_[i] ^ mask;
                }
                // The inversion mask sets the six unused low bits, so they are cleared again after
                // it.
                messageWords_[7] &= ~0x3Fu;
                uint32_t position = candidate.inverted ? r + kBlockBits : r;
                if (LxUtils::IsLogEnabled(kZone)) {
                    LxUtils::Log(LxUtils::Instance(), kZone, "WAASDATA SvId%02d:%d,%c,%08lX\n",
                                 svId_, static_cast<int>(position), 'T',
                                 static_cast<unsigned long>(messageWords_[0]));
                }
                break;
            }
        }
        ShiftRegister();
    }
}

int LxMeWaasFrameMgr::CheckCrc(bool inverted) const {
    uint32_t crc = 0;
    // The 24 check bits at the end are run through the division too, so an intact message leaves
    // remainder 0.
    for (uint32_t i = 0; i < kBlockBits; ++i) {
        uint32_t bit = (register_[i / 32] >> (31 - i % 32)) & 1u;
        if (inverted) {
            bit ^= 1u;
        }
        crc = (crc << 1) | bit;
        if ((crc & 0x1000000u) != 0) {
            // The generator includes bit 24, so this XOR also clears the overflow bit and keeps
            // the remainder within 24 bits.
            crc ^= kCrc24QGenerator;
        }
    }
    return (crc & 0xFFFFFF) == 0 ? 1 : 0;
}

void LxMeWaasFrameMgr::ShiftRegister() {
    for (uint32_t i = 0; i < 17; ++i) {
        uint32_t carry = i + 1 < 17 ? register_[i + 1] >> 31 : 0;
        register_[i] = (register_[i] << 1) | carry;
    }
    // Word 8 holds just 8 bits, so its overflow at bit 8 is moved by hand to bit 6 of word 7, the
    // window's last bit. That bit is 0 after the shift because the six bits below it stay clear,
    // so adding 64 cannot carry.
    if (register_[8] > 255) {
        register_[8] -= 256;
        register_[7] += 64;
    }
}

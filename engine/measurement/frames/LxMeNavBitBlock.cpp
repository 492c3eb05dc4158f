/*
 * Converts a block of navigation bits to and from its serial-log record, in versions 1 to 6.
 * Writer and reader walk the same field order and the version decides which fields exist, so a
 * change on one side must be matched on the other and in the length sum that the reader checks
 * before it takes the variable part. The SV id sets the bit limit, and the bit count sets how many
 * 32-bit words follow.
 */
#include "engine/measurement/frames/LxMeNavBitBlock.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_navbitblock";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

uint32_t WordCount(uint32_t bits) {
    // Rounds up to whole words: 0 bits give 0, 32 give 1 and 33 give 2.
    return (bits + 31) / 32;
}

// Bytes of a record of the version with w words, the optional second epoch
// counter of versions 5 and 6 included.
uint32_t FullLength(uint32_t version, uint32_t w) {
    // Version byte, SV id, bit count, epoch count and time stamp make 16 bytes. For version 6 with
    // w = 2 the sum then runs 20, 33, 49, 57 and ends at 58.
    uint32_t length = 1 + 2 + 1 + 4 + 8;
    if (version >= 5) {
        length += 4;
    }
    length += version <= 4 ? 8u : (version == 5 ? 12u : 13u);
    length += w * 8;
    if (version >= 2) {
        length += w * 4;
    }
    if (version >= 4) {
        length += 1;
    }
    return length;
}

}  // namespace

int LxMeNavBitBlock::MaxBitsForSv(uint16_t svId) {
    if ((svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70)) {
        return kMaxGpsBits;
    }
    if (svId >= 52 && svId <= 65) {
        return kMaxGlonassBits;
    }
    if (svId >= 33 && svId <= 51) {
        // The bit count is an 8-bit field, so no count can exceed this limit of 256.
        return kMaxBits;
    }
    return -1;
}

int LxMeNavBitBlock::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version < 1 || version > kCurrentVersion) {
        Fail(__LINE__);
        return 0;
    }
    int limit = MaxBitsForSv(m_usSvId);
    if (limit < 0 || m_ucNumBits > limit) {
        Fail(__LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    uint32_t w = WordCount(m_ucNumBits);
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(m_usSvId);
    entry.PutU8(m_ucNumBits);
    entry.PutU32(m_ulEpochCnt);
    if (version >= 5) {
        entry.PutU32(m_ulSecondEpochCnt);
    }
    entry.PutF64(m_dTimeStamp);
    uint32_t flags = m_otFlags.GetWord(0);
    if (version <= 2) {
        // Versions 1 and 2 hold the flags one place lower; the lowest bit is dropped here and
        // reads back as 0.
        flags >>= 1;
    }
    if (version == 6) {
        entry.PutU8(12);
    }
    entry.PutU32(flags);
    entry.PutU32(0);
    if (version >= 5) {
        entry.PutU32(0);
    }
    for (uint32_t i = 0; i < w; ++i) {
        // These zeros hold the place of w words that the reader skips; the length sum counts them
        // too.
        entry.PutU32(0);
    }
    for (uint32_t i = 0; i < w; ++i) {
        entry.PutU32(m_aulData[i]);
    }
    if (version >= 2) {
        for (uint32_t i = 0; i < w; ++i) {
            entry.PutU32(m_aulQuality[i]);
        }
    }
    if (version >= 4) {
        entry.PutU8(m_ucChannel);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxMeNavBitBlock::FromSlog(SysLogEntry& entry) {
    uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > kCurrentVersion) {
        return 0;
    }
    // Header: version byte, SV id, bit count, epoch count.
    if (entry.GetLength() < 8) {
        Fail(__LINE__);
        return 0;
    }
    uint16_t svId = entry.GetU16();
    uint8_t bits = entry.GetU8();
    int limit = MaxBitsForSv(svId);
    if (limit < 0 || bits > limit) {
        Fail(__LINE__);
        return 0;
    }
    uint32_t w = WordCount(bits);
    uint32_t full = FullLength(version, w);
    // Only the length tells whether the second counter was written: for version 6 with w = 2, 58
    // bytes or more mean it is there, 54 to 57 that it is absent, and fewer are refused.
    bool hasSecond = version >= 5 && entry.GetLength() >= full;
    uint32_t needed = (version >= 5 && !hasSecond) ? full - 4 : full;
    if (entry.GetLength() < needed) {
        Fail(__LINE__);
        return 0;
    }
    // Filling a copy leaves this object unchanged when a later check fails. Fields the record
    // lacks, such as the channel before version 4, keep their present values.
    LxMeNavBitBlock read = *this;
    read.m_usSvId = svId;
    read.m_ucNumBits = bits;
    read.m_ulEpochCnt = entry.GetU32();
    if (hasSecond) {
        read.m_ulSecondEpochCnt = entry.GetU32();
    }
    read.m_dTimeStamp = entry.GetF64();
    if (version == 6 && entry.GetU8() != 12) {
        Fail(__LINE__);
        return 0;
    }
    uint32_t flags = entry.GetU32();
    if (version <= 2) {
        flags <<= 1;
    }
    read.m_otFlags.SetWord(0, flags);
    entry.GetU32();
    if (version >= 5) {
        entry.GetU32();
    }
    for (uint32_t i = 0; i < w; ++i) {
        entry.GetU32();
    }
    for (uint32_t i = 0; i < kWords; ++i) {
        read.m_aulData[i] = i < w ? entry.GetU32() : 0;
    }
    for (uint32_t i = 0; i < kWords; ++i) {
        read.m_aulQuality[i] = (i < w && version >= 2) ? entry.GetU32() : 0;
    }
    if (version >= 4) {
        read.m_ucChannel = entry.GetU8();
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    *this = read;
    return 1;
}

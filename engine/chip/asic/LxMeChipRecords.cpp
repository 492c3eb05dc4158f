/*
 * Converts chip records to system-log entries and back. Writing settles the version, stops early
 * if the sink is to be skipped, and then puts the fields in a fixed order. Reading checks type and
 * version, looks at the count of a variable-size record before storing anything, and takes the
 * fields in that same order, so both sides have to be changed together. Two helpers at the end
 * sort signal levels into word-error bins and name them.
 */
#include "engine/chip/asic/LxMeChipRecords.h"

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_chiprecords";

// Version 0 stands for the current one; any other but the current one is a
// caller's mistake, reported and then written under the given number.
uint32_t PickVersion(uint32_t version, uint32_t current, int line) {
    if (version == 0) {
        return current;
    }
    if (version != current) {
        lxme_Assert(kModule, line);
    }
    return version;
}

// Seconds to whole milliseconds, truncated toward zero. A replayed log may
// carry any double; one whose milliseconds do not fit the field (negative,
// too large, not a number) gives 0 instead of an undefined conversion.
uint32_t TruncatedMs(double seconds) {
    double ms = seconds * 1000.0;
    // The test is negated so that not-a-number, which fails both comparisons, also gives 0. The
    // lower bound is -1 because -0.5 ms still truncates to 0, while 4294967295.5 truncates to the
    // largest value that fits.
    if (!(ms > -1.0 && ms < 4294967296.0)) {
        return 0;
    }
    return static_cast<uint32_t>(ms);
}

}  // namespace

int LxMeHeartbeatRec::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Settled before the skip test, so a wrong version is reported even when nothing is written.
    uint32_t v = PickVersion(version, kVersion, __LINE__);
    if (lxslog_SkipWrite(destination)) {
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kType, v);
    // The order of these calls is the entry's layout. heartbeatTimeMs is left out because FromSlog
    // derives it from heartbeatTimeS.
    entry.PutU32(counterWord);
    entry.PutF64(heartbeatTimeS);
    entry.PutF64(secondTimeS);
    entry.PutU16(wordA);
    entry.PutU16(wordB);
    entry.Write(destination);
    return 1;
}

int LxMeHeartbeatRec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || (entry.GetVersion() != 2 && entry.GetVersion() != 3)) {
        return 0;
    }
    counterWord = entry.GetU32();
    heartbeatTimeS = entry.GetF64();
    secondTimeS = entry.GetF64();
    heartbeatTimeMs = TruncatedMs(heartbeatTimeS);
    // Version 2 is read without the two words, so wordA and wordB then keep the values they had
    // before the call.
    if (entry.GetVersion() == 3) {
        wordA = entry.GetU16();
        wordB = entry.GetU16();
    }
    entry.CheckFullyRead(kType);
    return 1;
}

// The type is 65 or 66, depending on which derived class built the record. The result is 1 if the
// write reports more than 0, and 0 if it was skipped or failed.
int LxMeChipBytesRec::ToSlog(LxSlogSink* destination, uint32_t version) {
    uint32_t v = PickVersion(version, kVersion, __LINE__);
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(type_, v);
    entry.PutBytes(bytes, count);
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxMeChipBytesRec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != type_ || entry.GetVersion() != kVersion) {
        return 0;
    }
    // The count is the first u16 after the version byte; look before copying
    // so that a replayed entry cannot overrun the caller's buffer.
    if (entry.GetLength() < 3) {
        return 0;
    }
    const uint8_t* p = entry.Payload();
    // Low byte first: 0x34 followed by 0x12 is a count of 0x1234, or 4660. A count of 0 is
    // accepted even without a buffer.
    uint16_t n = static_cast<uint16_t>(p[1] | (p[2] << 8));
    if (n > capacity || (n > 0 && bytes == nullptr)) {
        return 0;
    }
    count = entry.GetBytes(bytes, capacity);
    entry.CheckFullyRead(static_cast<int>(type_));
    return 1;
}

int LxMeDspChanRec::ToSlog(LxSlogSink* destination, uint32_t version) {
    uint32_t v = PickVersion(version, kVersion, __LINE__);
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, v);
    entry.PutU8(count);
    // Written field by field, so the padding inside LxMeDspChanEntry does not reach the log.
    for (uint8_t i = 0; entries != nullptr && i < count; ++i) {
        const LxMeDspChanEntry& e = entries[i];
        entry.PutU8(e.channel);
        entry.PutU8(e.svId);
        entry.PutU32(e.timeMs);
        entry.PutU8(e.flag1);
        entry.PutU8(e.flag2);
        entry.PutU16(e.spare);
        entry.PutU8(e.chipAlgorithm);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxMeDspChanRec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    if (entry.GetLength() < 2) {
        return 0;
    }
    // Byte 0 is the version and byte 1 the count. Peeking here lets an oversized entry be refused
    // while the record is still unchanged.
    uint8_t n = entry.Payload()[1];
    if (n > capacity || (n > 0 && entries == nullptr)) {
        return 0;
    }
    // Reads the same count byte again, this time through the entry's cursor, so that the fields
    // after it line up.
    count = entry.GetU8();
    for (uint8_t i = 0; i < count; ++i) {
        LxMeDspChanEntry& e = entries[i];
        e.channel = entry.GetU8();
        e.svId = entry.GetU8();
        e.timeMs = entry.GetU32();
        e.flag1 = entry.GetU8();
        e.flag2 = entry.GetU8();
        e.spare = entry.GetU16();
        e.chipAlgorithm = entry.GetU8();
    }
    entry.CheckFullyRead(kType);
    return 1;
}

// One bin per dBm between two open ends: -135 and above give 0, -136 gives 1, -148 gives 13, and
// -149 and below give 14.
uint8_t WerBinIndex(int level_dbm) {
    if (level_dbm > -136) {
        return 0;
    }
    if (level_dbm < -148) {
        return 14;
    }
    return static_cast<uint8_t>(-135 - level_dbm);
}

const char* WerBinName(uint32_t bin) {
    static constexpr const char* kNames[kLxMeWerBins] = {
        ">= -135", "-136", "-137", "-138", "-139", "-140", "-141",   "-142",
        "-143",    "-144", "-145", "-146", "-147", "-148", "<= -149"};
    return bin < kLxMeWerBins ? kNames[bin] : "???";
}

/*
 * Moves the records passed between the position and measurement engines into and out of serial-log
 * entries, and prints the signal-aiding list. A ToSlog method settles the version, opens an entry
 * with the record's type, puts the fields in a fixed order and writes it. The matching FromSlog
 * checks type and version before it changes a member, then takes the fields in that same order, so
 * the two must be edited together. Version 0 stands for the current one. The measurement set has a
 * writer but no reader.
 */
#include "engine/frame/LxMePeIfTypes.h"

#include <cstring>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxmepeif_types";

// Callers pass __LINE__ themselves so that the report carries the line of the failed check and not
// of this helper.
void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

// ---- signal aiding

void LxMeSigAid::Assign(const LxMeSigAid& other) {
    lms = other.lms;
    count = other.count;
    // Copies the whole array whatever count is, so slots past count are carried over too.
    std::memcpy(entries, other.entries, sizeof(entries));
}

// Version 1 stores each SV id in 16 bits, version 2 narrows it to 8, and version 3 also puts lms
// ahead of the count.
int LxMeSigAid::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    // Tested before the skip check, so an unknown version is reported even when nothing would be
    // logged.
    if (version < 1 || version > kCurrentVersion) {
        Fail(__LINE__);
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    // count is a public member and may exceed the array; the loop below must run on the clamped
    // value.
    uint16_t written = count <= kMaxEntries ? count : kMaxEntries;
    if (written != count) {
        Fail(__LINE__);
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    if (version >= 3) {
        entry.PutU32(lms);
    }
    // At most 64 after the clamp, which fits a signed byte.
    entry.PutS8(static_cast<int8_t>(written));
    for (uint16_t i = 0; i < written; ++i) {
        entry.PutU16(entries[i].flags);
        if (version == 1) {
            entry.PutU16(entries[i].svId);
        } else {
            entry.PutU8(static_cast<uint8_t>(entries[i].svId));
        }
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxMeSigAid::FromSlog(SysLogEntry& entry) {
    uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > kCurrentVersion) {
        return 0;
    }
    // Versions 1 and 2 carry no lms; the member then keeps the value it had.
    if (version == 3) {
        lms = entry.GetU32();
    }
    // The byte is read as signed, so it goes through uint8_t to give 0 to 255: a stored 200
    // arrives as -56 and becomes 200 again, which the limit check then catches.
    auto stored = static_cast<uint16_t>(static_cast<uint8_t>(entry.GetS8()));
    if (stored > kMaxEntries) {
        Fail(__LINE__);
        stored = kMaxEntries;  // the rest stays unread and is reported below
    }
    count = stored;
    for (uint16_t i = 0; i < count; ++i) {
        entries[i].flags = entry.GetU16();
        // The width has to follow the version, or every later field would be read from the wrong
        // offset.
        entries[i].svId = version == 1 ? entry.GetU16() : entry.GetU8();
    }
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}

// Works in two passes: the first prints the ids and, in the detailed form, sorts them into one set
// per constellation; the second prints each set that is not empty.
void LxMeSigAid::Dump(const LxMeSigAid& list, uint8_t zone, bool detailed) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    LxUtils* u = LxUtils::Instance();
    uint16_t count = list.count <= kMaxEntries ? list.count : kMaxEntries;
    LxSet96 byConstellation[4];
    LxUtils::Log(u, zone, "SIGAID(%02u) LMS %lu :", count, list.lms);
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t sv = list.entries[i].svId;
        LxUtils::Log(u, zone, "%02u ", sv);
        if (!detailed) {
            continue;
        }
        // The set index must match the order of kNames below. Id 67, for example, goes into set 3
        // and is printed under QZSS.
        if (sv >= 1 && sv <= 32) {
            byConstellation[0].Add(sv);
        } else if (sv >= 33 && sv <= 51) {
            byConstellation[1].Add(sv);
        } else if (sv >= 52 && sv <= 65) {
            byConstellation[2].Add(sv);
        } else if (sv >= 66 && sv <= 70) {
            byConstellation[3].Add(sv);
        } else {
            // Id 0 and ids above 70 belong to no range; they count in the total but join no set.
            Fail(__LINE__);
        }
    }
    LxUtils::Log(u, zone, "\n");
    if (!detailed) {
        return;
    }
    LxUtils::Log(u, zone, "SIGAID(%02u): LMS %lu Svid, %u GPS, %u SBAS, %u GLNS, %u QZSS\n", count,
                 list.lms, byConstellation[0].Count(), byConstellation[1].Count(),
                 byConstellation[2].Count(), byConstellation[3].Count());
    static constexpr const char* kNames[4] = {" GPS", "SBAS", "GLNS", "QZSS"};
    for (int c = 0; c < 4; ++c) {
        const LxSet96& members = byConstellation[c];
        if (members.IsEmpty()) {
            continue;
        }
        LxUtils::Log(u, zone, "SIGAID %s(%02u):", kNames[c], members.Count());
        // Walks the list and not the set, so the SVs keep their list order.
        for (uint16_t i = 0; i < count; ++i) {
            if (members.IsNotMember(list.entries[i].svId) == 0) {
                LxUtils::Log(u, zone, "  %02d ", list.entries[i].svId);
            }
        }
        LxUtils::Log(u, zone, "\n");
        LxUtils::Log(u, zone, "SIGAID %s(%02u):", kNames[c], members.Count());
        // Same walk as above, so the flags come in the same order as the ids. Both formats take
        // five characters for a two-digit id, which puts each flag group under its SV.
        for (uint16_t i = 0; i < count; ++i) {
            if (members.IsNotMember(list.entries[i].svId) != 0) {
                continue;
            }
            // An upper-case letter means the bit is set: flags 0x0801 print as "RfPa".
            uint16_t f = list.entries[i].flags;
            LxUtils::Log(u, zone, "%c%c%c%c ", (f & 0x0001) ? 'R' : 'r', (f & 0x0002) ? 'F' : 'f',
                         (f & 0x0800) ? 'P' : 'p', (f & 0x1000) ? 'A' : 'a');
        }
        LxUtils::Log(u, zone, "\n");
    }
}

// ---- bit aiding

int LxMeBitAid::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        Fail(__LINE__);
    }
    // Limits the loop to the words array; the clamped number is also what the entry states as its
    // count.
    uint8_t written = wordCount <= kMaxWords ? wordCount : kMaxWords;
    if (written != wordCount) {
        Fail(__LINE__);
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU8(written);
    entry.PutS16(svId);
    entry.PutU32(timeMs);
    for (uint8_t i = 0; i < written; ++i) {
        entry.PutU32(words[i]);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

// ToSlog itself does not ask whether logging is wanted; this wrapper does, and returns 0 without
// building an entry.
int LxMeBitAid::ToSlogIfEnabled(LxSlogSink* destination, uint32_t version) {
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    return ToSlog(destination, version);
}

int LxMeBitAid::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    uint8_t stored = entry.GetU8();
    if (stored > kMaxWords) {
        Fail(__LINE__);
        stored = kMaxWords;
    }
    wordCount = stored;
    svId = entry.GetS16();
    timeMs = entry.GetU32();
    // Words past the stored count are not cleared and may still hold those of an earlier record.
    for (uint8_t i = 0; i < wordCount; ++i) {
        words[i] = entry.GetU32();
    }
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}

// ---- measurements

void LxMeMsmtSet::Init() {
    lms = 0;
    rfValue = 0;
    rValue = 0;
    value = 0;
    sValue = 0;
    measValue = 0;
    pwrValue = 0.0f;
    for (LxMeSigMeas& m : meas) {
        // An empty first slot ends the list, so the set reads as having no measurements.
        m.Reset(LX_ME_NO_SV);
    }
}

// Unlike Init, keeps the other header values and drops just the time and the measurements.
void LxMeMsmtSet::Clear() {
    lms = 0;
    for (LxMeSigMeas& m : meas) {
        m.Reset(LX_ME_NO_SV);
    }
}

void LxMeMsmtSet::ToSlog(LxSlogSink* destination, uint32_t version) const {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        Fail(__LINE__);
    }
    if (lxslog_SkipWrite(destination)) {
        return;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutS16(rfValue);
    entry.PutS16(rValue);
    entry.PutS16(value);
    entry.PutS16(sValue);
    entry.PutU32(lms);
    entry.PutS16(measValue);
    entry.PutF32(pwrValue);
    // Stops after the first empty slot, which is written too as the end mark: three measurements
    // give four records. A full set of 24 has no end mark.
    for (const LxMeSigMeas& m : meas) {
        // The log marks an empty slot with 65535, not with the 4095 used in memory.
        entry.PutU16(m.svId == LX_ME_NO_SV ? 65535 : m.svId);
        entry.PutU16(m.secondId);
        entry.PutSet(LxSet96::LxSet96Copy(m.statusFlags));
        entry.PutU8(static_cast<uint8_t>(m.trackingState));
        entry.PutS32(m.dopplerValue);
        entry.PutF32(m.signalStrengthDbm);
        entry.PutU32(m.accumulationCount);
        entry.PutU32(m.accumulationValue);
        entry.PutF64(m.transmitTimeS);
        entry.PutF64(m.prSigmaS);
        entry.PutF64(m.doppler);
        entry.PutF64(m.dopplerSigma);
        entry.PutF64(m.carrierPhaseM);
        entry.PutF64(m.carrierValue);
        entry.PutSet(m.svSet);
        entry.PutF32(m.rawSignalLevel);
        if (m.svId == LX_ME_NO_SV) {
            break;
        }
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
}

// ---- time-mark decode information

int LxMeTmDecodeInfo::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        Fail(__LINE__);
    }
    if (lxslog_SkipWrite(destination)) {
        // A skipped write also returns 1, so the result does not tell whether an entry was
        // written.
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(value0);
    // The cast keeps the bit pattern: 200 is put as -56, and FromSlog casts it back to 200.
    entry.PutS8(static_cast<int8_t>(value1));
    entry.PutU16(value2);
    entry.PutU32(value3);
    entry.PutU16(value4);
    for (uint32_t v : values) {
        entry.PutU32(v);
    }
    entry.PutF64(timeS);
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxMeTmDecodeInfo::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    value0 = entry.GetU16();
    value1 = static_cast<uint8_t>(entry.GetS8());
    value2 = entry.GetU16();
    value3 = entry.GetU32();
    value4 = entry.GetU16();
    for (uint32_t& v : values) {
        v = entry.GetU32();
    }
    timeS = entry.GetF64();
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}

// ---- capabilities

int LxMeCapsRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        Fail(__LINE__);
    }
    if (lxslog_SkipWrite(destination)) {
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(caps.channelCount);
    entry.PutU16(caps.constellationMask);
    entry.PutF32(caps.commonBias);
    for (float bias : caps.icBias) {
        entry.PutF32(bias);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

// onChipPositioning is not in the entry, so it keeps its former value after a read.
int LxMeCapsRecord::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    caps.channelCount = entry.GetU16();
    caps.constellationMask = entry.GetU16();
    caps.commonBias = entry.GetF32();
    for (float& bias : caps.icBias) {
        bias = entry.GetF32();
    }
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}

/*
 * Holds what must survive between long-term orbit files and routes the files' data onward. Orbits,
 * almanacs and SBAS ephemerides pass straight through to whichever linked managers are set, while
 * bad-satellite flags, epoch spans, the file digest and SRP records stay here. The digest ties the
 * flags to one file: taking a different digest drops them, and a stored record is accepted only
 * while no digest is valid. Flags can be set aside when a record is read; they then no longer
 * count in queries but are merged back in when the state is written for storage.
 */
#include "engine/assistance/LxPeXeoMgr.h"

#include <cstring>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeStartupStats.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/asstmgr/xeomgr";
constexpr uint8_t kZoneLog = 13;
constexpr uint8_t kZoneInfo = 14;
constexpr uint32_t kShortSleepMaxS = 39;
// Indexed by constellation: 0 GPS, 1 SBAS, 2 GLNS, 3 QZSS, the same order as the names in LogBad.
// The values are the highest satellite number accepted, counting from 1.
constexpr uint32_t kSvCounts[LxPeXeoMgr::kConstellations] = {32, 19, 24, 5};

}  // namespace

// ---------------------------------------------------------------- record 56

int LxPeGpsSrp::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 asks for the current layout; the entry is opened with kVersion either way.
    if (version != 0 && version != kVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, kVersion);
    entry.PutU32(setId);
    entry.PutU8(static_cast<uint8_t>(constellation));
    entry.PutU8(sv);
    for (int32_t p : params) {
        entry.PutS32(p);
    }
    return entry.Write(destination);
}

// Reads the fields in exactly the order ToSlog puts them, so the two must change together. Type
// and version are checked before any field is overwritten.
int LxPeGpsSrp::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    setId = entry.GetU32();
    constellation = entry.GetU8();
    sv = entry.GetU8();
    for (int32_t& p : params) {
        p = entry.GetS32();
    }
    return entry.CheckFullyRead(__LINE__);
}

// ---------------------------------------------------------------- manager

LxPeXeoMgr::LxPeXeoMgr() : LxPeXeoMgr(Links()) {}

LxPeXeoMgr::LxPeXeoMgr(const Links& links) : links_(links) {
    ClearFlags(false);
}

// The constellation is tested first, so the table is not indexed out of range. Number 0 is
// refused: for constellation 3, numbers 1 to 5 pass and 6 does not.
bool LxPeXeoMgr::NumberOk(uint32_t constellation, uint32_t number) {
    return constellation < kConstellations && number >= 1 && number <= kSvCounts[constellation];
}

bool LxPeXeoMgr::IsSvBad(uint32_t constellation, uint8_t number) const {
    if (!NumberOk(constellation, number)) {
        return false;
    }
    const Block& b = blocks_[constellation];
    // IsNotMember returning 0 means the satellite is in the set; being in either set is enough to
    // make it bad.
    return b.badBroadcast.IsNotMember(number) == 0 || b.badResidual.IsNotMember(number) == 0;
}

void LxPeXeoMgr::SetSvBad(uint32_t constellation, uint8_t number, uint32_t which) {
    if (!NumberOk(constellation, number)) {
        return;
    }
    Block& b = blocks_[constellation];
    (which == 0 ? b.badBroadcast : b.badResidual).Add(number);
}

void LxPeXeoMgr::ClearSvBad(uint32_t constellation, uint8_t number) {
    if (!NumberOk(constellation, number)) {
        return;
    }
    blocks_[constellation].badBroadcast.Remove(number);
    blocks_[constellation].badResidual.Remove(number);
}

// Returns a merged copy, so changing it leaves the live flags alone. An unknown constellation
// gives a set with nothing merged in.
LxSet96 LxPeXeoMgr::GetBadSet(uint32_t constellation) const {
    LxSet96 out;
    if (constellation < kConstellations) {
        out.Assign(blocks_[constellation].badBroadcast);
        out.Merge(blocks_[constellation].badResidual);
    }
    return out;
}

// Also drops the flags set aside by ReadNv, otherwise WriteNv would merge them back into the next
// record. Epochs, SRP records and the last command time are left as they are.
void LxPeXeoMgr::ClearFlags(bool keepDigest) {
    for (uint32_t i = 0; i < 2; ++i) {
        saved_[i].Clear();
        savedPresent_[i] = 0;
    }
    for (Block& b : blocks_) {
        b.badBroadcast.Clear();
        b.badResidual.Clear();
    }
    if (!keepDigest) {
        digestValid_ = 0;
    }
}

bool LxPeXeoMgr::GetDataStartGpsSec(uint32_t constellation, uint32_t* startS) const {
    // A last epoch of 0 marks a span that is not known, so the start is withheld too, even when
    // firstEpoch is filled. The output is not touched on failure.
    if (constellation >= kConstellations || blocks_[constellation].lastEpoch == 0) {
        return false;
    }
    *startS = blocks_[constellation].firstEpoch;
    return true;
}

bool LxPeXeoMgr::GetDataEndGpsSec(uint32_t constellation, uint32_t* endS) const {
    if (constellation >= kConstellations || blocks_[constellation].lastEpoch == 0) {
        return false;
    }
    *endS = blocks_[constellation].lastEpoch;
    return true;
}

uint32_t LxPeXeoMgr::GetFileDigest(uint8_t* buffer, uint32_t size) const {
    if (digestValid_ == 0 || buffer == nullptr || size < 1) {
        return 0;
    }
    // A short buffer gets only the leading bytes: size 4 copies 4 and returns 4, while size 64
    // copies 16 and returns 16.
    const uint32_t n = size < sizeof(digest_) ? size : sizeof(digest_);
    std::memcpy(buffer, digest_, n);
    return n;
}

void LxPeXeoMgr::SetFileDigest(const uint8_t digest[16]) {
    if (digestValid_ == 0 || std::memcmp(digest, digest_, sizeof(digest_)) != 0) {
        // Must come before the copy and the final assignment, because it also resets digestValid_.
        // With no valid digest the flags are cleared even if the bytes happen to match.
        ClearFlags(false);
        std::memcpy(digest_, digest, sizeof(digest_));
    }
    digestValid_ = 1;
}

void LxPeXeoMgr::SetAidMask(const uint32_t masks[4], bool valid) {
    aidMask_.Set(valid && masks != nullptr ? reinterpret_cast<const uint8_t*>(masks) : nullptr);
}

// Constellation 1 has no sink here, since SBAS orbits go through StoreSbasEph. The startup event
// is reported whether or not a sink took the record.
void LxPeXeoMgr::StoreOrbit(uint32_t constellation, const LxGpsEphRaw& record, uint32_t week) {
    LxPeEphMgrBase* sink = constellation == 0   ? links_.gpsEph
                           : constellation == 2 ? links_.glnEph
                           : constellation == 3 ? links_.qzssEph
                                                : nullptr;
    if (sink != nullptr) {
        sink->SetEph(record, week & 0xFFFFu);
    }
    if (links_.startup != nullptr) {
        links_.startup->OnEvent(4);
    }
}

void LxPeXeoMgr::StoreGpsAlm(const LxGpsAlmRaw& raw) {
    if (links_.alm != nullptr) {
        links_.alm->SetAsstAlmGps(raw);
    }
}

void LxPeXeoMgr::StoreGlnsAlm(const LxGlnsAlmRaw& raw) {
    if (links_.alm != nullptr) {
        links_.alm->SetAsstAlmGlns(raw);
    }
}

void LxPeXeoMgr::SetSbasGeoAlmanacs(uint16_t week, const uint32_t* words, uint32_t count) {
    if (count == 0 || count > 19 || words == nullptr || links_.alm == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t prn = words[i] & 0xFFu;
        // The cast through uint16_t to int16_t keeps the sign. For example, 0xFF9C0085 gives PRN
        // 133 and -100, which is -10.0 degrees.
        const auto longitude = static_cast<int16_t>(static_cast<uint16_t>(words[i] >> 16));
        links_.alm->SetSbasGeoAlm(prn, longitude, week);
    }
}

void LxPeXeoMgr::StoreSbasEph(const LxPeGeoEphRaw& raw) {
    if (links_.sbas != nullptr) {
        links_.sbas->SetGeoEphem(raw, LX_EPH_SOURCE_XEO);
    }
}

void LxPeXeoMgr::SetSrpFromFile(uint8_t sv, const int32_t params[4]) {
    if (sv < 1 || sv > kSrpSats) {
        return;
    }
    // Slots are indexed by satellite number less one, so a later set for the same satellite
    // replaces the earlier one. The set id is the one current at this call.
    LxPeGpsSrp& r = srp_[sv - 1];
    r.constellation = 0;
    r.setId = srpSetId_;
    r.sv = sv;
    std::memcpy(r.params, params, sizeof(r.params));
}

void LxPeXeoMgr::SetSrpFromNv(const LxPeGpsSrp& record) {
    if (record.constellation != 0 || record.sv < 1 || record.sv > kSrpSats) {
        return;
    }
    srp_[record.sv - 1] = record;
}

void LxPeXeoMgr::WriteSrp(LxSlogSink* destination) {
    for (LxPeGpsSrp& r : srp_) {
        // Satellite number 0 is the default and marks a slot that was never filled.
        if (r.sv == 0) {
            continue;
        }
        r.constellation = 0;
        // Restamps every filled slot, so records that came from storage are written under the
        // current set id as well, not the id they were read with.
        r.setId = srpSetId_;
        r.ToSlog(destination, 0);
    }
}

// ---------------------------------------------------------------- record 39

int LxPeXeoMgr::ReadNv(SysLogEntry& entry, bool keepEpochs, bool ignoreFlags, uint32_t sleepS) {
    // A valid digest means that a record or a file has already supplied the state, which an older
    // record must not overwrite.
    if (digestValid_ != 0) {
        return 0;
    }
    // FromSlog writes the record's epochs straight into the blocks, so the present ones are copied
    // first and put back at the end unless keepEpochs is set.
    uint32_t first[kConstellations];
    uint32_t last[kConstellations];
    for (uint32_t c = 0; c < kConstellations; ++c) {
        first[c] = blocks_[c].firstEpoch;
        last[c] = blocks_[c].lastEpoch;
    }
    if (FromSlog(entry) == 0) {
        return 0;
    }
    digestValid_ = 1;
    // Moves both kinds of flag into saved_, index 0 for broadcast and 1 for high residual. The
    // satellites count as good for this run, yet WriteNv can still store the flags.
    if (ignoreFlags) {
        for (uint32_t c = 0; c < kConstellations; ++c) {
            saved_[0].Get(c)->Assign(blocks_[c].badBroadcast);
            saved_[1].Get(c)->Assign(blocks_[c].badResidual);
            blocks_[c].badBroadcast.Clear();
            blocks_[c].badResidual.Clear();
        }
        savedPresent_[0] = savedPresent_[1] = 1;
    } else if (sleepS >= 1 && sleepS <= kShortSleepMaxS) {
        // After a sleep of 1 to 39 s only the high-residual flags are set aside; broadcast flags
        // stay live. A sleep of 0 or of 40 s and more leaves both in force.
        for (uint32_t c = 0; c < kConstellations; ++c) {
            saved_[1].Get(c)->Assign(blocks_[c].badResidual);
            blocks_[c].badResidual.Clear();
        }
        savedPresent_[1] = 1;
        lxpe_Log(
            kZoneInfo,
            "XeoMgr: clearing high residual flags  OrgFlags: G:%08lx R:%07lx S:%05lx Q:%01lx\n",
            static_cast<unsigned long>(saved_[1].GetConst(0)->GetWord(0)),
            static_cast<unsigned long>(saved_[1].GetConst(2)->GetWord(0)),
            static_cast<unsigned long>(saved_[1].GetConst(1)->GetWord(0)),
            static_cast<unsigned long>(saved_[1].GetConst(3)->GetWord(0)));
    }
    if (!keepEpochs) {
        for (uint32_t c = 0; c < kConstellations; ++c) {
            blocks_[c].firstEpoch = first[c];
            blocks_[c].lastEpoch = last[c];
        }
    }
    return 1;
}

// Writes nothing until a digest is valid, since flags without one belong to no file. With toStore
// false the record shows the live flags only.
void LxPeXeoMgr::WriteNv(LxSlogSink* destination, bool toStore) {
    if (digestValid_ == 0) {
        return;
    }
    if (!toStore) {
        ToSlog(destination, 0);
        return;
    }
    // What was set aside at reading stays stored for the next run.
    LxSet96 live[2][kConstellations];
    // ToSlog reads the blocks directly, so the saved flags are merged in just for the call and the
    // live sets are restored after it. With live {3} and saved {7}, the record holds {3, 7} and
    // memory returns to {3}.
    for (uint32_t c = 0; c < kConstellations; ++c) {
        live[0][c].Assign(blocks_[c].badBroadcast);
        live[1][c].Assign(blocks_[c].badResidual);
        if (savedPresent_[0] != 0) {
            blocks_[c].badBroadcast.Merge(*saved_[0].GetConst(c));
        }
        if (savedPresent_[1] != 0) {
            blocks_[c].badResidual.Merge(*saved_[1].GetConst(c));
        }
    }
    ToSlog(destination, 0);
    for (uint32_t c = 0; c < kConstellations; ++c) {
        blocks_[c].badBroadcast.Assign(live[0][c]);
        blocks_[c].badResidual.Assign(live[1][c]);
    }
}

void LxPeXeoMgr::LogBad(const char* title, bool broadcast) const {
    static constexpr const char* kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    char text[160];
    int n = 0;
    n += lxutl_snprintf(text + n, sizeof(text) - n, "%s {", title);
    for (uint32_t c = 0; c < kConstellations; ++c) {
        const LxSet96& s = broadcast ? blocks_[c].badBroadcast : blocks_[c].badResidual;
        // Stops appending once n reaches the buffer size, which keeps the remaining size passed to
        // the formatter positive.
        if (!s.IsEmpty() && n < static_cast<int>(sizeof(text))) {
            n += lxutl_snprintf(text + n, sizeof(text) - n, " %s 0x%08lx", kNames[c],
                                static_cast<unsigned long>(s.GetWord(0)));
        }
    }
    lxpe_Log(kZoneLog, "%s }\n", text);
}

int LxPeXeoMgr::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    // Versions 2 to 4 can be read by FromSlog but not written.
    if (version != 1 && (version < 5 || version > 8)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    // Version 1 carries GPS only, as two plain words. Versions 5 and 6 have one set per
    // constellation with both kinds merged; from 7 on the two are kept apart.
    if (version == 1) {
        const LxSet96 gps = GetBadSet(0);
        entry.PutU32(gps.GetWord(0));
        entry.PutU32(gps.GetWord(1));
    } else {
        for (uint32_t c = 0; c < kConstellations; ++c) {
            if (version >= 7) {
                entry.PutSet(blocks_[c].badBroadcast);
                entry.PutSet(blocks_[c].badResidual);
            } else {
                entry.PutSet(GetBadSet(c));
            }
        }
    }
    for (uint8_t b : digest_) {
        entry.PutU8(b);
    }
    if (version == 5) {
        entry.PutU32(blocks_[0].firstEpoch);
    } else if (version >= 6) {
        // All first epochs come before all last epochs, and FromSlog relies on that order.
        for (const Block& b : blocks_) {
            entry.PutU32(b.firstEpoch);
        }
        for (const Block& b : blocks_) {
            entry.PutU32(b.lastEpoch);
        }
    }
    if (version == 8) {
        entry.PutU32(lastCommandTime_);
    }
    const int written = entry.Write(destination);
    LogBad("XEO_BAD(from Broadcast)", true);
    LogBad("XEO_BAD(from HighResid)", false);
    return written;
}

int LxPeXeoMgr::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > 8) {
        return 0;
    }
    // Older versions fill only some of the sets, so all are emptied first to keep earlier flags
    // from mixing with the record's.
    for (Block& b : blocks_) {
        b.badBroadcast.Clear();
        b.badResidual.Clear();
    }
    if (version == 1) {
        blocks_[0].badResidual.SetWord(0, entry.GetU32());
        blocks_[0].badResidual.SetWord(1, entry.GetU32());
    } else if (version <= 4) {
        if (version == 2) {
            entry.GetSet96(blocks_[0].badResidual);
        } else {
            entry.GetSet(blocks_[0].badResidual);
        }
    } else {
        for (uint32_t c = 0; c < kConstellations; ++c) {
            if (version >= 7) {
                entry.GetSet(blocks_[c].badBroadcast);
            }
            // In versions 5 and 6 this single set holds both kinds of flag, so everything lands
            // under high residual and the broadcast set stays empty.
            entry.GetSet(blocks_[c].badResidual);
        }
    }
    for (uint8_t& b : digest_) {
        b = entry.GetU8();
    }
    // The GPS first epoch is read alone because versions 4 and 5 end with it. From version 6 the
    // loop below continues at constellation 1, which together matches the writer's single loop.
    if (version >= 4) {
        blocks_[0].firstEpoch = entry.GetU32();
    }
    if (version >= 6) {
        for (uint32_t c = 1; c < kConstellations; ++c) {
            blocks_[c].firstEpoch = entry.GetU32();
        }
        for (Block& b : blocks_) {
            b.lastEpoch = entry.GetU32();
        }
    }
    if (version >= 8) {
        lastCommandTime_ = entry.GetU32();
    }
    return entry.CheckFullyRead(__LINE__);
}

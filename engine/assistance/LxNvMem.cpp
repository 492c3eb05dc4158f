/*
 * Restores the engine's aiding data from non-volatile storage and writes it back. On a read,
 * FeedBytes() cuts the host's bytes into lines, and ProcessLine() parses each, passes it to
 * Dispatch() and adds its text to an MD5 digest, which the end record is checked against. The low
 * half of mask_ holds ignore bits, the high half keeps kinds out of the next write, and
 * DeriveSkipFlags() turns the ignore bits into per-kind flags before a read. Write() started from
 * idle first reads the store back, so that ignored data is not lost. SetState() marks the phase,
 * and its callers restore the previous one.
 */
#include "engine/assistance/LxNvMem.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/nvmem/lxnvmem";
constexpr uint8_t kZoneState = 167;
constexpr uint8_t kZoneMsg = 14;
constexpr uint8_t kZoneUnit = 12;
constexpr uint8_t kZoneTimeRead = 143;
constexpr uint8_t kZoneOsc = 13;
constexpr uint32_t kNoSleep = 0xFFFFFFFFu;

// Ignore bits of the low half; each clear bit is 16 above its kind.
constexpr uint32_t kBitPos = 0;
constexpr uint32_t kBitEph = 1;
constexpr uint32_t kBitTime = 2;
constexpr uint32_t kBitAlm = 3;
constexpr uint32_t kBitOsc = 4;
constexpr uint32_t kBitXeoBadDrop = 5;
constexpr uint32_t kBitNoAlmCheck = 6;
constexpr uint32_t kBitIono = 7;
constexpr uint32_t kBitUtc = 8;
constexpr uint32_t kBitOscOnUnitMismatch = 9;
constexpr uint32_t kBitExtEph = 10;
constexpr uint32_t kBitClkCal = 12;
constexpr uint32_t kBitHealth = 13;
constexpr uint32_t kBitIntegrity = 14;

constexpr uint32_t Bit(uint32_t n) {
    return 1u << n;
}

}  // namespace

LxNvMem::LxNvMem(const LxNvMemLinks& links) : links_(links) {
    // The hub's own managers stand in for those not given.
    if (LxPeAsstMgr* hub = links_.hub) {
        links_.pos = links_.pos != nullptr ? links_.pos : &hub->GetPosMgr();
        links_.alm = links_.alm != nullptr ? links_.alm : &hub->GetAlmMgr();
        links_.osc = links_.osc != nullptr ? links_.osc : &hub->GetOscMgr();
        links_.iono = links_.iono != nullptr ? links_.iono : &hub->GetIonoMgr();
        links_.utc = links_.utc != nullptr ? links_.utc : &hub->GetUtcMgr();
    }
    // Nothing is taken from a store until DeriveSkipFlags() has run.
    for (uint8_t& s : skip_) {
        s = 1;
    }
}

// ---------------------------------------------------------------- state

uint32_t LxNvMem::SetState(uint32_t state) {
    // Returns the old state so that the caller can put it back. Leaving kMaskChange logs no
    // header, so one mask change does not produce two.
    const uint32_t old = state_;
    state_ = state;
    if (old != kMaskChange) {
        WriteHeader();
    }
    lxpe_Log(kZoneState, "NVMEM: state changed from %d to %d\n", static_cast<int>(old),
             static_cast<int>(state));
    return old;
}

int LxNvMemHeaderRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 asks for the current layout. Older layouts omit the later fields: reserved came
    // with version 2, state with version 3.
    if (version == 0) {
        version = kVersion;
    }
    if (version < 1 || version > kVersion) {
        lxpe_Assert(kModule, 768);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU32(mask);
    if (version >= 2) {
        entry.PutU8(reserved);
    }
    if (version >= 3) {
        entry.PutU8(state);
    }
    return entry.Write(destination);
}

int LxNvMemHeaderRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > kVersion) {
        return 0;
    }
    // Fields are read in the order in which ToSlog() puts them; those an older version lacks
    // become 0.
    mask = entry.GetU32();
    reserved = version >= 2 ? entry.GetU8() : 0;
    state = version >= 3 ? entry.GetU8() : 0;
    return entry.CheckFullyRead(839);
}

void LxNvMem::WriteHeader() const {
    LxNvMemHeaderRecord header;
    header.mask = mask_;
    header.state = static_cast<uint8_t>(state_);
    header.ToSlog(nullptr, 0);
}

void LxNvMem::DeriveSkipFlags() {
    // A kind not named below stays skipped.
    for (uint8_t& s : skip_) {
        s = 1;
    }
    auto ignored = [this](uint32_t bit) { return static_cast<uint8_t>((mask_ & Bit(bit)) != 0); };
    if (Plain()) {
        // Record 48 shares the oscillator's ignore bit.
        skip_[kOsc] = skip_[kRec48] = ignored(kBitOsc);
        skip_[kAlm] = ignored(kBitAlm);
        skip_[kEph] = ignored(kBitEph);
        skip_[kRefPos] = ignored(kBitPos);
        skip_[kXeoBadDrop] = ignored(kBitXeoBadDrop);
        skip_[kIono] = ignored(kBitIono);
        skip_[kUtc] = ignored(kBitUtc);
        skip_[kExtEph] = ignored(kBitExtEph);
        skip_[kHealth] = ignored(kBitHealth);
        skip_[kIntegrity] = ignored(kBitIntegrity);
        skip_[kClkCal] = ignored(kBitClkCal);
        // These kinds are read whatever the mask says. An ignore request for time is carried out
        // later, in FinishRead().
        skip_[kTime] = skip_[kXeo] = skip_[kRec52] = skip_[kSrp] = skip_[kIcBias] = skip_[kRec74] =
            0;
        return;
    }
    // Before a write the store is read back: what was taken at start is not
    // taken again, what was ignored then is taken now so that it survives.
    for (uint8_t& s : skip_) {
        s = readDone_;
    }
    const struct {
        Kind kind;
        uint32_t bit;
    } kReread[] = {
        {kAlm, kBitAlm}, {kEph, kBitEph}, {kRefPos, kBitPos}, {kIono, kBitIono}, {kUtc, kBitUtc}};
    for (const auto& r : kReread) {
        // With readDone_ 1 and only bit 3 set, the almanac gets 0 and is read now, while
        // ephemeris, position, iono and utc keep 1. While readDone_ is 0, none of these five is
        // skipped.
        skip_[r.kind] = ignored(r.bit) != 0 ? 0 : readDone_;
    }
    skip_[kXeoBadDrop] = 0;
}

// ---------------------------------------------------------------- host view

void LxNvMem::SetDataToIgnore(uint32_t bits, bool clear) {
    // The mask is changed between two state changes, and the state found on entry is restored
    // afterwards.
    const uint32_t old = mask_;
    const uint32_t previous = SetState(kMaskChange);
    mask_ = clear ? mask_ & ~bits : mask_ | bits;
    lxpe_Log(kZoneMsg, "NVRAM SetDataToIgnore(0x%lx[0x%lx])\n", static_cast<unsigned long>(mask_),
             static_cast<unsigned long>(old));
    SetState(previous);
    // During a start read the flags are already in use, so they are derived again and the records
    // still to come follow the new mask. In other states the next ReadStore() does this.
    if (previous == kStartRead && mask_ != old) {
        DeriveSkipFlags();
    }
}

void LxNvMem::SetRtcError(uint32_t ms) {
    if (links_.time != nullptr) {
        links_.time->SetRtcErrorMs(static_cast<int32_t>(ms));
    }
}

// Overrides the next oscillator record that ReadOsc() accepts, once. Both values 0 mean no
// override.
void LxNvMem::AlterOscValues(int32_t value, uint32_t ageSec) {
    oscValue_ = value;
    oscAgeS_ = ageSec;
    lxpe_Log(kZoneOsc, "LxNvMem::AlterOscValues(%ld,%lu)\n", static_cast<long>(value),
             static_cast<unsigned long>(ageSec));
}

void LxNvMem::SetForcedOscUnc(uint32_t uncertainty) {
    // In parts per billion; 0 means none. ReadOsc() applies it once and clears it.
    forcedOscUnc_ = uncertainty;
}

void LxNvMem::SetPosError(uint8_t flag) {
    posError_ = flag;
}

void LxNvMem::SetPosAgeSec(uint32_t seconds) {
    posAgeS_ = seconds;
    // Tells an age of 0 seconds from an age that was never given.
    posAgeSet_ = 1;
}

// A line may be spread over several calls, as the partial text stays in line_. A last line without
// CR or LF is not processed.
void LxNvMem::FeedBytes(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) {
        return;
    }
    // Counts raw bytes, line ends included. FinishRead() uses it to tell an empty store from a
    // damaged one.
    fed_ += static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        // Both characters end a line, so CR LF also yields an empty one, which adds nothing to the
        // digest.
        if (c == '\r' || c == '\n') {
            line_[lineLength_] = '\0';
            ProcessLine();
            lineLength_ = 0;
            continue;
        }
        line_[lineLength_++] = c;
        // An overlong line is dropped and collection starts again, which keeps the index below
        // kLineSize and leaves room for the terminator.
        if (lineLength_ >= kLineSize) {
            lineLength_ = 0;
        }
    }
}

// ---------------------------------------------------------------- reading

void LxNvMem::ResetReading() {
    // lastTime_ and timeRecordRead_ are not cleared here, so a time record from an earlier read
    // remains available to WriteRecords().
    lineLength_ = 0;
    fed_ = 0;
    lineNumber_ = 0;
    lxutl_Md5Init(&md5_);
    endSeen_ = verified_ = unitMatched_ = 0;
}

// Also true when no source is set. The caller must have checked links_.time.
bool LxNvMem::OnlyTimeSourceOne() const {
    for (uint32_t source = 0; source < 96; ++source) {
        if (source != 1 && links_.time->HasTimeSource(source)) {
            return false;
        }
    }
    return true;
}

void LxNvMem::ResetTimeKeepingUnit() {
    // The unit id is put back after the reset, so that the next end record is still compared with
    // the same id.
    const uint32_t unit = links_.time->GetUnitId();
    links_.time->Reset();
    links_.time->SetUnitId(unit);
}

void LxNvMem::ProcessLine() {
    // Nothing may follow the end record; later lines are logged and neither parsed nor digested.
    if (endSeen_ != 0) {
        lxpe_Log(kZoneMsg, "NVRAM err %s\n", line_);
        return;
    }
    // Taken anew for each line, so a time record early in the store lets the ephemeris and
    // position records after it be accepted.
    const bool timeKnown = links_.time != nullptr && links_.time->IsTimeKnown();
    // Dispatch comes before the digest update. The end record therefore closes the digest over the
    // lines before it, without its own text.
    if (SysLogEntry* entry = reader_.ParseLine(line_, ++lineNumber_)) {
        Dispatch(*entry, timeKnown);
    }
    // Whatever the record did, its text counts for the digest.
    lxutl_Md5Update(&md5_, reinterpret_cast<const uint8_t*>(line_), lineLength_);
}

void LxNvMem::Dispatch(SysLogEntry& entry, bool timeKnown) {
    const bool plain = Plain();
    LxPeAsstMgr* hub = links_.hub;
    // The read-back before a write skips many records on purpose, so it logs none of them.
    auto skipLog = [plain](const char* text) {
        if (plain) {
            lxpe_Log(kZoneMsg, "%s", text);
        }
    };
    switch (entry.GetType()) {
        case LxPeTimeRecord::kType: {
            LxPeTimeRecord record;
            if (record.FromSlog(entry) == 0) {
                return;
            }
            timeRecordRead_ = 1;
            // Kept even if it is not applied, since WriteRecords() may have to write it out again
            // unchanged.
            lastTime_ = record;
            if (skip_[kTime] == 0 && links_.time != nullptr) {
                lxpe_Log(kZoneTimeRead, "Read NVRAM Time(%s,%s,%s,%ld)\n",
                         record.gpsValid != 0 ? "T" : "F", record.glnsValid != 0 ? "T" : "F",
                         record.utcOffsetValid != 0 ? "T" : "F", static_cast<long>(record.uncUs));
                links_.time->RecoverFromSleep(record);
            }
            return;
        }
        case 30:
        case 32:
        case 33:
            if (skip_[kEph] != 0) {
                skipLog(" Skip reading eph (ignore commanded)\n");
            } else if (!timeKnown && plain) {
                // Only a plain read needs the time here. A read-back takes ephemeris without it,
                // so that the data is not lost from the store.
                skipLog(" Skip reading eph (time not known)\n");
            } else if (hub != nullptr) {
                hub->NvDispatch(entry);
            }
            return;
        case 34:
            if (skip_[kIcBias] == 0 && links_.icBias != nullptr) {
                links_.icBias->Deserialize(entry);
            }
            return;
        case 35:
            if (skip_[kAlm] != 0 || links_.alm == nullptr) {
                skipLog(" Skip reading alm\n");
                return;
            }
            links_.alm->ReadNv(entry, plain);
            return;
        case 36:
        case 38: {
            const bool iono = entry.GetType() == 36;
            if (skip_[iono ? kIono : kUtc] != 0 ||
                (iono ? links_.iono == nullptr : links_.utc == nullptr)) {
                skipLog(iono ? " Skip reading iono (ignore commanded)\n"
                             : " Skip reading utc (ignore commanded)\n");
                return;
            }
            if (iono && links_.iono->ReadNv(entry) != 0) {
                links_.iono->ToSlog(nullptr, 0);
            } else if (!iono && links_.utc->ReadNv(entry) != 0) {
                links_.utc->ToSlog(nullptr, 0);
            }
            return;
        }
        case 39: {
            if (skip_[kXeo] != 0 || links_.xeo == nullptr) {
                skipLog(" Skip reading XEO manager entry\n");
                return;
            }
            const bool drop = skip_[kXeoBadDrop] == 0 && (mask_ & Bit(kBitXeoBadDrop)) != 0;
            lxpe_Log(kZoneMsg, drop ? " Reading XEO manager entry but ignoring BAD SV flags\n"
                                    : " Reading XEO manager entry\n");
            // Time spent asleep matters only on a plain read; a read-back passes 0.
            const uint32_t sleepS =
                plain && links_.time != nullptr ? links_.time->GetLastSleepS() : 0;
            links_.xeo->ReadNv(entry, false, drop, sleepS);
            return;
        }
        case 40: {
            if (skip_[kRefPos] != 0) {
                skipLog(" Skip reading ref pos (ignore commanded)\n");
                return;
            }
            // As with ephemeris, a read-back does not need the time.
            if (!timeKnown && plain) {
                skipLog(" Skip reading ref pos (time not known)\n");
                return;
            }
            if (links_.pos == nullptr) {
                return;
            }
            LxPeAsstPosMgr& pos = *links_.pos;
            // A null age tells the position manager that SetPosAgeSec() was not called.
            pos.Deserialize(&entry, posError_ != 0, posAgeSet_ != 0 ? &posAgeS_ : nullptr, false,
                            false);
            pos.Serialize(nullptr);
            LxPeAsstPosLla p;
            pos.GetPos(&p);
            lxpe_Log(kZoneMsg, "Read NVRAM REFPOS: (%3.6f, %3.6f, %3.6f)\n", p.latDeg, p.lonDeg,
                     p.altM);
            return;
        }
        case kEndType:
            OnEndRecord(entry);
            return;
        case 47:
            // Extended ephemeris has no content in this system.
            if (skip_[kExtEph] != 0) {
                skipLog(" Skip reading eeim\n");
            }
            return;
        case 48:
            // Unlike ephemeris and position, this record needs the time on a read-back too.
            if (skip_[kRec48] == 0 && timeKnown && links_.msmt != nullptr) {
                links_.msmt->ReadNvRecord(entry);
            }
            return;
        case 52:
            if (skip_[kRec52] == 0 && links_.msmt != nullptr) {
                links_.msmt->ReadNvRecord(entry);
            }
            return;
        case LxPeClkCalibration::kType:
            if (skip_[kClkCal] != 0 || links_.clkCal == nullptr) {
                skipLog(" Skip reading clock calibration params\n");
                return;
            }
            links_.clkCal->ReadNv(entry);
            return;
        case LxPeGpsSrp::kType: {
            if (skip_[kSrp] != 0 || links_.xeo == nullptr) {
                skipLog(" Skip reading GPS SRP\n");
                return;
            }
            LxPeGpsSrp srp;
            if (srp.FromSlog(entry) != 0) {
                links_.xeo->SetSrpFromNv(srp);
            }
            return;
        }
        case 57:
        case 58: {
            const bool health = entry.GetType() == 57;
            if (skip_[health ? kHealth : kIntegrity] != 0) {
                skipLog(health ? " Skip reading sv health\n" : " Skip reading sv integrity\n");
                return;
            }
            // Without a time record the length of the sleep is unknown, which kNoSleep keeps apart
            // from a sleep of 0 s.
            const uint32_t offS = timeRecordRead_ != 0 && links_.time != nullptr
                                      ? links_.time->GetLastSleepS()
                                      : kNoSleep;
            if (health && links_.health != nullptr) {
                links_.health->Read(entry, offS);
            } else if (!health && links_.integrity != nullptr) {
                links_.integrity->Read(entry, offS);
            }
            return;
        }
        case LxPeOscRecord::kType:
            ReadOsc(entry);
            return;
        case 74:
            if (skip_[kRec74] == 0 && links_.pos != nullptr) {
                links_.pos->Deserialize(&entry, posError_ != 0, nullptr, false, true);
            }
            return;
        case LxPeCntinRecord::kType: {
            LxPeCntinRecord record;
            // This record has no skip flag, so it is also taken on the read-back before a write.
            if (links_.osc != nullptr && record.FromSlog(entry) != 0) {
                links_.osc->ReadCntinRecord(record);
                links_.osc->WriteCntinRecord(nullptr);
            }
            return;
        }
        default:
            return;
    }
}

// A record that is skipped or cannot be parsed leaves the forced values pending for a later one.
void LxNvMem::ReadOsc(SysLogEntry& entry) {
    if (skip_[kOsc] != 0) {
        if (Plain()) {
            lxpe_Log(kZoneMsg, " Skip reading oscillator\n");
        }
        return;
    }
    if (links_.osc == nullptr) {
        return;
    }
    LxPeOscMgr& osc = *links_.osc;
    LxPeOscRecord record;
    if (record.FromSlog(entry) == 0) {
        return;
    }
    const bool forced = oscValue_ != 0 || oscAgeS_ != 0;
    double offset = 0.0;
    double unc = 0.0;
    // The present uncertainty decides whether the record is used, with 1 ppb of slack against
    // rounding. With a default of 2000 ppb, a present value of 2000 exceeds 1999 and the record is
    // read; with 1500 it is not.
    osc.GetOscOff(&offset, &unc);
    if (forced) {
        lxpe_Log(kZoneMsg, " Force reading oscillator\n");
        osc.ReadOscRecord(record, oscValue_, static_cast<int32_t>(oscAgeS_));
        oscValue_ = 0;
        oscAgeS_ = 0;
        osc.Update();
        osc.Store(nullptr);
    } else if (unc * 1e9 > links_.defaultOscUnc * 1e9 - 1.0) {
        // Only when nothing better than the default is known.
        osc.ReadOscRecord(record, 0, 0);
        osc.Update();
        osc.Store(nullptr);
    }
    if (forcedOscUnc_ != 0) {
        lxpe_Log(kZoneMsg, "Force uncertainity to %lu\n",
                 static_cast<unsigned long>(forcedOscUnc_));
        // Fetched again because the record may just have changed the offset. The offset is kept
        // and the uncertainty alone is replaced.
        osc.GetOscOff(&offset, &unc);
        osc.SetOscOff(offset, forcedOscUnc_ * 1e-9, 0);
        osc.Store(nullptr);
        forcedOscUnc_ = 0;
    }
}

void LxNvMem::OnEndRecord(SysLogEntry& entry) {
    lxutl_Md5Final(&md5_);
    uint8_t stored[16] = {};
    // The record counts as complete only at version 1 and with nothing left after the 16 digest
    // bytes.
    bool complete = entry.GetVersion() == 1;
    for (uint8_t& b : stored) {
        b = entry.GetU8();
    }
    complete = complete && entry.GetCursor() == entry.GetLength();
    endSeen_ = 1;
    // The first digest byte doubles as the unit id that ties the running clock to this store;
    // Write() hands over the same byte of the new digest.
    const uint8_t computed = md5_.digest[0];
    if (links_.time != nullptr) {
        const uint32_t unit = links_.time->GetUnitId();
        if (computed == unit) {
            unitMatched_ = 1;
            lxpe_Log(kZoneMsg, "NVRAM UnitId %u\n", static_cast<unsigned>(computed));
        } else {
            lxpe_Log(kZoneUnit, "NVRAM UnitId mismatch detected (%u != %u)\n",
                     static_cast<unsigned>(unit), static_cast<unsigned>(computed));
        }
    }
    if (complete && std::memcmp(stored, md5_.digest, sizeof(stored)) == 0) {
        verified_ = 1;
    }
    if (links_.time != nullptr) {
        // Set after the comparison, and also on a mismatch, so that the clock is tied to the store
        // just read.
        links_.time->SetUnitId(computed);
    }
}

// Drops what a failed read may have left in these managers. The health, integrity, clkCal, icBias
// and msmt links are not touched.
void LxNvMem::ClearDamaged() {
    if (links_.hub != nullptr) {
        links_.hub->ClearEph();
    }
    if (links_.pos != nullptr) {
        links_.pos->Clear(false);
    }
    if (links_.alm != nullptr) {
        links_.alm->Clear();
    }
    if (links_.osc != nullptr) {
        links_.osc->Reset();
    }
    if (links_.iono != nullptr) {
        links_.iono->Invalidate();
    }
    if (links_.utc != nullptr) {
        links_.utc->Invalidate();
    }
    if (links_.xeo != nullptr) {
        links_.xeo->ClearFlags(false);
        for (uint32_t c = 0; c < LxPeXeoMgr::kConstellations; ++c) {
            links_.xeo->GetBlock(c).firstEpoch = 0;
            links_.xeo->GetBlock(c).lastEpoch = 0;
        }
    }
    // Time that another source has also supplied is kept.
    if (links_.time != nullptr && OnlyTimeSourceOne()) {
        links_.time->Reset();
    }
}

void LxNvMem::FinishRead() {
    const bool plain = Plain();
    // No match also covers an empty store and one without an end record. The oscillator is reset
    // only if bit 9 asks for it and its data was not ignored anyway.
    if (unitMatched_ == 0 && plain && links_.time != nullptr) {
        if ((mask_ & Bit(kBitOscOnUnitMismatch)) != 0 && (mask_ & Bit(kBitOsc)) == 0 &&
            links_.osc != nullptr) {
            lxpe_Log(kZoneMsg, " OSC cleared \n");
            links_.osc->Reset();
        }
        if (OnlyTimeSourceOne()) {
            ResetTimeKeepingUnit();
        }
    }
    if (verified_ == 0) {
        if (!plain) {
            return;
        }
        // No bytes at all means an empty store, which is not an error. After damage the managers
        // are emptied first, so that the rewrite does not save bad data.
        if (fed_ > 0) {
            lxpe_Log(kZoneMsg, " NVRAM integrity error detected\n");
            ClearDamaged();
            // When this runs inside StartRead() the state is not idle, so Write() does not read
            // the store back and cannot recurse.
            Write();
        }
    }
    if (!plain) {
        return;
    }
    if ((mask_ & Bit(kBitNoAlmCheck)) == 0 && links_.alm != nullptr) {
        links_.alm->CheckHardcoded();
    }
    // Time to be ignored is still read, because other records are accepted only when the time is
    // known. It is taken away here, once they are in, unless another source supplied it too.
    if ((mask_ & Bit(kBitTime)) != 0 && links_.time != nullptr && OnlyTimeSourceOne()) {
        ResetTimeKeepingUnit();
        links_.time->SuppressFirstFixSnapshot();
    }
}

// The storage must have passed all its bytes to FeedBytes() before OnNvStgRead() returns, because
// FinishRead() judges the result at once. Without storage fed_ stays 0 and nothing is treated as
// damaged.
void LxNvMem::ReadStore() {
    ResetReading();
    DeriveSkipFlags();
    if (links_.storage != nullptr) {
        links_.storage->OnNvStgRead(this);
    }
    FinishRead();
}

uint32_t LxNvMem::StartRead() {
    const uint32_t previous = SetState(state_ == kIdle ? kStartRead : kNestedRead);
    ReadStore();
    // From now on a read-back takes only what the start read left out.
    readDone_ = 1;
    if (links_.alm != nullptr) {
        links_.alm->WriteNv(nullptr);
    }
    if (links_.hub != nullptr) {
        links_.hub->WriteEph(1, 0, nullptr);
    }
    if (links_.icBias != nullptr) {
        links_.icBias->SerializeAll(nullptr);
    }
    if (links_.clkCal != nullptr) {
        links_.clkCal->WriteNv(nullptr);
    }
    const uint32_t fed = fed_;
    SetState(previous);
    // The number of bytes the store supplied; 0 when it was empty or there is no storage.
    return fed;
}

// ---------------------------------------------------------------- writing

void LxNvMem::WriteRecords(LxSlogSink* sink) {
    // Time goes first, since on reading it decides whether ephemeris and position are accepted. A
    // set bit 16 above a kind's ignore bit leaves that kind out: bit 18 drops the time record, bit
    // 19 the almanac.
    LxPeAsstMgr* hub = links_.hub;
    const bool timeKnown = links_.time != nullptr && links_.time->IsTimeKnown();
    if ((mask_ & Bit(kBitTime + 16)) == 0 && links_.time != nullptr) {
        // If time was ignored and is still unknown, the record last read is written back
        // unchanged; without one, no time is stored.
        if ((mask_ & Bit(kBitTime)) != 0 && !timeKnown) {
            if (timeRecordRead_ != 0) {
                lastTime_.ToSlog(sink, 0);
            }
        } else {
            links_.time->WriteTimeRecord(sink);
        }
    }
    if (links_.xeo != nullptr) {
        links_.xeo->WriteSrp(sink);
    }
    if ((mask_ & Bit(kBitEph + 16)) == 0 && hub != nullptr) {
        hub->WriteEph(1, 0, sink);
    }
    if ((mask_ & Bit(kBitPos + 16)) == 0 && links_.pos != nullptr) {
        links_.pos->Serialize(sink);
    }
    if ((mask_ & Bit(kBitOsc + 16)) == 0 && links_.osc != nullptr) {
        links_.osc->Store(sink);
    }
    if ((mask_ & Bit(kBitAlm + 16)) == 0 && links_.alm != nullptr) {
        links_.alm->WriteNv(sink);
    }
    // 16 above kBitXeoBadDrop; this bit leaves out the whole XEO entry.
    if ((mask_ & Bit(21)) == 0 && links_.xeo != nullptr) {
        links_.xeo->WriteNv(sink, true);
    }
    if ((mask_ & Bit(kBitIono + 16)) == 0 && links_.iono != nullptr) {
        links_.iono->LogIfValid(sink);
    }
    if ((mask_ & Bit(kBitUtc + 16)) == 0 && links_.utc != nullptr && links_.utc->IsValid()) {
        links_.utc->ToSlog(sink, 0);
    }
    // Extended ephemeris (bit 26) writes nothing in this system.
    if ((mask_ & Bit(kBitHealth + 16)) == 0 && links_.health != nullptr) {
        links_.health->Write(sink);
    }
    if ((mask_ & Bit(kBitIntegrity + 16)) == 0 && links_.integrity != nullptr) {
        links_.integrity->Write(sink);
    }
    // The msmt, icBias and cntin records have no clear bit and are written whenever their manager
    // is linked.
    if (links_.msmt != nullptr) {
        links_.msmt->WriteNvRecords(sink);
    }
    if (links_.icBias != nullptr) {
        links_.icBias->SerializeAll(sink);
    }
    if (links_.osc != nullptr) {
        // Must precede the write, so that the record holds the updated correction.
        links_.osc->UpdateCntinCorrection();
        links_.osc->WriteCntinRecord(sink);
    }
    if ((mask_ & Bit(kBitClkCal + 16)) == 0 && links_.clkCal != nullptr) {
        links_.clkCal->WriteNv(sink);
    }
}

void LxNvMem::Write() {
    // Only a write from idle reads the store back. One started during a read goes straight to
    // writing.
    const uint32_t next = state_ == kIdle ? kWriting : kNestedWrite;
    const uint32_t previous = SetState(next);
    lxpe_Log(kZoneMsg, " Start writing to NVRAM ...\n");
    if (next == kWriting) {
        // The read-back runs as a nested read, which picks up the data ignored at start. Without
        // it the new store would lose that data.
        SetState(kNestedRead);
        ReadStore();
        SetState(kWriting);
    }
    LxPeCallbacks* storage = links_.storage;
    if (storage != nullptr) {
        storage->NvStgWrite(LX_NV_STG_FIRST, nullptr, 0);
        WriteRecords(storage);
        storage->NvStgWrite(LX_NV_STG_LAST, nullptr, 0);
        // The digest is complete only after LX_NV_STG_LAST, so its first byte is passed on here.
        if (links_.time != nullptr) {
            links_.time->OnNvWrite(storage->GetNvDigest()[0], 0);
        }
    }
    lxpe_Log(kZoneMsg, " NVRAM write complete (Clear 0x%lx)\n",
             static_cast<unsigned long>(mask_ & kClearHalf));
    SetState(previous);
}

// Opens and closes a write with no records between. The managers, the mask and the state stay as
// they are.
void LxNvMem::Erase() {
    if (links_.storage == nullptr) {
        return;
    }
    links_.storage->NvStgWrite(LX_NV_STG_FIRST, nullptr, 0);
    links_.storage->NvStgWrite(LX_NV_STG_LAST, nullptr, 0);
}

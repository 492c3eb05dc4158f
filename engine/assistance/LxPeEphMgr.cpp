/*
 * Keeps one packed ephemeris per satellite of a constellation and answers whether it can be used
 * at a given time. Records enter through SetEph, ReadRecord30 or the subframe decoder, and pass
 * through Store, which fills the table slot and sets the have_ bit that marks it as present.
 * Readers go through GetEphStatus or GetEphRecord, which unpack the slot and test such things as
 * health, source and age. Unpacked values and answers are kept beside the slots and matched by
 * content, so a changed slot needs no explicit invalidation. Records and drops are also written to
 * the log as types 30 and 31.
 */
#include "engine/assistance/LxPeEphMgr.h"

#include <cstdlib>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_ephmgr";
constexpr uint32_t kWeekS = 604800;
constexpr uint32_t kTwoHoursMs = 7200000;
constexpr uint32_t kHourMs = 3600000;

// Maps the engine's satellite numbers to a constellation and a number that starts at 1: 1 to 32
// stay as they are for GPS, and 66 to 70 become QZSS 1 to 5. Anything else gives 0 with
// constellation 5, which the drop record uses as its mark for no satellite.
uint32_t EngineIdToNumber(uint32_t engineId, uint32_t* constellation) {
    if (engineId >= 1 && engineId <= 32) {
        *constellation = 0;
        return engineId;
    }
    if (engineId >= 66 && engineId <= 70) {
        *constellation = 3;
        return engineId - 65;
    }
    *constellation = 5;
    return 0;
}

bool NumberInRange(uint32_t constellation, uint32_t id) {
    return id >= 1 && id <= (constellation == 3 ? 5u : 32u);
}

}  // namespace

const char* lxpe_GnssName(uint32_t constellation) {
    switch (constellation) {
        case 0:
            return "GPS";
        case 1:
            return "SBAS";
        case 2:
            return "GLNS";
        case 3:
            return "QZSS";
        default:
            return "<unk>";
    }
}

// ---------------------------------------------------------------- record 30

int LxPeEphRecord30::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kDefaultVersion;
    }
    if (version != 6 && version != 8) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    // Version 6 has no constellation byte and is read back as GPS, so a QZSS record is not written
    // in that form.
    if (version == 6 && constellation != 0) {
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    if (version == 8) {
        entry.PutU8(static_cast<uint8_t>(constellation));
    }
    for (uint32_t word : packed.words) {
        entry.PutU32(word);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Accepts versions 5 to 8, although ToSlog writes just 6 and 8. Version 8 starts with the
// constellation, version 7 implies it through the engine's satellite number, and the older two are
// GPS. The members may already have changed when 0 is returned, so the caller must not use them
// then.
int LxPeEphRecord30::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 5 || version > 8) {
        return 0;
    }
    constellation = 0;
    if (version == 8) {
        constellation = entry.GetU8();
    }
    for (uint32_t& word : packed.words) {
        word = entry.GetU32();
    }
    // Has to follow the last read, since it tests whether the entry was consumed exactly.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    if (version == 7) {
        // Version 7 begins with a seven-bit engine number where the current layout has six bits.
        // The record is shifted by one bit to line up the other fields, and the converted number
        // is written in front. Engine number 67 becomes QZSS 2.
        const uint32_t engineId = packed.GetBits(0, 7);
        const uint32_t id = EngineIdToNumber(engineId, &constellation);
        if (id == 0) {
            entry.RefuseValue(__LINE__);
            return 0;
        }
        packed.ShiftLeftOne();
        packed.SetBits(0, 6, id);
    }
    // Checked after the version 7 conversion, so that records of every accepted version pass the
    // same range test before a manager uses the number as a table index.
    if ((constellation != 0 && constellation != 3) ||
        !NumberInRange(constellation, static_cast<uint32_t>(packed.Get(LxPeEphField::kSvId)))) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- record 31

int LxPeEphDropRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 1 can still be read but is no longer written; asking for it returns 0 without an
    // assert.
    if (version == 1) {
        return 0;
    }
    if (version != 0 && version != 2) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, 2);
    entry.PutU8(static_cast<uint8_t>(constellation));
    entry.PutU8(number);
    return entry.Write(destination) > 0 ? 1 : 0;
}

// An entry naming an unknown satellite is still read successfully, but comes out as constellation
// 5 and number 0. A result of 0 is kept for a wrong type, a wrong version or an entry of the wrong
// length.
int LxPeEphDropRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > 2) {
        return 0;
    }
    uint32_t c = 5;
    uint32_t id = 0;
    if (version == 1) {
        id = EngineIdToNumber(entry.GetU8(), &c);
    } else {
        c = entry.GetU8();
        id = entry.GetU8();
        if ((c != 0 && c != 3) || !NumberInRange(c, id)) {
            c = 5;
        }
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    constellation = c;
    number = c == 5 ? 0 : static_cast<uint8_t>(id);
    return 1;
}

// ---------------------------------------------------------------- manager

LxPeEphMgrBase::LxPeEphMgrBase(uint32_t constellation, const LxPeEphMgrLinks& links)
    : constellation_(constellation), links_(links) {}

// Empties the sets but leaves the packed table alone, because a slot counts as present only
// through have_. The stored answers can stay too, as they are matched against slot content.
void LxPeEphMgrBase::Reset() {
    have_.Clear();
    probation_.Clear();
    verified_.Clear();
    cacheChecked_.Clear();
    cacheVisible_.Clear();
    cacheLms_ = kNoLms;
    for (uint32_t i = 0; i < kSats; ++i) {
        probationLms_[i] = 0;
        origin_[i] = LX_EPH_ORIGIN_NONE;
    }
}

// The inverse of EngineIdToNumber for this constellation: QZSS 1 becomes 66.
uint8_t LxPeEphMgrBase::EngineId(uint32_t id) const {
    return static_cast<uint8_t>(constellation_ == 3 ? id + 65 : id);
}

bool LxPeEphMgrBase::TimeKnown() const {
    return links_.time != nullptr && links_.time->IsTimeKnown();
}

uint32_t LxPeEphMgrBase::CurrentLms() const {
    return links_.time != nullptr ? links_.time->GetCurrentLms() : 0;
}

bool LxPeEphMgrBase::XeoBad(uint32_t id) const {
    return links_.xeo != nullptr && links_.xeo->IsSvBad(constellation_, static_cast<uint8_t>(id));
}

uint32_t LxPeEphMgrBase::FitIntervalMs(const LxPeEph& eph) const {
    return lxpe_EphFitIntervalMs(constellation_, eph.source, eph.fitFlag, eph.iodc);
}

// Finds the week that puts toe within half a week of the current time. With week 2000 and
// 600000000 ms now, a toe of 7200 s differs by -592800000 ms, so the week is 2001. The result is
// the full week number, which callers reduce modulo 1024 for the packed field. Returns false and
// leaves week alone while the time is unknown.
bool LxPeEphMgrBase::WeekRule(uint32_t toeS, uint32_t* week) const {
    if (!TimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs now;
    links_.time->LmsToGps(CurrentLms(), &now);
    const int64_t d = static_cast<int64_t>(toeS) * 1000 - now.msOfWeek;
    int64_t w = now.week;
    if (d > 302400000) {
        w -= 1;
    } else if (d < -302399999) {
        w += 1;
    }
    *week = static_cast<uint32_t>(w);
    return true;
}

namespace {

// A kept value holds as long as the slot still has the content it was made from. Any write to the
// table therefore makes it stale without further bookkeeping.
template <typename Memo>
bool MemoHolds(const Memo& memo, const LxPeEphPacked& packed) {
    return memo.valid && memo.key == packed;
}

}  // namespace

// The id must already be checked, as it indexes the arrays directly. The reference points at the
// kept value, which a later call overwrites once the slot has changed, so copy it if it must last.
const LxGpsEphRaw& LxPeEphMgrBase::RawOfSlot(uint32_t id) const {
    auto& memo = rawMemo_[id - 1];
    const LxPeEphPacked& packed = table_[id - 1];
    if (!MemoHolds(memo, packed)) {
        lxpe_PackedToRaw(packed, &memo.value);
        memo.key = packed;
        memo.valid = true;
    }
    return memo.value;
}

const LxPeEph& LxPeEphMgrBase::EphOfSlot(uint32_t id) const {
    auto& memo = ephMemo_[id - 1];
    const LxPeEphPacked& packed = table_[id - 1];
    if (!MemoHolds(memo, packed)) {
        lxpe_UnpackEph(packed, constellation_, &memo.value);
        memo.key = packed;
        memo.valid = true;
    }
    return memo.value;
}

// Uses the shorter status unpacking, so callers should read just the status fields from it and go
// to EphOfSlot for the orbit.
const LxPeEph& LxPeEphMgrBase::StatusOfSlot(uint32_t id) const {
    auto& memo = statusMemo_[id - 1];
    const LxPeEphPacked& packed = table_[id - 1];
    if (!MemoHolds(memo, packed)) {
        lxpe_UnpackEphStatus(packed, constellation_, &memo.value);
        memo.key = packed;
        memo.valid = true;
    }
    return memo.value;
}

void LxPeEphMgrBase::Unpack(const LxPeEphPacked& packed, LxPeEph* out) const {
    // Records outside the table (copies, records read back) are unpacked as
    // they come; the week rule below depends on the time, so it is never
    // memoised.
    const auto first = reinterpret_cast<uintptr_t>(&table_[0]);
    // The address shows whether the argument is a slot of the table. If so, its offset gives the
    // satellite number and the kept value can serve; the third slot, at index 2, is satellite 3.
    const auto at = reinterpret_cast<uintptr_t>(&packed);
    if (at >= first && at < first + sizeof(table_)) {
        *out = EphOfSlot(static_cast<uint32_t>((at - first) / sizeof(LxPeEphPacked)) + 1);
    } else {
        lxpe_UnpackEph(packed, constellation_, out);
    }
    // A missing week is filled in the caller's copy alone. The kept value stays without it, so a
    // later time can still give a different week.
    if (!out->weekValid) {
        uint32_t week = 0;
        if (WeekRule(out->toe, &week)) {
            out->week = week % 1024;
            out->weekValid = true;
        }
    }
}

// Gives the time since toe in milliseconds: positive after toe, negative before it. When the
// record has no week, week 0 with modulus 1 is passed, because every week is equal modulo 1 and so
// the number says nothing.
bool LxPeEphMgrBase::DtFromToeMs(const LxPeEph& eph, uint32_t lms, int32_t* dtMs) const {
    if (!TimeKnown()) {
        return false;
    }
    LxPeGpsWeekMs toe;
    toe.msOfWeek = eph.toe * 1000;
    toe.week = eph.weekValid ? eph.week : 0;
    toe.weekModulus = eph.weekValid ? 1024 : 1;
    uint32_t toeLms = 0;
    links_.time->GpsToLms(&toeLms, toe);
    *dtMs = static_cast<int32_t>(lms - toeLms);
    return true;
}

// Works like DtFromToeMs for toc, except that the caller supplies the week and says whether it is
// known.
bool LxPeEphMgrBase::DtFromTocMs(const LxPeEph& eph, uint32_t lms, uint32_t week, bool weekKnown,
                                 int32_t* dtMs) const {
    if (!TimeKnown()) {
        return false;
    }
    LxPeGpsWeekMs toc;
    toc.msOfWeek = eph.toc * 1000;
    toc.week = weekKnown ? week % 1024 : 0;
    toc.weekModulus = weekKnown ? 1024 : 1;
    uint32_t tocLms = 0;
    links_.time->GpsToLms(&tocLms, toc);
    *dtMs = static_cast<int32_t>(lms - tocLms);
    return true;
}

// Accepts times on either side of toe up to half the fit interval plus kMarginMs, the limit itself
// excluded. For a four-hour fit that is 7200000 ms plus the margin. An unknown time counts as not
// valid.
bool LxPeEphMgrBase::IsValidWithMargin(const LxPeEph& eph, uint32_t lms) const {
    int32_t dt = 0;
    if (!DtFromToeMs(eph, lms, &dt)) {
        return false;
    }
    return std::llabs(dt) < static_cast<int64_t>(kMarginMs) + FitIntervalMs(eph) / 2;
}

// Both outputs are optional and are zeroed first, so an early return never leaves old values in
// them. The source is reported for a stored record even when its status is not usable.
int LxPeEphMgrBase::GetEphStatus(uint32_t id, uint32_t lms, uint32_t* toeGpsS,
                                 uint32_t* source) const {
    if (toeGpsS != nullptr) {
        *toeGpsS = 0;
    }
    if (source != nullptr) {
        *source = 0;
    }
    if (!IdOk(id)) {
        return LX_EPH_STATUS_BAD_ID;
    }
    if (!Has(have_, id)) {
        return LX_EPH_STATUS_NONE;
    }
    const LxPeEphPacked& packed = table_[id - 1];
    // The same record, time and mapping give the same answer; a long-term
    // orbit's answer also follows the orbit manager's verdict, so it is
    // never kept.
    TimeKey time;
    const bool keyed = MakeTimeKey(&time);
    StatusAnswer& answer = statusAnswers_[id - 1];
    if (keyed && answer.valid && answer.lms == lms && answer.time == time && answer.key == packed) {
        if (source != nullptr) {
            *source = answer.source;
        }
        if (toeGpsS != nullptr) {
            *toeGpsS = answer.toeGpsS;
        }
        return answer.status;
    }
    uint32_t toe = 0;
    uint32_t stored = 0;
    const int status = StatusOfRecord(id, lms, &toe, &stored);
    if (source != nullptr) {
        *source = stored;
    }
    if (toeGpsS != nullptr) {
        *toeGpsS = toe;
    }
    // Assigned even when the answer may not be kept, which also retires the previous one for this
    // slot.
    answer.valid = keyed && stored != LX_EPH_SOURCE_XEO;
    if (answer.valid) {
        answer.key = packed;
        answer.lms = lms;
        answer.time = time;
        answer.status = status;
        answer.toeGpsS = toe;
        answer.source = stored;
    }
    return status;
}

// Collects what an answer depends on in the time mapping, so a changed reference makes kept
// answers miss. It returns false when the time is known but its GPS record is not valid; such an
// answer is then worked out anew on each call.
bool LxPeEphMgrBase::MakeTimeKey(TimeKey* key) const {
    key->known = TimeKnown();
    if (!key->known) {
        return true;
    }
    const LxPeTimeRecord& r = links_.time->Record();
    if (r.gpsValid == 0) {
        return false;
    }
    key->refLms = r.refLms;
    key->refMsOfWeek = r.refMsOfWeek;
    key->refWeek = r.refWeek;
    return true;
}

// The order of the tests decides which status is reported when several would fit: unknown time
// comes before a bad orbit, a wrong number, bad health and age. The toe output is written just for
// a usable record with a valid week.
int LxPeEphMgrBase::StatusOfRecord(uint32_t id, uint32_t lms, uint32_t* toeGpsS,
                                   uint32_t* source) const {
    // Only the status fields, decoded once per content of the slot (source
    // and id among them).
    const LxPeEph& eph = StatusOfSlot(id);
    const uint32_t stored = eph.source;
    *source = stored;
    if (!TimeKnown()) {
        return LX_EPH_STATUS_NO_TIME;
    }
    if (stored == LX_EPH_SOURCE_XEO && XeoBad(id)) {
        return LX_EPH_STATUS_NONE;
    }
    if (eph.svId != id) {
        return LX_EPH_STATUS_BAD_ID;
    }
    // A URA index of 15 means that no accuracy is promised, so it counts as unhealthy even with
    // clear health bits.
    if ((eph.health & HealthMask()) != 0 || eph.ura == 15) {
        return LX_EPH_STATUS_UNHEALTHY;
    }
    int32_t dt = 0;
    DtFromToeMs(eph, lms, &dt);
    // The limit here is exactly half the fit interval, without the margin that IsValidWithMargin
    // adds. A record can thus be outside its fit here and still pass there.
    if (std::llabs(dt) >= static_cast<int64_t>(FitIntervalMs(eph) / 2)) {
        return LX_EPH_STATUS_OUTSIDE_FIT;
    }
    // Builds toe in seconds since the start of GPS time from the resolved full week. A stored week
    // of 252 that resolves to 2300, with a toe of 7200, gives 1391047200.
    if (eph.weekValid) {
        *toeGpsS = eph.toe + kWeekS * lxtime_ResolveWeek(eph.week, kLxGpsWeekModulus10,
                                                         links_.time->ReferenceWeek());
    }
    return LX_EPH_STATUS_USABLE;
}

// Judges a record that need not be in the table. It differs from the lookup by id in checking the
// constellation, filling a missing week and allowing the margin on age.
int LxPeEphMgrBase::GetEphStatus(const LxPeEph& eph, uint32_t lms) const {
    if (!TimeKnown()) {
        return LX_EPH_STATUS_NO_TIME;
    }
    if (eph.constellation != constellation_) {
        return LX_EPH_STATUS_BAD_ID;
    }
    if (eph.source == LX_EPH_SOURCE_XEO && XeoBad(eph.svId)) {
        return LX_EPH_STATUS_NONE;
    }
    if ((eph.health & HealthMask()) != 0 || eph.ura == 15) {
        return LX_EPH_STATUS_UNHEALTHY;
    }
    LxPeEph withWeek = eph;
    if (!withWeek.weekValid) {
        uint32_t week = 0;
        if (WeekRule(withWeek.toe, &week)) {
            withWeek.week = week % 1024;
            withWeek.weekValid = true;
        }
    }
    return IsValidWithMargin(withWeek, lms) ? LX_EPH_STATUS_USABLE : LX_EPH_STATUS_OUTSIDE_FIT;
}

// Copies the record out only when it is usable now; otherwise out is left alone, though source is
// still filled in.
int LxPeEphMgrBase::GetEph(uint32_t id, LxGpsEphRaw* out, uint32_t* source) const {
    if (GetEphStatus(id, CurrentLms(), nullptr, source) != LX_EPH_STATUS_USABLE) {
        return 0;
    }
    *out = RawOfSlot(id);
    return 1;
}

// Keeps its own answer on top of GetEphStatus, under the same key of time, mapping and slot
// content. The ura output is not written when the result is 0, so the caller must test that first.
int LxPeEphMgrBase::GetEphUra(uint32_t id, uint32_t* ura) const {
    if (!IdOk(id) || !Has(have_, id)) {
        return 0;
    }
    const uint32_t lms = CurrentLms();
    TimeKey time;
    const bool keyed = MakeTimeKey(&time);
    UraAnswer& answer = uraAnswers_[id - 1];
    if (keyed && answer.valid && answer.lms == lms && answer.time == time &&
        answer.key == table_[id - 1]) {
        if (answer.usable != 0) {
            *ura = answer.ura;
        }
        return answer.usable;
    }
    uint32_t source = 0;
    const int usable = GetEphStatus(id, lms, nullptr, &source) == LX_EPH_STATUS_USABLE ? 1 : 0;
    const uint32_t value = usable != 0 ? StatusOfSlot(id).ura : 0;
    if (usable != 0) {
        *ura = value;
    }
    answer.valid = keyed && source != LX_EPH_SOURCE_XEO;
    if (answer.valid) {
        answer.key = table_[id - 1];
        answer.lms = lms;
        answer.time = time;
        answer.usable = usable;
        answer.ura = value;
    }
    return usable;
}

// Without a packed argument the slot of the id is read, subject to the presence and suspicion
// tests. A record passed in skips both, and the id is then not looked at. An unhealthy record also
// returns 0, but out is filled by then, so 0 alone does not mean that nothing was read.
int LxPeEphMgrBase::GetEphRecord(uint32_t id, LxPeEph* out, bool allowSuspectedXeo,
                                 const LxPeEphPacked* packed) const {
    if (packed == nullptr) {
        if (!IdOk(id) || !Has(have_, id)) {
            return 0;
        }
        packed = &table_[id - 1];
        // The field holds the source less one, so 1 must be added before comparing it with the
        // source constants.
        const uint32_t source = static_cast<uint32_t>(packed->Get(LxPeEphField::kSourceMinus1)) + 1;
        if (source == LX_EPH_SOURCE_XEO && !allowSuspectedXeo && XeoBad(id)) {
            return 0;
        }
    }
    Unpack(*packed, out);
    return (out->health & HealthMask()) == 0 ? 1 : 0;
}

bool LxPeEphMgrBase::GetSourceOf(uint32_t id, uint32_t* source) const {
    if (!IdOk(id) || !Has(have_, id)) {
        return false;
    }
    *source = static_cast<uint32_t>(table_[id - 1].Get(LxPeEphField::kSourceMinus1)) + 1;
    return true;
}

bool LxPeEphMgrBase::HasUsableEph(uint32_t id, uint32_t* source, uint32_t lms) const {
    return GetEphStatus(id, lms, nullptr, source) == LX_EPH_STATUS_USABLE;
}

// Reads the slot without testing have_, because Store calls it before setting that bit. The week
// is the full number, resolved near the reference week, or taken from WeekRule when the record
// lacks one; 0 means it is not known.
uint32_t LxPeEphMgrBase::GetWeek(uint32_t id) const {
    if (!IdOk(id)) {
        return 0;
    }
    const LxPeEphPacked& packed = table_[id - 1];
    if (packed.Get(LxPeEphField::kWeekValid) != 0) {
        return lxtime_ResolveWeek(
            static_cast<uint32_t>(packed.Get(LxPeEphField::kWeek)), kLxGpsWeekModulus10,
            links_.time != nullptr ? links_.time->ReferenceWeek() : kLxNoReferenceWeek);
    }
    uint32_t week = 0;
    const uint32_t toeS = static_cast<uint32_t>(packed.Get(LxPeEphField::kToe)) * 16;
    return WeekRule(toeS, &week) ? week : 0;
}

// Rebuilds one word of the broadcast message from the packed record, the reverse of the decoder's
// ToRaw. The 24 data bits are placed from bit 6 up, with the six parity bits left at zero.
// Long-term orbits are refused, and so is a slot whose own number differs from the id.
int LxPeEphMgrBase::GetNavWord(uint32_t id, uint32_t subframe, uint32_t word, uint32_t* out) const {
    using F = LxPeEphField;
    if (!IdOk(id) || !Has(have_, id) || subframe < 1 || subframe > 3 || word < 3 || word > 10) {
        return 0;
    }
    const LxPeEphPacked& p = table_[id - 1];
    if (p.Get(F::kSvId) != id ||
        static_cast<uint32_t>(p.Get(F::kSourceMinus1)) + 1 == LX_EPH_SOURCE_XEO) {
        return 0;
    }
    auto u = [&p](F f) { return static_cast<uint32_t>(p.Get(f)); };
    // Field value cut to its width in the message.
    auto bits = [](uint32_t value, uint32_t width) {
        return width >= 32 ? value : value & ((1u << width) - 1u);
    };
    const uint32_t iodc = u(F::kIodc);
    uint32_t data = 0;
    // Subframe and word are joined into one number for the switch: subframe 2, word 10 is case
    // 210.
    switch (subframe * 100 + word) {
        case 103:
            // Word 3 of subframe 1 carries the week, so it can't be rebuilt without one; the other
            // words do not need it.
            if (p.Get(F::kWeekValid) == 0) {
                return 0;
            }
            data = u(F::kWeek) << 14 | u(F::kCodesOnL2) << 12 | u(F::kUra) << 8 |
                   u(F::kHealth) << 2 | iodc >> 8;
            break;
        case 104:
            data = u(F::kL2PData) << 23 | u(F::kReserved1);
            break;
        case 105:
            data = u(F::kReserved2);
            break;
        case 106:
            data = u(F::kReserved3);
            break;
        case 107:
            // Signed fields are cut to their width before joining, or the sign of a negative value
            // would spill into the bits above. A tgd of -1 must add just 0xFF.
            data = u(F::kReserved4) << 8 | bits(u(F::kTgd), 8);
            break;
        case 108:
            data = (iodc & 0xFF) << 16 | u(F::kToc);
            break;
        case 109:
            data = bits(u(F::kAf2), 8) << 16 | bits(u(F::kAf1), 16);
            break;
        case 110:
            data = bits(u(F::kAf0), 22) << 2;
            break;
        case 203:
            // The IODE is taken from the low eight bits of the IODC, here and in word 10 of
            // subframe 3. An IODC of 300 gives 44 in both.
            data = (iodc & 0xFF) << 16 | bits(u(F::kCrs), 16);
            break;
        case 204:
            data = bits(u(F::kDeltaN), 16) << 8 | u(F::kM0) >> 24;
            break;
        case 205:
            data = bits(u(F::kM0), 24);
            break;
        case 206:
            data = bits(u(F::kCuc), 16) << 8 | u(F::kE) >> 24;
            break;
        case 207:
            data = bits(u(F::kE), 24);
            break;
        case 208:
            data = bits(u(F::kCus), 16) << 8 | u(F::kSqrtA) >> 24;
            break;
        case 209:
            data = bits(u(F::kSqrtA), 24);
            break;
        case 210:
            data = u(F::kToe) << 8 | u(F::kFitFlag) << 7 | u(F::kAodo) << 2;
            break;
        case 303:
            data = bits(u(F::kCic), 16) << 8 | u(F::kOmega0) >> 24;
            break;
        case 304:
            data = bits(u(F::kOmega0), 24);
            break;
        case 305:
            data = bits(u(F::kCis), 16) << 8 | u(F::kI0) >> 24;
            break;
        case 306:
            data = bits(u(F::kI0), 24);
            break;
        case 307:
            data = bits(u(F::kCrc), 16) << 8 | u(F::kOmega) >> 24;
            break;
        case 308:
            data = bits(u(F::kOmega), 24);
            break;
        case 309:
            data = bits(u(F::kOmegaDot), 24);
            break;
        case 310:
            data = (iodc & 0xFF) << 16 | bits(u(F::kIdot), 14) << 2;
            break;
        default:
            return 0;
    }
    *out = (data & 0xFFFFFFu) << 6;
    return 1;
}

uint8_t LxPeEphMgrBase::GetUsableBySource(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo) const {
    // The array is indexed by the source number, which runs from 1, so entry 0 stays null. Callers
    // may pass null for a set they do not need; its satellites are still counted.
    LxSet96* sets[4] = {nullptr, broadcast, assist, xeo};
    for (LxSet96* set : sets) {
        if (set != nullptr) {
            set->Clear();
        }
    }
    uint8_t count = 0;
    const uint32_t now = CurrentLms();
    for (uint32_t id = 1; id <= kSats; ++id) {
        uint32_t source = 0;
        if (GetEphStatus(id, now, nullptr, &source) != LX_EPH_STATUS_USABLE || source < 1 ||
            source > 3) {
            continue;
        }
        ++count;
        if (sets[source] != nullptr) {
            sets[source]->Add(id);
        }
    }
    return count;
}

// Reports on the copies taken when records were read in, not on the current table, so later
// updates do not hide them. Ages are whole seconds since toe, negative before it. A satellite left
// out of the set has age 0, so the set and not the age tells whether a copy is usable.
void LxPeEphMgrBase::GetNvUsable(LxSet96* out, int32_t ages[kSats]) const {
    out->Clear();
    for (uint32_t i = 0; i < kSats; ++i) {
        ages[i] = 0;
    }
    if (!TimeKnown()) {
        return;
    }
    const uint32_t now = CurrentLms();
    for (uint32_t id = 1; id <= kSats; ++id) {
        LxPeEph eph;
        if (!Has(nvCopySet_, id) || GetEphRecord(id, &eph, false, &nvCopy_[id - 1]) == 0 ||
            !IsValidWithMargin(eph, now)) {
            continue;
        }
        int32_t dt = 0;
        DtFromToeMs(eph, now, &dt);
        out->Add(id);
        ages[id - 1] = dt / 1000;
    }
}

// Does the same for the long-term copies that SetEph puts aside. Here kNoAge marks a satellite
// without a usable copy, while a clock value of 0 means that the copy is usable but has no
// positive calibration value.
void LxPeEphMgrBase::GetXeoCopyUsable(LxSet96* out, int32_t ages[kSats],
                                      int32_t clock[kSats]) const {
    out->Clear();
    for (uint32_t i = 0; i < kSats; ++i) {
        ages[i] = kNoAge;
        clock[i] = kNoAge;
    }
    if (!TimeKnown()) {
        return;
    }
    const uint32_t now = CurrentLms();
    for (uint32_t id = 1; id <= kSats; ++id) {
        LxPeEph eph;
        if (!Has(xeoCopySet_, id) || GetEphRecord(id, &eph, false, &xeoCopy_[id - 1]) == 0 ||
            !IsValidWithMargin(eph, now)) {
            continue;
        }
        int32_t dt = 0;
        DtFromToeMs(eph, now, &dt);
        out->Add(id);
        ages[id - 1] = dt / 1000;
        clock[id - 1] = 0;
        if (links_.clkCal != nullptr) {
            const int32_t value =
                links_.clkCal->GetCalibrationValue(constellation_, static_cast<uint8_t>(id));
            if (value > 0) {
                clock[id - 1] = value;
            }
        }
    }
}

bool LxPeEphMgrBase::IsVerified(uint32_t id) const {
    return IdOk(id) && Has(verified_, id);
}

// Sets the mark both in the set and in the packed record, then logs the record again. A satellite
// already in the set is skipped, so the caller must clear it first to have a newly stored record
// marked.
void LxPeEphMgrBase::MarkVerified(uint32_t id) {
    if (!IdOk(id) || Has(verified_, id)) {
        return;
    }
    verified_.Add(id);
    table_[id - 1].Set(LxPeEphField::kVerified, 1);
    WriteRecord(id, nullptr);
}

void LxPeEphMgrBase::Unverify(uint32_t id) {
    if (IdOk(id)) {
        verified_.Remove(id);
    }
}

// Asks for the status 7200000 ms from now. An assisted record is enough by itself, a broadcast one
// must also be verified, and a long-term orbit does not count.
bool LxPeEphMgrBase::IsUsableInTwoHours(uint32_t id) const {
    uint32_t source = 0;
    if (GetEphStatus(id, CurrentLms() + kTwoHoursMs, nullptr, &source) != LX_EPH_STATUS_USABLE) {
        return false;
    }
    if (source == LX_EPH_SOURCE_ASSIST) {
        return true;
    }
    return source == LX_EPH_SOURCE_BROADCAST && IsVerified(id);
}

void LxPeEphMgrBase::GetSvsUnhealthyLastHour(LxSet96* out) {
    out->Clear();
    const uint32_t now = CurrentLms();
    for (uint32_t id = 1; id <= kSats; ++id) {
        uint32_t& since = probationLms_[id - 1];
        if (since == 0) {
            continue;
        }
        // The unsigned difference stays right when the counter wraps once. Exactly one hour still
        // counts; an older time is erased, so this query also cleans up probationLms_, where 0
        // means no time is held.
        if (now - since <= kHourMs) {
            out->Add(id);
        } else {
            since = 0;
        }
    }
}

uint8_t LxPeEphMgrBase::GetOrigin(uint32_t id) const {
    return IdOk(id) ? origin_[id - 1] : static_cast<uint8_t>(LX_EPH_ORIGIN_NONE);
}

uint32_t LxPeEphMgrBase::GetProbationLms(uint32_t id) const {
    return IdOk(id) ? probationLms_[id - 1] : 0;
}

bool LxPeEphMgrBase::Store(const LxPeEphPacked& packed) {
    const uint32_t id = static_cast<uint32_t>(packed.Get(LxPeEphField::kSvId));
    if (!IdOk(id)) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    LxPeEphPacked& slot = table_[id - 1];
    // The slot is written before GetWeek runs, as that reads toe from the table. A week of 0 means
    // unknown and leaves the record without one, for FillMissingWeeks to complete later.
    slot = packed;
    if (slot.Get(LxPeEphField::kWeekValid) == 0) {
        const uint32_t week = GetWeek(id);
        if (week != 0) {
            slot.Set(LxPeEphField::kWeek, week % 1024);
            slot.Set(LxPeEphField::kWeekValid, 1);
        }
    }
    have_.Add(id);
    // Cached visibility results belong to the replaced orbit and have to be worked out again.
    cacheChecked_.Remove(id);
    cacheVisible_.Remove(id);
    return true;
}

// Adds a chosen range error to the clock term of a long-term orbit for one or two test satellites.
// It has no effect for other sources, for QZSS, or while the first test number is 0.
void LxPeEphMgrBase::ApplyXeoErrorTest(LxGpsEphRaw* raw) {
    const LxPeXeoErrorTest& test = xeoErrorTest_;
    const uint8_t svId = EngineId(raw->svIndex + 1);
    if (constellation_ != 0 || test.svIds[0] == 0 || raw->fromXeo == 0 ||
        (svId != test.svIds[0] && svId != test.svIds[1])) {
        return;
    }
    constexpr double kMetresPerAf0 = 0.13960174191743135;  // c x 2^-31
    // Converts metres into steps of af0 and drops the fraction: an error of 1000 m adds 7163.
    raw->af0 += static_cast<int32_t>(test.errorM / kMetresPerAf0);
    const int32_t km = test.errorM / 1000;
    // The set remembers that the test was announced, so this message appears once, while the one
    // below repeats on each use.
    if (!Has(xeoErrorTestSet_, test.svIds[0]) && !Has(xeoErrorTestSet_, test.svIds[1])) {
        lxpe_Log(13, "\aXeo error: SVID {%d,%d} %ldkm\n", test.svIds[0], test.svIds[1], km);
        xeoErrorTestSet_.Add(test.svIds[0]);
        if (test.svIds[1] != 0) {
            xeoErrorTestSet_.Add(test.svIds[1]);
        }
    }
    lxpe_Log(111, "<SKFNAV> Xeo error: SVID {%d,%d} %ldkm\n", test.svIds[0], test.svIds[1], km);
}

int LxPeEphMgrBase::SetEph(const LxGpsEphRaw& given, uint32_t week) {
    if (given.svIndex > 31) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    // Works on a copy, so the test error does not change the caller's record.
    LxGpsEphRaw raw = given;
    ApplyXeoErrorTest(&raw);
    const uint32_t id = raw.svIndex + 1;
    const uint32_t source = raw.fromXeo != 0 ? LX_EPH_SOURCE_XEO : LX_EPH_SOURCE_ASSIST;
    LxPeEphPacked packed;
    lxpe_PackEph(raw, source, week, &packed);
    // Put aside before the priority test below, so the long-term copy is kept even when a better
    // record prevents it from being stored.
    if (source == LX_EPH_SOURCE_XEO) {
        xeoCopy_[id - 1] = packed;
        xeoCopySet_.Add(id);
    }
    // A lower source number has priority: broadcast before assistance before long-term orbits. A
    // usable record is replaced by one of the same or a lower number, and one that is no longer
    // usable by any source.
    uint32_t storedSource = 0;
    if (GetEphStatus(id, CurrentLms(), nullptr, &storedSource) == LX_EPH_STATUS_USABLE &&
        storedSource < source) {
        if (storedSource == LX_EPH_SOURCE_BROADCAST && source == LX_EPH_SOURCE_XEO) {
            LxPeEph xeo;
            LxPeEph broadcast;
            Unpack(packed, &xeo);
            Unpack(table_[id - 1], &broadcast);
            CompareXeoBEPos(xeo, broadcast);
        }
        return 0;
    }
    if (!Store(packed)) {
        return 0;
    }
    // The old mark belongs to the replaced record. It must be cleared before MarkVerified, which
    // otherwise returns early and neither marks nor logs the new one.
    verified_.Remove(id);
    if (source == LX_EPH_SOURCE_ASSIST) {
        MarkVerified(id);
        origin_[id - 1] = LX_EPH_ORIGIN_ASSIST;
    } else {
        WriteRecord(id, nullptr);
        origin_[id - 1] = LX_EPH_ORIGIN_XEO;
    }
    return 1;
}

// Extends the base method with what follows from a stored record: the health report, probation and
// the almanac. None of this happens when the base refuses the record.
int LxPeEphMgr::SetEph(const LxGpsEphRaw& raw, uint32_t week) {
    if (LxPeEphMgrBase::SetEph(raw, week) == 0) {
        return 0;
    }
    const uint32_t id = raw.svIndex + 1;
    const bool healthy = (raw.health & HealthMask()) == 0;
    if (links_.health != nullptr) {
        links_.health->OnDecoded(healthy, constellation_, id);
    }
    if (healthy) {
        probation_.Remove(id);
        probationLms_[id - 1] = 0;
    } else {
        probation_.Add(id);
        probationLms_[id - 1] = CurrentLms();
    }
    LxPeEph eph;
    // Reads the record back, so the almanac gets what was really stored, including any test error.
    // The result can be ignored because eph is filled for an unhealthy record too.
    GetEphRecord(id, &eph, true);
    if (links_.alm != nullptr) {
        links_.alm->StoreFromEph(eph);
    }
    return 1;
}

// Removes the record by clearing its have_ bit; the packed words stay in the slot. Range aiding
// for the satellite is invalidated as well, OnDropped lets the derived class release its own
// state, and the drop is logged so that a reader of the log can follow it.
void LxPeEphMgrBase::DropEph(uint32_t id) {
    if (!IdOk(id)) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    have_.Remove(id);
    if (links_.rangeAid != nullptr) {
        links_.rangeAid->InvalidateSv(EngineId(id));
    }
    changed_ = true;
    OnDropped(id);
    LxPeEphDropRecord record;
    record.constellation = constellation_;
    record.number = static_cast<uint8_t>(id);
    record.ToSlog(nullptr, 0);
}

// Reading the flag also clears it, so one caller sees each change; a second caller would miss it.
bool LxPeEphMgrBase::TakeChanged() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

// Completes records stored before the time was known. It does nothing until then, and skips
// records that already have a week.
void LxPeEphMgrBase::FillMissingWeeks() {
    if (!TimeKnown()) {
        return;
    }
    for (uint32_t id = 1; id <= kSats; ++id) {
        LxPeEphPacked& packed = table_[id - 1];
        if (!Has(have_, id) || packed.Get(LxPeEphField::kWeekValid) != 0) {
            continue;
        }
        uint32_t week = 0;
        if (WeekRule(static_cast<uint32_t>(packed.Get(LxPeEphField::kToe)) * 16, &week)) {
            packed.Set(LxPeEphField::kWeek, week % 1024);
            packed.Set(LxPeEphField::kWeekValid, 1);
            // The almanac copy of a record that came without its week waited
            // for this.
            LxPeEph eph;
            if (links_.alm != nullptr && GetEphRecord(id, &eph, true) != 0) {
                links_.alm->StoreFromEph(eph);
            }
        }
    }
}

// Returns the satellite number for a readable record even when it is not stored, for example
// because one is already held. A result of 0 means that the entry was refused.
int LxPeEphMgrBase::ReadRecord30(SysLogEntry& entry, int fromPlayback) {
    if (entry.GetType() != LxPeEphRecord30::kType || (fromPlayback != 0 && fromPlayback != 1)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    LxPeEphRecord30 record;
    if (record.FromSlog(entry) == 0 || record.constellation != constellation_) {
        return 0;
    }
    const LxPeEphPacked& packed = record.packed;
    const uint32_t id = static_cast<uint32_t>(packed.Get(LxPeEphField::kSvId));
    if (!IdOk(id)) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    if ((refusedMask_ & (1u << (id - 1))) != 0) {
        lxpe_Log(14, "NVS: suppress BE from %d %d\n", constellation_, id);
        return 0;
    }
    // A record from storage does not replace one already held, which may be newer. Playback does
    // replace it, as it follows the log in order.
    if (fromPlayback == 0 && Has(have_, id)) {
        return static_cast<int>(id);
    }
    LxPeEph eph;
    const uint32_t source = static_cast<uint32_t>(packed.Get(LxPeEphField::kSourceMinus1)) + 1;
    // GetEphRecord skips the suspicion test for a record passed in, so the test is repeated here.
    // Unhealthy records are also left out.
    if (GetEphRecord(id, &eph, false, &packed) == 0 ||
        (source == LX_EPH_SOURCE_XEO && XeoBad(id))) {
        return static_cast<int>(id);
    }
    probation_.Remove(id);
    probationLms_[id - 1] = 0;
    uint8_t origin =
        packed.Get(LxPeEphField::kVerified) != 0 ? LX_EPH_ORIGIN_NV_VERIFIED : LX_EPH_ORIGIN_NV;
    if (fromPlayback != 0) {
        if (source < 1 || source > 3) {
            entry.RefuseValue(__LINE__);
            return 0;
        }
        // In playback the origin takes the source number itself, so the decoder's comparison with
        // stored records, which looks for the two NV origins, does not apply.
        origin = static_cast<uint8_t>(source);
        uint32_t storedSource = 0;
        if (source == LX_EPH_SOURCE_BROADCAST && GetSourceOf(id, &storedSource) &&
            storedSource == LX_EPH_SOURCE_XEO) {
            LxPeEph stored;
            Unpack(table_[id - 1], &stored);
            CompareXeoBEPos(stored, eph);
        }
    }
    if (!Store(packed)) {
        return 0;
    }
    origin_[id - 1] = origin;
    if (packed.Get(LxPeEphField::kVerified) != 0) {
        verified_.Add(id);
    }
    // The first record accepted for a satellite is kept for GetNvUsable, and later ones do not
    // replace it.
    if (!Has(nvCopySet_, id)) {
        nvCopy_[id - 1] = packed;
        nvCopySet_.Add(id);
    }
    lxpe_Log(14, "Read %s Ephemeris(%s,%d)\n", fromPlayback != 0 ? "SLOG" : "NVRAM",
             lxpe_GnssName(constellation_), id);
    return static_cast<int>(id);
}

// Writes the slot as it stands, so marks and the week must be set beforehand. Returns 0 when the
// satellite has no record or nothing was written.
int LxPeEphMgrBase::WriteRecord(uint32_t id, LxSlogSink* destination, uint32_t version) const {
    if (!IdOk(id) || !Has(have_, id)) {
        return 0;
    }
    LxPeEphRecord30 record;
    record.constellation = constellation_;
    record.packed = table_[id - 1];
    const int written = record.ToSlog(destination, version);
    if (written != 0 && destination != nullptr) {
        lxpe_Log(14, "Write NVRAM Ephemeris(%s,%d)\n", lxpe_GnssName(constellation_), id);
    }
    return written;
}

// The source set has one bit per source number, so source 2 is selected by the value 4, and 0
// selects all three sources. Records without a week are left out unless the caller asks for them.
void LxPeEphMgrBase::WriteAll(bool withUnknownWeek, uint32_t sourceSet,
                              LxSlogSink* destination) const {
    if (sourceSet == 0) {
        sourceSet = (1u << LX_EPH_SOURCE_BROADCAST) | (1u << LX_EPH_SOURCE_ASSIST) |
                    (1u << LX_EPH_SOURCE_XEO);
    }
    for (uint32_t id = 1; id <= kSats; ++id) {
        uint32_t source = 0;
        if (!GetSourceOf(id, &source) || (sourceSet & (1u << source)) == 0) {
            continue;
        }
        if (!withUnknownWeek && table_[id - 1].Get(LxPeEphField::kWeekValid) == 0) {
            continue;
        }
        WriteRecord(id, destination);
    }
}

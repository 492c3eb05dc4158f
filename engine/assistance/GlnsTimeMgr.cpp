/*
 * Works out GLONASS time from navigation strings: the time of day, the day number Nt, the
 * four-year number N4 and the offset to GPS time. OnString saves strings 1, 4 and 5 by channel,
 * takes health from strings 2 and 3, then uses the live string and any usable saved ones. An item
 * becomes seen with its first value and confirmed when a later one agrees; repeated mismatches
 * clear it. Time of day has to be known before Nt or N4 is accepted. GetGlnsTime hands out the
 * confirmed result, and UtcAtLms extrapolates from the stored time pair.
 */
#include "engine/assistance/GlnsTimeMgr.h"

#include <cmath>
#include <cstdlib>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_glntimemgr";
constexpr uint32_t kDayMs = 86400000;
constexpr uint32_t kHalfDayMs = 43200000;
constexpr uint32_t kTravelMs = 73;  // signal travel from a GLONASS satellite
// A broadcast value further than this from the average counts as an outlier.
constexpr double kTauWindowS = 30e-9;
// Smaller movements of the average aren't passed to the time manager.
constexpr double kTauHandOverS = 5e-9;

// Bit 0 is the top bit of words[0], and a field may cross words: bits 54 to 75 take 10 bits from
// words[1] and 12 from words[2]. The caller must keep first + width within 96.
uint32_t WordBits(const uint32_t words[3], uint32_t first, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + i;
        v = (v << 1) | ((words[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

// The field is sign and magnitude, not two's complement: raw 0x200010 means -16 * 2^-30 s, about
// -14.9 ns.
double TauGpsOf(const uint32_t words[3]) {
    const uint32_t raw = WordBits(words, 54, 22);
    const double magnitude = std::ldexp(static_cast<double>(raw & 0x1FFFFFu), -30);
    return (raw & 0x200000u) != 0 ? -magnitude : magnitude;
}

}  // namespace

uint32_t LxPeGlnsString::Bits(uint32_t first, uint32_t width) const {
    return WordBits(words, first, width);
}

// ---------------------------------------------------------------- record 29

int LxPeGlnsTimeRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Both accepted version arguments write the same layout, stored as version 1.
    if (version != 0 && version != 1) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    // The record is for the engine log only.
    if (destination != nullptr || lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, 1);
    // FromSlog reads the fields back by position, so the order and widths here must change
    // together with it.
    for (uint8_t item : items) {
        entry.PutU8(item);
    }
    entry.PutU8(0);
    entry.PutU32(todLms);
    entry.PutU32(todMs);
    entry.PutU32(Nt);
    entry.PutU32(year);
    entry.PutU32(uncUs);
    entry.PutF64(tauGpsS);
    entry.PutS16(kp);
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeGlnsTimeRecord::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != 1) {
        return 0;
    }
    for (uint8_t& item : items) {
        item = entry.GetU8();
    }
    // Skips the zero byte that ToSlog puts after the items.
    entry.GetU8();
    todLms = entry.GetU32();
    todMs = entry.GetU32();
    Nt = entry.GetU32();
    year = entry.GetU32();
    uncUs = entry.GetU32();
    tauGpsS = entry.GetF64();
    kp = entry.GetS16();
    // An entry with bytes left over or missing is refused, though the fields have been overwritten
    // by then.
    return entry.CheckFullyRead(static_cast<int>(kType)) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- manager

GlnsTimeMgr::GlnsTimeMgr(const LxPeTimeMsmtView* msmt, LxPeTimeManager* time,
                         const LxPeGlnSvStatusMgr* svStatus)
    : msmt_(msmt), time_(time), svStatus_(svStatus) {}

// Returns the items, counters, saved strings and health to the unknown state. The value -2 for kp_
// stands for unknown and isn't passed to the time manager; firstTau_ makes the next broadcast
// offset start a new average.
void GlnsTimeMgr::Reset() {
    mismatchSeen_ = 0;
    allConfirmed_ = 0;
    for (uint8_t& item : items_) {
        item = 0;
    }
    todLms_ = 0;
    todMs_ = 0;
    Nt_ = 0;
    N4_ = 0;
    uncUs_ = kNoUnc;
    givenNt_ = 0;
    givenYear_ = 0;
    tauC_ = 0.0;
    tauGpsHanded_ = 0.0;
    kp_ = -2;
    tauAvailable_ = 0;
    firstTau_ = 1;
    tauAverage_ = 0.0;
    tauCount_ = 0;
    todMismatch_ = 0;
    ntMismatch_ = 0;
    n4Mismatch_ = 0;
    for (uint32_t c = 0; c < kChannels; ++c) {
        s1_[c] = Saved();
        s4_[c] = Saved();
        s5_[c] = Saved();
        tauTaken_[c] = 0;
    }
    for (LxSet96& set : pending_) {
        set.Clear();
    }
    healthy_.Clear();
}

bool GlnsTimeMgr::IsKnown(uint32_t item) const {
    if (item > 5) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    // Any flag makes an item known, so a value seen once already counts; code that needs two
    // agreeing values asks for kConfirmed.
    return items_[item] != 0;
}

bool GlnsTimeMgr::HasFlag(uint32_t item, uint32_t bit) const {
    if (item > 5) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    return (items_[item] & (1u << bit)) != 0;
}

void GlnsTimeMgr::SetFlag(uint32_t item, uint32_t bit) {
    if (item > 5) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    items_[item] = static_cast<uint8_t>(items_[item] | (1u << bit));
}

void GlnsTimeMgr::ClearFlag(uint32_t item, uint32_t bit) {
    if (item > 5) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    items_[item] = static_cast<uint8_t>(items_[item] & ~(1u << bit));
}

// Without a time manager this is 0, so strings are then saved with time 0.
uint32_t GlnsTimeMgr::CurrentLms() const {
    return time_ != nullptr ? time_->GetCurrentLms() : 0;
}

bool GlnsTimeMgr::GlnsSource() const {
    return time_ != nullptr && time_->GetSourceKind() == LxPeTimeManager::kKindGlns;
}

void GlnsTimeMgr::FlagReset() {
    if (time_ != nullptr) {
        time_->SetNeedReset();
    }
}

int GlnsTimeMgr::GetGlnsTime(uint32_t* lms, uint16_t* N4, uint16_t* Nt, uint32_t* msOfDay,
                             uint32_t* uncUs, double* tauGpsS) {
    // All or nothing: if one item isn't confirmed, the outputs are zeroed and the uncertainty is
    // kNoUnc, so a caller never gets a partial time.
    if (HasFlag(kTod, kConfirmed) && HasFlag(kNt, kConfirmed) && HasFlag(kN4, kConfirmed) &&
        tauAvailable_ != 0) {
        *lms = todLms_;
        *N4 = N4_;
        *Nt = Nt_;
        *msOfDay = todMs_;
        *uncUs = uncUs_;
        *tauGpsS = tauGpsHanded_;
        return 1;
    }
    *lms = 0;
    *N4 = 0;
    *Nt = 0;
    *msOfDay = 0;
    *uncUs = kNoUnc;
    *tauGpsS = 0.0;
    return 0;
}

void GlnsTimeMgr::SetTimeParams(uint8_t N4, uint16_t Nt, int32_t tauC, int32_t tauGps,
                                uint8_t kpValid, int8_t kp) {
    // Nt and the year are kept apart from Nt_ and N4_, so given values don't count as seen or
    // confirmed. N4 = 8 gives the year 4 * 8 + 1992 = 2024.
    givenNt_ = Nt;
    givenYear_ = 4u * N4 + 1992u;
    // Zero is taken as "not supplied" here and for tauGps below, and leaves the earlier value
    // standing.
    if (tauC != 0) {
        tauC_ = std::ldexp(static_cast<double>(tauC), -31);
    }
    if (tauGps != 0) {
        // This bypasses the averaging in UpdateTauGps; the next broadcast value there still goes
        // through its own start-up step.
        tauGpsHanded_ = std::ldexp(static_cast<double>(tauGps), -30);
        tauAvailable_ = 1;
        if (time_ != nullptr) {
            time_->SetTauGps(tauGpsHanded_);
        }
    }
    SetFlag(kParams, kGiven);
    if (kpValid != 0) {
        kp_ = kp;
        if (kp != -2 && time_ != nullptr) {
            time_->SetGlnsKp(kp);
        }
        SetFlag(kKp, kGiven);
    }
}

// Smooths the broadcast offset b, in seconds, and hands it on when it has moved enough. tauCount_
// runs from 0 to 3 and measures trust: agreeing values raise it and outliers lower it.
void GlnsTimeMgr::UpdateTauGps(double b) {
    const bool wasAvailable = tauAvailable_ != 0;
    const double bNs = b * 1e9;
    if (firstTau_ != 0) {
        firstTau_ = 0;
        // With no reference from the time manager, a single broadcast value isn't enough: the
        // count stays 0 and the offset is unavailable until a second value agrees.
        if (time_ == nullptr || time_->Record().tauGpsValid == 0 || time_->InBlackout()) {
            tauAverage_ = b;
            tauCount_ = 0;
            lxpe_Log(143,
                     "TauGps: Init: cTGv:%d  brdcstTG:%.1fns  tmTG:<n/a>  delta:<n/a>  "
                     "avgTG:%.1fns\n",
                     tauCount_, bNs, tauAverage_ * 1e9);
        } else {
            const double m = time_->Record().tauGpsS;
            if (std::fabs(m - b) > kTauWindowS) {
                tauAverage_ = b;
                tauCount_ = 0;
            } else {
                // A reference within 30 ns serves as the second opinion, so the offset is usable
                // at once.
                tauAverage_ = (b + m) / 2.0;
                tauCount_ = 1;
            }
            lxpe_Log(143,
                     "TauGps: Init: cTGv:%d  brdcstTG:%.1fns  tmTG:%.1fns  delta:%.1fns  "
                     "avgTG:%.1fns\n",
                     tauCount_, bNs, m * 1e9, (m - b) * 1e9, tauAverage_ * 1e9);
        }
        tauAvailable_ = tauCount_ > 0 ? 1 : 0;
        if (tauAvailable_ == 0) {
            return;
        }
    } else if (std::fabs(b - tauAverage_) > kTauWindowS) {
        // From a count of 3, two outliers in a row are ignored and the third restarts the average
        // from the new value, with the offset unavailable until another value agrees.
        if (tauCount_ == 0 || --tauCount_ == 0) {
            tauAverage_ = b;
            tauAvailable_ = 0;
            return;
        }
    } else {
        // An average of 10 ns and a new value of 20 ns give 13 ns. Measured against 10 ns already
        // handed over, that is below the 5 ns step and isn't passed on.
        tauAverage_ = 0.3 * b + 0.7 * tauAverage_;
        tauCount_ = static_cast<uint8_t>(tauCount_ < 3 ? tauCount_ + 1 : 3);
        tauAvailable_ = 1;
    }
    if (!wasAvailable || std::fabs(tauAverage_ - tauGpsHanded_) >= kTauHandOverS) {
        tauGpsHanded_ = tauAverage_;
        if (time_ != nullptr) {
            time_->SetTauGps(tauGpsHanded_);
        }
        lxpe_Log(143, "TauGps Updated to:%.1fns\n", tauGpsHanded_ * 1e9);
    }
    lxpe_Log(143,
             "TauGps: Set:  cTGv:%d  brdcstTG:%.1fns  avgTG:%.1fns  delta:%.1fns  tmTG:%.1fns\n",
             tauCount_, bNs, tauAverage_ * 1e9, (b - tauAverage_) * 1e9, tauGpsHanded_ * 1e9);
}

// Takes a local time and the transmitted time of day that belongs to it, both in milliseconds. The
// first pair is stored; later ones are only compared with it, so agreement confirms the item
// without moving the reference.
void GlnsTimeMgr::SetTimeOfDay(uint32_t lms, uint32_t tod) {
    // The travel time turns the time of transmission into the time at reception, wrapping at
    // midnight.
    const uint32_t t = (tod + kTravelMs) % kDayMs;
    if (!IsKnown(kTod)) {
        todLms_ = lms;
        todMs_ = t;
        uncUs_ = 12000;
        SetFlag(kTod, kSeen);
        return;
    }
    // The change is brought within half a day either way, so midnight doesn't look like a jump:
    // from 86,399,000 to 1,000 gives +2,000.
    int64_t d = static_cast<int64_t>(t) - todMs_;
    if (d > kHalfDayMs) {
        d -= kDayMs;
    } else if (d < -static_cast<int64_t>(kHalfDayMs)) {
        d += kDayMs;
    }
    // Both clocks must have advanced equally, to within a second. The signed 32-bit difference
    // holds across a wrap of the local counter.
    const int64_t e = std::llabs(static_cast<int64_t>(static_cast<int32_t>(lms - todLms_)) - d);
    if (e <= 1000) {
        SetFlag(kTod, HasFlag(kTod, kSeen) ? kConfirmed : kSeen);
        return;
    }
    mismatchSeen_ = 1;
    // Agreement doesn't reset this count, so the two mismatches needn't be consecutive. Clearing
    // both flags lets the next time of day start afresh.
    if (++todMismatch_ >= 2) {
        ClearFlag(kTod, kSeen);
        ClearFlag(kTod, kConfirmed);
        todMismatch_ = 0;
    }
    // A mismatch matters beyond this class when the engine's time itself came from GLONASS, so the
    // time manager is told to reset.
    if (GlnsSource()) {
        FlagReset();
        lxpe_Log(143, "GlnsTimeMgr TOD mismatch setshutdown %lu!=%lu\n", t, todMs_);
    }
}

// Does for Nt and N4 what SetTimeOfDay does for the time of day. The caller passes the current
// value as stored along with the matching counter, and kind is the log format for three numbers.
// An item other than kNt is treated as N4.
void GlnsTimeMgr::CheckItem(uint32_t item, uint32_t value, int32_t* counter, const char* kind,
                            uint32_t stored) {
    if (!IsKnown(item)) {
        if (item == kNt) {
            Nt_ = static_cast<uint16_t>(value);
        } else {
            N4_ = static_cast<uint8_t>(value);
        }
        SetFlag(item, kSeen);
        return;
    }
    if (value == stored) {
        SetFlag(item, HasFlag(item, kSeen) ? kConfirmed : kSeen);
        return;
    }
    mismatchSeen_ = 1;
    if (++*counter >= 2) {
        ClearFlag(item, kSeen);
        ClearFlag(item, kConfirmed);
        *counter = 0;
    }
    if (GlnsSource()) {
        FlagReset();
        lxpe_Log(143, kind, item == kNt ? Nt_ : N4_, stored, value);
    }
}

// Finds the local time of a string that came without one, returning 0 when it can't.
uint32_t GlnsTimeMgr::StringLmsFromMeas(const LxPeGlnsString& s) const {
    if (msmt_ == nullptr || (s.flags & (1u << 5)) == 0) {
        return 0;
    }
    const LxMeSigMeas* m = msmt_->GetCurrMeas(s.svId);
    if (m == nullptr) {
        return 0;
    }
    // The measurement carries its own (ms of day, 16-bit counter) pair; the
    // string's pair must be the same distance apart on both clocks.
    const uint32_t measMs = static_cast<uint32_t>(std::llround(1000.0 * m->transmitTimeS)) % kDayMs;
    const uint16_t measCounter = static_cast<uint16_t>(m->accumulationCount);
    // A string at 30,000 ms with counter 100 and a measurement at 30,400 ms with counter 500 are
    // both 400 apart, so the string is dated 400 ms before the measurement. The 16-bit difference
    // survives a counter wrap; a pair split by midnight is nearly a day apart and is refused.
    const int32_t dMs = static_cast<int32_t>(s.todMs) - static_cast<int32_t>(measMs);
    const int16_t dCounter = static_cast<int16_t>(s.counter - measCounter);
    if (dMs != dCounter) {
        return 0;
    }
    return msmt_->GetMsmtLms() + static_cast<uint32_t>(dMs);
}

// Uses a string 1 that arrived before its satellite was known to be healthy. While health is
// missing, the string stays pending for a later try.
void GlnsTimeMgr::TodFromSavedString1(uint32_t c) {
    if (!Healthy(c) || !Pend(kS1, c)) {
        return;
    }
    const Saved& s = s1_[c];
    // Hours, minutes and a half-minute bit: 10 h, 5 min and the bit set give 36,330,000 ms.
    const uint32_t todMs = WordBits(s.words, 9, 5) * 3600000u + WordBits(s.words, 14, 6) * 60000u +
                           WordBits(s.words, 20, 1) * 30000u;
    lxpe_Log(143, "Get Glns tod from saved string1 SvId %d,StrLms %lu\n", c + 52, s.lms);
    SetTimeOfDay(s.lms, todMs);
    pending_[kS1].Remove(c);
}

void GlnsTimeMgr::NtFromSavedString4(uint32_t c, uint32_t curLms, uint32_t curTod) {
    if (!Pend(kS4, c)) {
        return;
    }
    // Cleared before the checks, so a saved string gets one attempt even if it is rejected.
    pending_[kS4].Remove(c);
    const Saved& s = s4_[c];
    if (!IsKnown(kTod) || HasFlag(kNt, kConfirmed) || static_cast<int32_t>(s.lms - curLms) > 0) {
        return;
    }
    // Works back to the time of day when the string was saved. With a current time of 10,000 ms
    // and a string saved 25,000 ms earlier, the result is -15,000, which becomes 86,385,000 on the
    // previous day.
    int64_t tod = static_cast<int64_t>(s.lms) - curLms + curTod;
    if (tod < 0) {
        tod += kDayMs;
    }
    const uint32_t nt = WordBits(s.words, 59, 11);
    lxpe_Log(143, "Get Glns Nt:%hu from saved string4 SvId %d,StrLms %lu\n", nt, c + 52, s.lms);
    // Day numbers run from 1 to 1461, the days in four years. A gap of more than half a day to the
    // stored time suggests midnight lies between, so the day number may not belong to the
    // reference.
    if (nt < 1 || nt > 1461 || std::llabs(tod - static_cast<int64_t>(todMs_)) > kHalfDayMs) {
        return;
    }
    CheckItem(kNt, nt, &ntMismatch_, "GlnsTimeMgr ulNT mismatch setshutdown %hu %hu!=%hu\n", Nt_);
}

// Follows the same steps as NtFromSavedString4. The field has five bits, so just zero needs to be
// excluded.
void GlnsTimeMgr::N4FromSavedString5(uint32_t c, uint32_t curLms, uint32_t curTod) {
    if (!Pend(kS5, c)) {
        return;
    }
    pending_[kS5].Remove(c);
    const Saved& s = s5_[c];
    if (!IsKnown(kTod) || HasFlag(kN4, kConfirmed) || static_cast<int32_t>(s.lms - curLms) > 0) {
        return;
    }
    int64_t tod = static_cast<int64_t>(s.lms) - curLms + curTod;
    if (tod < 0) {
        tod += kDayMs;
    }
    const uint32_t n4 = WordBits(s.words, 49, 5);
    lxpe_Log(143, "Get Glns N4:%d from saved string5 SvId %d,StrLms %lu\n", n4, c + 52, s.lms);
    if (n4 == 0 || std::llabs(tod - static_cast<int64_t>(todMs_)) > kHalfDayMs) {
        return;
    }
    CheckItem(kN4, n4, &n4Mismatch_, "GlnsTimeMgr ulN4 mismatch setshutdown %d %d!=%d\n", N4_);
}

// Tries the saved strings 4 and 5 of this channel as selected by nt and n4. One from an unhealthy
// satellite or failing Today loses its pending mark, so it can't supply an outdated day or period
// later.
void GlnsTimeMgr::SavedFollow(uint32_t c, uint32_t curLms, uint32_t curTod, bool nt, bool n4) {
    const uint32_t now = CurrentLms();
    if (nt) {
        if (Healthy(c) && Today(s4_[c].lms, now, curTod)) {
            NtFromSavedString4(c, curLms, curTod);
        } else {
            pending_[kS4].Remove(c);
        }
    }
    if (n4) {
        if (Healthy(c) && Today(s5_[c].lms, now, curTod)) {
            N4FromSavedString5(c, curLms, curTod);
        } else {
            pending_[kS5].Remove(c);
        }
    }
}

// Moves the reference over midnight when a string's time of day is smaller than the stored one.
// Returns false if the elapsed local time doesn't support that, and the caller must then drop the
// string's value.
bool GlnsTimeMgr::NewDay(uint32_t c, uint32_t strLms, uint32_t strTod, bool fromString4) {
    const int64_t span = static_cast<int64_t>(static_cast<int32_t>(strLms - todLms_));
    // From 86,390,000 to 5,000 the clock should have advanced 15,000 ms.
    const int64_t expected = static_cast<int64_t>(strTod) + kDayMs - todMs_;
    if (std::llabs(span - expected) >= 1000) {
        if (++todMismatch_ >= 2) {
            ClearFlag(kTod, kSeen);
            ClearFlag(kTod, kConfirmed);
            todMismatch_ = 0;
        }
        return false;
    }
    uncUs_ = 12000;
    todMs_ = strTod;
    // Subtracting the travel time here pairs the clocks just as adding it to the time of day does
    // in SetTimeOfDay.
    todLms_ = strLms - kTravelMs;
    const uint32_t now = CurrentLms();
    const bool otherToday =
        fromString4 ? Today(s5_[c].lms, now, strTod) : Today(s4_[c].lms, now, strTod);
    if (IsKnown(kNt)) {
        // Nt_ is advanced so that the value in a live string 4 compares equal afterwards. When a
        // string 5 brought the new day and a saved string 4 is from today, the day number is left
        // alone.
        if (fromString4 || !otherToday) {
            if (++Nt_ > 1461) {
                Nt_ = 1;
                // Day 1461 is followed by day 1 of the next period, so N4_ advances with it, and
                // saved strings 5 holding the old number are discarded.
                if (IsKnown(kN4) && (!fromString4 || !otherToday)) {
                    ++N4_;
                    pending_[kS5].Clear();
                }
            }
            if (!fromString4) {
                pending_[kS4].Clear();
            }
        }
    }
    return true;
}

void GlnsTimeMgr::OnString(const LxPeGlnsString& s) {
    // The channel number and satellite id must agree: -7 to 6 map to ids 52 to 65, and the index c
    // becomes 0 to 13 for the per-channel arrays.
    if (s.fcn < -7 || s.fcn > 6 || s.svId != static_cast<uint16_t>(s.fcn + 59)) {
        lxpe_Log(119, "glntime %d\n", 1);
        return;
    }
    const uint32_t c = static_cast<uint32_t>(s.fcn + 7);
    const uint32_t number = s.StringNumber();
    // Taken before anything changes, so the end of the function can tell when the last missing
    // item was filled.
    const bool unknownBefore = !IsKnown(kTod) || !IsKnown(kNt) || !IsKnown(kN4);
    const uint32_t now = CurrentLms();

    switch (number) {
        case 1:
        case 4:
        case 5: {
            Saved& saved = number == 1 ? s1_[c] : (number == 4 ? s4_[c] : s5_[c]);
            for (int i = 0; i < 3; ++i) {
                saved.words[i] = s.words[i];
            }
            // Saving happens before the health and timing checks, so a string that can't be used
            // yet is available once strings 2 or 3 arrive.
            saved.lms = now;
            pending_[number == 1 ? kS1 : (number == 4 ? kS4 : kS5)].Add(c);
            lxpe_Log(143, "Save string%d SvId %d,CurLms %lu\n", number, s.svId, now);
            // The offset needs no string timing, so it is used here even if the checks below stop
            // the string. From an unhealthy satellite it waits for case 2 or 3.
            if (number == 5 && Healthy(c)) {
                UpdateTauGps(TauGpsOf(s.words));
                tauTaken_[c] = 1;
            }
            break;
        }
        case 2:
        case 3: {
            const bool bad = number == 2 ? (s.Bits(5, 3) & 4u) != 0 : s.Bits(20, 1) != 0;
            if (bad) {
                healthy_.Remove(c);
            } else {
                healthy_.Add(c);
            }
            // tauTaken_ keeps an offset already averaged from string 5 from being counted again
            // when health arrives.
            if (!bad && Pend(kS5, c) && tauTaken_[c] == 0) {
                UpdateTauGps(TauGpsOf(s5_[c].words));
                tauTaken_[c] = 1;
            }
            break;
        }
        default:
            break;
    }

    uint8_t slot = 0;
    int generation = 0;
    int health = 0;
    if (svStatus_ != nullptr) {
        svStatus_->GetSvStatus(s.fcn, &slot, &generation, &health);
    }
    // Without a status manager health stays 0, so such a setup saves strings and updates the
    // offset but never sets the time.
    if (health != 1 || (s.flags & 1u) == 0) {
        return;
    }
    uint32_t strLms = static_cast<uint32_t>(std::llround(1000.0 * s.lmsS));
    // Zero means the string has no local time of its own, so it is derived from the satellite's
    // measurement or the string is given up.
    if (strLms == 0) {
        strLms = StringLmsFromMeas(s);
        if (strLms == 0) {
            lxpe_Log(119, "glntime %d\n", 2);
            return;
        }
    }
    const uint32_t tod = s.todMs;
    switch (number) {
        case 1: {
            const uint32_t tk =
                s.Bits(9, 5) * 3600000u + s.Bits(14, 6) * 60000u + s.Bits(20, 1) * 30000u;
            // The time decoded from the string's bits must equal the one delivered with it, or it
            // isn't used.
            if (!HasFlag(kTod, kConfirmed) && tod == tk) {
                lxpe_Log(143, "Get Glns tod from current string1 SvId %d,CurLms %lu,StrLms %lu\n",
                         s.svId, now, strLms);
                SetTimeOfDay(strLms, tod);
            }
            // The live string replaces the copy saved a moment ago, which would otherwise be
            // counted as a second, confirming value.
            pending_[kS1].Remove(c);
            SavedFollow(c, strLms, tod, true, true);
            break;
        }
        case 2:
        case 3:
            if (!HasFlag(kTod, kConfirmed)) {
                TodFromSavedString1(c);
            }
            SavedFollow(c, strLms, tod, true, true);
            break;
        case 4:
        case 5: {
            const bool four = number == 4;
            // Comes first because the day and period checks need a known time of day, which the
            // saved string 1 may supply.
            TodFromSavedString1(c);
            const uint32_t item = four ? kNt : kN4;
            // N4 also waits for Nt, since NewDay needs the day number to tell whether midnight
            // starts a new period.
            const bool ready = four ? IsKnown(kTod) : IsKnown(kTod) && IsKnown(kNt);
            if (ready && !HasFlag(item, kConfirmed) && static_cast<int32_t>(strLms - todLms_) > 0) {
                const uint32_t value = four ? s.Bits(59, 11) : s.Bits(49, 5);
                if (four) {
                    lxpe_Log(143,
                             "Get Glns Nt:%hu from current string4 SvId %d,CurLms %lu,StrLms %lu\n",
                             value, s.svId, now, strLms);
                } else {
                    lxpe_Log(143,
                             "Get Glns N4:%d from current string5 SvId %d,CurLms %lu,StrLms %lu\n",
                             value, s.svId, now, strLms);
                }
                const bool inRange = four ? value >= 1 && value <= 1461 : value >= 1 && value <= 31;
                // Beyond a day there could be more than one midnight in between, and NewDay
                // handles a single one.
                if (!inRange || strLms - todLms_ > kDayMs - 1) {
                    lxpe_Log(119, "glntime %d\n", four ? 3 : 4);
                } else {
                    bool go = true;
                    if (tod < todMs_) {
                        // Must be read before NewDay. If Nt was unknown, NewDay couldn't see the
                        // period roll over, so a received day 1 is what moves N4_ on.
                        const bool ntWasKnown = IsKnown(kNt);
                        go = NewDay(c, strLms, tod, four);
                        if (go && four && !ntWasKnown && IsKnown(kN4) && value == 1) {
                            ++N4_;
                            pending_[kS5].Clear();
                        }
                    }
                    // Nt_ and N4_ are passed as they stand after NewDay, so a normal day change
                    // isn't counted as a mismatch.
                    if (go) {
                        if (four) {
                            CheckItem(kNt, value, &ntMismatch_,
                                      "GlnsTimeMgr ulNT mismatch setshutdown %hu %hu!=%hu\n", Nt_);
                        } else {
                            CheckItem(kN4, value, &n4Mismatch_,
                                      "GlnsTimeMgr N4 mismatch setshutdown %hu %d!=%d\n", N4_);
                        }
                    }
                }
                pending_[four ? kS4 : kS5].Remove(c);
            }
            // Only the other kind is tried, as the live string has covered its own.
            SavedFollow(c, strLms, tod, !four, four);
            break;
        }
        case 14:
            // Of the five 30-second frames in 150 seconds only the last qualifies, such as times
            // of day from 120,000 to 149,999 ms.
            if ((tod % 150000) / 30000 == 4 && !HasFlag(kKp, kConfirmed)) {
                const uint32_t raw = s.Bits(26, 2);
                // Two-bit two's complement: raw 3 is -1, and raw 2 is -2, which stays out of the
                // time manager.
                kp_ = (raw & 2u) != 0 ? static_cast<int32_t>(raw) - 4 : static_cast<int32_t>(raw);
                if (kp_ != -2 && time_ != nullptr) {
                    time_->SetGlnsKp(kp_);
                }
                SetFlag(kKp, kSeen);
                lxpe_Log(119, "string 14, correction=%d\n", kp_);
            }
            break;
        default:
            break;
    }
    // Written on the step from incomplete to complete, not with each string; if an item is cleared
    // and found again, another record follows.
    if (unknownBefore && IsKnown(kTod) && IsKnown(kNt) && IsKnown(kN4)) {
        WriteTimeRecord();
    }
    lxpe_Log(119, "glntime %d [%x %x %x] [%lu %lu %hu %d (%lu)] [%g %g %lu %lu]\n", number,
             items_[kTod], items_[kNt], items_[kN4], todLms_, todMs_, Nt_, N4_, uncUs_, tauC_,
             tauGpsHanded_, givenNt_, givenYear_);
}

void GlnsTimeMgr::WriteTimeRecord() {
    LxPeGlnsTimeRecord rec;
    for (int i = 0; i < 6; ++i) {
        rec.items[i] = items_[i];
    }
    rec.todLms = todLms_;
    rec.todMs = todMs_;
    rec.Nt = Nt_;
    rec.year = 4u * N4_ + 1992u;
    rec.uncUs = uncUs_;
    rec.tauGpsS = tauGpsHanded_;
    rec.kp = static_cast<int16_t>(kp_);
    // The null destination selects the engine log, the one target ToSlog accepts.
    rec.ToSlog(nullptr, 0);
}

// Returns the time rounded to a whole second in *out and the remaining milliseconds, from -499 to
// 500, as the result; the caller adds the two for the exact time. Bits 0 to 3 of *unknownMask mark
// items without a value, and the time is computed even if some are set.
int32_t GlnsTimeMgr::UtcAtLms(LxPeUtcTime* out, uint32_t lms, uint32_t* uncUs,
                              uint32_t* unknownMask) const {
    *out = LxPeUtcTime::FromGlnsDateTime(
        LxPeGlnsDateTime::FromPeriod(N4_, Nt_, static_cast<double>(todMs_ / 1000)), &leap_);
    // The signed difference allows times before the reference as well as a wrapped counter.
    const int64_t diff = static_cast<int32_t>(lms - todLms_);
    int64_t s = 0;
    int64_t r = 0;
    if (diff >= 0) {
        s = diff / 1000;
        r = diff % 1000;
    } else {
        // Rounds down so the remainder stays positive: -1500 becomes -2 s and 500 ms.
        s = -(-diff / 1000) - 1;
        r = 1000 - (-diff % 1000);
    }
    int64_t rest = todMs_ % 1000 + r;
    // May run twice: 999 + 1000 = 1999 goes to 999 and then to -1, adding two seconds.
    while (rest > 500) {
        rest -= 1000;
        ++s;
    }
    *out += LxPeTimePoint(static_cast<int32_t>(s / 604800), static_cast<double>(s % 604800));
    *uncUs = uncUs_;
    *unknownMask = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (items_[i] == 0) {
            *unknownMask |= 1u << i;
        }
    }
    return static_cast<int32_t>(rest);
}

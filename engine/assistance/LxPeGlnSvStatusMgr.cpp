/*
 * Keeps two tables for the GLONASS frequency channels -7 to +6, stored at index fcn + 7: hardware
 * biases, and what recent navigation strings said. SetGlonassDataString fills the status table and
 * builds confidence in a channel's slot number, which GetSvStatus, OsnToFcn and Fcn2Osn then read.
 * When the strings give no slot, Fcn2Osn turns to the ephemeris manager and then to almanac
 * elevations. It caches its answer in the same entries, where OsnToFcn also searches, so earlier
 * calls influence later lookups. The bias table is independent and travels through log records.
 */
#include "engine/assistance/LxPeGlnSvStatusMgr.h"

#include <cmath>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kBiasModule = "lxpe_glns_icbiasmgr";
constexpr const char* kStatusModule = "lxpe_glnsvstatusmgr";
const char* const kSourceNames[4] = {"none", "broadcast status", "broadcast eph", "alm derivation"};

// Bit 0 is the most significant bit of words[0], and the result is built most significant bit
// first. For first 70 and width 5 it reads words[2], shifts 25 down to 21. first + width must not
// exceed 96.
uint32_t StringBits(const uint32_t words[3], uint32_t first, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + i;
        v = (v << 1) | ((words[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------- biases

int GlnsIcBiasEntry::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Versions 0 and 1 both produce the version 1 layout.
    if (version != 0 && version != 1) {
        lxpe_Assert(kBiasModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, 1);
    entry.PutS8(fcn);
    entry.PutU32(fct);
    entry.PutF64(dhw);
    entry.PutF64(phw);
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Reads in the order ToSlog writes. The fields are overwritten before the completeness check, so
// after a 0 the object may hold partial data; Deserialize therefore reads into a temporary.
int GlnsIcBiasEntry::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != 1) {
        return 0;
    }
    fcn = entry.GetS8();
    fct = entry.GetU32();
    dhw = entry.GetF64();
    phw = entry.GetF64();
    // A stored record that does not read whole is refused, never applied.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    return 1;
}

// Index 0 to 13 becomes FCN -7 to +6. A fct of 0 leaves the entry counting as unset, because IsSet
// tests that field.
void GlnsIcBiasMgr::Update(uint32_t index, uint32_t fct, double dhw, double phw) {
    if (index >= kEntries) {
        lxpe_Assert(kBiasModule, __LINE__);
        return;
    }
    GlnsIcBiasEntry& e = entries_[index];
    e.fcn = static_cast<int8_t>(static_cast<int>(index) - 7);
    e.fct = fct;
    e.dhw = dhw;
    e.phw = phw;
    lxpe_Log(111,
             "GlnsIcBiasMgr: Update: Src:%-6s  FCN:%+d  FCT:%lu  Dhw:%+.2f  Phw:%.4e  Accepted:Y\n",
             phw == 0.0 ? "CONFIG" : "KF", e.fcn, fct, dhw, phw);
}

bool GlnsIcBiasMgr::IsSet(uint32_t index) const {
    if (index >= kEntries) {
        lxpe_Assert(kBiasModule, __LINE__);
        return false;
    }
    return entries_[index].fct != 0;
}

// On false the outputs are left untouched.
bool GlnsIcBiasMgr::Get(uint32_t index, uint32_t* fct, double* dhw, double* phw) const {
    if (!IsSet(index)) {
        return false;
    }
    *fct = entries_[index].fct;
    *dhw = entries_[index].dhw;
    *phw = entries_[index].phw;
    return true;
}

void GlnsIcBiasMgr::Serialize(uint32_t index, LxSlogSink* sink) {
    if (!IsSet(index)) {
        return;
    }
    GlnsIcBiasEntry& e = entries_[index];
    // Configured values come back from the configuration at every start;
    // only estimates are worth keeping in the store.
    const bool write = sink == nullptr || e.phw > 0.0;
    bool written = false;
    if (write) {
        written = e.ToSlog(sink, 1) != 0;
    }
    lxpe_Log(111,
             "GlnsIcBiasMgr: Serialize: Dest:%-5s  Src:%-6s  FCN:%+d  FCT:%lu  Dhw:%+.2f  "
             "Phw:%.4e  Written:%c\n",
             sink != nullptr ? "NVRAM" : "SLOG", e.phw > 0.0 ? "NVRAM" : "CONFIG", e.fcn, e.fct,
             e.dhw, e.phw, written ? 'Y' : 'N');
}

void GlnsIcBiasMgr::SerializeAll(LxSlogSink* sink) {
    for (uint32_t i = 0; i < kEntries; ++i) {
        Serialize(i, sink);
    }
}

int GlnsIcBiasMgr::Deserialize(SysLogEntry& entry) {
    GlnsIcBiasEntry read;
    if (read.FromSlog(entry) == 0) {
        return -8;
    }
    // The FCN becomes an array index just below, so it has to be checked first.
    if (read.fcn < -7 || read.fcn > 6) {
        entry.RefuseValue(__LINE__);
        return -8;
    }
    GlnsIcBiasEntry& e = entries_[read.fcn + 7];
    // A stored record fills an unset entry or replaces an estimate, but does not displace a
    // configured value (fct set, phw 0).
    const bool take = e.fct == 0 || e.phw > 0.0;
    if (take) {
        e = read;
    }
    lxpe_Log(111,
             "GlnsIcBiasMgr: Deserialize: Src:%-6s  FCN:%+d  FCT:%lu  Dhw:%+.2f  Phw:%.4e  "
             "Accepted:%c\n",
             read.phw > 0.0 ? "NVRAM" : "CONFIG", read.fcn, read.fct, read.dhw, read.phw,
             take ? 'Y' : 'N');
    // Returned even when the configured entry was kept; -8 means the record itself was refused.
    return read.fcn;
}

// ---------------------------------------------------------------- status

LxPeGlnSvStatusMgr::LxPeGlnSvStatusMgr(const Links& links) : links_(links) {}

// Without a time manager this is 0. A string then stamps validLms with 0, which reads as no slot
// seen yet.
uint32_t LxPeGlnSvStatusMgr::Now() const {
    return links_.time != nullptr ? links_.time->GetCurrentLms() : 0;
}

// Stores fields of strings 2, 3 and 4 with their arrival time and ignores the others. String 4
// carries the slot number and also drives the validation counter.
void LxPeGlnSvStatusMgr::SetGlonassDataString(const LxPeGlnsString& string, uint32_t number) {
    if (string.fcn < -7 || string.fcn > 6) {
        lxpe_Assert(kStatusModule, __LINE__);
        return;
    }
    Entry& e = entries_[string.fcn + 7];
    const uint32_t L = Now();
    switch (number) {
        case 2:
            e.lms2 = L;
            e.has2 = true;
            e.bn = static_cast<uint8_t>(StringBits(string.words, 5, 3));
            return;
        case 3:
            e.lms3 = L;
            e.has3 = true;
            e.ln = static_cast<uint8_t>(StringBits(string.words, 20, 1));
            return;
        case 4:
            break;
        default:
            return;
    }
    e.lms4 = L;
    e.has4 = true;
    const uint32_t n = StringBits(string.words, 70, 5);
    // A slot outside 1 to 24 is kept as 0, and M then keeps its previous value.
    e.n = n >= 1 && n <= 24 ? static_cast<uint8_t>(n) : 0;
    if (e.n != 0) {
        e.M = static_cast<uint8_t>(StringBits(string.words, 75, 2));
    }
    // Slot validation. The first slot seen, or one after 150 s without agreement, starts at count
    // 0; each repeat adds one, up to 5. Slots 9, 9, 9, 9 reach count 3; a single 10 lowers it to
    // 2, and a second 10 takes over with count 0. The unsigned difference stays right when the
    // millisecond counter wraps.
    if (e.validLms == 0 || L - e.validLms >= kDataWindowMs) {
        if (e.n != 0) {
            e.validLms = L;
            e.validSlot = e.n;
            e.count = 0;
        }
    } else if (e.n == e.validSlot) {
        e.validLms = L;
        e.count = static_cast<uint8_t>(e.count < 5 ? e.count + 1 : 5);
    } else if (e.count >= 3) {
        // validLms is not refreshed here, so the window keeps running from the last agreeing
        // string.
        --e.count;
    } else {
        e.validLms = L;
        e.validSlot = e.n;
        e.count = 0;
    }
    lxpe_Log(167,
             "SetGlonassDataString: OSN Validation: FCN:%d  SVID:%d  LMS:%lu  OSN:%d  "
             "ValidCnt:%d\n",
             string.fcn, string.fcn + 59, L, e.validSlot, e.count);
}

// Does not check age: a channel silent for longer than the window still shows its last count.
uint8_t LxPeGlnSvStatusMgr::GetValidationCount(int fcn) const {
    return fcn >= -7 && fcn <= 6 ? entries_[fcn + 7].count : 0;
}

// Slot 0, generation -1 and health -1 mean unknown. A new slot is reported once a second string
// has agreed with it, since the count starts at 0.
void LxPeGlnSvStatusMgr::GetSvStatus(int fcn, uint8_t* slot, int* generation, int* health) const {
    *slot = 0;
    *generation = -1;
    *health = -1;
    if (fcn < -7 || fcn > 6) {
        lxpe_Assert(kStatusModule, __LINE__);
        return;
    }
    const Entry& e = entries_[fcn + 7];
    const uint32_t L = Now();
    if (e.validLms != 0 && L - e.validLms < kDataWindowMs && e.count > 0) {
        *slot = e.validSlot;
    }
    if (Recent(e.has4, e.lms4, L)) {
        *generation = e.M == 1 ? 1 : 0;
    }
    if (Recent(e.has2, e.lms2, L)) {
        *health = (e.bn & 4u) != 0 ? 0 : 1;
    }
    if (Recent(e.has3, e.lms3, L)) {
        // A set ln overrides a healthy bn, while a clear ln only fills in when string 2 gave no
        // answer.
        if (e.ln != 0) {
            *health = 0;
        } else if (*health == -1) {
            *health = 1;
        }
    }
}

// Tries validated strings first, then slots cached by Fcn2Osn whatever their source, and last the
// almanac's frequency.
int LxPeGlnSvStatusMgr::OsnToFcn(uint8_t slot) {
    if (slot < 1 || slot > 24) {
        lxpe_Assert(kStatusModule, __LINE__);
        return kNoChannel;
    }
    const uint32_t L = Now();
    for (int f = -7; f <= 6; ++f) {
        const Entry& e = entries_[f + 7];
        if (e.validLms != 0 && L - e.validLms < kDataWindowMs && e.count > 0 &&
            e.validSlot == slot) {
            return f;
        }
    }
    for (int f = -7; f <= 6; ++f) {
        const Entry& e = entries_[f + 7];
        if (e.cacheSource != 0 && e.cacheSlot == slot) {
            return f;
        }
    }
    return links_.alm != nullptr ? links_.alm->GetGlnsFreq(slot, false) : kNoChannel;
}

uint8_t LxPeGlnSvStatusMgr::FcnToOsn(uint32_t channelId) {
    if (channelId < 52 || channelId > 65) {
        lxpe_Assert(kStatusModule, __LINE__);
        return 0;
    }
    // Id 52 maps to FCN -7 and id 65 to +6.
    return Fcn2Osn(static_cast<int>(channelId) - 59);
}

// Finds the slot in order of trust: cached broadcast, fresh broadcast, cached derived slot, recent
// ephemeris, almanac. cacheSource holds 1 for broadcast, 2 for ephemeris, 3 for almanac and 0 for
// none.
uint8_t LxPeGlnSvStatusMgr::Fcn2Osn(int fcn) {
    if (fcn < -7 || fcn > 6) {
        lxpe_Assert(kStatusModule, __LINE__);
        return 0;
    }
    const uint32_t L = Now();
    // The duplicate check covers the whole table, whichever channel was asked for. It runs at the
    // first call, then at most once a second while derived slots exist and once a minute
    // otherwise. The signed difference copes with counter wrap.
    if (nextDupCheckLms_ == 0 || static_cast<int32_t>(nextDupCheckLms_ - L) <= 0) {
        bool derived = false;
        for (int i = 0; i < 14; ++i) {
            Entry& a = entries_[i];
            if (a.cacheSource == 2 || a.cacheSource == 3) {
                derived = true;
                for (int j = 0; j < 14; ++j) {
                    if (j != i && entries_[j].cacheSource != 0 &&
                        entries_[j].cacheSlot == a.cacheSlot) {
                        // A slot cannot belong to two channels, so a derived claim that clashes is
                        // distrusted until strings confirm it. If both claims are derived, both
                        // get flagged as the outer loop reaches them; a broadcast one is left
                        // alone.
                        a.forceBroadcast = 1;
                        lxpe_Log(167,
                                 "FCN2OSN: Duplicate OSN %d found at lms %lu. Forcing source to be "
                                 "broadcast. FCN:%d CurSrc:%d\n",
                                 a.cacheSlot, L, i - 7, a.cacheSource);
                        break;
                    }
                }
            }
        }
        nextDupCheckLms_ = L + (derived ? 1000u : 60000u);
    }
    Entry& e = entries_[fcn + 7];
    lxpe_Log(167, "FCN2OSN: lms:%lu  FCN:%+d  ", L, fcn);
    if (e.cacheSource == 1) {
        // On expiry the cached slot is still returned this once, and the next call looks afresh.
        if (L - e.cacheLms >= 120000) {
            e.cacheSource = 0;
        }
        lxpe_Log(167, "Src:<cached broadcast status>  OSN:%d\n", e.cacheSlot);
        return e.cacheSlot;
    }
    // Derived slots last 10 s, against 120 s for broadcast ones.
    if (e.cacheSource != 0 && L - e.cacheLms >= 10000) {
        e.cacheSource = 0;
    }
    uint8_t slot = 0;
    int generation = 0;
    int health = 0;
    GetSvStatus(fcn, &slot, &generation, &health);
    if (slot != 0) {
        e.cacheLms = L;
        e.cacheSlot = slot;
        e.cacheSource = 1;
        // A validated broadcast slot is what lifts the flag set by the duplicate check.
        e.forceBroadcast = 0;
        lxpe_Log(167, "Src:<new broadcast status>  OSN:%d\n", slot);
        return slot;
    }
    // Tested before the derived cache, otherwise a flagged duplicate would still be returned from
    // there.
    if (e.forceBroadcast != 0) {
        lxpe_Log(167, "Src:<none>  OSN:--  Reason:<forceSrcBroadcast flag set>\n");
        return 0;
    }
    if (e.cacheSource == 2 || e.cacheSource == 3) {
        lxpe_Log(167, "Src:<cached %s>  OSN:%d\n", kSourceNames[e.cacheSource], e.cacheSlot);
        return e.cacheSlot;
    }
    if (links_.glnEph != nullptr) {
        slot = links_.glnEph->GetOsnOfChannel(static_cast<uint32_t>(fcn + 59), L, 3200);
        if (slot != 0) {
            e.cacheLms = L;
            e.cacheSlot = slot;
            e.cacheSource = 2;
            lxpe_Log(167, "Src:<recent broadcast eph>  OSN:%d\n", slot);
            // A derived slot now exists, so the next duplicate check is brought forward; it could
            // otherwise be up to a minute away.
            nextDupCheckLms_ = L + 1000;
            return slot;
        }
    }
    double pos[3] = {0.0, 0.0, 0.0};
    bool havePos = false;
    uint32_t accKm = 6367;
    int32_t ageS = 0;
    if (links_.refPos != nullptr && links_.refPos->GetPosEcef(pos) != 0 &&
        links_.refPos->GetPosAgeSec(&ageS) && ageS < 43200) {
        havePos = true;
        // Position uncertainty grows by 150 km per hour of age, with a floor of 1 km: 7200 s gives
        // 300 km.
        const long a = std::lround(ageS / 3600.0 * 150.0);
        accKm = static_cast<uint32_t>(a < 1 ? 1 : a);
    }
    if (!havePos && links_.hub != nullptr && links_.hub->GetLastNavPos(pos) != 0) {
        havePos = true;
        accKm = 1000;
    }
    const bool timeOk = links_.time != nullptr && links_.time->IsTimeKnown() &&
                        (links_.time->IsGpsValid() || links_.time->IsGlnsValid());
    if (!timeOk || !havePos || links_.alm == nullptr) {
        lxpe_Log(167,
                 "Src:<none>  OSN:--  Reason:<can't use alm because  RefPosAvailable:%c  "
                 "TimeAvailable:%c>\n",
                 havePos ? 'Y' : 'N', timeOk ? 'Y' : 'N');
        return 0;
    }
    // The less certain the position, the higher the satellite must stand to be believed. 300 km
    // falls in band 1 and needs more than 5 degrees; the 1000 km fallback falls in band 3 and
    // needs more than 15; 1200 km and beyond need more than 45.
    static const int kMask[5] = {0, 5, 10, 15, 45};
    const uint32_t band = accKm / 300 > 4 ? 4 : accKm / 300;
    const int mask = kMask[band];
    lxpe_Log(167, "Src:<deriving from almanac");
    lxpe_Log(167, "  MaskAngle:%d  EstAcc(km):%lu", mask, accKm);
    uint8_t slots[2] = {0, 0};
    const uint8_t n = static_cast<uint8_t>(links_.alm->GetGlnsSlotsForFreq(fcn, false, slots));
    lxpe_Log(167, "  NumAlm:%d", n);
    // Up to two slots share a frequency, and the one higher in the sky wins. Starting at -91 lets
    // even an elevation of -90 be recorded; on a tie the later slot is taken.
    int best = -91;
    uint8_t bestSlot = 0;
    for (uint8_t i = 0; i < n && i < 2; ++i) {
        int elevation = -90;
        lxpe_Log(167, "  Alm:%d  Elev:", slots[i]);
        LxPeAlmanac almanac;
        if (links_.alm->GetAlmanac(LxPeAlmMgr::kGlonass, slots[i], &almanac, false) != 0) {
            // The age counts from half a week before toa.
            const int32_t age = links_.alm->GetAlmAgeSec(almanac);
            const double sinceToaS = age == 0x7FFFFFFF ? 0.0 : age - 302400.0;
            elevation = links_.alm->ApproxElevation(almanac, sinceToaS, pos);
            lxpe_Log(167, "%d", elevation);
        } else {
            elevation = -90;
            lxpe_Log(167, "<alm not found>");
        }
        if (elevation >= best) {
            best = elevation;
            bestSlot = slots[i];
        }
    }
    // Only success is cached; after a failure the next call derives again.
    if (bestSlot != 0 && best > mask) {
        e.cacheLms = L;
        e.cacheSlot = bestSlot;
        e.cacheSource = 3;
        nextDupCheckLms_ = L + 1000;
        lxpe_Log(167, ">  OSN:%d\n", bestSlot);
        return bestSlot;
    }
    lxpe_Log(167, ">  OSN:--  Reason:<could not derive from alm>\n");
    return 0;
}

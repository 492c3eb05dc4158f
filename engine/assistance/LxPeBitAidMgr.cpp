/*
 * Builds a forecast of the next twenty 30-bit GPS navigation words for each satellite in a small
 * parameter table. SetParams or FromSlog fills table_ and used_, and the rest of the class only
 * reads them. Generate turns a time into a word, subframe and page position, asks GetWord for the
 * raw data bits, then adds parity in transmission order, because each word's parity depends on the
 * last two bits of the word before it. Data that cannot be supplied travels as kUnknownWord and
 * breaks that chain until a word that can restart it.
 */
#include "engine/assistance/LxPeBitAidMgr.h"

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_bitaidmgr";
// D25..D30 over D29*, D30* (bits 31, 30) and d1..d24 (bits 29..6).
constexpr uint32_t kParityMasks[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                                      0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};

// Returns 1 when an odd number of bits is set, which is the XOR of all the bits a parity mask
// selects.
uint32_t Odd(uint32_t v) {
    return static_cast<uint32_t>(__builtin_popcount(v)) & 1u;
}

}  // namespace

uint32_t LxPeBitAidMgr::Parity(uint32_t word) {
    word &= 0xFFFFFFC0u;
    for (uint32_t k = 0; k < 6; ++k) {
        // Mask 0 yields bit 5 (D25) and mask 5 yields bit 0 (D30). No mask covers bits 5..0, so
        // parity bits already written do not disturb the later ones.
        word |= Odd(word & kParityMasks[k]) << (5 - k);
    }
    return word;
}

// Tries the four values of bits 7..6 and returns the first whose parity ends in 00. The D29 mask
// covers bit 6 but not bit 7, and the D30 mask covers both, so exactly one pair fits any input.
// Whatever the caller had in those two bits is lost.
uint32_t LxPeBitAidMgr::SolveParity(uint32_t word) {
    for (uint32_t pair = 0; pair < 4; ++pair) {
        const uint32_t tried = Parity((word & ~0xC0u) | pair << 6);
        if ((tried & 3u) == 0) {
            return tried;
        }
    }
    lxpe_Assert(kModule, __LINE__);
    return Parity(word);
}

// The first match wins, so if a PRN appears twice the later entry has no effect on lookups.
const LxPeBitAidParams* LxPeBitAidMgr::Find(uint32_t prn) const {
    for (uint32_t k = 0; k < used_; ++k) {
        if (table_[k].prn == prn) {
            return &table_[k];
        }
    }
    return nullptr;
}

// Replaces the whole table. A null pointer with a nonzero count leaves the old table alone, while
// a count of 0 empties it. Entries with an index above 31 are skipped without using a slot, and
// valid entries beyond the sixteenth are dropped.
void LxPeBitAidMgr::SetParams(const LxPeBitAidEntry* entries, uint16_t count) {
    if (entries == nullptr && count != 0) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    used_ = 0;
    for (uint32_t k = 0; k < count && used_ < kEntries; ++k) {
        const LxPeBitAidEntry& e = entries[k];
        if (e.prnIndex > 31) {
            continue;
        }
        LxPeBitAidParams& p = table_[used_++];
        p.prn = static_cast<uint8_t>(e.prnIndex + 1);
        p.tlmMessage = e.tlmMessage;
        p.antiSpoof = e.antiSpoof;
        p.alert = e.alert;
        p.tlmReserved = e.tlmReserved;
    }
    lxpe_Log(119, "BITAID: %d entries\n", used_);
    ToSlog(nullptr, 0);
}

int LxPeBitAidMgr::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU8(static_cast<uint8_t>(used_));
    for (uint32_t k = 0; k < used_; ++k) {
        entry.PutU8(table_[k].prn);
        entry.PutU16(table_[k].tlmMessage);
        entry.PutU8(table_[k].antiSpoof);
        entry.PutU8(table_[k].alert);
        entry.PutU8(table_[k].tlmReserved);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Reads the fields in the order ToSlog writes them, into a local table. The live table changes
// only after every check has passed, so a refused record leaves the current parameters in force.
int LxPeBitAidMgr::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    const uint32_t count = entry.GetU8();
    // Must come before the loop, since count then indexes a local array of kEntries elements.
    if (count > kEntries) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    LxPeBitAidParams table[kEntries];
    for (uint32_t k = 0; k < count; ++k) {
        table[k].prn = entry.GetU8();
        table[k].tlmMessage = entry.GetU16();
        table[k].antiSpoof = entry.GetU8();
        table[k].alert = entry.GetU8();
        table[k].tlmReserved = entry.GetU8();
        if (table[k].prn < 1 || table[k].prn > 32) {
            entry.RefuseValue(__LINE__);
            return 0;
        }
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    for (uint32_t k = 0; k < count; ++k) {
        table_[k] = table[k];
    }
    used_ = count;
    return 1;
}

uint16_t LxPeBitAidMgr::GetTlmMessage(uint32_t prn) const {
    const LxPeBitAidParams* p = Find(prn);
    // The fallback is one above the largest 14-bit message, so it cannot be mistaken for a real
    // one. The other getters do the same with 4 for a two-bit field and 2 for a one-bit field, and
    // GetWord rejects such values by range.
    return p != nullptr ? p->tlmMessage : 16384;
}
uint8_t LxPeBitAidMgr::GetTlmReserved(uint32_t prn) const {
    const LxPeBitAidParams* p = Find(prn);
    return p != nullptr ? p->tlmReserved : 4;
}
uint8_t LxPeBitAidMgr::GetAlert(uint32_t prn) const {
    const LxPeBitAidParams* p = Find(prn);
    return p != nullptr ? p->alert : 2;
}
uint8_t LxPeBitAidMgr::GetAntiSpoof(uint32_t prn) const {
    const LxPeBitAidParams* p = Find(prn);
    return p != nullptr ? p->antiSpoof : 2;
}

// Returns the data bits in bits 29..6 with no parity, or kUnknownWord, whose bit 31 lies outside
// any real word. Words 1 and 2 come from the table, the others from the ephemeris, almanac,
// ionosphere or UTC manager. Any of those managers may be null, which makes its words unknown.
uint32_t LxPeBitAidMgr::GetWord(uint32_t prn, uint32_t towCount, uint32_t page, uint32_t subframe,
                                uint32_t word) const {
    const LxPeBitAidParams* p = Find(prn);
    uint32_t out = 0;
    if (word == 1) {
        if (p == nullptr || p->tlmMessage > 16383 || p->tlmReserved > 3) {
            return kUnknownWord;
        }
        // The preamble fills bits 29..22, the message bits 21..8 and the reserved bits 7..6, so
        // the range checks above keep one field from spilling into the next.
        return 0x8Bu << 22 | static_cast<uint32_t>(p->tlmMessage) << 8 |
               static_cast<uint32_t>(p->tlmReserved) << 6;
    }
    if (word == 2) {
        if (p == nullptr || p->alert > 1 || p->antiSpoof > 1) {
            return kUnknownWord;
        }
        // Bits 7..6 stay zero here because SolveParity picks them later.
        return (towCount & 0x1FFFFu) << 13 | static_cast<uint32_t>(p->alert) << 12 |
               static_cast<uint32_t>(p->antiSpoof) << 11 | subframe << 8;
    }
    if (subframe <= 3) {
        return gpsEph_ != nullptr && gpsEph_->GetNavWord(prn, subframe, word, &out) != 0
                   ? out
                   : kUnknownWord;
    }
    // Subframe 5 counts on every page, subframe 4 only on the pages listed. Of the remaining
    // subframe 4 pages, just page 18 has a source below.
    const bool almanacPage =
        subframe == 5 || (page >= 2 && page <= 5) || (page >= 7 && page <= 10) || page == 25;
    if (almanacPage) {
        return alm_ != nullptr && alm_->GetPageWord(&out, page, subframe, word) != 0 ? out
                                                                                     : kUnknownWord;
    }
    if (page == 18) {
        if (word >= 3 && word <= 5 && iono_ != nullptr && iono_->PackWord(word, &out)) {
            return out;
        }
        if (word >= 6 && word <= 9 && utc_ != nullptr && utc_->PackWord(word, &out)) {
            return out;
        }
    }
    return kUnknownWord;
}

// Writes one element per table entry, so out needs room for up to kEntries of them. The count is
// zeroed before the time check, which gives the caller an empty result while time is unknown.
void LxPeBitAidMgr::Generate(uint32_t gpsMs, LxPeBitAidWords* out, uint32_t* count) const {
    if (out == nullptr || count == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    *count = 0;
    if (time_ == nullptr || !time_->IsTimeKnown()) {
        return;
    }
    // A word lasts 600 ms, so the start is rounded down to a word boundary. For gpsMs = 100000,
    // start is 99600 and w0 is 166, which gives word 7, c = 16, subframe 2, page 4 and tow 17.
    const uint32_t start = gpsMs / 600 * 600;
    const uint32_t w0 = start / 600;
    for (uint32_t k = 0; k < used_; ++k) {
        const LxPeBitAidParams& p = table_[k];
        if (p.prn < 1 || p.prn > 32) {
            lxpe_Assert(kModule, __LINE__);
            continue;
        }
        LxPeBitAidWords& o = out[(*count)++];
        o = LxPeBitAidWords();
        o.prn = p.prn;
        o.startMs = start;
        uint32_t word = w0 % 10 + 1;
        uint32_t c = w0 / 10;
        uint32_t subframe = c % 5 + 1;
        uint32_t page = (c / 5) % 25 + 1;
        // The HOW carries the count of the next subframe's start, hence c + 1. A week has 100800
        // subframes of 6 s, so the last one announces 0.
        uint32_t tow = (c + 1) % 100800;
        lxpe_Log(119, "BITAID: %02d %ld %d %d %d\n", p.prn, start, page, subframe, word);
        bool chain = false;
        uint32_t previous = 0;
        for (uint32_t i = 0; i < 20; ++i) {
            const uint32_t data = GetWord(p.prn, tow, page, subframe, word);
            uint32_t result = LxPeBitAidWords::kUnknown;
            if (data == kUnknownWord) {
                chain = false;
            } else if (word == 1 || word == 3) {
                // Words 1 and 3 follow words 10 and 2, which always end in 00, so both starred
                // bits are zero and no predecessor is needed. This is where a broken chain can
                // resume.
                result = Parity(data & 0x3FFFFFC0u) & 0x3FFFFFFFu;
                chain = true;
            } else if (chain) {
                const uint32_t star = (previous & 3u) << 30;
                uint32_t full = star | (data & 0x3FFFFFC0u);
                full = (word == 2 || word == 10) ? SolveParity(full) : Parity(full);
                // Parity is computed over the source bits first. Only then are the 24 data bits
                // inverted if the previous word ended in 1, and the six parity bits stay as
                // computed.
                if ((previous & 1u) != 0) {
                    full ^= 0x3FFFFFC0u;
                }
                result = full & 0x3FFFFFFFu;
            }
            o.words[i] = result;
            previous = result;
            if (++word > 10) {
                word = 1;
                tow = tow >= 100799 ? 0 : tow + 1;
                if (++subframe > 5) {
                    subframe = 1;
                    page = page >= 25 ? 1 : page + 1;
                }
            }
        }
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t* w = o.words + 10 * half;
            lxpe_Log(119,
                     "BITAID: %02d %ld %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx "
                     "%08lx\n",
                     p.prn, start, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
        }
    }
}

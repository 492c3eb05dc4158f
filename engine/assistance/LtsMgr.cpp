/*
 * Finds the GPS time of week in navigation bits when the time is already known roughly. Lms() ties
 * a satellite's epoch counter to local milliseconds, and Bit() appends received bits to that
 * satellite's slot and then calls Match(). Match() slides a 64-bit window over the bits not yet
 * searched and compares it with the TLM and HOW patterns that ctXps predicts from the approximate
 * time. The comparison uses differences between neighbouring bits, so the polarity of the received
 * stream does not matter. Without a reference from Lms() the bits are only collected, and
 * IsTowValid() reports the outcome.
 */
#include "engine/assistance/LtsMgr.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeTimeManager.h"

namespace {

constexpr const char* kModule = "lxpe_ltsmgr";
constexpr uint32_t kMsPerWeek = 604800000u;
// Six-second subframes in a week, 604800000 / 6000; subframe counts wrap to 0 here.
constexpr uint32_t kCounts = 100800;

}  // namespace

// ------------------------------------------------------------------ ctXps

uint32_t ctXps::GpsWordParity(uint32_t word, bool solve) {
    uint32_t coded = LxPeBitAidMgr::Parity(word);
    if (solve) {
        // Tries the four values of data bits 7..6 until the parity ends in two zero bits, as a HOW
        // does on the air.
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint32_t tried = LxPeBitAidMgr::Parity((word & ~0xC0u) | pair << 6);
            if ((tried & 3u) == 0) {
                coded = tried;
                break;
            }
        }
    }
    // After a word that ended in D30 = 1 the satellite sends the data bits
    // complemented; the pattern is matched against what was on the air.
    constexpr uint32_t kD30Star = 1u << 30;
    // The 24 data bits 29..6; the parity bits and the two bits carried over from the previous word
    // are not complemented.
    constexpr uint32_t kDataBits = 0x3FFFFFC0u;
    return (word & kD30Star) != 0 ? coded ^ kDataBits : coded;
}

// Works in place. Bit n of the result tells whether bits n and n-1 differ, and it counts only when
// both were received. For the four bits 1011, fully received, the result is 1100 with mask 1110,
// and the inverted input 0100 gives the same.
void ctXps::DiffBits(uint32_t bits[2], uint32_t mask[2]) {
    // The two words are joined so that the difference across their boundary is kept as well.
    const uint64_t b = static_cast<uint64_t>(bits[0]) << 32 | bits[1];
    const uint64_t m = static_cast<uint64_t>(mask[0]) << 32 | mask[1];
    const uint64_t dm = m & (m << 1);
    const uint64_t db = (b ^ (b << 1)) & dm;
    bits[0] = static_cast<uint32_t>(db >> 32);
    bits[1] = static_cast<uint32_t>(db);
    mask[0] = static_cast<uint32_t>(dm >> 32);
    mask[1] = static_cast<uint32_t>(dm);
}

int ctXps::BuildXP(uint32_t nearestMs, uint32_t tlm, uint32_t reserved, uint32_t alert,
                   uint32_t antiSpoof) {
    timeMs_ = nearestMs;
    // A HOW carries the count of the following subframe: a nearest start of 12000 ms gives k = 3.
    const uint32_t k = ((nearestMs / 6000 * 6000 + 6000) / 6000) % kCounts;
    const bool tlmKnown = tlm < 16384 && reserved < 4;
    const bool howKnown = alert < 2 && antiSpoof < 2;
    // Preamble in bits 29..22, message in 21..8, reserved bits in 7..6. Out-of-range values mean
    // unknown; their bits are cut to size here and masked out below.
    uint32_t tlmWord = 0x8Bu << 22 | (tlm & 0x3FFFu) << 8 | (reserved & 3u) << 6;
    tlmWord = GpsWordParity(tlmWord, false);
    uint32_t tlmMask = 0xFFFFFFFFu;
    if (tlm >= 16384) {
        tlmMask &= ~0x003FFF00u;
    }
    if (reserved >= 4) {
        tlmMask &= ~0xC0u;
    }
    // The six parity bits depend on the whole word, so one unknown field makes them all unusable.
    if (!tlmKnown) {
        tlmMask &= ~0x3Fu;
    }
    uint32_t howMask = 0x3FFFFFFFu;
    if (alert >= 2) {
        howMask &= ~(1u << 12);
    }
    if (antiSpoof >= 2) {
        howMask &= ~(1u << 11);
    }
    // Parity of the TLM word feeds into the HOW, so an unknown field in either word removes bits
    // 7..2. Bits 1..0 stay, because they were solved to zero.
    if (!tlmKnown || !howKnown) {
        howMask &= ~0xFCu;
    }
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t t = (k + c) % kCounts;
        tow_[c] = t;
        uint32_t how = (tlmWord & 3u) << 30 | t << 13 | (alert & 1u) << 12 |
                       (antiSpoof & 1u) << 11 | LtsMgr::SubframeIdOfTow(t) << 8;
        how = GpsWordParity(how, true);
        // The window holds the last two bits of the previous word, 30 TLM bits, 30 HOW bits and
        // two unused ones. Shifting the HOW left by two drops its copy of the TLM's last two bits.
        uint32_t bits[2] = {tlmWord, how << 2};
        uint32_t mask[2] = {tlmMask, howMask << 2};
        DiffBits(bits, mask);
        bits_[c][0] = bits[0];
        bits_[c][1] = bits[1];
        mask_[0] = mask[0];
        mask_[1] = mask[1];
    }
    lxpe_Log(15,
             "F<ctXps::BuildXP><EstBit(%08lx,%08lx):EstMsk(%08lx,%08lx)><EstDpBit%u(%08lx,%08lx):"
             "EstDpMsk%u(%08lx,%08lx)>\n",
             tlmWord, 0u, tlmMask, howMask, 0u, bits_[0][0], bits_[0][1], 0u, mask_[0], mask_[1]);
    return tlmKnown && howKnown ? 1 : 0;
}

// With every field known, 61 differences are expected, so 44 agreeing bits give 0.72 and 49 give
// 0.803. With no field known only 28 remain.
float ctXps::Xorr(uint32_t candidate, const uint32_t bits[2], const uint32_t mask[2]) const {
    uint32_t db[2] = {bits[0], bits[1]};
    uint32_t dm[2] = {mask[0], mask[1]};
    DiffBits(db, dm);
    uint32_t matchMask = 0;
    uint32_t matchBits = 0;
    uint32_t estMask = 0;
    for (uint32_t w = 0; w < 2; ++w) {
        const uint32_t e = mask_[w];
        matchMask += PopCount(e & dm[w]);
        matchBits += PopCount(e & dm[w] & ~(bits_[candidate][w] ^ db[w]));
        estMask += PopCount(e);
    }
    lxpe_Log(87, "<ctXps::Xorr>[ucEstMskCnt=%i][ucMatchMskCnt=%i][ucMatchBitCnt=%i]\n", estMask,
             matchMask, matchBits);
    if (matchMask < estMask || matchMask == 0) {
        return 0.0f;
    }
    return static_cast<float>(matchBits) / static_cast<float>(matchMask);
}

// ------------------------------------------------------------------ LtsMgr

uint32_t LtsMgr::SubframeIdOfTow(uint32_t count) {
    // Counts 0 and 1 belong to the last and first subframes of the week. Adding a week keeps the
    // subtraction from wrapping: 0 gives (100800 - 1) % 5 + 1 = 5, and 1 gives 1.
    if (count <= 1) {
        count += kCounts;
    }
    return (count - 1) % 5 + 1;
}

// Also drops the Lms() reference, so Match() does nothing for this slot until Lms() is called
// again.
void LtsMgr::Init(LtsSlots& slot, uint8_t svId) {
    slot = LtsSlots();
    slot.svId = svId;
    lxpe_Log(87, "<LtsSlots::Init>[ucSvId=%i]\n", svId);
}

// An svId of 0 marks a free slot. When the table is full and readOnly is false, the slot with the
// smallest refLms is reused, so a pointer from an earlier call may come to describe another
// satellite.
LtsSlots* LtsMgr::GetSlot(uint8_t svId, bool readOnly) {
    if (svId < 1 || svId > 32) {
        lxpe_Log(87, "<LtsSlots::Invalid SVID>[ucSvId=%i][Handle=0x0]\n", svId);
        return nullptr;
    }
    LtsSlots* free = nullptr;
    for (LtsSlots& s : slots_) {
        if (s.svId == svId) {
            lxpe_Log(87, "<LtsSlots::Exist>[ucSvId=%i]\n", svId);
            return &s;
        }
        if (s.svId == 0 && free == nullptr) {
            free = &s;
        }
    }
    if (readOnly) {
        lxpe_Log(87, "<LtsSlots::Failed>[ucSvId=%i][Handle=0x0][ReadOnly=%c]\n", svId, 'T');
        return nullptr;
    }
    if (free == nullptr) {
        free = &slots_[0];
        for (LtsSlots& s : slots_) {
            if (s.refLms < free->refLms) {
                free = &s;
            }
        }
        lxpe_Log(87, "<LtsSlots::Remove>[ucSvId=%i]\n", free->svId);
    }
    Init(*free, svId);
    lxpe_Log(87, "<LtsSlots::New>[ucSvId=%i]\n", svId);
    return free;
}

bool LtsMgr::IsTowValid(uint8_t svId) {
    if (time_ == nullptr || !time_->IsTimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs now;
    time_->LmsToGps(time_->GetCurrentLms(), &now);
    // The uncertainty must stay below 3 s, half a subframe, or rounding to the nearest subframe
    // could pick the wrong one.
    if (now.uncUs > 2999999) {
        return false;
    }
    LtsSlots* slot = GetSlot(svId, true);
    const bool valid = slot != nullptr && slot->matchCount > 0 && slot->towValid != 0;
    lxpe_Log(15,
             "<LtsSlots::IsTowValid>[ucSvId=%i][m_fEstMatchCnt=%f][TowValid=%c][EpCntRd=%lu/%lu]\n",
             svId, slot != nullptr ? static_cast<double>(slot->matchCount) : 0.0, valid ? 'T' : 'F',
             slot != nullptr ? slot->held : 0u, 7200u);
    return valid;
}

void LtsMgr::Lms(uint8_t svId, uint32_t lms, uint32_t epochMs) {
    LtsSlots* slot = GetSlot(svId, false);
    if (slot == nullptr) {
        lxpe_Log(87,
                 "<LtsMgr::Lms INVALID>[ucSvId=%i][m_ulLastRefLms=%lu][m_ulLastRefEpochCnt=%lu]"
                 "[potLTS=0]\n",
                 svId, lms, epochMs);
        return;
    }
    slot->refLms = lms;
    slot->refEpoch = epochMs;
    slot->refSet = 1;
    lxpe_Log(87,
             "<LtsMgr::Lms>[ucSvId=%i][m_ulLastRefLms=%lu][m_ulLastRefEpochCnt=%lu][potLTS=%lx]\n",
             svId, lms, epochMs, 1u);
}

// Appends bits, most significant first, or unreceived placeholders for a gap. When the buffer is
// full the oldest bits go: with 600 held and 32 to add, 24 are dropped and firstEpoch moves on by
// 480 ms.
void LtsMgr::Store(LtsSlots& slot, const uint32_t* words, uint32_t count, bool gap) {
    while (count > 0) {
        const uint32_t chunk = count > 32 ? 32 : count;
        const uint32_t room = LtsSlots::kBits - slot.held;
        if (room < chunk) {
            const uint32_t drop = chunk - room;
            for (uint32_t i = drop; i < slot.held; ++i) {
                slot.bits[i - drop] = slot.bits[i];
                slot.mask[i - drop] = slot.mask[i];
            }
            slot.held = static_cast<uint16_t>(slot.held - drop);
            slot.firstEpoch += 20 * drop;
            // The search position must not lie before the first held bit, since Match() subtracts
            // the two as unsigned numbers.
            if (slot.positionEpoch < slot.firstEpoch) {
                slot.positionEpoch = slot.firstEpoch;
            }
        }
        for (uint32_t i = 0; i < chunk; ++i) {
            uint8_t bit = 0;
            if (!gap) {
                bit = static_cast<uint8_t>((words[i / 32] >> (31 - i % 32)) & 1u);
            }
            slot.bits[slot.held] = bit;
            slot.mask[slot.held] = gap ? 0 : 1;
            ++slot.held;
        }
        if (!gap) {
            ++words;
        }
        count -= chunk;
    }
}

void LtsMgr::Bit(uint8_t svId, const uint32_t words[2], uint16_t count, uint32_t epochMs) {
    if (count == 0) {
        return;
    }
    if (words == nullptr || count > 64) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    LtsSlots* slot = GetSlot(svId, false);
    if (slot == nullptr) {
        lxpe_Log(87,
                 "<LtsMgr::Bit::INVALID HANDLE>[ucSvId=%i][ulEpCnt=%lu][aulBitWrd[0..1]=%08lx,"
                 "%08lx][usNumBits=%i]\n",
                 svId, epochMs, words[0], words[1], count);
        return;
    }
    // The epoch at which the next bit is due. An earlier one means that the counter went back or
    // the bits overlap, and the slot starts afresh.
    const uint32_t end = slot->firstEpoch + 20u * slot->held;
    if (slot->held > 0 && epochMs < end) {
        Init(*slot, svId);
        lxpe_Log(87, "<LtsMgr::Bit::Reset>[ucSvId=%i][ulEpCnt=%lu][usNumBits=%i]\n", svId, epochMs,
                 count);
    } else {
        lxpe_Log(87, "<LtsMgr::Bit::Ok>[ucSvId=%i][ulEpCnt=%lu][usNumBits=%i]\n", svId, epochMs,
                 count);
    }
    if (slot->held == 0) {
        slot->firstEpoch = epochMs;
        slot->positionEpoch = epochMs;
    } else {
        // Rounds to whole 20 ms bits: 9 ms late gives no gap, 45 ms late gives two missing bits.
        const uint32_t gaps = (epochMs - (slot->firstEpoch + 20u * slot->held) + 10) / 20;
        if (gaps > 0) {
            lxpe_Log(87, "<LtsMgr::StoreGap>[ucSvId=%i][m_ulBitBufEpCnt=%lu][usNbGapBits=%i]\n",
                     svId, slot->firstEpoch, gaps);
            Store(*slot, nullptr, gaps > LtsSlots::kBits ? LtsSlots::kBits : gaps, true);
        }
    }
    lxpe_Log(87, "<LtsMgr::StoreRx>[ucSvId=%i][m_ulBitBufEpCnt=%lu][usNbRxBits=%i]\n", svId,
             slot->firstEpoch, count);
    Store(*slot, words, count, false);
    Match(*slot);
}

void LtsMgr::Match(LtsSlots& slot) {
    if (time_ == nullptr || !time_->IsTimeKnown() || slot.refSet == 0) {
        return;
    }
    uint32_t p = (slot.positionEpoch - slot.firstEpoch + 10) / 20;
    // The test for 65 held bits comes first, because held - 65 would wrap below that.
    if (slot.held < 65 || p > slot.held - 65u) {
        return;
    }
    // Local time of bit p. Unsigned arithmetic also gives the right result when the bit lies
    // before the reference.
    uint32_t L = slot.refLms + slot.firstEpoch - slot.refEpoch + 20 * p;
    LxPeGpsTimeMs t;
    time_->LmsToCorrectedGps(L, &t);
    // Rounds to the nearest subframe start and wraps at the week's end: 604798000 becomes 0.
    const uint32_t nearest = ((t.msOfWeek + 3000) / 6000 * 6000) % kMsPerWeek;
    lxpe_Log(87,
             "<LtsMgr%i::Lms2Gps>[TimeOfPosition(EP=%lu,LMS=%lu)][usGpsWeek=%i][ulWeekMs=%lu]"
             "[NearestTowAtPos=%lu,%lu][ulPrecUsec=%lu]\n",
             slot.svId, slot.positionEpoch, L, t.week, t.msOfWeek, nearest, nearest / 6000,
             t.uncUs);
    const uint32_t prn = slot.svId;
    uint32_t tlm = 16384;
    uint32_t reserved = 4;
    uint32_t alert = 2;
    uint32_t antiSpoof = 2;
    if (bitAid_ != nullptr) {
        tlm = bitAid_->GetTlmMessage(prn);
        reserved = bitAid_->GetTlmReserved(prn);
        alert = bitAid_->GetAlert(prn);
        antiSpoof = bitAid_->GetAntiSpoof(prn);
    }
    ctXps xp;
    // Unknown fields leave fewer bits to compare, so a single match must then agree more closely
    // to be accepted.
    const float accept = xp.BuildXP(nearest, tlm, reserved, alert, antiSpoof) != 0 ? 0.8f : 0.89f;
    uint32_t ms = t.msOfWeek;
    for (; p + 64 <= slot.held; ++p) {
        uint32_t bits[2] = {};
        uint32_t mask[2] = {};
        for (uint32_t i = 0; i < 64; ++i) {
            bits[i / 32] |= static_cast<uint32_t>(slot.bits[p + i]) << (31 - i % 32);
            mask[i / 32] |= static_cast<uint32_t>(slot.mask[p + i]) << (31 - i % 32);
        }
        // The count expected near this window. Window starts in a full buffer span at most 544
        // bits, or 10.88 s, so the count rises by two at most and three candidates cover it.
        const uint32_t c = ((ms + 3000) / 6000 + 1) % kCounts;
        int candidate = -1;
        for (uint32_t k = 0; k < 3; ++k) {
            if (xp.Tow(k) == c) {
                candidate = static_cast<int>(k);
            }
        }
        if (candidate < 0) {
            lxpe_Log(12, "<LtsMgr%i::Search> Reset search (ulNearestTow 0x%lx tow(0) 0x%lx)\n",
                     slot.svId, c, xp.Tow(0));
            Init(slot, slot.svId);
            return;
        }
        const float r = xp.Xorr(static_cast<uint32_t>(candidate), bits, mask);
        if (r > 0.71f) {
            // The subframe begins two bits, 40 ms, after the window. Its own start count is one
            // less than the count in its HOW.
            const uint32_t lms = L + 40;
            const uint32_t count = (c + kCounts - 1) % kCounts;
            const int32_t off = static_cast<int32_t>((lms - slot.subframeLms) % 6000);
            if (slot.matchCount == 0) {
                slot.ratio = r;
                slot.matchCount = 1;
                slot.subframeLms = lms;
                slot.towCount = count;
                slot.towValid = r > accept ? 1 : 0;
                slot.tlmWord = bits[0];
                slot.howWord = bits[1];
                lxpe_Log(15, "<LtsMgr%i::Match#%i> (DblChk=%c) (Tow=%lu) (Lms=%lu) (MatCnt=%f)\n",
                         slot.svId, 1, 'F', count, lms, static_cast<double>(r));
            } else if (off <= 1 || off >= 5999) {
                // A pattern a whole number of subframes from the stored one, within 1 ms, confirms
                // it, even if its ratio alone was too low.
                slot.towValid = 1;
                ++slot.matchCount;
                lxpe_Log(15, "<LtsMgr%i::Match#%i> (Tow=%lu,%lu) (Lms=%lu,%lu)\n", slot.svId,
                         slot.matchCount, slot.towCount, count, slot.subframeLms, lms);
            } else if (r > slot.ratio) {
                // A better match at another offset replaces the stored one, and its validity is
                // judged again from its own ratio.
                slot.ratio = r;
                ++slot.matchCount;
                slot.subframeLms = lms;
                slot.towCount = count;
                slot.towValid = r > accept ? 1 : 0;
                slot.tlmWord = bits[0];
                slot.howWord = bits[1];
                lxpe_Log(15, "<LtsMgr%i::Match#%i> (DblChk=%c) (Tow=%lu) (Lms=%lu)\n", slot.svId,
                         slot.matchCount, 'T', count, lms);
            } else {
                lxpe_Log(15, "<LtsMgr%i::Match#REJECTED!> (Tow=%lu) (Lms=%lu) (Cnt=%f)\n",
                         slot.svId, count, lms, static_cast<double>(r));
            }
        }
        L += 20;
        ms = (ms + 20) % kMsPerWeek;
        // Kept in the slot so that the next call resumes at the first window not yet tested.
        slot.positionEpoch += 20;
    }
}

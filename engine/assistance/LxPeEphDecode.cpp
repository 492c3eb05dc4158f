// Decoding and verification of broadcast subframes 1-3 into a stored
// ephemeris.
#include <cmath>
#include <initializer_list>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"

namespace {

constexpr const char* kModule = "lxpe_ephmgr";
// The top two bits of a received word. ProcessSubframe refuses an unstitched subframe over a word
// with either bit set; stitched words skip that test.
constexpr uint32_t kFlags = 3u << 30;

const char* Name(uint32_t constellation) {
    return constellation == 3 ? "QZSS" : "GPS";
}

// Keeps the 24 data bits and drops the six parity bits below them. The mask also cuts off the two
// flag bits, so stored words can be compared directly.
uint32_t Data(uint32_t word) {
    return (word >> 6) & 0xFFFFFFu;
}

// Sign-extends the low width bits by flipping the sign bit and subtracting it: for width 8, 0xFF
// becomes 0x7F, minus 0x80 gives -1. Bits above the width are masked off, so a caller may pass a
// whole word. The width must be 1 to 32, and 32 has its own mask because shifting a 32-bit value
// by 32 is undefined.
int32_t Signed(uint32_t value, uint32_t width) {
    const uint32_t sign = 1u << (width - 1);
    value &= (width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return static_cast<int32_t>((value ^ sign) - sign);
}

// The 10-bit IODC of subframe 1 or the IODE of subframe 2 or 3 from the
// candidate's data words (index s*8 + word-3).
uint32_t Iod(const uint32_t* words, uint32_t s) {
    // The two top bits of the IODC sit at the end of word 3 and the low eight at the start of word
    // 8. With 1 and 0x2C there, the result is 0x12C, or 300.
    if (s == 0) {
        return (words[0] & 3u) << 8 | words[5] >> 16;
    }
    return s == 1 ? words[8] >> 16 : words[23] >> 16;
}

// Subtracts the smaller from the larger, because a plain unsigned difference would wrap to a huge
// value when a is below b.
uint32_t Distance(uint32_t a, uint32_t b) {
    return a >= b ? a - b : b - a;
}

// The navigation-message integers of subframes 1-3.
void ToRaw(const uint32_t* d, uint32_t id, LxGpsEphRaw* raw) {
    // Expects 24 words of 24 right-aligned data bits, eight per subframe, as Data leaves them in a
    // candidate. Index 0 of a block is therefore word 3 of its subframe.
    const uint32_t* s1 = d;
    const uint32_t* s2 = d + 8;
    const uint32_t* s3 = d + 16;
    raw->svIndex = id - 1;
    raw->codesOnL2 = (s1[0] >> 12) & 3u;
    raw->ura = (s1[0] >> 8) & 15u;
    raw->health = (s1[0] >> 2) & 63u;
    raw->iodc = Iod(d, 0);
    raw->l2PData = s1[1] >> 23;
    raw->reserved[0] = s1[1] & 0x7FFFFFu;
    raw->reserved[1] = s1[2];
    raw->reserved[2] = s1[3];
    raw->reserved[3] = s1[4] >> 8;
    raw->tgd = Signed(s1[4], 8);
    raw->toc = s1[5] & 0xFFFFu;
    raw->af2 = Signed(s1[6] >> 16, 8);
    raw->af1 = Signed(s1[6], 16);
    raw->af0 = Signed(s1[7] >> 2, 22);
    raw->crs = Signed(s2[0], 16);
    raw->deltaN = Signed(s2[1] >> 8, 16);
    // A 32-bit field is spread over two words: its top byte ends one word and the other 24 bits
    // fill the next. 0x12 and 0x345678 join to 0x12345678.
    raw->m0 = static_cast<int32_t>((s2[1] & 0xFFu) << 24 | s2[2]);
    raw->cuc = Signed(s2[3] >> 8, 16);
    raw->e = (s2[3] & 0xFFu) << 24 | s2[4];
    raw->cus = Signed(s2[5] >> 8, 16);
    raw->sqrtA = (s2[5] & 0xFFu) << 24 | s2[6];
    raw->toe = s2[7] >> 8;
    raw->fitFlag = (s2[7] >> 7) & 1u;
    raw->aodo = (s2[7] >> 2) & 31u;
    raw->cic = Signed(s3[0] >> 8, 16);
    raw->omega0 = static_cast<int32_t>((s3[0] & 0xFFu) << 24 | s3[1]);
    raw->cis = Signed(s3[2] >> 8, 16);
    raw->i0 = static_cast<int32_t>((s3[2] & 0xFFu) << 24 | s3[3]);
    raw->crc = Signed(s3[4] >> 8, 16);
    raw->omega = static_cast<int32_t>((s3[4] & 0xFFu) << 24 | s3[5]);
    raw->omegaDot = Signed(s3[6], 24);
    raw->idot = Signed(s3[7] >> 2, 14);
}

}  // namespace

// Returns the satellite's own candidate if there is one. Otherwise it clears and hands out the
// first free slot, or, when none is free, the slot whose last use lies farthest from lms, whose
// partial data is then lost. The id must not be 0, which marks a free slot.
LxPeEphMgr::Candidate* LxPeEphMgr::CandidateFor(uint32_t id, uint32_t lms) {
    Candidate* free = nullptr;
    Candidate* farthest = &candidates_[0];
    for (Candidate& c : candidates_) {
        if (c.id == id) {
            return &c;
        }
        if (c.id == 0 && free == nullptr) {
            free = &c;
        }
        if (c.id != 0 && Distance(lms, c.lms) > Distance(lms, farthest->lms)) {
            farthest = &c;
        }
    }
    Candidate* slot = free != nullptr ? free : farthest;
    *slot = Candidate();
    slot->id = static_cast<uint8_t>(id);
    // On probation all three mismatch bits start set, and Decode waits on a complete set while a
    // bit remains. ProcessSubframe clears one when a repeat of that subframe matches in full.
    slot->mismatch = Has(probation_, id) ? 7u : 0u;
    return slot;
}

// Gives the dropped satellite's stitcher slot back. The stitcher object itself stays in place, so
// the pointer held by SetDataSubFrmMeas remains valid when DropEph gets here from there.
void LxPeEphMgr::OnDropped(uint32_t id) {
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (stitcherIds_[i] == id) {
            stitcherIds_[i] = 0;
        }
    }
}

// Picks a slot by the same rule as CandidateFor. A newly assigned stitcher is replaced and reset,
// so bits gathered for the previous satellite cannot mix with the new one's.
LxPeEphStitchMgr* LxPeEphMgr::StitcherFor(uint32_t id, uint32_t lms) {
    int free = -1;
    uint32_t farthest = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (stitcherIds_[i] == id) {
            return &stitchers_[i];
        }
        if (stitcherIds_[i] == 0 && free < 0) {
            free = static_cast<int>(i);
        }
        if (stitcherIds_[i] != 0 &&
            Distance(lms, stitchers_[i].GetLms()) > Distance(lms, stitchers_[farthest].GetLms())) {
            farthest = i;
        }
    }
    const uint32_t slot = free >= 0 ? static_cast<uint32_t>(free) : farthest;
    stitcherIds_[slot] = static_cast<uint8_t>(id);
    stitchers_[slot] = LxPeEphStitchMgr();
    stitchers_[slot].Reset(lms);
    return &stitchers_[slot];
}

// Moves one subframe from kEmpty through kOnce to kConfirmed as equal copies arrive, and back when
// they differ. The result is false when a flagged word stops an unstitched subframe; a mismatch
// still returns true and shows in the state, c.mismatch and sameIodMismatch.
bool LxPeEphMgr::ProcessSubframe(Candidate& c, uint32_t s, const uint32_t words[8], bool stitched,
                                 bool* sameIodMismatch) {
    uint32_t* stored = c.words + 8 * s;
    // Checks the flags of all eight words before writing the first, so a refused subframe leaves
    // the stored words and the state as they were.
    auto copy = [&]() {
        for (uint32_t w = 0; w < 8; ++w) {
            if (!stitched && (words[w] & kFlags) != 0) {
                return false;
            }
        }
        for (uint32_t w = 0; w < 8; ++w) {
            stored[w] = Data(words[w]);
        }
        c.state[s] = kOnce;
        return true;
    };
    if (c.state[s] == kEmpty) {
        return copy();
    }
    // While the stored subframe 1 reports bad health, just the health bits of the new one count.
    // Still unhealthy confirms it; healthy empties the state, so the next subframe 1 is taken as a
    // new first copy.
    if (s == 0 && ((stored[0] >> 2) & HealthMask()) != 0) {
        if ((words[0] & kFlags) != 0 && !stitched) {
            return false;
        }
        c.state[0] = ((Data(words[0]) >> 2) & HealthMask()) == 0 ? kEmpty : kConfirmed;
        return true;
    }
    uint32_t fresh[8];
    for (uint32_t w = 0; w < 8; ++w) {
        fresh[w] = Data(words[w]);
    }
    // Iod finds its words by their place in a full 24-word candidate, so the fresh subframe is
    // first laid out at its own offset there.
    const bool sameIod = Iod(c.words, s) == [&]() {
        uint32_t tmp[24] = {};
        for (uint32_t w = 0; w < 8; ++w) {
            tmp[8 * s + w] = fresh[w];
        }
        return Iod(tmp, s);
    }();
    for (uint32_t w = 0; w < 8; ++w) {
        // Words 4 to 6 of a stitched subframe 1 are left out of the comparison, so a difference
        // there neither counts as a mismatch nor holds back confirmation.
        if (stitched && s == 0 && w >= 1 && w <= 3) {
            continue;
        }
        if (!stitched && (words[w] & kFlags) != 0) {
            return false;
        }
        if (stored[w] == fresh[w]) {
            continue;
        }
        lxpe_Log(118, "EphMgr mismatch %s:%02d:%02d:%02d:%08lx:%08lx\n", Name(constellation_), c.id,
                 s + 1, w + 3, stored[w], fresh[w]);
        c.mismatch |= 1u << s;
        // A lone copy, or a change of issue, empties the state. A confirmed subframe that differs
        // under the same issue falls back to kOnce and keeps its words, so a second such mismatch
        // is needed to empty it. After a change of issue, stitched data is stored at once, while
        // unstitched data waits for the next reception.
        if (c.state[s] == kOnce || !sameIod) {
            c.state[s] = kEmpty;
            if (sameIod) {
                *sameIodMismatch = true;
            } else if (stitched) {
                return copy();
            }
        } else {
            c.state[s] = kOnce;
        }
        return true;
    }
    c.state[s] = kConfirmed;
    c.mismatch &= ~(1u << s);
    return true;
}

void LxPeEphMgr::SetDataSubFrmMeas(const LxMeSubFrame* subframe) {
    if (subframe == nullptr || subframe->subframeId < 1 || subframe->subframeId > 3 ||
        !((subframe->svId >= 1 && subframe->svId <= 32) ||
          (subframe->svId >= 66 && subframe->svId <= 70))) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    const bool qzss = subframe->svId >= 66;
    if (qzss) {
        lxpe_Log(14, "LxPeEphMgr::SetDataSubFrmMeas QZSS:%d eph\n", subframe->svId);
    }
    // A subframe of the other constellation is ignored without an assert, since its satellite
    // number is valid but belongs to a different manager.
    if ((qzss ? 3u : 0u) != constellation_) {
        return;
    }
    const uint32_t id = qzss ? subframe->svId - 65u : subframe->svId;
    const uint32_t lms = CurrentLms();
    LxPeEphStitchMgr* stitcher = nullptr;
    // With stitching on, nothing goes further until AddSubFrame returns true; then subframes 1 to
    // 3 are processed together, whichever one has just arrived.
    if (stitching_) {
        stitcher = StitcherFor(id, lms);
        if (!stitcher->AddSubFrame(subframe, lms)) {
            return;
        }
    }
    Candidate& c = *CandidateFor(id, lms);
    c.lms = lms;
    bool sameIodMismatch = false;
    // Stitched bits are shifted up by six to recreate the received layout that Data expects. An
    // unstitched subframe is passed from its third word, as words 1 and 2 (TLM and HOW) hold no
    // ephemeris.
    if (stitcher != nullptr) {
        for (uint32_t s = 0; s < 3; ++s) {
            uint32_t words[8];
            for (uint32_t w = 0; w < 8; ++w) {
                words[w] = stitcher->DataBits(s + 1, w + 3) << 6;
            }
            ProcessSubframe(c, s, words, true, &sameIodMismatch);
        }
    } else if (!ProcessSubframe(c, subframe->subframeId - 1u, subframe->words + 2, false,
                                &sameIodMismatch)) {
        return;
    }
    // Two copies disagree under one issue number, so a usable broadcast record that was never
    // verified may come from the bad copy and is dropped. Verified records and those from other
    // sources stay.
    if (sameIodMismatch) {
        uint32_t source = 0;
        if (GetEphStatus(id, lms, nullptr, &source) == LX_EPH_STATUS_USABLE &&
            source == LX_EPH_SOURCE_BROADCAST && !IsVerified(id)) {
            DropEph(id);
        }
    }
    if (stitcher != nullptr) {
        stitcher->Reset(lms);
    }
    // Decode reads the health bits from subframe 1, so it cannot run without one.
    if (c.state[0] == kEmpty) {
        return;
    }
    Decode(c, id, subframe->towS);
}

// Turns a candidate into a stored record in stages: health and probation, consistency of the three
// subframes, packing, then comparison with the record already held. The store flag collects
// reasons to write along the way, and several branches return early and leave the table unchanged.
void LxPeEphMgr::Decode(Candidate& c, uint32_t id, uint32_t towS) {
    const char* name = Name(constellation_);
    const uint32_t lms = CurrentLms();
    const bool healthy = ((c.words[0] >> 2) & HealthMask()) == 0;
    const bool present = c.state[1] != kEmpty && c.state[2] != kEmpty;
    bool store = false;
    bool checkComplete = true;
    if (!healthy) {
        if (Has(probation_, id) && origin_[id - 1] == LX_EPH_ORIGIN_DECODED) {
            if (links_.health != nullptr) {
                links_.health->OnDecoded(false, constellation_, static_cast<uint32_t>(id));
            }
        } else {
            probation_.Add(id);
            probationLms_[id - 1] = lms;
            if (origin_[id - 1] == LX_EPH_ORIGIN_DECODED) {
                lxpe_Log(14, "EphMgr(%s,%d): SV just went unhealthy. Putting on probation.\n", name,
                         id);
            } else {
                lxpe_Log(14,
                         "EphMgr(%s,%d): First decode is marked unhealthy by SV.  Putting on "
                         "probation.\n",
                         name, id);
            }
            store = true;
            if (links_.health != nullptr) {
                links_.health->OnDecoded(false, constellation_, static_cast<uint32_t>(id));
            }
            // The first sight of bad health skips the issue and repeat checks below, so the
            // unhealthy record does not have to wait for a second reception.
            checkComplete = false;
        }
    }
    // Whatever the road, only a full set of three subframes is packed.
    if (!present) {
        return;
    }
    if (checkComplete) {
        // The low eight IODC bits must equal the IODE of subframes 2 and 3, or parts of two data
        // sets would be combined. An IODC of 300 needs an IODE of 44.
        const uint32_t iodc = Iod(c.words, 0) & 0xFFu;
        if (iodc != Iod(c.words, 1) || iodc != Iod(c.words, 2)) {
            return;
        }
        if (c.mismatch != 0) {
            lxpe_Log(14, "EphMgr(%s,%d): new eph, wait to be verified\n", name, id);
            return;
        }
    }
    LxGpsEphRaw raw;
    ToRaw(c.words, id, &raw);
    uint32_t week = (c.words[0] >> 14) & 0x3FFu;
    const uint32_t toeS = raw.toe * 16;
    // The broadcast week belongs to the transmission time, while toe may lie across a week
    // boundary. At towS 604000 a toe of 7200 is in the next week, as 7200 + 302400 is below
    // 604000. Adding 1023 steps back one week without going negative.
    if (toeS + 302400 < towS) {
        week = (week + 1) % 1024;
    } else if (towS + 302400 < toeS) {
        week = (week + 1023) % 1024;
    }
    LxPeEphPacked packed;
    lxpe_PackEph(raw, LX_EPH_SOURCE_BROADCAST, week, &packed);
    packed.Set(LxPeEphField::kWeekValid, 1);
    LxPeEph fresh;
    Unpack(packed, &fresh);

    if (checkComplete) {
        // Verification needs each of the three subframes received twice with equal content. The
        // first time, store is set so that the record is written again with its verified mark.
        if (c.state[0] == kConfirmed && c.state[1] == kConfirmed && c.state[2] == kConfirmed) {
            if (!Has(verified_, id)) {
                verified_.Add(id);
                lxpe_Log(166, "EphMgr(%s,%d): just verified.  total verified:%d\n", name, id,
                         verified_.Count());
                if (links_.alm != nullptr) {
                    links_.alm->StoreFromEph(fresh);
                }
                store = true;
            }
            if (healthy && Has(probation_, id)) {
                probation_.Remove(id);
                probationLms_[id - 1] = 0;
                lxpe_Log(14, "EphMgr(%s,%d): just verified healthy. It had been unhealthy.\n", name,
                         id);
                store = true;
            }
            if (healthy && links_.health != nullptr) {
                links_.health->OnDecoded(true, constellation_, static_cast<uint32_t>(id));
            }
        } else {
            verified_.Remove(id);
        }
    }

    LxPeEph stored;
    const bool storedHealthy = Has(have_, id) && GetEphRecord(id, &stored, true) == 1;
    bool sameSlotPlane = false;
    if (!storedHealthy) {
        // With no healthy record to compare against, the tests are on ranges: toe and toc inside
        // the 604800-second week, and an eccentricity limit that is wider for the more elliptical
        // QZSS orbits.
        const double limit = constellation_ == 3 ? 0.09125 : 0.03;
        const bool inRange = toeS < 604800 && raw.toc * 16 < 604800 && fresh.e < limit;
        if (inRange) {
            store = true;
        } else {
            if (raw.toc * 16 >= 604800) {
                lxpe_Log(14, "EphMgr(%s,%d): Toc out of range (%lu). Bad decode.\n", name, id,
                         raw.toc * 16);
            }
            if (toeS >= 604800) {
                lxpe_Log(14, "EphMgr(%s,%d): Toe out of range (%lu). Bad decode.\n", name, id,
                         toeS);
            }
            if (!(fresh.e < limit)) {
                lxpe_Log(14, "EphMgr(%s,%d): Ecc out of range (%.8g). Bad decode.\n", name, id,
                         fresh.e);
            }
        }
    } else {
        // The week can tell two sets apart only when both records have a valid one; otherwise toe,
        // IODC and health decide.
        const bool weeksEqual = !(stored.weekValid && fresh.weekValid) || stored.week == fresh.week;
        const bool newSet = !(weeksEqual && stored.toe == fresh.toe && stored.iodc == fresh.iodc &&
                              stored.health == fresh.health);
        if (newSet) {
            lxpe_Log(167,
                     "EphMgr(%s,%d): New ephemeris set detected.  Toe/IODC/health  "
                     "Old:(%ld,%ld,%d) New:(%ld,%ld,%d)\n",
                     name, id, stored.toe, stored.iodc, stored.health, fresh.toe, fresh.iodc,
                     fresh.health);
            store = true;
            if (healthy) {
                if (stored.source == LX_EPH_SOURCE_XEO) {
                    CompareXeoBEPos(stored, fresh);
                }
                uint32_t d = 0;
                bool n = false;
                SuspectedBadCheck(stored, fresh, &d, &n);
                if (!stored.sameSlotPlane) {
                    if (!n) {
                        lxpe_Log(14, "EphMgr(%s,%d): Possible cross correlation detected!\n", name,
                                 id);
                        DropEph(id);
                        foundBad_ = true;
                        return;
                    }
                    // The mark is given for a toe difference of at least 14401 s that is not a
                    // whole number of days. So 21600 s earns it, while 7200 s and 86400 s do not.
                    const bool intDay = d % 86400 == 0;
                    sameSlotPlane = !intDay && d >= 14401;
                    lxpe_Log(167,
                             "EphMgr(%s,%d): SameSlotAndPlane matched. ToeDiff:%lu IntDay:%c "
                             "NewS&P:%c\n",
                             name, id, d, intDay ? 'T' : 'F', sameSlotPlane ? 'T' : 'F');
                } else {
                    // Once the stored record carries the mark, a new set must match it again or be
                    // more than a week away in toe. This overrides any earlier reason to store.
                    const bool accept = n || d > 604800;
                    store = accept;
                    sameSlotPlane = n;
                    lxpe_Log(167,
                             "EphMgr(%s,%d): Org eph had valid SameSlotAndPlane. New Eph: "
                             "ToeDiff:%lu NewS&P:%c  Accept:%c\n",
                             name, id, d, n ? 'Y' : 'N', accept ? 'Y' : 'N');
                }
            }
        } else {
            const uint8_t origin = origin_[id - 1];
            if ((origin == LX_EPH_ORIGIN_NV || origin == LX_EPH_ORIGIN_NV_VERIFIED) &&
                stored.source == LX_EPH_SOURCE_BROADCAST) {
                // The comparison runs on copies with the verified and slot-and-plane marks
                // cleared, because those are added here and are not part of the broadcast message.
                LxPeEphPacked a = table_[id - 1];
                LxPeEphPacked b = packed;
                for (LxPeEphPacked* p : {&a, &b}) {
                    p->Set(LxPeEphField::kVerified, 0);
                    p->Set(LxPeEphField::kSameSlotPlane, 0);
                }
                // A stored record without a week can't be compared on it, so the week is blanked
                // on both sides.
                if (a.Get(LxPeEphField::kWeekValid) == 0) {
                    b.Set(LxPeEphField::kWeekValid, 0);
                    b.Set(LxPeEphField::kWeek, 0);
                    a.Set(LxPeEphField::kWeek, 0);
                }
                if (a == b) {
                    verified_.Add(id);
                    origin_[id - 1] = LX_EPH_ORIGIN_DECODED;
                    lxpe_Log(167,
                             "EphMgr(%s,%d): Compare with NVRAM Matched.  Marking as verifed.\n",
                             name, id);
                    return;
                }
                // A mismatch discards an unverified stored record, whereas a verified one
                // outweighs the new decode and is kept.
                if (origin == LX_EPH_ORIGIN_NV) {
                    lxpe_Log(14,
                             "EphMgr(%s,%d): Compare with unverified NVRAM did not match. "
                             "Possible bad decode.\n",
                             name, id);
                    DropEph(id);
                    return;
                }
                lxpe_Log(14,
                         "EphMgr(%s,%d): Compare with verified NVRAM did not match.  Continue "
                         "with verified NVRAM eph.\n",
                         name, id);
                return;
            }
        }
    }
    // The marks are set last, after the checks above have settled them. Store must come before
    // WriteRecord, which reads the record back from the table.
    packed.Set(LxPeEphField::kVerified, Has(verified_, id) ? 1 : 0);
    packed.Set(LxPeEphField::kSameSlotPlane, sameSlotPlane ? 1 : 0);
    if (!store || !Store(packed)) {
        return;
    }
    origin_[id - 1] = LX_EPH_ORIGIN_DECODED;
    WriteRecord(id, nullptr);
    lxpe_Log(14, "EphMgr(%s,%d): Valid Eph decoded.  Health:%lu  IODC:%d  Verified:%c\n", name, id,
             raw.health, raw.iodc, Has(verified_, id) ? 'T' : 'F');
    if (healthy && links_.clkCal != nullptr) {
        LxPeClkCalibration clock;
        clock.constellation = constellation_;
        clock.tocS = raw.toc * 16;
        clock.week = week;
        clock.number = static_cast<uint8_t>(id);
        clock.af1 = raw.af1;
        clock.af0 = raw.af0;
        links_.clkCal->OnBroadcastClock(clock);
    }
}

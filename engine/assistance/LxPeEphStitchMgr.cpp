/*
 * Merges repeated receptions of a satellite's three ephemeris subframes until a consistent set is
 * held. AddSubFrame drives the work: it discards stale data, votes the words in through AddWord,
 * lets CheckIod and Demote hold back words of a new issue, then has CheckCompletion link the words
 * by their parity pairs. Demotion has to come before completeness is judged. The count in each
 * stored word carries the vote, and SetCount keeps the confirmed mask in step with it.
 */
#include "engine/assistance/LxPeEphStitchMgr.h"

#include "engine/assistance/LxPeAssistLog.h"

namespace {

constexpr const char* kModule = "lxpe_ephstitchmgr";
constexpr uint32_t kFlagBad = 1u << 31;
constexpr uint32_t kFlagWeak = 1u << 30;
// One bit per word index that has to be confirmed. Subframe 1 needs indexes 0 and 4 to 7 (0xF1),
// so its indexes 1 to 3 may stay empty.
constexpr uint8_t kNeeded[3] = {0xF1, 0xFF, 0xFF};

uint32_t Parity(uint32_t v) {
    return static_cast<uint32_t>(__builtin_popcount(v)) & 1u;
}

// Position of the issue-of-data word in each subframe (word index 0-7).
constexpr uint32_t kIodIndex[3] = {5, 0, 7};

}  // namespace

// Each pair of masks deduces the previous word's last two bits anew, and a good word gives the
// same pair three times. With 2 deduced and own bits 01 the result is 4 * 2 + 1 = 9.
int LxPeEphStitchMgr::ParityNibble(uint32_t word) {
    const uint32_t a = 2 * Parity(word & 0x3b1f34a0u) + Parity(word & 0x1d8f9a50u);
    const uint32_t b = 2 * Parity(word & 0x2ec7cd08u) + Parity(word & 0x1763e684u);
    const uint32_t c = 2 * Parity(word & 0x0b7a89c1u) + Parity(word & 0x2bb1f342u);
    if (a != b || a != c) {
        return -1;
    }
    return static_cast<int>(4 * a + (word & 3u));
}

void LxPeEphStitchMgr::Reset(uint32_t lms) {
    for (uint32_t s = 0; s < kSubframes; ++s) {
        for (uint32_t w = 0; w < kWords; ++w) {
            primary_[s][w] = 0;
            challenger_[s][w] = 0;
        }
        confirmed_[s] = 0;
    }
    complete_ = 0;
    changed_.Clear();
    iod_ = 0;
    iodKnown_ = 0;
    iodMatched_ = 0;
    lms_ = lms;
}

// Equal data with a complemented nibble still matches, since a word can be received with either
// polarity: 0x4 and 0xB count as one value.
bool LxPeEphStitchMgr::Match(uint32_t a, uint32_t b) {
    if ((a >> 8) != (b >> 8)) {
        return false;
    }
    const uint32_t pa = (a >> 4) & 15u;
    const uint32_t pb = (b >> 4) & 15u;
    return pa == pb || pa == (pb ^ 15u);
}

// A changed count has to end up here to keep confirmed_ in step. It must be 15 or less, or it
// would spill into the pair bits. Dropping below 2 also revokes the subframe's completeness.
void LxPeEphStitchMgr::SetCount(uint32_t s, uint32_t w, uint32_t count) {
    primary_[s][w] = (primary_[s][w] & ~15u) | count;
    if (count >= 2) {
        confirmed_[s] = static_cast<uint8_t>(confirmed_[s] | (1u << w));
    } else {
        confirmed_[s] = static_cast<uint8_t>(confirmed_[s] & ~(1u << w));
        complete_ = static_cast<uint8_t>(complete_ & ~(1u << s));
    }
}

void LxPeEphStitchMgr::AddWord(uint32_t s, uint32_t w, uint32_t word) {
    if (s >= kSubframes || w >= kWords) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    if ((word & kFlagBad) != 0) {
        return;
    }
    const int nibble = ParityNibble(word);
    if (nibble < 0) {
        return;
    }
    uint32_t p = static_cast<uint32_t>(nibble);
    // Word 3 follows a word whose last two bits are sent as zero, so a prior pair of 3 means
    // inverted polarity and 1 or 2 means an error. Nibble 0xD, for example, becomes 0x2.
    if (w == 0 && (p >> 2) != 0) {
        if ((p >> 2) != 3) {
            return;
        }
        p ^= 15u;
    }
    if (w == 7 && (p & 3u) != 0) {
        if ((p & 3u) != 3) {
            return;
        }
        p ^= 15u;
    }
    const uint32_t n = ((word & 0x3fffffc0u) << 2) | (p << 4);
    const uint32_t weight = (word & kFlagWeak) == 0 ? 2 : 1;
    uint32_t& primary = primary_[s][w];
    uint32_t& challenger = challenger_[s][w];
    const uint32_t before = primary & ~15u;
    if (Count(primary) == 0) {
        primary = n | weight;
    } else if (Match(n, primary)) {
        const uint32_t c = Count(primary) + weight;
        primary = (primary & ~15u) | (c > 15 ? 15 : c);
    } else if (weight == 2) {
        // A strong word takes over at once with count 2. The displaced value keeps its count as
        // challenger, so one agreeing weak word can bring it back.
        challenger = primary;
        primary = n | 2u;
    } else if (Count(challenger) == 0 || !Match(challenger, n)) {
        challenger = n | 1u;
    } else {
        const uint32_t c = Count(challenger) + 1;
        challenger = (challenger & ~15u) | (c > 15 ? 15 : c);
        if (c >= 2) {
            const uint32_t old = primary;
            primary = challenger;
            challenger = old;
        }
    }
    // A swap can leave the count at 2 or more, which SetCount would accept as still complete, so a
    // changed value or pair revokes completeness here.
    if ((primary & ~15u) != before) {
        complete_ = static_cast<uint8_t>(complete_ & ~(1u << s));
    }
    SetCount(s, w, Count(primary));
    changed_.Add(w + 16 * s);
}

uint32_t LxPeEphStitchMgr::IodWord(uint32_t s) const {
    return primary_[s][kIodIndex[s]];
}

void LxPeEphStitchMgr::Demote() {
    for (uint32_t s = 0; s < kSubframes; ++s) {
        for (uint32_t w = 0; w < kWords; ++w) {
            // Positions written since changed_ was last cleared lose their confirmation. Older
            // confirmed words keep theirs and can supply the issue for the next CheckIod.
            if (changed_.IsNotMember(w + 16 * s) == 0 && Count(primary_[s][w]) > 1) {
                SetCount(s, w, 1);
            }
            if (Count(challenger_[s][w]) > 1) {
                challenger_[s][w] = (challenger_[s][w] & ~15u) | 1u;
            }
        }
    }
    changed_.Clear();
}

// true when a change of the issue of data was seen. Learning the first
// issue of data is no change: the words that brought it carry that issue,
// and holding them back would cost a whole 30-s frame before the first
// ephemeris of every satellite.
bool LxPeEphStitchMgr::CheckIod() {
    auto adopt = [this](uint8_t value) {
        if (iodKnown_ == 0) {
            iod_ = value;
            iodKnown_ = 1;
            return false;
        }
        if (value != iod_) {
            iodKnown_ = 0;
            return true;
        }
        return false;
    };
    bool anyConfirmed = false;
    for (uint32_t s = 0; s < kSubframes; ++s) {
        const uint32_t v = IodWord(s);
        if (Count(v) > 1) {
            anyConfirmed = true;
            if (adopt(static_cast<uint8_t>(v >> 24))) {
                return true;
            }
        }
    }
    if (anyConfirmed) {
        return false;
    }
    // No single confirmed value: agreeing weak receptions may add up.
    uint32_t best = 0;
    uint8_t value = 0;
    // Index 3 stands for no third subframe. No count exceeds 1 here, so an agreeing pair sums to 2
    // and the full triple, tried last, wins with 3.
    const uint32_t pairs[4][3] = {{0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {0, 1, 2}};
    for (const auto& pair : pairs) {
        const uint32_t a = IodWord(pair[0]);
        const uint32_t b = IodWord(pair[1]);
        if (Count(a) == 0 || Count(b) == 0 || (a >> 24) != (b >> 24)) {
            continue;
        }
        uint32_t sum = Count(a) + Count(b);
        if (pair[2] != 3) {
            const uint32_t c = IodWord(pair[2]);
            if (Count(c) == 0 || (c >> 24) != (a >> 24)) {
                continue;
            }
            sum += Count(c);
        }
        if (sum > best) {
            best = sum;
            value = static_cast<uint8_t>(a >> 24);
        }
    }
    return best > 1 && adopt(value);
}

void LxPeEphStitchMgr::CheckCompletion(uint32_t s) {
    if ((confirmed_[s] & kNeeded[s]) != kNeeded[s] || (complete_ & (1u << s)) != 0) {
        return;
    }
    // The walk goes backwards from word 10, whose own pair must be 0; a word's prior pair then
    // says what the word before it has to end in. With 1 expected, nibble 0xE is flipped to 0x1,
    // and the next expected pair is 0.
    uint32_t expected = 0;
    for (int w = kWords - 1; w >= 0; --w) {
        uint32_t& v = primary_[s][w];
        if (Count(v) < 2) {
            break;
        }
        if (((v >> 4) & 3u) != expected) {
            v ^= 0xF0u;
        }
        if (((v >> 4) & 3u) != expected) {
            for (int k = w; k < static_cast<int>(kWords); ++k) {
                const uint32_t c = Count(primary_[s][k]);
                SetCount(s, static_cast<uint32_t>(k), c > 0 ? c - 1 : 0);
                if (c > 1) {
                    break;
                }
            }
            return;
        }
        expected = (v >> 6) & 3u;
    }
    if (((primary_[s][0] >> 6) & 3u) == 0 && ((primary_[s][7] >> 4) & 3u) == 0) {
        complete_ = static_cast<uint8_t>(complete_ | (1u << s));
        return;
    }
    for (uint32_t w = 0; w < kWords; ++w) {
        const uint32_t c = Count(primary_[s][w]);
        SetCount(s, w, c > 0 ? c - 1 : 0);
    }
}

bool LxPeEphStitchMgr::AddSubFrame(const LxMeSubFrame* subframe, uint32_t lms) {
    if (subframe == nullptr || subframe->subframeId < 1 || subframe->subframeId > 3) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    const uint32_t s = subframe->subframeId - 1u;
    // Taking off the subframe's 6 s offset gives the subframes of one frame the same number: 30 s
    // in subframe 1 and 36 s in subframe 2 both give 1.
    const uint32_t frame = (subframe->towS - 6 * s) / 30;
    const uint32_t age = lms >= lms_ ? lms - lms_ : lms_ - lms;
    if (age >= kResetAgeMs) {
        Reset(lms);
    }
    if (frame != frame_) {
        changed_.Clear();
        frame_ = frame;
        iodMatched_ = 0;
    }
    for (uint32_t w = 0; w < kWords; ++w) {
        AddWord(s, w, subframe->words[w + 2]);
    }
    // A change of issue of data demotes what this frame wrote; the check then
    // runs once more over the demoted words.
    for (int pass = 0; pass < 2 && CheckIod(); ++pass) {
        Demote();
        lms_ = lms;
    }
    CheckCompletion(s);
    // Completeness may rest on words of earlier frames, so a subframe of the current frame must
    // also carry the known issue before the set is reported. Bits 29..22 of the raw word are kept
    // in bits 31..24 when stored.
    if (iodMatched_ == 0) {
        const uint32_t iodWord = subframe->words[kIodIndex[s] + 2];
        if ((iodWord & kFlagBad) == 0 && iodKnown_ != 0 && ((iodWord >> 22) & 0xFFu) == iod_) {
            iodMatched_ = 1;
        }
    }
    return iodMatched_ != 0 && complete_ == 7 && (confirmed_[0] & 0xF1) == 0xF1 &&
           confirmed_[1] == 0xFF && confirmed_[2] == 0xFF;
}

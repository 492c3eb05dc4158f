/*
 * Keeps satellites of four constellations in one set by giving each constellation its own LxSet96,
 * selected by the constellation code. Whole-set operations run over the four member sets, while
 * single-id operations pass through CheckId before they touch one. The iterator works on its own
 * copy of the set: it steps an id through the fixed order with LxGnssSvId::Next and stops at
 * members, so later changes to the source set do not affect a walk.
 */
#include "engine/frame/LxGnssSet.h"

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxgnss";
// Indexed by constellation code, so the order must match LxGnssConstellation. It bounds stepping
// and iteration, not membership: CheckId accepts up to 32 everywhere.
constexpr uint8_t kMaxSvId[LxGnssSet::kConstellations] = {32, 19, 24, 5};

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

// Rolls over at the constellation's highest number: GPS 32 goes to SBAS 1, GLONASS 24 to QZSS 1.
// The last id does not change, so a loop needs its own end test, as LxGnssSetIter::Next has.
void LxGnssSvId::Next() {
    if (constellation >= LxGnssSet::kConstellations || number == 0) {
        constellation = LX_GNSS_GPS;
        number = 1;
        return;
    }
    if (number < kMaxSvId[constellation]) {
        ++number;
        return;
    }
    if (constellation == LX_GNSS_QZSS) {
        return;
    }
    ++constellation;
    number = 1;
}

LxGnssSet LxGnssSet::LxGnssSetAnd(const LxGnssSet& a, const LxGnssSet& b) {
    LxGnssSet result;
    for (uint32_t c = 0; c < kConstellations; ++c) {
        result.sets_[c] = LxSet96::And(a.sets_[c], b.sets_[c]);
    }
    return result;
}

LxGnssSet LxGnssSet::LxGnssSetOr(const LxGnssSet& a, const LxGnssSet& b) {
    LxGnssSet result;
    for (uint32_t c = 0; c < kConstellations; ++c) {
        result.sets_[c] = LxSet96::Or(a.sets_[c], b.sets_[c]);
    }
    return result;
}

LxGnssSet LxGnssSet::LxGnssSetXor(const LxGnssSet& a, const LxGnssSet& b) {
    LxGnssSet result;
    for (uint32_t c = 0; c < kConstellations; ++c) {
        result.sets_[c] = LxSet96::Xor(a.sets_[c], b.sets_[c]);
    }
    return result;
}

void LxGnssSet::Clear() {
    for (LxSet96& set : sets_) {
        set.Clear();
    }
}

bool LxGnssSet::IsEmpty() const {
    for (const LxSet96& set : sets_) {
        if (!set.IsEmpty()) {
            return false;
        }
    }
    return true;
}

uint8_t LxGnssSet::Count() const {
    uint8_t total = 0;
    for (const LxSet96& set : sets_) {
        total = static_cast<uint8_t>(total + set.Count());
    }
    return total;
}

void LxGnssSet::Intersect(const LxGnssSet& other) {
    for (uint32_t c = 0; c < kConstellations; ++c) {
        sets_[c].Intersect(other.sets_[c]);
    }
}

uint8_t LxGnssSet::MaxSvId(uint32_t constellation) {
    if (constellation >= kConstellations) {
        Fail(__LINE__);
        return 0;
    }
    return kMaxSvId[constellation];
}

// The pointer leads into this object, so edits through it skip CheckId and last only as long as
// the set does.
LxSet96* LxGnssSet::Get(uint32_t constellation) {
    if (constellation >= kConstellations) {
        Fail(__LINE__);
        return nullptr;
    }
    return &sets_[constellation];
}

const LxSet96* LxGnssSet::GetConst(uint32_t constellation) const {
    if (constellation >= kConstellations) {
        Fail(__LINE__);
        return nullptr;
    }
    return &sets_[constellation];
}

bool LxGnssSet::CheckId(const LxGnssSvId& id) {
    if (id.constellation >= kConstellations || id.number < 1 || id.number > 32) {
        Fail(__LINE__);
        return false;
    }
    return true;
}

void LxGnssSet::Add(const LxGnssSvId& id) {
    if (CheckId(id)) {
        sets_[id.constellation].Add(id.number);
    }
}

void LxGnssSet::Remove(const LxGnssSvId& id) {
    if (CheckId(id)) {
        sets_[id.constellation].Remove(id.number);
    }
}

bool LxGnssSet::IsMember(const LxGnssSvId& id) const {
    if (!CheckId(id)) {
        return false;
    }
    // LxSet96 offers the negated test, so zero means the satellite is present.
    return sets_[id.constellation].IsNotMember(id.number) == 0;
}

LxGnssSetIter::LxGnssSetIter(const LxGnssSet& set) : set_(set) {
    First();
}

void LxGnssSetIter::First() {
    current_ = {LX_GNSS_GPS, 1};
    end_ = set_.IsEmpty();
    // GPS 1 is tested here because Next steps before it looks and would skip it.
    if (!end_ && !set_.IsMember(current_)) {
        Next();
    }
}

void LxGnssSetIter::Next() {
    while (!end_) {
        // Tested before stepping, since QZSS 5 steps to itself and the loop would not end. At the
        // end current_ stays at QZSS 5, member or not, so check IsEnd before using Current.
        if (current_.constellation == LX_GNSS_QZSS &&
            current_.number >= LxGnssSet::MaxSvId(LX_GNSS_QZSS)) {
            end_ = true;
            return;
        }
        current_.Next();
        if (set_.IsMember(current_)) {
            return;
        }
    }
}

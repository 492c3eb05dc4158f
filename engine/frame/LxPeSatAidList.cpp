/*
 * Keeps satellite aid entries in the fixed storage of set_, with array_ mapping each id to its
 * slot. GetOrCreate, Find and Remove go through that mapping, and Begin rebuilds the list of held
 * ids from the entries themselves, which Count and Clear build on. SetCommon starts a new set: it
 * drops all entries before storing the common times.
 */
#include "engine/frame/LxPeSatAidList.h"

#include <new>

LxPeSatAidList::LxPeSatAidList()
    : array_(set_.entries, sizeof(LxMeSatAid), kFirstId, index_, kIdCount, slots_,
             LxMeSatAidSet::kMaxEntries) {
    array_.Reset();
    SetEmptyHeader();
}

LxMeSatAid* LxPeSatAidList::GetOrCreate(uint16_t svId) {
    if (!array_.CheckId(svId)) {
        return nullptr;
    }
    // An entry already held is returned with its contents; only a new one is constructed below.
    if (auto* held = static_cast<LxMeSatAid*>(array_.Find(svId))) {
        return held;
    }
    void* raw = array_.GetOrAlloc(svId);
    if (raw == nullptr) {
        return nullptr;
    }
    // The array hands back zeroed bytes: the entry's flag set points into
    // itself, so it is built in place rather than assigned over.
    auto* fresh = new (raw) LxMeSatAid();
    // Begin skips entries whose id is 0, so a new entry must carry its id to be listed.
    fresh->svId = static_cast<uint8_t>(svId);
    return fresh;
}

const LxMeSatAid* LxPeSatAidList::Find(uint16_t svId) const {
    if (!array_.CheckId(svId)) {
        return nullptr;
    }
    return static_cast<const LxMeSatAid*>(array_.Find(svId));
}

LxMeSatAid* LxPeSatAidList::FindMutable(uint16_t svId) {
    return const_cast<LxMeSatAid*>(Find(svId));
}

void LxPeSatAidList::Remove(uint16_t svId) {
    LxMeSatAid* entry = FindMutable(svId);
    if (entry == nullptr) {
        return;
    }
    *entry = LxMeSatAid();
    array_.Release(svId);
}

uint32_t LxPeSatAidList::Begin(uint8_t ids[LxMeSatAidSet::kMaxEntries]) const {
    uint32_t n = 0;
    for (const LxMeSatAid& e : set_.entries) {
        // An entry counts only when the mapping for its id leads back to this very slot, so
        // leftover data in a slot is not listed.
        if (e.svId != 0 && Find(e.svId) == &e) {
            ids[n++] = e.svId;
        }
    }
    return n;
}

uint32_t LxPeSatAidList::Count() const {
    uint8_t ids[LxMeSatAidSet::kMaxEntries];
    return Begin(ids);
}

void LxPeSatAidList::Clear(bool full) {
    uint8_t ids[LxMeSatAidSet::kMaxEntries];
    // The ids are gathered first because Remove resets entries on the way.
    const uint32_t n = Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        const LxMeSatAid* e = Find(ids[i]);
        // Entries with source 2 survive unless full is set.
        if (full || e->source != 2) {
            Remove(ids[i]);
        }
    }
    // The header is reset only when no entry survived.
    if (IsEmpty()) {
        SetEmptyHeader();
    }
}

void LxPeSatAidList::SetCommon(double weekTimeS, double weekTimeUncS, double dayTimeS,
                               double dayTimeUncS, uint32_t lms) {
    array_.Reset();
    for (LxMeSatAid& e : set_.entries) {
        e = LxMeSatAid();
    }
    set_.weekTimeS = weekTimeS;
    set_.weekTimeUncS = weekTimeUncS;
    set_.dayTimeS = dayTimeS;
    set_.dayTimeUncS = dayTimeUncS;
    set_.refLms = lms;
}

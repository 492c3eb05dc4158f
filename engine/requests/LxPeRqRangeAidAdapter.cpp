/*
 * Answers the request handlers' questions about satellite aiding from the generator's current aid
 * list, and computes an elevation only when the list cannot answer. Without a generator the
 * answers are an empty set, false or no source.
 */
#include "engine/requests/LxPeRqRangeAidAdapter.h"

#include "engine/assistance/LxPeRangeAidGen.h"

void LxPeRqRangeAidAdapter::GetAidedSvs(LxSet96* out) const {
    out->Clear();
    if (generator_ == nullptr) {
        return;
    }
    uint8_t ids[LxMeSatAidSet::kMaxEntries];
    const uint32_t n = generator_->GetList().Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        out->Add(ids[i]);
    }
}

bool LxPeRqRangeAidAdapter::IsSvAboveHorizon(uint16_t svId, uint32_t lms, uint32_t sources) const {
    if (generator_ == nullptr) {
        return false;
    }
    const LxPeSatAidList& list = generator_->GetList();
    const LxMeSatAid* entry = list.Find(svId);
    // The subtraction is unsigned, so a list stamped later than lms gives a huge age and counts as
    // stale.
    const uint32_t since = lms - list.GetLms();
    if (entry != nullptr && since <= kFreshEntryMs) {
        // A fresh entry answers directly and ignores sources, which only restricts the computed
        // elevation below. An entry exactly 30000 ms old is still fresh.
        return entry->elevationDeg >= 0;
    }
    LxSet32 options;
    options.SetWord(0, sources);
    return generator_->GetSvElevation(static_cast<uint8_t>(svId), lms, options) > 0;
}

uint32_t LxPeRqRangeAidAdapter::GetAidSourceKind(uint16_t svId) const {
    const LxMeSatAid* entry = generator_ != nullptr ? generator_->GetList().Find(svId) : nullptr;
    return entry != nullptr ? entry->source : LxMeSatAid::kSourceNone;
}

// Judged by the source of the list entry alone; a satellite that is not in the list has no usable
// ephemeris here.
bool LxPeRqRangeAidAdapter::HasUsableEph(uint16_t svId, uint32_t /*lms*/) const {
    const uint32_t kind = GetAidSourceKind(svId);
    return kind == LxPeRangeAidGen::kSourceBe || kind == LxPeRangeAidGen::kSourceAssist;
}

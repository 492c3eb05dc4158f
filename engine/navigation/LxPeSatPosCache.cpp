/*
 * Caches satellite states per SV for one exact receiver time each. Put keeps one slot per SV and
 * evicts the slot with the smallest time when all are taken, and Get answers only when SV and time
 * both match. The returned pointer leads into the slot, so a later Put can overwrite what it
 * shows.
 */
#include "engine/navigation/LxPeSatPosCache.h"

#include "engine/frame/LxUtils.h"

namespace {
constexpr uint8_t kZoneHist = 10;
constexpr uint8_t kZoneNav = 111;
}  // namespace

LxPeSatPosCache::LxPeSatPosCache() {
    if (LxUtils* utils = LxUtils::Instance(); utils != nullptr) {
        utils->AddExperimentListener(&LxPeSatPosCache::OnExperiment,
                                     reinterpret_cast<uintptr_t>(this));
    }
}

// The utilities keep one entry per listener function: a cache that goes
// leaves it pointing at nothing rather than at freed memory.
LxPeSatPosCache::~LxPeSatPosCache() {
    if (LxUtils* utils = LxUtils::Instance(); utils != nullptr) {
        utils->AddExperimentListener(&LxPeSatPosCache::OnExperiment, 0);
    }
}

void LxPeSatPosCache::OnExperiment(uintptr_t context, const char*) {
    if (context != 0) {
        reinterpret_cast<LxPeSatPosCache*>(context)->ReportHistogram();
    }
}

const LxPeSatState* LxPeSatPosCache::Get(uint32_t svId, uint32_t lms, uint32_t referenceLms,
                                         int32_t mode, bool extended) {
    // The signed difference stays right when the millisecond counter wraps. With a reference of
    // 3000, a time of 5000 passes and 5001 is refused; times before the reference pass as well.
    if (static_cast<int32_t>(lms - referenceLms) >= kMaxAgeMs || mode == 1) {
        return nullptr;
    }
    if (svId >= 96 || cachedSvs_.IsNotMember(svId) != 0) {
        return nullptr;
    }
    const Slot& slot = slots_[slotOfSv_[svId]];
    if (slot.svId != static_cast<int16_t>(svId) || slot.lms != lms) {
        return nullptr;
    }
    if (!extended && slot.state.sourceKind == LxPeSatState::kSourceExtended) {
        if (LxUtils::IsLogEnabled(kZoneNav)) {
            LxUtils::Log(LxUtils::Instance(), kZoneNav, "<SKFNAV> Stop using Cache from Ruxe.\n");
        }
        return nullptr;
    }
    ++hits_;
    return &slot.state;
}

void LxPeSatPosCache::Put(uint32_t svId, uint32_t lms, const LxPeSatState& state) {
    if (svId >= 96) {
        return;
    }
    uint32_t index = 0;
    if (cachedSvs_.IsNotMember(svId) == 0) {
        index = slotOfSv_[svId];
    } else if (occupied_.Count() < kSlots) {
        // The count below kSlots guarantees a free index under 28, which ends the search.
        while (occupied_.IsNotMember(index) == 0) {
            ++index;
        }
        occupied_.Add(index);
    } else {
        for (uint32_t i = 1; i < kSlots; ++i) {
            if (slots_[i].lms < slots_[index].lms) {
                index = i;
            }
        }
        // The evicted SV must leave the set, or its next Put would reuse this index and overwrite
        // the new owner's slot.
        cachedSvs_.Remove(static_cast<uint32_t>(slots_[index].svId));
    }
    slots_[index].svId = static_cast<int16_t>(svId);
    slots_[index].lms = lms;
    slots_[index].state = state;
    slotOfSv_[svId] = static_cast<uint8_t>(index);
    cachedSvs_.Add(svId);
}

void LxPeSatPosCache::ReportHistogram() {
    if (LxUtils::IsLogEnabled(kZoneHist)) {
        LxUtils::Log(LxUtils::Instance(), kZoneHist, "LXP,Hist,LxPeSatPosCache,%lu,%lu,%lu,%lu\n",
                     static_cast<unsigned long>(reserved_), static_cast<unsigned long>(hits_),
                     static_cast<unsigned long>(withFullPr_),
                     static_cast<unsigned long>(withoutFullPr_));
    }
    // The counters restart even when the log zone is off, so each report covers the time since the
    // last one.
    reserved_ = hits_ = withFullPr_ = withoutFullPr_ = 0;
}

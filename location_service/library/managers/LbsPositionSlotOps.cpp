/*
 * Keeps the latest position of each source in its slot and decides whether a new one may replace
 * it. Storing stamps the slot with the millisecond clock, and the freshness and replacement tests
 * measure age from that stamp. The GNSS slot also carries the session state.
 */
#include "location_service/library/managers/LbsPositionSlotOps.h"

#include <algorithm>

#include "location_service/library/LbsOs.h"

namespace LbsPositionSlotOps {

namespace {

// Kinds are numbered from 1, hence the index kind - 1; a kind outside the range gives null, which
// callers report as 0.
LbsPositionSlot* SlotOf(LbsPositionSlots& slots, int32_t kind) {
    if (kind < kLbsSourceGnss || kind > kLbsSourceWlan)
        return nullptr;
    return &slots.slots[kind - 1];
}

bool HasHorizontalUncertainty(const LbsPosition& p) {
    return (p.flags & LbsPosition::kHorizontalUncertaintyPresent) != 0;
}

}  // namespace

void SetSession(LbsPositionSlots& slots, int32_t mode, uintptr_t argument) {
    LbsPositionSlot& gnss = slots.Gnss();
    switch (mode) {
        case 0:
            gnss.active = 0;
            gnss.sessionPending = 0;
            break;
        case 1:
            gnss.active = 1;
            gnss.sessionPending = 1;
            break;
        case 2:
            gnss.active = 1;
            gnss.sessionPending = 0;
            break;
        default:
            break;
    }
    gnss.sessionArgument = argument;
}

int32_t IsFixFresh(const LbsPositionSlots& slots) {
    const LbsPositionSlot& gnss = slots.Gnss();
    const uint32_t now = LbsOsGetMsTime();
    if (now == 0 || !gnss.position.valid)
        return 0;
    // Unsigned subtraction keeps the age right when the clock wraps; an age of exactly 9999 ms is
    // still fresh.
    return now - gnss.storedAtMs <= kFixFreshMs ? 1 : 0;
}

int32_t StorePosition(LbsPositionSlots& slots, const LbsGpsFix& fix, int32_t kind) {
    LbsPositionSlot* slot = SlotOf(slots, kind);
    if (!slot)
        return 0;
    slot->position = fix.position;
    slot->storedAtMs = LbsOsGetMsTime();
    if (kind == kLbsSourceGnss) {
        slots.satelliteCount = std::min(fix.satelliteCount, LbsGpsFix::kMaxSatellites);
        std::copy(fix.satellites, fix.satellites + slots.satelliteCount, slots.satellites);
    }
    return 1;
}

int32_t OfferPosition(LbsPositionSlots& slots, const LbsPosition& position, int32_t kind) {
    LbsPositionSlot* slot = SlotOf(slots, kind);
    if (!slot)
        return 0;
    const uint32_t now = LbsOsGetMsTime();
    const LbsPosition& stored = slot->position;
    // Both uncertainties must be present and the stored one nonzero and strictly smaller. Stored
    // 20 against offered 50 stays at an age of 400 ms but gives way at 1000 ms.
    const bool keep = now - slot->storedAtMs < kKeepBetterMs && HasHorizontalUncertainty(stored) &&
                      stored.horizontalUncertainty != 0 && HasHorizontalUncertainty(position) &&
                      stored.horizontalUncertainty < position.horizontalUncertainty;
    if (keep)
        return 0;
    slot->position = position;
    slot->storedAtMs = now;
    return 1;
}

}  // namespace LbsPositionSlotOps

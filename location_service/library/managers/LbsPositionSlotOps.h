#pragma once

#include <cstdint>

#include "location_service/library/LbsPositionTypes.h"

// The small operations on the engine's position slots.
namespace LbsPositionSlotOps {

// A GNSS position older than this is no longer the device's position.
inline constexpr uint32_t kFixFreshMs = 9999;
// A better position stays this long against a worse one.
inline constexpr uint32_t kKeepBetterMs = 1000;

// 0: no session, 1: session pending, 2: session running; the argument is
// kept whatever the mode.
void SetSession(LbsPositionSlots& slots, int32_t mode, uintptr_t argument);
int32_t IsFixFresh(const LbsPositionSlots& slots);
// GNSS fixes bring their satellites; 1 when the kind names a slot.
int32_t StorePosition(LbsPositionSlots& slots, const LbsGpsFix& fix, int32_t kind);
// 1 when stored, 0 when a better recent position stays or for another kind.
int32_t OfferPosition(LbsPositionSlots& slots, const LbsPosition& position, int32_t kind);

}  // namespace LbsPositionSlotOps

#pragma once

#include <cstdint>

// The built-in leap-second schedule: GPS - UTC in ms by GPS time or by GLONASS
// time, or 0 outside the span it covers. Its last row is the end of the
// published leap seconds it knows; past it the offset must come from the
// broadcast models.
int32_t lxpe_LeapOffsetFromGpsTime(uint32_t week, uint32_t msOfWeek);
int32_t lxpe_LeapOffsetFromGlnsTime(uint32_t N4, uint32_t Nt, uint32_t msOfDay);

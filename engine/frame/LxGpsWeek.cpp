#include "engine/frame/LxGpsWeek.h"

namespace {

// The build system gives the week of the build date; a build without it
// takes the week this resolver was last revised in (2026-12-27, week 2451).
#ifdef LX_BUILD_GPS_WEEK
constexpr uint32_t kPivotWeek = LX_BUILD_GPS_WEEK;
#else
constexpr uint32_t kPivotWeek = 2451;
#endif

}  // namespace

uint32_t lxtime_PivotWeek() {
    return kPivotWeek;
}

uint32_t lxtime_ResolveWeekFrom(uint32_t truncated, uint32_t modulus, uint32_t pivotWeek) {
    if (modulus == 0) {
        return truncated;
    }
    const uint32_t part = truncated % modulus;
    const uint32_t base = pivotWeek - pivotWeek % modulus;
    const uint32_t week = base + part;
    return week < pivotWeek ? week + modulus : week;
}

uint32_t lxtime_ResolveWeek(uint32_t truncated, uint32_t modulus, uint32_t referenceWeek) {
    if (modulus == 0) {
        return truncated;
    }
    if (referenceWeek == kLxNoReferenceWeek) {
        return lxtime_ResolveWeekFrom(truncated, modulus, kPivotWeek);
    }
    // Nearest to the reference: the first candidate at or after half a
    // rollover before it.
    const uint32_t half = modulus / 2;
    const uint32_t from = referenceWeek > half ? referenceWeek - half : 0;
    return lxtime_ResolveWeekFrom(truncated, modulus, from);
}

uint32_t lxtime_FullWeek(uint32_t week, uint32_t modulus, uint32_t referenceWeek) {
    return week >= modulus ? week : lxtime_ResolveWeek(week, modulus, referenceWeek);
}

int32_t lxtime_WeekDifference(uint32_t a, uint32_t b, uint32_t modulus) {
    if (modulus == 0) {
        return static_cast<int32_t>(static_cast<int64_t>(a) - static_cast<int64_t>(b));
    }
    const auto m = static_cast<int64_t>(modulus);
    int64_t d = (static_cast<int64_t>(a % modulus) - static_cast<int64_t>(b % modulus)) % m;
    if (d < 0) {
        d += m;
    }
    if (d >= (m + 1) / 2) {
        d -= m;
    }
    return static_cast<int32_t>(d);
}

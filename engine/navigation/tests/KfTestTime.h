#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimeManager.h"

// A real time manager holding GPS time from a reference: ms of week at LMS 0
// of a week, known to an uncertainty (us), with 18 leap seconds known and
// GLONASS time unknown unless a test asks otherwise.
struct KfTestTime {
    KfTestTime(uint16_t week, uint32_t msOfWeekAtLmsZero, uint32_t uncUs) {
        Set(week, msOfWeekAtLmsZero, uncUs);
    }
    void Set(uint16_t week, uint32_t msOfWeekAtLmsZero, uint32_t uncUs) {
        manager.Reset();
        manager.InitializeWithGpsTime(0, week, msOfWeekAtLmsZero, uncUs);
        // The leap-second schedule may have made GLONASS time follow from
        // GPS time; the filter tests choose the constellations' time apart.
        manager.ClearGlnsTime();
        manager.updateUtcOffsetMs(18000, 5);
    }
    void SetLeapSecondsUnknown() { manager.ClearGlnsTime(); }
    void SetGlonassTimeKnown() { manager.InitGlnsTimeFromGps(); }
    void SetUnknown() { manager.Reset(); }

    LxPeTimeManager manager;
};

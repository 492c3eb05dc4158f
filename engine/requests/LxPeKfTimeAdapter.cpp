/*
 * Turns the engine's local millisecond count into GPS seconds, system time offsets and the date
 * fields of a fix record. The conversions that can fail ask the time manager first whether the
 * time is known and return false if not.
 */
#include "engine/requests/LxPeKfTimeAdapter.h"

#include "engine/navigation/LxPeKfFixRecord.h"

namespace {

constexpr uint32_t kSecondsPerWeek = 604800;

}  // namespace

bool LxPeKfTimeAdapter::GpsSeconds(uint32_t lms, uint32_t* seconds) const {
    if (!time_->IsTimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    // Week 2300 and 1500 ms give 2300 * 604800 + 1 = 1391040001 s; the part below a second is
    // dropped.
    time_->LmsToGps(lms, &gps);
    *seconds = gps.week * kSecondsPerWeek + gps.msOfWeek / 1000;
    return true;
}

uint32_t LxPeKfTimeAdapter::GetTimeUncertaintyUs() const {
    LxPeGpsTimeMs gps;
    time_->LmsToGps(time_->GetCurrentLms(), &gps);
    return gps.uncUs;
}

bool LxPeKfTimeAdapter::GetSystemTimeOffsetMs(bool glonass, double* offsetMs) const {
    *offsetMs = 0.0;
    const uint32_t lms = time_->GetCurrentLms();
    if (glonass) {
        if (!time_->IsGlnsValid()) {
            return false;
        }
        LxPeGlnsTimeMs t;
        // The GLONASS offset counts from the start of the day, the GPS one below from the start of
        // the week.
        time_->LmsToGlns(lms, &t);
        *offsetMs = t.msOfDay + t.usOfMs * 1e-3 + t.nsOfUs * 1e-6 - static_cast<double>(lms);
        return true;
    }
    if (!time_->IsGpsValid()) {
        return false;
    }
    LxPeGpsTimeMs t;
    // 5000 ms, 250 us and 500 ns at a local count of 1200 give 5000.2505 - 1200 = 3800.2505 ms.
    time_->LmsToGps(lms, &t);
    *offsetMs = t.msOfWeek + t.usOfMs * 1e-3 + t.nsOfUs * 1e-6 - static_cast<double>(lms);
    return true;
}

bool LxPeKfTimeAdapter::FillFixTime(uint32_t lms, LxPeKfFixRecord* record) const {
    if (record == nullptr || !time_->IsTimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    // The calendar date below comes from this same corrected time, so week, seconds and date
    // describe one instant.
    time_->LmsToCorrectedGps(lms, &gps);
    record->gpsWeek = gps.week;
    record->gpsTowS = gps.msOfWeek * 0.001 + gps.usOfMs * 1e-6 + gps.nsOfUs * 1e-9;
    LxPeUtcDate date;
    time_->GpsToUtcDate(gps, &date);
    record->year = date.year;
    record->month = static_cast<uint8_t>(date.month);
    record->day = static_cast<uint8_t>(date.day);
    record->hour = static_cast<uint8_t>(date.hour);
    record->minute = static_cast<uint8_t>(date.minute);
    record->utcSeconds = date.second + date.millisecond * 0.001 + date.microsecond * 1e-6;
    record->timeUncertainty = gps.uncUs;
    return true;
}

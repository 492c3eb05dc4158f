/*
 * Forwards the handlers' time questions to the time manager and the oscillator question to the
 * oscillator manager. Either manager may be null, and each method then gives a fixed answer or
 * leaves its output alone.
 */
#include "engine/requests/LxPeRqTimeAdapter.h"

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"

namespace {

// Status values of the corrected conversion.
constexpr int kConverted = 0;
// This is the status returned to handlers, distinct from LxPeTimeManager::kNoTime, which marks a
// failed conversion inside the time manager.
constexpr int kNoTime = 2;

}  // namespace

bool LxPeRqTimeAdapter::HasTime() const {
    return time_ != nullptr && time_->IsTimeKnown();
}

bool LxPeRqTimeAdapter::HasGpsTime() const {
    return HasTime() && time_->IsGpsValid();
}

// Does not require the time to be known, unlike HasGpsTime, which builds on HasTime.
bool LxPeRqTimeAdapter::HasFineTime() const {
    return time_ != nullptr && time_->PreciseTimeReceived();
}

uint32_t LxPeRqTimeAdapter::CurrentLms() const {
    return time_ != nullptr ? time_->GetCurrentLms() : LxPeTimeManager::kNoTime;
}

uint32_t LxPeRqTimeAdapter::LmsToGps(uint32_t lms, LxPeGpsTimeMs* out) const {
    if (time_ == nullptr) {
        *out = LxPeGpsTimeMs{};
        return LxPeTimeManager::kNoTime;
    }
    return time_->LmsToGps(lms, out);
}

// The output time is cleared first, so a caller without a time manager gets a default time. In
// that case accuracyS is not written, so check the status before reading it.
int LxPeRqTimeAdapter::LmsToCorrectedGps(double lms, LxPeGpsTimeMs* out, double* accuracyS) const {
    *out = LxPeGpsTimeMs{};
    if (time_ == nullptr) {
        return kNoTime;
    }
    const uint32_t unc = time_->LmsToCorrectedGps(lms, out, nullptr, accuracyS);
    return unc == LxPeTimeManager::kNoTime ? kNoTime : kConverted;
}

// Leaves the time unchanged while no time is known. The subtraction works on the time manager's
// own week structure, so the fields are copied over and back, with the week narrowed to 16 bits.
void LxPeRqTimeAdapter::GpsTimeMinusSec(uint32_t seconds, LxPeGpsTimeMs* t) const {
    if (!HasTime()) {
        return;
    }
    LxPeGpsWeekMs w;
    w.msOfWeek = t->msOfWeek;
    w.week = t->week;
    LxPeTimeManager::SubtractSeconds(seconds, &w);
    t->msOfWeek = w.msOfWeek;
    t->week = static_cast<uint16_t>(w.week);
}

void LxPeRqTimeAdapter::GpsToUtcDate(const LxPeGpsTimeMs& gps, LxPeUtcDate* out) const {
    if (time_ != nullptr) {
        time_->GpsToUtcDate(gps, out);
    }
}

void LxPeRqTimeAdapter::PreciseTimeTransfer(double lms, const LxPeGpsTimeMs& t, uint8_t source) {
    if (time_ != nullptr) {
        time_->PreciseTimeTransfer(lms, t, source);
    }
}

// Returns 0 without an oscillator manager; the uncertainty is fetched but not passed on.
double LxPeRqTimeAdapter::GetOscOffset() const {
    double offset = 0.0;
    double unc = 0.0;
    if (osc_ != nullptr) {
        osc_->GetOscOff(&offset, &unc);
    }
    return offset;
}

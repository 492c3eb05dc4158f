/*
 * Connects the filter to the time manager: it reads epochs, offsets and uncertainty from it, and
 * shifts the filter's own millisecond offsets when the manager's base moves. The links in links_
 * may be null and are tested before use, so a missing manager gives a failure return or no action.
 * FollowTimeMgrRebase remembers the total it last saw, which lets it be called repeatedly and
 * apply each move once.
 */
#include "engine/navigation/LxPeKF.h"

#include <cmath>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKfFixRecord.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint32_t kSecondsPerWeek = 604800;
constexpr uint8_t kZoneTime = 14;

}  // namespace

// Folds week and time of week into one count of whole seconds: week 2 with 5999 ms gives 2 *
// 604800 + 5 = 1209605. On failure *seconds is left untouched.
bool LxPeKF::GpsSeconds(uint32_t lms, uint32_t* seconds) const {
    const LxPeTimeManager* time = links_.time;
    if (time == nullptr || !time->IsTimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    time->LmsToGps(lms, &gps);
    *seconds = gps.week * kSecondsPerWeek + gps.msOfWeek / 1000;
    return true;
}

uint32_t LxPeKF::TimeMgrUncertaintyUs() const {
    if (links_.time == nullptr) {
        return LxPeTimeManager::kNoTime;
    }
    LxPeGpsTimeMs gps;
    links_.time->LmsToGps(links_.time->GetCurrentLms(), &gps);
    return gps.uncUs;
}

// The offset is system time minus the local millisecond count, so adding it to an lms gives time
// of week for GPS, or time of day for GLONASS. With 5000 ms, 250 us and lms 1200 it is 3800.25.
bool LxPeKF::SystemTimeOffsetMs(bool glonass, double* offsetMs) const {
    *offsetMs = 0.0;
    const LxPeTimeManager* time = links_.time;
    if (time == nullptr) {
        return false;
    }
    const uint32_t lms = time->GetCurrentLms();
    if (glonass) {
        if (!time->IsGlnsValid()) {
            return false;
        }
        LxPeGlnsTimeMs t;
        time->LmsToGlns(lms, &t);
        *offsetMs = t.msOfDay + t.usOfMs * 1e-3 + t.nsOfUs * 1e-6 - static_cast<double>(lms);
        return true;
    }
    if (!time->IsGpsValid()) {
        return false;
    }
    LxPeGpsTimeMs t;
    time->LmsToGps(lms, &t);
    *offsetMs = t.msOfWeek + t.usOfMs * 1e-3 + t.nsOfUs * 1e-6 - static_cast<double>(lms);
    return true;
}

void LxPeKF::SeedSkfTimeOffset() {
    if (skfTimeSeedPending_ == 0 || links_.seqSkf == nullptr) {
        return;
    }
    // Cleared only once a sequential filter is linked, so a request made earlier stays pending
    // until it can be served.
    skfTimeSeedPending_ = 0;
    links_.seqSkf->SeedTimeOffsetMs(dts_);
}

void LxPeKF::FollowTimeMgrRebase() {
    if (links_.time == nullptr) {
        return;
    }
    const double total = links_.time->RebaseMovesMs();
    // The manager reports a running total, so the move is the difference from the last one seen:
    // 12 after 7 shifts by 5 ms, and a second call shifts by nothing.
    const auto move = static_cast<int32_t>(std::lround(total - timeMgrMovesSeenMs_));
    timeMgrMovesSeenMs_ = total;
    if (move == 0) {
        return;
    }
    // The uncorrected time moves by whole milliseconds; what the fold keeps
    // below the millisecond stays in the manager's remaining error.
    dts_ += move;
    savedDts_ += move;
    skf_.dts += move;
    skf_.rtDts += move;
    if (links_.seqSkf != nullptr) {
        // Shifted relative to the sequential filter's own accumulated offset, which need not equal
        // dts_.
        links_.seqSkf->SeedTimeOffsetMs(links_.seqSkf->AccumulatedTimeOffsetMs() + move);
    }
    if (LxUtils::IsLogEnabled(kZoneTime)) {
        LxUtils::Log(LxUtils::Instance(), kZoneTime,
                     "<SKFNAV> dts follows the time manager's rebase by %ldms, dts %ld\n",
                     static_cast<long>(move), static_cast<long>(dts_));
    }
}

bool LxPeKF::FillFixTime(uint32_t lms, LxPeKfFixRecord* record) const {
    const LxPeTimeManager* time = links_.time;
    if (record == nullptr || time == nullptr || !time->IsTimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    // The record takes the corrected GPS time, whereas GpsSeconds takes the plain conversion.
    time->LmsToCorrectedGps(lms, &gps);
    record->gpsWeek = gps.week;
    record->gpsTowS = gps.msOfWeek * 0.001 + gps.usOfMs * 1e-6 + gps.nsOfUs * 1e-9;
    LxPeUtcDate date;
    time->GpsToUtcDate(gps, &date);
    record->year = date.year;
    record->month = static_cast<uint8_t>(date.month);
    record->day = static_cast<uint8_t>(date.day);
    record->hour = static_cast<uint8_t>(date.hour);
    record->minute = static_cast<uint8_t>(date.minute);
    record->utcSeconds = date.second + date.millisecond * 0.001 + date.microsecond * 1e-6;
    record->timeUncertainty = gps.uncUs;
    return true;
}

bool LxPeKF::StoredGlnsBias(int channel, uint32_t* t0GpsS, double* bias, double* variance) const {
    // The channel is checked while still signed; a negative value cast to uint32_t would become a
    // huge index.
    if (links_.icBias == nullptr || channel < 0 ||
        channel >= static_cast<int>(GlnsIcBiasMgr::kEntries)) {
        return false;
    }
    return links_.icBias->Get(static_cast<uint32_t>(channel), t0GpsS, bias, variance);
}

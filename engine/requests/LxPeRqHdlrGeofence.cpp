/*
 * Turns position updates into callbacks when the receiver crosses the edge of a geofence, and ends
 * geofence and breadcrumb requests. Only a change of the stored inside state is reported, so
 * repeated updates on the same side are silent.
 */
#include "engine/requests/LxPeRqHdlrGeofence.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeNmeaGen.h"

LxPeRqHdlrGeofence::LxPeRqHdlrGeofence(LxRequest* request, uint32_t now, uint16_t id,
                                       LxPeNmeaGen* nmea, const LxPeRqHdlrLinks& links)
    : LxPeRqHdlr(request, now, id, nmea),
      latitudeDeg_(request != nullptr ? request->geofenceLatitudeDeg : 0.0),
      longitudeDeg_(request != nullptr ? request->geofenceLongitudeDeg : 0.0),
      radiusM_(request != nullptr ? request->geofenceRadiusM : 0.0),
      time_(links.time) {
    // Must follow the member initialisation, since the logged record reads the circle.
    LogGfc(1);
}

void LxPeRqHdlrGeofence::LogGfc(uint32_t eventCode) {
    if (nmea_ == nullptr) {
        return;
    }
    char text[80];
    nmea_->BuildGfc(GetReqElapsedTimeMs(), inside_ != 0, latitudeDeg_, longitudeDeg_, radiusM_,
                    eventCode, nullptr, text, sizeof(text));
    lxpe_Log(kZoneNmea, "LX_NMEA[%d][%s", id_, text);
}

void LxPeRqHdlrGeofence::OnGeofenceUpdate(uint32_t lms, uint8_t inside, const LxPeLla& position) {
    // Any nonzero value becomes 1, so the comparison sees real changes only.
    inside = inside != 0 ? 1 : 0;
    if (inside == inside_) {
        return;
    }
    // The state is followed even with nobody to tell.
    if (request_ == nullptr || request_->onGeofence == nullptr) {
        inside_ = inside;
        return;
    }
    // Every field zero, not the defaults of a cleared report.
    LxPeFixReport report{};
    report.lms = lms;
    // Without a time source the GPS and UTC fields stay zero.
    if (time_ != nullptr) {
        double accuracyS = 0.0;
        time_->LmsToCorrectedGps(static_cast<double>(lms), &report.gpsTime, nullptr, &accuracyS);
        time_->GpsToUtcDate(report.gpsTime, &report.utc);
    }
    report.latitudeDeg = position.latDeg;
    report.longitudeDeg = position.lonDeg;
    report.altitudeM = position.heightM;
    report.fixValid = 1;
    // Entering passes 0 and leaving passes 1. During the callback inside_ still holds the old
    // side.
    request_->onGeofence(request_, 1 - static_cast<int32_t>(inside), &report);
    inside_ = inside;
}

void LxPeRqHdlrGeofence::Cleanup() {
    // The closing record is logged on termination only, not on a plain time-out.
    if (done_ != 0) {
        LogGfc(2);
    } else if (endTimeout_ == 0) {
        return;
    }
    complete_ = 1;
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}

// Ends on the same two conditions, without a closing record.
void LxPeRqHdlrBreadcrumb::Cleanup() {
    if (done_ == 0 && endTimeout_ == 0) {
        return;
    }
    complete_ = 1;
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}

#pragma once

#include <cstdint>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// One fence watched on the chip: the client hears when the user crosses it.
// Crossings arrive as on-chip geofence updates through the bag.
class LxPeRqHdlrGeofence : public LxPeRqHdlr {
  public:
    // Geofence callback events.
    static constexpr int32_t kEventInside = 0;
    static constexpr int32_t kEventOutside = 1;

    LxPeRqHdlrGeofence(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                       const LxPeRqHdlrLinks& links);

    void Cleanup() override;
    // One fence state from an on-chip update, its position already converted.
    void OnGeofenceUpdate(uint32_t lms, uint8_t inside, const LxPeLla& position);

    uint8_t Inside() const { return inside_; }
    double LatitudeDeg() const { return latitudeDeg_; }
    double LongitudeDeg() const { return longitudeDeg_; }
    double RadiusM() const { return radiusM_; }

  private:
    // ADD (1) or DELETE (2), logged only: the client does not see it.
    void LogGfc(uint32_t eventCode);

    uint8_t inside_ = 0;
    double latitudeDeg_;
    double longitudeDeg_;
    double radiusM_;
    LxPeTimeManager* time_;
};

// Keeps the receiver running with breadcrumbs in the on-chip data; the
// handler only ends the request.
class LxPeRqHdlrBreadcrumb : public LxPeRqHdlr {
  public:
    using LxPeRqHdlr::LxPeRqHdlr;
    void Cleanup() override;
};

#pragma once

#include <cstdint>

#include "platform/gpshal/GpsHal.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

// The SUPL engine's answer to a notification (LxSuplEngine::VerificationRsp).
class ISuplVerification {
  public:
    virtual ~ISuplVerification() = default;
    virtual void VerificationRsp(int accepted) = 0;
};

inline constexpr int GPS_NI_RESPONSE_ACCEPT = 1;
inline constexpr int GPS_NI_RESPONSE_DENY = 2;
inline constexpr int GPS_NI_RESPONSE_NORESP = 3;

// The "gps-ni" extension: SUPL notifications to the framework and the
// user's answers back to the SUPL engine.
class GpsNiInterfaceImpl {
  public:
    static GpsNiInterfaceImpl& Instance();
    static const GpsNiInterface* Table();

    void SetSuplEngine(ISuplVerification* engine) { engine_ = engine; }
    void init(GpsNiCallbacks* callbacks);
    void respond(int notification_id, int response);
    void Notify(const LxSuplNotification& request);

  private:
    void Answer(bool accepted);

    GpsNiCallbacks* callbacks_ = nullptr;
    ISuplVerification* engine_ = nullptr;
    int counter_ = 1;
    // The notification waiting for its answer and its default response.
    int pendingId_ = 0;
    int pendingDefault_ = GPS_NI_RESPONSE_ACCEPT;
};

}  // namespace velmora

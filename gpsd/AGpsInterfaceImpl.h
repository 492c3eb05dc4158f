#pragma once

#include <cstdint>

#include "platform/gpshal/GpsHal.h"

namespace velmora {

inline constexpr uint16_t GPS_REQUEST_AGPS_DATA_CONN = 1;
inline constexpr uint16_t GPS_RELEASE_AGPS_DATA_CONN = 2;

// The SUPL side as the "agps" extension reaches it: the platform adapter's
// connection attempt and the SUPL engine's connection result.
class IAGpsSuplLink {
  public:
    virtual ~IAGpsSuplLink() = default;
    // LxSuplHalAndroid::OpenConnection.
    virtual void OpenConnection() = 0;
    // LxSuplEngine::OnConnected.
    virtual void OnConnected(int result) = 0;
};

// The "agps" extension: the framework opens the data connection for SUPL and
// sets the SUPL server.
class AGpsInterfaceImpl {
  public:
    static AGpsInterfaceImpl& Instance();
    static const AGpsInterface* Table();

    void SetSupl(IAGpsSuplLink* supl) { supl_ = supl; }

    void init(AGpsCallbacks* callbacks);
    int data_conn_open(const char* apn);
    int data_conn_closed();
    int data_conn_failed();
    int set_server(uint16_t type, const char* hostname, int port);

    // The SUPL adapter asks the framework for a data connection and gives it back.
    void RequestDataConnection();
    void ReleaseDataConnection();

  private:
    void Status(uint16_t status);

    AGpsCallbacks* callbacks_ = nullptr;
    IAGpsSuplLink* supl_ = nullptr;
};

}  // namespace velmora

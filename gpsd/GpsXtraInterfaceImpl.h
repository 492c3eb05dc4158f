#pragma once

#include <ctime>

#include "gpsd/LxGpsdLinks.h"
#include "platform/gpshal/GpsHal.h"

namespace velmora {

// The "gps-xtra" extension: the framework injects a downloaded orbit file
// and is asked for one when the last download is old enough.
class GpsXtraInterfaceImpl : public IGpsXtraInterfaceImpl {
  public:
    static GpsXtraInterfaceImpl& Instance();
    static const GpsXtraInterface* Table();

    int init(GpsXtraCallbacks* callbacks);
    int inject_xtra_data(char* data, int length);
    void RequestXeoDownload() override;
    // Whether a download is due at `now` (seconds since 1970).
    bool IsDownloadDue(time_t now);

  private:
    GpsXtraCallbacks* callbacks_ = nullptr;
};

}  // namespace velmora

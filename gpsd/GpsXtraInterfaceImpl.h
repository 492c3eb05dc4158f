#pragma once

#include <cstdint>
#include <ctime>

#include "platform/gpshal/GpsHal.h"

namespace velmora {

// The "gps-xtra" extension: the framework injects a downloaded orbit file
// and is asked for one when the last download is old enough.
class GpsXtraInterfaceImpl {
  public:
    static GpsXtraInterfaceImpl& Instance();
    static const GpsXtraInterface* Table();

    int init(GpsXtraCallbacks* callbacks);
    int inject_xtra_data(char* data, int length);
    // Asks the framework for an orbit file when one is due.
    void RequestXeoDownload();
    // Whether a download is due at `now` (seconds since 1970).
    bool IsDownloadDue(time_t now);

    // The location service's synchronisation (orbit file, databases, the
    // completion); set when the location service is linked in.
    using LbsSyncDoneFn = void (*)(int32_t result);
    using LbsSyncFn = int32_t (*)(int32_t orbit, int32_t databases, LbsSyncDoneFn done);
    void SetLbsSync(LbsSyncFn sync) { lbsSync_ = sync; }
    // A failed synchronisation leaves no orbit file that could be half new.
    static void OnLbsSyncDone(int32_t result);

  private:
    GpsXtraCallbacks* callbacks_ = nullptr;
    LbsSyncFn lbsSync_ = nullptr;
};

}  // namespace velmora

/*
 * Maps a log kind to a back end held in a function-local static, so one that is never asked for is
 * never constructed, repeated calls return the same object, and the caller must not delete it.
 */
#include "gpsd/GpsHalLogBackends.h"

#include "gpsd/HalPlatf.h"
#include "gpsd/VlmrGpsHalLog.h"
#include "gpsd/VlmrGpsHalLogCat.h"
#include "gpsd/VlmrGpsHalLogJava.h"
#include "gpsd/VlmrGpsHalLogdClient.h"

namespace velmora {

IVlmrGpsHalLog* GpsHalCreateLogBackend(int log) {
    switch (log) {
        case kGpsHalLogFile: {
            static VlmrGpsHalLog backend;
            return &backend;
        }
        case kGpsHalLogLogcat: {
            static VlmrGpsHalLogCat backend;
            return &backend;
        }
        case kGpsHalLogDaemon: {
            static VlmrGpsHalLogdClient backend;
            return &backend;
        }
        case kGpsHalLogJava: {
            static VlmrGpsHalLogJava backend;
            return &backend;
        }
        default:
            return nullptr;
    }
}

}  // namespace velmora

/*
 * Builds the request that matches a specification's type by calling one LxRequest factory. Make
 * first brings the period and timeout into the factories' narrower types, then each case passes on
 * only the fields its request uses. Nothing is kept between calls.
 */
#include "gpsd/tools/LxToolsRequestMaker.h"

#include <cstdint>

namespace lxtools {
namespace {

// Limits instead of casting directly: 40000 becomes 32767, where a plain cast would wrap to
// -25536. Negative values within range pass through unchanged.
int16_t Seconds(int32_t value) {
    if (value > INT16_MAX) {
        return INT16_MAX;
    }
    return static_cast<int16_t>(value < INT16_MIN ? INT16_MIN : value);
}

// Negative input becomes 0 and 70000 becomes 65535.
uint16_t Unsigned16(int32_t value) {
    if (value < 0) {
        return 0;
    }
    return static_cast<uint16_t>(value > UINT16_MAX ? UINT16_MAX : value);
}

}  // namespace

LxRequest* LxToolsRequestMaker::Make(const LxIrmRequestSpec& spec) {
    // Zero and negative periods both become 0; cast directly, -1 would turn into 4294967295.
    const uint32_t period = spec.periodMs > 0 ? static_cast<uint32_t>(spec.periodMs) : 0;
    // Only the two position requests, the single measurement and the sync-in request take this
    // timeout; it has no effect on the other types.
    const int16_t timeout = Seconds(spec.timeoutSec);
    switch (spec.type) {
        case kIrmPosPeriodic:
            return LxRequest::MakePosReqPeriodic(period, timeout, spec.accuracy, spec.onStart,
                                                 nullptr, 0);
        case kIrmPosSingle:
            return LxRequest::MakePosReqSingle(timeout, spec.accuracy, spec.maxAgeSec, spec.onStart,
                                               nullptr, 0);
        case kIrmMeasSingle:
            return LxRequest::MakeMeasReqSingle(timeout, spec.accuracy, 0, spec.onStart,
                                                spec.onMeasurement, nullptr, 0, spec.coarseTime);
        case kIrmMeasPeriodic:
            return LxRequest::MakeMeasReqPeriodic(period, spec.accuracy, 0, spec.onStart,
                                                  spec.onMeasurement, nullptr, 0, spec.coarseTime);
        case kIrmCntIn:
            return LxRequest::MakeCntInReq(spec.onStart, nullptr, 0);
        case kIrmFactTest: {
            const uint32_t items = static_cast<uint32_t>(spec.items);
            const uint32_t mode = static_cast<uint32_t>(spec.mode);
            const int16_t duration = Seconds(spec.durationSec);
            const uint16_t interval = Unsigned16(spec.avgIntSec);
            // This channel value marks a test without a GLONASS channel, which has a factory of
            // its own. The other arguments are the same in both calls.
            if (spec.glonassChannel == LxRequest::kNoGlonassChannel) {
                return LxRequest::MakeFactTestReqDefault(spec.prn, items, mode, duration, interval,
                                                         spec.onStart, nullptr, 0);
            }
            return LxRequest::MakeFactTestReq(spec.prn, spec.glonassChannel, items, mode, duration,
                                              interval, spec.onStart, nullptr, 0);
        }
        case kIrmAsstStatus:
            return LxRequest::MakeAsstStatReq(spec.onStart, spec.onAsstStatus, nullptr, 0);
        case kIrmGpsData:
            return LxRequest::MakeGetGpsDataReq(spec.dataMask, spec.onStart, spec.onGpsData,
                                                nullptr, 0);
        case kIrmFreqScan:
            // The four scan values are passed by position, so their order in the specification
            // must match the factory's parameters.
            return LxRequest::MakeFreqScanReq(spec.scan[0], spec.scan[1], spec.scan[2],
                                              spec.scan[3], spec.gpsBand, spec.onStart, nullptr, 0);
        case kIrmPlatformTest:
            return LxRequest::MakePlatformTestReq(spec.platformTest, spec.onStart, nullptr, 0);
        case kIrmGeofence:
            return LxRequest::MakeGeofenceReq(spec.latitudeDeg, spec.longitudeDeg, spec.radiusM,
                                              spec.onStart, spec.onGeofence, nullptr, 0);
        case kIrmBreadcrumb:
            return LxRequest::MakeBreadcrumbReq(spec.onStart, nullptr, 0);
        case kIrmCollectEph:
            return LxRequest::MakeCollectEph(spec.onStart, nullptr, 0);
        case kIrmSyncIn:
            return LxRequest::MakeSyncInReq(timeout, nullptr, spec.onSyncInLatched, nullptr,
                                            spec.onStart, nullptr, 0);
        default:
            // A type without a case gives null, so the caller has to check the result before using
            // it.
            return nullptr;
    }
}

}  // namespace lxtools

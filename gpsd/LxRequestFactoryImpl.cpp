/*
 * Builds engine requests for the customer and hands back a wrapper for each. A factory method
 * logs, checks that it runs on the main thread, calls the matching LxRequest maker with static
 * callbacks of the wrapper class, and passes the result to Wrap. Wrap ties the two objects
 * together: the wrapper holds the request, and the request's user data holds the wrapper, which is
 * how a later callback finds its way back. The request is made first, so the link has to be set
 * afterwards.
 */
#include "gpsd/LxRequestFactoryImpl.h"

#include <new>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxGpsdInterface.h"

namespace velmora {
namespace {

using Impl = LxRequestInterfaceImpl;

// The kind is stored in the wrapper and read back through Kind(). The numbers run from 0 to 13
// with 7 left out, so they are no dense index. Both periodic position makers share 0 and both
// single ones share 1.
constexpr uint32_t kKindPeriodic = 0;
constexpr uint32_t kKindSingle = 1;
constexpr uint32_t kKindMeasSingle = 2;
constexpr uint32_t kKindMeasPeriodic = 3;
constexpr uint32_t kKindCollectEph = 4;
constexpr uint32_t kKindCntIn = 5;
constexpr uint32_t kKindSyncIn = 6;
constexpr uint32_t kKindFactTest = 8;
constexpr uint32_t kKindAsstStat = 9;
constexpr uint32_t kKindGpsData = 10;
constexpr uint32_t kKindFreqScan = 11;
constexpr uint32_t kKindPlatformTest = 12;
constexpr uint32_t kKindGeofence = 13;

// The line goes out before the thread check, so a call from the wrong thread still leaves its name
// in the log.
void Enter(const char* line) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s", line);
    GPSD_ASSERT_MAIN_THREAD();
}

// Which callbacks of the wrapper a kind of request gets.
enum Callbacks : uint32_t { kStop = 1, kResponse = 2, kNmea = 4, kFactTest = 8 };

// Joins a request to a new wrapper and installs the callbacks named in the mask. A position
// request passes 1 + 2 + 4 = 7, which leaves OnFactTest out; a fact test adds 8 and passes 15.
// OnStart and the measurement, sync-in, status, data and geofence callbacks are not in the mask,
// because they go in as arguments of the engine's makers.
Impl* Wrap(LxRequest* request, uint32_t kind, uint32_t callbacks) {
    if (request == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "pRequest");
    }
    // With nothrow a failed allocation gives a null that the assert below can report, instead of
    // an exception.
    Impl* wrapper = new (std::nothrow) Impl(request, kind);
    if (wrapper == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "pReqImpl");
    }
    // Every maker here passes kStop, because OnStop is where the wrapper gets deleted. A kind
    // without it would leave its wrapper behind after the stop.
    if ((callbacks & kStop) != 0) {
        request->SetOnStop(&Impl::OnStop);
    }
    if ((callbacks & kFactTest) != 0) {
        request->SetOnFactTest(&Impl::OnFactTest);
    }
    if ((callbacks & kResponse) != 0) {
        request->SetOnResponse(&Impl::OnResponse);
    }
    if ((callbacks & kNmea) != 0) {
        request->SetOnNmea(&Impl::OnNmea);
    }
    // LxRequestInterfaceImpl::Of casts this number back to the wrapper, so callbacks can be
    // resolved only from here on.
    request->SetUserData(reinterpret_cast<uintptr_t>(wrapper));
    return wrapper;
}

// Replaces kCurrent (-2) by the GPS interface's minimum interval as it is at the time of the call.
// Other values pass through: 1000 stays 1000.
uint32_t Period(int32_t periodMs) {
    if (periodMs != LxRequestFactoryImpl::kCurrent) {
        return static_cast<uint32_t>(periodMs);
    }
    return GpsInterfaceImpl::Instance().GetMinInterval();
}

constexpr uint32_t kPositionCallbacks = kStop | kResponse | kNmea;

}  // namespace

// Each argument falls back on its own. With (1000, -2, 30) the request gets a period of 1000 ms,
// the configured accuracy and a time-out of 30 seconds.
Impl* LxRequestFactoryImpl::MakePosReqPeriodic(int32_t periodMs, int32_t accuracyM,
                                               int32_t timeoutSec) {
    Enter("CUST: LxRequest::MakePosReqPeriodic()\n");
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    const int32_t accuracy = accuracyM == kCurrent ? config.acc.load() : accuracyM;
    const int32_t timeout = timeoutSec == kCurrent ? config.timeout.load() : timeoutSec;
    // The engine's maker gets the time-out as 16 bits, so the value chosen above must fit in
    // int16_t to survive the cast.
    return Wrap(LxRequest::MakePosReqPeriodic(Period(periodMs), static_cast<int16_t>(timeout),
                                              accuracy, &Impl::OnStart, nullptr, 0),
                kKindPeriodic, kPositionCallbacks);
}

// Only the period is checked for kCurrent; the accuracies and time-outs in the lists reach the
// engine as the caller gave them.
Impl* LxRequestFactoryImpl::MakePosReqPeriodic(int32_t periodMs, const int32_t accuracyList[3],
                                               const int16_t timeoutList[6]) {
    Enter("CUST: LxRequest::MakePosReqPeriodic() list\n");
    return Wrap(LxRequest::MakePosReqPeriodicList(Period(periodMs), accuracyList, timeoutList,
                                                  &Impl::OnStart, nullptr, 0),
                kKindPeriodic, kPositionCallbacks);
}

Impl* LxRequestFactoryImpl::MakePosReqSingle(const int32_t accuracyList[3],
                                             const int16_t timeoutList[6], uint16_t maxAgeSec) {
    Enter("CUST: LxRequest::MakePosReqSingle()\n");
    return Wrap(LxRequest::MakePosReqSingleList(accuracyList, timeoutList, maxAgeSec,
                                                &Impl::OnStart, nullptr, 0),
                kKindSingle, kPositionCallbacks);
}

Impl* LxRequestFactoryImpl::MakePosReqSingle(int32_t accuracyM, int16_t timeoutSec,
                                             uint16_t maxAgeSec) {
    Enter("CUST: LxRequest::MakePosReqSingle()\n");
    // The engine's maker takes the time-out before the accuracy, the reverse of this method's
    // order. Both are integers, so the compiler need not object to a swap.
    return Wrap(
        LxRequest::MakePosReqSingle(timeoutSec, accuracyM, maxAgeSec, &Impl::OnStart, nullptr, 0),
        kKindSingle, kPositionCallbacks);
}

Impl* LxRequestFactoryImpl::MakeMeasReqPeriodic(uint32_t periodMs, int32_t accuracyM,
                                                uint8_t enhanced, uint8_t ctime) {
    Enter("CUST: LxRequest::MakeMeasReqPeriodic()\n");
    // Measurements come through OnMeas, which the maker takes directly, so the mask needs only
    // kStop and Wrap installs no fix or NMEA callback. The period is passed on without the
    // kCurrent check.
    return Wrap(LxRequest::MakeMeasReqPeriodic(periodMs, accuracyM, enhanced, &Impl::OnStart,
                                               &Impl::OnMeas, nullptr, 0, ctime),
                kKindMeasPeriodic, kStop);
}

Impl* LxRequestFactoryImpl::MakeMeasReqSingle(int16_t timeoutSec, int32_t accuracyM,
                                              uint8_t enhanced, uint8_t ctime) {
    Enter("CUST: LxRequest::MakeMeasReqSingle()\n");
    return Wrap(LxRequest::MakeMeasReqSingle(timeoutSec, accuracyM, enhanced, &Impl::OnStart,
                                             &Impl::OnMeas, nullptr, 0, ctime),
                kKindMeasSingle, kStop);
}

Impl* LxRequestFactoryImpl::MakeCollectEph() {
    Enter("CUST: LxRequest::MakeCollectEph()\n");
    return Wrap(LxRequest::MakeCollectEph(&Impl::OnStart, nullptr, 0), kKindCollectEph, kStop);
}

Impl* LxRequestFactoryImpl::MakeFactTestReq(int32_t prn, uint32_t itemCount, uint32_t mode,
                                            int16_t maxDurationSec, uint16_t averagingWindowSec) {
    Enter("CUST: LxRequest::MakeFactTestReq()\n");
    // A fact test keeps the position callbacks beside its own, so fixes and NMEA text can reach
    // the customer as well as the test result.
    return Wrap(LxRequest::MakeFactTestReqDefault(prn, itemCount, mode, maxDurationSec,
                                                  averagingWindowSec, &Impl::OnStart, nullptr, 0),
                kKindFactTest, kPositionCallbacks | kFactTest);
}

Impl* LxRequestFactoryImpl::MakeFactTestReq(int32_t prn, int32_t glonassChannel, uint32_t itemCount,
                                            uint32_t mode, int16_t maxDurationSec,
                                            uint16_t averagingWindowSec) {
    Enter("CUST: LxRequest::MakeFactTestReq()\n");
    return Wrap(LxRequest::MakeFactTestReq(prn, glonassChannel, itemCount, mode, maxDurationSec,
                                           averagingWindowSec, &Impl::OnStart, nullptr, 0),
                kKindFactTest, kPositionCallbacks | kFactTest);
}

Impl* LxRequestFactoryImpl::MakeCntInReq() {
    Enter("CUST: LxRequest::MakeCntInReq()\n");
    return Wrap(LxRequest::MakeCntInReq(&Impl::OnStart, nullptr, 0), kKindCntIn, kStop);
}

Impl* LxRequestFactoryImpl::MakeSyncInReq(int16_t timeoutSec) {
    Enter("CUST: LxRequest::MakeSyncInReq()\n");
    // The sync-in callbacks go in as report, latched, status, and OnStart comes after them, unlike
    // in the other makers, where it leads.
    return Wrap(LxRequest::MakeSyncInReq(timeoutSec, &Impl::OnSyncInReport, &Impl::OnSyncInLatched,
                                         &Impl::OnSyncInStatus, &Impl::OnStart, nullptr, 0),
                kKindSyncIn, kStop);
}

Impl* LxRequestFactoryImpl::MakeAsstStatReq() {
    Enter("CUST: LxRequest::MakeAsstStatReq()\n");
    return Wrap(LxRequest::MakeAsstStatReq(&Impl::OnStart, &Impl::OnAsstStatus, nullptr, 0),
                kKindAsstStat, kStop);
}

Impl* LxRequestFactoryImpl::MakeGetGpsDataReq(uint32_t itemMask) {
    Enter("CUST: LxRequest::MakeGetGpsDataReq()\n");
    return Wrap(
        LxRequest::MakeGetGpsDataReq(itemMask, &Impl::OnStart, &Impl::OnGpsData, nullptr, 0),
        kKindGpsData, kStop);
}

Impl* LxRequestFactoryImpl::MakeFreqScanReq(uint32_t first, uint32_t second, uint32_t third,
                                            uint32_t fourth, bool on) {
    // Logs its arguments, so it does both steps of Enter by itself. The casts to long match the
    // %ld of the format.
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: %s(%ld, %ld, %ld, %ld, %d)\n", "MakeFreqScanReq",
                   static_cast<long>(first), static_cast<long>(second), static_cast<long>(third),
                   static_cast<long>(fourth), on ? 1 : 0);
    GPSD_ASSERT_MAIN_THREAD();
    return Wrap(
        LxRequest::MakeFreqScanReq(first, second, third, fourth, on, &Impl::OnStart, nullptr, 0),
        kKindFreqScan, kStop);
}

Impl* LxRequestFactoryImpl::MakePlatformTestReq(const LxPlatformTestParams& params) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: %s()\n", "MakePlatformTestReq");
    GPSD_ASSERT_MAIN_THREAD();
    return Wrap(LxRequest::MakePlatformTestReq(params, &Impl::OnStart, nullptr, 0),
                kKindPlatformTest, kStop);
}

Impl* LxRequestFactoryImpl::MakeGeofenceReq(double latitudeDeg, double longitudeDeg, double radiusM,
                                            ILxCustReqGeofence* listener) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: %s(%f, %f, %f)\n", "MakeGeofenceReq", latitudeDeg,
                   longitudeDeg, radiusM);
    GPSD_ASSERT_MAIN_THREAD();
    Impl* wrapper = Wrap(LxRequest::MakeGeofenceReq(latitudeDeg, longitudeDeg, radiusM,
                                                    &Impl::OnStart, &Impl::OnGeofence, nullptr, 0),
                         kKindGeofence, kStop);
    // The listener lives in the wrapper and not in the engine's request, so it can be set only
    // after Wrap. With a null listener, OnGeofence drops the events.
    wrapper->SetGeofenceListener(listener);
    return wrapper;
}

}  // namespace velmora

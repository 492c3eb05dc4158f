/*
 * Declares the factory methods through which the customer gets engine requests, all virtual so
 * that a derived class can replace them. The class keeps no state: a call depends on its arguments
 * and, for kCurrent, on the settings of that moment. A returned wrapper deletes itself when its
 * request stops, so a caller must neither delete it nor use it after that.
 */
#pragma once

#include <cstdint>

#include "gpsd/LxRequestInterfaceImpl.h"

namespace velmora {

// Makes the customer's engine requests: each factory logs "CUST:", calls the
// engine's factory and returns the request's wrapper.
class LxRequestFactoryImpl {
  public:
    // A period, accuracy or time-out of this value takes the current one.
    static constexpr int32_t kCurrent = -2;

    virtual ~LxRequestFactoryImpl() = default;

    // Takes kCurrent for any of the three arguments, each independently of the others.
    virtual LxRequestInterfaceImpl* MakePosReqPeriodic(int32_t periodMs, int32_t accuracyM,
                                                       int32_t timeoutSec);
    // Takes kCurrent for the period only. Having arrays as second and third arguments is what
    // tells this overload from the one above.
    virtual LxRequestInterfaceImpl* MakePosReqPeriodic(int32_t periodMs,
                                                       const int32_t accuracyList[3],
                                                       const int16_t timeoutList[6]);
    virtual LxRequestInterfaceImpl* MakePosReqSingle(const int32_t accuracyList[3],
                                                     const int16_t timeoutList[6],
                                                     uint16_t maxAgeSec);
    virtual LxRequestInterfaceImpl* MakePosReqSingle(int32_t accuracyM, int16_t timeoutSec,
                                                     uint16_t maxAgeSec);
    // The period is unsigned and has no kCurrent form, so the caller must give a real one.
    virtual LxRequestInterfaceImpl* MakeMeasReqPeriodic(uint32_t periodMs, int32_t accuracyM,
                                                        uint8_t enhanced, uint8_t ctime);
    virtual LxRequestInterfaceImpl* MakeMeasReqSingle(int16_t timeoutSec, int32_t accuracyM,
                                                      uint8_t enhanced, uint8_t ctime);
    virtual LxRequestInterfaceImpl* MakeCollectEph();
    virtual LxRequestInterfaceImpl* MakeFactTestReq(int32_t prn, uint32_t itemCount, uint32_t mode,
                                                    int16_t maxDurationSec,
                                                    uint16_t averagingWindowSec);
    // Chosen by its six arguments; five select the overload without a GLONASS channel.
    virtual LxRequestInterfaceImpl* MakeFactTestReq(int32_t prn, int32_t glonassChannel,
                                                    uint32_t itemCount, uint32_t mode,
                                                    int16_t maxDurationSec,
                                                    uint16_t averagingWindowSec);
    virtual LxRequestInterfaceImpl* MakeCntInReq();
    virtual LxRequestInterfaceImpl* MakeSyncInReq(int16_t timeoutSec);
    virtual LxRequestInterfaceImpl* MakeAsstStatReq();
    virtual LxRequestInterfaceImpl* MakeGetGpsDataReq(uint32_t itemMask);
    virtual LxRequestInterfaceImpl* MakeFreqScanReq(uint32_t first, uint32_t second, uint32_t third,
                                                    uint32_t fourth, bool on);
    virtual LxRequestInterfaceImpl* MakePlatformTestReq(const LxPlatformTestParams& params);
    // The listener is kept as a plain pointer, so it must live until the request has stopped.
    virtual LxRequestInterfaceImpl* MakeGeofenceReq(double latitudeDeg, double longitudeDeg,
                                                    double radiusM, ILxCustReqGeofence* listener);
};

}  // namespace velmora

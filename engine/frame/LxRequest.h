#pragma once

#include <cstdint>

#include "engine/frame/LxMemAlloc.h"

// A request is how the host asks the engine for work. The host builds one
// with a factory, hands it to LxEngine::StartRequest, and from then on the
// engine owns it until its stop callback and LxRequest::Destroy.

enum LxRequestKind : uint32_t {
    LX_REQ_PERIODIC = 0,
    LX_REQ_SINGLE_SHOT = 1,
    LX_REQ_MEAS_SINGLE_SHOT = 2,
    LX_REQ_MEAS_PERIODIC = 3,
    LX_REQ_COLLECT_EPH = 4,
    LX_REQ_QUERY_CNTIN = 5,
    LX_REQ_QUERY_SYNCIN = 6,
    LX_REQ_TIMER = 7,
    LX_REQ_FACTORY_TEST = 8,
    LX_REQ_QUERY_RQD_ASST_DATA = 9,
    LX_REQ_QUERY_GPS_DATA = 10,
    LX_REQ_PLATFORM_TEST = 11,
    LX_REQ_GEOFENCE = 12,
    LX_REQ_BREADCRUMB = 13,
};
constexpr uint32_t kLxRequestKinds = 14;

class LxRequest;
struct LxPeFixReport;
struct LxMsaMeasReport;
struct LxPeFactTestResult;
struct LxAsstStatus;
struct LxSyncInGpsTime;

// Admission report: 0 accepted, 2 refused, 3 busy or stopping, 4 second
// SYNC-IN query, 5 period too long.
using LxReqStartFn = void (*)(LxRequest* request, int32_t code);
using LxReqNmeaFn = void (*)(LxRequest* request, const char* text, int16_t length);
using LxReqResponseFn = void (*)(LxRequest* request, const LxPeFixReport* report);
using LxReqMeasurementFn = void (*)(LxRequest* request, const LxMsaMeasReport* report);
// Frequency offset and uncertainty in ppb.
using LxReqCntinFn = void (*)(LxRequest* request, int32_t status, double frequencyPpb,
                              double uncertaintyPpb);
using LxReqTestFn = void (*)(LxRequest* request);
using LxReqSyncInValueFn = void (*)(LxRequest* request, int32_t status, double value);
using LxReqSyncInTimeFn = void (*)(LxRequest* request, int32_t status, const LxSyncInGpsTime* time);
using LxReqSyncInStatusFn = void (*)(LxRequest* request, int32_t status);
using LxReqAsstStatusFn = void (*)(LxRequest* request, const LxAsstStatus* status);
// The item's record, or null when the engine holds none.
using LxReqGpsDataFn = void (*)(LxRequest* request, uint32_t itemCode, const void* item);
using LxReqFactTestFn = void (*)(LxRequest* request, const LxPeFactTestResult* result);
// Event 0: the user is now inside the fence; 1: now outside.
using LxReqGeofenceFn = void (*)(LxRequest* request, int32_t event, const LxPeFixReport* report);
// The reason tells the host why; it may ignore it.
using LxReqStopFn = void (*)(LxRequest* request, int32_t reason);

struct LxPlatformTestParams {
    uint32_t testNumber;
    int32_t p[6];
};

struct LxFreqScanParams {
    uint32_t first;
    uint32_t values[3];
    uint8_t byteA;
    uint8_t byteB;
};

class LxRequest {
  public:
    static constexpr int16_t kNoTimeout = -1;
    static constexpr int32_t kNoAccuracy = -1;
    static constexpr int32_t kDefaultAccuracyM = 100;
    static constexpr int32_t kMaxAccuracyM = 400;
    static constexpr uint16_t kNoSv = 255;
    static constexpr int32_t kNoGlonassChannel = -8;
    static constexpr uint32_t kAccuracyLevels = 3;
    static constexpr uint32_t kTimeoutLevels = 6;
    static constexpr uint8_t kZoneWarning = 12;

    // Position-type construction (every kind except the factory test).
    LxRequest(uint32_t kind, LxReqStartFn onStart, LxMemAllocFn allocation, uintptr_t tag,
              int16_t timeoutSec, int32_t accuracyM, uint16_t maxAgeSec, uint8_t enhanced,
              uint8_t ctime, const int32_t* accuracyList = nullptr, uint32_t accuracyCount = 0,
              const int16_t* timeoutList = nullptr, uint32_t timeoutCount = 0);
    // Measurement-type construction (the factory test): PRN and GLONASS
    // channel become engine SV numbers, the maximum duration the time-out.
    struct MeasurementType {};
    LxRequest(MeasurementType, uint32_t kind, LxReqStartFn onStart, LxMemAllocFn allocation,
              uintptr_t tag, int32_t prn, int32_t glonassChannel, uint32_t itemCount, uint32_t mode,
              int16_t maxDurationSec, uint16_t averagingWindowSec);
    virtual ~LxRequest() = default;
    LxRequest(const LxRequest&) = delete;
    LxRequest& operator=(const LxRequest&) = delete;

    // The host's setters. Each tells the setter hook, when one is set, which
    // setter ran (the recorder follows a started request's changes).
    enum Setter : uint32_t {
        kSetOnNmea,
        kSetOnResponse,
        kSetOnSIGMeasurement,
        kSetOnCntin,
        kSetOnTest,
        kSetOnFactTest,
        kSetOnStop,
        kStopAfter,
        kSetGsvRate,
    };
    using SetterHook = void (*)(LxRequest* request, uint32_t setter);
    static void SetSetterHook(SetterHook hook);

    virtual void SetOnNmea(LxReqNmeaFn callback) {
        onNmea = callback;
        Changed(kSetOnNmea);
    }
    virtual void SetOnResponse(LxReqResponseFn callback) {
        onResponse = callback;
        Changed(kSetOnResponse);
    }
    virtual void SetOnSIGMeasurement(LxReqMeasurementFn callback) {
        onMeasurement = callback;
        Changed(kSetOnSIGMeasurement);
    }
    virtual void SetOnCntin(LxReqCntinFn callback) {
        onCntin = callback;
        Changed(kSetOnCntin);
    }
    virtual void SetOnTest(LxReqTestFn callback) {
        onTestReport = callback;
        Changed(kSetOnTest);
    }
    virtual void SetOnFactTest(LxReqFactTestFn callback) {
        onFactTest = callback;
        Changed(kSetOnFactTest);
    }
    virtual void SetOnStop(LxReqStopFn callback) {
        onStop = callback;
        Changed(kSetOnStop);
    }
    // The duration is stored only when it is not negative.
    virtual void StopAfter(int32_t validFixes, int32_t dueFixes, int32_t durationSec,
                           uint16_t third);
    virtual void SetGsvRate(uint16_t divider) {
        gsvRateDivider = divider;
        Changed(kSetGsvRate);
    }
    virtual void SetUserData(uintptr_t word) { userData = word; }
    virtual uintptr_t GetUserData() const { return userData; }

    // Factories: the new request, or null when the request pool is exhausted
    // or an allocation function is given.
    static LxRequest* MakePosReqPeriodic(uint32_t periodMs, int16_t timeoutSec, int32_t accuracyM,
                                         LxReqStartFn onStart, LxMemAllocFn allocation,
                                         uintptr_t tag);
    static LxRequest* MakePosReqPeriodicList(uint32_t periodMs, const int32_t accuracyList[3],
                                             const int16_t timeoutList[6], LxReqStartFn onStart,
                                             LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakePosReqSingle(int16_t timeoutSec, int32_t accuracyM, uint16_t maxAgeSec,
                                       LxReqStartFn onStart, LxMemAllocFn allocation,
                                       uintptr_t tag);
    static LxRequest* MakePosReqSingleList(const int32_t accuracyList[3],
                                           const int16_t timeoutList[6], uint16_t maxAgeSec,
                                           LxReqStartFn onStart, LxMemAllocFn allocation,
                                           uintptr_t tag);
    static LxRequest* MakeMeasReqPeriodic(uint32_t periodMs, int32_t accuracyM, uint8_t enhanced,
                                          LxReqStartFn onStart, LxReqMeasurementFn onMeasurement,
                                          LxMemAllocFn allocation, uintptr_t tag, uint8_t ctime);
    static LxRequest* MakeMeasReqSingle(int16_t timeoutSec, int32_t accuracyM, uint8_t enhanced,
                                        LxReqStartFn onStart, LxReqMeasurementFn onMeasurement,
                                        LxMemAllocFn allocation, uintptr_t tag, uint8_t ctime);
    static LxRequest* MakeCollectEph(LxReqStartFn onStart, LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeCntInReq(LxReqStartFn onStart, LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeSyncInReq(int16_t timeoutSec, LxReqSyncInValueFn onSyncInValue,
                                    LxReqSyncInTimeFn onSyncInTime,
                                    LxReqSyncInStatusFn onSyncInStatus, LxReqStartFn onStart,
                                    LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeAsstStatReq(LxReqStartFn onStart, LxReqAsstStatusFn onAsstStatus,
                                      LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeGetGpsDataReq(uint32_t itemMask, LxReqStartFn onStart,
                                        LxReqGpsDataFn onGpsData, LxMemAllocFn allocation,
                                        uintptr_t tag);
    static LxRequest* MakeFactTestReq(int32_t prn, int32_t glonassChannel, uint32_t itemCount,
                                      uint32_t mode, int16_t maxDurationSec,
                                      uint16_t averagingWindowSec, LxReqStartFn onStart,
                                      LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeFactTestReqDefault(int32_t prn, uint32_t itemCount, uint32_t mode,
                                             int16_t maxDurationSec, uint16_t averagingWindowSec,
                                             LxReqStartFn onStart, LxMemAllocFn allocation,
                                             uintptr_t tag);
    static LxRequest* MakeFreqScanReq(uint32_t first, uint32_t second, uint32_t third,
                                      uint32_t fourth, bool on, LxReqStartFn onStart,
                                      LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakePlatformTestReq(const LxPlatformTestParams& params, LxReqStartFn onStart,
                                          LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeGeofenceReq(double latitudeDeg, double longitudeDeg, double radiusM,
                                      LxReqStartFn onStart, LxReqGeofenceFn onGeofence,
                                      LxMemAllocFn allocation, uintptr_t tag);
    static LxRequest* MakeBreadcrumbReq(LxReqStartFn onStart, LxMemAllocFn allocation,
                                        uintptr_t tag);

    // Releases the request's pool slot; null is ignored. The hook, when set,
    // learns of every request before it goes (the recorder's registry).
    static void Destroy(LxRequest* request);
    using DestroyHook = void (*)(LxRequest* request);
    static void SetDestroyHook(DestroyHook hook);
    // The name of a kind; the assertion and "LX_REQ_UNKNOWN" outside 0..13.
    static const char* TypeName(uint32_t kind);
    // One log line describing the request, when logging is on and the zone
    // is enabled.
    static void Dump(const LxRequest* request, uint8_t zone);

    // Engine tick - start tick.
    uint32_t GetAgeMs() const;
    // Moves the start tick back: the request has then run that much longer.
    void ReduceTimeout(uint32_t ms) { startTickMs -= ms; }
    void SetStartTick(uint32_t tickMs) { startTickMs = tickMs; }
    void SetFreqScanParams(const LxFreqScanParams& params) { freqScan = params; }
    const LxFreqScanParams& GetFreqScanParams() const { return freqScan; }
    void SetPlatformTestParams(const LxPlatformTestParams& params) { platformTest = params; }
    void SetSyncInCallbacks(LxReqSyncInValueFn value, LxReqSyncInTimeFn time,
                            LxReqSyncInStatusFn status);
    void SetOnAsstStatus(LxReqAsstStatusFn callback) { onAsstStatus = callback; }
    void SetOnGpsData(LxReqGpsDataFn callback) { onGpsData = callback; }
    void SetOnGeofence(LxReqGeofenceFn callback) { onGeofence = callback; }
    void SetGeofenceArea(double latitudeDeg, double longitudeDeg, double radiusM);

    // SV number of a PRN (GPS 1..32, SBAS 120..138, QZSS 193..197), else 255.
    static uint16_t SvOfPrn(int32_t prn);
    // The reverse: 1..32 as is, 33..51 + 87, 66..70 + 127, else 255.
    static int16_t PrnOfSv(uint16_t sv);
    // GLONASS channel -7..+6 to SV number 52..65, else 255.
    static uint16_t SvOfGlonassChannel(int32_t channel);

    // The engine reads these fields directly.
    uint32_t kind;
    LxReqStartFn onStart;
    LxReqNmeaFn onNmea = nullptr;
    LxReqResponseFn onResponse = nullptr;
    LxReqMeasurementFn onMeasurement = nullptr;
    LxReqCntinFn onCntin = nullptr;
    LxReqTestFn onTestReport = nullptr;
    LxReqSyncInValueFn onSyncInValue = nullptr;
    LxReqSyncInTimeFn onSyncInTime = nullptr;
    LxReqSyncInStatusFn onSyncInStatus = nullptr;
    LxReqAsstStatusFn onAsstStatus = nullptr;
    LxReqGpsDataFn onGpsData = nullptr;
    LxReqFactTestFn onFactTest = nullptr;
    LxReqGeofenceFn onGeofence = nullptr;
    LxReqStopFn onStop = nullptr;
    uint32_t dataMask = 0;
    uintptr_t userData = 0;
    uint8_t enhanced = 0;
    uint8_t ctime = 0;
    int16_t timeoutSec = kNoTimeout;
    int32_t accuracyM = kNoAccuracy;
    uint16_t maxAgeSec = 0;
    int32_t durationSec = -1;
    int32_t accuracyLevelsM[kAccuracyLevels] = {50, 200, 400};
    int16_t timeoutLevelsSec[kTimeoutLevels] = {90, 175, 12, 15, 3, 15};
    uint32_t periodMs = 0;
    uint32_t reserved = 0;
    uint16_t svNumber = kNoSv;
    uint16_t glonassSvNumber = kNoSv;
    uint32_t itemCount = 1;
    uint32_t mode = 0;
    LxFreqScanParams freqScan = {};
    LxPlatformTestParams platformTest = {};
    uint16_t averagingWindowSec = 0;
    double geofenceLatitudeDeg = 0.0;
    double geofenceLongitudeDeg = 0.0;
    double geofenceRadiusM = 0.0;
    int32_t stopAfterValidFixes = -1;
    int32_t stopAfterDueFixes = -1;
    uint16_t stopAfterThird = 1;
    uint32_t startTickMs = 0;
    uint16_t gsvRateDivider = 1;
    LxMemAllocFn allocation;
    uintptr_t tag;

  private:
    void Changed(uint32_t setter);
    void ApplyTimeoutList(const int16_t* list, uint32_t count);
    void ApplyAccuracyList(const int32_t* list, uint32_t count);
};

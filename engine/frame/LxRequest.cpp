/*
 * Builds the requests a host hands to the engine, keeps their accuracy in range and gives their
 * storage back to the pool. The factories refuse a caller's allocation function and then go
 * through Build, which takes a request slot, constructs the object in it and notes the slot
 * address in the user word; callbacks and parameters that the constructors do not take are filled
 * in afterwards. Destroy undoes this in a fixed order: hook, destructor, slot release. Two
 * file-wide hook pointers report setter calls and destruction, and static helpers translate PRNs
 * and GLONASS channels to engine SV numbers.
 */
#include "engine/frame/LxRequest.h"

#include <new>

#include "engine/frame/LxDebugPool.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxrequest";

// Requests live in the slots of the request pool; the recording wrapper shares
// the slot with its request.
static_assert(sizeof(LxRequest) <= kLxDebugRequestBlockBytes / 2,
              "a request and its recording wrapper must fit one request slot");

// Indexed by LxRequestKind, so the order must follow the enum. A new kind needs its name here and
// a larger kLxRequestKinds, which also bounds the check in TypeName.
constexpr const char* kTypeNames[kLxRequestKinds] = {
    "LX_REQ_PERIODIC",         "LX_REQ_SINGLE_SHOT",
    "LX_REQ_MEAS_SINGLE_SHOT", "LX_REQ_MEAS_PERIODIC",
    "LX_REQ_COLLECT_EPH",      "LX_REQ_QUERY_CNTIN",
    "LX_REQ_QUERY_SYNCIN",     "LX_REQ_TIMER",
    "LX_REQ_FACTORY_TEST",     "LX_REQ_QUERY_RQD_ASST_DATA",
    "LX_REQ_QUERY_GPS_DATA",   "LX_REQ_PLATFORM_TEST",
    "LX_REQ_GEOFENCE",         "LX_REQ_BREADCRUMB",
};

// Periods of ten seconds and more give a time-out of one period.
constexpr uint32_t kLongPeriodMs = 9999;

void Warn(const char* text) {
    if (LxUtils::IsLogEnabled(LxRequest::kZoneWarning)) {
        LxUtils::Log(LxUtils::Instance(), LxRequest::kZoneWarning, "%s", text);
    }
}

// Arguments are deduced by value, so callers cast literals to the constructor's parameter types; a
// plain 0 would arrive as an int and could not become a null pointer. A leading MeasurementType
// selects the other constructor.
template <typename... Args>
LxRequest* Build(Args... args) {
    void* block = lxdebug_RequestAlloc(nullptr, sizeof(LxRequest));
    if (block == nullptr) {
        return nullptr;
    }
    // Constructed at the very start of the slot, which is what lets Destroy release the slot by
    // the request's own address.
    auto* request = new (block) LxRequest(args...);
    // The user word starts out as the slot address. Destroy falls back on it when the request's
    // address is not itself a slot, and a later SetUserData by the host replaces it.
    request->SetUserData(reinterpret_cast<uintptr_t>(block));
    return request;
}

// Upper case means set, lower case not set: Letter(false, 'N') gives 'n'. The argument must be an
// upper-case ASCII letter for the offset to work.
char Letter(bool set, char upper) {
    return set ? upper : static_cast<char>(upper - 'A' + 'a');
}

}  // namespace

// The member initialisers in the class have already filled the level tables with their defaults
// when the body runs, so the two Apply calls overwrite just the entries they accept. With null
// lists the defaults stay: 50, 200, 400 m and the pairs 90/175, 12/15, 3/15 s.
LxRequest::LxRequest(uint32_t kindIn, LxReqStartFn onStartIn, LxMemAllocFn allocationIn,
                     uintptr_t tagIn, int16_t timeout, int32_t accuracy, uint16_t maxAge,
                     uint8_t enhancedIn, uint8_t ctimeIn, const int32_t* accuracyList,
                     uint32_t accuracyCount, const int16_t* timeoutList, uint32_t timeoutCount)
    : kind(kindIn),
      onStart(onStartIn),
      enhanced(enhancedIn),
      ctime(ctimeIn),
      timeoutSec(timeout),
      accuracyM(accuracy),
      maxAgeSec(maxAge),
      allocation(allocationIn),
      tag(tagIn) {
    // A time-out of 0 asks for whatever is at hand, so the accuracy does not
    // matter then.
    if (timeoutSec != 0) {
        // kNoAccuracy (-1) passes unchanged, because it marks a request without a single accuracy
        // figure; -2 and below become 100. At the other end 400 is kept and 401 becomes 400.
        if (accuracyM < kNoAccuracy) {
            Warn("Warning: Requested accuracy is negative, using default instead.\n");
            accuracyM = kDefaultAccuracyM;
        } else if (accuracyM > kMaxAccuracyM) {
            Warn("Warning: Requested accuracy too large, using 400m instead.\n");
            accuracyM = kMaxAccuracyM;
        }
    }
    ApplyTimeoutList(timeoutList, timeoutCount);
    ApplyAccuracyList(accuracyList, accuracyCount);
}

// Takes no level lists and zeroes both tables instead of leaving the defaults of the position
// type. The accuracy is fixed at 100 m, and the maximum duration is stored as the time-out without
// a range check. A PRN or channel outside the known ranges ends up as SV 255.
LxRequest::LxRequest(MeasurementType, uint32_t kindIn, LxReqStartFn onStartIn,
                     LxMemAllocFn allocationIn, uintptr_t tagIn, int32_t prn,
                     int32_t glonassChannel, uint32_t itemCountIn, uint32_t modeIn,
                     int16_t maxDurationSec, uint16_t averagingWindow)
    : kind(kindIn),
      onStart(onStartIn),
      timeoutSec(maxDurationSec),
      accuracyM(kDefaultAccuracyM),
      accuracyLevelsM{0, 0, 0},
      timeoutLevelsSec{0, 0, 0, 0, 0, 0},
      svNumber(SvOfPrn(prn)),
      glonassSvNumber(SvOfGlonassChannel(glonassChannel)),
      itemCount(itemCountIn),
      mode(modeIn),
      averagingWindowSec(averagingWindow),
      allocation(allocationIn),
      tag(tagIn) {}

// Treats the list as pairs of lower and upper bound. A pair replaces its defaults only when it is
// strictly ascending; the others are judged separately. For example {20, 60, 15, 12, 5, 9} gives
// {20, 60, 12, 15, 5, 9}, since 15/12 is refused and the default 12/15 stays.
void LxRequest::ApplyTimeoutList(const int16_t* list, uint32_t count) {
    if (list == nullptr || count < 1 || count > kTimeoutLevels) {
        return;
    }
    // Testing lower + 1 rather than lower leaves out the last value of an odd-length list, which
    // has no partner and would otherwise be compared with an element past the end.
    for (uint32_t lower = 0; lower + 1 < count; lower += 2) {
        if (list[lower] < list[lower + 1]) {
            timeoutLevelsSec[lower] = list[lower];
            timeoutLevelsSec[lower + 1] = list[lower + 1];
        }
    }
}

// Takes the list as a whole only if it has three strictly ascending values; otherwise the defaults
// stay. The outer two then have limits of their own: a first value of 4 or less keeps the default
// 50, and a third of 400 or more keeps the default 400. So {10, 60, 500} becomes {10, 60, 400}.
void LxRequest::ApplyAccuracyList(const int32_t* list, uint32_t count) {
    if (list == nullptr || count != kAccuracyLevels || !(list[0] < list[1] && list[1] < list[2])) {
        return;
    }
    if (list[0] > 4) {
        accuracyLevelsM[0] = list[0];
    }
    accuracyLevelsM[1] = list[1];
    if (list[2] < kMaxAccuracyM) {
        accuracyLevelsM[2] = list[2];
    }
}

// A negative duration leaves the earlier one in place, while the two fix counts and the third
// value are overwritten whatever they are.
void LxRequest::StopAfter(int32_t validFixes, int32_t dueFixes, int32_t duration, uint16_t third) {
    stopAfterValidFixes = validFixes;
    stopAfterDueFixes = dueFixes;
    if (duration >= 0) {
        durationSec = duration;
    }
    stopAfterThird = third;
    // Reported last, so that the hook sees the new values when it reads the request.
    Changed(kStopAfter);
}

namespace {
// One hook for the whole program: setting another replaces it, and null turns reporting off.
LxRequest::SetterHook g_setterHook = nullptr;
}  // namespace

void LxRequest::SetSetterHook(SetterHook hook) {
    g_setterHook = hook;
}

// Runs the hook synchronously inside the setter. Factories that use a reporting setter, such as
// SetOnSIGMeasurement, therefore reach the hook before the host has received the request pointer.
void LxRequest::Changed(uint32_t setter) {
    if (g_setterHook != nullptr) {
        g_setterHook(this, setter);
    }
}

// Unlike the SetOn... setters that call Changed, this one does not notify the setter hook; the
// same holds for the geofence area below.
void LxRequest::SetSyncInCallbacks(LxReqSyncInValueFn value, LxReqSyncInTimeFn time,
                                   LxReqSyncInStatusFn status) {
    onSyncInValue = value;
    onSyncInTime = time;
    onSyncInStatus = status;
}

void LxRequest::SetGeofenceArea(double latitudeDeg, double longitudeDeg, double radiusM) {
    geofenceLatitudeDeg = latitudeDeg;
    geofenceLongitudeDeg = longitudeDeg;
    geofenceRadiusM = radiusM;
}

// Packs the separate PRN ranges into one SV numbering. SBAS 120..138 becomes 33..51 and QZSS
// 193..197 becomes 66..70; the gap 52..65 between them is filled by SvOfGlonassChannel. PrnOfSv
// must be changed together with this.
uint16_t LxRequest::SvOfPrn(int32_t prn) {
    if (prn >= 1 && prn <= 32) {
        return static_cast<uint16_t>(prn);
    }
    if (prn >= 120 && prn <= 138) {
        return static_cast<uint16_t>(prn - 87);
    }
    if (prn >= 193 && prn <= 197) {
        return static_cast<uint16_t>(prn - 127);
    }
    return kNoSv;
}

// GLONASS SVs 52..65 have no PRN and give 255, the same value as an unknown SV.
int16_t LxRequest::PrnOfSv(uint16_t sv) {
    if (sv >= 1 && sv <= 32) {
        return static_cast<int16_t>(sv);
    }
    if (sv >= 33 && sv <= 51) {
        return static_cast<int16_t>(sv + 87);
    }
    if (sv >= 66 && sv <= 70) {
        return static_cast<int16_t>(sv + 127);
    }
    return 255;
}

// The offset 59 puts channel -7 at 52 and channel 6 at 65. kNoGlonassChannel (-8) lies just below
// the range and so yields kNoSv without a case of its own.
uint16_t LxRequest::SvOfGlonassChannel(int32_t channel) {
    if (channel >= -7 && channel <= 6) {
        return static_cast<uint16_t>(channel + 59);
    }
    return kNoSv;
}

uint32_t LxRequest::GetAgeMs() const {
    LxUtils* utils = LxUtils::Instance();
    uint32_t tick = utils != nullptr ? utils->GetTickMs() : 0;
    // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // tick of 0x10 give 0x20, or 32 ms. It also fits ReduceTimeout, which may move the start tick
    // below zero.
    return tick - startTickMs;
}

const char* LxRequest::TypeName(uint32_t kind) {
    if (kind >= kLxRequestKinds) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return "LX_REQ_UNKNOWN";
    }
    return kTypeNames[kind];
}

// ---- factories

LxRequest* LxRequest::MakePosReqPeriodic(uint32_t periodMs, int16_t timeoutSec, int32_t accuracyM,
                                         LxReqStartFn onStart, LxMemAllocFn allocation,
                                         uintptr_t tag) {
    if (allocation != nullptr) {
        return nullptr;
    }
    // An explicit time-out is respected; a missing one is derived from long periods only. A period
    // of 30000 ms gives 30 s, while 9999 ms leaves the request without a time-out. Whole seconds
    // are capped at 32767 so that the value fits int16_t.
    if (timeoutSec == kNoTimeout && periodMs > kLongPeriodMs) {
        timeoutSec = static_cast<int16_t>(periodMs / 1000 > 32767 ? 32767 : periodMs / 1000);
    }
    LxRequest* request =
        Build(static_cast<uint32_t>(LX_REQ_PERIODIC), onStart, allocation, tag, timeoutSec,
              accuracyM, static_cast<uint16_t>(0), static_cast<uint8_t>(0), static_cast<uint8_t>(0),
              static_cast<const int32_t*>(nullptr), 0u, static_cast<const int16_t*>(nullptr), 0u);
    if (request != nullptr) {
        // The constructor does not take the period, so it is stored once the request exists.
        request->periodMs = periodMs;
    }
    return request;
}

LxRequest* LxRequest::MakePosReqPeriodicList(uint32_t periodMs, const int32_t accuracyList[3],
                                             const int16_t timeoutList[6], LxReqStartFn onStart,
                                             LxMemAllocFn allocation, uintptr_t tag) {
    if (allocation != nullptr) {
        return nullptr;
    }
    // kNoAccuracy marks the request as driven by its level tables, and Dump prints those tables
    // for this value. Invalid lists do not fail the factory; the constructor then keeps its
    // defaults. Non-null lists must hold three and six values, as the full counts are passed on.
    LxRequest* request =
        Build(static_cast<uint32_t>(LX_REQ_PERIODIC), onStart, allocation, tag, kNoTimeout,
              kNoAccuracy, static_cast<uint16_t>(0), static_cast<uint8_t>(0),
              static_cast<uint8_t>(0), accuracyList, kAccuracyLevels, timeoutList, kTimeoutLevels);
    if (request != nullptr) {
        request->periodMs = periodMs;
    }
    return request;
}

LxRequest* LxRequest::MakePosReqSingle(int16_t timeoutSec, int32_t accuracyM, uint16_t maxAgeSec,
                                       LxReqStartFn onStart, LxMemAllocFn allocation,
                                       uintptr_t tag) {
    if (allocation != nullptr) {
        return nullptr;
    }
    return Build(static_cast<uint32_t>(LX_REQ_SINGLE_SHOT), onStart, allocation, tag, timeoutSec,
                 accuracyM, maxAgeSec, static_cast<uint8_t>(0), static_cast<uint8_t>(0),
                 static_cast<const int32_t*>(nullptr), 0u, static_cast<const int16_t*>(nullptr),
                 0u);
}

LxRequest* LxRequest::MakePosReqSingleList(const int32_t accuracyList[3],
                                           const int16_t timeoutList[6], uint16_t maxAgeSec,
                                           LxReqStartFn onStart, LxMemAllocFn allocation,
                                           uintptr_t tag) {
    if (allocation != nullptr) {
        return nullptr;
    }
    // As in the periodic list form, kNoAccuracy and kNoTimeout leave the choice to the level
    // tables; here the maximum age is passed along as well.
    return Build(static_cast<uint32_t>(LX_REQ_SINGLE_SHOT), onStart, allocation, tag, kNoTimeout,
                 kNoAccuracy, maxAgeSec, static_cast<uint8_t>(0), static_cast<uint8_t>(0),
                 accuracyList, kAccuracyLevels, timeoutList, kTimeoutLevels);
}

LxRequest* LxRequest::MakeMeasReqPeriodic(uint32_t periodMs, int32_t accuracyM, uint8_t enhanced,
                                          LxReqStartFn onStart, LxReqMeasurementFn onMeasurement,
                                          LxMemAllocFn allocation, uintptr_t tag, uint8_t ctime) {
    if (allocation != nullptr) {
        return nullptr;
    }
    // There is no time-out parameter here: periods of 10000 ms and more get one period in whole
    // seconds, capped at 32767, and shorter ones get none.
    int16_t timeoutSec = kNoTimeout;
    if (periodMs > kLongPeriodMs) {
        timeoutSec = static_cast<int16_t>(periodMs / 1000 > 32767 ? 32767 : periodMs / 1000);
    }
    LxRequest* request =
        Build(static_cast<uint32_t>(LX_REQ_MEAS_PERIODIC), onStart, allocation, tag, timeoutSec,
              accuracyM, static_cast<uint16_t>(0), enhanced, ctime,
              static_cast<const int32_t*>(nullptr), 0u, static_cast<const int16_t*>(nullptr), 0u);
    if (request != nullptr) {
        request->periodMs = periodMs;
        request->SetOnSIGMeasurement(onMeasurement);
    }
    return request;
}

LxRequest* LxRequest::MakeMeasReqSingle(int16_t timeoutSec, int32_t accuracyM, uint8_t enhanced,
                                        LxReqStartFn onStart, LxReqMeasurementFn onMeasurement,
                                        LxMemAllocFn allocation, uintptr_t tag, uint8_t ctime) {
    if (allocation != nullptr) {
        return nullptr;
    }
    LxRequest* request =
        Build(static_cast<uint32_t>(LX_REQ_MEAS_SINGLE_SHOT), onStart, allocation, tag, timeoutSec,
              accuracyM, static_cast<uint16_t>(0), enhanced, ctime,
              static_cast<const int32_t*>(nullptr), 0u, static_cast<const int16_t*>(nullptr), 0u);
    if (request != nullptr) {
        request->SetOnSIGMeasurement(onMeasurement);
    }
    return request;
}

namespace {

// Shared path for kinds that need no lists, age or measurement flags. It makes the allocation
// check on behalf of its callers, which therefore test just the returned pointer before adding
// their own fields.
LxRequest* BuildSimple(uint32_t kind, int16_t timeoutSec, int32_t accuracyM, LxReqStartFn onStart,
                       LxMemAllocFn allocation, uintptr_t tag) {
    if (allocation != nullptr) {
        return nullptr;
    }
    return Build(kind, onStart, allocation, tag, timeoutSec, accuracyM, static_cast<uint16_t>(0),
                 static_cast<uint8_t>(0), static_cast<uint8_t>(0),
                 static_cast<const int32_t*>(nullptr), 0u, static_cast<const int16_t*>(nullptr),
                 0u);
}

}  // namespace

LxRequest* LxRequest::MakeCollectEph(LxReqStartFn onStart, LxMemAllocFn allocation, uintptr_t tag) {
    // 400 m is the largest accuracy the constructor accepts, so it is stored as given and logs no
    // warning.
    return BuildSimple(LX_REQ_COLLECT_EPH, kNoTimeout, kMaxAccuracyM, onStart, allocation, tag);
}

LxRequest* LxRequest::MakeCntInReq(LxReqStartFn onStart, LxMemAllocFn allocation, uintptr_t tag) {
    return BuildSimple(LX_REQ_QUERY_CNTIN, kNoTimeout, kDefaultAccuracyM, onStart, allocation, tag);
}

LxRequest* LxRequest::MakeSyncInReq(int16_t timeoutSec, LxReqSyncInValueFn onSyncInValue,
                                    LxReqSyncInTimeFn onSyncInTime,
                                    LxReqSyncInStatusFn onSyncInStatus, LxReqStartFn onStart,
                                    LxMemAllocFn allocation, uintptr_t tag) {
    LxRequest* request =
        BuildSimple(LX_REQ_QUERY_SYNCIN, timeoutSec, kDefaultAccuracyM, onStart, allocation, tag);
    if (request != nullptr) {
        // Pool exhaustion and a refused allocation function both show up as null, so the callbacks
        // are set only on a real request.
        request->SetSyncInCallbacks(onSyncInValue, onSyncInTime, onSyncInStatus);
    }
    return request;
}

LxRequest* LxRequest::MakeAsstStatReq(LxReqStartFn onStart, LxReqAsstStatusFn onAsstStatus,
                                      LxMemAllocFn allocation, uintptr_t tag) {
    LxRequest* request = BuildSimple(LX_REQ_QUERY_RQD_ASST_DATA, kNoTimeout, kDefaultAccuracyM,
                                     onStart, allocation, tag);
    if (request != nullptr) {
        request->SetOnAsstStatus(onAsstStatus);
    }
    return request;
}

LxRequest* LxRequest::MakeGetGpsDataReq(uint32_t itemMask, LxReqStartFn onStart,
                                        LxReqGpsDataFn onGpsData, LxMemAllocFn allocation,
                                        uintptr_t tag) {
    LxRequest* request =
        BuildSimple(LX_REQ_QUERY_GPS_DATA, kNoTimeout, kDefaultAccuracyM, onStart, allocation, tag);
    if (request != nullptr) {
        // The mask has no constructor parameter; Dump prints it in hexadecimal for this kind.
        request->dataMask = itemMask;
        request->SetOnGpsData(onGpsData);
    }
    return request;
}

LxRequest* LxRequest::MakeFactTestReq(int32_t prn, int32_t glonassChannel, uint32_t itemCount,
                                      uint32_t mode, int16_t maxDurationSec,
                                      uint16_t averagingWindowSec, LxReqStartFn onStart,
                                      LxMemAllocFn allocation, uintptr_t tag) {
    if (allocation != nullptr) {
        return nullptr;
    }
    // The empty MeasurementType argument picks the constructor that converts PRN and channel to SV
    // numbers.
    return Build(MeasurementType{}, static_cast<uint32_t>(LX_REQ_FACTORY_TEST), onStart, allocation,
                 tag, prn, glonassChannel, itemCount, mode, maxDurationSec, averagingWindowSec);
}

LxRequest* LxRequest::MakeFactTestReqDefault(int32_t prn, uint32_t itemCount, uint32_t mode,
                                             int16_t maxDurationSec, uint16_t averagingWindowSec,
                                             LxReqStartFn onStart, LxMemAllocFn allocation,
                                             uintptr_t tag) {
    // Channel -8 converts to SV 255, so the request carries no GLONASS satellite.
    return MakeFactTestReq(prn, kNoGlonassChannel, itemCount, mode, maxDurationSec,
                           averagingWindowSec, onStart, allocation, tag);
}

LxRequest* LxRequest::MakeFreqScanReq(uint32_t first, uint32_t second, uint32_t third,
                                      uint32_t fourth, bool on, LxReqStartFn onStart,
                                      LxMemAllocFn allocation, uintptr_t tag) {
    // The flag picks which of the two satellite fields is filled. When on, PRN 1 gives SV 1 and
    // the GLONASS SV is 255; when off, PRN 255 gives SV 255 and channel 0 gives GLONASS SV 59. A
    // maximum duration of -1 equals kNoTimeout.
    LxRequest* request = MakeFactTestReq(on ? 1 : 255, on ? kNoGlonassChannel : 0, 0, 1, -1, 0xFFFF,
                                         onStart, allocation, tag);
    if (request != nullptr) {
        // The first byte repeats the SV number chosen above, 1 or 59, so the two places must be
        // changed together.
        LxFreqScanParams params{
            first, {second, third, fourth}, static_cast<uint8_t>(on ? 1 : 59), 1};
        request->SetFreqScanParams(params);
    }
    return request;
}

LxRequest* LxRequest::MakePlatformTestReq(const LxPlatformTestParams& params, LxReqStartFn onStart,
                                          LxMemAllocFn allocation, uintptr_t tag) {
    LxRequest* request =
        BuildSimple(LX_REQ_PLATFORM_TEST, kNoTimeout, kDefaultAccuracyM, onStart, allocation, tag);
    if (request != nullptr) {
        // The parameters are copied into the request, so the caller's structure need not outlive
        // this call.
        request->SetPlatformTestParams(params);
    }
    return request;
}

LxRequest* LxRequest::MakeGeofenceReq(double latitudeDeg, double longitudeDeg, double radiusM,
                                      LxReqStartFn onStart, LxReqGeofenceFn onGeofence,
                                      LxMemAllocFn allocation, uintptr_t tag) {
    LxRequest* request =
        BuildSimple(LX_REQ_GEOFENCE, kNoTimeout, kDefaultAccuracyM, onStart, allocation, tag);
    if (request != nullptr) {
        // Centre and radius are stored as given, without a range check.
        request->SetGeofenceArea(latitudeDeg, longitudeDeg, radiusM);
        request->SetOnGeofence(onGeofence);
    }
    return request;
}

LxRequest* LxRequest::MakeBreadcrumbReq(LxReqStartFn onStart, LxMemAllocFn allocation,
                                        uintptr_t tag) {
    return BuildSimple(LX_REQ_BREADCRUMB, kNoTimeout, kDefaultAccuracyM, onStart, allocation, tag);
}

namespace {
// Also a single program-wide hook, replaced by the next call to SetDestroyHook.
LxRequest::DestroyHook g_destroyHook = nullptr;
}  // namespace

void LxRequest::SetDestroyHook(DestroyHook hook) {
    g_destroyHook = hook;
}

// After this call the pointer is dead. The storage belongs to the pool, so the destructor is
// called explicitly and the slot released separately instead of using delete.
void LxRequest::Destroy(LxRequest* request) {
    if (request == nullptr) {
        return;
    }
    // Runs first, while the object is still intact and its fields can be read.
    if (g_destroyHook != nullptr) {
        g_destroyHook(request);
    }
    // Must be read before the destructor ends the object's lifetime. The getter is virtual, so a
    // derived class may supply a different word.
    uintptr_t holder = request->GetUserData();
    request->~LxRequest();
    // A request built here starts its slot; one held by a wrapper names the
    // wrapper's slot in its user word. Trying the request's own address first
    // keeps a host-set user word from freeing some other request's slot.
    if (!lxdebug_PoolRelease(LXDEBUG_POOL_REQUEST, request)) {
        lxdebug_PoolRelease(LXDEBUG_POOL_REQUEST, reinterpret_cast<const void*>(holder));
    }
}

// ---- dump

void LxRequest::Dump(const LxRequest* request, uint8_t zone) {
    // Leaving before any formatting keeps the call cheap when the zone is off, and allows a null
    // request.
    if (request == nullptr || !LxUtils::IsLogEnabled(zone)) {
        return;
    }
    LxUtils* utils = LxUtils::Instance();
    const LxRequest& r = *request;
    // The ten letters show which callbacks are set, in fixed positions. T appears twice: the fifth
    // is the factory test callback, the tenth the test report. The address is cut to its low 32
    // bits for the eight-digit field.
    LxUtils::Log(utils, zone, "%s(%08lX) cb=(%c%c%c%c%c%c %c%c%c%c) ", TypeName(r.kind),
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request)),
                 Letter(r.onStart != nullptr, 'S'), Letter(r.onNmea != nullptr, 'N'),
                 Letter(r.onResponse != nullptr, 'R'), Letter(r.onCntin != nullptr, 'C'),
                 Letter(r.onFactTest != nullptr, 'T'), Letter(r.onStop != nullptr, 'P'),
                 Letter(r.onSyncInValue != nullptr, 'Y'), Letter(r.onSyncInTime != nullptr, 'D'),
                 Letter(r.onSyncInStatus != nullptr, 'L'), Letter(r.onTestReport != nullptr, 'T'));
    // Adds the level tables only for requests without a single accuracy, where they are what tells
    // one request from another. Indices are printed from 1.
    auto levels = [&]() {
        if (r.accuracyM != kNoAccuracy) {
            return;
        }
        for (uint32_t i = 0; i < kAccuracyLevels; ++i) {
            LxUtils::Log(utils, zone, " s_mask_acc%d=%ld", i + 1, r.accuracyLevelsM[i]);
        }
        for (uint32_t i = 0; i < kTimeoutLevels; ++i) {
            LxUtils::Log(utils, zone, " s_mask_tout%d=%d", i + 1, r.timeoutLevelsSec[i]);
        }
    };
    switch (r.kind) {
        case LX_REQ_PERIODIC:
        case LX_REQ_TIMER:
            LxUtils::Log(utils, zone, " acc=%ld per=%lu timeout=%hd", r.accuracyM, r.periodMs,
                         r.timeoutSec);
            levels();
            break;
        case LX_REQ_SINGLE_SHOT:
            LxUtils::Log(utils, zone, " acc=%ld tout=%hd age=%hu", r.accuracyM, r.timeoutSec,
                         r.maxAgeSec);
            levels();
            break;
        case LX_REQ_MEAS_SINGLE_SHOT:
            LxUtils::Log(utils, zone, " acc=%ld tout=%hd Enh=%d Ctime=%d", r.accuracyM,
                         r.timeoutSec, r.enhanced, r.ctime);
            break;
        case LX_REQ_MEAS_PERIODIC:
            LxUtils::Log(utils, zone, " acc=%ld tout=%hd per=%lu timeout=%hd Enh=%d Ctime=%d",
                         r.accuracyM, r.timeoutSec, r.periodMs, r.timeoutSec, r.enhanced, r.ctime);
            break;
        case LX_REQ_FACTORY_TEST:
            // The first satellite is turned back into a PRN, but the GLONASS one in brackets is
            // the engine SV number, 52..65, or 255 for none.
            LxUtils::Log(utils, zone, "PRN=%hd(%hd) items=%d mode=%d max_duration=%hd",
                         PrnOfSv(r.svNumber), r.glonassSvNumber, r.itemCount, r.mode, r.timeoutSec);
            break;
        case LX_REQ_QUERY_GPS_DATA:
            LxUtils::Log(utils, zone, " data=0x%lx", r.dataMask);
            break;
        case LX_REQ_PLATFORM_TEST: {
            const LxPlatformTestParams& t = r.platformTest;
            LxUtils::Log(
                utils, zone, " test=%d p0=%ld p1=%ld p2=%ld p3=%ld p4=%ld p5=%ld DurationSec=%ld",
                t.testNumber, t.p[0], t.p[1], t.p[2], t.p[3], t.p[4], t.p[5], r.durationSec);
            LxUtils::Log(utils, zone, " data=0x%lx", r.dataMask);
            break;
        }
        default:
            break;
    }
    // Ends the line that the separate Log calls above built up piece by piece; kinds without a
    // case of their own get just the common prefix.
    LxUtils::Log(utils, zone, "\n");
}

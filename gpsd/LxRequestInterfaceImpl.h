/*
 * Defines the listener interfaces that a customer implements and the wrapper that joins them to
 * one engine request. Calls from the customer either store a listener or go on to request_. Calls
 * from the engine come in through the static functions, which have no object of their own and find
 * the wrapper by the request's user data. The wrapper must therefore be stored there before the
 * first callback arrives.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxRequest.h"

namespace velmora {

// Declared ahead because each listener's Call takes a pointer to it.
class LxRequestInterfaceImpl;

// Customer listeners of a request, one callback each.
#define LX_CUST_LISTENER(Name, ...)                                            \
    class Name {                                                               \
      public:                                                                  \
        virtual ~Name() = default;                                             \
        virtual void Call(LxRequestInterfaceImpl* request, ##__VA_ARGS__) = 0; \
    }
// Expands to a class ILxCustReqNmea with a pure virtual Call(LxRequestInterfaceImpl* request,
// const char* text, int16_t length). The arguments after the name follow the request in Call.
LX_CUST_LISTENER(ILxCustReqNmea, const char* text, int16_t length);
LX_CUST_LISTENER(ILxCustReqResponse, const LxPeFixReport* report);
LX_CUST_LISTENER(ILxCustReqMeas, const LxMsaMeasReport* report);
LX_CUST_LISTENER(ILxCustReqCntin, int32_t status, double frequencyPpb, double uncertaintyPpb);
LX_CUST_LISTENER(ILxCustReqFactTest, const LxPeFactTestResult* result);
// The wrapper passed to this Call is deleted soon after it returns, so the pointer must not be
// kept.
LX_CUST_LISTENER(ILxCustReqStop, int32_t reason);
LX_CUST_LISTENER(ILxCustReqStart, int32_t code);
LX_CUST_LISTENER(ILxCustReqAsstStatus, const LxAsstStatus* status);
LX_CUST_LISTENER(ILxCustReqGpsData, uint32_t itemCode, const void* item);
LX_CUST_LISTENER(ILxCustReqGeofence, int32_t event, const LxPeFixReport* report);
LX_CUST_LISTENER(ILxCustReqSyncInStatus, int32_t status);
LX_CUST_LISTENER(ILxCustReqSyncInReport, int32_t status, double value);
LX_CUST_LISTENER(ILxCustReqSyncInLatched, int32_t status, const LxSyncInGpsTime* time);
#undef LX_CUST_LISTENER

// A customer's engine request: it keeps the customer's listeners, tells the
// GPS interface of the callbacks of the request it follows, and deletes
// itself when its request stops. Deleting it does not release the request.
class LxRequestInterfaceImpl {
  public:
    // Only stores the two values. Setting the user data and installing the callbacks is up to the
    // creator, as Wrap in the factory does.
    LxRequestInterfaceImpl(LxRequest* request, uint32_t kind) : request_(request), kind_(kind) {}
    virtual ~LxRequestInterfaceImpl() = default;
    // A copy would have no request pointing back at it: the user data holds one address, and
    // OnStop deletes just that wrapper.
    LxRequestInterfaceImpl(const LxRequestInterfaceImpl&) = delete;
    LxRequestInterfaceImpl& operator=(const LxRequestInterfaceImpl&) = delete;

    // For each of these setters a later call replaces the earlier listener, and null removes it.
    virtual void SetOnNmea(ILxCustReqNmea* listener);
    virtual void SetOnResponse(ILxCustReqResponse* listener);
    virtual void SetOnSIGMeasurement(ILxCustReqMeas* listener);
    virtual void SetOnCntin(ILxCustReqCntin* listener);
    virtual void SetOnFactTest(ILxCustReqFactTest* listener);
    virtual void SetOnStop(ILxCustReqStop* listener);
    virtual void SetOnStart(ILxCustReqStart* listener);
    virtual void StopAfter(int32_t validFixes, int32_t dueFixes, int32_t durationSec,
                           uint16_t third);
    virtual void SetGsvRate(uint16_t divider);

    LxRequest* Request() const { return request_; }
    uint32_t Kind() const { return kind_; }
    void SetGeofenceListener(ILxCustReqGeofence* listener) { geofence_ = listener; }

    // The callbacks installed on the engine's request.
    static void OnStart(LxRequest* request, int32_t code);
    // Deletes the wrapper, so pointers to it are dead once this returns.
    static void OnStop(LxRequest* request, int32_t reason);
    static void OnNmea(LxRequest* request, const char* text, int16_t length);
    static void OnResponse(LxRequest* request, const LxPeFixReport* report);
    static void OnFactTest(LxRequest* request, const LxPeFactTestResult* result);
    static void OnMeas(LxRequest* request, const LxMsaMeasReport* report);
    static void OnCntin(LxRequest* request, int32_t status, double frequencyPpb,
                        double uncertaintyPpb);
    static void OnAsstStatus(LxRequest* request, const LxAsstStatus* status);
    static void OnGpsData(LxRequest* request, uint32_t itemCode, const void* item);
    static void OnGeofence(LxRequest* request, int32_t event, const LxPeFixReport* report);
    static void OnSyncInStatus(LxRequest* request, int32_t status);
    static void OnSyncInReport(LxRequest* request, int32_t status, double value);
    static void OnSyncInLatched(LxRequest* request, int32_t status, const LxSyncInGpsTime* time);

  private:
    // Asserts that the request has a wrapper, so callers use the result without a check.
    static LxRequestInterfaceImpl* Of(LxRequest* request);

    LxRequest* request_;
    uint32_t kind_;
    uint32_t zero_ = 0;
    // Listeners are borrowed. The wrapper never deletes them, so each must outlive the request or
    // be set back to null before it goes. A null field means that the event is not passed on to
    // the customer.
    ILxCustReqNmea* nmea_ = nullptr;
    ILxCustReqResponse* response_ = nullptr;
    ILxCustReqMeas* meas_ = nullptr;
    ILxCustReqCntin* cntin_ = nullptr;
    ILxCustReqFactTest* fact_test_ = nullptr;
    ILxCustReqStop* stop_ = nullptr;
    ILxCustReqStart* start_ = nullptr;
    ILxCustReqAsstStatus* asst_status_ = nullptr;
    ILxCustReqGpsData* gps_data_ = nullptr;
    ILxCustReqGeofence* geofence_ = nullptr;
    ILxCustReqSyncInStatus* sync_in_status_ = nullptr;
    ILxCustReqSyncInReport* sync_in_report_ = nullptr;
    ILxCustReqSyncInLatched* sync_in_latched_ = nullptr;
};

}  // namespace velmora

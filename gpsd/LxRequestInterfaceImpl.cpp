/*
 * Routes the engine's callbacks on a request to the customer's listeners. A static callback gets
 * the engine's request, and Of turns its user data back into the wrapper. For start, stop, NMEA,
 * response and fact test the GPS interface is told first; then, as in the other callbacks, the
 * matching listener is called if it is set. The stop ends this: OnStop cuts the link and deletes
 * the wrapper, so no other callback may follow it.
 */
#include "gpsd/LxRequestInterfaceImpl.h"

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/LxGpsdInterface.h"

namespace velmora {
namespace {

void Enter(const char* name) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: LxRequest::%s()\n", name);
}

void Callback(const char* line) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s", line);
}

GpsInterfaceImpl* Gps() {
    return &GpsInterfaceImpl::Instance();
}

}  // namespace

// Changes the stored pointer only. The factory installs OnNmea on position and fact-test requests,
// so on another kind this listener hears nothing.
void LxRequestInterfaceImpl::SetOnNmea(ILxCustReqNmea* listener) {
    Enter("SetOnNmea");
    nmea_ = listener;
}

void LxRequestInterfaceImpl::SetOnResponse(ILxCustReqResponse* listener) {
    Enter("SetOnResponse");
    response_ = listener;
}

void LxRequestInterfaceImpl::SetOnSIGMeasurement(ILxCustReqMeas* listener) {
    Enter("SetOnSIGMeasurement");
    meas_ = listener;
    // The engine's callback follows the listener: a null listener passes null on to the request.
    // The field is set first, so that OnMeas finds the listener as soon as it is installed.
    request_->SetOnSIGMeasurement(listener != nullptr ? &OnMeas : nullptr);
}

void LxRequestInterfaceImpl::SetOnCntin(ILxCustReqCntin* listener) {
    Enter("SetOnCntin");
    cntin_ = listener;
    // The factory gives OnCntin to none of its makers, so this call is what brings it to the
    // engine's request.
    request_->SetOnCntin(listener != nullptr ? &OnCntin : nullptr);
}

void LxRequestInterfaceImpl::SetOnFactTest(ILxCustReqFactTest* listener) {
    Enter("SetOnFactTest");
    fact_test_ = listener;
}

// Null silences only the customer. The engine's OnStop stays installed, so the wrapper is still
// cleaned up.
void LxRequestInterfaceImpl::SetOnStop(ILxCustReqStop* listener) {
    Enter("SetOnStop");
    stop_ = listener;
}

void LxRequestInterfaceImpl::SetOnStart(ILxCustReqStart* listener) {
    Enter("SetOnStart");
    start_ = listener;
}

void LxRequestInterfaceImpl::StopAfter(int32_t validFixes, int32_t dueFixes, int32_t durationSec,
                                       uint16_t third) {
    Enter("StopAfter");
    GPSD_ASSERT_MAIN_THREAD();
    // The limits go straight to the engine's request; the wrapper keeps no copy of them.
    request_->StopAfter(validFixes, dueFixes, durationSec, third);
}

void LxRequestInterfaceImpl::SetGsvRate(uint16_t divider) {
    Enter("SetGsvRate");
    GPSD_ASSERT_MAIN_THREAD();
    request_->SetGsvRate(divider);
}

// Finds the wrapper by the address that the factory stored in the request's user data. A zero
// there means that no wrapper is tied to the request, or that OnStop has already cut the tie, and
// ends in the assert instead of a call through a dead pointer.
LxRequestInterfaceImpl* LxRequestInterfaceImpl::Of(LxRequest* request) {
    GPS_HAL_ASSERT(request);
    LxRequestInterfaceImpl* self =
        reinterpret_cast<LxRequestInterfaceImpl*>(request->GetUserData());
    if (self == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "pReqImpl");
    }
    return self;
}

// The GPS interface hears of the start even when the customer has set no listener.
void LxRequestInterfaceImpl::OnStart(LxRequest* request, int32_t code) {
    GPS_HAL_ASSERT(request);
    LxRequestInterfaceImpl* self = Of(request);
    if (Gps() != nullptr) {
        Gps()->OnCustomerStart(request, code);
    }
    if (self->start_ != nullptr) {
        Callback("CUST CB: LxRequest::OnStart()\n");
        self->start_->Call(self, code);
    }
}

// The order matters here: the interface and the listener run while the wrapper is still whole, and
// the delete comes last. A listener may use the wrapper during its call, but must not delete it or
// keep the pointer.
void LxRequestInterfaceImpl::OnStop(LxRequest* request, int32_t reason) {
    GPS_HAL_ASSERT(request);
    LxRequestInterfaceImpl* self = Of(request);
    if (Gps() != nullptr) {
        Gps()->OnCustomerStop(request, reason);
    }
    if (self->stop_ != nullptr) {
        Callback("CUST CB: LxRequest::OnStop()\n");
        self->stop_->Call(self, reason);
    }
    // Runs with or without a listener, and only after the listener has returned.
    HalPlatf::RestoreConfigState();
    // The request is the engine's; only the wrapper ends here.
    request->SetUserData(0);
    // With the user data already zero, Of can no longer hand out this address.
    delete self;
}

// The interface and the listener get the engine's own pointer and length, as nothing is copied
// here.
void LxRequestInterfaceImpl::OnNmea(LxRequest* request, const char* text, int16_t length) {
    GPS_HAL_ASSERT(request);
    LxRequestInterfaceImpl* self = Of(request);
    if (Gps() != nullptr) {
        Gps()->OnCustomerNmea(request, text, length);
    }
    if (self->nmea_ != nullptr) {
        Callback("CUST CB: LxRequest::OnNmea()\n");
        self->nmea_->Call(self, text, length);
    }
}

void LxRequestInterfaceImpl::OnResponse(LxRequest* request, const LxPeFixReport* report) {
    GPS_HAL_ASSERT(request);
    LxRequestInterfaceImpl* self = Of(request);
    if (Gps() != nullptr) {
        Gps()->OnCustomerResponse(request, report);
    }
    if (self->response_ != nullptr) {
        Callback("CUST CB: LxRequest::OnResponse()\n");
        self->response_->Call(self, report);
    }
}

// Installed only for fact-test requests, through the kFactTest bit of the factory's mask.
void LxRequestInterfaceImpl::OnFactTest(LxRequest* request, const LxPeFactTestResult* result) {
    GPS_HAL_ASSERT(request);
    LxRequestInterfaceImpl* self = Of(request);
    if (Gps() != nullptr) {
        Gps()->OnCustomerFactTest(request, result);
    }
    if (self->fact_test_ != nullptr) {
        Callback("CUST CB: LxRequest::OnFactTest()\n");
        self->fact_test_->Call(self, result);
    }
}

// Gets here from a measurement request, whose maker takes it, or from any request on which
// SetOnSIGMeasurement has installed it. The GPS interface is not told, and without a listener the
// report is dropped.
void LxRequestInterfaceImpl::OnMeas(LxRequest* request, const LxMsaMeasReport* report) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->meas_ != nullptr) {
        Callback("CUST CB: LxRequest::OnMeas()\n");
        self->meas_->Call(self, report);
    }
}

void LxRequestInterfaceImpl::OnCntin(LxRequest* request, int32_t status, double frequencyPpb,
                                     double uncertaintyPpb) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->cntin_ != nullptr) {
        Callback("CUST CB: LxRequest::OnCntin()\n");
        self->cntin_->Call(self, status, frequencyPpb, uncertaintyPpb);
    }
}

void LxRequestInterfaceImpl::OnAsstStatus(LxRequest* request, const LxAsstStatus* status) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->asst_status_ != nullptr) {
        Callback("CUST CB: LxRequest::OnAsstStatus()\n");
        self->asst_status_->Call(self, status);
    }
}

void LxRequestInterfaceImpl::OnGpsData(LxRequest* request, uint32_t itemCode, const void* item) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->gps_data_ != nullptr) {
        Callback("CUST CB: LxRequest::OnGpsData()\n");
        self->gps_data_->Call(self, itemCode, item);
    }
}

// The listener is the one the factory set before it returned the wrapper. The event's number is
// logged just before the call.
void LxRequestInterfaceImpl::OnGeofence(LxRequest* request, int32_t event,
                                        const LxPeFixReport* report) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->geofence_ != nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST CB: %s(%d)\n", "LxReqOnGeofenceEvent",
                       static_cast<int>(event));
        self->geofence_->Call(self, event, report);
    }
}

// Of runs before the listener is looked at, so a request without a wrapper ends in its assert even
// where nobody listens.
void LxRequestInterfaceImpl::OnSyncInStatus(LxRequest* request, int32_t status) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->sync_in_status_ != nullptr) {
        Callback("CUST CB: LxRequest::OnSyncInStatus()\n");
        self->sync_in_status_->Call(self, status);
    }
}

void LxRequestInterfaceImpl::OnSyncInReport(LxRequest* request, int32_t status, double value) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->sync_in_report_ != nullptr) {
        Callback("CUST CB: LxRequest::OnSyncInReport()\n");
        self->sync_in_report_->Call(self, status, value);
    }
}

void LxRequestInterfaceImpl::OnSyncInLatched(LxRequest* request, int32_t status,
                                             const LxSyncInGpsTime* time) {
    LxRequestInterfaceImpl* self = Of(request);
    if (self->sync_in_latched_ != nullptr) {
        Callback("CUST CB: LxRequest::OnSyncInLatched()\n");
        self->sync_in_latched_->Call(self, status, time);
    }
}

}  // namespace velmora

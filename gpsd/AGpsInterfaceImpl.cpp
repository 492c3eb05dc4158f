/*
 * Links the framework's C function table for assisted GPS with the SUPL side. The free functions
 * exist because the table holds plain function pointers, and each forwards to the single instance.
 * Calls from the framework go down to the link given to SetSupl or, for a server name, into the
 * SUPL settings. Requests for a data connection go up through the status callback stored by init,
 * so they reach the framework only once init has run.
 */
#include "gpsd/AGpsInterfaceImpl.h"

#include <cstdio>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/SuplConfig.h"

namespace velmora {
namespace {

void AgpsInit(AGpsCallbacks* callbacks) {
    AGpsInterfaceImpl::Instance().init(callbacks);
}
int AgpsOpen(const char* apn) {
    return AGpsInterfaceImpl::Instance().data_conn_open(apn);
}
int AgpsClosed() {
    return AGpsInterfaceImpl::Instance().data_conn_closed();
}
int AgpsFailed() {
    return AGpsInterfaceImpl::Instance().data_conn_failed();
}
int AgpsServer(uint16_t type, const char* hostname, int port) {
    return AGpsInterfaceImpl::Instance().set_server(type, hostname, port);
}

const AGpsInterface kTable = {24, &AgpsInit, &AgpsOpen, &AgpsClosed, &AgpsFailed, &AgpsServer};

}  // namespace

AGpsInterfaceImpl& AGpsInterfaceImpl::Instance() {
    static AGpsInterfaceImpl instance;
    return instance;
}

const AGpsInterface* AGpsInterfaceImpl::Table() {
    return &kTable;
}

void AGpsInterfaceImpl::init(AGpsCallbacks* callbacks) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsInterfaceImpl::%s()\n", "init");
    GPS_HAL_ASSERT(callbacks);
    callbacks_ = callbacks;
}

int AGpsInterfaceImpl::data_conn_open(const char* apn) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsInterfaceImpl::%s(%s)\n", "data_conn_open",
                   apn != nullptr ? apn : "");
    if (supl_ != nullptr) {
        supl_->OpenConnection();
    }
    return 0;
}

int AGpsInterfaceImpl::data_conn_closed() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsInterfaceImpl::%s\n", "data_conn_closed");
    return 0;
}

int AGpsInterfaceImpl::data_conn_failed() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsInterfaceImpl::%s\n", "data_conn_failed");
    if (supl_ != nullptr) {
        // RequestDataConnection reports the same result 0 when it cannot ask at all, so the SUPL
        // side sees both cases alike.
        supl_->OnConnected(0);
    }
    return 0;
}

int AGpsInterfaceImpl::set_server(uint16_t type, const char* hostname, int port) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsInterfaceImpl::%s(%d, %s, %d)\n", "set_server",
                   static_cast<int>(type), hostname != nullptr ? hostname : "", port);
    // Another server type or a null name leaves the stored server as it was and still returns 0,
    // so the result does not tell the caller whether the name was taken.
    if (type != AGPS_TYPE_SUPL || hostname == nullptr) {
        return 0;
    }
    SuplConfig::Values& values = SuplConfig::Instance().values;
    snprintf(values.acSuplServer, sizeof(values.acSuplServer), "%s", hostname);
    values.SuplPort = port;
    return 0;
}

// The callers check callbacks_ and status_cb first; this method relies on that. The record lives
// on the stack and is valid only until the callback returns.
void AGpsInterfaceImpl::Status(uint16_t status) {
    AGpsStatus record{};
    record.size = sizeof(AGpsStatus);
    record.type = AGPS_TYPE_SUPL;
    record.status = status;
    record.ipaddr = 0;
    callbacks_->status_cb(&record);
}

void AGpsInterfaceImpl::RequestDataConnection() {
    if (callbacks_ == nullptr || callbacks_->status_cb == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "AGpsInterfaceImpl::%s(): callbacks are not initialized\n",
                       "RequestDataConnection");
        // No request goes out, so no open or failed call will come back in answer; the SUPL side
        // is told of the failure here instead.
        if (supl_ != nullptr) {
            supl_->OnConnected(0);
        }
        return;
    }
    Status(GPS_REQUEST_AGPS_DATA_CONN);
}

void AGpsInterfaceImpl::ReleaseDataConnection() {
    if (callbacks_ == nullptr || callbacks_->status_cb == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "AGpsInterfaceImpl::%s(): callbacks are not initialized\n",
                       "ReleaseDataConnection");
        return;
    }
    Status(GPS_RELEASE_AGPS_DATA_CONN);
}

}  // namespace velmora

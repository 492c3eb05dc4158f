/*
 * Passes SUPL notifications to a framework callback and returns the user's answer to the SUPL
 * engine. Notify turns the request's type into flags and a default response, remembers the id and
 * that default, and calls notify_cb; the framework then answers through the function table, which
 * leads to respond and Answer. If init has not supplied a callback, the default goes to the engine
 * at once. A single notification is remembered, so a newer one replaces the older.
 */
#include "gpsd/GpsNiInterfaceImpl.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"

namespace velmora {
namespace {

constexpr uint32_t kNiTypeUmtsSupl = 2;
constexpr int32_t kNotifyTimeoutSec = 6;
constexpr uint32_t kNeedNotify = 1;
constexpr uint32_t kNeedVerify = 2;
constexpr uint32_t kPrivacyOverride = 4;
constexpr size_t kRequestorBytes = 127;
constexpr size_t kTextBytes = 1023;

// The table holds plain function pointers, which carry no object, so both entries go through the
// singleton.
void NiInit(GpsNiCallbacks* callbacks) {
    GpsNiInterfaceImpl::Instance().init(callbacks);
}
void NiRespond(int id, int response) {
    GpsNiInterfaceImpl::Instance().respond(id, response);
}
const GpsNiInterface kTable = {12, &NiInit, &NiRespond};

// The limit counts input bytes, not characters, so out needs 2 * limit + 1 chars: 255 for 127
// bytes, 2047 for 1023. Each snprintf also writes a terminator that the next pair overwrites. A
// count of 0 writes nothing at all.
void Hex(char* out, const uint8_t* bytes, size_t count, size_t limit) {
    count = count < limit ? count : limit;
    for (size_t i = 0; i < count; ++i) {
        snprintf(out + 2 * i, 3, "%02X", bytes[i]);
    }
}

}  // namespace

GpsNiInterfaceImpl& GpsNiInterfaceImpl::Instance() {
    static GpsNiInterfaceImpl instance;
    return instance;
}

const GpsNiInterface* GpsNiInterfaceImpl::Table() {
    return &kTable;
}

void GpsNiInterfaceImpl::init(GpsNiCallbacks* callbacks) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsNiInterfaceImpl::%s()\n", "init");
    GPS_HAL_ASSERT(callbacks);
    callbacks_ = callbacks;
}

void GpsNiInterfaceImpl::Answer(bool accepted) {
    if (engine_ != nullptr) {
        engine_->VerificationRsp(accepted ? 1 : 0);
    }
}

void GpsNiInterfaceImpl::respond(int notification_id, int response) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsNiInterfaceImpl::%s(%d, %d)\n", "respond",
                   notification_id, response);
    // No answer from the user: the notification's own default decides, so a
    // request whose default is to deny is not granted by silence.
    if (response == GPS_NI_RESPONSE_NORESP && notification_id == pendingId_) {
        // After a type 3 request the stored default is DENY, so a response of 3 becomes 2 and the
        // engine gets 0.
        response = pendingDefault_;
    }
    Answer(response != GPS_NI_RESPONSE_DENY);
}

void GpsNiInterfaceImpl::Notify(const LxSuplNotification& request) {
    if (request.notificationType < 0 || request.notificationType > 4) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "notificationType <= 4");
    }
    auto notification = std::make_unique<GpsNiNotification>();
    // Leaves requestor_id and text as empty strings when the request does not carry them.
    memset(notification.get(), 0, sizeof(GpsNiNotification));
    notification->size = sizeof(GpsNiNotification);
    // Ids start at 1, so the initial pendingId_ of 0 matches no notification.
    notification->notification_id = counter_++;
    notification->ni_type = kNiTypeUmtsSupl;
    notification->timeout = kNotifyTimeoutSec;
    notification->default_response = GPS_NI_RESPONSE_ACCEPT;
    // Types 2 and 3 set the same flags and differ only in what silence means: accept for 2, deny
    // for 3.
    switch (request.notificationType) {
        case 0:
            return;  // neither notify nor verify
        case 1:
            notification->notify_flags = kNeedNotify;
            break;
        case 2:
            notification->notify_flags = kNeedNotify | kNeedVerify;
            break;
        case 3:
            notification->notify_flags = kNeedNotify | kNeedVerify;
            notification->default_response = GPS_NI_RESPONSE_DENY;
            break;
        default:
            notification->notify_flags = kPrivacyOverride;
            break;
    }
    if (callbacks_ == nullptr || callbacks_->notify_cb == nullptr) {
        // Nobody to ask: the notification's default answers.
        Answer(notification->default_response != GPS_NI_RESPONSE_DENY);
        return;
    }
    // A request without an encoding is treated like encodingType 1. Of the accepted values only 0
    // changes, to 3.
    int32_t encoding = 1;
    if (request.encodingTypePresent != 0) {
        switch (request.encodingType) {
            case 0:
                encoding = 3;
                break;
            case 1:
                encoding = 1;
                break;
            case 2:
                encoding = 2;
                break;
            default:
                GpsHalAssert(__FILE__, __LINE__, "%s", "encodingType <= 2");
        }
    }
    notification->requestor_id_encoding = encoding;
    notification->text_encoding = encoding;
    // The length is cut to the request's own array before Hex cuts it to the output's limit, so an
    // overlong length field cannot read past the array.
    if (request.requestorIdPresent != 0 && request.requestorIdLength >= 1) {
        Hex(notification->requestor_id, request.requestorId,
            std::min<size_t>(request.requestorIdLength, sizeof(request.requestorId)),
            kRequestorBytes);
    }
    if (request.clientNamePresent != 0 && request.clientNameLength >= 1) {
        Hex(notification->text, request.clientName,
            std::min<size_t>(request.clientNameLength, sizeof(request.clientName)), kTextBytes);
    }
    // Stored before the callback runs, because the framework may call respond from inside it.
    pendingId_ = notification->notification_id;
    pendingDefault_ = notification->default_response;
    // The notification is freed when Notify returns, so the pointer is valid only during this
    // call.
    callbacks_->notify_cb(notification.get());
}

}  // namespace velmora

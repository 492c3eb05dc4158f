#pragma once

#include <cstdint>
#include <string>

#include "platform/gpshal/GpsHal.h"

// What the positioning daemon and the platform GPS module agree on over
// their pair of FIFOs: paths, pipe names, server and message ids, the sizes of
// the byte blocks, and the one-line trace of every message. Both ends
// include this header; neither defines a message id of its own.

namespace velmora::gpsi {

// Module to daemon; the daemon opens it for reading first.
inline constexpr const char* kPipeToGpsd = "/data/gps/.gps.interface.pipe.to_gpsd";
// Daemon to module.
inline constexpr const char* kPipeToJni = "/data/gps/.gps.interface.pipe.to_jni";
inline constexpr const char* kDaemonPipeName = "GPSD";
inline constexpr const char* kModulePipeName = "LIBGPS";

enum ServerId : int32_t {
    kServerGpsInterface = 0,  // module to daemon: interface calls
    kServerCallbacks = 1,     // daemon to module: framework callbacks
    kServerExtensionIn = 2,   // module to daemon: extension messages
    kServerExtensionOut = 3,  // daemon to module: extension messages
};

enum MessageId : int32_t {
    kGpsInit = 0,
    kGpsStart = 1,
    kGpsStop = 2,
    kGpsCleanup = 3,
    kGpsInjectTime = 4,
    kGpsInjectLocation = 5,
    kGpsDeleteAidingData = 6,
    kGpsSetPositionMode = 7,
    kGpsXtraInjectXtraData = 8,
    kAgpsDataConnOpen = 9,
    kAgpsDataConnClosed = 10,
    kAgpsDataConnFailed = 11,
    kAgpsSetServer = 12,
    kGpsNiRespond = 13,
    kAgpsRilSetRefLocation = 14,
    kAgpsRilSetSetId = 15,
    kAgpsRilNiMessage = 16,
    kAgpsRilUpdateNetworkState = 17,
    kAgpsRilUpdateNetworkAvailability = 18,
    kInterfaceMessageCount = 19,

    kLocationCb = 256,
    kStatusCb = 257,
    kSvStatusCb = 258,
    kNmeaCb = 259,
    kSetCapabilitiesCb = 260,
    kAcquireWakelockCb = 261,
    kReleaseWakelockCb = 262,
    kRequestUtcTimeCb = 263,
    kXtraDownloadRequestCb = 264,
    kAgpsStatusCb = 265,
    kNiNotifyCb = 266,
    kAgpsRilRequestSetId = 267,
    kAgpsRilRequestRefLoc = 268,
};

// Byte-block lengths.
inline constexpr size_t kGpsLocationSize = sizeof(GpsLocation);
inline constexpr size_t kGpsStatusSize = sizeof(GpsStatus);
inline constexpr size_t kGpsSvStatusSize = sizeof(GpsSvStatus);
inline constexpr size_t kAGpsStatusSize = sizeof(AGpsStatus);
inline constexpr size_t kGpsNiNotificationSize = sizeof(GpsNiNotification);
inline constexpr size_t kAGpsRefLocationSize = sizeof(AGpsRefLocation);

// Extension-message session of an asynchronous message.
inline constexpr int32_t kNoSlot = -1;
inline constexpr int32_t kNoSession = -1;
// Waiting-session slots of the module.
inline constexpr int32_t kSessionSlots = 10;

// Trace prefixes.
inline constexpr const char* kTraceClientOut = "GPSIC.OUT.";
inline constexpr const char* kTraceClientIn = "GPSIC.INP.";
inline constexpr const char* kTraceClientOther = "GPSIC.OTH.";
inline constexpr const char* kTraceClientIgnored = "GPSIC.IGN.";
inline constexpr const char* kTraceServerIn = "GPSIS.INP.";
inline constexpr const char* kTraceServerOut = "GPSIS.OUT.";

// Trace lines (each ends with a line feed). The message ids without
// arguments (0 to 3, 10, 11, 261 to 264) share TraceNoArgs; an id outside
// that set gives an empty string.
std::string TraceNoArgs(const char* prefix, int32_t message_id);
std::string TraceInjectTime(const char* prefix, int64_t time, int64_t reference, int uncertainty);
std::string TraceInjectLocation(const char* prefix, double latitude, double longitude,
                                float accuracy);
std::string TraceDeleteAidingData(const char* prefix, uint16_t flags);
std::string TraceSetPositionMode(const char* prefix, uint32_t mode, uint32_t recurrence,
                                 uint32_t min_interval, uint32_t accuracy, uint32_t time);
std::string TraceXtraData(const char* prefix, const void* data, int length);
std::string TraceDataConnOpen(const char* prefix, const char* apn);
std::string TraceSetServer(const char* prefix, uint16_t type, const char* hostname, int port);
std::string TraceNiRespond(const char* prefix, int id, int response);
std::string TraceSetRefLocation(const char* prefix, const AGpsRefLocation* location, uint32_t size);
std::string TraceSetSetId(const char* prefix, uint16_t type, const char* set_id);
std::string TraceRilNiMessage(const char* prefix, const uint8_t* message, uint32_t length);
std::string TraceNetworkState(const char* prefix, int connected, int type, int roaming,
                              const char* extra_info);
std::string TraceNetworkAvailability(const char* prefix, int available, const char* apn);
std::string TraceLocation(const char* prefix, const GpsLocation* location);
std::string TraceStatus(const char* prefix, const GpsStatus* status);
std::string TraceSvStatus(const char* prefix, const GpsSvStatus* status);
std::string TraceNmea(const char* prefix, int64_t timestamp, const char* sentence, int length);
std::string TraceCapabilities(const char* prefix, uint32_t capabilities);
std::string TraceAgpsStatus(const char* prefix, const AGpsStatus* status);
std::string TraceNiNotify(const char* prefix, const GpsNiNotification* notification);
std::string TraceRequestSetId(const char* prefix, uint32_t flags);
std::string TraceRequestRefLoc(const char* prefix, uint32_t flags);
std::string TraceExtension(const char* prefix, int32_t id, const void* data, uint32_t length,
                           int32_t slot, int32_t session, const void* cookie);

}  // namespace velmora::gpsi

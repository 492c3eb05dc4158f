/*
 * Turns the GPS framework's calls into messages for the daemon. The framework finds the exported
 * module record, opens the device and takes from it the main table, whose extension entry hands
 * out the other tables by name. Entries that need the daemon share one template that waits for the
 * connection, then builds, sends and traces a message; the init entries instead leave their
 * callbacks with GpsiClient. Start, stop, cleanup, mode and server calls first update the last
 * known state, under its lock, so that the client can replay it to the daemon on a new connection.
 */
#include "gps_module/GpsModule.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gps_module/GpsiClient.h"
#include "ipc/CallSentry.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcHost.h"
#include "ipc/IpcMessage.h"

namespace velmora {
namespace {

using namespace gpsi;

// Builds one message of an entry, sends it and traces it; -1 when it was not
// sent. `fill` writes the fields, `trace` gives the trace line.
template <typename Fill, typename Trace>
int Forward(const char* name, int32_t message_id, Fill fill, Trace trace) {
    GpsiClient& client = GpsiClient::Instance();
    // The wait comes before the sentry is created, so the sentry's lifetime covers only building,
    // sending and tracing. A wait that times out does not end the call: the send is tried anyway,
    // and its result decides what the caller gets.
    client.WaitForIpcConnection(name);
    CallSentry sentry(name, kModuleSentryWarningMs, 0);
    IpcOutgoingMessage message(client.GetIpcTransport(), kServerGpsInterface, message_id);
    // Both callables run before this function returns, so the lambdas passed in may capture their
    // caller's arguments by reference. The order of the writes in fill is the order of the fields
    // in the message.
    fill(message);
    if (message.Send() != 0) {
        IpcLogError("IPC Communication Error, %s:%d %s\n", __FILE__, __LINE__, name);
        return -1;
    }
    // The trace is passed as a callable rather than a finished string, so that with the log off
    // the line is not even built.
    if (client.logEnabled()) {
        client.LogCat("%s", trace().c_str());
    }
    return 0;
}

// Serves as fill for messages that consist of their id alone.
void NoFields(IpcOutgoingMessage&) {}

// Whether the caller's state change is to be remembered: the replay resends
// what is remembered and must not record it again.
bool Remember() {
    // IsReplayThread is also true while the listener's OnGpsiConnected runs, so an entry called
    // from there is sent but not remembered.
    return !GpsiClient::Instance().IsReplayThread();
}

// The caller must hold LastKnownStateLock, because the replay reads the hostname under it. The
// pointer is set to null after the free since the next server call and the unload both free
// whatever it holds. As free accepts null, two stops in a row are fine.
void ForgetModeAndServer(LastKnownState& state) {
    state.stopped = true;
    state.modeRemembered = false;
    state.serverRemembered = false;
    free(state.hostname);
    state.hostname = nullptr;
}

// Sends no message itself: the client sends kGpsInit each time a connection comes up, so a
// restarted daemon gets it as well.
int gps_init(framework::GpsCallbacks* callbacks) {
    return GpsiClient::Instance().Init(callbacks);
}

int gps_start() {
    return GpsModuleStart();
}

// Forgets the mode and the server along with the running state, so a connection made after a stop
// replays none of the three until the framework sets them or starts again. The state changes even
// when the message cannot be sent; the result tells only about the send.
int gps_stop() {
    if (Remember()) {
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        ForgetModeAndServer(GetLastKnownState());
    }
    return Forward("gps_stop", kGpsStop, NoFields,
                   [] { return TraceNoArgs(kTraceClientOut, kGpsStop); });
}

// Clears the same state as gps_stop but has no result to give, so a failed send shows only in the
// log. The client stays initialised and keeps its callbacks and its connection, and a later
// gps_init merely replaces the callbacks.
void gps_cleanup() {
    if (Remember()) {
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        ForgetModeAndServer(GetLastKnownState());
    }
    Forward("gps_cleanup", kGpsCleanup, NoFields,
            [] { return TraceNoArgs(kTraceClientOut, kGpsCleanup); });
}

int gps_inject_time(GpsUtcTime time, int64_t reference, int uncertainty) {
    GpsiClient& client = GpsiClient::Instance();
    auto trace = [=](const char* prefix) {
        return TraceInjectTime(prefix, time, reference, uncertainty);
    };
    // Before Init has succeeded the time is dropped, not queued: the call is traced as ignored and
    // still returns 0. Without this check it would wait out the full connection time for a
    // connection that nobody has started yet.
    if (!client.initialised()) {
        client.LogCat("%s", trace(kTraceClientIgnored).c_str());
        return 0;
    }
    return Forward(
        "gps_inject_time", kGpsInjectTime,
        [&](IpcOutgoingMessage& m) {
            m.WriteBytes(&time, sizeof(time));
            m.WriteBytes(&reference, sizeof(reference));
            m.WriteInt(uncertainty);
        },
        [&] { return trace(kTraceClientOut); });
}

// Follows the same rule as gps_inject_time: before Init the position is dropped with a result of
// 0. Latitude and longitude keep double precision in the message, while the accuracy goes out as a
// float.
int gps_inject_location(double latitude, double longitude, float accuracy) {
    GpsiClient& client = GpsiClient::Instance();
    auto trace = [=](const char* prefix) {
        return TraceInjectLocation(prefix, latitude, longitude, accuracy);
    };
    if (!client.initialised()) {
        client.LogCat("%s", trace(kTraceClientIgnored).c_str());
        return 0;
    }
    return Forward(
        "gps_inject_location", kGpsInjectLocation,
        [&](IpcOutgoingMessage& m) {
            m.WriteDouble(latitude);
            m.WriteDouble(longitude);
            m.WriteFloat(accuracy);
        },
        [&] { return trace(kTraceClientOut); });
}

void gps_delete_aiding_data(GpsAidingData flags) {
    // The flags go out as a raw block of the type's own size, so a change to the width of
    // GpsAidingData would change the message.
    Forward(
        "gps_delete_aiding_data", kGpsDeleteAidingData,
        [&](IpcOutgoingMessage& m) { m.WriteBytes(&flags, sizeof(flags)); },
        [&] { return TraceDeleteAidingData(kTraceClientOut, flags); });
}

int gps_set_position_mode(GpsPositionMode mode, GpsPositionRecurrence recurrence,
                          uint32_t min_interval, uint32_t preferred_accuracy,
                          uint32_t preferred_time) {
    return GpsModuleSetPositionMode(mode, recurrence, min_interval, preferred_accuracy,
                                    preferred_time);
}

// Only stores the table; nothing goes to the daemon. The client tests both the table and its entry
// for null when a download request arrives, so a missing callback just means that the request is
// traced and dropped.
int xtra_init(framework::GpsXtraCallbacks* callbacks) {
    CallSentry sentry("gps_xtra_init", kModuleSentryWarningMs, 0);
    GpsiClient& client = GpsiClient::Instance();
    client.LogCat("%sgps_xtra_init(%p);\n", kTraceClientOther, static_cast<void*>(callbacks));
    client.SetXtraCallbacks(callbacks);
    return 0;
}

int xtra_inject_xtra_data(char* data, int length) {
    return Forward(
        "gps_xtra_inject_xtra_data", kGpsXtraInjectXtraData,
        [&](IpcOutgoingMessage& m) {
            // The length goes out even when it is 0 or negative, the data only when it is
            // positive. A length of 0 thus sends the count alone, and a negative one never reaches
            // the cast to size_t, where it would become a huge size.
            m.WriteInt(length);
            if (length > 0) {
                m.WriteBytes(data, static_cast<size_t>(length));
            }
        },
        [&] { return TraceXtraData(kTraceClientOut, data, length); });
}

// The 0 stands for no bytes written: the buffer is left untouched and the interface offers no
// debug text.
size_t debug_get_internal_state(char* /*buffer*/, size_t /*size*/) {
    return 0;
}

void agps_init(framework::AGpsCallbacks* callbacks) {
    CallSentry sentry("agps_init", kModuleSentryWarningMs, 0);
    GpsiClient& client = GpsiClient::Instance();
    client.LogCat("%sagps_init(%p);\n", kTraceClientOther, static_cast<void*>(callbacks));
    client.SetAgpsCallbacks(callbacks);
}

int agps_data_conn_open(const char* apn) {
    return Forward(
        "agps_data_conn_open", kAgpsDataConnOpen,
        [&](IpcOutgoingMessage& m) { m.WriteString(apn); },
        [&] { return TraceDataConnOpen(kTraceClientOut, apn); });
}

int agps_data_conn_closed() {
    return Forward("agps_data_conn_closed", kAgpsDataConnClosed, NoFields,
                   [] { return TraceNoArgs(kTraceClientOut, kAgpsDataConnClosed); });
}

int agps_data_conn_failed() {
    return Forward("agps_data_conn_failed", kAgpsDataConnFailed, NoFields,
                   [] { return TraceNoArgs(kTraceClientOut, kAgpsDataConnFailed); });
}

int agps_set_server(uint16_t type, const char* hostname, int port) {
    return GpsModuleAgpsSetServer(type, hostname, port);
}

void ni_init(framework::GpsNiCallbacks* callbacks) {
    CallSentry sentry("gps_ni_init", kModuleSentryWarningMs, 0);
    GpsiClient& client = GpsiClient::Instance();
    client.LogCat("%sni_init(%p);\n", kTraceClientOther, static_cast<void*>(callbacks));
    client.SetNiCallbacks(callbacks);
}

void ni_respond(int notification, int response) {
    Forward(
        "gps_ni_respond", kGpsNiRespond,
        [&](IpcOutgoingMessage& m) {
            m.WriteInt(notification);
            m.WriteInt(response);
        },
        [&] { return TraceNiRespond(kTraceClientOut, notification, response); });
}

void ril_init(framework::AGpsRilCallbacks* callbacks) {
    CallSentry sentry("agps_ril_init", kModuleSentryWarningMs, 0);
    GpsiClient& client = GpsiClient::Instance();
    client.LogCat("%sagps_ril_init(%p);\n", kTraceClientOther, static_cast<void*>(callbacks));
    client.SetRilCallbacks(callbacks);
}

void ril_set_ref_location(const framework::AGpsRefLocation* location, size_t size) {
    const uint32_t size32 = static_cast<uint32_t>(size);
    // The framework's record and the pipe's are laid out alike on every ABI.
    AGpsRefLocation record{};
    // The copy takes sizeof(record) bytes whatever size says, so a non-null location must point to
    // a full record. The caller's size is only passed along as a field of its own.
    if (location != nullptr) {
        memcpy(&record, location, sizeof(record));
    }
    // Keeps a null location apart from a record of zeros: null goes out as an empty block, still
    // followed by the size field.
    const AGpsRefLocation* sent = location != nullptr ? &record : nullptr;
    Forward(
        "agps_ril_set_ref_location", kAgpsRilSetRefLocation,
        [&](IpcOutgoingMessage& m) {
            m.WriteBytes(sent, sent != nullptr ? kAGpsRefLocationSize : 0);
            m.WriteBytes(&size32, sizeof(size32));
        },
        [&] { return TraceSetRefLocation(kTraceClientOut, sent, size32); });
}

void ril_set_set_id(uint16_t type, const char* set_id) {
    Forward(
        "agps_ril_set_set_id", kAgpsRilSetSetId,
        [&](IpcOutgoingMessage& m) {
            m.WriteBytes(&type, sizeof(type));
            m.WriteString(set_id);
        },
        [&] { return TraceSetSetId(kTraceClientOut, type, set_id); });
}

void ril_ni_message(uint8_t* message, size_t length) {
    // The count is narrowed once to the 32 bits of the message's field and then used for the block
    // too, so that the stated and the written length agree. An empty message sends just the count
    // and leaves the pointer alone.
    const uint32_t length32 = static_cast<uint32_t>(length);
    Forward(
        "agps_ril_ni_message", kAgpsRilNiMessage,
        [&](IpcOutgoingMessage& m) {
            m.WriteBytes(&length32, sizeof(length32));
            if (length32 != 0) {
                m.WriteBytes(message, length32);
            }
        },
        [&] { return TraceRilNiMessage(kTraceClientOut, message, length32); });
}

void ril_update_network_state(int connected, int type, int roaming, const char* extra) {
    Forward(
        "agps_ril_update_network_state", kAgpsRilUpdateNetworkState,
        [&](IpcOutgoingMessage& m) {
            m.WriteInt(connected);
            m.WriteInt(type);
            m.WriteInt(roaming);
            m.WriteString(extra);
        },
        [&] { return TraceNetworkState(kTraceClientOut, connected, type, roaming, extra); });
}

void ril_update_network_availability(int available, const char* apn) {
    Forward(
        "agps_ril_update_network_availability", kAgpsRilUpdateNetworkAvailability,
        [&](IpcOutgoingMessage& m) {
            m.WriteInt(available);
            m.WriteString(apn);
        },
        [&] { return TraceNetworkAvailability(kTraceClientOut, available, apn); });
}

// The tables are filled by position, so their entries must keep the order of the framework's
// structures. They live as long as the library, and callers get their addresses without owning
// them.
const framework::GpsXtraInterface kXtraInterface = {kGpsXtraInterfaceSize, &xtra_init, &xtra_inject_xtra_data};
const framework::GpsDebugInterface kDebugInterface = {kGpsDebugInterfaceSize, &debug_get_internal_state};
const framework::AGpsInterface kAgpsInterface = {kAGpsInterfaceSize,     &agps_init,
                                      &agps_data_conn_open,   &agps_data_conn_closed,
                                      &agps_data_conn_failed, &agps_set_server};
const framework::GpsNiInterface kNiInterface = {kGpsNiInterfaceSize, &ni_init, &ni_respond};
const framework::AGpsRilInterface kRilInterface = {kAGpsRilInterfaceSize,
                                        &ril_init,
                                        &ril_set_ref_location,
                                        &ril_set_set_id,
                                        &ril_ni_message,
                                        &ril_update_network_state,
                                        &ril_update_network_availability};

// Names must match exactly, including case. An unknown name is logged and answered with null; a
// known one gives the same table on each call, whether or not Init has run.
const void* gps_get_extension(const char* name) {
    GpsiClient& client = GpsiClient::Instance();
    if (name == nullptr) {
        client.LogCat("%sgps_get_extension(NULL);\n", kTraceClientOther);
        return nullptr;
    }
    client.LogCat("%sgps_get_extension(\"%s\");\n", kTraceClientOther, name);
    if (strcmp(name, "gps-xtra") == 0) {
        return &kXtraInterface;
    }
    if (strcmp(name, "agps") == 0) {
        return &kAgpsInterface;
    }
    if (strcmp(name, "gps-ni") == 0) {
        return &kNiInterface;
    }
    if (strcmp(name, "agps_ril") == 0) {
        return &kRilInterface;
    }
    if (strcmp(name, "gps-debug") == 0) {
        return &kDebugInterface;
    }
    IpcLogError("Interface \"%s\" is not supported\n", name);
    return nullptr;
}

const framework::GpsInterface kGpsInterface = {
    kGpsInterfaceSize,      &gps_init,         &gps_start,           &gps_stop,
    &gps_cleanup,           &gps_inject_time,  &gps_inject_location, &gps_delete_aiding_data,
    &gps_set_position_mode, &gps_get_extension};

// The single device of the module: each open_gps clears and refills it and gives out the same
// address.
framework::gps_device_t g_device;

const framework::GpsInterface* get_gps_interface(framework::gps_device_t* /*device*/) {
    return &kGpsInterface;
}

// By the Android HAL convention the caller casts the common header it receives back to
// gps_device_t to reach get_gps_interface. The id is not looked at, and the result is 0 in each
// case.
int open_gps(const framework::hw_module_t* module, const char* /*id*/,
             framework::hw_device_t** device) {
    memset(&g_device, 0, sizeof(g_device));
    g_device.common.tag = framework::kHardwareDeviceTag;
    g_device.common.version = 0;
    g_device.common.module = const_cast<framework::hw_module_t*>(module);
    g_device.common.close = nullptr;
    g_device.get_gps_interface = &get_gps_interface;
    *device = &g_device.common;
    return 0;
}

framework::hw_module_methods_t g_methods = {&open_gps};

// The remembered hostname is freed when the library is unloaded.
struct HostnameRelease {
    ~HostnameRelease() {
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        free(GetLastKnownState().hostname);
        GetLastKnownState().hostname = nullptr;
    }
} g_hostname_release;

}  // namespace

int GpsModuleStart() {
    if (Remember()) {
        // The lock must be gone before Forward runs. Forward may wait for the connection, and the
        // IPC thread needs this lock to copy the state before it can declare the connection ready,
        // so holding it would make the wait run out. Recording first also means that a start which
        // finds no daemon is still replayed later.
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        GetLastKnownState().stopped = false;
    }
    return Forward("gps_start", kGpsStart, NoFields,
                   [] { return TraceNoArgs(kTraceClientOut, kGpsStart); });
}

int GpsModuleSetPositionMode(uint32_t mode, uint32_t recurrence, uint32_t min_interval,
                             uint32_t preferred_accuracy, uint32_t preferred_time) {
    if (Remember()) {
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        LastKnownState& state = GetLastKnownState();
        state.modeRemembered = true;
        state.mode = mode;
        state.recurrence = recurrence;
        state.minInterval = min_interval;
        state.preferredAccuracy = preferred_accuracy;
        state.preferredTime = preferred_time;
    }
    // Five blocks of four bytes each, 20 bytes of values in this fixed order. The same five are
    // remembered above, so the replayed message equals the one the framework caused.
    const uint32_t values[5] = {mode, recurrence, min_interval, preferred_accuracy, preferred_time};
    return Forward(
        "gps_set_position_mode", kGpsSetPositionMode,
        [&](IpcOutgoingMessage& m) {
            for (const uint32_t& value : values) {
                m.WriteBytes(&value, sizeof(value));
            }
        },
        [&] {
            return TraceSetPositionMode(kTraceClientOut, mode, recurrence, min_interval,
                                        preferred_accuracy, preferred_time);
        });
}

int GpsModuleAgpsSetServer(uint16_t type, const char* hostname, int port) {
    if (Remember()) {
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        LastKnownState& state = GetLastKnownState();
        state.serverRemembered = true;
        state.agpsType = type;
        // The old name is freed before the new one is copied, so hostname must not point at the
        // remembered string itself. The replay keeps to this by passing its own copy, and it skips
        // this block anyway.
        free(state.hostname);
        // The framework's string need not outlive the call, hence the copy. An empty name is
        // remembered as null, so a replay passes null where the first call passed an empty string.
        state.hostname = hostname != nullptr && hostname[0] != '\0' ? strdup(hostname) : nullptr;
        state.port = port;
    }
    return Forward(
        "agps_set_server", kAgpsSetServer,
        [&](IpcOutgoingMessage& m) {
            m.WriteBytes(&type, sizeof(type));
            m.WriteString(hostname);
            m.WriteInt(port);
        },
        [&] { return TraceSetServer(kTraceClientOut, type, hostname, port); });
}

}  // namespace velmora

extern "C" {

// The Android loader looks this symbol up by name, which is why it has default visibility and C
// linkage, and compares its id with the one requested, so the id has to stay "gps". The way to
// open_gps leads through the methods pointer.
__attribute__((visibility("default"))) velmora::framework::hw_module_t HMI = {
    velmora::framework::kHardwareModuleTag, 1,       1,  "gps", "gps.zevovazer", "Velmora",
    &velmora::g_methods,         nullptr, {},
};

// Gives the main table directly, without opening the device; it is the same table that the
// device's entry returns.
__attribute__((visibility("default"))) const velmora::framework::GpsInterface*
gps_get_hardware_interface() {
    return &velmora::kGpsInterface;
}
}

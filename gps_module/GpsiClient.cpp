/*
 * Holds the module's single connection to the daemon and carries messages both ways. Init reads
 * the log setting, joins loop, pipe and dispatcher, and has the framework create the thread that
 * runs the loop; on that thread incoming messages are decoded and passed to the framework's
 * callbacks, the extension listener or a waiting synchronous call. When the pipe connects, the
 * daemon gets its init message, the listener is told and the last known server, mode and start are
 * replayed; only then is the connection declared ready to callers waiting on other threads. The
 * remembered state is shared with the module's entries under its own lock.
 */
#include "gps_module/GpsiClient.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "gps_module/FrameworkRecords.h"
#include "gps_module/GpsModule.h"
#include "gps_module/SyncMessageClient.h"
#include "ipc/CallSentry.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

using namespace gpsi;

// 20 polls of 50 ms make a caller wait about one second at most.
constexpr int kConnectionPolls = 20;
constexpr useconds_t kConnectionPollUs = 50 * 1000;

// Levels up to and including kIpcLogCritical become errors in the platform log, higher numbers
// debug lines. The request for a system log copy is ignored, since the platform log is the only
// target here.
void ModuleWriteLine(int level, bool /*also_system_log*/, const char* text) {
    const platform::LogPriority priority =
        level <= kIpcLogCritical ? platform::LogPriority::kError : platform::LogPriority::kDebug;
    platform::LogWrite(priority, kGpsModuleLogTag, text);
}

// Does not return: the text is logged first, because abort ends the process at once.
void ModuleFail(const char* file, int line, const char* text) {
    platform::LogPrint(platform::LogPriority::kError, kGpsModuleLogTag, "ASSERT in %s:%d: %s", file,
                       line, text);
    abort();
}

// Fixed-size block standing for a scalar; an empty block reads 0.
template <typename T>
T ReadScalarBlock(IpcIncomingMessage& message) {
    // A failed read is not reported here; callers find it through ReadCompleted before they act on
    // the message.
    T value{};
    message.ReadBytes(&value, sizeof(value));
    return value;
}

// Words match without regard to case. A value that neither this nor IsFalse accepts, such as "on",
// counts as unsupported and leaves the setting alone.
bool IsTrue(const char* value) {
    return strcasecmp(value, "true") == 0 || strcasecmp(value, "yes") == 0 ||
           strcmp(value, "1") == 0;
}

bool IsFalse(const char* value) {
    return strcasecmp(value, "false") == 0 || strcasecmp(value, "no") == 0 ||
           strcmp(value, "0") == 0;
}

}  // namespace

// Built on first use, which C++ makes thread-safe, but access to the fields is not: callers take
// LastKnownStateLock around each use.
LastKnownState& GetLastKnownState() {
    static LastKnownState state;
    return state;
}

std::mutex& LastKnownStateLock() {
    static std::mutex lock;
    return lock;
}

// The client is still being constructed when it passes itself in, so the pointer may only be
// stored here, not used.
GpsiClientIpcNamedPipe::GpsiClientIpcNamedPipe(GpsiClient* client)
    : IpcNamedPipe(kModulePipeName, kDaemonPipeName), client_(client) {}

void GpsiClientIpcNamedPipe::OnIpcConnectionEstablished() {
    client_->OnIpcConnectionEstablished();
}

// Extends the base handling instead of replacing it: the pipe's own step runs first, then the
// client is told.
void GpsiClientIpcNamedPipe::OnConnectionClosedByPeer() {
    IpcLogDebug("IPC Connection closed by peer (GpsInterface)\n");
    IpcNamedPipe::OnConnectionClosedByPeer();
    client_->OnConnectionClosedByPeer();
}

GpsiClient& GpsiClient::Instance() {
    // Never destroyed: the IPC thread runs until the process ends.
    static GpsiClient* client = new GpsiClient;
    return *client;
}

GpsiClient::GpsiClient() : loop_("GpsiClient.SM"), pipe_(this) {
    // The hooks are installed before Init can run, so that errors Init meets already reach the
    // module's log.
    IpcHostHooks hooks;
    hooks.write_line = &ModuleWriteLine;
    hooks.fail = &ModuleFail;
    IpcSetHostHooks(hooks);
}

// May be called again: once initialised, a further call only swaps the callbacks and returns 0,
// even for null, after which incoming interface messages are refused until a table is set again. A
// first call with null fails. If a step fails, initialised_ stays false and the next call goes
// through all the steps again.
int GpsiClient::Init(framework::GpsCallbacks* callbacks) {
    CallSentry sentry("Init", kModuleSentryWarningMs, 0);
    std::lock_guard<std::mutex> lock(initLock_);
    if (callbacks == nullptr) {
        IpcLogError("GpsCallbacks pointer is not provided\n");
    }
    // Stored ahead of the initialised check so that a repeated Init takes effect. The member is
    // atomic because the IPC thread loads it for each message without taking initLock_.
    callbacks_.store(callbacks);
    if (initialised_.load()) {
        return 0;
    }
    if (callbacks == nullptr) {
        return -1;
    }
    ReadConfigFile();
    // The order matters: the pipe is given the loop, the dispatcher is given the pipe, and the
    // handlers are registered with the dispatcher.
    if (loop_.Init() != 0) {
        IpcLogError("Couldn't initialize selectManager\n");
        return -1;
    }
    const std::string to_gpsd = platform::ResolvePath(kPipeToGpsd);
    const std::string to_jni = platform::ResolvePath(kPipeToJni);
    if (pipe_.Init(to_gpsd.c_str(), to_jni.c_str(), false, &loop_) != 0) {
        IpcLogError("Couldn't initialize ipcTransport\n");
        return -1;
    }
    if (dispatcher_.Init(&pipe_) != 0) {
        IpcLogError("Couldn't initialize ipcDispatcher\n");
        return -1;
    }
    // Both server ids lead to this one object, and HandleIncomingMessage tells them apart again.
    if (dispatcher_.SetMessageHandler(kServerCallbacks, this) != 0 ||
        dispatcher_.SetMessageHandler(kServerExtensionOut, this) != 0) {
        IpcLogError("Unexpected error\n");
        return -1;
    }
    // On Android the framework has to create this thread, since its callbacks run there and call
    // into Java, which needs a thread attached to the virtual machine.
    if (callbacks->create_thread_cb != nullptr) {
        callbacks->create_thread_cb("IPC Thread", &ipc_thread_proc, nullptr);
    }
    initialised_.store(true);
    // Connecting comes last, when the handlers are in place and injected times and positions are
    // no longer ignored.
    pipe_.RestartConnection();
    return 0;
}

// Takes the first two words of each line as name and value: "LogEnabled = true" splits at the
// blanks and the equals sign into "LogEnabled" and "true", and anything after that is ignored.
// Lines with fewer than two words are skipped without a message, and a missing file leaves the
// settings as they are.
void GpsiClient::ReadConfigFile() {
    CallSentry sentry("ReadConfigFile", kModuleSentryWarningMs, 0);
    const std::string path = platform::ResolvePath(kModuleConfigFile);
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        return;
    }
    char line[512];
    int number = 0;
    while (fgets(line, sizeof(line), file) != nullptr) {
        ++number;
        // Only a # in the first column starts a comment; after a blank it would be read as a
        // parameter name and reported as unsupported.
        if (line[0] == '#') {
            continue;
        }
        char* save = nullptr;
        const char* delimiters = " =\t\r\n";
        char* name = strtok_r(line, delimiters, &save);
        char* value = name != nullptr ? strtok_r(nullptr, delimiters, &save) : nullptr;
        if (value == nullptr) {
            continue;
        }
        OnConfig(kModuleConfigFile, number, name, value);
    }
    fclose(file);
}

// The last valid line wins when the parameter is repeated. An unsupported value is reported with
// its place in the file and changes nothing.
void GpsiClient::OnConfig(const char* file, int line, const char* name, const char* value) {
    if (strcasecmp(name, "LogEnabled") != 0) {
        IpcLogError("Unsupported parameter name \"%s\" in %s:%d", name, file, line);
        return;
    }
    if (IsTrue(value)) {
        logEnabled_.store(true);
        IpcLogDebug("LogEnabled=%d\n", 1);
    } else if (IsFalse(value)) {
        logEnabled_.store(false);
    } else {
        IpcLogError("Unsupported parameter value \"%s\" = \"%s\" in %s:%d", name, value, file,
                    line);
        if (logEnabled_.load()) {
            IpcLogDebug("LogEnabled=%d\n", 1);
        }
    }
}

// Formats into a small stack buffer first and repeats the work on the heap only if the text did
// not fit. The arguments are evaluated before the flag is tested, so a caller with a costly trace
// should check logEnabled_ itself.
void GpsiClient::LogCat(const char* format, ...) {
    if (!logEnabled_.load()) {
        return;
    }
    char small[256];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    // An empty result counts as a failure too. The number in the message tells the passes apart: 2
    // for this first one, 1 for the repeat.
    if (length <= 0) {
        IpcLogError("GpsiClient::LogCat(%d): Couldn't format message using fmt=\"%s\"\n", 2,
                    format);
        return;
    }
    // The length leaves out the terminating zero, so 255 characters still fit into the 256 bytes,
    // while 256 characters take the heap path with 257 bytes.
    if (static_cast<size_t>(length) < sizeof(small)) {
        IpcLogDebug("%s", small);
        return;
    }
    char* big = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (big == nullptr) {
        IpcLogError("GpsiClient::LogCat: Couldn't allocate %d bytes\n", length + 1);
        return;
    }
    // The first pass used up the argument list, so it has to be started afresh.
    va_start(args, format);
    const int again = vsnprintf(big, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    // A different length means that the text came out differently in the second pass, for instance
    // because a string changed meanwhile; such a line is not written.
    if (again != length) {
        IpcLogError("GpsiClient::LogCat(%d): Couldn't format message using fmt=\"%s\"\n", 1,
                    format);
    } else {
        // The host's line buffer is bounded; a long trace goes out whole.
        platform::LogWrite(platform::LogPriority::kDebug, kGpsModuleLogTag, big);
    }
    free(big);
}

// True only on the thread that is replaying the state or running the listener's OnGpsiConnected at
// this moment; 0 stands for no such thread. Each mark is loaded once, so the test against 0 and
// the comparison see the same value even if the IPC thread clears it in between.
bool GpsiClient::IsReplayThread() const {
    const pthread_t self = pthread_self();
    const pthread_t replay = replayThread_.load();
    const pthread_t listener = listenerThread_.load();
    return (replay != 0 && pthread_equal(replay, self)) ||
           (listener != 0 && pthread_equal(listener, self));
}

void GpsiClient::WaitForIpcConnection(const char* name) {
    // The marked thread must not wait: it is the one that will set connected_ once it is done, so
    // sleeping here would only use up the whole wait and delay everybody else. A timeout is just
    // logged, and the caller goes on to its send.
    if (connected_.load() || IsReplayThread()) {
        return;
    }
    IpcLogDebug("%s: Waiting for IPC connection...", name);
    for (int poll = 0; poll < kConnectionPolls && !connected_.load(); ++poll) {
        usleep(kConnectionPollUs);
    }
    if (!connected_.load()) {
        IpcLogDebug("%s: Waiting for IPC connection - timeout", name);
    }
}

// Runs until the process ends. Since the framework's callbacks are called from this loop, one that
// blocks holds up the messages behind it.
void ipc_thread_proc(void* /*argument*/) {
    for (;;) {
        GpsiClient::Instance().Loop().PerformOneWaitAndProcess();
    }
}

void GpsiClient::HandleIncomingMessage(IpcIncomingMessage& message) {
    if (message.server_id() == kServerCallbacks) {
        HandleGpsInterfaceMessage(message);
    } else if (message.server_id() == kServerExtensionOut) {
        HandleGpsExtensionMessage(message);
    } else {
        IPC_COMMUNICATION_ERROR();
    }
}

// Only logs, with the file and line of the place it is used; the caller still has to return by
// itself.
#define GPSIC_REFUSE(name) \
    IpcLogError("IPC Communication Error, %s:%d %s\n", __FILE__, __LINE__, name)

namespace {

// The block points into the message's bytes, with no alignment promised.
template <typename Record>
Record CopyRecord(const void* block) {
    // Works only for records that may be copied bytewise, and the block must hold at least
    // sizeof(Record) bytes.
    Record record;
    memcpy(&record, block, sizeof(record));
    return record;
}

}  // namespace

// The caller must have checked that the block holds the whole record. Any id other than the first
// four is taken for a network-initiated notification, so only the five record messages may come
// here. Each callback gets a converted record that lives just for the call, so a receiver has to
// copy what it wants to keep.
void GpsiClient::DeliverRecord(int32_t id, const void* block, framework::GpsCallbacks* cb) {
    const char* in = kTraceClientIn;
    if (id == kLocationCb) {
        GpsLocation wire = CopyRecord<GpsLocation>(block);
        LogCat("%s", TraceLocation(in, &wire).c_str());
        if (cb->location_cb != nullptr) {
            framework::GpsLocation record = ToFramework(wire);
            cb->location_cb(&record);
        }
    } else if (id == kStatusCb) {
        GpsStatus wire = CopyRecord<GpsStatus>(block);
        LogCat("%s", TraceStatus(in, &wire).c_str());
        if (cb->status_cb != nullptr) {
            framework::GpsStatus record = ToFramework(wire);
            cb->status_cb(&record);
        }
    } else if (id == kSvStatusCb) {
        GpsSvStatus wire = CopyRecord<GpsSvStatus>(block);
        // Tested here as well as in LogCat, because the trace of the whole satellite list would
        // otherwise be built even with the log off.
        if (logEnabled_.load()) {
            LogCat("%s", TraceSvStatus(in, &wire).c_str());
        }
        if (cb->sv_status_cb != nullptr) {
            framework::GpsSvStatus record = ToFramework(wire);
            cb->sv_status_cb(&record);
        }
    } else if (id == kAgpsStatusCb) {
        AGpsStatus wire = CopyRecord<AGpsStatus>(block);
        LogCat("%s", TraceAgpsStatus(in, &wire).c_str());
        if (agps_ != nullptr && agps_->status_cb != nullptr) {
            framework::AGpsStatus record = ToFramework(wire);
            agps_->status_cb(&record);
        }
    } else {
        // Four kilobytes each: kept off the IPC thread's stack.
        auto wire = std::make_unique<GpsNiNotification>();
        memcpy(wire.get(), block, sizeof(*wire));
        LogCat("%s", TraceNiNotify(in, wire.get()).c_str());
        if (ni_ != nullptr && ni_->notify_cb != nullptr) {
            auto record = std::make_unique<framework::GpsNiNotification>();
            ToFramework(*wire, *record);
            ni_->notify_cb(record.get());
        }
    }
}

void GpsiClient::HandleGpsInterfaceMessage(IpcIncomingMessage& message) {
    framework::GpsCallbacks* cb = callbacks_.load();
    if (cb == nullptr) {
        IpcLogError("%s: Callbacks not initialized\n", "HandleGpsInterfaceMessage");
        return;
    }
    const int32_t id = message.message_id();
    // Guards the table lookup below too: kDecoders is indexed by the distance from kLocationCb, so
    // the ids must be consecutive and the names in id order. A new message needs its name at the
    // matching place.
    if (id < kLocationCb || id > kAgpsRilRequestRefLoc) {
        IPC_COMMUNICATION_ERROR();
        return;
    }
    static const char* const kDecoders[] = {"marshal_gps_location_cb",
                                            "marshal_gps_status_cb",
                                            "marshal_gps_sv_status_cb",
                                            "marshal_gps_nmea_cb",
                                            "marshal_gps_set_capabilities_cb",
                                            "marshal_gps_acquire_wakelock_cb",
                                            "marshal_gps_release_wakelock_cb",
                                            "marshal_gps_request_utc_time_cb",
                                            "marshal_gps_xtra_download_request_cb",
                                            "marshal_agps_status_cb",
                                            "marshal_gps_ni_notify_cb",
                                            "marshal_agps_ril_request_setid",
                                            "marshal_agps_ril_request_refloc"};
    const char* name = kDecoders[id - kLocationCb];
    CallSentry sentry(name, kModuleSentryWarningMs, 0);
    const char* in = kTraceClientIn;
    switch (id) {
        case kLocationCb:
        case kStatusCb:
        case kSvStatusCb:
        case kAgpsStatusCb:
        case kNiNotifyCb: {
            // The array covers just the first three ids: kSvStatusCb lies two past kLocationCb and
            // takes sizes[2]. The other two ids are picked before the index is used, as they would
            // fall outside the array.
            const size_t sizes[] = {kGpsLocationSize, kGpsStatusSize, kGpsSvStatusSize};
            size_t size = id == kAgpsStatusCb ? kAGpsStatusSize
                          : id == kNiNotifyCb ? kGpsNiNotificationSize
                                              : sizes[id - kLocationCb];
            void* block = const_cast<void*>(message.ReadBytes(size));
            if (!message.ReadCompleted()) {
                GPSIC_REFUSE(name);
                return;
            }
            DeliverRecord(id, block, cb);
            return;
        }
        case kNmeaCb: {
            const int64_t timestamp = ReadScalarBlock<int64_t>(message);
            int32_t length = 0;
            message.ReadInt(&length);
            const char* sentence = nullptr;
            // A negative length has to be caught before the cast: -1 as a size_t would be the
            // largest size there is. Marking the message as bad lets the common check below refuse
            // it.
            if (length < 0) {
                message.SetError();
            } else {
                sentence =
                    static_cast<const char*>(message.ReadStatedBytes(static_cast<size_t>(length)));
            }
            if (!message.ReadCompleted()) {
                GPSIC_REFUSE(name);
                return;
            }
            LogCat("%s", TraceNmea(in, timestamp, sentence, length).c_str());
            if (cb->nmea_cb != nullptr) {
                // The sentence points into the message and no terminator is added here, so the
                // receiver must go by the length and copy the text if it needs it after the call.
                cb->nmea_cb(timestamp, sentence, length);
            }
            return;
        }
        case kSetCapabilitiesCb:
        case kAgpsRilRequestSetId:
        case kAgpsRilRequestRefLoc: {
            // These three messages share one form, a single 32-bit word.
            const uint32_t word = ReadScalarBlock<uint32_t>(message);
            if (!message.ReadCompleted()) {
                GPSIC_REFUSE(name);
                return;
            }
            if (id == kSetCapabilitiesCb) {
                LogCat("%s", TraceCapabilities(in, word).c_str());
                if (cb->set_capabilities_cb != nullptr) {
                    cb->set_capabilities_cb(word);
                }
            } else if (id == kAgpsRilRequestSetId) {
                LogCat("%s", TraceRequestSetId(in, word).c_str());
                if (ril_ != nullptr && ril_->request_setid != nullptr) {
                    ril_->request_setid(word);
                }
            } else {
                LogCat("%s", TraceRequestRefLoc(in, word).c_str());
                if (ril_ != nullptr && ril_->request_refloc != nullptr) {
                    ril_->request_refloc(word);
                }
            }
            return;
        }
        default: {
            // The messages left here carry no fields, so nothing is read before the check. The
            // final branch below needs no id test, since the download request is the only one
            // remaining.
            if (!message.ReadCompleted()) {
                GPSIC_REFUSE(name);
                return;
            }
            LogCat("%s", TraceNoArgs(in, id).c_str());
            if (id == kAcquireWakelockCb) {
                if (cb->acquire_wakelock_cb != nullptr) {
                    cb->acquire_wakelock_cb();
                    // Set only when the framework was really asked to take the lock, so that
                    // OnConnectionClosedByPeer never releases one that was not acquired.
                    wakeLockHeld_ = true;
                }
            } else if (id == kReleaseWakelockCb) {
                if (cb->release_wakelock_cb != nullptr) {
                    wakeLockHeld_ = false;
                    cb->release_wakelock_cb();
                }
            } else if (id == kRequestUtcTimeCb) {
                if (cb->request_utc_time_cb != nullptr) {
                    cb->request_utc_time_cb();
                }
            } else if (xtra_ != nullptr && xtra_->download_request_cb != nullptr) {
                xtra_->download_request_cb();
            }
            return;
        }
    }
}

// Reads the fields in the order in which SendGpsExtensionMessage writes them: slot, session,
// cookie, length, data. A message without a slot goes to the listener, any other to the
// synchronous call it answers. The cookie is not dereferenced here, only handed on.
void GpsiClient::HandleGpsExtensionMessage(IpcIncomingMessage& message) {
    CallSentry sentry("HandleGpsExtensionMessage", kModuleSentryWarningMs, 0);
    int32_t slot = 0;
    int32_t session = 0;
    message.ReadInt(&slot);
    message.ReadInt(&session);
    void* cookie = message.ReadPtr();
    const uint32_t length = ReadScalarBlock<uint32_t>(message);
    const void* data = message.ReadStatedBytes(length);
    if (!message.ReadCompleted()) {
        IpcLogError("%s: IPC Communication Error\n", "HandleGpsExtensionMessage");
        return;
    }
    const int32_t id = message.message_id();
    LogCat("%s", TraceExtension(kTraceClientIn, id, data, length, slot, session, cookie).c_str());
    if (slot == kNoSlot) {
        if (listener_ == nullptr) {
            IpcLogError("%s: The handler for GPSE_MSG is not assigned\n",
                        "HandleGpsExtensionMessage");
            return;
        }
        listener_->OnGpsExtensionMessage(id, data, length);
        return;
    }
    SyncMessageClient::OnSyncResponse(id, data, length, slot, session, cookie);
}

// Runs on the IPC thread. After a server, a mode and a start were remembered, a new daemon
// receives init, server, mode and start in that order, so that the start finds its settings in
// place; after a stop it receives init alone. Failed sends are logged and do not end the sequence.
void GpsiClient::OnIpcConnectionEstablished() {
    CallSentry sentry("OnIpcConnectionEstablished", kModuleSentryWarningMs, 0);
    {
        IpcOutgoingMessage message(&pipe_, kServerGpsInterface, kGpsInit);
        if (message.Send() != 0) {
            IPC_COMMUNICATION_ERROR();
        }
        LogCat("%s", TraceNoArgs(kTraceClientOut, kGpsInit).c_str());
    }
    if (listener_ != nullptr) {
        // The mark lets the listener send from within OnGpsiConnected: connected_ is still false,
        // and without the mark each of its sends would wait in vain for the very thread it runs
        // on.
        listenerThread_.store(pthread_self());
        listener_->OnGpsiConnected();
        listenerThread_.store(0);
    }
    replayThread_.store(pthread_self());
    LastKnownState copy;
    std::string hostname;
    {
        // The name's text is copied under the lock as well, because a server or stop call on
        // another thread may free the remembered string as soon as the lock is released.
        // Afterwards copy.hostname serves only to tell a missing name from a present one.
        std::lock_guard<std::mutex> lock(LastKnownStateLock());
        copy = GetLastKnownState();
        if (copy.hostname != nullptr) {
            hostname = copy.hostname;
        }
    }
    if (copy.serverRemembered) {
        IpcLogDebug("Restore last known AGPS server state");
        GpsModuleAgpsSetServer(copy.agpsType, copy.hostname != nullptr ? hostname.c_str() : nullptr,
                               copy.port);
    }
    if (copy.modeRemembered) {
        IpcLogDebug("Restore last known position mode: %d, %d, %d, %d, %d", copy.mode,
                    copy.recurrence, copy.minInterval, copy.preferredAccuracy, copy.preferredTime);
        GpsModuleSetPositionMode(copy.mode, copy.recurrence, copy.minInterval,
                                 copy.preferredAccuracy, copy.preferredTime);
    }
    if (!copy.stopped) {
        IpcLogDebug("Restore last known GPS state: GPS ON");
        GpsModuleStart();
    }
    replayThread_.store(0);
    // Set last, so that callers still waiting send their messages after the restored state and not
    // in the middle of it.
    connected_.store(true);
}

void GpsiClient::OnConnectionClosedByPeer() {
    // Cleared first, so that calls from now on wait for the next connection.
    connected_.store(false);
    CallSentry sentry("OnConnectionClosedByPeer", kModuleSentryWarningMs, 0);
    framework::GpsCallbacks* cb = callbacks_.load();
    // The daemon can no longer send its release, so a wakelock still held for it is given back
    // here; otherwise the device would be kept awake.
    if (wakeLockHeld_ && cb != nullptr && cb->release_wakelock_cb != nullptr) {
        LogCat("%sgps_release_wakelock_cb();\n", kTraceClientOther);
        cb->release_wakelock_cb();
    }
    // Cleared even if there was no callback to call; after reconnecting, only a new acquire
    // message sets it again.
    wakeLockHeld_ = false;
    if (listener_ != nullptr) {
        listener_->OnGpsiDisconnected();
    }
}

// Returns 0 once the message is sent and -1 if the send fails. Called before the connection is
// ready, it waits like the module's entries do, except on the marked thread.
int GpsiClient::SendGpsExtensionMessage(int32_t id, const void* data, uint32_t size, int32_t slot,
                                        int32_t session, const void* cookie) {
    WaitForIpcConnection("SendGpsExtensionMessage");
    CallSentry sentry("SendGpsExtensionMessage", kModuleSentryWarningMs, 0);
    // Without data the size is forced to 0, so that the size field never promises bytes that do
    // not follow.
    if (data == nullptr) {
        size = 0;
    }
    IpcOutgoingMessage message(&pipe_, kServerExtensionIn, id);
    message.WriteInt(slot);
    message.WriteInt(session);
    message.WritePtr(cookie);
    message.WriteBytes(&size, sizeof(size));
    if (size != 0) {
        message.WriteBytes(data, size);
    }
    if (message.Send() != 0) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    LogCat("%s", TraceExtension(kTraceClientOut, id, data, size, slot, session, cookie).c_str());
    return 0;
}

// Hands the loop to SyncMessageClient along with the answer buffer and the timeout; the answer
// comes back through HandleGpsExtensionMessage on the IPC thread.
int GpsiClient::SendSyncGpsExtensionMessage(int32_t id, const void* data, uint32_t size,
                                            void* answer, uint32_t answer_size, int timeout_ms) {
    return SyncMessageClient::SendSyncGpsExtensionMessage(id, data, size, answer, answer_size,
                                                          timeout_ms, &loop_);
}

// The listener is taken by reference and called later from the IPC thread, so it has to outlive
// its use there.
void SetOnGpsExtensionMessage(IOnGpsExtensionMessage& listener) {
    GpsiClient::Instance().SetOnGpsExtensionMessage(listener);
}

// Sends with no slot, session or cookie, so the message is not tied to any synchronous call;
// whatever the daemon sends back without a slot reaches the listener.
int SendGpsExtensionMessage(int32_t id, const void* data, uint32_t size) {
    return GpsiClient::Instance().SendGpsExtensionMessage(id, data, size, kNoSlot, kNoSession,
                                                          nullptr);
}

int SendSyncGpsExtensionMessage(int32_t id, const void* data, uint32_t size, void* answer,
                                uint32_t answer_size, int timeout_ms) {
    return GpsiClient::Instance().SendSyncGpsExtensionMessage(id, data, size, answer, answer_size,
                                                              timeout_ms);
}

}  // namespace velmora

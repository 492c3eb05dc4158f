/*
 * Serves the GPS interface to the module in another process over a pair of named pipes. Incoming
 * messages arrive on the caller's select loop, are decoded completely and then call the daemon's
 * interface tables. Callbacks go the other way: they are copied into GpsiServerCommand objects and
 * queued, and a separate writer thread marshals and sends them, so the calling thread does not
 * wait for the pipe. The callback tables are plain functions without a context argument, so they
 * find the server through g_active, which is set once Init has succeeded.
 */
#include "gpsd/GpsiServer.h"

#include <cstring>
#include <string>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "ipc/CallSentry.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

using namespace gpsi;

// Set by Init after its last failure exit and cleared by the destructor. While it is null, the
// callback functions below return without posting anything.
std::atomic<GpsiServer*> g_active{nullptr};

// The trace lines are only built when they will be written.
bool TraceOn() {
    // Both settings are read afresh at each call, so a changed log level takes effect with the
    // next message.
    return HalPlatf::Instance().cLogEnabled.load() &&
           HalPlatfConfig::Instance().HalLogLevel.load() >= kGpsHalLogLevelDebug;
}

void Trace(const std::string& line) {
    GpsHalPlatfLogString(kGpsHalLogLevelDebug, line.c_str());
}

// A message that does not match its table is refused: the module restarts
// a daemon that dies, but the daemon need not die for a peer's bad bytes.
void CommunicationError(const char* file, int line, const char* decoder) {
    GpsHalLogError("IPC Communication Error, %s:%d %s\n", file, line, decoder);
}
// A macro rather than a function, so that __FILE__ and __LINE__ name the place that refused the
// message.
#define GPSI_REFUSE(decoder) CommunicationError(__FILE__, __LINE__, decoder)

// Reads a fixed-size block that stands for a scalar; an empty block reads 0.
template <typename T>
T ReadScalarBlock(IpcIncomingMessage& message) {
    // The outcome of the read is not looked at here. Callers read their fields in order and then
    // ask ReadCompleted once before they act on the values.
    T value{};
    message.ReadBytes(&value, sizeof(value));
    return value;
}

// ---- the commands that carry callbacks to the writer loop

enum class CommandKind {
    // A new kind needs an entry in MarshallerOf and a case in both switches of
    // GpsiServerCommand::Execute, the one that writes and the one that traces.
    kLocation,
    kStatus,
    kSvStatus,
    kNmea,
    kCapabilities,
    kAcquireWakelock,
    kReleaseWakelock,
    kRequestUtcTime,
    kXtraDownload,
    kAgpsStatus,
    kNiNotify,
    kRequestSetId,
    kRequestRefLoc,
    kExtension,
};

// Holds one callback's arguments from the moment it is raised until the writer thread sends it.
// Which members count depends on the kind; the others keep their defaults and are not sent.
class GpsiServerCommand : public IMessage {
  public:
    GpsiServerCommand(GpsiServer* server, CommandKind kind) : server_(server), kind_(kind) {}

    // Copies `size` bytes of `data` (nothing for null); false when the copy
    // cannot be allocated.
    bool Copy(const void* data, size_t size) {
        // With nothing to copy, block_ stays null and block_size_ stays 0, which Execute sees as
        // an empty block.
        if (data == nullptr || size == 0) {
            return true;
        }
        // The nothrow form turns a failed allocation into a null pointer, which lets the caller
        // assert with the name of the member it was copying.
        block_.reset(new (std::nothrow) uint8_t[size]);
        if (!block_) {
            return false;
        }
        memcpy(block_.get(), data, size);
        block_size_ = size;
        return true;
    }

    void Execute() override;

    // kNmea uses `timestamp` and `length`, the capability and RIL request kinds use `word`, and
    // kExtension uses the id, slot, session and cookie. `length` is kept apart from the block size
    // because the NMEA length is sent as the callback gave it, even when no bytes were copied.
    int64_t timestamp = 0;
    int32_t length = 0;
    uint32_t word = 0;
    int32_t extension_id = 0;
    int32_t slot = kNoSlot;
    int32_t session = kNoSession;
    void* cookie = nullptr;

  private:
    const void* Block() const { return block_.get(); }

    // Not owned. Execute writes through this server's pipe, so the server must outlive its queued
    // commands; its destructor joins the writer before closing the pipe.
    GpsiServer* server_;
    CommandKind kind_;
    std::unique_ptr<uint8_t[]> block_;
    size_t block_size_ = 0;
};

// `name` labels the call for the sentry and the error log, while the two ids address the message
// to the peer's decoder.
struct Marshaller {
    const char* name;
    int32_t server_id;
    int32_t message_id;
};

// The switch has no default, so a compiler can warn about a kind that lacks an entry. The return
// after it only serves a value outside the enumeration.
Marshaller MarshallerOf(CommandKind kind) {
    switch (kind) {
        case CommandKind::kLocation:
            return {"gps_location_cb_blocking", kServerCallbacks, kLocationCb};
        case CommandKind::kStatus:
            return {"gps_status_cb_blocking", kServerCallbacks, kStatusCb};
        case CommandKind::kSvStatus:
            return {"gps_sv_status_cb_blocking", kServerCallbacks, kSvStatusCb};
        case CommandKind::kNmea:
            return {"gps_nmea_cb_blocking", kServerCallbacks, kNmeaCb};
        case CommandKind::kCapabilities:
            return {"gps_set_capabilities_cb_blocking", kServerCallbacks, kSetCapabilitiesCb};
        case CommandKind::kAcquireWakelock:
            return {"gps_acquire_wakelock_cb_blocking", kServerCallbacks, kAcquireWakelockCb};
        case CommandKind::kReleaseWakelock:
            return {"gps_release_wakelock_cb_blocking", kServerCallbacks, kReleaseWakelockCb};
        case CommandKind::kRequestUtcTime:
            return {"gps_request_utc_time_cb_blocking", kServerCallbacks, kRequestUtcTimeCb};
        case CommandKind::kXtraDownload:
            return {"gps_xtra_download_request_cb_blocking", kServerCallbacks,
                    kXtraDownloadRequestCb};
        case CommandKind::kAgpsStatus:
            return {"agps_status_cb_blocking", kServerCallbacks, kAgpsStatusCb};
        case CommandKind::kNiNotify:
            return {"gps_ni_notify_cb_blocking", kServerCallbacks, kNiNotifyCb};
        case CommandKind::kRequestSetId:
            return {"agps_ril_request_setid_blocking", kServerCallbacks, kAgpsRilRequestSetId};
        case CommandKind::kRequestRefLoc:
            return {"agps_ril_request_refloc_blocking", kServerCallbacks, kAgpsRilRequestRefLoc};
        // The 0 is a placeholder: Execute takes the message id from extension_id for this kind,
        // since the sender of an extension message chooses it.
        case CommandKind::kExtension:
            return {"SendGpsExtensionMessage_blocking", kServerExtensionOut, 0};
    }
    return {"", kServerCallbacks, 0};
}

// Runs on the writer thread. It writes the arguments in the order the peer reads them, sends the
// message, and only then traces it, so a trace line stands for a message that Send accepted.
void GpsiServerCommand::Execute() {
    Marshaller marshaller = MarshallerOf(kind_);
    CallSentry sentry(marshaller.name, GpsiServer::kSentryWarningMs, 0);
    const int32_t message_id =
        kind_ == CommandKind::kExtension ? extension_id : marshaller.message_id;
    IpcOutgoingMessage message(&server_->Pipe(), marshaller.server_id, message_id);
    const void* block = Block();
    switch (kind_) {
        case CommandKind::kLocation:
        case CommandKind::kStatus:
        case CommandKind::kSvStatus:
        case CommandKind::kAgpsStatus:
        case CommandKind::kNiNotify:
            // These callbacks carry one fixed-size record, which travels as raw bytes. Both
            // processes must therefore agree on the record's layout.
            message.WriteBytes(block, block_size_);
            break;
        case CommandKind::kNmea:
            // For a sentence of 70 characters this writes the 8-byte timestamp, the integer 70 and
            // a block of 70 bytes. For a length of 0 the message ends after the integer.
            message.WriteBytes(&timestamp, sizeof(timestamp));
            message.WriteInt(length);
            if (length > 0) {
                message.WriteBytes(block, block_size_);
            }
            break;
        case CommandKind::kCapabilities:
        case CommandKind::kRequestSetId:
        case CommandKind::kRequestRefLoc:
            message.WriteBytes(&word, sizeof(word));
            break;
        case CommandKind::kAcquireWakelock:
        case CommandKind::kReleaseWakelock:
        case CommandKind::kRequestUtcTime:
        case CommandKind::kXtraDownload:
            // No arguments to write; the message id alone says what is asked.
            break;
        case CommandKind::kExtension: {
            // The same order in which HandleGpsExtensionMessage reads its fields: slot, session,
            // cookie, size, then the bytes. The size is sent even when it is 0, and the block is
            // then left out.
            message.WriteInt(slot);
            message.WriteInt(session);
            message.WritePtr(cookie);
            const uint32_t size = static_cast<uint32_t>(block_size_);
            message.WriteBytes(&size, sizeof(size));
            if (size != 0) {
                message.WriteBytes(block, block_size_);
            }
            break;
        }
    }
    // A failed send goes through GpsHalAssert, whereas a malformed interface message from the peer
    // is only logged and refused.
    if (message.Send() != 0) {
        CommunicationError(__FILE__, __LINE__, marshaller.name);
        GpsHalAssert(__FILE__, __LINE__, "%s", "IPC Communication Error");
    }
    if (!TraceOn()) {
        return;
    }
    const char* p = kTraceServerOut;
    // The kind tells which record the block was copied from, and so which type it may be cast to.
    // The block still belongs to this command, so it can be read after the send.
    switch (kind_) {
        case CommandKind::kLocation:
            Trace(TraceLocation(p, static_cast<const GpsLocation*>(block)));
            break;
        case CommandKind::kStatus:
            Trace(TraceStatus(p, static_cast<const GpsStatus*>(block)));
            break;
        case CommandKind::kSvStatus:
            Trace(TraceSvStatus(p, static_cast<const GpsSvStatus*>(block)));
            break;
        case CommandKind::kNmea:
            break;  // one per sentence would drown the log
        case CommandKind::kCapabilities:
            Trace(TraceCapabilities(p, word));
            break;
        case CommandKind::kAcquireWakelock:
        case CommandKind::kReleaseWakelock:
        case CommandKind::kRequestUtcTime:
        case CommandKind::kXtraDownload:
            Trace(TraceNoArgs(p, marshaller.message_id));
            break;
        case CommandKind::kAgpsStatus:
            Trace(TraceAgpsStatus(p, static_cast<const AGpsStatus*>(block)));
            break;
        case CommandKind::kNiNotify:
            Trace(TraceNiNotify(p, static_cast<const GpsNiNotification*>(block)));
            break;
        case CommandKind::kRequestSetId:
            Trace(TraceRequestSetId(p, word));
            break;
        case CommandKind::kRequestRefLoc:
            Trace(TraceRequestRefLoc(p, word));
            break;
        case CommandKind::kExtension:
            Trace(TraceExtension(p, extension_id, block, static_cast<uint32_t>(block_size_), slot,
                                 session, cookie));
            break;
    }
}

// Posts a command to the active server; callbacks before any server are lost.
void PostCommand(std::unique_ptr<GpsiServerCommand> command) {
    // The pointer is read again here, so a command built just before the server was withdrawn is
    // dropped instead of queued.
    GpsiServer* server = g_active.load();
    if (server != nullptr) {
        server->Post(std::move(command));
    }
}

std::unique_ptr<GpsiServerCommand> NewCommand(CommandKind kind) {
    return std::make_unique<GpsiServerCommand>(g_active.load(), kind);
}

// Copies the record because the callback's pointer belongs to its caller, while the write happens
// later on another thread. The early return spares the allocation when there is no server.
// `copy_name` is the text the assertion shows if the copy fails.
void PostBlock(CommandKind kind, const void* data, size_t size, const char* copy_name) {
    if (g_active.load() == nullptr) {
        return;
    }
    auto command = NewCommand(kind);
    if (!command->Copy(data, size)) {
        GpsHalAssert(__FILE__, __LINE__, "%s", copy_name);
    }
    PostCommand(std::move(command));
}

// Also serves the callbacks without arguments: they pass 0, and Execute does not write the word
// for those kinds.
void PostWord(CommandKind kind, uint32_t word) {
    if (g_active.load() == nullptr) {
        return;
    }
    auto command = NewCommand(kind);
    command->word = word;
    PostCommand(std::move(command));
}

// ---- the callback tables handed to the daemon's tables

void OnLocation(GpsLocation* location) {
    PostBlock(CommandKind::kLocation, location, kGpsLocationSize, "m_location");
}
void OnStatus(GpsStatus* status) {
    PostBlock(CommandKind::kStatus, status, kGpsStatusSize, "m_status");
}
void OnSvStatus(GpsSvStatus* status) {
    PostBlock(CommandKind::kSvStatus, status, kGpsSvStatusSize, "m_sv_info");
}
void OnNmea(GpsUtcTime timestamp, const char* sentence, int length) {
    if (g_active.load() == nullptr) {
        return;
    }
    auto command = NewCommand(CommandKind::kNmea);
    command->timestamp = timestamp;
    command->length = length;
    // Testing the length before Copy matters because Copy takes a size_t: a length of -1 would
    // turn into the largest possible size.
    if (sentence != nullptr && length >= 1 && !command->Copy(sentence, length)) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "m_nmea");
    }
    PostCommand(std::move(command));
}
void OnCapabilities(uint32_t capabilities) {
    PostWord(CommandKind::kCapabilities, capabilities);
}
void OnAcquireWakelock() {
    PostWord(CommandKind::kAcquireWakelock, 0);
}
void OnReleaseWakelock() {
    PostWord(CommandKind::kReleaseWakelock, 0);
}
void OnRequestUtcTime() {
    PostWord(CommandKind::kRequestUtcTime, 0);
}
void OnXtraDownloadRequest() {
    PostWord(CommandKind::kXtraDownload, 0);
}
void OnAgpsStatus(AGpsStatus* status) {
    PostBlock(CommandKind::kAgpsStatus, status, kAGpsStatusSize, "m_status");
}
void OnNiNotify(GpsNiNotification* notification) {
    PostBlock(CommandKind::kNiNotify, notification, kGpsNiNotificationSize, "m_notification");
}
void OnRequestSetId(uint32_t flags) {
    PostWord(CommandKind::kRequestSetId, flags);
}
void OnRequestRefLoc(uint32_t flags) {
    PostWord(CommandKind::kRequestRefLoc, flags);
}

// The daemon's GPS implementation makes its threads itself.
GpsCallbacks s_gpsCallbacks = {
    sizeof(GpsCallbacks), &OnLocation,        &OnStatus,          &OnSvStatus, &OnNmea,
    &OnCapabilities,      &OnAcquireWakelock, &OnReleaseWakelock, nullptr,     &OnRequestUtcTime,
};
// This table and the three after it are passed to the daemon by address, so they have static
// storage. The null last entry is the thread-creation callback, unset for the same reason as in
// the GPS table.
GpsXtraCallbacks s_xtraCallbacks = {&OnXtraDownloadRequest, nullptr};
AGpsCallbacks s_agpsCallbacks = {&OnAgpsStatus, nullptr};
GpsNiCallbacks s_niCallbacks = {&OnNiNotify, nullptr};
AGpsRilCallbacks s_agpsRilCallbacks = {&OnRequestSetId, &OnRequestRefLoc, nullptr};

// The last command of a server that goes away: the writer sends what was
// posted before it, then leaves.
class StopWriter : public IMessage {
  public:
    // The flag is set when the queue reaches this command, not when it is posted. Setting it
    // directly from the destructor could end the loop with callbacks still queued.
    explicit StopWriter(std::atomic<bool>* stopping) : stopping_(stopping) {}
    void Execute() override { stopping_->store(true); }

  private:
    std::atomic<bool>* stopping_;
};

}  // namespace

// ---- pipe and writer thread

GpsiServerIpcNamedPipe::GpsiServerIpcNamedPipe(GpsiServer* server)
    : IpcNamedPipe(kDaemonPipeName, kModulePipeName), server_(server) {}

void GpsiServerIpcNamedPipe::OnIpcConnectionEstablished() {
    server_->OnConnectionEstablished();
}

void GpsiServerIpcNamedPipe::OnConnectionClosedByPeer() {
    server_->OnConnectionClosed();
}

// The flag is tested only between waits, so a writer that is idle needs a message to notice it;
// the StopWriter command both wakes the loop and sets the flag.
void GpsiServerWriteThread::Run() {
    while (!server_->Stopping()) {
        server_->WriteLoop().PerformOneWaitAndProcess();
    }
}

// ---- server

GpsiServer::GpsiServer()
    : pipe_(this),
      m_pWriteSelectManager(std::make_unique<SelectManager>("GpsiServerWriteSM")),
      writer_(this) {
    GPS_HAL_ASSERT(m_pWriteSelectManager);
    // The select manager must be ready before the writer starts, because Run waits on it at once.
    // The thread thus exists from construction, before Init has opened the pipe.
    const int init_res = m_pWriteSelectManager->Init();
    GPS_HAL_ASSERT(init_res == 0);
    writer_.Start();
}

GpsiServer::~GpsiServer() {
    // compare_exchange_strong takes the expected value by reference and overwrites it on a
    // mismatch, hence the local copy. The exchange clears g_active only if it still names this
    // server.
    GpsiServer* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    // Order matters from here: the stop command goes in behind the queued callbacks, Join waits
    // until they have been handled, and the pipe closes last because those commands still write to
    // it.
    m_pWriteSelectManager->SendMessage(std::make_unique<StopWriter>(&stopping_));
    writer_.Join();
    pipe_.Close();
}

// The first call constructs the server and so starts its writer thread. The language makes the
// construction of a local static happen once, even with several threads calling.
GpsiServer& GpsiServer::Instance() {
    static GpsiServer server;
    return server;
}

// Unlike Instance, this does not create a server, and it gives null until Init has succeeded.
GpsiServer* GpsiServer::Active() {
    return g_active.load();
}

// Works once: a second call after success is refused with -1. The interface pointers are stored,
// not copied, so the tables must live as long as the server. Any of them may be null, as the
// message handlers test them before use.
int GpsiServer::Init(ISelectManager* loop, const GpsInterface* gps, const GpsXtraInterface* xtra,
                     const void* debug, const AGpsInterface* agps, const GpsNiInterface* ni,
                     const AGpsRilInterface* agpsRil) {
    CallSentry sentry("Init", kSentryWarningMs, kSentryFatalMs);
    if (initialised_) {
        GpsHalLogError("GpsiServer is already initialized\n");
        return -1;
    }
    gps_ = gps;
    xtra_ = xtra;
    debug_ = debug;
    agps_ = agps;
    ni_ = ni;
    agps_ril_ = agpsRil;
    const std::string to_gpsd = platform::ResolvePath(kPipeToGpsd);
    const std::string to_jni = platform::ResolvePath(kPipeToJni);
    if (pipe_.Init(to_gpsd.c_str(), to_jni.c_str(), true, loop) != 0) {
        GpsHalLogError("Couldn't initialize ipcTransport\n");
        return -1;
    }
    if (m_ipcDispatcher.Init(&pipe_) != 0) {
        GpsHalLogError("Couldn't initialize ipcDispatcher\n");
        return -1;
    }
    // One object handles both groups of messages; HandleIncomingMessage tells them apart by server
    // id.
    if (m_ipcDispatcher.SetMessageHandler(kServerGpsInterface, this) != 0 ||
        m_ipcDispatcher.SetMessageHandler(kServerExtensionIn, this) != 0) {
        GpsHalLogError("m_ipcDispatcher.SetMessageHandler failed\n");
        return -1;
    }
    // The server is published before the connection starts, so a callback raised by the peer's
    // first message already finds g_active set. The early returns above leave initialised_ false.
    initialised_ = true;
    g_active.store(this);
    pipe_.RestartConnection();
    return 0;
}

// Ownership passes to the write loop, which runs the command on the writer thread. Posting does
// not tell the caller whether the message was sent.
void GpsiServer::Post(std::unique_ptr<IMessage> command) {
    m_pWriteSelectManager->SendMessage(std::move(command));
}

void GpsiServer::OnConnectionEstablished() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "IPC Connection with libgps has been established\n");
}

void GpsiServer::OnConnectionClosed() {
    GpsHalLogError("IPC Connection closed by libgps. Restarting GPS daemon...\n");
    // Without a hook the process ends here. The code relies on GpsdShutdownAndExit not returning,
    // since the null hook would be called next.
    if (on_peer_closed_ == nullptr) {
        GpsdShutdownAndExit();
    }
    on_peer_closed_();
    // The daemon never reopens the pipe; the next module meets a new daemon.
    pipe_.Close();
}

// Init registers a handler for exactly these two server ids, so the default branch means that
// dispatch itself has gone wrong and asserts instead of just refusing the message.
void GpsiServer::HandleIncomingMessage(IpcIncomingMessage& message) {
    switch (message.server_id()) {
        case kServerGpsInterface:
            HandleGpsInterfaceMessage(message);
            return;
        case kServerExtensionIn:
            HandleGpsExtensionMessage(message);
            return;
        default:
            CommunicationError(__FILE__, __LINE__, "HandleIncomingMessage");
            GpsHalAssert(__FILE__, __LINE__, "%s", "IPC Communication Error");
    }
}

namespace {
// Indexed directly by message id, so the order must follow the ids: a name inserted at the wrong
// place would mislabel those after it. The declared size makes a surplus name a compile error, but
// a missing one leaves a null pointer at the end.
const char* const kDecoders[kInterfaceMessageCount] = {
    "marshal_gps_init",
    "marshal_gps_start",
    "marshal_gps_stop",
    "marshal_gps_cleanup",
    "marshal_gps_inject_time",
    "marshal_gps_inject_location",
    "marshal_gps_delete_aiding_data",
    "marshal_gps_set_position_mode",
    "marshal_gps_xtra_inject_xtra_data",
    "marshal_agps_data_conn_open",
    "marshal_agps_data_conn_closed",
    "marshal_agps_data_conn_failed",
    "marshal_agps_set_server",
    "marshal_gps_ni_respond",
    "marshal_agps_ril_set_ref_location",
    "marshal_agps_ril_set_set_id",
    "marshal_agps_ril_ni_message",
    "marshal_agps_ril_update_network_state",
    "marshal_agps_ril_update_network_availability",
};
}  // namespace

// Each message takes the same path: read every argument, check ReadCompleted, trace, then call the
// table entry if it exists. An absent entry or optional interface makes the message a no-op
// without an answer to the peer.
void GpsiServer::HandleGpsInterfaceMessage(IpcIncomingMessage& message) {
    // The GPS table is the base for the whole group: without it, the messages for the other
    // interfaces are dropped too.
    if (gps_ == nullptr) {
        GpsHalLogError("GpsInterface is NULL\n");
        return;
    }
    const int32_t id = message.message_id();
    // Must come before the table lookup, which uses the id as an index. An unknown id is logged
    // and ignored.
    if (id < 0 || id >= kInterfaceMessageCount) {
        GpsHalLogError("Unknown message %d\n", id);
        return;
    }
    const char* decoder = kDecoders[id];
    CallSentry sentry(decoder, kSentryWarningMs, kSentryFatalMs);
    const char* in = kTraceServerIn;
    const bool trace = TraceOn();
    // These messages have no arguments, so the body is checked before anything is read from it.
    // Doing it here keeps their cases in the second switch down to the call.
    switch (id) {
        case kGpsInit:
        case kGpsStart:
        case kGpsStop:
        case kGpsCleanup:
        case kAgpsDataConnClosed:
        case kAgpsDataConnFailed:
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceNoArgs(in, id));
            }
            break;
        default:
            break;
    }
    switch (id) {
        case kGpsInit:
            // Set before the init calls, so GpsiRilCallbacks already hands out its table if one of
            // them leads to a request. After this point the daemon holds the callback tables and
            // may raise callbacks.
            callbacks_handed_.store(true);
            if (gps_->init != nullptr) {
                gps_->init(&s_gpsCallbacks);
            }
            if (xtra_ != nullptr && xtra_->init != nullptr) {
                xtra_->init(&s_xtraCallbacks);
            }
            if (agps_ != nullptr && agps_->init != nullptr) {
                agps_->init(&s_agpsCallbacks);
            }
            if (ni_ != nullptr && ni_->init != nullptr) {
                ni_->init(&s_niCallbacks);
            }
            if (agps_ril_ != nullptr && agps_ril_->init != nullptr) {
                agps_ril_->init(&s_agpsRilCallbacks);
            }
            return;
        case kGpsStart:
            if (gps_->start != nullptr) {
                gps_->start();
            }
            return;
        case kGpsStop:
            if (gps_->stop != nullptr) {
                gps_->stop();
            }
            return;
        case kGpsCleanup:
            if (gps_->cleanup != nullptr) {
                gps_->cleanup();
            }
            return;
        case kGpsInjectTime: {
            // The values are read into locals one after another because the pipe order is fixed,
            // while C++ does not fix the order in which function arguments are evaluated.
            const int64_t time = ReadScalarBlock<int64_t>(message);
            const int64_t reference = ReadScalarBlock<int64_t>(message);
            int32_t uncertainty = 0;
            message.ReadInt(&uncertainty);
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceInjectTime(in, time, reference, uncertainty));
            }
            if (gps_->inject_time != nullptr) {
                gps_->inject_time(time, reference, uncertainty);
            }
            return;
        }
        case kGpsInjectLocation: {
            double latitude = 0;
            double longitude = 0;
            float accuracy = 0;
            message.ReadDouble(&latitude);
            message.ReadDouble(&longitude);
            message.ReadFloat(&accuracy);
            // The check comes before any use: the locals start at 0, and a message cut short could
            // otherwise inject latitude 0 and longitude 0 as a real place.
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceInjectLocation(in, latitude, longitude, accuracy));
            }
            if (gps_->inject_location != nullptr) {
                gps_->inject_location(latitude, longitude, accuracy);
            }
            return;
        }
        case kGpsDeleteAidingData: {
            const uint16_t flags = ReadScalarBlock<uint16_t>(message);
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceDeleteAidingData(in, flags));
            }
            if (gps_->delete_aiding_data != nullptr) {
                gps_->delete_aiding_data(flags);
            }
            return;
        }
        case kGpsSetPositionMode: {
            uint32_t values[5];
            // Five 32-bit blocks, read in the order in which set_position_mode takes them; the
            // loop keeps that order.
            for (uint32_t& value : values) {
                value = ReadScalarBlock<uint32_t>(message);
            }
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceSetPositionMode(in, values[0], values[1], values[2], values[3],
                                           values[4]));
            }
            if (gps_->set_position_mode != nullptr) {
                gps_->set_position_mode(values[0], values[1], values[2], values[3], values[4]);
            }
            return;
        }
        case kGpsXtraInjectXtraData: {
            int32_t length = 0;
            message.ReadInt(&length);
            const void* data = nullptr;
            // A negative length must not reach the cast: -1 as a 64-bit size_t would be
            // 18446744073709551615. SetError marks the message instead, so the common check below
            // refuses it.
            if (length < 0) {
                message.SetError();
            } else {
                data = message.ReadStatedBytes(static_cast<size_t>(length));
            }
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceXtraData(in, data, length));
            }
            if (xtra_ != nullptr && xtra_->inject_xtra_data != nullptr) {
                // The cast drops const only because the table entry takes a plain char pointer. No
                // copy is made here.
                xtra_->inject_xtra_data(static_cast<char*>(const_cast<void*>(data)), length);
            }
            return;
        }
        case kAgpsDataConnOpen: {
            // The string is passed on without a copy, and only after ReadCompleted has accepted
            // the whole message.
            const char* apn = message.ReadString();
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceDataConnOpen(in, apn));
            }
            if (agps_ != nullptr && agps_->data_conn_open != nullptr) {
                agps_->data_conn_open(apn);
            }
            return;
        }
        // The empty body was already checked and traced in the first switch, so only the call
        // remains; the same holds for the failed case.
        case kAgpsDataConnClosed:
            if (agps_ != nullptr && agps_->data_conn_closed != nullptr) {
                agps_->data_conn_closed();
            }
            return;
        case kAgpsDataConnFailed:
            if (agps_ != nullptr && agps_->data_conn_failed != nullptr) {
                agps_->data_conn_failed();
            }
            return;
        case kAgpsSetServer: {
            // Read in pipe order: a 2-byte type, the host name, then the port.
            const uint16_t type = ReadScalarBlock<uint16_t>(message);
            const char* hostname = message.ReadString();
            int32_t port = 0;
            message.ReadInt(&port);
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceSetServer(in, type, hostname, port));
            }
            if (agps_ != nullptr && agps_->set_server != nullptr) {
                agps_->set_server(type, hostname, port);
            }
            return;
        }
        case kGpsNiRespond: {
            int32_t notification = 0;
            int32_t response = 0;
            message.ReadInt(&notification);
            message.ReadInt(&response);
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceNiRespond(in, notification, response));
            }
            if (ni_ != nullptr && ni_->respond != nullptr) {
                ni_->respond(notification, response);
            }
            return;
        }
        case kAgpsRilSetRefLocation: {
            // The record is read in place, so set_ref_location receives a pointer into the
            // message. The size that follows is the peer's own statement and is passed on as
            // received.
            const auto* location =
                static_cast<const AGpsRefLocation*>(message.ReadBytes(kAGpsRefLocationSize));
            const uint32_t size = ReadScalarBlock<uint32_t>(message);
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            // The block sits in the message at a 4-byte boundary; the record
            // has no wider field.
            if (trace) {
                Trace(TraceSetRefLocation(in, location, size));
            }
            if (agps_ril_ != nullptr && agps_ril_->set_ref_location != nullptr) {
                agps_ril_->set_ref_location(location, size);
            }
            return;
        }
        case kAgpsRilSetSetId: {
            const uint16_t type = ReadScalarBlock<uint16_t>(message);
            const char* set_id = message.ReadString();
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceSetSetId(in, type, set_id));
            }
            // A SET-id kind the SUPL client has no record for is refused.
            if (type > AGPS_SETID_TYPE_MSISDN) {
                // The message was well formed, so this is logged as an unknown type and not as a
                // communication error. With the platform's usual values (none 0, IMSI 1, MSISDN
                // 2), type 3 is the first to be refused.
                GpsHalLogError("Unknown SET id type %u refused\n", type);
                return;
            }
            if (agps_ril_ != nullptr && agps_ril_->set_set_id != nullptr) {
                agps_ril_->set_set_id(type, set_id);
            }
            return;
        }
        case kAgpsRilNiMessage: {
            // The length is unsigned here, so the negative test used for the orbit data is not
            // needed; the stated count goes straight to ReadStatedBytes.
            const uint32_t length = ReadScalarBlock<uint32_t>(message);
            const void* data = message.ReadStatedBytes(length);
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceRilNiMessage(in, static_cast<const uint8_t*>(data), length));
            }
            if (agps_ril_ != nullptr && agps_ril_->ni_message != nullptr) {
                agps_ril_->ni_message(static_cast<uint8_t*>(const_cast<void*>(data)), length);
            }
            return;
        }
        case kAgpsRilUpdateNetworkState: {
            // Three integers and then a string, in the order of the parameters of
            // update_network_state.
            int32_t connected = 0;
            int32_t type = 0;
            int32_t roaming = 0;
            message.ReadInt(&connected);
            message.ReadInt(&type);
            message.ReadInt(&roaming);
            const char* extra = message.ReadString();
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceNetworkState(in, connected, type, roaming, extra));
            }
            if (agps_ril_ != nullptr && agps_ril_->update_network_state != nullptr) {
                agps_ril_->update_network_state(connected, type, roaming, extra);
            }
            return;
        }
        case kAgpsRilUpdateNetworkAvailability: {
            int32_t available = 0;
            message.ReadInt(&available);
            const char* apn = message.ReadString();
            if (!message.ReadCompleted()) {
                GPSI_REFUSE(decoder);
                return;
            }
            if (trace) {
                Trace(TraceNetworkAvailability(in, available, apn));
            }
            if (agps_ril_ != nullptr && agps_ril_->update_network_availability != nullptr) {
                agps_ril_->update_network_availability(available, apn);
            }
            return;
        }
        // Reached by an id within the table's range that has no case above: raising
        // kInterfaceMessageCount without adding a case makes the new message vanish silently.
        default:
            return;
    }
}

// Decodes an extension request and passes it to the installed handler, remembering who asked while
// the handler runs. Decoding and tracing come before the handler test, so a dropped message still
// shows in the trace.
void GpsiServer::HandleGpsExtensionMessage(IpcIncomingMessage& message) {
    CallSentry sentry("HandleGpsExtensionMessage", kSentryWarningMs, kSentryFatalMs);
    int32_t slot = 0;
    int32_t session = 0;
    message.ReadInt(&slot);
    message.ReadInt(&session);
    void* cookie = message.ReadPtr();
    const uint32_t length = ReadScalarBlock<uint32_t>(message);
    const void* data = message.ReadStatedBytes(length);
    if (!message.ReadCompleted()) {
        GPSI_REFUSE("HandleGpsExtensionMessage");
        return;
    }
    if (TraceOn()) {
        Trace(TraceExtension(kTraceServerIn, message.message_id(), data, length, slot, session,
                             cookie));
    }
    if (extension_handler_ == nullptr) {
        GpsHalLogError("Extension message %d dropped: no handler\n", message.message_id());
        return;
    }
    // These three members let SendGpsExtensionMessage address a reply without the handler passing
    // anything along. If a request arrives with slot 2 and session 7, a message sent from inside
    // the handler carries 2 and 7 as well.
    session_slot_ = slot;
    session_number_ = session;
    session_cookie_ = cookie;
    extension_handler_->OnGpsExtensionMessage(message.message_id(), data, length);
    // Back to the "no asker" values; otherwise a later message sent on the daemon's own initiative
    // would go out under the last requester's session.
    session_slot_ = kNoSlot;
    session_number_ = kNoSession;
    session_cookie_ = nullptr;
}

// The return value 0 means queued, not delivered; a failure to send shows up later, on the writer
// thread.
int GpsiServer::SendGpsExtensionMessage(int32_t id, const void* data, uint32_t size) {
    auto command = std::make_unique<GpsiServerCommand>(this, CommandKind::kExtension);
    command->extension_id = id;
    // The session is captured now because the writer may run the command after the handler has
    // returned and the members have been reset.
    command->slot = session_slot_;
    command->session = session_number_;
    command->cookie = session_cookie_;
    // A null pointer with a nonzero size copies nothing, and Execute then sends size 0, because it
    // goes by the copied block and not by `size`.
    if (data != nullptr && size != 0 && !command->Copy(data, size)) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "m_data");
    }
    Post(std::move(command));
    return 0;
}

// Collects the optional interfaces by name and starts the server with them. A null `gps`, or one
// without get_extension, leaves the others null.
int GpsiInit(ISelectManager* loop, const GpsInterface* gps) {
    const void* xtra = nullptr;
    const void* debug = nullptr;
    const void* agps = nullptr;
    const void* ni = nullptr;
    const void* ril = nullptr;
    if (gps != nullptr && gps->get_extension != nullptr) {
        xtra = gps->get_extension("gps-xtra");
        debug = gps->get_extension("gps-debug");
        agps = gps->get_extension("agps");
        ni = gps->get_extension("gps-ni");
        ril = gps->get_extension("agps_ril");
    }
    // get_extension returns untyped pointers, so the casts rest on the names alone: each name
    // above must be paired with its own table type here.
    return GpsiServer::Instance().Init(loop, gps, static_cast<const GpsXtraInterface*>(xtra), debug,
                                       static_cast<const AGpsInterface*>(agps),
                                       static_cast<const GpsNiInterface*>(ni),
                                       static_cast<const AGpsRilInterface*>(ril));
}

// Gives -1 until Init has succeeded. Going through Active keeps a send from creating the server as
// a side effect.
int GpsiSendGpsExtensionMessage(int32_t id, const void* data, uint32_t size) {
    GpsiServer* server = GpsiServer::Active();
    if (server == nullptr) {
        return -1;
    }
    return server->SendGpsExtensionMessage(id, data, size);
}

// Uses Instance, so a handler can be installed before GpsiInit; doing so constructs the server and
// starts its writer thread.
void GpsiSetOnGpsExtensionMessage(IGpsiExtensionHandler* handler) {
    GpsiServer::Instance().SetOnGpsExtensionMessage(handler);
}

// Null until the peer's init message has arrived, because only then does the daemon hold
// callbacks. It is the same table that the RIL interface receives at that moment, so requests made
// through either path are queued alike.
const AGpsRilCallbacks* GpsiRilCallbacks() {
    GpsiServer* server = GpsiServer::Active();
    if (server == nullptr || !server->HasCallbacks()) {
        return nullptr;
    }
    return &s_agpsRilCallbacks;
}

}  // namespace velmora

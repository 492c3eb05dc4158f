/*
 * Runs a SUPL engine inside the daemon, turning the engine's host calls into daemon services and
 * the daemon's events into engine calls. InitEngine makes the engine and pushes the configuration
 * into it; after that a session asks for a connection, OpenConnection sets up TLS and starts
 * connecting, and the connection's events bring back the result, the received bytes and the close.
 * The TLS context belongs to one connection attempt and is given back when that attempt fails or
 * closes. Configuration changes and the free functions at the end reach the object through one
 * process-wide pointer, so InstallSupl or InitEngine must have run before they have any effect.
 */
#include "gpsd/supl/LxSuplHalAndroid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/assistance/LxAsstStatus.h"
#include "gpsd/GpsHalAiding.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNet.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/XeoCache.h"
#include "ipc/SelectManager.h"

namespace velmora {
namespace {

// Session log events the adapter reports.
constexpr int32_t kEventNetworkConnected = 12;
constexpr int32_t kEventNetworkFailed = 14;
constexpr int32_t kEventTlsFailure = 18;
constexpr int32_t kEventNetworkConnecting = 25;
constexpr int32_t kEventServerConnecting = 26;

// Set by InstallSupl and again by InitEngine, and cleared only by the destructor of the object it
// points to. The reapply hook is a static function without an object argument, so this pointer is
// how it finds the adapter.
LxSuplHalAndroid* g_hal = nullptr;

// The buffers and the received-bytes area are the process's: one adapter,
// one thread.
uint8_t g_receive[LxSuplHalAndroid::kReceiveSize];
char g_line[LxSuplHalAndroid::kLogLineSize];

// Severities 0 to 7 index the tables, and a value outside that range gets the U tag instead of
// reading past them. With SuplVersion 1, severity 3 gives SUPL_E; with version 2, severity 9 gives
// SUPL2_U.
const char* Prefix(int severity) {
    static const char* const kV1[] = {"SUPL_M", "SUPL_A", "SUPL_C", "SUPL_E",
                                      "SUPL_W", "SUPL_N", "SUPL_I", "SUPL_D"};
    static const char* const kV2[] = {"SUPL2_M", "SUPL2_A", "SUPL2_C", "SUPL2_E",
                                      "SUPL2_W", "SUPL2_N", "SUPL2_I", "SUPL2_D"};
    const bool v1 = SuplConfig::Instance().values.SuplVersion == 1;
    if (severity < 0 || severity > 7) {
        return v1 ? "SUPL_U" : "SUPL2_U";
    }
    return v1 ? kV1[severity] : kV2[severity];
}

}  // namespace

// ---- the adapter ----

LxSuplHalAndroid::LxSuplHalAndroid(SelectManager* selectManager, ITimerManager* timerManager)
    : timerManager_(timerManager), reporter_(LxGpsdInterface::Instance().GetPlatformCallbacks()) {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "LxSuplHalAndroid::%s\n", "LxSuplHalAndroid");
    if (timerManager != nullptr) {
        connectionTimer_.SetTimerManager(timerManager);
        adapter_.SetTimerManager(timerManager);
    }
    if (selectManager != nullptr) {
        connection_.Init(selectManager, this);
        dns_.dns.Init(selectManager);
    }
}

// The engine was created with references to this object and to adapter_, so it is released here in
// the body, while both still exist. The timer is disarmed so that the manager does not call
// OnTimeout on a destroyed object. The hook and g_hal are cleared only when they lead to this
// object, which leaves another adapter's registration alone.
LxSuplHalAndroid::~LxSuplHalAndroid() {
    FreeTls();
    if (supl_ != nullptr) {
        supl_->Release();
        supl_ = nullptr;
    }
    if (timer_ != -1 && timerManager_ != nullptr) {
        timerManager_->Disarm(timer_);
    }
    if (g_hal == this) {
        SuplConfig::Instance().SetReapplyHook(nullptr);
        g_hal = nullptr;
    }
}

void LxSuplHalAndroid::FreeTls() {
    SuplTls::FreeTlsContext(&ctx_);
}

void LxSuplHalAndroid::Event(int32_t event) {
    if (reporter_ != nullptr) {
        reporter_->WriteEvent(event, nullptr, 0);
    }
}

// May be called again: an existing SUPL engine is kept, while the positioning engine pointer and
// the whole configuration are applied anew. When creation fails it returns before the hook is set,
// and g_hal stays as it was.
LxSuplEngine* LxSuplHalAndroid::InitEngine(LxEngine* engine) {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "LxSuplHalAndroid::%s\n", "Init");
    engine_ = engine;
    adapter_.SetEngine(engine);
    if (supl_ == nullptr) {
        supl_ = LxSuplEngine::Create(*this, adapter_);
    }
    if (supl_ == nullptr) {
        return nullptr;
    }
    // The adapter could not be given the engine at construction because creating the engine needs
    // the adapter. The link is made before any setting is applied.
    adapter_.SetSuplEngine(supl_);
    g_hal = this;
    SuplConfig::Instance().SetReapplyHook(&LxSuplHalAndroid::Reapply);
    const SuplConfig::Values& v = SuplConfig::Instance().values;
    supl_->SetTimers(v.SuplUT1Ms, v.SuplUT2Ms, v.SuplUT3Ms);
    ApplyVersions();
    ApplyHmacHash();
    ApplyCapabilities();
    supl_->SetEnhancedAssisted(v.enhancedAssisted ? 1 : 0);
    supl_->SetPreferCoarseTime(v.preferCoarseTime ? 1 : 0);
    autoConfigSlp(false);
    return supl_;
}

// The argument is a bit mask, so one call can reapply several groups. Each Apply method returns
// quietly when no SUPL engine exists yet, which is possible because InstallSupl sets g_hal before
// InitEngine runs.
void LxSuplHalAndroid::Reapply(uint32_t what) {
    if (g_hal == nullptr) {
        return;
    }
    if (what & SuplConfig::kReapplyCapabilities) {
        g_hal->ApplyCapabilities();
    }
    if (what & SuplConfig::kReapplyVersions) {
        g_hal->ApplyVersions();
    }
    if (what & SuplConfig::kReapplyHash) {
        g_hal->ApplyHmacHash();
    }
}

void LxSuplHalAndroid::ApplyVersions() {
    if (supl_ == nullptr) {
        return;
    }
    const SuplConfig::Values& v = SuplConfig::Instance().values;
    // A version of zero or less leaves the engine's own major version in place, whereas the minor
    // version is written every time. Both are cut to their low byte.
    if (v.SuplVersion > 0) {
        supl_->SetVersion(v.SuplVersion & 0xFF);
    }
    supl_->SetMinorVersion(v.SuplMinorVersion & 0xFF);
}

void LxSuplHalAndroid::ApplyHmacHash() {
    if (supl_ != nullptr) {
        supl_->SetHmacHash(SuplConfig::Instance().values.SuplHmacHash);
    }
}

void LxSuplHalAndroid::ApplyCapabilities() {
    if (supl_ == nullptr) {
        return;
    }
    const SuplConfig::Values& v = SuplConfig::Instance().values;
    LxSuplCapabilities caps;
    // The engine's present capabilities are read first and written back whole, so the fields not
    // touched below keep their values.
    supl_->GetCapabilities(caps);
    auto apply = [](int32_t key, int32_t& field) {
        // The default key leaves the field as the engine had it, force-on makes it 1, and every
        // other key makes it 0.
        if (key != SuplConfig::kCapDefault) {
            field = key == SuplConfig::kCapForceOn ? 1 : 0;
        }
    };
    apply(v.arpSuplCapMsa, caps.agpsSETassisted);
    apply(v.arpSuplCapMsb, caps.agpsSETBased);
    apply(v.arpSuplCapEcid, caps.eCID);
    // The operator profile turns autonomous GPS off and selects preferred method 1. Otherwise only
    // the preferred method is set, to 2, and autonomousGPS stays as read from the engine.
    if (v.SuplForOperatorProfile) {
        caps.autonomousGPS = 0;
        caps.prefMethod = 1;
    } else {
        caps.prefMethod = 2;
    }
    supl_->SetCapabilities(&caps);
}

void LxSuplHalAndroid::autoConfigSlp(bool forced) {
    address_.autoConfigSlp(forced);
}

// ---- host operations ----

void* LxSuplHalAndroid::MemAlloc(size_t size) {
    return malloc(size);
}

void LxSuplHalAndroid::MemFree(void* block) {
    free(block);
}

void LxSuplHalAndroid::Log(int severity, uint32_t /*zone*/, const char* format, va_list args) {
    if (!HalPlatf::Instance().cLogEnabled.load() || format == nullptr) {
        return;
    }
    // The tag is joined to the caller's format, not to finished text: "rc=%d" at severity 3
    // becomes "SUPL_E: rc=%d" with a newline, and the arguments are expanded in the next call. The
    // tags contain no percent sign, so the arguments still line up with the format.
    snprintf(g_line, sizeof(g_line), "%s: %s\n", Prefix(severity), format);
    GpsHalPlatfLogV(kGpsHalLogLevelDebug, g_line, args);
}

void LxSuplHalAndroid::Assert(const char* text) {
    // The text is logged separately because the assertion below carries only the fixed word false.
    GpsHalPlatfLog(kGpsHalLogLevelError, "SUPL_ASSERT: %s\n", text != nullptr ? text : "");
    GpsHalAssert("LxSuplHalAndroid", __LINE__, "%s", "false");
}

// When an APN is used, this only asks for the data connection, and the socket waits for a later
// OpenConnection call. Without one the socket is opened at once.
void LxSuplHalAndroid::RequestConnection() {
    Event(kEventNetworkConnecting);
    if (HalPlatfConfig::Instance().arpSuplUseApn.load()) {
        AGpsInterfaceImpl::Instance().RequestDataConnection();
    } else {
        OpenConnection();
    }
}

// Both failures here are answered directly with OnConnected(0), so the session does not wait for a
// connection event. A zero return from Connect means only that the attempt has started; success is
// reported later through the connection's own OnConnected.
void LxSuplHalAndroid::OpenConnection() {
    if (HalPlatfConfig::Instance().arpSuplUseApn.load()) {
        // A data connection is up now: a good moment for the orbit file too.
        GpsXtraInterfaceImpl::Instance().RequestXeoDownload();
    }
    resolver_->SetFqdn(address_.host() != nullptr ? address_.host() : "", address_.port());
    const SuplConfig::Values& v = SuplConfig::Instance().values;
    const char* device = nullptr;
    if (!v.arpSuplDisableDevice) {
        device = v.arpSuplInterfaceDevice;
        // An empty interface name is treated like a disabled one: the connection is tried with a
        // null device.
        if (device[0] == '\0') {
            GpsHalPlatfLog(kGpsHalLogLevelError, "SUPL: m_device_name is null or not found.\n");
            device = nullptr;
        }
    }
    if (SuplTls::PrepareTlsContext(address_.host(), &ctx_) != 0) {
        Event(kEventTlsFailure);
        if (supl_ != nullptr) {
            supl_->OnConnected(0);
        }
        return;
    }
    if (connection_.Connect(resolver_->Resolver(), ctx_, device) != 0) {
        Event(kEventTlsFailure);
        // The context prepared above is given back here because this path reports to the session
        // directly and does not pass through OnClose.
        FreeTls();
        if (supl_ != nullptr) {
            supl_->OnConnected(0);
        }
        return;
    }
    // Limits the attempt just started: on expiry the connection is closed. OnConnected,
    // CloseConnection and OnClose disarm it.
    connectionTimer_.Arm(HalPlatfConfig::Instance().TcpConnectionTimeoutMs.load());
}

void LxSuplHalAndroid::CloseConnection(const void* /*status*/) {
    connection_.Close();
    // A timer left running could expire during a later attempt and close that connection instead.
    connectionTimer_.Disarm();
    if (HalPlatfConfig::Instance().arpSuplUseApn.load()) {
        AGpsInterfaceImpl::Instance().ReleaseDataConnection();
    }
}

int LxSuplHalAndroid::Write(const uint8_t* bytes, size_t length) {
    return connection_.Write(bytes, length);
}

// The adapter itself is the engine's single timer, so nothing is allocated here and DestroyTimer
// has nothing to free. Neither call changes the arming; an armed timer only causes a warning.
LxSuplTimer* LxSuplHalAndroid::CreateTimer() {
    if (timer_ != -1) {
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "%s: SUPL Timer is set\n", "CreateTimer");
    }
    return this;
}

void LxSuplHalAndroid::DestroyTimer(LxSuplTimer* /*timer*/) {
    if (timer_ != -1) {
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "%s: SUPL Timer is set\n", "DestroyTimer");
    }
}

// timer_ holds the manager's handle, with -1 for not armed. The result is 1 in every case, also
// without a timer manager, when nothing is armed.
int LxSuplHalAndroid::Arm(uint32_t ms) {
    if (timer_ != -1) {
        // Only the new arming counts: the earlier one is cancelled.
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "%s: SUPL Timer is set\n", "Arm");
        if (timerManager_ != nullptr) {
            timerManager_->Disarm(timer_);
        }
        timer_ = -1;
    }
    if (timerManager_ != nullptr) {
        timer_ = timerManager_->Arm(this, static_cast<int>(ms));
    }
    return 1;
}

int LxSuplHalAndroid::Disarm() {
    if (timer_ != -1) {
        if (timerManager_ != nullptr) {
            timerManager_->Disarm(timer_);
        }
        timer_ = -1;
    }
    return 1;
}

void LxSuplHalAndroid::OnTimeout() {
    // The handle is spent once the timer has fired. It is cleared before the engine is called, so
    // that an Arm made from within that call does not take the old handle for a running timer.
    timer_ = -1;
    if (supl_ == nullptr) {
        return;
    }
    // Under the operator profile an expiry ends the session with status code 0 instead of going to
    // the engine's timeout handling.
    if (SuplConfig::Instance().values.SuplForOperatorProfile) {
        supl_->AbortWithStatusCode(0);
    } else {
        supl_->OnTimeout(this);
    }
}

void LxSuplHalAndroid::OnConnected(IConnection* /*connection*/) {
    Event(kEventNetworkConnected);
    Event(kEventServerConnecting);
    connectionTimer_.Disarm();
    if (supl_ != nullptr) {
        supl_->OnConnected(1);
    }
}

void LxSuplHalAndroid::OnDataAvailable(IConnection* /*connection*/) {
    // A TLS record longer than the buffer stays decrypted inside the library
    // and the socket turns quiet: read on while bytes are pending. The
    // session may close the connection on the way, which ends the loop.
    do {
        // Each read overwrites the same buffer, so the bytes handed to the engine are good only
        // during that call. With 12000 bytes pending, full reads would deliver 5000, 5000 and
        // 2000. A count of zero or less ends the loop without telling the engine; a close is
        // reported through OnClose.
        const int count = connection_.Read(g_receive, sizeof(g_receive));
        if (count <= 0) {
            return;
        }
        if (supl_ != nullptr) {
            supl_->OnDataReceived(g_receive, static_cast<size_t>(count));
        }
    } while (connection_.Pending() > 0);
}

void LxSuplHalAndroid::OnClose(int reason) {
    // Freed before anything else because the retry below goes through OpenConnection, which
    // prepares a new context in the same member.
    FreeTls();
    if (SuplTls::HostMismatch()) {
        Event(kEventTlsFailure);
        // When a retry is granted, the engine is given the host as it stands after this call and
        // the connection is opened again. The early return keeps the session alive: the engine
        // gets no OnDisconnected and the data connection is not released. Without a retry the
        // close is handled like any other.
        if (address_.TakeMismatchRetry()) {
            if (supl_ != nullptr) {
                supl_->OnNetworkRequest(nullptr, 0, address_.host());
            }
            OpenConnection();
            return;
        }
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxSuplHalAndroid::OnClose(error=%d)\n", reason);
    switch (reason) {
        case kConnectionClosedNotResolved:
        case kConnectionClosedSetupFailed:
            Event(kEventNetworkFailed);
            break;
        case kConnectionClosedTlsFailed:
            Event(kEventTlsFailure);
            break;
        // A refusal is an answer from the far end, so it is logged as a reached network, not as a
        // network failure.
        case kConnectionClosedRefused:
            Event(kEventNetworkConnected);
            break;
        default:
            break;
    }
    if (supl_ != nullptr) {
        supl_->OnDisconnected();
    }
    connectionTimer_.Disarm();
    if (HalPlatfConfig::Instance().arpSuplUseApn.load()) {
        AGpsInterfaceImpl::Instance().ReleaseDataConnection();
    }
}

// ---- serving cell, identity, notifications ----

void LxSuplHalAndroid::RequestLocationId() {
    // Set before the cell is asked for or delivered, because OnLocationId drops whatever arrives
    // while no request is open.
    locationIdRequested_ = true;
    const SuplConfig::Values& v = SuplConfig::Instance().values;
    if (v.SuplFixedCellID == 0) {
        AGpsRilInterfaceImpl::Instance().RequestLocationId(AGpsRilInterfaceImpl::kAskSupl);
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug,
                   "Using Fixed CellInfo: CellId=%d, MCC=%d, MNC=%d, LAC=%d\n", v.SuplFixedCellID,
                   v.SuplFixedMCC, v.SuplFixedMNC, v.SuplFixedLAC);
    SuplCellDescription cell;
    cell.mcc = static_cast<uint16_t>(v.SuplFixedMCC);
    cell.mnc = static_cast<uint16_t>(v.SuplFixedMNC);
    // A nonzero LAC selects GSM, whose cell id is cut to 16 bits; a zero LAC selects WCDMA, which
    // keeps 32 bits. Cell id 70000 therefore stays 70000 without a LAC, but would become 4464 with
    // one.
    if (v.SuplFixedLAC != 0) {
        cell.kind = SuplCellDescription::kGsm;
        cell.lac = static_cast<uint16_t>(v.SuplFixedLAC);
        cell.cid = static_cast<uint16_t>(v.SuplFixedCellID);
    } else {
        cell.kind = SuplCellDescription::kWcdma;
        cell.cid = static_cast<uint32_t>(v.SuplFixedCellID);
    }
    // As the radio side does: the cell, then the empty record that ends the
    // session's wait for cells (no timer runs while it waits).
    OnLocationId(&cell);
    OnLocationId(static_cast<const SuplCellDescription*>(nullptr));
}

// Converts the radio side's record into the engine's and passes it to the overload below. Null and
// any kind other than GSM or WCDMA are passed on as null, which ends the wait for cells.
void LxSuplHalAndroid::OnLocationId(const SuplCellDescription* cell) {
    if (cell == nullptr) {
        OnLocationId(static_cast<const LxSuplLocationId*>(nullptr));
        return;
    }
    LxSuplLocationId id;
    id.status = 1;
    if (cell->kind == SuplCellDescription::kGsm) {
        id.kind = LXSUPL_CELL_INFO_GSM;
        id.gsm.mcc = cell->mcc;
        id.gsm.mnc = cell->mnc;
        id.gsm.lac = cell->lac;
        id.gsm.ci = static_cast<uint16_t>(cell->cid);
    } else if (cell->kind == SuplCellDescription::kWcdma) {
        id.kind = LXSUPL_CELL_INFO_WCDMA;
        id.wcdma = LxSuplWcdmaCell{};
        id.wcdma.mcc = cell->mcc;
        id.wcdma.mnc = cell->mnc;
        id.wcdma.uc = cell->cid;
    } else {
        OnLocationId(static_cast<const LxSuplLocationId*>(nullptr));
        return;
    }
    OnLocationId(&id);
}

void LxSuplHalAndroid::OnLocationId(const LxSuplLocationId* id) {
    // Cells nobody asked for stop here. After a request, a cell and then a null both reach the
    // engine, but a second null does not, since the first one closed the request.
    if (!locationIdRequested_) {
        return;
    }
    // A real cell keeps the request open for the null that follows it.
    locationIdRequested_ = id != nullptr;
    if (supl_ != nullptr) {
        supl_->SetLocationId(id);
    }
}

void LxSuplHalAndroid::SetId(const SuplSetIdRecord& record) {
    // Done before the engine check, so the SLP address is configured again even when there is no
    // engine to receive the identity.
    autoConfigSlp(false);
    if (supl_ == nullptr) {
        return;
    }
    LxSuplSetId id;
    id.kind = record.kind;
    // The length is limited twice: here to leave the last byte of the destination unwritten, and
    // in the copy so as not to read beyond the record's own array, whatever length the record
    // claims.
    const size_t length =
        record.length < sizeof(id.bytes) - 1 ? record.length : sizeof(id.bytes) - 1;
    memcpy(id.bytes, record.value, length < sizeof(record.value) ? length : sizeof(record.value));
    supl_->SetID(id);
}

void LxSuplHalAndroid::OnNetworkRequest(const uint8_t* bytes, uint32_t length) {
    if (supl_ != nullptr) {
        supl_->OnNetworkRequest(bytes, length, address_.host());
    }
}

void LxSuplHalAndroid::NotificationVerificationReq(const LxSuplNotification& notification) {
    GpsNiInterfaceImpl::Instance().Notify(notification);
}

void LxSuplHalAndroid::OnAidingReceived(uint32_t aidingBits) {
    GpsHalAiding::Instance().OnSuplAid(aidingBits);
}

void LxSuplHalAndroid::SaveXeo(const uint8_t* bytes, size_t length) {
    // Empty input is dropped before the cache is touched.
    if (bytes == nullptr || length == 0) {
        return;
    }
    XeoCache handle;
    XeoCache::SetXeoData(handle, XeoCache::Current(), bytes, static_cast<uint32_t>(length));
    XeoCache::ReleaseCache(handle);
}

// ---- the daemon's view ----

void LxSuplHalAndroid::StartSuplSession(const LxAsstStatus* status, int /*flag*/) {
    if (supl_ == nullptr) {
        return;
    }
    // The types wanted and the accuracy lead the engine's status: its words
    // 0 and 2.
    LxSuplAssistRequest request;
    // With a null status the session still starts, using the request's default values.
    if (status != nullptr) {
        request.assistanceBits = status->flags;
        // flags is word 0 and requestWords begins at word 1, so index 1 is the word 2 named above.
        request.horizontalAccuracy = static_cast<int32_t>(status->requestWords[1]);
    }
    supl_->StartSuplSession(request, nullptr);
}

void LxSuplHalAndroid::VerificationRsp(int accepted) {
    if (supl_ != nullptr) {
        supl_->VerificationRsp(accepted);
    }
}

// Lets the daemon answer a connection request without a socket event. As in OpenConnection, 0
// tells the session that there is no connection.
void LxSuplHalAndroid::OnConnected(int result) {
    if (supl_ != nullptr) {
        supl_->OnConnected(result);
    }
}

// ---- start-up ----

LxSuplHalAndroid* SuplHalAndroid() {
    return g_hal;
}

LxSuplEngine* SuplEngine() {
    return g_hal != nullptr ? g_hal->Engine() : nullptr;
}

void InstallSupl() {
    // Made after the daemon so that it is destroyed before the loop it uses.
    LxGpsdInterface& daemon = LxGpsdInterface::Instance();
    // A function-local static is constructed on the first call only; later calls just register the
    // same object again. It has no SUPL engine until InitEngine is called.
    static LxSuplHalAndroid hal(&daemon.GetMainSelectManager(), &daemon.GetTimerManager());
    g_hal = &hal;
    AGpsInterfaceImpl::Instance().SetSupl(&hal);
    GpsNiInterfaceImpl::Instance().SetSuplEngine(&hal);
}

}  // namespace velmora

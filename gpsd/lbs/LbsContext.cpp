/*
 * Connects a location library, which knows only a table of C callbacks, to the daemon's sockets,
 * files, timers and log. Start binds the helpers to the daemon's managers, hands the table to
 * LxLbsInit and then adds the cell and WLAN sources that the configuration allows. From then on
 * the library calls in through the Cb functions, which forward to the active context, and results
 * go back through calls such as LxLbsOsConnected, LxLbsOsData and LxLbsOsTimeout. The GPS start,
 * stop and fix entry points do nothing until Start has set m_initialised.
 */
#include "gpsd/lbs/LbsContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/requests/LxPeFixReport.h"
#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsHalAiding.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "ipc/SelectManager.h"
#include "location_service/library/LbsServerConEngine.h"
#include "location_service/library/LbsTimer.h"
#include "location_service/library/LxLbsApi.h"
#include "platform/PlatformPath.h"

namespace velmora {

namespace {

// The context that Start ran on last; its destructor clears the pointer again. It is not owned
// here.
LbsContext* g_context = nullptr;
uint32_t (*g_clock)() = nullptr;

// The callbacks carry no context argument, so they find their object here. The fallback to
// Instance() serves calls made while no started context exists.
LbsContext& Ctx() {
    return g_context ? *g_context : LbsContext::Instance();
}

// The callbacks of the library's table.
void CbAssert(const char* text) {
    Ctx().Assert(text);
}
void CbLog(int32_t level, int32_t, const char* format, va_list args) {
    Ctx().Log(level, format, args);
}
void CbConnectionRequest(int32_t flag, int32_t number) {
    Ctx().ConnectionRequest(flag, number);
}
int32_t CbConnectionWrite(int32_t handle, const uint8_t* bytes, int32_t length) {
    return Ctx().ConnectionWrite(handle, bytes, length);
}
void CbConnectionClose(int32_t handle) {
    Ctx().ConnectionClose(handle);
}
int32_t CbFileOpen(int32_t id, int32_t index, int32_t mode) {
    return Ctx().FileOpen(id, index, mode);
}
void CbFileClose(int32_t id, int32_t index) {
    Ctx().FileClose(id, index);
}
int32_t CbFileRead(int32_t id, int32_t index, uint8_t* buffer, int32_t length) {
    return Ctx().FileRead(id, index, buffer, length);
}
int32_t CbFileWrite(int32_t id, int32_t index, const uint8_t* buffer, int32_t length) {
    return Ctx().FileWrite(id, index, buffer, length);
}
// A clock installed with SetClock replaces the daemon's timer for the library; passing null to
// SetClock brings the daemon's timer back.
uint32_t CbMsTime() {
    return g_clock ? g_clock() : GpsHalGetTimer();
}
// The size is signed, so zero and negative values are refused first: -1 cast to size_t would ask
// for the largest possible block. Blocks come from malloc and must go back through CbFree.
void* CbAlloc(int32_t size) {
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}
void CbFree(void* block) {
    std::free(block);
}
int32_t CbTimerCreate() {
    return Ctx().TimerCreate();
}
void CbTimerDestroy(int32_t timer) {
    Ctx().TimerDestroy(timer);
}
int32_t CbTimerArm(int32_t timer, int32_t ms) {
    return Ctx().TimerArm(timer, ms);
}
void CbTimerDisarm(int32_t timer) {
    Ctx().TimerDisarm(timer);
}

void RilDataRequest(int32_t kind) {
    Ctx().Interface().RequestRil(kind);
}
void WlanDataRequest(int32_t kind) {
    Ctx().Interface().RequestWlan(kind);
}

// Wraps a closure as a message, so that work given to m_interface's post function in Start runs
// when the select manager executes its messages.
class TaskMessage final : public IMessage {
  public:
    explicit TaskMessage(std::function<void()> task) : m_task(std::move(task)) {}
    void Execute() override { m_task(); }

  private:
    std::function<void()> m_task;
};

// The daemon's own receivers of the host's news.
class DaemonLinks final : public ILbsHostLinks {
  public:
    void OnLbsAid(int active) override {
        GpsHalAiding::Instance().OnLbsAid(static_cast<uint32_t>(active));
    }
    void OnInjectXEO() override { GpsInterfaceImpl::Instance().OnInjectXEO(); }
};

DaemonLinks g_daemonLinks;

// Digits of an identity never reach the log: one '*' each.
std::string Masked(const char* text) {
    return std::string(std::strlen(text), '*');
}

}  // namespace

// A named one-shot timer on the daemon's timer manager.
class LbsContext::NamedTimer final : public ITimerEvents {
  public:
    // Keeps the name pointer without copying the text, so the name must outlive the timer; the
    // callers here pass string literals.
    NamedTimer(const char* name, std::function<void()> expiry)
        : m_name(name), m_expiry(std::move(expiry)) {}
    // Disarming here keeps the timer manager from calling back into a destroyed object.
    ~NamedTimer() override { Disarm(); }
    // The manager is borrowed and must outlive the timer. Until one is bound, Arm returns false
    // and Disarm only resets the handle.
    void Bind(ITimerManager* timers) { m_timers = timers; }
    // Arming again restarts the wait, because the earlier handle is given up first and at most one
    // is pending. Any negative handle from the manager is stored as -1, the mark for not armed.
    bool Arm(int ms) {
        Disarm();
        if (!m_timers)
            return false;
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "TIMER %s ARM %d ms\n", m_name, ms);
        const int32_t handle = m_timers->Arm(this, ms);
        m_handle = handle >= 0 ? handle : -1;
        return m_handle != -1;
    }
    void Disarm() {
        if (m_handle != -1 && m_timers)
            m_timers->Disarm(m_handle);
        m_handle = -1;
    }
    bool Armed() const { return m_handle != -1; }
    void OnTimeout() override {
        // The handle is cleared before the expiry runs, because the expiry may arm the timer
        // again, as the poll timer does. Clearing it afterwards would lose the new handle, and
        // Disarm could no longer stop that wait.
        m_handle = -1;
        m_expiry();
    }

  private:
    const char* m_name;
    std::function<void()> m_expiry;
    ITimerManager* m_timers = nullptr;
    int32_t m_handle = -1;
};

void LbsContext::SetClock(uint32_t (*clock)()) {
    g_clock = clock;
}

LbsContext& LbsContext::Instance() {
    static LbsContext context;
    return context;
}

LbsContext::LbsContext() : m_interface(nullptr, nullptr), m_links(&g_daemonLinks) {
    // 0 is a valid descriptor, so -1 marks a slot with no open file.
    for (auto& row : m_descriptors)
        for (int& fd : row) fd = -1;
    m_connectionTimer = std::make_unique<NamedTimer>("LBS-connection", [this] {
        // A connection that did not complete in time ends as a closing.
        m_connection.Close();
    });
    // The timer is one-shot, so each expiry has to arm the next one. The polling therefore goes on
    // even while no timer pool exists.
    m_pollTimer = std::make_unique<NamedTimer>("LBS-poll", [this] {
        if (g_lbsTimerPool)
            g_lbsTimerPool->Poll();
        ArmPoll();
    });
}

LbsContext::~LbsContext() {
    // The library is shut down first, while the timers, the descriptors and g_context are still in
    // place, so a callback it makes during LxLbsDone still finds a working object.
    if (m_initialised)
        LxLbsDone();
    m_connectionTimer->Disarm();
    m_pollTimer->Disarm();
    m_libraryTimers.clear();
    // Closes the files that the library left open.
    for (auto& row : m_descriptors)
        for (int& fd : row)
            if (fd != -1) {
                close(fd);
                fd = -1;
            }
    if (g_context == this)
        g_context = nullptr;
}

void LbsContext::ArmPoll() {
    // The library's software timer fires only when polled.
    m_pollTimer->Arm(1000);
}

std::string LbsContext::LibraryConfigText() {
    const LbsConfig::Values& v = LbsConfig::Instance().values;
    // A configured text replaces the built one as a whole; the cell and WLAN switches then do not
    // affect it.
    if (v.LbsConfig[0] != '\0')
        return v.LbsConfig;
    char text[256];
    // With cells on and WLAN off this gives RilLearnedDbSizeKb=32 and WlanLearnedDbSizeKb=0. Both
    // downloaded sizes are 0 in either case, and the text stays well below 256 characters.
    std::snprintf(text, sizeof(text),
                  "RilLearnedDbSizeKb=%d\nRilDownloadedDbSizeKb=%d\nWlanLearnedDbSizeKb=%d\n"
                  "WlanDownloadedDbSizeKb=%d",
                  v.LbsCellEnable ? 32 : 0, 0, v.LbsWlanEnable ? 32 : 0, 0);
    return text;
}

// Takes the daemon's concrete timer manager, while Start accepts any ITimerManager. Note that the
// engine comes first here and last in Start.
void LbsContext::Init(LxEngine* engine, SelectManager* selectManager, TimerManager* timerManager) {
    Start(selectManager, timerManager, engine);
}

void LbsContext::Start(SelectManager* selectManager, ITimerManager* timerManager,
                       LxEngine* engine) {
    // Set before anything else, because the library may call back as early as LxLbsInit and has to
    // reach this object.
    g_context = this;
    m_gnss.Bind(engine);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: init\n");
    m_timers = timerManager;
    m_connectionTimer->Bind(timerManager);
    m_pollTimer->Bind(timerManager);
    m_requestNumber = 0;
    m_connection.Init(selectManager, this);
    m_dns.Init(selectManager);
    m_receive = std::make_unique<uint8_t[]>(kReceiveBufferSize);
    for (auto& row : m_descriptors)
        for (int& fd : row) fd = -1;
    // The closure keeps the plain pointer, so the select manager must outlive m_interface's use of
    // it.
    m_interface.Bind(timerManager, [selectManager](std::function<void()> task) {
        selectManager->SendMessage(std::make_unique<TaskMessage>(std::move(task)));
    });
    // The cell source asks the framework through the RIL extension, which
    // answers at the source's SetLocationId.
    m_interface.DefaultRil().SetRequestFn(
        [] { AGpsRilInterfaceImpl::Instance().RequestLocationId(AGpsRilInterfaceImpl::kAskLbs); });

    LbsOsCallbacks table;
    table.assert = CbAssert;
    table.log = CbLog;
    table.cbLbsOsConnectionRequest = CbConnectionRequest;
    table.cbLbsOsConnectionWrite = CbConnectionWrite;
    table.cbLbsOsConnectionClose = CbConnectionClose;
    table.cbLbsOsNvsFileOpen = CbFileOpen;
    table.cbLbsOsNvsFileClose = CbFileClose;
    table.cbLbsOsNvsFileRead = CbFileRead;
    table.cbLbsOsNvsFileWrite = CbFileWrite;
    table.cbLbsOsGetMsTime = CbMsTime;
    table.cbLbsOsMemAlloc = CbAlloc;
    table.cbLbsOsMemDeAlloc = CbFree;
    table.cbLbsOsTimerCreate = CbTimerCreate;
    table.cbLbsOsTimerDestroy = CbTimerDestroy;
    table.cbLbsOsTimerArm = CbTimerArm;
    table.cbLbsOsTimerDisarm = CbTimerDisarm;

    const LbsConfig::Values& v = LbsConfig::Instance().values;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: LbsCellEnable=%d\n", v.LbsCellEnable);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: LbsWlanEnable=%d\n", v.LbsWlanEnable);
    // This string has to live until LxLbsInit returns, since only its character pointer is passed
    // on.
    const std::string config = LibraryConfigText();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: lbsConfig:\n%s\n", config.c_str());
    LbsSetConEngineFactory(LbsServerConEngineFactory());
    // The library is initialised even when LbsEnable is off; that switch only holds back the two
    // sources below. Without an engine it gets a null GNSS interface.
    LxLbsInit(&table, config.c_str(), engine != nullptr ? &m_gnss : nullptr);
    // Set only after LxLbsInit, so the guarded entry points cannot call into a library that is not
    // set up yet.
    m_initialised = true;
    // Each source needs the general switch and its own one. OnGpsStart tests the same pairs before
    // it sends requests.
    if (v.LbsEnable && v.LbsCellEnable) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: RIL init\n");
        LbsRilCallbacks ril;
        ril.cbLbsRilDataReq = RilDataRequest;
        LxLbsRilInit(&ril);
    }
    if (v.LbsEnable && v.LbsWlanEnable) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: WLAN init\n");
        LbsWlanCallbacks wlan;
        wlan.cbLbsWlanDataReq = WlanDataRequest;
        LxLbsWlanInit(&wlan);
    }
    // Starts the chain of polls; after this the poll timer's own expiry keeps it going.
    ArmPoll();
}

void LbsContext::OnResponse(const LxFixStatus* status) {
    // The daemon's own fix callback stays installed in the engine; the fix
    // status it hands over is the engine's fix report.
    if (!m_initialised || status == nullptr)
        return;
    // The cast is unchecked, so the caller must pass a pointer that really leads to an
    // LxPeFixReport.
    m_gnss.OnFixReport(*reinterpret_cast<const LxPeFixReport*>(status));
}

// Builds the identity from the configured LbsTAC and, when setId carries an IMSI, its digits. With
// a null setId, another kind or a first byte of 0, only the configured part is filled in here.
void LbsContext::SetDeviceId(const LbsSetId* setId) {
    LbsDeviceId id;
    // At most 19 characters are kept, because the limit of 20 includes the terminator.
    std::snprintf(id.imei, 20, "%s", LbsConfig::Instance().values.LbsTAC);
    if (setId && setId->kind == LbsSetId::kImsi && setId->bytes[0] != 0) {
        uint32_t n = 0;
        // Each byte packs two decimal digits, the low half first, and a half above 9 ends the
        // number. The bytes 0x21 0x43 0xF5 give 1 and 2, then 3 and 4, then 5, and the F stops the
        // loop: 12345.
        for (uint32_t i = 0; i < sizeof(setId->bytes) && n < 20; ++i) {
            const uint8_t nibbles[2] = {static_cast<uint8_t>(setId->bytes[i] & 0x0F),
                                        static_cast<uint8_t>(setId->bytes[i] >> 4)};
            bool end = false;
            for (uint8_t d : nibbles) {
                if (d > 9 || n >= 20) {
                    end = true;
                    break;
                }
                id.imsi[n++] = static_cast<char>('0' + d);
            }
            // The inner break leaves only the loop over the two halves; this one ends the walk
            // over the bytes.
            if (end)
                break;
        }
    }
    // The identity is masked for the log only; the library gets the digits.
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: LxLbsSetDeviceId: imsi=%s, imei=%s\n",
                   Masked(id.imsi).c_str(), Masked(id.imei).c_str());
    LxLbsSetDeviceId(&id);
}

void LbsContext::CloseConnection() {
    // Before its start the service has neither a connection nor timers.
    if (!m_initialised) {
        return;
    }
    m_connection.Close();
    m_connectionTimer->Disarm();
}

void LbsContext::OnGpsStart() {
    const LbsConfig::Values& v = LbsConfig::Instance().values;
    if (!v.LbsEnable || !m_initialised)
        return;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Lbs::%s LBS interface request RIL/WLAN\n", "OnGpsStart");
    // Both requests ask for periodic data; OnGpsStop ends them with kKindStop.
    if (v.LbsCellEnable)
        m_interface.RequestRil(LxLbsInterface::kKindPeriodic);
    if (v.LbsWlanEnable)
        m_interface.RequestWlan(LxLbsInterface::kKindPeriodic);
}

void LbsContext::RequestAssistantData(bool local, uint32_t types) {
    if (!m_initialised)
        return;
    LxLbsGpsRequestAssistantData(local ? 1 : 0, types);
}

void LbsContext::OnGpsStop() {
    if (!m_initialised)
        return;
    // Stops go to both sources without a look at the switches, so a source does not depend on its
    // switch to be told.
    m_interface.RequestRil(LxLbsInterface::kKindStop);
    m_interface.RequestWlan(LxLbsInterface::kKindStop);
}

// ---- Connection -------------------------------------------------------------

void LbsContext::ConnectionRequest(int32_t flag, int32_t requestNumber) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: Request connection\n");
    // A request with a nonzero flag is refused at once with -2. It returns before m_requestNumber
    // is set, so the number of an earlier request stays as it was.
    if (flag != 0) {
        LxLbsOsConnected(requestNumber, -2, 0);
        return;
    }
    // The connection is made asynchronously, so the number is kept for OnConnected, which has to
    // name the request it answers.
    m_requestNumber = requestNumber;
    const LbsConfig::Values& v = LbsConfig::Instance().values;
    // An empty server name selects the default server, but the configured port is used in both
    // cases.
    m_dns.SetFqdn(v.LbsServer[0] ? v.LbsServer : LbsConfig::kDefaultServer, v.LbsPort);
    // A connect that cannot even begin is answered here with -6.
    if (m_connection.Connect(&m_dns, nullptr, nullptr) != 0)
        LxLbsOsConnected(m_requestNumber, -6, 0);
    m_connectionTimer->Arm(static_cast<int32_t>(HalPlatfConfig::Instance().TcpConnectionTimeoutMs));
}

// The handle is ignored because the context has a single connection. Null or empty input returns 0
// and does not reach the connection.
int32_t LbsContext::ConnectionWrite(int32_t, const uint8_t* bytes, int32_t length) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: Send data (%d)\n", length);
    if (!bytes || length <= 0)
        return 0;
    // The connection reports 0 for bytes sent or buffered; the library
    // counts written bytes.
    return m_connection.Write(bytes, static_cast<size_t>(length)) == 0 ? length : -1;
}

// Ends the connection at the library's wish; the handle is ignored here too. The timer is stopped
// first, so it cannot close the connection a second time.
void LbsContext::ConnectionClose(int32_t) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: Close connection\n");
    m_connectionTimer->Disarm();
    m_connection.Close();
}

// The library is not told yet at this step; its answer waits for OnConnected.
void LbsContext::OnTcpConnected(IConnection*) {}

// The connection timer limits only the wait up to this point, so it is stopped first. The device
// identity goes out before the library learns of the connection, and m_deviceIdSent keeps later
// connections from sending it again.
void LbsContext::OnConnected(IConnection*) {
    m_connectionTimer->Disarm();
    if (!m_deviceIdSent) {
        m_deviceIdSent = 1;
        SetDeviceId(nullptr);
    }
    LxLbsOsConnected(m_requestNumber, 0, kConnectionHandle);
}

// The host is told that aiding is active on each arrival of data, before the bytes are read. One
// event leads to one read of at most kReceiveBufferSize bytes, and a result of 0 or less passes
// nothing to the library.
void LbsContext::OnDataAvailable(IConnection*) {
    if (m_links)
        m_links->OnLbsAid(1);
    const int n = m_connection.Read(m_receive.get(), kReceiveBufferSize);
    if (n > 0)
        LxLbsOsData(m_receive.get(), n);
}

// Tells the library first and then ends the aiding that OnDataAvailable announced. The host gets
// this 0 even if no data ever arrived.
void LbsContext::OnConnectionClosed(IConnection*, int) {
    m_connectionTimer->Disarm();
    LxLbsOsDisconnected();
    if (m_links)
        m_links->OnLbsAid(0);
}

// ---- Log and assertions -----------------------------------------------------

void LbsContext::Assert(const char* text) {
    // This only logs and then returns, so code that reports a broken condition must still leave on
    // its own, as FileOpen does with its return 0.
    GpsHalPlatfLog(kGpsHalLogLevelError, "LBS_ASSERT: %s\n", text);
}

// Collects the library's output in m_line until a newline arrives, since one line may come in
// several calls. A level 1 call with "a=" followed by one with "5\n" gives a single warning,
// "LBS_W: a=5".
void LbsContext::Log(int32_t level, const char* format, va_list args) {
    if (!LbsConfig::Instance().values.LbsLog)
        return;
    static const char* const kPrefix[] = {"LBS_E: ", "LBS_W: ", "LBS_I: ", "LBS_D: "};
    // The prefix is added only when a line begins, so it follows the level of the first piece,
    // while the daemon's level below follows the last one.
    if (m_line.empty())
        m_line = (level >= 0 && level <= 3) ? kPrefix[level] : "LBS_U: ";
    char text[kLineBufferSize];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's args untouched.
    va_copy(copy, args);
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    m_line.append(text, std::min(std::strlen(text), kLineBufferSize - 1 - m_line.size()));
    if (m_line.find('\n') == std::string::npos)
        return;
    const int daemonLevel = level <= 0   ? kGpsHalLogLevelError
                            : level == 1 ? kGpsHalLogLevelWarning
                            : level == 2 ? kGpsHalLogLevelInfo
                                         : kGpsHalLogLevelDebug;
    // Passed as an argument and not as the format, so a percent sign in the library's text is
    // printed as it is.
    GpsHalPlatfLog(daemonLevel, "%s", m_line.c_str());
    m_line.clear();
}

// ---- Storage ----------------------------------------------------------------

std::string LbsContext::StoragePath(int32_t fileId, int32_t index) {
    const HalPlatf& platf = HalPlatf::Instance();
    // Id 0 is the orbit file, whose path does not depend on the index. An empty configured name
    // gives an empty path, which FileOpen refuses.
    if (fileId == 0) {
        if (platf.xeoFileName[0] == '\0')
            return "";
        return platform::ResolvePath(std::string(platf.acXeoDir) + platf.xeoFileName);
    }
    const char* name = nullptr;
    switch (fileId) {
        case 1:
            name = "lbsdata";
            break;
        case 3:
            name = "lbsdata1";
            break;
        case 4:
            name = "lbsdata2";
            break;
        case 5:
            name = "lbsdata3";
            break;
        // Ids without a name, such as 2, end here with an empty path.
        default:
            return "";
    }
    char path[HalPlatf::kPathText + 32];
    // The index is padded to three digits: id 3 with index 7 gives lbsdata1-007.sto, put directly
    // behind acNvStoDir, which must therefore bring its own separator.
    std::snprintf(path, sizeof(path), "%s%s-%03d.sto", platf.acNvStoDir, name, index);
    return platform::ResolvePath(path);
}

// Returns 1 when the file is open and 0 on failure. The descriptor is kept in the slot for this id
// and index, where FileRead, FileWrite and FileClose look for it.
int32_t LbsContext::FileOpen(int32_t fileId, int32_t index, int32_t mode) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CbLbsOsNvsFileOpen: Open file  %d-%d\n", fileId, index);
    // Both checks must come before the slot is used, because id and index address m_descriptors
    // directly.
    if (fileId < 0 || fileId >= kFileCount) {
        Assert("LbsContext:0:file_id < LXLBS_FILE_COUNT");
        return 0;
    }
    if (index < 0 || index >= kFilesPerId) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "Reach max %d tiles\n", index - 1);
        return 0;
    }
    const std::string path = StoragePath(fileId, index);
    if (path.empty()) {
        Assert("LbsContext:0:*name");
        return 0;
    }
    // Only the orbit file gets its directory made, and only the last level of it. The result is
    // not checked since the directory usually exists; if it is missing after all, the open below
    // fails and is logged.
    if (fileId == 0) {
        const std::string dir = platform::ResolvePath(HalPlatf::Instance().acXeoDir);
        if (!dir.empty())
            mkdir(dir.c_str(), 0755);
    }
    // Bit 2 of the mode asks for writing and bit 1 for reading. Mode 2 creates or empties the
    // file, mode 3 opens an existing one for both and keeps its content, and the rest only read.
    // Mode 3 has to be tested first, since it also contains bit 2.
    int flags = O_RDONLY;
    if ((mode & 3) == 3)
        flags = O_RDWR;
    else if (mode & 2)
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    int& slot = m_descriptors[fileId][index];
    // A slot opened twice would lose its first descriptor. As it is closed and reset before the
    // new open, a failed open leaves the slot at -1.
    if (slot != -1) {
        close(slot);
        slot = -1;
    }
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "LBS file <%s> fails to open! Errno = %d\n",
                       path.c_str(), errno);
        return 0;
    }
    slot = fd;
    return 1;
}

// Makes one read and returns its count, which may be less than length. End of file and failure
// both give 0; a slot that is not open holds -1, on which read fails.
int32_t LbsContext::FileRead(int32_t fileId, int32_t index, uint8_t* buffer, int32_t length) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CbLbsOsNvsFileRead: Read file  %d-%d\n", fileId, index);
    if (fileId < 0 || fileId >= kFileCount || index < 0 || index >= kFilesPerId) {
        Assert("LbsContext:0:file_id < LXLBS_FILE_COUNT && index < LBSHAL_MAX_FILE_PER_ID_COUNT");
        return 0;
    }
    if (!buffer || length <= 0)
        return 0;
    const ssize_t n = read(m_descriptors[fileId][index], buffer, static_cast<size_t>(length));
    if (n > 0)
        return static_cast<int32_t>(n);
    GpsHalPlatfLog(kGpsHalLogLevelError, "Error to read from file id = %d-%d (%s)\n", fileId, index,
                   std::strerror(errno));
    return 0;
}

// Makes one write and returns its count, which may be less than length, so the caller has to
// compare the two. A failure gives 0.
int32_t LbsContext::FileWrite(int32_t fileId, int32_t index, const uint8_t* buffer,
                              int32_t length) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CbLbsOsNvsFileWrite : Persist file  %d-%d\n", fileId,
                   index);
    if (fileId < 0 || fileId >= kFileCount || index < 0 || index >= kFilesPerId) {
        Assert("LbsContext:0:file_id < LXLBS_FILE_COUNT && index < LBSHAL_MAX_FILE_PER_ID_COUNT");
        return 0;
    }
    if (!buffer || length <= 0)
        return 0;
    const ssize_t n = write(m_descriptors[fileId][index], buffer, static_cast<size_t>(length));
    if (n > 0)
        return static_cast<int32_t>(n);
    GpsHalPlatfLog(kGpsHalLogLevelError, "Error to write from file id = %d-%d (%s)\n", fileId,
                   index, std::strerror(errno));
    return 0;
}

// Returns 0 for an id or index out of range and -1 otherwise, whether or not a file was open;
// CbFileClose drops the result.
int32_t LbsContext::FileClose(int32_t fileId, int32_t index) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CbLbsOsNvsFileClose: Close file  %d-%d\n", fileId, index);
    if (fileId < 0 || fileId >= kFileCount || index < 0 || index >= kFilesPerId) {
        Assert("LbsContext:0:file_id < LXLBS_FILE_COUNT && index < LBSHAL_MAX_FILE_PER_ID_COUNT");
        return 0;
    }
    int& slot = m_descriptors[fileId][index];
    if (slot == -1)
        return -1;
    close(slot);
    slot = -1;
    // The stamp comes after the close, so the orbit file is finished by the time WriteXeoStatus
    // announces it.
    if (fileId == 0)
        WriteXeoStatus();
    return -1;
}

void LbsContext::WriteXeoStatus() {
    const std::string path =
        platform::ResolvePath(std::string(HalPlatf::Instance().acXeoDir) + "xeoStatus.txt");
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO file path : %s \n", path.c_str());
    // Readable by all, writable only by the daemon.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Without a stamp the host is not told of new orbit data, since this return skips OnInjectXEO.
    if (fd < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "Error <%d> to open XEO status file\n", errno);
        return;
    }
    // The mode given to open is reduced by the umask and has no effect on a file that already
    // exists, so it is set again here.
    fchmod(fd, 0644);
    // The same form that XeoFileWriter writes: decimal seconds, zero-filled to 21 bytes.
    char field[21] = {};
    std::snprintf(field, sizeof(field), "%lld", static_cast<long long>(std::time(nullptr)));
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO downloaded at %s\n", field);
    const ssize_t n = write(fd, field, sizeof(field));
    (void)n;
    close(fd);
    // Announced only after the close, so a receiver that reads the stamp does not find it still
    // being written.
    if (m_links)
        m_links->OnInjectXEO();
}

// ---- Timers -----------------------------------------------------------------

int32_t LbsContext::TimerCreate() {
    // Ids count upwards and are not handed out again after TimerDestroy, so a late call with an
    // old id finds no entry and cannot hit a newer timer. The expiry captures the id by value and
    // reports it through LxLbsOsTimeout.
    const int32_t id = m_nextTimerId++;
    auto timer = std::make_unique<NamedTimer>("LBS", [id] { LxLbsOsTimeout(id); });
    timer->Bind(m_timers);
    m_libraryTimers[id] = std::move(timer);
    return id;
}

// Erasing the entry destroys the NamedTimer, which disarms itself; an unknown id changes nothing.
void LbsContext::TimerDestroy(int32_t timer) {
    m_libraryTimers.erase(timer);
}

// Returns 1 when the timer is running and 0 for an unknown id or a refusal by the timer manager. A
// timer that is already running starts its wait afresh.
int32_t LbsContext::TimerArm(int32_t timer, int32_t milliseconds) {
    auto it = m_libraryTimers.find(timer);
    if (it == m_libraryTimers.end())
        return 0;
    return it->second->Arm(milliseconds) ? 1 : 0;
}

// The timer stays in the map and can be armed again; only TimerDestroy removes it. An unknown id
// is ignored.
void LbsContext::TimerDisarm(int32_t timer) {
    auto it = m_libraryTimers.find(timer);
    if (it != m_libraryTimers.end())
        it->second->Disarm();
}

}  // namespace velmora

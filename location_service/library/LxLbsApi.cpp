/*
 * Forms the C-style boundary between the host and the one engine of the process. LxLbsInit builds
 * the engine in host memory, after which the RIL and WLAN parts can be added and host events are
 * passed on to the engine, its connection engine or the timer pool. Each entry point that reaches
 * the engine holds a counted reference while it runs, and LxLbsInit adds a lasting one that
 * LxLbsDone gives back. Whichever scope brings the count to zero destroys the engine, so a
 * shutdown requested from within a callback waits until the outermost call returns.
 */
#include "location_service/library/LxLbsApi.h"

#include <new>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/LbsTimer.h"

namespace {

LXLBSEngine* g_engine = nullptr;
uint8_t* g_messageBuffer = nullptr;
// Stands at 1 between calls while the engine is initialised; each running entry point adds 1,
// nested ones included.
int32_t g_referenceCount = 0;
// Set while LxLbsInit's lasting reference is held, so that a second
// LxLbsDone cannot release a reference an entry point still holds.
bool g_lastingReference = false;
LbsConEngineFactory g_conFactory;

void DestroyInstance() {
    // Ending the engine may call the entry points again (closing the server
    // connection reports the disconnection at once): they hold a reference
    // of their own for their run, and must not end the instance a second
    // time underneath this one.
    ++g_referenceCount;
    // g_engine stays set during Destroy, so entry points called from it still find the engine.
    g_engine->Destroy();
    --g_referenceCount;
    // The engine was built with placement new in host memory, so its destructor is called by hand
    // before the memory goes back; the message buffer it was given is freed after it.
    g_engine->~LXLBSEngine();
    LbsOsMemDeAlloc(g_engine);
    g_engine = nullptr;
    LbsOsMemDeAlloc(g_messageBuffer);
    g_messageBuffer = nullptr;
}

// Holds a reference for the run of one entry point.
class ApiScope {
  public:
    ApiScope() { ++g_referenceCount; }
    // The destructor runs after the entry point has computed its return value, so the engine
    // outlives every use in the body. With no engine, as after a failed init, a count of zero only
    // logs a warning.
    ~ApiScope() {
        if (g_referenceCount <= 0)
            return;
        if (--g_referenceCount != 0)
            return;
        if (g_engine)
            DestroyInstance();
        else
            LbsDebugPrint(kLbsLevelWarning, "LBS Instance is NULL\n");
    }
    ApiScope(const ApiScope&) = delete;
    ApiScope& operator=(const ApiScope&) = delete;
};

// Writes nothing until g_engine is set, so calls made before a successful LxLbsInit leave no
// trace.
template <typename... Args>
void Trace(const char* format, Args... args) {
    if (g_engine)
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagApi, format, args...);
}

// Overload resolution prefers this non-template for a lone text, which goes out as an argument of
// "%s" and is therefore not read as a format.
void Trace(const char* text) {
    if (g_engine)
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagApi, "%s", text);
}

// Stops at kTextSize - 1 characters so the terminator fits; "12345" gives "*****". The result
// points into out, so texts masked for the same print need a buffer each.
const char* Masked(const char* text, char (&out)[LbsDeviceId::kTextSize]) {
    size_t n = 0;
    while (n + 1 < LbsDeviceId::kTextSize && text[n] != '\0') {
        out[n] = '*';
        ++n;
    }
    out[n] = '\0';
    return out;
}

// Has no destructor on purpose of ownership: once the engine adopts the pointers they must survive
// the return, so only the failure path calls Free.
struct DbBuffers {
    uint8_t* downloaded = nullptr;
    uint8_t* learned = nullptr;
    void Free() {
        LbsOsMemDeAlloc(downloaded);
        LbsOsMemDeAlloc(learned);
        downloaded = learned = nullptr;
    }
};

// Allocates a database buffer of kb x 1024 bytes; none for 0.
bool AllocDb(int32_t kb, const char* message, uint8_t*& buffer) {
    // A size of 0 returns true with a null buffer, so false means a failed allocation only; 64
    // asks for 65,536 bytes.
    buffer = nullptr;
    if (kb <= 0)
        return true;
    LbsDebugPrint(kLbsLevelDebug, "%s", message);
    buffer = static_cast<uint8_t*>(LbsOsMemAlloc(kb * 1024));
    return buffer != nullptr;
}

// Logs only the first serving cell, with the count of all of them beside it; c is null when there
// is none. A type 0 record with one GSM cell reads like (GSM,1)(262,1,100,2000), the last four
// being mcc, mnc, lac and ci.
void LogRilRecord(const LbsRilRecord& r) {
    const LbsRilCell* c = r.servingCellCount > 0 ? &r.servingCells[0] : nullptr;
    const int32_t count = r.servingCellCount;
    switch (r.type) {
        case 0:
            if (!c)
                LbsDebugPrint(kLbsLevelInfo, "(CELL,0)\n");
            else if (c->type == kLbsRadioWcdma)
                LbsDebugPrint(kLbsLevelInfo, "(WCDMA,%d)(%d,%d,%d)\n", count, c->mcc, c->mnc,
                              static_cast<int32_t>(c->ucid));
            else
                LbsDebugPrint(kLbsLevelInfo, "(GSM,%d)(%d,%d,%d,%d)\n", count, c->mcc, c->mnc,
                              c->lac, c->ci);
            break;
        case 1:
            if (!c) {
                LbsDebugPrint(kLbsLevelInfo, "(CELL, 0)\n");
            } else if (c->type == kLbsRadioWcdma) {
                // After the cell identity each bracket holds a flag and its value, so an absent
                // rscp shows 0 first and the number after it means nothing.
                LbsDebugPrint(kLbsLevelInfo, "(WCDMA,%d)(%d,%d,%d)(%d,%d)(%d,%d)(%d,%d)(%d,%d)\n",
                              count, c->mcc, c->mnc, static_cast<int32_t>(c->ucid),
                              c->frequencyMode != 0, c->uarfcnDl, c->uarfcnUlPresent, c->uarfcnUl,
                              c->measurementMode != 0, c->psc,
                              (c->fddPresent & LbsRilCell::kRscpPresent) != 0, c->rscp);
            } else {
                LbsDebugPrint(kLbsLevelInfo, "(GSM,%d)(%d,%d,%d,%d)(%d,%d)(%d,%d)(%d,%d)\n", count,
                              c->mcc, c->mnc, c->lac, c->ci,
                              (c->gsmPresent & LbsRilCell::kArfcnPresent) != 0, c->arfcn,
                              (c->gsmPresent & LbsRilCell::kBsicPresent) != 0, c->bsic,
                              (c->gsmPresent & LbsRilCell::kRxLevPresent) != 0, c->rxLev);
            }
            break;
        case 2:
        case 3: {
            // An empty list is replaced by a default element, so nmr[0] is read only when the
            // count covers it.
            const LbsRilRecord::NmrElement e =
                r.nmrCount > 0 ? r.nmr[0] : LbsRilRecord::NmrElement{};
            // The last two brackets mix sources: rxLev with the measured results count, then the
            // serving cell count with the first cell's mcc, or 0 without a cell.
            LbsDebugPrint(kLbsLevelInfo, "(NMR-MRL,%d,(%d,%d),(%d,%d),(%d,%d))\n", r.nmrCount,
                          e.arfcn, e.bsic, e.rxLev, r.measuredResultsCount, count, c ? c->mcc : 0);
            break;
        }
        case 4:
            LbsDebugPrint(kLbsLevelInfo, "(STOP)\n");
            break;
        case 5:
            LbsDebugPrint(kLbsLevelInfo, "(CELL,0)\n");
            break;
        default:
            LbsDebugPrint(kLbsLevelInfo, "(TYPE,%d)\n", r.type);
            break;
    }
}

}  // namespace

// Call it before LxLbsInit, which hands the stored factory to the engine's constructor.
void LbsSetConEngineFactory(const LbsConEngineFactory& factory) {
    g_conFactory = factory;
}

// The pointer is borrowed and takes no reference; it is null before init and after the engine has
// been destroyed.
LXLBSEngine* LxLbsInstance() {
    return g_engine;
}

int32_t LxLbsInit(const LbsOsCallbacks* callbacks, const char* configText, LbsLxEngine* engine) {
    ApiScope scope;
    if (!callbacks || !callbacks->log)
        return kLxLbsBadArgument;
    // Comes before the check for an existing engine, so a repeated init also hands over its
    // callbacks although it then returns kLxLbsNoInstance.
    LbsOsInstallCallbacks(*callbacks);
    if (g_engine) {
        LbsDebugPrint(kLbsLevelError, "LBS Instance already exist\n");
        return kLxLbsNoInstance;
    }
    LbsDebugPrint(kLbsLevelDebug, "Alloc ASN1 buffer\n");
    uint8_t* buffer = static_cast<uint8_t*>(LbsOsMemAlloc(LXLBSEngine::kMessageBufferSize));
    if (!buffer) {
        LbsDebugPrint(kLbsLevelError, "Allocation error\n");
        return kLxLbsNoMemory;
    }
    LbsDebugPrint(kLbsLevelDebug, "Alloc memory for LBS Engine\n");
    void* memory = LbsOsMemAlloc(sizeof(LXLBSEngine));
    if (!memory) {
        LbsDebugPrint(kLbsLevelError, "Allocation error\n");
        LbsOsMemDeAlloc(buffer);
        return kLxLbsNoMemory;
    }
    // The globals are set only once both allocations have succeeded, so a failed init leaves no
    // half-built instance and can be tried again.
    g_messageBuffer = buffer;
    g_engine = new (memory) LXLBSEngine(engine, buffer, g_conFactory);
    LbsDebugPrint(kLbsLevelInfo, "LBS Instance created\n");
    Trace("API: LxLbsInit()");
    // The RIL and WLAN inits take their database sizes and key from this configuration, so it is
    // loaded before they can run.
    g_engine->LoadConfig(configText);
    // The scope's 1 and this lasting 1 make 2; the return drops it to 1, which keeps the engine
    // alive between calls.
    ++g_referenceCount;
    g_lastingReference = true;
    return 0;
}

int32_t LxLbsSetDeviceId(const LbsDeviceId* id) {
    ApiScope scope;
    if (!id) {
        Trace("API: LxLbsSetDeviceId(NULL)");
        return kLxLbsBadArgument;
    }
    // Subscriber and equipment identities stay out of the log: only their
    // lengths show, as one '*' per character.
    char imsi[LbsDeviceId::kTextSize];
    char imei[LbsDeviceId::kTextSize];
    char tac[LbsDeviceId::kTextSize];
    Trace("API: LxLbsSetDeviceId(%s, %s, %s)", Masked(id->imsi, imsi), Masked(id->imei, imei),
          Masked(id->tac, tac));
    if (!g_engine)
        return kLxLbsNoInstance;
    return g_engine->GetConEngine()->onDeviceIdUpdated(*id);
}

// Needs an engine without a RIL manager. The engine is checked before the callbacks, so a null
// argument without an engine gives kLxLbsNoInstance, not kLxLbsBadArgument.
int32_t LxLbsRilInit(const LbsRilCallbacks* callbacks) {
    ApiScope scope;
    Trace("API: LxLbsRilInit()");
    if (!g_engine)
        return kLxLbsNoInstance;
    if (g_engine->GetRilMgr()) {
        LbsDebugPrint(kLbsLevelError, "RIL Instance already exist\n");
        return kLxLbsNoInstance;
    }
    if (!callbacks)
        return kLxLbsBadArgument;
    const LbsConfig& config = g_engine->GetConfig();
    DbBuffers buffers;
    void* memory = nullptr;
    if (AllocDb(config.m_RilDownloadedDbSizeKb, "Alloc RIL downloaded DB buffer\n",
                buffers.downloaded) &&
        AllocDb(config.m_RilLearnedDbSizeKb, "Alloc RIL learned DB buffer\n", buffers.learned)) {
        LbsDebugPrint(kLbsLevelDebug, "Alloc memory for RIL Engine\n");
        memory = LbsOsMemAlloc(sizeof(LbsRilMgr));
    }
    // The && chain stops at the first failed buffer and leaves memory null, so this one test
    // covers all three allocations.
    if (!memory) {
        LbsDebugPrint(kLbsLevelError, "RIL Allocation error\n");
        buffers.Free();
        return kLxLbsNoMemory;
    }
    auto* mgr = new (memory) LbsRilMgr(config.GetDbKey());
    LbsDebugPrint(kLbsLevelInfo, "RIL Instance created\n");
    // The engine takes over the manager and both buffers before Init runs, so nothing here frees
    // them afterwards.
    g_engine->AdoptRilMgr(mgr, buffers.downloaded, buffers.learned);
    mgr->Init(*callbacks, buffers.downloaded,
              static_cast<uint32_t>(config.m_RilDownloadedDbSizeKb) * 1024u, buffers.learned,
              static_cast<uint32_t>(config.m_RilLearnedDbSizeKb) * 1024u);
    return 0;
}

// Follows the same steps as LxLbsRilInit with the WLAN sizes; the manager also gets a reference to
// the engine, which therefore has to outlive it.
int32_t LxLbsWlanInit(const LbsWlanCallbacks* callbacks) {
    ApiScope scope;
    Trace("API: LxLbsWlanInit()");
    if (!g_engine)
        return kLxLbsNoInstance;
    if (g_engine->GetWlanMgr()) {
        LbsDebugPrint(kLbsLevelError, "WLAN Instance already exist\n");
        return kLxLbsNoInstance;
    }
    if (!callbacks)
        return kLxLbsBadArgument;
    const LbsConfig& config = g_engine->GetConfig();
    DbBuffers buffers;
    void* memory = nullptr;
    if (AllocDb(config.m_WlanDownloadedDbSizeKb, "Alloc WLAN downloaded DB buffer\n",
                buffers.downloaded) &&
        AllocDb(config.m_WlanLearnedDbSizeKb, "Alloc WLAN learned DB buffer\n", buffers.learned)) {
        LbsDebugPrint(kLbsLevelDebug, "Alloc memory for WLAN Engine\n");
        memory = LbsOsMemAlloc(sizeof(LbsWlanMgr));
    }
    if (!memory) {
        LbsDebugPrint(kLbsLevelError, "WLAN Allocation error\n");
        buffers.Free();
        return kLxLbsNoMemory;
    }
    auto* mgr = new (memory) LbsWlanMgr(config.GetDbKey(), *g_engine);
    LbsDebugPrint(kLbsLevelInfo, "WLAN Instance created\n");
    g_engine->AdoptWlanMgr(mgr, buffers.downloaded, buffers.learned);
    mgr->Init(*callbacks, buffers.downloaded,
              static_cast<uint32_t>(config.m_WlanDownloadedDbSizeKb) * 1024u, buffers.learned,
              static_cast<uint32_t>(config.m_WlanLearnedDbSizeKb) * 1024u);
    return 0;
}

// Gives back the lasting reference only; the engine ends when the last scope closes. Called on its
// own, the count goes 2, 1, then 0 in the scope's destructor. Called from inside another entry
// point it goes 3, 2, 1, and the outer call ends the engine. A repeated call finds the flag clear
// and changes nothing.
void LxLbsDone() {
    ApiScope scope;
    Trace("API: LxLbsDone()");
    if (!g_engine || !g_lastingReference)
        return;
    g_lastingReference = false;
    --g_referenceCount;
}

void LxLbsGpsRequestAssistantData(int32_t mode, uint32_t mask) {
    ApiScope scope;
    Trace("API: LxLbsGpsRequestAssistantData(%d, 0x%X)", mode, mask);
    if (g_engine)
        g_engine->RequestAssistantData(mode, mask);
}

void LxLbsOsConnected(int32_t /*requestNumber*/, int32_t status, int32_t handle) {
    ApiScope scope;
    Trace("API: LxLbsOsConnected(%d)", status);
    // The host reports success as status 0, while the connection engine expects a bool.
    if (g_engine)
        g_engine->GetConEngine()->onConnected(status == 0, handle);
}

void LxLbsOsDisconnected() {
    ApiScope scope;
    Trace("API: LxLbsOsDisconnected()");
    if (g_engine)
        g_engine->GetConEngine()->onDisconnected();
}

void LxLbsOsData(const uint8_t* bytes, int32_t length) {
    ApiScope scope;
    Trace("API: LxLbsOsData(%d)", length);
    if (g_engine && bytes)
        g_engine->GetConEngine()->onDataReceived(bytes, length);
}

// The return value tells only whether an engine was there; the result of the engine's own Sync is
// not passed on.
int32_t LxLbsSync(int32_t orbit, int32_t databases, LxLbsSyncDoneCb done) {
    ApiScope scope;
    Trace("API: LxLbsSync(%d, %d)", orbit, databases);
    if (!g_engine)
        return kLxLbsNoInstance;
    g_engine->GetConEngine()->Sync(orbit, databases, done);
    return 0;
}

void LxLbsOsTimeout(int32_t timer) {
    ApiScope scope;
    Trace("API: LxLbsOsTimeout()");
    // The pool ignores an identifier that is not its current host timer's, so a late expiry of a
    // destroyed timer normally reaches nobody.
    if (g_engine && g_lbsTimerPool)
        g_lbsTimerPool->OnOsTimeout(timer);
}

void LxLbsRilNotify(const LbsRilRecord* record) {
    ApiScope scope;
    if (!record)
        return;
    Trace("API: LxLbsRilNotify(%d, %d)", record->type, record->status);
    if (!g_engine)
        return;
    // A nonzero status skips only the log line; the record still goes to the engine.
    if (record->status == 0)
        LogRilRecord(*record);
    g_engine->NotifyRil(*record);
}

void LxLbsWlanNotify(const LbsWlanRecord* record) {
    ApiScope scope;
    if (!record)
        return;
    if (record->status < 0) {
        Trace("API: LxLbsWlanNotify error %d", record->status);
        return;
    }
    Trace("API: LxLbsWlanNotify(%d), type %d", record->scan.count, record->type);
    // Reports of another type are traced and then dropped, and those with a negative status have
    // already returned above.
    if (g_engine && record->type == LbsWlanRecord::kTypeScan)
        g_engine->NotifyWlan(*record);
}

void GpsReqOnResponse(const LbsLxFixStatus* status) {
    ApiScope scope;
    if (g_engine && status)
        g_engine->GpsReqOnResponse(*status);
}

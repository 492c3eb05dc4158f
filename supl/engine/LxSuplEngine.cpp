/*
 * Runs at most one current SUPL session for a host and turns host and positioning events into
 * calls on it. Settings are kept in the engine and copied into a session when StartSuplSession or
 * OnNetworkRequest creates it. Events reach the session through Forward, which also destroys it
 * after it has ended, so session calls should take that route. OnSessionEnded detaches the session
 * at once, while its object lives on until the outermost Forward returns. Reporter output is
 * optional throughout.
 */
#include "supl/engine/LxSuplEngine.h"

#include <cstdarg>
#include <new>

#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSupl10States.h"
#include "supl/engine/LxSuplConv.h"
#include "supl/engine/LxSuplInitTools.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

LxSuplEngine* LxSuplEngine::Create(LxSuplHal& host, LxEngineSuplAdapter& adapter) {
    // The object lives in a block from the host's allocator, so it must be given back through
    // Release, not delete. Returns null when the host has no memory.
    void* block = host.MemAlloc(sizeof(LxSuplEngine));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) LxSuplEngine(host, adapter);
}

LxSuplEngine::LxSuplEngine(LxSuplHal& host, LxEngineSuplAdapter& adapter)
    : host_(host), view_(host), adapter_(adapter) {
    // The log sink is shared static state: a later engine's constructor replaces the sink set
    // here.
    LxSuplLog::SetSink(&host);
    LxSupl10States::Install();
}

LxSuplEngine::~LxSuplEngine() {
    if (session_ != nullptr) {
        LxSupl10Mgr* s = session_;
        LxSupl10Mgr::Destroy(s);
    }
    // The sink is cleared only while it is still this host; if another engine has installed its
    // own since, that one stays in place.
    if (LxSuplLog::Sink() == &host_) {
        LxSuplLog::SetSink(nullptr);
    }
}

void LxSuplEngine::Release() {
    // Taken before the destructor runs, because host_ is a member and can't be read afterwards,
    // yet the block must still be freed through the host. The log line also comes first, since the
    // destructor may remove the sink.
    LxSuplHal& host = host_;
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::MemFree(%p)", static_cast<void*>(this));
    this->~LxSuplEngine();
    host.MemFree(this);
}

void LxSuplEngine::Log(int severity, uint32_t zone, const char* format, ...) {
    LxSuplHal* sink = LxSuplLog::Sink();
    if (sink == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    sink->Log(severity, zone, format, args);
    va_end(args);
}

// Runs one event in the session; a session that ended inside it is destroyed
// once the outermost call returns.
template <typename F>
void LxSuplEngine::Forward(F&& call) {
    // Kept in a local because the call may end the session, and OnSessionEnded then sets session_
    // to null. The local still reaches the object for the count and for Destroy.
    LxSupl10Mgr* s = session_;
    if (s == nullptr) {
        return;
    }
    // Counts the calls now inside this session. If OnDataReceived leads back to Abort, the count
    // goes 1, 2, 1, 0; a session that ended in the inner call is destroyed only at 0, so the outer
    // call never returns into freed memory.
    ++s->nesting;
    call(*s);
    --s->nesting;
    if (s->nesting == 0 && !s->alive) {
        LxSupl10Mgr::Destroy(s);
    }
}

static void reportEvent(LxSuplHal& host, uint32_t mask, int32_t code) {
    if (LxSuplReporter* r = host.GetReporter()) {
        r->ReportNetworkEvent(mask, code);
    }
}

static void writeEvent(LxSuplHal& host, int32_t event) {
    if (LxSuplReporter* r = host.GetReporter()) {
        r->WriteEvent(event, nullptr, 0);
    }
}

void LxSuplEngine::Abort() {
    Log(7, kSuplZoneEngine, "LxSuplEngine::Abort()");
    Forward([](LxSupl10Mgr& s) { s.OnAbort(); });
}

void LxSuplEngine::AbortWithStatusCode(int status) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::AbortWithStatusCode(%d)", status);
    Forward([status](LxSupl10Mgr& s) { s.OnAbortWithStatusCode(status); });
}

void LxSuplEngine::SetVersion(int major) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetVersion(%d)", major);
    // Any other value leaves the stored version unchanged. An accepted one isn't forwarded to a
    // running session; it takes effect when Configure sets up the next one.
    if (major != 1 && major != 2) {
        Log(3, kSuplZoneEngine, "Version is not supported");
        return;
    }
    major_ = static_cast<uint8_t>(major);
}

void LxSuplEngine::SetMinorVersion(int minor) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetMinorVersion(%d)", minor);
    minor_ = static_cast<uint8_t>(minor);
}

void LxSuplEngine::SetHmacHash(int32_t hash) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetHmacHash(%d)", hash);
    hash_ = hash;
}

void LxSuplEngine::SetID(const LxSuplSetId& id) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetID(%d)", static_cast<int>(id.kind));
    setId_ = id;
}

void LxSuplEngine::SetCapabilities(const LxSuplCapabilities* caps) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetCapabilities()");
    if (caps == nullptr) {
        return;
    }
    const LxSuplCapabilities& c = *caps;
    Log(7, kSuplZoneEngine, "PosTechnology:%s%s%s%s%s%s%s", c.agpsSETassisted ? " MSA" : "",
        c.agpsSETBased ? " MSB" : "", c.autonomousGPS ? " autonomous" : "", c.aFLT ? " AFLT" : "",
        c.eCID ? " E-CID" : "", c.eOTD ? " E-OTD" : "", c.oTDOA ? " OTDOA" : "");
    Log(7, kSuplZoneEngine, "PrefMethod: %s",
        c.prefMethod == 0   ? "MSA"
        : c.prefMethod == 1 ? "MSB"
        : c.prefMethod == 2 ? "no"
                            : "");
    Log(7, kSuplZoneEngine, "PosProtocol:%s%s%s", c.rrlp ? " RRLP" : "", c.rrc ? " RRC" : "",
        c.tia801 ? " TIA-801" : "");
    // Stored for later sessions and for the mode choice in OnNetworkRequest, then forwarded so
    // that a running session changes too. Without a session, Forward does nothing.
    capabilities_ = c;
    Forward([&c](LxSupl10Mgr& s) { s.SetCapabilities(c); });
}

void LxSuplEngine::SetEnhancedAssisted(int flag) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetEnhancedAssisted(%d)", flag);
    adapter_.SetEnhancedAssisted(flag);
}

void LxSuplEngine::SetPreferCoarseTime(int flag) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetPreferCoarseTime(%d)", flag);
    adapter_.SetPreferCoarseTime(flag);
}

void LxSuplEngine::SetTimers(uint32_t ut1, uint32_t ut2, uint32_t ut3) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetTimers(%d, %d, %d)", static_cast<int>(ut1),
        static_cast<int>(ut2), static_cast<int>(ut3));
    ut1_ = ut1;
    ut2_ = ut2;
    ut3_ = ut3;
    Forward([=](LxSupl10Mgr& s) { s.SetTimers(ut1, ut2, ut3); });
}

// Hands the stored settings to a new session. Both creators call it before the first event, since
// the setters may have run when there was no session to receive them.
void LxSuplEngine::Configure(LxSupl10Mgr& mgr) {
    mgr.SetVersion(major_, minor_);
    mgr.SetHmacHash(hash_);
    mgr.SetID(setId_);
    mgr.SetCapabilities(capabilities_);
    mgr.SetTimers(ut1_, ut2_, ut3_);
}

// Returns 0 when no assistance is requested, when a session already exists or when creation fails;
// otherwise the result of the session's OnRequest.
int LxSuplEngine::StartSuplSession(const LxSuplAssistRequest& request,
                                   const LxSuplApplicationId* appId) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::StartSuplSession(%08X)", request.assistanceBits);
    if (request.assistanceBits == 0) {
        return 0;
    }
    if (session_ != nullptr) {
        Log(6, kSuplZoneSession, "Start session failed: another session exists");
        return 0;
    }
    session_ = LxSupl10Mgr::Create(view_, adapter_, *this);
    if (session_ == nullptr) {
        Log(6, kSuplZoneSession, "Start session failed");
        return 0;
    }
    if (LxSuplReporter* r = host_.GetReporter()) {
        r->ReportNetworkEvent(64, 234);
        // Kind 1 marks a session started here, kind 2 one started by OnNetworkRequest.
        // OnDisconnected reads it back to decide whether to end network activity.
        r->SetSessionKind(1);
        r->OpenLogSession(session_);
    }
    connected_ = false;
    int result = 0;
    Forward([&](LxSupl10Mgr& s) {
        Configure(s);
        LxSuplQoP qop;
        qop.horacc = LxSuplConv::HorizontalAccuracyCode(request.horizontalAccuracy);
        qop.maxLocAgePresent = 1;
        qop.maxLocAge = 1;
        s.SetQoP(qop);
        if (appId != nullptr) {
            s.SetApplicationId(*appId);
        } else {
            s.ClearApplicationId();
        }
        // The adapter must hold the request before OnRequest starts the session's work. The result
        // goes to a local of this function, so it remains valid even if the session ends and is
        // destroyed within Forward.
        adapter_.KeepRequest(request);
        result = s.OnRequest();
    });
    return result;
}

void LxSuplEngine::OnConnected(int result) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::OnConnected(%d)", result);
    // Nonzero means connected, zero means the connection failed.
    if (result != 0) {
        reportEvent(host_, 1, 285);
        writeEvent(host_, kSuplEventServerConnected);
    } else {
        reportEvent(host_, 0x20000, 5);
        writeEvent(host_, kSuplEventServerConnectFailed);
    }
    // Updated before forwarding, so a disconnect raised from within the session's handler already
    // sees the new state.
    connected_ = result != 0;
    Forward([result](LxSupl10Mgr& s) { s.OnConnected(result); });
}

void LxSuplEngine::OnDisconnected() {
    Log(7, kSuplZoneEngine, "LxSuplEngine::OnDisconnected() %d", connected_ ? 1 : 0);
    writeEvent(host_, kSuplEventSessionEnd);
    Forward([](LxSupl10Mgr& s) { s.OnConnectionClosed(); });
    // Reports a failure only if no connection was made. The flag isn't reset here; it goes back to
    // false when the next request or SUPL INIT is handled.
    if (!connected_) {
        reportEvent(host_, 0x20000, 5);
        LxSuplReporter* r = host_.GetReporter();
        if (r != nullptr && r->GetSessionKind() == 2) {
            r->EndNetworkActivity(0, 0);
        }
    }
}

// Answers a SUPL INIT with a SUPL END without involving the running session. A null summary, used
// when decoding failed, is replaced by a default one. If no message can be built, nothing is
// written, though network activity has already been ended.
void LxSuplEngine::BusyAnswer(int status, const LxSuplInitSummary* summary, const uint8_t* bytes,
                              size_t length, const char* slpHost) {
    LxSuplReporter* r = host_.GetReporter();
    if (r != nullptr) {
        r->EndNetworkActivity(0, 0);
    }
    LxSuplInitSummary empty;
    uint8_t out[50];
    int n = lxsupl_PrepareSuplEnd(status, summary != nullptr ? *summary : empty, bytes, length,
                                  slpHost, out, sizeof(out), minor_);
    if (n <= 0) {
        return;
    }
    Log(7, kSuplZoneEngine, "LxSuplHal::Write(%d)", n);
    LxSuplLog::LogBinary(7, kSuplZoneEngine, out, static_cast<size_t>(n));
    if (r != nullptr) {
        r->WritePdu(view_.PduMode(), out, static_cast<size_t>(n));
    }
    host_.Write(out, static_cast<size_t>(n));
}

void LxSuplEngine::OnNetworkRequest(const uint8_t* bytes, size_t length, const char* slpHost) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::OnNetworkRequest(%p, %d, %s)",
        static_cast<const void*>(bytes), static_cast<int>(length),
        slpHost != nullptr ? slpHost : "(null)");
    if (bytes == nullptr) {
        // Only a new SLP host for the running session's hash; without a
        // session there is no stored SUPL INIT to hash.
        Forward([&](LxSupl10Mgr& s) { s.OnSuplInit(nullptr, length, slpHost); });
        return;
    }
    LxSuplReporter* r = host_.GetReporter();
    if (r != nullptr) {
        r->StartNetworkSession(1);
        r->ReportNetworkEvent(2, 331);
        r->ReportNetworkEvent(64, 332);
        r->SetSessionKind(2);
        r->OpenLogSession(session_);
    }
    connected_ = false;
    LxSuplInitSummary summary;
    int decoded = lxsupl_DecodeSuplInit10(bytes, length, &summary);
    if (session_ != nullptr) {
        if (decoded != 0) {
            // Maps the decoder's result to the status sent back: -4 gives 5, -3 gives 11, -2 gives
            // 2 and any other failure 0. This applies only while a session exists; without one, an
            // undecoded message still goes to a new session.
            int status = decoded == -4 ? 5 : decoded == -3 ? 11 : decoded == -2 ? 2 : 0;
            BusyAnswer(status, nullptr, bytes, length, slpHost);
            return;
        }
        if (summary.notification &&
            summary.notification->notificationType == ulp::NotificationType::privacyOverride) {
            Forward([](LxSupl10Mgr& s) { s.OnAbort(); });
            // A privacy override displaces the running session. If the abort ended it, session_ is
            // now null and control falls through to create a new one; if it is still there, it
            // receives the SUPL INIT itself.
            if (session_ != nullptr) {
                Forward([&](LxSupl10Mgr& s) { s.OnSuplInit(bytes, length, slpHost); });
                return;
            }
        } else {
            BusyAnswer(0, &summary, bytes, length, slpHost);
            return;
        }
    }
    // PDU log mode: 1 for SET assisted, 2 for SET based. The preferred method wins if the SET has
    // it, otherwise the other is taken: assisted preferred without agpsSETassisted gives 2, based
    // preferred without agpsSETBased gives 1. Other methods and undecoded messages keep 2.
    int mode = 2;
    if (decoded == 0) {
        bool msa = capabilities_.agpsSETassisted != 0;
        bool msb = capabilities_.agpsSETBased != 0;
        if (summary.posMethod == ulp::PosMethod::agpsSETassistedpref) {
            Log(6, kSuplZoneSession, "MSA preferred; capMSA=%d", msa ? 1 : 0);
            if (msa || msb) {
                Log(6, kSuplZoneSession, "MSA preferred/Both; capMSA=%d", msa ? 1 : 0);
            }
            mode = msa ? 1 : 2;
        } else if (summary.posMethod == ulp::PosMethod::agpsSETbasedpref) {
            Log(6, kSuplZoneSession, "MSB preferred; capMSB=%d", msb ? 1 : 0);
            if (msa || msb) {
                Log(6, kSuplZoneSession, "MSB preferred/Both; capMSB=%d", msb ? 1 : 0);
            }
            mode = msb ? 2 : 1;
        }
    }
    if (r != nullptr) {
        r->WritePdu(mode, bytes, length);
    }
    session_ = LxSupl10Mgr::Create(view_, adapter_, *this);
    if (session_ == nullptr) {
        Log(6, kSuplZoneSession, "Start session failed");
        return;
    }
    Forward([&](LxSupl10Mgr& s) {
        Configure(s);
        s.OnSuplInit(bytes, length, slpHost);
    });
}

void LxSuplEngine::OnDataReceived(const uint8_t* bytes, size_t length) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::OnDataReceived(%d)", static_cast<int>(length));
    if (LxSuplReporter* r = host_.GetReporter()) {
        r->SetPositioningMode(view_.LogMode() != 0 ? 2 : 1);
        r->WritePdu(view_.PduMode(), bytes, length);
    }
    Forward([=](LxSupl10Mgr& s) { s.OnDataReceived(bytes, length); });
}

void LxSuplEngine::OnTimeout(LxSuplTimer*) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::OnTimeout()");
    reportEvent(host_, 0x20000, 6);
    writeEvent(host_, kSuplEventMessageTimeout);
    Forward([](LxSupl10Mgr& s) { s.OnTimeout(); });
}

void LxSuplEngine::SetLocationId(const LxSuplLocationId* id) {
    bool valid = id != nullptr && id->kind >= 1;
    Log(7, kSuplZoneEngine, "LxSuplEngine::SetLocationId(%s)", valid ? "valid" : "invalid");
    // Sticky: after one valid id, later null or kind 0 ids are still reported with mask 1. The id
    // is forwarded to the session either way.
    locationIdSeen_ = locationIdSeen_ || valid;
    reportEvent(host_, locationIdSeen_ ? 1 : 0x20000, 465);
    Forward([id](LxSupl10Mgr& s) { s.OnSetLocationId(id); });
}

void LxSuplEngine::VerificationRsp(int accepted) {
    Log(7, kSuplZoneEngine, "LxSuplEngine::VerificationRsp(%d)", accepted);
    Forward([accepted](LxSupl10Mgr& s) { s.OnVerificationResponse(accepted); });
}

void LxSuplEngine::OnSessionEnded() {
    // Cleared before the host is told, so a host that starts a new session from this callback
    // isn't refused because of the old one. The old object is freed later by Forward.
    session_ = nullptr;
    Log(7, kSuplZoneEngine, "LxSuplHal::OnAidingReceived(%d)", 0);
    host_.OnAidingReceived(0);
}

void LxSuplEngine::OnRequestAssistanceData(const LxSuplRequestedAssist* request) {
    Forward([request](LxSupl10Mgr& s) { s.OnRequestAssistanceData(request); });
}

void LxSuplEngine::OnPosition(const LxSuplEnginePosition* position) {
    Forward([position](LxSupl10Mgr& s) { s.OnPosition(position); });
}

void LxSuplEngine::OnReportGpsMeasurements(const LxSuplGpsMeasurements& measurements) {
    // The reference overloads pass on to the pointer ones, so both forms take the same path into
    // the session.
    OnReportGpsMeasurements(&measurements);
}

void LxSuplEngine::OnReportGpsMeasurements(const LxSuplGpsMeasurements* measurements) {
    Forward([measurements](LxSupl10Mgr& s) { s.OnReportGpsMeasurements(measurements); });
}

void LxSuplEngine::OnReportLocationInfo(const LxSuplLocationInfo& info) {
    OnReportLocationInfo(&info);
}

void LxSuplEngine::OnReportLocationInfo(const LxSuplLocationInfo* info) {
    Forward([info](LxSupl10Mgr& s) { s.OnReportLocationInfo(info); });
}

void LxSuplEngine::OnAidingReceived(uint32_t bits) {
    Log(7, kSuplZoneEngine, "LxSuplHal::OnAidingReceived(%d)", static_cast<int>(bits));
    // Goes straight to the host, not through the session. OnSessionEnded makes the same host call
    // with 0 bits.
    host_.OnAidingReceived(bits);
}

}  // namespace velmora

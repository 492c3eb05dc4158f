/*
 * Implements the states a SUPL session passes through, from the first request or SUPL INIT to its
 * end. A session started by the SET connects, waits for the SUPL RESPONSE, collects cell, position
 * and assistance, and enters the SUPL POS exchange; one started by the network connects, verifies
 * and collects side by side and may pass through the triggered states. Session data stays in the
 * manager, so the state objects can be shared. Answers set flags in m.status, a Check function
 * decides whether a step is complete, and m.SetState moves on. States built on Base leave it the
 * events they do not expect.
 */
#include "supl/engine/LxSupl10States.h"

#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplAreaEvent.h"
#include "supl/engine/LxSuplConv.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

using namespace ulp;
using Kind = UlpMessage::Kind;
using M = LxSupl10Mgr;

namespace {

// The session's trigger type: none, periodic or area event.
constexpr int kTriggerNone = 0, kTriggerPeriodic = 1, kTriggerAreaEvent = 2;

// A send counts only when the message itself went out; a message that does
// not encode is replaced by a SUPL END, which ends the session as well.
bool sent(M& m, int result, Kind kind) {
    // m.Pdu() holds outgoing messages as well as received ones. If SendSuplStart falls back to a
    // SUPL END, the kind is no longer msSUPLSTART, so the caller gets false and goes to the end
    // state.
    return result != 0 && m.Pdu().message.kind == kind;
}

void toEnd(M& m) {
    m.SetState(LxSupl10States::EndSession());
}

// The SUPL END has to go out first, because the end state's Entry calls m.EndSession(). toEnd
// alone ends the session without a message.
void endWith(M& m, int status) {
    m.SendSuplEnd(status);
    toEnd(m);
}

// A local event aborts with status 1, a message from the SLP with status 2. Base puts the status
// in a SUPL END if the connection is up.
void unexpectedEvent(M& m, const char* event, const char* state) {
    LxSuplLog::Log(1, kSuplZoneSession, "Unexpected message '%s' in '%s'", event, state);
    m.OnAbortWithStatusCode(1);
}

void unexpectedMessage(M& m, const char* message, const char* state) {
    LxSuplLog::Log(1, kSuplZoneSession, "Unexpected message '%s' in '%s'", message, state);
    m.OnAbortWithStatusCode(2);
}

void notReady() {
    LxSuplLog::Log(1, kSuplZoneSession, "lxsupl_SetID() must be called");
    LxSuplLog::Log(3, kSuplZoneSession, "SUPL is not ready");
}

// Asks the adapter for a position or, in the SET-assisted case, closes the request at once.
// m.OnPosition(nullptr) then runs before this returns, so callers must set their status flags
// first.
void requestPosition(M& m) {
    if (m.VerPresent() && m.posMethod == PosMethod::agpsSETassisted) {
        // The SLP computes the position itself.
        m.OnPosition(nullptr);
        return;
    }
    if (m.QoP()) {
        LxSuplQoP qop;
        LxSuplConv::FromUlpQoP(*m.QoP(), qop);
        m.Adapter().RequestPosition(static_cast<int>(m.posMethod), &qop);
    } else {
        m.Adapter().RequestPosition(static_cast<int>(m.posMethod), nullptr);
    }
}

void requestAiding(M& m) {
    m.Adapter().RequestAiding(static_cast<int>(m.posMethod));
}

// The manager stored the record already; a null closes the collection.
void storeLocationId(M& m, bool record) {
    if (!record) {
        // Records leave the flag as it is; the closing null decides. Two records and then a null
        // give a count of 2 and kDone, while a null with nothing collected gives kFailed.
        m.status.location = m.LocationCount() > 0 ? M::kDone : M::kFailed;
    }
}

// Like storePosition, acts on a null alone: a record is already stored, while a null still has to
// be passed on to the manager.
void storeAssist(M& m, bool record) {
    if (!record) {
        m.SetRequestedAssistData(nullptr);
    }
}

void storePosition(M& m, bool record) {
    if (!record) {
        m.SetPosition(nullptr);
    }
}

// True for an area event session whose areas are given as ID lists. The kind is tested before
// areaEventParams is read, because that field has a meaning for that kind alone.
bool areaIdSession(M& m) {
    const auto& t = m.TriggerParams();
    return t && t->kind == TriggerParams::Kind::areaEventParams &&
           t->areaEventParams.areaIdLists.has_value();
}

// Gives a default answer to the events, so that a state overrides just what it expects. inSession_
// tells whether the exchange with the SLP has begun. If it has, a timeout or a message passed to
// early is answered with a SUPL END at once; if not, it is logged and the session is aborted.
class Base : public LxSupl10State {
  public:
    explicit Base(bool inSession) : inSession_(inSession) {}

    int OnRequest(M& m) override {
        unexpectedEvent(m, "OnRequest", Name());
        return 0;
    }
    void OnConnected(M& m, int) override { unexpectedEvent(m, "OnConnected", Name()); }
    // With the connection gone there is no way to send a SUPL END, so the session just ends.
    void OnConnectionClosed(M& m) override { toEnd(m); }
    void OnVerificationResponse(M& m, int) override {
        unexpectedEvent(m, "OnVerificationResponse", Name());
    }
    void OnSetLocationId(M& m, bool) override { unexpectedEvent(m, "OnSetLocationId", Name()); }
    void OnPosition(M& m, bool) override { unexpectedEvent(m, "OnPosition", Name()); }
    void OnRequestAssistanceData(M& m, bool) override {
        unexpectedEvent(m, "OnRequestAsistanceData", Name());
    }
    void OnReportGpsMeasurements(M& m) override {
        unexpectedEvent(m, "OnReportGpsMeasurements", Name());
    }
    void OnReportLocationInfo(M& m) override { unexpectedEvent(m, "OnReportLocationInfo", Name()); }
    void OnTimeout(M& m) override {
        if (inSession_) {
            endWith(m, 1);
        } else {
            unexpectedEvent(m, "OnTimeout", Name());
        }
    }
    void OnAbort(M& m) override { m.OnAbortWithStatusCode(m.VerPresent() ? 0 : 100); }
    void OnAbortWithStatusCode(M& m, int status) override {
        // A SUPL END needs an established connection; without one the session ends silently.
        if (m.status.connection == M::kDone) {
            m.SendSuplEnd(status);
        }
        toEnd(m);
    }
    // Sends without looking at the connection status, so the states that run before the connection
    // is up override it.
    void OnError(M& m, int status) override { endWith(m, status); }

    void On_SUPL_INIT(M& m) override { early(m, "SUPL_INIT"); }
    void On_SUPL_START(M& m) override { early(m, "SUPL_START"); }
    void On_SUPL_RESPONSE(M& m) override { early(m, "SUPL_RESPONSE"); }
    void On_SUPL_POS_INIT(M& m) override { early(m, "SUPL_POS_INIT"); }
    void On_SUPL_POS(M& m) override { early(m, "SUPL_POS"); }
    void On_SUPL_AUTH_REQ(M& m) override { early(m, "SUPL_AUTH_REQ"); }
    void On_SUPL_AUTH_RESP(M& m) override { early(m, "SUPL_AUTH_RESP"); }
    void On_SUPL_END(M& m) override {
        if (!inSession_) {
            toEnd(m);
            return;
        }
        // Copied before toEnd, because entering the end state calls m.EndSession() and the
        // contents are still needed for the report.
        SuplEnd end = m.Pdu().message.msSUPLEND;
        toEnd(m);
        LxSuplEnginePosition position;
        if (end.position) {
            LxSuplConv::FromUlpPosition(*end.position, position);
        }
        int status = end.statusCode ? static_cast<int>(*end.statusCode) : 0;
        // The report comes last, after the move to the end state. A null stands for a field the
        // SLP left out, so a missing status is not mistaken for a status of 0.
        m.Adapter().lxcb_supl_ReportFromSuplEnd(end.position ? &position : nullptr,
                                                end.statusCode ? &status : nullptr);
    }
    // This message and those below are logged and aborted with status 2 whether or not the
    // exchange has begun, unlike the ones that go through early.
    void On_SUPL_TRIGGERED_START(M& m) override {
        unexpectedMessage(m, "SUPL_TRIGGERED_START", Name());
    }
    void On_SUPL_TRIGGERED_RESPONSE(M& m) override {
        unexpectedMessage(m, "SUPL_TRIGGERED_RESPONSE", Name());
    }
    void On_SUPL_TRIGGERED_STOP(M& m) override {
        unexpectedMessage(m, "SUPL_TRIGGERED_STOP", Name());
    }
    void On_SUPL_NOTIFY(M& m) override { unexpectedMessage(m, "SUPL_NOTIFY", Name()); }
    void On_SUPL_NOTIFY_RESPONSE(M& m) override {
        unexpectedMessage(m, "SUPL_NOTIFY_RESPONSE", Name());
    }
    void On_SUPL_SET_INIT(M& m) override { unexpectedMessage(m, "SUPL_SET_INIT", Name()); }
    void On_SUPL_REPORT(M& m) override { unexpectedMessage(m, "SUPL_REPORT", Name()); }

  private:
    // Before the exchange with the SLP began a message is unexpected; inside
    // it the SLP is told so at once.
    void early(M& m, const char* message) {
        if (inSession_) {
            endWith(m, 2);
        } else {
            unexpectedMessage(m, message, Name());
        }
    }
    // Set once by the constructor. It belongs to the state and not to a session, so sharing the
    // object does no harm.
    bool inSession_;
};

// ---- the ready and end states ----

class LxSupl10StateReady : public Base {
  public:
    LxSupl10StateReady() : Base(false) {}
    const char* Name() const override { return "LxSupl10StateReady"; }
    void Entry(M& m) override { m.EndSession(); }
    // Without a SET ID the message is logged and dropped, and the state stays Ready. Otherwise
    // both session IDs are put in place before the state changes, since the next state's Entry
    // already starts work for the session.
    void On_SUPL_INIT(M& m) override {
        if (!m.HasSetId()) {
            notReady();
            return;
        }
        m.NewSetSessionId();
        m.TakeSlpSessionId();
        m.SetState(LxSupl10States::Wait4ConnectionAndVerification());
    }
    // Returns 1 if the request is taken on and 0 without a SET ID. The SLP has not spoken yet, so
    // its session ID is taken later, from the SUPL RESPONSE.
    int OnRequest(M& m) override {
        if (!m.HasSetId()) {
            notReady();
            return 0;
        }
        m.NewSetSessionId();
        m.SetState(LxSupl10States::Wait4ConnectionSI());
        return 1;
    }
    // The status is stored here, and Wait4Connection opens a connection to send it. The first
    // error wins: with 12 stored, a later 5 does not replace it. Statuses 3 and 12 leave the
    // session IDs alone; for the others they are set up as for a SUPL INIT.
    void OnError(M& m, int status) override {
        if (m.firstError == 0) {
            m.firstError = status;
        }
        if (status != 3 && status != 12) {
            m.NewSetSessionId();
            m.TakeSlpSessionId();
        }
        m.SetState(LxSupl10States::Wait4Connection());
    }
};

// Derives from LxSupl10State and not from Base, so the handlers it inherits do nothing. A late
// answer or message after the end therefore causes no second SUPL END and no abort.
class LxSupl10StateEndSession : public LxSupl10State {
  public:
    const char* Name() const override { return "LxSupl10StateEndSession"; }
    void Entry(M& m) override { m.EndSession(); }
};

// ---- SET-initiated ----

// C5: an error before the connection waits for it to be reported.
void errorBeforeConnection(M& m, int status) {
    if (m.status.connection == M::kDone) {
        endWith(m, status);
        return;
    }
    // Nothing can be sent yet, so the status is kept. A later one does not replace it.
    if (m.firstError == 0) {
        m.firstError = status;
    }
}

class LxSupl10StateWait4ConnectionSI : public Base {
  public:
    LxSupl10StateWait4ConnectionSI() : Base(false) {}
    const char* Name() const override { return "LxSupl10StateWait4ConnectionSI"; }
    // The flags are set before the requests go out, so an answer that comes back during a call is
    // not overwritten. Verification is not needed, because the SET itself made the request.
    void Entry(M& m) override {
        m.status.connection = M::kWaiting;
        m.status.verification = M::kNotNeeded;
        m.status.location = M::kWaiting;
        m.Host().RequestConnection();
        m.RequestLocationId();
    }
    void OnConnected(M& m, int result) override {
        m.status.connection = result != 0 ? M::kDone : M::kFailed;
        Check(m);
    }
    void OnSetLocationId(M& m, bool record) override {
        storeLocationId(m, record);
        Check(m);
    }
    // An assistance request may come this early and is stored, but Check does not wait for it.
    void OnRequestAssistanceData(M& m, bool record) override {
        storeAssist(m, record);
        Check(m);
    }
    void OnError(M& m, int status) override { errorBeforeConnection(m, status); }

  private:
    // One failure ends the session at once, without a SUPL END, even if other answers are
    // outstanding. With the connection kDone and the location still kWaiting nothing happens; the
    // location answer brings the next call.
    static void Check(M& m) {
        const auto& s = m.status;
        if (s.connection == M::kFailed || s.location == M::kFailed ||
            s.verification == M::kFailed) {
            toEnd(m);
        } else if (s.connection == M::kDone && s.location == M::kDone &&
                   (s.verification == M::kNotNeeded || s.verification == M::kDone)) {
            m.SetState(LxSupl10States::Wait4SuplResponse());
        }
    }
};

class LxSupl10StateWait4_SUPL_RESPONSE : public Base {
  public:
    LxSupl10StateWait4_SUPL_RESPONSE() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4_SUPL_RESPONSE"; }
    void Entry(M& m) override {
        if (!sent(m, m.SendSuplStart(), Kind::msSUPLSTART)) {
            toEnd(m);
            return;
        }
        // If the SLP does not answer in time, Base::OnTimeout ends the session with status 1.
        m.StartTimer(m.UT(1));
    }
    void On_SUPL_RESPONSE(M& m) override {
        // Taken first, so that the SLP's session ID is in place even when the method is refused
        // below and a SUPL END goes out.
        m.TakeSlpSessionId();
        PosMethod resolved;
        if (!LxSuplConv::ResolvePosMethod(m.Pdu().message.msSUPLRESPONSE.posMethod,
                                          m.GetCapabilities(), resolved)) {
            endWith(m, 7);
            return;
        }
        // The four methods listed first carry on. The others end the session with a status that
        // tells them apart: 7 for aflt, eotd and otdoa, 6 for noPosition and 5 for the rest.
        switch (resolved) {
            case PosMethod::agpsSETassisted:
            case PosMethod::agpsSETbased:
            case PosMethod::autonomousGPS:
            case PosMethod::ecid:
                m.posMethod = resolved;
                m.SetState(LxSupl10States::Wait4InitInformation());
                break;
            case PosMethod::aflt:
            case PosMethod::eotd:
            case PosMethod::otdoa:
                endWith(m, 7);
                break;
            case PosMethod::noPosition:
                endWith(m, 6);
                break;
            default:
                endWith(m, 5);
                break;
        }
    }
};

// I1: collect the cell, the position and the assistance request.
void startCollection(M& m) {
    // All three flags are set before the first request, since requestPosition may close the
    // position at once. The state's Check then still sees assistance at kWaiting and holds; a flag
    // left over from an earlier round could let it move on too soon.
    m.status.location = M::kWaiting;
    m.status.position = M::kWaiting;
    m.status.assistance = M::kWaiting;
    m.RequestLocationId();
    requestPosition(m);
    requestAiding(m);
}

// A failed answer counts as an answer, so this turns false once the last one is in, good or bad.
bool collecting(const M& m) {
    return m.status.location == M::kWaiting || m.status.position == M::kWaiting ||
           m.status.assistance == M::kWaiting;
}

class LxSupl10StateWait4InitInformation : public Base {
  public:
    LxSupl10StateWait4InitInformation() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4InitInformation"; }
    void Entry(M& m) override { startCollection(m); }
    void OnSetLocationId(M& m, bool record) override {
        storeLocationId(m, record);
        Check(m);
    }
    void OnRequestAssistanceData(M& m, bool record) override {
        storeAssist(m, record);
        Check(m);
    }
    void OnPosition(M& m, bool record) override {
        storePosition(m, record);
        Check(m);
    }

  private:
    // Runs after each answer and acts on the last. The location is the one that must succeed:
    // location kDone with position kFailed and assistance kDone still leads to Wait4SuplPos. The
    // state test keeps a call made after the session has moved on from changing the state again.
    static void Check(M& m) {
        if (State(m) != LxSupl10States::Wait4InitInformation() || collecting(m)) {
            return;
        }
        if (m.status.location != M::kDone) {
            toEnd(m);
        } else if (areaIdSession(m)) {
            // This kind of session needs no SUPL POS exchange. The areas are evaluated before
            // endWith, while the session still stands.
            LxSuplAreaEvent::EvaluateAreaIds(m);
            endWith(m, -1);
        } else {
            m.SetState(LxSupl10States::Wait4SuplPos());
        }
    }
    static LxSupl10State* State(M& m) { return m.State(); }
};

// Collects like Wait4InitInformation but has no area branch. With a location it goes on to SUPL
// POS; without one the session ends with no message.
class LxSupl10StateWait4PeriodicTrigger : public Base {
  public:
    LxSupl10StateWait4PeriodicTrigger() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4PeriodicTrigger"; }
    void Entry(M& m) override { startCollection(m); }
    void OnSetLocationId(M& m, bool record) override {
        storeLocationId(m, record);
        Check(m);
    }
    void OnRequestAssistanceData(M& m, bool record) override {
        storeAssist(m, record);
        Check(m);
    }
    void OnPosition(M& m, bool record) override {
        storePosition(m, record);
        Check(m);
    }

  private:
    static void Check(M& m) {
        if (m.State() != LxSupl10States::Wait4PeriodicTrigger() || collecting(m)) {
            return;
        }
        if (m.status.location == M::kDone) {
            m.SetState(LxSupl10States::Wait4SuplPos());
        } else {
            toEnd(m);
        }
    }
};

// Runs the SUPL POS exchange. Payloads from the SLP and answers from the engine are both fed to
// m.Rrlp(), and Answer then sends whatever that encoded.
class LxSupl10StateWait4_SUPL_POS : public Base {
  public:
    LxSupl10StateWait4_SUPL_POS() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4_SUPL_POS"; }
    void Entry(M& m) override {
        if (!sent(m, m.SendSuplPosInit(), Kind::msSUPLPOSINIT)) {
            toEnd(m);
            return;
        }
        m.StartTimer(m.UT(2));
    }
    void On_SUPL_POS(M& m) override {
        const SessionID received = m.Pdu().sessionID;
        if (!M::SessionIdsEqual(m.OwnSessionId(), received)) {
            LxSuplLog::Log(3, kSuplZoneSession,
                           "5.1.1.2.3\tSUPL-1.0-con-004 - Missing or incorrect SLP Session ID.");
            // The received ID becomes the session's own before the error is reported, so the
            // report is made under the ID the SLP used.
            m.SetOwnSessionId(received);
            m.ReportError(12);
            return;
        }
        const PosPayLoad& payload = m.Pdu().message.msSUPLPOS.posPayLoad;
        if (payload.kind == PosPayLoad::Kind::rrlpPayload) {
            if (payload.payload.size() < 2) {
                m.ReportError(5);
                return;
            }
            // Copied because payload refers into m.Pdu(), which also holds outgoing messages and
            // so must not be relied on once something is sent.
            std::vector<uint8_t> pdu = payload.payload;
            m.Rrlp().OnPdu(pdu.data(), pdu.size());
            Answer(m);
            return;
        }
        if (payload.kind == PosPayLoad::Kind::ver2PosPayLoadExtension &&
            payload.ver2PosPayLoadExtension.tia801Payload) {
            const std::vector<std::vector<uint8_t>> list =
                *payload.ver2PosPayLoadExtension.tia801Payload;
            // The whole list is checked before any of it is used. With element sizes 10 and 1 the
            // error is reported and not even the first element is passed on. An empty list is
            // refused too.
            bool usable = !list.empty();
            for (const auto& element : list) {
                usable = usable && element.size() >= 2;
            }
            if (!usable) {
                m.ReportError(5);
                return;
            }
            for (const auto& element : list) {
                m.Rrlp().OnPdu(element.data(), element.size());
            }
            Answer(m);
            return;
        }
        // Reached for other payload kinds and for a version 2 extension that has no tia801Payload.
        endWith(m, 8);
    }
    // The flag is ignored; what counts is whether the manager holds a request. Without one there
    // is nothing to encode.
    void OnRequestAssistanceData(M& m, bool) override {
        if (m.AssistRequest() == nullptr) {
            return;
        }
        m.Rrlp().OnRequestAssistanceData(*m.AssistRequest());
        Answer(m);
    }
    void OnReportGpsMeasurements(M& m) override {
        m.Rrlp().OnReportGpsMeasurements(m.Measurements());
        Answer(m);
    }
    void OnReportLocationInfo(M& m) override {
        m.Rrlp().OnReportLocationInfo(m.LocationInfo());
        Answer(m);
    }

  private:
    // Sends what the RRLP conversation encoded; a complete exchange moves on.
    static void Answer(M& m) {
        // A length of zero means that nothing was encoded, so nothing is sent and the state goes
        // on waiting.
        size_t length = m.Rrlp().EncodedLength();
        if (length == 0) {
            return;
        }
        if (!sent(m, m.SendSuplPos(length), Kind::msSUPLPOS)) {
            toEnd(m);
            return;
        }
        // The exchange is not complete yet, so the session stays here for the next SUPL POS or
        // engine answer.
        if (!m.Rrlp().IsReady()) {
            return;
        }
        // The version is tested before the trigger type. Major version 1 waits for a SUPL END and
        // a triggered session for a SUPL REPORT. Otherwise the session stays in this state under
        // UT(3), so that a further SUPL POS is still handled here, while a SUPL END goes to Base.
        if (m.Version().maj == 1) {
            m.SetState(LxSupl10States::Wait4SuplEnd());
        } else if (m.triggerType != kTriggerNone) {
            m.SetState(LxSupl10States::Wait4SuplReport());
        } else {
            LxSuplLog::Log(6, kSuplZoneSession, "Arming UT3(%d)", static_cast<int>(m.UT(3)));
            m.StartTimer(m.UT(3));
        }
    }
};

// Overrides just Entry and leaves the rest to Base: a SUPL END is reported to the adapter, a
// timeout ends the session with status 1, and another SUPL POS ends it with status 2.
class LxSupl10StateWait4_SUPL_END : public Base {
  public:
    LxSupl10StateWait4_SUPL_END() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4_SUPL_END"; }
    void Entry(M& m) override {
        LxSuplLog::Log(6, kSuplZoneSession, "Arming UT3(%d)", static_cast<int>(m.UT(3)));
        m.StartTimer(m.UT(3));
    }
};

// Closes a triggered session. The position requested on entry is stored when it comes, but it is
// the SUPL REPORT that has the target areas evaluated and ends the session with -1.
class LxSupl10StateWait4_SUPL_REPORT : public Base {
  public:
    LxSupl10StateWait4_SUPL_REPORT() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4_SUPL_REPORT"; }
    void Entry(M& m) override { requestPosition(m); }
    void OnPosition(M& m, bool record) override { storePosition(m, record); }
    void On_SUPL_REPORT(M& m) override {
        LxSuplAreaEvent::EvaluateTargetAreas(m);
        endWith(m, -1);
    }
};

// ---- network-initiated ----

bool asksVerification(const SuplInit& init) {
    if (!init.notification) {
        return false;
    }
    // Types 2 and 3 make the session wait for an answer. Start hands the other types to the host
    // as well, but does not wait.
    int type = static_cast<int>(init.notification->notificationType);
    return type == 2 || type == 3;
}

// Handles a SUPL INIT by running connection, verification and collection side by side. The answers
// may come in any order, and each one leads to Check.
class LxSupl10StateWait4ConnectionAndVerification : public Base {
  public:
    LxSupl10StateWait4ConnectionAndVerification() : Base(false) {}
    const char* Name() const override { return "LxSupl10StateWait4ConnectionAndVerification"; }
    // Prepare comes first, because Start reads the method it sets. The closing Check looks at what
    // was already answered during Start.
    void Entry(M& m) override {
        Prepare(m);
        Start(m);
        Check(m);
    }
    void OnConnected(M& m, int result) override {
        m.status.connection = result != 0 ? M::kDone : M::kFailed;
        // An error kept by Prepare or OnError can be sent now, and the session goes no further. A
        // SUPL INIT whose method does not resolve thus ends with 7 once the connection is up.
        if (m.status.connection == M::kDone && m.firstError != 0) {
            endWith(m, m.firstError);
            return;
        }
        Check(m);
    }
    void OnVerificationResponse(M& m, int accepted) override {
        // Base would abort here. This state logs the answer and carries on, for instance when a
        // second answer follows one already taken.
        if (m.status.verification != M::kWaiting) {
            LxSuplLog::Log(1, kSuplZoneSession,
                           "Unexpected message OnVerificationResponse() in "
                           "LxSupl10StateWait4ConnectionAndVerification state");
            return;
        }
        m.status.verification = accepted != 0 ? M::kDone : M::kFailed;
        Check(m);
    }
    void OnSetLocationId(M& m, bool record) override {
        storeLocationId(m, record);
        Check(m);
    }
    void OnRequestAssistanceData(M& m, bool record) override {
        storeAssist(m, record);
        Check(m);
    }
    void OnPosition(M& m, bool record) override {
        storePosition(m, record);
        Check(m);
    }
    void OnError(M& m, int status) override { errorBeforeConnection(m, status); }

  private:
    // Checks the SUPL INIT and keeps a refusal in firstError, as there is no connection to send it
    // over. It stops at the first problem, so a mode other than proxy gives 13 whatever the method
    // is. noPosition with no verification to ask for leaves nothing to do and gives -1.
    static void Prepare(M& m) {
        const SuplInit* init = m.InitMessage();
        if (m.firstError != 0 || init == nullptr) {
            return;
        }
        if (init->sLPMode != SLPMode::proxy) {
            m.firstError = 13;
            return;
        }
        PosMethod resolved;
        if (!LxSuplConv::ResolvePosMethod(init->posMethod, m.GetCapabilities(), resolved)) {
            m.firstError = 7;
            return;
        }
        m.posMethod = resolved;
        if (resolved == PosMethod::noPosition && !asksVerification(*init)) {
            m.firstError = -1;
        } else if (init->qoP) {
            LxSuplQoP qop;
            LxSuplConv::FromUlpQoP(*init->qoP, qop);
            m.SetQoP(qop);
        } else {
            // A QoP kept from before must go, or requestPosition would use it for this SUPL INIT.
            m.ClearQoP();
        }
    }

    // Works out which answers to wait for, then asks for them. autonomousGPS needs no assistance
    // data. noPosition needs no location, position or assistance, which leaves the connection and
    // perhaps the verification.
    static void Start(M& m) {
        auto& s = m.status;
        s.connection = s.location = s.position = M::kWaiting;
        if (m.posMethod == PosMethod::autonomousGPS) {
            s.assistance = M::kNotNeeded;
        } else {
            s.assistance = M::kWaiting;
            if (m.posMethod == PosMethod::noPosition) {
                s.location = s.position = s.assistance = M::kNotNeeded;
            }
        }
        const SuplInit* init = m.InitMessage();
        if (init != nullptr && init->notification) {
            // Set before the host is called, because OnVerificationResponse accepts an answer only
            // while this flag is kWaiting.
            s.verification = asksVerification(*init) ? M::kWaiting : M::kNotNeeded;
            LxSuplNotification notification;
            LxSuplConv::ToNotification(*init->notification, notification);
            m.Host().NotificationVerificationReq(notification);
        } else {
            s.verification = M::kNotNeeded;
        }
        m.Host().RequestConnection();
        // The name s refers to m.status itself, so these tests see the current flags. With
        // noPosition none of the three requests is made.
        if (s.location == M::kWaiting) {
            m.RequestLocationId();
        }
        if (s.position == M::kWaiting) {
            requestPosition(m);
        }
        if (s.assistance == M::kWaiting) {
            requestAiding(m);
        }
    }

    static void Check(M& m) {
        // An answer that came in during Start may already have changed the state; the Check at the
        // end of Entry must then do nothing.
        if (m.State() != LxSupl10States::Wait4ConnectionAndVerification()) {
            return;
        }
        const auto& s = m.status;
        // One letter for each status value from 0 to 3; the mask keeps the index within them.
        static const char kLetters[] = "NWOF";
        LxSuplLog::Log(6, kSuplZoneSession,
                       "LxSupl10StateWait4ConnectionAndVerification::Check(), "
                       "C:%c,L:%c,V:%c,P:%c,A:%c",
                       kLetters[s.connection & 3], kLetters[s.location & 3],
                       kLetters[s.verification & 3], kLetters[s.position & 3],
                       kLetters[s.assistance & 3]);
        // The order sets the priority. A failed connection comes first, since nothing can be sent
        // then. The other outcomes use ReportError instead of endWith, because the connection may
        // still be pending: if the location fails first, OnError keeps 9 and OnConnected sends it
        // later.
        if (s.connection == M::kFailed) {
            toEnd(m);
        } else if (s.location == M::kFailed) {
            m.ReportError(9);
        } else if (s.verification == M::kFailed) {
            m.ReportError(100);
        } else if (s.verification == M::kDone && m.posMethod == PosMethod::noPosition) {
            // The answer was all this SUPL INIT asked for, so the session closes with 101 instead
            // of going on to a position.
            m.ReportError(101);
        } else if (s.connection == M::kDone && s.location == M::kDone &&
                   (s.position == M::kDone || s.position == M::kFailed) &&
                   s.assistance != M::kWaiting &&
                   (s.verification == M::kNotNeeded || s.verification == M::kDone)) {
            // A failed position is accepted at this point, a failed location is not. A trigger
            // type in the SUPL INIT leads through the triggered exchange, where a type other than
            // periodic counts as an area event.
            const SuplInit* init = m.InitMessage();
            if (init != nullptr && init->ver2SuplInitExtension &&
                init->ver2SuplInitExtension->triggerType) {
                m.triggerType = *init->ver2SuplInitExtension->triggerType == TriggerType::periodic
                                    ? kTriggerPeriodic
                                    : kTriggerAreaEvent;
                m.SetState(LxSupl10States::Wait4TriggeredResponse());
            } else {
                m.SetState(LxSupl10States::Wait4SuplPos());
            }
        }
    }
};

// Opens a connection for the one purpose of sending firstError, and then ends whether or not
// connecting worked. Ready leads here from its OnError.
class LxSupl10StateWait4Connection : public Base {
  public:
    LxSupl10StateWait4Connection() : Base(false) {}
    const char* Name() const override { return "LxSupl10StateWait4Connection"; }
    void Entry(M& m) override {
        m.status.connection = M::kWaiting;
        m.Host().RequestConnection();
    }
    void OnConnected(M& m, int result) override {
        m.status.connection = result != 0 ? M::kDone : M::kFailed;
        if (m.status.connection == M::kDone) {
            m.SendSuplEnd(m.firstError);
        }
        toEnd(m);
    }
    // The first status stays in place, and OnConnected sends that one.
    void OnError(M& m, int status) override {
        if (m.firstError == 0) {
            m.firstError = status;
        }
    }
};

// ---- triggered ----

class LxSupl10StateWait4_SUPL_TRIGGERED_RESPONSE : public Base {
  public:
    LxSupl10StateWait4_SUPL_TRIGGERED_RESPONSE() : Base(true) {}
    const char* Name() const override { return "LxSupl10StateWait4_SUPL_TRIGGERED_RESPONSE"; }
    void Entry(M& m) override {
        // triggerType was set by the state before this one, just ahead of the change, and selects
        // the form of the message.
        if (!sent(m, m.SendSuplTriggeredStart(m.triggerType == kTriggerPeriodic),
                  Kind::msSUPLTRIGGEREDSTART)) {
            toEnd(m);
            return;
        }
        m.StartTimer(m.UT(1));
    }
    void On_SUPL_TRIGGERED_RESPONSE(M& m) override {
        const SessionID received = m.Pdu().sessionID;
        if (!M::SessionIdsEqual(m.OwnSessionId(), received)) {
            LxSuplLog::Log(3, kSuplZoneSession, "Missing or incorrect SLP Session ID.");
            m.SetOwnSessionId(received);
            m.ReportError(12);
            toEnd(m);
            return;
        }
        const SuplTriggeredResponse& response = m.Pdu().message.msSUPLTRIGGEREDRESPONSE;
        if (response.triggerParams) {
            // Kept in the manager, because areaIdSession reads the parameters later, when m.Pdu()
            // may hold another message. A response without parameters leaves what was kept before.
            m.KeepTriggerParams(*response.triggerParams);
        }
        if (m.triggerType == kTriggerPeriodic) {
            m.SetState(LxSupl10States::Wait4PeriodicTrigger());
        } else if (m.triggerType == kTriggerAreaEvent) {
            const auto& kept = m.TriggerParams();
            // Null covers both missing parameters and parameters of another kind, so the tests
            // below treat the two alike.
            const AreaEventParams* area = kept && kept->kind == TriggerParams::Kind::areaEventParams
                                              ? &kept->areaEventParams
                                              : nullptr;
            // ID lists win if both forms are present, and lead to a collection that
            // Wait4InitInformation evaluates. A geographic list alone goes through SUPL POS, and
            // its areas are evaluated when the SUPL REPORT comes. With neither, status 3 is
            // reported.
            if (area != nullptr && area->areaIdLists) {
                m.SetState(LxSupl10States::Wait4InitInformation());
            } else if (area == nullptr || !area->geographicTargetAreaList) {
                LxSuplLog::Log(3, kSuplZoneSession, "Unsupported areaEventParams\n");
                m.ReportError(3);
            } else {
                m.SetState(LxSupl10States::Wait4SuplPos());
            }
        }
    }
};

}  // namespace

// Each state is a function-local static, built on the first call and kept until the program ends.
// The same address comes back each time, which is what makes comparisons such as m.State() !=
// Wait4PeriodicTrigger() work.
#define LX_STATE(Function, Class)               \
    LxSupl10State* LxSupl10States::Function() { \
        static Class state;                     \
        return &state;                          \
    }
LX_STATE(Ready, LxSupl10StateReady)
LX_STATE(Wait4ConnectionSI, LxSupl10StateWait4ConnectionSI)
LX_STATE(Wait4SuplResponse, LxSupl10StateWait4_SUPL_RESPONSE)
LX_STATE(Wait4InitInformation, LxSupl10StateWait4InitInformation)
LX_STATE(Wait4SuplPos, LxSupl10StateWait4_SUPL_POS)
LX_STATE(Wait4SuplEnd, LxSupl10StateWait4_SUPL_END)
LX_STATE(Wait4SuplReport, LxSupl10StateWait4_SUPL_REPORT)
LX_STATE(Wait4ConnectionAndVerification, LxSupl10StateWait4ConnectionAndVerification)
LX_STATE(Wait4Connection, LxSupl10StateWait4Connection)
LX_STATE(Wait4TriggeredResponse, LxSupl10StateWait4_SUPL_TRIGGERED_RESPONSE)
LX_STATE(Wait4PeriodicTrigger, LxSupl10StateWait4PeriodicTrigger)
LX_STATE(EndSession, LxSupl10StateEndSession)
#undef LX_STATE

void LxSupl10States::Install() {
    // The qualified Ready() is the registered start state, the plain one is the singleton defined
    // above. A state that is already registered is kept, so calling Install again changes nothing.
    if (LxSupl10State::Ready() == nullptr) {
        LxSupl10State::SetReady(Ready());
    }
}

}  // namespace velmora

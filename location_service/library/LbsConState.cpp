/*
 * Carries one server exchange through its states: a request leaves Ready for WaitForConnection, a
 * successful connection leads to WaitForInfo, and once the identity, cell and WLAN data are there
 * WaitForResponse sends and waits for the answer. A failed connection or an unanswered request
 * leads back to Ready, whose entry closes the connection. What changes over time, such as the
 * timer, the retry count, the two wait flags and the request set, lives in the engine passed to
 * the handlers. Entering a state can itself change the state again, so handlers do nothing more to
 * the engine after ChangeState.
 */
#include "location_service/library/LbsConState.h"

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/LbsServerConEngine.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"

void LbsConState::Unexpected(const char* event) const {
    LbsDebugPrint(kLbsLevelError, "Unexpected message '%s' in '%s'\n", event, GetName());
}

// ---- Ready ------------------------------------------------------------------

LbsConStateReady& LbsConStateReady::Instance() {
    // Created on first use and shared by all engines, which works because the state keeps no data
    // of its own.
    static LbsConStateReady state;
    return state;
}

void LbsConStateReady::OnEnter(LbsServerConEngine& e) {
    // Closing here covers the paths back to Ready, so handlers that change to it need no close of
    // their own.
    e.CloseConnection();
}

void LbsConStateReady::OnRequest(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateWaitForConnection::Instance());
}

void LbsConStateReady::onAbort(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateAbort::Instance());
}

void LbsConStateReady::onConnected(LbsServerConEngine& e, bool success) {
    Unexpected("onConnected");
    // A late connection after its failure was handled is not kept.
    if (success)
        e.CloseConnection();
}

void LbsConStateReady::onTimeout(LbsServerConEngine&) {
    Unexpected("onTimeout");
}

// ---- WaitForConnection ------------------------------------------------------

LbsConStateWaitForConnection& LbsConStateWaitForConnection::Instance() {
    static LbsConStateWaitForConnection state;
    return state;
}

void LbsConStateWaitForConnection::OnEnter(LbsServerConEngine& e) {
    LbsOsConnectionRequest(0, 0);
    e.ArmSeconds(e.Engine().GetConfig().ConnectionTimeoutSeconds());
}

void LbsConStateWaitForConnection::OnExit(LbsServerConEngine& e) {
    e.Disarm();
}

void LbsConStateWaitForConnection::onAbort(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateAbort::Instance());
}

void LbsConStateWaitForConnection::onConnected(LbsServerConEngine& e, bool success) {
    if (success)
        e.ChangeState(LbsConStateWaitForInfo::Instance());
    else
        e.ChangeState(LbsConStateReady::Instance());
}

void LbsConStateWaitForConnection::onDisconnected(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateReady::Instance());
}

// RetriesLeft counts the immediate repeats. With 1 left, the first expiry lowers it to 0 and asks
// again; the second refills it from the configuration and moves to DelayConnection. A negative
// count is not lowered, so it repeats without reaching the pause.
void LbsConStateWaitForConnection::onTimeout(LbsServerConEngine& e) {
    int32_t& left = e.RetriesLeft();
    if (left == 0) {
        // The refill comes before the change of state, so the round after the pause starts with a
        // full count even when a delay of zero starts that round inside ChangeState.
        left = e.Engine().GetConfig().ConnectionRetries();
        e.ChangeState(LbsConStateDelayConnection::Instance());
        return;
    }
    if (left > 0)
        --left;
    // Called directly rather than through ChangeState: the state stays the same, the connection is
    // requested again and the timer set anew, without OnExit in between.
    OnEnter(e);
}

// ---- DelayConnection --------------------------------------------------------

LbsConStateDelayConnection& LbsConStateDelayConnection::Instance() {
    static LbsConStateDelayConnection state;
    return state;
}

void LbsConStateDelayConnection::OnEnter(LbsServerConEngine& e) {
    const int32_t delay = e.Engine().GetConfig().ConnectionDelaySeconds();
    // Without a pause the state is left at once, and the return keeps the timer from being armed
    // for a state that is no longer current.
    if (delay <= 0) {
        onTimeout(e);
        return;
    }
    e.ArmSeconds(delay);
}

void LbsConStateDelayConnection::OnExit(LbsServerConEngine& e) {
    e.Disarm();
}

void LbsConStateDelayConnection::onAbort(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateAbort::Instance());
}

void LbsConStateDelayConnection::onConnected(LbsServerConEngine& e, bool success) {
    Unexpected("onConnected");
    if (success)
        e.CloseConnection();
}

void LbsConStateDelayConnection::onTimeout(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateWaitForConnection::Instance());
}

// ---- WaitForInfo ------------------------------------------------------------

LbsConStateWaitForInfo& LbsConStateWaitForInfo::Instance() {
    static LbsConStateWaitForInfo state;
    return state;
}

void LbsConStateWaitForInfo::OnEnter(LbsServerConEngine& e) {
    e.ArmSeconds(e.Engine().GetConfig().ResponseTimeoutSeconds());
    // A timer the host could not arm expires at once and ends the wait.
    if (&e.State() != this)
        return;
    // Both flags go up before either manager is asked. If the cell data came during its
    // RequestData call, Check would still find waitWlan at 1 and hold back the change of state
    // until the WLAN part below has been settled.
    e.waitRil = 1;
    e.waitWlan = 1;
    LbsRilMgr* ril = e.Engine().GetRilMgr();
    if (ril && !ril->IsCellFresh())
        ril->RequestData(0);
    else
        e.waitRil = 0;
    LbsWlanMgr* wlan = e.Engine().GetWlanMgr();
    if (wlan && !wlan->IsScanFresh()) {
        wlan->RequestData(0);
        // Check is left to onWlanUpdated. An answer during RequestData may already have changed
        // the state, so nothing may be touched after that call.
        return;
    }
    e.waitWlan = 0;
    Check(e);
}

void LbsConStateWaitForInfo::OnExit(LbsServerConEngine& e) {
    e.Disarm();
}

// Runs after each event that could complete the set, and leaves the state only when the identity
// is known and both flags are 0. For example, with waitRil 0 and waitWlan 1 it returns, and the
// running timer keeps bounding the wait.
void LbsConStateWaitForInfo::Check(LbsServerConEngine& e) {
    const bool id = e.HasDeviceId();
    LbsDebugPrint(kLbsLevelDebug, "LbsConStateWaitForInfo: %s %s %s\n", id ? "" : "waitID",
                  e.waitRil ? "waitRIL" : "", e.waitWlan ? "waitWLAN" : "");
    if (!id || e.waitRil || e.waitWlan)
        return;
    LbsRequestSet& r = e.Requests();
    // A kRequested status of kUC or kUW is enough to go on, even when HasItemsToSend reports
    // nothing.
    if (r.HasItemsToSend() || r.StatusOf(LbsRequestSet::kUC) == LbsRequestSet::kRequested ||
        r.StatusOf(LbsRequestSet::kUW) == LbsRequestSet::kRequested) {
        e.ChangeState(LbsConStateWaitForResponse::Instance());
        return;
    }
    LbsDebugPrint(kLbsLevelDebug, "LbsConStateWaitForInfo: Not enough data for request\n");
    e.ChangeState(LbsConStateReady::Instance());
}

void LbsConStateWaitForInfo::onAbort(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateAbort::Instance());
}

void LbsConStateWaitForInfo::onConnected(LbsServerConEngine& e, bool success) {
    Unexpected("onConnected");
    if (success)
        e.CloseConnection();
}

void LbsConStateWaitForInfo::onDisconnected(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateReady::Instance());
}

void LbsConStateWaitForInfo::onTimeout(LbsServerConEngine& e) {
    // The identity or the radio data never came: the exchange ends as one
    // without an answer instead of holding the connection for ever.
    e.Complete(LbsServerConEngine::kStatusNoAnswer);
    e.ChangeState(LbsConStateReady::Instance());
}

void LbsConStateWaitForInfo::onReferenceLocationUpdated(LbsServerConEngine& e) {
    Check(e);
}

void LbsConStateWaitForInfo::onDeviceIdUpdated(LbsServerConEngine& e) {
    Check(e);
}

void LbsConStateWaitForInfo::onRilUpdated(LbsServerConEngine& e) {
    e.waitRil = 0;
    Check(e);
}

void LbsConStateWaitForInfo::onWlanUpdated(LbsServerConEngine& e) {
    e.waitWlan = 0;
    Check(e);
}

// ---- WaitForResponse --------------------------------------------------------

LbsConStateWaitForResponse& LbsConStateWaitForResponse::Instance() {
    static LbsConStateWaitForResponse state;
    return state;
}

void LbsConStateWaitForResponse::OnEnter(LbsServerConEngine& e) {
    // False from SendNext means there is no answer to wait for, so the state is left before a
    // timer is armed.
    if (!e.SendNext()) {
        e.ChangeState(LbsConStateReady::Instance());
        return;
    }
    e.ArmSeconds(e.Engine().GetConfig().ResponseTimeoutSeconds());
}

void LbsConStateWaitForResponse::OnExit(LbsServerConEngine& e) {
    e.Disarm();
}

void LbsConStateWaitForResponse::onAbort(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateAbort::Instance());
}

void LbsConStateWaitForResponse::onConnected(LbsServerConEngine& e, bool success) {
    Unexpected("onConnected");
    if (success)
        e.CloseConnection();
}

void LbsConStateWaitForResponse::onDisconnected(LbsServerConEngine& e) {
    e.Complete(LbsServerConEngine::kStatusNoAnswer);
    e.ChangeState(LbsConStateReady::Instance());
}

void LbsConStateWaitForResponse::onDataReceived(LbsServerConEngine& e, const uint8_t* bytes,
                                                int32_t length) {
    // What follows is left to HandleFrame; this handler itself neither changes the state nor arms
    // the timer again.
    e.HandleFrame(bytes, length);
}

void LbsConStateWaitForResponse::onTimeout(LbsServerConEngine& e) {
    e.Complete(LbsServerConEngine::kStatusNoAnswer);
    e.ChangeState(LbsConStateReady::Instance());
}

// ---- WaitForPeriodicWlan ----------------------------------------------------

LbsConStateWaitForPeriodicWlan& LbsConStateWaitForPeriodicWlan::Instance() {
    static LbsConStateWaitForPeriodicWlan state;
    return state;
}

void LbsConStateWaitForPeriodicWlan::OnEnter(LbsServerConEngine& e) {
    e.ArmSeconds(e.Engine().GetConfig().PeriodicWlanWaitSeconds());
}

void LbsConStateWaitForPeriodicWlan::OnExit(LbsServerConEngine& e) {
    e.Disarm();
}

void LbsConStateWaitForPeriodicWlan::onAbort(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateAbort::Instance());
}

void LbsConStateWaitForPeriodicWlan::onConnected(LbsServerConEngine& e, bool success) {
    Unexpected("onConnected");
    if (success)
        e.CloseConnection();
}

void LbsConStateWaitForPeriodicWlan::onDisconnected(LbsServerConEngine& e) {
    e.ChangeState(LbsConStateReady::Instance());
}

void LbsConStateWaitForPeriodicWlan::onTimeout(LbsServerConEngine& e) {
    // WaitForInfo asks for a new scan itself if the last one is not fresh, so a missed periodic
    // scan does not end the exchange.
    e.ChangeState(LbsConStateWaitForInfo::Instance());
}

void LbsConStateWaitForPeriodicWlan::onWlanUpdated(LbsServerConEngine& e) {
    // With items ready to send, the step through WaitForInfo is skipped, and with it the checks
    // for the identity and the cell data.
    if (e.Requests().HasItemsToSend())
        e.ChangeState(LbsConStateWaitForResponse::Instance());
    else
        e.ChangeState(LbsConStateWaitForInfo::Instance());
}

// ---- Abort ------------------------------------------------------------------

LbsConStateAbort& LbsConStateAbort::Instance() {
    static LbsConStateAbort state;
    return state;
}

// No handler of this state changes to another one, so the abort is final; OnExit therefore logs an
// error.
void LbsConStateAbort::OnEnter(LbsServerConEngine& e) {
    e.CloseConnection();
}

void LbsConStateAbort::OnExit(LbsServerConEngine&) {
    LbsDebugPrint(kLbsLevelError, "Unexpected\n");
}

void LbsConStateAbort::onConnected(LbsServerConEngine& e, bool success) {
    if (success)
        e.CloseConnection();
}

void LbsConStateAbort::onDataReceived(LbsServerConEngine&, const uint8_t*, int32_t) {
    Unexpected("onDataReceived");
}

/*
 * Holds the transitions of the GPS interface's state machine. The states carry no data of their
 * own: each handler gets the GpsInterfaceImpl, calls SetState on it to choose who handles the next
 * event, and uses it to start or stop requests, BRM jobs and the timer. A handler that a state
 * doesn't override falls through to the base class, which ends the process. Where a switch goes
 * with a request or engine call, SetState mostly comes first, so that events caused by the call
 * reach the new state.
 */
#include "gpsd/GpsInterfaceState.h"

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsInterfaceImpl.h"

namespace velmora {
namespace {

// Chk: with assistance to reset the engine restarts before the request.
void CheckStartupFlags(GpsInterfaceImpl& gps) {
    // Nonzero flags take a detour: ResetingAdB4Request until the engine stops, StartingRequest
    // until it starts again, then RunningRequest. With zero flags the request joins the running
    // engine directly.
    if (gps.StartupFlags() != 0) {
        // Must precede the stop: an engine stop handled in Running would lead to Idle, and the
        // framework's start would be lost.
        gps.SetState(GpsInterfaceStateResetingAdB4Request::Instance());
        gps.StopAllLxRequests();
        return;
    }
    gps.SetState(GpsInterfaceStateRunningRequest::Instance());
    gps.StartLxRequest();
}

}  // namespace

// The file and line passed in are those of the base handler, so the report tells which event was
// unexpected, not which state received it. Callers rely on this not returning.
void GpsInterfaceState::Unexpected(const char* file, int line) {
    GpsHalAssert(file, line, "%s", "ASSERT(0)");
}

void GpsInterfaceState::OnStart(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnStop(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnInjectTime(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnInjectLocation(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnInjectXEO(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnSetPositionMode(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnLxEngineStart(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnLxEngineStop(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnLxRequestStop(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnStartBrm(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnBrmStopped(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}
void GpsInterfaceState::OnTimer(GpsInterfaceImpl&) {
    Unexpected(__FILE__, __LINE__);
}

void GpsInterfaceStateIgnoreInjected::OnInjectTime(GpsInterfaceImpl&) {}
void GpsInterfaceStateIgnoreInjected::OnInjectLocation(GpsInterfaceImpl&) {}
void GpsInterfaceStateIgnoreInjected::OnInjectXEO(GpsInterfaceImpl&) {}

void GpsInterfaceStateApplyInjected::OnInjectTime(GpsInterfaceImpl& gps) {
    gps.ApplyInjectedTime();
}
void GpsInterfaceStateApplyInjected::OnInjectLocation(GpsInterfaceImpl& gps) {
    gps.ApplyInjectedPosition();
}
void GpsInterfaceStateApplyInjected::OnInjectXEO(GpsInterfaceImpl& gps) {
    gps.ForceReadXeoFile();
}

// ---- Idle

void GpsInterfaceStateIdle::OnStart(GpsInterfaceImpl& gps) {
    // The startup flags aren't checked here, as no engine is running that would have to be stopped
    // first.
    gps.SetState(GpsInterfaceStateStartingRequest::Instance());
    gps.StartLxRequest();
}
void GpsInterfaceStateIdle::OnStop(GpsInterfaceImpl& gps) {
    gps.WarnStopWhileStopped();
}
void GpsInterfaceStateIdle::OnSetPositionMode(GpsInterfaceImpl&) {}
// The engine can come up without a request from the framework; only the engine's half of the state
// changes.
void GpsInterfaceStateIdle::OnLxEngineStart(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateRunning::Instance());
}
void GpsInterfaceStateIdle::OnStartBrm(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateBrmBG::Instance());
    gps.StartBrmJob();
}

// ---- StartingRequest

void GpsInterfaceStateStartingRequest::OnStop(GpsInterfaceImpl& gps) {
    // With the state already Idle, the session is over for the framework before the request is
    // stopped.
    gps.SetState(GpsInterfaceStateIdle::Instance());
    gps.StopLxRequest();
}
void GpsInterfaceStateStartingRequest::OnInjectXEO(GpsInterfaceImpl&) {}
void GpsInterfaceStateStartingRequest::OnSetPositionMode(GpsInterfaceImpl& gps) {
    // Stopping and starting again makes the new mode take effect; the state stays, since the
    // engine's start is still awaited.
    gps.StopLxRequest();
    gps.StartLxRequest();
}
void GpsInterfaceStateStartingRequest::OnLxEngineStart(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateRunningRequest::Instance());
}
void GpsInterfaceStateStartingRequest::OnStartBrm(GpsInterfaceImpl& gps) {
    // Foreground, because the framework's session is still open and its stop is still to come. The
    // job starts at once, without the wait for an engine stop that the running states need.
    gps.SetState(GpsInterfaceStateBrmFG::Instance());
    gps.StopLxRequest();
    gps.StartBrmJob();
}

// ---- Running

void GpsInterfaceStateRunning::OnStart(GpsInterfaceImpl& gps) {
    CheckStartupFlags(gps);
}
void GpsInterfaceStateRunning::OnSetPositionMode(GpsInterfaceImpl&) {}
void GpsInterfaceStateRunning::OnLxEngineStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateIdle::Instance());
}
void GpsInterfaceStateRunning::OnStartBrm(GpsInterfaceImpl& gps) {
    // The job isn't started here but in OnLxEngineStop of the resetting state, once the engine has
    // gone down.
    gps.SetState(GpsInterfaceStateResetingAdB4BrmBG::Instance());
    gps.StopAllLxRequests();
}

// ---- RunningRequest

void GpsInterfaceStateRunningRequest::OnStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateRunning::Instance());
    gps.StopLxRequest();
}
void GpsInterfaceStateRunningRequest::OnSetPositionMode(GpsInterfaceImpl& gps) {
    // A mode change can come with assistance to reset. That needs an engine restart, while zero
    // flags need only a new request.
    if (gps.StartupFlags() != 0) {
        gps.SetState(GpsInterfaceStateResetingAdB4Request::Instance());
        gps.StopLxRequest();
        gps.StopAllLxRequests();
        return;
    }
    gps.StopLxRequest();
    gps.StartLxRequest();
}
void GpsInterfaceStateRunningRequest::OnLxRequestStop(GpsInterfaceImpl& gps) {
    // The request ended by itself, so the framework is told now; its own stop call is still
    // expected and is absorbed by the Wait4Stop states.
    gps.EndSession();
    gps.SetState(GpsInterfaceStateRunningWait4Stop::Instance());
}
void GpsInterfaceStateRunningRequest::OnStartBrm(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateResetingAdB4BrmFG::Instance());
    gps.StopLxRequest();
    gps.StopAllLxRequests();
}

// ---- the waits for the framework's stop

void GpsInterfaceStateRunningWait4Stop::OnStop(GpsInterfaceImpl& gps) {
    // No request is left to stop here, so only the timer and the state are put back.
    gps.DisarmTimer();
    gps.SetState(GpsInterfaceStateRunning::Instance());
}
void GpsInterfaceStateRunningWait4Stop::OnSetPositionMode(GpsInterfaceImpl&) {}
// The two Wait4Stop states mirror each other: the engine's start and stop move between them while
// the framework's stop stays outstanding.
void GpsInterfaceStateRunningWait4Stop::OnLxEngineStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateIdleWait4Stop::Instance());
}

void GpsInterfaceStateIdleWait4Stop::OnStop(GpsInterfaceImpl& gps) {
    gps.DisarmTimer();
    gps.SetState(GpsInterfaceStateIdle::Instance());
}
void GpsInterfaceStateIdleWait4Stop::OnSetPositionMode(GpsInterfaceImpl&) {}
void GpsInterfaceStateIdleWait4Stop::OnLxEngineStart(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateRunningWait4Stop::Instance());
}

void GpsInterfaceStateRunningWait4StopBrm::OnStop(GpsInterfaceImpl& gps) {
    gps.DisarmTimer();
    gps.SetState(GpsInterfaceStateRunning::Instance());
}
void GpsInterfaceStateRunningWait4StopBrm::OnSetPositionMode(GpsInterfaceImpl&) {}
void GpsInterfaceStateRunningWait4StopBrm::OnLxEngineStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateIdleWait4StopBrm::Instance());
}
// The framework did not stop in time after the job, so its session is still wanted and a request
// is started again.
void GpsInterfaceStateRunningWait4StopBrm::OnTimer(GpsInterfaceImpl& gps) {
    CheckStartupFlags(gps);
}

void GpsInterfaceStateIdleWait4StopBrm::OnStop(GpsInterfaceImpl& gps) {
    gps.DisarmTimer();
    gps.SetState(GpsInterfaceStateIdle::Instance());
}
void GpsInterfaceStateIdleWait4StopBrm::OnSetPositionMode(GpsInterfaceImpl&) {}
// The timer keeps running across this switch, so either state of the pair may receive its expiry.
void GpsInterfaceStateIdleWait4StopBrm::OnLxEngineStart(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateRunningWait4StopBrm::Instance());
}
void GpsInterfaceStateIdleWait4StopBrm::OnTimer(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateStartingRequest::Instance());
    gps.StartLxRequest();
}

// ---- the assistance resets

void GpsInterfaceStateResetingAD::OnSetPositionMode(GpsInterfaceImpl&) {}
void GpsInterfaceStateResetingAD::OnStartBrm(GpsInterfaceImpl&) {}

// Only the request is dropped. The engine's stop is still under way, and Running takes it on to
// Idle.
void GpsInterfaceStateResetingAdB4Request::OnStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateRunning::Instance());
}
void GpsInterfaceStateResetingAdB4Request::OnLxEngineStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateStartingRequest::Instance());
    gps.PostStartLxRequest();
}

// Start and stop only swap the BG and FG variants while the engine goes down; the variant current
// at the engine's stop decides how the job runs.
void GpsInterfaceStateResetingAdB4BrmBG::OnStart(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateResetingAdB4BrmFG::Instance());
}
void GpsInterfaceStateResetingAdB4BrmBG::OnLxEngineStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateBrmBG::Instance());
    gps.StartBrmJob();
}

void GpsInterfaceStateResetingAdB4BrmFG::OnStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateResetingAdB4BrmBG::Instance());
}
void GpsInterfaceStateResetingAdB4BrmFG::OnLxEngineStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateBrmFG::Instance());
    gps.StartBrmJob();
}

// ---- BRM jobs

void GpsInterfaceStateBrm::OnSetPositionMode(GpsInterfaceImpl&) {}
// A job may start and stop the engine as it needs, so these events must not change the state or
// reach the asserting base handlers.
void GpsInterfaceStateBrm::OnLxEngineStart(GpsInterfaceImpl&) {}
void GpsInterfaceStateBrm::OnLxEngineStop(GpsInterfaceImpl&) {}
void GpsInterfaceStateBrm::OnStartBrm(GpsInterfaceImpl& gps) {
    gps.RefuseSecondBrmJob();
}

void GpsInterfaceStateBrmBG::OnStart(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateBrmFG::Instance());
}
// No framework session is open, so nothing has to be resumed and no timer is needed.
void GpsInterfaceStateBrmBG::OnBrmStopped(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateIdle::Instance());
}

// The job goes on without the session; when it ends, BrmBG leads to Idle instead of the timed
// wait.
void GpsInterfaceStateBrmFG::OnStop(GpsInterfaceImpl& gps) {
    gps.SetState(GpsInterfaceStateBrmBG::Instance());
}
void GpsInterfaceStateBrmFG::OnBrmStopped(GpsInterfaceImpl& gps) {
    // Starts the wait for the framework's stop. If that comes first, OnStop disarms the timer;
    // otherwise the expiry starts the request again.
    gps.ArmTimer();
    gps.SetState(GpsInterfaceStateIdleWait4StopBrm::Instance());
}

}  // namespace velmora

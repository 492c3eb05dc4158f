/*
 * Starts and stops periodic location sessions and passes GPS, cell and WLAN data to the engine in
 * either state. A request in Idle starts the work and moves the engine to WaitForResponse; a stop
 * there winds it down and returns to Idle. The session and the reports belong to the engine, which
 * each event handler receives as a pointer and checks for null before use.
 */
#include "location_service/library/LbsEngState.h"

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsOs.h"

LbsEngStateIdle& LbsEngStateIdle::Instance() {
    static LbsEngStateIdle state;
    return state;
}

int32_t LbsEngStateIdle::OnRequestPeriodicLocation(LXLBSEngine* engine, uint32_t intervalMs,
                                                   int32_t maximumUncertaintyM,
                                                   const LbsAppCallbacks* callbacks,
                                                   void* context) {
    // The result -6 stands for a missing engine as well as for a session that could not be
    // started.
    if (!engine)
        return -6;
    LbsDebugPrint(kLbsLevelDebug, "LbsEngStateIdle:: OnRequestPeriodicLocation enter.\n");
    engine->StartGpsRequest(intervalMs, maximumUncertaintyM, context);
    // The reports and the change of state wait for this to succeed, so a failure returns without
    // leaving Idle, and a later request takes this path again.
    if (engine->StartPeriodicSession(intervalMs, maximumUncertaintyM, callbacks, context) != 0) {
        LbsDebugPrint(kLbsLevelWarning, "LbsEngStateIdle:: StartPeriodicSession save failed\n");
        return -6;
    }
    engine->StartPeriodicReports();
    engine->ChangeState(LbsEngStateWaitForResponse::Instance());
    LbsDebugPrint(kLbsLevelDebug, "LbsEngStateIdle:: OnRequestPeriodicLocation success\n");
    LbsDebugPrint(kLbsLevelDebug, "LbsEngStateIdle:: OnRequestPeriodicLocation return %d\n", 0);
    return 0;
}

void LbsEngStateIdle::OnNotifyFromGps(LXLBSEngine* engine, const LbsGpsFix& fix) {
    if (engine)
        engine->GpsIntake(fix);
}

void LbsEngStateIdle::OnNotifyFromRil(LXLBSEngine* engine, const LbsRilRecord& record) {
    if (engine)
        engine->RilIntake(record);
}

void LbsEngStateIdle::OnNotifyFromWlan(LXLBSEngine* engine, const LbsWlanRecord& record, int32_t) {
    // Idle passes 1 where WaitForResponse passes 0; the event's own last argument is not used in
    // either.
    if (engine)
        engine->WlanIntake(record, 1);
}

LbsEngStateWaitForResponse& LbsEngStateWaitForResponse::Instance() {
    static LbsEngStateWaitForResponse state;
    return state;
}

int32_t LbsEngStateWaitForResponse::OnRequestPeriodicLocation(LXLBSEngine* engine,
                                                              uint32_t intervalMs,
                                                              int32_t maximumUncertaintyM,
                                                              const LbsAppCallbacks* callbacks,
                                                              void* context) {
    if (!engine)
        return -6;
    LbsDebugPrint(kLbsLevelDebug,
                  "LbsEngStateWaitForResponse:: OnRequestPeriodicLocation enter.\n");
    int32_t result = 0;
    // A request in this state does only this step: the GPS request and the reports are not started
    // again, and the handler keeps the state whether the step succeeds or not.
    if (engine->StartPeriodicSession(intervalMs, maximumUncertaintyM, callbacks, context) != 0) {
        LbsDebugPrint(kLbsLevelWarning,
                      "LbsEngStatePeriodic::OnRequestPeriodicLocation: StartPeriodicSession save "
                      "failed\n");
        result = -6;
    }
    LbsDebugPrint(kLbsLevelDebug,
                  "LbsEngStateWaitForResponse:: OnRequestPeriodicLocation return %d\n", result);
    return result;
}

void LbsEngStateWaitForResponse::OnNotifyFromGps(LXLBSEngine* engine, const LbsGpsFix& fix) {
    if (engine)
        engine->GpsIntake(fix);
}

void LbsEngStateWaitForResponse::OnStopSessions(LXLBSEngine* engine) {
    if (!engine)
        return;
    // The session is cleared after the reports and GNSS have been stopped, so neither step meets a
    // session already cleared. The change to Idle comes last, once the rest is wound down.
    engine->StopPeriodicReportsAndSave();
    engine->StopGnss();
    engine->ClearSession();
    engine->ChangeState(LbsEngStateIdle::Instance());
}

void LbsEngStateWaitForResponse::OnNotifyFromRil(LXLBSEngine* engine, const LbsRilRecord& record) {
    if (!engine)
        return;
    LbsDebugPrint(kLbsLevelDebug, "LbsEngStateWaitForResponse:: OnNotifyFromRil lbsEng %s\n",
                  "not null");
    engine->RilIntake(record);
}

void LbsEngStateWaitForResponse::OnNotifyFromWlan(LXLBSEngine* engine, const LbsWlanRecord& record,
                                                  int32_t) {
    if (engine)
        engine->WlanIntake(record, 0);
}

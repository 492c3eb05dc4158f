/*
 * Defines the events the library engine hands to its current state, with two concrete states: one
 * without a periodic session and one with. The defaults refuse a location request and drop the
 * other events, so a state overrides just what it supports. Events carry the engine as a pointer,
 * and the states act by calling back into it.
 */
#pragma once

#include <cstdint>

#include "location_service/library/LbsPositionTypes.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/LbsWlanTypes.h"

// Declared but not defined here: pointers are enough, and the engine's header is needed only where
// handlers call into it.
class LXLBSEngine;
struct LbsAppCallbacks;

// A state of the library engine. States hold nothing of their own; the
// engine points at the current one. A handler given no engine does nothing.
class LbsEngState {
  public:
    virtual ~LbsEngState() = default;
    virtual const char* GetName() const { return "LbsEngState"; }
    virtual void OnEnter(LXLBSEngine*) {}
    virtual void OnExit(LXLBSEngine*) {}
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    virtual int32_t OnRequestPeriodicLocation(LXLBSEngine*, uint32_t /*intervalMs*/,
                                              int32_t /*maximumUncertaintyM*/,
                                              const LbsAppCallbacks*, void* /*context*/) {
        // Tells a state that takes no requests apart from -6, which the two states below return
        // for a null engine or a failed session.
        return -7;
    }
    virtual void OnNotifyFromGps(LXLBSEngine*, const LbsGpsFix&) {}
    virtual void Reserved8() {}
    // Without effect in Idle, which does not override it.
    virtual void OnStopSessions(LXLBSEngine*) {}
    virtual void OnNotifyFromRil(LXLBSEngine*, const LbsRilRecord&) {}
    // Both states below ignore update and pass their own value to WlanIntake.
    virtual void OnNotifyFromWlan(LXLBSEngine*, const LbsWlanRecord&, int32_t /*update*/) {}
};

class LbsEngStateIdle final : public LbsEngState {
  public:
    static LbsEngStateIdle& Instance();
    const char* GetName() const override { return "LbsEngStateIdle"; }
    int32_t OnRequestPeriodicLocation(LXLBSEngine* engine, uint32_t intervalMs,
                                      int32_t maximumUncertaintyM, const LbsAppCallbacks* callbacks,
                                      void* context) override;
    void OnNotifyFromGps(LXLBSEngine* engine, const LbsGpsFix& fix) override;
    void OnNotifyFromRil(LXLBSEngine* engine, const LbsRilRecord& record) override;
    void OnNotifyFromWlan(LXLBSEngine* engine, const LbsWlanRecord& record,
                          int32_t update) override;
};

// Left through OnStopSessions; a further location request calls StartPeriodicSession again without
// leaving this state.
class LbsEngStateWaitForResponse final : public LbsEngState {
  public:
    static LbsEngStateWaitForResponse& Instance();
    const char* GetName() const override { return "LbsEngStateWaitForResponse"; }
    int32_t OnRequestPeriodicLocation(LXLBSEngine* engine, uint32_t intervalMs,
                                      int32_t maximumUncertaintyM, const LbsAppCallbacks* callbacks,
                                      void* context) override;
    void OnNotifyFromGps(LXLBSEngine* engine, const LbsGpsFix& fix) override;
    void OnStopSessions(LXLBSEngine* engine) override;
    void OnNotifyFromRil(LXLBSEngine* engine, const LbsRilRecord& record) override;
    void OnNotifyFromWlan(LXLBSEngine* engine, const LbsWlanRecord& record,
                          int32_t update) override;
};

/*
 * Checks geofence and breadcrumb requests as the request bag runs them, not by calling a handler
 * directly. AddFence puts a request into the bag, Update builds the message that carries a fence's
 * new state, and the bag passes it on to the handler, whose callback records an Event. Ending
 * takes two steps: a stop or time-out marks the request, and the next Cleanup reports the stop and
 * frees the slot. The recorded events and the stop count are globals because the callbacks are
 * plain functions, so each new Rig resets them.
 */
#include "engine/requests/LxPeRqHdlrGeofence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

struct Event {
    int32_t event;
    LxPeFixReport report;
};
std::vector<Event> g_events;
int g_stops = 0;

void OnGeofence(LxRequest*, int32_t event, const LxPeFixReport* report) {
    // The report is copied, so the checks made after the call do not depend on the pointer staying
    // valid.
    g_events.push_back({event, *report});
}
void OnStop(LxRequest*, int32_t) {
    ++g_stops;
}

class NoOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override {}
};

struct Rig {
    Rig() {
        g_events.clear();
        g_stops = 0;
        links.time = &time.manager;
        links.osc = &time.osc;
        // The links are filled in before they are handed to the bag, so that fences added later
        // find the time and the oscillator.
        bag.SetHandlerLinks(links);
    }
    ClockHost host;
    LxSettings settings;
    NoOwner owner;
    HandlerTime time;
    LxPeRqHdlrLinks links;
    LxPeReqBag bag{&settings, &owner, 0};

    uint16_t AddFence(LxReqGeofenceFn callback) {
        LxRequest* r = LxRequest::MakeGeofenceReq(48.1, 11.5, 250.0, nullptr, callback, nullptr, 0);
        r->SetOnStop(OnStop);
        uint16_t id = 0;
        bag.AddNewRequest(r, 1000, nullptr, &id, nullptr);
        return id;
    }
    // The position is the same for both states. The handler therefore has to take inside or
    // outside from the state byte, not work it out from the coordinates.
    LxPeGeofenceUpdate Update(uint16_t id, uint8_t inside, uint32_t lms) const {
        LxPeGeofenceUpdate u;
        u.lms = lms;
        LxPeLla lla{48.1, 11.5, 520.0};
        LxPeEcef e;
        lxpe_LlaToEcef(&e, lla);
        u.ecef[0] = e.x;
        u.ecef[1] = e.y;
        u.ecef[2] = e.z;
        u.count = 1;
        u.ids[0] = id;
        u.states[0] = inside;
        return u;
    }
};

TEST(LxPeRqHdlrGeofence, reports_only_changes_of_state_starting_outside) {
    Rig rig;
    const uint16_t id = rig.AddFence(OnGeofence);
    EXPECT_TRUE(rig.host.HasLine(",GFC,"));
    EXPECT_TRUE(rig.host.HasLine("ADD"));
    // The updates come at 5000, 6000, 7000 and 8000. The first 0 matches the assumed start outside
    // and the second 1 repeats the state, which leaves events at 6000 and 8000 only.
    const uint8_t states[] = {0, 1, 1, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(rig.bag.SetGeofenceUpdate(rig.Update(id, states[i], 5000 + i * 1000)));
    }
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].event, LxPeRqHdlrGeofence::kEventInside);
    EXPECT_EQ(g_events[0].report.fixValid, 1);
    EXPECT_EQ(g_events[0].report.lms, 6000u);
    EXPECT_NEAR(g_events[0].report.latitudeDeg, 48.1, 1e-6);
    EXPECT_NEAR(g_events[0].report.longitudeDeg, 11.5, 1e-6);
    EXPECT_EQ(g_events[0].report.estimatedAccuracyM, 0.0) << "zero, not a cleared report's value";
    EXPECT_EQ(g_events[0].report.gpsTime.msOfWeek, HandlerTime::kMsOfWeekAtZero + 6000);
    EXPECT_EQ(g_events[1].event, LxPeRqHdlrGeofence::kEventOutside);
    EXPECT_EQ(g_events[1].report.lms, 8000u);
}

TEST(LxPeRqHdlrGeofence, without_a_callback_the_state_still_follows_for_the_chip) {
    Rig rig;
    const uint16_t id = rig.AddFence(nullptr);
    rig.bag.SetGeofenceUpdate(rig.Update(id, 1, 5000));
    uint8_t state = 0;
    uint16_t ids[4] = {};
    double centres[4][3] = {};
    ASSERT_EQ(rig.bag.GetGeofences(4, centres, ids, &state), 1u);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(ids[0], id);
    EXPECT_DOUBLE_EQ(centres[0][2], 250.0);
}

TEST(LxPeRqHdlrGeofence, update_whose_position_cannot_be_converted_is_dropped) {
    Rig rig;
    const uint16_t id = rig.AddFence(OnGeofence);
    LxPeGeofenceUpdate u = rig.Update(id, 1, 5000);
    // On the polar axis the conversion fails.
    u.ecef[0] = 0.0;
    u.ecef[1] = 0.0;
    EXPECT_FALSE(rig.bag.SetGeofenceUpdate(u));
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(rig.host.panics.size(), 1u);
    // Starting from 9, a value that is no state, shows that the call really wrote the 0. The null
    // arguments ask for the states alone.
    uint8_t state = 9;
    rig.bag.GetGeofences(1, nullptr, nullptr, &state);
    EXPECT_EQ(state, 0) << "the fence keeps its last reported state";
}

TEST(LxPeRqHdlrGeofence, stop_logs_delete_and_end_timeout_logs_nothing) {
    struct Case {
        bool stop;
        bool deleteLogged;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.stop);
        Rig rig;
        rig.AddFence(OnGeofence);
        LxRequest* r = rig.bag.GetRequestOfSlot(0);
        if (c.stop) {
            rig.bag.Terminate(r);
        } else {
            r->StopAfter(-1, -1, 5, 1);
            rig.bag.SetLms2Os(0);
            r->SetStartTick(0);
            rig.bag.UpdateTimeouts(10000);
        }
        // Dropping the earlier lines, among them the one for adding the fence, leaves only what
        // Cleanup itself logs.
        rig.host.lines.clear();
        rig.bag.Cleanup();
        EXPECT_EQ(g_stops, 1);
        EXPECT_FALSE(rig.bag.AnySlotUsed());
        EXPECT_EQ(rig.host.HasLine("DELETE"), c.deleteLogged);
    }
}

TEST(LxPeRqHdlrBreadcrumb, ends_only_by_stop_or_end_timeout) {
    Rig rig;
    LxRequest* r = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
    r->SetOnStop(OnStop);
    rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
    rig.bag.Cleanup();
    EXPECT_TRUE(rig.bag.AnySlotUsed()) << "no response time-out of its own";
    rig.bag.Terminate(r);
    rig.bag.Cleanup();
    // The second pass must find nothing left to do; the stop is still counted once.
    rig.bag.Cleanup();
    EXPECT_EQ(g_stops, 1);
    EXPECT_FALSE(rig.bag.AnySlotUsed());
}

}  // namespace

/*
 * Drives the library through its public entry points and checks what reaches the host, the
 * connection engine and the GNSS engine, all three of them fakes. The Library fixture installs the
 * factory for the fake connection engine, calls LxLbsInit and ends the instance again in its
 * destructor. Events go in through the notify functions or the fix handler that the library hands
 * to the fake GNSS engine; results come out as recorded engine calls, callback records, position
 * slots and log lines. There is one library instance per process, so a test holds one Library at a
 * time. Time stands still unless a test moves the host's nowMs.
 */
#include "location_service/library/LxLbsApi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsEngState.h"
#include "location_service/tests/FakeLbsConEngine.h"
#include "location_service/tests/FakeLbsHost.h"
#include "location_service/tests/FakeLbsLxEngine.h"

namespace {

// The callbacks here have no pointer to the fixture, so what they receive is kept at file scope.
// The Library constructor empties these lists; otherwise one test would see the records of
// another.
std::vector<LbsAssistanceRecord> g_assistance;
void OnAssistance(const LbsAssistanceRecord* record) {
    // Stores a copy, so a test can look at the record after the call has ended.
    g_assistance.push_back(*record);
}
std::vector<int32_t> g_rilRequests;
void OnRilRequest(int32_t kind) {
    g_rilRequests.push_back(kind);
}
std::vector<int32_t> g_wlanRequests;
void OnWlanRequest(int32_t kind) {
    g_wlanRequests.push_back(kind);
}
// Belongs to the test of a second LxLbsInit, where it tells which of two callback tables receives
// a message. Library does not clear it.
std::string g_secondLog;
void SecondLog(int32_t, int32_t, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    g_secondLog += text;
}
std::vector<LbsGpsFix> g_appFixes;
void OnAppPosition(const LbsGpsFix* fix, void*) {
    g_appFixes.push_back(*fix);
}

// A library instance over the fake host, with a fake connection engine and,
// unless told otherwise, a fake GNSS engine.
struct Library {
    // The factory functions are static and find the fixture through this pointer. It must be set
    // before LxLbsInit, which calls Create, and stay set until LxLbsDone has called Destroy.
    static Library* current;
    static LbsConEngine* Create(LXLBSEngineBase&, uint8_t*, uint32_t size) {
        current->messageSize = size;
        // Hands out a member of the fixture, so Destroy must not delete it and only counts.
        return &current->con;
    }
    static void Destroy(LbsConEngine*) { ++current->conDestroyed; }

    FakeLbsHost host;
    FakeLbsConEngine con;
    FakeLbsLxEngine gnss;
    uint32_t messageSize = 0;
    int conDestroyed = 0;

    explicit Library(const char* config = "", bool withEngine = true) {
        current = this;
        g_assistance.clear();
        g_rilRequests.clear();
        g_wlanRequests.clear();
        g_appFixes.clear();
        // The factory has to be in place before LxLbsInit, because the connection engine is
        // created during that call.
        LbsSetConEngineFactory({&Create, &Destroy});
        const LbsOsCallbacks callbacks = host.Callbacks();
        init = LxLbsInit(&callbacks, config, withEngine ? &gnss : nullptr);
        // Init can fail, and a test may want to see that, so the callback is set only if there is
        // an instance.
        if (LxLbsInstance()) {
            LbsGpsCallbacks gps;
            gps.cbLbsGpsSetAssistantData = OnAssistance;
            Engine().GetGpsLink().SetCallbacks(gps);
        }
    }
    // Tests may already have ended the library themselves; LxLbsDone then finds no instance. The
    // pointer is cleared last because Destroy still uses it.
    ~Library() {
        LxLbsDone();
        LbsSetConEngineFactory({});
        current = nullptr;
    }
    // Valid only while the instance lives. After LxLbsDone there is nothing to refer to.
    LXLBSEngine& Engine() { return *LxLbsInstance(); }
    // Creates the cell manager, which the instance does not have until this call; GetRilMgr can be
    // used only afterwards. WlanInit does the same for access points.
    void RilInit() {
        LbsRilCallbacks ril;
        ril.cbLbsRilDataReq = OnRilRequest;
        ASSERT_EQ(LxLbsRilInit(&ril), 0);
    }
    void WlanInit() {
        LbsWlanCallbacks wlan;
        wlan.cbLbsWlanDataReq = OnWlanRequest;
        ASSERT_EQ(LxLbsWlanInit(&wlan), 0);
    }
    int32_t init = 0;
};
Library* Library::current = nullptr;

LbsLxFixStatus Fix(double latitude, double longitude, double uncertainty, bool valid = true) {
    LbsLxFixStatus s;
    s.valid = valid ? 1 : 0;
    s.latitude = latitude;
    s.longitude = longitude;
    s.altitude = 40.0;
    s.horizontalUncertainty = uncertainty;
    s.verticalUncertainty = 20.0;
    return s;
}

// All fields but ci are the same in every call, so ci alone tells one cell from another. The
// present flag has to go with rxLev to mark it as filled in.
LbsRilCell ServingGsm(uint16_t ci) {
    LbsRilCell c;
    c.type = kLbsRadioGsm;
    c.mcc = 244;
    c.mnc = 91;
    c.lac = 7;
    c.ci = ci;
    c.gsmPresent = LbsRilCell::kRxLevPresent;
    c.rxLev = 40;
    return c;
}

// Type 0 is the ordinary serving cell report. Neighbour measurements are left out and added by the
// test that needs them.
LbsRilRecord ServingReport(uint16_t ci, int32_t type = 0) {
    LbsRilRecord r;
    r.type = type;
    r.servingCellCount = 1;
    r.servingCells[0] = ServingGsm(ci);
    return r;
}

TEST(LxLbsApi, done_inside_a_callback_takes_effect_when_the_outer_entry_point_returns) {
    // Static because the callback below captures nothing. They are reset by hand, since a static
    // keeps its value when the test is repeated in one process.
    static bool aliveAfterDone = false;
    static bool aliveAfterSecondDone = false;
    aliveAfterDone = aliveAfterSecondDone = false;
    Library lib;
    ASSERT_EQ(lib.init, 0);
    // Runs inside LxLbsOsData. Ending the library at once would destroy the connection engine
    // while its own handler is still on the stack, so the end is put off until the outer entry
    // point returns.
    lib.con.duringData = [] {
        LxLbsDone();
        aliveAfterDone = LxLbsInstance() != nullptr;
        // A second end from the same callback cannot cut the outer call short.
        LxLbsDone();
        aliveAfterSecondDone = LxLbsInstance() != nullptr;
    };
    const uint8_t bytes[3] = {0, 3, 1};
    LxLbsOsData(bytes, 3);
    EXPECT_TRUE(aliveAfterDone);
    EXPECT_TRUE(aliveAfterSecondDone);
    EXPECT_EQ(LxLbsInstance(), nullptr);
    // Two calls to LxLbsDone must still give one abort and one destruction.
    EXPECT_EQ(lib.con.Count("onAbort"), 1u);
    EXPECT_EQ(lib.conDestroyed, 1);
    EXPECT_EQ(lib.host.allocations, lib.host.releases);

    // Later entry points find no instance and do nothing.
    const size_t events = lib.con.events.size();
    LxLbsOsDisconnected();
    LxLbsGpsRequestAssistantData(0, 7);
    // With no instance left, LxLbsSync reports -1; the other two calls have no result, so the
    // unchanged event count shows that nothing was forwarded.
    EXPECT_EQ(LxLbsSync(1, 0, nullptr), -1);
    EXPECT_EQ(lib.con.events.size(), events);
    EXPECT_TRUE(lib.host.Logged("LBS Instance is NULL"));
}

// The daemon's host reports the closed server connection while the library
// ends: that entry point must not end the instance a second time.
TEST(LxLbsApi, done_while_connected_ends_the_instance_once) {
    Library lib;
    ASSERT_EQ(lib.init, 0);
    // The entry point is called while LxLbsDone is at work. When it returns, the end it runs
    // within must not be taken for one that was put off, or the abort and the destruction would
    // happen twice.
    lib.con.duringAbort = [] { LxLbsOsDisconnected(); };
    LxLbsDone();
    EXPECT_EQ(LxLbsInstance(), nullptr);
    EXPECT_EQ(lib.con.Count("onAbort"), 1u);
    EXPECT_EQ(lib.conDestroyed, 1);
    EXPECT_EQ(lib.host.allocations, lib.host.releases);
}

TEST(LxLbsApi, assistance_requests_go_to_the_server_unless_the_cached_position_is_asked_for) {
    // Bits of the mask: 1 asks for the time, 2 for the location and 4 for the navigation model. In
    // mode 1 a mask with bit 2 is answered from the cached position and nothing goes to the
    // server, even for the other bits. If no fresh position exists, the request gets no answer at
    // all. Mode 1 with mask 5 lacks bit 2 and goes to the server as in mode 0.
    struct Case {
        int32_t mode;
        uint32_t mask;
        bool freshFix;
        std::vector<std::string> server;
        std::vector<int32_t> records;
    };
    const Case cases[] = {
        {0,
         7,
         true,
         {"onRequestReferenceTime", "onRequestReferenceLocation", "onRequestNavigationModel"},
         {}},
        {1, 5, true, {"onRequestReferenceTime", "onRequestNavigationModel"}, {}},
        {1, 7, true, {}, {LbsAssistanceRecord::kCachedPosition}},
        {1, 2, true, {}, {LbsAssistanceRecord::kCachedPosition}},
        {1, 7, false, {}, {}},
    };
    for (const Case& c : cases) {
        Library lib;
        if (c.freshFix) {
            const LbsLxFixStatus fix = Fix(60.17, 24.94, 12.0);
            lib.gnss.onFix(&fix);
        }
        // The fix above has caused events and engine calls of its own, so both lists are emptied
        // to leave only the effect of the request.
        lib.con.events.clear();
        lib.gnss.calls.clear();
        LxLbsGpsRequestAssistantData(c.mode, c.mask);
        std::vector<std::string> server;
        for (const auto& e : lib.con.events)
            if (e.rfind("onRequest", 0) == 0)
                server.push_back(e);
        EXPECT_EQ(server, c.server) << c.mode << " " << c.mask;
        std::vector<int32_t> kinds;
        for (const auto& r : g_assistance) kinds.push_back(r.kind);
        EXPECT_EQ(kinds, c.records) << c.mode << " " << c.mask;
        // The cached position reaches only the host's callback.
        EXPECT_TRUE(lib.gnss.calls.empty()) << c.mode << " " << c.mask;
        if (!c.records.empty()) {
            EXPECT_DOUBLE_EQ(g_assistance[0].cachedPosition.latitude, 60.17);
            EXPECT_EQ(g_assistance[0].cachedPosition.horizontalUncertainty, 12u);
        }
    }
}

// The first request comes before any fix, the second when the fix is exactly 10000 ms old. That
// age already counts as stale, so the limit itself is outside.
TEST(LxLbsApi, mode_1_with_mask_7_never_contacts_the_server_even_without_a_position) {
    Library lib;
    LxLbsGpsRequestAssistantData(1, 7);
    lib.host.nowMs += 20000;
    const LbsLxFixStatus fix = Fix(60.0, 24.0, 5.0);
    lib.gnss.onFix(&fix);
    lib.host.nowMs += 10000;  // MaxPositionTTL: no longer fresh
    LxLbsGpsRequestAssistantData(1, 7);
    EXPECT_EQ(lib.con.ServerRequests(), 0u);
    EXPECT_TRUE(g_assistance.empty());
    EXPECT_TRUE(lib.host.Logged("API: LxLbsGpsRequestAssistantData(1, 0x7)"));
}

TEST(LxLbsApi, assistance_reaches_the_gnss_engine_through_its_calls) {
    // Local mode is set because part of this test, the network measurement, happens only then.
    Library lib("LbsMode=1");
    LbsGpsLink& link = lib.Engine().GetGpsLink();

    LbsAssistanceRecord time;
    time.kind = LbsAssistanceRecord::kReferenceTime;
    time.referenceTime = {2345, 345678};
    link.SetAssistantData(time);
    ASSERT_EQ(lib.gnss.times.size(), 1u);
    EXPECT_EQ(lib.gnss.times[0].week, 2345);
    EXPECT_EQ(lib.gnss.times[0].msOfWeek, 345678u);
    EXPECT_EQ(lib.gnss.timeUncertaintyMs, 1000u);

    // Type 2 is not passed on to the engine, so satellites 11 and 13 arrive and 12 does not.
    for (uint32_t type : {1u, 2u, 3u}) {
        LbsAssistanceRecord nav;
        nav.kind = LbsAssistanceRecord::kNavigationModel;
        nav.navigationModel.type = type;
        nav.navigationModel.ephemeris.satelliteId = 10 + type;
        nav.navigationModel.ephemeris.fields[28] = 77;
        link.SetAssistantData(nav);
    }
    ASSERT_EQ(lib.gnss.ephemerides.size(), 2u);
    EXPECT_EQ(lib.gnss.ephemerides[0].satelliteId, 11u);
    EXPECT_EQ(lib.gnss.ephemerides[1].satelliteId, 13u);
    EXPECT_EQ(lib.gnss.ephemerides[1].fields[28], 77u);

    // A reference location asked for becomes the engine's position once;
    // every valid one is also a network measurement in local mode.
    LxLbsGpsRequestAssistantData(0, 2);
    LbsAssistanceRecord location;
    location.kind = LbsAssistanceRecord::kReferenceLocation;
    // A reference into the record, so the later change of p.valid alters what the third call hands
    // over.
    LbsPosition& p = location.referenceLocation.position;
    p.valid = 1;
    p.flags = LbsPosition::kHorizontalUncertaintyPresent;
    p.latitude = 60.1;
    p.longitude = 24.9;
    p.horizontalUncertainty = 700;
    // Three calls, three outcomes: the first answers the request and sets the engine's position,
    // the second finds no request open and is only a measurement, and the third is invalid and is
    // neither. That makes one position and two measurements.
    link.SetAssistantData(location);
    link.SetAssistantData(location);
    p.valid = 0;
    link.SetAssistantData(location);
    ASSERT_EQ(lib.gnss.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(lib.gnss.positions[0].latitude, 60.1);
    EXPECT_DOUBLE_EQ(lib.gnss.positions[0].horizontalUncertainty, 700.0);
    ASSERT_EQ(lib.gnss.extSens.size(), 2u);
    const LbsLxExtSensEntry& e = lib.gnss.extSens[0].entries[0];
    EXPECT_EQ(lib.gnss.extSens[0].count, 1);
    EXPECT_EQ(e.source, 10u);
    EXPECT_EQ(e.kind, 2u);
    EXPECT_EQ(e.one, 1);
    EXPECT_DOUBLE_EQ(e.longitude, 24.9);
    // Altitude and vertical uncertainty come through as -1, not 0. The horizontal uncertainty
    // fills the first two of its three places.
    EXPECT_DOUBLE_EQ(e.altitude, -1.0);
    EXPECT_DOUBLE_EQ(e.horizontalUncertainty[0], 700.0);
    EXPECT_DOUBLE_EQ(e.horizontalUncertainty[1], 700.0);
    EXPECT_DOUBLE_EQ(e.horizontalUncertainty[2], 0.0);
    EXPECT_DOUBLE_EQ(e.verticalUncertainty, -1.0);
    EXPECT_EQ(e.closing, 3u);
    // The host's callback sees every record, invalid ones too.
    EXPECT_EQ(g_assistance.size(), 7u);
}

// No request came first either, so the location does not become the engine's position, and the
// engine hears nothing of it.
TEST(LxLbsApi, without_local_mode_a_reference_location_is_no_network_measurement) {
    Library lib;
    LbsAssistanceRecord location;
    location.kind = LbsAssistanceRecord::kReferenceLocation;
    location.referenceLocation.position.valid = 1;
    lib.Engine().GetGpsLink().SetAssistantData(location);
    EXPECT_TRUE(lib.gnss.extSens.empty());
    EXPECT_TRUE(lib.gnss.positions.empty());
}

TEST(LxLbsApi, a_known_serving_cell_becomes_a_network_position_for_the_engine) {
    Library lib("LbsMode=1");
    lib.RilInit();
    LbsCellFix known;
    known.cell = ServingGsm(4321);
    known.fix.flags = LbsFix::kAltitudeValid | LbsFix::kUncertaintyValid;
    known.fix.latitude = 60.2;
    known.fix.longitude = 24.8;
    known.fix.uncertainty = 20;
    // Puts the cell straight into the learned database, so the report below can be matched without
    // a fix being heard first.
    ASSERT_EQ(lib.Engine().GetRilMgr()->AddLearnedCell(known), 0);

    const LbsRilRecord report = ServingReport(4321);
    LxLbsRilNotify(&report);
    ASSERT_EQ(lib.gnss.extSens.size(), 1u);
    const LbsLxExtSensEntry& e = lib.gnss.extSens[0].entries[0];
    EXPECT_NEAR(e.latitude, 60.2, 1e-5);
    EXPECT_NEAR(e.longitude, 24.8, 1e-5);
    // The 20 m of the stored fix do not carry over; a position from a cell is given to the engine
    // with 3000 m.
    EXPECT_DOUBLE_EQ(e.horizontalUncertainty[0], 3000.0);
    EXPECT_DOUBLE_EQ(e.altitude, -1.0);
    EXPECT_EQ(lib.con.Count("onRilUpdated"), 1u);
    EXPECT_TRUE(lib.host.Logged("(GSM,1)(244,91,7,4321)"));

    // Within 2 s of a computation the cell position is not computed again.
    lib.host.nowMs += 1999;
    LxLbsRilNotify(&report);
    EXPECT_EQ(lib.gnss.extSens.size(), 1u);
    lib.host.nowMs += 1;
    LxLbsRilNotify(&report);
    EXPECT_EQ(lib.gnss.extSens.size(), 2u);

    // An unknown cell gives nothing.
    const LbsRilRecord unknown = ServingReport(99);
    // Well past the 2 s hold, so the missing position is due to the unknown cell and not to the
    // wait.
    lib.host.nowMs += 5000;
    LxLbsRilNotify(&unknown);
    EXPECT_EQ(lib.gnss.extSens.size(), 2u);
    EXPECT_TRUE(lib.host.Logged("RIL: NMR:Position NOT Computed."));
}

TEST(LxLbsApi, cells_heard_with_a_fresh_fix_are_learned) {
    Library lib;
    lib.RilInit();
    lib.host.nowMs = 50000;
    const LbsLxFixStatus fix = Fix(61.0, 25.0, 8.0);
    lib.gnss.onFix(&fix);
    // The first measurement entry is the serving cell heard again; the
    // second a neighbour known by its radio word only.
    LbsRilRecord report = ServingReport(555);
    report.nmrCount = 2;
    report.nmr[0] = {60, 4, 40};
    report.nmr[1] = {61, 5, 30};
    LxLbsRilNotify(&report);
    LbsLearnedCellDb& learned = lib.Engine().GetRilMgr()->LearnedCells();
    // Three signals were heard but two cells are learned, because the first measurement entry and
    // the serving cell are the same one.
    EXPECT_EQ(learned.Count(), 2u);
    LbsCellMeas meas;
    ASSERT_EQ(lib.Engine().GetRilMgr()->FirstCellMatch(ServingGsm(555), meas), 1);
    // The learned cell takes the position of the fix, since that is where the device was when it
    // heard the cell.
    EXPECT_NEAR(meas.latitude, 61.0, 1e-5);

    // A fix 10 s old teaches nothing.
    lib.host.nowMs += 10000;
    const LbsRilRecord other = ServingReport(556);
    LxLbsRilNotify(&other);
    EXPECT_EQ(learned.Count(), 2u);
}

TEST(LxLbsApi, ril_errors_and_unexpected_types_are_logged_and_still_reach_the_connection_engine) {
    Library lib;
    lib.RilInit();
    const LbsRilRecord stop = ServingReport(1, 4);
    LxLbsRilNotify(&stop);
    EXPECT_TRUE(lib.host.Logged("(STOP)"));
    EXPECT_TRUE(lib.host.Logged("RIL: Unexpected data type = 4"));

    const LbsRilRecord serving = ServingReport(77);
    LxLbsRilNotify(&serving);
    // Stored by the good report, so there is a cell whose freshness the error can take away.
    EXPECT_EQ(lib.Engine().GetRilMgr()->ServingCell().gsmCell.refCI, 77);
    LbsRilRecord error;
    error.status = -3;
    LxLbsRilNotify(&error);
    EXPECT_EQ(lib.Engine().GetRilMgr()->IsCellFresh(), 0);
    EXPECT_TRUE(lib.host.Logged("LXLBSEngine::ProcessErrorRilResponse: error -3 RIL type 0."));
    // One for each notify call: the unexpected type, the good report and the error. The connection
    // engine is told every time and has to judge for itself.
    EXPECT_EQ(lib.con.Count("onRilUpdated"), 3u);
}

TEST(LxLbsApi, a_weaker_wlan_position_soon_after_a_better_one_is_not_stored_but_still_handed_over) {
    Library lib("LbsMode=1");
    lib.WlanInit();
    LbsWlanMgr& wlan = *lib.Engine().GetWlanMgr();
    // Carries no uncertainty of its own, so the accuracy follows the signal alone: -50 dBm gives
    // 15 m and -90 dBm gives 100 m.
    LbsWlanApFix ap;
    const uint8_t mac[6] = {0x02, 1, 2, 3, 4, 5};
    std::memcpy(ap.mac, mac, 6);
    ap.latitude = 60.3;
    ap.longitude = 24.7;
    wlan.SaveAp(ap);

    LbsWlanRecord scan;
    scan.scan.count = 1;
    std::memcpy(scan.scan.accessPoints[0].mac, mac, 6);
    scan.scan.accessPoints[0].rssi = -50;
    LxLbsWlanNotify(&scan);
    // Half a second later the stored position is still recent, so 100 m does not replace 15 m in
    // the slot. The host gets both results all the same, the second with its own time.
    lib.host.nowMs += 500;
    scan.scan.accessPoints[0].rssi = -90;
    LxLbsWlanNotify(&scan);

    ASSERT_EQ(g_assistance.size(), 2u);
    EXPECT_EQ(g_assistance[0].kind, LbsAssistanceRecord::kReferenceLocation);
    EXPECT_EQ(g_assistance[0].referenceLocation.position.horizontalUncertainty, 15u);
    EXPECT_EQ(g_assistance[1].referenceLocation.position.horizontalUncertainty, 100u);
    EXPECT_EQ(g_assistance[1].referenceLocation.timeMs, lib.host.nowMs);
    // Slots are numbered by source from 0 while the sources start at 1, hence the minus one.
    const LbsPositionSlot& slot = lib.Engine().Slots().slots[kLbsSourceWlan - 1];
    EXPECT_EQ(slot.position.horizontalUncertainty, 15u);
    EXPECT_NEAR(slot.position.latitude, 60.3, 1e-5);
    EXPECT_EQ(lib.con.Count("onWlanUpdated(1)"), 2u);
    // The scan is used up by the notify call and does not remain as the current one.
    EXPECT_EQ(wlan.CurrentScan().count, 0);
}

TEST(LxLbsApi, scans_heard_with_a_good_fresh_fix_collect_access_point_samples) {
    Library lib;
    lib.WlanInit();
    LbsWlanRecord scan;
    scan.scan.count = 2;
    scan.scan.accessPoints[0].mac[5] = 1;
    scan.scan.accessPoints[1].mac[5] = 2;
    // There is no fix yet, so the scan teaches nothing about where its access points are and no
    // record is opened.
    LxLbsWlanNotify(&scan);
    const LbsWlanPosAlgApi& alg = lib.Engine().GetWlanMgr()->PosAlg();
    EXPECT_EQ(alg.Record(0).inUse, 0);

    const LbsLxFixStatus fix = Fix(60.0, 24.0, 10.0);
    lib.gnss.onFix(&fix);
    LxLbsWlanNotify(&scan);
    // One record for each access point heard, whichever slot it took. The sample carries the
    // position of the fix.
    EXPECT_EQ(alg.Record(0).inUse + alg.Record(1).inUse, 2);
    EXPECT_NEAR(alg.Record(0).SampleLatitude(0), 60.0, 1e-5);
    // Without local mode the scan gives no position; the server hears of it.
    EXPECT_EQ(lib.con.Count("onWlanUpdated(1)"), 2u);
    EXPECT_TRUE(g_assistance.empty());

    LbsWlanRecord error;
    error.status = -1;
    // A failed scan is logged and stops there: the count stays at 2. This differs from cell
    // errors, which do reach the connection engine.
    LxLbsWlanNotify(&error);
    EXPECT_TRUE(lib.host.Logged("API: LxLbsWlanNotify error -1"));
    EXPECT_EQ(lib.con.Count("onWlanUpdated(1)"), 2u);
}

TEST(LxLbsApi, done_from_the_application_callback_of_an_engine_fix_waits_for_the_fix) {
    // Static because the lambda is turned into a plain function pointer and so cannot capture.
    static bool aliveInside = false;
    aliveInside = false;
    Library lib;
    LbsAppCallbacks app;
    app.cbLbsAppNotifyPosition = [](const LbsGpsFix*, void*) {
        LxLbsDone();
        aliveInside = LxLbsInstance() != nullptr;
    };
    ASSERT_EQ(lib.Engine().RequestPeriodicLocation(1000, 100, &app, nullptr), 0);
    lib.host.nowMs += 500;
    const LbsLxFixStatus fix = Fix(60.0, 24.0, 10.0);
    // The end is asked for in the middle of this call and carried out before it returns. The fix
    // handler is thus guarded like an entry point, and work that follows the application callback
    // still finds its instance.
    lib.gnss.onFix(&fix);
    EXPECT_TRUE(aliveInside);
    EXPECT_EQ(LxLbsInstance(), nullptr);
    // The fix finished its work before the end: the server side heard of it.
    EXPECT_EQ(lib.con.Count("onReferenceLocationUpdated"), 1u);
    EXPECT_EQ(lib.con.Count("onAbort"), 1u);
}

TEST(LxLbsApi, an_access_point_computed_from_its_samples_is_saved_and_found) {
    Library lib;
    lib.WlanInit();
    LbsWlanMeasRecord record;
    record.inUse = 1;
    record.sampleCount = 1;
    // Both base values are exact as floats, and the sample's differences stay at their defaults,
    // so the estimate is the base position itself.
    record.baseLatitude = 59.5f;
    record.baseLongitude = 23.5f;
    record.samples[0].rssi = -60;
    const uint8_t mac[6] = {0x02, 9, 9, 9, 9, 9};
    std::memcpy(record.mac, mac, 6);
    // The result counts what was saved. A record without samples gives no estimate and therefore
    // 0.
    EXPECT_EQ(lib.Engine().ComputeAndSaveWlanAp(record), 1);
    LbsWlanApFix found;
    ASSERT_EQ(lib.Engine().GetWlanMgr()->FindAp(mac, found), 1);
    EXPECT_NEAR(found.latitude, 59.5, 1e-5);
    EXPECT_EQ(found.flags & LbsWlanApFix::kUncertaintyValid, LbsWlanApFix::kUncertaintyValid);
    EXPECT_TRUE(lib.host.Logged("ComputeAndSaveWlanAp computed. Recs 1. Saved 1."));
    EXPECT_EQ(lib.Engine().ComputeAndSaveWlanAp(LbsWlanMeasRecord{}), 0);
}

TEST(LxLbsApi, gnss_fixes_are_converted_for_the_library) {
    Library lib;
    // The library registers its fix handler while it starts. The fake keeps it as onFix, which is
    // how tests send fixes.
    ASSERT_EQ(lib.gnss.Count("SetOnFixStatus"), 1u);
    LbsLxFixStatus s = Fix(60.5, 25.5, 2.5);
    // Whole metres are rounded with halves away from zero: -2.5 becomes -3, the 2.5 m of
    // uncertainty become 3, and 0.4 becomes 0. The speed goes from knots to metres per second, 10
    // x 0.514444 = 5.14444.
    s.altitude = -2.5;
    s.verticalUncertainty = 0.4;
    s.speedKnots = 10.0;
    s.speedValid = 1;
    s.time.first = 2300;
    s.time.second = 123456;
    // Two more than the library keeps; the list is cut to 12.
    s.satelliteCount = 14;
    for (uint32_t i = 0; i < 14; ++i) {
        // Constellations repeat 0, 1, 2, 3 while the numbers run from 1. Constellation 1 is moved
        // up by 32 and constellation 2 by 64, so the third entry, number 3, becomes 67 and cannot
        // clash with satellite 3 of constellation 0.
        s.satellites[i].constellation = static_cast<uint8_t>(i % 4);
        s.satellites[i].number = static_cast<uint16_t>(i + 1);
    }
    s.satellites[3].number = 0;
    // One word per constellation, with bit number - 1 for each satellite. The fifth entry is
    // constellation 0, number 5, whose bit is clear, so it is seen but not used.
    s.usedInFix[0] = 1u << 0;  // GPS 1
    s.usedInFix[2] = 1u << 2;  // GLONASS 3
    lib.gnss.onFix(&s);
    const LbsPositionSlots& slots = lib.Engine().Slots();
    const LbsPosition& p = slots.slots[0].position;
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.altitude, -3);
    EXPECT_EQ(p.horizontalUncertainty, 3u);
    EXPECT_EQ(p.verticalUncertainty, 0);
    EXPECT_NEAR(p.speed, 5.14444444, 1e-6);
    EXPECT_EQ(p.flags, 0x1F);
    EXPECT_EQ(p.time.second, 123456u);
    EXPECT_EQ(slots.satelliteCount, 12);
    EXPECT_EQ(slots.satellites[0].number, 1);
    EXPECT_EQ(slots.satellites[0].usedInFix, 1);
    EXPECT_EQ(slots.satellites[1].number, 2 + 32);
    EXPECT_EQ(slots.satellites[2].number, 3 + 64);
    EXPECT_EQ(slots.satellites[2].usedInFix, 1);
    EXPECT_EQ(slots.satellites[3].number, 0);  // no satellite number: left empty
    EXPECT_EQ(slots.satellites[4].usedInFix, 0);
    EXPECT_TRUE(lib.Engine().IsLastGpsPositionFresh());
    EXPECT_EQ(lib.con.Count("onReferenceLocationUpdated"), 1u);
    EXPECT_EQ(lib.con.Count("CheckNeighbours"), 1u);
}

TEST(LxLbsApi, init_checks_its_arguments_and_memory) {
    {
        FakeLbsHost host;
        LbsOsCallbacks callbacks = host.Callbacks();
        EXPECT_EQ(LxLbsInit(nullptr, "", nullptr), -2);
        // Leaves the rest of the table filled, so the refusal is due to the one missing callback.
        callbacks.log = nullptr;
        EXPECT_EQ(LxLbsInit(&callbacks, "", nullptr), -2);
        EXPECT_EQ(LxLbsInstance(), nullptr);
    }
    {
        FakeLbsHost host;
        // A failed allocation has its own result, -3, and leaves no half-made instance behind.
        // Logging works already at that point.
        host.failAlloc = true;
        const LbsOsCallbacks callbacks = host.Callbacks();
        EXPECT_EQ(LxLbsInit(&callbacks, "", nullptr), -3);
        EXPECT_EQ(LxLbsInstance(), nullptr);
        EXPECT_TRUE(host.Logged("Allocation error"));
    }
    Library lib;
    EXPECT_EQ(lib.messageSize, 65536u);
    EXPECT_EQ(lib.Engine().Magic(), 0xc0daddedu);
    LXLBSEngine* first = LxLbsInstance();
    // A second init is refused but its table replaces the first one.
    LbsOsCallbacks callbacks = lib.host.Callbacks();
    // Only the log function differs from the first table, so the place where the message turns up
    // shows which table is in use.
    callbacks.log = SecondLog;
    EXPECT_EQ(LxLbsInit(&callbacks, "", nullptr), -1);
    EXPECT_EQ(LxLbsInstance(), first);
    EXPECT_FALSE(lib.host.Logged("LBS Instance already exist"));
    EXPECT_NE(g_secondLog.find("LBS Instance already exist"), std::string::npos);
    // Puts the table of the first host back, so the end of the library in the destructor is logged
    // there again.
    lib.host.Install();
}

TEST(LxLbsApi, manager_inits_allocate_what_the_settings_ask_and_refuse_a_second) {
    Library lib("RilLearnedDbSizeKb=0+RilDownloadedDbSizeKb=0");
    // Counted after the start, so only what the manager init allocates is seen. With both database
    // sizes at 0 that is the manager alone, one allocation.
    const int before = lib.host.allocations;
    lib.RilInit();
    EXPECT_EQ(lib.host.allocations, before + 1);
    EXPECT_TRUE(lib.host.Logged("RIL Instance created"));
    EXPECT_FALSE(lib.host.Logged("Alloc RIL learned DB buffer"));
    LbsRilCallbacks ril;
    EXPECT_EQ(LxLbsRilInit(&ril), -1);
    // A null table gives -2 while no manager exists, but -1 further down once there is one: the
    // check for an existing manager comes before the check of the argument.
    EXPECT_EQ(LxLbsWlanInit(nullptr), -2);
    lib.WlanInit();
    EXPECT_TRUE(lib.host.Logged("Alloc WLAN learned DB buffer"));
    EXPECT_EQ(LxLbsWlanInit(nullptr), -1);
}

TEST(LxLbsApi, a_session_starts_periodic_reports_which_end_with_the_library) {
    Library lib;
    lib.RilInit();
    lib.WlanInit();
    LbsAppCallbacks app;
    app.cbLbsAppNotifyPosition = OnAppPosition;
    // Asks for a report every 1000 ms with at most 50 m of uncertainty. Starting the session also
    // asks both host radios for data, with request kind 3.
    EXPECT_EQ(lib.Engine().RequestPeriodicLocation(1000, 50, &app, nullptr), 0);
    EXPECT_STREQ(lib.Engine().State().GetName(), "LbsEngStateWaitForResponse");
    EXPECT_EQ(g_rilRequests, std::vector<int32_t>{3});
    EXPECT_EQ(g_wlanRequests, std::vector<int32_t>{3});
    // The engine given at init keeps its own requests.
    EXPECT_EQ(lib.gnss.Count("StartRequest"), 0u);
    EXPECT_TRUE(lib.host.Logged("pos request started or no LxEngine"));

    // Each fix is at least one period after the one before, so both are due for a report. The
    // first is within 50 m; the second, at 80 m, is not and is reported all the same.
    lib.host.nowMs += 2000;
    const LbsLxFixStatus good = Fix(60.0, 24.0, 30.0);
    lib.gnss.onFix(&good);
    lib.host.nowMs += 1000;
    const LbsLxFixStatus poor = Fix(60.1, 24.1, 80.0);
    lib.gnss.onFix(&poor);
    ASSERT_EQ(g_appFixes.size(), 2u);
    EXPECT_DOUBLE_EQ(g_appFixes[0].position.latitude, 60.0);
    // Beyond the maximum it is still the best so far.
    EXPECT_DOUBLE_EQ(g_appFixes[1].position.latitude, 60.1);

    // Ending the library also ends the running session, which sends request kind 4 to both radios.
    // The GNSS engine belongs to the caller and is not shut down.
    LxLbsDone();
    EXPECT_EQ(g_rilRequests, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(g_wlanRequests, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(lib.gnss.Count("Shutdown"), 0u);
}

TEST(LxLbsApi, a_gps_position_keeps_the_session_against_an_equal_ril_position) {
    Library lib;
    LbsAppCallbacks app;
    app.cbLbsAppNotifyPosition = OnAppPosition;
    ASSERT_EQ(lib.Engine().RequestPeriodicLocation(1000, 100, &app, nullptr), 0);
    LbsPositionSlot& ril = lib.Engine().Slots().slots[kLbsSourceRil - 1];
    // The slot is switched on and filled by hand, which gives a cell position of the same 40 m as
    // the fix without the cell manager. Its time is the current one, so it counts as recent.
    ril.enabled = 1;
    lib.host.nowMs += 1000;
    LbsPosition cell;
    cell.valid = 1;
    cell.latitude = 61.0;
    cell.flags = LbsPosition::kHorizontalUncertaintyPresent;
    cell.horizontalUncertainty = 40;
    ril.position = cell;
    ril.storedAtMs = lib.host.nowMs;
    const LbsLxFixStatus fix = Fix(60.0, 24.0, 40.0);
    lib.gnss.onFix(&fix);
    lib.gnss.onFix(&fix);
    // The fix keeps its own slot, so the last GPS position is still 60.0 even though the second
    // report carries the cell's 61.0.
    EXPECT_DOUBLE_EQ(lib.Engine().GetLastGpsPosition().latitude, 60.0);

    // The RIL position is used for the session when it is within the
    // maximum; a used one sends no satellites.
    ASSERT_EQ(g_appFixes.size(), 2u);
    EXPECT_DOUBLE_EQ(g_appFixes[1].position.latitude, 61.0);
    EXPECT_EQ(g_appFixes[1].satelliteCount, 0);

    lib.Engine().StopSessions();
    EXPECT_STREQ(lib.Engine().State().GetName(), "LbsEngStateIdle");
    EXPECT_TRUE(lib.host.Logged("LbsEngStateWaitForResponse    : EXIT"));
    EXPECT_EQ(lib.Engine().Slots().Gnss().active, 0);
    // The session forgets the application's callbacks, so no later fix can reach an application
    // that has stopped listening.
    EXPECT_EQ(lib.Engine().Session().callbacks.cbLbsAppNotifyPosition, nullptr);
    // Idle has no session to stop and answers a request of the base state's
    // kind only through its own handler.
    lib.Engine().StopSessions();
    LbsEngState base;
    // The base state handles no requests: its default answer is -7, and a state that accepts them
    // has to override it.
    EXPECT_EQ(base.OnRequestPeriodicLocation(&lib.Engine(), 1000, 10, nullptr, nullptr), -7);
}

TEST(LxLbsApi, an_engine_attached_after_creation_would_be_shut_down_but_one_given_at_init_stays) {
    Library lib;
    LxLbsDone();
    // An engine passed to LxLbsInit stays under the caller's control: the library lets go of it
    // without stopping its requests or shutting it down.
    EXPECT_EQ(lib.gnss.Count("Tick"), 0u);
    EXPECT_EQ(lib.gnss.Count("Shutdown"), 0u);
    EXPECT_EQ(lib.gnss.Count("StopAllRequests"), 0u);
    EXPECT_TRUE(lib.host.Logged("LXLBSEngine::Destroy:"));
}

TEST(LxLbsApi, entry_points_forward_host_events_to_the_connection_engine) {
    // Starts at 1, so the 0 checked below can only have come from the callback.
    static int32_t syncStatus = 1;
    Library lib;
    LxLbsOsConnected(0, 0, 42);
    // A negative status is forwarded as a failed connection. Its handle replaces the 42 of the
    // earlier success, so the last handle is 0.
    LxLbsOsConnected(0, -6, 0);
    LxLbsOsDisconnected();
    // Data without a pointer is dropped, whatever its length says; the event list below has no
    // entry for it.
    LxLbsOsData(nullptr, 5);
    EXPECT_EQ(LxLbsSync(1, 0, [](int32_t status) { syncStatus = status; }), 0);
    LbsDeviceId id;
    std::strcpy(id.imei, "35123456789012");
    // Makes the engine refuse the identity, to show that its result comes back to the caller
    // unchanged.
    lib.con.deviceIdResult = -2;
    EXPECT_EQ(LxLbsSetDeviceId(&id), -2);
    // Gives -2 as well, but from the entry point itself: onDeviceIdUpdated appears only once in
    // the list.
    EXPECT_EQ(LxLbsSetDeviceId(nullptr), -2);
    EXPECT_EQ(lib.con.events,
              (std::vector<std::string>{"onConnected(true)", "onConnected(false)", "onDisconnected",
                                        "Sync(1,0)", "onDeviceIdUpdated"}));
    EXPECT_EQ(lib.con.lastHandle, 0);
    EXPECT_EQ(syncStatus, 0);
    EXPECT_STREQ(lib.con.deviceId.imei, "35123456789012");
    EXPECT_TRUE(lib.host.Logged("API: LxLbsOsConnected(-6)"));
    // The identity reaches the connection engine whole but the log only as
    // its length.
    EXPECT_TRUE(lib.host.Logged("API: LxLbsSetDeviceId(, **************, )"));
    EXPECT_FALSE(lib.host.Logged("35123456789012"));
    EXPECT_TRUE(lib.host.Logged("API: LxLbsSetDeviceId(NULL)"));
}

}  // namespace

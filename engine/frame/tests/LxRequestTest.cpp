/*
 * Checks how requests are built, corrected, described and released. A factory takes a block from a
 * shared pool of kLxDebugRequestSlots, builds an LxRequest in it, and returns null when no block
 * is free or an allocation function is passed. LxRequest::Destroy gives the block back, so a test
 * has to release what it made; Requests does this for pointers handed to Keep, and SetUp checks
 * that the slots are all free. Callbacks are compared by address. Warnings and dumps arrive in
 * FakeHost's lines, failed assertions in its panics.
 */
#include "engine/frame/LxRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/LxDebugPool.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

// Targets for the callback fields; the tests compare their addresses and do not call them.
void OnStart(LxRequest*, int32_t) {}
void OnMeasurement(LxRequest*, const LxMsaMeasReport*) {}
void OnSyncInValue(LxRequest*, int32_t, double) {}
void OnSyncInTime(LxRequest*, int32_t, const LxSyncInGpsTime*) {}
void OnSyncInStatus(LxRequest*, int32_t) {}
void OnAsstStatus(LxRequest*, const LxAsstStatus*) {}
void OnGpsData(LxRequest*, uint32_t, const void*) {}
void OnGeofence(LxRequest*, int32_t, const LxPeFixReport*) {}
void OnStop(LxRequest*, int32_t) {}
void OnNmea(LxRequest*, const char*, int16_t) {}
void* SomeAllocator(uint32_t) {
    return nullptr;
}

// Destroys whatever a test built, so that the shared pool is empty again.
class Requests {
  public:
    ~Requests() {
        for (LxRequest* request : made_) {
            LxRequest::Destroy(request);
        }
    }
    // Returns its argument so that it can wrap a factory call. Null is not recorded, and a live
    // request must be kept once at most, since the destructor destroys each entry.
    LxRequest* Keep(LxRequest* request) {
        if (request != nullptr) {
            made_.push_back(request);
        }
        return request;
    }

  private:
    std::vector<LxRequest*> made_;
};

class RequestTest : public ::testing::Test {
  protected:
    // The pool outlives a single test, so a slot that one test fails to release makes the next one
    // stop here.
    void SetUp() override {
        ASSERT_EQ(lxdebug_PoolFreeCount(LXDEBUG_POOL_REQUEST), kLxDebugRequestSlots);
    }
    // gtest calls this before the fixture's members are destroyed, so Requests releases its blocks
    // after utils has been detached.
    void TearDown() override {
        utils.Detach();
    }
    void EnableLog() {
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0xFFFFFFFF);
    }
    // The log text without the line prefixes.
    std::string Logged() const {
        std::string all;
        for (const std::string& line : host.lines) {
            // The text up to the first space is the prefix. A line without a space is taken whole,
            // because npos + 1 is 0.
            size_t space = line.find(' ');
            all += line.substr(space + 1);
        }
        return all;
    }

    FakeHost host;
    LxUtils utils{&host};
    Requests requests;
};

// Indexed by request kind, so the order has to follow the kind values.
const char* const kNames[] = {
    "LX_REQ_PERIODIC",           "LX_REQ_SINGLE_SHOT",    "LX_REQ_MEAS_SINGLE_SHOT",
    "LX_REQ_MEAS_PERIODIC",      "LX_REQ_COLLECT_EPH",    "LX_REQ_QUERY_CNTIN",
    "LX_REQ_QUERY_SYNCIN",       "LX_REQ_TIMER",          "LX_REQ_FACTORY_TEST",
    "LX_REQ_QUERY_RQD_ASST_DATA", "LX_REQ_QUERY_GPS_DATA", "LX_REQ_PLATFORM_TEST",
    "LX_REQ_GEOFENCE",           "LX_REQ_BREADCRUMB",
};

// Lists that are accepted in full: the accuracies rise, and the time-outs form three rising pairs,
// (60, 120), (10, 20) and (2, 30).
const int32_t kAccuracies[3] = {10, 100, 300};
const int16_t kTimeouts[6] = {60, 120, 10, 20, 2, 30};

TEST_F(RequestTest, every_kind_is_built_by_its_factory_with_its_values) {
    LxPlatformTestParams platform{7, {1, 2, 3, 4, 5, 6}};
    // make is called inside the loop, so one request at a time is alive and the free count can be
    // checked after each case.
    const struct Case {
        const char* what;
        std::function<LxRequest*()> make;
        uint32_t kind;
        int16_t timeout;
        int32_t accuracy;
        uint32_t period;
    } cases[] = {
        {"periodic", [] { return LxRequest::MakePosReqPeriodic(30000, -1, 50, OnStart, nullptr, 1); },
         LX_REQ_PERIODIC, 30, 50, 30000},
        {"periodic list",
         [] {
             return LxRequest::MakePosReqPeriodicList(1000, kAccuracies, kTimeouts, OnStart,
                                                      nullptr, 1);
         },
         LX_REQ_PERIODIC, -1, -1, 1000},
        {"single", [] { return LxRequest::MakePosReqSingle(30, 50, 60, OnStart, nullptr, 1); },
         LX_REQ_SINGLE_SHOT, 30, 50, 0},
        {"single list",
         [] {
             return LxRequest::MakePosReqSingleList(kAccuracies, kTimeouts, 60, OnStart, nullptr,
                                                    1);
         },
         LX_REQ_SINGLE_SHOT, -1, -1, 0},
        {"meas single",
         [] {
             return LxRequest::MakeMeasReqSingle(20, 60, 1, OnStart, OnMeasurement, nullptr, 1, 1);
         },
         LX_REQ_MEAS_SINGLE_SHOT, 20, 60, 0},
        {"meas periodic",
         [] {
             // This factory has no time-out parameter; the expected 20 comes from the period,
             // 20000 ms / 1000.
             return LxRequest::MakeMeasReqPeriodic(20000, 60, 0, OnStart, OnMeasurement, nullptr,
                                                   1, 0);
         },
         LX_REQ_MEAS_PERIODIC, 20, 60, 20000},
        {"collect eph", [] { return LxRequest::MakeCollectEph(OnStart, nullptr, 1); },
         LX_REQ_COLLECT_EPH, -1, 400, 0},
        {"cntin", [] { return LxRequest::MakeCntInReq(OnStart, nullptr, 1); }, LX_REQ_QUERY_CNTIN,
         -1, 100, 0},
        {"syncin",
         [] {
             return LxRequest::MakeSyncInReq(45, OnSyncInValue, OnSyncInTime, OnSyncInStatus,
                                             OnStart, nullptr, 1);
         },
         LX_REQ_QUERY_SYNCIN, 45, 100, 0},
        {"timer",
         [] {
             // Built by hand instead of by a factory: a pool block, placement new, and the block's
             // address as the user word. Destroy has to take it back just the same.
             void* block = lxdebug_RequestAlloc(nullptr, sizeof(LxRequest));
             auto* r = new (block) LxRequest(LX_REQ_TIMER, OnStart, nullptr, 1, 5, 100, 0, 0, 0);
             r->SetUserData(reinterpret_cast<uintptr_t>(block));
             return r;
         },
         LX_REQ_TIMER, 5, 100, 0},
        {"fact test",
         [] { return LxRequest::MakeFactTestReq(5, -7, 3, 2, 90, 10, OnStart, nullptr, 1); },
         LX_REQ_FACTORY_TEST, 90, 100, 0},
        {"asst status", [] { return LxRequest::MakeAsstStatReq(OnStart, OnAsstStatus, nullptr, 1); },
         LX_REQ_QUERY_RQD_ASST_DATA, -1, 100, 0},
        {"gps data",
         [] { return LxRequest::MakeGetGpsDataReq(0x21, OnStart, OnGpsData, nullptr, 1); },
         LX_REQ_QUERY_GPS_DATA, -1, 100, 0},
        {"platform test",
         [&] { return LxRequest::MakePlatformTestReq(platform, OnStart, nullptr, 1); },
         LX_REQ_PLATFORM_TEST, -1, 100, 0},
        {"geofence",
         [] {
             return LxRequest::MakeGeofenceReq(48.1, 11.5, 250.0, OnStart, OnGeofence, nullptr, 1);
         },
         LX_REQ_GEOFENCE, -1, 100, 0},
        {"breadcrumb", [] { return LxRequest::MakeBreadcrumbReq(OnStart, nullptr, 1); },
         LX_REQ_BREADCRUMB, -1, 100, 0},
    };
    for (const Case& c : cases) {
        LxRequest* request = c.make();
        ASSERT_NE(request, nullptr) << c.what;
        EXPECT_EQ(request->kind, c.kind) << c.what;
        EXPECT_EQ(request->timeoutSec, c.timeout) << c.what;
        EXPECT_EQ(request->accuracyM, c.accuracy) << c.what;
        EXPECT_EQ(request->periodMs, c.period) << c.what;
        EXPECT_EQ(request->onStart, &OnStart) << c.what;
        EXPECT_EQ(request->tag, 1u) << c.what;
        // Starting values that these kinds have in common: the limits at -1 are not set, the GSV
        // divider is 1 and the start tick 0 until SetStartTick is called.
        EXPECT_EQ(request->durationSec, -1) << c.what;
        EXPECT_EQ(request->stopAfterValidFixes, -1) << c.what;
        EXPECT_EQ(request->stopAfterDueFixes, -1) << c.what;
        EXPECT_EQ(request->stopAfterThird, 1) << c.what;
        EXPECT_EQ(request->gsvRateDivider, 1) << c.what;
        EXPECT_EQ(request->startTickMs, 0u) << c.what;
        EXPECT_STREQ(LxRequest::TypeName(request->kind), kNames[c.kind]) << c.what;
        LxRequest::Destroy(request);
        EXPECT_EQ(lxdebug_PoolFreeCount(LXDEBUG_POOL_REQUEST), kLxDebugRequestSlots) << c.what;
    }
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(RequestTest, factories_install_the_callbacks_and_parameters_they_are_given) {
    // The two arguments after the allocator are the tag and the ctime flag, here 0 and 1; the 1
    // before OnStart is the enhanced flag.
    LxRequest* meas = requests.Keep(
        LxRequest::MakeMeasReqSingle(20, 60, 1, OnStart, OnMeasurement, nullptr, 0, 1));
    EXPECT_EQ(meas->onMeasurement, &OnMeasurement);
    EXPECT_EQ(meas->enhanced, 1);
    EXPECT_EQ(meas->ctime, 1);
    LxRequest* sync = requests.Keep(LxRequest::MakeSyncInReq(45, OnSyncInValue, OnSyncInTime,
                                                             OnSyncInStatus, OnStart, nullptr, 0));
    EXPECT_EQ(sync->onSyncInValue, &OnSyncInValue);
    EXPECT_EQ(sync->onSyncInTime, &OnSyncInTime);
    EXPECT_EQ(sync->onSyncInStatus, &OnSyncInStatus);
    LxRequest* asst = requests.Keep(LxRequest::MakeAsstStatReq(OnStart, OnAsstStatus, nullptr, 0));
    EXPECT_EQ(asst->onAsstStatus, &OnAsstStatus);
    LxRequest* data =
        requests.Keep(LxRequest::MakeGetGpsDataReq(0x21, OnStart, OnGpsData, nullptr, 0));
    EXPECT_EQ(data->onGpsData, &OnGpsData);
    EXPECT_EQ(data->dataMask, 0x21u);
    LxRequest* fence = requests.Keep(
        LxRequest::MakeGeofenceReq(48.1, 11.5, 250.0, OnStart, OnGeofence, nullptr, 0));
    EXPECT_EQ(fence->onGeofence, &OnGeofence);
    EXPECT_DOUBLE_EQ(fence->geofenceLatitudeDeg, 48.1);
    EXPECT_DOUBLE_EQ(fence->geofenceLongitudeDeg, 11.5);
    EXPECT_DOUBLE_EQ(fence->geofenceRadiusM, 250.0);
    LxPlatformTestParams platform{7, {1, -2, 3, -4, 5, -6}};
    LxRequest* test = requests.Keep(LxRequest::MakePlatformTestReq(platform, OnStart, nullptr, 0));
    EXPECT_EQ(test->platformTest.testNumber, 7u);
    EXPECT_EQ(test->platformTest.p[5], -6);
    // A position request carries none of the other kinds' callbacks.
    LxRequest* single = requests.Keep(LxRequest::MakePosReqSingle(30, 50, 0, OnStart, nullptr, 0));
    EXPECT_EQ(single->onMeasurement, nullptr);
    EXPECT_EQ(single->onGeofence, nullptr);
    EXPECT_EQ(single->dataMask, 0u);
    EXPECT_EQ(single->svNumber, 255);
    EXPECT_EQ(single->itemCount, 1u);
}

TEST_F(RequestTest, long_periods_derive_the_time_out) {
    // With -1 a period of 10 s or more supplies the time-out: 10000 ms gives 10, while 9999 ms
    // stays at -1. An explicit time-out is kept, as 12 is with a 30 s period.
    const struct {
        uint32_t periodMs;
        int16_t timeout;
        int16_t expected;
    } cases[] = {
        {30000, -1, 30}, {10000, -1, 10}, {9999, -1, -1}, {5000, -1, -1}, {30000, 12, 12},
    };
    for (const auto& c : cases) {
        LxRequest* periodic = requests.Keep(
            LxRequest::MakePosReqPeriodic(c.periodMs, c.timeout, 50, OnStart, nullptr, 0));
        ASSERT_NE(periodic, nullptr);
        EXPECT_EQ(periodic->timeoutSec, c.expected) << c.periodMs;
        // The measurement factory has no time-out parameter, so the explicit case applies to the
        // position factory only.
        if (c.timeout != -1) {
            continue;
        }
        LxRequest* meas = requests.Keep(LxRequest::MakeMeasReqPeriodic(
            c.periodMs, 50, 0, OnStart, OnMeasurement, nullptr, 0, 0));
        ASSERT_NE(meas, nullptr);
        EXPECT_EQ(meas->timeoutSec, c.expected) << c.periodMs;
    }
}

TEST_F(RequestTest, accuracy_out_of_range_is_corrected_with_a_warning) {
    EnableLog();
    // An accuracy above 400 becomes 400 and a negative one becomes 100, except for -1, which means
    // that none is given and passes without a warning.
    const struct {
        int16_t timeout;
        int32_t accuracy;
        int32_t stored;
        const char* warning;
    } cases[] = {
        {30, 1000, 400, "Warning: Requested accuracy too large, using 400m instead.\n"},
        {30, -5, 100, "Warning: Requested accuracy is negative, using default instead.\n"},
        {30, -1, -1, ""},
        {30, 400, 400, ""},
        {0, 1000, 1000, ""},  // a time-out of 0 skips the check
    };
    for (const auto& c : cases) {
        // The warning is logged while the request is built, so the lines are emptied just before
        // the call.
        host.lines.clear();
        LxRequest* request = requests.Keep(
            LxRequest::MakePosReqSingle(c.timeout, c.accuracy, 0, OnStart, nullptr, 0));
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->accuracyM, c.stored) << c.accuracy;
        EXPECT_EQ(Logged(), c.warning) << c.accuracy;
    }
}

TEST_F(RequestTest, accuracy_and_time_out_lists_replace_the_defaults_only_when_ordered) {
    // The levels must rise strictly: {10, 5, 300} and {10, 10, 300} bring back all three defaults,
    // 50, 200 and 400. {3, 100, 300} loses just its first value to the default 50, and a third
    // value of 500 ends as 400.
    const struct {
        int32_t accuracies[3];
        int32_t levels[3];
    } accuracyCases[] = {
        {{10, 100, 500}, {10, 100, 400}},
        {{3, 100, 300}, {50, 100, 300}},
        {{10, 5, 300}, {50, 200, 400}},
        {{10, 10, 300}, {50, 200, 400}},
    };
    const int16_t defaultTimeouts[6] = {90, 175, 12, 15, 3, 15};
    for (const auto& c : accuracyCases) {
        LxRequest* request = requests.Keep(LxRequest::MakePosReqPeriodicList(
            1000, c.accuracies, defaultTimeouts, OnStart, nullptr, 0));
        ASSERT_NE(request, nullptr);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(request->accuracyLevelsM[i], c.levels[i]) << c.accuracies[0] << " " << i;
        }
    }

    // Pairs are judged one by one: {120, 60} and {30, 2} are reversed and fall back to 90, 175 and
    // 3, 15, while {10, 20} between them is taken. Equal values, as in {5, 5}, count as unordered.
    const struct {
        int16_t timeouts[6];
        int16_t levels[6];
    } timeoutCases[] = {
        {{60, 120, 10, 20, 2, 30}, {60, 120, 10, 20, 2, 30}},
        {{120, 60, 10, 20, 30, 2}, {90, 175, 10, 20, 3, 15}},  // reversed pairs stay default
        {{5, 5, 1, 2, 3, 4}, {90, 175, 1, 2, 3, 4}},
    };
    for (const auto& c : timeoutCases) {
        LxRequest* request = requests.Keep(
            LxRequest::MakePosReqSingleList(kAccuracies, c.timeouts, 0, OnStart, nullptr, 0));
        ASSERT_NE(request, nullptr);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(request->timeoutLevelsSec[i], c.levels[i]) << c.timeouts[0] << " " << i;
        }
    }
}

TEST_F(RequestTest, a_short_time_out_list_changes_only_its_complete_pairs) {
    // Three values make one full pair; the trailing 1 has no partner, so the second pair stays at
    // 12, 15.
    const int16_t list[3] = {30, 60, 1};
    LxRequest request(LX_REQ_PERIODIC, OnStart, nullptr, 0, -1, -1, 0, 0, 0, nullptr, 0, list, 3);
    const int16_t expected[6] = {30, 60, 12, 15, 3, 15};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(request.timeoutLevelsSec[i], expected[i]) << i;
    }
    // Seven values exceed the six levels, and the list is dropped as a whole rather than cut
    // short.
    const int16_t tooLong[7] = {1, 2, 3, 4, 5, 6, 7};
    LxRequest ignored(LX_REQ_PERIODIC, OnStart, nullptr, 0, -1, -1, 0, 0, 0, nullptr, 0, tooLong,
                      7);
    EXPECT_EQ(ignored.timeoutLevelsSec[0], 90);
    EXPECT_EQ(ignored.timeoutLevelsSec[5], 15);
}

TEST_F(RequestTest, factory_test_maps_prn_and_channel_to_engine_sv_numbers) {
    // The cases sit at the ends of the number ranges. PRN 1 to 32 keep their value, 120 to 138
    // lose 87 (130 gives 43) and 193 to 197 lose 127 (195 gives 68). Channels -7 to 6 gain 59, so
    // 0 gives 59 and 6 gives 65. Values outside, such as PRN 33, 139 and 192 or channel 7, give
    // 255.
    const struct {
        int32_t prn;
        int32_t channel;
        uint16_t sv;
        uint16_t glonassSv;
    } cases[] = {
        {1, -8, 1, 255},    {32, 7, 32, 255},    {33, -7, 255, 52},  {120, 6, 33, 65},
        {130, 0, 43, 59},   {138, -9, 51, 255},  {139, -8, 255, 255}, {192, -8, 255, 255},
        {193, -8, 66, 255}, {195, -8, 68, 255},  {197, -8, 70, 255},  {198, -8, 255, 255},
        {0, -8, 255, 255},  {-3, -8, 255, 255},
    };
    for (const auto& c : cases) {
        LxRequest* request =
            LxRequest::MakeFactTestReq(c.prn, c.channel, 3, 2, 90, 10, OnStart, nullptr, 0);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->svNumber, c.sv) << c.prn;
        EXPECT_EQ(request->glonassSvNumber, c.glonassSv) << c.channel;
        EXPECT_EQ(request->kind, LX_REQ_FACTORY_TEST);
        EXPECT_EQ(request->itemCount, 3u);
        EXPECT_EQ(request->mode, 2u);
        EXPECT_EQ(request->timeoutSec, 90);
        EXPECT_EQ(request->averagingWindowSec, 10);
        EXPECT_EQ(request->accuracyM, 100);
        // Unlike position requests, a factory test does not get the default level lists; the
        // levels read 0.
        EXPECT_EQ(request->accuracyLevelsM[2], 0);
        EXPECT_EQ(request->timeoutLevelsSec[0], 0);
        LxRequest::Destroy(request);
    }
    // This variant has no channel parameter, so the GLONASS number stays at 255.
    LxRequest* defaulted = requests.Keep(
        LxRequest::MakeFactTestReqDefault(130, 1, 1, 30, 5, OnStart, nullptr, 0));
    EXPECT_EQ(defaulted->svNumber, 43);
    EXPECT_EQ(defaulted->glonassSvNumber, 255);
}

TEST_F(RequestTest, frequency_scan_on_and_off) {
    // The scan travels as a factory test with fixed values: no items, mode 1 and no time-out. The
    // flag picks the satellite: true gives number 1 and no GLONASS number, false gives GLONASS
    // number 59, the one for channel 0.
    LxRequest* on =
        requests.Keep(LxRequest::MakeFreqScanReq(11, 22, 33, 44, true, OnStart, nullptr, 0));
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->kind, LX_REQ_FACTORY_TEST);
    EXPECT_EQ(on->svNumber, 1);
    EXPECT_EQ(on->glonassSvNumber, 255);
    EXPECT_EQ(on->itemCount, 0u);
    EXPECT_EQ(on->mode, 1u);
    EXPECT_EQ(on->timeoutSec, -1);
    EXPECT_EQ(on->averagingWindowSec, 0xFFFF);
    // The four numbers go into first and values[0] to values[2] in argument order, and byteA
    // repeats the chosen satellite number.
    const LxFreqScanParams& scan = on->GetFreqScanParams();
    EXPECT_EQ(scan.first, 11u);
    EXPECT_EQ(scan.values[0], 22u);
    EXPECT_EQ(scan.values[2], 44u);
    EXPECT_EQ(scan.byteA, 1);
    EXPECT_EQ(scan.byteB, 1);

    LxRequest* off =
        requests.Keep(LxRequest::MakeFreqScanReq(1, 2, 3, 4, false, OnStart, nullptr, 0));
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->svNumber, 255);
    EXPECT_EQ(off->glonassSvNumber, 59);
    EXPECT_EQ(off->GetFreqScanParams().byteA, 59);
    EXPECT_EQ(off->GetFreqScanParams().byteB, 1);
}

TEST_F(RequestTest, the_pool_refuses_the_seventeenth_request) {
    std::vector<LxRequest*> live;
    for (uint32_t i = 0; i < kLxDebugRequestSlots; ++i) {
        live.push_back(requests.Keep(LxRequest::MakeBreadcrumbReq(OnStart, nullptr, i)));
        ASSERT_NE(live.back(), nullptr) << i;
    }
    // With the slots used up, factories of different kinds all return null, so there is nothing to
    // destroy here.
    EXPECT_EQ(LxRequest::MakeBreadcrumbReq(OnStart, nullptr, 16), nullptr);
    EXPECT_EQ(LxRequest::MakePosReqSingle(30, 50, 0, OnStart, nullptr, 16), nullptr);
    EXPECT_EQ(LxRequest::MakeFactTestReq(1, 0, 1, 1, 1, 1, OnStart, nullptr, 16), nullptr);

    // Releasing one frees exactly its slot, and the next request takes it.
    LxRequest* fifth = live[4];
    LxRequest::Destroy(fifth);
    // again is not passed to Keep: it has the address of fifth, which is already on the list, and
    // a second entry would destroy the block twice.
    LxRequest* again = LxRequest::MakeCntInReq(OnStart, nullptr, 99);
    ASSERT_EQ(again, fifth);
    EXPECT_EQ(again->kind, LX_REQ_QUERY_CNTIN);
    EXPECT_EQ(LxRequest::MakeCntInReq(OnStart, nullptr, 100), nullptr);
}

TEST_F(RequestTest, an_allocation_function_is_refused) {
    // A non-null allocation function makes the factory return null without using up a slot, as the
    // free count at the end shows.
    EXPECT_EQ(LxRequest::MakePosReqPeriodic(1000, -1, 50, OnStart, SomeAllocator, 0), nullptr);
    EXPECT_EQ(LxRequest::MakeCollectEph(OnStart, SomeAllocator, 0), nullptr);
    EXPECT_EQ(LxRequest::MakeFreqScanReq(1, 2, 3, 4, true, OnStart, SomeAllocator, 0), nullptr);
    EXPECT_EQ(lxdebug_PoolFreeCount(LXDEBUG_POOL_REQUEST), kLxDebugRequestSlots);
}

TEST_F(RequestTest, destroy_frees_the_slot_even_after_the_host_replaced_the_user_word) {
    LxRequest* first = LxRequest::MakeBreadcrumbReq(OnStart, nullptr, 0);
    LxRequest* second = LxRequest::MakeBreadcrumbReq(OnStart, nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Points the user word of first at second. If Destroy took the block address from that word,
    // it would free second's block and leave first's slot occupied.
    first->SetUserData(reinterpret_cast<uintptr_t>(second));
    LxRequest::Destroy(first);
    EXPECT_EQ(lxdebug_PoolFreeCount(LXDEBUG_POOL_REQUEST), kLxDebugRequestSlots - 1);
    // second still holds its slot: the next request goes where first was.
    LxRequest* third = LxRequest::MakeBreadcrumbReq(OnStart, nullptr, 0);
    EXPECT_EQ(third, first);
    LxRequest::Destroy(third);
    LxRequest::Destroy(second);
    // Destroy has to tolerate a null pointer.
    LxRequest::Destroy(nullptr);
}

TEST_F(RequestTest, pool_blocks_are_filled_and_only_block_starts_release) {
    // Asks for 8 bytes, yet the block carries the 0x81 fill up to its last byte, so the fill
    // covers the block and not just the size requested.
    auto* block = static_cast<uint8_t*>(lxdebug_PoolAlloc(nullptr, LXDEBUG_POOL_REQUEST, 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0x81);
    EXPECT_EQ(block[kLxDebugRequestBlockBytes - 1], 0x81);
    // A pointer into the middle of a block is rejected and the slot stays taken; the address has
    // to be a block start.
    EXPECT_FALSE(lxdebug_PoolRelease(LXDEBUG_POOL_REQUEST, block + 1));
    EXPECT_EQ(lxdebug_PoolFreeCount(LXDEBUG_POOL_REQUEST), kLxDebugRequestSlots - 1);
    EXPECT_TRUE(lxdebug_PoolRelease(LXDEBUG_POOL_REQUEST, block));
    // One byte more than a block holds, or a pool number that does not exist, yields null.
    EXPECT_EQ(lxdebug_PoolAlloc(nullptr, LXDEBUG_POOL_REQUEST, kLxDebugRequestBlockBytes + 1),
              nullptr);
    EXPECT_EQ(lxdebug_PoolAlloc(nullptr, 7, 8), nullptr);

    // The proxy pool has a single block: a second allocation fails until the first is released,
    // and then gets the same address. The last release leaves the pool free for other tests.
    void* proxy = lxdebug_PoolAlloc(nullptr, LXDEBUG_POOL_PROXY, 2712);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(lxdebug_PoolAlloc(nullptr, LXDEBUG_POOL_PROXY, 2712), nullptr);
    EXPECT_TRUE(lxdebug_PoolRelease(LXDEBUG_POOL_PROXY, proxy));
    EXPECT_EQ(lxdebug_PoolAlloc(nullptr, LXDEBUG_POOL_PROXY, 2712), proxy);
    EXPECT_TRUE(lxdebug_PoolRelease(LXDEBUG_POOL_PROXY, proxy));
}

TEST_F(RequestTest, type_name_outside_the_kinds_asserts) {
    // Kinds run from 0 to 13, so 14 is the first value outside. It raises one assertion and still
    // returns a printable name.
    EXPECT_STREQ(LxRequest::TypeName(14), "LX_REQ_UNKNOWN");
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxrequest:", 0), 0u);
}

TEST_F(RequestTest, age_stop_after_and_setters) {
    host.nowMs = 5000;
    // The new host time has to be taken over before the age is read: 5000 - 4000 = 1000.
    utils.UpdateTimeMs();
    LxRequest* request = requests.Keep(LxRequest::MakePosReqSingle(30, 50, 0, OnStart, nullptr, 0));
    request->SetStartTick(4000);
    EXPECT_EQ(request->GetAgeMs(), 1000u);
    // The reduction shows up as age: the request looks 1500 ms older, as if it had started at tick
    // 2500.
    request->ReduceTimeout(1500);
    EXPECT_EQ(request->GetAgeMs(), 2500u);

    request->StopAfter(3, 5, -1, 7);
    EXPECT_EQ(request->stopAfterValidFixes, 3);
    EXPECT_EQ(request->stopAfterDueFixes, 5);
    EXPECT_EQ(request->durationSec, -1);
    EXPECT_EQ(request->stopAfterThird, 7);
    request->StopAfter(-1, -1, 600, 1);
    EXPECT_EQ(request->durationSec, 600);
    // A negative duration leaves the former 600 in place.
    request->StopAfter(-1, -1, -5, 1);
    EXPECT_EQ(request->durationSec, 600);

    request->SetGsvRate(5);
    EXPECT_EQ(request->gsvRateDivider, 5);
    request->SetOnNmea(OnNmea);
    request->SetOnStop(OnStop);
    EXPECT_EQ(request->onNmea, &OnNmea);
    EXPECT_EQ(request->onStop, &OnStop);
    request->SetUserData(77);
    EXPECT_EQ(request->GetUserData(), 77u);
}

// The dump prints the request's address, which is not known in advance, so the expected text is
// built from the live pointer: its low 32 bits as eight upper-case hex digits.
std::string Address(const LxRequest* request) {
    char text[16];
    lxutl_snprintf(text, sizeof(text), "%08lX",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request)));
    return text;
}

TEST_F(RequestTest, dump_describes_each_kind) {
    EnableLog();
    LxPlatformTestParams platform{7, {1, -2, 3, -4, 5, -6}};
    LxRequest* periodic =
        requests.Keep(LxRequest::MakePosReqPeriodic(30000, -1, 50, OnStart, nullptr, 0));
    periodic->SetOnStop(OnStop);
    LxRequest* list = requests.Keep(
        LxRequest::MakePosReqSingleList(kAccuracies, kTimeouts, 60, nullptr, nullptr, 0));
    LxRequest* meas = requests.Keep(
        LxRequest::MakeMeasReqPeriodic(20000, 60, 1, OnStart, OnMeasurement, nullptr, 0, 1));
    // The dump shows this one as PRN=130(52): the PRN as it was passed in, not the engine number
    // 43, and in brackets the GLONASS number for channel -7.
    LxRequest* fact =
        requests.Keep(LxRequest::MakeFactTestReq(130, -7, 3, 2, 90, 10, OnStart, nullptr, 0));
    LxRequest* sync = requests.Keep(LxRequest::MakeSyncInReq(45, OnSyncInValue, OnSyncInTime,
                                                             OnSyncInStatus, OnStart, nullptr, 0));
    LxRequest* data =
        requests.Keep(LxRequest::MakeGetGpsDataReq(0x21, OnStart, OnGpsData, nullptr, 0));
    LxRequest* test = requests.Keep(LxRequest::MakePlatformTestReq(platform, OnStart, nullptr, 0));

    // In cb=(...) a capital letter marks an installed callback: S for start, P for stop, and Y, D
    // and L for the three SyncIn functions. The list request has no start callback and shows a
    // small s. Measurement and GPS data callbacks have no letter, so those lines show just the S.
    const struct {
        LxRequest* request;
        std::string text;
    } cases[] = {
        {periodic, "LX_REQ_PERIODIC(" + Address(periodic) +
                       ") cb=(SnrctP ydlt)  acc=50 per=30000 timeout=30\n"},
        {list, "LX_REQ_SINGLE_SHOT(" + Address(list) +
                   ") cb=(snrctp ydlt)  acc=-1 tout=-1 age=60 s_mask_acc1=10 s_mask_acc2=100"
                   " s_mask_acc3=300 s_mask_tout1=60 s_mask_tout2=120 s_mask_tout3=10"
                   " s_mask_tout4=20 s_mask_tout5=2 s_mask_tout6=30\n"},
        {meas, "LX_REQ_MEAS_PERIODIC(" + Address(meas) +
                   ") cb=(Snrctp ydlt)  acc=60 tout=20 per=20000 timeout=20 Enh=1 Ctime=1\n"},
        {fact, "LX_REQ_FACTORY_TEST(" + Address(fact) +
                   ") cb=(Snrctp ydlt) PRN=130(52) items=3 mode=2 max_duration=90\n"},
        {sync, "LX_REQ_QUERY_SYNCIN(" + Address(sync) + ") cb=(Snrctp YDLt) \n"},
        {data, "LX_REQ_QUERY_GPS_DATA(" + Address(data) + ") cb=(Snrctp ydlt)  data=0x21\n"},
        {test, "LX_REQ_PLATFORM_TEST(" + Address(test) +
                   ") cb=(Snrctp ydlt)  test=7 p0=1 p1=-2 p2=3 p3=-4 p4=5 p5=-6 DurationSec=-1"
                   " data=0x0\n"},
    };
    for (const auto& c : cases) {
        // Emptied for each case so that the count of 1 below covers this dump alone.
        host.lines.clear();
        LxRequest::Dump(c.request, 14);
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(Logged(), c.text);
    }

    // The dump obeys the facility mask: with the zone's facility off, not even an empty line may
    // reach the host.
    host.lines.clear();
    utils.SetLogFacMask(0x1);  // zone 14 (facility 1) off
    LxRequest::Dump(periodic, 14);
    EXPECT_TRUE(host.lines.empty());
}

}  // namespace

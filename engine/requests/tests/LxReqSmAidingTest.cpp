#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxReqSm.h"
#include "engine/requests/tests/AidingDoubles.h"

namespace {

void OnStart(LxRequest*, int32_t) {}

std::vector<uint32_t> g_asstStatuses;
int g_stops = 0;
void OnAsstStatus(LxRequest*, const LxAsstStatus* status) {
    uint32_t word = 0;
    memcpy(&word, status, sizeof(word));
    g_asstStatuses.push_back(word);
}
void OnStop(LxRequest*, int32_t) {
    ++g_stops;
}
std::vector<int32_t> g_startCodes;
void OnStartCode(LxRequest*, int32_t code) {
    g_startCodes.push_back(code);
}

// The NV store's ignore word that the warm-standby timers copy.
struct IgnoringLinks : FakePosEng {
    uint32_t GetNvIgnoreMask() override { return ignoreMask; }
    uint32_t ignoreMask = 0;
};

// A request state machine with the aiding plugged in, woken for a periodic
// request. With an ignore mask the warm-standby timer started first.
struct AidedRig {
    explicit AidedRig(uint32_t ignoreMask = 0, bool hostCallback = false,
                      LxRequest* request = nullptr, uint32_t waitForUserMs = 0,
                      const IgnoringLinks* engineState = nullptr)
        : aiding(&settings, &aidLinks, &me), pps(&ppsLinks, &me) {
        if (engineState != nullptr) {
            links.lmsKnown = engineState->lmsKnown;
            links.chipStarted = engineState->chipStarted;
            links.chipStartLms = engineState->chipStartLms;
        }
        settings.SetOptionD(waitForUserMs);
        EnableConstellations(settings, true, false, false, false);
        aidLinks.almSvs = {4, 9};
        aidLinks.measured = SetOf({9});
        aidLinks.hostCallback = hostCallback;
        ppsLinks.pps = &pps;
        links.ignoreMask = ignoreMask;
        sm = std::make_unique<LxReqSm>(127, &pump, &settings, &links, &me, nullptr, nullptr,
                                       LxReqSmConfig(), 0);
        sm->SetAiding(&aiding, &pps);
        if (ignoreMask != 0) {
            settings.SetWarmStandbyTimeoutsMs(600000, 0);
            sm->StartWarmStandbyTimers();
        }
        sm->StartRequest(request != nullptr
                             ? request
                             : LxRequest::MakePosReqPeriodic(1000, 60, 50, OnStart, nullptr, 0));
        sm->Queue().PostFifo(ME2PE_ME_IS_ON, 0);
        pump.Run(nullptr, nullptr);
    }

    ClockHost host;
    LxHsmEventPump pump;
    LxSettings settings;
    IgnoringLinks links;
    RecordingMeasEng me;
    FakeAidingLinks aidLinks;
    FakePpsLinks ppsLinks;
    LxPeReqSmAiding aiding;
    LxPePpsAid pps;
    std::unique_ptr<LxReqSm> sm;
};

TEST(LxReqSm, processing_begins_with_a_full_aiding_over_no_measured_svs) {
    AidedRig rig;
    ASSERT_STREQ(rig.sm->StateName(), "processing");
    ASSERT_EQ(rig.me.sigAids.size(), 1u);
    EXPECT_EQ(rig.me.LastSigAidSvs(), (std::vector<uint16_t>{4, 9}));
    EXPECT_EQ(rig.me.satAids.size(), 1u);
}

// Processing begins when the chip is on, before its first measurement set:
// the first signal aiding is for the count of the chip's start report, not
// for 0 (which the measurement engine would take for a count 4.3e9 ms away);
// once measurements come, their count.
TEST(LxReqSm, processing_begins_at_the_chips_start_count) {
    const struct {
        bool lmsKnown;
        bool chipStarted;
        uint32_t lms;
    } cases[] = {{false, true, 91000}, {true, true, 5000}, {false, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lms);
        IgnoringLinks state;
        state.lmsKnown = c.lmsKnown;
        state.chipStarted = c.chipStarted;
        state.chipStartLms = 91000;
        AidedRig rig(0, false, nullptr, 0, &state);
        ASSERT_EQ(rig.me.sigAids.size(), 1u);
        EXPECT_EQ(rig.me.sigAids[0].lms, c.lms);
    }
}

TEST(LxReqSm, each_epoch_aids_the_measurement_engine_and_the_pps) {
    AidedRig rig;
    rig.settings.SetPpsSettings({1, 0, 100, 1000, 200});
    rig.links.fix.fixValid = 1;
    rig.links.fix.gpsTime.msOfWeek = 1000250;
    rig.links.fix.gpsTime.uncUs = 1;
    rig.aidLinks.gpsTime = true;
    rig.aidLinks.bitAidFill = 1;

    rig.sm->NewMeasurement(0);

    EXPECT_EQ(rig.me.sigAids.size(), 2u);
    EXPECT_EQ(rig.me.satAids.size(), 2u);
    EXPECT_EQ(rig.me.bitAids.size(), 1u);
    // The fix of the epoch reached the far-start check.
    EXPECT_NE(rig.aiding.FarStartFlags() & LxPeReqSmAiding::kFarFixed, 0u);
    ASSERT_EQ(rig.me.pps.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.me.pps[0].delta, -250.0);
    EXPECT_EQ(rig.sm->PpsFlag(), 1);
}

TEST(LxReqSm, without_pps_settings_the_pps_flag_stays_clear) {
    AidedRig rig;
    rig.sm->NewMeasurement(0);
    EXPECT_TRUE(rig.me.pps.empty());
    EXPECT_EQ(rig.sm->PpsFlag(), 0);
}

TEST(LxReqSm, a_new_request_reports_the_assistance_needs_to_the_host) {
    struct Case {
        uint32_t ignoreMask;
        uint32_t hubNeeds;
        bool gpsAiding;
        uint32_t need;
    };
    const Case cases[] = {
        {0, 0x10, false, 0x10},
        {0x1, 0, false, 0x3},  // position ignored: position, and with it acquisition
        {0x2, 0, false, 0x5},
        {0x4, 0, false, 0x9},
        {0x8, 0, false, 0x0},  // the almanac raises nothing
        {0x4, 0, true, 0x8},   // the generator can aid GPS: no acquisition needed
        {0x0, 0x1, true, 0x0},
    };
    for (const Case& c : cases) {
        AidedRig rig(c.ignoreMask, true);
        rig.aidLinks.hubNeeds = c.hubNeeds;
        rig.aidLinks.gpsAidingAvailable = c.gpsAiding;
        rig.sm->NewMeasurement(0);
        ASSERT_EQ(rig.aidLinks.sentNeeds.size(), 1u) << c.ignoreMask;
        EXPECT_EQ(rig.aidLinks.sentNeeds[0], c.need) << c.ignoreMask << " " << c.hubNeeds;
        EXPECT_EQ(rig.aidLinks.needFills, std::vector<bool>{true});
        EXPECT_EQ(rig.aidLinks.needLabels, std::vector<std::string>{"!req,CB"});
        EXPECT_EQ(rig.sm->WarmStandbyIgnoreMask(), 0u);
        // Once: the next epoch reports nothing.
        rig.sm->NewMeasurement(0);
        EXPECT_EQ(rig.aidLinks.sentNeeds.size(), 1u);
    }
}

TEST(LxReqSm, without_a_host_callback_the_needs_are_only_logged) {
    AidedRig rig(0, false);
    rig.aidLinks.hubNeeds = 0x10;
    rig.sm->NewMeasurement(0);
    EXPECT_TRUE(rig.aidLinks.sentNeeds.empty());
    EXPECT_EQ(rig.aidLinks.needFills, std::vector<bool>{false});
    EXPECT_EQ(rig.aidLinks.needWord, 0u);
    EXPECT_EQ(rig.aidLinks.needLabels, std::vector<std::string>{"!req,!cb"});
}

// The required-assistance query carries no time-out of its own. Alone in
// the engine (a network-initiated session asks before any positioning
// runs) it is answered with the needs at the next epoch, and then ends.
TEST(LxReqSm, a_query_for_the_needed_assistance_alone_is_answered_at_the_next_epoch) {
    g_asstStatuses.clear();
    g_stops = 0;
    LxRequest* query = LxRequest::MakeAsstStatReq(OnStart, OnAsstStatus, nullptr, 0);
    ASSERT_NE(query, nullptr);
    query->SetOnStop(&OnStop);
    AidedRig rig(0, true, query);
    ASSERT_STREQ(rig.sm->StateName(), "processing");
    rig.aidLinks.hubNeeds = 0xF;
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.aidLinks.needLabels, std::vector<std::string>{"REQ,CB"});
    EXPECT_EQ(rig.aidLinks.needFills, std::vector<bool>{true});
    ASSERT_EQ(g_asstStatuses.size(), 1u);
    EXPECT_EQ(g_asstStatuses[0], 0xFu);
    EXPECT_EQ(g_stops, 1) << "the query ends with its answer";
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(g_asstStatuses.size(), 1u) << "answered once";
}

// After the query the receiver stays awake for the settings' wait-for-user
// time, so that the position request the answer leads to (a SUPL session's
// measure-position request) finds it running; without that time it goes to
// standby at the next epoch, where a new request is refused as busy.
TEST(LxReqSm, after_a_query_the_receiver_waits_for_the_user_before_it_sleeps) {
    struct Case {
        uint32_t waitForUserMs;
        const char* state;
        int32_t startCode;
    };
    const Case cases[] = {{16000, "processing", LxReqSm::kAccepted},
                          {0, "standby", LxReqSm::kBusy}};
    for (const Case& c : cases) {
        g_startCodes.clear();
        LxRequest* query = LxRequest::MakeAsstStatReq(OnStart, OnAsstStatus, nullptr, 0);
        ASSERT_NE(query, nullptr);
        AidedRig rig(0, true, query, c.waitForUserMs);
        rig.sm->NewMeasurement(0);
        rig.sm->NewMeasurement(0);
        EXPECT_STREQ(rig.sm->StateName(), c.state) << c.waitForUserMs;
        rig.sm->StartRequest(LxRequest::MakePosReqSingle(16, 50, 0, OnStartCode, nullptr, 0));
        EXPECT_EQ(g_startCodes, std::vector<int32_t>{c.startCode}) << c.waitForUserMs;
    }
}

}  // namespace

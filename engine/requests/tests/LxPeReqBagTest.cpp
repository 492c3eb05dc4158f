#include "engine/requests/LxPeReqBag.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

std::vector<int32_t> g_codes;
void OnStartCb(LxRequest*, int32_t code) {
    g_codes.push_back(code);
}

class RecordingOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override { ++warmStarts; }
    int warmStarts = 0;
};

struct BagRig {
    BagRig() { g_codes.clear(); }
    ClockHost host;
    LxSettings settings;
    RecordingOwner owner;
    LxPeReqBag bag{&settings, &owner, 0};
};

TEST(LxPeReqBag, seventeenth_request_and_second_sync_in_are_refused) {
    {
        BagRig rig;
        alignas(LxRequest) static unsigned char block[sizeof(LxRequest)];
        for (int i = 0; i < 16; ++i) {
            LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, OnStartCb, nullptr, 0);
            ASSERT_EQ(rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr), 1);
        }
        LxRequest* extra =
            new (block) LxRequest(LX_REQ_SINGLE_SHOT, OnStartCb, nullptr, 0, 30, 50, 0, 0, 0);
        EXPECT_EQ(rig.bag.AddNewRequest(extra, 1000, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(g_codes, std::vector<int32_t>({3}));
        extra->~LxRequest();
    }
    BagRig second;
    LxRequest* a = LxRequest::MakeSyncInReq(10, nullptr, nullptr, nullptr, OnStartCb, nullptr, 0);
    LxRequest* b = LxRequest::MakeSyncInReq(10, nullptr, nullptr, nullptr, OnStartCb, nullptr, 0);
    EXPECT_EQ(second.bag.AddNewRequest(a, 1000, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(second.bag.AddNewRequest(b, 1000, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(g_codes, std::vector<int32_t>({4}));
    LxRequest::Destroy(b);
}

TEST(LxPeReqBag, watchdog_period_and_filter_accuracy_follow_the_periodic_requests) {
    BagRig rig;
    EXPECT_EQ(rig.bag.GetTimeoutMs(), 0u);
    EXPECT_EQ(rig.bag.GetAccuracyMaskForKf(), -1);
    rig.bag.AddNewRequest(LxRequest::MakePosReqPeriodic(5000, 60, 30, nullptr, nullptr, 0), 1000,
                          nullptr, nullptr, nullptr);
    rig.bag.AddNewRequest(LxRequest::MakePosReqPeriodic(2000, 60, 80, nullptr, nullptr, 0), 1000,
                          nullptr, nullptr, nullptr);
    EXPECT_EQ(rig.bag.GetTimeoutMs(), 2000u);
    EXPECT_EQ(rig.bag.GetAccuracyMaskForKf(), 80) << "the periodic handler in the higher slot";
    EXPECT_FALSE(rig.bag.GetRareFixMode());
}

TEST(LxPeReqBag, rare_fix_mode_from_a_single_shot_of_two_seconds_or_more) {
    struct Case {
        int16_t timeoutSec;
        bool rare;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.timeoutSec);
        BagRig rig;
        rig.bag.AddNewRequest(LxRequest::MakePosReqSingle(c.timeoutSec, 50, 0, nullptr, nullptr, 0),
                              1000, nullptr, nullptr, nullptr);
        EXPECT_EQ(rig.bag.GetRareFixMode(), c.rare);
    }
}

TEST(LxPeReqBag, terminated_requests_go_at_cleanup_and_the_last_measurement_starts_warm_standby) {
    BagRig rig;
    static int stops = 0;
    stops = 0;
    LxRequest* meas = LxRequest::MakeMeasReqSingle(30, 50, 0, nullptr, nullptr, nullptr, 0, 0);
    meas->SetOnStop([](LxRequest*, int32_t) { ++stops; });
    LxRequest* pos = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
    rig.bag.AddNewRequest(meas, 1000, nullptr, nullptr, nullptr);
    rig.bag.AddNewRequest(pos, 1000, nullptr, nullptr, nullptr);
    rig.bag.Terminate(meas);
    EXPECT_TRUE(rig.bag.HasKind(LX_REQ_MEAS_SINGLE_SHOT)) << "terminate only marks";
    rig.bag.Cleanup();
    EXPECT_FALSE(rig.bag.HasKind(LX_REQ_MEAS_SINGLE_SHOT));
    EXPECT_TRUE(rig.bag.HasKind(LX_REQ_SINGLE_SHOT));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(rig.owner.warmStarts, 1);
}

TEST(LxPeReqBag, gsv_sentences_pass_by_the_request_divider) {
    struct Case {
        uint16_t divider;
        std::vector<int> fixesWithGsv;
    };
    static std::vector<std::string> g_texts;
    for (const Case& c : {Case{1, {1, 2, 3, 4, 5, 6}}, Case{5, {5}}}) {
        SCOPED_TRACE(c.divider);
        BagRig rig;
        LxSet96 gps;
        gps.Add(1);
        rig.settings.SetUsableSvs(gps);
        LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
        r->SetGsvRate(c.divider);
        g_texts.clear();
        r->SetOnNmea([](LxRequest*, const char* text, int16_t) { g_texts.emplace_back(text); });
        rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
        LxPeFixReport report;
        report.Clear();
        report.fixValid = 1;
        report.svCount = 1;
        report.svs[0].tracked = 1;
        report.svs[0].svId = 5;
        report.svs[0].constellation = 0;
        report.svs[0].svNumber = 5;
        report.svs[0].elevationDeg = 40;
        report.svs[0].snrDbHz = 40;
        std::vector<int> withGsv;
        for (int fix = 1; fix <= 6; ++fix) {
            g_texts.clear();
            rig.bag.SetFixReport(&report, 0);
            rig.bag.OutputNmea();
            for (const std::string& t : g_texts) {
                if (t.find("GSV") != std::string::npos) {
                    withGsv.push_back(fix);
                    break;
                }
            }
        }
        EXPECT_EQ(withGsv, c.fixesWithGsv);
    }
}

}  // namespace

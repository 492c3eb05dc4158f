/*
 * Drives a request bag by hand, with no engine around it, and checks what comes back as slots,
 * masks, time-outs, callbacks and NMEA text. A request enters through AddNewRequest; an epoch then
 * sets a fix report and has it evaluated or turned into sentences, and Cleanup takes finished or
 * terminated requests out. The callbacks are free functions or lambdas without captures, so what
 * they receive lands in globals or function statics, which outlive a test and must be emptied
 * before they are read again. A fresh rig for each case keeps handler counters and slots from
 * leaking into the next one.
 */
#include "engine/requests/LxPeReqBag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// OnStartCb has no object to write to, so the codes go to a global. BagRig's constructor empties
// it, so a test builds its rig before it provokes any codes.
std::vector<int32_t> g_codes;
void OnStartCb(LxRequest*, int32_t code) {
    g_codes.push_back(code);
}

// Stands in for the bag's owner and counts the requests to start the warm standby timers instead
// of starting anything.
class RecordingOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override { ++warmStarts; }
    int warmStarts = 0;
};

// The order of the members matters: the bag is given the addresses of settings and owner, so both
// are declared before it, are built first and are destroyed after it. Moving the bag up would hand
// it pointers to objects not yet built.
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
        // The seventeenth request is built by placement new in this aligned static buffer. Its
        // life therefore ends with the explicit destructor call below, and nothing may try to free
        // its memory.
        alignas(LxRequest) static unsigned char block[sizeof(LxRequest)];
        for (int i = 0; i < 16; ++i) {
            LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, OnStartCb, nullptr, 0);
            ASSERT_EQ(rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr), 1);
        }
        LxRequest* extra =
            new (block) LxRequest(LX_REQ_SINGLE_SHOT, OnStartCb, nullptr, 0, 30, 50, 0, 0, 0);
        // A refusal returns 0 and leaves the request with the caller, who has to end it, as
        // happens here for extra and further down for b.
        EXPECT_EQ(rig.bag.AddNewRequest(extra, 1000, nullptr, nullptr, nullptr), 0);
        // The sixteen accepted requests reported no code while being added, so the single 3 comes
        // from the refusal.
        EXPECT_EQ(g_codes, std::vector<int32_t>({3}));
        extra->~LxRequest();
    }
    // Building this rig empties the codes, which is why the list checked below is 4 alone and not
    // 3 followed by 4.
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
    // Without requests the period is 0 and the accuracy is -1; both stand for "nothing asked" and
    // are not usable as a real period or mask.
    EXPECT_EQ(rig.bag.GetTimeoutMs(), 0u);
    EXPECT_EQ(rig.bag.GetAccuracyMaskForKf(), -1);
    rig.bag.AddNewRequest(LxRequest::MakePosReqPeriodic(5000, 60, 30, nullptr, nullptr, 0), 1000,
                          nullptr, nullptr, nullptr);
    rig.bag.AddNewRequest(LxRequest::MakePosReqPeriodic(2000, 60, 80, nullptr, nullptr, 0), 1000,
                          nullptr, nullptr, nullptr);
    // The shorter period wins, min(5000, 2000) = 2000. The accuracy follows another rule: it is 80
    // and not the tighter 30, so the two values need not come from one common minimum.
    EXPECT_EQ(rig.bag.GetTimeoutMs(), 2000u);
    EXPECT_EQ(rig.bag.GetAccuracyMaskForKf(), 80) << "the periodic handler in the higher slot";
    EXPECT_FALSE(rig.bag.GetRareFixMode());
}

// A request that switches the receiver on starts before the chip has a
// millisecond count (the bag is given 0). Once the first count comes, the
// request's elapsed time is the host time since its start, not the chip's
// count, and a 60 s time-out is not over after 2 s, whatever the chip's count.
TEST(LxPeReqBag, requests_started_before_the_chip_count_from_their_start) {
    struct Case {
        // 100000 and 7200000 are already past the 60000 ms time-out, so counting from the chip's
        // zero would end the request at once. 1500 is less than the 2000 ms that have passed, so
        // here the start lies 500 ms before the chip's zero.
        uint32_t firstLms;
    } cases[] = {{100000}, {7200000}, {1500}};
    for (const Case& c : cases) {
        BagRig rig;
        rig.host.nowMs = 5000;
        LxRequest* r = LxRequest::MakePosReqSingle(60, 50, 0, nullptr, nullptr, 0);
        r->SetStartTick(5000);
        ASSERT_EQ(rig.bag.AddNewRequest(r, 0, nullptr, nullptr, nullptr), 1);
        // The host clock moves from 5000 to 7000 before the first chip count arrives, which gives
        // the 2000 ms of elapsed time expected below.
        rig.host.nowMs = 7000;
        rig.bag.OnFirstLms(c.firstLms);
        LxPeRqHdlr* h = rig.bag.GetHandler(0);
        ASSERT_NE(h, nullptr);
        h->UpdateTimeouts(c.firstLms);
        EXPECT_EQ(h->GetReqElapsedTimeMs(), 2000u) << c.firstLms;
        EXPECT_EQ(h->GetLmsElapsed(), 2000u);
        EXPECT_FALSE(h->ResponseTimedOut());
        // 2000 ms had passed at the first count, and 59000 more make 61000, just over the 60000 ms
        // time-out.
        h->UpdateTimeouts(c.firstLms + 59000);
        EXPECT_TRUE(h->ResponseTimedOut()) << "a minute after its start";
    }
}

TEST(LxPeReqBag, rare_fix_mode_from_a_single_shot_of_two_seconds_or_more) {
    struct Case {
        int16_t timeoutSec;
        bool rare;
    };
    // The two cases sit on either side of the limit: one second stays below it and two seconds
    // already count, so the limit itself is included.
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
    // The initialiser of a static runs once per process, so this reset is what makes the count
    // right when the test is repeated in the same process.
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
    // The position request is still in the bag at this point. The timers start because no
    // measurement request is left, not because the bag is empty.
    EXPECT_EQ(rig.owner.warmStarts, 1);
}

TEST(LxPeReqBag, gsv_sentences_pass_by_the_request_divider) {
    struct Case {
        uint16_t divider;
        // Numbers of the fixes, counted from 1, that are expected to carry at least one GSV
        // sentence.
        std::vector<int> fixesWithGsv;
    };
    static std::vector<std::string> g_texts;
    // The divider counts fixes up from the start of the request and does not let the first one
    // through: with 5, fixes 1 to 4 go without GSV, fix 5 has it, and the next would be fix 10,
    // beyond the six sent here.
    for (const Case& c : {Case{1, {1, 2, 3, 4, 5, 6}}, Case{5, {5}}}) {
        SCOPED_TRACE(c.divider);
        BagRig rig;
        LxSet96 gps;
        gps.Add(1);
        rig.settings.SetUsableSvs(gps);
        // A kind whose sentences follow the common rules of every handler.
        LxRequest* r = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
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
            // Emptied before each fix so that a GSV sentence is credited to the fix that produced
            // it. The break further down then counts a fix once, however many GSV pages it has.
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

namespace {

// Filled by the sentence callback of PeriodicRig and emptied by its constructor before the request
// is added, because adding a request can already send a sentence.
std::vector<std::string> g_sentences;
int g_periodicStops = 0;

// Holds a bag with one periodic request of 1000 ms in it. The members are declared after the
// methods but are built before the constructor body runs, so the body can already use the bag.
struct PeriodicRig {
    explicit PeriodicRig(int32_t validFixes, int32_t dueFixes, int32_t accuracyM = 50) {
        g_sentences.clear();
        g_periodicStops = 0;
        request = LxRequest::MakePosReqPeriodic(1000, 60, accuracyM, nullptr, nullptr, 0);
        // The first two values end the request after that many valid or due fixes, and -1 leaves
        // the limit off, as the test that runs on without stop values relies on.
        request->StopAfter(validFixes, dueFixes, -1, 1);
        request->SetOnNmea(
            [](LxRequest*, const char* text, int16_t) { g_sentences.emplace_back(text); });
        request->SetOnStop([](LxRequest*, int32_t) { ++g_periodicStops; });
        bag.AddNewRequest(request, 1000, nullptr, nullptr, nullptr);
    }
    // One epoch of the filter with its report.
    void Epoch(uint32_t lms, bool valid, double accuracyM) {
        LxPeFixReport report;
        report.Clear();
        report.lms = lms;
        report.fixValid = valid ? 1 : 0;
        report.estimatedAccuracyM = accuracyM;
        bag.UpdateTimeouts(lms);
        bag.SetFixReport(&report, 0);
        bag.EvaluateFix();
        bag.Cleanup();
    }
    int CountSentences(const char* tag) const {
        int n = 0;
        for (const std::string& s : g_sentences) {
            // Counts sentences that contain the tag, not occurrences, so a sentence adds one at
            // most.
            n += s.find(tag) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // The cast holds because the rig's one request is periodic and sits in slot 0. After
    // completion Cleanup frees the slot, so call this while the request is still running.
    LxPeRqHdlrPeriodic* Handler() { return static_cast<LxPeRqHdlrPeriodic*>(bag.GetHandler(0)); }

    ClockHost host;
    LxSettings settings;
    RecordingOwner owner;
    LxPeReqBag bag{&settings, &owner, 0};
    LxRequest* request = nullptr;
};

TEST(LxPeRqHdlrPeriodic, completes_after_its_first_valid_fix_with_fin) {
    PeriodicRig rig(1, -1);
    // 20 m is inside the 50 m mask, so this fix is accepted and reaches the limit of one valid fix
    // in a single epoch.
    rig.Epoch(2000, true, 20.0);
    EXPECT_FALSE(rig.bag.AnySlotUsed()) << "removed at the cleanup after completion";
    EXPECT_EQ(rig.CountSentences(",FIN,"), 1);
    EXPECT_EQ(g_periodicStops, 1);
}

TEST(LxPeRqHdlrPeriodic, runs_on_without_stop_values) {
    PeriodicRig rig(-1, -1);
    // 2000 to 11000 in steps of 1000 are ten epochs, one per period, which gives the ten valid due
    // fixes counted below.
    for (uint32_t lms = 2000; lms < 12000; lms += 1000) {
        rig.Epoch(lms, true, 20.0);
    }
    EXPECT_TRUE(rig.bag.AnySlotUsed());
    EXPECT_EQ(rig.CountSentences(",FIN,"), 0);
    EXPECT_EQ(rig.Handler()->ValidDueFixes(), 10u);
}

TEST(LxPeRqHdlrPeriodic, completing_by_count_without_a_valid_fix_sends_fix_before_fin) {
    PeriodicRig rig(-1, 2);
    rig.Epoch(2000, false, 0.0);
    rig.Epoch(3000, true, 900.0);  // valid but rejected by the mask: not due as valid
    rig.Epoch(4000, false, 0.0);
    ASSERT_FALSE(rig.bag.AnySlotUsed());
    // -1 means the sentence was not seen. Both indexes are asserted to be 0 or more before they
    // are compared, since a missing FIX at -1 would otherwise pass as coming before FIN.
    int fix = -1;
    int fin = -1;
    for (size_t i = 0; i < g_sentences.size(); ++i) {
        if (g_sentences[i].find(",FIX,") != std::string::npos && fix < 0) {
            fix = static_cast<int>(i);
        }
        if (g_sentences[i].find(",FIN,") != std::string::npos) {
            fin = static_cast<int>(i);
        }
    }
    ASSERT_GE(fix, 0);
    ASSERT_GE(fin, 0);
    EXPECT_LT(fix, fin);
    // Three epochs gave one FIX, the one sent on completion; neither the invalid fixes nor the
    // rejected one brought a sentence of their own.
    EXPECT_EQ(rig.CountSentences(",FIX,"), 1);
}

TEST(LxPeRqHdlrPeriodic, mask_test_takes_a_hundredth_of_a_metre_of_slack) {
    struct Case {
        double accuracyM;
        bool accepted;
    };
    // With a mask of 50 m the limit is 50.01 m: 50.005 is inside the slack and 50.02 is outside
    // it.
    for (const Case& c : {Case{50.005, true}, Case{50.02, false}, Case{10.0, true}}) {
        SCOPED_TRACE(c.accuracyM);
        PeriodicRig rig(-1, -1, 50);
        rig.Epoch(2000, true, c.accuracyM);
        EXPECT_EQ(rig.Handler()->AcceptedFixes(), c.accepted ? 1u : 0u);
    }
}

}  // namespace

namespace {

// While a request takes no sentences and the sentence log is off, none is
// formatted; its handler still goes through every step. A callback attached
// later then receives what a request that had one all along receives: no
// second RID, GSV pages on the same fixes by the rate divider.
TEST(LxPeReqBag, request_without_a_sentence_callback_keeps_its_sentence_sequence) {
    static std::vector<std::string> all;
    static std::vector<std::string> late;
    all.clear();
    late.clear();
    BagRig rig;
    LxUtils* utils = LxUtils::Instance();
    ASSERT_NE(utils, nullptr);
    LxSet96 gps;
    gps.Add(1);
    rig.settings.SetUsableSvs(gps);
    LxRequest* always = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
    LxRequest* later = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
    for (LxRequest* r : {always, later}) {
        // A rate of 3 puts GSV on fixes 3 and 6. If the counter of the request without a callback
        // stood still during the first two fixes, its pages would first come on fix 5, and the
        // comparison below would fail on fix 3.
        r->SetGsvRate(3);
    }
    always->SetOnNmea([](LxRequest*, const char* text, int16_t) { all.emplace_back(text); });
    rig.bag.AddNewRequest(always, 1000, nullptr, nullptr, nullptr);
    rig.bag.AddNewRequest(later, 1000, nullptr, nullptr, nullptr);
    LxPeFixReport report;
    report.Clear();
    report.fixValid = 1;
    report.lsq.status = 1;
    // A GSV sentence holds at most four satellites, so five of them need two pages and the
    // comparison covers the paging too.
    for (uint8_t n = 1; n <= 5; ++n) {
        LxPeFixSv& sv = report.svs[report.svCount++];
        sv.tracked = 1;
        sv.svId = n;
        sv.constellation = LX_PE_GNSS_GPS;
        sv.svNumber = n;
        sv.elevationDeg = 40;
        sv.snrDbHz = 40;
    }
    // Facility 2 carries the sentence log.
    utils->SetLogFacMask(~(1u << 2));
    // Drops what was logged while the requests were added, so the check below sees the output of
    // these two fixes alone.
    rig.host.lines.clear();
    for (int fix = 1; fix <= 2; ++fix) {
        rig.bag.SetFixReport(&report, 0);
        rig.bag.OutputNmea();
    }
    EXPECT_FALSE(rig.host.HasLine("LX_NMEA[")) << "the sentence log is off";
    later->SetOnNmea([](LxRequest*, const char* text, int16_t) { late.emplace_back(text); });
    for (int fix = 3; fix <= 7; ++fix) {
        all.clear();
        late.clear();
        rig.bag.SetFixReport(&report, 0);
        rig.bag.OutputNmea();
        EXPECT_EQ(late, all) << "fix " << fix;
        // Two empty lists would also compare equal, so the equality above proves something only
        // together with this check.
        EXPECT_FALSE(late.empty());
    }

    // With the sentence log on, a request without a callback has its
    // sentences formatted for the log.
    utils->SetLogFacMask(0xFFFFFFFFu);
    // Takes the callback away again, leaving the log as the sole reason to format sentences for
    // this request.
    later->SetOnNmea(nullptr);
    rig.host.lines.clear();
    rig.bag.SetFixReport(&report, 0);
    rig.bag.OutputNmea();
    EXPECT_TRUE(rig.host.HasLine("LX_NMEA[1][$GPGGA,"));
    EXPECT_TRUE(rig.host.HasLine("LX_NMEA[1][$PLXOR,4,STA,"));
    EXPECT_TRUE(rig.host.HasLine("LX_NMEA[1][$PLXOR,0,LSQ,"));
}

TEST(LxPeReqBag, nmea_of_a_fix_starts_with_rid_then_gga_and_the_status_sentences) {
    BagRig rig;
    static std::vector<std::string> texts;
    texts.clear();
    LxSet96 gps;
    gps.Add(1);
    rig.settings.SetUsableSvs(gps);
    LxRequest* r = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
    r->SetOnNmea([](LxRequest*, const char* text, int16_t) { texts.emplace_back(text); });
    rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
    // Adding the request sends one sentence at once, before there is any fix, so the expected
    // order starts with it.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(",NEW,"), std::string::npos);
    LxPeFixReport report;
    report.Clear();
    report.fixValid = 1;
    rig.bag.SetFixReport(&report, 0);
    rig.bag.OutputNmea();
    const char* const kOrder[] = {",NEW,", ",RID,", "GGA", ",STA,", ",SAT", "RMC"};
    // The index is not reset between tags, so a tag is searched from the place of the previous
    // match onwards and an earlier sentence cannot satisfy it. A missing tag runs the index to the
    // end and makes the later ones fail as well.
    size_t at = 0;
    for (const char* tag : kOrder) {
        bool found = false;
        for (; at < texts.size(); ++at) {
            if (texts[at].find(tag) != std::string::npos) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << tag << " missing or out of order";
    }
}

}  // namespace

namespace {

TEST(LxPeRqHdlrPeriodic, pnd_request_falls_back_to_the_maximum_mask_after_its_last_fix) {
    ClockHost host;
    LxSettings settings;
    RecordingOwner owner;
    LxPeReqBag bag{&settings, &owner, 0};
    // A filter that holds no SVs after the accepted fix allows 50 m.
    FakeKf kf;
    LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 600, 0, nullptr, nullptr, 0);
    ASSERT_EQ(bag.AddNewRequest(request, 1000, &kf, nullptr, nullptr), 1);
    // Runs an epoch without Cleanup; the request has no stop values and stays in its slot, so the
    // handler pointer taken below remains usable throughout.
    auto epoch = [&](uint32_t lms, double accuracyM) {
        LxPeFixReport report;
        report.Clear();
        report.lms = lms;
        report.fixValid = 1;
        report.estimatedAccuracyM = accuracyM;
        bag.UpdateTimeouts(lms);
        bag.SetFixReport(&report, 0);
        bag.EvaluateFix();
    };
    auto* handler = static_cast<LxPeRqHdlrPeriodic*>(bag.GetHandler(0));
    epoch(2000, 10.0);
    ASSERT_EQ(handler->AcceptedFixes(), 1u);
    // Coarse fixes fail the filter's dynamic mask until 29.7 s have passed
    // since the accepted one.
    for (uint32_t lms = 3000; lms <= 31000; lms += 1000) {
        epoch(lms, 300.0);
    }
    EXPECT_EQ(handler->AcceptedFixes(), 1u);
    // 31700 - 2000 is exactly 29700 ms, so the wider mask applies from this value on and the same
    // 300 m fix passes.
    epoch(31700, 300.0);
    EXPECT_EQ(handler->AcceptedFixes(), 2u);
    EXPECT_EQ(handler->CurrentMask(), 0u) << "back to the request's own accuracy after passing";
}

}  // namespace

namespace {

TEST(LxPeReqBag, terminated_periodic_request_passes_only_its_fin_sentence) {
    BagRig rig;
    static std::vector<std::string> texts;
    texts.clear();
    LxRequest* r = LxRequest::MakePosReqPeriodic(1000, 60, 50, nullptr, nullptr, 0);
    r->SetOnNmea([](LxRequest*, const char* text, int16_t) { texts.emplace_back(text); });
    rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
    LxPeFixReport report;
    report.Clear();
    report.fixValid = 1;
    report.estimatedAccuracyM = 10.0;
    rig.bag.SetFixReport(&report, 0);
    rig.bag.OutputNmea();
    bool fixBeforeRmc = false;
    // Starts at 1 because the sentence before the current one is looked at. Index 0 cannot have a
    // FIX sentence in front of it.
    for (size_t i = 1; i < texts.size(); ++i) {
        if (texts[i].find("RMC") != std::string::npos) {
            fixBeforeRmc = texts[i - 1].find(",FIX,") != std::string::npos;
        }
    }
    EXPECT_TRUE(fixBeforeRmc) << "a valid fix's RMC comes after its FIX sentence";
    // Terminate leaves the handler in its slot with the valid report still set. OutputNmea must
    // stay silent for it all the same, and the FIN sentence waits for Cleanup.
    rig.bag.Terminate(r);
    texts.clear();
    rig.bag.OutputNmea();
    EXPECT_TRUE(texts.empty());
    rig.bag.Cleanup();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(",FIN,"), std::string::npos);
}

TEST(LxPeReqBag, code_phase_is_smoothed_while_measurement_requests_want_it) {
    struct Case {
        uint32_t kind;
        uint32_t periodMs;
        bool smoothed;
    };
    const Case cases[] = {
        {LX_REQ_MEAS_SINGLE_SHOT, 0, true},
        {LX_REQ_MEAS_PERIODIC, 20000, true},  // a response time of 20 s
        {LX_REQ_MEAS_PERIODIC, 2000, false},  // no response time
        {LX_REQ_SINGLE_SHOT, 0, false},
    };
    for (const Case& c : cases) {
        // Packs kind and period into one number for the failure text; the periods stay below
        // 100000, so the two parts do not overlap.
        SCOPED_TRACE(c.kind * 100000 + c.periodMs);
        BagRig rig;
        LxRequest* r = nullptr;
        if (c.kind == LX_REQ_MEAS_SINGLE_SHOT) {
            r = LxRequest::MakeMeasReqSingle(30, 50, 0, nullptr, nullptr, nullptr, 0, 0);
        } else if (c.kind == LX_REQ_MEAS_PERIODIC) {
            r = LxRequest::MakeMeasReqPeriodic(c.periodMs, 50, 0, nullptr, nullptr, nullptr, 0, 0);
        } else {
            r = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
        }
        rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
        LxPeTimeManager time;
        LxPeOscMgr osc(100e-9, &time);
        auto msmt = std::make_unique<LxPeMsmtMgr>(&osc);
        LxMeMsmtSet set;
        set.lms = 10000;
        set.meas[0].svId = 9;
        set.meas[0].statusFlags.SetWord(0, 0x102);
        // 0.0671234 s is 67.1234 ms. The smoothed value keeps the part below a whole millisecond,
        // hence the 0.1234 expected for SV 9.
        set.meas[0].transmitTimeS = 0.0671234;
        msmt->SetMsmtSet(set, 32);
        rig.bag.ProcessMeasurements(msmt.get());
        if (c.smoothed) {
            EXPECT_NEAR(rig.bag.GetSmoothedMs(9), 0.1234, 1e-9);
        } else {
            // 0.0 is the answer for an SV without a smoothed value, so the comparison can be
            // exact.
            EXPECT_EQ(rig.bag.GetSmoothedMs(9), 0.0);
        }
    }
}

}  // namespace

namespace {

// A smart-phone request (accuracy -1) widens its mask with time before its
// first fix: 50 m, then 200 m from 90 s on (a cold start's first pair), so
// a 150 m fix passes only after 90 s.
TEST(LxPeRqHdlrPeriodic, smartphone_request_relaxes_its_mask_with_time_before_the_first_fix) {
    PeriodicRig rig(-1, -1, LxRequest::kNoAccuracy);
    // 0 can mark "not accepted yet" because the epochs start at 2000. The loop stops at the first
    // accepted fix or gives up after 120000.
    uint32_t firstAcceptedLms = 0;
    for (uint32_t lms = 2000; lms <= 120000 && firstAcceptedLms == 0; lms += 1000) {
        rig.Epoch(lms, true, 150.0);
        if (rig.Handler()->AcceptedFixes() != 0) {
            firstAcceptedLms = lms;
        }
    }
    ASSERT_NE(firstAcceptedLms, 0u) << "the mask never relaxed";
    // The request was added at 1000, so its first 90 s end at 91000; the window up to 95000 leaves
    // room for the step of the epochs.
    EXPECT_GE(firstAcceptedLms, 90000u);
    EXPECT_LE(firstAcceptedLms, 95000u);
    // After that fix the mask holds at 200 m: a 150 m fix still passes, a
    // 300 m one does not.
    rig.Epoch(firstAcceptedLms + 1000, true, 150.0);
    EXPECT_EQ(rig.Handler()->AcceptedFixes(), 2u);
    rig.Epoch(firstAcceptedLms + 2000, true, 300.0);
    EXPECT_EQ(rig.Handler()->AcceptedFixes(), 2u);
}

// The request's own report carries the distance between its accepted fixes.
TEST(LxPeRqHdlrPeriodic, accepted_fixes_add_up_the_travelled_distance) {
    PeriodicRig rig(-1, -1, 50);
    // The rig's own Epoch sets no position, so the fixes are fed here with a latitude that moves
    // and a longitude that stays.
    auto epoch = [&](uint32_t lms, double latDeg) {
        LxPeFixReport report;
        report.Clear();
        report.lms = lms;
        report.fixValid = 1;
        report.estimatedAccuracyM = 10.0;
        report.latitudeDeg = latDeg;
        report.longitudeDeg = 139.6;
        rig.bag.UpdateTimeouts(lms);
        rig.bag.SetFixReport(&report, 0);
        rig.bag.EvaluateFix();
    };
    epoch(2000, 35.0);
    // The first accepted fix has no predecessor to measure from, so the sum starts at zero.
    EXPECT_FLOAT_EQ(rig.Handler()->GetFixReport()->travelledDistanceM, 0.0f);
    epoch(3000, 35.001);
    epoch(4000, 35.002);
    // A thousandth of a degree of latitude is about 111 m, and two such steps add up to about 222
    // m.
    EXPECT_NEAR(rig.Handler()->GetFixReport()->travelledDistanceM, 222.0, 2.0);
}

}  // namespace

// The chip's power record of the epoch becomes the PWR sentence, after the
// status sentences and before the rest of the standard ones; an all-zero
// record (a chip that reports none) gives no PWR.
TEST(LxPeReqBag, the_power_record_gives_the_pwr_sentence_only_when_not_empty) {
    LxMeMsmtSetInfo power;
    // The values are times that appear in the sentence as they are, for example values[3] = 700 as
    // SlpTm and values[4] = 1000 as MeasTm.
    power.values[0] = 300;
    power.values[1] = 300;
    power.values[2] = 300;
    power.values[3] = 700;
    power.values[4] = 1000;
    const float mw = 9.5f;
    // The power is a float whose bits are stored in the record's word. Copying the bytes keeps 9.5
    // intact, where a plain assignment could convert it.
    std::memcpy(&power.word, &mw, sizeof(mw));
    constexpr const char* kExpected =
        "$PLXOR,1,PWR,AvgP,9.500000,RFTm,300,RunT,300,OscTm,300,SlpTm,700,MeasTm,1000*";
    LxMeMsmtSetInfo empty;
    // The null pointer needs its cast so that the three list elements have one type and the loop
    // can deduce it.
    for (const auto* record : {&power, &empty, static_cast<LxMeMsmtSetInfo*>(nullptr)}) {
        SCOPED_TRACE(record == &power ? "power" : record == &empty ? "empty" : "none");
        BagRig rig;
        static std::vector<std::string> texts;
        texts.clear();
        LxRequest* r = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
        r->SetOnNmea([](LxRequest*, const char* text, int16_t) { texts.emplace_back(text); });
        rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
        LxPeFixReport report;
        report.Clear();
        report.fixValid = 1;
        rig.bag.SetFixReport(&report, 0);
        LxPeReqBag::NmeaExtras extras;
        extras.power = record;
        rig.bag.OutputNmea(extras);
        std::vector<std::string> pwr;
        // An index equal to the size means not found. With SAT missing, the check that it comes
        // before PWR then fails instead of passing by accident.
        size_t sat = texts.size();
        size_t pwrAt = texts.size();
        size_t rmc = texts.size();
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find(",SAT") != std::string::npos) {
                sat = i;
            } else if (texts[i].find(",PWR,") != std::string::npos) {
                pwr.push_back(texts[i]);
                pwrAt = i;
            } else if (texts[i].find("RMC") != std::string::npos) {
                rmc = i;
            }
        }
        if (record != &power) {
            EXPECT_TRUE(pwr.empty());
            continue;
        }
        ASSERT_EQ(pwr.size(), 1u);
        // rfind from position 0 tests for a prefix. The expected text stops at the asterisk, so
        // the checksum after it is not compared.
        EXPECT_EQ(pwr[0].rfind(kExpected, 0), 0u) << pwr[0];
        EXPECT_LT(sat, pwrAt);
        EXPECT_LT(pwrAt, rmc);
    }
}

namespace {

// Record 41 carries the primary request; read back into a bag without
// requests it is the restored primary whose response time the filter keeps.
TEST(LxPeReqBag, the_primary_record_round_trips_into_a_restored_primary) {
    BagRig rig;
    EXPECT_EQ(rig.bag.PrimaryRecord().marker, LxPeReqBagRecord::kNoPrimary);
    LxRequest* r = LxRequest::MakePosReqSingle(30, 75, 0, OnStartCb, nullptr, 0);
    ASSERT_EQ(rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr), 1);
    ASSERT_GE(rig.bag.PrimarySlot(), 0);
    const LxPeReqBagRecord written = rig.bag.PrimaryRecord();
    EXPECT_EQ(written.marker, LxPeReqBagRecord::kPrimaryExisted);
    EXPECT_EQ(written.timeoutS, 30);
    EXPECT_EQ(written.accuracyM, 75);
    EXPECT_EQ(written.rareFixMode, 1) << "a single shot of 2 s or more";
    // Remaining and elapsed time split the 30 s time-out between them, so their sum is 30000 ms
    // however much has already passed.
    EXPECT_EQ(written.remainingMs + written.elapsedMs, 30000u);

    BagRig other;
    LxPeReqBagRecord read = written;
    // Just the elapsed time is changed; the remaining time keeps its written value. The response
    // time read below is 30 * 1000 - 12000 = 18000, so the restore works from the time-out and the
    // elapsed time.
    read.elapsedMs = 12000;
    other.bag.RestoreFrom(read);
    // The slot number is replaced by this marker, as the bag holds no request that the restored
    // primary could point to.
    EXPECT_EQ(other.bag.PrimarySlot(), LxPeReqBag::kRestoredPrimary);
    EXPECT_EQ(other.bag.GetResponseTimeMs(), 18000);
    EXPECT_EQ(other.bag.GetAccuracyMaskForKf(), 75);
    EXPECT_TRUE(other.bag.GetRareFixMode());
    EXPECT_EQ(other.bag.PrimaryRecord().timeoutS, 30);
}

}  // namespace

namespace {

// Writes min(capacity, 4) samples and returns how many it wrote, so a report set up for three gets
// 7, 8 and 9.
uint32_t ThreeSampleProbe(LxEngine*, uint32_t* values, uint32_t capacity) {
    const uint32_t samples[] = {7, 8, 9, 10};
    uint32_t n = 0;
    for (; n < capacity && n < 4; ++n) {
        values[n] = samples[n];
    }
    return n;
}

// The host's CPU probe is asked at each experiment phase for the samples
// the report was set up with; they are logged and named in the CPU sentence
// of every fix until the next phase.
TEST(LxPeReqBag, cpu_samples_of_an_experiment_phase_appear_in_the_cpu_sentence) {
    BagRig rig;
    LxUtils::Instance()->SetLogFacMask(0xFFFFFFFFu);
    LxPeCallbacks callbacks(nullptr, LxEngineCreateCallbacks{});
    callbacks.SetCpuProbe(ThreeSampleProbe);
    static std::vector<std::string> texts;
    texts.clear();
    LxRequest* r = LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
    r->SetOnNmea([](LxRequest*, const char* text, int16_t) { texts.emplace_back(text); });
    rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr);
    LxPeFixReport report;
    report.Clear();
    report.fixValid = 1;
    // Sends one more fix with the same report and returns just its CPU sentences, so two calls
    // show whether the samples have changed in between.
    auto cpuSentences = [&] {
        texts.clear();
        rig.bag.SetFixReport(&report, 0);
        rig.bag.OutputNmea();
        std::vector<std::string> cpu;
        for (const std::string& t : texts) {
            if (t.find(",CPU") != std::string::npos) {
                cpu.push_back(t);
            }
        }
        return cpu;
    };
    // Three samples are asked for but two names are given. The third sample is still sent, with an
    // empty name, as in "a,7,b,8,,9".
    rig.bag.CpuReport().Set(&callbacks, 3, "a,b");
    EXPECT_TRUE(cpuSentences().empty()) << "no samples before the first phase";
    // Drops the lines logged so far, so that what is collected below comes from the change of
    // phase.
    rig.host.lines.clear();
    LxUtils::Instance()->NextExperimentPhase("next");
    std::string logged;
    for (const std::string& line : rig.host.lines) {
        logged += line.find("LXP,CPU") != std::string::npos ? line : "";
    }
    EXPECT_NE(logged.find("LXP,CPU,a,b"), std::string::npos) << logged;
    EXPECT_NE(logged.find("LXP,CPU,7,8,9"), std::string::npos) << logged;
    const std::vector<std::string> cpu = cpuSentences();
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].rfind("$PLXOR,0,CPU,a,7,b,8,,9*", 0), 0u) << cpu[0];
    // More samples than the report's ten are not asked for.
    rig.bag.CpuReport().Set(&callbacks, 25, "x");
    LxUtils::Instance()->NextExperimentPhase("again");
    // The request for 25 is cut to ten, and the probe has four samples to give, so four are
    // present: the count follows what the probe returned.
    EXPECT_EQ(rig.bag.CpuReport().PresentCount(), 4u);
}

}  // namespace

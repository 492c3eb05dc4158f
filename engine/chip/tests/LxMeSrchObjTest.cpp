/*
 * Drives one search object through its state machine by posting the events that the chip, the
 * acquisition manager and the object itself would send, then checks the state reached, the tasks
 * built and the reports sent. A drill list of codes ended by 0 sets the search phases, and a
 * second list sets the reacquisition phases after a lost track. Each state builds its task through
 * the factory double, which keeps the specifications in order, so a task list shows the path
 * taken. An object that ends first runs a kill task, and its closing reports wait until the chip
 * confirms the kill.
 */
#include "engine/chip/search/LxMeSrchObj.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/chip/tests/SearchFixture.h"
#include "engine/frame/LxMeSignal.h"

namespace {

using Ev = SoRouter::Event;
using LxMeSrchObjTest = SearchTest;

// The refinement algorithm numbers, or 100 + the kind for other tasks.
std::vector<int> Tasks(const std::vector<LxMeSoTaskParams>& specs) {
    std::vector<int> out;
    for (const LxMeSoTaskParams& s : specs) {
        out.push_back(s.kind == LxMeSoTaskKind::Ccrnmm ? s.algorithm
                                                       : 100 + static_cast<int>(s.kind));
    }
    return out;
}
// These use the same coding as Tasks, so one expected list can hold both sorts: {10, 11,
// kWait4Kill} is two refinement tasks followed by the kill task.
constexpr int kWait4Kill = 100 + static_cast<int>(LxMeSoTaskKind::Wait4Kill);
constexpr int kBin = 100 + static_cast<int>(LxMeSoTaskKind::Binwmm);
constexpr int kTrk = 100 + static_cast<int>(LxMeSoTaskKind::Trk);
constexpr int kPmmTrk = 100 + static_cast<int>(LxMeSoTaskKind::PmmTrk);
constexpr int kPm1Reacq = 100 + static_cast<int>(LxMeSoTaskKind::Pm1Reacq);
constexpr int kBit1d = 100 + static_cast<int>(LxMeSoTaskKind::Bit1d);

bool Has(const std::vector<Ev>& events, Ev e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

TEST_F(LxMeSrchObjTest, a_drill_list_runs_its_phases_then_reports_exhausted_and_the_channel) {
    // Code 14 runs Macq with algorithm 10 and code 17 runs Lacq with algorithm 11. The 0 that ends
    // the list leads to the kill task.
    const int16_t so = Make({14, 17});
    EXPECT_TRUE(In<&LxMeSrchObj::Macq>(so));
    Post(so, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(In<&LxMeSrchObj::Lacq>(so));
    Post(so, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
    EXPECT_EQ(Tasks(factory.Of(so)), (std::vector<int>{10, 11, kWait4Kill}));
    // Three tasks were built but one is alive: a new task replaces the one before it.
    EXPECT_EQ(factory.live, 1);
    EXPECT_TRUE(router.toAcqMgr.empty());  // nothing before the chip confirms the kill
    Post(so, DSP2SO_KILL_CONFIRMED);
    // The reason for the end comes first and the free channel second.
    EXPECT_EQ(router.toAcqMgr, (std::vector<Ev>{{SO2AM_EXHAUSTED, 0}, {SO2AM_CHAVAIL, 3}}));
}

TEST_F(LxMeSrchObjTest, commands_while_searching_end_the_object_as_stopped) {
    struct Case {
        const char* name;
        uint8_t signal;
        uint8_t parameter;
        bool phaseRunsOn;  // the current phase still ends with its own report
    };
    // Only the deferred kill lets Macq finish. The other three leave it at once, tracking mode 2
    // included, since an object still searching has no track to switch over.
    const Case cases[] = {
        {"kill deferred", AM2SO_KILL_DEFF, 0, true},
        {"kill now", AM2SO_KILL_IMMD, 0, false},
        {"tracking mode 2", AM2SO_TRKMODE, 2, false},
        {"kill partner", AM2SO_KILL_PARTNER, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        router.toAcqMgr.clear();
        const int16_t so = Make({14, 17});
        Post(so, c.signal, c.parameter);
        EXPECT_EQ(In<&LxMeSrchObj::Macq>(so), c.phaseRunsOn);
        if (c.phaseRunsOn) {
            // Code 17 is still in the list, but the pending kill takes precedence, so the object
            // ends here and Lacq is not entered.
            Post(so, DSP2SO_NOEGYFOUND);
        }
        EXPECT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
        Post(so, DSP2SO_KILL_CONFIRMED);
        // An object ended by command reports SO2AM_STOPPED, where one that ran out of phases
        // reports SO2AM_EXHAUSTED.
        EXPECT_EQ(router.toAcqMgr, (std::vector<Ev>{{SO2AM_STOPPED, 0}, {SO2AM_CHAVAIL, 3}}));
        container->Destroy(so);
    }
}

TEST_F(LxMeSrchObjTest, a_kill_reaching_a_parked_object_changes_nothing) {
    for (uint32_t trkMode : {0u, 2u}) {
        SCOPED_TRACE(trkMode);
        SetUp();
        int16_t so = 0;
        if (trkMode == 0) {
            // An empty drill list parks the object at once, waiting to be killed. The other branch
            // parks it through a rate change in discrete tracking, where it waits to start again.
            so = Make({0});
            ASSERT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
        } else {
            so = Make({14}, {}, 5, 3, 2);
            Post(so, AM2SO_CHANGE_RATE);
            ASSERT_TRUE(In<&LxMeSrchObj::WaitForResurrection>(so));
        }
        const size_t built = factory.Of(so).size();
        Post(so, AM2SO_KILL_IMMD);
        Post(so, AM2SO_KILL_IMMD_XPT_DBMAC);
        // A kill acted on here would build another task or mark the object as stopped, and would
        // break the restart that WaitForResurrection is waiting for.
        EXPECT_EQ(factory.Of(so).size(), built);
        EXPECT_FALSE(So(so).IsStopped());
        container->Destroy(so);
    }
}

TEST_F(LxMeSrchObjTest, lost_signal_in_tracking_goes_to_bins_or_to_reacquisition_by_budget) {
    struct Case {
        uint8_t budget;
        int task;
        int algorithm;
    };
    // The limit lies between 9 and 10: a budget of 10 pays for a bin search, while 9 and 0 go to
    // the reacquisition list, whose first code, 18, runs algorithm 9.
    const Case cases[] = {{10, kBin, 0}, {9, 9, 9}, {0, 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.budget));
        SetUp();
        aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
        const uint32_t drill[] = {1, 0};
        const uint32_t reacq[] = {18, 19, 20, 0};
        const int16_t so =
            container->Create(3, 5, 1, drill, reacq, false, false, 0, false, 0, 0, 0, false);
        Run();
        ASSERT_TRUE(In<&LxMeSrchObj::ContinuousTrack>(so));
        So(so).SetHacqBudget(c.budget);
        Post(so, DSP2SO_NOEGYFOUND);
        if (c.task == kBin) {
            EXPECT_TRUE(In<&LxMeSrchObj::FastBin5000>(so));
            EXPECT_EQ(LastTask(so).binMode, 4);
            // The bin search uses up the whole budget, so the same object cannot choose it again
            // on the next loss unless it is given a new one.
            EXPECT_EQ(So(so).GetHacqBudget(), 0);
        } else {
            EXPECT_TRUE(In<&LxMeSrchObj::FastRacq>(so));
            EXPECT_EQ(LastTask(so).algorithm, c.algorithm);
        }
        container->Destroy(so);
    }
}

TEST_F(LxMeSrchObjTest, a_reacquisition_list_runs_in_turn_and_then_kills) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    const uint32_t drill[] = {1, 0};
    const uint32_t reacq[] = {18, 19, 20, 0};
    const int16_t so =
        container->Create(3, 5, 1, drill, reacq, false, false, 0, false, 0, 0, 0, false);
    Run();
    Post(so, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(In<&LxMeSrchObj::FastRacq>(so));
    Post(so, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(In<&LxMeSrchObj::MediumRacq>(so));
    Post(so, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(In<&LxMeSrchObj::SlowRacq>(so));
    Post(so, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
    // Codes 18, 19 and 20 run algorithms 9, 10 and 11, one for each report of no energy, and the
    // end of the list builds the kill task.
    EXPECT_EQ(Tasks(factory.Of(so)), (std::vector<int>{kTrk, 9, 10, 11, kWait4Kill}));
    EXPECT_TRUE(engine.host.Logged("PEForcedFastReacq CLEARED SvId05\n"));
    // Energy found again in reacquisition goes back to tracking.
    container->Destroy(so);
    const int16_t again =
        container->Create(3, 5, 1, drill, reacq, false, false, 0, false, 0, 0, 0, false);
    Run();
    Post(again, DSP2SO_NOEGYFOUND);
    Post(again, DSP2SO_FREQ_BIT_YES);
    EXPECT_TRUE(In<&LxMeSrchObj::ContinuousTrack>(again));
}

TEST_F(LxMeSrchObjTest, a_rate_change_in_discrete_tracking_parks_and_resumes_with_the_new_rates) {
    const int16_t so = Make({14}, {}, 5, 3, 2);
    ASSERT_TRUE(In<&LxMeSrchObj::DiscreteTrack>(so));
    EXPECT_EQ(LastTask(so).reportIntervalMs, 1000);
    EXPECT_NE(std::find(router.toAcqMgr.begin(), router.toAcqMgr.end(), Ev{SO2AM_SINGLEPMM, 0}),
              router.toAcqMgr.end());
    // The new rates are set before the event because the object reads them from the acquisition
    // manager while handling it, as the log line with both values shows.
    acqMgr.pmmReportMs = 5000;
    acqMgr.onTimeMs = 400;
    Post(so, AM2SO_CHANGE_RATE);
    EXPECT_TRUE(In<&LxMeSrchObj::WaitForResurrection>(so));
    EXPECT_TRUE(engine.host.Logged(
        "LxMeSrchObj::DiscreteTrack: AM2SO_CHANGE_RATE: m_usPmmReportIntrvlMs = 5000, "
        "m_usPmmCorrTimeMs = 400\n"));
    // The tracking task is replaced by a kill task first, and the search with the new rates is
    // built only after the chip confirms, so the old and new tasks never share the channel.
    Post(so, DSP2SO_KILL_CONFIRMED);
    EXPECT_TRUE(In<&LxMeSrchObj::Pm1Reacq>(so));
    EXPECT_EQ(Tasks(factory.Of(so)), (std::vector<int>{kPmmTrk, kWait4Kill, kPm1Reacq}));
    EXPECT_EQ(LastTask(so).reportIntervalMs, 5000);
    EXPECT_EQ(LastTask(so).corrTimeMs, 400);
    EXPECT_EQ(factory.live, 1);
}

// The position engine asks for a tracked satellite's bit: a track whose own
// measurement holds the bit edge and the data's polarity answers at once and
// keeps running; one without either goes to the 1-D bit synchronisation. A
// track on a bit edge whose polarity was lost would otherwise answer every
// request without ever giving the position engine a bit it can use.
TEST_F(LxMeSrchObjTest, a_bit_request_in_track_is_answered_by_a_known_bit_edge) {
    using W = LxMeSoWindowInfo;
    // kBitValid decides: the second case stays in track without kMeasuredBitTiming, and the third
    // leaves although it has that flag, because the polarity is not known.
    const struct {
        uint32_t windowFlags;
        bool staysInTrack;
    } cases[] = {
        {W::kTimetagBitAligned | W::kMeasuredBitTiming | W::kBitValid, true},
        {W::kTimetagBitAligned | W::kBitValid, true},
        {W::kTimetagBitAligned | W::kMeasuredBitTiming, false},
        {W::kTimetagBitAligned, false},
        {0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowFlags);
        SetUp();
        // The object needs aligned bit time to start in tracking; the flags of the case replace it
        // only afterwards, so they affect the answer to the request and not the start.
        aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
        const int16_t so = Make({1});
        ASSERT_TRUE(In<&LxMeSrchObj::ContinuousTrack>(so));
        aid.window.flags = c.windowFlags;
        router.toAcqMgr.clear();
        Post(so, AM2SO_BITNEEDED, 1);
        const bool answered =
            std::find(router.toAcqMgr.begin(), router.toAcqMgr.end(),
                      Ev{SO2AM_BIT_MEASURED, static_cast<uint8_t>(so)}) != router.toAcqMgr.end();
        if (c.staysInTrack) {
            EXPECT_TRUE(In<&LxMeSrchObj::ContinuousTrack>(so));
            EXPECT_EQ(factory.Of(so).size(), 1u) << "the same tracking task";
            EXPECT_TRUE(answered);
            // An answer clears the request. Without one it stays set through the bit
            // synchronisation, which still has to deliver the bit.
            EXPECT_FALSE(So(so).IsBitNeeded());
        } else {
            EXPECT_TRUE(In<&LxMeSrchObj::bit1d>(so));
            EXPECT_FALSE(answered);
            EXPECT_TRUE(So(so).IsBitNeeded());
        }
        container->Destroy(so);
    }
}

TEST_F(LxMeSrchObjTest, tracking_mode_2_moves_a_tracking_object_to_discrete_tracking) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    const int16_t so = Make({1});
    ASSERT_TRUE(In<&LxMeSrchObj::ContinuousTrack>(so));
    Post(so, DSP2SO_FREQ_BIT_YES);  // ignored while tracking
    EXPECT_EQ(factory.Of(so).size(), 1u);
    Post(so, AM2SO_TRKMODE, 2);
    EXPECT_TRUE(In<&LxMeSrchObj::DiscreteTrack>(so));
    Post(so, AM2SO_TRKMODE, 0);
    EXPECT_TRUE(In<&LxMeSrchObj::bit1d>(so));  // the ms time is not known
}

TEST_F(LxMeSrchObjTest, the_first_drill_code_picks_the_first_state) {
    struct Case {
        uint32_t code;
        uint32_t windowFlags;
        int task;
    };
    // Code 1 tracks only with the bit time aligned and otherwise synchronises to the bit first.
    // Codes 12 and 15 run algorithms 18 and 12. Code 19 belongs to the reacquisition list, and as
    // a drill code it starts no search but goes straight to the kill task.
    const Case cases[] = {
        {1, LxMeSoWindowInfo::kTimetagBitAligned, kTrk},
        {1, 0, kBit1d},
        {2, 0, 100 + static_cast<int>(LxMeSoTaskKind::Bit2d)},
        {6, 0, kBin},
        {12, 0, 18},
        {15, 0, 12},
        {21, 0, 100 + static_cast<int>(LxMeSoTaskKind::Cw)},
        {19, 0, kWait4Kill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        aid.window.flags = c.windowFlags;
        const int16_t so = Make({c.code});
        EXPECT_EQ(Tasks(factory.Of(so)), std::vector<int>{c.task});
        container->Destroy(so);
    }
}

TEST_F(LxMeSrchObjTest, the_aiding_alone_can_place_the_signal) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    // 5e-8 s is about a twentieth of a C/A code chip and 1e-8 is 10 ppb. Aiding this tight lets
    // the object skip the Macq phase that code 14 would otherwise start.
    aid.window.timeUncS = 5e-8f;
    aid.window.dopplerUnc = 1e-8f;
    const int16_t so = Make({14});
    EXPECT_TRUE(In<&LxMeSrchObj::ContinuousTrack>(so));
    // IsNotMember returns 0 for a member, so this checks that the tracking task was told to start
    // from the aiding.
    EXPECT_TRUE(LastTask(so).options.IsNotMember(LxMeSrchObj::kOptRestartFromAiding) == 0);
}

TEST_F(LxMeSrchObjTest, micro_bin_after_the_first_fix_ends_the_search) {
    // The flag is true while the first fix is still to come: with false the fix has been made and
    // code 16 is refused, with true MicroBin runs.
    acqMgr.firstFix = false;
    const int16_t so = Make({16});
    EXPECT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
    acqMgr.firstFix = true;
    const int16_t before = Make({16}, {}, 6, 4);
    EXPECT_TRUE(In<&LxMeSrchObj::MicroBin>(before));
    EXPECT_EQ(LastTask(before).a3, 253);
    EXPECT_EQ(LastTask(before).timeMs, 30000);
}

TEST_F(LxMeSrchObjTest, a_poor_viterbi_report_restarts_tracking_once) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    const int16_t so = Make({1});
    // A report of 3 counts as poor and rebuilds the tracking task, which makes two.
    Post(so, DSP2SO_VITERBI, 3);
    EXPECT_TRUE(So(so).IsViterbiPoor());
    EXPECT_EQ(factory.Of(so).size(), 2u);
    Post(so, DSP2SO_VITERBI, 3);
    // The poor mark stays, so neither a second low report nor a high one of 200 builds another
    // task or turns the object to good; without this a weak signal would restart tracking again
    // and again.
    Post(so, DSP2SO_VITERBI, 200);
    EXPECT_EQ(factory.Of(so).size(), 2u);
    EXPECT_FALSE(So(so).IsViterbiGood());
}

TEST_F(LxMeSrchObjTest, a_good_viterbi_metric_restarts_tracking_once_with_the_good_flag) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    const int16_t so = Make({1});
    // The metric starts at -100 and a report adds its value less 20: 100 adds 80 and gives -20,
    // then 46 adds 26 and gives 6, which is enough for good.
    Post(so, DSP2SO_VITERBI, 100);  // -100 + 80
    EXPECT_EQ(So(so).GetVitMetric(), -20);
    Post(so, DSP2SO_VITERBI, 46);  // -20 + 26 = 6
    EXPECT_TRUE(So(so).IsViterbiGood());
    EXPECT_EQ(factory.Of(so).size(), 2u);
    // Reaching good puts the metric back to its start. The later report of 200 does not restart
    // tracking, because the good flag is already set.
    EXPECT_EQ(So(so).GetVitMetric(), -100);
    Post(so, DSP2SO_VITERBI, 200);
    EXPECT_EQ(factory.Of(so).size(), 2u);
}

TEST_F(LxMeSrchObjTest, stale_reports_of_a_replaced_task_are_dropped) {
    const int16_t so = Make({14, 17});
    // Two reports queued at once: the first ends Macq, the second belonged to
    // the Macq task and must not end Lacq.
    const LxHsmEvent e{DSP2SO_NOEGYFOUND, 0};
    // Both reports are queued before Run, so the second is still waiting when Macq has been
    // replaced. If Lacq took it as its own, the list would be used up and the object would end in
    // WaitHereToBeKilled.
    router.PostToSo(static_cast<uint8_t>(so), &e);
    router.PostToSo(static_cast<uint8_t>(so), &e);
    Run();
    EXPECT_TRUE(In<&LxMeSrchObj::Lacq>(so));
}

TEST_F(LxMeSrchObjTest, data_bits_follow_into_the_running_task) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    const int16_t so = Make({1});
    Post(so, AM2SO_DATABITS_NEEDED, 1);
    // The pointer is kept across both events, which holds only because the option is changed
    // inside the running task; a rebuild would destroy the task it points to.
    auto* task = static_cast<ScriptedTask*>(So(so).GetTask());
    EXPECT_NE(task->options & (1u << LxMeSrchObj::kOptDataBits), 0u);
    Post(so, AM2SO_DATABITS_NEEDED, 0);
    EXPECT_EQ(task->options & (1u << LxMeSrchObj::kOptDataBits), 0u);
    // This event leaves tracking for the bit synchronisation even though the window still says
    // that the bit time is aligned.
    Post(so, SO_LEAVE_TRACK_FOR_BIT);
    EXPECT_TRUE(In<&LxMeSrchObj::bit1d>(so));
}

TEST_F(LxMeSrchObjTest, get_awg_pwr_without_a_task_answers_zero) {
    const int16_t so = Make({14});
    EXPECT_EQ(So(so).GetAwgPwr(), cfg.GetRfClockA());
    So(so).SetHacqBudget(0);
    container->Destroy(so);
    LxMeSoLinks noFactory = links;
    // Only the factory is taken out of the copied links, so the second container still creates its
    // object, but that object has no task to ask; it answers 0 and logs the satellite and channel.
    noFactory.taskFactory = nullptr;
    LxMeSoCont bare(noFactory);
    const uint32_t drill[] = {14, 0};
    const uint32_t none[] = {0};
    const int16_t index = bare.Create(3, 5, 1, drill, none, false, false, 0, false, 0, 0, 0, false);
    EXPECT_EQ(bare.GetSo(index)->GetAwgPwr(), 0u);
    EXPECT_TRUE(engine.host.Logged("GetAwgPwr() missing m_psmDsp sv05 ch03\n"));
}

}  // namespace

namespace {

TEST_F(LxMeSrchObjTest, energy_in_a_drill_phase_chooses_the_next_step) {
    struct Case {
        const char* name;
        uint8_t svId;
        int16_t channel;
        bool bitKnown;
        bool limitAfterFix;
        bool bit2dAllowed;
        QStateHandler next;
    };
    // The order of the checks shows here: known bit time wins, then the limit after the fix ends
    // the search, then 2-D bit search is used if allowed. SBAS takes the 1-D search although 2-D
    // is allowed. With none of these the object goes from Macq to Lacq, even though the drill list
    // holds only code 14.
    const Case cases[] = {
        {"bit time known", 5, 3, true, false, true,
         LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>},
        {"search limit after the fix", 5, 3, false, true, true,
         LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>},
        {"2-D allowed", 5, 3, false, false, true, LxState<LxMeSrchObj, &LxMeSrchObj::bit2d>},
        {"SBAS without bit time", 40, 8, false, false, true,
         LxState<LxMeSrchObj, &LxMeSrchObj::bit1d>},
        {"neither", 5, 3, false, false, false, LxState<LxMeSrchObj, &LxMeSrchObj::Lacq>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        acqMgr.bit2dAllowed = c.bit2dAllowed;
        acqMgr.limit[0] = c.limitAfterFix;
        // The limit applies once the first fix is made, so that case needs both the limit set and
        // the first-fix flag cleared.
        acqMgr.firstFix = !c.limitAfterFix;
        const int16_t so = Make({14}, {}, c.svId, c.channel);
        ASSERT_TRUE(In<&LxMeSrchObj::Macq>(so));
        aid.window.flags = c.bitKnown ? LxMeSoWindowInfo::kTimetagBitAligned : 0;
        Post(so, DSP2SO_M1EGY, 7);
        EXPECT_NE(So(so).IsIn(c.next), 0);
        // The partner is told to end only when the object goes straight to tracking; in the other
        // cases the signal is not yet confirmed and the partner may still be needed.
        EXPECT_EQ(Has(router.toAcqMgr, {SO2AM_KILL_PARTNER, static_cast<uint8_t>(so)}), c.bitKnown);
        EXPECT_FALSE(So(so).IsStopped());
    }
}

TEST_F(LxMeSrchObjTest, a_frequency_and_bit_found_by_a_bin_search_chooses_the_next_step) {
    struct Case {
        const char* name;
        bool stopSet;
        float levelDbm;
        bool trackedElsewhere;
        QStateHandler next;
        bool stopped;
    };
    // A level of -144.0 dBm still counts as weak and goes to Hacq, while -143.9 dBm goes on to
    // tracking. A stop request or another object tracking the satellite ends this one as stopped,
    // whatever the level.
    const Case cases[] = {
        {"must stop", true, -130.0f, false, LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>,
         true},
        {"weak signal", false, -144.0f, false, LxState<LxMeSrchObj, &LxMeSrchObj::Hacq>, false},
        {"tracked elsewhere", false, -130.0f, true,
         LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>, true},
        {"on to tracking", false, -143.9f, false,
         LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.trackedElsewhere) {
            // The flag is raised only while the other object is made, so that it starts in
            // tracking on SV 5; the object under test then begins without known bit time.
            aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
            Make({1}, {}, 5, 4);
            aid.window.flags = 0;
        }
        const int16_t so = Make({6}, {}, 5, 3);
        ASSERT_TRUE(In<&LxMeSrchObj::FastBin5000>(so));
        // Set after the object has reached its bin search, so that the stop is seen when the
        // energy report is handled and not at the start.
        acqMgr.stopSet = c.stopSet;
        aid.levelDbm = c.levelDbm;
        Post(so, DSP2SO_FREQ_BIT_YES);
        EXPECT_NE(So(so).IsIn(c.next), 0);
        EXPECT_EQ(So(so).IsStopped(), c.stopped);
        acqMgr.stopSet = false;
    }
}

TEST_F(LxMeSrchObjTest, a_clock_adjustment_rebuilds_a_refinement_task_by_its_code_rate) {
    struct Case {
        uint8_t mask;
        bool fastCodeRate;
        bool keep;
        bool rebuilt;
    };
    // Bits 4 and 6 rebuild the task even when it asks to be kept. Bits 1 and 2 rebuild a task with
    // the fast code rate, and bit 3 one without it. The keep flag prevents the rebuild for bit 1,
    // and bit 5 leaves the task alone.
    const Case cases[] = {
        {1u << 4, false, true, true},   {1u << 6, false, true, true},
        {1u << 1, true, false, true},   {1u << 2, true, false, true},
        {1u << 3, true, false, false},  {1u << 3, false, false, true},
        {1u << 1, false, false, false}, {1u << 1, true, true, false},
        {1u << 5, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int(c.mask) << " fast " << c.fastCodeRate);
        SetUp();
        const int16_t so = Make({14});
        auto* task = static_cast<ScriptedTask*>(So(so).GetTask());
        task->fastCodeRate_ = c.fastCodeRate ? 1 : 0;
        task->keep = c.keep;
        Post(so, AM2SO_CMADJ_EVENT, c.mask);
        EXPECT_TRUE(In<&LxMeSrchObj::Macq>(so));
        // A rebuild happens inside the same state, so the number of tasks built is what tells it
        // from an event that was ignored.
        EXPECT_EQ(factory.Of(so).size(), c.rebuilt ? 2u : 1u);
    }
}

TEST_F(LxMeSrchObjTest, a_searching_object_without_a_channel_of_its_class_ends_itself) {
    // A GLONASS satellite off channel 8 asks for a class-1 channel and gets
    // none: the deferred kill ends it as stopped.
    const int16_t so = Make({14, 17}, {}, 55, 3);
    // No chip report is posted before this check: the object gives up by itself during its start,
    // without running the Macq phase to its end.
    EXPECT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
    Post(so, DSP2SO_KILL_CONFIRMED);
    EXPECT_EQ(router.toAcqMgr, (std::vector<Ev>{{SO2AM_STOPPED, 0}, {SO2AM_CHAVAIL, 3}}));
    // With a channel it moves there and gives the old one back.
    SetUp();
    // The answer must be in place before Make, as the object asks for its channel while starting.
    // It then runs on 10, and channel 3 is both released and announced to the acquisition manager.
    chanMgr.answers = {10};
    const int16_t moved = Make({14, 17}, {}, 55, 3);
    EXPECT_TRUE(In<&LxMeSrchObj::Macq>(moved));
    EXPECT_EQ(So(moved).GetChannel(), 10);
    EXPECT_EQ(chanMgr.released, std::vector<int16_t>{3});
    EXPECT_TRUE(Has(router.toAcqMgr, {SO2AM_CHAVAIL, 3}));
}

}  // namespace

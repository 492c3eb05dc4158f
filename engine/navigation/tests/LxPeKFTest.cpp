/*
 * Checks how the LxPeKF filter takes in a reference position, starts from it, clears it and hands
 * it on to first fix and the stored position. KfFixture builds the collaborators and gives the
 * filter pointers to them through LxPeKfLinks. In most tests SetInitPos fills the configuration,
 * InitSKF turns its working position into the solution, and the test reads either side back.
 * Table-driven tests build a new fixture and filter for each row, because modes, history and
 * motion levels carry over between calls on one filter. Failed preconditions are recorded by the
 * test host, so a test can count them and go on.
 */
#include "engine/navigation/LxPeKF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/navigation/LxPeFirstFix.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/tests/KfTestTime.h"

namespace {

// A stored GLONASS inter-channel bias.
struct StoredBias {
    // Same scale as the fixture's clock, whose current GPS second is 1000000, so 999000 means an
    // age of 1000 s.
    uint32_t t0;
    double bias;
    double variance;
};

// Members are built in declaration order, and that order matters: hub takes the address of
// time.manager and skf takes the address of hub, so each must follow what it points to. The links
// hold raw pointers into this same object, so a copy would still point at the original's members.
// Declare the fixture before the filter in a test, so that the filter is destroyed first. The
// first-fix links are not set here; tests that need them fill them in before making the filter.
struct KfFixture {
    KfFixture() {
        links.settings = &settings;
        links.time = &time.manager;
        links.nv = &nv;
        links.icBias = &icBias;
        links.asstPos = &asstPos;
        links.seqSkf = &skf;
        links.rangeAid = &rangeAid;
        links.slog = &sink;
    }
    RecordingEngine engine;
    LxSettings settings;
    // GPS second 1000000 at LMS 0, 2 s uncertain.
    KfTestTime time{1, 395200000, 2000000};
    LxNvMem nv{LxNvMemLinks()};
    GlnsIcBiasMgr icBias;
    LxPeAsstPosMgr asstPos{nullptr, nullptr};
    // The oscillator model the sequential filter takes its drift prior from.
    LxPeAsstMgr hub{&time.manager, LxPeAsstMgrLinks{}};
    LxPeSeqSkf skf{nullptr, nullptr, nullptr, &hub, nullptr, nullptr, nullptr};
    LxPeRangeAidGen rangeAid{nullptr, nullptr, nullptr, nullptr};
    RecordingSink sink;
    LxPeKfLinks links;
};

// Builds a reference at one fixed place, so that only the uncertainties vary between cases. The
// default altitude sigma of 30 m lies below the filter's 100 m floor, so a test that passes no
// sigma gets 100 m.
LxPeKfRefPos RefPos(double unc, double altSigma = 30.0) {
    LxPeKfRefPos p;
    p.latDeg = 37.5;
    p.lonDeg = 127.0;
    p.altM = 40.0;
    p.horizontalUncM = unc;
    p.altSigmaM = altSigma;
    return p;
}

}  // namespace

// Both parameters are in the settings before the filter is made, and no other call comes before
// Params() is read. The satellite list mixes a comma and a space as separators and must still give
// three entries.
TEST(LxPeKF, debug_parameters_come_from_the_settings) {
    KfFixture f;
    f.settings.AddDbgParam("MaskAngle", "5");
    f.settings.AddDbgParam("RemoveSats", "3,17 x40");
    LxPeKF kf(f.links);
    EXPECT_EQ(kf.Params().maskAngleDeg, 5);
    EXPECT_EQ(kf.Params().removeSats.Count(), 3);
}

// The rows sit on the edges of the decision. At 50 m, an age of 3599 s still gives SKF_EST, while
// 3600 s gives SKF_NVRAM and sets notRecent. The uncertainty kept is never below 3000 m: 50
// becomes 3000, but 5000 stays 5000. At 100000 m the position selects no mode at all, so the
// initial SKF_AUTO remains.
TEST(LxPeKF, reference_position_age_and_uncertainty_decide_the_mode) {
    struct Case {
        uint32_t ageS;
        double unc;
        uint32_t mode;
        float storedUnc;
        uint8_t notRecent;
    } cases[] = {
        {3599, 50.0, SKF_EST, 3000.0f, 0},
        {3600, 50.0, SKF_NVRAM, 3000.0f, 1},
        {10, 5000.0, SKF_EST, 5000.0f, 0},
        {10, 100000.0, SKF_AUTO, 100000.0f, 1},
    };
    for (const Case& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        const LxPeKfRefPos p = RefPos(c.unc);
        kf.SetInitPos(&p, c.ageS, LxPeAsstPosMgr::FROM_KF);
        EXPECT_EQ(kf.Config().initPos.mode, c.mode) << c.ageS << " " << c.unc;
        EXPECT_FLOAT_EQ(kf.Config().initPos.horizontalUncM, c.storedUnc);
        EXPECT_EQ(kf.Config().notRecent, c.notRecent);
        // InitSKF starts from the working copy, so it has to follow the configured mode.
        EXPECT_EQ(kf.Config().workingInitPos.mode, c.mode);
    }
}

// First fix checks its solutions against the reference position the filter
// was given; clearing the filter's position clears what first fix sees.
TEST(LxPeKF, the_reference_position_reaches_first_fix_and_is_cleared_with_it) {
    // Age does not make the reference invalid, as the 4000 s row shows; an uncertainty of 100000 m
    // does. Even then the coordinates, uncertainty and age are written, so a reader must look at
    // valid before using them.
    const struct {
        uint32_t ageS;
        double unc;
        uint8_t valid;
    } cases[] = {{10, 50.0, 1}, {4000, 50.0, 1}, {10, 100000.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ageS);
        KfFixture f;
        LxPeFirstFixRefPos ref;
        f.links.firstFixRefPos = &ref;
        LxPeKF kf(f.links);
        const LxPeKfRefPos p = RefPos(c.unc);
        kf.SetInitPos(&p, c.ageS, LxPeAsstPosMgr::FROM_NVRAM);
        EXPECT_EQ(ref.valid, c.valid);
        EXPECT_DOUBLE_EQ(ref.latDeg, 37.5);
        EXPECT_DOUBLE_EQ(ref.lonDeg, 127.0);
        EXPECT_DOUBLE_EQ(ref.heightM, 40.0);
        EXPECT_DOUBLE_EQ(ref.horizontalUncM, c.unc > 3000.0 ? c.unc : 3000.0);
        EXPECT_EQ(ref.ageS, static_cast<int32_t>(c.ageS));
        // Clearing without notice is enough to withdraw the reference from first fix.
        kf.ClearInitPos(false);
        EXPECT_EQ(ref.valid, 0);
    }
}

// An assisted position coarser than first fix's acceptance distance is no
// check for first fix: it would hold back a right solution until its
// time-out. A precise assisted position, and a stored one of any
// uncertainty, stay the check.
TEST(LxPeKF, a_coarse_assisted_position_is_no_check_for_first_fix) {
    // The limit lies between 225 m, which is kept, and 226 m, which is dropped. It applies to the
    // assisted source only: the same 3035 m from FROM_NVRAM stays valid.
    const struct {
        uint32_t source;
        double ownUncM;
        uint8_t valid;
    } cases[] = {
        {LxPeAsstPosMgr::FROM_AGPS, 3035.0, 0},  {LxPeAsstPosMgr::FROM_AGPS, 226.0, 0},
        {LxPeAsstPosMgr::FROM_AGPS, 225.0, 1},   {LxPeAsstPosMgr::FROM_AGPS, 50.0, 1},
        {LxPeAsstPosMgr::FROM_NVRAM, 3035.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.ownUncM);
        KfFixture f;
        LxPeFirstFixRefPos ref;
        LxPeFirstFix firstFix(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ref, nullptr);
        f.links.firstFixRefPos = &ref;
        f.links.firstFix = &firstFix;
        LxPeKF kf(f.links);
        // The position's own uncertainty goes into the assistance manager because the reference
        // cannot show it: SetInitPos raises anything below 3000 m to 3000, so 50 m and 226 m would
        // look the same there.
        LxPeAsstPosLla own;
        own.latDeg = 37.5;
        own.lonDeg = 127.0;
        own.altM = 40.0;
        own.horizontalUncM = c.ownUncM;
        own.verticalUncM = 30.0;
        f.asstPos.SetPos(own, c.source, LxPeAsstPosMgr::STATIC, nullptr, nullptr, true);
        const LxPeKfRefPos p = RefPos(c.ownUncM);
        kf.SetInitPos(&p, 0, c.source);
        // SetInitPos itself accepts every row. The coarse ones are dropped later, in
        // SetMsmtFirstFix, so this must hold before that call for the final check to mean
        // anything.
        ASSERT_EQ(ref.valid, 1);
        // No measurements: first fix gives no position, but the check it
        // would use is decided.
        EXPECT_EQ(kf.SetMsmtFirstFix(nullptr), 0);
        EXPECT_EQ(ref.valid, c.valid);
        // The filter still starts from the reference.
        EXPECT_DOUBLE_EQ(kf.Config().workingInitPos.latDeg, 37.5);
    }
}

// The start-up statistics ask the filter whether it holds a position; a
// stored or assisted reference position counts from the moment it arrives.
TEST(LxPeKF, a_reference_position_makes_a_position_available) {
    // Age plays no part here: a position two hours old still counts as available. The 100000 m
    // row, which selects no mode, does not.
    const struct {
        double unc;
        uint32_t ageS;
        bool available;
    } cases[] = {{50.0, 20, true}, {50.0, 7200, true}, {100000.0, 20, false}};
    for (const auto& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        const LxPeKFAsstView& view = kf;
        EXPECT_FALSE(view.IsPosAvailable());
        const LxPeKfRefPos p = RefPos(c.unc);
        kf.SetInitPos(&p, c.ageS, LxPeAsstPosMgr::FROM_NVRAM);
        EXPECT_EQ(view.IsPosAvailable(), c.available) << c.unc << " " << c.ageS;
        kf.ClearInitPos(false);
        EXPECT_FALSE(view.IsPosAvailable());
    }
}

// The first position is 4000 s old and so sets SKF_NVRAM. The second is 1 s old and would give
// SKF_EST if it were precise, but at 100000 m it leaves the mode alone. The uncertainty is
// overwritten all the same, so mode and uncertainty can come from different positions.
TEST(LxPeKF, huge_uncertainty_keeps_the_previous_mode) {
    KfFixture f;
    LxPeKF kf(f.links);
    const LxPeKfRefPos old = RefPos(50.0);
    kf.SetInitPos(&old, 4000, LxPeAsstPosMgr::FROM_NVRAM);
    const LxPeKfRefPos vague = RefPos(100000.0);
    kf.SetInitPos(&vague, 1, LxPeAsstPosMgr::FROM_KF);
    EXPECT_EQ(kf.Config().initPos.mode, SKF_NVRAM);
    EXPECT_FLOAT_EQ(kf.Config().initPos.horizontalUncM, 100000.0f);
}

// A sigma of 80 m from FROM_KF is raised to the 100 m floor. For the assisted position 120 m is
// cut to 50 m, which is below that floor, so the cap has to win over the floor.
TEST(LxPeKF, reference_altitude_sigma_has_a_floor_and_an_assisted_cap) {
    KfFixture f;
    LxPeKF kf(f.links);
    const LxPeKfRefPos p = RefPos(50.0, 80.0);
    kf.SetInitPos(&p, 10, LxPeAsstPosMgr::FROM_KF);
    EXPECT_FLOAT_EQ(kf.Config().altAsst.sigmaM, 100.0f);

    // Done before the assisted position arrives. In asst_view_position_goes_the_same_way, which
    // makes no such call, a sigma of 250 m from the same source is kept as it is.
    f.nv.SetDataToIgnore(0x40, false);
    const LxPeKfRefPos q = RefPos(50.0, 120.0);
    kf.SetInitPos(&q, 10, LxPeAsstPosMgr::FROM_AGPS);
    EXPECT_FLOAT_EQ(kf.Config().altAsst.sigmaM, 50.0f);
    EXPECT_EQ(kf.IgnoreRomAlm(), 1);
    EXPECT_EQ(kf.RecentAgps(), 1);
    EXPECT_NE(kf.NavFlags() & (1u << 16), 0u);
    EXPECT_TRUE(f.engine.host.Logged(
        "Updating the altitude assistance sigma to 50. It was 120.0, source 2\n"));
}

// An altitude marked UNITTEST is pinned: the reference brings 40 m, yet the 7 m set by hand must
// survive SetInitPos. The source has to be set before that call.
TEST(LxPeKF, a_unit_test_altitude_is_not_replaced) {
    KfFixture f;
    LxPeKF kf(f.links);
    kf.MutableConfig().altAsst.source = LxPeAsstPosMgr::UNITTEST;
    kf.MutableConfig().altAsst.altM = 7.0;
    const LxPeKfRefPos p = RefPos(50.0, 300.0);
    kf.SetInitPos(&p, 10, LxPeAsstPosMgr::FROM_KF);
    EXPECT_DOUBLE_EQ(kf.Config().altAsst.altM, 7.0);
}

// Eleven positions with altitudes 0 to 10 are offered to ten slots. The last slot holds altitude
// 9, so a full history drops the newcomer and does not push out the oldest entry. Clearing empties
// it and puts mode, uncertainty and altitude sigma back to SKF_AUTO, 3000 m and 100 m.
TEST(LxPeKF, history_holds_ten_positions_until_cleared) {
    KfFixture f;
    LxPeKF kf(f.links);
    for (int i = 0; i < 11; ++i) {
        LxPeKfRefPos p = RefPos(50.0);
        p.altM = i;
        kf.SetInitPos(&p, static_cast<uint32_t>(i), LxPeAsstPosMgr::FROM_KF);
    }
    EXPECT_EQ(kf.Config().historyCount, 10);
    EXPECT_DOUBLE_EQ(kf.Config().history[9].position.altM, 9.0);
    kf.ClearInitPos(false);
    EXPECT_EQ(kf.Config().historyCount, 0);
    EXPECT_EQ(kf.Config().initPos.mode, SKF_AUTO);
    EXPECT_FLOAT_EQ(kf.Config().initPos.horizontalUncM, 3000.0f);
    EXPECT_FLOAT_EQ(kf.Config().altAsst.sigmaM, 100.0f);
}

TEST(LxPeKF, clearing_with_notice_tells_the_others_and_logs_the_record) {
    KfFixture f;
    LxPeKF kf(f.links);
    const LxPeKfRefPos p = RefPos(50.0);
    // Set before SetInitPos, since the filter's high-speed flag is checked straight after that
    // call. It also gives the manager a state other than STATIC, so that its reset can be seen
    // further down.
    f.asstPos.SetUserDyn(LxPeAsstPosMgr::HIGH_SPEED);
    kf.SetInitPos(&p, 10, LxPeAsstPosMgr::FROM_AGPS);
    EXPECT_EQ(kf.Config().highSpeedConfirmed, 1);
    EXPECT_EQ(kf.Config().flyingConfirmed, 0);
    // Host acquisition assistance: only a full reset of the range aiding drops it.
    LxMeSatAid* hostAid = f.rangeAid.GetList().GetOrCreate(4);
    ASSERT_NE(hostAid, nullptr);
    hostAid->source = LxPeRangeAidGen::kSourceAssist;
    kf.ClearInitPos(true);
    EXPECT_EQ(kf.ClearInitPosRequested(), 1);
    EXPECT_EQ(f.asstPos.GetUserDyn(), LxPeAsstPosMgr::STATIC);  // the manager was cleared
    EXPECT_EQ(kf.Config().highSpeedConfirmed, 0);
    EXPECT_FALSE(f.rangeAid.HasAiding()) << "a full reset of the range aiding";
    // The record is parsed back from the sink's text, which tests that it can be read as well as
    // that it was written.
    auto entry = ReadBack(f.sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 54u);
}

// A null position must be reported once and leave the configuration as it was, with the mode still
// SKF_AUTO.
TEST(LxPeKF, null_reference_position_asserts) {
    KfFixture f;
    LxPeKF kf(f.links);
    kf.SetInitPos(static_cast<const LxPeKfRefPos*>(nullptr), 0, LxPeAsstPosMgr::FROM_KF);
    ASSERT_EQ(f.engine.host.panics.size(), 1u);
    EXPECT_EQ(kf.Config().initPos.mode, SKF_AUTO);
}

// The assistance side hands over plain values through the base interface. They must end in the
// same configuration fields as a direct call: 5 s old and 20 m uncertain gives SKF_EST.
TEST(LxPeKF, asst_view_position_goes_the_same_way) {
    KfFixture f;
    LxPeKF kf(f.links);
    LxPeKFAsstView& view = kf;
    view.SetInitPos(LxPeKFAsstView::Position{1.0, 2.0, 3.0, 20.0, 250.0}, 5,
                    LxPeAsstPosMgr::FROM_AGPS);
    EXPECT_EQ(kf.Config().initPos.mode, SKF_EST);
    EXPECT_FLOAT_EQ(kf.Config().altAsst.sigmaM, 250.0f);
}

// Median sorts the caller's array in place, so the caller loses its original order. For an even
// count it averages the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5. A count of zero is
// a caller's error and is reported to the host.
TEST(LxPeKF, median_sorts_and_takes_the_middle) {
    KfFixture f;
    LxPeKF kf(f.links);
    float odd[] = {3, 1, 2};
    EXPECT_FLOAT_EQ(kf.Median(odd, 3), 2.0f);
    EXPECT_FLOAT_EQ(odd[0], 1.0f);
    float even[] = {4, 1, 3, 2};
    EXPECT_FLOAT_EQ(kf.Median(even, 4), 2.5f);
    EXPECT_TRUE(f.engine.host.panics.empty());
    kf.Median(even, 0);
    EXPECT_EQ(f.engine.host.panics.size(), 1u);
}

// The variance of each horizontal axis is half the squared uncertainty, with a floor of 1000: 3000
// m gives 9e6 / 2 = 4.5e6 and 50 m gives 1250, while 40 m would give 800 and is raised to 1000.
// The error estimate keeps the unfloored 40 m.
TEST(LxPeKF, start_seeds_horizontal_variances_from_the_uncertainty) {
    struct Case {
        double unc;
        double variance;
    } cases[] = {{3000.0, 4.5e6}, {40.0, 1000.0}, {50.0, 1250.0}};
    for (const Case& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        const LxPeKfRefPos p = RefPos(c.unc);
        kf.SetInitPos(&p, 10, LxPeAsstPosMgr::FROM_KF);
        // SetInitPos has a 3000 m floor, so the 40 m and 50 m rows must be written into the
        // working position after it.
        kf.MutableConfig().workingInitPos.horizontalUncM = static_cast<float>(c.unc);
        // A count other than zero, so that the check for zero below proves that InitSKF resets it.
        kf.SetFixCount(4);
        kf.SetLmsNow(5000);
        // A drift known to 20 m/s.
        f.hub.GetOscMgr().SetOscOff(0.0, 20.0 / 0.299792458 * 1e-9, 0);
        kf.InitSKF();
        EXPECT_DOUBLE_EQ(kf.Solution().horizontalVarM2[0], c.variance) << c.unc;
        EXPECT_DOUBLE_EQ(kf.Solution().horizontalVarM2[1], c.variance);
        EXPECT_DOUBLE_EQ(kf.Solution().estPosErrM, c.unc);
        EXPECT_EQ(kf.Solution().fromRefPos, 1);
        EXPECT_EQ(kf.Solution().rtLms, 5000u);
        EXPECT_EQ(kf.FixCount(), 0u);
        EXPECT_NE(kf.NavFlags() & (1u << 3), 0u);
        // A recent start: the filter's position and its vertical variance.
        EXPECT_EQ(f.skf.GetLla()[0], 37.5);
        EXPECT_EQ(f.skf.GetLla()[1], 127.0);
        // 10000 is the square of 100 m, although the reference came with a sigma of only 30 m.
        EXPECT_EQ(f.skf.P(7, 7), 10000.0);
        // The drift sigma is the filter's own, from the oscillator model.
        EXPECT_DOUBLE_EQ(kf.Solution().clockDriftSigma, std::sqrt(f.skf.P(6, 6)));
        EXPECT_NEAR(kf.Solution().clockDriftSigma, 20.0, 0.1);
    }
}

// The real-time record that the output reads starts with the filter: a
// first start that had no position (the record at the centre of the Earth)
// and a restart away from an earlier record both report the new start.
TEST(LxPeKF, start_seeds_the_real_time_record) {
    struct Case {
        double fromLat;
        double fromLon;
    } cases[] = {{0.0, 0.0}, {-33.0, 18.0}};
    for (const Case& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        LxPeKfSolution& s = kf.MutableSolution();
        s.rt.lla[0] = c.fromLat;
        s.rt.lla[1] = c.fromLon;
        s.rt.lla[2] = -6378037.0;
        s.rt.speed = 12.0;
        // Written directly, without SetInitPos and its 3000 m floor, so that the record can show
        // an error of 12 m. The earlier speed of 12 m/s must not survive the start.
        LxPeKfInitPos& w = kf.MutableConfig().workingInitPos;
        w.latDeg = 35.132;
        w.lonDeg = 139.624;
        w.altM = 64.0;
        w.horizontalUncM = 12.0f;
        w.mode = SKF_EST;
        kf.SetLmsNow(135000);
        kf.InitSKF();
        const LxPeSkfRt& rt = kf.Solution().rt;
        EXPECT_DOUBLE_EQ(rt.lla[0], 35.132) << c.fromLat;
        EXPECT_DOUBLE_EQ(rt.lla[1], 139.624);
        EXPECT_DOUBLE_EQ(rt.lla[2], 64.0);
        EXPECT_EQ(rt.lms, 135000u);
        EXPECT_DOUBLE_EQ(rt.estPosErr, 12.0);
        EXPECT_DOUBLE_EQ(rt.speed, 0.0);
        EXPECT_EQ(rt.dts, 0);
    }
}

// The request must be set before InitSKF, which picks the starting motion level from it: 0.01 in
// rare-fix mode, otherwise 0.1. The drift-rate level starts at 2.5 either way.
TEST(LxPeKF, start_motion_level_follows_the_rare_fix_mode) {
    for (uint8_t rare : {0, 1}) {
        KfFixture f;
        LxPeKF kf(f.links);
        LxPeCommonReqParms parms;
        parms.rareFixMode = rare;
        kf.SetRequestParams(parms);
        kf.InitSKF();
        EXPECT_DOUBLE_EQ(kf.MotionAccel(), rare != 0 ? 0.01 : 0.1);
        EXPECT_DOUBLE_EQ(kf.DriftRateLevel(), 2.5);
        EXPECT_TRUE(f.engine.host.Logged(rare != 0 ? "SetRequestParams: RareFixMode true\n"
                                                   : "SetRequestParams: RareFixMode false\n"));
    }
}

// The current offset is 7 and the saved one 42, so the result shows which was taken. A current
// uncertainty of 12001 us goes to the time manager, with offset 0 and 2 s, even though the saved
// pair is good to 100 us; 12000 us still allows the saved pair.
TEST(LxPeKF, restore_time_offset_takes_the_saved_pair_or_the_time_manager) {
    struct Case {
        uint32_t unc;
        uint32_t savedUnc;
        int32_t dts;
        uint32_t wantUnc;
    } cases[] = {
        {12001, 100, 0, 2000000},  // too coarse: the time manager's figure
        {12000, 100, 42, 100},     // fine: the saved pair
        {500, 20000, 7, 500},      // saved pair too coarse: unchanged
    };
    for (const Case& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        kf.SetTimeOffset(7, c.unc);
        kf.SetSavedTimeOffset(42, c.savedUnc);
        kf.RestoreTimeOffset();
        EXPECT_EQ(kf.Dts(), c.dts) << c.unc;
        EXPECT_EQ(kf.TimeUncUs(), c.wantUnc) << c.unc;
    }
}

// A stored bias replaces the table value only if its variance is finite and not negative and its
// time lies before the current second. The fixture's clock is week 1 plus 395200 s, that is 604800
// + 395200 = 1000000, so a t0 of 1000000 is already refused. The variance grows by 1e-20 per
// second of age, here 1000 * 1e-20, up to a cap of 1e-9. A variance of exactly zero also sets the
// common bias to zero.
TEST(LxPeKF, glonass_biases_from_settings_and_store) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        StoredBias stored;
        bool hasStored;
        double wantBias;
        double wantVariance;
        double wantCommon;
    } cases[] = {
        {"none stored", {0, 0, 0}, false, 1.5, 1e-9, 0.25},
        {"variance zero", {10, 4.0, 0.0}, true, 4.0, 0.0, 0.0},
        {"negative variance", {10, 4.0, -1e-12}, true, 1.5, 1e-9, 0.25},
        {"NaN variance", {10, 4.0, kNaN}, true, 1.5, 1e-9, 0.25},
        {"infinite variance", {10, 4.0, kInf}, true, 1.5, 1e-9, 0.25},
        {"grown", {999000, 4.0, 1e-10}, true, 4.0, 1e-10 + 1000 * 1e-20, 0.25},
        {"grown past the cap", {999000, 4.0, 2e-9}, true, 4.0, 1e-9, 0.25},
        {"dated in the future", {1000000, 4.0, 1e-10}, true, 1.5, 1e-9, 0.25},
    };
    for (const Case& c : cases) {
        KfFixture f;
        float table[14];
        for (float& b : table) {
            b = 1.5f;
        }
        f.settings.SetExtGlnsBias(table, 0.25f);
        if (c.hasStored) {
            f.icBias.Update(3, c.stored.t0, c.stored.bias, c.stored.variance);
        }
        LxPeKF kf(f.links);
        kf.InitSKF();
        const LxPeKfGlnsBiasState& g = kf.GlnsBiases();
        EXPECT_DOUBLE_EQ(g.dhw[3], c.wantBias) << c.what;
        EXPECT_DOUBLE_EQ(g.phw[3], c.wantVariance) << c.what;
        EXPECT_DOUBLE_EQ(g.commonBias, c.wantCommon) << c.what;
        // Only index 3 was stored; its neighbour must keep the table's 1.5 in every row.
        EXPECT_DOUBLE_EQ(g.dhw[4], 1.5) << c.what;
    }
}

// At zero distance the assistance sigma is used unchanged, and 10 km away 50 m has grown to 400 m.
// A sigma of 500 m is still 500 m at 39 km, while at 40.1 km the result is 2000 m. The altitude
// itself is passed on unchanged at any of these distances.
TEST(LxPeKF, altitude_assistance_sigma_grows_with_distance) {
    // 1 degree of latitude is about 111 km; these offsets put the assistance
    // at chosen distances north of the position.
    struct Case {
        float sigmaA;
        double northM;
        double want;
    } cases[] = {
        {50.0f, 0.0, 50.0},
        {50.0f, 10000.0, 400.0},
        {500.0f, 39000.0, 500.0},
        {50.0f, 40100.0, 2000.0},
    };
    for (const Case& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        LxPeKfAltAsst& a = kf.MutableConfig().altAsst;
        a.sigmaM = c.sigmaA;
        a.latDeg = 37.0 + c.northM / 111000.0;
        a.lonDeg = 127.0;
        a.altM = 120.0;
        const LxPeKfAltMeas m = kf.MakeAltAsstMeas(37.0, 127.0);
        EXPECT_NEAR(m.sigmaM, c.want, 1e-6) << c.sigmaA << " " << c.northM;
        EXPECT_DOUBLE_EQ(m.altM, 120.0);
        EXPECT_EQ(m.kind, 3u);
        EXPECT_EQ(m.present, 1);
    }
}

TEST(LxPeKF, request_parameters_record_round_trip_and_versions) {
    RecordingEngine engine;
    RecordingSink sink;
    LxPeCommonReqParms out;
    out.accuracyMaskM = 50;
    out.responseTimeS = 30;
    out.rareFixMode = 1;
    ASSERT_EQ(out.ToSlog(&sink, 0), 1);
    auto entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    LxPeCommonReqParms in;
    ASSERT_EQ(in.FromSlog(*entry), 1);
    EXPECT_EQ(in.accuracyMaskM, 50);
    EXPECT_EQ(in.responseTimeS, 30);
    EXPECT_EQ(in.rareFixMode, 1);
    EXPECT_TRUE(engine.host.panics.empty());
    // An unsupported version is a caller's error: nothing is accepted and the host gets one panic.
    // The count stays at one to the end of the test, which shows that the bad stored record below
    // takes the other path.
    EXPECT_EQ(out.ToSlog(&sink, 1), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);

    // Bytes left over refuse a stored record and are counted; they no longer
    // stop the engine (found by fuzzing the stored records).
    SysLogEntry longer;
    longer.Open(LxPeCommonReqParms::kType, 2);
    longer.PutU16(10);
    longer.PutU16(20);
    longer.PutU16(0);
    longer.PutU8(9);
    RecordingSink longerSink;
    ASSERT_GT(longer.Write(&longerSink), 0);
    auto stored = ReadBack(longerSink.lines);
    ASSERT_NE(stored, nullptr);
    // The counter belongs to the class and not to one entry, so only its change can be compared.
    const uint32_t refusedBefore = SysLogEntry::RefusedReads();
    EXPECT_EQ(in.FromSlog(*stored), 0);
    EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

// The new rate is blended with the old level by the weight exp(-0.7 * dt). From 10 to 11 m/s in 1
// s the weight is 0.4966, giving 0.5034 * 1 + 0.4966 * 0.1 = 0.553. The limit applies after
// blending: braking at 9.9 m/s^2 blends to about -4.93 and is then held at -3. The drift level
// shrinks by 0.0333 per second, but not below half: 120 s gives 0.5 * 2.5.
TEST(LxPeKF, motion_level_follows_the_speed_change) {
    struct Case {
        double dtS;
        double speed;
        double varSum;
        double wantAccel;
        double wantDriftLevel;
    } cases[] = {
        // The first run after a start only takes the speed.
        {0.1, 10.0, 1.0, 0.1, 2.5},  // too short a step: nothing changes
        {1.0, 11.0, 1.0, 0.5034146962085899 * 1.0 + 0.49658530379141 * 0.1, (1 - 0.0333) * 2.5},
        {1.0, 11.0, 30.0, 0.1, (1 - 0.0333) * 2.5},  // uncertain velocity: the level stays
        {120.0, 70.0, 1.0, 0.5, 0.5 * 2.5},          // long gap: the new rate alone
        {2.0, 4.0, 1.0, (1 - std::exp(-1.4)) * -3.0 + std::exp(-1.4) * 0.1, (1 - 0.0666) * 2.5},
        {1.0, 0.1, 1.0, -3.0, (1 - 0.0333) * 2.5},   // hard braking: limited to 3 m/s^2
        {1.0, 10.01, 1.0, 0.1, (1 - 0.0333) * 2.5},  // small change: raised to the 0.1 floor
    };
    for (const Case& c : cases) {
        KfFixture f;
        LxPeKF kf(f.links);
        kf.InitSKF();
        LxPeKF::MotionInput in;
        // Three calls are needed: one to reset, one to store 10 m/s as the previous speed, and one
        // with the step under test. Without the second, the speed change would have no known
        // starting point.
        in.motionReset = true;
        kf.UpdateMotionLevels(in);
        in.motionReset = false;
        in.speedMps = 10.0;
        kf.UpdateMotionLevels(in);  // seeds the previous speed
        in.speedMps = c.speed;
        in.dtS = c.dtS;
        in.velocityVar[0] = c.varSum;
        kf.UpdateMotionLevels(in);
        EXPECT_NEAR(kf.MotionAccel(), c.wantAccel, 1e-7) << c.dtS << " " << c.speed;
        EXPECT_NEAR(kf.DriftRateLevel(), c.wantDriftLevel, 1e-12) << c.dtS;
    }
}

// The stored start reaches the NV store as the reference position, unless a
// better one is held: a filter started from a direct-navigation estimate
// would otherwise leave that estimate as the next start's position after a
// fix of a few metres.
TEST(LxPeKF, the_first_fix_of_a_run_replaces_a_poorer_reference_position) {
    constexpr double kFixLat = 37.5;
    constexpr double kFixLon = 127.0;
    // A held position survives only if it is recent, near and no coarser than the new start's 3000
    // m. Each replaced row breaks one or more of these: 3601 s is just over an hour, and 0.05
    // degrees of latitude is about 5.5 km, against about 110 m for the 0.001 that is kept.
    const struct {
        const char* what;
        bool held;
        double heldLat;
        double heldUncM;
        uint32_t heldAgeS;
        bool replaced;
    } cases[] = {
        {"nothing held", false, 0.0, 0.0, 0, true},
        {"direct-navigation estimate", true, kFixLat + 0.002, 100000.0, 3601, true},
        {"old precise position", true, kFixLat, 6.0, 3601, true},
        {"recent precise position far off", true, kFixLat + 0.05, 6.0, 10, true},
        {"recent position as coarse as the start", true, kFixLat, 3000.0, 10, false},
        {"recent precise position nearby", true, kFixLat + 0.001, 6.0, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KfFixture f;
        // This manager is given the clock, unlike the fixture's own, because the test depends on
        // the age of the position. It replaces the fixture's in the links before the filter is
        // made.
        LxPeAsstPosMgr ref(nullptr, &f.time.manager);
        f.links.asstPos = &ref;
        if (c.held) {
            LxPeGpsTimeMs now;
            f.time.manager.LmsToGps(0, &now);
            LxPeGpsWeekMs stamp;
            stamp.week = now.week;
            // The largest age, 3601 s, is far less than the 395200 s already gone in the week, so
            // the subtraction cannot wrap and the week number stays right.
            stamp.msOfWeek = now.msOfWeek - c.heldAgeS * 1000;
            LxPeAsstPosLla held;
            held.latDeg = c.heldLat;
            held.lonDeg = kFixLon;
            held.altM = 40.0;
            held.horizontalUncM = c.heldUncM;
            held.verticalUncM = 2000.0;
            ref.SetPos(held, LxPeAsstPosMgr::FROM_KF, LxPeAsstPosMgr::STATIC, &stamp, nullptr,
                       false);
        }
        LxPeKF kf(f.links);
        LxPeKfSolution& s = kf.MutableSolution();
        s.rtLatDeg = kFixLat;
        s.rtLonDeg = kFixLon;
        s.rtAltM = 55.0;
        // The order matters: the first call takes the start position from the real-time fields set
        // above, and the second compares that start with the held position and stores it if it is
        // better.
        kf.InitPosFromRt();
        kf.PersistInitPosIfMoved();

        LxPeAsstPosLla now;
        ASSERT_EQ(ref.GetPosIfValid(&now), 1);
        if (c.replaced) {
            EXPECT_DOUBLE_EQ(now.latDeg, kFixLat);
            EXPECT_DOUBLE_EQ(now.altM, 55.0);
            // The stored uncertainty is the start's 3000 m, not that of the fix, and the age of
            // zero below shows that it was stamped with the current time.
            EXPECT_DOUBLE_EQ(now.horizontalUncM, 3000.0);
            int32_t ageS = -1;
            ASSERT_TRUE(ref.GetPosAgeSec(&ageS));
            EXPECT_EQ(ageS, 0);
        } else {
            EXPECT_DOUBLE_EQ(now.latDeg, c.heldLat);
            EXPECT_DOUBLE_EQ(now.horizontalUncM, c.heldUncM);
        }
    }
}

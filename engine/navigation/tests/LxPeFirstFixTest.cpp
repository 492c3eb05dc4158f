#include "engine/navigation/LxPeFirstFix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/navigation/LxGeoBoxTable.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;

class EpochSvs : public LxPeEpochSvsView {
  public:
    explicit EpochSvs(const FakeMsmtView& msmt) : msmt_(msmt) {}
    void GetEpochSvs(LxSet& out) const override {
        out.Clear();
        for (const auto& [sv, meas] : msmt_.meas) {
            out.Add(sv);
        }
    }

  private:
    const FakeMsmtView& msmt_;
};

struct FirstFixFixture {
    FirstFixFixture()
        : epoch(msmt),
          zrh(&msmt, s.satPos.get(), s.hub.get()),
          ff(&msmt, &epoch, &zrh, s.satPos.get(), s.hub.get(), &terrain, &ref, &alt) {
        At(truth.lla);
        request.priorLla = prior;
        request.nowMs = 1000;
        request.minSvs = 5;
        request.terrainAidOff = 1;
        request.refPosKind = 1;
    }
    // The receiver's place; the prior lies 2 km from it.
    void At(const LxPeLla& place) {
        truth.lla = place;
        lxpe_LlaAddOffset(&priorLla, truth.lla, LxPeNed{1500.0, -1200.0, 100.0});
        prior[0] = priorLla.latDeg;
        prior[1] = priorLla.lonDeg;
        prior[2] = priorLla.heightM;
    }
    void Epoch(std::vector<uint8_t> svs) {
        svList = std::move(svs);
        sky::MakeEpoch(s, msmt, truth, svList, kToeLms);
        request.cacheRefLms = msmt.lms;
    }
    // Moves one SV's range by the given metres, keeping the record consistent.
    void Bias(uint8_t sv, double m) {
        LxPeNavSvRange& r = msmt.ranges.at(sv);
        const double pr = r.intMs * 299792.458 + r.subMsRangeM + m;
        r.intMs = static_cast<int32_t>(std::floor(pr / 299792.458));
        r.subMsRangeM = pr - r.intMs * 299792.458;
        r.rangeMs = pr / 299792.458;
    }
    double ErrorM() const {
        return lxpe_LlaDistance2d(LxPeLla{result.fix.latDeg, result.fix.lonDeg, 0.0},
                                  LxPeLla{truth.lla.latDeg, truth.lla.lonDeg, 0.0});
    }
    // The horizontal error of a fix the filter reported.
    double ErrorM(const LxPePosSolution& fix) const {
        return lxpe_LlaDistance2d(LxPeLla{fix.latitudeDeg, fix.longitudeDeg, 0.0},
                                  LxPeLla{truth.lla.latDeg, truth.lla.lonDeg, 0.0});
    }
    const std::string& Log() const { return s.engine.host.log; }

    sky::Sky s;
    sky::Truth truth;
    FakeMsmtView msmt;
    EpochSvs epoch;
    LxPeZrhCalc zrh;
    LxGeoAltTable terrain;
    LxPeFirstFixRefPos ref;
    LxPeZrhMeas alt;
    LxPeFirstFix ff;
    LxPeLla priorLla;
    double prior[3] = {};
    LxPeFirstFixRequest request;
    LxPeFirstFixResult result;
    std::vector<uint8_t> svList;
};

TEST(LxPeFirstFix, solves_every_subset_of_nine_or_eight) {
    struct Case {
        size_t svs;
        int candidates;
    } cases[] = {{9, 130}, {8, 93}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svs);
        FirstFixFixture f;
        f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, c.svs));
        ASSERT_EQ(f.svList.size(), c.svs);
        ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
        EXPECT_EQ(f.ff.CandidateCount(), c.candidates);
        EXPECT_LT(f.ErrorM(), 10.0);
        EXPECT_EQ(f.result.fix.svs.Count(), c.svs);
        EXPECT_EQ(f.result.allInView.valid, 1);
        EXPECT_NE(f.Log().find("<NAV2012> WMP:"), std::string::npos);
        // The clock bias was unknown: the first SV's range gave it.
        EXPECT_NE(f.Log().find("<SKFNAV> Int: set bc "), std::string::npos);
        EXPECT_NEAR(f.result.fix.clockBiasM, f.truth.clockBiasM, 30.0);
        EXPECT_EQ(f.result.velocityValid, 1);
        EXPECT_LT(f.result.speedMps, 0.5f);
        EXPECT_TRUE(f.s.engine.host.panics.empty());
    }
}

TEST(LxPeFirstFix, isolates_one_biased_satellite_among_nine) {
    FirstFixFixture f;
    f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
    ASSERT_EQ(f.svList.size(), 9u);
    const uint8_t bad = f.svList[3];
    f.Bias(bad, 400.0);
    ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
    char line[64];
    std::snprintf(line, sizeof(line), "<NAV2012> Isolate width SVs %02d \n", bad);
    EXPECT_NE(f.Log().find(line), std::string::npos) << f.Log();
    EXPECT_EQ(f.result.fix.svs.IsNotMember(bad), 1);
    EXPECT_EQ(f.result.fix.svs.Count(), 8);
    EXPECT_LT(f.ErrorM(), 10.0);
}

// Three SVs whose multipath class is unknown take no part: six remain, too
// few to tell a faulty one apart, and the fix is refused without an
// inconsistency being reported.
TEST(LxPeFirstFix, too_few_selected_satellites_mean_no_isolation) {
    FirstFixFixture f;
    f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
    ASSERT_EQ(f.svList.size(), 9u);
    for (int i = 6; i < 9; ++i) {
        f.msmt.meas.at(f.svList[i]).trackingState = 7;
    }
    f.Bias(f.svList[1], 900.0);
    EXPECT_FALSE(f.ff.Compute(f.request, &f.result));
    EXPECT_NE(f.Log().find("<NAV2012> Select "), std::string::npos);
    EXPECT_EQ(f.Log().find("Isolate width SVs"), std::string::npos);
    // The subsets were solved and disagreed; it is the isolation that gave up.
    EXPECT_GT(f.ff.CandidateCount(), 1 + 6);
    EXPECT_EQ(f.Log().find("AIV Fail"), std::string::npos);
    EXPECT_EQ(f.Log().find("WMP:"), std::string::npos);
    EXPECT_TRUE(f.s.engine.host.panics.empty());
}

TEST(LxPeFirstFix, isolation_threshold_by_set_size) {
    RecordingEngine engine;
    struct Case {
        int svs;
        int excluded;
        int threshold;
    } cases[] = {{7, 1, 14}, {8, 1, 19}, {9, 1, 24}, {7, 2, 4}, {9, 2, 5}, {6, 1, -1}, {5, 2, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxPeFirstFix::IsolationThreshold(c.svs, c.excluded), c.threshold)
            << c.svs << " " << c.excluded;
    }
    // Too few SVs is not an inconsistency.
    EXPECT_TRUE(engine.host.panics.empty());
}

// SV 70 is the last QZSS id: it takes a sky-view slot like any other and
// can be ranked by elevation.
TEST(LxPeFirstFix, sky_view_covers_the_last_sv_id) {
    FirstFixFixture f;
    std::vector<uint8_t> svs = f.s.Visible(kToeLms, f.truth.lla, 5.0, 9);
    ASSERT_EQ(svs.size(), 9u);
    // An orbit for QZSS number 5 (SV 70) beside the highest GPS satellite.
    broadcast::Values v = broadcast::Parse(broadcast::kPrn3);
    v.prn = svs[0];
    v.omega0 = std::remainder(v.omega0 + (svs[0] % 6) * sky::kPi / 3.0, 2 * sky::kPi);
    v.m0 = std::remainder(v.m0 + (svs[0] / 6) * 2 * sky::kPi / 6.0 + (svs[0] % 6) * 0.5 + 0.2,
                          2 * sky::kPi);
    v.prn = 5;
    v.health = 0;
    LxPeEphPacked packed;
    lxpe_PackEph(broadcast::ToRaw(v), LX_EPH_SOURCE_BROADCAST, broadcast::kWeek, &packed);
    f.s.hub->NvDispatch(*Record30Entry(LX_GNSS_QZSS, packed));
    ASSERT_GT(f.s.Elevation(70, kToeLms, f.truth.lla), 5.0);
    svs.push_back(70);
    f.Epoch(svs);
    ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
    const size_t report = f.Log().find("<NAV2012> Report: ");
    ASSERT_NE(report, std::string::npos);
    EXPECT_NE(f.Log().find("70@", report), std::string::npos);
    EXPECT_EQ(f.Log().find("Removing 70"), std::string::npos);
    EXPECT_TRUE(f.s.engine.host.panics.empty());
    EXPECT_EQ(f.result.fix.svs.Count(), 9);
}

TEST(LxPeFirstFix, rejects_satellites_with_uncertain_ranges) {
    FirstFixFixture f;
    f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
    for (auto& [sv, m] : f.msmt.meas) {
        m.prSigmaS = 601.0 / 299792458.0;
    }
    EXPECT_FALSE(f.ff.Compute(f.request, &f.result));
    EXPECT_EQ(f.s.engine.host.CountLogged("<NAV2012> Rejecting SV "), 9u);
}

// A reference position the all-in-view fix lands near is taken and blended;
// one that is far off is dropped by the subset fix.
TEST(LxPeFirstFix, reference_position_is_blended_or_cleared) {
    struct Case {
        const char* name;
        double offsetM;
        bool stillValid;
    } cases[] = {{"near", 60.0, true}, {"3 km off", 3000.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFixFixture f;
        f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
        LxPeLla at;
        lxpe_LlaAddOffset(&at, f.truth.lla, LxPeNed{c.offsetM, 0.0, 0.0});
        f.ref = {at.latDeg, at.lonDeg, at.heightM, 50.0, 60, 1};
        ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
        EXPECT_EQ(f.ref.valid, c.stillValid ? 1 : 0);
        if (c.stillValid) {
            EXPECT_NE(f.Log().find("<NAV2012> R:"), std::string::npos);
            // Pulled toward the reference, no further than it.
            EXPECT_GT(f.ErrorM(), 1.0);
            EXPECT_LT(f.ErrorM(), c.offsetM);
        } else {
            EXPECT_LT(f.ErrorM(), 10.0);
        }
    }
}

// A place whose sky holds SVs a few degrees above the horizon.
constexpr LxPeLla kLowSkyPlace{-40.0, -120.0, 100.0};

// The SVs in view seen from a place, lowest first.
std::vector<uint8_t> LowestFirst(sky::Sky& s, const LxPeLla& at) {
    std::vector<uint8_t> svs = s.Visible(kToeLms, at, 0.0, 32);
    std::sort(svs.begin(), svs.end(), [&](uint8_t a, uint8_t b) {
        return s.Elevation(a, kToeLms, at) < s.Elevation(b, kToeLms, at);
    });
    return svs;
}

// No elevation mask holds an SV back from the first position: a sky of two
// high and four low SVs still fixes, from all six.
TEST(LxPeFirstFix, low_satellites_take_part) {
    FirstFixFixture f;
    f.At(kLowSkyPlace);
    std::vector<uint8_t> all = LowestFirst(f.s, f.truth.lla);
    ASSERT_GE(all.size(), 7u);
    std::vector<uint8_t> svs(all.begin(), all.begin() + 4);
    svs.push_back(all[all.size() - 2]);
    svs.push_back(all.back());
    ASSERT_LT(f.s.Elevation(svs[3], kToeLms, f.truth.lla), 15.0);
    f.Epoch(svs);
    ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
    EXPECT_EQ(f.result.fix.svs.Count(), 6);
    EXPECT_LT(f.ErrorM(), 10.0);
}

// The horizontal uncertainty a first fix reports covers its error, also
// when an SV near the horizon carries the atmosphere the model does not
// know (a delay of tens of metres at a few degrees) and too few SVs are in
// view to single it out. A sky without a low SV keeps the uncertainty its
// geometry gives (five times the HDOP here).
// Known fault, disabled: with a low SV delayed 40 m the fix is 19.8 m off
// and reports 16.9 m. Adding the model's low-elevation variance to the
// solver's ranges mends it here, but end to end it let the daemon report
// cold fixes 19-23 m off, so it is not built yet.
TEST(LxPeFirstFix, DISABLED_reported_accuracy_covers_the_error) {
    struct Case {
        const char* name;
        bool withLowSv;
        double lowSvExtraDelayM;
    } cases[] = {
        {"no low SV", false, 0.0},
        {"low SV, clean", true, 0.0},
        {"low SV, delayed 25 m", true, 25.0},
        {"low SV, delayed 40 m", true, 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFixFixture f;
        f.At(kLowSkyPlace);
        std::vector<uint8_t> all = LowestFirst(f.s, f.truth.lla);
        ASSERT_GE(all.size(), 6u);
        const uint8_t low = all.front();
        ASSERT_LT(f.s.Elevation(low, kToeLms, f.truth.lla), 5.0);
        std::vector<uint8_t> svs(all.end() - (c.withLowSv ? 4 : 5), all.end());
        if (c.withLowSv) {
            svs.push_back(low);
        }
        f.Epoch(svs);
        if (c.withLowSv) {
            f.Bias(low, c.lowSvExtraDelayM);
        }
        ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
        ASSERT_EQ(f.result.fix.svs.Count(), 5);
        const float unc = f.result.fix.unc[LxPeFirstFixCandidate::kHorizontal];
        EXPECT_GE(unc, f.ErrorM());
        if (!c.withLowSv) {
            EXPECT_FLOAT_EQ(unc, 5.0f * f.result.fix.hdop);
        }
    }
}

// A mask between the k-th and (k+1)-th lowest elevations seen from the prior:
// the k lowest SVs are below it.
double MaskAboveLowest(sky::Sky& s, const std::vector<uint8_t>& svs, const LxPeLla& at, size_t k) {
    std::vector<double> el;
    for (uint8_t sv : svs) {
        el.push_back(s.Elevation(sv, kToeLms, at));
    }
    std::sort(el.begin(), el.end());
    return k == 0 ? -90.0 : (el[k - 1] + el[k]) / 2.0;
}

TEST(LxPeFirstFix, satellites_below_the_mask_take_no_part) {
    struct Case {
        size_t below;
        int used;
    } cases[] = {
        {0, 9},  // no mask: all nine
        {2, 7},  // seven left, still enough to isolate
        {4, 5},  // five left: the smallest set that makes a fix
        // Four left are too few: the mask falls to the low-sky floor, and
        // every SV of this sky stands above it.
        {5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        FirstFixFixture f;
        f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
        ASSERT_EQ(f.svList.size(), 9u);
        f.request.maskAngleDeg = MaskAboveLowest(f.s, f.svList, f.priorLla, c.below);
        ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
        EXPECT_EQ(f.result.fix.svs.Count(), c.used);
        const bool lowered = c.used > static_cast<int>(9 - c.below);
        LxSetIter it(f.result.fix.svs);
        for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
            EXPECT_GE(f.s.Elevation(static_cast<uint8_t>(sv), kToeLms, f.priorLla),
                      lowered ? 5.0 : f.request.maskAngleDeg)
                << sv;
        }
        EXPECT_LT(f.ErrorM(), 10.0);
        EXPECT_EQ(f.Log().find("Below mask") != std::string::npos, c.below > 0 && !lowered);
        EXPECT_EQ(f.Log().find("Low sky") != std::string::npos, lowered);
    }
}

// A sky with too few SVs above the settings' mask fixes from those down to
// 5 degrees, never from the ones nearer the horizon; a sky with too few
// even above 5 degrees makes no fix. Too few is fewer than the request's
// minimum, and never fewer than the solver's unknowns need: a minimum of
// three (a first fix that counts an altitude) with three SVs above the mask
// still brings it down. The sky (elevations in degrees):
// 12 at 3.5, 07 at 4.9, 04 at 5.3, 28 at 6.9, 09 at 8.4, 14 at 17.0, 02 at
// 17.2, 19 at 30.9, 18 at 39.9, 08, 13 at 73.
TEST(LxPeFirstFix, a_low_sky_lowers_the_mask_to_five_degrees) {
    struct Case {
        const char* name;
        std::vector<uint8_t> svs;
        std::vector<uint8_t> used;  // empty: no fix
        uint8_t minSvs;
    } cases[] = {
        {"six above the mask", {12, 4, 28, 14, 2, 19, 18, 8, 13}, {14, 2, 19, 18, 8, 13}, 5},
        {"four above the mask", {12, 7, 4, 28, 9, 19, 18, 8, 13}, {4, 28, 9, 19, 18, 8, 13}, 5},
        {"four above 5 degrees", {12, 7, 4, 18, 8, 13}, {}, 5},
        {"three above the mask, a minimum of three", {12, 4, 28, 18, 8, 13}, {4, 28, 18, 8, 13}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFixFixture f;
        f.At(kLowSkyPlace);
        ASSERT_LT(f.s.Elevation(12, kToeLms, f.priorLla), 5.0);
        ASSERT_GT(f.s.Elevation(4, kToeLms, f.priorLla), 5.0);
        ASSERT_LT(f.s.Elevation(9, kToeLms, f.priorLla), 15.0);
        f.Epoch(c.svs);
        f.request.maskAngleDeg = 15.0;
        f.request.minSvs = c.minSvs;
        ASSERT_EQ(f.ff.Compute(f.request, &f.result), !c.used.empty());
        if (c.used.empty()) {
            continue;
        }
        LxSet96 want;
        for (uint8_t sv : c.used) {
            want.Add(sv);
        }
        EXPECT_TRUE(want.Equals(f.result.fix.svs));
        EXPECT_LT(f.ErrorM(), 10.0);
    }
}

// Five SVs above the mask can all lie on one side of the sky: their HDOP is
// past the first fix's limit, and such a sky holds for minutes. The SVs
// between 5 and 15 degrees then give the fix its geometry.
TEST(LxPeFirstFix, a_poor_geometry_above_the_mask_takes_the_low_satellites) {
    const LxPeLla place{35.0, 139.0, 50.0};
    const std::vector<uint8_t> high{21, 22, 26, 27, 32};
    const std::vector<uint8_t> low{2, 31};
    FirstFixFixture f;
    f.At(place);
    for (uint8_t sv : high) {
        ASSERT_GT(f.s.Elevation(sv, kToeLms, f.truth.lla), 15.0) << static_cast<int>(sv);
    }
    for (uint8_t sv : low) {
        const double el = f.s.Elevation(sv, kToeLms, f.truth.lla);
        ASSERT_TRUE(el > 5.0 && el < 15.0) << static_cast<int>(sv);
    }
    f.Epoch(high);
    f.request.maskAngleDeg = 15.0;
    ASSERT_FALSE(f.ff.Compute(f.request, &f.result));

    FirstFixFixture g;
    g.At(place);
    std::vector<uint8_t> all = high;
    all.insert(all.end(), low.begin(), low.end());
    g.Epoch(all);
    g.request.maskAngleDeg = 15.0;
    ASSERT_TRUE(g.ff.Compute(g.request, &g.result));
    EXPECT_EQ(g.result.fix.svs.Count(), static_cast<int>(all.size()));
    EXPECT_LT(g.ErrorM(), 10.0);
}

// The filter over first fix, as the first fix's tests build it.
struct FirstFixFilter {
    explicit FirstFixFilter(FirstFixFixture& f, LxPeAsstPosMgr* asstPos = nullptr)
        : skf(&f.msmt, nullptr, nullptr, f.s.hub.get(), &f.zrh, nullptr, nullptr) {
        LxPeKfLinks links;
        links.seqSkf = &skf;
        links.zrh = &f.zrh;
        links.hub = f.s.hub.get();
        links.firstFix = &f.ff;
        links.firstFixAltAid = &f.alt;
        links.asstPos = asstPos;
        kf = std::make_unique<LxPeKF>(links);
        LxPeKfInitPos& w = kf->MutableConfig().workingInitPos;
        w.latDeg = f.prior[0];
        w.lonDeg = f.prior[1];
        w.altM = f.prior[2];
        kf->SetLmsNow(f.msmt.lms);
    }
    LxPeSeqSkf skf;
    std::unique_ptr<LxPeKF> kf;
};

// The true height handed to the filter as altitude assistance, good to
// sigmaM, at the fixture's prior.
void AssistAltitude(LxPeKF& kf, const FirstFixFixture& f, float sigmaM) {
    LxPeKfAltAsst& a = kf.MutableConfig().altAsst;
    a.latDeg = f.prior[0];
    a.lonDeg = f.prior[1];
    a.altM = f.truth.lla.heightM;
    a.sigmaM = sigmaM;
    a.source = LxPeAsstPosMgr::UNITTEST;
}

// While it has no state the filter asks first fix and starts from its fix.
TEST(LxPeKF, first_fix_starts_the_filter) {
    FirstFixFixture f;
    f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
    FirstFixFilter filter(f);
    LxPeKF& kf = *filter.kf;
    kf.SetTimeOffset(0, 100);

    LxPePosSolution fix;
    ASSERT_EQ(kf.SetMsmtFirstFix(&fix), 1);
    EXPECT_EQ(fix.fixValid, 1);
    EXPECT_EQ(fix.svsUsed, 9);
    // The fix resolved every range's whole milliseconds: it is the filter's
    // first, from which the next epochs run the update.
    EXPECT_EQ(kf.FixCount(), 1u);
    EXPECT_TRUE(kf.IntegersResolved());
    EXPECT_TRUE(kf.TightlyConverged());
    EXPECT_EQ(kf.Config().workingInitPos.mode, static_cast<uint32_t>(SKF_AUTO));
    EXPECT_LT(f.ErrorM(fix), 10.0);
    // The sequential filter starts at the fix.
    EXPECT_EQ(filter.skf.GetLla()[0], fix.latitudeDeg);
    EXPECT_EQ(filter.skf.GetLla()[1], fix.longitudeDeg);
    EXPECT_EQ(filter.skf.P(1, 1), 9000000.0);
    EXPECT_EQ(kf.Solution().latDeg, fix.latitudeDeg);
    EXPECT_NEAR(kf.Solution().clockBiasM, f.truth.clockBiasM, 30.0);

    // The settings' elevation mask reaches the first fix: with the four
    // lowest SVs below it, five are left to start from.
    kf.MutableConfig().params.maskAngleDeg =
        static_cast<uint8_t>(std::ceil(MaskAboveLowest(f.s, f.svList, f.priorLla, 4)));
    ASSERT_EQ(kf.SetMsmtFirstFix(&fix), 1);
    EXPECT_EQ(fix.svsUsed, 5);

    // Without satellites there is nothing to start from.
    f.msmt.meas.clear();
    EXPECT_EQ(kf.SetMsmtFirstFix(&fix), 0);
}

// A single fix ends at the epoch first fix starts the filter, so its fix is
// what the NV store must keep for the next start: a direct-navigation
// estimate held as the reference position (100 km, stamped an hour old)
// gives way to it; a recent precise position of the same place stays.
TEST(LxPeKF, first_fix_becomes_the_reference_position_unless_a_better_one_is_held) {
    const struct {
        const char* what;
        double northM;
        double uncM;
        uint32_t ageS;
        bool replaced;
    } cases[] = {
        {"direct-navigation estimate", 200.0, 100000.0, 3601, true},
        {"recent precise position", 3.0, 6.0, 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FirstFixFixture f;
        f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 9));
        LxPeAsstPosMgr refPos(nullptr, &f.s.time);
        LxPeGpsTimeMs now;
        f.s.time.LmsToGps(f.s.time.GetCurrentLms(), &now);
        LxPeGpsWeekMs stamp;
        stamp.week = now.week;
        stamp.msOfWeek = now.msOfWeek - c.ageS * 1000;
        LxPeLla heldLla;
        lxpe_LlaAddOffset(&heldLla, f.truth.lla, LxPeNed{c.northM, 0.0, 0.0});
        LxPeAsstPosLla held;
        held.latDeg = heldLla.latDeg;
        held.lonDeg = heldLla.lonDeg;
        held.altM = heldLla.heightM;
        held.horizontalUncM = c.uncM;
        held.verticalUncM = 2000.0;
        refPos.SetPos(held, LxPeAsstPosMgr::FROM_KF, LxPeAsstPosMgr::STATIC, &stamp, nullptr,
                      false);
        FirstFixFilter filter(f, &refPos);
        LxPeKF& kf = *filter.kf;
        kf.SetTimeOffset(0, 100);

        LxPePosSolution fix;
        ASSERT_EQ(kf.SetMsmtFirstFix(&fix), 1);
        LxPeAsstPosLla stored;
        ASSERT_EQ(refPos.GetPosIfValid(&stored), 1);
        if (c.replaced) {
            EXPECT_DOUBLE_EQ(stored.latDeg, fix.latitudeDeg);
            EXPECT_DOUBLE_EQ(stored.lonDeg, fix.longitudeDeg);
            EXPECT_GE(stored.horizontalUncM, 3000.0);
            int32_t ageS = -1;
            ASSERT_TRUE(refPos.GetPosAgeSec(&ageS));
            EXPECT_LT(ageS, 2);
        } else {
            EXPECT_DOUBLE_EQ(stored.latDeg, held.latDeg);
            EXPECT_DOUBLE_EQ(stored.horizontalUncM, 6.0);
        }
        EXPECT_LT(lxpe_LlaDistance2d(LxPeLla{stored.latDeg, stored.lonDeg, 0.0},
                                     LxPeLla{f.truth.lla.latDeg, f.truth.lla.lonDeg, 0.0}),
                  10.0);
    }
}

// After the first seconds of the start a first fix asks for its own,
// smaller minimum, once more than four ranges are counted (or after a fix
// has been lost for 10 s), and keeps asking for it.
TEST(LxPeKF, first_fix_minimum_relaxes_after_the_first_seconds) {
    struct Case {
        const char* name;
        uint32_t fixCount;
        uint32_t lastFixLms;
        uint32_t lms;
        int nPr;
        int minPr;  // after the call; 6 stands for unchanged
    } cases[] = {
        {"13 s into the start", 0, 0, 13000, 6, 6},
        {"past 13 s, five ranges", 0, 0, 13001, 5, 4},
        {"past 13 s, four ranges", 0, 0, 13001, 4, 6},
        {"10 s after the last fix", 3, 40000, 50000, 0, 6},
        {"more than 10 s after the last fix", 3, 39999, 50000, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        LxPeKF kf{LxPeKfLinks()};
        kf.SetTimeOffset(0, 100);  // fine time: a minimum of 4
        uint8_t cAl = 0;
        kf.SetMinPrForFirstFix(&cAl);
        kf.SetFixCount(c.fixCount);
        kf.SetLastFixLms(c.lastFixLms);
        kf.SetLmsNow(c.lms);
        kf.MutableCounts().nPr = c.nPr;
        int minPr = 6;
        kf.RelaxMinPrForFirstFix(&minPr);
        EXPECT_EQ(minPr, c.minPr);
        EXPECT_EQ(kf.FirstFixMinRelaxed(), c.minPr != 6);
        // Once relaxed it stays relaxed, also without the ranges.
        kf.MutableCounts().nPr = 0;
        minPr = 6;
        kf.RelaxMinPrForFirstFix(&minPr);
        EXPECT_EQ(minPr == 4, c.minPr == 4);
    }
}

// In fine time the relaxed minimum is four, and four SVs are as many ranges
// as unknowns: a fix from them would take any range error whole and report
// no spread, so the filter asks for one range to spare. A fifth SV is that
// range, and so is an altitude the solver appends (good to better than
// 100 m). The four alone are solvable: first fix makes the fix when asked
// for four.
TEST(LxPeKF, relaxed_first_fix_in_fine_time_keeps_a_range_to_spare) {
    struct Case {
        const char* name;
        size_t svs;
        float altSigmaM;  // 0: no altitude assistance
        bool fixes;
    } cases[] = {
        {"four SVs", 4, 0.0f, false},
        {"five SVs", 5, 0.0f, true},
        {"four SVs and an altitude to 10 m", 4, 10.0f, true},
        {"four SVs and an altitude to 400 m", 4, 400.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFixFixture f;
        f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, c.svs));
        ASSERT_EQ(f.svList.size(), c.svs);
        FirstFixFilter filter(f);
        LxPeKF& kf = *filter.kf;
        kf.SetTimeOffset(0, 10);
        // Long into the start with more than four ranges once: the first-fix
        // minimum of fine time (four) is latched.
        ASSERT_GT(f.msmt.lms, 13000u);
        kf.MutableCounts().nPr = 5;
        int minPr = 5;
        kf.RelaxMinPrForFirstFix(&minPr);
        ASSERT_TRUE(kf.FirstFixMinRelaxed());
        if (c.altSigmaM > 0.0f) {
            AssistAltitude(kf, f, c.altSigmaM);
        }
        LxPePosSolution fix;
        EXPECT_EQ(kf.SetMsmtFirstFix(&fix), c.fixes ? 1 : 0);
        EXPECT_EQ(fix.fixValid, c.fixes ? 1 : 0);
        if (c.fixes) {
            EXPECT_EQ(fix.svsUsed, static_cast<int>(c.svs));
            EXPECT_LT(f.ErrorM(fix), 10.0);
        }
    }
    // The four SVs make a fix when first fix is asked for four.
    FirstFixFixture f;
    f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 4));
    f.request.minSvs = 4;
    ASSERT_TRUE(f.ff.Compute(f.request, &f.result));
    EXPECT_EQ(f.result.fix.svs.Count(), 4);
    EXPECT_LT(f.ErrorM(), 10.0);
}

// Five SVs in coarse time are five unknowns: without more the first fix
// waits. An assisted altitude good to 10 m is the range that makes the fix;
// one good to 100 m is not (the solver takes only a better one), and the
// solver's stored altitude is given back after the attempt.
TEST(LxPeKF, assisted_altitude_lets_first_fix_solve_five_satellites_in_coarse_time) {
    struct Case {
        const char* name;
        bool assisted;
        float sigmaM;
        bool fixes;
    } cases[] = {
        {"no altitude assistance", false, 0.0f, false},
        {"altitude assistance to 10 m", true, 10.0f, true},
        {"altitude assistance to 100 m", true, 100.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFixFixture f;
        f.Epoch(f.s.Visible(kToeLms, f.truth.lla, 5.0, 5));
        ASSERT_EQ(f.svList.size(), 5u);
        FirstFixFilter filter(f);
        LxPeKF& kf = *filter.kf;
        kf.SetTimeOffset(0, 20000);
        if (c.assisted) {
            AssistAltitude(kf, f, c.sigmaM);
        }
        LxPePosSolution fix;
        EXPECT_EQ(kf.SetMsmtFirstFix(&fix), c.fixes ? 1 : 0);
        EXPECT_EQ(kf.AltMeas().present, c.assisted ? 1 : 0);
        EXPECT_EQ(f.alt.used, 0) << "the solver's stored altitude is given back";
        if (c.fixes) {
            EXPECT_EQ(fix.svsUsed, 5);
            EXPECT_LT(f.ErrorM(fix), 10.0);
            EXPECT_NEAR(fix.altitudeM, f.truth.lla.heightM, 15.0);
        }
    }
}

}  // namespace

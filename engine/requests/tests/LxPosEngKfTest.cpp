/*
 * Drives a complete position engine and checks what comes out of its filter, its assistance hub
 * and its request handlers. Data enters as a measurement set or as records passed to ApplyAsst,
 * and is read back through the hub, through the filter or through the callback of a request added
 * to the bag. The factory and the callbacks are plain functions, so they reach a test's data only
 * through file-level variables, which must be set before the engine is built or the request is
 * added.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeRqHdlrQuery.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// The filter the parts factory builds over the position engine's views.
struct FilterPart {
    LxSettings settings;
    // Declared after settings so that it is destroyed first: the filter is built with a pointer to
    // those settings.
    std::unique_ptr<LxPeKF> kf;
};
FilterPart* g_part = nullptr;

// Runs inside the LxPosEng constructor, so g_part must already point at a live FilterPart. The
// engine receives only a raw pointer to the filter; the FilterPart keeps ownership.
void BuildFilter(LxPosEng* posEng, uint8_t, LxPosEngParts* parts) {
    LxPeKfLinks links;
    links.settings = &g_part->settings;
    links.msmt = posEng->KfMsmtView();
    links.time = posEng->TimeManager();
    links.fixOut = posEng->KfFixOutView();
    g_part->kf = std::make_unique<LxPeKF>(links);
    parts->kf = g_part->kf.get();
}

}  // namespace

TEST(LxPosEng, filter_step_runs_the_navigation_filter_on_the_epoch) {
    EngineTestHost host;
    FilterPart part;
    g_part = &part;
    LxSettings settings;
    LxHsmEventPump pump;
    LxPosEng::SetPartsFactory(&BuildFilter);
    auto posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    // The factory is needed only during construction. Clearing it at once keeps engines built by
    // later tests from calling BuildFilter with a stale g_part.
    LxPosEng::SetPartsFactory(nullptr);
    ASSERT_NE(part.kf, nullptr);
    LxPeKF& kf = *part.kf;

    LxMeMsmtSet set;
    set.lms = 7000;
    set.meas[0].svId = 3;
    set.meas[0].statusFlags.SetWord(0, LxPeKfMeas::kCodePeak | LxPeKfMeas::kCodeLock);
    posEng->MsmtMgr().SetMsmtSet(set, 32);

    LxPeFixReport report;
    // The run without the filter comes first, so that the solution found after the second run can
    // only stem from that one.
    posEng->RunFilter(false, &report);
    EXPECT_EQ(posEng->LastKfSolution(), nullptr) << "without the filter this epoch";
    posEng->RunFilter(true, &report);
    ASSERT_NE(posEng->LastKfSolution(), nullptr);
    EXPECT_EQ(kf.LmsNow(), 7000u);
    // IsNotMember answers the inverse question: 0 means that SV 3 is in the set.
    EXPECT_EQ(kf.EpochSvs().IsNotMember(3), 0);

    posEng->KfSetRequestParams(50, 30000, true);
    EXPECT_EQ(kf.RareFixMode(), 1);
    posEng->KfInitSKF();
    EXPECT_NE(kf.NavFlags() & (1u << 3), 0u) << "the filter runs";
    // The engine goes before part leaves scope, because it was handed a raw pointer to the filter
    // that part owns.
    posEng.reset();
    g_part = nullptr;
}

TEST(LxPosEng, assistance_records_reach_the_hub_and_the_reference_position) {
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    auto posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    // One block serves all three records; the item argument tells ApplyAsst which of them is
    // meant.
    LxPeReqStack block;
    LxGpsEphRaw raw;
    // The raw index counts from zero, so 6 is the SV 7 looked up below.
    raw.svIndex = 6;
    raw.sqrtA = 0xA1000000u;  // about 5154 m^1/2
    // The times are stored in units of 16 s: 518400 s, the start of the week's seventh day,
    // becomes 32400 and fits 16 bits.
    raw.toe = 518400 / 16;
    raw.toc = 518400 / 16;
    raw.iodc = 77;
    std::memcpy(block.eph.words, &raw, sizeof(block.eph.words));
    posEng->ApplyAsst(LxPeAsstItem::kGpsEph, block);
    EXPECT_EQ(posEng->Hub().GetGpsEphMgr().GetHaveSet().IsNotMember(7), 0) << "SV 7 held";
    LxAsstEphRecord kept;
    EXPECT_TRUE(posEng->GetEphRecord(7, &kept)) << "and still kept for a reload";

    const int8_t iono[8] = {9, 1, -4, -4, 80, 16, -64, -64};
    std::memcpy(block.iono.bytes, iono, sizeof(iono));
    EXPECT_FALSE(posEng->Hub().GetIonoMgr().IsValid());
    posEng->ApplyAsst(LxPeAsstItem::kIono, block);
    EXPECT_TRUE(posEng->Hub().GetIonoMgr().IsValid());
    // The first byte is alpha0 in units of 2^-30, so 9 becomes about 8.38e-9.
    EXPECT_DOUBLE_EQ(posEng->Hub().GetIonoMgr().Broadcast().alpha[0], 9 * std::ldexp(1.0, -30));

    block.pos = LxAsstPosRecord{35.13, 139.62, 70.0, 20000.0, 500.0};
    posEng->ApplyAsst(LxPeAsstItem::kPosition, block);
    EXPECT_EQ(posEng->Hub().GetPosMgr().GetSource(), LxPeAsstPosMgr::FROM_AGPS);
    double lla[3] = {};
    ASSERT_NE(posEng->Hub().GetPosMgr().GetPosLla(lla), 0);
    EXPECT_DOUBLE_EQ(lla[0], 35.13);
}

namespace {
struct GpsDataSeen {
    std::vector<uint32_t> codes;
    std::vector<uint32_t> ephSvIndex;
    LxAsstPosRecord pos{};
    LxIonoRecord iono{};
};
GpsDataSeen* g_gpsData = nullptr;
// A null item leaves only its code behind, in order of arrival; an item with data is copied by its
// type and its code is not listed. The first word of an ephemeris record is the zero-based SV
// index.
void OnGpsData(LxRequest*, uint32_t code, const void* item) {
    if (item == nullptr) {
        g_gpsData->codes.push_back(code);
        return;
    }
    if (code == LxPeRqHdlrQueryGpsData::kItemGpsEph) {
        g_gpsData->ephSvIndex.push_back(static_cast<const LxAsstEphRecord*>(item)->words[0]);
    } else if (code == LxPeRqHdlrQueryGpsData::kItemPosition) {
        g_gpsData->pos = *static_cast<const LxAsstPosRecord*>(item);
    } else if (code == LxPeRqHdlrQueryGpsData::kItemIono) {
        g_gpsData->iono = *static_cast<const LxIonoRecord*>(item);
    }
}
}  // namespace

TEST(LxPosEng, the_gps_data_query_reads_the_hubs_ephemerides_models_and_reference_position) {
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    auto posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    // The clock is set to the ephemeris's reference time, converted from seconds to milliseconds,
    // before the ephemeris goes in.
    posEng->ApplyGpsTime(broadcast::kWeek, broadcast::kToeS * 1000, 50);
    LxPeReqStack block;
    const LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
    std::memcpy(block.eph.words, &raw, sizeof(block.eph.words));
    posEng->ApplyAsst(LxPeAsstItem::kGpsEph, block);
    block.pos = LxAsstPosRecord{35.13, 139.62, 70.0, 20000.0, 500.0};
    posEng->ApplyAsst(LxPeAsstItem::kPosition, block);
    const int8_t iono[8] = {9, 1, -4, -4, 80, 16, -64, -64};
    std::memcpy(block.iono.bytes, iono, sizeof(iono));
    posEng->ApplyAsst(LxPeAsstItem::kIono, block);

    GpsDataSeen seen;
    g_gpsData = &seen;
    LxRequest* r = LxRequest::MakeGetGpsDataReq(0x39, nullptr, OnGpsData, nullptr, 0);
    uint8_t timedOut = 0;
    ASSERT_EQ(posEng->ReqSm().Bag().AddNewRequest(r, 1000, nullptr, nullptr, &timedOut), 1);
    posEng->ReqSm().Bag().Cleanup();
    // Index 2 is SV 3, and comparing the whole vector also rules out a second ephemeris or a
    // repeated one.
    EXPECT_EQ(seen.ephSvIndex, std::vector<uint32_t>({2u})) << "SV 3 only";
    EXPECT_DOUBLE_EQ(seen.pos.latitudeDeg, 35.13);
    EXPECT_DOUBLE_EQ(seen.pos.longitudeDeg, 139.62);
    EXPECT_DOUBLE_EQ(seen.pos.horizontalAccuracyM, 20000.0);
    EXPECT_EQ(std::memcmp(seen.iono.bytes, iono, sizeof(iono)), 0);
    // Without a UTC model its item is null.
    EXPECT_EQ(seen.codes, std::vector<uint32_t>({0u, 1u, 0x20u, 0x8000u}));
    // seen is a local of this test, so the pointer must not outlive it.
    g_gpsData = nullptr;
}

namespace {
LxPeFixReport g_singleShotAnswer;
int g_singleShotAnswers = 0;
// Copies the report, so the test can read it after the call, and counts the calls so that a second
// answer would show.
void OnSingleShotAnswer(LxRequest*, const LxPeFixReport* report) {
    g_singleShotAnswer = *report;
    ++g_singleShotAnswers;
}
}  // namespace

TEST(LxPosEng, single_shot_without_time_to_wait_answers_from_the_reference_position) {
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    auto posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    posEng->ApplyGpsTime(2300, 200000000, 50);
    LxPeReqStack block;
    block.pos = LxAsstPosRecord{35.13, 139.62, 70.0, 2000.0, 500.0};
    posEng->ApplyAsst(LxPeAsstItem::kPosition, block);

    g_singleShotAnswers = 0;
    LxRequest* r = LxRequest::MakePosReqSingle(0, 50, 120, nullptr, nullptr, 0);
    r->SetOnResponse(OnSingleShotAnswer);
    uint8_t timedOut = 0;
    ASSERT_EQ(posEng->ReqSm().Bag().AddNewRequest(r, 1000, nullptr, nullptr, &timedOut), 1);
    // The answer arrives before AddNewRequest returns: nothing ticks the engine or feeds it
    // measurements in between.
    ASSERT_EQ(g_singleShotAnswers, 1);
    EXPECT_EQ(g_singleShotAnswer.fixValid, 1) << "the handlers see the assisted position";
    EXPECT_EQ(g_singleShotAnswer.fixType, 5u);
    EXPECT_NEAR(g_singleShotAnswer.latitudeDeg, 35.13, 1e-6);
    EXPECT_NEAR(g_singleShotAnswer.longitudeDeg, 139.62, 1e-6);
    // The accuracy is the 2000 m of the assisted record, passed through unchanged, while the
    // coordinates are allowed 1e-6 degrees, roughly 0.1 m of latitude.
    EXPECT_DOUBLE_EQ(g_singleShotAnswer.estimatedAccuracyM, 2000.0);
    posEng->ReqSm().Bag().Cleanup();
}

// The SUPL engine adapter against the real engine: every assistance item of a
// session reaches the manager that keeps it, in the form that manager reads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/ReqSmDoubles.h"
#include "gpsd/supl/LxEngineSuplAdapterImpl.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {
namespace {

// The parts factory is a plain function with no context argument, so the fixture hands it the
// measurement engine through this pointer. SetUp points it at the test's own FakeMe and TearDown
// sets it back to null.
FakeMe* g_me = nullptr;
// The clock the engine reads through GetTimeMs. SetUp puts it back to 1000 and no test moves it,
// so host time stands still while a test runs.
uint32_t g_nowMs = 1000;

int16_t OnStart(LxEngine*, LxSettings*) {
    return 0;
}
void OnStop(LxEngine*, uint32_t, const char*) {}
uint32_t GetTimeMs(LxEngine*) {
    return g_nowMs;
}
void Parts(LxPosEng*, uint8_t, LxPosEngParts* parts) {
    parts->measEng = g_me;
}

constexpr uint16_t kWeek = 2300;
constexpr uint32_t kTow = 2250000;  // 180000 s in 0.08 s units: Tuesday 02:00

// Gives each test a fresh engine with the adapter on top. SetUp brings the engine to the state in
// which assistance arrives; the tests then inject through the adapter and read the result out of
// the engine's own managers.
class SuplIntoEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        g_me = &me_;
        g_nowMs = 1000;
        // Set before Create, so that the factory is in place whenever the engine comes to build
        // its parts.
        LxPosEng::SetPartsFactory(&Parts);
        engine_ = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(engine_, nullptr);
        // A session's assistance comes while a request runs with the chip on.
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 60, 50, nullptr, nullptr, 0);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
        // The chip start and one tick must both come before the state check. A failed assertion in
        // SetUp keeps the test body from running, so no test injects into an engine that is not
        // processing.
        Pe()->AsicStarted(0, 1, 0, 0, 1, 0.0);
        engine_->Tick();
        ASSERT_STREQ(Pe()->ReqSm().StateName(), "processing");
        LxMeMsmtSet set;
        // The measurement set carries a chip millisecond; EngineTowS converts the engine's current
        // chip millisecond into GPS time.
        set.lms = 2000;
        Pe()->SetMeasurements(&set);
        adapter_ = std::make_unique<LxEngineSuplAdapterImpl>(engine_);
    }
    void TearDown() override {
        // The adapter was built on the engine pointer, so it goes first. The factory and g_me are
        // reset after the engine is destroyed, because the engine may use the FakeMe until then.
        adapter_.reset();
        LxEngineImplStd::Destroy(engine_);
        LxPosEng::SetPartsFactory(nullptr);
        g_me = nullptr;
    }
    LxPosEng* Pe() { return static_cast<LxEngineImplStd*>(engine_)->PosEng(); }
    void GiveTime() {
        LxSuplReferenceTime time;
        time.gpsWeek = kWeek;
        time.gpsTOW = kTow;
        adapter_->InjectReferenceTime(time);
    }
    // The engine's GPS time at its current chip millisecond.
    double EngineTowS() {
        LxPeGpsTimeMs now;
        Pe()->TimeManager()->LmsToGps(Pe()->TimeManager()->GetCurrentLms(), &now);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // A wrong week fails the test, yet the time of week is still returned.
        EXPECT_EQ(now.week, kWeek);
        return now.msOfWeek / 1000.0;
    }

    FakeMe me_;
    LxEngine* engine_ = nullptr;
    std::unique_ptr<LxEngineSuplAdapterImpl> adapter_;
};

TEST_F(SuplIntoEngine, reference_time_is_taken_as_gps_time_with_its_tow_assist_bits) {
    LxSuplReferenceTime time;
    time.gpsWeek = kWeek;
    time.gpsTOW = kTow;
    time.towAssistPresent = 1;
    time.towAssistCount = 1;
    time.towAssist[0].satelliteID = 6;  // PRN 7
    time.towAssist[0].tlmWord = 0x2AAA;
    time.towAssist[0].antiSpoof = 1;
    time.towAssist[0].alert = 0;
    time.towAssist[0].tlmRsvdBits = 3;
    adapter_->InjectReferenceTime(time);
    ASSERT_TRUE(Pe()->TimeManager()->IsTimeKnown());
    // Through the UTC calendar the leap seconds would make it 18 s late.
    EXPECT_NEAR(EngineTowS(), kTow * 0.08, 0.5);
    const LxPeBitAidMgr& bits = Pe()->Hub().GetBitAidMgr();
    ASSERT_TRUE(bits.HasParams(7));
    EXPECT_EQ(bits.GetTlmMessage(7), 0x2AAA);
    EXPECT_EQ(bits.GetAntiSpoof(7), 1);
    EXPECT_EQ(bits.GetTlmReserved(7), 3);
}

TEST_F(SuplIntoEngine, reference_location_reaches_the_position_manager) {
    LxSuplPosition p;
    p.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude;
    p.latitude = 52.5;
    p.longitude = 13.4;
    p.altitude = 40;
    p.uncertaintySemiMajor = 60;  // about 3 km
    adapter_->InjectReferenceLocation(p);
    LxPeAsstPosLla pos;
    ASSERT_NE(Pe()->Hub().GetPosMgr().GetPosIfValid(&pos), 0);
    EXPECT_NEAR(pos.latDeg, 52.5, 1e-9);
    EXPECT_NEAR(pos.lonDeg, 13.4, 1e-9);
    EXPECT_EQ(Pe()->Hub().GetPosMgr().GetSource(), LxPeAsstPosMgr::FROM_AGPS);
}

TEST_F(SuplIntoEngine, acquisition_assistance_reaches_the_range_aiding_list) {
    GiveTime();
    LxSuplAcquisitionAssist acq;
    acq.gpsTOW = kTow;
    acq.count = 16;  // two more than the engine takes
    for (int i = 0; i < 16; ++i) {
        // The ids here are PRN - 1: 0 to 15 stand for PRN 1 to 16, so the fourteen that are kept
        // are PRN 1 to 14.
        acq.sats[i].svid = static_cast<uint8_t>(i);
        acq.sats[i].doppler0 = static_cast<int16_t>(100 * (i - 8));
        acq.sats[i].flags = 2;
        acq.sats[i].elevation = 5;
    }
    adapter_->InjectAcquisitionAssistance(acq);
    const LxPeSatAidList& list = Pe()->Hub().Links().rangeAid->GetList();
    for (uint16_t prn = 1; prn <= 14; ++prn) {
        SCOPED_TRACE(prn);
        const LxMeSatAid* e = list.Find(prn);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->source, LxPeRangeAidGen::kSourceAssist);
        // Elevation code 5 comes out as (225 + 22) >> 2 = 61 degrees: a code step is 45 / 4 =
        // 11.25 degrees, and the added 22 / 4 moves the value about half a step up, to the middle
        // of the code's range.
        EXPECT_EQ(e->elevationDeg, (5 * 45 + 22) >> 2);
    }
    // PRN 15 may be missing or may be listed from another source. An entry marked as assistance is
    // what would show that the fifteenth satellite got through.
    const LxMeSatAid* fifteenth = list.Find(15);
    EXPECT_TRUE(fifteenth == nullptr || fifteenth->source != LxPeRangeAidGen::kSourceAssist);
}

TEST_F(SuplIntoEngine, gps_almanac_lands_on_its_prn_including_prn_32) {
    LxSuplAlmanac alm;
    // The week goes in as its low eight bits: 2300 & 0xFF = 252.
    alm.alamanacWNa = kWeek & 0xFF;
    alm.count = 2;
    alm.sats[0].satelliteID = 0;
    alm.sats[1].satelliteID = 31;
    for (int i = 0; i < 2; ++i) {
        alm.sats[i].almanacE = 1000;
        alm.sats[i].alamanacToa = 20;
        alm.sats[i].almanacAPowerHalf = 10560000;
    }
    adapter_->InjectAlmanac(alm);
    for (uint32_t index : {0u, 31u}) {
        SCOPED_TRACE(index);
        LxGpsAlmRaw out;
        // GetAlm counts from 0 while the record holds the PRN, so index 31 must return PRN 32, the
        // last one and the easiest to lose to an off-by-one.
        ASSERT_EQ(Pe()->Hub().GetAlmMgr().GetAlm(index, &out), 1);
        EXPECT_EQ(out.prn, index + 1);
        EXPECT_EQ(out.sqrtA, 10560000u);
        EXPECT_EQ(out.e, 1000);
        EXPECT_EQ(out.toa, 20);
    }
}

TEST_F(SuplIntoEngine, glonass_almanac_and_ephemeris_reach_the_glonass_managers) {
    GiveTime();
    LxSuplGlonassAlmanac alm;
    alm.gloAlmnA = 3;
    alm.gloAlmHA = 5;
    alm.gloAlmCA = 1;
    alm.gloAlmEpsilonA = 500;
    adapter_->InjectGlonassAlmanac(alm);
    LxPeAlmanac out;
    // The almanac's own number, 3, is already the slot, unlike the id of the navigation model
    // below, which is one less than its slot.
    EXPECT_EQ(Pe()->Hub().GetAlmMgr().GetAlmanac(LxPeAlmMgr::kGlonass, 3, &out, false), 1);

    LxSuplGlonassNavModel eph;
    eph.svID = 16;  // slot 17
    eph.iod = 40;
    eph.gloX = 1 << 20;
    adapter_->InjectGlonassNavigationModel(eph);
    EXPECT_TRUE(Pe()->Hub().Links().glnEph->IsAssisted(17));
}

TEST_F(SuplIntoEngine, the_glonass_utc_model_reaches_the_glonass_time_manager) {
    LxSuplGlonassUtcModel other;
    other.type = 1;  // the modernized-GPS form: not for the engine
    // A kp is present here as in the accepted model further down, so the type is what keeps this
    // one out.
    other.kpPresent = 1;
    other.kp = 1;
    adapter_->InjectGlonassUtcModel(other);
    EXPECT_EQ(Pe()->GlnsTime().GetKp(), -2) << "nothing given";

    LxSuplGlonassUtcModel utc;
    utc.type = 2;
    utc.nA = 1200;
    utc.tauC = 1 << 20;
    utc.kpPresent = 1;
    utc.kp = 3;  // bits 11: a second taken away
    adapter_->InjectGlonassUtcModel(utc);
    EXPECT_EQ(Pe()->GlnsTime().GetKp(), -1);
}

TEST_F(SuplIntoEngine, navigation_model_ionosphere_and_utc_reach_their_managers) {
    GiveTime();  // the UTC manager stamps its model with the time
    LxSuplNavigationModel nav;
    nav.count = 1;
    nav.sats[0].satelliteID = 11;  // PRN 12
    nav.sats[0].satStatus = 1;
    LxSuplEphemeris& e = nav.sats[0].ephemeris;
    e.ephemAPowerHalf = 0xA1000000u;
    // Toe counts in units of 16 s: 11250 * 16 = 180000 s, the very time GiveTime set, so the
    // ephemeris is current.
    e.ephemToe = 11250;
    e.ephemToc = 11250;
    e.ephemIODC = 33;
    adapter_->InjectNavigationModel(nav);
    // A double negative: 0 from IsNotMember means that PRN 12 is in the set of held ephemerides.
    EXPECT_EQ(Pe()->Hub().GetGpsEphMgr().GetHaveSet().IsNotMember(12), 0);

    LxSuplIonosphericModel iono;
    iono.alfa0 = 9;
    iono.beta0 = 80;
    adapter_->InjectIonosphericModel(iono);
    EXPECT_TRUE(Pe()->Hub().GetIonoMgr().IsValid());

    LxSuplUtcModel utc;
    // The same leap second count before and after the change, so the model announces no new leap
    // second.
    utc.utcDeltaTls = 18;
    utc.utcDeltaTlsf = 18;
    utc.utcWNt = kWeek & 0xFF;
    utc.utcWNlsf = 137;
    utc.utcDN = 7;
    adapter_->InjectUtcModel(utc);
    EXPECT_TRUE(Pe()->Hub().GetUtcMgr().IsValid());
}

TEST_F(SuplIntoEngine, a_supl_end_position_gives_position_and_time) {
    LxSuplEnginePosition end;
    // 2024-02-06 02:00:00 UTC is 18 s before GPS Tuesday 02:00:18.
    std::strcpy(end.utcTime, "240206020000Z");
    end.position.flags = LxSuplPosition::kUncertainty;
    end.position.latitude = -33.9;
    end.position.longitude = 151.2;
    end.position.uncertaintySemiMajor = 10;
    adapter_->lxcb_supl_ReportFromSuplEnd(&end, nullptr);
    LxPeAsstPosLla pos;
    ASSERT_NE(Pe()->Hub().GetPosMgr().GetPosIfValid(&pos), 0);
    EXPECT_NEAR(pos.latDeg, -33.9, 1e-9);
    EXPECT_NEAR(pos.lonDeg, 151.2, 1e-9);
    ASSERT_TRUE(Pe()->TimeManager()->IsTimeKnown());
    // Two days, two hours and the 18 leap seconds make 180018 s into the week. No reference time
    // was injected, so the engine's time comes from the end position, and the tolerance is wider
    // than for a reference time.
    EXPECT_NEAR(EngineTowS(), 2 * 86400.0 + 2 * 3600.0 + 18.0, 2.0);
}

}  // namespace
}  // namespace velmora

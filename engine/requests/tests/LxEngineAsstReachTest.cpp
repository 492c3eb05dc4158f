// Every assistance item the host hands to the engine's interface reaches the
// manager that keeps it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxHostAsstForms.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPePpsAid.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// The PPS aiding's view of the position engine: nothing measured.
class QuietPpsLinks : public LxPePpsLinks {
  public:
    void RequestPlatformTime() override {}
    const LxMeSatAid* RangeAid(uint16_t) override { return nullptr; }
    bool RangeAidGenerated(uint16_t) override { return false; }
    void RangeAidRegenerate(uint32_t) override {}
    LxSet96 MeasuredSvs() override { return LxSet96(); }
    const LxMeSigMeas* CurrMeas(uint16_t) override { return nullptr; }
    void GetOscOff(double* offset, double* uncertainty) override {
        *offset = 0.0;
        *uncertainty = 0.0;
    }
};

struct Host {
    uint32_t nowMs = 1000;
    QuietPpsLinks ppsLinks;
    LxPePpsAid pps{&ppsLinks, nullptr};
    std::vector<std::string> logs;
    FakeMe me;
    bool HasLog(const std::string& text) const {
        for (const std::string& line : logs) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

Host* g_host = nullptr;

int16_t OnStart(LxEngine*, LxSettings* settings) {
    settings->SetLogFacMask(0xFFFFFFFFu);
    settings->SetLogPriMask(0xFFu);
    return 0;
}
void OnStop(LxEngine*, uint32_t, const char*) {}
uint32_t GetTimeMs(LxEngine*) {
    return g_host->nowMs;
}
void OnSysLogLine(LxEngine*, const char* line) {
    g_host->logs.emplace_back(line);
}
void Parts(LxPosEng*, uint8_t, LxPosEngParts* parts) {
    parts->measEng = &g_host->me;
    parts->pps = &g_host->pps;
}

// Week 2300, Tuesday 10:00 GPS time.
constexpr uint16_t kWeek = 2300;
constexpr uint32_t kTowMs = 2 * 86400000u + 10 * 3600000u;

class LxEngineAsstReach : public ::testing::Test {
  protected:
    void SetUp() override {
        g_host = &host;
        LxPosEng::SetPartsFactory(&Parts);
        engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnSysLogLine);
    }
    void TearDown() override {
        LxEngineImplStd::Destroy(engine);
        LxPosEng::SetPartsFactory(nullptr);
        g_host = nullptr;
    }
    LxPosEng* Pe() { return static_cast<LxEngineImplStd*>(engine)->PosEng(); }
    // A running request with the chip on: every item is applied at once.
    void Processing() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 60, 50, nullptr, nullptr, 0);
        ASSERT_EQ(engine->StartRequest(request), 1u);
        Pe()->AsicStarted(0, 1, 0, 0, 1, 0.0);
        engine->Tick();
        ASSERT_STREQ(Pe()->ReqSm().StateName(), "processing");
        // The first epoch gives the chip's millisecond count that a time is
        // tied to.
        LxMeMsmtSet set;
        set.lms = 2000;
        Pe()->SetMeasurements(&set);
    }
    void GiveTime() {
        LxAsstTimeRecord time{};
        time.week = kWeek;
        time.msOfWeek = kTowMs;
        ASSERT_EQ(engine->SetAsstTime(&time, 1000), 1u);
        ASSERT_TRUE(Pe()->TimeManager()->IsTimeKnown());
    }

    Host host;
    LxEngine* engine = nullptr;
};

TEST_F(LxEngineAsstReach, gps_almanac_lands_in_the_slot_of_its_zero_based_index) {
    // The first and the last PRN: an index taken as one-based loses PRN 32.
    for (uint8_t index : {uint8_t{0}, uint8_t{31}}) {
        SCOPED_TRACE(index);
        lxhost::GpsAlm a;
        a.svIndex = index;
        a.e = 2000;
        a.toa = 100;
        a.sqrtA = 10560000;  // 5156.25 m^0.5 in 2^-11
        a.week = kWeek;
        LxAsstAlmRecord record;
        lxhost::Pack(a, &record);
        ASSERT_EQ(engine->SetAsstAlm(&record), 1u);
        LxGpsAlmRaw out;
        ASSERT_EQ(Pe()->Hub().GetAlmMgr().GetAlm(index, &out), 1);
        EXPECT_EQ(out.prn, index + 1) << "the manager answers one-based";
        EXPECT_EQ(out.sqrtA, a.sqrtA);
        EXPECT_EQ(out.e, a.e);
    }
}

TEST_F(LxEngineAsstReach, glonass_ephemeris_reaches_the_glonass_manager_by_slot) {
    lxhost::GlnsEph e{};
    e.iod = 0x700 | 37;  // t_b 37 in the low seven bits
    e.slotIndex = 9;
    e.pos[0] = 1000;
    LxGlnsEphRecord record;
    lxhost::PackImage(e, &record);
    ASSERT_EQ(engine->SetAsstEph(&record), 1u);
    const LxPeGlnEphMgr& gln = *Pe()->Hub().Links().glnEph;
    EXPECT_TRUE(gln.IsAssisted(10));
    EXPECT_FALSE(gln.IsAssisted(9));

    // A slot index no table has is refused, not asserted.
    e.slotIndex = 24;
    lxhost::PackImage(e, &record);
    ASSERT_EQ(engine->SetAsstEph(&record), 1u);
    EXPECT_TRUE(host.HasLog("Assisted Glonass ephemeris of slot index 24 refused"));
    EXPECT_FALSE(gln.IsAssisted(25));
}

TEST_F(LxEngineAsstReach, glonass_time_parameters_reach_the_glonass_time_manager) {
    lxhost::GlnsTime t{};
    t.N4 = 8;
    t.Nt = 300;
    t.tauC = 1 << 20;
    t.tauGps = -(1 << 10);
    t.kpValid = 1;
    t.kp = 1;
    LxGlnsUtcRecord record;
    lxhost::PackImage(t, &record);
    ASSERT_EQ(engine->SetAsstUtc(&record), 1u);
    const GlnsTimeMgr& glns = Pe()->GlnsTime();
    EXPECT_EQ(glns.GetKp(), 1);
    EXPECT_TRUE(glns.IsTauGpsAvailable());
}

TEST_F(LxEngineAsstReach, glonass_almanac_reaches_the_almanac_manager_once_glonass_time_is_known) {
    Processing();
    GiveTime();
    lxhost::GlnsAlm a{};
    a.slot = 5;
    a.channel = 1;
    a.healthy = 1;
    a.epsilon = 1000;
    LxGlnsAlmRecord record;
    lxhost::PackImage(a, &record);
    ASSERT_EQ(engine->SetAsstAlm(&record), 1u);
    LxPeAlmanac out;
    EXPECT_EQ(Pe()->Hub().GetAlmMgr().GetAlmanac(LxPeAlmMgr::kGlonass, 5, &out, false), 1);
    EXPECT_FALSE(host.HasLog("Glonass almanac of slot 5 dropped"));
}

TEST_F(LxEngineAsstReach, acquisition_assistance_reaches_the_range_aiding_list) {
    Processing();
    GiveTime();
    lxhost::Acq a;
    a.count = 2;
    a.gpsTowMs = kTowMs;
    a.sats[0].satellite = 4;  // PRN 5
    a.sats[0].doppler0 = -400;
    a.sats[1].satellite = 31;  // PRN 32
    a.sats[1].doppler0 = 200;
    a.sats[1].anglesPresent = 1;
    a.sats[1].elevation = 4;
    LxAcqRecord record;
    lxhost::Pack(a, &record);
    ASSERT_EQ(engine->SetAsstAcq(&record), 1u);
    const LxPeSatAidList& list = Pe()->Hub().Links().rangeAid->GetList();
    const LxMeSatAid* prn5 = list.Find(5);
    const LxMeSatAid* prn32 = list.Find(32);
    ASSERT_NE(prn5, nullptr);
    ASSERT_NE(prn32, nullptr);
    EXPECT_EQ(prn5->source, LxPeRangeAidGen::kSourceAssist);
    EXPECT_LT(prn5->doppler, 0.0);
    EXPECT_GT(prn32->doppler, 0.0);
    EXPECT_EQ(prn32->elevationDeg, (4 * 45 + 22) >> 2);
}

TEST_F(LxEngineAsstReach, a_time_carries_its_tow_assist_bits_to_the_bit_aiding_manager) {
    Processing();
    LxAsstTimeRecord time{};
    time.week = kWeek;
    time.msOfWeek = kTowMs;
    time.svCount = 2;
    time.svs[0] = 7;
    time.svs[1] = 12;
    time.towAssist[0] = LxAsstTowAssist{0x1234, 1, 0, 2, 1};
    time.towAssist[1] = LxAsstTowAssist{0x2222, 0, 1, 3, 0};  // listed, no bits
    ASSERT_EQ(engine->SetAsstTime(&time, 1000), 1u);
    const LxPeBitAidMgr& bits = Pe()->Hub().GetBitAidMgr();
    EXPECT_TRUE(bits.HasParams(7));
    EXPECT_EQ(bits.GetTlmMessage(7), 0x1234);
    EXPECT_EQ(bits.GetAntiSpoof(7), 1);
    EXPECT_EQ(bits.GetTlmReserved(7), 2);
    EXPECT_FALSE(bits.HasParams(12));
}

TEST_F(LxEngineAsstReach, an_external_fix_dated_in_utc_only_gives_position_and_time) {
    Processing();
    LxPeFixReport fix;
    fix.Clear();
    fix.fixValid = 1;
    fix.latitudeDeg = 48.1;
    fix.longitudeDeg = 11.5;
    fix.altitudeM = 520.0;
    fix.estimatedAccuracyM = 30.0;
    fix.altitudeAccuracyM = 50.0;
    fix.gpsTime.week = 0;
    fix.gpsTime.msOfWeek = 0;
    // 2024-02-06 10:00:00 UTC: Tuesday of GPS week 2300, 18 s behind GPS.
    fix.utc.year = 2024;
    fix.utc.month = 2;
    fix.utc.day = 6;
    fix.utc.hour = 10;
    fix.utc.minute = 0;
    fix.utc.second = 0;
    ASSERT_EQ(engine->SetFixStatus(&fix), 1u);
    LxPeAsstPosLla pos;
    ASSERT_NE(Pe()->Hub().GetPosMgr().GetPosIfValid(&pos), 0);
    EXPECT_EQ(Pe()->Hub().GetPosMgr().GetSource(), LxPeAsstPosMgr::FROM_AGPS);
    EXPECT_NEAR(pos.latDeg, 48.1, 1e-9);
    EXPECT_NEAR(pos.lonDeg, 11.5, 1e-9);
    ASSERT_TRUE(Pe()->TimeManager()->IsTimeKnown()) << "the report's date is its time";
    LxPeGpsTimeMs now;
    Pe()->TimeManager()->LmsToGps(Pe()->TimeManager()->GetCurrentLms(), &now);
    EXPECT_EQ(now.week, kWeek);
    EXPECT_NEAR(static_cast<double>(now.msOfWeek), kTowMs + 18000.0, 2000.0);
}

TEST_F(LxEngineAsstReach, an_old_reference_frequency_grows_its_uncertainty_by_age_times_drift) {
    Processing();
    struct Case {
        uint32_t ageS;
        uint32_t driftPpbPerYear;
        uint32_t uncPpb;
        double appliedUncPpb;
    } cases[] = {
        {0, 31556952, 50, 50.0},        // fresh: its own uncertainty
        {10, 31556952, 50, 60.0},       // 1 ppb/s for 10 s
        {3600, 3155695, 100, 460.0},    // 0.1 ppb/s for an hour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageS);
        Pe()->OscMgr().SetOscOff(0.0, 2000e-9, 0);
        LxFreqStatus status{120, c.uncPpb, 4, c.ageS, c.driftPpbPerYear};
        Pe()->ReqSm().DispatchFreqUpdate(status);
        double offset = 0.0;
        double unc = 0.0;
        Pe()->OscMgr().GetOscOff(&offset, &unc);
        EXPECT_NEAR(offset * 1e9, 120.0, 1e-6);
        EXPECT_NEAR(unc * 1e9, c.appliedUncPpb, 0.01);
    }
}

// An aid mask whose extended-ephemeris list names GPS SV 5.
std::vector<uint8_t> ExtendedAidMask() {
    std::vector<uint8_t> block(LxSettings::kAidMaskBytes, 0);
    for (uint32_t list = 0; list < LxPeAsstMgr::kAidLists; ++list) {
        block[list * LxPeAsstMgr::kAidListBytes] = static_cast<uint8_t>(list);
    }
    uint8_t* extended = &block[3 * LxPeAsstMgr::kAidListBytes];
    extended[4] = 1;
    extended[8] = 0;  // GPS
    extended[9] = 5;
    return block;
}

// The PPS aiding hands the host's pulse time on only while it is enabled.
LxPeUtcDate PulseTimeSeen(LxPePpsAid& pps) {
    LxPeFixReport report;
    report.Clear();
    pps.Update(&report);
    return report.ppsPlatformTime;
}

TEST_F(LxEngineAsstReach, settings_given_before_loading_reach_their_components_at_load) {
    EXPECT_EQ(engine->SetPpsSettings(1, 100, 1000, 500, 10), 1u);
    EXPECT_EQ(engine->SetFlightMode(1), 0u) << "kept for the load";
    const std::vector<uint8_t> mask = ExtendedAidMask();
    EXPECT_EQ(engine->SetAidMask(mask.data(), static_cast<uint32_t>(mask.size())), 0u);
    ASSERT_EQ(engine->WriteNvMem(), 1u);  // loads
    EXPECT_TRUE(Pe()->Kf()->IsFlightMode());
    EXPECT_TRUE(Pe()->Hub().ExtendedMaskValid());
    EXPECT_NE(Pe()->Hub().ExtendedMask().Mask(0) & (1u << 4), 0u);
    const LxPpsPlatformTime t{2026, 12, 27, 23, 59, 58, 123, 456};
    EXPECT_EQ(engine->SetPpsPlatformTime(&t), 1u);
    const LxPeUtcDate seen = PulseTimeSeen(host.pps);
    EXPECT_EQ(seen.year, 2026) << "enabled at load";
    EXPECT_EQ(seen.millisecond, 123);
    EXPECT_EQ(seen.microsecond, 456);
}

TEST_F(LxEngineAsstReach, settings_given_after_loading_reach_their_components_at_once) {
    ASSERT_EQ(engine->WriteNvMem(), 1u);
    EXPECT_FALSE(Pe()->Kf()->IsFlightMode());
    EXPECT_EQ(engine->SetFlightMode(1), 1u);
    EXPECT_TRUE(Pe()->Kf()->IsFlightMode());
    EXPECT_EQ(engine->SetFlightMode(0), 1u);
    EXPECT_FALSE(Pe()->Kf()->IsFlightMode());

    const std::vector<uint8_t> mask = ExtendedAidMask();
    EXPECT_FALSE(Pe()->Hub().ExtendedMaskValid());
    EXPECT_EQ(engine->SetAidMask(mask.data(), static_cast<uint32_t>(mask.size())), 1u);
    EXPECT_TRUE(Pe()->Hub().ExtendedMaskValid());

    const LxPpsPlatformTime t{2026, 12, 27, 1, 2, 3, 4, 5};
    EXPECT_EQ(engine->SetPpsPlatformTime(&t), 1u);
    EXPECT_EQ(PulseTimeSeen(host.pps).year, 0) << "PPS output off: nothing handed on";
    EXPECT_EQ(engine->SetPpsSettings(1, -200, 1000, 400, 5), 1u);
    EXPECT_EQ(engine->SetPpsPlatformTime(&t), 1u);
    EXPECT_EQ(PulseTimeSeen(host.pps).second, 3);
}

}  // namespace

namespace {

// Each epoch's summary: the time the engine holds (here the assisted one,
// before any fix) as a date, and the satellites it has aiding for.
TEST_F(LxEngineAsstReach, each_epoch_logs_the_time_it_holds_as_a_date) {
    Processing();
    GiveTime();
    host.logs.clear();
    LxMeMsmtSet set;
    set.lms = 3000;
    Pe()->SetMeasurements(&set);
    std::string tim;
    for (const std::string& line : host.logs) {
        tim = line.find("ZU100 Tim [ ") != std::string::npos ? line : tim;
    }
    // Week 2300 began on Sunday 4 February 2024.
    EXPECT_NE(tim.find("ZU100 Tim [ 2024-Feb-06 "), std::string::npos) << tim;
    EXPECT_NE(tim.find(" sec ]"), std::string::npos) << tim;
}

}  // namespace

namespace {

// The epoch's parameter byte is its set's check word: a chip on for the
// whole period (on-time 1000 of 1000 ms) leaves the power-mode manager's
// tracking flag clear, a duty-cycled one (300 of 1000 ms) sets it.
TEST_F(LxEngineAsstReach, the_chips_duty_cycle_reaches_the_power_mode_manager) {
    Processing();
    GiveTime();
    const struct {
        int16_t onTimeMs;
        uint8_t mode;
        uint8_t tracking;
    } cases[] = {{1000, 12, 0}, {300, 14, 1}, {1000, 12, 0}};
    uint32_t lms = 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onTimeMs);
        LxMeMsmtSet set;
        set.lms = lms;
        lms += 1000;
        set.rfValue = c.onTimeMs;
        set.rValue = c.onTimeMs;
        set.value = c.onTimeMs;
        set.sValue = static_cast<int16_t>(1000 - c.onTimeMs);
        set.measValue = 1000;
        Pe()->SetMeasurements(&set);
        // No measurement is good: bit 4 (fewer than six) is set as well.
        EXPECT_EQ(Pe()->ReqSm().EngineMode(), c.mode | 16);
        EXPECT_EQ(Pe()->ReqSm().Pmm().Tracking(), c.tracking);
    }
}

}  // namespace

namespace {

// Assistance the host gives while the receiver sleeps waits in the pending
// block of the real engine and reaches its managers when a request wakes
// the chip: none of it is dropped on the way.
TEST_F(LxEngineAsstReach, assistance_given_asleep_reaches_its_managers_at_the_wake) {
    // A1 -2 x 2^-50, A0 1000 x 2^-30, tot 144 x 4096 s, WNt 54, 15 leap
    // seconds, event in week 137 on day 7, 16 leap seconds after.
    const LxUtcRecord utc{{0xFE, 0xFF, 0xFF, 0xFF, 0xE8, 0x03, 0, 0, 144, 54, 15, 137, 7, 16}};
    ASSERT_EQ(engine->SetAsstUtc(&utc), 1u);
    LxIonoRecord iono{};
    for (uint8_t i = 0; i < 8; ++i) {
        iono.bytes[i] = static_cast<uint8_t>(i + 1);
    }
    ASSERT_EQ(engine->SetAsstIono(&iono), 1u);
    const LxAsstPosRecord position{35.13, 139.62, 75.8, 3000.0, 100.0};
    ASSERT_EQ(engine->SetAsstPos(&position, 0), 1u);
    // The time too: a UTC model counts as valid only with a time to date it.
    LxAsstTimeRecord time{};
    time.week = kWeek;
    time.msOfWeek = kTowMs;
    ASSERT_EQ(engine->SetAsstTime(&time, 1000), 1u);
    LxPeAsstMgr& hub = Pe()->Hub();
    EXPECT_FALSE(hub.GetUtcMgr().IsValid()) << "kept pending while asleep";

    Processing();
    EXPECT_TRUE(Pe()->TimeManager()->IsTimeKnown());
    EXPECT_TRUE(hub.GetIonoMgr().IsValid());
    LxPeAsstPosLla reference;
    ASSERT_NE(hub.GetPosMgr().GetPosIfValid(&reference), 0);
    EXPECT_DOUBLE_EQ(reference.latDeg, 35.13);
    EXPECT_EQ(Pe()->ReqSm().GetReqStack().pendingMask & (LX_PEND_UTC | LX_PEND_IONO | LX_PEND_POS),
              0u)
        << "nothing left pending";
    // The pending time waits for the first epoch's count, the UTC model is
    // applied at the wake before it: it is dated when the time comes.
    const LxPeUtcMgr& utcMgr = hub.GetUtcMgr();
    ASSERT_TRUE(utcMgr.IsValid());
    // Received now: the given time, carried on by the little host time
    // the wake took.
    EXPECT_EQ(utcMgr.GetReceiveWeek(), kWeek);
    EXPECT_GE(utcMgr.GetReceiveMs(), kTowMs);
    EXPECT_LT(utcMgr.GetReceiveMs(), kTowMs + 60000u);
    EXPECT_EQ(utcMgr.deltaTls, 15);
    EXPECT_EQ(utcMgr.deltaTlsf, 16);
    EXPECT_DOUBLE_EQ(utcMgr.A0, 1000.0 / 1073741824.0);
}

}  // namespace

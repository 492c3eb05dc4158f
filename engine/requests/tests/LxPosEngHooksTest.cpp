// What the request state machine asks of the real position engine: the time
// fault and the reset request, the time standby, the factory-test hook, the
// run times of the statistics and the on-chip positioning test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

struct PosEngFixture {
    explicit PosEngFixture(uint32_t platformFlags = 0) {
        settings.SetPlatformSpecificFlag(platformFlags);
        posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    }
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    std::unique_ptr<LxPosEng> posEng;
};

LxPeFixReport ValidFix(double latDeg, double lonDeg, double altM) {
    LxPeFixReport report{};
    report.Clear();
    report.fixValid = 1;
    report.lms = 90000;
    report.latitudeDeg = latDeg;
    report.longitudeDeg = lonDeg;
    report.altitudeM = altM;
    report.altitudeAccuracyM = 12.0;
    report.gpsTime.week = 1316;
    report.gpsTime.msOfWeek = 518460000;
    return report;
}

}  // namespace

// Only a time the time manager found wrong is a fault; the reload that
// recovers the jobs is asked for only where the settings allow it.
TEST(LxPosEng, a_wrong_initial_time_asks_for_the_reset_only_with_recover_jobs) {
    const struct {
        uint32_t flags;
        bool reset;
    } cases[] = {{0, false}, {LxSettings::kPsfRecoverJobs, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        PosEngFixture f(c.flags);
        EXPECT_FALSE(f.posEng->InitialTimeWasWrong());
        EXPECT_FALSE(f.posEng->ResetRequested());
        f.posEng->TimeManager()->SetNeedReset();
        EXPECT_TRUE(f.posEng->InitialTimeWasWrong());
        EXPECT_EQ(f.posEng->ResetRequested(), c.reset);
    }
}

// The time of the moment the chip goes to sleep becomes the reference the
// RTC carries; without a time nothing changes.
TEST(LxPosEng, time_standby_folds_the_time_into_its_reference_at_the_current_lms) {
    PosEngFixture f;
    LxPeTimeManager& time = *f.posEng->TimeManager();
    f.posEng->TimeStandby();
    EXPECT_FALSE(time.IsTimeKnown());
    time.InitializeWithGpsTime(1000, 1316, 518400000, 2000);
    time.SetCurrentAsicLms(61000);
    f.posEng->TimeStandby();
    ASSERT_TRUE(time.IsTimeKnown());
    EXPECT_EQ(time.Record().refLms, 61000u);
    EXPECT_EQ(time.Record().refWeek, 1316);
    EXPECT_EQ(time.Record().refMsOfWeek, 518460000u);
}

TEST(LxPosEng, the_factory_test_hook_sets_the_settings_flag) {
    PosEngFixture f;
    EXPECT_EQ(f.settings.GetOptionFlag(), 0);
    f.posEng->FactoryTestHook();
    EXPECT_EQ(f.settings.GetOptionFlag(), 1);
}

// The pump's runs: inside from start to end, outside from an end to the
// next start.
TEST(LxPosEng, pump_ticks_give_the_statistics_their_run_times) {
    PosEngFixture f;
    f.posEng->SetPumpTicks(100, 130);
    f.posEng->SetPumpTicks(200, 210);
    f.posEng->SetPumpTicks(215, 216);
    const LxPePfmStats& stats = f.posEng->ReqSm().PfmStats();
    EXPECT_EQ(stats.DtInMax(), 30u);
    EXPECT_EQ(stats.DtInSum(), 41u);
    EXPECT_EQ(stats.DtOutMax(), 70u);
    EXPECT_EQ(stats.DtOutSum(), 75u);
}

// Each condition alone keeps the position engine in charge: without the
// chip's capability, without a fix, without a time, without requests.
TEST(LxPosEng, on_chip_positioning_needs_the_capability_a_fix_a_time_and_only_geofences) {
    PosEngFixture f;
    EXPECT_FALSE(f.posEng->OnChipPositioningPossible()) << "no capability";
    f.settings.SetOnChipPositioning(1);
    EXPECT_FALSE(f.posEng->OnChipPositioningPossible()) << "no fix";
    f.posEng->OnFixReport(ValidFix(35.13, 139.62, 75.8));
    EXPECT_FALSE(f.posEng->OnChipPositioningPossible()) << "no valid fix in the fix status";
    LxPeTimeManager& time = *f.posEng->TimeManager();
    time.InitializeWithGpsTime(1000, 1316, 518400000, 2000);
    time.SetCurrentAsicLms(91000);
    EXPECT_FALSE(f.posEng->OnChipPositioningPossible()) << "no request, no ephemerides";
}

// Assistance goes through the real engine's request state machine and
// reaches the hub's managers: a position woke the receiver and is the
// reference position once applied, ionosphere alike.
TEST(LxPosEng, assistance_through_the_request_state_machine_reaches_the_hub) {
    PosEngFixture f;
    const LxAsstPosRecord position{35.13, 139.62, 75.8, 3000.0, 100.0};
    EXPECT_EQ(f.posEng->SetAsstPos(position, 0), 1u);
    LxIonoRecord iono{};
    for (uint8_t i = 0; i < 8; ++i) {
        iono.bytes[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_EQ(f.posEng->SetAsstIono(iono), 1u);
    f.posEng->ReqSm().Queue().PostFifo(ME2PE_ME_IS_ON, 0);
    f.pump.Run(nullptr, nullptr);
    LxPeAsstPosLla reference;
    ASSERT_NE(f.posEng->Hub().GetPosMgr().GetPosIfValid(&reference), 0) << f.posEng->ReqSm().StateName();
    EXPECT_DOUBLE_EQ(reference.latDeg, 35.13);
    EXPECT_DOUBLE_EQ(reference.lonDeg, 139.62);
    EXPECT_EQ(f.posEng->Hub().GetPosMgr().GetSource(),
              static_cast<uint32_t>(LxPeAsstPosMgr::FROM_AGPS));
    EXPECT_EQ(f.posEng->ReqSm().GetReqStack().pendingMask & (LX_PEND_POS | LX_PEND_IONO), 0u)
        << "nothing left pending";
}

// The PFM sentence's RTC character follows the chip's start report; the STO
// character the start-up read of the NV store (nothing to read here fails
// it).
TEST(LxPosEng, the_chip_start_sets_the_rtc_and_sto_statuses) {
    for (const uint8_t rtcValid : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(static_cast<int>(rtcValid));
        PosEngFixture f;
        const LxPePfmStats& stats = f.posEng->ReqSm().PfmStats();
        EXPECT_EQ(stats.RtcStatus(), 0u);
        f.posEng->AsicStarted(1000, 1, 0, 0, rtcValid, 0.0);
        EXPECT_EQ(stats.RtcStatus(), rtcValid != 0 ? 1u : 2u);
        EXPECT_EQ(stats.StoStatus(), 2u);
    }
}

// The set's header is the chip's power record: on-times, off-time, period
// and power, in the order the PWR sentence prints them.
TEST(LxPosEng, the_measurement_header_is_kept_as_the_power_record) {
    LxMeMsmtSet set;
    set.rfValue = 300;
    set.rValue = 301;
    set.value = 302;
    set.sValue = 700;
    set.measValue = 1000;
    set.pwrValue = 12.25f;
    const LxMeMsmtSetInfo power = LxPosEng::PowerRecordOf(set);
    const uint16_t expected[5] = {300, 301, 302, 700, 1000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(power.values[i], expected[i]) << i;
    }
    float mw = 0.0f;
    std::memcpy(&mw, &power.word, sizeof(mw));
    EXPECT_EQ(mw, 12.25f);
}

// Processing begins, and its first aiding is generated, when the chip is on
// and before its first measurement set: the count of the chip's start report
// is the time it is for. Before the report there is none, whatever the time
// manager read back from the store.
TEST(LxPosEng, the_chips_start_count_is_known_before_its_first_measurement_set) {
    PosEngFixture f;
    f.posEng->TimeManager()->SetCurrentAsicLms(7000);  // an earlier run's
    uint32_t lms = 12345;
    EXPECT_FALSE(f.posEng->GetChipStartLms(&lms));
    EXPECT_EQ(lms, 12345u) << "left alone without a count";
    f.posEng->AsicStarted(91000, 1, 0, 0, 1, 0.0);
    ASSERT_TRUE(f.posEng->GetChipStartLms(&lms));
    EXPECT_EQ(lms, 91000u);
}

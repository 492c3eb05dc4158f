/*
 * Feeds measurement records to a tracking task and looks at which store of the fake adapter
 * receives them. SetDSPMeas is the gate: it drops doubtful or very weak records and passes the
 * others to the filter, the acquisition manager or the secondary store. AlterDoppler mixes a
 * record with one stored earlier, while the report methods build a record from the task's own
 * result fields. Those fields must therefore be filled in before a report method is called.
 */
#include <gtest/gtest.h>

#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/tests/DspTestSupport.h"

namespace {

class LxDspMeasReport : public DspTest {
  protected:
    // Channel 3 matters to the Doppler test below, where a second record on channel 3 must not be
    // mixed with this one.
    LxMeDspMeas Meas(uint32_t mode, float dbm, float acqSnr, float second) {
        LxMeDspMeas m;
        m.Reset(255);
        m.svId = 7;
        m.channel = 3;
        m.mode = mode;
        m.signalStrengthDbm = dbm;
        m.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
        m.acqSnr = acqSnr;
        m.acqSecondValue = second;
        return m;
    }
};

TEST_F(LxDspMeasReport, set_dsp_meas_gates_acquisition_and_very_weak_records) {
    struct Case {
        uint32_t mode;
        float dbm;
        float acqSnr;
        float second;
        bool firstFix;
        uint8_t acqMgrFlag;
        bool forwarded;
    };
    // During a first fix MODE1_HACQ is held to tighter limits: SNR 5 fails where 7 passes, and a
    // second value of 0.5 fails where 0.3 passes; otherwise 5 with 0.5 is good enough. MIXMODE
    // passes with SNR 1 but fails with a second value of 0.7, so there the second value decides.
    // For LSS the floor lies between -165 and -162 dBm, and acqMgrFlag lifts it.
    const Case cases[] = {
        {LxMeDspMeas::MODE1_HACQ, -130.0f, 5.0f, 0.1f, true, 0, false},
        {LxMeDspMeas::MODE1_HACQ, -130.0f, 7.0f, 0.3f, true, 0, true},
        {LxMeDspMeas::MODE1_HACQ, -130.0f, 7.0f, 0.5f, true, 0, false},
        {LxMeDspMeas::MODE1_HACQ, -130.0f, 5.0f, 0.5f, false, 0, true},
        {LxMeDspMeas::MIXMODE, -130.0f, 1.0f, 0.3f, true, 0, true},
        {LxMeDspMeas::MIXMODE, -130.0f, 9.0f, 0.7f, false, 0, false},
        {LxMeDspMeas::LSS, -165.0f, 0.0f, 0.0f, false, 0, false},
        {LxMeDspMeas::LSS, -165.0f, 0.0f, 0.0f, false, 1, true},
        {LxMeDspMeas::LSS, -162.0f, 0.0f, 0.0f, false, 0, true},
    };
    for (const Case& c : cases) {
        // A copy of the fixture's adapter gives each case an empty filterMeas, so the expected
        // size is 0 or 1 and not a running total.
        FakeAdapter a = adapter;
        a.firstFix = c.firstFix;
        a.acqMgrFlag = c.acqMgrFlag;
        TestTask task(&a);
        LxMeDspMeas m = Meas(c.mode, c.dbm, c.acqSnr, c.second);
        task.SetDSPMeas(m);
        // This must stop the test on failure, because element 0 is read below.
        ASSERT_EQ(a.filterMeas.size(), c.forwarded ? 1u : 0u)
            << c.mode << " " << c.dbm << " " << c.acqSnr << " " << c.second;
        if (c.forwarded) {
            EXPECT_TRUE(a.filterMeas[0].Has(LxMeDspMeas::kCnoValid));
            // The gate also derives C/N0 from the signal strength: -130 dBm gives 40 dB-Hz and
            // -162 dBm gives 8.
            EXPECT_FLOAT_EQ(a.filterMeas[0].cnoDbHz, c.dbm + 170.0f);
        }
    }
}

TEST_F(LxDspMeasReport, records_of_other_owners_go_to_their_stores) {
    {
        TestTask task(&adapter);
        task.signalFlags_ |= LxDspBase::kSigMeasToAcqMgr;
        LxMeDspMeas m = Meas(LxMeDspMeas::MODE1_NOT_HACQ, -130.0f, 9.0f, 0.1f);
        task.SetDSPMeas(m);
        EXPECT_EQ(adapter.acqMgrMeas.size(), 1u);
    }
    {
        TestTask task(&adapter);
        task.secondary_ = 1;
        LxMeDspMeas m = Meas(LxMeDspMeas::MODE1_NOT_HACQ, -130.0f, 9.0f, 0.1f);
        task.SetDSPMeas(m);
        EXPECT_EQ(adapter.secondaryMeas.size(), 1u);
    }
    // Both tasks share the fixture's adapter, so one check shows that neither record also reached
    // the filter.
    EXPECT_TRUE(adapter.filterMeas.empty());
}

TEST_F(LxDspMeasReport, alter_doppler_leans_toward_the_stronger_measurement) {
    // The expected values fit a weight for the other record of 0.5 + (other dBm - new dBm) / 10,
    // held between 0 and 1. At -127.5 against -130 dBm that is 0.75, and 100 + 0.75 x 100 = 175
    // ppb. A record that cannot be mixed keeps its Doppler and is stored as the secondary one.
    struct Case {
        float otherDbm;
        uint8_t otherChannel;
        double otherUnc;
        double expected;
        bool storedAsSecondary;
    };
    // The new record: 100 ppb at -130 dBm; the other: 200 ppb.
    const Case cases[] = {
        {-140.0f, 5, 1e-8, 100e-9, false},  // 10 dB stronger: its own Doppler
        {-130.0f, 5, 1e-8, 150e-9, false},  // equal: the mean
        {-120.0f, 5, 1e-8, 200e-9, false},
        {-127.5f, 5, 1e-8, 175e-9, false},   // 2.5 dB weaker: a quarter past the mean
        {-130.0f, 3, 1e-8, 100e-9, true},    // the same channel
        {-130.0f, 5, 1.5e-8, 100e-9, true},  // uncertainties apart
    };
    for (const Case& c : cases) {
        FakeAdapter a = adapter;
        TestTask task(&a);
        LxMeDspMeas other = Meas(LxMeDspMeas::MODE1_NOT_HACQ, c.otherDbm, 0.0f, 0.0f);
        other.channel = c.otherChannel;
        other.doppler = 200e-9;
        other.dopplerUnc = c.otherUnc;
        other.timeS = 10.0;
        // The adapter holds a pointer to a local, so the other record has to outlive the
        // AlterDoppler call.
        a.storedSecondary = &other;
        LxMeDspMeas m = Meas(LxMeDspMeas::MODE1_NOT_HACQ, -130.0f, 0.0f, 0.0f);
        m.doppler = 100e-9;
        m.dopplerUnc = 1e-8;
        m.timeS = 10.1;
        task.AlterDoppler(m);
        EXPECT_NEAR(m.doppler, c.expected, 1e-15) << c.otherDbm << " " << int{c.otherChannel};
        EXPECT_EQ(a.secondaryMeas.size(), c.storedAsSecondary ? 1u : 0u);
    }
}

TEST_F(LxDspMeasReport, peak_measurement_reports_code_and_doppler) {
    TestTask task(&adapter);
    // The code rate count turns a position in samples into seconds: 1023 / 2046 = 0.5.
    task.codeRateCount_ = 2046;
    task.coherentMs_ = 10;
    task.m_dTimeStampSecs = 12.5;
    task.ReportPeakMeas(20.0f, 1023.0f);
    ASSERT_EQ(adapter.filterMeas.size(), 1u);
    const LxMeDspMeas& m = adapter.filterMeas[0];
    EXPECT_EQ(m.svId, adapter.svId);
    EXPECT_EQ(m.mode, LxMeDspMeas::MODE1_NOT_HACQ);
    for (uint32_t flag :
         {LxMeDspMeas::kSignalStrengthValid, LxMeDspMeas::kTimeValid, LxMeDspMeas::kCodePeakValid,
          LxMeDspMeas::kDopplerValid, LxMeDspMeas::kBitLock, LxMeDspMeas::kCnoValid}) {
        EXPECT_TRUE(m.Has(flag)) << flag;
    }
    EXPECT_FLOAT_EQ(m.codePhaseOffsetS, 0.5f);
    EXPECT_FLOAT_EQ(m.codePhaseUncS, 5e-9f);
    EXPECT_DOUBLE_EQ(m.dopplerUnc, 3e-8);
    EXPECT_DOUBLE_EQ(m.timeS, 12.5);
    EXPECT_FLOAT_EQ(m.acqSnr, 20.0f);
}

TEST_F(LxDspMeasReport, m1_reports_without_their_registers_assert_and_go_on) {
    TestTask task(&adapter);
    task.codeRateCount_ = 2046;
    task.coherentMs_ = 1;
    task.m_usNcStat = 40;
    task.snr_ = 12;
    // None of the three register flags is set yet, which costs one panic, but the record is still
    // reported.
    task.ReportM1Normal(true);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    ASSERT_EQ(adapter.filterMeas.size(), 1u);
    const LxMeDspMeas& m = adapter.filterMeas[0];
    EXPECT_TRUE(m.Has(LxMeDspMeas::kBitLock));
    EXPECT_FALSE(m.Has(LxMeDspMeas::kCheckWindow));  // SNR 12 is not below 7
    // N = 1 x 40 / 20 = 2 bits: half the accumulation is 20 ms.
    EXPECT_NEAR(m.codePhaseUncS, 3.3333e-7 + 0.02 * 3e-7 / 5.0, 1e-12);
    task.carrierRegPresent_ = task.peakRegPresent_ = task.ncRegPresent_ = 1;
    task.algorithm_ = 9;
    // Position 275 with fit index 7 has to come out as one sample, which is 1 / 2046 s at this
    // code rate count.
    task.m_usMaxPos = 275;
    task.fitIndex_ = 7.0f;
    task.modelError_ = 0.1f;  // an acquisition record passes its quality gate
    task.ReportM1Zoom(false, true);
    ASSERT_EQ(adapter.filterMeas.size(), 2u);
    const LxMeDspMeas& z = adapter.filterMeas[1];
    EXPECT_EQ(z.mode, LxMeDspMeas::MODE1_HACQ);
    EXPECT_FALSE(z.Has(LxMeDspMeas::kBitLock));
    EXPECT_FLOAT_EQ(z.codePhaseOffsetS, 1.0f / 2046.0f);
}

}  // namespace

/*
 * Checks the special modes of the acquisition manager: the CW sweep, the platform test and the
 * writing of the NVRAM record. The cases of a test run in a loop, and Fresh gives each one a newly
 * built manager that is brought up again. A CW test asks for its sweep steps, takes measurements
 * and ends once its search objects have handed back their channels; its result then appears in
 * posEng.cwFull. Both test modes start only while no search is running.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/chip/tests/AcqMgrFixture.h"

namespace {

constexpr QStateHandler kAcqReady = LxState<LxMeAcqMgr, &LxMeAcqMgr::AcqReady>;
constexpr QStateHandler kTest = LxState<LxMeAcqMgr, &LxMeAcqMgr::Test>;
constexpr QStateHandler kPlatformTest = LxState<LxMeAcqMgr, &LxMeAcqMgr::PlatformTestState>;
// Both bits must be set for a measurement to count. The result test below also feeds 0x02 and 0x40
// alone, and neither is accepted.
constexpr uint32_t kCwValid = 0x02 | 0x40;

class AcqMgrTestModes : public AcqMgrTest {
  protected:
    // The recorded writes and results belong to posEng, which outlives the rebuilt manager, so
    // they are cleared here to keep one case from counting those of the case before.
    void Fresh() {
        Rebuild(0);
        posEng.writes.clear();
        posEng.cwFull.clear();
        BringUp();
    }
    // The event is a local object, and the step runs the queue before it goes out of scope.
    void ToAcqMgr(uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        acq->Router().PostToAcqMgr(&e);
        Step(1);
    }
    // Every CW search object's channel comes back as the sweep ends.
    void HandBackCwChannels() {
        // The channels are gathered first and handed back afterwards, because each hand-back can
        // change the set of search objects that the loop walks through.
        std::vector<int16_t> channels;
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            if (acq->AssistedSos().IsNotMember(i) == 0) {
                channels.push_back(acq->SoCont().GetSo(i)->GetChannel());
            }
        }
        ASSERT_FALSE(channels.empty());
        for (int16_t c : channels) {
            ToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(c));
        }
    }
};

TEST_F(AcqMgrTestModes, a_cw_test_is_refused_while_searches_run) {
    struct Case {
        uint8_t code;
        uint8_t gps;
    };
    // Code 5 is a GPS satellite and 60 a GLONASS one; the refusal has to carry the matching gps
    // flag in both cases.
    for (const Case c : {Case{5, 1}, Case{60, 0}}) {
        Fresh();
        AidSatellites({{3, 40}});
        LxMeSigAid aiding;
        aiding.entries[0].svId = 3;
        aiding.count = 1;
        acq->SetSignalAiding(aiding);
        Step(1);
        // The refusal can only be tested if the aiding has really started a search.
        ASSERT_FALSE(acq->AssistedSos().IsEmpty());

        acq->CwTest(-5000, 5000, 1000, 10, c.code, 0);
        Step(1);
        EXPECT_TRUE(acq->IsIn(kAcqReady));
        EXPECT_TRUE(host.Logged("AcqMgr: Empty: F T T\n"));
        // A refused test still gives its answer: one result that is complete but not valid, so a
        // caller waiting for completion gets it.
        ASSERT_EQ(posEng.cwFull.size(), 1u);
        EXPECT_EQ(posEng.cwFull[0].valid, 0);
        EXPECT_EQ(posEng.cwFull[0].complete, 1);
        EXPECT_EQ(posEng.cwFull[0].gps, c.gps);

        const uint32_t words[7] = {1, 10, 5, 0, 0, 1, 0};
        acq->PlatformTest(words);
        Step(1);
        EXPECT_TRUE(acq->IsIn(kAcqReady));
        EXPECT_TRUE(host.Logged("LxMeAcqMgr::ready() - cannot do platform_test 0&1&1\n"));
    }
}

TEST_F(AcqMgrTestModes, the_sweep_runs_in_fractions_of_the_channels_carrier) {
    struct Case {
        uint8_t code;
        double carrierHz;
        bool gps;
    };
    // GLONASS carriers lie 562500 Hz apart around 1602 MHz, with code 59 in the middle. Code 52 is
    // channel -7 at 1598.0625 MHz and code 65 is channel +6 at 1605.375 MHz.
    const Case cases[] = {
        {5, 1.57542e9, true},
        {52, 1.602e9 - 7 * 562500.0, false},
        {65, 1.602e9 + 6 * 562500.0, false},
    };
    for (const Case& c : cases) {
        Fresh();
        acq->CwTest(-4000, 4000, 2000, 7, c.code, 0);
        Step(1);
        ASSERT_TRUE(acq->IsIn(kTest));
        ASSERT_FALSE(acq->AssistedSos().IsEmpty()) << "the CW searches hold the channels";
        // Offsets in Hz become fractions of the carrier: for GPS -4000 / 1.57542e9 is about
        // -2.54e-6. The second point is the sum of two values already rounded to float, as the
        // expected sweep adds its step in that precision.
        const float expected[] = {
            static_cast<float>(-4000 / c.carrierHz),
            static_cast<float>(-4000 / c.carrierHz) + static_cast<float>(2000 / c.carrierHz)};
        for (float f : expected) {
            // Each call hands out the current point and moves the sweep on, so it must be made
            // once per expected value.
            const LxMeCwTestStep step = acq->GetCwTestParams();
            EXPECT_FLOAT_EQ(static_cast<float>(step.frequency), f) << int(c.code);
            EXPECT_EQ(step.gps, c.gps);
            EXPECT_EQ(step.dwell, 7u);
        }
    }
}

TEST_F(AcqMgrTestModes, the_result_is_the_best_valid_signal_unless_one_saturated) {
    struct Meas {
        uint32_t flags;
        float dbm;
        double frequency;
    };
    struct Case {
        const char* name;
        std::vector<Meas> meas;
        uint8_t valid;
        double dbm;
        double frequency;
        const char* line;
    };
    // In the first case -100 dBm is the strongest level but lacks bit 0x40, so -110 dBm wins. In
    // the second, a level of 1999.9 marks saturation, and the result is -118 dBm at frequency 0 in
    // place of any measured pair.
    const Case cases[] = {
        {"best",
         {{kCwValid, -120.0f, 1e-7}, {kCwValid, -110.0f, 2e-7}, {0x02, -100.0f, 3e-7}},
         1,
         -110.0,
         2e-7,
         "LxMeAcqMgr::CwComplete and Test reported valid CW signals \n"},
        {"saturated",
         {{kCwValid, -120.0f, 1e-7}, {kCwValid, 1999.9f, 2e-7}, {kCwValid, -115.0f, 3e-7}},
         1,
         -118.0,
         0.0,
         "LxMeAcqMgr::CwComplete and Test reported saturated CW signal strengths\n"},
        {"none valid",
         {{0x40, -120.0f, 1e-7}},
         0,
         0.0,
         0.0,
         "LxMeAcqMgr::CwComplete and Test failed to produce any valid CW measurements \n"},
    };
    for (const Case& c : cases) {
        Fresh();
        acq->CwTest(-4000, 4000, 4000, 7, 5, 0);
        Step(1);
        ASSERT_TRUE(acq->IsIn(kTest)) << c.name;
        for (const Meas& m : c.meas) {
            acq->ReportCwMeas(m.flags, m.dbm, m.frequency, 1.0);
        }
        // The sweep is done: the channels come back and the test ends.
        acq->GetCwTestParams();
        // From -4000 to 4000 in steps of 4000 there are three points, -4000, 0 and 4000, hence
        // three calls.
        acq->GetCwTestParams();
        acq->GetCwTestParams();
        HandBackCwChannels();
        EXPECT_TRUE(acq->IsIn(kAcqReady)) << c.name;
        ASSERT_EQ(posEng.cwFull.size(), 1u) << c.name;
        const AcqPosEng::CwResult& r = posEng.cwFull[0];
        EXPECT_EQ(r.valid, c.valid) << c.name;
        EXPECT_EQ(r.complete, 1) << c.name;
        EXPECT_NEAR(r.signalDbm, c.dbm, 1e-6) << c.name;
        EXPECT_NEAR(r.frequency, c.frequency, 1e-12) << c.name;
        EXPECT_EQ(r.gps, 1) << c.name;
        EXPECT_TRUE(host.Logged(c.line)) << c.name;
        EXPECT_TRUE(host.panics.empty()) << c.name;
    }
}

TEST_F(AcqMgrTestModes, each_measurement_is_reported_when_asked) {
    Fresh();
    // The last argument, 1 here and 0 in the tests above, asks for a report of each measurement.
    // Such a report has complete at 0, which tells it from the final result.
    acq->CwTest(-4000, 4000, 4000, 7, 5, 1);
    Step(1);
    acq->ReportCwMeas(kCwValid, -121.5f, 1e-7, 2.0);
    ASSERT_EQ(posEng.cwFull.size(), 1u);
    EXPECT_EQ(posEng.cwFull[0].complete, 0);
    EXPECT_DOUBLE_EQ(posEng.cwFull[0].signalDbm, -121.5);
    EXPECT_DOUBLE_EQ(posEng.cwFull[0].secondValue, 2.0);
}

TEST_F(AcqMgrTestModes, the_platform_test_mixes_packets_as_asked) {
    struct Case {
        uint32_t total;
        uint32_t latency;
        uint32_t mode;
        size_t writes;
        const char* line;
    };
    // The logged numbers fit together. In the second case latency 4 and 46 transmissions make up
    // the requested 50; in the third, 10 times 20 gives the 200 writes, and 2 x 1 + 200 + 2 x 18 +
    // 1 is the total of 239.
    const Case cases[] = {
        // A total of 0 counts as 1.
        {0, 0, 0, 0, "PFT: PacketCounts Latency:1 TxCount:0 RxCount:0+1 Total:3\n"},
        {50, 5, 1, 46, "PFT: PacketCounts Latency:4 TxCount:46 RxCount:0+1 Total:55\n"},
        {10, 20, 0, 200, "PFT: PacketCounts Latency:1 TxCount:200 RxCount:18+1 Total:239\n"},
    };
    for (const Case& c : cases) {
        Fresh();
        const uint32_t words[7] = {1, c.total, c.latency, 0, 0, c.mode, 0};
        acq->PlatformTest(words);
        Step(1);
        ASSERT_TRUE(acq->IsIn(kPlatformTest));
        EXPECT_TRUE(acq->IsPlatformTestRunning());
        // Taken after the test state is entered, and the log is emptied too, so only the packets
        // and the line caused by the next heartbeat are checked.
        const size_t mark = posEng.writes.size();
        host.log.clear();
        chipMs += 1000;
        Heartbeat(chipMs);
        Step(1);
        EXPECT_EQ(posEng.Commands(47, 59, mark).size(), c.writes) << c.line;
        EXPECT_TRUE(host.Logged(c.line)) << host.log;
    }
}

TEST_F(AcqMgrTestModes, the_nvram_record_checks_unless_invalidated) {
    for (const bool invalidate : {false, true}) {
        Fresh();
        const uint32_t words[2] = {0x12345678u, 0x9ABCDEF0u};
        const size_t mark = posEng.writes.size();
        const LxMeHeartbeatRec& heartbeat = cfg.GetHeartbeatRecord();
        const uint32_t timeMs = 500000;
        acq->SetNvmem(timeMs, words, invalidate);
        const std::vector<SentCommand> sent = posEng.Commands(47, 38, mark);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].words.size(), 4u);
        EXPECT_EQ(sent[0].words[0], words[0]);
        EXPECT_EQ(sent[0].words[1], words[1]);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(cfg.nvRam[i], sent[0].words[i]) << "the record is kept as sent";
        }
        // An invalidated record is still sent and kept like a good one; the difference is that its
        // check fails.
        EXPECT_EQ(cfg.CheckNvRam(), !invalidate);
        // The stored time is chip time moved onto the second's scale: time since the heartbeat
        // plus the heartbeat's secondTimeS. It is kept in units of 1/4096 s, which sets the
        // tolerance.
        const double seconds = timeMs / 1000.0 - heartbeat.heartbeatTimeS + heartbeat.secondTimeS;
        EXPECT_NEAR(cfg.GetNvTime(), seconds, 1.0 / 4096.0);
    }
}

}  // namespace

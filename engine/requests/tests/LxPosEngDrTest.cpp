/*
 * Hands external sensor records, a sensor configuration and raw samples to the position engine and
 * checks what reaches dead reckoning, the sensor manager and the filter. The entry points return 1
 * for accepted input and 0 for the null or empty input tried here. External records take effect
 * within the call, while raw samples wait in the manager's buffers until SensorsEpoch runs with
 * the host clock a full second on. The tests therefore set the clock by hand before they run an
 * epoch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// An engine host whose clock the test sets.
class ClockedHost : public EngineTestHost {
  public:
    // Time stands still until a test writes nowMs, which makes the one-second limit exact.
    uint32_t GetTimeMs() override { return nowMs; }
    uint32_t nowMs = 0;
};

struct PosEngFixture {
    // Members are built in declaration order, so posEng has to stay below the settings and the
    // pump whose addresses it receives here.
    PosEngFixture() : posEng(std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0)) {}
    ClockedHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    std::unique_ptr<LxPosEng> posEng;
};

// An external position with confidence 3 and 20 m.
LxExtSensData ExtPosition() {
    LxExtSensData r;
    // Fields that no setter below touches must read as zero.
    std::memset(r.bytes, 0, sizeof(r.bytes));
    lxsens::SetType(r, 10);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetCount(r, 1);
    lxsens::SetF64(r, 0, 8, 37.5);
    lxsens::SetF64(r, 0, 16, 127.0);
    lxsens::SetF64(r, 0, 40, 20.0);
    lxsens::SetF64(r, 0, 48, 20.0);
    lxsens::SetU32(r, 0, 72, 3);
    return r;
}

TEST(LxPosEng, external_sensor_records_reach_dead_reckoning) {
    PosEngFixture f;
    const LxExtSensData record = ExtPosition();
    // Two ways to carry no record: a count of 0 with a good pointer, and a count of 1 with a null
    // one. Neither may leave a position behind.
    const LxExtSensList empty{0, &record};
    const LxExtSensList none{1, nullptr};
    EXPECT_EQ(f.posEng->SetExtSensInfo(nullptr), 0u);
    EXPECT_EQ(f.posEng->SetExtSensInfo(&empty), 0u);
    EXPECT_EQ(f.posEng->SetExtSensInfo(&none), 0u);
    EXPECT_FALSE(f.posEng->Dr().ExtPosValid());

    const LxExtSensList list{1, &record};
    EXPECT_EQ(f.posEng->SetExtSensInfo(&list), 1u);
    ASSERT_TRUE(f.posEng->Dr().ExtPosValid());
    EXPECT_DOUBLE_EQ(f.posEng->Dr().GetExtPos().latitudeDeg, 37.5);
    EXPECT_TRUE(f.posEng->Dr().PositionValid());
}

TEST(LxPosEng, a_playback_list_is_decoded_for_dead_reckoning) {
    PosEngFixture f;
    LxExtSensData gyro;
    std::memset(gyro.bytes, 0, sizeof(gyro.bytes));
    lxsens::SetType(gyro, 3);
    lxsens::SetHeaderKind(gyro, lxsens::kHeaderKindPlain);
    lxsens::SetCount(gyro, 1);
    lxsens::SetF32(gyro, 0, lxsens::kValueOffset, 4.0f);
    RecordingSink sink;
    // The playback text is made by the logger itself, so the test is a round trip: the gyro value
    // 4.0 becomes a text line, is decoded again and must return as the mean.
    ASSERT_EQ(LxExtSensSlog(&gyro).LogToSlog(&sink, 2), 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    LxExtSensData play;
    std::memset(play.bytes, 0, sizeof(play.bytes));
    lxsens::SetType(play, 20);
    // Only the characters are copied, without a terminator; the zeroed buffer supplies the end of
    // the text.
    std::memcpy(play.bytes + lxsens::kPlaybackTextOffset, sink.lines[0].data(),
                sink.lines[0].size());
    const LxExtSensList list{1, &play};
    EXPECT_EQ(f.posEng->SetExtSensInfo(&list), 1u);
    EXPECT_EQ(f.posEng->Dr().Gyro().receiving, 1);
    EXPECT_FLOAT_EQ(f.posEng->Dr().Gyro().axis[0].mean, 4.0f);
}

TEST(LxPosEng, sensor_configuration_reaches_the_manager_and_the_filter) {
    PosEngFixture f;
    EXPECT_EQ(f.posEng->SetSensConfig(nullptr), 0u);
    EXPECT_EQ(f.host.panics.size(), 1u);
    LxSensConfig config = {};
    // Just one byte is set, so the motion entry must still read 0 afterwards.
    config.bytes[LxPeSensMgr::kAttitude] = 1;
    EXPECT_EQ(f.posEng->SetSensConfig(&config), 1u);
    EXPECT_EQ(f.posEng->SensMgr().Config(LxPeSensMgr::kAttitude), 1);
    EXPECT_EQ(f.posEng->SensMgr().Config(LxPeSensMgr::kMotion), 0);
    EXPECT_EQ(f.posEng->Kf()->SensorAidingPresent(), 1);
}

TEST(LxPosEng, raw_samples_reach_dead_reckoning_once_a_second) {
    PosEngFixture f;
    std::vector<LxSensRawSample> samples;
    for (uint32_t i = 0; i < 5; ++i) {
        samples.push_back(LxSensRawSample{0, 100 + 50 * i, {0.1f, 0.2f, 9.8f}});
    }
    // The host's count is cut to its capacity.
    const LxSensRawInfo info{5, 4, samples.data()};
    // The five samples at 100, 150, 200, 250 and 300 ms are offered with a capacity of 4, so the
    // buffer count must be 4.
    EXPECT_EQ(f.posEng->SetSensRawInfo(&info), 1u);
    EXPECT_EQ(f.posEng->SensMgr().RawBuffers().AccelCount(), 4);
    LxPeFixReport report;
    f.host.nowMs = 999;
    f.posEng->SensorsEpoch(report);
    EXPECT_FALSE(f.posEng->Dr().HasSensorData()) << "within the first second";
    f.host.nowMs = 1000;
    // At 999 ms nothing was passed on; 1000 ms completes the second. The samples all have 9.8 on
    // the third axis, so their mean is 9.8 as well.
    f.posEng->SensorsEpoch(report);
    ASSERT_TRUE(f.posEng->Dr().HasSensorData());
    EXPECT_EQ(f.posEng->Dr().Accel().receiving, 1);
    EXPECT_NEAR(f.posEng->Dr().Accel().axis[2].mean, 9.8f, 1e-4);

    const LxSensRawInfo bad{1, 1, nullptr};
    EXPECT_EQ(f.posEng->SetSensRawInfo(&bad), 0u);
    // One panic in total also shows that cutting the count to the capacity raised none.
    EXPECT_EQ(f.host.panics.size(), 1u);
}

TEST(LxPosEng, without_raw_samples_dead_reckoning_hears_of_no_sensors) {
    // The manager's idle records (a motion state every few seconds) would
    // mark sensor data as received.
    PosEngFixture f;
    LxSensConfig config = {};
    // With motion enabled the manager has idle records to produce, which gives the test its point.
    config.bytes[LxPeSensMgr::kMotion] = 1;
    f.posEng->SetSensConfig(&config);
    LxPeFixReport report;
    // Twenty epochs, one per second, are long enough for several idle motion records.
    for (uint32_t t = 1000; t <= 20000; t += 1000) {
        f.host.nowMs = t;
        f.posEng->SensorsEpoch(report);
    }
    EXPECT_FALSE(f.posEng->Dr().HasSensorData());
    EXPECT_FALSE(f.posEng->Kf()->HasDrSensorData());
}

}  // namespace

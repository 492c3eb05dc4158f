/*
 * Tests the path of sensor samples through the manager. SetSensorData buffers the accelerometer
 * and gyroscope samples and passes samples to the estimators that the configuration enables;
 * ProcessSecond then reduces the buffers to at most 16 values an axis and builds the records, and
 * TakeRecords hands them over once. The last tests cover the pieces on that path by themselves:
 * the record forms as dead reckoning reads them, the record list and the raw buffers.
 */
#include "engine/navigation/LxPeSensMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/tests/SensTestSupport.h"

namespace {

// Runs the manager as its surroundings would, and keeps each set of records that it hands over. A
// second in which nothing was built adds no entry, so deliveries.size() counts the seconds that
// produced records.
struct MgrFixture {
    MgrFixture() : mgr(&log.host) {}
    // One second's processing, keeping what the position engine would take.
    int Second(uint32_t nowMs) {
        const int result = mgr.ProcessSecond(nowMs);
        LxExtSensList list;
        // Taking the records empties the hand-over, so a set that was delivered once cannot appear
        // again in the next second.
        if (mgr.TakeRecords(&list)) {
            std::vector<LxPeSensRecord> records;
            for (uint32_t i = 0; i < list.count; ++i) {
                LxPeSensRecord record;
                record.data = list.records[i];
                records.push_back(record);
            }
            deliveries.push_back(records);
        }
        return result;
    }
    void Feed(std::vector<LxPeSensRawSample> samples) {
        // The set only points into samples, which ends with this call, so the manager has to
        // finish reading them before SetSensorData returns.
        LxPeSensRawSet set{static_cast<int16_t>(samples.size()),
                           static_cast<int16_t>(samples.size()), samples.data()};
        mgr.SetSensorData(&set);
    }
    void Config(int index, uint8_t value) {
        // Each call replaces the whole configuration, so every option not named here goes off. The
        // requested byte is written last, which lets Config(kBaro, 0) override the 1 set just
        // above it.
        LxSensConfig config = {};
        config.bytes[LxPeSensMgr::kMotion] = 1;
        config.bytes[LxPeSensMgr::kRawSeries] = 1;
        config.bytes[LxPeSensMgr::kBaro] = 1;
        config.bytes[index] = value;
        mgr.SetSensConfig(&config);
    }
    SensLogCapture log;
    LxPeSensMgr mgr;
    std::vector<std::vector<LxPeSensRecord>> deliveries;
};

LxPeSensRawSample Sample(uint32_t type, uint32_t time, float x, float y = 0.0f, float z = 0.0f) {
    return LxPeSensRawSample{type, time, {x, y, z}};
}

}  // namespace

TEST(LxPeSensMgr, six_hundred_accel_samples_are_buffered_to_500_and_decimated_to_16_means) {
    MgrFixture f;
    std::vector<LxPeSensRawSample> samples;
    for (uint32_t i = 0; i < 600; ++i) {
        // Each axis gets its own pattern (n, 2n and a constant -1), so a swap of axes would show
        // in the means.
        samples.push_back(Sample(LxPeSensRawSample::kAccel, 1000 + i, static_cast<float>(i + 1),
                                 2.0f * static_cast<float>(i + 1), -1.0f));
    }
    f.Feed(samples);
    // The first 500 samples are kept and the rest dropped, which is why the expected means below
    // run over the values 1 to 500 only.
    EXPECT_EQ(f.mgr.RawBuffers().AccelCount(), 500);
    ASSERT_EQ(f.Second(1000), 1);
    EXPECT_TRUE(f.log.Has("231:SENS_MGR: a=500 Hz, g=0 Hz\n"));

    // Element i of the 500 falls into group i * 16 / 500.
    double sums[16] = {};
    int counts[16] = {};
    for (int i = 0; i < 500; ++i) {
        // Integer division spreads 500 elements over 16 groups of 31 or 32. Element 31 gives 496 /
        // 500 = 0 and element 32 gives 512 / 500 = 1, so group 0 holds the values 1 to 32 with a
        // mean of 16.5.
        sums[i * 16 / 500] += i + 1;
        ++counts[i * 16 / 500];
    }
    ASSERT_EQ(f.deliveries.size(), 1u);
    const auto& records = f.deliveries[0];
    // Types 0, 1 and 2 carry acceleration on x, y and z; types 3, 4 and 5 carry the gyroscope axes
    // in the same order.
    const LxPeSensRecord* x = FindType(records, 0);
    const LxPeSensRecord* y = FindType(records, 1);
    const LxPeSensRecord* z = FindType(records, 2);
    ASSERT_TRUE(x && y && z);
    ASSERT_EQ(x->Count(), 16);
    EXPECT_EQ(x->Kind(), 2u);
    for (int g = 0; g < 16; ++g) {
        const double mean = sums[g] / counts[g];
        EXPECT_NEAR(x->Value(g), mean, 1e-3) << g;
        EXPECT_NEAR(y->Value(g), 2.0 * mean, 2e-3) << g;
        EXPECT_FLOAT_EQ(z->Value(g), -1.0f);
        // Acceleration carries no accuracy, which is written as -1.
        EXPECT_FLOAT_EQ(x->Accuracy(g), -1.0f);
        EXPECT_EQ(x->Stamp(g), 0);
    }
    // The buffers start again after the building.
    EXPECT_EQ(f.mgr.RawBuffers().AccelCount(), 0);
}

TEST(LxPeSensMgr, all_zero_accel_sample_reaches_the_estimators_but_not_the_buffer) {
    MgrFixture f;
    f.Feed({Sample(LxPeSensRawSample::kAccel, 1000, 0.0f, 0.0f, 0.0f),
            Sample(LxPeSensRawSample::kAccel, 1150, 0.0f, 0.0f, 9.8f)});
    EXPECT_EQ(f.mgr.RawBuffers().AccelCount(), 1);
    f.Second(1000);
    // The logged rate counts buffered samples only, so it is 1 although two samples arrived.
    EXPECT_TRUE(f.log.Has("SENS_MGR: a=1 Hz, g=0 Hz\n"));
    // The motion estimator saw both samples: two bins, so it reports now.
    ASSERT_EQ(f.deliveries.size(), 1u);
    EXPECT_NE(FindType(f.deliveries[0], LxPeSensRecord::kMotionState), nullptr);
}

TEST(LxPeSensMgr, ten_gyro_samples_give_rates_of_their_increments_and_their_spread) {
    MgrFixture f;
    std::vector<LxPeSensRawSample> samples;
    // 100 ms apart; the first one only sets the time (no increment).
    const float rates[11] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
    for (uint32_t i = 0; i < 11; ++i) {
        // y is the negative of x and z is constant, so a lost sign or mixed axes would be noticed.
        samples.push_back(
            Sample(LxPeSensRawSample::kGyro, 2000 + 100 * i, rates[i], -rates[i], 0.5f));
    }
    f.Feed(samples);
    // The two counts differ on purpose: the first sample has no earlier time and adds nothing to
    // the buffer, but it enters the spread as an increment of 0.
    EXPECT_EQ(f.mgr.RawBuffers().GyroCount(), 10);
    EXPECT_EQ(f.mgr.IncrementCount(), 11);
    f.Second(3000);
    EXPECT_TRUE(f.log.Has("SENS_MGR: a=0 Hz, g=10 Hz\n"));
    ASSERT_EQ(f.deliveries.size(), 1u);
    const auto& records = f.deliveries[0];
    const LxPeSensRecord* gx = FindType(records, 3);
    const LxPeSensRecord* gy = FindType(records, 4);
    const LxPeSensRecord* gz = FindType(records, 5);
    ASSERT_TRUE(gx && gy && gz);
    ASSERT_EQ(gx->Count(), 10);
    // Increments 0, 0.1, ..., 1.0 (eleven): their population deviation.
    double mean = 0.0;
    for (float r : rates) {
        // An increment is the rate times the 0.1 s since the sample before. The eleven increments
        // sum to 5.5, so their mean is 0.5 and their deviation about 0.316.
        mean += 0.1 * r;
    }
    mean /= 11.0;
    double squares = 0.0;
    for (float r : rates) {
        squares += (0.1 * r - mean) * (0.1 * r - mean);
    }
    const double sigma = std::sqrt(squares / 11.0);
    // z: the first increment 0, then ten of 0.05.
    const double meanZ = 0.5 / 11.0;
    const double sigmaZ =
        std::sqrt((meanZ * meanZ + 10.0 * (0.05 - meanZ) * (0.05 - meanZ)) / 11.0);
    for (int i = 0; i < 10; ++i) {
        // The increment over 0.1 s, multiplied by 10, is the rate again. The index is shifted by
        // one because the first sample left no element, so element 0 comes from the second sample.
        EXPECT_NEAR(gx->Value(i), 0.1 * rates[i + 1] * 10.0, 1e-4) << i;
        EXPECT_NEAR(gy->Value(i), -0.1 * rates[i + 1] * 10.0, 1e-4) << i;
        EXPECT_NEAR(gz->Value(i), 0.5, 1e-4) << i;
        // The spread is taken once per axis over the whole second, so all ten elements carry the
        // same accuracy.
        EXPECT_NEAR(gx->Accuracy(i), sigma, 1e-5);
        EXPECT_NEAR(gz->Accuracy(i), sigmaZ, 1e-5);
    }
    EXPECT_TRUE(f.log.Has("SENS_MGR: HEAD: ("));
    EXPECT_EQ(f.mgr.IncrementCount(), 0);
}

TEST(LxPeSensMgr, gyro_gap_over_a_second_adds_no_increment) {
    MgrFixture f;
    f.Feed({Sample(LxPeSensRawSample::kGyro, 1000, 1.0f, 1.0f, 1.0f),
            Sample(LxPeSensRawSample::kGyro, 2001, 1.0f, 1.0f, 1.0f),
            Sample(LxPeSensRawSample::kGyro, 2101, 2.0f, 2.0f, 2.0f)});
    ASSERT_EQ(f.mgr.RawBuffers().GyroCount(), 1);
    // The step from 1000 to 2001 ms is 1001 ms and is skipped, but it still moves the reference
    // time. The third sample then gives 2.0 * 0.1 s = 0.2, using its own rate and not an average
    // with the previous one.
    EXPECT_NEAR(f.mgr.RawBuffers().GyroValue(0, 0), 0.2f, 1e-6);
}

TEST(LxPeSensMgr, samples_go_only_where_the_configuration_enables_them) {
    MgrFixture f;
    f.Config(LxPeSensMgr::kBaro, 0);
    f.Feed({Sample(LxPeSensRawSample::kBaro, 1000, 1000.0f), Sample(9, 1000, 5.0f)});
    // The sample is logged even with the barometer off; only the way to the estimator is closed.
    EXPECT_TRUE(f.log.Has("SENS_MGR: S:BAR: 1.000,  1000.000000\n"));
    EXPECT_EQ(f.mgr.Baro().FilteredPressure(), 0.0);

    f.Config(LxPeSensMgr::kBaro, 1);
    f.Feed({Sample(LxPeSensRawSample::kBaro, 1100, 1000.0f)});
    // The first accepted pressure is taken as it is, with nothing to blend it with.
    EXPECT_DOUBLE_EQ(f.mgr.Baro().FilteredPressure(), 1000.0);

    // Orientation reaches the heading filter only with turn detection or rate.
    f.Feed({Sample(LxPeSensRawSample::kOrientation, 1200, 90.0f)});
    EXPECT_EQ(f.mgr.Heading().SmoothedHeading(), 0.0f);
    // The orientation sample fed before this was discarded, not kept for later, so a new one is
    // needed after the option is on.
    f.Config(LxPeSensMgr::kTurnRate, 1);
    f.Feed({Sample(LxPeSensRawSample::kOrientation, 1300, 90.0f)});
    EXPECT_GT(f.mgr.Heading().SmoothedHeading(), 0.0f);
}

TEST(LxPeSensMgr, process_second_refuses_earlier_times_and_waits_a_full_second) {
    MgrFixture f;
    f.Feed({Sample(LxPeSensRawSample::kAccel, 100, 1.0f, 2.0f, 3.0f)});
    ASSERT_EQ(f.Second(5000), 1);
    ASSERT_EQ(f.deliveries.size(), 1u);
    f.Feed({Sample(LxPeSensRawSample::kAccel, 5100, 1.0f, 2.0f, 3.0f)});
    // A time before the last processed one is refused with 0 and nothing is built.
    EXPECT_EQ(f.Second(4999), 0);
    // 999 ms after the last building the call succeeds but builds nothing, and the waiting sample
    // stays in its buffer. One millisecond later the second is full and the records come out.
    EXPECT_EQ(f.Second(5999), 1);
    EXPECT_EQ(f.deliveries.size(), 1u);
    EXPECT_EQ(f.mgr.RawBuffers().AccelCount(), 1);
    EXPECT_EQ(f.Second(6000), 1);
    EXPECT_EQ(f.deliveries.size(), 2u);
}

TEST(LxPeSensMgr, records_are_kept_until_the_position_engine_takes_them) {
    SensLogCapture log;
    LxPeSensMgr mgr(&log.host);
    std::vector<LxPeSensRawSample> samples = {
        Sample(LxPeSensRawSample::kAccel, 100, 1.0f, 2.0f, 3.0f)};
    // The manager is driven directly here because the fixture would take the records at once, and
    // the test needs to see them before they are taken.
    LxPeSensRawSet set{1, 1, samples.data()};
    mgr.SetSensorData(&set);
    LxExtSensList list{};
    EXPECT_FALSE(mgr.TakeRecords(&list));  // nothing built yet
    EXPECT_EQ(mgr.ProcessSecond(1000), 1);
    const auto records = RecordsOf(mgr.OutputList());
    // Three acceleration axes and the motion state.
    EXPECT_EQ(records.size(), 4u);
    EXPECT_NE(FindType(records, LxPeSensRecord::kMotionState), nullptr);
    EXPECT_NE(FindType(records, 2), nullptr);
    ASSERT_TRUE(mgr.TakeRecords(&list));
    EXPECT_EQ(list.count, 4u);
    EXPECT_FALSE(mgr.TakeRecords(&list));  // taken once
}

TEST(LxPeSensMgr, null_inputs_raise_the_assertion) {
    SensLogCapture log;
    LxPeSensMgr mgr(&log.host);
    mgr.SetSensConfig(nullptr);
    // The test host records the assertion instead of stopping, so the test can go on and check
    // that the configuration was left alone.
    EXPECT_EQ(log.host.panics.size(), 1u);
    // The defaults stand.
    EXPECT_EQ(mgr.Config(LxPeSensMgr::kMotion), 1);
    EXPECT_EQ(mgr.Config(LxPeSensMgr::kRawSeries), 1);
    EXPECT_EQ(mgr.Config(LxPeSensMgr::kBaro), 1);
    EXPECT_EQ(mgr.Config(LxPeSensMgr::kAttitude), 0);
}

TEST(LxPeSensMgr, host_count_above_its_capacity_is_cut_to_the_capacity) {
    MgrFixture f;
    std::vector<LxPeSensRawSample> samples = {
        Sample(LxPeSensRawSample::kAccel, 100, 1.0f, 2.0f, 3.0f),
        Sample(LxPeSensRawSample::kAccel, 110, 1.0f, 2.0f, 3.0f)};
    // The set claims 40 samples with room for 2. Without the cut the manager would read past the
    // end of the two-element vector.
    LxPeSensRawSet set{40, 2, samples.data()};
    f.mgr.SetSensorData(&set);
    EXPECT_EQ(f.mgr.RawBuffers().AccelCount(), 2);
}

TEST(LxPeSensMgr, sample_set_is_written_as_record_43) {
    MgrFixture f;
    f.Feed({Sample(LxPeSensRawSample::kAccel, 100, 1.0f, 2.0f, 3.0f)});
    // Feeding the samples is enough to write the record; it does not wait for ProcessSecond.
    EXPECT_TRUE(f.log.Has("@^@rw"));
}

TEST(LxPeSensMgr, dead_reckoning_reads_the_records_the_manager_delivers) {
    MgrFixture f;
    std::vector<LxPeSensRawSample> samples;
    // Exactly 16 samples pass through without averaging, so dead reckoning sees the values 1 to 16
    // themselves: mean 8.5 and variance (16 * 16 - 1) / 12 = 21.25. Averaged groups would have a
    // smaller variance.
    for (uint32_t i = 0; i < 16; ++i) {
        const float v = static_cast<float>(i + 1);
        samples.push_back(Sample(LxPeSensRawSample::kAccel, 1000 + 50 * i, v, -2.0f * v, 9.8f));
    }
    // 100 ms apart: ten increments, rates 1..10 on x, their negatives on y.
    for (uint32_t i = 0; i < 11; ++i) {
        const float r = static_cast<float>(i);
        samples.push_back(Sample(LxPeSensRawSample::kGyro, 1000 + 100 * i, r, -r, 0.5f));
    }
    f.Feed(samples);
    f.Second(1000);
    ASSERT_EQ(f.deliveries.size(), 1u);

    LxPeDr dr;
    for (const LxPeSensRecord& record : f.deliveries[0]) {
        // Dead reckoning takes one record at a time and sorts it by its type, so the delivery is
        // passed on piece by piece.
        dr.SetSensorData(record.data);
    }
    ASSERT_TRUE(dr.HasSensorData());
    EXPECT_NEAR(dr.Accel().axis[0].mean, 8.5f, 1e-4);
    EXPECT_NEAR(dr.Accel().axis[0].variance, 21.25f, 1e-3);  // of 1..16
    EXPECT_NEAR(dr.Accel().axis[1].mean, -17.0f, 1e-4);
    EXPECT_NEAR(dr.Accel().axis[2].mean, 9.8f, 1e-4);
    EXPECT_NEAR(dr.Accel().axis[2].variance, 0.0f, 1e-4);
    EXPECT_NEAR(dr.Gyro().axis[0].rate, 5.5f, 1e-4);
    // The rate is the mean of 1 to 10 and the range is the largest minus the smallest, 10 - 1 = 9.
    EXPECT_NEAR(dr.Gyro().axis[0].range, 9.0f, 1e-4);
    EXPECT_NEAR(dr.Gyro().axis[1].rate, -5.5f, 1e-4);
    EXPECT_NEAR(dr.Gyro().axis[2].rate, 0.5f, 1e-4);
    ASSERT_EQ(dr.HasNewMotionState(), 1);
    EXPECT_EQ(dr.GetMotionState(), static_cast<int32_t>(f.mgr.Motion().MotionState()));
}

TEST(LxPeSensRecord, each_record_form_lands_where_dead_reckoning_reads_it) {
    struct Case {
        const char* name;
        LxPeSensRecord record;
        // The readers capture nothing, so they convert to plain function pointers and each row can
        // name the place where its record should arrive.
        double (*read)(const LxPeDr&);
        double expected;
    };
    const Case cases[] = {
        {"altitude", LxPeSensRecord::OneFloat(LxPeSensRecord::kBaroAlt, 123.5f, 14.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.Scalar(11).value); }, 123.5},
        {"altitude accuracy", LxPeSensRecord::OneFloat(LxPeSensRecord::kBaroAlt, 123.5f, 14.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.Scalar(11).second); }, 14.0},
        {"heading", LxPeSensRecord::OneFloat(LxPeSensRecord::kHeading, 91.0f, 20.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.Scalar(15).value); }, 91.0},
        // A heading is usable only with its accuracy above 0.
        {"heading usable", LxPeSensRecord::OneFloat(LxPeSensRecord::kHeading, 91.0f, 20.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.Scalar(15).valid); }, 1.0},
        // 3.5 m at 0.7 m a step.
        {"steps", LxPeSensRecord::OneFloat(LxPeSensRecord::kStepDistance, 3.5f, 0.25f),
         [](const LxPeDr& d) { return static_cast<double>(d.GetStepCount()); }, 5.0},
        {"walking", LxPeSensRecord::OneState(LxPeSensRecord::kMotionState, 3, 1.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.GetMotionState()); }, 3.0},
        {"status", LxPeSensRecord::OneTagged(LxPeSensRecord::kStatus, 15, 3, -1.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.GetStatusWord()); }, 3.0},
        // Another tag carries no status word.
        {"other tag", LxPeSensRecord::OneTagged(LxPeSensRecord::kStatus, 14, 3, -1.0f),
         [](const LxPeDr& d) { return static_cast<double>(d.GetStatusWord()); }, 0.0},
    };
    for (const Case& c : cases) {
        // A new object for each row makes sure that the value read comes from this record and not
        // from an earlier row.
        LxPeDr dr;
        LxPeSensRecordList list;
        ASSERT_TRUE(list.Add(c.record));
        // The record goes through the list's engine form instead of being passed directly, so the
        // byte layout that both sides rely on is tested too.
        dr.SetSensorData(list.AsExtSensList().records[0]);
        EXPECT_NEAR(c.read(dr), c.expected, 1e-4) << c.name;
    }
}

TEST(LxPeSensRecordList, append_copies_only_when_all_records_fit) {
    LxPeSensRecordList a;
    LxPeSensRecordList b;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(a.Add(LxPeSensRecord::OneFloat(11, static_cast<float>(i), 1.0f)));
    }
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(b.Add(LxPeSensRecord::OneState(17, static_cast<int16_t>(i), 1.0f)));
    }
    LxPeSensRecordList::Append(&a, b);
    // 20 + 11 = 31 is one more than the list holds. None of the eleven is copied, so a list is
    // never extended by part of another.
    EXPECT_EQ(a.count, 20);
    b.Clear();
    b.Add(LxPeSensRecord::OneState(17, static_cast<int16_t>(7), -1.0f));
    LxPeSensRecordList::Append(&a, b);
    ASSERT_EQ(a.count, 21);
    EXPECT_EQ(a.Get(20).Type(), 17u);
    EXPECT_EQ(a.Get(20).State(0), 7);
    // The record's type is byte 0 of the engine's record.
    EXPECT_EQ(a.AsExtSensList().records[20].bytes[0], 17);
    // Nine more records, 21 to 29, bring the list to its limit of 30. The next Add returns false
    // and leaves the count as it was.
    for (int i = 21; i < 30; ++i) {
        a.Add(LxPeSensRecord::OneState(17, static_cast<int16_t>(i), 1.0f));
    }
    EXPECT_FALSE(a.Add(LxPeSensRecord::OneState(17, static_cast<int16_t>(0), 1.0f)));
    EXPECT_EQ(a.count, 30);
}

TEST(LxPeSensRawBuffers, decimation_means_accelerations_and_sums_angles) {
    LxPeSensRawBuffers buffers;
    for (int i = 0; i < 32; ++i) {
        buffers.AddAccel(static_cast<float>(i), 1.0f, 1.0f);
        buffers.AddGyro(0.5f, static_cast<float>(i), 1.0f);
    }
    buffers.Decimate();
    ASSERT_EQ(buffers.AccelCount(), 16);
    ASSERT_EQ(buffers.GyroCount(), 16);
    for (int g = 0; g < 16; ++g) {
        // With 32 samples each group holds two, 2g and 2g + 1. For g = 3 these are 6 and 7: the
        // mean is 6.5 for acceleration, and the sum is 13 for the gyroscope's y axis.
        EXPECT_FLOAT_EQ(buffers.AccelValue(g, 0), 2.0f * g + 0.5f);
        // Gyroscope elements are angles turned since the sample before, so they are summed to keep
        // the total turn; a mean would halve it here.
        EXPECT_FLOAT_EQ(buffers.GyroValue(g, 0), 1.0f);
        EXPECT_FLOAT_EQ(buffers.GyroValue(g, 1), 4.0f * g + 1.0f);
    }
    // An element or axis out of range reads as 0: index 16 is just past the 16 held, and axis 3 is
    // past z.
    EXPECT_EQ(buffers.AccelValue(16, 0), 0.0f);
    EXPECT_EQ(buffers.AccelValue(0, 3), 0.0f);

    // Sixteen or fewer stay as they are.
    buffers.Clear();
    for (int i = 0; i < 10; ++i) {
        buffers.AddAccel(static_cast<float>(i + 1), 0.0f, 0.0f);
    }
    buffers.Decimate();
    ASSERT_EQ(buffers.AccelCount(), 10);
    EXPECT_FLOAT_EQ(buffers.AccelValue(9, 0), 10.0f);
}

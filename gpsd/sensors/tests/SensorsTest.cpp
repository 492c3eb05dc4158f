/*
 * Tests the sensors' configuration keys, the main-thread context and the sensors thread against a
 * recording engine and a sensor service whose sensors and events the tests supply. Most tests
 * start the engine without the thread and feed messages straight to the context. Those that run
 * the thread use RecordPost in place of the daemon's queue, and the block-delivery test hands the
 * collected records on itself. Context, configuration and sensor service are shared by the whole
 * process, so the fixture resets the configuration before each test and stops and joins the thread
 * after it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/sensors/SensorsConfig.h"
#include "gpsd/sensors/SensorsContext.h"
#include "gpsd/sensors/SensorsImpl.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "platform/sensors/SensorService.h"

namespace velmora {
namespace {

// Keeps what the engine was handed: the order of the calls and a copy of
// every batch and external-sensor list.
class SensorsEngine : public testing::RecordingEngine {
  public:
    uint32_t SetSensRawInfo(const LxSensRawInfo* samples) override {
        // The entries are copied during the call because the pointer leads into the context's own
        // array, which later samples overwrite.
        const auto* batch = reinterpret_cast<const SensorsBatch*>(samples);
        batches.emplace_back(batch->entries, batch->entries + batch->count);
        order.push_back("raw");
        return 1;
    }
    uint32_t SetSensConfig(const LxSensConfig* config) override {
        memcpy(static_cast<void*>(&config_seen), config, sizeof(config_seen));
        order.push_back("config");
        return 1;
    }
    uint32_t SetExtSensInfo(const LxExtSensList* list) override {
        // The engine's records, read as the engine reads them.
        ext.assign(list->records, list->records + list->count);
        order.push_back("ext");
        return 1;
    }
    std::vector<std::vector<SensorsBatchEntry>> batches;
    std::vector<LxExtSensData> ext;
    std::vector<std::string> order;
    SensorsConfig config_seen;
};

// What the sensors thread posted, for the test's main thread to hand on.
std::mutex g_posted_mutex;
// Signalled after each stored record, so a waiting test can check again whether a whole block has
// arrived.
std::condition_variable g_posted_cv;
std::deque<SensorsRawRecord> g_posted;

// Runs on the sensors thread. It copies the record because the sender's lives on that thread's
// stack, and answers -1 to a message of another id or size.
int RecordPost(ILxGpsdMessageTarget*, int32_t id, const void* data, uint32_t size) {
    if (id != kSensorsMsgRawRecord || size != sizeof(SensorsRawRecord)) {
        return -1;
    }
    SensorsRawRecord record;
    memcpy(&record, data, sizeof(record));
    std::lock_guard<std::mutex> lock(g_posted_mutex);
    g_posted.push_back(record);
    g_posted_cv.notify_all();
    return 0;
}

class SensorsContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's own thread plays the main thread.
        g_main_thread_id = pthread_self();
        // The reset comes before Init, which hands the configuration to the engine, so changes
        // left by an earlier test do not reach it.
        SensorsConfig::Instance() = SensorsConfig{};
        LxGpsdInterface::Instance().SetEngineForTest(&engine_);
        SensorManager::Instance().SetSensorList({{kSensorTypeAccelerometer, "accl"},
                                                 {kSensorTypeGyroscope, "gyro"},
                                                 {kSensorTypePressure, "baro"}});
        ctx().SetPost(&RecordPost);
        // With no timer manager given, the once-a-second statistics have to be driven by calling
        // OnTimeout directly.
        ctx().Init(&LxGpsdInterface::Instance(), nullptr);
        // Drops what Init itself sent, so that each test sees only the calls it causes.
        engine_.order.clear();
    }
    void TearDown() override {
        // The order matters: the thread must be asked to stop before it can be joined, and must be
        // gone before the posted records are cleared, or its last posts would turn up in the next
        // test.
        ctx().OnLxEngineStop();
        SensorsImpl::JoinLast();
        LxGpsdInterface::Instance().SetEngineForTest(nullptr);
        std::lock_guard<std::mutex> lock(g_posted_mutex);
        g_posted.clear();
    }
    static SensorsContext& ctx() { return GetSensorsContext(); }
    // Engine started without the thread: messages are taken.
    void StartWithoutThread() {
        // With Enable at 0 the start creates no thread, so nothing posts in parallel with the
        // test. It goes back to 1 so that a later start in the same test can run one.
        SensorsConfig::Instance().Enable = 0;
        ctx().OnLxEngineStart();
        SensorsConfig::Instance().Enable = 1;
    }
    static void Send(uint32_t type, float x = 0, float y = 0, float z = 0, uint32_t t = 0) {
        // The time is the second field of the record although it is the last argument here.
        SensorsRawRecord r{type, t, x, y, z};
        ctx().OnMessage(kSensorsMsgRawRecord, &r, sizeof(r));
    }

    SensorsEngine engine_;
};

// Each row names one key and the whole state expected after it. Switches accept only the exact
// word "true", so "TRUE" and "1" both switch off. The mask is read as hexadecimal with or without
// its prefix: "d" and "0x0D" both give 13. The general period key also sets the gyroscope period.
// An unknown key answers -1 and changes none of the checked fields.
TEST(SensorsConfig, keys_are_parsed_by_their_kind) {
    struct Case {
        const char* key;
        const char* value;
        int result;
        uint32_t mask;
        uint8_t enable;
        uint32_t gyroMs;
        float step;
    } cases[] = {
        {"SensorsEnable", "true", 0, 0x0D, 1, 50, 0.0f},
        {"SensorsEnable", "TRUE", 0, 0x0D, 0, 50, 0.0f},
        {"SensorsEnable", "1", 0, 0x0D, 0, 50, 0.0f},
        {"SensorsMask", "d", 0, 0x0D, 1, 50, 0.0f},
        {"SensorsMask", "0x0D", 0, 0x0D, 1, 50, 0.0f},
        {"SensorsMask", "3", 0, 0x03, 1, 50, 0.0f},
        {"SensorsTimePeriodMs", "20", 0, 0x0D, 1, 20, 0.0f},
        {"SensorsTimePeriodGyroMs", "40", 0, 0x0D, 1, 40, 0.0f},
        {"SensorsUserStepSize", "0.75", 0, 0x0D, 1, 50, 0.75f},
        {"SensorsNoSuchKey", "true", -1, 0x0D, 1, 50, 0.0f},
    };
    for (const Case& c : cases) {
        // Starting each row from the defaults lets the unchanged columns show that a key touches
        // nothing else among them.
        SensorsConfig::Instance() = SensorsConfig{};
        EXPECT_EQ(SensorsConfigSetKey(c.key, c.value), c.result) << c.key << "=" << c.value;
        const SensorsConfig& config = SensorsConfig::Instance();
        EXPECT_EQ(config.Mask, c.mask) << c.key << "=" << c.value;
        EXPECT_EQ(config.Enable, c.enable) << c.key << "=" << c.value;
        EXPECT_EQ(config.TimePeriodGyroMs, c.gyroMs) << c.key << "=" << c.value;
        EXPECT_FLOAT_EQ(config.UserStepSize, c.step) << c.key << "=" << c.value;
    }
    SensorsConfig::Instance() = SensorsConfig{};
}

// The configuration is held back until the first message after the start and is then sent once.
// Both end-of-batch records reach the engine as a batch even though no sample came before them.
TEST_F(SensorsContextTest, first_message_after_start_sends_configuration_before_the_sample) {
    StartWithoutThread();
    Send(kSensorsRecordEndOfBatch);
    Send(kSensorsRecordEndOfBatch);
    EXPECT_EQ(engine_.order, (std::vector<std::string>{"config", "raw", "raw"}));
}

// A batch holds 100 entries. The samples with times 0 to 98 leave it one short and send nothing;
// the one with time 99 fills it and sends it at once. The end-of-batch record then finds nothing
// pending and still sends a batch, of size zero.
TEST_F(SensorsContextTest, hundredth_sample_flushes_and_end_of_batch_then_flushes_empty) {
    StartWithoutThread();
    for (int i = 0; i < 99; ++i) {
        Send(kSensorTypeAccelerometer, 1.0f, 2.0f, 3.0f, static_cast<uint32_t>(i));
    }
    EXPECT_TRUE(engine_.batches.empty());
    Send(kSensorTypeAccelerometer, 1.0f, 2.0f, 3.0f, 99);
    ASSERT_EQ(engine_.batches.size(), 1u);
    EXPECT_EQ(engine_.batches[0].size(), 100u);
    EXPECT_EQ(engine_.batches[0][99].timeMs, 99u);
    Send(kSensorsRecordEndOfBatch);
    ASSERT_EQ(engine_.batches.size(), 2u);
    EXPECT_TRUE(engine_.batches[1].empty());
}

// Types 1 and 2 keep all three axes. Type 4 goes from radians to degrees with the sign turned: 1,
// -2 and 0.5 become about -57.3, 114.6 and -28.6. Types 3 and 6 keep only the first value, and the
// altitude record adds its two: 120 + 0.5 = 120.5. Type 5 has no engine kind and is dropped.
TEST_F(SensorsContextTest, records_become_engine_entries_by_type) {
    struct Case {
        uint32_t type;
        float x, y, z;
        bool kept;
        uint32_t kind;
        float ex, ey, ez;
    } cases[] = {
        {1, 1.0f, 2.0f, 3.0f, true, 0, 1.0f, 2.0f, 3.0f},
        {2, 4.0f, 5.0f, 6.0f, true, 1, 4.0f, 5.0f, 6.0f},
        {4, 1.0f, -2.0f, 0.5f, true, 2, -57.2957795f, 114.591559f, -28.6478898f},
        {3, 7.0f, 8.0f, 9.0f, true, 3, 7.0f, 0.0f, 0.0f},
        {6, 1013.25f, 1.0f, 1.0f, true, 4, 1013.25f, 0.0f, 0.0f},
        {kSensorsRecordAltitude, 120.0f, 0.5f, 0.0f, true, 5, 120.5f, 0.0f, 0.0f},
        {5, 1.0f, 1.0f, 1.0f, false, 0, 0, 0, 0},
    };
    StartWithoutThread();
    for (const Case& c : cases) {
        engine_.batches.clear();
        Send(c.type, c.x, c.y, c.z, 42);
        Send(kSensorsRecordEndOfBatch);
        ASSERT_EQ(engine_.batches.size(), 1u) << c.type;
        if (!c.kept) {
            // The end-of-batch record still produces a batch here, so a dropped record shows as an
            // empty batch and not as a missing one.
            EXPECT_TRUE(engine_.batches[0].empty()) << c.type;
            continue;
        }
        ASSERT_EQ(engine_.batches[0].size(), 1u) << c.type;
        const SensorsBatchEntry& e = engine_.batches[0][0];
        EXPECT_EQ(e.kind, c.kind) << c.type;
        EXPECT_EQ(e.timeMs, 42u) << c.type;
        EXPECT_NEAR(e.v[0], c.ex, 1e-4) << c.type;
        EXPECT_NEAR(e.v[1], c.ey, 1e-4) << c.type;
        EXPECT_NEAR(e.v[2], c.ez, 1e-4) << c.type;
    }
}

// Metres are cut towards zero, so -3.9 gives -3, and the fraction counts thousandths: 120.7 with
// 250 gives 120 + 0.250. A fraction outside 0 to 999 becomes 999 at either end, which is why both
// 1000 and -1 give 10.999.
TEST_F(SensorsContextTest, altitude_message_truncates_metres_and_bounds_the_fraction) {
    struct Case {
        float altitude, fraction, expected;
    } cases[] = {
        {120.7f, 250.0f, 120.25f},
        {-3.9f, 0.0f, -3.0f},
        {10.0f, 1000.0f, 10.999f},
        {10.0f, -1.0f, 10.999f},
    };
    StartWithoutThread();
    for (const Case& c : cases) {
        engine_.batches.clear();
        AltData alt{c.altitude, c.fraction};
        ctx().OnMessage(kSensorsMsgAltitude, &alt, sizeof(alt));
        // The altitude message only adds an entry to the pending batch; it takes an end-of-batch
        // record to send it.
        Send(kSensorsRecordEndOfBatch);
        ASSERT_EQ(engine_.batches.size(), 1u);
        ASSERT_EQ(engine_.batches[0].size(), 1u);
        EXPECT_EQ(engine_.batches[0][0].kind, 5u);
        EXPECT_NEAR(engine_.batches[0][0].v[0], c.expected, 1e-4)
            << c.altitude << " " << c.fraction;
    }
}

// The sample is still pending when the engine stops. The stop discards it, and the end-of-batch
// record that comes afterwards sends nothing, not even an empty batch.
TEST_F(SensorsContextTest, samples_handled_after_engine_stop_are_dropped) {
    StartWithoutThread();
    Send(kSensorTypeAccelerometer, 1.0f);
    ctx().OnLxEngineStop();
    Send(kSensorsRecordEndOfBatch);
    EXPECT_TRUE(engine_.batches.empty());
    EXPECT_EQ(ctx().pending(), 0);
}

// Each expected pair is a sensor type and its starting value, in list order. The last row reaches
// the limit of five records in kSensorsMaxExt and holds types 17 and 15 twice, so features that
// share a type each add their own record.
TEST_F(SensorsContextTest, external_sensor_list_follows_the_enabled_features) {
    struct Case {
        uint8_t mo, heading, orientation, turn, step;
        std::vector<std::pair<uint32_t, float>> expected;
    } cases[] = {
        {1, 0, 0, 0, 0, {{17, -1.0f}}},
        {0, 0, 0, 0, 0, {}},
        {0, 0, 1, 1, 0, {{15, 180.0f}, {18, -1.0f}}},
        {1, 1, 0, 0, 1, {{17, -1.0f}, {15, 180.0f}, {17, 1.0f}, {13, 100.0f}, {15, 180.0f}}},
    };
    for (const Case& c : cases) {
        SensorsConfig& config = SensorsConfig::Instance();
        config.MoEnable = c.mo;
        config.HeadingEnable = c.heading;
        config.OrientationEnable = c.orientation;
        config.TurnEnable = c.turn;
        config.StepEnable = c.step;
        // Cleared by hand, because a list that is not sent would leave the previous row's records
        // in place.
        engine_.ext.clear();
        engine_.order.clear();
        ctx().ResetSensorsStates();
        // An empty list is not sent at all.
        EXPECT_EQ(engine_.order.size(), c.expected.empty() ? 0u : 1u);
        ASSERT_EQ(engine_.ext.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const LxExtSensData& record = engine_.ext[i];
            EXPECT_EQ(lxsens::Type(record), c.expected[i].first);
            EXPECT_FLOAT_EQ(lxsens::F32(record, 0, lxsens::kValueOffset), c.expected[i].second);
            EXPECT_EQ(lxsens::HeaderKind(record), 2u);
            EXPECT_EQ(lxsens::Count(record), 1);
            EXPECT_EQ(lxsens::Spare16(record), 0u);
            EXPECT_EQ(lxsens::Spare32(record), 0u);
        }
    }
}

// The records go through unchanged and in their order, 17 before 13. As this is the first message
// after the start, the configuration goes ahead of the list.
TEST_F(SensorsContextTest, a_posted_external_sensor_list_reaches_the_engine_as_it_is) {
    StartWithoutThread();
    LxExtSensData records[2] = {};
    lxsens::SetType(records[0], 17);
    lxsens::SetType(records[1], 13);
    const LxExtSensList list{2, records};
    ctx().OnMessage(kSensorsMsgExtList, &list, sizeof(list));
    ASSERT_EQ(engine_.ext.size(), 2u);
    EXPECT_EQ(lxsens::Type(engine_.ext[0]), 17u);
    EXPECT_EQ(lxsens::Type(engine_.ext[1]), 13u);
    EXPECT_EQ(engine_.order, (std::vector<std::string>{"config", "ext"}));
}

// Waits until the sensors thread has enabled the accelerometer on the queue.
std::shared_ptr<SensorEventQueue> WaitForScanning() {
    // There is no time limit: the accelerometer must be in both the mask and the sensor list, and
    // a thread must have been started, or this never returns. The queue alone proves nothing,
    // since it stays in place between runs with its sensors off.
    for (;;) {
        auto queue = SensorManager::Instance().LastQueue();
        if (queue != nullptr && queue->IsEnabled(kSensorTypeAccelerometer)) {
            return queue;
        }
        std::this_thread::yield();
    }
}

TEST_F(SensorsContextTest, sensors_thread_delivers_a_read_block_as_one_engine_batch) {
    ctx().OnLxEngineStart();
    ASSERT_TRUE(ctx().running());
    auto queue = WaitForScanning();
    // The accelerometer and gyroscope periods are the configuration's defaults, while pressure has
    // a fixed one.
    EXPECT_EQ(queue->PeriodNs(kSensorTypeAccelerometer), 25 * 1000000LL);
    EXPECT_EQ(queue->PeriodNs(kSensorTypeGyroscope), 50 * 1000000LL);
    EXPECT_EQ(queue->PeriodNs(kSensorTypePressure), 250 * 1000000LL);
    SensorEvent gyro;
    gyro.type = kSensorTypeGyroscope;
    // The first event of the run becomes time zero, so this one arrives with timeMs 0 and the
    // accelerometer event, stamped 40 ms later, with 40.
    gyro.timestampNs = 5'000'000'000LL;
    gyro.data[0] = 1.0f;
    SensorEvent accl;
    accl.type = kSensorTypeAccelerometer;
    accl.timestampNs = 5'040'000'000LL;
    accl.data[2] = 9.81f;
    // Two deliveries: the thread may read them as one block or as two, and
    // each block it reads ends in its own end-of-batch record.
    ASSERT_EQ(queue->Deliver(gyro), 0);
    ASSERT_EQ(queue->Deliver(accl), 0);
    std::vector<SensorsRawRecord> records;
    {
        std::unique_lock<std::mutex> lock(g_posted_mutex);
        g_posted_cv.wait(lock, [] {
            size_t samples = 0;
            // Counting samples alone could end the wait between a sample and the marker that
            // closes its block. Asking also for a marker at the back works for one block as well
            // as for two.
            for (const auto& r : g_posted) {
                samples += r.type != kSensorsRecordEndOfBatch ? 1 : 0;
            }
            return samples >= 2 && g_posted.back().type == kSensorsRecordEndOfBatch;
        });
        records.assign(g_posted.begin(), g_posted.end());
        g_posted.clear();
    }
    for (const auto& r : records) {
        // The records are handled on this thread, as the context expects of its messages.
        // HandleMessage takes a plain pointer but passes it on as const, so the cast lets nothing
        // be modified.
        ctx().HandleMessage(kSensorsMsgRawRecord, const_cast<SensorsRawRecord*>(&r), sizeof(r));
    }
    ASSERT_FALSE(engine_.batches.empty());
    std::vector<SensorsBatchEntry> all;
    // The two samples may sit in one batch or in two, possibly with empty ones, so they are joined
    // before they are checked.
    for (const auto& b : engine_.batches) {
        all.insert(all.end(), b.begin(), b.end());
    }
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, 2u);
    EXPECT_EQ(all[0].timeMs, 0u);
    EXPECT_NEAR(all[0].v[0], -57.2957795f, 1e-4);
    EXPECT_EQ(all[1].kind, 0u);
    EXPECT_EQ(all[1].timeMs, 40u);
    EXPECT_NEAR(all[1].v[2], 9.81f, 1e-5);
    EXPECT_EQ(engine_.order.front(), "config");

    ctx().OnLxEngineStop();
    // The thread turns the sensors off and clears Running on its way out, so both can be checked
    // only after the join.
    SensorsImpl::JoinLast();
    EXPECT_FALSE(queue->IsEnabled(kSensorTypeAccelerometer));
    EXPECT_EQ(SensorsConfig::Instance().Running, 0);
}

// Runs 200 start and stop pairs without joining in between. Each new thread joins the one before
// it, so a single JoinLast at the end waits for the whole chain.
TEST_F(SensorsContextTest, starting_and_stopping_from_the_main_thread_is_race_free) {
    for (int i = 0; i < 200; ++i) {
        ctx().OnLxEngineStart();
        ASSERT_TRUE(ctx().running());
        // A second start while running is refused and keeps the thread.
        ctx().OnLxEngineStart();
        // Rounds 0, 3, 6 and so on, 67 in all, stop only after a scan has been seen. The others
        // stop at once, perhaps before their thread has entered its loop, and their stop request
        // must still be honoured.
        if (i % 3 == 0) {
            WaitForScanning();
        }
        ctx().OnLxEngineStop();
        ASSERT_FALSE(ctx().running());
    }
    SensorsImpl::JoinLast();
    auto queue = SensorManager::Instance().LastQueue();
    ASSERT_NE(queue, nullptr);
    // If one stop request had been lost, the join above would hang, so reaching this line already
    // shows that every run ended.
    EXPECT_FALSE(queue->IsEnabled(kSensorTypeAccelerometer));
    EXPECT_EQ(SensorsConfig::Instance().Running, 0);
}

// In power save the demand bit decides the outcome whatever ran before, and a withheld fix does
// not cancel it. Without power save the report changes nothing: sensors that were off stay off
// despite the bit, and running ones stay on without it.
TEST_F(SensorsContextTest, engine_demand_starts_and_stops_sensors_only_in_power_save) {
    // The demand is the fix report's fix-flags bit; the same bit in another
    // word of the report asks for nothing.
    struct Case {
        uint8_t powerSave;
        bool runningBefore;
        uint32_t fixFlags;
        uint32_t otherWords;
        bool runningAfter;
    } cases[] = {
        {1, false, kSensorsDemandBit, 0, true},
        {1, false, 0, 0, false},
        {1, false, 0, kSensorsDemandBit, false},
        {1, true, 0, 0, false},
        {1, true, 0, kSensorsDemandBit, false},
        {1, true, kSensorsDemandBit | LX_PE_FIX_FLAG_WITHHELD, 0, true},
        {0, false, kSensorsDemandBit, 0, false},
        {0, true, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The sensors thread reads the record: change it only while none runs.
        ctx().OnLxEngineStop();
        SensorsImpl::JoinLast();
        SensorsConfig::Instance().PowerSave = c.powerSave;
        if (c.runningBefore) {
            ctx().OnLxEngineStart();
        }
        LxPeFixReport report{};
        // The other words carry the bit in some rows, so reading the demand from one of them would
        // give the wrong result.
        report.lms = c.otherWords;
        report.fixType = c.otherWords;
        report.userDynamicsMode = c.otherWords;
        report.fixState = c.otherWords;
        report.fixFlags = c.fixFlags;
        ctx().OnFixStatus(reinterpret_cast<const LxFixStatus*>(&report));
        EXPECT_EQ(ctx().running(), c.runningAfter) << int(c.powerSave) << " " << c.runningBefore
                                                   << " " << c.fixFlags << " " << c.otherWords;
    }
}

TEST(SensorsConfig, installed_sensors_take_their_keys_from_the_platform_configuration) {
    InstallSensors();
    SensorsConfig::Instance() = SensorsConfig{};
    EXPECT_EQ(HalPlatf::SetCfgValue("SensorsPowerSave", "false"), 0);
    EXPECT_EQ(SensorsConfig::Instance().PowerSave, 0);
    // Takes the sensors' key handler out again, so that later tests start without it.
    HalPlatf::Instance().sensors_keys = nullptr;
    SensorsConfig::Instance() = SensorsConfig{};
}

// The two switches are independent. Log alone controls the line written at engine start, DebugLog
// alone the line written for each batch; the third row has the trace on while the run lines are
// off.
TEST_F(SensorsContextTest, run_lines_follow_sensors_log_and_trace_follows_debug_log) {
    struct Case {
        uint8_t log, debug;
        int startLines, batchLines;
    } cases[] = {{1, 0, 1, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    // The platform's own switch and log level are opened first, so that only the sensors' two
    // switches decide what is written.
    HalPlatf::Instance().cLogEnabled = true;
    HalPlatfConfig::Instance().HalLogLevel = kGpsHalLogLevelDebug;
    for (const Case& c : cases) {
        testing::RecordingBackend backend;
        GpsHalSetLogBackend(&backend);
        SensorsConfig::Instance().Log = c.log;
        SensorsConfig::Instance().DebugLog = c.debug;
        StartWithoutThread();
        Send(kSensorsRecordEndOfBatch);
        // The backend is destroyed at the end of each turn, so the log must let go of it first.
        GpsHalSetLogBackend(nullptr);
        EXPECT_EQ(backend.Count("SENS_CTX: OnLxEngineStart: 0"), c.startLines) << int(c.log);
        EXPECT_EQ(backend.Count("SENS_CTX: rsens# = 0"), c.batchLines) << int(c.debug);
    }
    HalPlatf::ResetConfig();
}

// Two accelerometer samples, one gyroscope sample, one pressure sample and one end-of-batch record
// make up the first line. The second timeout follows with no message in between and reports zeros,
// which shows that reporting also resets the counters.
TEST_F(SensorsContextTest, statistics_report_the_last_second_and_start_again) {
    HalPlatf::Instance().cLogEnabled = true;
    HalPlatfConfig::Instance().HalLogLevel = kGpsHalLogLevelDebug;
    StartWithoutThread();
    // The counters of earlier tests go first.
    ctx().OnTimeout();
    testing::RecordingBackend backend;
    GpsHalSetLogBackend(&backend);
    Send(kSensorTypeAccelerometer);
    Send(kSensorTypeAccelerometer);
    Send(kSensorTypeGyroscope);
    Send(kSensorTypePressure);
    Send(kSensorsRecordEndOfBatch);
    ctx().OnTimeout();
    ctx().OnTimeout();
    GpsHalSetLogBackend(nullptr);
    HalPlatf::ResetConfig();
    EXPECT_EQ(backend.Count("SENS_CTX: a=2 Hz, g=1 Hz, b=1 Hz p=1"), 1);
    EXPECT_EQ(backend.Count("SENS_CTX: a=0 Hz, g=0 Hz, b=0 Hz p=0"), 1);
}

}  // namespace
}  // namespace velmora

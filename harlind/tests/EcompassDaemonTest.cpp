/*
 * Drives the daemon inside the test process, one RunOnce at a time, against scripted drivers and a
 * clock that moves only when the daemon sleeps. A test sets flags, delays, samples or faults in
 * the script, runs passes, and then judges them by the fake time they took, the records the
 * control driver received, the ioctls counted, the log text and the calibration file. Tests that
 * need a clean start for each case build their own platform root, drivers and daemon; the others
 * share the fixture's. Drivers have to be started before the daemon, because its Start opens both
 * devices.
 */
#include "harlind/EcompassDaemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "harlind/tests/DaemonFixture.h"
#include "testsupport/TempDir.h"

namespace harlind {
namespace {

using testing::CompassDrivers;
using testing::CountsForPoint;
using testing::DriverScript;
using testing::FakeClock;
using testsupport::PlatformRootDir;

constexpr double kPi = 3.14159265358979323846;

// Member order matters here: the platform root is set up first, and the script and clock exist
// before the drivers that borrow them and are destroyed after them.
class EcompassDaemonTest : public ::testing::Test {
  protected:
    EcompassDaemonTest() : drivers_(script_, &clock_) {
        root_.MakeDirs("data/misc/sensors");
        out_ = std::fopen("/dev/null", "w");
    }
    ~EcompassDaemonTest() override {
        // Members are destroyed only after this body has run, so without the reset the daemon
        // would still hold the stream when it is closed.
        daemon_.reset();
        std::fclose(out_);
    }

    // Starts both drivers and the daemon.
    void StartAll() {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(drivers_.Start(), 0);
        daemon_ = std::make_unique<EcompassDaemon>(clock_, log_, out_);
        ASSERT_EQ(daemon_->Start(), 0);
    }
    // Clock time one pass took.
    int64_t TimedPass() {
        // This is fake time, so even a pass of an hour costs the test no real waiting.
        int64_t before = clock_.NowMicros();
        daemon_->RunOnce();
        return clock_.NowMicros() - before;
    }
    std::vector<YprRecord> Yprs() {
        // Hands out a copy made under the lock, so the caller can look through it while the
        // drivers add more records.
        std::lock_guard lock(script_.mutex);
        return script_.yprs;
    }
    // Applies a change as one step under the script's mutex, so no handler sees half of it. The
    // change must not call Yprs or Script itself, as the mutex is already held.
    template <typename F>
    void Script(F change) {
        std::lock_guard lock(script_.mutex);
        change(script_);
    }
    std::string Log() const { return root_.ReadFile("data/misc/sensors/harlind.log"); }

    PlatformRootDir root_;
    FakeClock clock_;
    EcsLog log_;
    std::FILE* out_ = nullptr;
    DriverScript script_;
    CompassDrivers drivers_;
    std::unique_ptr<EcompassDaemon> daemon_;
};

TEST_F(EcompassDaemonTest, start_needs_both_devices) {
    struct Case {
        const char* name;
        bool ctrl;
        bool mag;
        int mag_open_result;
        int expected;
        const char* log_line;
    };
    // The log line is only a prefix in the last case, because the descriptor number after it can
    // vary.
    const Case cases[] = {
        {"no_control_device", false, true, 0, -1, "ecs_ctrl open failed\n"},
        {"no_magnetometer", true, false, 0, -1, "open mag dev failed\n"},
        {"magnetometer_refuses", true, true, -EACCES, -1, "open mag dev failed\n"},
        {"both", true, true, 0, 0, "ecs_ctrl fd: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root and with it an empty log, so a line left by an earlier case
        // cannot satisfy the search.
        PlatformRootDir root;
        root.MakeDirs("data/misc/sensors");
        DriverScript script;
        CompassDrivers drivers(script);
        // A zero lets the open succeed and a negative errno refuses it. That separates a device
        // that is present but refuses from one that was never started.
        drivers.mag().OnOpen([&](int) { return c.mag_open_result; });
        if (c.ctrl) {
            ASSERT_EQ(drivers.ctrl().Start(), 0);
        }
        if (c.mag) {
            ASSERT_EQ(drivers.mag().Start(), 0);
        }
        EcsLog log;
        EcompassDaemon daemon(clock_, log, out_);
        EXPECT_EQ(daemon.Start(), c.expected);
        std::string text = root.ReadFile("data/misc/sensors/harlind.log");
        EXPECT_NE(text.find(c.log_line), std::string::npos) << text;
        if (!c.ctrl) {
            EXPECT_NE(text.find("ecs_ctrl fd: -1\n"), std::string::npos) << text;
        }
    }
}

TEST_F(EcompassDaemonTest, log_lines_carry_a_time_prefix) {
    StartAll();
    std::string text = Log();
    // Guards the indexing below. The prefix fills positions 0 to 14, so the message begins at 15.
    ASSERT_GE(text.size(), 15U);
    // "MM/DD hh:mm:ss "
    EXPECT_EQ(text[2], '/');
    EXPECT_EQ(text[5], ' ');
    EXPECT_EQ(text[8], ':');
    EXPECT_EQ(text[11], ':');
    EXPECT_EQ(text.substr(15, 13), "ecs_ctrl fd: ");
}

// The magnetometer sits with its x and y swapped and negated against the
// phone and the algorithm takes the field in its own axis order, so a raw
// count change on the sensor's y axis shows in the driver's x field, and
// so on. The expected values are worked out by hand from the board's
// mounting; roll and pitch come from the accelerometer mounted with x and y
// swapped and z reversed.
TEST_F(EcompassDaemonTest, axis_layouts_map_raw_samples) {
    struct Case {
        std::array<int16_t, 3> accel;
        std::array<int32_t, 3> counts;
        std::array<int32_t, 3> field;
    };
    // In the first row the y count 3584 gives 8192 - 3584 = 4608 on the first field axis, 512
    // above the centre 4096, which the driver receives as 1666. The x count 4352 gives 3840, 256
    // below, hence -833. The z count 4224 gives 8191 - 4224 = 3967, 129 below, hence -419. The
    // 8191 also explains the -3 where the z count is exactly 4096.
    const Case cases[] = {
        {{0, 0, 1024}, {4096 + 256, 4096 - 512, 4096 + 128}, {1666, -833, -419}},
        {{300, 0, 980}, {4096 - 128, 4096 + 64, 4096}, {-208, 416, -3}},
        {{0, -400, 940}, {4096, 4096, 4096 - 512}, {0, 0, 1663}},
        {{-250, 350, 900}, {4096 + 512, 4096 + 512, 4096 + 512}, {-1666, -1666, -1669}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.accel[0] << "," << c.accel[1] << "," << c.accel[2]);
        PlatformRootDir root;
        root.MakeDirs("data/misc/sensors");
        DriverScript script;
        script.accel = c.accel;
        script.counts = [&](int) { return c.counts; };
        CompassDrivers drivers(script);
        ASSERT_EQ(drivers.Start(), 0);
        EcsLog log;
        EcompassDaemon daemon(clock_, log, out_);
        ASSERT_EQ(daemon.Start(), 0);
        daemon.RunOnce();
        std::lock_guard lock(script.mutex);
        // One active pass writes exactly one record, and this check also protects the index below.
        ASSERT_EQ(script.yprs.size(), 1U);
        const YprRecord& ypr = script.yprs[0];
        EXPECT_EQ(ypr.field[0], c.field[0]);
        EXPECT_EQ(ypr.field[1], c.field[1]);
        EXPECT_EQ(ypr.field[2], c.field[2]);
        EXPECT_EQ(ypr.field_status, 3);
        // Screen up: roll follows the sensor's x tilt, pitch against its y tilt.
        const double rx = c.accel[0], ry = c.accel[1], rz = c.accel[2];
        // The angles are compared in 1/64 degree. For accel {300, 0, 980} the roll is about 17.02
        // degrees, or 1089 units, and the tolerance of 2 is 1/32 degree.
        const double roll = std::atan2(rx, rz) * 180 / kPi;
        // For accel {0, -400, 940} this gives about +23.05 degrees, since the minus sign turns a
        // negative y tilt into a positive pitch.
        const double pitch = -std::atan(ry / std::hypot(rx, rz)) * 180 / kPi;
        EXPECT_NEAR(ypr.roll, roll * 64, 2);
        EXPECT_NEAR(ypr.pitch, pitch * 64, 2);
        if (rx == 0 && ry == 0) {
            // Flat: the heading is that of the field's horizontal part.
            double mx = 4096 - c.counts[1], my = 4096 - c.counts[0];
            // In the first row mx is 512 and my is -256, so atan2 gives about 116.57 degrees and
            // the heading is 243.43. The fmod turns a result of exactly 360 into 0.
            double yaw = std::fmod(360 - std::atan2(mx, my) * 180 / kPi, 360);
            EXPECT_NEAR(ypr.yaw, yaw * 64, 2);
        }
        // One reading from a fresh calibration file is not enough to raise the orientation status,
        // although the field status is already 3.
        EXPECT_EQ(ypr.orientation_status, 0);
    }
}

// The driver hands over full 32-bit counts while the algorithm keeps the
// field on a 13-bit scale: a count far outside the sensor's range must give
// the record of the count it equals modulo 8192, without overflowing on the
// way there.
TEST_F(EcompassDaemonTest, counts_beyond_the_field_scale_wrap_like_counts_inside_it) {
    struct Case {
        std::array<int32_t, 3> extreme;
        std::array<int32_t, 3> inside;
    };
    // INT32_MIN is a multiple of 8192, so INT32_MIN + 100 is equivalent to 100, and INT32_MAX, one
    // below a multiple, to 8191. These ends matter because 8192 - INT32_MIN does not fit in a
    // signed 32-bit integer.
    const Case cases[] = {
        {{INT32_MIN + 100, INT32_MAX, INT32_MIN + 3 * 8192 + 4000}, {100, 8191, 4000}},
        {{INT32_MAX, INT32_MIN + 100, INT32_MIN + 5000}, {8191, 100, 5000}},
        {{INT32_MIN, INT32_MIN + 4095, INT32_MAX - 8191}, {0, 4095, 0}},
    };
    // Runs one pass on a new root, so neither run of a pair can start from calibration the other
    // one stored. It uses EXPECT throughout because ASSERT cannot be used in a function that
    // returns a value.
    auto run = [&](const std::array<int32_t, 3>& counts) {
        PlatformRootDir root;
        root.MakeDirs("data/misc/sensors");
        DriverScript script;
        // Tilted on both axes, so that the comparison of angles is made away from the flat
        // position.
        script.accel = {120, -80, 1000};
        script.counts = [&](int) { return counts; };
        CompassDrivers drivers(script);
        EXPECT_EQ(drivers.Start(), 0);
        EcsLog log;
        EcompassDaemon daemon(clock_, log, out_);
        EXPECT_EQ(daemon.Start(), 0);
        daemon.RunOnce();
        std::lock_guard lock(script.mutex);
        EXPECT_EQ(script.yprs.size(), 1U);
        // Without a record the size check above has already failed the test; the empty record only
        // avoids reading past the end.
        return script.yprs.empty() ? YprRecord{} : script.yprs[0];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.extreme[0] << "," << c.extreme[1] << "," << c.extreme[2]);
        const YprRecord extreme = run(c.extreme);
        const YprRecord inside = run(c.inside);
        EXPECT_EQ(extreme.field_status, 3);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(extreme.field[axis], inside.field[axis]) << axis;
        }
        EXPECT_EQ(extreme.yaw, inside.yaw);
        EXPECT_EQ(extreme.pitch, inside.pitch);
        EXPECT_EQ(extreme.roll, inside.roll);
    }
}

TEST_F(EcompassDaemonTest, delay_record_sets_the_period) {
    struct Case {
        DelayRecord delay;
        bool fails;
        int64_t period_ms;
        int64_t pass_micros;
    };
    // The first delay sets the period, the third takes over where the first is 0, and 100 ms
    // applies where neither is positive. The 3600000 ms row makes 3600000000 us, more than a
    // signed 32-bit integer holds, so the whole path has to stay 64-bit.
    const Case cases[] = {
        {{{50, 0, 0}}, false, 50, 50000},
        {{{0, 0, 70}}, false, 70, 70000},
        {{{0, 30, 0}}, false, 100, 100000},  // the second delay is not used
        {{{0, 0, 0}}, false, 100, 100000},   // all zero: 100 ms
        {{{-5, 0, -1}}, false, 100, 100000},
        {{{40, 0, 0}}, true, 100, 100000},  // unreadable: the zeroed record
        // Shorter than the 10 ms magnetometer read: 1 ms after it.
        {{{5, 0, 0}}, false, 5, 11000},
        // However long the driver asks for, the loop waits that long.
        {{{600000, 0, 0}}, false, 600000, 600000000},
        {{{0, 0, 3600000}}, false, 3600000, 3600000000},
    };
    StartAll();
    // Kept out of the timed passes because activation adds a 1 ms wait of its own.
    daemon_->RunOnce();  // activation
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period_ms);
        Script([&](DriverScript& s) {
            s.delay = c.delay;
            s.delay_fails = c.fails;
        });
        // The pass time is checked apart from period_ms because they differ when the work outlasts
        // the period: a 5 ms period still takes 10 ms of reading plus the 1 ms minimum sleep.
        EXPECT_EQ(TimedPass(), c.pass_micros);
        EXPECT_EQ(daemon_->period_ms(), c.period_ms);
    }
    EXPECT_NE(Log().find("XXXXXXX:ecompass_delay error\n"), std::string::npos);
}

TEST(EcompassLoop, sleep_is_what_the_period_leaves_and_never_overflows) {
    // The sleep is period times 1000 minus elapsed, but at least 1000: 5 ms after 11000 us leaves
    // -6000 and so becomes 1000. INT64_MAX ms cannot be multiplied by 1000, so the product is held
    // at INT64_MAX before the elapsed time comes off. INT64_MAX / 1000 is the largest period whose
    // product still fits, and it must come out exact.
    const struct {
        int64_t period_ms;
        int64_t elapsed_micros;
        int64_t sleep_micros;
    } cases[] = {
        {100, 0, 100000},
        {100, 30000, 70000},
        {100, 100000, 1000},  // the work took the whole period
        {5, 11000, 1000},
        {600000, 1, 599999999},
        {INT64_MAX, 0, INT64_MAX},
        {INT64_MAX, 500, INT64_MAX - 500},
        {INT64_MAX / 1000, 0, INT64_MAX / 1000 * 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemainingSleepMicros(c.period_ms, c.elapsed_micros), c.sleep_micros)
            << c.period_ms << " ms after " << c.elapsed_micros << " us";
    }
}

TEST_F(EcompassDaemonTest, inactive_daemon_reads_only_delay_and_flags_and_sleeps) {
    // Set before the start, so that not even the first pass finds a sensor active.
    Script([](DriverScript& s) { s.flags[0] = s.flags[1] = s.flags[2] = 0; });
    StartAll();
    for (int i = 0; i < 5; ++i) {
        // With nothing read, the whole default period of 100 ms goes into sleeping.
        EXPECT_EQ(TimedPass(), 100000);
    }
    EXPECT_EQ(drivers_.ctrl().IoctlCount(ECOMPASS_IOC_GET_ACCEL), 0U);
    EXPECT_EQ(drivers_.mag().IoctlCount(kMagReadCounts), 0U);
    EXPECT_TRUE(Yprs().empty());
    EXPECT_EQ(daemon_->algorithm().state(), CompassAlgorithm::kNotInitialised);
    // Nothing opened the calibration file yet.
    EXPECT_FALSE(root_.Exists("data/misc/sensors/ecs_nvm"));
}

TEST_F(EcompassDaemonTest, failed_flags_are_logged_and_count_as_inactive) {
    struct Case {
        int failing;
        int active;
        const char* text;
    };
    // Each row expects the other two bits, because the scripted flags all stay 1 and only the
    // failing query loses its bit.
    const Case cases[] = {
        {0, kFieldActive | kOrientationActive, "ioctl(fd, ECOMPASS_IOC_GET_AFLAG, &flags) error\n"},
        {1, kAccelActive | kOrientationActive, "ioctl(fd, ECOMPASS_IOC_GET_MFLAG, &flags) error\n"},
        {2, kAccelActive | kFieldActive, "ioctl(fd, ECOMPASS_IOC_GET_OFLAG, &flags) error\n"},
    };
    StartAll();
    for (const Case& c : cases) {
        Script([&](DriverScript& s) {
            // Clears the fault of the previous case, so exactly one query fails in each pass.
            for (bool& f : s.flag_fails) {
                f = false;
            }
            s.flag_fails[c.failing] = true;
        });
        daemon_->RunOnce();
        EXPECT_EQ(daemon_->active(), c.active);
        EXPECT_NE(Log().find(c.text), std::string::npos) << c.text;
    }
}

TEST_F(EcompassDaemonTest, activation_and_deactivation) {
    Script([](DriverScript& s) { s.flags[0] = s.flags[1] = s.flags[2] = 0; });
    StartAll();
    daemon_->RunOnce();
    // Orientation alone is enough to activate the daemon; the other two flags stay 0.
    Script([](DriverScript& s) { s.flags[2] = 1; });
    // Activation waits 1 ms before going on with the pass.
    daemon_->RunOnce();
    auto sleeps = clock_.sleeps();
    ASSERT_GE(sleeps.size(), 3U);
    // Entry 0 is the 100 ms sleep of the inactive pass, so entry 1 is the first sleep of the
    // activating one.
    EXPECT_EQ(sleeps[1], 1000);
    EXPECT_EQ(daemon_->algorithm().state(), CompassAlgorithm::kAutoCalibrating);
    EXPECT_TRUE(daemon_->algorithm().nvm().mapped());
    EXPECT_TRUE(root_.Exists("data/misc/sensors/ecs_nvm"));
    EXPECT_EQ(Yprs().size(), 1U);

    Script([](DriverScript& s) { s.flags[2] = 0; });
    EXPECT_EQ(TimedPass(), 100000);
    // Going inactive releases the calibration file, and the same pass neither reads the
    // accelerometer nor writes a record.
    EXPECT_FALSE(daemon_->algorithm().nvm().mapped());
    EXPECT_EQ(Yprs().size(), 1U);
    EXPECT_EQ(drivers_.ctrl().IoctlCount(ECOMPASS_IOC_GET_ACCEL), 1U);
}

TEST_F(EcompassDaemonTest, accelerometer_only_keeps_previous_field_and_angles) {
    // The first pass runs with all three flags set, to give the daemon a field and angles worth
    // keeping.
    Script([](DriverScript& s) {
        s.accel = {200, -300, 950};
        s.counts = [](int) { return std::array<int32_t, 3>{4096 + 300, 4096 - 100, 4096 + 50}; };
    });
    StartAll();
    daemon_->RunOnce();
    // Both samples change while only the accelerometer flag stays on, so a record built from
    // either new sample would show up in the comparison.
    Script([](DriverScript& s) {
        s.flags[1] = s.flags[2] = 0;
        s.accel = {-500, 100, 800};
        s.counts = [](int) { return std::array<int32_t, 3>{4096, 4096, 4096}; };
    });
    daemon_->RunOnce();
    daemon_->RunOnce();
    auto yprs = Yprs();
    ASSERT_EQ(yprs.size(), 3U);
    for (size_t i = 1; i < yprs.size(); ++i) {
        // Compares whole records, status fields included, so nothing in them may change while only
        // the accelerometer is active.
        EXPECT_EQ(std::memcmp(&yprs[i], &yprs[0], sizeof(YprRecord)), 0);
    }
    EXPECT_EQ(drivers_.mag().IoctlCount(kMagReadCounts), 1U);
}

TEST_F(EcompassDaemonTest, set_reset_runs_at_most_every_three_seconds) {
    StartAll();
    for (int i = 0; i < 100; ++i) {
        daemon_->RunOnce();
    }
    std::vector<int64_t> times;
    {
        std::lock_guard lock(script_.mutex);
        times = script_.set_pulse_times;
    }
    // About 10.5 s of loop time: three pulses, none sooner than 3 s after the
    // last (or after the open).
    ASSERT_EQ(times.size(), 3U);
    // The fake clock starts here and does not move during the open, so this is also the time the
    // magnetometer was opened.
    int64_t previous = 5'000'000;
    for (int64_t t : times) {
        EXPECT_GE(t - previous, 3'000'000);
        previous = t;
    }
    // The order of one pulse sequence, then the plain measurement.
    auto calls = drivers_.mag().Calls();
    std::vector<uint32_t> codes;
    for (const auto& call : calls) {
        // The device's call list also holds opens and other calls; only the ioctl codes show the
        // measuring sequence.
        if (call.kind == platform::FakeDevice::CallKind::kIoctl) {
            codes.push_back(call.code);
        }
    }
    auto first = std::find(codes.begin(), codes.end(), static_cast<uint32_t>(kMagSetPulse));
    ASSERT_LE(first + 5, codes.end());
    // The reset pulse comes after a measurement taken in the set state, and a further measurement
    // follows it before the counts are read.
    EXPECT_EQ(std::vector<uint32_t>(first, first + 5),
              (std::vector<uint32_t>{
                  static_cast<uint32_t>(kMagSetPulse), static_cast<uint32_t>(kMagTakeMeasurement),
                  static_cast<uint32_t>(kMagResetPulse), static_cast<uint32_t>(kMagTakeMeasurement),
                  static_cast<uint32_t>(kMagReadCounts)}));
    // The very first ioctl is a plain measurement, which shows that opening the device does not
    // set off a pulse.
    EXPECT_EQ(codes[0], static_cast<uint32_t>(kMagTakeMeasurement));
}

TEST_F(EcompassDaemonTest, device_errors_are_logged_and_the_loop_goes_on) {
    struct Case {
        const char* name;
        void (*fault)(DriverScript&);
        bool ypr_written;
        const char* log_text;
    };
    const Case cases[] = {
        {"accel", [](DriverScript& s) { s.accel_fails = true; }, false,
         "ioctl(fd_ctrl,ECOMPASS_IOC_GET_ACCEL,raw.acc) get raw acc data erorr\n"},
        {"magnetometer", [](DriverScript& s) { s.mag_fails = true; }, false,
         "hx514q ioctl 0x6d00 error\n"},
        {"set_ypr", [](DriverScript& s) { s.ypr_fails = true; }, false, "Set YPR error\n"},
    };
    StartAll();
    // Gets activation out of the way, so its extra 1 ms cannot disturb the timings below.
    daemon_->RunOnce();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Yprs().size();
        Script(c.fault);
        // Each failing pass still waits out its period.
        EXPECT_EQ(TimedPass(), 100000);
        // A second failing pass shows that the fault neither ends the loop nor turns it into one
        // without a wait.
        EXPECT_EQ(TimedPass(), 100000);
        EXPECT_EQ(Yprs().size(), before);
        EXPECT_NE(Log().find(c.log_text), std::string::npos);
        Script([](DriverScript& s) { s.accel_fails = s.mag_fails = s.ypr_fails = false; });
        daemon_->RunOnce();
        // Once the fault is gone a single pass delivers a record again, with no restart needed.
        EXPECT_EQ(Yprs().size(), before + 1);
    }
}

TEST_F(EcompassDaemonTest, calibration_is_stored_and_survives_a_restart) {
    // Well away from the 4096 that the axis test measures against, so the result must have been
    // learned from the readings.
    const std::array<int, 3> centre = {4350, 3850, 4200};
    auto points = testing::SpherePoints(centre, 300, 64);
    Script([&](DriverScript& s) {
        // The points are copied into the function because the fixture's script keeps it after the
        // locals of this test are gone. The modulo starts the set again if more readings are asked
        // for than there are points.
        s.counts = [points](int n) {
            return CountsForPoint(points[static_cast<size_t>(n) % points.size()]);
        };
    });
    StartAll();
    for (int i = 0; i < 64; ++i) {
        daemon_->RunOnce();
    }
    auto learned = daemon_->algorithm().centre();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(learned[axis], centre[axis], 2);
    }
    EXPECT_EQ(Yprs().back().orientation_status, 3);
    daemon_->SyncCalibration();
    // The first daemon has to let go of its devices and the old drivers have to stop before new
    // drivers take over the same paths.
    daemon_.reset();
    drivers_.ctrl().Stop();
    drivers_.mag().Stop();

    // A new daemon against the same file: its first field already uses the
    // learned centre (a block would take 16 more readings).
    DriverScript script;
    // The offsets of 512 and -256 stand for 1.0 and -0.5. If the new daemon fell back to 4096
    // instead of a learned 4350, the first axis would be off by 766 and the check would fail.
    const std::array<int, 3> probe = {learned[0] + 512, learned[1] - 256, learned[2]};
    script.counts = [&](int) { return CountsForPoint(probe); };
    CompassDrivers drivers(script);
    ASSERT_EQ(drivers.Start(), 0);
    EcompassDaemon again(clock_, log_, out_);
    ASSERT_EQ(again.Start(), 0);
    again.RunOnce();
    std::lock_guard lock(script.mutex);
    ASSERT_EQ(script.yprs.size(), 1U);
    EXPECT_EQ(script.yprs[0].field[0], DriverFieldUnits(1.0));
    EXPECT_EQ(script.yprs[0].field[1], DriverFieldUnits(-0.5));
    EXPECT_EQ(script.yprs[0].field[2], 0);
}

TEST_F(EcompassDaemonTest, loop_clears_the_calibration_flag) {
    std::string block(28, '\0');
    auto defaults = CompassNvm::DefaultBlock();
    // Starts from the default block so that only the flag byte differs from normal contents.
    block.assign(defaults.begin(), defaults.end());
    block[26] = 1;
    // Written before the daemon runs, because the file is opened when the first active pass
    // starts.
    root_.WriteFile("data/misc/sensors/ecs_nvm", block);
    StartAll();
    daemon_->RunOnce();
    EXPECT_EQ(daemon_->algorithm().NvmFlagSet(), 0);
    // Read while the daemon is still alive, so the cleared flag has to reach the file without a
    // sync call or a shutdown.
    EXPECT_EQ(root_.ReadFile("data/misc/sensors/ecs_nvm")[26], 0);
}

}  // namespace
}  // namespace harlind

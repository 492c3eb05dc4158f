// What a user checks of the receiver's navigation, end to end: the chip
// simulator and lxgps under a temporary platform root, a cold fix while
// standing, then a fix a second while the simulated sky does something to
// the receiver: it drives off along a road, one satellite's clock runs off
// what it broadcasts, or the sky closes down to three satellites. Each
// epoch's fix (GGA, RMC, GSA and the STA accuracy) is held against where
// the simulator has the receiver at that time.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"
#include "testsupport/chipsim/ReceiverMotion.h"

namespace velmora {
namespace {

using testsupport::FixResult;
using testsupport::kHangGuardS;
using testsupport::ReceiverRig;
using testsupport::StartKind;

constexpr double kRate = 10.0;
constexpr int kRequestTimeoutS = 120;
// Epochs beyond the fixes a check uses that the periodic request may
// report without a fix (the accuracy asked for missed) before a run gives up.
constexpr size_t kEpochMargin = 300;
// The chip switched on at 01:56:30 GPS of the broadcast file's day (a
// Saturday, so GPS time of week is 6 days and the time of day). The sky's
// page 18 takes seconds 138-144 after the switch-on, and the subframe 1 of
// its frame 120-126 s after it.
constexpr int kStartOffsetS = 6990;
constexpr double kSaturdayTowS = 518400.0;
// GPS time less UTC as the receiver labels the fixes the checks use: the
// sky's 13 s. Nothing but the broadcast UTC page (subframe 4 page 18) tells
// this receiver GPS - UTC (its built-in schedule ends before the 2044 it
// gives the sky's week, and it has no GLONASS), and a page counts only from
// a satellite whose subframe 1 it read in the same frame. The periodic
// request starts cold again (the startup command's ignore flags hold for
// every later request) once the first cold fix is in, 40-60 s after the
// switch-on, so by 120 s its receiver has fixed and holds frame sync; the
// next page 18 is 750 s later, so one missed would mislabel every check's
// epoch by 3 s (60 m along the road at 20 m/s). Fixes before the page carry
// the default 16 s: the fault (170 s) and the drive (150 s) begin after it.
constexpr double kReceiverGpsLessUtcS = 13.0;
constexpr double kKnotsToMps = 1852.0 / 3600.0;

testsupport::ReceiverPrograms Programs() {
    return {LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG};
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// One epoch's fix as the NMEA sentences tell it.
struct Epoch {
    std::string utc;
    // Seconds from the chip's power-on.
    double sinceStartS = 0.0;
    double latDeg = 0.0, lonDeg = 0.0, heightM = 0.0;
    int quality = 0;
    bool haveSpeed = false;
    double speedMps = 0.0, courseDeg = 0.0;
    bool haveAccuracy = false;
    double accuracyM = 0.0;
    std::vector<int> used;
};

double SecondsOfDay(const std::string& hhmmss) {
    if (hhmmss.size() < 6) {
        return -1.0;
    }
    return std::atoi(hhmmss.substr(0, 2).c_str()) * 3600.0 +
           std::atoi(hhmmss.substr(2, 2).c_str()) * 60.0 + std::atof(hhmmss.c_str() + 4);
}

// The fixes among lines[from..], in time order: each GGA with a position,
// the RMC, STA and GSA of its epoch joined to it.
std::vector<Epoch> EpochsOf(const std::vector<std::string>& lines, size_t from) {
    std::vector<Epoch> epochs;
    std::map<std::string, size_t> byUtc;
    size_t current = SIZE_MAX;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::vector<std::string> f = testsupport::Fields(line);
        if (StartsWith(line, "$GPGGA,") && f.size() > 11 && f[6] != "0" && !f[2].empty()) {
            Epoch e;
            e.utc = f[1];
            e.sinceStartS = SecondsOfDay(f[1]) + kReceiverGpsLessUtcS - kStartOffsetS;
            e.latDeg = testsupport::NmeaDegrees(f[2], f[3]);
            e.lonDeg = testsupport::NmeaDegrees(f[4], f[5]);
            e.quality = std::atoi(f[6].c_str());
            e.heightM = std::atof(f[9].c_str()) + std::atof(f[11].c_str());
            byUtc[e.utc] = epochs.size();
            current = epochs.size();
            epochs.push_back(e);
            continue;
        }
        if (StartsWith(line, "$GPRMC,") && f.size() > 8 && f[2] == "A") {
            const auto it = byUtc.find(f[1]);
            if (it != byUtc.end() && !f[7].empty()) {
                epochs[it->second].haveSpeed = true;
                epochs[it->second].speedMps = std::atof(f[7].c_str()) * kKnotsToMps;
                epochs[it->second].courseDeg = std::atof(f[8].c_str());
            }
            continue;
        }
        if (StartsWith(line, "$PLXOR,4,STA,") && f.size() > 8) {
            const auto it = byUtc.find(f[3]);
            if (it != byUtc.end()) {
                epochs[it->second].haveAccuracy = true;
                epochs[it->second].accuracyM = std::atof(f[8].c_str());
            }
            continue;
        }
        if (StartsWith(line, "$GPGSA,") && current != SIZE_MAX && f.size() > 15) {
            for (size_t k = 3; k < 15; ++k) {
                if (!f[k].empty()) {
                    epochs[current].used.push_back(std::atoi(f[k].c_str()));
                }
            }
        }
    }
    return epochs;
}

// A scenario's run: the cold fix standing, then a fix a second.
class NavigationScenario : public ::testing::Test {
  protected:
    void Run(const std::vector<std::string>& chipsimOptions, size_t fixes) {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(rig_.StartChipsim(kRate, chipsimOptions, kStartOffsetS)) << rig_.error();
        ASSERT_TRUE(rig_.StartDaemon()) << rig_.error();
        const FixResult cold = rig_.SingleFix(StartKind::kCold, kRequestTimeoutS, kHangGuardS);
        ASSERT_TRUE(cold.fixed) << rig_.error() << "\n" << rig_.Diagnostics();
        coldTtffS_ = cold.ttffS;
        const size_t from = rig_.Mark();
        ASSERT_TRUE(rig_.Send("$plxirm,req_pos,accuracy,period,1000,acc,20", kHangGuardS))
            << rig_.error();
        ASSERT_TRUE(rig_.WaitForLinesWithin(
            from, fixes + kEpochMargin,
            [from, fixes](const std::vector<std::string>& lines) {
                return EpochsOf(lines, from).size() > fixes;
            },
            kHangGuardS))
            << EpochsOf(rig_.Lines(), from).size() << " fixes in "
            << testsupport::EpochsIn(rig_.Lines(), from) << " epochs\n"
            << rig_.Diagnostics();
        epochs_ = EpochsOf(rig_.Lines(), from);
        epochs_.resize(fixes);
    }

    testsupport::PlatformRootDir root_;
    ReceiverRig rig_{Programs(), root_.path()};
    double coldTtffS_ = 0.0;
    std::vector<Epoch> epochs_;
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    return values[at];
}

bool Uses(const Epoch& e, int prn) {
    return std::find(e.used.begin(), e.used.end(), prn) != e.used.end();
}

// A satellite whose clock runs off what it broadcasts, from kFaultS on:
// the receiver must leave it out of its fix within a few epochs and stay
// where it was.
struct ClockFaultCase {
    const char* name;
    int prn;
    double biasM;
    double rampMps;
    // Epochs after the fault's start by which the satellite is out.
    double excludedWithinS;
};

class FaultySatelliteScenario : public NavigationScenario,
                                public ::testing::WithParamInterface<ClockFaultCase> {};

constexpr double kFaultS = 170.0;
constexpr size_t kFaultFixes = 100;

TEST_P(FaultySatelliteScenario, the_satellite_is_left_out_and_the_fix_stays_put) {
    const ClockFaultCase& c = GetParam();
    char fault[64];
    std::snprintf(fault, sizeof fault, "%d,%.0f,%.1f,%.2f", c.prn, kFaultS, c.biasM, c.rampMps);
    Run({"--sat-clock", fault}, kFaultFixes);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_LT(epochs_.front().sinceStartS, kFaultS - 5.0);
    ASSERT_GT(epochs_.back().sinceStartS, kFaultS + c.excludedWithinS + 10.0);
    bool usedBefore = false;
    double excludedAtS = -1.0;
    std::vector<double> errorsM;
    size_t covered = 0;
    for (const Epoch& e : epochs_) {
        const double errorM = testsupport::GeodeticDistanceM(
            e.latDeg, e.lonDeg, 0.0, ReceiverRig::kTruthLatDeg, ReceiverRig::kTruthLonDeg, 0.0);
        errorsM.push_back(errorM);
        covered += e.haveAccuracy && errorM <= e.accuracyM ? 1 : 0;
        if (e.sinceStartS < kFaultS) {
            usedBefore = usedBefore || Uses(e, c.prn);
            continue;
        }
        if (Uses(e, c.prn)) {
            excludedAtS = -1.0;
        } else if (excludedAtS < 0.0) {
            excludedAtS = e.sinceStartS;
        }
    }
    EXPECT_TRUE(usedBefore) << "G" << c.prn << " was not in the fix before its fault";
    ASSERT_GE(excludedAtS, kFaultS) << "G" << c.prn << " is still in the last fix";
    EXPECT_LE(excludedAtS - kFaultS, c.excludedWithinS);
    const double largestM = *std::max_element(errorsM.begin(), errorsM.end());
    EXPECT_LT(largestM, 10.0);
    EXPECT_GE(covered * 100, epochs_.size() * 95) << covered << " of " << epochs_.size();
    std::printf("%s: G%d out of the fix %.0f s after its fault; largest horizontal error %.1f m, "
                "accuracy covers %zu of %zu\n",
                c.name, c.prn, excludedAtS - kFaultS, largestM, covered, epochs_.size());
}

// G20 and G13 stand high in this sky and are in every fix before the
// fault: a step the size of a clock jump, and a drift that grows slowly
// enough to hide in the noise for a few seconds.
INSTANTIATE_TEST_SUITE_P(
    Clocks, FaultySatelliteScenario,
    ::testing::Values(ClockFaultCase{"step_150_m", 20, 150.0, 0.0, 3.0},
                      ClockFaultCase{"drift_2_m_per_s", 13, 0.0, 2.0, 10.0}),
    [](const ::testing::TestParamInfo<ClockFaultCase>& info) { return info.param.name; });

// A car that drives off at 20 m/s along a straight road at 60 degrees
// once the receiver has fixed standing.
constexpr const char* kDrive = "150,20,60";
constexpr size_t kDriveFixes = 100;

struct TrackError {
    double alongM = 0.0;
    double crossM = 0.0;
    double horizontalM = 0.0;
    double speedMps = 0.0;
};

TrackError ErrorOnTrack(const testsupport::ReceiverMotion& motion, const Epoch& e) {
    double lat = 0.0, lon = 0.0, east = 0.0, north = 0.0;
    motion.At(ReceiverRig::kTruthLatDeg, ReceiverRig::kTruthLonDeg, ReceiverRig::kTruthHeightM,
              e.sinceStartS, &lat, &lon, &east, &north);
    TrackError t;
    t.horizontalM = testsupport::GeodeticDistanceM(e.latDeg, e.lonDeg, 0.0, lat, lon, 0.0);
    // North and east parts of the error, on the local sphere (well below a
    // centimetre off for errors of metres).
    const double northM = testsupport::GeodeticDistanceM(e.latDeg, lon, 0.0, lat, lon, 0.0) *
                          (e.latDeg >= lat ? 1.0 : -1.0);
    const double eastM = testsupport::GeodeticDistanceM(lat, e.lonDeg, 0.0, lat, lon, 0.0) *
                         (e.lonDeg >= lon ? 1.0 : -1.0);
    const double heading = motion.headingDeg * M_PI / 180.0;
    t.alongM = northM * std::cos(heading) + eastM * std::sin(heading);
    t.crossM = -northM * std::sin(heading) + eastM * std::cos(heading);
    t.speedMps = std::hypot(east, north);
    return t;
}

class MovingReceiverScenario : public NavigationScenario {
  protected:
    void Drive() {
        std::string error;
        ASSERT_TRUE(testsupport::ParseReceiverMotion(kDrive, &motion_, &error)) << error;
        Run({"--move", kDrive}, kDriveFixes);
    }
    testsupport::ReceiverMotion motion_;
};

TEST_F(MovingReceiverScenario, fixes_while_driving_lie_on_the_road_where_the_car_is) {
    Drive();
    ASSERT_FALSE(HasFatalFailure());
    size_t driving = 0;
    size_t covered = 0;
    std::vector<double> along, cross, heights;
    for (const Epoch& e : epochs_) {
        const TrackError t = ErrorOnTrack(motion_, e);
        heights.push_back(std::fabs(e.heightM - ReceiverRig::kTruthHeightM));
        if (t.speedMps < 19.9) {
            continue;
        }
        ++driving;
        along.push_back(std::fabs(t.alongM));
        cross.push_back(std::fabs(t.crossM));
        covered += e.haveAccuracy && t.horizontalM <= e.accuracyM ? 1 : 0;
    }
    ASSERT_GE(driving, 10u) << "too few fixes at speed";
    EXPECT_LT(Percentile(cross, 1.0), 10.0);
    EXPECT_LT(Percentile(along, 1.0), 15.0);
    EXPECT_LT(Percentile(heights, 1.0), 15.0);
    EXPECT_GE(covered * 100, driving * 90) << covered << " of " << driving;
    std::printf("driving at 20 m/s: %zu fixes, along the road largest %.1f m (median %.1f), "
                "across largest %.1f m (median %.1f), height largest %.1f m; accuracy covers "
                "%zu of %zu\n",
                driving, Percentile(along, 1.0), Percentile(along, 0.5), Percentile(cross, 1.0),
                Percentile(cross, 0.5), Percentile(heights, 1.0), covered, driving);
}

// At 20 m/s the real-time position moves with the filter's track and speed;
// were the speed lost (range rates dropped by a carrier that disagrees with
// its Doppler, a velocity read one state off, track and speed reset every
// epoch), the position would be held from each update until it lay 50 m
// off, and two epochs in three would go out without a fix and without a
// speed. Every second of the drive has its fix; once the car holds its
// speed RMC gives it. While the car speeds up (2 m/s each second) the
// report follows its velocity smoothing, which averages each new velocity
// with the last: it stays a second or so behind, below the car's speed and
// never far below (in the first seconds a speed well above the distance the
// fixes moved may be left out of RMC).
TEST_F(MovingReceiverScenario, every_epoch_while_driving_fixes_and_reports_the_speed) {
    Drive();
    ASSERT_FALSE(HasFatalFailure());
    const double lastS = epochs_.back().sinceStartS;
    size_t driving = 0;
    size_t steady = 0;
    double largestLagMps = 0.0;
    for (const Epoch& e : epochs_) {
        if (e.sinceStartS < motion_.fromS) {
            continue;
        }
        ++driving;
        const TrackError t = ErrorOnTrack(motion_, e);
        Epoch before = e;
        before.sinceStartS -= 1.0;
        const TrackError a = ErrorOnTrack(motion_, before);
        if (a.speedMps >= 19.9) {
            EXPECT_TRUE(e.haveSpeed) << e.utc;
            EXPECT_NEAR(e.speedMps, 20.0, 0.5) << e.utc;
            ++steady;
        } else if (e.haveSpeed) {
            EXPECT_LT(e.speedMps, t.speedMps + 0.5) << e.utc;
            EXPECT_GT(e.speedMps, a.speedMps - 2.5) << e.utc;
            largestLagMps = std::max(largestLagMps, t.speedMps - e.speedMps);
        }
    }
    EXPECT_GE(static_cast<double>(driving), lastS - motion_.fromS);
    EXPECT_GE(steady, 20u);
    std::printf("driving: %zu fixes in %.0f s, %zu at steady speed; while speeding up the "
                "report is at most %.1f m/s below the car\n",
                driving, lastS - motion_.fromS, steady, largestLagMps);
}

// Known fault: the sky closes down to G13, G20 and G24 from 150 s on (every
// other satellite fades for good). The receiver should hold its height and
// fix from the three; it gives no fix at all, and its channels lose even
// those three now and then.
TEST_F(NavigationScenario, DISABLED_down_to_three_satellites_the_fix_holds_its_height) {
    std::vector<std::string> options;
    for (int prn = 1; prn <= 32; ++prn) {
        if (prn != 13 && prn != 20 && prn != 24) {
            options.push_back("--fade");
            options.push_back(std::to_string(prn) + ",150,2000");
        }
    }
    Run(options, 60);
    ASSERT_FALSE(HasFatalFailure());
    size_t onThree = 0;
    for (const Epoch& e : epochs_) {
        if (e.sinceStartS < 155.0) {
            continue;
        }
        ++onThree;
        EXPECT_EQ(e.used.size(), 3u) << e.utc;
        EXPECT_LT(testsupport::GeodeticDistanceM(e.latDeg, e.lonDeg, 0.0, ReceiverRig::kTruthLatDeg,
                                                 ReceiverRig::kTruthLonDeg, 0.0),
                  15.0)
            << e.utc;
        EXPECT_LT(std::fabs(e.heightM - ReceiverRig::kTruthHeightM), 15.0) << e.utc;
    }
    EXPECT_GE(onThree, 20u);
}

}  // namespace
}  // namespace velmora

// GPS - UTC as a GPS-only receiver labels its fixes, end to end: the chip
// simulator and lxgps under a temporary platform root, one periodic request
// from a cold start, and a car driving along a straight road so that where
// each fix lies tells the GPS time at which it was true. Nothing else tells
// this receiver GPS - UTC: its built-in leap-second schedule has ended by
// the date it gives the sky's week (2044), there is no GLONASS and no host
// time, so only the broadcast UTC page (subframe 4 page 18, once every
// 12.5 minutes) does. Page 18 counts only from a satellite whose subframe 1
// the receiver read in the same frame, so the chip is switched on such that
// the page comes well after the receiver has its first fix.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"
#include "testsupport/chipsim/ReceiverMotion.h"

namespace velmora {
namespace {

using testsupport::kHangGuardS;
using testsupport::ReceiverRig;

constexpr double kRate = 10.0;
// The chip switched on at 01:56:30 GPS of the broadcast file's day (a
// Saturday: GPS second of week 525390). The sky's page 18 takes seconds
// 528-534 of every 750-s cycle of the week's frames, here 138-144 s after
// the switch-on, and the subframe 1 of its frame 120-126 s after it.
constexpr int kStartOffsetS = 6990;
constexpr double kPage18EndS = 144.0;
// GPS - UTC on the day of the broadcast file, as its page 18 carries it.
constexpr double kSkyGpsLessUtcS = 13.0;
// The car leaves once the cold start has fixed standing, and keeps going
// at 20 m/s past page 18.
constexpr const char* kDrive = "110,20,60";
constexpr double kLastS = 210.0;
// The epochs the request may report before the last one the check needs:
// one a second to kLastS, and a margin for a slow first fix.
constexpr size_t kEpochs = 2 * static_cast<size_t>(kLastS);

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

double SecondsOfDay(const std::string& hhmmss) {
    if (hhmmss.size() < 6) {
        return -1.0;
    }
    return std::atoi(hhmmss.substr(0, 2).c_str()) * 3600.0 +
           std::atoi(hhmmss.substr(2, 2).c_str()) * 60.0 + std::atof(hhmmss.c_str() + 4);
}

struct Fix {
    double utcS = 0.0;
    double latDeg = 0.0, lonDeg = 0.0;
};

std::vector<Fix> FixesOf(const std::vector<std::string>& lines) {
    std::vector<Fix> fixes;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = testsupport::Fields(line);
        if (!StartsWith(line, "$GPGGA,") || f.size() <= 6 || f[6] == "0" || f[2].empty()) {
            continue;
        }
        fixes.push_back({SecondsOfDay(f[1]), testsupport::NmeaDegrees(f[2], f[3]),
                         testsupport::NmeaDegrees(f[4], f[5])});
    }
    return fixes;
}

// The time after the switch-on at which the car was where the fix lies:
// the nearest point of the track within the window, to 10 ms. At 20 m/s a
// fix a few metres off moves it by a few tenths of a second, well inside the
// 3 s that separate the sky's GPS - UTC from the receiver's default. Its
// distance from the fix in *missM.
double TimeOnTrack(const testsupport::ReceiverMotion& motion, const Fix& fix, double fromS,
                   double toS, double* missM) {
    double bestS = fromS;
    *missM = 1e9;
    for (double t = fromS; t <= toS; t += 0.01) {
        double lat = 0.0, lon = 0.0, east = 0.0, north = 0.0;
        motion.At(ReceiverRig::kTruthLatDeg, ReceiverRig::kTruthLonDeg, ReceiverRig::kTruthHeightM,
                  t, &lat, &lon, &east, &north);
        const double d = testsupport::GeodeticDistanceM(fix.latDeg, fix.lonDeg, 0.0, lat, lon, 0.0);
        if (d < *missM) {
            *missM = d;
            bestS = t;
        }
    }
    return bestS;
}

// Once page 18 has come, the receiver's NMEA time is the simulated GPS time
// less the sky's 13 s: a fix labelled t lies where the car was at t + 13 s.
TEST(GpsUtcScenario, a_gps_only_receiver_labels_its_fixes_with_the_broadcast_gps_less_utc) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::PlatformRootDir root;
    ReceiverRig rig({LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG}, root.path());
    testsupport::ReceiverMotion motion;
    std::string error;
    ASSERT_TRUE(testsupport::ParseReceiverMotion(kDrive, &motion, &error)) << error;
    ASSERT_TRUE(rig.StartChipsim(kRate, {"--move", kDrive}, kStartOffsetS)) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    ASSERT_TRUE(rig.Send(testsupport::StartupCommand(testsupport::StartKind::kCold), kHangGuardS))
        << rig.error();
    ASSERT_TRUE(rig.Send("$plxirm,req_pos,accuracy,period,1000,acc,20", kHangGuardS))
        << rig.error();
    // Whatever GPS - UTC the receiver holds (13 s or its default 16 s), a
    // label this late is past kLastS.
    const double lastLabelS = kStartOffsetS + kLastS - kSkyGpsLessUtcS;
    ASSERT_TRUE(rig.WaitForLinesWithin(
        0, kEpochs,
        [lastLabelS](const std::vector<std::string>& lines) {
            const std::vector<Fix> fixes = FixesOf(lines);
            return !fixes.empty() && fixes.back().utcS > lastLabelS;
        },
        kHangGuardS))
        << FixesOf(rig.Lines()).size() << " fixes in " << testsupport::EpochsIn(rig.Lines(), 0)
        << " epochs\n"
        << rig.Diagnostics();

    size_t checked = 0;
    std::vector<double> offsets;
    for (const Fix& fix : FixesOf(rig.Lines())) {
        // The label read with either GPS - UTC the receiver may hold; the
        // car's whereabouts in that window say which one it used.
        const double earliestS = fix.utcS - kStartOffsetS + 10.0;
        const double latestS = fix.utcS - kStartOffsetS + 19.0;
        if (earliestS < motion.fromS + 15.0) {
            continue;  // standing or speeding up: the place gives no time
        }
        double missM = 0.0;
        const double trueS = TimeOnTrack(motion, fix, earliestS, latestS, &missM);
        const double gpsLessUtcS = trueS + kStartOffsetS - fix.utcS;
        offsets.push_back(gpsLessUtcS);
        if (trueS < kPage18EndS + 2.0 || missM > 15.0) {
            continue;
        }
        ++checked;
        EXPECT_NEAR(gpsLessUtcS, kSkyGpsLessUtcS, 0.5)
            << "the fix labelled " << fix.utcS << " s lies where the car was " << trueS
            << " s after the switch-on (" << missM << " m off the track)";
    }
    EXPECT_GE(checked, 10u) << "too few fixes while driving after page 18";
    std::printf("GPS - UTC as the fixes tell it while driving (s):");
    for (double s : offsets) {
        std::printf(" %.1f", s);
    }
    std::printf("\n");
}

}  // namespace
}  // namespace velmora

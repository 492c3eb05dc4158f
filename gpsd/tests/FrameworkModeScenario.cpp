// The phone's location framework changing its request while positioning:
// the platform GPS module loaded by the framework's test client, lxgps on
// the chip simulator behind it.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/tests/FrameworkScenarioFixture.h"

namespace velmora {
namespace {

// A location's time is that of its fix; one may come an epoch late.
constexpr long long kSpacingToleranceMs = 200;

// The fix time (ms) of a client's "location FLAGS LAT LON ALT ACC TIME" line;
// -1 for another line.
long long LocationTimeMs(const std::string& line) {
    unsigned flags = 0;
    double latitude = 0.0, longitude = 0.0, altitude = 0.0, accuracy = 0.0;
    long long timeMs = -1;
    if (std::sscanf(line.c_str(), "location %u %lf %lf %lf %lf %lld", &flags, &latitude,
                    &longitude, &altitude, &accuracy, &timeMs) != 6) {
        return -1;
    }
    return timeMs;
}

class FrameworkModeScenario : public FrameworkScenario {
  protected:
    // The fix times of the first `count` locations from line `from` on.
    std::vector<long long> Locations(size_t from, size_t count) {
        std::vector<long long> times;
        rig_.WaitForClientLines(
            [&](const std::vector<std::string>& lines) {
                times.clear();
                for (size_t i = from; i < lines.size() && times.size() < count; ++i) {
                    const long long t = LocationTimeMs(lines[i]);
                    if (t >= 0) {
                        times.push_back(t);
                    }
                }
                return times.size() == count;
            },
            kGuardS);
        return times;
    }
};

// The framework first positions once a second, then asks for a fix every
// 3 s while the receiver runs: the module restarts its request and the
// locations come 3 s apart.
TEST_F(FrameworkModeScenario, a_new_interval_while_positioning_spaces_the_locations) {
    const std::vector<long long> first = Locations(0, 4);
    ASSERT_EQ(first.size(), 4u) << "no locations after the start\n" << rig_.Diagnostics();
    const long long firstGapMs = std::min(first[2] - first[1], first[3] - first[2]);
    EXPECT_NEAR(firstGapMs, 1000, kSpacingToleranceMs) << first[1] << " " << first[3];

    ASSERT_EQ(Call("set_position_mode 0 3000"), "set_position_mode 0");
    // The request in force when the answer came may still give one location.
    const size_t from = rig_.ClientLines().size();
    const std::vector<long long> spaced = Locations(from, 4);
    ASSERT_EQ(spaced.size(), 4u) << "positioning stopped after the new interval\n"
                                 << rig_.Diagnostics();
    // After the first one, no two locations closer than the new interval; a
    // fix that misses the accuracy asked for leaves a gap of whole intervals.
    for (size_t i = 2; i < spaced.size(); ++i) {
        const long long gapMs = spaced[i] - spaced[i - 1];
        EXPECT_GE(gapMs, 3000 - kSpacingToleranceMs) << spaced[i - 1] << " " << spaced[i];
        EXPECT_NEAR(gapMs % 3000 > 1500 ? gapMs % 3000 - 3000 : gapMs % 3000, 0,
                    kSpacingToleranceMs)
            << spaced[i - 1] << " " << spaced[i];
    }

    ASSERT_EQ(Call("stop"), "stop 0");
    EXPECT_TRUE(rig_.DaemonRunning());
}

}  // namespace
}  // namespace velmora
